// The network client against the update server on a loopback port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "libnet/LibNet.h"
#include "server_fixture.h"

namespace {

// Runs LibNet transfers against a live update server and checks three views of each: the result
// code and body, the request the server recorded, and the lines LibNet logged. Tests write files
// under dir_, shape the server's answers with setFault, and then call LibNet. Progress values land
// in g_progress through recordProgress, which appends under g_progressMutex. Tests clear and read
// that list outside the lock, so no transfer may be running at that point.
std::mutex g_progressMutex;
std::vector<float> g_progress;

void recordProgress(float p) {
    std::lock_guard<std::mutex> lock(g_progressMutex);
    g_progress.push_back(p);
}

// Owns the buffer LibNet hands out, which the caller must release with free(). A copy would free
// the same buffer twice, so each transfer gets a Body of its own and none is passed by value.
struct Body {
    uint8_t* data = nullptr;
    int length = 0;
    ~Body() { std::free(data); }
    std::string text() const { return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)); }
};

// The seed fixes the sequence, so a failing comparison repeats on the next run. Each byte is the
// low eight bits of one generator output, so zero bytes occur and the data must be handled by
// length, not as a C string.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

using LibNetClientTest = ServerTest;

TEST_F(LibNetClientTest, OkAnswerReturnsBodyAndHttpErrorsGive78WithBody) {
    dir_.write("firmware/a/file.bin", "hello body");
    Body ok;
    EXPECT_EQ(LibNet_getFile(url("/firmware/a/file.bin").c_str(), nullptr, &ok.data, &ok.length, nullptr,
                             testlog::capture),
              0);
    EXPECT_EQ(ok.text(), "hello body");

    // An HTTP error is a completed transfer for libcurl; LibNet turns it into 78 itself. The real
    // status is therefore visible only in the body and in the "response code" line.
    for (int status : {400, 404, 503}) {
        SCOPED_TRACE(status);
        server_->setFault("/firmware/a/file.bin", fault("status:" + std::to_string(status)));
        // The "network error: 78" line is the same for each status, so without clearing, the
        // second round would pass on the first round's line.
        testlog::clear();
        Body err;
        EXPECT_EQ(LibNet_getFile(url("/firmware/a/file.bin").c_str(), nullptr, &err.data, &err.length, nullptr,
                                 testlog::capture),
                  78);
        EXPECT_EQ(err.text(), "fault " + std::to_string(status) + "\n");  // body handed back too
        EXPECT_TRUE(testlog::has(0, "network error: 78\n"));
        EXPECT_TRUE(testlog::has(3, "LibNet_getFile: response code = " + std::to_string(status) + "\n"));
    }
    // A missing file is the server's own 404.
    Body missing;
    // Both callbacks are null here, so the call also has to work with no logger.
    EXPECT_EQ(LibNet_getFile(url("/firmware/a/none.bin").c_str(), nullptr, &missing.data, &missing.length,
                             nullptr, nullptr),
              78);
}

TEST_F(LibNetClientTest, UserAgentCarriesThePrefixFollowedByOneSpace) {
    dir_.write("firmware/tools.xml", "<t/>");
    struct Case {
        const char* prefix;
        const char* expected;
    };
    // The order matters: null follows "abc", so the second row also shows that null drops the
    // earlier prefix and leaves no leading space. The third row is 34 characters of prefix, a
    // space and 15 of library name, 50 in all, and so stays under the limit tested below.
    for (const Case& c : {Case{"abc", "abc libnet/1.11.183"}, Case{nullptr, "libnet/1.11.183"},
                          Case{"kestrum/4.7.1.358 ssdcore/0.16.667",
                               "kestrum/4.7.1.358 ssdcore/0.16.667 libnet/1.11.183"}}) {
        SCOPED_TRACE(c.expected);
        ASSERT_EQ(LibNet_setOption(nullptr, UserAgentPrefix, c.prefix), 0);
        testlog::clear();
        Body b;
        ASSERT_EQ(LibNet_getFileOnServerByPath("/firmware/tools.xml", nullptr, &b.data, &b.length, nullptr,
                                               testlog::capture),
                  0);
        EXPECT_EQ(lastRequest().header("User-Agent"), c.expected);
        EXPECT_TRUE(testlog::has(3, std::string("generated User-Agent: ") + c.expected + "\n"));
    }
    // Cut at 63 characters.
    const std::string longPrefix(80, 'x');
    ASSERT_EQ(LibNet_setOption(nullptr, UserAgentPrefix, longPrefix.c_str()), 0);
    Body b;
    ASSERT_EQ(LibNet_getFileOnServerByPath("firmware/tools.xml", nullptr, &b.data, &b.length, nullptr, nullptr), 0);
    // The limit covers the whole header value: 80 characters of prefix fill all 63 places, and
    // neither the space nor the library name is left.
    EXPECT_EQ(lastRequest().header("User-Agent"), std::string(63, 'x'));
}

TEST_F(LibNetClientTest, ServerPathGetsALeadingSlashOnlyWhenMissing) {
    dir_.write("bootmedia/flarn", "updater");
    for (const char* path : {"bootmedia/flarn", "/bootmedia/flarn"}) {
        SCOPED_TRACE(path);
        testlog::clear();
        Body b;
        ASSERT_EQ(LibNet_getFileOnServerByPath(path, nullptr, &b.data, &b.length, nullptr, testlog::capture), 0);
        EXPECT_EQ(b.text(), "updater");
        // The recorded target is compared whole, so a doubled slash from the second spelling would
        // fail here.
        EXPECT_EQ(lastRequest().target, "/bootmedia/flarn");
        EXPECT_TRUE(testlog::has(3, "LibNet_getFileOnServerByPath: generated url = " + url("/bootmedia/flarn") + "\n"));
    }
}

TEST_F(LibNetClientTest, ProgressIsMinusOneWhileTheSizeIsUnknownAndAPercentageOtherwise) {
    const std::string data = randomBytes(3 * 1024 * 1024, 7);
    dir_.write("bootmedia/Core.iso", data);

    // A chunked answer carries no Content-Length, so the client has no total to work a percentage
    // from.
    server_->setFault("/bootmedia/Core.iso", fault("chunked"));
    g_progress.clear();
    Body chunked;
    ASSERT_EQ(LibNet_getFileOnServerByPath("/bootmedia/Core.iso", nullptr, &chunked.data, &chunked.length,
                                           recordProgress, nullptr),
              0);
    EXPECT_EQ(chunked.text(), data);
    ASSERT_FALSE(g_progress.empty());
    bool sawMinusOne = false;
    for (float p : g_progress) {
        // 0 is accepted beside -1. Because a run of zeros alone would satisfy this check,
        // sawMinusOne separately demands at least one -1.
        EXPECT_TRUE(p == -1.0f || p == 0.0f) << p;
        sawMinusOne |= p == -1.0f;
    }
    EXPECT_TRUE(sawMinusOne);

    // With the fault gone the same file is sent with its length, so the second half differs from
    // the first only in the size being known.
    server_->clearFaults();
    g_progress.clear();
    Body sized;
    ASSERT_EQ(LibNet_getFileOnServerByPath("/bootmedia/Core.iso", nullptr, &sized.data, &sized.length,
                                           recordProgress, nullptr),
              0);
    EXPECT_EQ(sized.text(), data);
    ASSERT_FALSE(g_progress.empty());
    for (float p : g_progress) EXPECT_TRUE(p >= 0.0f && p <= 100.0f) << p;
    // The last report must reach the end; the range check above would also accept a transfer whose
    // reports stopped at, say, 97.
    EXPECT_FLOAT_EQ(g_progress.back(), 100.0f);
}

TEST_F(LibNetClientTest, LargeBodiesArriveIntactAndAPartialBodyIsHandedBackWithCurlsCode) {
    // Larger than any single chunk and than the first allocation, with and without a length.
    const std::string data = randomBytes(9 * 1024 * 1024 + 123, 11);
    dir_.write("firmware/big/img", data);
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked);
        // A default Fault replaces whatever was set for the path, which gives the plain answer
        // with a length.
        server_->setFault("/firmware/big/img", chunked ? fault("chunked") : kserver::Fault{});
        Body b;
        ASSERT_EQ(LibNet_getFile(url("/firmware/big/img").c_str(), nullptr, &b.data, &b.length, nullptr, nullptr), 0);
        // Fatal on purpose: memcmp below reads data.size() bytes and would run past a shorter
        // buffer.
        ASSERT_EQ(b.length, static_cast<int>(data.size()));
        EXPECT_TRUE(std::memcmp(b.data, data.data(), data.size()) == 0);
    }

    // The connection ends after 100000 bytes although the announced length is larger. libcurl
    // reports that as CURLE_PARTIAL_FILE, which is the 18 in the log line, and the bytes received
    // so far must still reach the caller.
    server_->setFault("/firmware/big/img", fault("truncate:100000"));
    testlog::clear();
    Body cut;
    EXPECT_EQ(LibNet_getFile(url("/firmware/big/img").c_str(), nullptr, &cut.data, &cut.length, nullptr,
                             testlog::capture),
              CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.length, 100000);
    EXPECT_TRUE(std::memcmp(cut.data, data.data(), 100000) == 0);
    EXPECT_TRUE(testlog::has(0, "network error: 18\n"));
}

TEST_F(LibNetClientTest, RedirectsAreFollowedUpToTheMaxRedirectsOption) {
    dir_.write("firmware/real", "moved here");
    // Three hops: r1 -> r2 -> r3 -> real.
    server_->setFault("/firmware/r1", fault("redirect:/firmware/r2"));
    server_->setFault("/firmware/r2", fault("redirect:/firmware/r3"));
    server_->setFault("/firmware/r3", fault("redirect:/firmware/real"));
    struct Case {
        int maxRedirects;  // 0: the default (3)
        int result;
        std::size_t requests;
    };
    // With the default of 3, all three hops are followed: r1, r2, r3 and real make 4 requests.
    // With 2, the redirect answered by r3 is one too many, so real is not asked for and 3 requests
    // remain.
    for (const Case& c : {Case{0, 0, 4}, Case{2, CURLE_TOO_MANY_REDIRECTS, 3}}) {
        SCOPED_TRACE(c.maxRedirects);
        // Zero leaves the option untouched, which means the default only while nothing has set it;
        // the default row must therefore stay first.
        if (c.maxRedirects) {
            ASSERT_EQ(LibNet_setOption(nullptr, MaxRedirects, c.maxRedirects), 0);
        }
        // The counts are per case, so the requests of the previous row have to go.
        server_->clearRequests();
        Body b;
        EXPECT_EQ(LibNet_getFile(url("/firmware/r1").c_str(), nullptr, &b.data, &b.length, nullptr, nullptr),
                  c.result);
        EXPECT_EQ(requests().size(), c.requests);
        if (c.result == 0) {
            EXPECT_EQ(b.text(), "moved here");
            EXPECT_EQ(lastRequest().target, "/firmware/real");
        }
    }

    // The folder listing never follows a redirect: one request, and the short answer is 78.
    server_->setFault("/firmware/flood.php", fault("redirect:/firmware/real"));
    server_->clearRequests();
    FirmwareInfo info{};
    std::snprintf(info.dir, sizeof info.dir, "%s", "rel");
    std::snprintf(info.name, sizeof info.name, "%s", "*");
    FirmwareInfo* list = nullptr;
    int count = 0;
    testlog::clear();
    // The log lines checked below show 302 as the response and success from curl_easy_perform, so
    // the 78 is LibNet's own verdict on the answer, not a libcurl failure.
    EXPECT_EQ(LibNet_getFirmwareFileListByFolder(&info, &list, &count, nullptr, nullptr, testlog::capture), 78);
    std::free(list);
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_TRUE(testlog::has(3, "LibNet_getFirmwareFileListByFolder: response code = 302\n"));
    EXPECT_TRUE(testlog::has(3, "LibNet_getFirmwareFileListByFolder: curl_easy_perform return = 0 (Success)\n"));
}

TEST_F(LibNetClientTest, TimeoutOptionLimitsTheTransfer) {
    dir_.write("firmware/slow", "late");
    // The answer is held back for longer than the limit set on the next line, so the transfer can
    // only end by timing out.
    server_->setFault("/firmware/slow", fault("delay:3000"));
    ASSERT_EQ(LibNet_setOption(nullptr, Timeout, 1), 0);
    Body b;
    EXPECT_EQ(LibNet_getFile(url("/firmware/slow").c_str(), nullptr, &b.data, &b.length, nullptr, nullptr),
              CURLE_OPERATION_TIMEDOUT);
    EXPECT_STREQ(LibNet_errorString(CURLE_OPERATION_TIMEDOUT), "Connection timed out");
}

TEST_F(LibNetClientTest, ConnectionRefusedIsCurlsCouldntConnect) {
    // A port nobody listens on: the server's own, once stopped.
    const std::string dead = url("/firmware/tools.xml");
    server_->stop();
    Body b;
    EXPECT_EQ(LibNet_getFile(dead.c_str(), nullptr, &b.data, &b.length, nullptr, nullptr), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(b.length, 0);
    EXPECT_STREQ(LibNet_errorString(CURLE_COULDNT_CONNECT), "Network connection error");
}

TEST_F(LibNetClientTest, TransferLogsNameTheRoutineAndHeaders) {
    dir_.write("firmware/tools.xml", "<tools/>");
    Body b;
    ASSERT_EQ(LibNet_getFile(url("/firmware/tools.xml").c_str(), nullptr, &b.data, &b.length, nullptr,
                             testlog::capture),
              0);
    EXPECT_TRUE(testlog::has(3, "LibNet_getFile: curl_easy_init return = 1 (Success)\n"));
    EXPECT_TRUE(testlog::has(3, "LibNet_getFile: curl_easy_perform return = 0 (Success)\n"));
    EXPECT_TRUE(testlog::has(3, "LibNet_getFile: response code = 200\n"));
    // 8 is the length of "<tools/>".
    EXPECT_TRUE(testlog::has(3, "LibNet_writeData: writeData->length = 8\n"));
    // testlog::has compares whole entries, so LibNet must log each header line as an entry of its
    // own, with its CR LF kept.
    EXPECT_TRUE(testlog::has(3, "GET /firmware/tools.xml HTTP/1.1\r\n"));  // outgoing header line
    EXPECT_TRUE(testlog::has(3, "HTTP/1.1 200 OK\r\n"));                  // incoming header line
}

TEST_F(LibNetClientTest, CredentialsInTheUrlDoNotReachTheLog) {
    dir_.write("firmware/tools.xml", "<tools/>");
    const std::string withUser = "http://user:s3cret@" + server_->hostPort() + "/firmware/tools.xml";
    Body b;
    ASSERT_EQ(LibNet_getFile(withUser.c_str(), nullptr, &b.data, &b.length, nullptr, testlog::capture), 0);
    // Without this check the test would prove little: a header that was never sent would be
    // missing from the log as well.
    EXPECT_EQ(lastRequest().header("Authorization"), "Basic dXNlcjpzM2NyZXQ=");  // it was sent
    // The entries are joined so that the search covers all levels and also finds text split over
    // two entries.
    const std::string log = testlog::joined();
    EXPECT_EQ(log.find("dXNlcjpzM2NyZXQ="), std::string::npos);
    EXPECT_NE(log.find("Authorization: [not logged]\n"), std::string::npos);
}

}  // namespace
