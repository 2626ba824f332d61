// Transfers through a real HTTP proxy (tinyproxy from the test support, on a free
// loopback port with a configuration of its own): the caller's record, the program's
// fallback proxy, the proxy variables of the environment when the program asks for
// them (in libcurl's order, https_proxy through a tunnel for an https:// server), and
// credentials that reach the proxy but never the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "../libnet/content_fixture.h"
#include "libnet/LibNet.h"
#include "server/lib/UpdateServer.h"
#include "server_fixture.h"
#include "tests/support/nginx.h"  // freeLoopbackPort
#include "tests/support/test_certs.h"
#include "tests/support/tinyproxy.h"

namespace {

// The proxy variables libcurl would read from the environment.
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// setenv changes the environment of the whole process, so one variable left behind would steer the
// transfers of whatever runs next. Hence this runs before a test, after it, and between the cases
// of a table. Unsetting a name that is not set succeeds.
void clearProxyVariables() {
    for (const char* name : kProxyVariables) unsetenv(name);
}

class LibNetProxyTest : public ServerTest {
protected:
    void SetUp() override {
        // Only what a test sets itself may be in the environment.
        clearProxyVariables();
        // The base starts the content server and points LibNet at it. The files are read when they
        // are requested, so the tests can go on writing into dir_ afterwards.
        ServerTest::SetUp();
        std::string error;
        // A skip here keeps the test body from running, but TearDown still runs, so proxy_.stop()
        // must also accept a proxy that was not started.
        if (ktest::tinyproxyProgram().empty()) GTEST_SKIP() << "tinyproxy is not installed (scripts/packages.txt lists it)";
        ASSERT_TRUE(proxy_.start(&error)) << error;
        dir_.write("firmware/tools.xml", "<tools><pirok><minver>4.7.0</minver></pirok></tools>");
    }

    void TearDown() override {
        // The proxy goes first, then the client is cleaned up and the content server stopped.
        proxy_.stop();
        ServerTest::TearDown();
        clearProxyVariables();
    }

    LibNetProxy proxy(int tunnel) const {
        LibNetProxy p{};
        std::snprintf(p.proxy, sizeof p.proxy, "http://%s", proxy_.hostPort().c_str());
        p.tunnel = tunnel;
        return p;
    }

    // Asks for tools.xml; the result code, and whether the request went through the proxy.
    std::pair<int, bool> fetchTools(const LibNetProxy* record) {
        char minver[32] = "";
        const int rc = LibNet_getToolMinVersion("pirok", minver, sizeof minver, record, nullptr, testlog::capture);
        // This is what the content server recorded, not what the client believes. The empty test
        // guards back(), which is undefined on an empty vector.
        const auto r = requests();
        // A forwarding tinyproxy adds itself to the Via header, and a direct request has none. A
        // tunnelled one has none either, so the tunnel tests look in the log instead. After a
        // failed fetch the last request may be an earlier one, so the flag counts only with result
        // 0.
        const bool through = !r.empty() && r.back().header("Via").find("tinyproxy") != std::string::npos;
        if (rc == 0) {
            EXPECT_STREQ(minver, "4.7.0");
        }
        return {rc, through};
    }

    ktest::TestTinyproxy proxy_;
};

TEST_F(LibNetProxyTest, DownloadGoesThroughTheProxy) {
    // At 200000 bytes the body cannot fit in one IP packet, so it has to be put together from
    // several pieces.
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
    // The buffer comes from LibNet and belongs to the caller, who releases it with free.
    std::free(data);
    const auto req = lastRequest();
    // A client sends a forwarding proxy the absolute URL. The server sees the bare path, because
    // the proxy rewrote the request line on the way.
    EXPECT_EQ(req.target, "/firmware/dir1/CFG");
    EXPECT_NE(req.header("Via").find("tinyproxy"), std::string::npos) << req.header("Via");
    EXPECT_EQ(req.header("User-Agent"), "libnet/1.11.183");
}

TEST_F(LibNetProxyTest, TunnelFlagMakesItAConnectTunnel) {
    const LibNetProxy p = proxy(1);
    char minver[32] = "";
    // Cleared so that the CONNECT line found below belongs to this transfer.
    testlog::clear();
    ASSERT_EQ(LibNet_getToolMinVersion("pirok", minver, sizeof minver, &p, nullptr, testlog::capture), 0);
    EXPECT_STREQ(minver, "4.7.0");
    // Through a tunnel the proxy passes bytes only: no Via header reaches the server.
    EXPECT_EQ(lastRequest().header("Via"), "");
    // CONNECT names the content server, not the proxy: the proxy is asked to open a connection to
    // that address. The proxy's own log is the second witness that it did.
    EXPECT_NE(testlog::joined().find("CONNECT 127.0.0.1:" + std::to_string(server_->port())), std::string::npos);
    EXPECT_NE(proxy_.log().find("Established connection"), std::string::npos) << proxy_.log();
}

TEST_F(LibNetProxyTest, AProxyThatFailsIsNamedInTheCause) {
    LibNetProxy p = proxy(0);
    // Read while the proxy runs, for comparison with the cause reported after it has stopped.
    const std::string where = proxy_.hostPort();
    // With the listener gone the connection to its port is refused, which libcurl reports as error
    // 7.
    proxy_.stop();
    uint8_t* data = nullptr;
    int length = 0;
    EXPECT_EQ(LibNet_getFile(url("/firmware/tools.xml").c_str(), &p, &data, &length, nullptr, nullptr),
              7);  // CURLE_COULDNT_CONNECT
    std::free(data);
    // A dead proxy does not make the client go to the server directly.
    EXPECT_TRUE(requests().empty());
    const std::string cause = LibNet_failureCause(7);
    // rfind with position 0 tests for a prefix. The cause opens with the host of the server that
    // was wanted, and the proxy that failed follows in brackets.
    EXPECT_EQ(cause.rfind("127.0.0.1: ", 0), 0u) << cause;
    EXPECT_NE(cause.find("(curl error 7, through the proxy " + where + ")"), std::string::npos) << cause;

    // A proxy whose name does not resolve (.invalid never does).
    ASSERT_EQ(LibNet_setOption(nullptr, FallbackProxy, "http://proxy.kestrum.invalid:3128"), 0);
    // No record is passed, so the fallback set above is the proxy in force.
    EXPECT_EQ(LibNet_getFile(url("/firmware/tools.xml").c_str(), nullptr, &data, &length, nullptr, nullptr),
              5);  // CURLE_COULDNT_RESOLVE_PROXY
    std::free(data);
    EXPECT_NE(LibNet_failureCause(5).find("Could not resolve proxy"), std::string::npos) << LibNet_failureCause(5);
    EXPECT_EQ(LibNet_failureCause(7), "");  // the cause is the latest failure's only
}

TEST_F(LibNetProxyTest, TheEnvironmentChoosesOnlyWhenAskedAndThenInLibcurlsOrder) {
    const std::string viaProxy = "http://" + proxy_.hostPort();
    // A transfer sent to this address fails to connect. Result 0 in a case that contains it
    // therefore proves that the dead proxy was not used.
    const std::string dead = "http://127.0.0.1:" + std::to_string(ktest::freeLoopbackPort());  // nothing listens
    const LibNetProxy record = proxy(0);
    struct Case {
        const char* what;
        bool askEnvironment;                  // UseEnvironmentProxy
        std::vector<std::pair<const char*, std::string>> vars;
        bool record;                          // the record names the proxy
        std::string fallback;                 // FallbackProxy
        bool through;                         // the request reaches the server through the proxy
    };
    const Case cases[] = {
        {"not asked: http_proxy is ignored", false, {{"http_proxy", viaProxy}}, false, "", false},
        {"not asked: ALL_PROXY is ignored", false, {{"ALL_PROXY", viaProxy}}, false, "", false},
        {"not asked: no_proxy does not bypass a record", false, {{"no_proxy", "127.0.0.1,localhost"}}, true, "", true},
        {"not asked: NO_PROXY=* does not bypass a record", false, {{"NO_PROXY", "*"}}, true, "", true},
        {"http_proxy", true, {{"http_proxy", viaProxy}}, false, "", true},
        {"HTTP_PROXY alone is not read for http", true, {{"HTTP_PROXY", viaProxy}}, false, "", false},
        {"https_proxy is not for http", true, {{"https_proxy", viaProxy}}, false, "", false},
        {"all_proxy", true, {{"all_proxy", viaProxy}}, false, "", true},
        {"ALL_PROXY", true, {{"ALL_PROXY", viaProxy}}, false, "", true},
        {"http_proxy before all_proxy", true, {{"http_proxy", viaProxy}, {"all_proxy", dead}}, false, "", true},
        {"no_proxy names the server", true, {{"http_proxy", dead}, {"no_proxy", "example.org,127.0.0.1"}}, false, "", false},
        {"NO_PROXY is a wildcard", true, {{"http_proxy", dead}, {"NO_PROXY", "*"}}, false, "", false},
        {"no_proxy names another host", true, {{"http_proxy", viaProxy}, {"no_proxy", "example.org"}}, false, "", true},
        {"the record beats the environment", true, {{"http_proxy", dead}, {"no_proxy", "127.0.0.1"}}, true, "", true},
        {"the fallback beats the environment", true, {{"http_proxy", dead}, {"no_proxy", "127.0.0.1"}}, false, viaProxy, true},
        {"the fallback without asking", false, {}, false, viaProxy, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearProxyVariables();
        for (const auto& [name, value] : c.vars) setenv(name, value.c_str(), 1);
        // Both options are set in each case, also to their off values, because they outlast a
        // single fetch and would otherwise carry over from the case before.
        ASSERT_EQ(LibNet_setOption(nullptr, UseEnvironmentProxy, c.askEnvironment ? 1 : 0), 0);
        ASSERT_EQ(LibNet_setOption(nullptr, FallbackProxy, c.fallback.empty() ? nullptr : c.fallback.c_str()), 0);
        const auto [rc, through] = fetchTools(c.record ? &record : nullptr);
        EXPECT_EQ(rc, 0) << testlog::joined();
        EXPECT_EQ(through, c.through);
    }
}

TEST_F(LibNetProxyTest, AnEmptyProxyStringIsADirectConnectionEvenWithADeadProxyInTheEnvironment) {
    setenv("http_proxy", "http://127.0.0.1:1", 1);  // nothing listens there
    // The zeroed record has an empty proxy string, while the second fetch has no record at all.
    // This test does not turn UseEnvironmentProxy on, and a connection to port 1 would fail, so
    // result 0 without Via shows that neither fetch used the variable.
    const LibNetProxy empty{};
    EXPECT_EQ(fetchTools(&empty), std::make_pair(0, false));
    EXPECT_EQ(fetchTools(nullptr), std::make_pair(0, false));
}

// A proxy that wants Basic credentials: they come from the proxy URL, the request
// without them is refused with the proxy's status, and the password is in no log line.
TEST_F(LibNetProxyTest, CredentialsInAProxyUrlReachTheProxyAndNeverTheLog) {
    proxy_.stop();
    std::string error;
    ASSERT_TRUE(proxy_.start(&error, "kuser", "s3cretpw")) << error;
    // Read after the restart, since the proxy may have come up on another port.
    const std::string hp = proxy_.hostPort();
    ASSERT_EQ(LibNet_setOption(nullptr, UseEnvironmentProxy, 1), 0);

    setenv("http_proxy", ("http://" + hp).c_str(), 1);
    testlog::clear();
    // Only the code is compared: the proxy answers 407 itself, so no request reaches the content
    // server.
    EXPECT_EQ(fetchTools(nullptr).first, LIBNET_HTTP_ERROR);
    EXPECT_EQ(LibNet_failureCause(LIBNET_HTTP_ERROR), "127.0.0.1: HTTP status 407");

    // libcurl takes a proxy string without a scheme as an HTTP proxy, so both spellings must work,
    // and both must be masked in the log.
    for (const std::string& proxyUrl : {"http://kuser:s3cretpw@" + hp, "kuser:s3cretpw@" + hp}) {
        SCOPED_TRACE(proxyUrl);
        setenv("http_proxy", proxyUrl.c_str(), 1);
        testlog::clear();
        EXPECT_EQ(fetchTools(nullptr), std::make_pair(0, true));
        const std::string log = testlog::joined();
        EXPECT_NE(log.find("Uses proxy env variable http_proxy"), std::string::npos) << log;
        // Finding the masked address first shows that the proxy was logged, so the missing
        // password below is not just the result of an empty log.
        EXPECT_NE(log.find("***@" + hp), std::string::npos) << log;
        EXPECT_EQ(log.find("s3cretpw"), std::string::npos) << log;
    }

    // The same as the program's fallback proxy, and a failure with it in force.
    clearProxyVariables();
    const std::string withPassword = "http://kuser:s3cretpw@" + hp;
    ASSERT_EQ(LibNet_setOption(nullptr, FallbackProxy, withPassword.c_str()), 0);
    testlog::clear();
    EXPECT_EQ(fetchTools(nullptr), std::make_pair(0, true));
    dir_.write("firmware/dir1/CFG", "x");
    // The fault sits on the content server behind the proxy. Status 500 instead of 407 in the
    // cause shows that the credentials were accepted and the request was passed on.
    server_->setFault("/firmware/dir1/CFG", fault("status:500"));
    FirmwareInfo info{};
    std::snprintf(info.dir, sizeof info.dir, "dir1");
    std::snprintf(info.name, sizeof info.name, "CFG");
    uint8_t* data = nullptr;
    int length = 0;
    EXPECT_EQ(LibNet_getFirmwareFile(&info, nullptr, &data, &length, nullptr, testlog::capture), LIBNET_HTTP_ERROR);
    std::free(data);
    // The log was last cleared before the successful fetch, so this covers both the success and
    // the failure.
    EXPECT_EQ(testlog::joined().find("s3cretpw"), std::string::npos) << testlog::joined();
    EXPECT_EQ(LibNet_failureCause(LIBNET_HTTP_ERROR), "127.0.0.1: HTTP status 500");
}

// An https:// server through the environment's proxy: https_proxy (or HTTPS_PROXY) is
// the one for it, reached by a CONNECT tunnel, and the peer is still verified.
TEST_F(LibNetProxyTest, AnHttpsServerTakesHttpsProxyThroughATunnel) {
    if (!ktest::haveOpenssl()) GTEST_SKIP() << "the openssl tool is not installed";
    // Declared first and so destroyed last, after the settings and the server that use its
    // directory.
    contenttest::Scratch scratch;
    std::string error;
    ASSERT_TRUE(ktest::makeTestCertificates(scratch.path(), &error)) << error;
    // This tree has no manifest, so signatures are switched off. The test CA is named so that the
    // server's certificate can be verified.
    contenttest::ScopedSettings settings(
        scratch, "update.require_signature = 0\nupdate.ca_file = " + scratch.path() + "/ca.pem\n");
    scratch.write("www/firmware/tools.xml", "<tools><pirok><minver>4.7.0</minver></pirok></tools>\n");
    kserver::ServerConfig cfg;
    cfg.root = scratch.path() + "/www";
    cfg.certFile = scratch.path() + "/localhost.pem";
    cfg.keyFile = scratch.path() + "/localhost.key";
    kserver::UpdateServer tls(cfg);
    ASSERT_TRUE(tls.start(&error)) << error;
    ASSERT_EQ(LibNet_setOption(nullptr, ServerHost, ("https://" + tls.hostPort()).c_str()), 0);
    ASSERT_EQ(LibNet_setOption(nullptr, UseEnvironmentProxy, 1), 0);
    const std::string viaProxy = "http://" + proxy_.hostPort();
    const std::string dead = "http://127.0.0.1:" + std::to_string(ktest::freeLoopbackPort());
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(tls.port());
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> vars;
        bool tunnel;
    };
    // The dead http_proxy in the first case would make the fetch fail if it were used for https.
    const Case cases[] = {
        {"https_proxy", {{"https_proxy", viaProxy}, {"http_proxy", dead}}, true},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", viaProxy}}, true},
        {"http_proxy is not for https", {{"http_proxy", viaProxy}}, false},
        {"no_proxy names the server", {{"https_proxy", dead}, {"no_proxy", "127.0.0.1"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearProxyVariables();
        for (const auto& [name, value] : c.vars) setenv(name, value.c_str(), 1);
        testlog::clear();
        char minver[32] = "";
        EXPECT_EQ(LibNet_getToolMinVersion("pirok", minver, sizeof minver, nullptr, nullptr, testlog::capture), 0)
            << LibNet_failureCause(7);
        EXPECT_STREQ(minver, "4.7.0");
        // The proxy cannot add Via inside TLS, so the CONNECT line is the evidence, and it must be
        // absent in the direct cases.
        EXPECT_EQ(testlog::joined().find(connect) != std::string::npos, c.tunnel) << testlog::joined();
    }
    tls.stop();
}

}  // namespace
