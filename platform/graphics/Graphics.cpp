#include "platform/graphics/Graphics.h"

#include "platform/Exception.h"

#include <QByteArrayView>

namespace platform {

namespace {

[[noreturn]] void InvalidPng()
{
    throw Exception(u"Invalid PNG image");
}

bool IsTruecolor(uint8_t colorType)
{
    return colorType == png::kTruecolor || colorType == png::kTruecolorAlpha;
}

// A transparency chunk of only fully opaque and fully clear entries is a simple
// mask; anything in between needs blending.
TPngTransparencyMode MaskOrPartial(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (const int alpha = qAlpha(row[x]); alpha != 0 && alpha != 255)
                return ptmPartial;
    }
    return ptmBit;
}

} // namespace

void TPngImage::LoadFromStream(std::span<const uint8_t> bytes, size_t position)
{
    const auto length = png::StreamLength(bytes, position);
    const auto header = png::ReadHeader(bytes, position);
    if (!length || !header)
        InvalidPng();
    QImage decoded = QImage::fromData(QByteArrayView(bytes.data() + position, static_cast<qsizetype>(*length)), "PNG");
    if (decoded.isNull())
        InvalidPng();

    const bool transparent = decoded.hasAlphaChannel();
    decoded.convertTo(transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image_ = std::move(decoded);
    header_ = *header;
    if (HasAlphaChannel())
        transparency_ = ptmPartial;
    else
        transparency_ = transparent ? MaskOrPartial(image_) : ptmNone;
}

void TPngImage::Assign(const TPngImage* source)
{
    *this = source ? *source : TPngImage();
}

bool TPngImage::HasAlphaChannel() const
{
    return header_.colorType == png::kGrayscaleAlpha || header_.colorType == png::kTruecolorAlpha;
}

void TPngImage::RemoveTransparency()
{
    if (image_.format() == QImage::Format_ARGB32) {
        for (int y = 0; y < image_.height(); ++y) {
            QRgb* row = Scanline(y);
            for (int x = 0; x < image_.width(); ++x)
                row[x] |= 0xFF000000u;
        }
        image_.reinterpretAsFormat(QImage::Format_RGB32);
    }
    if (header_.colorType == png::kTruecolorAlpha)
        header_.colorType = png::kTruecolor;
    else if (header_.colorType == png::kGrayscaleAlpha)
        header_.colorType = png::kGrayscale;
    transparency_ = ptmNone;
}

bool TPngImage::ConvertToTruecolor()
{
    if (Empty() || (IsTruecolor(header_.colorType) && header_.bitDepth == 8))
        return false;
    const bool transparent = image_.format() == QImage::Format_ARGB32;
    header_.bitDepth = 8;
    header_.colorType = transparent ? png::kTruecolorAlpha : png::kTruecolor;
    transparency_ = transparent ? ptmPartial : ptmNone;
    return true;
}

TPngImage TPngImage::TopLeft(int width, int height) const
{
    TPngImage part = *this;
    part.image_ = image_.copy(0, 0, width, height);
    part.header_.width = static_cast<uint32_t>(part.image_.width());
    part.header_.height = static_cast<uint32_t>(part.image_.height());
    return part;
}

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

void TBitmap::SetSize(int width, int height)
{
    if (width <= 0 || height <= 0) {
        image_ = QImage();
        return;
    }
    if (image_.width() != width || image_.height() != height)
        image_ = QImage(width, height, QImage::Format_RGB888);
    image_.fill(Qt::black);
}

} // namespace platform
