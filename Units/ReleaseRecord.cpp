#include "Units/ReleaseRecord.h"

#include "Units/DownloaderThread.h"
#include "Units/FileCheck.h"
#include "Units/PathRules.h"
#include "Units/RunLog.h"
#include "platform/GameFolder.h"
#include "platform/OwnFile.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace ReleaseRecord {

namespace {

constexpr char kMagic[] = "ORVREL1\n";
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr size_t kCountSize = 4;
constexpr size_t kDigestSize = 16;
constexpr size_t kPathLimit = 0xFFFF;

void PutLittleEndian(std::string& bytes, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t GetLittleEndian(std::string_view bytes, size_t at, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

} // namespace

Builder::Builder() : bytes_(kMagic, kMagicSize)
{
    bytes_.append(kCountSize, '\0'); // the count, set by Finish
}

bool Builder::Add(const UnicodeString& path, const platform::Md5Digest& hash)
{
    const std::string text = platform::ToUtf8(path);
    if (text.empty() || text.size() > kPathLimit)
        return false;
    PutLittleEndian(bytes_, text.size(), 2);
    bytes_ += text;
    bytes_.append(reinterpret_cast<const char*>(hash.data()), hash.size());
    ++count_;
    return true;
}

std::string Builder::Finish()
{
    std::string count;
    PutLittleEndian(count, count_, kCountSize);
    bytes_.replace(kMagicSize, kCountSize, count);
    const platform::Md5Digest digest = platform::Md5Of(bytes_.data(), bytes_.size());
    bytes_.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return std::exchange(bytes_, {});
}

bool Decode(std::string_view bytes, const std::function<void(Entry&&)>& visit)
{
    if (bytes.size() < kMagicSize + kCountSize + kDigestSize || bytes.substr(0, kMagicSize) != kMagic)
        return false;
    const std::string_view body = bytes.substr(0, bytes.size() - kDigestSize);
    const platform::Md5Digest digest = platform::Md5Of(body.data(), body.size());
    if (std::memcmp(digest.data(), bytes.data() + body.size(), kDigestSize) != 0)
        return false;
    const uint64_t count = GetLittleEndian(body, kMagicSize, kCountSize);
    size_t at = kMagicSize + kCountSize;
    for (uint64_t i = 0; i < count; ++i) {
        if (body.size() - at < 2)
            return false;
        const size_t length = static_cast<size_t>(GetLittleEndian(body, at, 2));
        at += 2;
        if (body.size() - at < length + kDigestSize)
            return false;
        const std::string_view text = body.substr(at, length);
        Entry entry;
        entry.path = platform::FromUtf8(text);
        // The rules of a manifest's paths hold for the record's, and its text must be
        // UTF-8 as written: a record is outside input once it lies on the disk.
        if (platform::ToUtf8(entry.path) != text || !IsSafeRelativePath(entry.path))
            return false;
        std::memcpy(entry.hash.data(), body.data() + at + length, kDigestSize);
        at += length + kDigestSize;
        visit(std::move(entry));
    }
    return at == body.size();
}

} // namespace ReleaseRecord

namespace {

using ReleaseRecord::Entry;

// The launcher's own files, which no release removes: the launcher by any name that
// reaches its file, its last-update record, update scripts and new copies wherever they
// stand. (The manifest's launcher entry is never dropped: it counts as listed.)
bool IsLaunchersOwn(const UnicodeString& path)
{
    if (IsReservedLauncherName(path))
        return true;
    const auto launcher = platform::IdentityOf(platform::ExecutablePath());
    const auto file = platform::IdentityOf(platform::ToFsPath(path));
    return launcher && file && launcher->SameNode(*file);
}

const char* Describe(platform::NodeKind kind)
{
    return kind == platform::NodeKind::Folder ? "a folder" : "a link or a device";
}

// Each folder above the removed files, deepest first, so that a folder is tried only
// after everything below it.
std::vector<UnicodeString> FoldersAbove(const std::vector<UnicodeString>& removed)
{
    std::set<UnicodeString> folders;
    for (const UnicodeString& path : removed)
        for (std::u16string_view folder = platform::FolderPart(path); !folder.empty();
             folder = platform::FolderPart(folder))
            folders.insert(UnicodeString(folder));
    std::vector<UnicodeString> ordered(folders.begin(), folders.end());
    const auto depth = [](const UnicodeString& folder) {
        return std::count_if(folder.begin(), folder.end(), [](char16_t c) { return c == u'\\' || c == u'/'; });
    };
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const UnicodeString& a, const UnicodeString& b) { return depth(a) > depth(b); });
    return ordered;
}

} // namespace

ReleaseChanges CompareWithPreviousRelease(const FileSet& set, const File& self)
{
    ReleaseChanges changes;
    // A manifest of no files at all is far likelier a server's slip than a release that
    // takes the whole game away: it removes nothing and leaves the record for the next.
    if (set.empty()) {
        RunLog::Write("release: the manifest lists no files: nothing is removed, the last record is kept");
        changes.recordKept = true;
        return changes;
    }
    // This release's record, unless the one read lists the same entries in the same order.
    const auto buildNext = [&] {
        for (const File& entry : set)
            changes.next.Add(entry.path, entry.hash);
    };

    std::string bytes;
    int error = 0;
    const platform::StateRead read = platform::ReadStateFile(ReleaseRecord::kFileName, ReleaseRecord::kReadLimit, bytes, error);
    const std::string where = std::string(platform::kStateFolder) + "/" + ReleaseRecord::kFileName;
    switch (read) {
    case platform::StateRead::Read:
        break;
    case platform::StateRead::Missing:
        RunLog::Write("release: no record of a previous release (" + where + "): nothing is removed");
        buildNext();
        return changes;
    case platform::StateRead::Refused:
        RunLog::Write("release: something other than a file stands at " + where +
                      ": no previous release is known, nothing is removed");
        buildNext();
        return changes;
    case platform::StateRead::TooLarge:
        RunLog::Write("release: the record " + where + " is larger than " + std::to_string(ReleaseRecord::kReadLimit) +
                      " bytes and is not read: nothing is removed");
        buildNext();
        return changes;
    case platform::StateRead::Failed:
        RunLog::Write("release: cannot read " + where + ": " + platform::ErrorText(error) + "; nothing is removed");
        buildNext();
        return changes;
    }

    // Both lists are in FileLess order, unless the collation changed since the record was
    // written: an entry not met on the walk is looked up before it counts as dropped.
    // The record is this release's own while each of its entries is the manifest's entry
    // of the same place, spelt alike with the same digest.
    std::vector<Entry> dropped;
    size_t entries = 0;
    auto next = set.begin();
    bool same = true;
    File key;
    const bool whole = ReleaseRecord::Decode(bytes, [&](Entry&& entry) {
        ++entries;
        key.path = std::move(entry.path);
        bool listed = false;
        if (next != set.end() && next->path == key.path) {
            // the usual case, met in order: no collation needed
            same = same && next->hash == entry.hash;
            ++next;
            listed = true;
        } else {
            same = false;
            while (next != set.end() && FileLess(*next, key))
                ++next;
            listed = (next != set.end() && !FileLess(key, *next)) || set.count(key) != 0 ||
                     (!self.path.empty() && !FileLess(key, self) && !FileLess(self, key));
        }
        entry.path = std::move(key.path);
        if (!listed)
            dropped.push_back(std::move(entry));
    });
    if (!whole) {
        RunLog::Write("release: the record " + where + " is damaged (" + std::to_string(bytes.size()) +
                      " bytes): no previous release is known, nothing is removed");
        buildNext();
        return changes;
    }
    changes.previousKnown = true;
    changes.unchanged = same && next == set.end();
    if (!changes.unchanged)
        buildNext();
    std::memcpy(changes.previousDigest.emplace().data(), bytes.data() + bytes.size() - 16, 16);
    changes.dropped = std::move(dropped);
    RunLog::Write("release: the previous release listed " + std::to_string(entries) + " files, " +
                  std::to_string(changes.dropped.size()) + " of them no longer listed");
    return changes;
}

void RemoveDroppedFiles(TDownloaderThread* run, ReleaseChanges& changes)
{
    platform::FolderWalker walker;
    std::vector<UnicodeString> removed;
    size_t kept = 0;
    for (Entry& entry : changes.dropped) {
        const std::string quoted = RunLog::Quote(entry.path);
        if (IsLaunchersOwn(entry.path)) {
            RunLog::Write("kept " + quoted + ": the launcher's own");
            continue;
        }
        const platform::NodeStatus node = walker.Status(entry.path);
        if (node.kind == platform::NodeKind::Missing)
            continue;
        if (node.kind != platform::NodeKind::File) {
            RunLog::Write("kept " + quoted + ": " + Describe(node.kind) + " stands there, not the file installed");
            ++kept;
            continue;
        }
        int error = 0;
        platform::File file(walker.OpenForReading(entry.path, error));
        platform::Md5Digest digest{};
        if (!file.IsOpen() || !Md5OfOpenFile(file.Handle(), digest)) {
            RunLog::Write("kept " + quoted + ": cannot be read (" + platform::ErrorText(error) + "); tried again next time");
            changes.next.Add(entry.path, entry.hash);
            ++kept;
            continue;
        }
        if (digest != entry.hash) {
            RunLog::Write("kept " + quoted + ": changed since it was installed");
            ++kept;
            continue;
        }
        if (run->dryRun) {
            run->plannedRemovals.push_back(entry.path);
            continue;
        }
        const bool gone = walker.RemoveFile(entry.path, file.Handle(), error);
        file.Close(); // Windows lets the name go with the last handle
        if (!gone) {
            RunLog::Write("cannot remove " + quoted + ": " + platform::ErrorText(error) + "; tried again next time");
            changes.next.Add(entry.path, entry.hash);
            ++kept;
            continue;
        }
        RunLog::Write("removed " + quoted + ": the release no longer lists it");
        removed.push_back(std::move(entry.path));
    }
    walker.Forget(); // no folder of the walk is held open while folders go
    for (const UnicodeString& folder : FoldersAbove(removed)) {
        int error = 0;
        if (platform::RemoveEmptyFolder(folder, error))
            RunLog::Write("removed the folder " + RunLog::Quote(folder) + ": left empty");
    }
    if (!changes.dropped.empty())
        RunLog::Write("release: " + std::to_string(removed.size()) + " files removed, " + std::to_string(kept) +
                      " kept");
    changes.dropped.clear();
}

void WriteReleaseRecord(ReleaseChanges& changes)
{
    // A record read that lists this release as it stands, with no file kept since, is the
    // record this release would write.
    if (changes.recordKept || (changes.unchanged && changes.next.Empty()))
        return;
    const std::string bytes = changes.next.Finish();
    const bool same = changes.previousDigest &&
                      std::memcmp(changes.previousDigest->data(), bytes.data() + bytes.size() - 16, 16) == 0;
    if (same)
        return;
    int error = 0;
    if (platform::WriteStateFile(ReleaseRecord::kFileName, bytes, error))
        RunLog::Write("release recorded: " + std::string(platform::kStateFolder) + "/" + ReleaseRecord::kFileName + ", " +
                      std::to_string(bytes.size()) + " bytes");
    else
        RunLog::Write("cannot record the release in " + std::string(platform::kStateFolder) + "/" +
                      ReleaseRecord::kFileName + ": " + platform::ErrorText(error) +
                      "; the next release removes only what the last record lists");
}
