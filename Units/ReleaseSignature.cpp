/*
 * Reads minisign public keys and signatures from text and checks a message against them with
 * libsodium. ParsePublicKey and ParseSignature split the text into lines, decode the base64
 * through FromBase64 and cut the bytes into fields, setting problem when they refuse. Verify then
 * compares key ids, checks the signature over the message and last the global signature over the
 * trusted comment. TrustedTimestamp only reads text, so its result means something only after
 * Verify has returned Good for that comment.
 */
#include "Units/ReleaseSignature.h"

#include "Units/TextFields.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace release_signature {

namespace {

constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";
constexpr char kTimestampField[] = "timestamp:";

// libsodium takes keys and signatures as bare pointers without a length, so the array sizes used
// here must equal its own.
static_assert(crypto_sign_PUBLICKEYBYTES == kPublicKeyBytes && crypto_sign_BYTES == kSignatureBytes);

// The text's lines, each without its line end (LF or CR LF).
std::vector<std::string_view> Lines(std::string_view text)
{
    // The views point into text, which must outlive them. A closing line end adds no empty line:
    // "a\n" gives one line, "a\n\n" gives two.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace

bool CryptoReady()
{
    // Initialised once, on the first call, even when threads race for it. sodium_init returns 1
    // when the library was already set up, hence the test for not negative.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string ToBase64(const uint8_t* bytes, size_t size)
{
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating NUL, which is dropped here.
    text.resize(std::strlen(text.c_str()));
    return text;
}

bool FromBase64(std::string_view text, uint8_t* bytes, size_t size)
{
    // Only text of the exact padded length passes: 3 bytes need 4 characters. No characters are
    // set to be skipped, so callers trim blanks first.
    if (!CryptoReady() || text.size() != sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL) - 1)
        return false;
    size_t decoded = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder can succeed after stopping early, so both the byte count
    // and the stopping place are checked.
    return sodium_base642bin(bytes, size, text.data(), text.size(), nullptr, &decoded, &end,
                             sodium_base64_VARIANT_ORIGINAL) == 0 &&
           decoded == size && end == text.data() + text.size();
}

std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string& problem)
{
    std::string_view line = TrimBlanks(text);
    // The whole .pub file: its comment line, then the key.
    if (line.starts_with(kUntrustedPrefix)) {
        const std::vector<std::string_view> lines = Lines(line);
        if (lines.size() != 2) {
            problem = "a public key file holds a comment line and the key's line";
            return std::nullopt;
        }
        line = TrimBlanks(lines[1]);
    }
    // Two algorithm letters, the key id, then the key itself.
    std::array<uint8_t, 2 + kKeyIdBytes + kPublicKeyBytes> bytes{};
    if (!FromBase64(line, bytes.data(), bytes.size())) {
        problem = "the public key is not the base64 of a minisign key (" + std::to_string(bytes.size()) + " bytes)";
        return std::nullopt;
    }
    if (bytes[0] != 'E' || bytes[1] != 'd') {
        problem = "the public key is not an Ed25519 key of minisign";
        return std::nullopt;
    }
    PublicKey key;
    std::memcpy(key.keyId.data(), bytes.data() + 2, kKeyIdBytes);
    std::memcpy(key.key.data(), bytes.data() + 2 + kKeyIdBytes, kPublicKeyBytes);
    return key;
}

std::optional<Signature> ParseSignature(std::string_view text, std::string& problem)
{
    if (text.size() > kSignatureFileLimit) {
        problem = "the signature file is larger than " + std::to_string(kSignatureFileLimit) + " bytes";
        return std::nullopt;
    }
    std::vector<std::string_view> lines = Lines(text);
    while (!lines.empty() && lines.back().empty()) // the last line's end, or a blank line after it
        lines.pop_back();
    // The line count is tested first, so the indexing after it stays in range.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        problem = "not a minisign signature (an untrusted comment, the signature, a trusted comment, the global "
                  "signature)";
        return std::nullopt;
    }
    std::array<uint8_t, 2 + kKeyIdBytes + kSignatureBytes> bytes{};
    if (!FromBase64(TrimBlanks(lines[1]), bytes.data(), bytes.size())) {
        problem = "the signature line is not the base64 of a minisign signature";
        return std::nullopt;
    }
    Signature signature;
    // The second letter says what was signed: "ED" a hash of the message, "Ed" the message itself.
    // Verify branches on it.
    if (bytes[0] == 'E' && bytes[1] == 'D')
        signature.prehashed = true;
    else if (bytes[0] == 'E' && bytes[1] == 'd')
        signature.prehashed = false;
    else {
        problem = "the signature's algorithm is neither Ed nor ED";
        return std::nullopt;
    }
    std::memcpy(signature.keyId.data(), bytes.data() + 2, kKeyIdBytes);
    std::memcpy(signature.signature.data(), bytes.data() + 2 + kKeyIdBytes, kSignatureBytes);
    // Kept without trimming, because the global signature covers these bytes exactly; a changed
    // blank would make Verify return BadTrustedComment.
    signature.trustedComment = std::string(lines[2].substr(std::strlen(kTrustedPrefix)));
    if (signature.trustedComment.size() > kTrustedCommentLimit) {
        problem = "the trusted comment is longer than " + std::to_string(kTrustedCommentLimit) + " bytes";
        return std::nullopt;
    }
    if (!FromBase64(TrimBlanks(lines[3]), signature.globalSignature.data(), signature.globalSignature.size())) {
        problem = "the global signature line is not the base64 of a signature";
        return std::nullopt;
    }
    return signature;
}

Verdict Verify(const PublicKey& key, const Signature& signature, std::string_view message)
{
    // A matching id proves nothing by itself; it only lets a wrong key be told apart from a bad
    // signature.
    if (signature.keyId != key.keyId)
        return Verdict::OtherKey;
    // Without a working library nothing can be checked, so the answer must not be Good.
    if (!CryptoReady())
        return Verdict::BadSignature;
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    int checked;
    if (signature.prehashed) {
        // The full 64-byte BLAKE2b hash without a key, as minisign makes it; another length would
        // match no prehashed signature.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, bytes, message.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data());
    } else {
        checked = crypto_sign_verify_detached(signature.signature.data(), bytes, message.size(), key.key.data());
    }
    if (checked != 0)
        return Verdict::BadSignature;
    // The global signature covers the raw signature bytes followed by the comment, without its
    // prefix. That ties the comment to this one signature, so a comment taken from another release
    // fails here.
    std::string signedComment(signature.signature.begin(), signature.signature.end());
    signedComment += signature.trustedComment;
    if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                    reinterpret_cast<const unsigned char*>(signedComment.data()), signedComment.size(),
                                    key.key.data()) != 0)
        return Verdict::BadTrustedComment;
    return Verdict::Good;
}

const char* Describe(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Good:
        return "good";
    case Verdict::OtherKey:
        return "made by another key";
    case Verdict::BadSignature:
        return "does not match the manifest";
    case Verdict::BadTrustedComment:
        return "its trusted comment does not match its global signature";
    }
    return "unknown";
}

std::string KeyIdText(const KeyId& id)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Last byte first, as minisign prints the id as a little-endian number: bytes 01 AB give
    // "AB01". Testing before the decrement ends the unsigned count at zero without wrapping.
    for (size_t i = id.size(); i-- > 0;) {
        text += kDigits[id[i] >> 4];
        text += kDigits[id[i] & 15];
    }
    return text;
}

std::optional<int64_t> TrustedTimestamp(std::string_view trustedComment)
{
    // Fields are separated by tabs, and the first timestamp field decides:
    // "file:x\ttimestamp:1700" gives 1700. If its number is malformed or negative the result is
    // nullopt, and later fields are not tried.
    while (true) {
        const size_t tab = trustedComment.find('\t');
        const std::string_view field = trustedComment.substr(0, tab);
        if (field.starts_with(kTimestampField)) {
            const std::string_view digits = field.substr(std::strlen(kTimestampField));
            const std::optional<int64_t> seconds = WholeNumber(digits);
            if (!seconds || *seconds < 0)
                return std::nullopt;
            return seconds;
        }
        if (tab == std::string_view::npos)
            return std::nullopt;
        trustedComment.remove_prefix(tab + 1);
    }
}

} // namespace release_signature
