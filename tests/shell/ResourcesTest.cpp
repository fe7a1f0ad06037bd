// What Windows reads of a launcher before it runs (its icon, version and manifest)
// stays intact when confector rewrites the resource archive behind the program.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#undef NOUSER
#undef NOGDI
#include <windows.h>
#include "platform/win32/shell/ResourceIds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::wstring VersionText(const std::vector<char>& info, const wchar_t* name)
{
    // The block's name is language 0409 (US English) followed by code page 04b0 (1200, Unicode),
    // both in hex. Strings stored under another pair are not found and read as empty.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || !value)
        return {};
    // value points into info, so the text is copied out rather than handed on as a pointer.
    return static_cast<const wchar_t*>(value);
}

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end()); // the build's names are ASCII
}

struct ModuleResources {
    HMODULE module;
    // Maps the file as data: none of its code runs and its imports are not loaded.
    explicit ModuleResources(const fs::path& file)
        : module(LoadLibraryExW(file.wstring().c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    {
    }
    ~ModuleResources()
    {
        if (module)
            FreeLibrary(module);
    }
    // Takes the type first, while FindResourceW wants the name first. A missing resource gives an
    // empty string.
    std::string Bytes(const wchar_t* type, const wchar_t* name) const
    {
        const HRSRC found = FindResourceW(module, name, type);
        const HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
        if (!loaded)
            return {};
        // The size is passed because resource bytes may hold zeros, and the copy stays valid after
        // the module is freed.
        return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
    }
};

TEST(WindowsResources, TheIconVersionAndManifestSurviveConfector)
{
    TempDir root;
    const fs::path launcher = root.path() / "orvane-launcher.exe";
    CopyFileOver(fs::path(ORVANE_GAME_STAND_IN), launcher);
    // Qualified because a bare Run would find the private member of ::testing::Test, the base of
    // this test's class.
    const Outcome set = testing_support::Run({ORVANE_CONFECTOR_PATH, "set", launcher.string(), "--address", "http://127.0.0.1/",
                             "--game", "game.exe", "--shortcut", "Orvane", "--skip-shortcut", "0"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    ASSERT_NE(fs::file_size(launcher), fs::file_size(ORVANE_GAME_STAND_IN)); // the archive was rewritten

    // Declared after root, so the file is unmapped before root's destructor runs; Windows does not
    // delete a mapped file.
    const ModuleResources resources(launcher);
    ASSERT_TRUE(resources.module) << GetLastError();
    // The icon group the shell shows (index 0), with the sizes the shell asks for.
    const std::string group = resources.Bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(ORVANE_ICON_ID));
    // An icon group opens with three 16-bit fields: reserved, type and image count.
    ASSERT_GE(group.size(), 6u);
    // Byte 4 is the count's low byte, so 05 00 means five images. The cast keeps values above 127
    // from turning negative.
    EXPECT_GE(static_cast<unsigned char>(group[4]), 5u) << "icon sizes";
    for (const int size : {16, 32, 48}) {
        const HICON icon = static_cast<HICON>(
            LoadImageW(resources.module, MAKEINTRESOURCEW(ORVANE_ICON_ID), IMAGE_ICON, size, size, 0));
        EXPECT_TRUE(icon) << size;
        if (icon)
            DestroyIcon(icon);
    }
    // Type 24 is RT_MANIFEST, and 1 is the id under which Windows looks for a program's own
    // manifest.
    const std::string manifest = resources.Bytes(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    for (const char* part : {"Microsoft.Windows.Common-Controls", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">false",
                             "asInvoker"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;

    const std::wstring file = launcher.wstring();
    DWORD ignored = 0;
    // The size is 0 when the file has no version resource, which leaves info empty.
    std::vector<char> info(GetFileVersionInfoSizeW(file.c_str(), &ignored));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    EXPECT_EQ(VersionText(info, L"ProductName"), Wide(ORVANE_PRODUCT_NAME));
    EXPECT_EQ(VersionText(info, L"CompanyName"), Wide(ORVANE_COMPANY_NAME));
    EXPECT_EQ(VersionText(info, L"ProductVersion"), Wide(ORVANE_VERSION));

    // And the program still runs.
    const Outcome run = RunProcess({launcher.string()}, root.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadFile(root.path() / "game-started.txt"), "1");
}

} // namespace
