// The settings reader on arbitrary resource bytes: the pure decoder, and the Settings
// constructor reading the same bytes as resource 64832 of an archive file. The two
// must agree, and a decoded resource must encode back to itself.

#include "Units/Settings.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Exception.h"
#include "platform/ResourceArchive.h"
#include "platform/Resources.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <unistd.h>

namespace {

std::filesystem::path gResourceFile;

void WriteResourceFile(std::span<const uint8_t> resource)
{
    platform::ResourceArchive archive;
    archive.Put({platform::ResourceKind::RcDataById, kSettingsResourceId, {}, {resource.begin(), resource.end()}});
    const std::vector<uint8_t> bytes = archive.Serialize();
    std::ofstream out(gResourceFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(static_cast<bool>(out));
}

bool SameRecord(const Settings& a, const Settings& b)
{
    return a.spareText == b.spareText && a.updateAddress == b.updateAddress && a.shortcutName == b.shortcutName &&
           a.gamePath == b.gamePath && a.skipShortcut == b.skipShortcut && a.spareSwitch == b.spareSwitch &&
           a.lastUpdate == b.lastUpdate;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::SilenceMessageBoxes();
    const char* folder = std::getenv("TMPDIR");
    gResourceFile = std::filesystem::path(folder ? folder : "/tmp") /
                    ("orvane-fuzz-settings-" + std::to_string(::getpid()) + ".res");
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove(gResourceFile, ec);
    });
    platform::SetResourceFile(gResourceFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> resource(data, size);
    const auto fields = DecodeSettingsFields(resource);
    const auto parsed = ParseSettings(resource, 1.5);
    FUZZ_CHECK(fields.has_value() == parsed.has_value());
    if (fields) {
        // Bytes after the sixth field are ignored, so re-encoding gives the prefix read.
        const auto encoded = EncodeSettingsFields(*fields);
        FUZZ_CHECK(encoded && encoded->size() <= size && std::equal(encoded->begin(), encoded->end(), data));
    }

    WriteResourceFile(resource);
    platform::SetResourceFile(gResourceFile); // drops the archive read for the last input
    try {
        const Settings settings(kSettingsResourceId, 1.5);
        FUZZ_CHECK(parsed && SameRecord(settings, *parsed));
    } catch (const platform::Exception&) {
        FUZZ_CHECK(!parsed); // "No resource!" only for a resource that cannot be read
    }
    return 0;
}
