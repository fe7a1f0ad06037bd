#pragma once
// The release's signature: minisign's formats, read and checked with libsodium.
//
// Public key (the second line of minisign's .pub file, or the whole file):
//   untrusted comment: minisign public key 5E2F...
//   base64("Ed" || key id (8 bytes) || Ed25519 public key (32 bytes))
//
// Signature (files.xml.minisig):
//   untrusted comment: <anything>
//   base64(algorithm (2 bytes) || key id (8 bytes) || Ed25519 signature (64 bytes))
//   trusted comment: <text>
//   base64(Ed25519 signature of (the signature above || text), 64 bytes)
//
// The algorithm "ED" signs the message's BLAKE2b-512 digest (minisign's default since
// 0.10), "Ed" the message itself. The trusted comment is signed by the second, global
// signature, so its timestamp can be relied on; the untrusted comment is not signed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace release_signature {

inline constexpr size_t kKeyIdBytes = 8;
inline constexpr size_t kPublicKeyBytes = 32;
inline constexpr size_t kSignatureBytes = 64;
// minisign's own bound on a trusted comment.
inline constexpr size_t kTrustedCommentLimit = 8192;
// A signature file is a few hundred bytes; anything past this is no signature.
inline constexpr size_t kSignatureFileLimit = 16 * 1024;

using KeyId = std::array<uint8_t, kKeyIdBytes>;

struct PublicKey {
    KeyId keyId{};
    std::array<uint8_t, kPublicKeyBytes> key{};
};

struct Signature {
    bool prehashed = true; // "ED": the message's BLAKE2b-512 digest is signed
    KeyId keyId{};
    std::array<uint8_t, kSignatureBytes> signature{};
    std::string trustedComment; // without "trusted comment: "
    std::array<uint8_t, kSignatureBytes> globalSignature{};
};

// A public key from its base64 line or from minisign's whole .pub file (blanks and a
// CR around the line allowed); nullopt with what is wrong in problem.
std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string& problem);

// A signature file; nullopt with what is wrong in problem.
std::optional<Signature> ParseSignature(std::string_view text, std::string& problem);

enum class Verdict {
    Good,
    OtherKey,           // made by a key whose id is not this key's
    BadSignature,       // the message (or the signature) was changed
    BadTrustedComment,  // the trusted comment (or the global signature) was changed
};

Verdict Verify(const PublicKey& key, const Signature& signature, std::string_view message);

// The verdict in a few words, for the run's log and the tools' lines.
const char* Describe(Verdict verdict);

// The key id as minisign prints it (hexadecimal, upper case, of the id read as a
// little-endian number): "5E2F1A..." .
std::string KeyIdText(const KeyId& id);

// The "timestamp:N" field of a trusted comment (fields separated by tabs), in seconds
// since 1970; nullopt when it has none or it is no number.
std::optional<int64_t> TrustedTimestamp(std::string_view trustedComment);

// Base64 (the standard alphabet, with padding), as minisign writes it.
std::string ToBase64(const uint8_t* bytes, size_t size);
// Exactly size bytes from base64 text, or false.
bool FromBase64(std::string_view text, uint8_t* bytes, size_t size);

// libsodium made ready once; false where it cannot start (the check then fails).
bool CryptoReady();

} // namespace release_signature
