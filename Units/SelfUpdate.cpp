#include "Units/SelfUpdate.h"

#include "Units/DownloaderThread.h"
#include "Units/FileCheck.h"
#include "Units/RunLog.h"
#include "Units/TransferState.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/PerfCounter.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <curl/curl.h>

#include <atomic>
#include <fstream>
#include <mutex>

namespace {

constexpr char16_t kUnableToDownload[] = u"Unable to download...";
constexpr char kScriptName[] = "update.sh";
constexpr char kBatchName[] = "update.bat";
constexpr char16_t kRestartingText[] = u"Restarting the launcher...";

std::atomic<int> gProcessIdOverride{0};
std::mutex gStarterMutex;
ScriptStarter gStarter;

int LauncherProcessId()
{
    const int processId = gProcessIdOverride.load();
    return processId != 0 ? processId : platform::CurrentProcessId();
}

UnicodeString WithSlashes(UnicodeString path)
{
    for (char16_t& c : path)
        if (c == u'\\')
            c = u'/';
    return path;
}

bool IsUnreservedOrSlash(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

bool IsCurrent(const std::filesystem::path& launcher, const File& self)
{
    platform::Md5Digest digest{};
    // A launcher that cannot be read counts as outdated: the box has named the problem,
    // and fetching the copy is the way out of it.
    const bool current = FileMd5(launcher, platform::FromFsPath(launcher), digest) && digest == self.hash;
    RunLog::Write(current ? std::string("self-update: the launcher is current")
                          : "self-update: the launcher differs from the manifest's " + RunLog::Quote(self.path));
    return current;
}

void ShowNotFetched(TDownloaderThread* run, const File& self)
{
    run->settings.lblStatus->SetTag(kStatusFailed);
    RunLog::MessageBox(self.path, kUnableToDownload, platform::MB_ICONERROR);
    run->pending.SetStatusText(run->Text(kStatusFailed));
    run->SyncFields();
}

// The last word of the old launcher, in the player's language where the texts have it.
void ShowRestarting(TDownloaderThread* run)
{
    const UnicodeString text = run->TextOr(kStatusRestarting, kRestartingText);
    run->settings.lblStatus->SetTag(0); // a caption of its own: no language switch redraws it
    run->pending.SetStatusText(text).SetDownloadText(u"").SetSpeedText(u"");
    run->SyncFields();
}

// Receives the copy through the run's transfer machinery; true when it arrived whole
// and its digest matched.
bool FetchCopy(TDownloaderThread* run, const File& self)
{
    FileList list{self, File()};
    run->current = &list.front();
    run->total = static_cast<uint64_t>(self.size);
    run->url = SelfCopyAddress(run->settings.updateAddress, self.path);

    CURL* curl = run->curl;
    curl_easy_setopt(curl, CURLOPT_URL, run->url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, run);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TDownloaderThread::WriteCallback);
    run->SetTransferOptions(curl);

    // The total bar counts this copy; its maximum was still the manifest's length.
    run->pending.SetTotalPos(0).SetTotalMax(static_cast<int64_t>(self.size));
    run->sampleTime = platform::QueryPerformanceCounter();
    run->hashMismatch = false;
    run->received = 0;
    const CURLcode result = curl_easy_perform(curl);
    // A reply that ends before the stream does is no copy, even when the transfer succeeded.
    const bool streamEnded = run->current == &list.back();
    if (result == CURLE_OK && !run->hashMismatch && streamEnded)
        RunLog::Write("self-update: new copy fetched and verified from " + run->DescribeTransfer(curl, result));
    else
        RunLog::Write("self-update: the new copy failed: " + run->DescribeTransfer(curl, result) +
                      (run->hashMismatch ? ", digest mismatch" : !streamEnded ? ", the reply ended before the stream" : ""));
    run->current = nullptr; // the list ends here
    RethrowCallbackError(*run);
    CloseTransferFile(*run); // a transfer cut inside the stream leaves its file open
    return result == CURLE_OK && !run->hashMismatch && streamEnded;
}

void WriteScript(const std::filesystem::path& script, const std::string& text)
{
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out)
        throw platform::Exception(u"Cannot create file \"" + platform::FromFsPath(script) + u"\".");
    RunLog::Write("self-update: script " + RunLog::Quote(platform::FromFsPath(script)) + " written");
}

} // namespace

void StartUpdateScript(const std::filesystem::path& script, const std::filesystem::path& folder)
{
    if (const int error = platform::StartScriptHidden(script, folder); error != 0)
        throw platform::Exception(u"Cannot start \"" + platform::FromFsPath(script) + u"\" (error " +
                                  platform::ToUnicode(error) + u").");
}

void SetScriptStarter(ScriptStarter starter)
{
    std::lock_guard lock(gStarterMutex);
    gStarter = std::move(starter);
}

namespace {

void StartScript(const std::filesystem::path& script, const std::filesystem::path& folder)
{
    ScriptStarter starter;
    {
        std::lock_guard lock(gStarterMutex);
        starter = gStarter;
    }
    if (starter)
        starter(script, folder);
    else
        StartUpdateScript(script, folder);
    RunLog::Write("self-update: script started; the launcher ends for its new copy");
}

} // namespace

void SetLauncherProcessIdOverride(int processId)
{
    gProcessIdOverride = processId;
}

std::string ShellQuote(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

bool IsScriptSafePath(const UnicodeString& path, bool batch)
{
    for (char16_t c : path)
        if (c < 0x20 || c == 0x7F)
            return false;
    // In a batch file '%' expands a variable and '"' ends the quoted name, even in quotes.
    if (batch && path.find_first_of(u"%\"") != UnicodeString::npos)
        return false;
    return IsSafeRelativePath(path);
}

std::string UpdateBatText(int processId, const UnicodeString& launcherName, const UnicodeString& path,
                          bool withRename)
{
    const std::string name = platform::ToUtf8(launcherName);
    const std::string target = platform::ToUtf8(path);
    std::string text;
    const auto line = [&text](const std::string& content) { text += content + "\r\n"; };
    line("@echo off");
    line("chcp 65001");
    line("taskkill /PID " + std::to_string(processId));
    line("ping 127.0.0.1 -n 3 > nul");
    line("del \"" + name + "\"");
    if (withRename)
        line("ren \"" + target + ".new\" \"" + target + "\"");
    line("start \"\" \"" + target + "\"");
    line("del update.bat");
    return text;
}

std::string UpdateShText(int processId, const std::string& launcherName, const UnicodeString& path,
                         bool withRename)
{
    // "./" keeps a name that begins with '-' from reading as an option.
    const std::string target = "./" + platform::ToUtf8(WithSlashes(path));
    std::string text;
    const auto line = [&text](const std::string& content) { text += content + "\n"; };
    // A running program's file can be replaced here, so the new launcher is put in place
    // and started first, while the old one still shows that it is restarting; the new one
    // waits for the game folder until the old one has been ended a moment later.
    line("#!/bin/sh");
    line("rm -f " + ShellQuote("./" + launcherName));
    if (withRename)
        line("mv -f " + ShellQuote(target + ".new") + " " + ShellQuote(target));
    line("chmod +x " + ShellQuote(target));
    // The script has a session of its own and no terminal, so no hang-up reaches the new launcher.
    line(ShellQuote(target) + " </dev/null >/dev/null 2>&1 &");
    line("sleep 1");
    line("kill " + std::to_string(processId) + " 2>/dev/null");
    line("rm -f " + ShellQuote(std::string("./") + kScriptName));
    return text;
}

std::string SelfCopyAddress(const UnicodeString& updateAddress, const UnicodeString& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string address = platform::ToUtf8(updateAddress);
    for (const char byte : WideToUtf8(WithSlashes(path))) {
        const auto c = static_cast<unsigned char>(byte);
        if (IsUnreservedOrSlash(c)) {
            address += byte;
        } else {
            address += '%';
            address += kHex[c >> 4];
            address += kHex[c & 0x0F];
        }
    }
    return address + ".bz2";
}

int UpdateSelf(TDownloaderThread* run, const File& self)
{
    const std::filesystem::path launcher = platform::ExecutablePath();
    if (IsCurrent(launcher, self))
        return 0;
    // The path ends up in a shell script; one the script cannot carry is not fetched at all.
    if (!IsScriptSafePath(self.path, platform::kBatchScripts)) {
        RunLog::Write("refused: the launcher's path " + RunLog::Quote(self.path) + " cannot go into the update script");
        ShowNotFetched(run, self);
        return -1;
    }

    run->ShowStatusWithName(kStatusDownloading, self.path);
    if (!FetchCopy(run, self)) {
        ShowNotFetched(run, self);
        return -1;
    }
    curl_easy_cleanup(run->curl); // the end of the run, which would release it, does not come
    run->curl = nullptr;

    const std::filesystem::path folder = launcher.parent_path();
    const std::string launcherName = platform::PathText(launcher.filename());
    // Only a copy written under ".new" by this transfer is renamed: a stale ".new" beside
    // another name must not replace the copy just verified.
    std::error_code ec;
    const bool withRename = platform::FromFsPath(launcher.filename()) == self.path &&
                            std::filesystem::exists(folder / platform::ToFsPath(self.path + u".new"), ec);
    const std::filesystem::path script = folder / (platform::kBatchScripts ? kBatchName : kScriptName);
    WriteScript(script, platform::kBatchScripts
                            ? UpdateBatText(LauncherProcessId(), platform::FromUtf8(launcherName), self.path, withRename)
                            : UpdateShText(LauncherProcessId(), launcherName, self.path, withRename));
    StartScript(script, folder);
    ShowRestarting(run);
    platform::ApplicationTerminate();
    return 1;
}
