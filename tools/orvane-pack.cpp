// orvane-pack: builds the skin's image pack from PNG files and shows what a pack holds.
//
//   orvane-pack build OUT.pack ID=FILE.png...
//   orvane-pack list PACK_OR_LAUNCHER
//   orvane-pack extract PACK_OR_LAUNCHER ID OUT.png
//
// The images go into the pack in the order given. A launcher (an executable with
// the resource archive appended) is read through its raw data resource 1; any other
// file is taken to be a pack itself. Attach a built pack to a launcher with
// `orvane-res attach LAUNCHER --rcdata-id 1 OUT.pack`.

#include "Units/PackReader.h"
#include "platform/ResourceArchive.h"
#include "platform/PngCheck.h"
#include "platform/Text.h"
#include "platform/PngStream.h"
#include "tools/ToolSupport.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int32_t kPackResourceId = 1;
constexpr char kUsage[] = "usage: orvane-pack build OUT.pack ID=FILE.png...\n"
                          "       orvane-pack list PACK_OR_LAUNCHER\n"
                          "       orvane-pack extract PACK_OR_LAUNCHER ID OUT.png\n";

// The PNG stream of a file, checked by decoding it as the launcher will. Bytes after
// the IEND chunk are not part of the image and are left out.
std::vector<uint8_t> ReadPng(const std::string& path)
{
    auto bytes = tools::ReadInputOrFail(path);
    const auto length = platform::png::StreamLength(bytes, 0);
    if (!length || !platform::PngDecodes(bytes, 0))
        tools::Fail(path, "is not a PNG image");
    bytes.resize(*length);
    return bytes;
}

// A Linux (ELF) or Windows (MZ) program: either launcher carries the same archive.
bool IsExecutable(const std::vector<uint8_t>& file)
{
    static constexpr uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
    static constexpr uint8_t kWindowsMagic[] = {'M', 'Z'};
    const auto startsWith = [&](std::span<const uint8_t> magic) {
        return file.size() >= magic.size() && std::equal(magic.begin(), magic.end(), file.begin());
    };
    return startsWith(kElfMagic) || startsWith(kWindowsMagic);
}

// The pack's bytes: raw data resource 1 of a launcher, or the whole file.
std::vector<uint8_t> PackBytes(const std::string& path)
{
    auto file = tools::ReadInputOrFail(path);
    if (!IsExecutable(file))
        return file;
    const platform::ResourceArchive archive = tools::ArchiveOrFail(file, path);
    const platform::ResourceEntry* entry = archive.FindRcData(kPackResourceId);
    if (!entry)
        tools::Fail(path, "has no image pack (raw data resource 1)");
    return entry->data;
}

imagepack::Contents ReadPack(const std::string& path)
{
    std::string error;
    auto contents = imagepack::Unpack(PackBytes(path), &error);
    if (!contents)
        tools::Fail(path, "image pack " + error);
    return std::move(*contents);
}

int Build(int argc, char** argv)
{
    if (argc < 4)
        tools::Usage("orvane-pack build OUT.pack ID=FILE.png...");
    const std::string out = argv[2];
    std::vector<imagepack::Image> images;
    std::set<int32_t> ids;
    for (int i = 3; i < argc; ++i) {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        if (equals == std::string::npos || equals + 1 == argument.size())
            tools::Fail(argument, "expected ID=FILE.png");
        const std::string file = argument.substr(equals + 1);
        const int32_t id = tools::ParseInt(argument.substr(0, equals), file);
        if (!ids.insert(id).second)
            tools::Fail(file, "id " + std::to_string(id) + " is given twice");
        images.push_back({id, ReadPng(file)});
    }
    try {
        tools::WriteFileAtomically(platform::PathFromUtf8(out), imagepack::Build(images));
    } catch (const std::length_error& error) {
        tools::Fail(out, error.what());
    }
    return 0;
}

// The table in its stored order, first image first.
std::vector<TEntry> TableOrder(const imagepack::Contents& pack)
{
    return {pack.entries.rbegin(), pack.entries.rend()};
}

int List(int argc, char** argv)
{
    if (argc != 3)
        tools::Usage("orvane-pack list PACK_OR_LAUNCHER");
    const auto pack = ReadPack(argv[2]);
    std::printf("%-11s %10s %10s  %s\n", "id", "offset", "size", "dimensions");
    for (const TEntry& entry : TableOrder(pack)) {
        const auto offset = static_cast<size_t>(entry.offset);
        const auto length = platform::png::StreamLength(pack.body, offset);
        const auto header = platform::png::ReadHeader(pack.body, offset);
        if (length && header)
            std::printf("%-11d %10d %10zu  %ux%u\n", entry.id, entry.offset, *length, header->width, header->height);
        else
            std::printf("%-11d %10d %10s  %s\n", entry.id, entry.offset, "-", "not a PNG stream");
    }
    return 0;
}

int Extract(int argc, char** argv)
{
    if (argc != 5)
        tools::Usage("orvane-pack extract PACK_OR_LAUNCHER ID OUT.png");
    const std::string path = argv[2];
    const int32_t id = tools::ParseInt(argv[3], path);
    const auto pack = ReadPack(path);
    // The same record the launcher would use: the one nearest the end of the table.
    const auto entry = std::find_if(pack.entries.begin(), pack.entries.end(),
                                    [id](const TEntry& candidate) { return candidate.id == id; });
    if (entry == pack.entries.end())
        tools::Fail(path, "has no image with id " + std::to_string(id));
    const auto offset = static_cast<size_t>(entry->offset);
    const auto length = platform::png::StreamLength(pack.body, offset);
    if (!length)
        tools::Fail(path, "image " + std::to_string(id) + " is not a PNG stream");
    const auto begin = pack.body.begin() + static_cast<std::ptrdiff_t>(offset);
    tools::WriteFileAtomically(platform::PathFromUtf8(argv[4]), std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(*length)));
    return 0;
}

} // namespace

int main(int systemArgc, char** systemArgv)
{
    tools::Arguments arguments(systemArgc, systemArgv);
    constexpr tools::Subcommand kCommands[] = {{"build", &Build}, {"list", &List}, {"extract", &Extract}};
    return tools::RunSubcommand(arguments.Count(), arguments.Values(), "orvane-pack", kCommands, kUsage);
}
