#pragma once
// Release signing keys for tests, in minisign's file formats, made with libsodium: a
// public key line and file, a secret key file without a password or encrypted with one
// (at libsodium's interactive scrypt cost, so that a test spends milliseconds on it, not
// the seconds minisign's own keys ask for).

#include "tools/publish/Signing.h"

#include <filesystem>
#include <string>

namespace testing_support {

struct SigningKeys {
    std::string publicKeyLine; // the base64 line of the .pub file
    std::string publicKeyFile; // minisign's whole .pub file
    publish::SecretKey secret;

    // The secret key file; with a password, encrypted by it.
    std::string SecretKeyFile(const std::string& password = "") const;
};

SigningKeys MakeSigningKeys();

// A tree's files.xml signed again into files.xml.minisig with the trusted comment given.
void SignTree(const std::filesystem::path& tree, const SigningKeys& keys, const std::string& trustedComment);

} // namespace testing_support
