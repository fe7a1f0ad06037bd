#pragma once
// The resource archive appended to an executable: raw data entries named by an
// integer id or by a name (compared without case), and the string table.
//
// Layout, after the untouched ELF image:
//   entry bytes, back to back (every byte belongs to exactly one entry)
//   directory: per entry  u8 kind, u8 reserved, u16 nameLength, i32 id,
//                         u64 offset (from the archive's start), u64 size, name (UTF-8)
//   trailer (32 bytes):   "ORVRSRC1", u32 count, u32 reserved (0), u64 directorySize,
//                         u64 archiveSize (from the archive's start to the trailer's end)
// All integers little-endian.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class ResourceKind : uint8_t {
    RcDataById = 1,
    RcDataByName = 2,
    String = 3, // the string table: id and UTF-8 text
};

struct ResourceEntry {
    ResourceKind kind;
    int32_t id = 0;
    std::string name;
    std::vector<uint8_t> data;
};

class ResourceArchive {
public:
    static constexpr size_t kTrailerSize = 32;

    // Reads the archive at the end of a file's bytes. A file without a trailer has
    // an empty archive; a damaged archive yields nullopt and the reason. The entries
    // must share the data area out exactly (no overlap, no gap), so the bytes copied
    // never exceed the file's size.
    static std::optional<ResourceArchive> Parse(std::span<const uint8_t> file, std::string* error = nullptr);
    // The same for a file that must carry an archive (the launcher, which the build always
    // gives one): a file without a trailer, such as one cut short, is damaged too.
    static std::optional<ResourceArchive> ParseRequired(std::span<const uint8_t> file, std::string* error = nullptr);
    // Size of the archive at the end of the bytes (0 without one); used to strip it.
    static uint64_t ArchiveSize(std::span<const uint8_t> file);

    std::vector<uint8_t> Serialize() const;

    const ResourceEntry* FindRcData(int32_t id) const;
    const ResourceEntry* FindRcData(std::string_view name) const;
    const ResourceEntry* FindString(int32_t id) const;

    // Adds or replaces an entry of the same kind and name.
    void Put(ResourceEntry entry);
    bool Remove(ResourceKind kind, int32_t id, std::string_view name);
    const std::vector<ResourceEntry>& Entries() const { return entries_; }

private:
    ResourceEntry* Find(ResourceKind kind, int32_t id, std::string_view name);
    std::vector<ResourceEntry> entries_;
};

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

} // namespace platform
