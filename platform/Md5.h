#pragma once
// The digests the engine uses: MD5 (files) and SHA-1 (image packs), from the system's
// cryptography (OpenSSL on Linux, CNG on Windows).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

using Md5Digest = std::array<uint8_t, 16>;

class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    // Each returns false when the library reports a failure.
    bool Init();
    bool Update(const void* data, size_t size);
    bool Final(Md5Digest& digest);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

Md5Digest Md5Of(const void* data, size_t size);
// The digest in 32 lower-case hexadecimal digits, as manifests write it.
std::string HexOf(const Md5Digest& digest);

using Sha1Digest = std::array<uint8_t, 20>;
// False when the library reports a failure.
bool Sha1Of(const void* data, size_t size, Sha1Digest& digest);

} // namespace platform
