// The resource archive reader on arbitrary file bytes. An archive it accepts must hold
// no more entry bytes than the file (no byte is read for two entries), write back to an
// archive that reads the same, and the lookups must work on it. The launcher's reading,
// which demands an archive, agrees with the tools' one wherever the file has a trailer.

#include "fuzz/FuzzSupport.h"
#include "platform/ResourceArchive.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

bool SameEntries(const platform::ResourceArchive& a, const platform::ResourceArchive& b)
{
    const auto& x = a.Entries();
    const auto& y = b.Entries();
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i].kind != y[i].kind || x[i].id != y[i].id || x[i].name != y[i].name || x[i].data != y[i].data)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> file(data, size);
    const uint64_t archiveSize = platform::ResourceArchive::ArchiveSize(file);
    FUZZ_CHECK(archiveSize <= size);
    const auto archive = platform::ResourceArchive::Parse(file);
    FUZZ_CHECK(platform::ResourceArchive::ParseRequired(file).has_value() == (archive && archiveSize > 0));
    if (!archive)
        return 0;

    uint64_t entryBytes = 0;
    for (const platform::ResourceEntry& entry : archive->Entries())
        entryBytes += entry.data.size();
    FUZZ_CHECK(entryBytes <= archiveSize);

    for (const platform::ResourceEntry& entry : archive->Entries()) {
        switch (entry.kind) {
        case platform::ResourceKind::RcDataById:
            FUZZ_CHECK(archive->FindRcData(entry.id) != nullptr);
            break;
        case platform::ResourceKind::RcDataByName:
            FUZZ_CHECK(archive->FindRcData(entry.name) != nullptr);
            break;
        case platform::ResourceKind::String:
            FUZZ_CHECK(archive->FindString(entry.id) != nullptr);
            break;
        }
    }

    const std::vector<uint8_t> written = archive->Serialize();
    FUZZ_CHECK(platform::ResourceArchive::ArchiveSize(written) == written.size());
    const auto reread = platform::ResourceArchive::Parse(written);
    FUZZ_CHECK(reread && SameEntries(*archive, *reread));
    return 0;
}
