#include "Units/Progress.h"

#include "platform/Text.h"

#include <cstdio>
#include <string>

namespace {

template <typename... Args>
std::string Format(const char* format, Args... args)
{
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string Amount(uint64_t bytes, const char* gbFormat, const char* mbFormat)
{
    return bytes > 1'000'000'000ULL ? Format(gbFormat, static_cast<double>(bytes) * 1e-9)
                                    : Format(mbFormat, static_cast<double>(bytes) * 1e-6);
}

} // namespace

UnicodeString DownloadText(uint64_t received, uint64_t total)
{
    std::string text = Amount(received, "%.1lf GB of ", "%.0lf MB of ");
    text += Amount(total, "%.1lf GB", "%.0lf MB");
    // A phase always has a non-zero total; without one the share is shown as 0.
    const uint64_t percent = total == 0 ? 0 : static_cast<uint64_t>((static_cast<UInt128>(received) * 100) / total);
    text += Format(" (%u%%)", static_cast<unsigned>(percent));
    return platform::FromAscii(text);
}

UnicodeString ManifestDownloadText(uint64_t received, int64_t max)
{
    return platform::FromAscii(
        Format("%.1lf MB of %.1f MB", static_cast<double>(received) * 1e-6, static_cast<double>(max) * 1e-6));
}

UnicodeString SpeedText(double bytesPerSecond)
{
    if (bytesPerSecond < 1000.0)
        return platform::FromAscii(Format("%.0f B/s", bytesPerSecond));
    if (bytesPerSecond < 1'000'000.0)
        return platform::FromAscii(Format("%.0f KB/s", bytesPerSecond * 0.001));
    return platform::FromAscii(Format("%.1f MB/s", bytesPerSecond * 1e-6));
}

UnicodeString ComposeStatus(const UnicodeString& text, const UnicodeString& argument)
{
    const size_t placeholder = text.find(u"%s");
    if (placeholder == UnicodeString::npos)
        return text + argument;
    UnicodeString composed = text;
    composed.replace(placeholder, 2, argument);
    return composed;
}
