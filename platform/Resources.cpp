/*
 * Serves lookups from one parsed archive that is read on first use and shared by all callers. The
 * mutex guards the file choice, the archive and the loaded flag, which together form the cache.
 * Lookups read leniently and treat a bad archive as having no entries, while LoadLauncherResources
 * insists on a whole one and throws. Releasing, or choosing another file, only empties the cache,
 * and the next lookup fills it again.
 */
#include "platform/Resources.h"

#include "platform/Exception.h"
#include "platform/Process.h"
#include "platform/ResourceArchive.h"
#include "platform/Text.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

namespace {

std::mutex gMutex;
std::filesystem::path gResourceFile;
std::shared_ptr<const ResourceArchive> gArchive;
bool gLoaded = false;

// The bytes the archive needs: the tail its trailer names, not the program before it
// (which would sit in the launcher's memory for its whole life once read). A trailer
// that names more than the file holds gets the whole file, for the parser to refuse.
std::optional<std::vector<uint8_t>> ReadArchiveBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<int64_t>(in.tellg());
    if (size < static_cast<int64_t>(ResourceArchive::kTrailerSize))
        return ReadWholeFile(file);
    uint8_t trailer[ResourceArchive::kTrailerSize];
    in.seekg(size - static_cast<int64_t>(sizeof trailer));
    if (!in.read(reinterpret_cast<char*>(trailer), sizeof trailer))
        return std::nullopt;
    // The trailer's last field, little-endian, so it is read from the top byte down. The magic is
    // not checked here: whichever branch follows, the bytes returned end with the file's last 32,
    // so the parser judges the same trailer.
    uint64_t archiveSize = 0;
    for (int i = 7; i >= 0; --i)
        archiveSize = (archiveSize << 8) | trailer[24 + i];
    if (archiveSize < sizeof trailer || archiveSize > static_cast<uint64_t>(size))
        return ReadWholeFile(file);
    std::vector<uint8_t> bytes(static_cast<size_t>(archiveSize));
    in.seekg(size - static_cast<int64_t>(archiveSize));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    return bytes;
}

// Call with gMutex held, as it reads gResourceFile.
std::optional<ResourceArchive> ReadArchive(bool required, std::string* error)
{
    const auto bytes = ReadArchiveBytes(gResourceFile.empty() ? ExecutablePath() : gResourceFile);
    if (!bytes) {
        if (error)
            *error = "resource archive: the file cannot be read";
        return std::nullopt;
    }
    return required ? ResourceArchive::ParseRequired(*bytes, error) : ResourceArchive::Parse(*bytes, error);
}

void Keep(std::optional<ResourceArchive> archive)
{
    // Set even when there is no archive, so a failed read is remembered and not repeated at each
    // lookup.
    gLoaded = true;
    gArchive = archive ? std::make_shared<const ResourceArchive>(std::move(*archive)) : nullptr;
}

// The caller gets its own share of the archive, so an entry found in it stays valid while that
// share is held, even if ReleaseResources runs on another thread.
std::shared_ptr<const ResourceArchive> Archive()
{
    std::lock_guard lock(gMutex);
    if (!gLoaded)
        Keep(ReadArchive(false, nullptr));
    return gArchive;
}

UnicodeString DamagedLauncherText(const std::string& reason)
{
    return u"The launcher file is damaged (" + FromUtf8(reason) + u"). Please download the launcher again.";
}

} // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    // tellg gives -1 on failure, which must not reach the cast to size_t below.
    if (size < 0)
        return std::nullopt;
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        return std::nullopt;
    return bytes;
}

std::optional<std::vector<uint8_t>> LoadRcData(int32_t id)
{
    const auto archive = Archive();
    // A null archive, left by a failed read, is treated like a missing entry.
    if (const ResourceEntry* entry = archive ? archive->FindRcData(id) : nullptr)
        return entry->data;
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> LoadRcData(std::string_view name)
{
    const auto archive = Archive();
    if (const ResourceEntry* entry = archive ? archive->FindRcData(name) : nullptr)
        return entry->data;
    return std::nullopt;
}

UnicodeString LoadStr(int32_t id)
{
    const auto archive = Archive();
    if (const ResourceEntry* entry = archive ? archive->FindString(id) : nullptr)
        return FromUtf8(std::string_view(reinterpret_cast<const char*>(entry->data.data()), entry->data.size()));
    return {};
}

void LoadLauncherResources()
{
    std::lock_guard lock(gMutex);
    std::string reason;
    auto archive = ReadArchive(true, &reason);
    const bool damaged = !archive;
    // Kept before the throw, so that after a failure the lookups find nothing instead of reading
    // the file again.
    Keep(std::move(archive));
    if (damaged)
        throw Exception(DamagedLauncherText(reason));
}

void ReleaseResources()
{
    std::lock_guard lock(gMutex);
    gArchive.reset();
    gLoaded = false;
}

void SetResourceFile(std::filesystem::path file)
{
    std::lock_guard lock(gMutex);
    gResourceFile = std::move(file);
    // The cached archive belongs to the previous file; clearing the flag as well makes the next
    // lookup read the new one.
    gArchive.reset();
    gLoaded = false;
}

} // namespace platform
