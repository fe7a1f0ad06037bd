#include "Units/file_utils.h"

#include "Units/RunLog.h"
#include "platform/Collation.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <streambuf>
#include <string_view>
#include <utility>
#include <vector>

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
// one line feed, a leading byte-order mark dropped. Done in the bytes themselves: a
// large manifest is never held twice.
void NormalizeLines(std::string& bytes)
{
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

// The texts of the boxes of a rejected entry: what is wrong, its value, the entry's path.
UnicodeString UnsafePathText(const UnicodeString& path)
{
    return u"Unsafe path in the manifest: \"" + path + u"\"";
}

UnicodeString InvalidValueText(const char16_t* what, std::string_view value, const UnicodeString& path)
{
    return u"Invalid " + UnicodeString(what) + u": \"" + FromUtf8(value) + u"\" for \"" + path + u"\"";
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

constexpr char16_t kTimestampElement[] = u"Invalid XML (contains <timestamp />)!";

// Takes the document element's children in document order into the launcher's entry
// and the set; false after the box of a rejected manifest (the set is then empty).
class EntryReader {
public:
    EntryReader(FileSet& set, File& self) : set_(set), self_(self)
    {
        set_.clear();
        self_ = File();
    }

    bool Take(const pugi::xml_node& n)
    {
        const bool first = std::exchange(first_, false);
        if (first && n.type() == pugi::node_element && std::strcmp(n.name(), "self") == 0)
            return TakeLauncher(n);
        if (n.type() != pugi::node_element)
            return true; // stray text between entries is no entry
        return TakeFile(n);
    }

private:
    bool Refuse(const UnicodeString& text)
    {
        set_.clear();
        hint_ = set_.end();
        return RejectManifest(text);
    }

    bool TakeLauncher(const pugi::xml_node& n)
    {
        File launcher;
        launcher.path = Utf8ToWide(n.attribute("path").value());
        ParseHash(launcher, n.attribute("hash").value());
        // Its size only scales the bar while its copy arrives: the launcher's entry is
        // always fetched when it differs, whatever its size says.
        launcher.size = n.attribute("size").as_llong(-1);
        if (!launcher.path.empty() && !IsSafeRelativePath(launcher.path))
            return Refuse(UnsafePathText(launcher.path));
        if (IsReservedLauncherName(launcher.path))
            return Refuse(u"Reserved name for the launcher in the manifest: \"" + launcher.path + u"\"");
        const std::optional<int64_t> length = ReadLength(n);
        if (!length)
            return Refuse(InvalidValueText(u"length", n.attribute("length").value(), launcher.path));
        launcher.length = *length;
        self_ = std::move(launcher);
        return true;
    }

    bool TakeFile(const pugi::xml_node& n)
    {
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
        if (hashText.size() != 32 || !DecodeHash(hashText, record.hash))
            return Refuse(InvalidValueText(u"hash", hashText, record.path));
        if (!IsSafeRelativePath(record.path))
            return Refuse(UnsafePathText(record.path));
        const std::optional<int64_t> length = ReadLength(n);
        if (!length)
            return Refuse(InvalidValueText(u"length", n.attribute("length").value(), record.path));
        record.length = *length;
        // Size 0 marks an entry that needs no transfer: an entry without a size (or a
        // size of 0 or below) would never be fetched, and the run would say "complete".
        if (record.size <= 0)
            return Refuse(InvalidValueText(u"size", n.attribute("size").value(), record.path));
        // Infinity or NaN recorded in data.dat would decide every later quick check.
        if (!std::isfinite(record.timestamp))
            return Refuse(InvalidValueText(u"timestamp", n.attribute("timestamp").value(), record.path));
        // Manifests list their entries mostly in the set's order: placed just after the
        // last entry taken, an entry costs one or two comparisons instead of a descent
        // from the root. The set still decides, so a later entry naming a path already
        // taken is left out as before.
        hint_ = std::next(set_.insert(hint_, std::move(record)));
        return true;
    }

    FileSet& set_;
    File& self_;
    FileSet::iterator hint_ = set_.end();
    bool first_ = true;
};

bool HasTimestampNode(const pugi::xml_node& root)
{
    return root.find_node([](pugi::xml_node node) { return std::strcmp(node.name(), "timestamp") == 0; });
}

// The whole text parsed at once, in place.
bool ReadWhole(char* text, size_t length, FileSet& set, File& self)
{
    pugi::xml_document document;
    const pugi::xml_parse_result result =
        document.load_buffer_inplace(text, length, pugi::parse_default, pugi::encoding_utf8);
    if (result.status != pugi::status_ok)
        return RejectManifest(FromUtf8(result.description()));
    if (HasTimestampNode(document))
        return RejectManifest(kTimestampElement);
    EntryReader reader(set, self);
    for (pugi::xml_node n = document.document_element().first_child(); n; n = n.next_sibling())
        if (!reader.Take(n))
            return false;
    return true;
}

// A manifest as the publisher writes it: a declaration, the document element, and in it
// nothing but empty entry elements. Such a text is parsed a piece of entries at a time,
// so that the parser's tree never holds more than one piece: for a large manifest that
// tree would take far more memory than the text and the records together.
struct PlainLayout {
    struct Piece {
        size_t begin = 0;
        size_t end = 0;
        size_t entries = 0;
    };
    size_t rootEnd = 0;   // just past the document element's start tag
    size_t tailStart = 0; // where its end tag begins
    std::vector<Piece> pieces;
};

constexpr size_t kEntriesPerPiece = 8192;

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view text, size_t at)
{
    while (at < text.size() && IsXmlSpace(text[at]))
        ++at;
    return at;
}

// Whether an element's start tag begins at text[at].
bool StartsElementTag(std::string_view text, size_t at)
{
    return at + 1 < text.size() && text[at] == '<' && !IsXmlSpace(text[at + 1]) &&
           std::string_view("/!?").find(text[at + 1]) == std::string_view::npos;
}

// Just past the '>' that ends the tag at text[at], quoted values passed over; npos when
// a '<' or the end of the text comes first.
size_t TagEnd(std::string_view text, size_t at)
{
    char quote = 0;
    for (size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '<') {
            return std::string_view::npos;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The pieces of a manifest laid out as the publisher writes it; nullopt for anything
// else (comments, text, entries with content), which is parsed whole.
std::optional<PlainLayout> FindPlainLayout(std::string_view text)
{
    PlainLayout layout;
    size_t at = SkipSpace(text, 0);
    while (text.compare(at, 2, "<?") == 0) { // the declaration
        const size_t end = text.find("?>", at + 2);
        if (end == std::string_view::npos)
            return std::nullopt;
        at = SkipSpace(text, end + 2);
    }
    if (!StartsElementTag(text, at))
        return std::nullopt;
    layout.rootEnd = TagEnd(text, at);
    if (layout.rootEnd == std::string_view::npos || text[layout.rootEnd - 2] == '/')
        return std::nullopt;
    PlainLayout::Piece piece{layout.rootEnd, layout.rootEnd, 0};
    for (at = SkipSpace(text, layout.rootEnd);; at = SkipSpace(text, at)) {
        if (text.compare(at, 2, "</") == 0)
            break;
        if (!StartsElementTag(text, at))
            return std::nullopt;
        const size_t end = TagEnd(text, at);
        if (end == std::string_view::npos || text[end - 2] != '/')
            return std::nullopt;
        if (piece.entries == kEntriesPerPiece) {
            piece.end = at;
            layout.pieces.push_back(piece);
            piece = {at, at, 0};
        }
        ++piece.entries;
        at = end;
    }
    piece.end = at;
    if (piece.entries > 0)
        layout.pieces.push_back(piece);
    layout.tailStart = at;
    return layout;
}

pugi::xml_parse_result LoadPiece(pugi::xml_document& document, std::string_view text, const PlainLayout::Piece& piece)
{
    return document.load_buffer(text.data() + piece.begin, piece.end - piece.begin,
                                pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
}

// Whether the piece parses into exactly the empty elements the layout found.
bool PieceParses(std::string_view text, const PlainLayout::Piece& piece, bool& hasTimestamp)
{
    pugi::xml_document document;
    if (LoadPiece(document, text, piece).status != pugi::status_ok)
        return false;
    size_t entries = 0;
    for (pugi::xml_node n = document.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element || n.first_child())
            return false;
        hasTimestamp = hasTimestamp || std::strcmp(n.name(), "timestamp") == 0;
        ++entries;
    }
    return entries == piece.entries;
}

// Whether what surrounds the entries (the declaration, the document element's tags and
// whatever follows them) parses as a document of its own.
bool FrameParses(std::string_view text, const PlainLayout& layout, bool& hasTimestamp)
{
    std::string frame(text.substr(0, layout.rootEnd));
    frame += text.substr(layout.tailStart);
    pugi::xml_document document;
    if (document.load_buffer(frame.data(), frame.size(), pugi::parse_default, pugi::encoding_utf8).status !=
            pugi::status_ok ||
        document.document_element().first_child())
        return false;
    hasTimestamp = HasTimestampNode(document);
    return true;
}

// The manifest read a piece at a time: first every piece is parsed to see that the whole
// text is one the parser accepts (its verdict and the timestamp rule come before any
// entry is read, as for a text parsed whole), then each again for its entries. nullopt
// when the pieces cannot vouch for the whole text: it is then parsed whole.
std::optional<bool> ReadInPieces(std::string_view text, const PlainLayout& layout, FileSet& set, File& self)
{
    bool hasTimestamp = false;
    if (!FrameParses(text, layout, hasTimestamp))
        return std::nullopt;
    for (const PlainLayout::Piece& piece : layout.pieces)
        if (!PieceParses(text, piece, hasTimestamp))
            return std::nullopt;
    if (hasTimestamp)
        return RejectManifest(kTimestampElement);
    EntryReader reader(set, self);
    for (const PlainLayout::Piece& piece : layout.pieces) {
        pugi::xml_document document;
        LoadPiece(document, text, piece);
        for (pugi::xml_node n = document.first_child(); n; n = n.next_sibling())
            if (!reader.Take(n))
                return false;
    }
    return true;
}

// Whether the path has a '/'. The set compares paths millions of times for a large
// manifest, and most have none: a scan of the bytes for '/' (which a few other
// characters hold in one of their bytes) rules it out at a fraction of the cost.
bool HasSlash(const UnicodeString& path)
{
    return std::memchr(path.data(), '/', path.size() * sizeof(char16_t)) != nullptr &&
           path.find(u'/') != UnicodeString::npos;
}

UnicodeString WithBackslashes(UnicodeString path)
{
    std::replace(path.begin(), path.end(), u'/', u'\\');
    return path;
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
    // '/' and '\' both separate folders: two spellings of one path are one entry.
    if (HasSlash(a.path) || HasSlash(b.path))
        return platform::CompareIgnoringCase(WithBackslashes(a.path), WithBackslashes(b.path)) < 0;
    return platform::CompareIgnoringCase(a.path, b.path) < 0;
}

void ParseHash(File& record, const std::string& text)
{
    if (text.size() != 32 || !DecodeHash(text, record.hash))
        RaiseInvalidHash(text);
}

bool ParseManifest(std::istream& stream, FileSet& set, File& self)
{
    return ParseManifest(ReadRest(stream), set, self);
}

bool ParseManifest(std::string&& bytes, FileSet& set, File& self)
{
    std::string text = std::move(bytes); // released as soon as the records are read
    NormalizeLines(text);
    // The parser reads the text as a C string would be read: up to its first NUL.
    const size_t length = std::min(text.find('\0'), text.size());
    if (const std::optional<PlainLayout> layout = FindPlainLayout(std::string_view(text.data(), length)))
        if (const std::optional<bool> read = ReadInPieces(std::string_view(text.data(), length), *layout, set, self))
            return *read;
    return ReadWhole(text.data(), length, set, self);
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
