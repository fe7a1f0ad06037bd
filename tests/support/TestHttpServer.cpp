/*
 * Answers HTTP on a loopback port, one request per connection. The accept thread gives each
 * connection a thread of its own, which reads the request, records it, calls the handler and
 * writes the answer as the response's fields direct. mutex_ guards the recorded requests and the
 * open sockets; the handler runs outside it, so a handler may be called on several threads at
 * once. Stop ends the accept thread first, then shuts the open sockets down and joins their
 * threads.
 */
#include "tests/support/TestHttpServer.h"

#include "tests/support/Loopback.h"
#include "tests/support/Sockets.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testing_support {

namespace {

bool SendAll(Socket socket, const char* data, size_t size)
{
    // One send may take only part of the data, so the rest is offered again until nothing is left
    // or the connection fails.
    while (size > 0) {
        const long n = SendSome(socket, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // A status not listed still makes a well-formed line, such as "HTTP/1.1 503 Status".
    default: return "Status";
    }
}

std::string Lower(std::string text)
{
    // tolower is undefined for negative values, hence the unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Reads one request; false when the peer closed or sent nonsense.
bool ReadRequest(Socket socket, HttpRequest& request, const std::atomic<bool>& stopping)
{
    std::string data;
    char buffer[16384];
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        // Waiting in slices of 100 ms lets an idle connection notice that the server is stopping.
        const int ready = stopping ? -1 : WaitReadable(socket, 100);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        const long n = ReceiveSome(socket, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    // "GET /a.txt HTTP/1.1" has its spaces at 3 and 10, which gives the method "GET" and the six
    // characters "/a.txt" as the target.
    const size_t sp1 = requestLine.find(' ');
    const size_t sp2 = requestLine.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos)
        return false;
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    // lineEnd stands on the line end before the next header, hence the steps of 2. The head was
    // cut before its last line end, so the last header finds no further one and ends the loop.
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(lineEnd + 2, (next == std::string::npos ? head.size() : next) - lineEnd - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // A header sent twice keeps its last value.
            request.headers[Lower(line.substr(0, colon))] = value;
        }
        lineEnd = next;
    }
    // The last receive may have brought the start of the body along; the 4 skips the blank line's
    // "\r\n\r\n".
    request.body = data.substr(headerEnd + 4);
    const auto length = request.headers.find("content-length");
    const size_t wanted = length == request.headers.end() ? 0 : std::stoul(length->second);
    while (request.body.size() < wanted) {
        const long n = ReceiveSome(socket, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        request.body.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

} // namespace

TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler))
{
    const Socket listener = OpenStreamSocket();
    if (listener == kNoSocket)
        throw std::runtime_error("test server has no socket");
    PrepareListener(listener);
    sockaddr_in address = Loopback(0);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        CloseSocket(listener);
        throw std::runtime_error("test server cannot listen");
    }
    // Reads back the address that was bound, as only the system knows which port it picked.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listener_ = static_cast<SocketId>(listener);
    // Started last, because AcceptLoop reads listener_ without a lock.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    Stop();
}

std::string TestHttpServer::Url() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<HttpRequest> TestHttpServer::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void TestHttpServer::Stop()
{
    // The exchange lets one call through, so the destructor does nothing more after an explicit
    // Stop.
    if (stopping_.exchange(true))
        return;
    // Once this thread has ended, connections_ no longer grows and can be walked without the lock.
    acceptThread_.join();
    {
        std::lock_guard lock(mutex_);
        for (SocketId socket : openSockets_)
            ShutdownBoth(static_cast<Socket>(socket));
    }
    // Joined outside the lock, since each Serve takes mutex_ before it returns.
    for (auto& connection : connections_)
        connection.join();
    CloseSocket(static_cast<Socket>(listener_));
}

void TestHttpServer::AcceptLoop()
{
    while (!stopping_) {
        const Socket listener = static_cast<Socket>(listener_);
        if (WaitReadable(listener, 50) <= 0)
            continue;
        const Socket accepted = AcceptConnection(listener);
        if (accepted == kNoSocket)
            continue;
        const SocketId connection = static_cast<SocketId>(accepted);
        std::lock_guard lock(mutex_);
        // Listed before its thread starts, so that Serve finds the entry when it comes to remove
        // it.
        openSockets_.push_back(connection);
        connections_.emplace_back([this, connection] { Serve(connection); });
    }
}

void TestHttpServer::Serve(SocketId id)
{
    const Socket connection = static_cast<Socket>(id);
    HttpRequest request;
    if (ReadRequest(connection, request, stopping_)) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const HttpResponse response = handler_(request);
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
        if (response.sendLength)
            head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        for (const auto& line : response.headers)
            head += line + "\r\n";
        head += "Connection: close\r\n\r\n";
        bool ok = SendAll(connection, head.data(), head.size());
        // With a body of 10 bytes, dropAfter 7 and chunkSize 3, the pieces are 3, 3 and 1 bytes;
        // Content-Length, if sent, still says 10, so the client sees a body cut short.
        const size_t limit = std::min(response.dropAfter, response.body.size());
        const size_t chunk = response.chunkSize ? response.chunkSize : std::max<size_t>(limit, 1);
        for (size_t sent = 0; ok && sent < limit; sent += chunk) {
            ok = SendAll(connection, response.body.data() + sent, std::min(chunk, limit - sent));
            if (response.chunkSize)
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let each piece arrive alone
        }
        // The silence lasts until Stop sets stopping_.
        if (ok && response.stallAfterDrop)
            while (!stopping_)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ShutdownBoth(connection);
    // Removed from the list and closed under one lock, so that Stop cannot shut down a descriptor
    // number already given to another socket.
    std::lock_guard lock(mutex_);
    openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), id), openSockets_.end());
    CloseSocket(connection);
}

TestHttpServer::Handler ServeFiles(std::map<std::string, std::string> files)
{
    return [files = std::move(files)](const HttpRequest& request) {
        // Any query stays part of the key: "/a.txt?x=1" looks up "a.txt?x=1".
        const std::string path = request.target.substr(1);
        const auto found = files.find(path);
        if (found == files.end())
            return HttpResponse{404, "Not found"};
        return HttpResponse{200, found->second};
    };
}

} // namespace testing_support
