#pragma once
// The Windows objects behind the graphics and controls layer: GDI regions, pixel
// buffers (32-bit premultiplied DIB sections for bitmaps), and the painter a canvas
// draws with. For the layer's own Windows side and its tests; units never include this.

// The build leaves the window API out by default; the window's own files ask for it.
#undef NOUSER
#undef NOGDI
#include <windows.h>

#include "platform/graphics/Controls.h"
#include "platform/graphics/Forms.h"
#include "platform/graphics/Graphics.h"

#include <memory>
#include <vector>

namespace platform {

struct TRegion::Data {
    Data();
    Data(const Data& other);
    Data& operator=(const Data& other);
    ~Data();
    HRGN region;
};

// Pixels as TColor32, not premultiplied; shared between copies until one is written.
// A large picture keeps its PNG stream instead, once decoded to check it, and is decoded
// again when its pixels are first read: the Start button's hovered strip, for one, is
// not held decoded until the pointer comes over the button.
struct TPngImage::Data {
    struct Store {
        std::vector<TColor32> pixels;
        std::vector<uint8_t> stream; // the PNG while the pixels wait to be decoded
    };
    std::shared_ptr<Store> store;
    int width = 0;
    int height = 0;
    bool alpha = false; // the image has any transparency
    void Detach();
    // The pixels, decoded now if they were not yet.
    std::vector<TColor32>& Pixels() const;
};

// A bitmap's pixels: pf32bit in a top-down DIB section (so that GDI can draw on it and
// hand it to the screen), the other formats in plain memory.
struct TBitmap::Data {
    Data() = default;
    Data(const Data& other);
    Data& operator=(const Data& other);
    ~Data();
    void Allocate(TPixelFormat format, int width, int height);
    void Release();
    int Stride() const;

    TPixelFormat format = pf24bit;
    int width = 0;
    int height = 0;
    HBITMAP section = nullptr;
    uint8_t* bits = nullptr;
    std::vector<uint8_t> memory;
};

// Where a canvas draws: a pixel buffer in one of the bitmap formats, the part of it the
// drawing may touch, the origin of the drawer's coordinates, and a device context over
// the same pixels for text (32-bit buffers only).
struct TCanvas::Painter {
    uint8_t* bits = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
    TPixelFormat format = pf32bit;
    TPoint origin;
    TRect clip;
    TCopyMode mode = cmBlend;
    HDC dc = nullptr;
};

struct NativeAccess {
    static HRGN Region(const TRegion& region) { return region.data_->region; }
    static const TPngImage::Data& Image(const TPngImage& image) { return *image.data_; }
    static TBitmap::Data& Bitmap(TBitmap& bitmap) { return *bitmap.data_; }
    static TCanvas::Painter& Painter(TCanvas& canvas) { return *canvas.painter_; }
    static FormWindow* WindowOf(const TForm& form) { return form.window_; }
    static HWND Window(const TForm& form);                    // Forms.cpp
    static HWND Window(const TGraphicControl& control);       // Controls.cpp: its own child window, made when asked
    static TForm* Owner(const TGraphicControl& control);
    static ControlWidget& Widget(const TGraphicControl& control) { return *control.widget_; }
};

namespace win32 {

inline RECT ToRECT(const TRect& rect) { return RECT{rect.Left, rect.Top, rect.Right, rect.Bottom}; }
inline TRect FromRECT(const RECT& rect) { return TRect{rect.left, rect.top, rect.right, rect.bottom}; }

// A device context of the screen's kind with a 32-bit top-down DIB section selected into
// it, for composing a window's pixels before they go to the screen. The buffer stands
// for a rectangle of the window whose top-left corner is Origin(): it may be as large as
// the window or only as large as the part being painted.
class BackBuffer {
public:
    BackBuffer(int width, int height);
    ~BackBuffer();
    BackBuffer(const BackBuffer&) = delete;
    BackBuffer& operator=(const BackBuffer&) = delete;
    HDC Dc() const { return dc_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Where the buffer lies in the window.
    TPoint Origin() const { return origin_; }
    void SetOrigin(TPoint origin) { origin_ = origin; }
    // The window's rectangle the buffer holds.
    TRect Covered() const { return Bounds(origin_.X, origin_.Y, width_, height_); }
    // A painter in the window's coordinates over the buffer, clipped to clip (window
    // coordinates) and to the buffer.
    std::unique_ptr<TCanvas::Painter> Painter(const TRect& clip) const;
    // Fills the part of the area (window coordinates) that the buffer holds.
    void Clear(const TRect& area, TColor32 premultiplied);
    void Clear(TColor32 premultiplied) { Clear(Covered(), premultiplied); }
    // The pixels of one row of the window, from its column x; both inside Covered().
    const TColor32* Row(int x, int y) const;

private:
    int width_;
    int height_;
    TPoint origin_;
    HDC dc_ = nullptr;
    HBITMAP section_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    uint8_t* bits_ = nullptr;
};

// Decodes a PNG stream with Windows Imaging Component to unpremultiplied 0xAARRGGBB
// pixels; false when it does not decode.
bool DecodePng(std::span<const uint8_t> stream, int& width, int& height, std::vector<TColor32>& pixels);

} // namespace win32

} // namespace platform
