#include "tests/support/Loopback.h"
#include "tests/support/PhpServer.h"
#include "tests/support/Wait.h"

#include <chrono>

namespace testing_support {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);

} // namespace

bool PhpServer::Start()
{
    port_ = FreePort();
    const std::string address = "127.0.0.1:" + std::to_string(port_);
    const std::string router = (std::filesystem::path(ORVANE_SOURCE_DIR) / "server" / "router.php").string();
    // The CLI runs without a memory limit; web hosts do not, and a script that
    // holds more than it should must fail here as it would there.
    php_ = std::make_unique<Child>(std::vector<std::string>{"php", "-d", "memory_limit=128M", "-S", address, "-t",
                                                            tree_.string(), router},
                                   std::filesystem::path(), Child::Environment(), logDir_.path() / "php.log");
    const auto ended = [&] { return php_->WaitFor(std::chrono::milliseconds(0)).has_value(); };
    const auto listening = [&] { return Accepts(port_); };
    if (php_->Started() && WaitUntil([&] { return ended() || listening(); }, kStartTimeout) && !ended())
        return true;
    Stop();
    return false;
}

void PhpServer::Stop()
{
    if (php_)
        php_->Terminate();
    php_.reset();
}

bool PhpServer::Available()
{
    static const bool available =
        Run({"php", "-r", "exit(function_exists('bzopen') ? 0 : 1);"}, std::chrono::seconds(60)).exitCode == 0;
    return available;
}

} // namespace testing_support
