/*
 * Tells whether a valid PNG stream starts at the position by decoding it fully and dropping the
 * image.
 */
#include "platform/PngCheck.h"

#include "platform/Exception.h"
#include "platform/graphics/Graphics.h"

namespace platform {

bool PngDecodes(std::span<const uint8_t> bytes, size_t position)
{
    try {
        TPngImage image;
        image.LoadFromStream(bytes, position);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

} // namespace platform
