// Why a transfer failed, as the network client tells its caller: the URL's host and
// the transport's reason, from real failures on 127.0.0.1 (a closed port, an HTTP
// 500 from the update server, a TLS peer whose certificate names another host) and a
// name under .invalid, which never resolves.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../libnet/content_fixture.h"
#include "libnet/LibNet.h"
#include "server/lib/UpdateServer.h"
#include "server_fixture.h"
#include "tests/support/nginx.h"  // freeLoopbackPort
#include "tests/support/test_certs.h"

namespace {

class FailureCause : public ::testing::Test {
public:  // the case table below reaches in through lambdas
    void SetUp() override {
        if (!ktest::haveOpenssl()) GTEST_SKIP() << "the openssl tool is not installed";
        std::string error;
        ASSERT_TRUE(ktest::makeTestCertificates(scratch_.path(), &error)) << error;
        settings_ = std::make_unique<contenttest::ScopedSettings>(
            scratch_, "update.require_signature = 0\nupdate.ca_file = " + scratch_.path() + "/ca.pem\n");
        scratch_.write("www/firmware/tools.xml", "<tools><pirok><minver>4.7.0</minver></pirok></tools>\n");
        ASSERT_EQ(LibNet_init(nullptr), 0);
    }
    void TearDown() override {
        LibNet_cleanup(nullptr);
        if (server_) server_->stop();
        settings_.reset();
    }

    // Serves www, over HTTPS with the named certificate when one is given; host:port.
    std::string serve(const std::string& cert = "") {
        kserver::ServerConfig cfg;
        cfg.root = scratch_.path() + "/www";
        if (!cert.empty()) {
            cfg.certFile = scratch_.path() + "/" + cert + ".pem";
            cfg.keyFile = scratch_.path() + "/" + cert + ".key";
        }
        server_ = std::make_unique<kserver::UpdateServer>(cfg);
        std::string error;
        EXPECT_TRUE(server_->start(&error)) << error;
        return server_->hostPort();
    }

    int askTools(const std::string& serverHost) {
        EXPECT_EQ(LibNet_setOption(nullptr, ServerHost, serverHost.c_str()), 0);
        char minver[32] = "";
        return LibNet_getToolMinVersion("pirok", minver, sizeof minver, nullptr, nullptr, nullptr);
    }

    contenttest::Scratch scratch_;
    std::unique_ptr<contenttest::ScopedSettings> settings_;
    std::unique_ptr<kserver::UpdateServer> server_;
};

TEST_F(FailureCause, NamesTheHostAndTheTransportsReason) {
    struct Case {
        const char* what;
        std::function<std::string(FailureCause&)> serverHost;
        int code;
        std::string cause;   // the whole cause, or its start when tail is set
        std::string tail;    // what it ends with
    };
    const int closedPort = ktest::freeLoopbackPort();
    const Case cases[] = {
        {"a closed port", [&](FailureCause&) { return "127.0.0.1:" + std::to_string(closedPort); }, 7,
         "127.0.0.1: Failed to connect to 127.0.0.1 port " + std::to_string(closedPort), "(curl error 7)"},
        {"a host that cannot resolve", [](FailureCause&) { return std::string("updates.kestrum.invalid"); }, 6,
         "updates.kestrum.invalid: Could not resolve host (curl error 6)", ""},
        {"HTTP 500 from the server",
         [](FailureCause& t) {
             const std::string host = t.serve();
             t.server_->setFault("/firmware/tools.xml", fault("status:500"));
             return host;
         },
         LIBNET_HTTP_ERROR, "127.0.0.1: HTTP status 500", ""},
        {"a certificate for another name",
         [](FailureCause& t) { return "https://" + t.serve("elsewhere"); }, 60,
         "127.0.0.1: SSL: no alternative certificate subject name matches target host name '127.0.0.1'",
         "(curl error 60)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string host = c.serverHost(*this);
        EXPECT_EQ(askTools(host), c.code);
        const std::string cause = LibNet_failureCause(c.code);
        if (c.tail.empty()) {
            EXPECT_EQ(cause, c.cause);
        } else {
            EXPECT_EQ(cause.rfind(c.cause, 0), 0u) << cause;
            EXPECT_EQ(cause.substr(cause.size() - std::min(cause.size(), c.tail.size())), c.tail) << cause;
        }
        EXPECT_EQ(LibNet_failureCause(c.code == 7 ? 6 : 7), "");  // another code has no cause
        if (server_) server_->stop();
        server_.reset();
    }
    // A transfer that works leaves no cause behind for the next message.
    EXPECT_EQ(askTools("https://" + serve("localhost")), 0);
    EXPECT_EQ(LibNet_failureCause(60), "");
}

}  // namespace
