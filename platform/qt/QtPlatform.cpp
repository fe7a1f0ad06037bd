/*
 * Runs the layer's window-thread services on Qt's event loop, taking the thread that owns qApp as
 * the window thread. Work from other threads travels as queued calls to qApp, either left to run
 * later or with the caller blocked until it is done. Message boxes take the blocking way.
 */
#include "platform/qt/QtPlatform.h"

#include "platform/MessageBox.h"
#include "platform/Process.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <exception>

namespace platform {

QString ToQString(const UnicodeString& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

UnicodeString FromQString(const QString& text)
{
    return UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

bool QtWindowThread::IsCurrent() const
{
    return QThread::currentThread() == qApp->thread();
}

void QtWindowThread::RunBlocking(const std::function<void()>& routine)
{
    // A blocking queued call from the window thread to itself would wait for an event loop that
    // cannot run meanwhile, a deadlock, so the routine is called directly.
    if (IsCurrent()) {
        routine();
        return;
    }
    // An exception must not escape into Qt's event loop, so it is caught there and thrown again in
    // the caller. Capturing by reference holds because this thread is blocked until the lambda has
    // returned.
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            try {
                routine();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error)
        std::rethrow_exception(error);
}

void QtWindowThread::Post(std::function<void()> routine)
{
    QMetaObject::invokeMethod(qApp, std::move(routine), Qt::QueuedConnection);
}

namespace {

QMessageBox::Icon IconOf(unsigned flags)
{
    // The icon is one number in bits 4 to 7, not separate flags: warning, 0x30, contains the bit
    // of error, 0x10, so the bits are compared together.
    switch (flags & 0xF0) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int ShowDialog(const UnicodeString& text, const UnicodeString& caption, unsigned flags)
{
    QMessageBox box(IconOf(flags), ToQString(caption), ToQString(text), QMessageBox::Ok);
    box.exec();
    return IDOK;
}

} // namespace

int QtMessageBox(const UnicodeString& text, const UnicodeString& caption, unsigned flags)
{
    WindowThread* window = CurrentWindowThread();
    if (!window || window->IsCurrent())
        return ShowDialog(text, caption, flags);
    int result = IDOK;
    window->RunBlocking([&] { result = ShowDialog(text, caption, flags); });
    return result;
}

void InstallQtPlatform()
{
    // Static because SetWindowThread is given its address, which must stay valid after this
    // function returns.
    static QtWindowThread windowThread;
    SetWindowThread(&windowThread);
    SetMessageBoxHandler(&QtMessageBox);
    SetTerminateHandler([] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });
}

void WaitForThreadServingWindow(TThread& thread)
{
    // Events are served while waiting because the thread may itself be blocked in RunBlocking on
    // this one; a plain wait would then never end.
    while (!thread.Finished() && CurrentWindowThread() && CurrentWindowThread()->IsCurrent())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    thread.WaitFor();
}

} // namespace platform
