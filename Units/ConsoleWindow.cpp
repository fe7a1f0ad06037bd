/*
 * Lets an update run work without a real window. MakeSettings points the run at this object's own
 * controls, and RunUpdate takes it from start to end. Labels and taskbar record what they are
 * given, and printed labels also echo through their owner's Print.
 */
#include "Units/ConsoleWindow.h"

#include "platform/Resources.h"
#include "platform/Text.h"

void ConsoleLabel::SetCaption(const UnicodeString& caption)
{
    caption_ = caption;
    if (keepHistory_)
        history_.push_back(caption);
    if (printed_)
        owner_.Print(name_, caption);
}

void ConsoleLabel::SetKeepHistory(bool keep)
{
    keepHistory_ = keep;
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    if (!keep)
        std::vector<UnicodeString>().swap(history_);
}

void ConsoleTaskbar::SetProgressValue(uint64_t completed, uint64_t total)
{
    if (keepRecords)
        values.emplace_back(completed, total);
}

void ConsoleTaskbar::SetProgressState(platform::TBPFLAG state)
{
    if (keepRecords)
        states.push_back(state);
}

ConsoleWindow::ConsoleWindow(std::FILE* echo) : texts(LoadLanguageTexts(0)), echo_(echo) {}

ConsoleWindow::~ConsoleWindow() = default;

DownloadSettings ConsoleWindow::MakeSettings(const UnicodeString& updateAddress, const UnicodeString& gamePath,
                                             bool fullCheck)
{
    // The settings point into this window, so it must outlive any run that uses them.
    DownloadSettings settings;
    settings.updateAddress = updateAddress;
    settings.gamePath = gamePath;
    settings.fullCheck = fullCheck;
    settings.lblStatus = &lblStatus;
    settings.downloadStatus = &downloadStatus;
    settings.speedStatus = &speedStatus;
    settings.file_progress = &file_progress;
    settings.total_progress = &total_progress;
    settings.StartBtn = &StartBtn;
    settings.FullCheckBtn = &FullCheckBtn;
    settings.texts = &texts;
    return settings;
}

void ConsoleWindow::RunUpdate(TDownloaderThread& run)
{
    run.Start();
    run.WaitFor();
    // Drained only after the run has ended, so that calls it queued late are covered too.
    windowThread.dispatcher().Drain();
}

void ConsoleWindow::KeepNoRecords()
{
    for (ConsoleLabel* label : {&lblStatus, &downloadStatus, &speedStatus})
        label->SetKeepHistory(false);
    // Unlike the labels' history, records already taken stay.
    taskbarList.keepRecords = false;
}

void ConsoleWindow::Print(const std::string& name, const UnicodeString& caption)
{
    if (!echo_ || caption.empty())
        return;
    // Covers write and flush together, so callers on several threads take turns.
    std::lock_guard lock(printMutex_);
    std::fprintf(echo_, "%s: %s\n", name.c_str(), platform::ToUtf8(caption).c_str());
    std::fflush(echo_);
}

TStringList LoadLanguageTexts(int base)
{
    TStringList texts;
    // Entry i is id base + i; with ids 0, 1 and 3 present, base 0 gives two texts.
    for (int id = base;; ++id) {
        UnicodeString text = platform::LoadStr(id);
        if (text.empty())
            break;
        texts.push_back(std::move(text));
    }
    return texts;
}
