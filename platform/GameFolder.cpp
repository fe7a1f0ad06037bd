#include "platform/GameFolder.h"

#include "platform/FolderSteps.h"
#include "platform/JournalRecords.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>

namespace platform {

namespace journal {

namespace {

constexpr char kTemporaryPrefix[] = ".orvane-";
constexpr char kTemporarySuffix[] = ".part";

bool IsTemporaryName(std::string_view name)
{
    return name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix) &&
           name.find_first_of("/\\") == std::string_view::npos;
}

bool IsSafeFolderRecord(std::string_view folder)
{
    size_t start = 0;
    while (start <= folder.size() && !folder.empty()) {
        const size_t end = std::min(folder.find('/', start), folder.size());
        const std::string_view component = folder.substr(start, end - start);
        if (component.empty() || component == "." || component == ".." ||
            component.find('\\') != std::string_view::npos)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

std::vector<std::u16string_view> Components(std::u16string_view path)
{
    std::vector<std::u16string_view> components;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || IsSeparator(path[i])) {
            if (i > start)
                components.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return components;
}

std::string ReadAll(FileHandle file)
{
    std::string bytes;
    char block[65536];
    int error = 0;
    for (;;) {
        const int64_t n = ReadSome(file, block, sizeof block, error);
        if (n <= 0)
            return bytes;
        bytes.append(block, static_cast<size_t>(n));
    }
}

std::string TemporaryName()
{
    static std::atomic<unsigned long> counter{0};
    return kTemporaryPrefix + std::to_string(CurrentProcessId()) + "-" + std::to_string(++counter) + kTemporarySuffix;
}

bool Append(FileHandle journal, std::u16string_view folder, std::string_view temporaryName, int& error)
{
    std::string record;
    for (const std::u16string_view component : Components(folder))
        record += ToUtf8(component) + "/";
    record += temporaryName;
    record += '\0';
    size_t written = 0;
    return WriteAll(journal, record.data(), record.size(), written, error);
}

void ForEachRecord(std::string_view records, const std::function<void(std::string_view, std::string_view)>& remove)
{
    for (size_t start = 0; start < records.size();) {
        const size_t end = std::min(records.find('\0', start), records.size());
        const std::string_view record = records.substr(start, end - start);
        start = end + 1;
        const size_t slash = record.rfind('/');
        const std::string_view folder = slash == std::string_view::npos ? std::string_view() : record.substr(0, slash);
        const std::string_view name = slash == std::string_view::npos ? record : record.substr(slash + 1);
        if (IsTemporaryName(name) && IsSafeFolderRecord(folder))
            remove(folder, name);
    }
}

} // namespace journal

FileHandle folder::OpenChain(std::u16string_view path, int& error)
{
    FileHandle folder = OpenWorking(error);
    for (const std::u16string_view name : journal::Components(path)) {
        if (folder == kNoFile)
            return kNoFile;
        const FileHandle child = OpenChild(folder, name, error);
        CloseFile(folder);
        folder = child;
    }
    return folder;
}

FileHandle folder::OpenState(int& error)
{
    UnicodeString failed;
    if (!MakeFolders(FromUtf8(kStateFolder), failed, error))
        return kNoFile;
    return OpenChain(FromUtf8(kStateFolder), error);
}

FileHandle FolderWalker::OpenFolder(std::u16string_view folder, int& error)
{
    if (cachedDescriptor_ != kNoFile && folder == cachedFolder_)
        return cachedDescriptor_;
    Forget();
    const FileHandle handle = folder::OpenChain(folder, error);
    if (handle == kNoFile)
        return kNoFile;
    cachedDescriptor_ = handle;
    cachedFolder_ = folder;
    return handle;
}

bool MakeFolders(std::u16string_view path, UnicodeString& failedFolder, int& error)
{
    FileHandle parent = folder::OpenWorking(error);
    if (parent == kNoFile) {
        failedFolder = u".";
        return false;
    }
    for (const std::u16string_view name : journal::Components(path)) {
        const FileHandle child = folder::OpenOrMakeChild(parent, name, error);
        CloseFile(parent);
        parent = child;
        if (child == kNoFile) {
            // The path as far as the folder that failed, as the caller names it.
            failedFolder = UnicodeString(path.substr(0, static_cast<size_t>(name.data() + name.size() - path.data())));
            return false;
        }
    }
    CloseFile(parent);
    return true;
}

FolderWalker::~FolderWalker()
{
    Forget();
}

void FolderWalker::Forget()
{
    if (cachedDescriptor_ != kNoFile)
        CloseFile(cachedDescriptor_);
    cachedDescriptor_ = kNoFile;
    cachedFolder_.clear();
}

std::u16string_view FolderPart(std::u16string_view path)
{
    size_t end = path.size();
    while (end > 0 && !journal::IsSeparator(path[end - 1]))
        --end;
    return path.substr(0, end == 0 ? 0 : end - 1);
}

std::u16string_view NamePart(std::u16string_view path)
{
    size_t start = path.size();
    while (start > 0 && !journal::IsSeparator(path[start - 1]))
        --start;
    return path.substr(start);
}

} // namespace platform
