// The manifest transfer's callbacks: the bytes are collected in memory, the length
// header scales both bars, every chunk reports amount and average speed. The total
// shown is the bar's maximum as the run last set it: the run's thread never reads a
// control.

#include "Units/DownloaderThread.h"
#include "Units/Progress.h"
#include "platform/PerfCounter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// The most reserved for the manifest from its length header.
constexpr int64_t kManifestReserveLimit = 256 * 1024 * 1024;

// The decimal number after the first ':' (leading blanks skipped, stops at the first
// non-digit); 0 when there is none.
int64_t ParseLengthValue(std::string_view line)
{
    const size_t colon = line.find(':');
    std::string value(line.substr(colon + 1));
    errno = 0;
    const long long length = std::strtoll(value.c_str(), nullptr, 10);
    return static_cast<int64_t>(length);
}

} // namespace

size_t TDownloaderThread::HeaderCallback(char* line, size_t size, size_t nitems, void* thr)
{
    auto* run = static_cast<TDownloaderThread*>(thr);
    const size_t n = size * nitems;
    const std::string_view header(line, n);
    if (header.find("Content-Length:") != std::string_view::npos) {
        const int64_t length = ParseLengthValue(header);
        // Room for the announced reply at once rather than growth chunk by chunk; bounded,
        // since the header is the server's word: a larger reply grows on from there.
        if (length > 0 && run->manifestBuffer) {
            try {
                run->manifestBuffer->reserve(static_cast<size_t>(std::min<int64_t>(length, kManifestReserveLimit)));
            } catch (const std::bad_alloc&) {
                // no room at once: the reply grows as it arrives
            }
        }
        run->pending.SetFilePos(0).SetFileMax(length).SetTotalPos(0).SetTotalMax(length);
        run->SyncFields();
    }
    return n;
}

size_t TDownloaderThread::ManifestWriteCallback(char* data, size_t size, size_t nmemb, void* thr)
{
    auto* run = static_cast<TDownloaderThread*>(thr);
    const size_t n = size * nmemb;
    run->manifestBuffer->append(data, n);
    const auto received = static_cast<int64_t>(run->manifestBuffer->size());
    run->pending.SetDownloadText(ManifestDownloadText(static_cast<uint64_t>(received), run->pending.totalMax))
        .SetFilePos(received)
        .SetTotalPos(received);
    run->sampleNow = platform::QueryPerformanceCounter();
    // The clock may not have moved on a very fast first chunk; count one tick then.
    const int64_t ticks = std::max<int64_t>(run->sampleNow - run->sampleTime, 1);
    const double seconds = static_cast<double>(ticks) / static_cast<double>(run->frequency);
    run->pending.SetSpeedText(SpeedText(static_cast<double>(received) / seconds));
    run->SyncFields();
    return n;
}
