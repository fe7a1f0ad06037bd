#pragma once
// The few socket calls that differ between POSIX and Winsock, for the helpers' own
// sources (tests include the helpers' headers, never this one).

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>

namespace testing_support {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

// A TCP socket that child processes do not inherit; kNoSocket when there is none.
Socket OpenStreamSocket();
// The next connection on a listening socket, not inherited either; kNoSocket when none.
Socket AcceptConnection(Socket listener);
// Lets a listener bind a port that a closed connection still holds (on Windows, where
// that is the default, it keeps others from binding the same port instead).
void PrepareListener(Socket listener);
// 1 when the socket has data or the peer hung up, 0 when timeoutMs passed, -1 on error.
int WaitReadable(Socket socket, int timeoutMs);
// Bytes sent or received, 0 at the end of the stream (receive), negative on error.
long SendSome(Socket socket, const char* data, size_t size);
long ReceiveSome(Socket socket, char* buffer, size_t size);
void ShutdownBoth(Socket socket);
void CloseSocket(Socket socket);

} // namespace testing_support
