#pragma once
// A stand-in for the launcher window on a console: the controls an update run drives,
// a window thread of its own, message boxes printed to standard error. The headless
// tools, the engine tests and the benchmarks use it.

#include "Units/DownloaderThread.h"
#include "platform/ControlInterfaces.h"
#include "platform/Thread.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class ConsoleWindow;

class ConsoleLabel : public platform::ILabel {
public:
    // printed: whether captions are echoed (the amount and speed lines change on
    // every received chunk and would flood a console).
    ConsoleLabel(ConsoleWindow& owner, std::string name, bool printed)
        : owner_(owner), name_(std::move(name)), printed_(printed) {}
    void SetCaption(const UnicodeString& caption) override;
    UnicodeString Caption() const override { return caption_; }
    void SetVisible(bool visible) override { visible_ = visible; }
    bool Visible() const override { return visible_; }
    // Every caption this label has shown, in order, while it keeps them (the default).
    const std::vector<UnicodeString>& History() const { return history_; }
    // Off: History stays empty, and what it held is released.
    void SetKeepHistory(bool keep);

private:
    ConsoleWindow& owner_;
    std::string name_;
    bool printed_;
    UnicodeString caption_;
    bool visible_ = true;
    bool keepHistory_ = true;
    std::vector<UnicodeString> history_;
};

class ConsoleBar : public platform::IProgressBar {
public:
    void SetPosition(int64_t position) override { position_ = position; }
    int64_t Position() const override { return position_; }
    void SetMax(int64_t max) override { max_ = max; }
    int64_t Max() const override { return max_; }

private:
    int64_t position_ = 0;
    int64_t max_ = 100; // the window's design value
};

class ConsoleButton : public platform::IButton {
public:
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool Enabled() const override { return enabled_; }

private:
    bool enabled_ = false;
};

class ConsoleTaskbar : public platform::ITaskbarList3 {
public:
    void SetProgressValue(uint64_t completed, uint64_t total) override;
    void SetProgressState(platform::TBPFLAG state) override;
    // Every call in order, while they are kept (the default; see KeepNoRecords).
    std::vector<std::pair<uint64_t, uint64_t>> values;
    std::vector<platform::TBPFLAG> states;
    bool keepRecords = true;
};

class ConsoleWindow {
public:
    // echo: where status lines are printed (nullptr: nowhere).
    explicit ConsoleWindow(std::FILE* echo = nullptr);
    ~ConsoleWindow();

    DownloadSettings MakeSettings(const UnicodeString& updateAddress, const UnicodeString& gamePath,
                                  bool fullCheck) ;
    // Runs one update run to its end on this window and returns when it has ended.
    void RunUpdate(TDownloaderThread& run);

    void Print(const std::string& name, const UnicodeString& caption);
    // For tools, which read none of what the controls record: the amount line and the
    // taskbar are handed a value with every received chunk, and a record of them would
    // grow with the size of the download.
    void KeepNoRecords();

    platform::ScopedDispatcher windowThread;
    ConsoleLabel lblStatus{*this, "status", true};
    ConsoleLabel downloadStatus{*this, "download", false};
    ConsoleLabel speedStatus{*this, "speed", false};
    ConsoleBar file_progress;
    ConsoleBar total_progress;
    ConsoleButton StartBtn;
    ConsoleButton FullCheckBtn;
    ConsoleTaskbar taskbarList;
    platform::ITaskbarList3* taskbar = &taskbarList;
    TStringList texts;

private:
    std::FILE* echo_;
    std::mutex printMutex_;
};

// The texts of the language whose string-table block starts at base: ids base,
// base + 1, ... up to the first missing or empty one.
TStringList LoadLanguageTexts(int base);
