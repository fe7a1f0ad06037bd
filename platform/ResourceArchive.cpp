#include "platform/ResourceArchive.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'R', 'S', 'R', 'C', '1'};
constexpr size_t kDirectoryRecordSize = 1 + 1 + 2 + 4 + 8 + 8;

template <typename T>
T ReadLe(const uint8_t* p)
{
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<uint64_t>(p[i]) << (8 * i));
    return value;
}

template <typename T>
void WriteLe(std::vector<uint8_t>& out, T value)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

bool HasTrailer(std::span<const uint8_t> file)
{
    return file.size() >= ResourceArchive::kTrailerSize &&
           std::memcmp(file.data() + file.size() - ResourceArchive::kTrailerSize, kMagic, sizeof kMagic) == 0;
}

bool Fail(std::string* error, const char* reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

uint64_t ResourceArchive::ArchiveSize(std::span<const uint8_t> file)
{
    if (!HasTrailer(file))
        return 0;
    const uint64_t size = ReadLe<uint64_t>(file.data() + file.size() - 8);
    return size <= file.size() ? size : 0;
}

std::optional<ResourceArchive> ResourceArchive::Parse(std::span<const uint8_t> file, std::string* error)
{
    ResourceArchive archive;
    if (!HasTrailer(file))
        return archive;
    const uint8_t* trailer = file.data() + file.size() - kTrailerSize;
    const uint32_t count = ReadLe<uint32_t>(trailer + 8);
    const uint64_t directorySize = ReadLe<uint64_t>(trailer + 16);
    const uint64_t archiveSize = ReadLe<uint64_t>(trailer + 24);
    if (archiveSize > file.size() || archiveSize < kTrailerSize || directorySize > archiveSize - kTrailerSize) {
        Fail(error, "resource archive: sizes run past the file");
        return std::nullopt;
    }
    const uint64_t dataSize = archiveSize - kTrailerSize - directorySize;
    const uint8_t* base = file.data() + (file.size() - archiveSize);
    const uint8_t* dir = base + dataSize;
    uint64_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (directorySize - pos < kDirectoryRecordSize) {
            Fail(error, "resource archive: directory cut short");
            return std::nullopt;
        }
        const uint8_t* rec = dir + pos;
        ResourceEntry entry;
        entry.kind = static_cast<ResourceKind>(rec[0]);
        const uint16_t nameLength = ReadLe<uint16_t>(rec + 2);
        entry.id = ReadLe<int32_t>(rec + 4);
        const uint64_t offset = ReadLe<uint64_t>(rec + 8);
        const uint64_t size = ReadLe<uint64_t>(rec + 16);
        pos += kDirectoryRecordSize;
        if (directorySize - pos < nameLength || offset > dataSize || size > dataSize - offset) {
            Fail(error, "resource archive: entry runs past the archive");
            return std::nullopt;
        }
        if (entry.kind != ResourceKind::RcDataById && entry.kind != ResourceKind::RcDataByName &&
            entry.kind != ResourceKind::String) {
            Fail(error, "resource archive: unknown entry kind");
            return std::nullopt;
        }
        entry.name.assign(reinterpret_cast<const char*>(dir + pos), nameLength);
        pos += nameLength;
        entry.data.assign(base + offset, base + offset + size);
        archive.entries_.push_back(std::move(entry));
    }
    if (pos != directorySize) {
        Fail(error, "resource archive: directory size does not match its entries");
        return std::nullopt;
    }
    return archive;
}

std::vector<uint8_t> ResourceArchive::Serialize() const
{
    std::vector<uint8_t> out;
    std::vector<uint64_t> offsets;
    for (const auto& entry : entries_) {
        offsets.push_back(out.size());
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    }
    const size_t directoryStart = out.size();
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& entry = entries_[i];
        out.push_back(static_cast<uint8_t>(entry.kind));
        out.push_back(0);
        WriteLe<uint16_t>(out, static_cast<uint16_t>(entry.name.size()));
        WriteLe<int32_t>(out, entry.id);
        WriteLe<uint64_t>(out, offsets[i]);
        WriteLe<uint64_t>(out, entry.data.size());
        out.insert(out.end(), entry.name.begin(), entry.name.end());
    }
    const uint64_t directorySize = out.size() - directoryStart;
    out.insert(out.end(), kMagic, kMagic + sizeof kMagic);
    WriteLe<uint32_t>(out, static_cast<uint32_t>(entries_.size()));
    WriteLe<uint32_t>(out, 0);
    WriteLe<uint64_t>(out, directorySize);
    WriteLe<uint64_t>(out, out.size() + 8);
    return out;
}

ResourceEntry* ResourceArchive::Find(ResourceKind kind, int32_t id, std::string_view name)
{
    for (auto& entry : entries_) {
        if (entry.kind != kind)
            continue;
        if (kind == ResourceKind::RcDataByName ? EqualsIgnoringAsciiCase(entry.name, name) : entry.id == id)
            return &entry;
    }
    return nullptr;
}

const ResourceEntry* ResourceArchive::FindRcData(int32_t id) const
{
    return const_cast<ResourceArchive*>(this)->Find(ResourceKind::RcDataById, id, {});
}

const ResourceEntry* ResourceArchive::FindRcData(std::string_view name) const
{
    return const_cast<ResourceArchive*>(this)->Find(ResourceKind::RcDataByName, 0, name);
}

const ResourceEntry* ResourceArchive::FindString(int32_t id) const
{
    return const_cast<ResourceArchive*>(this)->Find(ResourceKind::String, id, {});
}

void ResourceArchive::Put(ResourceEntry entry)
{
    if (entry.name.size() > 0xFFFF)
        entry.name.resize(0xFFFF);
    if (ResourceEntry* existing = Find(entry.kind, entry.id, entry.name))
        *existing = std::move(entry);
    else
        entries_.push_back(std::move(entry));
}

bool ResourceArchive::Remove(ResourceKind kind, int32_t id, std::string_view name)
{
    ResourceEntry* existing = Find(kind, id, name);
    if (!existing)
        return false;
    entries_.erase(entries_.begin() + (existing - entries_.data()));
    return true;
}

} // namespace platform
