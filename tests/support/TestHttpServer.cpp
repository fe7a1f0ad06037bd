#include "tests/support/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testing_support {

namespace {

bool SendAll(int socket, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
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
    default: return "Status";
    }
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Reads one request; false when the peer closed or sent nonsense.
bool ReadRequest(int socket, HttpRequest& request, const std::atomic<bool>& stopping)
{
    std::string data;
    char buffer[16384];
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        pollfd pfd{socket, POLLIN, 0};
        if (stopping || ::poll(&pfd, 1, 100) < 0)
            return false;
        if (!(pfd.revents & (POLLIN | POLLHUP)))
            continue;
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t sp1 = requestLine.find(' ');
    const size_t sp2 = requestLine.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos)
        return false;
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(lineEnd + 2, (next == std::string::npos ? head.size() : next) - lineEnd - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers[Lower(line.substr(0, colon))] = value;
        }
        lineEnd = next;
    }
    request.body = data.substr(headerEnd + 4);
    const auto length = request.headers.find("content-length");
    const size_t wanted = length == request.headers.end() ? 0 : std::stoul(length->second);
    while (request.body.size() < wanted) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        request.body.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

} // namespace

TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
        throw std::runtime_error("test server cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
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
    if (stopping_.exchange(true))
        return;
    acceptThread_.join();
    {
        std::lock_guard lock(mutex_);
        for (int socket : openSockets_)
            ::shutdown(socket, SHUT_RDWR);
    }
    for (auto& connection : connections_)
        connection.join();
    ::close(listener_);
}

void TestHttpServer::AcceptLoop()
{
    while (!stopping_) {
        pollfd pfd{listener_, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0)
            continue;
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0)
            continue;
        std::lock_guard lock(mutex_);
        openSockets_.push_back(connection);
        connections_.emplace_back([this, connection] { Serve(connection); });
    }
}

void TestHttpServer::Serve(int connection)
{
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
        const size_t limit = std::min(response.dropAfter, response.body.size());
        const size_t chunk = response.chunkSize ? response.chunkSize : std::max<size_t>(limit, 1);
        for (size_t sent = 0; ok && sent < limit; sent += chunk) {
            ok = SendAll(connection, response.body.data() + sent, std::min(chunk, limit - sent));
            if (response.chunkSize)
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let each piece arrive alone
        }
        if (ok && response.stallAfterDrop)
            while (!stopping_)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::shutdown(connection, SHUT_RDWR);
    std::lock_guard lock(mutex_);
    openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), connection), openSockets_.end());
    ::close(connection);
}

TestHttpServer::Handler ServeFiles(std::map<std::string, std::string> files)
{
    return [files = std::move(files)](const HttpRequest& request) {
        const std::string path = request.target.substr(1);
        const auto found = files.find(path);
        if (found == files.end())
            return HttpResponse{404, "Not found"};
        return HttpResponse{200, found->second};
    };
}

} // namespace testing_support
