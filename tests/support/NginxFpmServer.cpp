/*
 * Finds the installed nginx and php-fpm, writes their configuration from the recipes in server/
 * into a temporary prefix and runs both as child processes. The constructor starts FPM first,
 * because the nginx site is given the path of its Unix socket, and then tries nginx on up to three
 * free ports. Each start polls until the server accepts a connection, its log shows a fatal line
 * or the time is up. The program paths and nginx's build options are looked up once per process
 * and shared by all servers.
 */
#include "tests/support/Loopback.h"
#include "tests/support/NginxFpmServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <netinet/in.h>
#include <map>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr int kStartAttempts = 3;

// PATH and the folders of system daemons, which an ordinary user's PATH may lack.
std::vector<fs::path> ProgramFolders()
{
    std::vector<fs::path> folders;
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');) {
        // An empty entry in PATH stands for the current folder, which is not searched.
        if (!folder.empty())
            folders.emplace_back(folder);
    }
    for (const char* folder : {"/usr/local/sbin", "/usr/sbin", "/sbin"})
        folders.emplace_back(folder);
    return folders;
}

bool IsProgram(const fs::path& file)
{
    return fs::is_regular_file(file) && ::access(file.c_str(), X_OK) == 0;
}

// The first program whose name matches, searching the folders in order; of several
// names in one folder (php-fpm8.2, php-fpm8.3) the last in name order.
fs::path FindProgram(const std::regex& name)
{
    for (const fs::path& folder : ProgramFolders()) {
        // With the error code a folder that is missing or unreadable gives an empty iteration
        // instead of an exception.
        std::error_code error;
        fs::path found;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string file = entry.path().filename().string();
            // The whole name must match, so the pattern "nginx" does not find nginx-debug.
            // Comparing with the best name so far makes the result independent of the order in
            // which the folder is listed.
            if (std::regex_match(file, name) && IsProgram(entry.path()) && (found.empty() || file > found.filename().string()))
                found = entry.path();
        }
        if (!found.empty())
            return found;
    }
    return {};
}

const fs::path& NginxProgram()
{
    // Searched on the first call only; a later change of PATH has no effect. An empty path,
    // meaning not found, is kept as well.
    static const fs::path program = FindProgram(std::regex("nginx"));
    return program;
}

// Debian names it after the PHP version (php-fpm8.2); other systems plain php-fpm.
const fs::path& FpmProgram()
{
    static const fs::path program = FindProgram(std::regex(R"(php-fpm[0-9.]*)"));
    return program;
}

// What nginx was built with (nginx -V): its configuration folder, where
// fastcgi_params lies, and the temporary folders it would otherwise create below
// system paths, one directive each to move them into the prefix.
struct NginxBuild {
    fs::path confFolder = "/etc/nginx";
    std::vector<std::string> tempPathDirectives;
};

const NginxBuild& Build()
{
    // The first call runs nginx, so FindProgram must have found it by then; Missing() checks that
    // before it comes here.
    static const NginxBuild build = [] {
        NginxBuild result;
        const Outcome version = Run({NginxProgram().string(), "-V"}, std::chrono::seconds(30));
        // nginx prints -V to its error stream; joining both streams finds the text in either.
        const std::string text = version.out + version.err;
        std::smatch conf;
        // For example, --conf-path=/etc/nginx/nginx.conf gives /etc/nginx. Without the option the
        // default of NginxBuild stays.
        if (std::regex_search(text, conf, std::regex(R"(--conf-path=(\S+))")))
            result.confFolder = fs::path(conf[1].str()).parent_path();
        result.tempPathDirectives.emplace_back("client_body_temp_path");
        // A module left out of the build does not know its directive, and nginx refuses to start
        // on an unknown one. So the directive is written only for modules that the build has.
        for (const std::string module : {"proxy", "fastcgi", "uwsgi", "scgi"}) {
            if (text.find("--without-http_" + module + "_module") == std::string::npos)
                result.tempPathDirectives.push_back(module + "_temp_path");
        }
        return result;
    }();
    return build;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a value that contains the placeholder itself
    // does not make this loop without end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Replaces the first line setting key (after blanks: key, then a blank or '=') with
// replacement and drops later ones; throws when the recipe has no such line.
void ReplaceSetting(std::string& text, const std::string& key, const std::string& replacement)
{
    std::stringstream in(text);
    std::string out;
    bool replaced = false;
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(" \t");
        // The first blank or '=' after the key must follow it directly. For key "listen", the line
        // "listen 80;" has it at 6, the key's length, and matches; "listen.owner = x" has it at 12
        // and does not. A commented line fails too, as it begins with the comment sign.
        const bool sets = start != std::string::npos && line.compare(start, key.size(), key) == 0 &&
                          line.find_first_of(" \t=", start + key.size()) == start + key.size();
        if (!sets)
            out += line + "\n";
        else if (!replaced)
            out += line.substr(0, start) + replacement + "\n";
        // Set after the choice above, so the first match is written with its old indent and later
        // ones are left out.
        replaced = replaced || sets;
    }
    if (!replaced)
        throw std::runtime_error("the recipe sets no " + key);
    text = out;
}

std::string Recipe(const std::string& name, const std::map<std::string, std::string>& placeholders)
{
    std::string text = ReadFile(fs::path(ORVANE_SOURCE_DIR) / "server" / name);
    if (text.empty())
        throw std::runtime_error("cannot read server/" + name);
    for (const auto& [placeholder, value] : placeholders)
        ReplaceAll(text, placeholder, value);
    std::smatch left;
    // A placeholder added to the recipe but not filled in here stops the test with its name,
    // before a server reads it as a setting.
    if (std::regex_search(text, left, std::regex("@[A-Z_]+@")))
        throw std::runtime_error("server/" + name + ": the test does not fill in " + left.str());
    return text;
}

std::string UserName()
{
    // The effective user is the one the servers run as. A user id without an entry in the user
    // database, as in some containers, gives its number instead.
    const passwd* user = ::getpwuid(::geteuid());
    return user ? user->pw_name : std::to_string(::geteuid());
}

std::string GroupName()
{
    const group* found = ::getgrgid(::getegid());
    return found ? found->gr_name : std::to_string(::getegid());
}

bool Connects(const sockaddr* address, socklen_t length, int family)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, address, length) == 0;
    ::close(fd);
    return ok;
}

bool SocketAccepts(const fs::path& socket)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too: the last byte is needed for the ending zero,
    // which the zeroed struct supplies.
    if (socket.string().size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + socket.string());
    socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
    return Connects(reinterpret_cast<const sockaddr*>(&address), sizeof address, AF_UNIX);
}

// Polls until ready(); false once the log shows a fatal line or at the deadline.
bool AwaitStart(const std::function<bool()>& ready, const fs::path& log, const std::regex& fatal)
{
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Asked before the log is read, so a server that already accepts counts as started
        // whatever its log says.
        if (ready())
            return true;
        // Ends the wait early on a known failure instead of using up the 15 seconds.
        if (std::regex_search(ReadFile(log), fatal))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

// canonical makes the path absolute and resolves links, so it holds whatever folder the servers
// run in. It throws when the tree does not exist.
NginxFpmServer::NginxFpmServer(fs::path tree, int fpmWorkers) : tree_(fs::canonical(tree))
{
    // Made before the first start, since nginx.conf points each directive at its folder here.
    for (const std::string& directive : Build().tempPathDirectives)
        fs::create_directories(prefix_.path() / "temp" / directive);
    StartFpm(fpmWorkers);
    // Each attempt takes a new port. FPM keeps running meanwhile, as its socket path does not
    // depend on the port.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (StartNginx())
            return;
    }
    // The destructor does not run when the constructor throws, so FPM is ended here.
    Stop(fpm_);
    throw std::runtime_error("nginx did not start; " + (prefix_.path() / "error.log").string() + ":\n" +
                             ReadFile(prefix_.path() / "error.log"));
}

NginxFpmServer::~NginxFpmServer()
{
    // nginx goes first, so that it takes no more requests once FPM is gone.
    Stop(nginx_);
    Stop(fpm_);
}

std::string NginxFpmServer::Url() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

// As root, FPM runs its workers as root only with -R and a pool naming root; as
// anyone else it ignores the user and needs the socket's owner to be itself.
void NginxFpmServer::StartFpm(int fpmWorkers)
{
    const fs::path& prefix = prefix_.path();
    const fs::path socket = prefix / "php-fpm.sock";
    std::string pool = Recipe("php-fpm-pool.conf", {{"@SOCKET@", socket.string()}});
    // The recipe's accounts need not exist on this machine, and FPM does not start with an unknown
    // one. The owner and group of the socket follow, so that nginx, run by the same user, may
    // connect to it.
    ReplaceSetting(pool, "user", "user = " + UserName());
    ReplaceSetting(pool, "group", "group = " + GroupName());
    ReplaceSetting(pool, "listen.owner", "listen.owner = " + UserName());
    ReplaceSetting(pool, "listen.group", "listen.group = " + GroupName());
    if (fpmWorkers > 0)
        ReplaceSetting(pool, "pm.max_children", "pm.max_children = " + std::to_string(fpmWorkers));
    const fs::path log = prefix / "php-fpm.log";
    // With daemonize = no, and -F below, FPM stays in the foreground. The child is then FPM's
    // master itself, and Terminate reaches it.
    WriteFile(prefix / "php-fpm.conf", "[global]\npid = " + (prefix / "php-fpm.pid").string() + "\nerror_log = " +
                                           log.string() + "\ndaemonize = no\n\n" + pool);

    fpm_ = std::make_unique<Child>(std::vector<std::string>{FpmProgram().string(), "-F", "-R", "-y",
                                                            (prefix / "php-fpm.conf").string(), "-p", prefix.string()});
    // Ready means that the socket takes a connection; the socket file alone could exist before FPM
    // listens.
    if (fpm_->Started() && AwaitStart([&] { return SocketAccepts(socket); }, log, std::regex("(ERROR|ALERT):")))
        return;
    Stop(fpm_);
    throw std::runtime_error("php-fpm did not start; " + log.string() + ":\n" + ReadFile(log));
}

bool NginxFpmServer::StartNginx()
{
    const fs::path& prefix = prefix_.path();
    port_ = FreePort();
    std::string site = Recipe("nginx-site.conf", {{"@TREE@", tree_.string()},
                                                  {"@SOCKET@", (prefix / "php-fpm.sock").string()},
                                                  {"@SERVER_NAME@", "127.0.0.1"}});
    // "listen" is the whole key here, so the one line gets the loopback address and the port just
    // found.
    ReplaceSetting(site, "listen", "listen 127.0.0.1:" + std::to_string(port_) + ";");
    WriteFile(prefix / "site.conf", site);
    // nginx looks for a relative include beside its main configuration file, which is in the
    // prefix. Overwriting matters on a second attempt, when the copy from the first is already
    // there.
    fs::copy_file(Build().confFolder / "fastcgi_params", prefix / "fastcgi_params",
                  fs::copy_options::overwrite_existing);

    // In the foreground nginx remains the child that was started, so that Stop can end it.
    std::string main = "daemon off;\nworker_processes 1;\npid " + (prefix / "nginx.pid").string() + ";\n";
    if (::geteuid() == 0) // else its workers would read the tree as nobody
        main += "user " + UserName() + " " + GroupName() + ";\n";
    main += "events { worker_connections 256; }\nhttp {\n    default_type application/octet-stream;\n"
            "    access_log " + (prefix / "access.log").string() + ";\n";
    for (const std::string& directive : Build().tempPathDirectives)
        main += "    " + directive + " " + (prefix / "temp" / directive).string() + ";\n";
    main += "    include " + (prefix / "site.conf").string() + ";\n}\n";
    WriteFile(prefix / "nginx.conf", main);

    const fs::path log = prefix / "error.log";
    // The log of a failed attempt still holds its [emerg] line, which would make AwaitStart give
    // up on the next attempt at once.
    fs::remove(log);
    // The -e option names the error log before the configuration is read, so errors in the
    // configuration itself reach the prefix as well.
    nginx_ = std::make_unique<Child>(std::vector<std::string>{NginxProgram().string(), "-e", log.string(), "-p",
                                                              prefix.string(), "-c", (prefix / "nginx.conf").string()});
    if (nginx_->Started() && AwaitStart([&] { return Accepts(port_); }, log, std::regex(R"(\[emerg\])")))
        return true;
    // Only a port taken between FreePort and nginx's bind is worth another attempt, so it alone
    // returns false. Any other failure would come back each time and throws with the log.
    const bool portTaken = ReadFile(log).find("Address already in use") != std::string::npos;
    Stop(nginx_);
    if (!portTaken)
        throw std::runtime_error("nginx did not start; " + log.string() + ":\n" + ReadFile(log));
    return false;
}

void NginxFpmServer::Stop(std::unique_ptr<Child>& child)
{
    // A child never started or already stopped is null and is skipped. Otherwise it has 10 seconds
    // to end in order.
    if (child)
        child->Terminate(std::chrono::seconds(10));
    child.reset();
}

std::string NginxFpmServer::Missing()
{
    // The order matters: the last check calls Build(), which runs nginx and so needs it to be
    // found first.
    if (NginxProgram().empty())
        return "nginx is not installed";
    if (FpmProgram().empty())
        return "php-fpm is not installed";
    if (!fs::is_regular_file(Build().confFolder / "fastcgi_params"))
        return "nginx's fastcgi_params is not in " + Build().confFolder.string();
    return {};
}

} // namespace testing_support
