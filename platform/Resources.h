#pragma once
// Resources of the running executable (the archive appended to its file).

#include "platform/Types.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// Raw data by integer id or by name (without case); nullopt when missing or when
// the archive is damaged.
std::optional<std::vector<uint8_t>> LoadRcData(int32_t id);
std::optional<std::vector<uint8_t>> LoadRcData(std::string_view name);
// A string of the string table; empty when missing.
UnicodeString LoadStr(int32_t id);

// Reads the launcher's own archive (or that of the file SetResourceFile named) and keeps
// it for the lookups above. The build always attaches one, so a missing, cut or damaged
// archive throws Exception with the damaged-launcher text. Call once at start, before
// anything reads a resource.
void LoadLauncherResources();

// Drops the archive kept in memory once start-up has taken what it needs (the skin, the
// fonts, the news module); a later lookup reads it from the file again.
void ReleaseResources();

// Reads the resources from another file instead of the running executable (tests,
// tools); an empty path goes back to the executable. Drops what was cached.
void SetResourceFile(std::filesystem::path file);

// Reads a whole file into memory; nullopt when it cannot be read.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& file);

} // namespace platform
