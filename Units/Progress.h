#pragma once
// The amount and speed texts of the transfer lines (decimal units, C printf rules).

#include "platform/Types.h"

#include <cstdint>

// "123 MB of 2.5 GB (4%)": received and total compressed bytes of a file phase.
UnicodeString DownloadText(uint64_t received, uint64_t total);
// "1.2 MB of 2.0 MB": bytes of the manifest so far and the bar's maximum.
UnicodeString ManifestDownloadText(uint64_t received, int64_t max);
// "999 B/s", "512 KB/s", "1.5 MB/s".
UnicodeString SpeedText(double bytesPerSecond);

// A status text with its argument: in place of "%s" when the text has one
// (the second language), else directly after the text (the first language's
// texts end with a blank for it).
UnicodeString ComposeStatus(const UnicodeString& text, const UnicodeString& argument);
