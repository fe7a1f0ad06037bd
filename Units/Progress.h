#pragma once
// The amount and speed texts of the transfer lines (decimal units, C printf rules).

#include "platform/Types.h"

#include <cstdint>
#include <deque>
#include <optional>

// "123 MB of 2.5 GB (4%)": received and total compressed bytes of a file phase.
UnicodeString DownloadText(uint64_t received, uint64_t total);
// "1.2 MB of 2.0 MB": bytes of the manifest so far and the bar's maximum.
UnicodeString ManifestDownloadText(uint64_t received, int64_t max);
// "999 B/s", "512 KB/s", "1.5 MB/s".
UnicodeString SpeedText(double bytesPerSecond);

// "45 s left", "3 min left", "1 h 5 min left", "12 h left"; empty when the time left is
// unknown (or so large that a figure would say nothing).
UnicodeString TimeLeftText(std::optional<double> seconds);

// How long a download has left, from the bytes received over the last several seconds,
// so that one quick or slow second does not swing the figure. Unknown in the first
// seconds, while nothing arrives and in the first seconds after a stall; once shown, it
// rises again only when the estimate grows clearly past it, so that a figure on the edge
// of two does not flicker between them.
class TimeLeftEstimate {
public:
    explicit TimeLeftEstimate(int64_t frequency) : frequency_(frequency) {}

    // A sample at counter value now: received of total bytes so far. Fewer bytes than
    // the last sample begin a new download.
    void Sample(int64_t now, uint64_t received, uint64_t total);
    std::optional<double> SecondsLeft() const { return shown_; }

    static constexpr int kWindowSeconds = 10; // the rate is taken over this long
    static constexpr int kFirstSeconds = 3;   // no figure before this much has been seen
    static constexpr int kStallSeconds = 2;   // no figure after this long without a byte

private:
    struct Point {
        int64_t at;
        uint64_t received;
    };
    std::optional<double> Estimate(int64_t now, uint64_t received, uint64_t total) const;

    int64_t frequency_;
    int64_t first_ = 0;
    int64_t lastArrival_ = 0;
    std::deque<Point> points_;
    std::optional<double> shown_;
};

// A status text with its argument: in place of "%s" when the text has one
// (the second language), else directly after the text (the first language's
// texts end with a blank for it).
UnicodeString ComposeStatus(const UnicodeString& text, const UnicodeString& argument);
