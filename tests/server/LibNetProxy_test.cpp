// Transfers through a real HTTP proxy (tinyproxy, started here on a free loopback
// port with a configuration of its own).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "libnet/LibNet.h"
#include "server_fixture.h"
#include "tests/support/child.h"

namespace {

std::string findTinyproxy() {
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(path ? path : "") + ":/usr/bin:/usr/sbin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        std::string d = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!d.empty() && access((d + "/tinyproxy").c_str(), X_OK) == 0) return d + "/tinyproxy";
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return {};
}

int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// The proxy variables libcurl would read from the environment.
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

class LibNetProxyTest : public ServerTest {
protected:
    void SetUp() override {
        // Only what a test sets itself may be in the environment.
        for (const char* name : kProxyVariables) unsetenv(name);
        ServerTest::SetUp();
        const std::string binary = findTinyproxy();
        if (binary.empty()) GTEST_SKIP() << "tinyproxy is not installed (scripts/packages.txt lists it)";
        // The port is free when chosen; another process could take it before tinyproxy
        // binds, so try a few.
        for (int attempt = 0; attempt < 3 && proxyPort_ < 0; ++attempt) {
            int port = freeLoopbackPort();
            const std::string conf = proxyDir_.path() + "/tinyproxy.conf";
            std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\n"
                                << "Allow 127.0.0.1\nLogFile \"" << proxyDir_.path() << "/tinyproxy.log\"\n"
                                << "LogLevel Info\nViaProxyName \"tinyproxy\"\n";
            proxy_ = std::make_unique<ktest::Child>();
            ASSERT_TRUE(proxy_->start(binary, {"-d", "-c", conf})) << proxy_->error();
            for (int i = 0; i < 100; ++i) {
                if (accepts(port)) {
                    proxyPort_ = port;
                    break;
                }
                if (!proxy_->running()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (proxyPort_ < 0) stopProxy();
        }
        ASSERT_GT(proxyPort_, 0) << "tinyproxy did not start";
    }

    void TearDown() override {
        stopProxy();
        ServerTest::TearDown();
        for (const char* name : kProxyVariables) unsetenv(name);
    }

    void stopProxy() {
        if (proxy_ && proxy_->running()) {
            kill(proxy_->pid(), SIGTERM);
            // tinyproxy can take the signal inside poll() and sleep on; it must not
            // hold the test up, so it gets a grace period and then SIGKILL.
            for (int i = 0; i < 250 && proxy_->running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (proxy_->running()) kill(proxy_->pid(), SIGKILL);
            proxy_->finish();
        }
        proxy_.reset();
    }

    LibNetProxy proxy(int tunnel) const {
        LibNetProxy p{};
        std::snprintf(p.proxy, sizeof p.proxy, "http://127.0.0.1:%d", proxyPort_);
        p.tunnel = tunnel;
        return p;
    }

    TempDir proxyDir_;
    std::unique_ptr<ktest::Child> proxy_;
    int proxyPort_ = -1;
};

TEST_F(LibNetProxyTest, DownloadGoesThroughTheProxy) {
    const std::string image(200000, '\x42');
    dir_.write("firmware/dir1/CFG", image);
    FirmwareInfo info{};
    std::snprintf(info.dir, sizeof info.dir, "dir1");
    std::snprintf(info.name, sizeof info.name, "CFG");
    const LibNetProxy p = proxy(0);
    uint8_t* data = nullptr;
    int length = 0;
    ASSERT_EQ(LibNet_getFirmwareFile(&info, &p, &data, &length, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(length)), image);
    std::free(data);
    const auto req = lastRequest();
    EXPECT_EQ(req.target, "/firmware/dir1/CFG");
    EXPECT_NE(req.header("Via").find("tinyproxy"), std::string::npos) << req.header("Via");
    EXPECT_EQ(req.header("User-Agent"), "libnet/1.11.183");
}

TEST_F(LibNetProxyTest, TunnelFlagMakesItAConnectTunnel) {
    dir_.write("firmware/tools.xml", "<tools><pirok><minver>4.7.0</minver></pirok></tools>");
    const LibNetProxy p = proxy(1);
    char minver[32] = "";
    testlog::clear();
    ASSERT_EQ(LibNet_getToolMinVersion("pirok", minver, sizeof minver, &p, nullptr, testlog::capture), 0);
    EXPECT_STREQ(minver, "4.7.0");
    // Through a tunnel the proxy passes bytes only: no Via header reaches the server.
    EXPECT_EQ(lastRequest().header("Via"), "");
    EXPECT_NE(testlog::joined().find("CONNECT 127.0.0.1:" + std::to_string(server_->port())), std::string::npos);
    const std::string log = [&] {
        std::ifstream in(proxyDir_.path() + "/tinyproxy.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_NE(log.find("Established connection"), std::string::npos) << log;
}

TEST_F(LibNetProxyTest, AProxyThatIsNotThereIsAConnectError) {
    LibNetProxy p = proxy(0);
    stopProxy();
    uint8_t* data = nullptr;
    int length = 0;
    EXPECT_EQ(LibNet_getFile(url("/firmware/tools.xml").c_str(), &p, &data, &length, nullptr, nullptr),
              7);  // CURLE_COULDNT_CONNECT
    std::free(data);
    EXPECT_TRUE(requests().empty());
}

TEST_F(LibNetProxyTest, TheEnvironmentNeverChoosesTheProxy) {
    dir_.write("firmware/tools.xml", "<tools><pirok><minver>4.7.0</minver></pirok></tools>");
    const std::string viaProxy = "http://127.0.0.1:" + std::to_string(proxyPort_);
    struct Case {
        const char* what;
        bool record;        // a record naming the proxy is passed
        const char* var;    // the variable set
        const char* value;  // its value; null: the proxy's address
        bool through;       // the request reaches the server through the proxy
    };
    for (const Case& c : {Case{"null record, http_proxy set", false, "http_proxy", nullptr, false},
                          Case{"null record, ALL_PROXY set", false, "ALL_PROXY", nullptr, false},
                          Case{"record, no_proxy names the server", true, "no_proxy", "127.0.0.1,localhost", true},
                          Case{"record, NO_PROXY is a wildcard", true, "NO_PROXY", "*", true}}) {
        SCOPED_TRACE(c.what);
        for (const char* name : kProxyVariables) unsetenv(name);
        setenv(c.var, c.value ? c.value : viaProxy.c_str(), 1);
        const LibNetProxy p = proxy(0);
        char minver[32] = "";
        ASSERT_EQ(LibNet_getToolMinVersion("pirok", minver, sizeof minver, c.record ? &p : nullptr, nullptr,
                                           nullptr),
                  0);
        EXPECT_EQ(lastRequest().header("Via").find("tinyproxy") != std::string::npos, c.through);
    }
}

TEST_F(LibNetProxyTest, AnEmptyProxyStringIsADirectConnectionEvenWithADeadProxyInTheEnvironment) {
    dir_.write("firmware/tools.xml", "<tools><pirok><minver>4.7.0</minver></pirok></tools>");
    setenv("http_proxy", "http://127.0.0.1:1", 1);  // nothing listens there
    const LibNetProxy empty{};
    char minver[32] = "";
    EXPECT_EQ(LibNet_getToolMinVersion("pirok", minver, sizeof minver, &empty, nullptr, nullptr), 0);
    EXPECT_EQ(LibNet_getToolMinVersion("pirok", minver, sizeof minver, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(minver, "4.7.0");
    EXPECT_EQ(lastRequest().header("Via"), "");
}

}  // namespace
