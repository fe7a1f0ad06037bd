// bzdecode: decodes a bzip2 file (one or more streams) as the launcher's transfers are
// fed, 16 KiB at a time, either with libbz2 on one thread or with the parallel block
// decoder (Units/Bzip2Blocks); prints the decoded length and a checksum of the bytes,
// so that bench/run.sh can tell the two gave the same.
//
//   bzdecode --libbz2 FILE | --blocks FILE [THREADS]

#include "Units/Bzip2Blocks.h"

#include <bzlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Checksum {
    uint64_t length = 0;
    uint64_t sum = 1469598103934665603ull;

    // A light one (every 64th byte of the output, wherever the pieces are cut) so that
    // the decoders, not this, are measured.
    void Add(const char* data, size_t size)
    {
        for (size_t k = (64 - length % 64) % 64; k < size; k += 64)
            sum = (sum ^ static_cast<uint8_t>(data[k]) ^ (length + k)) * 1099511628211ull;
        length += size;
    }
};

int Fail(const char* file, const char* what)
{
    std::fprintf(stderr, "bzdecode: %s: %s\n", file, what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "--libbz2") != 0 && std::strcmp(argv[1], "--blocks") != 0)) {
        std::fprintf(stderr, "usage: bzdecode --libbz2 FILE | --blocks FILE [THREADS]\n");
        return 2;
    }
    const char* file = argv[2];
    std::FILE* in = std::fopen(file, "rb");
    if (!in)
        return Fail(file, "cannot be opened");
    Checksum checksum;
    std::vector<char> chunk(16 << 10);
    int result = BZ_OK;
    if (std::strcmp(argv[1], "--blocks") == 0) {
        Bzip2BlockDecoder decoder(
            [&](const char* data, size_t size) {
                checksum.Add(data, size);
                return true;
            },
            argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 0);
        size_t got;
        while (result == BZ_OK && (got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0)
            result = decoder.Feed(chunk.data(), got);
        if (result == BZ_OK)
            result = decoder.Finish();
    } else {
        // The transfers' own loop: a decoder per stream, the next one started on the
        // bytes after a stream's end.
        bz_stream stream{};
        bool active = false;
        std::vector<char> out(1 << 20);
        size_t got;
        result = BZ_STREAM_END;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
            stream.next_in = chunk.data();
            stream.avail_in = static_cast<unsigned>(got);
            do {
                if (!active) {
                    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
                        return Fail(file, "libbz2 cannot start");
                    active = true;
                }
                stream.next_out = out.data();
                stream.avail_out = static_cast<unsigned>(out.size());
                result = BZ2_bzDecompress(&stream);
                checksum.Add(out.data(), out.size() - stream.avail_out);
                if (result == BZ_STREAM_END) {
                    BZ2_bzDecompressEnd(&stream);
                    active = false;
                } else if (result != BZ_OK) {
                    return Fail(file, "damaged bzip2 data");
                }
            } while (stream.avail_in > 0 || (active && stream.avail_out == 0));
        }
        if (active) {
            BZ2_bzDecompressEnd(&stream);
            result = BZ_UNEXPECTED_EOF;
        }
    }
    std::fclose(in);
    if (result != BZ_STREAM_END)
        return Fail(file, "damaged or cut bzip2 data");
    std::printf("%llu bytes, checksum %016llx\n", static_cast<unsigned long long>(checksum.length),
                static_cast<unsigned long long>(checksum.sum));
    return 0;
}
