// The shell side of the Windows window: the game's start, the taskbar button's progress
// and the user's folders.

#include "platform/ControlInterfaces.h"
#include "platform/Desktop.h"
#include "platform/GameStart.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#undef NOUSER
#undef NOGDI
#include <windows.h>
#include "platform/win32/shell/Shell.h"

#include <shobjidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// --- the game's start ---

TEST(GameStart, StartsTheProgramFileWithoutArgumentsInTheCurrentFolder)
{
    TempDir root;
    const fs::path game = root.path() / "Orvane Online" / "bin" / "game.exe";
    fs::create_directories(game.parent_path());
    CopyFileOver(fs::path(ORVANE_GAME_STAND_IN), game);
    // A program whose name is the path's first word must never be the one started.
    CopyFileOver(fs::path(ORVANE_GAME_STAND_IN), root.path() / "Orvane.exe");
    const fs::path current = root.path() / "launcher folder";
    fs::create_directories(current);
    // The started program takes over this folder, and the marker is looked for here rather than
    // beside the game.
    ScopedWorkingFolder inCurrent(current);

    // With an unquoted command line, Windows would cut the path at its first blank and try
    // Orvane.exe before the game.
    ASSERT_TRUE(platform::StartGame(game).started);

    const fs::path marker = current / "game-started.txt";
    // The file exists a moment before its text is in it, so the wait also asks for a size above 0.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }, std::chrono::seconds(30)));
    // The marker holds the argument count. A path split at the blank in "Orvane Online" would
    // arrive as two words and give 2.
    EXPECT_EQ(ReadFile(marker), "1"); // its own name only
    EXPECT_FALSE(fs::exists(game.parent_path() / "game-started.txt"));
    EXPECT_TRUE(platform::IsWindowsProgram(game));
}

TEST(GameStart, OnlyANameWithNothingThereIsMissingAnythingElseGivesTheSystemsReason)
{
    TempDir root;
    // The name ends in .exe and exists, so the outcome cannot be told from the name alone.
    fs::create_directories(root.path() / "folder.exe");
    WriteFile(root.path() / "not a program.exe", "plain text");
    // Windows reports a missing file and a missing folder with different codes (2 and 3); both
    // have to come back as missing.
    const struct {
        const char* what;
        fs::path program;
        bool missing;
    } cases[] = {
        {"a missing file", root.path() / "missing.exe", true},
        {"a missing folder", root.path() / "no folder" / "game.exe", true},
        {"a folder", root.path() / "folder.exe", false},
        {"a file that is no program", root.path() / "not a program.exe", false},
    };
    for (const auto& c : cases) {
        const platform::GameStartOutcome outcome = platform::StartGame(c.program);
        EXPECT_FALSE(outcome.started) << c.what;
        EXPECT_EQ(outcome.missing, c.missing) << c.what;
        // Exactly one of the two is set on a failure: missing with error 0, or a system code with
        // missing false.
        EXPECT_EQ(outcome.error != 0, !c.missing) << c.what << ": the system's reason";
    }
    EXPECT_FALSE(platform::IsWindowsProgram(root.path() / "not a program.exe"));
}

// --- the taskbar button's progress ---

// The shell's taskbar list as far as the launcher uses it: every call recorded.
class FakeTaskbarList : public ::ITaskbarList3 {
public:
    // One record serves both progress calls, so a single list keeps their order. A state call puts
    // its flag in completed and leaves total 0.
    struct Call {
        std::string what;
        HWND window;
        ULONGLONG completed;
        ULONGLONG total;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    // Starts at 1 for the test's own hold, so a wrapper that takes a reference brings it to 2.
    ULONG references = 1;

    // Offers no other interface, so the progress has to work with the pointer it was given. COM
    // wants the out pointer null on a refusal.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Does not delete at 0, since the test keeps the object on its stack.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG completed, ULONGLONG total) override
    {
        calls.push_back({"value", window, completed, total});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, TBPFLAG state) override
    {
        calls.push_back({"state", window, static_cast<ULONGLONG>(state), 0});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return E_NOTIMPL; }
};

TEST(TaskbarProgress, EveryCallNamesTheMainWindowWithTheRunsValues)
{
    FakeTaskbarList list;
    // An invented handle is enough: the fake only records it, and the test compares it.
    const HWND mainWindow = reinterpret_cast<HWND>(0x1234);
    {
        // The inner scope destroys the progress before the checks below, so that they see the
        // reference given back and whatever its destructor might have sent.
        auto progress = platform::win32::TaskbarProgressOver(&list, mainWindow);
        ASSERT_TRUE(progress);
        EXPECT_EQ(list.references, 2u); // held while the progress lives
        // What a run sends: no progress at the start, the download's state and values
        // (past 4 GiB too), none at the end.
        progress->SetProgressState(platform::TBPF_NOPROGRESS);
        progress->SetProgressState(platform::TBPF_NORMAL);
        progress->SetProgressValue(0, 100);
        // Both values need more than 32 bits: cut to 32, 6,000,000,000 would arrive as
        // 1,705,032,704.
        progress->SetProgressValue(6'000'000'000ull, 8'000'000'000ull);
        progress->SetProgressState(platform::TBPF_NOPROGRESS);
    }
    EXPECT_EQ(list.references, 1u);
    // The shell's own constants stand here, while the calls above used the platform's, so a
    // difference between the two sets of flags would show. The comparison is exact: an extra, lost
    // or reordered call fails it.
    const std::vector<FakeTaskbarList::Call> expected = {
        {"state", mainWindow, ::TBPF_NOPROGRESS, 0},
        {"state", mainWindow, ::TBPF_NORMAL, 0},
        {"value", mainWindow, 0, 100},
        {"value", mainWindow, 6'000'000'000ull, 8'000'000'000ull},
        {"state", mainWindow, ::TBPF_NOPROGRESS, 0},
    };
    EXPECT_EQ(list.calls, expected);
    // Without a taskbar list there is no progress object, and callers get null.
    EXPECT_FALSE(platform::win32::TaskbarProgressOver(nullptr, mainWindow));
}

TEST(TaskbarProgress, TheShellsTaskbarListAnswers)
{
    // Declared first so that it is destroyed last: the progress holds a COM object, which has to
    // be released before the apartment closes.
    platform::win32::OleApartment apartment;
    // STATIC is a class the system registers itself, so the test needs no window class of its own.
    // The window is never shown.
    const HWND window = CreateWindowExW(0, L"STATIC", L"Orvane", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                        nullptr, nullptr);
    ASSERT_TRUE(window);
    {
        // This scope ends before DestroyWindow, so the progress never outlives the window it
        // names.
        auto progress = platform::win32::CreateTaskbarProgress(window);
        ASSERT_TRUE(progress); // Wine's shell has one, and reports a version above 6.0
        progress->SetProgressState(platform::TBPF_NORMAL);
        progress->SetProgressValue(1, 2);
        progress->SetProgressState(platform::TBPF_NOPROGRESS);
    }
    DestroyWindow(window);
}

// --- web pages ---

TEST(OpenAddress, TheAddressGoesToTheShellsOpenOperation)
{
    // The shell opens a program by starting it: the stand-in shows that the address
    // reached the open operation unchanged, blanks and all.
    TempDir root;
    const fs::path page = root.path() / "news page.exe";
    CopyFileOver(fs::path(ORVANE_GAME_STAND_IN), page);
    // The started program writes its marker into the folder it inherits, which is why root is made
    // the current one.
    ScopedWorkingFolder inRoot(root.path());
    platform::OpenAddress(page.string());
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(root.path() / "game-started.txt"); }, std::chrono::seconds(30)));
}

// --- boxes ---

struct ShownBox {
    // While this is false the other fields keep their defaults and say nothing about a box.
    bool found = false;
    HWND owner = nullptr;
    std::wstring text;
    HICON icon = nullptr;
};

// Waits for the box with that caption, reads it and presses its OK button.
ShownBox CloseBox(const wchar_t* caption)
{
    ShownBox box;
    HWND window = nullptr;
    // #32770 is the system's class for dialogs, message boxes included. The condition also stores
    // the handle, so window is set once the wait succeeds.
    box.found = WaitUntil([&] { return (window = FindWindowW(L"#32770", caption)) != nullptr; },
                          std::chrono::seconds(30));
    if (!box.found)
        return box;
    box.owner = GetWindow(window, GW_OWNER);
    wchar_t text[256] = {};
    GetDlgItemTextW(window, 0xFFFF, text, 255); // the box's text
    box.text = text;
    // The icon's control: 20 on Windows, 1088 on Wine.
    for (const int id : {20, 1088})
        if (const HWND control = GetDlgItem(window, id))
            if (const auto icon = reinterpret_cast<HICON>(SendMessageW(control, STM_GETICON, 0, 0)))
                box.icon = icon;
    // Posted, not sent, so the box's own thread handles it and this one does not wait. It comes
    // last because the controls read above vanish with the box.
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    return box;
}

TEST(Boxes, ABoxHasNoOwnerAndShowsItsTextCaptionAndIcon)
{
    // The box blocks the thread that shows it, as a run's boxes block the run's thread.
    auto answer = std::make_shared<std::atomic<int>>(-1);
    // The thread is detached and holds its own share of answer. If an assertion ends the test
    // early, the thread can still write its result without touching a dead local.
    std::thread([answer] {
        *answer = platform::win32::SystemMessageBox(u"files.xml", u"Unable to download...", MB_ICONERROR);
    }).detach();
    const ShownBox box = CloseBox(L"Unable to download...");
    ASSERT_TRUE(box.found);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.text, L"files.xml");
    // System icons are shared, so loading the same one again gives the same handle and comparing
    // handles is enough.
    EXPECT_EQ(box.icon, LoadIconW(nullptr, IDI_ERROR));
    // The answer is written only after the box call returns on its thread, a little after the
    // press. The initial -1 cannot be mistaken for IDOK.
    EXPECT_TRUE(WaitUntil([&] { return *answer == IDOK; }, std::chrono::seconds(30)));
}

// --- the user's folders ---

TEST(UserFolders, EachKindIsNamed)
{
    // The enum is printed as a number because a scoped enum has no stream output of its own.
    for (const auto kind : {platform::UserFolder::Desktop, platform::UserFolder::Applications,
                            platform::UserFolder::Data}) {
        const fs::path folder = platform::UserFolderPath(kind);
        EXPECT_FALSE(folder.empty()) << static_cast<int>(kind);
        EXPECT_TRUE(folder.is_absolute()) << folder.string();
    }
}

} // namespace
