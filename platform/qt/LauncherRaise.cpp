// The raise request over a local socket: the launcher holding the folder listens on a
// socket of the user's own, named after the folder; a later launcher connects and reads
// one byte, '1' when the window came forward.

#include "platform/LauncherRaise.h"

#include "platform/qt/Native.h"
#include "platform/qt/X11.h"

#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QString>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr int kConnectWait = 1000; // ms
constexpr int kAnswerWait = 3000;  // ms: a launcher busy building its windows answers late
constexpr char kRaised = '1';
constexpr char kRefused = '0';

std::atomic<bool> gStopped{false};

// In the user's runtime folder, which only they can enter; without one, in the system's
// temporary folder under a name with the user's id (whose owner the client checks).
QString ChannelName(const fs::path& folder)
{
    std::error_code ec;
    fs::path full = fs::weakly_canonical(folder, ec);
    if (ec)
        full = fs::absolute(folder, ec);
    const std::string key = RaiseFolderKey(full.string());
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        return QString::fromStdString((fs::path(runtime) / ("orvane-launcher-" + key)).string());
    return QString::fromStdString("orvane-launcher-" + std::to_string(::getuid()) + "-" + key);
}

// Whether the socket's other end runs as this user: a name in a shared folder may have
// been taken by someone else.
bool PeerIsThisUser(const QLocalSocket& socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    return ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// The window manager's activation request. Source 2: the request stands for the player's
// own action (starting the launcher again), which focus-stealing prevention lets through
// where an application's own request (source 1) with an older timestamp is refused.
bool RequestActivation(const QWidget& window)
{
    xcb_connection_t* connection = qt::XConnection();
    if (!connection)
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window.winId());
    event.type = qt::Atom(connection, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    return true;
}

void BringToFront(QWidget& window, QWidget& owned)
{
    for (QWidget* each : {&window, &owned})
        if (each->isMinimized())
            each->setWindowState(each->windowState() & ~Qt::WindowMinimized);
    window.raise();
    owned.raise();
    // The owned window last: it holds the controls, so it takes the focus.
    if (!(RequestActivation(window) && RequestActivation(owned)))
        owned.activateWindow();
}

class RaiseServer : public QLocalServer {
public:
    RaiseServer(QWidget& window, QWidget& owned) : QLocalServer(qApp), window_(&window), owned_(&owned)
    {
        setSocketOptions(QLocalServer::UserAccessOption);
        connect(this, &QLocalServer::newConnection, this, &RaiseServer::Answer);
    }

private:
    void Answer()
    {
        while (QLocalSocket* socket = nextPendingConnection()) {
            const bool raise = !gStopped && window_ && owned_;
            if (raise)
                BringToFront(*window_, *owned_);
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->write(raise ? &kRaised : &kRefused, 1);
            socket->disconnectFromServer();
        }
    }

    QPointer<QWidget> window_;
    QPointer<QWidget> owned_;
};

} // namespace

bool RaiseRunningLauncher(const fs::path& folder)
{
    QLocalSocket socket;
    socket.connectToServer(ChannelName(folder));
    if (!socket.waitForConnected(kConnectWait) || !PeerIsThisUser(socket))
        return false;
    char answer = 0;
    while (socket.bytesAvailable() < 1 && socket.waitForReadyRead(kAnswerWait)) {
    }
    return socket.read(&answer, 1) == 1 && answer == kRaised;
}

void AnswerRaiseRequests(const fs::path& folder, TForm& window, TForm& owned)
{
    auto* server = new RaiseServer(qt::WidgetOf(window), qt::WidgetOf(owned));
    const QString name = ChannelName(folder);
    // We hold the folder's lock, so a socket already at the name is one a killed launcher left.
    if (!server->listen(name)) {
        QLocalServer::removeServer(name);
        server->listen(name);
    }
}

void StopAnsweringRaise()
{
    gStopped = true;
}

} // namespace platform
