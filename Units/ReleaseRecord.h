#pragma once
// The release as a whole: the state folder keeps the release last installed completely
// (.orvane/installed, each entry's path and MD5), so that the next release removes the
// files it no longer lists, and only those still as they were installed. A file the
// player changed or made is never touched.
//
// The record's layout (integers little-endian):
//
//   "ORVREL1\n"                                  8 bytes
//   entry count                                  4 bytes
//   per entry: path length, path, digest         2 bytes, that many bytes of UTF-8, 16 bytes
//   MD5 of every byte before it                  16 bytes
//
// A record that does not read back whole (cut short, a digest that does not match, a
// count that is not the entries', a path the manifest's rules refuse) or one past
// kReadLimit is no record: the next release then removes nothing.

#include "Units/file_utils.h"
#include "platform/Md5.h"
#include "platform/Types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TDownloaderThread;

namespace ReleaseRecord {

inline constexpr char kFileName[] = "installed";
// Some two million entries of a usual path's length; a larger record is never read.
inline constexpr int64_t kReadLimit = 128 * 1024 * 1024;

struct Entry {
    UnicodeString path;
    platform::Md5Digest hash{};
};

// Builds a record's bytes an entry at a time.
class Builder {
public:
    Builder();
    // False (and nothing added) for a path too long for the record: never recorded,
    // such a file is never removed.
    bool Add(const UnicodeString& path, const platform::Md5Digest& hash);
    // The record with its closing digest; the builder is spent.
    std::string Finish();
    bool Empty() const { return count_ == 0; }

private:
    std::string bytes_;
    uint32_t count_ = 0;
};

// Hands visit every entry of a record, in its order, and returns true when the record
// read back whole. visit may have been called when it returns false: the caller then
// drops what it was given.
bool Decode(std::string_view bytes, const std::function<void(Entry&&)>& visit);

} // namespace ReleaseRecord

// What this run knows of the previous release, worked out once the manifest has been
// accepted: the entries it listed that this manifest no longer lists, and this release's
// record, written only when the run ends complete.
struct ReleaseChanges {
    bool previousKnown = false;              // a record was read
    bool recordKept = false;                 // the record read stays as it is, whatever the run does
    // The record read lists exactly this manifest's entries, in its order: next is then
    // left empty, and only what could not be removed would go in it.
    bool unchanged = false;
    std::vector<ReleaseRecord::Entry> dropped;
    ReleaseRecord::Builder next;             // this manifest's entries, and what could not be removed
    std::optional<platform::Md5Digest> previousDigest; // the read record's closing digest
};

// Reads the record and compares it with the manifest's entries (and its launcher entry,
// never dropped); fills the next record with the manifest's entries.
ReleaseChanges CompareWithPreviousRelease(const FileSet& set, const File& self);

// Removes each dropped file that is still what was installed (a regular file of the
// recorded digest, reached without a link), then the folders that this leaves empty,
// logging each. A file whose removal failed is kept in the next record, to be tried
// again. A dry run removes nothing and lists what it would remove in run->plannedRemovals.
void RemoveDroppedFiles(TDownloaderThread* run, ReleaseChanges& changes);

// Writes the next record when it differs from the one read; a failure is logged.
void WriteReleaseRecord(ReleaseChanges& changes);
