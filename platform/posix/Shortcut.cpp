// Shortcuts as freedesktop .desktop entries, in the XDG folders of the user's home.

#include "platform/Shortcut.h"

#include "platform/Desktop.h"
#include "platform/Text.h"

#include <cstdlib>
#include <fstream>

namespace platform {

namespace fs = std::filesystem;

namespace {

bool HasHome()
{
    const char* home = std::getenv("HOME");
    return home && *home;
}

// A value of a string key with the file format's escapes (\\, \n, \t, \r, \s at the start).
std::string DesktopStringValue(const std::string& value)
{
    std::string escaped;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        case ' ': escaped += i == 0 ? "\\s" : " "; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// A value of the Exec key: the program quoted and escaped as the Desktop Entry format
// requires (quoting rule first, then the string escapes of the file format).
std::string DesktopExecValue(const std::string& program)
{
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%'; // a lone % would start a field code
        quoted += c;
    }
    quoted += '"';
    return DesktopStringValue(quoted);
}

} // namespace

fs::path ShortcutFolder(ShortcutPlace place)
{
    if (place == ShortcutPlace::Desktop)
        return HasHome() ? UserFolderPath(UserFolder::Desktop) : fs::path();
    const fs::path folder = UserFolderPath(UserFolder::Applications);
    if (!HasHome() && !std::getenv("XDG_DATA_HOME"))
        return {};
    return folder;
}

// Written beside and renamed over the entry, so a menu never reads half an entry.
bool WriteShortcut(ShortcutPlace place, const fs::path& folder, const ShortcutFields& fields)
{
    const bool menu = place == ShortcutPlace::Menu;
    const fs::path file = folder / ((menu ? fields.id : ToUtf8(fields.name)) + ".desktop");
    const fs::path temporary = file.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Version=1.0\n"
            << "Name=" << DesktopStringValue(ToUtf8(fields.name)) << "\n"
            << "Comment=" << DesktopStringValue(ToUtf8(fields.description)) << "\n"
            << "Exec=" << DesktopExecValue(ToUtf8(fields.target)) << "\n"
            << "Path=" << DesktopStringValue(ToUtf8(fields.workingFolder)) << "\n";
        if (!fields.iconFile.empty())
            out << "Icon=" << DesktopStringValue(fields.iconFile.string()) << "\n";
        if (menu && !fields.id.empty())
            out << "StartupWMClass=" << DesktopStringValue(fields.id) << "\n";
        out << "Terminal=false\n"
            << "Categories=Game;\n";
        if (!out)
            return true;
    }
    std::error_code ec;
    fs::permissions(temporary, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    fs::rename(temporary, file, ec);
    if (ec)
        fs::remove(temporary, ec);
    return true;
}

} // namespace platform
