/*
 * Holds the pixels of PNG pictures and bitmaps and draws them in software, with WIC decoding PNG
 * and GDI supplying regions and 32-bit pixel memory. Pictures keep straight alpha; drawing
 * premultiplies their pixels, trims the area to the painter's clip and hands each pixel to Put,
 * which blends or replaces it and stores it in the target's format. A Painter is a bare view of
 * memory owned by a TBitmap or a BackBuffer, so the owner must outlive it and must not reallocate
 * meanwhile. Pictures may share one Store until one of them is written to, and a large picture
 * stays a PNG stream there until its pixels are first read.
 */
#include "platform/win32/graphics/Native.h"

#include "platform/Exception.h"
#include "platform/win32/shell/ComPointer.h"

#include <wincodec.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

[[noreturn]] void InvalidPng()
{
    throw Exception(u"Invalid PNG image");
}

// Whether the stream carries a transparency chunk (the colour types without alpha
// that still have transparent pixels).
bool HasTransparencyChunk(std::span<const uint8_t> stream)
{
    // The stream must be at least as long as the signature, because the sizes are unsigned and the
    // subtraction below would wrap.
    size_t at = png::kSignature.size();
    // 12 bytes is the smallest chunk: a 4-byte length, a 4-byte type and a 4-byte checksum around
    // no data.
    while (stream.size() - at >= 12) {
        const uint32_t length = png::ReadBigEndian32(&stream[at]);
        const uint8_t* type = &stream[at + 4];
        if (std::memcmp(type, "tRNS", 4) == 0)
            return true;
        // PNG puts tRNS before the first IDAT, so the search can stop there. The length test keeps
        // the next position within the stream, which the unsigned subtraction in the loop
        // condition relies on.
        if (std::memcmp(type, "IDAT", 4) == 0 || length > stream.size() - at - 12)
            return false;
        at += 12 + length;
    }
    return false;
}

// One alpha strictly between 0 and 255 decides for ptmPartial. Pixels that are all fully opaque or
// fully transparent give ptmBit, even if none is transparent.
TPngTransparencyMode MaskOrPartial(const std::vector<TColor32>& pixels)
{
    for (const TColor32 pixel : pixels)
        if (const int alpha = AlphaOf(pixel); alpha != 0 && alpha != 255)
            return ptmPartial;
    return ptmBit;
}

// Scales value by numerator/255 to the nearest integer, for inputs of 0 to 255. For example, 200
// and 128 give (25600 + 127) / 255 = 100.
int Rounded(int value, int numerator)
{
    return (value * numerator + 127) / 255;
}

// Scales the colour channels by alpha, as Over expects. Alpha 0 turns any colour into 0, since 127
// / 255 is 0.
TColor32 Premultiplied(TColor32 colour)
{
    const int a = AlphaOf(colour);
    if (a == 255)
        return colour;
    return Argb(a, Rounded(RedOf(colour), a), Rounded(GreenOf(colour), a), Rounded(BlueOf(colour), a));
}

// Source over a premultiplied pixel; the source is premultiplied too.
TColor32 Over(TColor32 source, TColor32 target)
{
    const int a = AlphaOf(source);
    if (a == 255)
        return source;
    if (a == 0)
        return target;
    // The target keeps the share that the source leaves uncovered. With source alpha 128 over an
    // opaque target, rest is 127 and the new alpha is 128 + 127 = 255, so an opaque target stays
    // opaque. A source red of 100 over a red of 50 gives 100 + 25 = 125. No channel passes 255 as
    // long as the source's channels do not exceed its alpha.
    const int rest = 255 - a;
    return Argb(a + Rounded(AlphaOf(target), rest), RedOf(source) + Rounded(RedOf(target), rest),
                GreenOf(source) + Rounded(GreenOf(target), rest), BlueOf(source) + Rounded(BlueOf(target), rest));
}

// One pixel of a canvas's buffer, whatever its format, as a premultiplied TColor32.
TColor32 ReadPixel(const TCanvas::Painter& p, int x, int y)
{
    const uint8_t* row = p.bits + static_cast<ptrdiff_t>(y) * p.stride;
    switch (p.format) {
    // The two formats without alpha read as opaque, for which premultiplied and straight colours
    // are the same.
    case pf8bit: return Argb(255, row[x], row[x], row[x]);
    case pf24bit: return Argb(255, row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    case pf32bit:
    default: return reinterpret_cast<const TColor32*>(row)[x];
    }
}

// Alpha is dropped for the 8-bit and 24-bit formats, so what is stored there is the colour as it
// looks over black. The grey weights add up to 32, so a grey read by ReadPixel is written back
// unchanged.
void WritePixel(TCanvas::Painter& p, int x, int y, TColor32 premultiplied)
{
    uint8_t* row = p.bits + static_cast<ptrdiff_t>(y) * p.stride;
    switch (p.format) {
    case pf8bit:
        // The grey of a colour as Qt weighs it (11, 16, 5 of 32).
        row[x] = static_cast<uint8_t>((RedOf(premultiplied) * 11 + GreenOf(premultiplied) * 16 +
                                       BlueOf(premultiplied) * 5) / 32);
        break;
    case pf24bit:
        row[3 * x] = static_cast<uint8_t>(RedOf(premultiplied));
        row[3 * x + 1] = static_cast<uint8_t>(GreenOf(premultiplied));
        row[3 * x + 2] = static_cast<uint8_t>(BlueOf(premultiplied));
        break;
    case pf32bit:
    default: reinterpret_cast<TColor32*>(row)[x] = premultiplied; break;
    }
}

// Puts one premultiplied source pixel at a point of the drawer's coordinates, within the clip.
void Put(TCanvas::Painter& p, int x, int y, TColor32 premultiplied)
{
    // The clip is in buffer coordinates, so the origin has to be added before the test. This test
    // is the only bound on the memory access below: a clip must never reach outside the buffer.
    x += p.origin.X;
    y += p.origin.Y;
    if (x < p.clip.Left || y < p.clip.Top || x >= p.clip.Right || y >= p.clip.Bottom)
        return;
    // In cmReplace the target is not read, so a transparent source erases what was there instead
    // of leaving it.
    const TColor32 result = p.mode == cmReplace ? premultiplied : Over(premultiplied, ReadPixel(p, x, y));
    WritePixel(p, x, y, p.format == pf32bit ? result : (result | 0xFF000000u));
}

// The part of a w x h source placed at x, y (drawer's coordinates) that the clip leaves.
TRect Visible(const TCanvas::Painter& p, int x, int y, int w, int h)
{
    // The clip is applied in buffer coordinates and the result is moved back, because Put adds the
    // origin again.
    const TRect placed = Bounds(x + p.origin.X, y + p.origin.Y, w, h);
    const TRect shown = placed.Intersected(p.clip);
    return Bounds(shown.Left - p.origin.X, shown.Top - p.origin.Y, shown.Width(), shown.Height());
}

// x, y is where the top left corner of source lands, and premultipliedAt is asked for positions in
// the source image. Clipping skips pixels without shifting the picture: with source.Left 10 and x
// 100, target column 103 reads source column 13 whether or not columns 100 to 102 are visible.
void DrawPixels(TCanvas::Painter& p, int x, int y, const TRect& source, int sourceWidth,
                const std::function<TColor32(int sx, int sy)>& premultipliedAt)
{
    (void)sourceWidth;
    const TRect shown = Visible(p, x, y, source.Width(), source.Height());
    for (int ty = shown.Top; ty < shown.Bottom; ++ty)
        for (int tx = shown.Left; tx < shown.Right; ++tx)
            Put(p, tx, ty, premultipliedAt(source.Left + tx - x, source.Top + ty - y));
}

std::unique_ptr<TCanvas::Painter> PainterOver(TBitmap& target)
{
    auto painter = std::make_unique<TCanvas::Painter>();
    auto& data = NativeAccess::Bitmap(target);
    // A 32-bit bitmap has its pixels in a DIB section behind bits; the other formats leave bits
    // null and use memory.
    painter->bits = data.bits ? data.bits : data.memory.data();
    painter->stride = data.Stride();
    painter->width = data.width;
    painter->height = data.height;
    painter->format = target.PixelFormat();
    // The clip spans the whole bitmap, which keeps Put within its memory; for an empty bitmap it
    // is empty and nothing is touched.
    painter->clip = Bounds(0, 0, data.width, data.height);
    return painter;
}

} // namespace

// --- regions ---

TRegion::Data::Data() : region(::CreateRectRgn(0, 0, 0, 0)) {}
// CombineRgn needs an existing region as its destination, hence the delegation to the default
// constructor first.
TRegion::Data::Data(const Data& other) : Data() { ::CombineRgn(region, other.region, nullptr, RGN_COPY); }
TRegion::Data& TRegion::Data::operator=(const Data& other)
{
    ::CombineRgn(region, other.region, nullptr, RGN_COPY);
    return *this;
}
TRegion::Data::~Data() { ::DeleteObject(region); }

TRegion::TRegion() : data_(std::make_unique<Data>()) {}
TRegion::TRegion(const TRect& rect) : data_(std::make_unique<Data>())
{
    // For an empty rectangle the region stays the empty one that Data created.
    if (!rect.IsEmpty())
        ::SetRectRgn(data_->region, rect.Left, rect.Top, rect.Right, rect.Bottom);
}
TRegion::TRegion(const TRegion& other) : data_(std::make_unique<Data>(*other.data_)) {}
TRegion::~TRegion() = default;

TRegion& TRegion::operator=(const TRegion& other)
{
    *data_ = *other.data_;
    return *this;
}

bool TRegion::IsEmpty() const
{
    RECT box;
    return ::GetRgnBox(data_->region, &box) == NULLREGION;
}

// PtInRegion leaves out the right and bottom edges: a region from 0, 0 to 10, 10 contains 9, 9 but
// not 10, 10.
bool TRegion::Contains(TPoint point) const { return ::PtInRegion(data_->region, point.X, point.Y) != FALSE; }

TRegion& TRegion::operator+=(const TRect& rect)
{
    return *this += TRegion(rect);
}

TRegion& TRegion::operator+=(const TRegion& other)
{
    ::CombineRgn(data_->region, data_->region, other.data_->region, RGN_OR);
    return *this;
}

TRegion& TRegion::operator^=(const TRegion& other)
{
    ::CombineRgn(data_->region, data_->region, other.data_->region, RGN_XOR);
    return *this;
}

// Works on a fresh region, so neither operand changes.
TRegion TRegion::operator-(const TRegion& other) const
{
    TRegion difference;
    ::CombineRgn(difference.data_->region, data_->region, other.data_->region, RGN_DIFF);
    return difference;
}

// --- PNG images ---

void TPngImage::Data::Detach()
{
    // Called before any write, so that pictures sharing the store do not see the change. A missing
    // store or a sole owner needs no copy.
    if (store && store.use_count() > 1) {
        // Decoding before the copy leaves the pixels in the shared store as well. Copying first
        // would duplicate the PNG stream and make both sides decode it.
        Pixels();
        store = std::make_shared<Store>(*store);
    }
}

namespace win32 {

// Gives straight, not premultiplied, alpha with the top row first. When it returns false the
// output arguments may already have been changed, so callers must not use them.
bool DecodePng(std::span<const uint8_t> stream, int& width, int& height, std::vector<TColor32>& pixels)
{
    // WIC takes the length as a 32-bit DWORD, so a longer stream would be cut by the cast below.
    if (stream.size() > 0xFFFFFFFFu)
        return false;
    // This fails if the thread already runs in another apartment mode; COM is usable then, so
    // decoding goes on and only the matching CoUninitialize is left out.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool decoded = false;
    {
        // The inner block makes these pointers release their objects before CoUninitialize runs.
        ComPointer<IWICImagingFactory> factory;
        ComPointer<IWICStream> memory;
        ComPointer<IWICBitmapDecoder> decoder;
        ComPointer<IWICBitmapFrameDecode> frame;
        ComPointer<IWICBitmapSource> converted;
        UINT w = 0, h = 0;
        if (SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Out()))) &&
            SUCCEEDED(factory->CreateStream(memory.Out())) &&
            SUCCEEDED(memory->InitializeFromMemory(const_cast<BYTE*>(stream.data()), static_cast<DWORD>(stream.size()))) &&
            SUCCEEDED(factory->CreateDecoderFromStream(memory.Get(), &GUID_ContainerFormatPng,
                                                       WICDecodeMetadataCacheOnDemand, decoder.Out())) &&
            SUCCEEDED(decoder->GetFrame(0, frame.Out())) &&
            SUCCEEDED(::WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.Get(), converted.Out())) &&
            SUCCEEDED(converted->GetSize(&w, &h)) && w > 0 && h > 0 && w <= 0x8000 && h <= 0x8000) {
            pixels.assign(static_cast<size_t>(w) * h, 0);
            // 32bppBGRA in memory is 0xAARRGGBB as a little-endian word: one TColor32.
            decoded = SUCCEEDED(converted->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size() * 4),
                                                      reinterpret_cast<BYTE*>(pixels.data())));
            width = static_cast<int>(w);
            height = static_cast<int>(h);
        }
    }
    // S_FALSE, meaning COM was already initialized on this thread, counts as success and needs its
    // CoUninitialize too.
    if (SUCCEEDED(com))
        ::CoUninitialize();
    return decoded;
}

} // namespace win32

namespace {
// Pictures decoded to at least this many bytes are kept as their PNG stream until read.
constexpr size_t kDecodedOnDemand = 1024 * 1024;
} // namespace

// Needs a store, so callers check Empty() first. Although const, it replaces the stream by pixels
// in the store, for all pictures that share it. Which of them triggers this does not matter,
// because the alpha flag is only cleared after detaching.
std::vector<TColor32>& TPngImage::Data::Pixels() const
{
    Store& held = *store;
    if (!held.stream.empty()) {
        int w = 0, h = 0;
        std::vector<TColor32> pixels;
        // The stream decoded once already when it was loaded: only a lack of memory makes
        // this fail, and the picture is then transparent rather than of another size.
        if (!win32::DecodePng(held.stream, w, h, pixels) || w != width || h != height)
            pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
        else if (!alpha)
            for (TColor32& pixel : pixels)
                pixel |= 0xFF000000u;
        held.pixels = std::move(pixels);
        // An empty stream marks the store as decoded. It is dropped after a failure too, so
        // decoding is not tried again. Assigning a new vector also gives up the old one's memory.
        held.stream = std::vector<uint8_t>();
    }
    return held.pixels;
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

bool TPngImage::Empty() const { return !data_->store || data_->width == 0; }
int TPngImage::Width() const { return data_->width; }
int TPngImage::Height() const { return data_->height; }
bool TPngImage::KeepsAlpha() const { return data_->alpha; }

// Reads without detaching, so the row may belong to several pictures. The image must not be empty,
// and y is not checked.
const TColor32* TPngImage::Scanline(int y) const
{
    return data_->Pixels().data() + static_cast<size_t>(y) * static_cast<size_t>(data_->width);
}

TColor32* TPngImage::Scanline(int y)
{
    // Detaching comes first: a pointer taken before it would lead into the store still shared with
    // other pictures.
    data_->Detach();
    return data_->Pixels().data() + static_cast<size_t>(y) * static_cast<size_t>(data_->width);
}

bool TPngImage::SharesPixels(const TPngImage& other) const
{
    return data_->store && data_->store == other.data_->store;
}

// Reads the PNG that starts at position; bytes after its end are ignored. Everything is built in
// locals and assigned at the end, so when InvalidPng throws, the image keeps its former content.
void TPngImage::LoadFromStream(std::span<const uint8_t> bytes, size_t position)
{
    const auto length = png::StreamLength(bytes, position);
    const auto header = png::ReadHeader(bytes, position);
    if (!length || !header)
        InvalidPng();
    const auto stream = bytes.subspan(position, *length);
    Data decoded;
    decoded.store = std::make_shared<Data::Store>();
    std::vector<TColor32>& pixels = decoded.store->pixels;
    if (!win32::DecodePng(stream, decoded.width, decoded.height, pixels))
        InvalidPng();
    // An alpha channel counts as ptmPartial without looking at the pixels. Only a tRNS chunk leads
    // to the scan in MaskOrPartial, which has to run before the pixels may be dropped below.
    const bool alphaChannel = png::HasAlpha(header->colorType);
    decoded.alpha = alphaChannel || HasTransparencyChunk(stream);
    if (!decoded.alpha)
        for (TColor32& pixel : pixels)
            pixel |= 0xFF000000u;
    const TPngTransparencyMode transparency =
        alphaChannel ? ptmPartial : (decoded.alpha ? MaskOrPartial(pixels) : ptmNone);
    // A 512 x 512 picture takes 512 * 512 * 4 = 1048576 bytes, just reaching the limit, so it is
    // kept as a stream; one of 511 x 512 keeps its pixels.
    if (pixels.size() * sizeof(TColor32) >= kDecodedOnDemand) {
        // The bytes are copied because the span refers to the caller's memory, which may be gone
        // when Pixels decodes them.
        decoded.store->stream.assign(stream.begin(), stream.end());
        pixels = std::vector<TColor32>();
    }
    *data_ = std::move(decoded);
    header_ = *header;
    transparency_ = transparency;
}

// Raises alpha to 255 without touching the colours, so a pixel that was invisible shows whatever
// colour is stored in it.
void TPngImage::RemoveTransparency()
{
    if (data_->alpha && data_->store) {
        // Detaching leaves the pictures that shared the store transparent. The call to Pixels then
        // uses up any pending stream, so no later decoding can bring the old alpha back.
        data_->Detach();
        for (TColor32& pixel : data_->Pixels())
            pixel |= 0xFF000000u;
        data_->alpha = false;
    }
    if (header_.colorType == png::kTruecolorAlpha)
        header_.colorType = png::kTruecolor;
    else if (header_.colorType == png::kGrayscaleAlpha)
        header_.colorType = png::kGrayscale;
    transparency_ = ptmNone;
}

// Changes only the header and the transparency mode, since the pixels are held as 32-bit colours
// whatever the PNG's own type. Returns false if nothing was changed.
bool TPngImage::ConvertToTruecolor()
{
    if (Empty() || (png::IsTruecolor(header_.colorType) && header_.bitDepth == 8))
        return false;
    header_.bitDepth = 8;
    header_.colorType = data_->alpha ? png::kTruecolorAlpha : png::kTruecolor;
    // The bit mode is not carried over: a picture with ptmBit becomes ptmPartial here, in line
    // with its new alpha channel.
    transparency_ = data_->alpha ? ptmPartial : ptmNone;
    return true;
}

// The size is clamped to the picture, so asking 200 x 20 of a 100 x 50 picture gives 100 x 20. The
// alpha flag and transparency mode are those of the whole picture and are not worked out anew for
// the part.
TPngImage TPngImage::TopLeft(int width, int height) const
{
    TPngImage part = *this;
    width = std::clamp(width, 0, Width());
    height = std::clamp(height, 0, Height());
    auto store = std::make_shared<Data::Store>();
    store->pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        std::copy_n(Scanline(y), width, store->pixels.data() + static_cast<size_t>(y) * width);
    // The part gets a store of its own; if either side is 0 it gets none, and both sides become 0
    // so that Empty() holds.
    part.data_->store = width > 0 && height > 0 ? store : nullptr;
    part.data_->width = part.data_->store ? width : 0;
    part.data_->height = part.data_->store ? height : 0;
    part.header_.width = static_cast<uint32_t>(part.Width());
    part.header_.height = static_cast<uint32_t>(part.Height());
    return part;
}

// --- bitmaps ---

int TBitmap::Data::Stride() const
{
    switch (format) {
    case pf8bit: return width;
    case pf24bit: return width * 3;
    case pf32bit:
    default: return width * 4;
    }
}

// Leaves format as it is and returns the rest to the empty state, in which a width of 0 stands for
// no pixels.
void TBitmap::Data::Release()
{
    if (section)
        ::DeleteObject(section);
    section = nullptr;
    bits = nullptr;
    memory.clear();
    width = height = 0;
}

void TBitmap::Data::Allocate(TPixelFormat format, int w, int h)
{
    // Has to come before the new size is set, because it resets width and height.
    Release();
    this->format = format;
    width = w;
    height = h;
    if (format == pf32bit) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h; // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* pixels = nullptr;
        section = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
        if (!section)
            throw Exception(u"Out of system resources: no bitmap of that size");
        bits = static_cast<uint8_t*>(pixels);
    } else {
        memory.assign(static_cast<size_t>(Stride()) * h, 0);
    }
}

TBitmap::Data::Data(const Data& other)
{
    *this = other;
}

TBitmap::Data& TBitmap::Data::operator=(const Data& other)
{
    // Without this test, Allocate would free the very pixels that are to be copied.
    if (this == &other)
        return *this;
    // An empty bitmap cannot go through Allocate, since CreateDIBSection fails for a size of 0.
    if (other.width == 0) {
        Release();
        format = other.format;
        return *this;
    }
    Allocate(other.format, other.width, other.height);
    if (section)
        std::memcpy(bits, other.bits, static_cast<size_t>(width) * height * 4);
    else
        memory = other.memory;
    return *this;
}

TBitmap::Data::~Data() { Release(); }

TBitmap::TBitmap(TPixelFormat format) : data_(std::make_unique<Data>()), format_(format) {}
TBitmap::TBitmap(const TBitmap& other) : data_(std::make_unique<Data>(*other.data_)), format_(other.format_) {}
TBitmap::~TBitmap() = default;

TBitmap& TBitmap::operator=(const TBitmap& other)
{
    *data_ = *other.data_;
    format_ = other.format_;
    return *this;
}

bool TBitmap::Empty() const { return data_->width == 0; }
int TBitmap::Width() const { return data_->width; }
int TBitmap::Height() const { return data_->height; }

// The pointer holds until the bitmap is reallocated or released; y is not checked.
void* TBitmap::ScanLine(int y)
{
    uint8_t* base = data_->bits ? data_->bits : data_->memory.data();
    return base + static_cast<ptrdiff_t>(y) * data_->Stride();
}

const void* TBitmap::ScanLine(int y) const
{
    const uint8_t* base = data_->bits ? data_->bits : data_->memory.data();
    return base + static_cast<ptrdiff_t>(y) * data_->Stride();
}

// Clears the bitmap even if the size stays the same. In that case the memory is reused, so
// existing painters and row pointers remain valid; any other size invalidates them.
void TBitmap::SetSize(int width, int height)
{
    if (width <= 0 || height <= 0) {
        // format_ is untouched, so a later call with a real size allocates the same format again.
        data_->Release();
        return;
    }
    if (data_->width != width || data_->height != height)
        data_->Allocate(format_, width, height);
    // Black: zero bytes in every format but the 32-bit one, where black is opaque.
    if (format_ == pf32bit) {
        auto* pixels = reinterpret_cast<TColor32*>(data_->bits);
        std::fill_n(pixels, static_cast<size_t>(width) * height, 0xFF000000u);
    } else {
        std::fill(data_->memory.begin(), data_->memory.end(), uint8_t{0});
    }
}

// --- canvas ---

TCanvas::TCanvas(TBitmap& target) : painter_(PainterOver(target)) {}
TCanvas::TCanvas(std::unique_ptr<Painter> painter) : painter_(std::move(painter)) {}
TCanvas::~TCanvas() = default;

void TCanvas::SetCopyMode(TCopyMode mode) { painter_->mode = mode; }

void TCanvas::Draw(int x, int y, const TPngImage& image)
{
    DrawPart(x, y, image, Bounds(0, 0, image.Width(), image.Height()));
}

// Pixels of a 32-bit bitmap are taken as already premultiplied, unlike those of a TPngImage, which
// DrawPart converts.
void TCanvas::Draw(int x, int y, const TBitmap& bitmap)
{
    if (bitmap.Empty())
        return;
    const TPixelFormat format = bitmap.PixelFormat();
    DrawPixels(*painter_, x, y, Bounds(0, 0, bitmap.Width(), bitmap.Height()), bitmap.Width(),
               [&](int sx, int sy) -> TColor32 {
                   const auto* row = static_cast<const uint8_t*>(bitmap.ScanLine(sy));
                   switch (format) {
                   case pf8bit: return Argb(255, row[sx], row[sx], row[sx]);
                   case pf24bit: return Argb(255, row[3 * sx], row[3 * sx + 1], row[3 * sx + 2]);
                   case pf32bit:
                   default: return reinterpret_cast<const TColor32*>(row)[sx];
                   }
               });
}

void TCanvas::DrawPart(int x, int y, const TPngImage& image, const TRect& source)
{
    if (image.Empty())
        return;
    const TRect part = source.Intersected(Bounds(0, 0, image.Width(), image.Height()));
    if (part.IsEmpty())
        return;
    // When source reaches outside the image, the target moves by the part cut off: with
    // source.Left -5 and x 20, part.Left is 0 and drawing starts at 25.
    DrawPixels(*painter_, x + part.Left - source.Left, y + part.Top - source.Top, part, image.Width(),
               [&](int sx, int sy) { return Premultiplied(image.Pixel(sx, sy)); });
}

// Takes the nearest source pixel, rounding down, with no smoothing. The scale comes from the full
// target rather than its visible part, so clipping does not change the picture.
void TCanvas::StretchDraw(const TRect& target, const TPngImage& image)
{
    if (image.Empty() || target.IsEmpty())
        return;
    const TRect shown = Visible(*painter_, target.Left, target.Top, target.Width(), target.Height());
    for (int ty = shown.Top; ty < shown.Bottom; ++ty) {
        const int sy = static_cast<int>(static_cast<int64_t>(ty - target.Top) * image.Height() / target.Height());
        for (int tx = shown.Left; tx < shown.Right; ++tx) {
            // Four source columns stretched over ten: offset 5 reads column 20 / 10 = 2 and the
            // last offset, 9, reads 36 / 10 = 3, so the index stays below the image width. The
            // product is 64-bit so that large sizes do not overflow.
            const int sx = static_cast<int>(static_cast<int64_t>(tx - target.Left) * image.Width() / target.Width());
            Put(*painter_, tx, ty, Premultiplied(image.Pixel(sx, sy)));
        }
    }
}

// colour has straight alpha and is premultiplied once for all pixels. A translucent colour blends
// with the target unless the mode is cmReplace.
void TCanvas::FillRect(const TRect& rect, TColor32 colour)
{
    const TColor32 premultiplied = Premultiplied(colour);
    const TRect shown = Visible(*painter_, rect.Left, rect.Top, rect.Width(), rect.Height());
    for (int y = shown.Top; y < shown.Bottom; ++y)
        for (int x = shown.Left; x < shown.Right; ++x)
            Put(*painter_, x, y, premultiplied);
}

// --- the composing buffer of a window ---

namespace win32 {

// Sizes below 1 are raised to 1, because CreateDIBSection cannot make an empty bitmap.
BackBuffer::BackBuffer(int width, int height) : width_(std::max(width, 1)), height_(std::max(height, 1))
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width_;
    // A negative height puts the top row first in memory, as Row and the painter's stride expect.
    info.bmiHeader.biHeight = -height_;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    dc_ = ::CreateCompatibleDC(nullptr);
    section_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!dc_ || !section_)
        throw Exception(u"Out of system resources: no buffer for the window");
    bits_ = static_cast<uint8_t*>(pixels);
    // With the section selected, GDI output to dc_ and direct writes through bits_ reach the same
    // pixels. The previous bitmap is kept for the destructor.
    previous_ = ::SelectObject(dc_, section_);
}

// The old bitmap goes back first, since GDI does not delete a bitmap that is still selected into a
// device context.
BackBuffer::~BackBuffer()
{
    ::SelectObject(dc_, previous_);
    ::DeleteObject(section_);
    ::DeleteDC(dc_);
}

// Overwrites without blending. Row does no bounds check, so the area is first cut to what the
// buffer covers.
void BackBuffer::Clear(const TRect& area, TColor32 premultiplied)
{
    const TRect part = area.Intersected(Covered());
    for (int y = part.Top; y < part.Bottom; ++y)
        std::fill_n(const_cast<TColor32*>(Row(part.Left, y)), static_cast<size_t>(part.Width()), premultiplied);
}

// x and y are window coordinates. With the origin at 10, 20 and a width of 100, Row(15, 22) lies 2
// * 100 * 4 = 800 bytes plus 5 pixels into the buffer.
const TColor32* BackBuffer::Row(int x, int y) const
{
    return reinterpret_cast<const TColor32*>(bits_ + static_cast<ptrdiff_t>(y - origin_.Y) * width_ * 4) +
           (x - origin_.X);
}

// clip is given in window coordinates. The painter borrows the bits and the device context and
// takes the origin as it is now, so it must not outlive the buffer.
std::unique_ptr<TCanvas::Painter> BackBuffer::Painter(const TRect& clip) const
{
    auto painter = std::make_unique<TCanvas::Painter>();
    painter->bits = bits_;
    painter->stride = width_ * 4;
    painter->width = width_;
    painter->height = height_;
    painter->format = pf32bit;
    // The painter's coordinates are the buffer's: the window's, less the origin.
    painter->origin = TPoint{} - origin_;
    // Cutting the clip to the covered area keeps Put inside the buffer; the shift by the origin
    // then brings it into buffer coordinates.
    const TRect shown = clip.Intersected(Covered());
    painter->clip = Bounds(shown.Left - origin_.X, shown.Top - origin_.Y, shown.Width(), shown.Height());
    painter->dc = dc_;
    return painter;
}

} // namespace win32

} // namespace platform
