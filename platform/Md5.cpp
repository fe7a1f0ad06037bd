#include "platform/Md5.h"

namespace platform {

Md5Digest Md5Of(const void* data, size_t size)
{
    Md5 md5;
    Md5Digest digest{};
    md5.Init();
    md5.Update(data, size);
    md5.Final(digest);
    return digest;
}

} // namespace platform
