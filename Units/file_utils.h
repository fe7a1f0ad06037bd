#pragma once
// Manifest entries, their ordering, the manifest reader and the engine's text conversions.

#include "Units/PathRules.h"
#include "platform/Md5.h"
#include "platform/Types.h"

#include <cstdint>
#include <istream>
#include <set>
#include <string>
#include <vector>

struct File {
    bool critical = false;
    bool once = false;
    UnicodeString path;
    platform::Md5Digest hash{};
    int64_t size = 0;
    double timestamp = 0.0;
    // Byte length of the decoded file, where the manifest gives it; -1 when unknown.
    int64_t length = -1;
    // The file is a program of the game: made runnable once it is in place.
    bool executable = false;

    File() = default;
    // hashText: its first 32 characters are the hash digits; timestampBits: the
    // bit pattern of the timestamp double. Throws platform::Exception for bad digits.
    File(bool critical, bool once, UnicodeString path, const std::string& hashText, int64_t size,
         uint64_t timestampBits);
};

// Orders records by path, letter case aside (the user's locale), with '/' and '\' alike:
// paths that name the same file are equal.
bool FileLess(const File& a, const File& b);

using FileSet = std::set<File, bool (*)(const File&, const File&)>;
using FileList = std::vector<File>;

inline FileSet MakeFileSet() { return FileSet(&FileLess); }

// Parses exactly 32 hexadecimal digits into record.hash; otherwise raises
// "Invalid hash: " followed by the text.
void ParseHash(File& record, const std::string& text);

// Reads the manifest from the stream's current position into set (cleared first) and
// self. Returns false after showing a message box; raises for a bad launcher hash or
// a malformed timestamp.
bool ParseManifest(std::istream& stream, FileSet& set, File& self);
// The same for the manifest's bytes, taken over and released once read: the run hands
// over what it fetched rather than holding a copy beside it.
bool ParseManifest(std::string&& bytes, FileSet& set, File& self);

// Conversions limited to 4096 units (terminator included); longer values are cut
// and reported with the "Too long" warning box.
UnicodeString Utf8ToWide(const std::string& narrowText);
std::string WideToUtf8(const UnicodeString& text);
