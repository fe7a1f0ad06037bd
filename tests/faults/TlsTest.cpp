// TLS as the player's launcher meets it: an HTTPS update server on 127.0.0.1 (OpenSSL's
// own test server, serving files by GET) with certificates made here. With both skip
// switches off a certificate nobody vouches for is refused; one from a test authority
// works once the run is pointed at that authority, a seam only tests set.

#include "tests/support/Loopback.h"
#include "tests/engine/TransferTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testing_support;
using namespace transfer_testing;
using namespace std::chrono_literals;

namespace {

constexpr char kContent[] = "game data that arrives over TLS\n";

// Runs in the given folder, so the relative file names in the arguments are read and written
// there. A non-zero exit is recorded as a test failure with the command's stderr and also returned
// as false, which lets a chain of && stop at the first step that fails.
bool Openssl(const std::vector<std::string>& arguments, const fs::path& folder)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    testing_support::Child child(argv, folder);
    const auto outcome = child.Wait(30s);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    return outcome.exitCode == 0;
}

// A fresh P-256 key for each certificate. It is stored unencrypted because of -nodes: with a
// passphrase, the unattended signing and server commands would have to ask for one.
const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

// The first list is taken by value, so kNewKey stays unchanged and calls can be nested:
// With({"req", "-new"}, With(kNewKey, {...})) gives the subcommand first, then the key options,
// then the file names.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A key and a certificate for name (a subjectAltName value) signed by the test authority.
bool SignedByTheAuthority(const fs::path& folder, const std::string& stem, const std::string& name)
{
    // Signing with x509 -req does not take extensions over from the request unless told to, so the
    // name goes in through this file. Without it the certificate would carry no subjectAltName to
    // check the host against.
    WriteFile(folder / (stem + ".ext"), "subjectAltName=" + name + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // The request and its key come first, then the signature, which needs authority.crt and
    // authority.key in the folder already. The subject is the same for each certificate made here;
    // only the subjectAltName tells them apart.
    return Openssl(With({"req", "-new"}, With(kNewKey, {"-keyout", stem + ".key", "-out", stem + ".csr", "-subj", "/CN=Orvane update server"})), folder) &&
           Openssl({"x509", "-req", "-in", stem + ".csr", "-CA", "authority.crt", "-CAkey", "authority.key",
                    "-CAcreateserial", "-days", "2", "-out", stem + ".crt", "-extfile", stem + ".ext"},
                   folder);
}

// OpenSSL's test server answering GETs with files below its folder.
class HttpsServer {
public:
    // The port is picked before the server binds it, so another process can take it in between; up
    // to three attempts are made, each with a new port. The server starts in www because -WWW
    // resolves requested paths against its working directory.
    HttpsServer(const fs::path& www, const fs::path& certificate, const fs::path& key)
    {
        for (int attempt = 0; attempt < 3 && !server_; ++attempt) {
            port_ = FreePort();
            server_.emplace(std::vector<std::string>{"openssl", "s_server", "-quiet", "-WWW", "-accept",
                                                     "127.0.0.1:" + std::to_string(port_), "-cert", certificate.string(),
                                                     "-key", key.string()},
                            www);
            // The process exists before it listens. A run started too early would fail to connect,
            // and the cases that expect a refusal would then pass without any certificate being
            // looked at.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!Accepts(port_) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            // Emptying server_ is what lets the loop try again; after the last attempt it leaves
            // Running() false.
            if (!Accepts(port_))
                server_.reset();
        }
    }
    bool Running() const { return server_.has_value(); }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int port_ = 0;
    std::optional<testing_support::Child> server_;
};

enum class Certificate { SelfSigned, FromTheAuthority, FromTheAuthorityForAnotherName };

struct TlsCase {
    const char* name;
    Certificate certificate;
    bool trustTheAuthority; // the run's CA seam points at the test authority
    bool skipPeerCheck;
    bool skipHostCheck;
    bool works;
};

// GoogleTest finds this by argument lookup and prints the row's name in its messages instead of
// the struct's raw bytes.
void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }

class Tls : public RunFixture, public testing::TestWithParam<TlsCase> {
protected:
    // The authority, the server certificates and the update tree, made once.
    static void SetUpTestSuite()
    {
        // Returning here leaves shared null, the sign by which SetUp skips each case.
        if (testing_support::Run({"openssl", "version"}).exitCode != 0)
            return;
        shared = std::make_unique<TempDir>();
        const fs::path folder = shared->path();
        // The authority must come first, since both SignedByTheAuthority calls sign with its key.
        // The self-signed certificate names the right address, so only its missing trust can get
        // it refused.
        const bool made =
            Openssl(With({"req", "-x509"}, With(kNewKey, {"-keyout", "authority.key", "-out", "authority.crt", "-days", "2",
                                                         "-subj", "/CN=Orvane Test Authority", "-addext",
                                                         "basicConstraints=critical,CA:TRUE", "-addext",
                                                         "keyUsage=critical,keyCertSign,cRLSign"})),
                    folder) &&
            Openssl(With({"req", "-x509"}, With(kNewKey, {"-keyout", "self.key", "-out", "self.crt", "-days", "2",
                                                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"})),
                    folder) &&
            SignedByTheAuthority(folder, "server", "IP:127.0.0.1") &&
            SignedByTheAuthority(folder, "other", "DNS:updates.example");
        if (!made) {
            shared.reset();
            return;
        }
        // One entry above the single-file size, so that it comes by GET (the test
        // server answers nothing else).
        const File entry = Entry(u"data.pak", kContent, LargeFileThreshold + 1);
        const std::string hash = platform::HexOf(entry.hash);
        WriteFile(folder / "www/files.xml", "<files>\n<normal path=\"data.pak\" size=\"" + std::to_string(entry.size) +
                                                "\" hash=\"" + hash + "\"/>\n</files>\n");
        // Stored compressed under the manifest's path plus .bz2, while the test compares the
        // installed data.pak with the plain content.
        WriteFile(folder / "www/data.pak.bz2", Bz2Compress(kContent));
    }
    static void TearDownTestSuite() { shared.reset(); }

    void SetUp() override
    {
        if (!shared)
            GTEST_SKIP() << "the openssl command is not installed";
    }

    // Dereferences shared, so it may be called only once SetUp has let the test through.
    static fs::path Made(const std::string& name) { return shared->path() / name; }

    static inline std::unique_ptr<TempDir> shared;
};

TEST_P(Tls, OnlyACertificateTheRunTrustsIsAccepted)
{
    const TlsCase& c = GetParam();
    const std::string stem = c.certificate == Certificate::SelfSigned         ? "self"
                             : c.certificate == Certificate::FromTheAuthority ? "server"
                                                                              : "other";
    HttpsServer server(Made("www"), Made(stem + ".crt"), Made(stem + ".key"));
    ASSERT_TRUE(server.Running()) << "openssl s_server did not start";
    DownloadSettings settings = window.MakeSettings(platform::FromUtf8(server.Url()), u"game.exe", false);
    settings.skipPeerCheck = c.skipPeerCheck;
    settings.skipHostCheck = c.skipHostCheck;
    run = std::make_unique<TDownloaderThread>(true, settings, &window.taskbar, lastUpdate);
    // Has to be set before RunUpdate starts the transfer; rows without it keep the run's default
    // trust store.
    if (c.trustTheAuthority)
        run->caInfo = Made("authority.crt").string();

    window.RunUpdate(*run);

    if (c.works) {
        EXPECT_EQ(Shown(boxes), std::vector<Box>{});
        EXPECT_EQ(Read("data.pak"), kContent);
        EXPECT_EQ(window.lblStatus.Tag(), kStatusDownloadComplete);
    } else {
        // The whole list is compared, so a second box fails the row just as a missing one does.
        EXPECT_EQ(Shown(boxes), (std::vector<Box>{{u"", u"Unable to download...", platform::MB_ICONERROR}}));
        EXPECT_EQ(window.lblStatus.Tag(), kStatusFailed);
        EXPECT_EQ(window.lblStatus.Caption(), window.texts.at(kStatusFailed));
        EXPECT_FALSE(fs::exists(Path("data.pak")));
    }
    EXPECT_TRUE(window.StartBtn.Enabled());
}

// Neighbouring rows isolate one cause. For the "server" certificate, turning trustTheAuthority
// from false to true turns refusal into success; for "other", with the authority trusted both
// times, skipHostCheck alone does so. The names become test name suffixes, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Tls,
    testing::Values(
        TlsCase{"self_signed_is_refused", Certificate::SelfSigned, false, false, false, false},
        TlsCase{"self_signed_is_refused_even_beside_the_authority", Certificate::SelfSigned, true, false, false, false},
        TlsCase{"authority_unknown_to_the_default_store_is_refused", Certificate::FromTheAuthority, false, false, false, false},
        TlsCase{"authority_trusted_through_the_seam_works", Certificate::FromTheAuthority, true, false, false, true},
        TlsCase{"certificate_for_another_name_is_refused", Certificate::FromTheAuthorityForAnotherName, true, false, false, false},
        TlsCase{"another_name_with_the_host_check_skipped_works", Certificate::FromTheAuthorityForAnotherName, true, false, true, true},
        TlsCase{"self_signed_with_both_checks_skipped_works", Certificate::SelfSigned, false, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
