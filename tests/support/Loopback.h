#pragma once
// The loopback address and its ports, for the servers the tests start on 127.0.0.1.

struct sockaddr_in; // <netinet/in.h>, or <winsock2.h> on Windows

namespace testing_support {

// 127.0.0.1 at the port.
sockaddr_in Loopback(int port);
// A port the system has just handed out; another process could take it before the
// server binds it, which the server's start notices. Throws when there is none.
int FreePort();
// Whether something on 127.0.0.1 accepts connections at the port.
bool Accepts(int port);

} // namespace testing_support
