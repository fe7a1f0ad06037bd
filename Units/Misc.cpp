#include "Units/Misc.h"

#include "platform/Text.h"

#include <QStandardPaths>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

std::filesystem::path DesktopFolder()
{
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return {};
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty())
        return {};
    return fs::path(desktop.toStdString());
}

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

void CreateDesktopIcon(const UnicodeString& target, const UnicodeString& linkName, const UnicodeString& workingFolder,
                       const UnicodeString& description, const std::filesystem::path& iconFile)
{
    if (linkName.empty())
        return;
    const fs::path desktop = DesktopFolder();
    if (desktop.empty())
        return;
    const fs::path link = desktop / (platform::ToUtf8(linkName) + ".desktop");
    std::ofstream out(link, std::ios::binary | std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.0\n"
        << "Name=" << DesktopStringValue(platform::ToUtf8(linkName)) << "\n"
        << "Comment=" << DesktopStringValue(platform::ToUtf8(description)) << "\n"
        << "Exec=" << DesktopExecValue(platform::ToUtf8(target)) << "\n"
        << "Path=" << DesktopStringValue(platform::ToUtf8(workingFolder)) << "\n";
    if (!iconFile.empty())
        out << "Icon=" << DesktopStringValue(iconFile.string()) << "\n";
    out << "Terminal=false\n"
        << "Categories=Game;\n";
    out.close();
    std::error_code ec;
    fs::permissions(link, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
}
