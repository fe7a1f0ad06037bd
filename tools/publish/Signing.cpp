/*
 * Reads a minisign secret key file and writes the text of a minisign signature. DecodeKeyFile
 * checks the text's form and decodes it into a fixed buffer; ReadSecretKey then decrypts the key
 * part in place if need be, verifies it and copies the key id and key into a SecretKey.
 * SignMessage makes two signatures with that key: one over the message's digest, one over the
 * first signature and the trusted comment. The decoded bytes and the SecretKey wipe themselves
 * when destroyed.
 */
#include "tools/publish/Signing.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace publish {

namespace {

constexpr size_t kSaltBytes = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
constexpr size_t kChecksumBytes = 32;
// Key id, secret key and checksum: 8 + 64 + 32 = 104 bytes, the part that a password encrypts.
constexpr size_t kKeyPartBytes = release_signature::kKeyIdBytes + 64 + kChecksumBytes;
// "Ed", the kdf, "B2", salt, opslimit, memlimit, then the key part.
constexpr size_t kKeyFileBytes = 2 + 2 + 2 + kSaltBytes + 8 + 8 + kKeyPartBytes;
// The fields before the key part take 2 + 2 + 2 + 32 + 8 + 8 = 54 bytes of the file's 158.
constexpr size_t kKeyPartOffset = kKeyFileBytes - kKeyPartBytes;
// The code below writes the key's 64 bytes as a plain number, so a libsodium with other sizes must
// not compile.
static_assert(kSaltBytes == 32 && crypto_sign_SECRETKEYBYTES == 64);

constexpr char kUntrustedPrefix[] = "untrusted comment: ";
// The most a key file may ask of scrypt: 16 GiB of memory and 2^32 operations.
constexpr uint64_t kMemoryBound = uint64_t{16} << 30;
constexpr uint64_t kOperationsBound = uint64_t{1} << 32;

// The decoded bytes of a key file, wiped when they go.
struct KeyBytes {
    std::array<uint8_t, kKeyFileBytes> bytes{};
    ~KeyBytes() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Checks the form and the tags, not the checksum: that may still be encrypted, and ReadSecretKey
// verifies it after decryption.
bool DecodeKeyFile(std::string_view text, KeyBytes& decoded, std::string& problem)
{
    if (!release_signature::CryptoReady()) {
        problem = "the cryptography library cannot start";
        return false;
    }
    // The comment line, then the key's line; a line end after it, or none.
    const size_t lineEnd = text.find('\n');
    // Without the npos check, lineEnd + 1 would wrap to 0 and the comment would be taken for the
    // key's line.
    if (!text.starts_with(kUntrustedPrefix) || lineEnd == std::string_view::npos) {
        problem = "not a minisign secret key file (it begins with \"untrusted comment: \" and a line of base64)";
        return false;
    }
    std::string_view line = text.substr(lineEnd + 1);
    const size_t end = line.find_first_of("\r\n");
    // What follows the key's line may hold nothing but line ends, so CRLF files pass and a further
    // line of text is refused.
    const std::string_view rest = end == std::string_view::npos ? std::string_view() : line.substr(end);
    line = line.substr(0, end);
    if (rest.find_first_not_of("\r\n") != std::string_view::npos ||
        !release_signature::FromBase64(line, decoded.bytes.data(), decoded.bytes.size())) {
        problem = "damaged: its key line is not the base64 of a minisign secret key";
        return false;
    }
    const uint8_t* b = decoded.bytes.data();
    if (b[0] != 'E' || b[1] != 'd' || b[4] != 'B' || b[5] != '2') {
        problem = "not an Ed25519 key of minisign with a BLAKE2b checksum";
        return false;
    }
    const bool scrypt = b[2] == 'S' && b[3] == 'c';
    const bool plain = b[2] == 0 && b[3] == 0;
    if (!scrypt && !plain) {
        problem = "its key is protected in a way minisign does not write (neither scrypt nor none)";
        return false;
    }
    return true;
}

// Reads eight bytes from the last, most significant one down: 00 00 00 02 00 00 00 00 gives
// 0x02000000, which is 2^25.
uint64_t LittleEndian(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

SecretKey::~SecretKey()
{
    sodium_memzero(key.data(), key.size());
}

// Wipes the source, so that a move leaves one copy of the key. The key id stays, as it is no
// secret: SignMessage prints it in each signature.
SecretKey::SecretKey(SecretKey&& other) noexcept : keyId(other.keyId), key(other.key)
{
    sodium_memzero(other.key.data(), other.key.size());
}

// One byte decides, since DecodeKeyFile lets through just "Sc" and two zero bytes.
bool NeedsPassword(std::string_view keyFile)
{
    KeyBytes decoded;
    std::string problem;
    return DecodeKeyFile(keyFile, decoded, problem) && decoded.bytes[2] == 'S';
}

std::optional<SecretKey> ReadSecretKey(std::string_view keyFile, const std::function<std::string()>& password,
                                       std::string& problem)
{
    KeyBytes decoded;
    if (!DecodeKeyFile(keyFile, decoded, problem))
        return std::nullopt;
    uint8_t* b = decoded.bytes.data();
    const bool encrypted = b[2] == 'S';
    if (encrypted) {
        // The salt starts at byte 6, after the three two-byte tags, so the limits stand at bytes
        // 38 and 46.
        const uint64_t opsLimit = LittleEndian(b + 6 + kSaltBytes);
        const uint64_t memLimit = LittleEndian(b + 6 + kSaltBytes + 8);
        // minisign asks for 1 GiB and 2^25 operations; far beyond is a damaged file
        // that would hold the publisher for hours.
        if (memLimit > kMemoryBound || opsLimit > kOperationsBound) {
            problem = "damaged: it asks for " + std::to_string(memLimit >> 20) + " MiB of memory and " +
                      std::to_string(opsLimit) + " operations to apply its password";
            return std::nullopt;
        }
        // Asked for after the limits have passed, so nobody types a password for a file that is
        // refused anyway.
        std::string secret = password();
        std::array<uint8_t, kKeyPartBytes> stream{};
        const int derived = crypto_pwhash_scryptsalsa208sha256(
            stream.data(), stream.size(), secret.data(), secret.size(), b + 6, static_cast<unsigned long long>(opsLimit),
            static_cast<size_t>(memLimit));
        sodium_memzero(secret.data(), secret.size());
        if (derived != 0) {
            problem = "its password cannot be applied (the key asks for " + std::to_string(memLimit >> 20) +
                      " MiB of memory and " + std::to_string(opsLimit) + " operations)";
            return std::nullopt;
        }
        // XOR undoes itself, so the stream that encrypted the key part decrypts it. A wrong
        // password raises no error here: it leaves noise, which the checksum below exposes.
        for (size_t i = 0; i < kKeyPartBytes; ++i)
            b[kKeyPartOffset + i] ^= stream[i];
        sodium_memzero(stream.data(), stream.size());
    }
    const uint8_t* keyId = b + kKeyPartOffset;
    const uint8_t* secretKey = keyId + release_signature::kKeyIdBytes;
    const uint8_t* checksum = secretKey + 64;
    uint8_t computed[kChecksumBytes];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof computed);
    crypto_generichash_update(&state, b, 2);
    crypto_generichash_update(&state, keyId, release_signature::kKeyIdBytes);
    crypto_generichash_update(&state, secretKey, 64);
    crypto_generichash_final(&state, computed, sizeof computed);
    // minisign leaves the checksum of a key without password empty (zeros).
    const bool checksumKept = encrypted || !sodium_is_zero(checksum, kChecksumBytes);
    // The key's second half is its public key, which its first half (the seed) makes.
    uint8_t publicKey[crypto_sign_PUBLICKEYBYTES];
    uint8_t remade[crypto_sign_SECRETKEYBYTES];
    // Rebuilding the pair from the seed must give back all 64 bytes. For a key with an empty
    // checksum, this is the check that still finds a damaged key.
    crypto_sign_seed_keypair(publicKey, remade, secretKey);
    const bool whole = sodium_memcmp(remade, secretKey, sizeof remade) == 0;
    sodium_memzero(remade, sizeof remade);
    if ((checksumKept && sodium_memcmp(computed, checksum, sizeof computed) != 0) || !whole) {
        problem = encrypted ? "wrong password (or a damaged key file): its checksum does not match"
                            : "damaged: its checksum does not match";
        return std::nullopt;
    }
    SecretKey key;
    std::memcpy(key.keyId.data(), keyId, key.keyId.size());
    std::memcpy(key.key.data(), secretKey, key.key.size());
    return key;
}

// The fields are separated by tabs: time 0 and "files.xml" give "timestamp:0", "file:files.xml"
// and "hashed".
std::string TrustedCommentFor(int64_t unixSeconds, std::string_view fileName)
{
    return "timestamp:" + std::to_string(unixSeconds) + "\tfile:" + std::string(fileName) + "\thashed";
}

// The trusted comment must hold no line end, as it fills one line of the four-line result.
std::string SignMessage(const SecretKey& key, std::string_view message, std::string_view trustedComment)
{
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    // Tag, key id and signature: 2 + 8 + 64 = 74 bytes. The tag's capital D marks a signature over
    // the digest, unlike the "Ed" in the key file.
    std::array<uint8_t, 2 + release_signature::kKeyIdBytes + crypto_sign_BYTES> signature{'E', 'D'};
    std::memcpy(signature.data() + 2, key.keyId.data(), key.keyId.size());
    uint8_t* bare = signature.data() + 2 + key.keyId.size();
    crypto_sign_detached(bare, nullptr, digest, sizeof digest, key.key.data());

    // The second signature covers the first one and the comment together, so neither can be
    // exchanged without the other.
    std::vector<uint8_t> signedComment(bare, bare + crypto_sign_BYTES);
    signedComment.insert(signedComment.end(), trustedComment.begin(), trustedComment.end());
    uint8_t global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, signedComment.data(), signedComment.size(), key.key.data());

    return std::string(kUntrustedPrefix) + "signature from secret key " +
           release_signature::KeyIdText(key.keyId) + "\n" + release_signature::ToBase64(signature.data(), signature.size()) +
           "\ntrusted comment: " + std::string(trustedComment) + "\n" +
           release_signature::ToBase64(global, sizeof global) + "\n";
}

} // namespace publish
