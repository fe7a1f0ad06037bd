/*
 * Turns byte counts, rates and times into short status texts, and estimates how long a download
 * still takes. TimeLeftEstimate::Sample stores each point, asks Estimate for a raw figure and
 * decides whether it replaces shown_, which SecondsLeft returns in the form TimeLeftText takes.
 * Times are counter values, so now must come from the counter whose ticks per second are
 * frequency_.
 */
#include "Units/Progress.h"

#include "platform/Text.h"

#include <cmath>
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
    // Exactly 1,000,000,000 bytes still reads "1000 MB"; one byte more reads "1.0 GB".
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
    // The share is cut, not rounded: 999 of 1000 bytes gives 99%, and 100% appears only once
    // received reaches total.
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

UnicodeString TimeLeftText(std::optional<double> seconds)
{
    // Written as a negated comparison so that NaN gives an empty text too.
    if (!seconds || !(*seconds > 0.0))
        return u"";
    // Rounded up (to 5 s below a minute): a figure never promises less than is left.
    if (*seconds <= 55.0)
        return platform::FromAscii(Format("%d s left", 5 * static_cast<int>(std::ceil(*seconds / 5.0))));
    // 56 s becomes "1 min left" and 125 s "3 min left".
    const double minutes = std::ceil(*seconds / 60.0);
    if (minutes < 60.0)
        return platform::FromAscii(Format("%d min left", static_cast<int>(minutes)));
    if (minutes < 600.0) {
        const int whole = static_cast<int>(minutes);
        return platform::FromAscii(whole % 60 == 0 ? Format("%d h left", whole / 60)
                                                   : Format("%d h %d min left", whole / 60, whole % 60));
    }
    // Taken from the seconds again, not from the rounded minutes: 36,001 s gives "11 h left". The
    // limit below also keeps huge estimates away from the cast to int.
    const double hours = std::ceil(*seconds / 3600.0);
    if (hours > 99.0)
        return u"";
    return platform::FromAscii(Format("%d h left", static_cast<int>(hours)));
}

void TimeLeftEstimate::Sample(int64_t now, uint64_t received, uint64_t total)
{
    if (points_.empty() || received < points_.back().received) {
        points_.clear();
        first_ = now;
        lastArrival_ = now;
        shown_.reset();
    } else if (received > points_.back().received) {
        lastArrival_ = now;
    }
    // In a stall the figure starts afresh: the silence would weigh on the rate for the
    // whole window after the bytes come back.
    if (now - lastArrival_ > kStallSeconds * frequency_) {
        // Runs on each sample of the stall, so the kFirstSeconds wait counts from the last silent
        // sample.
        points_.clear();
        first_ = now;
    }
    points_.push_back({now, received});
    // Keep the newest point that is at least the window old as the rate's start.
    const int64_t window = kWindowSeconds * frequency_;
    // With a 10 s window, now at 12 s and points at 0, 1, 2 and 3 s, the first two go and the rate
    // starts at 2 s.
    while (points_.size() > 2 && now - points_[1].at >= window)
        points_.pop_front();

    const std::optional<double> estimate = Estimate(now, received, total);
    // With 100 s shown, an estimate below 100 replaces it at once, a higher one only above 115.
    if (!estimate)
        shown_.reset();
    else if (!shown_ || *estimate < *shown_ || *estimate > *shown_ * 1.1 + 5.0)
        shown_ = estimate;
}

std::optional<double> TimeLeftEstimate::Estimate(int64_t now, uint64_t received, uint64_t total) const
{
    if (received >= total || now - first_ < kFirstSeconds * frequency_ ||
        now - lastArrival_ > kStallSeconds * frequency_)
        return std::nullopt;
    const Point& start = points_.front();
    // Sample has just pushed this very sample, so points_ is not empty, but a lone point is its
    // own start. Leaving here keeps both divisions below from a zero divisor.
    if (received <= start.received || now <= start.at)
        return std::nullopt;
    const double seconds = static_cast<double>(now - start.at) / static_cast<double>(frequency_);
    // 20 MB in 10 s is 2 MB/s, so 60 MB left gives 30 s.
    const double rate = static_cast<double>(received - start.received) / seconds;
    return static_cast<double>(total - received) / rate;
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
