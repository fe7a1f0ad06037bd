/*
 * Turns archive bytes into a list of entries and back. Parse checks in stages, each relying on the
 * one before: the trailer's sizes, then each directory record, then how the entries share the data
 * area. Bytes are copied only after all three pass, so the resulting object owns its data and
 * keeps nothing of the buffer. Lookups, Put and Remove share one linear search over that list, and
 * Serialize works out fresh offsets from it.
 */
#include "platform/ResourceArchive.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'R', 'S', 'R', 'C', '1'};
// 24 bytes, the fixed part of a record. The name follows it, so a record named "ab" takes 26.
constexpr size_t kDirectoryRecordSize = 1 + 1 + 2 + 4 + 8 + 8;

template <typename T>
T ReadLe(const uint8_t* p)
{
    // Built byte by byte, so neither the pointer's alignment nor the host's byte order matters:
    // 0x34 0x12 read as uint16_t gives 0x1234.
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

void Fail(std::string* error, const char* reason)
{
    if (error)
        *error = reason;
}

struct Trailer {
    uint32_t count;
    uint32_t reserved;
    uint64_t directorySize;
    uint64_t archiveSize;
};

// The name is a view into the file's bytes, so records must not outlive the buffer given to Parse.
struct DirectoryRecord {
    ResourceKind kind;
    int32_t id;
    uint64_t offset; // from the start of the data area
    uint64_t size;
    std::string_view name;
};

Trailer ReadTrailer(std::span<const uint8_t> file)
{
    const uint8_t* trailer = file.data() + file.size() - ResourceArchive::kTrailerSize;
    return {ReadLe<uint32_t>(trailer + 8), ReadLe<uint32_t>(trailer + 12), ReadLe<uint64_t>(trailer + 16),
            ReadLe<uint64_t>(trailer + 24)};
}

// The reason the trailer cannot be right, or nullptr. Writers leave the reserved field
// zero, so anything else there is a changed byte.
const char* CheckTrailer(const Trailer& trailer, uint64_t fileSize)
{
    // The lower bound is tested before the subtraction, which would wrap round for an archiveSize
    // under 32 and let a huge directorySize pass.
    if (trailer.archiveSize > fileSize || trailer.archiveSize < ResourceArchive::kTrailerSize ||
        trailer.directorySize > trailer.archiveSize - ResourceArchive::kTrailerSize)
        return "resource archive: sizes run past the file";
    if (trailer.reserved != 0)
        return "resource archive: reserved trailer field is not zero";
    return nullptr;
}

bool KnownKind(uint8_t kind)
{
    return kind == static_cast<uint8_t>(ResourceKind::RcDataById) ||
           kind == static_cast<uint8_t>(ResourceKind::RcDataByName) || kind == static_cast<uint8_t>(ResourceKind::String);
}

// Reads the records of the directory, each inside the data area on its own; the reason
// it cannot, or nullptr.
const char* ReadDirectory(std::span<const uint8_t> directory, uint32_t count, uint64_t dataSize,
                          std::vector<DirectoryRecord>& records)
{
    // The count comes from the file, so the reservation is capped by what the directory could
    // hold: a count of four billion over 48 bytes reserves 2 records.
    records.reserve(std::min<uint64_t>(count, directory.size() / kDirectoryRecordSize));
    size_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (directory.size() - pos < kDirectoryRecordSize)
            return "resource archive: directory cut short";
        const uint8_t* rec = directory.data() + pos;
        const uint16_t nameLength = ReadLe<uint16_t>(rec + 2);
        const uint64_t offset = ReadLe<uint64_t>(rec + 8);
        const uint64_t size = ReadLe<uint64_t>(rec + 16);
        pos += kDirectoryRecordSize;
        // The size is compared with what is left after the offset, because offset + size could
        // overflow. With dataSize 10, offset 8 and size 3, 3 > 2 is refused.
        if (directory.size() - pos < nameLength || offset > dataSize || size > dataSize - offset)
            return "resource archive: entry runs past the archive";
        if (!KnownKind(rec[0]))
            return "resource archive: unknown entry kind";
        records.push_back({static_cast<ResourceKind>(rec[0]), ReadLe<int32_t>(rec + 4), offset, size,
                           {reinterpret_cast<const char*>(rec + kDirectoryRecordSize), nameLength}});
        pos += nameLength;
    }
    if (pos != directory.size())
        return "resource archive: directory size does not match its entries";
    return nullptr;
}

// The entries must share the data area out among themselves: no byte read for two
// entries, none left over. So reading them all reads the data area once, whatever the
// directory claims, and a trailer whose sizes moved the area's start is noticed.
const char* CheckDataArea(const std::vector<DirectoryRecord>& records, uint64_t dataSize)
{
    uint64_t total = 0;
    std::vector<std::pair<uint64_t, uint64_t>> spans; // offset, size of the entries with bytes
    for (const DirectoryRecord& record : records) {
        if (record.size > dataSize - total)
            return "resource archive: entries add up past the data area";
        total += record.size;
        // Empty entries are left out; one whose offset fell inside another entry would otherwise
        // count as an overlap.
        if (record.size != 0)
            spans.emplace_back(record.offset, record.size);
    }
    std::sort(spans.begin(), spans.end());
    // Once sorted, comparing neighbours is enough. The sum cannot overflow, since ReadDirectory
    // has held each entry within dataSize.
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].first + spans[i - 1].second)
            return "resource archive: entries overlap";
    // Without overlaps, a full total also rules out gaps: in 10 bytes, entries at 0 (size 4) and 5
    // (size 5) total 9 and are refused.
    if (total != dataSize)
        return "resource archive: data area holds bytes of no entry";
    return nullptr;
}

} // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Only A to Z are folded, so the bytes of other UTF-8 letters must match exactly.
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
    if (!HasTrailer(file))
        return ResourceArchive();
    const Trailer trailer = ReadTrailer(file);
    if (const char* reason = CheckTrailer(trailer, file.size())) {
        Fail(error, reason);
        return std::nullopt;
    }
    const uint64_t dataSize = trailer.archiveSize - kTrailerSize - trailer.directorySize;
    // Found by counting back from the end, so it does not matter how much of the program stands
    // before the archive, or whether any does.
    const uint8_t* data = file.data() + (file.size() - trailer.archiveSize);
    std::vector<DirectoryRecord> records;
    if (const char* reason = ReadDirectory({data + dataSize, trailer.directorySize}, trailer.count, dataSize, records)) {
        Fail(error, reason);
        return std::nullopt;
    }
    if (const char* reason = CheckDataArea(records, dataSize)) {
        Fail(error, reason);
        return std::nullopt;
    }
    ResourceArchive archive;
    archive.entries_.reserve(records.size());
    for (const DirectoryRecord& record : records)
        archive.entries_.push_back({record.kind, record.id, std::string(record.name),
                                    std::vector<uint8_t>(data + record.offset, data + record.offset + record.size)});
    return archive;
}

std::optional<ResourceArchive> ResourceArchive::ParseRequired(std::span<const uint8_t> file, std::string* error)
{
    if (!HasTrailer(file)) {
        Fail(error, "resource archive: no trailer at the end of the file");
        return std::nullopt;
    }
    return Parse(file, error);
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
    // Field order and widths must stay in step with ReadDirectory, and those of the trailer below
    // with ReadTrailer.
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
    // The 8 counts this field itself, not yet written. One entry of 5 bytes named "ab" gives 5 +
    // 26 + 24 + 8 = 63.
    WriteLe<uint64_t>(out, out.size() + 8);
    return out;
}

// The first match wins. Parse does not refuse duplicates, so a later twin stays hidden. Entries of
// kind RcDataByName are matched by name alone, the others by id alone. The pointer holds only
// until entries_ is next changed.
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
    // Find alters nothing; the cast lets the const lookups share it with Put and Remove.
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
    // The directory stores the name's length in 16 bits. Cutting before the search lets an
    // overlong name replace the entry already stored under its cut form instead of adding a second
    // one.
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
    // Find returns an address inside the vector, so subtracting the start gives the index to
    // erase.
    entries_.erase(entries_.begin() + (existing - entries_.data()));
    return true;
}

} // namespace platform
