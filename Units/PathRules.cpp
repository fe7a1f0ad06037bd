/*
 * Judges names and paths by their text alone, without looking at the disk. IsSafeRelativePath cuts
 * a path at either separator and puts each component through WindowsNameProblem, the first one
 * also through NamesStateFolder, and stops at the first refusal. IsReservedLauncherName is a
 * separate question that IsSafeRelativePath does not ask, so a caller that needs both answers must
 * call both. Words are compared with only ASCII letters folded, so the result does not depend on a
 * locale.
 */
#include "Units/PathRules.h"

#include "platform/GameFolder.h"

#include <algorithm>

namespace {

// Whether the text is the ASCII word, letter case aside.
bool IsAsciiWordIgnoringCase(std::u16string_view text, std::string_view word)
{
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(), [&](char16_t c, char w) {
               return lower(c) == lower(static_cast<char16_t>(w));
           });
}

std::u16string_view WithoutTrailingDotsAndBlanks(std::u16string_view name)
{
    while (!name.empty() && (name.back() == u'.' || name.back() == u' '))
        name.remove_suffix(1);
    return name;
}

// Windows takes the superscript digits one to three as port numbers too, so they make a device
// name just as 1 to 3 do.
bool IsPortDigit(char16_t c)
{
    return (c >= u'1' && c <= u'9') || c == u'\u00B9' || c == u'\u00B2' || c == u'\u00B3';
}

// Windows opens the device whatever follows its name after a dot, and blanks before
// that dot do not count either: "nul.dat" and "con .txt" are devices.
bool IsDeviceName(std::u16string_view name)
{
    std::u16string_view device = name.substr(0, name.find(u'.'));
    while (!device.empty() && device.back() == u' ')
        device.remove_suffix(1);
    for (const char* word : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (IsAsciiWordIgnoringCase(device, word))
            return true;
    // The length test comes first, so device[3] exists; "com10" has five characters and is no
    // device here.
    return device.size() == 4 &&
           (IsAsciiWordIgnoringCase(device.substr(0, 3), "com") || IsAsciiWordIgnoringCase(device.substr(0, 3), "lpt")) &&
           IsPortDigit(device[3]);
}

// The shape of a generated short name: at most eight characters, a '~' among them, and
// an extension of at most three.
bool IsShortNameAlias(std::u16string_view name)
{
    if (name.find(u'~') == std::u16string_view::npos)
        return false;
    const size_t dot = name.find(u'.');
    // Without a dot, substr takes the whole name. "LONGNA~1.TXT" splits into eight and three
    // characters and matches; "longname~1.txt" has ten before the dot and does not.
    const std::u16string_view base = name.substr(0, dot);
    const std::u16string_view extension = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
    return !base.empty() && base.size() <= 8 && extension.size() <= 3 && extension.find(u'.') == std::u16string_view::npos;
}

} // namespace

std::optional<std::string_view> WindowsNameProblem(std::u16string_view name)
{
    if (std::any_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20; }))
        return "holds a control character";
    if (name.find_first_of(u"\\/") != std::u16string_view::npos)
        return "holds '\\', which Windows reads as a folder separator";
    if (name.find_first_of(u"<>:\"|?*") != std::u16string_view::npos)
        return "holds one of < > : \" | ? *, which Windows does not allow in a name (':' would open an alternate data stream)";
    if (IsDeviceName(name))
        return "is a device name on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9), with or without an extension";
    if (!name.empty() && (name.back() == u'.' || name.back() == u' '))
        return "ends with a dot or a blank, which Windows drops, so that it names another file";
    return std::nullopt;
}

// The text cannot tell which long name an alias stands for, so every name of that shape counts as
// the state folder, even an ordinary "a~b.txt".
bool NamesStateFolder(std::u16string_view name)
{
    return IsAsciiWordIgnoringCase(WithoutTrailingDotsAndBlanks(name), platform::kStateFolder) || IsShortNameAlias(name);
}

bool IsReservedLauncherName(const UnicodeString& path)
{
    const std::u16string_view name = platform::NamePart(path);
    constexpr std::string_view kNewCopy = ".new";
    // The length test keeps the subtraction from wrapping for names shorter than the suffix;
    // "game.exe.new" matches by its last four characters.
    return IsAsciiWordIgnoringCase(name, "data.dat") || IsAsciiWordIgnoringCase(name, "update.sh") ||
           IsAsciiWordIgnoringCase(name, "update.bat") ||
           (name.size() >= kNewCopy.size() && IsAsciiWordIgnoringCase(name.substr(name.size() - kNewCopy.size()), kNewCopy));
}

// A drive letter and a NUL byte fail the name rules (':', a control character).
bool IsSafeRelativePath(const UnicodeString& path)
{
    if (path.empty())
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find_first_of(u"\\/", start);
        const std::u16string_view component(path.data() + start, (end == UnicodeString::npos ? path.size() : end) - start);
        // An empty component comes from a leading, doubled or trailing separator: "a/" leaves
        // start at the path's end, so the next round finds nothing there and refuses.
        if (component.empty() || component == u"." || component == u".." || WindowsNameProblem(component))
            return false;
        // start is 0 only for the first component, so a short-name shape deeper down, as in
        // "maps/x~1", is accepted.
        if (start == 0 && NamesStateFolder(component))
            return false; // the launcher's own lock and journal
        if (end == UnicodeString::npos)
            return true;
        start = end + 1;
    }
}
