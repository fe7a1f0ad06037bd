/*
 * Keeps regions, PNG images and bitmaps in Qt's QRegion and QImage and draws them through
 * QPainter, so that callers of the header meet no Qt type. Copying a region, image or bitmap gives
 * the copy its own Data, while the QImage inside goes on sharing pixels until one side asks to
 * write. A PNG image carries its header and transparency mode beside the pixels, and loading,
 * RemoveTransparency and ConvertToTruecolor have to keep the three in step. A canvas holds one
 * painter for its whole life.
 */
#include "platform/graphics/Graphics.h"

#include "platform/Exception.h"
#include "platform/qt/Native.h"

#include <QByteArrayView>

namespace platform {

namespace {

[[noreturn]] void InvalidPng()
{
    throw Exception(u"Invalid PNG image");
}

// A transparency chunk of only fully opaque and fully clear entries is a simple
// mask; anything in between needs blending.
TPngTransparencyMode MaskOrPartial(const QImage& image)
{
    // The rows are read as 32-bit QRgb, so the image must already be in a 32-bit format. One pixel
    // of alpha 128 settles the answer as partial; alphas of only 0 and 255 reach the end and give
    // a mask.
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (const int alpha = qAlpha(row[x]); alpha != 0 && alpha != 255)
                return ptmPartial;
    }
    return ptmBit;
}

QImage::Format FormatOf(TPixelFormat format)
{
    switch (format) {
    case pf8bit: return QImage::Format_Grayscale8;
    case pf32bit: return QImage::Format_ARGB32_Premultiplied;
    case pf24bit:
    default: return QImage::Format_RGB888;
    }
}

} // namespace

// Declaring the copy operations leaves TRegion, TPngImage and TBitmap without moves: even a
// temporary is copied. So data_ is never null, which the methods rely on without testing it.
TRegion::TRegion() : data_(std::make_unique<Data>()) {}
TRegion::TRegion(const TRect& rect) : data_(std::make_unique<Data>(Data{QRegion(qt::ToQRect(rect))})) {}
TRegion::TRegion(const TRegion& other) : data_(std::make_unique<Data>(*other.data_)) {}
TRegion::~TRegion() = default;

TRegion& TRegion::operator=(const TRegion& other)
{
    *data_ = *other.data_;
    return *this;
}

bool TRegion::IsEmpty() const { return data_->region.isEmpty(); }
bool TRegion::Contains(TPoint point) const { return data_->region.contains(qt::ToQPoint(point)); }

TRegion& TRegion::operator+=(const TRect& rect)
{
    data_->region += qt::ToQRect(rect);
    return *this;
}

TRegion& TRegion::operator+=(const TRegion& other)
{
    data_->region += other.data_->region;
    return *this;
}

// Keeps the pixels that lie in exactly one of the two: columns 0 to 9 against 5 to 14 leave 0 to 4
// and 10 to 14.
TRegion& TRegion::operator^=(const TRegion& other)
{
    data_->region ^= other.data_->region;
    return *this;
}

TRegion TRegion::operator-(const TRegion& other) const
{
    TRegion difference;
    difference.data_->region = data_->region - other.data_->region;
    return difference;
}

TPngImage::TPngImage() : data_(std::make_unique<Data>()) {}
TPngImage::TPngImage(const TPngImage& other)
    : TObject(), data_(std::make_unique<Data>(*other.data_)), header_(other.header_), transparency_(other.transparency_)
{
}
TPngImage::~TPngImage() = default;

TPngImage& TPngImage::operator=(const TPngImage& other)
{
    *data_ = *other.data_;
    header_ = other.header_;
    transparency_ = other.transparency_;
    return *this;
}

bool TPngImage::Empty() const { return data_->image.isNull(); }
int TPngImage::Width() const { return data_->image.width(); }
int TPngImage::Height() const { return data_->image.height(); }
bool TPngImage::KeepsAlpha() const { return data_->image.hasAlphaChannel(); }

const TColor32* TPngImage::Scanline(int y) const
{
    return reinterpret_cast<const TColor32*>(data_->image.constScanLine(y));
}

TColor32* TPngImage::Scanline(int y)
{
    // The writable scanLine first gives this image its own pixels if a copy shares them. Asking
    // for the row is enough to end the sharing, and row pointers fetched before that may belong to
    // the other copy.
    return reinterpret_cast<TColor32*>(data_->image.scanLine(y));
}

bool TPngImage::SharesPixels(const TPngImage& other) const
{
    // Compares Qt's key for the pixel buffer, not the pixels: the same PNG decoded twice gives two
    // different keys.
    return data_->image.cacheKey() == other.data_->image.cacheKey();
}

void TPngImage::LoadFromStream(std::span<const uint8_t> bytes, size_t position)
{
    // Everything that can be rejected is rejected before a member is assigned, which is what
    // leaves the old image whole when this throws.
    const auto length = png::StreamLength(bytes, position);
    const auto header = png::ReadHeader(bytes, position);
    if (!length || !header)
        InvalidPng();
    QImage decoded = QImage::fromData(QByteArrayView(bytes.data() + position, static_cast<qsizetype>(*length)), "PNG");
    if (decoded.isNull())
        InvalidPng();

    // Asked of the decoded image, since a palette image with a transparency chunk has alpha here
    // although its header's colour type names none.
    const bool transparent = decoded.hasAlphaChannel();
    decoded.convertTo(transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    data_->image = std::move(decoded);
    header_ = *header;
    // This goes by the header's colour type. Only images made transparent by a chunk are scanned
    // to tell a mask from blending.
    if (HasAlphaChannel())
        transparency_ = ptmPartial;
    else
        transparency_ = transparent ? MaskOrPartial(data_->image) : ptmNone;
}

void TPngImage::RemoveTransparency()
{
    QImage& image = data_->image;
    if (image.format() == QImage::Format_ARGB32) {
        // Format_RGB32 expects 0xFF in the top byte and relabelling changes no bytes, so the alpha
        // is filled in first: 0x00123456 becomes 0xFF123456.
        for (int y = 0; y < image.height(); ++y) {
            TColor32* row = Scanline(y);
            for (int x = 0; x < image.width(); ++x)
                row[x] |= 0xFF000000u;
        }
        image.reinterpretAsFormat(QImage::Format_RGB32);
    }
    if (header_.colorType == png::kTruecolorAlpha)
        header_.colorType = png::kTruecolor;
    else if (header_.colorType == png::kGrayscaleAlpha)
        header_.colorType = png::kGrayscale;
    transparency_ = ptmNone;
}

bool TPngImage::ConvertToTruecolor()
{
    if (Empty() || (png::IsTruecolor(header_.colorType) && header_.bitDepth == 8))
        return false;
    const bool transparent = data_->image.format() == QImage::Format_ARGB32;
    header_.bitDepth = 8;
    header_.colorType = transparent ? png::kTruecolorAlpha : png::kTruecolor;
    transparency_ = transparent ? ptmPartial : ptmNone;
    return true;
}

TPngImage TPngImage::TopLeft(int width, int height) const
{
    // The copy brings the header and transparency mode along; then the pixels are replaced and the
    // header's size is taken from what was really cut.
    TPngImage part = *this;
    part.data_->image = data_->image.copy(0, 0, width, height);
    part.header_.width = static_cast<uint32_t>(part.Width());
    part.header_.height = static_cast<uint32_t>(part.Height());
    return part;
}

TBitmap::TBitmap(TPixelFormat format) : data_(std::make_unique<Data>()), format_(format) {}
TBitmap::TBitmap(const TBitmap& other) : data_(std::make_unique<Data>(*other.data_)), format_(other.format_) {}
TBitmap::~TBitmap() = default;

TBitmap& TBitmap::operator=(const TBitmap& other)
{
    *data_ = *other.data_;
    format_ = other.format_;
    return *this;
}

bool TBitmap::Empty() const { return data_->image.isNull(); }
int TBitmap::Width() const { return data_->image.width(); }
int TBitmap::Height() const { return data_->image.height(); }
void* TBitmap::ScanLine(int y) { return data_->image.scanLine(y); }
const void* TBitmap::ScanLine(int y) const { return data_->image.constScanLine(y); }

void TBitmap::SetSize(int width, int height)
{
    QImage& image = data_->image;
    if (width <= 0 || height <= 0) {
        image = QImage();
        return;
    }
    if (image.width() != width || image.height() != height)
        image = QImage(width, height, FormatOf(format_));
    // Black is opaque here, so a pf32bit bitmap starts at alpha 255 and not see-through.
    image.fill(Qt::black);
}

// The painter points at the bitmap's own image, so the bitmap must outlive the canvas.
TCanvas::TCanvas(TBitmap& target) : painter_(std::make_unique<Painter>(&qt::ImageOf(target))) {}
TCanvas::TCanvas(std::unique_ptr<Painter> painter) : painter_(std::move(painter)) {}
TCanvas::~TCanvas() = default;

void TCanvas::SetCopyMode(TCopyMode mode)
{
    painter_->painter.setCompositionMode(mode == cmReplace ? QPainter::CompositionMode_Source
                                                           : QPainter::CompositionMode_SourceOver);
}

void TCanvas::Draw(int x, int y, const TPngImage& image)
{
    painter_->painter.drawImage(x, y, qt::ImageOf(image));
}

void TCanvas::Draw(int x, int y, const TBitmap& bitmap)
{
    painter_->painter.drawImage(x, y, qt::ImageOf(bitmap));
}

void TCanvas::DrawPart(int x, int y, const TPngImage& image, const TRect& source)
{
    painter_->painter.drawImage(QPoint(x, y), qt::ImageOf(image), qt::ToQRect(source));
}

void TCanvas::StretchDraw(const TRect& target, const TPngImage& image)
{
    painter_->painter.drawImage(qt::ToQRect(target), qt::ImageOf(image));
}

void TCanvas::FillRect(const TRect& rect, TColor32 colour)
{
    // The mode set by SetCopyMode applies here too: colour 0 clears the rectangle under cmReplace
    // and changes nothing under cmBlend.
    painter_->painter.fillRect(qt::ToQRect(rect), QColor::fromRgba(colour));
}

} // namespace platform
