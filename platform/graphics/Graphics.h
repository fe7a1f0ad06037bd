#pragma once
// The framework's graphics as the controls use them, over QImage: the PNG image,
// the picture that holds one and reports its changes, and the 24-bit bitmap used
// for off-screen composition.

#include "platform/graphics/PngStream.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace platform {

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TPngTransparencyMode { ptmNone, ptmBit, ptmPartial };

// A decoded PNG image. Pixels are kept at 8 bits per channel as QImage::Format_ARGB32
// (not premultiplied, so stored colour values survive untouched) when the image has
// any transparency, and as QImage::Format_RGB32 otherwise; either way a pixel is one
// QRgb, 0xAARRGGBB.
class TPngImage : public TObject {
public:
    bool Empty() const { return image_.isNull(); }
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }

    // Decodes the one PNG stream that starts at `position`, reading up to its IEND
    // chunk and never past the end of `bytes`. Raises Exception when there is no
    // valid stream there; the image is then left as it was.
    void LoadFromStream(std::span<const uint8_t> bytes, size_t position = 0);

    // Copies the source; a null source empties the image.
    void Assign(const TPngImage* source);

    // Drops the alpha channel or transparency chunk; the stored colour values are
    // kept as they are, not blended with anything.
    void RemoveTransparency();

    // Makes the image 8-bit truecolor (with alpha when it has transparency). The
    // pixels already are; this brings the header in line. False when it already was.
    bool ConvertToTruecolor();

    // The header as the PNG stream stated it (or as the conversions above left it).
    uint8_t ColorType() const { return header_.colorType; }
    uint8_t BitDepth() const { return header_.bitDepth; }
    bool HasAlphaChannel() const;
    TPngTransparencyMode TransparencyMode() const { return transparency_; }

    uint8_t Alpha(int x, int y) const { return static_cast<uint8_t>(qAlpha(Pixel(x, y))); }
    QRgb Pixel(int x, int y) const { return Scanline(y)[x]; }
    const QRgb* Scanline(int y) const { return reinterpret_cast<const QRgb*>(image_.constScanLine(y)); }
    QRgb* Scanline(int y) { return reinterpret_cast<QRgb*>(image_.scanLine(y)); }

    // The top-left width x height pixels (cut, not scaled), header and alpha kept.
    TPngImage TopLeft(int width, int height) const;

    const QImage& Image() const { return image_; }

private:
    QImage image_;
    png::Header header_;
    TPngTransparencyMode transparency_ = ptmNone;
};

// Holds a graphic (a PNG image, or nothing) and announces every change through
// OnChange. Changes made through Graphic() itself are announced with Changed().
class TPicture : public TObject {
public:
    TPicture() = default;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    TPngImage* Graphic() const { return graphic_.get(); }
    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }

    // Copies the source's graphic; a null source empties the picture.
    void Assign(const TPicture* source);
    void Assign(const TPngImage& image);

    void Changed();

    TNotifyEvent OnChange;

private:
    std::unique_ptr<TPngImage> graphic_;
};

// 24 bits per pixel (QImage::Format_RGB888).
class TBitmap {
public:
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    // Reallocates only when the size changes; the content is cleared to black either way.
    void SetSize(int width, int height);
    QImage& Image() { return image_; }
    const QImage& Image() const { return image_; }

private:
    QImage image_;
};

} // namespace platform
