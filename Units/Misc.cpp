#include "Units/Misc.h"

#include "platform/Desktop.h"
#include "platform/Text.h"

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

std::filesystem::path DesktopFolder()
{
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return {};
    return platform::UserFolderPath(platform::UserFolder::Desktop);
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

namespace {

struct EntryFields {
    std::string name;
    std::string comment;
    std::string target;
    std::string workingFolder;
    std::filesystem::path iconFile;
    std::string windowClass; // empty: none named
};

// Written beside and renamed over the entry, so a menu never reads half an entry.
void WriteDesktopEntry(const fs::path& file, const EntryFields& fields)
{
    const fs::path temporary = file.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Version=1.0\n"
            << "Name=" << DesktopStringValue(fields.name) << "\n"
            << "Comment=" << DesktopStringValue(fields.comment) << "\n"
            << "Exec=" << DesktopExecValue(fields.target) << "\n"
            << "Path=" << DesktopStringValue(fields.workingFolder) << "\n";
        if (!fields.iconFile.empty())
            out << "Icon=" << DesktopStringValue(fields.iconFile.string()) << "\n";
        if (!fields.windowClass.empty())
            out << "StartupWMClass=" << DesktopStringValue(fields.windowClass) << "\n";
        out << "Terminal=false\n"
            << "Categories=Game;\n";
        if (!out)
            return;
    }
    std::error_code ec;
    fs::permissions(temporary, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    fs::rename(temporary, file, ec);
    if (ec)
        fs::remove(temporary, ec);
}

} // namespace

void CreateDesktopIcon(const UnicodeString& target, const UnicodeString& linkName, const UnicodeString& workingFolder,
                       const UnicodeString& description, const std::filesystem::path& iconFile)
{
    if (linkName.empty())
        return;
    const fs::path desktop = DesktopFolder();
    if (desktop.empty())
        return;
    WriteDesktopEntry(desktop / (platform::ToUtf8(linkName) + ".desktop"),
                      {platform::ToUtf8(linkName), platform::ToUtf8(description), platform::ToUtf8(target),
                       platform::ToUtf8(workingFolder), iconFile, {}});
}

std::filesystem::path ApplicationsFolder()
{
    const char* home = std::getenv("HOME");
    const fs::path folder = platform::UserFolderPath(platform::UserFolder::Applications);
    if ((!home || !*home) && !std::getenv("XDG_DATA_HOME"))
        return {};
    return folder;
}

void CreateApplicationsEntry(const std::string& id, const UnicodeString& target, const UnicodeString& name,
                             const UnicodeString& workingFolder, const UnicodeString& description,
                             const std::filesystem::path& iconFile)
{
    const fs::path folder = ApplicationsFolder();
    if (folder.empty())
        return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return;
    WriteDesktopEntry(folder / (id + ".desktop"), {platform::ToUtf8(name), platform::ToUtf8(description),
                                                    platform::ToUtf8(target), platform::ToUtf8(workingFolder),
                                                    iconFile, id});
}
