/*
 * Tells whether the PNG at a given position in a range of bytes can really be decoded, by having
 * the system decode it and dropping the pixels. PngDecodes measures the stream and reads its
 * header with the layer's own PNG code, then enters COM and hands over exactly that slice. The
 * helper's scoped pointers release their objects when it returns, which is before COM is left.
 */
#include "platform/PngCheck.h"

#include "platform/graphics/PngStream.h"

// COM's headers need the window API's types, which the build leaves out by default.
#undef NOUSER
#undef NOGDI
#include <windows.h>
#include <wincodec.h>

#include <vector>

// Windows Imaging Component, the system's own decoder, decodes the whole image.

namespace platform {

namespace {

template <class Interface>
class ComPointer {
public:
    ComPointer() = default;
    ~ComPointer()
    {
        if (pointer_)
            pointer_->Release();
    }
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    // Overwrites the pointer without a Release, so it is for a pointer that is still empty.
    Interface** out() { return &pointer_; }

private:
    Interface* pointer_ = nullptr;
};

bool DecodeWithImagingComponent(std::span<const uint8_t> stream)
{
    ComPointer<IWICImagingFactory> factory;
    ComPointer<IWICStream> memory;
    ComPointer<IWICBitmapDecoder> decoder;
    ComPointer<IWICBitmapFrameDecode> frame;
    ComPointer<IWICBitmapSource> converted;
    // The memory stream reads the caller's bytes in place, so they must outlive it. Each step uses
    // what earlier ones made, and the first failure ends the chain.
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory.out()))) ||
        FAILED(factory->CreateStream(memory.out())) ||
        FAILED(memory->InitializeFromMemory(const_cast<BYTE*>(stream.data()), static_cast<DWORD>(stream.size()))) ||
        FAILED(factory->CreateDecoderFromStream(memory.get(), &GUID_ContainerFormatPng, WICDecodeMetadataCacheOnDemand,
                                                decoder.out())) ||
        FAILED(decoder->GetFrame(0, frame.out())) ||
        FAILED(::WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), converted.out())))
        return false;
    UINT width = 0, height = 0;
    // With at most 16384 pixels a side the buffer is at most 16384 * 16384 * 4 bytes, 1 GiB, which
    // fits the UINT that CopyPixels takes.
    if (FAILED(converted->GetSize(&width, &height)) || width == 0 || height == 0 || width > 0x4000 || height > 0x4000)
        return false;
    std::vector<BYTE> pixels(static_cast<size_t>(width) * height * 4);
    // Asking for the pixels forces the decoding, so damaged image data behind a good header may
    // fail only here.
    return SUCCEEDED(converted->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data()));
}

} // namespace

bool PngDecodes(std::span<const uint8_t> bytes, size_t position)
{
    const auto length = png::StreamLength(bytes, position);
    if (!length || !png::ReadHeader(bytes, position) || *length > 0xFFFFFFFFu)
        return false;
    // A thread already in another COM mode gets a failure here and can still use COM; only a
    // success, S_FALSE included, has to be balanced by CoUninitialize.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const bool decodes = DecodeWithImagingComponent(bytes.subspan(position, *length));
    if (SUCCEEDED(com))
        ::CoUninitialize();
    return decodes;
}

} // namespace platform
