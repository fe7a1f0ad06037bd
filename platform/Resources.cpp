#include "platform/Resources.h"

#include "platform/Process.h"
#include "platform/ResourceArchive.h"
#include "platform/Text.h"

#include <fstream>
#include <memory>
#include <mutex>

namespace platform {

namespace {

std::mutex gMutex;
std::filesystem::path gResourceFile;
std::shared_ptr<const ResourceArchive> gArchive;
bool gLoaded = false;

std::shared_ptr<const ResourceArchive> Archive()
{
    std::lock_guard lock(gMutex);
    if (!gLoaded) {
        gLoaded = true;
        const auto file = gResourceFile.empty() ? ExecutablePath() : gResourceFile;
        if (auto bytes = ReadWholeFile(file))
            if (auto archive = ResourceArchive::Parse(*bytes))
                gArchive = std::make_shared<const ResourceArchive>(std::move(*archive));
    }
    return gArchive;
}

} // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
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

void SetResourceFile(std::filesystem::path file)
{
    std::lock_guard lock(gMutex);
    gResourceFile = std::move(file);
    gArchive.reset();
    gLoaded = false;
}

} // namespace platform
