#include "platform/win32/graphics/Widgets.h"

#include "platform/graphics/Label.h"

namespace platform {

namespace {

// Texts whose first strong character reads right to left (Arabic, Hebrew) are laid out
// from the right, as the system's own controls do.
bool ReadsRightToLeft(const UnicodeString& text)
{
    for (const char16_t c : text) {
        if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF))
            return true;
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= 0x00C0 && c <= 0x024F))
            return false;
    }
    return false;
}

// The label's font, selected into a device context for as long as it lives.
class SelectedFont {
public:
    SelectedFont(HDC dc, const ControlWidget& widget) : dc_(dc)
    {
        const std::wstring face(widget.fontFace.begin(), widget.fontFace.end());
        font_ = ::CreateFontW(-widget.fontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                              face.substr(0, LF_FACESIZE - 1).c_str());
        previous_ = ::SelectObject(dc_, font_);
    }
    ~SelectedFont()
    {
        ::SelectObject(dc_, previous_);
        ::DeleteObject(font_);
    }
    SelectedFont(const SelectedFont&) = delete;
    SelectedFont& operator=(const SelectedFont&) = delete;

private:
    HDC dc_;
    HFONT font_;
    HGDIOBJ previous_;
};

int TextWidth(HDC dc, const std::wstring& text)
{
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

// A line longer than the label (a deep path) loses its middle to "…", so that both
// what is being done and the file's own name stay readable.
std::wstring Elided(HDC dc, const std::wstring& text, int width)
{
    if (TextWidth(dc, text) <= width)
        return text;
    // The most characters kept, half from each end, that still fit.
    size_t low = 0, high = text.size();
    std::wstring best = L"\u2026";
    while (low < high) {
        const size_t keep = (low + high + 1) / 2;
        const size_t head = (keep + 1) / 2;
        const std::wstring candidate = text.substr(0, head) + L"\u2026" + text.substr(text.size() - (keep - head));
        if (TextWidth(dc, candidate) <= width) {
            best = candidate;
            low = keep;
        } else {
            high = keep - 1;
        }
    }
    return best;
}

std::wstring Wide(const UnicodeString& text) { return std::wstring(text.begin(), text.end()); }

} // namespace

void TLabel::SetFontFace(const UnicodeString& face)
{
    NativeAccess::Widget(*this).fontFace = face;
    Invalidate();
}

void TLabel::SetFontHeight(int pixels)
{
    NativeAccess::Widget(*this).fontHeight = pixels;
    Invalidate();
}

UnicodeString TLabel::ShownText() const
{
    HDC dc = ::CreateCompatibleDC(nullptr);
    std::wstring shown;
    {
        SelectedFont font(dc, NativeAccess::Widget(*this));
        shown = Elided(dc, Wide(caption_), Width());
    }
    ::DeleteDC(dc);
    return UnicodeString(shown.begin(), shown.end());
}

void TLabel::Paint()
{
    TCanvas::Painter& painter = NativeAccess::Painter(*Canvas());
    HDC dc = painter.dc;
    if (!dc)
        return;
    const int saved = ::SaveDC(dc);
    HRGN clip = ::CreateRectRgn(painter.clip.Left, painter.clip.Top, painter.clip.Right, painter.clip.Bottom);
    ::SelectClipRgn(dc, clip);
    ::DeleteObject(clip);
    {
        SelectedFont font(dc, NativeAccess::Widget(*this));
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, RGB(RedOf(color_), GreenOf(color_), BlueOf(color_)));
        RECT box{painter.origin.X, painter.origin.Y, painter.origin.X + Width(), painter.origin.Y + Height()};
        const std::wstring text = Elided(dc, Wide(caption_), Width());
        UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | (rightAligned_ ? DT_RIGHT : DT_LEFT);
        if (ReadsRightToLeft(caption_))
            format |= DT_RTLREADING;
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, format);
    }
    ::RestoreDC(dc, saved);
}

} // namespace platform
