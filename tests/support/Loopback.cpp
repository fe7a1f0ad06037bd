#include "tests/support/Loopback.h"
#include "tests/support/Sockets.h"

#include <cstdint>
#include <stdexcept>

namespace testing_support {

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port and the address are stored in network byte order, as the socket calls expect.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int FreePort()
{
    const Socket socket = OpenStreamSocket();
    if (socket == kNoSocket)
        throw std::runtime_error("socket failed");
    // Binding to port 0 makes the system pick a port, which getsockname then writes into address.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    const bool ok = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // Closed before the result is looked at, so the throw below leaks nothing and a server can
    // bind the port.
    CloseSocket(socket);
    if (!ok)
        throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
}

bool Accepts(int port)
{
    const Socket socket = OpenStreamSocket();
    if (socket == kNoSocket)
        return false;
    const sockaddr_in address = Loopback(port);
    const bool ok = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    CloseSocket(socket);
    return ok;
}

} // namespace testing_support
