#pragma once
// The framework's graphics as the units use them: points, rectangles and regions, the
// PNG image, the picture that holds one and reports its changes, the bitmap used for
// off-screen composition and masks, and the canvas that draws on either. The pixels
// live in the system's image objects, which this header does not name.

#include "platform/PngStream.h"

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

// One pixel as 0xAARRGGBB.
using TColor32 = uint32_t;

constexpr int AlphaOf(TColor32 colour) { return static_cast<int>(colour >> 24); }
constexpr int RedOf(TColor32 colour) { return static_cast<int>((colour >> 16) & 0xFF); }
constexpr int GreenOf(TColor32 colour) { return static_cast<int>((colour >> 8) & 0xFF); }
constexpr int BlueOf(TColor32 colour) { return static_cast<int>(colour & 0xFF); }
constexpr TColor32 Argb(int alpha, int red, int green, int blue)
{
    return (TColor32(alpha & 0xFF) << 24) | (TColor32(red & 0xFF) << 16) | (TColor32(green & 0xFF) << 8) |
           TColor32(blue & 0xFF);
}
inline constexpr TColor32 clWhite = 0xFFFFFFFFu;

struct TPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const TPoint&) const = default;
    TPoint operator+(TPoint other) const { return {X + other.X, Y + other.Y}; }
    TPoint operator-(TPoint other) const { return {X - other.X, Y - other.Y}; }
};

// A rectangle by its edges; Right and Bottom are exclusive.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    TPoint TopLeft() const { return {Left, Top}; }
    // The middle pixel, halves rounded towards the top-left.
    TPoint CenterPoint() const { return {(Left + Right - 1) / 2, (Top + Bottom - 1) / 2}; }
    // Where the two overlap; an empty rectangle when they do not.
    TRect Intersected(const TRect& other) const;
    bool operator==(const TRect&) const = default;
};

inline TRect Bounds(int left, int top, int width, int height)
{
    return {left, top, left + width, top + height};
}

inline TRect TRect::Intersected(const TRect& other) const
{
    const TRect common{Left > other.Left ? Left : other.Left, Top > other.Top ? Top : other.Top,
                       Right < other.Right ? Right : other.Right, Bottom < other.Bottom ? Bottom : other.Bottom};
    return common.IsEmpty() ? TRect{} : common;
}

// A set of pixels made of rectangles: a window's shape.
class TRegion {
public:
    TRegion();
    explicit TRegion(const TRect& rect);
    TRegion(const TRegion& other);
    TRegion& operator=(const TRegion& other);
    ~TRegion();

    bool IsEmpty() const;
    bool Contains(TPoint point) const;

    TRegion& operator+=(const TRect& rect);
    TRegion& operator+=(const TRegion& other);
    TRegion& operator^=(const TRegion& other);
    TRegion operator-(const TRegion& other) const;

private:
    friend struct NativeAccess;
    struct Data;
    std::unique_ptr<Data> data_;
};

enum TPngTransparencyMode { ptmNone, ptmBit, ptmPartial };

// A decoded PNG image. Pixels are kept at 8 bits per channel, not premultiplied (so
// stored colour values survive untouched), with alpha when the image has any
// transparency and fully opaque otherwise; either way a pixel is one TColor32.
// Copies share their pixels until one of them is written.
class TPngImage : public TObject {
public:
    TPngImage();
    TPngImage(const TPngImage& other);
    TPngImage& operator=(const TPngImage& other);
    ~TPngImage() override;

    bool Empty() const;
    int Width() const;
    int Height() const;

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
    // Whether the kept pixels carry alpha; without, every pixel is opaque.
    bool KeepsAlpha() const;

    uint8_t Alpha(int x, int y) const { return static_cast<uint8_t>(AlphaOf(Pixel(x, y))); }
    TColor32 Pixel(int x, int y) const { return Scanline(y)[x]; }
    const TColor32* Scanline(int y) const;
    TColor32* Scanline(int y);

    // The top-left width x height pixels (cut, not scaled), header and alpha kept.
    TPngImage TopLeft(int width, int height) const;

    // Whether both hold the very same pixels (one is an unwritten copy of the other).
    bool SharesPixels(const TPngImage& other) const;

private:
    friend struct NativeAccess;
    struct Data;
    std::unique_ptr<Data> data_;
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

// pf8bit: one grey byte a pixel; pf24bit: three bytes, red first; pf32bit: one
// TColor32 a pixel, premultiplied by its alpha.
enum TPixelFormat { pf8bit, pf24bit, pf32bit };

class TBitmap {
public:
    explicit TBitmap(TPixelFormat format = pf24bit);
    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);
    ~TBitmap();

    TPixelFormat PixelFormat() const { return format_; }
    bool Empty() const;
    int Width() const;
    int Height() const;
    // Reallocates only when the size changes; the content is cleared to black either
    // way. A size without area empties the bitmap.
    void SetSize(int width, int height);
    // Row y in the pixel format's layout.
    void* ScanLine(int y);
    const void* ScanLine(int y) const;

private:
    friend struct NativeAccess;
    struct Data;
    std::unique_ptr<Data> data_;
    TPixelFormat format_;
};

// How drawn pixels meet those beneath: blended by their alpha, or put in place as
// they are (alpha included).
enum TCopyMode { cmBlend, cmReplace };

// Draws on a bitmap (while the canvas lives) or on a control or form (handed to
// their Paint). Blends by default.
class TCanvas {
public:
    explicit TCanvas(TBitmap& target);
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    void SetCopyMode(TCopyMode mode);
    void Draw(int x, int y, const TPngImage& image);
    void Draw(int x, int y, const TBitmap& bitmap);
    // The source rectangle of the image, unscaled, with its top-left corner at x, y.
    void DrawPart(int x, int y, const TPngImage& image, const TRect& source);
    // The whole image scaled into the target rectangle.
    void StretchDraw(const TRect& target, const TPngImage& image);
    void FillRect(const TRect& rect, TColor32 colour);

    struct Painter;
    explicit TCanvas(std::unique_ptr<Painter> painter);

private:
    friend struct NativeAccess;
    std::unique_ptr<Painter> painter_;
};

} // namespace platform
