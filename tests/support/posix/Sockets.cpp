/*
 * Carries out the helpers' socket calls with POSIX functions, whose failure value -1 is also
 * kNoSocket.
 */
#include "tests/support/Sockets.h"

#include <poll.h>
#include <unistd.h>

namespace testing_support {

Socket OpenStreamSocket()
{
    // SOCK_CLOEXEC acts within the call itself, so a child spawned meanwhile by another thread
    // cannot inherit the socket.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

Socket AcceptConnection(Socket listener)
{
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

void PrepareListener(Socket listener)
{
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

int WaitReadable(Socket socket, int timeoutMs)
{
    pollfd pfd{socket, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, timeoutMs);
    if (ready <= 0)
        return ready;
    return (pfd.revents & (POLLIN | POLLHUP)) ? 1 : 0;
}

long SendSome(Socket socket, const char* data, size_t size)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
    // would end the test process.
    return ::send(socket, data, size, MSG_NOSIGNAL);
}

long ReceiveSome(Socket socket, char* buffer, size_t size)
{
    return ::recv(socket, buffer, size, 0);
}

void ShutdownBoth(Socket socket)
{
    ::shutdown(socket, SHUT_RDWR);
}

void CloseSocket(Socket socket)
{
    ::close(socket);
}

} // namespace testing_support
