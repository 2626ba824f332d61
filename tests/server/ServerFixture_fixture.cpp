// Shared fixture of the server and client tests.
#include "server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "libnet/LibNet.h"

namespace testlog {
namespace {
// Gives each test a directory of its own, an update server serving it, LibNet pointed at that
// server, and a log sink. Tests pass testlog::capture to LibNet and search the kept lines
// afterwards. The list is shared by the whole process under g_mutex, so SetUp empties it and tests
// clear it between steps.
std::mutex g_mutex;
std::vector<Line> g_lines;
}  // namespace

void capture(int level, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char* text = nullptr;
    int n = vasprintf(&text, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back({level, n >= 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string()});
    free(text);
}

// Returns a copy, so has() and joined() can walk it without holding the lock.
std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

void clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

// Matches the whole text, trailing newline included, and the exact level.
bool has(int level, const std::string& text) {
    for (const Line& l : lines())
        if (l.level == level && l.text == text) return true;
    return false;
}

std::string joined() {
    std::string s;
    for (const Line& l : lines()) s += l.text;
    return s;
}

}  // namespace testlog

TempDir::TempDir() {
    // mkdtemp fills in the X's in place, so this must be a writable array. On failure path_ stays
    // empty, which SetUp checks.
    char tmpl[] = "/tmp/kestrum-test-XXXXXX";
    const char* p = mkdtemp(tmpl);
    path_ = p ? p : "";
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void TempDir::mkdirs(const std::string& rel) const {
    std::filesystem::create_directories(path_ + "/" + rel);
}

void TempDir::write(const std::string& rel, const std::string& data) const {
    std::filesystem::path p = path_ + "/" + rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void ServerTest::SetUp() {
    ASSERT_FALSE(dir_.path().empty());
    dir_.mkdirs("firmware");
    kserver::ServerConfig cfg;
    cfg.root = dir_.path();
    cfg.logFile = dir_.path() + "/requests.log";
    server_ = std::make_unique<kserver::UpdateServer>(cfg);
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
    // Must precede the option, which points server paths at this test's port.
    ASSERT_EQ(LibNet_init(nullptr), 0);
    ASSERT_EQ(LibNet_setOption(nullptr, ServerHost, server_->hostPort().c_str()), 0);
    testlog::clear();
}

void ServerTest::TearDown() {
    LibNet_cleanup(nullptr);
    // SetUp may have failed before creating the server.
    if (server_) server_->stop();
}

kserver::RequestRecord ServerTest::lastRequest() const {
    auto r = requests();
    EXPECT_FALSE(r.empty());
    // A blank record lets the caller's checks fail normally; back() on an empty list would be
    // undefined.
    return r.empty() ? kserver::RequestRecord{} : r.back();
}

kserver::Fault fault(const std::string& spec) {
    kserver::Fault f;
    EXPECT_TRUE(kserver::parseFault(spec, &f)) << spec;
    return f;
}

// Sends the target exactly as given, where libcurl would first tidy a path such as "/a/../b".
// Returns -1 on any failure.
int rawGetStatus(int port, const std::string& target) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        close(fd);
        return -1;
    }
    char buf[256] = {};
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    close(fd);
    int status = -1;
    // "HTTP/1.1 404 Not Found" gives 404; the minor version is read and dropped.
    if (n > 0 && std::sscanf(buf, "HTTP/1.%*d %d", &status) != 1) status = -1;
    return status;
}
