// The network client keeps no body past the size limit, counted after decompression.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/settings.h"
#include "libnet/LibNet.h"
#include "server_fixture.h"

namespace {

// 1 MiB, or 1048576 bytes. The case headers and the expected log messages below spell that number
// out, so they have to change along with it.
constexpr std::size_t kLimit = 1024 * 1024;

// A loopback peer that answers each connection with fixed header lines, then `chunk`
// `repeats` times and closes. It stands for a server that sends what it likes.
class RawPeer {
public:
    // The port in the address is left 0, so the kernel picks a free one and getsockname reads it
    // back. The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns. A setup failure is recorded and leaves the thread unstarted.
    RawPeer(std::string head, std::string chunk, long repeats)
        : head_(std::move(head)), chunk_(std::move(chunk)), repeats_(repeats) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before the descriptor closes, since serve() polls and accepts on it
    // until it sees the flag. joinable() covers a peer whose setup failed.
    ~RawPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url() const { return "http://" + hostPort() + "/firmware/x/img"; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms timeout makes an idle loop look at stop_ again, so the destructor's join
            // does not wait for another connection.
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buf[4096];
            ssize_t n;
            // The search runs over everything received so far, so a blank line split across two
            // reads is still found. A client that closes early ends the loop too.
            while (request.find("\r\n\r\n") == std::string::npos && (n = recv(c, buf, sizeof buf, 0)) > 0)
                request.append(buf, static_cast<std::size_t>(n));
            bool ok = sendAll(c, head_);
            for (long i = 0; ok && i < repeats_ && !stop_; ++i) ok = sendAll(c, chunk_);
            close(c);
        }
    }
    static bool sendAll(int c, const std::string& s) {
        for (std::size_t off = 0; off < s.size();) {
            // send may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a closed
            // connection into an error return instead of a SIGPIPE that would end the test
            // process.
            const ssize_t n = send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;  // the client hung up
            off += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::string head_, chunk_;
    long repeats_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// gzip of n zero bytes: a few KiB that inflate to n.
std::string gzipOfZeros(std::size_t n) {
    z_stream z{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer, matching the
    // Content-Encoding that the cases send.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound leaves room for the worst case, so one deflate call with Z_FINISH reaches the
    // stream's end; the resize to total_out then cuts the spare tail.
    std::string in(n, '\0'), out(deflateBound(&z, static_cast<uLong>(n)), '\0');
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(n);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Each header in lines brings its own CRLF; the last one here is the blank line that ends the
// head. Without a Content-Length, the closing connection marks the end of the body.
std::string head(const std::string& lines) { return "HTTP/1.1 200 OK\r\nConnection: close\r\n" + lines + "\r\n"; }

// The limit set through a private settings file for the test's length.
class LibNetBodyLimitTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        const std::string path = dir_.path() + "/settings.conf";
        dir_.write("settings.conf", "libnet.max.body = " + std::to_string(kLimit) + "\n");
        chmod(path.c_str(), 0600);
        setenv("KESTRUM_SETTINGS", path.c_str(), 1);
        // The variable is set before the reload so that the private file is the one read. TearDown
        // unsets it before its own reload, so the limit does not carry over into later tests.
        ksettings::reload();
    }
    void TearDown() override {
        unsetenv("KESTRUM_SETTINGS");
        ksettings::reload();
        ServerTest::TearDown();
    }
};

TEST_F(LibNetBodyLimitTest, BodiesPastTheLimitStopTheTransferAndThoseWithinArrive) {
    const std::string block(64 * 1024, 'k');
    const std::string bomb = gzipOfZeros(8 * kLimit);
    const std::string small = gzipOfZeros(kLimit / 2);
    ASSERT_LT(bomb.size(), kLimit / 64);  // the wire carries far less than the limit
    struct Case {
        const char* what;
        std::string head;
        std::string chunk;
        long repeats;
        int result;
        std::size_t length;  // body handed back
    };
    // Repeats count 64 KiB blocks: 1024 make 64 MiB, 128 make 8388608 bytes, and 16 make exactly
    // 1048576, which must still arrive because the limit is inclusive.
    const Case cases[] = {
        {"no length, 64 MiB", head(""), block, 1024, CURLE_FILESIZE_EXCEEDED, 0},
        {"announced and sent 8 MiB", head("Content-Length: 8388608\r\n"), block, 128, CURLE_FILESIZE_EXCEEDED, 0},
        {"gzip inflating to 8 MiB",
         head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n"), bomb, 1,
         CURLE_FILESIZE_EXCEEDED, 0},
        {"exactly the limit", head("Content-Length: 1048576\r\n"), block, 16, 0, kLimit},
        {"gzip inflating to half the limit",
         head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(small.size()) + "\r\n"), small, 1, 0,
         kLimit / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer peer(c.head, c.chunk, c.repeats);
        testlog::clear();
        uint8_t* data = nullptr;
        // Starting from -1 shows that the call itself sets the length to 0 when it stops a
        // transfer.
        int length = -1;
        EXPECT_EQ(LibNet_getFile(peer.url().c_str(), nullptr, &data, &length, nullptr, testlog::capture), c.result);
        EXPECT_EQ(length, static_cast<int>(c.length));
        if (c.result != 0) {
            EXPECT_EQ(data, nullptr);
            EXPECT_TRUE(testlog::has(0, "LibNet_getFile: body larger than the limit of 1048576 bytes (setting "
                                        "libnet.max.body); transfer stopped\n"))
                << testlog::joined();
        }
        std::free(data);
    }
    EXPECT_STREQ(LibNet_errorString(CURLE_FILESIZE_EXCEEDED), "Download larger than the size limit");
}

TEST_F(LibNetBodyLimitTest, TheFolderListingIsBoundedToo) {
    // 64 blocks of 64 KiB make 4 MiB with no announced length. The peer sends them whatever path
    // is requested, so each transfer the call makes meets the same oversized body.
    RawPeer peer(head(""), std::string(64 * 1024, 'L'), 64);
    ASSERT_EQ(LibNet_setOption(nullptr, ServerHost, peer.hostPort().c_str()), 0);
    FirmwareInfo info{};
    std::snprintf(info.dir, sizeof info.dir, "%s", "rel");
    std::snprintf(info.name, sizeof info.name, "%s", "*");
    FirmwareInfo* list = nullptr;
    int count = 0;
    testlog::clear();
    EXPECT_EQ(LibNet_getFirmwareFileListByFolder(&info, &list, &count, nullptr, nullptr, testlog::capture),
              CURLE_FILESIZE_EXCEEDED);
    std::free(list);
    EXPECT_EQ(count, 0);
    // Whichever of its transfers meets the endless body first (the manifest or the
    // listing itself) stops at the limit.
    bool stopped = false;
    // The match starts at the colon, leaving out the function name in front, because that name
    // depends on which transfer was stopped.
    for (const auto& l : testlog::lines())
        stopped = stopped || (l.level == 0 && l.text.find(": body larger than the limit of 1048576 bytes (setting "
                                                          "libnet.max.body); transfer stopped\n") != std::string::npos);
    EXPECT_TRUE(stopped) << testlog::joined();
}

}  // namespace
