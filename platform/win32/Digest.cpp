/*
 * Computes MD5 digests piece by piece and SHA-1 digests in one call, through the Windows CNG
 * library. An Md5 object takes Init, then Update for the blocks in order, then Final, which ends
 * the hash; another Init starts the next one. The provider handles are opened at first use and
 * shared by the whole process.
 */
#include "platform/Md5.h"

#include <windows.h>
#include <bcrypt.h>

namespace platform {

namespace {

// One provider per algorithm for the process; hashes made from it are per object.
BCRYPT_ALG_HANDLE Provider(const wchar_t* algorithm)
{
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (::BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0) < 0)
        return nullptr;
    return provider;
}

BCRYPT_ALG_HANDLE Md5Provider()
{
    // A local static is initialised once even when several threads arrive together.
    static const BCRYPT_ALG_HANDLE provider = Provider(BCRYPT_MD5_ALGORITHM);
    return provider;
}

BCRYPT_ALG_HANDLE Sha1Provider()
{
    static const BCRYPT_ALG_HANDLE provider = Provider(BCRYPT_SHA1_ALGORITHM);
    return provider;
}

} // namespace

struct Md5::Context {
    BCRYPT_HASH_HANDLE hash = nullptr;
    void Release()
    {
        if (hash)
            ::BCryptDestroyHash(hash);
        hash = nullptr;
    }
    ~Context() { Release(); }
};

Md5::Md5() : context_(std::make_unique<Context>()) {}
Md5::~Md5() = default;

bool Md5::Init()
{
    // An unfinished hash is destroyed first, or its handle would be overwritten and lost.
    context_->Release();
    return Md5Provider() && ::BCryptCreateHash(Md5Provider(), &context_->hash, nullptr, 0, nullptr, 0, 0) >= 0;
}

bool Md5::Update(const void* data, size_t size)
{
    // One call takes at most 4 GiB; blocks are far smaller, but a whole file may not be.
    const auto* bytes = static_cast<const UCHAR*>(data);
    while (size > 0) {
        // For example, 2.5 GiB goes in as 1, 1 and 0.5 GiB, with the same digest as one run of
        // bytes.
        const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        if (!context_->hash || ::BCryptHashData(context_->hash, const_cast<UCHAR*>(bytes), piece, 0) < 0)
            return false;
        bytes += piece;
        size -= piece;
    }
    // With size zero the loop never runs, so a missing hash is reported here.
    return context_->hash != nullptr;
}

bool Md5::Final(Md5Digest& digest)
{
    const bool done = context_->hash &&
                      ::BCryptFinishHash(context_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0) >= 0;
    // A finished hash takes no more data; after this, Update fails until the next Init.
    context_->Release();
    return done;
}

bool Sha1Of(const void* data, size_t size, Sha1Digest& digest)
{
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!Sha1Provider() || ::BCryptCreateHash(Sha1Provider(), &hash, nullptr, 0, nullptr, 0, 0) < 0)
        return false;
    // A size beyond 32 bits is refused, since the cast would hash only part of it.
    const bool done = size <= 0xFFFFFFFFu &&
                      ::BCryptHashData(hash, static_cast<UCHAR*>(const_cast<void*>(data)), static_cast<ULONG>(size), 0) >= 0 &&
                      ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) >= 0;
    ::BCryptDestroyHash(hash);
    return done;
}

} // namespace platform
