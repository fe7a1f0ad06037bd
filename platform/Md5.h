#pragma once
// MD5 through OpenSSL's EVP digest interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

using Md5Digest = std::array<uint8_t, 16>;

class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    // Each returns false when OpenSSL reports a failure.
    bool Init();
    bool Update(const void* data, size_t size);
    bool Final(Md5Digest& digest);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

Md5Digest Md5Of(const void* data, size_t size);

} // namespace platform
