/*
 * Turns manifest entries into the XML text of files.xml and reads an earlier manifest back into a
 * map of copies. Writing runs from FormatManifest through AppendEntry, which escapes the path and
 * renders a time as the raw bits of a double. Reading goes through pugixml and passes over
 * elements whose path, hash or size fails its check, so one bad entry does not spoil the rest. No
 * state is kept between calls.
 */
#include "tools/publish/Manifest.h"

#include <pugixml.hpp>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace publish {

namespace {

// Days from 1899-12-30 to 1970-01-01, so Unix time 0 becomes 25569.0.
constexpr double kUnixEpochAsDateTime = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

// Only the path is escaped. The element name and the hash go out as they are, so they must hold no
// markup characters.
void AppendEntry(std::string& out, const char* element, const ManifestEntry& entry)
{
    out += '<';
    out += element;
    out += " path=\"" + XmlEscape(entry.path) + '"';
    out += " size=\"" + std::to_string(entry.size) + '"';
    out += " hash=\"" + entry.hash + '"';
    if (entry.length)
        out += " length=\"" + std::to_string(*entry.length) + '"';
    if (entry.timestamp)
        out += " timestamp=\"" + TimestampBits(*entry.timestamp) + '"';
    if (entry.once)
        out += " once=\"once\"";
    if (entry.executable)
        out += " exec=\"exec\"";
    out += "/>\n";
}

bool IsHashText(const std::string& text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The timestamp attribute: the 64 bits of a date-time as hex digits.
std::optional<double> ReadTimestamp(const pugi::xml_node& node)
{
    const std::string digits = node.attribute("timestamp").value();
    // These checks keep std::stoull from throwing: 16 hex digits just fill 64 bits, and a sign or
    // a "0x" prefix is refused too.
    if (digits.empty() || digits.size() > 16 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return std::nullopt;
    const double value = std::bit_cast<double>(static_cast<uint64_t>(std::stoull(digits, nullptr, 16)));
    // Some bit patterns are no usable time: 7FF0000000000000 is infinity and counts as no
    // timestamp.
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

} // namespace

std::string XmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

double DateTimeFromUnix(const timespec& time)
{
    // Half a day after the epoch, 43200 seconds, gives 0.5 + 25569 = 25569.5.
    const double seconds = static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
    return seconds / kSecondsPerDay + kUnixEpochAsDateTime;
}

std::string TimestampBits(double dateTime)
{
    // Sixteen digits and the terminating zero; 25569.0 gives 40D8F84000000000.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(std::bit_cast<uint64_t>(dateTime)));
    return digits;
}

std::string FormatManifest(const std::optional<ManifestEntry>& self, const std::vector<ManifestEntry>& entries)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
    if (self) {
        // Changed on a copy, so the caller's entry keeps its timestamp and flags.
        ManifestEntry launcher = *self;
        launcher.timestamp.reset();
        launcher.once = false;
        launcher.executable = false; // the self-update makes it runnable
        AppendEntry(out, "self", launcher);
    }
    for (const ManifestEntry& entry : entries)
        AppendEntry(out, entry.critical ? "critical" : "normal", entry);
    out += "</files>\n";
    return out;
}

std::optional<std::string> SafeCopyPath(std::string_view manifestPath)
{
    std::string path(manifestPath);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || path.front() == '/' || (path.size() >= 2 && path[1] == ':'))
        return std::nullopt;
    // The added '/' makes a trailing separator visible: "a/" becomes "a//", whose second part is
    // empty and is refused. Without it getline would stop after "a" and accept the path.
    std::istringstream parts(path + '/');
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
    }
    return path;
}

std::optional<PreviousCopies> ReadPreviousManifest(const std::filesystem::path& file, std::string& problem)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return PreviousCopies{};
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(file.c_str());
    if (!parsed) {
        problem = parsed.description();
        return std::nullopt;
    }
    PreviousCopies copies;
    for (pugi::xml_node node = document.document_element().first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element)
            continue;
        const std::string hash = node.attribute("hash").value();
        // A missing size reads as -1 and is dropped by the check below.
        const long long size = node.attribute("size").as_llong(-1);
        const std::optional<std::string> path = SafeCopyPath(node.attribute("path").value());
        if (!path || !IsHashText(hash) || size <= 0)
            continue;
        // When a path occurs twice, emplace keeps the first entry. A missing or malformed
        // timestamp does not drop the copy; it just stays empty.
        copies.emplace(*path, PreviousCopy{Lower(hash), static_cast<uint64_t>(size), ReadTimestamp(node)});
    }
    return copies;
}

} // namespace publish
