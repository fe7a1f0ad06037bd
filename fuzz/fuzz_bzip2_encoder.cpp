// The publisher's bzip2 compressor on arbitrary file content, written in pieces whose
// sizes the input chooses: libbz2 must read back exactly the bytes given.

#include "fuzz/FuzzSupport.h"
#include "tools/publish/Bzip2Encoder.h"

#include <bzlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte sets the size of the pieces the rest is written in.
    const size_t piece = size == 0 ? 1 : 1 + data[0] * 37u;
    const uint8_t* content = size == 0 ? data : data + 1;
    const size_t contentSize = size == 0 ? 0 : size - 1;

    std::vector<char> compressed;
    publish::Bzip2Encoder encoder([&](const uint8_t* bytes, size_t n) { compressed.insert(compressed.end(), bytes, bytes + n); });
    for (size_t at = 0; at < contentSize; at += piece)
        encoder.Write(content + at, std::min(piece, contentSize - at));
    encoder.Finish();

    std::vector<char> restored(contentSize + 1);
    unsigned int restoredSize = static_cast<unsigned int>(restored.size());
    const int result = BZ2_bzBuffToBuffDecompress(restored.data(), &restoredSize, compressed.data(),
                                                  static_cast<unsigned int>(compressed.size()), 0, 0);
    FUZZ_CHECK(result == BZ_OK);
    FUZZ_CHECK(restoredSize == contentSize);
    FUZZ_CHECK(std::equal(content, content + contentSize, reinterpret_cast<const uint8_t*>(restored.data())));
    return 0;
}
