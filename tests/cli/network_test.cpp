// kestrum-cli and the network: a failed transfer names the server's host and the
// transport's reason (a closed port, a name that cannot resolve, HTTP errors from the
// update server, a TLS peer whose certificate names another host), and the proxy is
// chosen from the command line or the environment as curl does, through a real
// tinyproxy, with a proxy's password in nothing the program prints.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli_fixture.h"
#include "tests/support/nginx.h"  // freeLoopbackPort
#include "tests/support/test_certs.h"
#include "tests/support/tinyproxy.h"

using nlohmann::json;

namespace {

const std::string kServer = KESTRUM_BINARY_DIR "/server/kestrum-update-server";

// The proxy variables the program may read; every test sets its own.
const std::vector<std::string> kProxyVariables = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY",
                                                  "UseProxy",   "ProxyType",  "ProxyAddr",   "ProxyPort"};

class Network : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (access(kServer.c_str(), X_OK) != 0) GTEST_SKIP() << "the update server is not built";
        std::ifstream in(KESTRUM_SOURCE_DIR "/demo/fleet.json");
        std::stringstream s;
        s << in.rdbuf();
        std::ofstream(fleet_) << s.str();
        std::filesystem::create_directories(dir_ + "/root/firmware");
        std::ofstream(dir_ + "/root/firmware/tools.xml") << "<tools><pirok><minver>4.7.0</minver></pirok></tools>\n";
        unsetEnv_ = kProxyVariables;
    }

    // The update server on the test's root with more of its options: "127.0.0.1:<port>".
    std::string startServer(const std::vector<std::string>& more = {}) {
        const std::string portFile = dir_ + "/port";
        std::remove(portFile.c_str());
        std::vector<std::string> args = {"--root", dir_ + "/root", "--port", "0", "--port-file", portFile};
        args.insert(args.end(), more.begin(), more.end());
        server_ = std::make_unique<ktest::Child>();
        if (!server_->start(kServer, args)) {
            ADD_FAILURE() << server_->error();
            return "";
        }
        std::string port;
        for (int i = 0; i < 200 && port.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            std::ifstream(portFile) >> port;
        }
        EXPECT_FALSE(port.empty()) << "the update server did not start";
        return "127.0.0.1:" + port;
    }

    // An update of /dev/sdd from a server folder that does not exist: the server
    // answers 404, so the run shows how the request went and changes nothing.
    CliRun probe(const std::string& server, const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {"update", "/dev/sdd", "--server", server, "--folder", "nosuch", "--yes"};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    }

    std::unique_ptr<ktest::Child> server_;
};

TEST_F(Network, AFailedTransferNamesTheHostAndTheReason) {
    if (!ktest::haveOpenssl()) GTEST_SKIP() << "the openssl tool is not installed";
    std::string error;
    ASSERT_TRUE(ktest::makeTestCertificates(dir_, &error)) << error;
    // The test's settings with its CA trusted.
    const char* given = std::getenv("KESTRUM_SETTINGS");
    ASSERT_NE(given, nullptr) << "run under ctest, which names the test settings";
    std::ofstream(dir_ + "/settings.conf") << ktest::readFile(given) << "update.ca_file = " << dir_ << "/ca.pem\n";
    chmod((dir_ + "/settings.conf").c_str(), 0600);
    env_ = {"KESTRUM_SETTINGS=" + dir_ + "/settings.conf"};

    const std::string closed = "127.0.0.1:" + std::to_string(ktest::freeLoopbackPort());
    struct Case {
        const char* what;
        std::string server;                      // --server; empty: a server started with serverOptions
        std::vector<std::string> serverOptions;
        bool https;                              // the started server is asked over HTTPS
        bool folder;                             // --folder nosuch, else the latest release
        std::string message;                     // the whole message, or its start when tail is set
        std::string tail;
    };
    const Case cases[] = {
        {"a closed port", closed, {}, false, true,
         "Network connection error: 127.0.0.1: Failed to connect to 127.0.0.1 port " + closed.substr(10),
         " (curl error 7)"},
        {"a host that cannot resolve", "updates.kestrum.invalid", {}, false, true,
         "Network connection error: updates.kestrum.invalid: Could not resolve host (curl error 6)", ""},
        {"a folder the server does not have", "", {}, false, true,
         "No additional updates available: 127.0.0.1: HTTP status 404", ""},
        {"HTTP 500 for the latest release", "", {"--fault", "/firmware/fum.php=status:500"}, false, false,
         "No additional updates available: 127.0.0.1: HTTP status 500", ""},
        {"a certificate for another name", "", {"--cert", dir_ + "/elsewhere.pem", "--key", dir_ + "/elsewhere.key"},
         true, true,
         "Undefined Error: 127.0.0.1: SSL: no alternative certificate subject name matches target host name '127.0.0.1'",
         " (curl error 60)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string server = c.server;
        if (server.empty()) server = (c.https ? "https://" : "") + startServer(c.serverOptions);
        std::vector<std::string> args = {"update", "/dev/sdd", "--server", server, "--yes", "--json"};
        if (c.folder) args.insert(args.end(), {"--folder", "nosuch"});
        const CliRun r = run(args);
        EXPECT_EQ(r.exit, 6) << r.err;
        const json doc = r.json();
        const std::string message = doc["message"].get<std::string>();
        if (c.tail.empty()) {
            EXPECT_EQ(message, c.message);
        } else {
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
            EXPECT_TRUE(message.size() > c.tail.size() && message.substr(message.size() - c.tail.size()) == c.tail)
                << message;
        }
        EXPECT_EQ(doc["updated"], false);
        // Without --json the same message on stderr.
        args.erase(std::find(args.begin(), args.end(), "--json"));
        EXPECT_NE(run(args).err.find("kestrum-cli: " + message + "\n"), std::string::npos);
        server_.reset();
    }
    EXPECT_EQ(run({"info", "/dev/sdd", "--json"}).json()["drive"]["firmware"], "3.11");
}

class NetworkProxy : public Network {
protected:
    void SetUp() override {
        Network::SetUp();
        if (IsSkipped()) return;
        if (ktest::tinyproxyProgram().empty()) GTEST_SKIP() << "tinyproxy is not installed (scripts/packages.txt lists it)";
        host_ = startServer();
        ASSERT_FALSE(host_.empty());
    }
    // How many requests for the probe's image the proxy took.
    int proxied(const ktest::TestTinyproxy& p) const {
        const std::string log = p.log(), line = "GET http://" + host_ + "/firmware/nosuch/";
        int n = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }
    std::string host_;
};

TEST_F(NetworkProxy, TheCommandLineOrTheEnvironmentChoosesTheProxyAsCurlDoes) {
    ktest::TestTinyproxy proxy;
    std::string error;
    ASSERT_TRUE(proxy.start(&error)) << error;
    const std::string p = "http://" + proxy.hostPort();
    const std::string dead = "http://127.0.0.1:" + std::to_string(ktest::freeLoopbackPort());
    const std::string port = std::to_string(proxy.port());
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::vector<std::string> args;
        bool through;
    };
    const Case cases[] = {
        {"no proxy anywhere", {}, {}, false},
        {"http_proxy", {"http_proxy=" + p}, {}, true},
        {"all_proxy", {"all_proxy=" + p}, {}, true},
        {"https_proxy is not for an http server", {"https_proxy=" + p}, {}, false},
        {"no_proxy names the server", {"http_proxy=" + p, "no_proxy=example.org,127.0.0.1"}, {}, false},
        {"NO_PROXY names the server", {"http_proxy=" + p, "NO_PROXY=127.0.0.1"}, {}, false},
        {"--proxy over the environment", {"http_proxy=" + dead, "no_proxy=127.0.0.1"}, {"--proxy", p}, true},
        {"--proxy=URL before the command", {}, {"--proxy=" + p}, true},
        {"--no-proxy over the environment", {"http_proxy=" + p, "all_proxy=" + p}, {"--no-proxy"}, false},
        {"the proxy dialog's variables", {"UseProxy=TRUE", "ProxyType=http", "ProxyAddr=127.0.0.1", "ProxyPort=" + port}, {}, true},
        {"--no-proxy over the dialog's variables",
         {"UseProxy=TRUE", "ProxyType=http", "ProxyAddr=127.0.0.1", "ProxyPort=" + port}, {"--no-proxy"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env_ = c.env;
        const int before = proxied(proxy);
        const CliRun r = probe(host_, c.args);
        EXPECT_EQ(r.exit, 6) << r.err;
        EXPECT_NE(r.err.find("No additional updates available: 127.0.0.1: HTTP status 404"), std::string::npos) << r.err;
        EXPECT_EQ(proxied(proxy) - before, c.through ? 1 : 0);
    }

    // A proxy that is not there: the message says so.
    env_ = {"http_proxy=" + dead};
    const CliRun r = probe(host_);
    EXPECT_EQ(r.exit, 6);
    EXPECT_NE(r.err.find("Network connection error: 127.0.0.1: Failed to connect to 127.0.0.1 port " + dead.substr(17)),
              std::string::npos)
        << r.err;
}

TEST_F(NetworkProxy, APasswordInAProxyUrlReachesTheProxyAndIsNeverPrinted) {
    ktest::TestTinyproxy proxy;
    std::string error;
    ASSERT_TRUE(proxy.start(&error, "kuser", "s3cretpw")) << error;
    const std::string withPassword = "http://kuser:s3cretpw@" + proxy.hostPort();

    // Without the credentials the proxy refuses, and the message says it did.
    env_ = {"http_proxy=http://" + proxy.hostPort()};
    CliRun r = probe(host_);
    EXPECT_NE(r.err.find(": 127.0.0.1: HTTP status 407"), std::string::npos) << r.err;

    struct Case {
        const char* what;
        std::vector<std::string> env, args;
    };
    const Case cases[] = {
        {"--proxy, -vvv and --json", {}, {"-vvv", "--proxy", withPassword, "--json"}},
        {"--proxy=URL and -vvv", {}, {"--proxy=" + withPassword, "-vvv"}},
        {"http_proxy and -vvv", {"http_proxy=" + withPassword}, {"-vvv"}},
        {"http_proxy without a scheme", {"http_proxy=kuser:s3cretpw@" + proxy.hostPort()}, {"-vvv", "--json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env_ = c.env;
        const int before = proxied(proxy);
        r = probe(host_, c.args);
        EXPECT_EQ(r.exit, 6) << r.err;
        // Through the proxy to the server's 404: the proxy took the credentials.
        EXPECT_EQ(proxied(proxy) - before, 1) << proxy.log();
        EXPECT_NE((r.out + r.err).find("No additional updates available: 127.0.0.1: HTTP status 404"), std::string::npos)
            << r.out << r.err;
        EXPECT_EQ(r.out.find("s3cretpw"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("s3cretpw"), std::string::npos) << r.err;
    }
    // The JSON document echoes the arguments with the password left out.
    const json doc = probe(host_, {"--proxy", withPassword, "--json"}).json();
    const json& a = doc["kestrum"]["arguments"];
    EXPECT_NE(std::find(a.begin(), a.end(), "http://***@" + proxy.hostPort()), a.end()) << a.dump();
}

}  // namespace
