/*
 * Wraps the Qt application object and its event loop for the rest of the launcher. Context sharing
 * has to be chosen before TApplication is constructed, while the icon, fonts and screen area need
 * it to exist. Run then blocks until one of the quit functions ends the loop.
 */
#include "platform/Application.h"

#include "platform/Exception.h"
#include "platform/qt/QtPlatform.h"
#include "platform/qt/Native.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

namespace platform {

void ShareGraphicsContexts()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

namespace {

// What escapes a handler of the program's (a press, a timer, a paint) is shown by the
// standard error report and the launcher goes on, as on Windows: Qt's event loop cannot
// carry an exception through itself.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            ShowCurrentException();
            // The event counts as handled, so Qt does not offer it further.
            return true;
        }
    }
};

} // namespace

struct TApplication::Data {
    // Qt keeps the reference to argc and the argv pointer, so both must outlive this object.
    Data(int& argc, char** argv) : application(argc, argv) {}
    GuardedApplication application;
};

TApplication::TApplication(int& argc, char** argv, const std::string& id)
{
    QCoreApplication::setApplicationName(QString::fromStdString(id));
    data_ = std::make_unique<Data>(argc, argv);
    QGuiApplication::setDesktopFileName(QString::fromStdString(id));
    // Closing or hiding windows doesn't end Run; only an explicit quit does.
    data_->application.setQuitOnLastWindowClosed(false);
    InstallQtPlatform();
}

TApplication::~TApplication() = default;

void TApplication::Run()
{
    data_->application.exec();
}

bool TApplication::Headless() const
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

void QuitMessageLoop()
{
    QCoreApplication::quit();
}

void QuitMessageLoopAfter(std::chrono::milliseconds delay)
{
    // Queued to the application object, so the timer is created in its thread, whichever thread
    // calls. The delay counts from when the loop handles the call, not from the call itself.
    QMetaObject::invokeMethod(
        qApp, [delay] { QTimer::singleShot(delay, qApp, &QCoreApplication::quit); }, Qt::QueuedConnection);
}

TRect WorkArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? qt::FromQRect(screen->availableGeometry()) : TRect{};
}

bool SetApplicationIcon(std::span<const uint8_t> image)
{
    QPixmap icon;
    if (!icon.loadFromData(image.data(), static_cast<unsigned>(image.size())))
        return false;
    QApplication::setWindowIcon(QIcon(icon));
    return true;
}

bool AddFontFromMemory(std::span<const uint8_t> font)
{
    const QByteArray data(reinterpret_cast<const char*>(font.data()), static_cast<qsizetype>(font.size()));
    // Qt returns an id from 0 up, or -1 when the data is no usable font.
    return QFontDatabase::addApplicationFontFromData(data) >= 0;
}

} // namespace platform
