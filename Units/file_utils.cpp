#include "Units/file_utils.h"

#include "Units/RunLog.h"
#include "platform/Collation.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <streambuf>
#include <string_view>

using platform::FromUtf8;

namespace {

constexpr size_t kConversionBuffer = 4096; // units or bytes, terminator included
constexpr size_t kConversionLimit = kConversionBuffer - 1;
constexpr char16_t kManifestErrorCaption[] = u"Error in XML file!";

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Fills the digest from the first 32 characters; false when one is not a hex digit.
bool DecodeHash(std::string_view text, platform::Md5Digest& digest)
{
    if (text.size() < 32)
        return false;
    for (size_t i = 0; i < digest.size(); ++i) {
        const int high = HexDigitValue(text[2 * i]);
        const int low = HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        digest[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

[[noreturn]] void RaiseInvalidHash(const std::string& text)
{
    throw platform::Exception(u"Invalid hash: " + FromUtf8(text));
}

void WarnTooLong(const UnicodeString& value)
{
    RunLog::MessageBox(u"Too long: \"" + value + u"\"", u"Warning", platform::MB_ICONWARNING);
}

// What is left in the stream, read from its buffer as istreambuf_iterator would,
// but a block at a time: manifests run to megabytes.
std::string ReadRest(std::istream& stream)
{
    std::string bytes;
    std::streambuf* buffer = stream.rdbuf();
    if (!buffer)
        return bytes;
    bytes.reserve(static_cast<size_t>(std::max<std::streamsize>(buffer->in_avail(), 0)) + 1);
    char block[65536];
    for (std::streamsize n; (n = buffer->sgetn(block, sizeof block)) > 0;)
        bytes.append(block, static_cast<size_t>(n));
    return bytes;
}

// The manifest's bytes as the line-based loader hands them on: every line ended by
// one line feed, a leading byte-order mark dropped.
std::string NormalizeLines(std::istream& stream)
{
    std::string bytes = ReadRest(stream);
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
        const bool littleEndian = bytes[0] == '\xFF';
        UnicodeString wide;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
            wide += static_cast<char16_t>(littleEndian ? (a | b << 8) : (a << 8 | b));
        }
        bytes = platform::ToUtf8(wide);
    } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
    }
    // Joined in place: a line never grows, so what is written never overtakes what is
    // still to be read, and a large manifest is not copied once more.
    size_t written = 0;
    size_t lineStart = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n')
            continue;
        std::memmove(bytes.data() + written, bytes.data() + lineStart, i - lineStart);
        written += i - lineStart;
        bytes[written++] = '\n';
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        lineStart = i + 1;
    }
    if (lineStart < bytes.size()) {
        const size_t length = bytes.size() - lineStart;
        std::memmove(bytes.data() + written, bytes.data() + lineStart, length);
        written += length;
        bytes.resize(written);
        bytes.push_back('\n');
    } else {
        bytes.resize(written);
    }
    return bytes;
}

bool ParsesAsTimestampDigits(std::string_view value)
{
    if (value.empty() || value.size() > 16)
        return false;
    for (char c : value)
        if (HexDigitValue(c) < 0)
            return false;
    return true;
}

uint64_t ReadTimestampBits(const char* value)
{
    const std::string_view digits(value);
    if (!ParsesAsTimestampDigits(digits))
        throw platform::Exception(u"'0x" + FromUtf8(digits) + u"' is not a valid integer value");
    uint64_t bits = 0;
    for (char c : digits)
        bits = bits << 4 | static_cast<uint64_t>(HexDigitValue(c));
    return bits;
}

bool RejectManifest(const UnicodeString& text)
{
    RunLog::MessageBox(text, kManifestErrorCaption, platform::MB_ICONERROR);
    return false;
}

bool RejectUnsafePath(const UnicodeString& path)
{
    return RejectManifest(u"Unsafe path in the manifest: \"" + path + u"\"");
}

// The optional decoded length: decimal digits; -1 when the attribute is absent.
std::optional<int64_t> ReadLength(const pugi::xml_node& entry)
{
    const pugi::xml_attribute attribute = entry.attribute("length");
    if (!attribute)
        return -1;
    const std::string_view digits = attribute.value();
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return attribute.as_llong(-1);
}

bool RejectLength(const pugi::xml_node& entry, const UnicodeString& path)
{
    return RejectManifest(u"Invalid length: \"" + FromUtf8(entry.attribute("length").value()) + u"\" for \"" + path +
                          u"\"");
}

} // namespace

File::File(bool critical_, bool once_, UnicodeString path_, const std::string& hashText, int64_t size_,
           uint64_t timestampBits)
    : critical(critical_), once(once_), path(std::move(path_)), size(size_)
{
    if (!DecodeHash(hashText, hash))
        RaiseInvalidHash(hashText);
    std::memcpy(&timestamp, &timestampBits, sizeof timestamp);
}

bool FileLess(const File& a, const File& b)
{
    if (a.path == b.path)
        return false;
    if (a.path.empty() || b.path.empty())
        return a.path.empty();
    return platform::CompareIgnoringCase(a.path, b.path) < 0;
}

void ParseHash(File& record, const std::string& text)
{
    if (text.size() != 32 || !DecodeHash(text, record.hash))
        RaiseInvalidHash(text);
}

bool ParseManifest(std::istream& stream, FileSet& set, File& self)
{
    const std::string text = NormalizeLines(stream);
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_string(text.c_str());
    if (result.status != pugi::status_ok)
        return RejectManifest(FromUtf8(result.description()));

    if (document.find_node([](pugi::xml_node node) { return std::strcmp(node.name(), "timestamp") == 0; }))
        return RejectManifest(u"Invalid XML (contains <timestamp />)!");

    pugi::xml_node n = document.document_element().first_child();
    if (n.type() == pugi::node_element && std::strcmp(n.name(), "self") == 0) {
        File launcher;
        launcher.path = Utf8ToWide(n.attribute("path").value());
        ParseHash(launcher, n.attribute("hash").value());
        launcher.size = n.attribute("size").as_llong(-1);
        if (!launcher.path.empty() && !IsSafeRelativePath(launcher.path))
            return RejectUnsafePath(launcher.path);
        if (IsReservedLauncherName(launcher.path))
            return RejectManifest(u"Reserved name for the launcher in the manifest: \"" + launcher.path + u"\"");
        const std::optional<int64_t> length = ReadLength(n);
        if (!length)
            return RejectLength(n, launcher.path);
        launcher.length = *length;
        self = launcher;
        n = n.next_sibling();
    } else {
        self = File();
    }

    set.clear();
    for (; n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element)
            continue; // stray text between entries is no entry
        File record;
        record.critical = std::strcmp(n.name(), "critical") == 0;
        record.once = static_cast<bool>(n.attribute("once"));
        record.executable = static_cast<bool>(n.attribute("exec"));
        record.path = Utf8ToWide(n.attribute("path").value());
        record.size = n.attribute("size").as_llong(0);
        if (const pugi::xml_attribute stamp = n.attribute("timestamp")) {
            const uint64_t bits = ReadTimestampBits(stamp.value());
            std::memcpy(&record.timestamp, &bits, sizeof record.timestamp);
        }
        const std::string_view hashText = n.attribute("hash").value();
        if (hashText.size() != 32 || !DecodeHash(hashText, record.hash)) {
            set.clear();
            return RejectManifest(u"Invalid hash: \"" + FromUtf8(hashText) + u"\" for \"" + record.path + u"\"");
        }
        if (!IsSafeRelativePath(record.path)) {
            set.clear();
            return RejectUnsafePath(record.path);
        }
        const std::optional<int64_t> length = ReadLength(n);
        if (!length) {
            set.clear();
            return RejectLength(n, record.path);
        }
        record.length = *length;
        set.insert(std::move(record));
    }
    return true;
}

UnicodeString Utf8ToWide(const std::string& narrowText)
{
    if (narrowText.empty())
        return {};
    UnicodeString wide = FromUtf8(narrowText);
    if (wide.size() >= kConversionLimit) {
        size_t cut = kConversionLimit;
        if (cut < wide.size() && wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF)
            --cut; // never end inside a surrogate pair
        wide.resize(cut);
        WarnTooLong(FromUtf8(narrowText));
    }
    return wide;
}

std::string WideToUtf8(const UnicodeString& text)
{
    if (text.empty())
        return {};
    std::string narrow = platform::ToUtf8(text);
    if (narrow.size() >= kConversionLimit) {
        size_t cut = kConversionLimit;
        while (cut > 0 && cut < narrow.size() && (static_cast<unsigned char>(narrow[cut]) & 0xC0) == 0x80)
            --cut; // cut at a character boundary
        narrow.resize(cut);
        WarnTooLong(text);
    }
    return narrow;
}
