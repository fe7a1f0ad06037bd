// The desktop shortcut and the Start-menu entry as shell links, read back through the
// shell's own link object.

#include "Units/Misc.h"
#include "platform/Exception.h"
#include "tests/support/TempDir.h"

#undef NOUSER
#undef NOGDI
#include <windows.h>
#include "platform/win32/shell/ComPointer.h"
#include "platform/win32/shell/Shell.h"

#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace testing_support;
using platform::win32::ComPointer;

namespace {

constexpr wchar_t kUserShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Points one of the user's shell folders (a value of User Shell Folders) at a folder of
// the test while it lives, so that no test writes onto the real desktop.
class ScopedShellFolder {
public:
    // Saves the old value together with its type before overwriting it, so the destructor can put
    // back exactly that. The folder need not exist yet.
    ScopedShellFolder(const wchar_t* name, const fs::path& folder) : name_(name)
    {
        RegCreateKeyExW(HKEY_CURRENT_USER, kUserShellFolders, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                        nullptr);
        // The registry does not promise a terminated string. The buffer is zeroed and one
        // character is held back (1038 of 1040 bytes offered), so the text always ends.
        wchar_t value[MAX_PATH * 2] = {};
        DWORD size = sizeof(value) - sizeof(wchar_t);
        DWORD type = 0;
        // An absent value leaves previous_ empty, which tells the destructor to delete the value
        // instead of restoring it.
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS)
            previous_ = std::make_pair(type, std::wstring(value));
        Set(REG_EXPAND_SZ, folder.wstring());
    }
    ~ScopedShellFolder()
    {
        if (previous_)
            Set(previous_->first, previous_->second);
        else
            RegDeleteValueW(key_, name_);
        RegCloseKey(key_);
    }
    // A copy would restore the value and close the key a second time.
    ScopedShellFolder(const ScopedShellFolder&) = delete;
    ScopedShellFolder& operator=(const ScopedShellFolder&) = delete;

private:
    void Set(DWORD type, const std::wstring& value)
    {
        // The size is in bytes and counts the terminator: a path of 10 characters is written as 22
        // bytes.
        RegSetValueExW(key_, name_, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    // Only the pointer is kept, so the name has to outlive this object, as the string literals
    // passed here do.
    const wchar_t* name_;
    HKEY key_ = nullptr;
    std::optional<std::pair<DWORD, std::wstring>> previous_;
};

struct LinkFields {
    std::wstring path, workingFolder, description, iconFile;
    // Starts at -1 so that an index of 0 in a test was really read from the link.
    int iconIndex = -1;
    std::wstring arguments;
    bool operator==(const LinkFields&) const = default;
};

// Needs COM initialised on the calling thread. Gives nothing when the link object cannot be made
// or the file does not load as a link.
std::optional<LinkFields> ReadLink(const fs::path& file)
{
    ComPointer<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid())))
        return std::nullopt;
    // The same object has two faces: IPersistFile loads the file, then IShellLinkW hands out what
    // was loaded.
    const auto persist = link.As<IPersistFile>(IID_IPersistFile);
    if (!persist || FAILED(persist->Load(file.wstring().c_str(), STGM_READ)))
        return std::nullopt;
    wchar_t text[MAX_PATH + 1] = {};
    LinkFields fields;
    // Asks for the path as stored, without expanding variables. Each call below reuses text, so
    // every field is copied out before the next one.
    link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
    fields.path = text;
    link->GetWorkingDirectory(text, MAX_PATH);
    fields.workingFolder = text;
    link->GetDescription(text, MAX_PATH);
    fields.description = text;
    link->GetIconLocation(text, MAX_PATH, &fields.iconIndex);
    fields.iconFile = text;
    link->GetArguments(text, MAX_PATH);
    fields.arguments = text;
    return fields;
}

class ShellLinks : public ::testing::Test {
protected:
    // The member order matters. The apartment comes first and so closes last, and the paths are
    // ready before the shell folders below are pointed at them.
    platform::win32::OleApartment apartment;
    TempDir root;
    const fs::path desktop = root.path() / "Desktop";
    const fs::path programs = root.path() / "Start Menu" / "Programs";
    const fs::path launcherFolder = root.path() / "Orvane Online";
    const fs::path launcher = launcherFolder / "orvane-launcher.exe";
    // Redirected as the fixture is built, before SetUp and the test body, and put back before root
    // is destroyed.
    ScopedShellFolder desktopFolder{L"Desktop", desktop};
    ScopedShellFolder programsFolder{L"Programs", programs};

    void SetUp() override
    {
        fs::create_directories(desktop);
        fs::create_directories(programs); // as every user has it
        fs::create_directories(launcherFolder);
        // The launcher only has to exist as a link target here; it is never started.
        WriteFile(launcher, "MZ");
    }
    std::u16string Target() const { return launcher.u16string(); }
    // The trailing backslash is part of what the callers pass, and the tests expect to read it
    // back from the link.
    std::u16string Folder() const { return launcherFolder.u16string() + u"\\"; }
};

TEST_F(ShellLinks, TheDesktopShortcutNamesTheLauncherItsFolderAndTheDescription)
{
    CreateDesktopIcon(Target(), u"Orvane Online", Folder(), u"Play Orvane");

    const fs::path file = desktop / "Orvane Online.lnk";
    const auto link = ReadLink(file);
    ASSERT_TRUE(link) << file.string();
    EXPECT_EQ(link->path, launcher.wstring());
    EXPECT_EQ(link->workingFolder, launcherFolder.wstring() + L"\\");
    EXPECT_EQ(link->description, L"Play Orvane");
    EXPECT_EQ(link->iconFile, launcher.wstring());
    EXPECT_EQ(link->iconIndex, 0);
    EXPECT_EQ(link->arguments, L"");

    // Every start writes it again: the same link, whatever the player made of it. (Not
    // the same bytes: the shell records the times of the folders on the target's path.)
    WriteFile(file, "edited by the player");
    CreateDesktopIcon(Target(), u"Orvane Online", Folder(), u"Play Orvane");
    // Both sides are optionals, and link is known to hold a value, so a file that no longer loads
    // as a link fails here too.
    EXPECT_EQ(ReadLink(file), link);
}

TEST_F(ShellLinks, AnEmptyNameWritesNoShortcut)
{
    CreateDesktopIcon(Target(), u"", Folder(), u"Play Orvane");
    EXPECT_TRUE(fs::is_empty(desktop));
}

TEST_F(ShellLinks, TheStartMenuEntryIsALinkNamedAsShownInTheProgramsFolder)
{
    // Paths as the window may compose them, with '/': the link holds the shell's form.
    CreateApplicationsEntry("orvane-launcher", launcher.generic_u16string(), u"Orvane Online",
                            launcherFolder.generic_u16string() + u"/", u"Play Orvane", {});

    // The file is named after the shown name, not after the "orvane-launcher" passed first.
    const auto link = ReadLink(programs / "Orvane Online.lnk");
    ASSERT_TRUE(link);
    // The path went in as .../Orvane Online/orvane-launcher.exe and has to come back with
    // backslashes.
    EXPECT_EQ(link->path, launcher.wstring());
    EXPECT_EQ(link->workingFolder, launcherFolder.wstring() + L"\\");
    EXPECT_EQ(link->description, L"Play Orvane");
    EXPECT_EQ(link->iconIndex, 0);
    EXPECT_TRUE(fs::is_empty(desktop));
}

} // namespace
