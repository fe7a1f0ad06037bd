#pragma once
// Whether a PNG stream decodes as the launcher's pictures are decoded on this system,
// for the tools that build what the launcher will show.

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

bool PngDecodes(std::span<const uint8_t> bytes, size_t position = 0);

} // namespace platform
