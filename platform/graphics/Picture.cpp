// What pictures do the same way on every system; each system's Graphics.cpp decodes
// and holds the pixels.

#include "platform/graphics/Graphics.h"

#include <memory>

namespace platform {

void TPngImage::Assign(const TPngImage* source)
{
    *this = source ? *source : TPngImage();
}

bool TPngImage::HasAlphaChannel() const { return png::HasAlpha(header_.colorType); }

void TPicture::Assign(const TPicture* source)
{
    if (source && source->graphic_)
        graphic_ = std::make_unique<TPngImage>(*source->graphic_);
    else
        graphic_.reset();
    Changed();
}

void TPicture::Assign(const TPngImage& image)
{
    graphic_ = std::make_unique<TPngImage>(image);
    Changed();
}

void TPicture::Changed()
{
    if (OnChange)
        OnChange(this);
}

} // namespace platform
