// The launcher's side of the news panel on Windows: the browser control is part of the
// system, so there is no module to load, and the panel's browser is a WebBrowserHost in
// the form's window.

#include "platform/NewsModule.h"

#undef NOUSER
#undef NOGDI
#include <windows.h>
#include "platform/win32/NativeWindow.h"
#include "platform/win32/shell/NewsBrowser.h"

namespace platform {

struct TNewsBrowser::Data {
    std::unique_ptr<win32::WebBrowserHost> host;
};

CreateNewsBrowser LoadNewsModule(std::string&)
{
    return &win32::CreateWindowsNewsBrowser;
}

TNewsBrowser::TNewsBrowser(CreateNewsBrowser create, TForm& parent, const std::string& address,
                           const NewsHooks& hooks)
    : data_(std::make_unique<Data>())
{
    data_->host.reset(static_cast<win32::WebBrowserHost*>(create(win32::NativeHandle(parent), address, hooks)));
}

TNewsBrowser::~TNewsBrowser() = default;

void TNewsBrowser::SetBounds(const TRect& bounds)
{
    if (data_->host)
        data_->host->SetBounds(RECT{bounds.Left, bounds.Top, bounds.Right, bounds.Bottom});
}

void TNewsBrowser::Show()
{
    if (data_->host)
        data_->host->Show();
}

void TNewsBrowser::Hide()
{
    if (data_->host)
        data_->host->Hide();
}

void TNewsBrowser::BringToFront()
{
    if (data_->host)
        data_->host->BringToFront();
}

} // namespace platform
