// The layer's box flags are the system's; its header comes before the system's macros.
#include "platform/MessageBox.h"
#include "platform/Process.h"

#include "platform/win32/graphics/Widgets.h"

#include "platform/Application.h"
#include "platform/win32/shell/Shell.h"

#include <deque>
#include <mutex>

namespace platform {

namespace {

// Numbers from WM_APP up are left to applications, so this cannot collide with a system message.
constexpr UINT kRunPosted = WM_APP + 1;
const wchar_t kDispatchClass[] = L"OrvaneDispatch";

// The window thread of a Windows program: the thread that runs the message loop.
// Handed work arrives as a message to a hidden window of that thread.
class Win32WindowThread : public WindowThread {
public:
    // Must be constructed on the thread that runs the message loop: it records that thread's id,
    // and a window's messages are handled only on the thread that created it.
    Win32WindowThread() : thread_(::GetCurrentThreadId())
    {
        WNDCLASSEXW type{};
        type.cbSize = sizeof(type);
        type.lpfnWndProc = &Procedure;
        type.hInstance = win32::Instance();
        type.lpszClassName = kDispatchClass;
        ::RegisterClassExW(&type);
        // HWND_MESSAGE makes a message-only window, which is never shown and gets no broadcasts.
        // Messages sent during creation come before the user data is set, so Procedure passes them
        // to DefWindowProcW.
        window_ = ::CreateWindowExW(0, kDispatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, win32::Instance(),
                                    nullptr);
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    // The pointer is cleared first, so that the messages DestroyWindow sends no longer reach this
    // object.
    ~Win32WindowThread() override
    {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }

    bool IsCurrent() const override { return ::GetCurrentThreadId() == thread_; }

    // The routine is queued before the message goes out, so the handler is sure to find it.
    void Post(std::function<void()> routine) override
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(routine));
        }
        ::PostMessageW(window_, kRunPosted, 0, 0);
    }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l)
    {
        auto* self = reinterpret_cast<Win32WindowThread*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message != kRunPosted || !self)
            return ::DefWindowProcW(window, message, w, l);
        self->RunPosted();
        return 0;
    }

    // Runs everything queued, one routine at a time in the order posted. The lock is released
    // before each call, so a routine may call Post itself. After three quick posts the first
    // message may run all three; the other two then find the queue empty and return.
    void RunPosted()
    {
        for (;;) {
            std::function<void()> routine;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty())
                    return;
                routine = std::move(queue_.front());
                queue_.pop_front();
            }
            win32::Guarded([&] { routine(); });
        }
    }

    DWORD thread_;
    HWND window_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

// Owned here and shared by the form windows; SetApplicationIcon destroys it when it puts another
// in its place.
HICON gApplicationIcon = nullptr;

// Windows timers repeat until killed, so this one is stopped at its first tick. It belongs to no
// window, hence the null handle.
void CALLBACK QuitWhenElapsed(HWND, UINT, UINT_PTR timer, DWORD)
{
    ::KillTimer(nullptr, timer);
    ::PostQuitMessage(0);
}

// An icon of the 32-bit image: colour with its alpha, and an empty mask.
HICON IconOf(const TPngImage& image)
{
    TBitmap colour(pf32bit);
    colour.SetSize(image.Width(), image.Height());
    {
        // The inner scope ends the canvas before the bitmap's section is used for the icon.
        TCanvas canvas(colour);
        canvas.SetCopyMode(cmReplace);
        canvas.Draw(0, 0, image);
    }
    HBITMAP mask = ::CreateBitmap(image.Width(), image.Height(), 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = NativeAccess::Bitmap(colour).section;
    info.hbmMask = mask;
    // The system copies both bitmaps into the icon, so the mask can be deleted and the colour
    // bitmap destroyed on return. The icon itself passes to the caller.
    HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(mask);
    return icon;
}

} // namespace

void ShareGraphicsContexts() {}

// The window thread's OLE apartment comes first and goes last: the taskbar, the shell's
// links and the web browser control live in it.
struct TApplication::Data {
    // Declaration order matters: members are built from the top down and destroyed from the bottom
    // up.
    win32::OleApartment apartment;
    Win32WindowThread windowThread;
};

TApplication::TApplication(int&, char**, const std::string&) : data_(std::make_unique<Data>())
{
    SetWindowThread(&data_->windowThread);
    // A box from any thread blocks only that thread; the window thread keeps running.
    SetMessageBoxHandler(&win32::SystemMessageBox);
    // PostQuitMessage reaches only the calling thread's queue, so the quit is posted to the window
    // thread, whichever thread asks for it.
    SetTerminateHandler([] {
        if (WindowThread* window = CurrentWindowThread())
            window->Post([] { QuitMessageLoop(); });
    });
}

TApplication::~TApplication()
{
    SetTerminateHandler({});
    // Withdraws only this object's own registration; a window thread installed by someone else
    // since then stays.
    if (CurrentWindowThread() == &data_->windowThread)
        SetWindowThread(nullptr);
}

void TApplication::Run()
{
    MSG message;
    // GetMessageW returns 0 for WM_QUIT but -1 on an error; testing for more than 0 ends the loop
    // on both.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

bool TApplication::Headless() const
{
    return ::GetSystemMetrics(SM_CXSCREEN) <= 0;
}

void QuitMessageLoop()
{
    ::PostQuitMessage(0);
}

void QuitMessageLoopAfter(std::chrono::milliseconds delay)
{
    // A timer without a window belongs to the thread that sets it, so SetTimer must run on the
    // window thread. The delay therefore counts from when the posted routine runs, and is capped
    // at the longest the system accepts.
    const auto quit = [delay] {
        ::SetTimer(nullptr, 0, static_cast<UINT>(std::min<long long>(delay.count(), USER_TIMER_MAXIMUM)),
                   &QuitWhenElapsed);
    };
    if (WindowThread* window = CurrentWindowThread())
        window->Post(quit);
}

TRect WorkArea()
{
    RECT area{};
    if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
        return {};
    return win32::FromRECT(area);
}

bool SetApplicationIcon(std::span<const uint8_t> image)
{
    TPngImage picture;
    try {
        picture.LoadFromStream(image);
    } catch (const Exception&) {
        return false;
    }
    // The old icon is kept until the new one exists, so a picture that fails to decode or convert
    // changes nothing.
    HICON icon = IconOf(picture);
    if (!icon)
        return false;
    if (gApplicationIcon)
        ::DestroyIcon(gApplicationIcon);
    gApplicationIcon = icon;
    for (FormWindow* form : win32::FormWindows()) {
        ::SendMessageW(form->Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        ::SendMessageW(form->Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    return true;
}

bool AddFontFromMemory(std::span<const uint8_t> font)
{
    // The system takes the size as 32 bits, so a larger font is refused rather than cut short.
    if (font.empty() || font.size() > 0xFFFFFFFFu)
        return false;
    DWORD installed = 0;
    // The system copies the font data, and the font is visible to this process only. The returned
    // handle is not kept, so the font stays until the process ends.
    return ::AddFontMemResourceEx(const_cast<uint8_t*>(font.data()), static_cast<DWORD>(font.size()), nullptr,
                                  &installed) != nullptr &&
           installed > 0;
}

void WaitForThreadServingWindow(TThread& thread)
{
    // Messages are served while waiting because the thread may need work done on this one. The
    // wait wakes for input or after 20 ms, as the thread's end alone does not wake it.
    while (!thread.Finished() && CurrentWindowThread() && CurrentWindowThread()->IsCurrent()) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // Peeking has taken the quit out of the queue; unless posted again, it would be lost
            // to the outer loop. Pumping stops here, since the next peek would only fetch it
            // again.
            if (message.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(message.wParam)); // for the loop that waits for it
                thread.WaitFor();
                return;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    thread.WaitFor();
}

} // namespace platform
