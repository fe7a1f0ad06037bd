#pragma once
// The manifest files.xml as the publisher writes it, and what it needs to know of
// the previous one: which copies exist and what they hold.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace publish {

struct ManifestEntry {
    bool critical = false;
    bool once = false;
    std::string path; // UTF-8, relative, backslash separators
    uint64_t size = 0; // length of the .bz2 copy
    std::optional<uint64_t> length; // length of the file itself (readers without it ignore it)
    std::string hash; // 32 lower-case hex digits
    std::optional<double> timestamp; // absent for the launcher's own entry
    bool executable = false; // players' launchers make it runnable
};

// UTF-8 without byte-order mark, one element per line; self, when given, comes first.
std::string FormatManifest(const std::optional<ManifestEntry>& self, const std::vector<ManifestEntry>& entries);

std::string XmlEscape(std::string_view text);

// A modification time as a date-time: days since 1899-12-30.
double DateTimeFromUnix(const timespec& time);
// The 64 bits of the double as 16 upper-case hex digits.
std::string TimestampBits(double dateTime);

struct PreviousCopy {
    std::string hash; // lower case
    uint64_t size = 0;
    std::optional<double> timestamp;
};

// Copies named by the previous manifest, keyed by the manifest path with '/'
// separators. Entries whose path could lead outside OUT_DIR are left out, so
// that nothing outside it is ever reused or removed.
using PreviousCopies = std::map<std::string, PreviousCopy>;

// Empty when there is no previous manifest; nullopt when it cannot be read.
std::optional<PreviousCopies> ReadPreviousManifest(const std::filesystem::path& file, std::string& problem);

// A manifest path with '/' separators when it stays below its folder: relative, no
// drive letter, no empty, "." or ".." component; otherwise nullopt.
std::optional<std::string> SafeCopyPath(std::string_view manifestPath);

} // namespace publish
