/*
 * Computes MD5 piece by piece through an OpenSSL digest context, and SHA-1 in a single call.
 */
#include "platform/Md5.h"

#include <openssl/evp.h>

namespace platform {

struct Md5::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Md5::Md5() : context_(std::make_unique<Context>()) {}
Md5::~Md5() = default;

bool Md5::Init()
{
    // The context's allocation is tested only here, so Init must have succeeded before Update or
    // Final runs.
    return context_->ctx && EVP_DigestInit_ex(context_->ctx, EVP_md5(), nullptr) == 1;
}

bool Md5::Update(const void* data, size_t size)
{
    return EVP_DigestUpdate(context_->ctx, data, size) == 1;
}

bool Md5::Final(Md5Digest& digest)
{
    unsigned int length = 0;
    return EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) == 1 && length == digest.size();
}

bool Sha1Of(const void* data, size_t size, Sha1Digest& digest)
{
    unsigned int length = 0;
    return EVP_Digest(data, size, digest.data(), &length, EVP_sha1(), nullptr) == 1 && length == digest.size();
}

} // namespace platform
