/*
 * Makes a fresh Ed25519 key pair with a random key ID, writes it in minisign's text formats and
 * signs a tree's files.xml with it. MakeSigningKeys starts libsodium and fills the keys;
 * SecretKeyFile and SignTree then work from that object. The secret key file is laid out field by
 * field in a fixed buffer and encoded as Base64.
 */
#include "tests/support/SigningKeys.h"

#include "Units/ReleaseSignature.h"
#include "tests/support/TempDir.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace testing_support {

namespace {

// The key file's bytes, put in place one field after another.
struct KeyFileBytes {
    // 6 bytes of algorithm names, 32 of salt, 16 for the two limits and 104 for the key part (key
    // ID, 64-byte secret key and 32-byte checksum) make 158.
    std::array<uint8_t, 158> bytes{};
    size_t used = 0;

    // Does not check for room: the fields put in must not exceed the array in total, and their
    // order is the file's layout.
    void Put(const uint8_t* field, size_t size)
    {
        std::memcpy(bytes.data() + used, field, size);
        used += size;
    }
    void PutLittleEndian(uint64_t value)
    {
        // The lowest byte goes first on any machine: 0x0102 becomes 02 01 and six zero bytes.
        for (int i = 0; i < 8; ++i)
            bytes[used++] = static_cast<uint8_t>(value >> (8 * i));
    }
};

} // namespace

SigningKeys MakeSigningKeys()
{
    // Must come before the key and random calls, which need libsodium to be initialised.
    if (!release_signature::CryptoReady())
        throw std::runtime_error("libsodium cannot start");
    SigningKeys keys;
    uint8_t publicKey[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(publicKey, keys.secret.key.data());
    randombytes_buf(keys.secret.keyId.data(), keys.secret.keyId.size());
    // The encoded line holds the algorithm name, the key ID and the public key, in that order. The
    // ID lets a verifier match a signature to its key.
    std::vector<uint8_t> line{'E', 'd'};
    line.insert(line.end(), keys.secret.keyId.begin(), keys.secret.keyId.end());
    line.insert(line.end(), publicKey, publicKey + sizeof publicKey);
    keys.publicKeyLine = release_signature::ToBase64(line.data(), line.size());
    keys.publicKeyFile = "untrusted comment: minisign public key " + release_signature::KeyIdText(keys.secret.keyId) +
                         "\n" + keys.publicKeyLine + "\n";
    return keys;
}

std::string SigningKeys::SecretKeyFile(const std::string& password) const
{
    const bool encrypted = !password.empty();
    KeyFileBytes file;
    // The three pairs name the signature, key derivation and checksum algorithms. Without a
    // password the middle pair is two zero bytes, which says that the key part is stored as it is.
    const uint8_t algorithms[] = {'E', 'd', static_cast<uint8_t>(encrypted ? 'S' : 0),
                                  static_cast<uint8_t>(encrypted ? 'c' : 0), 'B', '2'};
    file.Put(algorithms, sizeof algorithms);
    uint8_t salt[crypto_pwhash_scryptsalsa208sha256_SALTBYTES]{};
    // The limits are written to the file because a reader needs the same values, with the salt, to
    // derive the same stream.
    const uint64_t ops = encrypted ? crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE : 0;
    const uint64_t memory = encrypted ? crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE : 0;
    if (encrypted)
        randombytes_buf(salt, sizeof salt);
    file.Put(salt, sizeof salt);
    file.PutLittleEndian(ops);
    file.PutLittleEndian(memory);

    std::vector<uint8_t> keyPart(secret.keyId.begin(), secret.keyId.end());
    keyPart.insert(keyPart.end(), secret.key.begin(), secret.key.end());
    uint8_t checksum[32];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof checksum);
    // The checksum covers the signature algorithm's two bytes, the key ID and the secret key. It
    // is taken before encryption, so a wrong password shows as a mismatch after decryption.
    crypto_generichash_update(&state, algorithms, 2);
    crypto_generichash_update(&state, keyPart.data(), keyPart.size());
    crypto_generichash_final(&state, checksum, sizeof checksum);
    keyPart.insert(keyPart.end(), checksum, checksum + sizeof checksum);
    if (encrypted) {
        // The stream is as long as the whole key part, so the ID and the checksum are encrypted
        // along with the key. XOR with the same stream restores them.
        std::vector<uint8_t> stream(keyPart.size());
        if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(), salt, ops,
                                               memory) != 0)
            throw std::runtime_error("scrypt failed");
        for (size_t i = 0; i < keyPart.size(); ++i)
            keyPart[i] ^= stream[i];
    }
    file.Put(keyPart.data(), keyPart.size());
    std::string text = "untrusted comment: minisign encrypted secret key\n";
    text += release_signature::ToBase64(file.bytes.data(), file.bytes.size());
    text += '\n';
    return text;
}

void SignTree(const std::filesystem::path& tree, const SigningKeys& keys, const std::string& trustedComment)
{
    // Signs the file's bytes as they are now, so files.xml must be finished first; a later change
    // to it needs a new signature.
    WriteFile(tree / "files.xml.minisig",
              publish::SignMessage(keys.secret, ReadFile(tree / "files.xml"), trustedComment));
}

} // namespace testing_support
