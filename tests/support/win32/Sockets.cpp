/*
 * Wraps Winsock for TCP over IPv4 and keeps the sockets it opens or accepts from being inherited
 * by child processes. Winsock is started by the first OpenStreamSocket, so that call has to come
 * before the others.
 */
#include "tests/support/Sockets.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace testing_support {

namespace {

void StartWinsockOnce()
{
    // The initialiser runs once even with several threads, and its result is kept: after a failure
    // every later call throws too.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("WSAStartup failed");
}

int ClampToInt(size_t size)
{
    // Winsock takes int lengths. A larger buffer is cut to INT_MAX, so callers must go by the
    // returned count.
    return static_cast<int>(std::min<size_t>(size, INT_MAX));
}

} // namespace

Socket OpenStreamSocket()
{
    StartWinsockOnce();
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

Socket AcceptConnection(Socket listener)
{
    const Socket connection = ::accept(listener, nullptr, nullptr);
    if (connection != kNoSocket)
        ::SetHandleInformation(reinterpret_cast<HANDLE>(connection), HANDLE_FLAG_INHERIT, 0);
    return connection;
}

void PrepareListener(Socket listener)
{
    BOOL yes = TRUE;
    ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

int WaitReadable(Socket socket, int timeoutMs)
{
    WSAPOLLFD pfd{socket, POLLRDNORM, 0};
    const int ready = ::WSAPoll(&pfd, 1, timeoutMs);
    if (ready <= 0)
        return ready;
    // A hang-up counts as readable because recv then reports the end without waiting.
    return (pfd.revents & (POLLRDNORM | POLLHUP)) ? 1 : 0;
}

long SendSome(Socket socket, const char* data, size_t size)
{
    return ::send(socket, data, ClampToInt(size), 0);
}

long ReceiveSome(Socket socket, char* buffer, size_t size)
{
    return ::recv(socket, buffer, ClampToInt(size), 0);
}

void ShutdownBoth(Socket socket)
{
    ::shutdown(socket, SD_BOTH);
}

void CloseSocket(Socket socket)
{
    ::closesocket(socket);
}

} // namespace testing_support
