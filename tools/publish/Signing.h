#pragma once
// The publisher's side of the release's signature: minisign's secret key file read
// (unencrypted, or encrypted with a password) and files.xml signed as minisign signs
// by default ("ED": the BLAKE2b-512 digest of the file, a trusted comment with the
// time and the file's name).
//
// Secret key file:
//   untrusted comment: <anything>
//   base64("Ed" || kdf "Sc" or "\0\0" || "B2" || salt (32) || opslimit (8, LE) ||
//          memlimit (8, LE) || key id (8) || secret key (64) || checksum (32))
// With "Sc" the last 104 bytes are XORed with scrypt (libsodium's scryptsalsa208sha256)
// of the password; the checksum is BLAKE2b-256 of "Ed" || key id || secret key.

#include "Units/ReleaseSignature.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace publish {

class SecretKey {
public:
    SecretKey() = default;
    ~SecretKey();
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    SecretKey(SecretKey&& other) noexcept;

    release_signature::KeyId keyId{};
    std::array<uint8_t, 64> key{}; // libsodium's Ed25519 secret key (seed and public key)
};

// Whether the key file's text is an encrypted key (it needs a password). False too for
// a file that is no key at all: ReadSecretKey then says what is wrong.
bool NeedsPassword(std::string_view keyFile);

// The secret key from the key file's text; password is asked only for an encrypted key.
// nullopt with what is wrong in problem (a wrong password included).
std::optional<SecretKey> ReadSecretKey(std::string_view keyFile, const std::function<std::string()>& password,
                                       std::string& problem);

// The trusted comment minisign writes for a prehashed signature of a file.
std::string TrustedCommentFor(int64_t unixSeconds, std::string_view fileName);

// The whole signature file of the message ("ED" form), ending with a line end.
std::string SignMessage(const SecretKey& key, std::string_view message, std::string_view trustedComment);

} // namespace publish
