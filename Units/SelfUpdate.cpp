#include "Units/SelfUpdate.h"

#include "Units/DownloaderThread.h"
#include "Units/FileCheck.h"
#include "Units/RunLog.h"
#include "Units/TransferState.h"
#include "platform/Exception.h"
#include "platform/FileIo.h"
#include "platform/GameFolder.h"
#include "platform/MessageBox.h"
#include "platform/OwnFile.h"
#include "platform/PerfCounter.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace {

constexpr char16_t kUnableToDownload[] = u"Unable to download...";
constexpr char kScriptName[] = "update.sh";
constexpr char kBatchName[] = "update.bat";
constexpr char16_t kRestartingText[] = u"Restarting the launcher...";

namespace fs = std::filesystem;

std::atomic<int> gProcessIdOverride{0};
std::mutex gStarterMutex;
ScriptStarter gStarter;
thread_local const UnicodeString* tCopyDestination = nullptr;

// Points the transfers of this thread at the copy's own file while it lives.
class CopyDestinationScope {
public:
    explicit CopyDestinationScope(const UnicodeString& destination) { tCopyDestination = &destination; }
    ~CopyDestinationScope() { tCopyDestination = nullptr; }
    CopyDestinationScope(const CopyDestinationScope&) = delete;
    CopyDestinationScope& operator=(const CopyDestinationScope&) = delete;
};

// How the running launcher is replaced. It stays in its own folder, the game folder,
// whatever folder its entry names: a launcher moved into a subfolder would take that
// subfolder for the game folder at its next start. The entry's folder says only where
// the copy lies on the server; its name is the launcher's name after the update.
struct Replacement {
    UnicodeString launcherName; // the running launcher's file name
    UnicodeString newName;      // the launcher's name after the update
    bool sameFile = false;      // the entry names the running launcher's own file

    // The launcher's own file cannot be written while it runs: its copy goes beside it
    // and the script renames it. Another name is written in place.
    UnicodeString CopyName() const { return sameFile ? launcherName + u".new" : newName; }
};

Replacement PlanReplacement(const fs::path& launcher, const File& self)
{
    Replacement replacement;
    replacement.launcherName = platform::FromFsPath(platform::StoredName(launcher));
    const UnicodeString entryName(platform::NamePart(self.path));
    replacement.sameFile = IsLauncherFile(launcher, entryName);
    // The launcher keeps its own spelling when the entry names it by another.
    replacement.newName = replacement.sameFile ? replacement.launcherName : entryName;
    return replacement;
}

// The copy and the script are written through the game folder's own rules, so the
// launcher is replaced only where its folder is the game folder (the launcher makes it
// so at its start; a tool may point at a launcher kept elsewhere).
bool StandsInGameFolder(const fs::path& folder)
{
    std::error_code ec;
    const auto launcherFolder = platform::IdentityOf(folder);
    const auto gameFolder = platform::IdentityOf(fs::current_path(ec));
    return !ec && launcherFolder && gameFolder && launcherFolder->SameNode(*gameFolder);
}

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

// Receives the copy through the run's transfer machinery into copyName; true when it
// arrived whole and its digest matched. copyWritten: the verified copy was put in place
// (a transfer may still fail after it, on bytes that follow its stream).
bool FetchCopy(TDownloaderThread* run, const File& self, const UnicodeString& copyName, bool& copyWritten)
{
    const CopyDestinationScope destination(copyName);
    FileList list{self, File()};
    run->current = &list.front();
    run->total = static_cast<uint64_t>(self.size);

    // The total bar counts this copy; its maximum was still the manifest's length.
    run->pending.SetTotalPos(0).SetTotalMax(static_cast<int64_t>(self.size));
    run->sampleTime = platform::QueryPerformanceCounter();
    run->hashMismatch = false;
    run->received = 0;
    if (!ResumeFromKept(*run)) {
        run->current = nullptr;
        CloseTransferFile(*run);
        return false;
    }
    RequestAttempts attempts;
    int startsAgain = 0;
    for (;;) {
        if (run->current == &list.back()) {
            // The kept bytes held the whole copy.
            copyWritten = !run->hashMismatch;
            run->current = nullptr;
            ForgetKept(*run);
            return copyWritten;
        }
        run->url = SelfCopyAddress(run->BaseAddress(), self.path);
        CURL* curl = run->curl;
        curl_easy_setopt(curl, CURLOPT_URL, run->url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, run);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TDownloaderThread::WriteCallback);
        run->SetTransferOptions(curl);
        AskForTheRest(*run, curl);
        const CURLcode result = SettleReply(*run, curl_easy_perform(curl));
        run->transfer->single = false;
        if (StartedAgain(*run, startsAgain))
            continue;
        // A reply that ends before the stream does is no copy, even when the transfer succeeded.
        const bool streamEnded = run->current == &list.back();
        const bool fetched = result == CURLE_OK && !run->hashMismatch && streamEnded;
        const std::string described = run->DescribeTransfer(curl, result);
        if (fetched)
            RunLog::Write("self-update: new copy fetched and verified from " + described);
        else
            RunLog::Write("self-update: the new copy failed: " + described +
                          (run->hashMismatch ? ", digest mismatch" : !streamEnded ? ", the reply ended before the stream" : ""));
        copyWritten = streamEnded && !run->hashMismatch;
        // Only a reply that broke inside the stream is worth asking for again.
        const FailureKind kind = fetched || streamEnded || run->hashMismatch || run->transfer->refusal
                                     ? FailureKind::Lasting
                                     : TDownloaderThread::ClassifyFailure(curl, result, result == CURLE_OK);
        if (fetched || kind == FailureKind::Lasting || run->transfer->callbackError ||
            !run->TryAgain(attempts, kind, described)) {
            // Only a copy that broke off for a passing cause is kept for the next run.
            if (fetched || kind == FailureKind::Lasting || kind == FailureKind::NotServed)
                ForgetKept(*run);
            run->current = nullptr; // the list ends here
            RethrowCallbackError(*run);
            CloseTransferFile(*run); // a transfer cut inside the stream leaves its file open
            return fetched;
        }
        GoOnOrRestart(*run);
        run->ShowStatusWithName(kStatusDownloading, self.path);
    }
}

[[noreturn]] void CannotCreate(const fs::path& file, const UnicodeString& problem)
{
    throw platform::Exception(u"Cannot create file \"" + platform::FromFsPath(file) + u"\": " + problem);
}

[[noreturn]] void CannotCreate(const fs::path& file, int error)
{
    CannotCreate(file, platform::FromUtf8(platform::ErrorText(error)) + u".");
}

// Whatever stands at the script's name is replaced, never written through: a link or a
// second name of another file would carry the script's text into a file outside, and
// a pipe would never take it. A folder there is an error.
void CheckScriptPlace(const fs::path& script)
{
    const std::optional<platform::NodeIdentity> standing = platform::IdentityOf(script);
    if (!standing)
        return;
    const std::string shown = RunLog::Quote(platform::FromFsPath(script));
    if (standing->folder)
        CannotCreate(script, u"a folder stands at its name.");
    if (!standing->regularFile)
        RunLog::Write("self-update: a link or another special file stood at " + shown + "; it is replaced");
    else if (standing->names > 1)
        RunLog::Write("self-update: " + shown + " was a second name of another file; it is replaced");
}

// Written as a new file under a temporary name beside it and renamed over its name.
void WriteScript(TDownloaderThread* run, const fs::path& script, const std::string& text)
{
    CheckScriptPlace(script);
    TransferState& state = *run->transfer;
    state.walker.Forget();
    int error = 0;
    std::unique_ptr<platform::StagedFile> file =
        platform::StagedFile::Create(state.walker, state.journal, platform::FromFsPath(script.filename()), error);
    if (!file)
        CannotCreate(script, error);
    size_t written = 0;
    if (!platform::WriteAll(file->Handle(), text.data(), text.size(), written, error)) {
        file->Discard();
        CannotCreate(script, error);
    }
    if (file->Put(error) != platform::StagedFile::Commit::Done)
        CannotCreate(script, error);
    RunLog::Write("self-update: script " + RunLog::Quote(platform::FromFsPath(script)) + " written");
}

// The script deletes the old launcher: it is written only once the new one stands
// where the script expects it, a regular file.
void CheckCopyInPlace(const fs::path& copy)
{
    const std::optional<platform::NodeIdentity> standing = platform::IdentityOf(copy);
    if (!standing || !standing->regularFile)
        throw platform::Exception(u"The launcher's new copy \"" + platform::FromFsPath(copy) +
                                  u"\" is missing; the launcher is kept.");
}

// A copy under ".new" is of use only to the script that renames it.
void RemoveUnusedCopy(const fs::path& copy)
{
    std::error_code ec;
    if (fs::remove(copy, ec))
        RunLog::Write("self-update: the unused copy " + RunLog::Quote(platform::FromFsPath(copy)) + " removed");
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

namespace {

// Whether the script can carry a name at all: no control character, and in a batch file
// neither '%', which expands a variable, nor '"', which ends the quoted name, even in quotes.
bool ScriptCanCarry(const UnicodeString& name, bool batch)
{
    for (char16_t c : name)
        if (c < 0x20 || c == 0x7F)
            return false;
    return !batch || name.find_first_of(u"%\"") == UnicodeString::npos;
}

} // namespace

bool IsScriptSafePath(const UnicodeString& path, bool batch)
{
    return ScriptCanCarry(path, batch) && IsSafeRelativePath(path);
}

bool IsLauncherFile(const std::filesystem::path& launcher, const UnicodeString& name)
{
    if (platform::SameSpelling(platform::FromFsPath(launcher.filename()), name))
        return true;
    const auto running = platform::IdentityOf(launcher);
    const auto named = platform::IdentityOf(launcher.parent_path() / platform::ToFsPath(name));
    return running && named && running->SameNode(*named);
}

const UnicodeString* SelfCopyDestination()
{
    return tCopyDestination;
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

std::string UpdateShText(int processId, const std::string& launcherName, const std::string& newName,
                         bool withRename)
{
    // "./" keeps a name that begins with '-' from reading as an option.
    const std::string target = ShellQuote("./" + newName);
    std::string text;
    const auto line = [&text](const std::string& content) { text += content + "\n"; };
    // A running program's file can be replaced here, so the new launcher is put in place
    // and started first, while the old one still shows that it is restarting; the new one
    // waits for the game folder until the old one has been ended a moment later. The old
    // file goes only once the new one stands: a failed step never leaves no launcher.
    line("#!/bin/sh");
    if (withRename)
        line("if mv -f " + ShellQuote("./" + newName + ".new") + " " + target + "; then");
    else
        line("if [ -f " + target + " ]; then");
    if (newName != launcherName)
        line("rm -f " + ShellQuote("./" + launcherName));
    line("chmod +x " + target);
    // The script has a session of its own and no terminal, so no hang-up reaches the new launcher.
    line(target + " </dev/null >/dev/null 2>&1 &");
    line("fi");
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
    const fs::path launcher = platform::ExecutablePath();
    if (IsCurrent(launcher, self))
        return 0;
    const fs::path folder = launcher.parent_path();
    if (!StandsInGameFolder(folder)) {
        RunLog::Write("self-update: the launcher " + RunLog::Quote(platform::FromFsPath(launcher)) +
                      " is not in the game folder; its entry is left alone");
        return 0;
    }
    const Replacement replacement = PlanReplacement(launcher, self);
    // The names end up in a script; one the script cannot carry is not fetched at all.
    // The entry's name is checked again as the name it takes at the game folder's top
    // ("bin\.orvane" would name the state folder there).
    if (!IsScriptSafePath(self.path, platform::kBatchScripts) ||
        !IsScriptSafePath(replacement.newName, platform::kBatchScripts) ||
        !ScriptCanCarry(replacement.launcherName, platform::kBatchScripts)) {
        RunLog::Write("refused: the launcher's path " + RunLog::Quote(self.path) + " or its name " +
                      RunLog::Quote(replacement.launcherName) + " cannot go into the update script");
        ShowNotFetched(run, self);
        return -1;
    }
    RunLog::Write("self-update: the copy of " + RunLog::Quote(self.path) + " becomes " +
                  RunLog::Quote(replacement.newName) + " in the launcher's folder" +
                  (replacement.sameFile ? ", the launcher's own file" : ""));

    const fs::path copy = folder / platform::ToFsPath(replacement.CopyName());
    run->ShowStatusWithName(kStatusDownloading, self.path);
    bool copyWritten = false;
    if (!FetchCopy(run, self, replacement.CopyName(), copyWritten)) {
        if (copyWritten && replacement.sameFile)
            RemoveUnusedCopy(copy);
        ShowNotFetched(run, self);
        return -1;
    }
    curl_easy_cleanup(run->curl); // the end of the run, which would release it, does not come
    run->curl = nullptr;

    const fs::path script = folder / (platform::kBatchScripts ? kBatchName : kScriptName);
    bool scriptWritten = false;
    try {
        CheckCopyInPlace(copy);
        WriteScript(run, script,
                    platform::kBatchScripts
                        ? UpdateBatText(LauncherProcessId(), replacement.launcherName, replacement.newName,
                                        replacement.sameFile)
                        : UpdateShText(LauncherProcessId(), platform::PathText(launcher.filename()),
                                       platform::PathText(platform::ToFsPath(replacement.newName)),
                                       replacement.sameFile));
        scriptWritten = true;
        StartScript(script, folder);
    } catch (...) {
        // Nothing that no script will use is left behind.
        if (replacement.sameFile)
            RemoveUnusedCopy(copy);
        if (scriptWritten) {
            std::error_code ec;
            fs::remove(script, ec);
        }
        throw;
    }
    ShowRestarting(run);
    platform::ApplicationTerminate();
    return 1;
}
