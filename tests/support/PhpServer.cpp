/*
 * Makes up to three attempts to start PHP's web server for a tree and throws with its log when
 * none succeeds. The destructor stops the server, and Url is built from the port in port_.
 */
#include "tests/support/PhpServer.h"

#include <stdexcept>

// Start, Stop and Available are the system's: posix/ and win32/PhpServer.cpp.

namespace testing_support {

namespace {

constexpr int kStartAttempts = 3;

} // namespace

PhpServer::PhpServer(std::filesystem::path tree) : tree_(std::move(tree))
{
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (Start())
            return;
    }
    const std::filesystem::path log = logDir_.path() / "php.log";
    // The log's text goes into the message itself, because logDir_ is destroyed when the
    // constructor throws.
    throw std::runtime_error("PHP's built-in server did not start; see " + log.string() + ":\n" + ReadFile(log));
}

PhpServer::~PhpServer()
{
    Stop();
}

std::string PhpServer::Url() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

} // namespace testing_support
