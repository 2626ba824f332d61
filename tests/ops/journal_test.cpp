// Audit records read back by the real readers: a systemd-journald of the test's own
// (in a private mount namespace, so the machine's journal is not touched) read with
// journalctl -o json, and a syslog socket the test owns where no journal runs.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ops/journal.h"

namespace {

namespace fs = std::filesystem;
// Sends audit records through the real writer and checks what a reader gets back. Each test forks
// a child with mounts of its own; the child sets up the receiver, writes the records and saves
// what arrived to a file in the test's temporary folder. The parent shares no memory with the
// child, so it learns the outcome from that file and from the exit code, where 77 means skip and
// another nonzero code is a failure. Root is required for the mounts.
const char* kJournald = "/lib/systemd/systemd-journald";

// Polls 200 times at 25 ms, so it gives up after about five seconds.
bool waitFor(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Runs body in a child with empty /run/systemd/journal and /run/log of its own;
// the child's exit code is body's. Skips where namespaces cannot be made.
int inPrivateRun(const std::function<int()>& body) {
    // unshare moves the calling process itself into the new namespace, so a child does it and the
    // test process keeps the machine's mounts.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
        // The new namespace starts as a copy whose mounts may still propagate to the original.
        // Making the whole tree private first keeps the tmpfs mounts below inside the child.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        // A mount point must exist before it can be covered. These folders are made on the
        // machine's own /run; the tmpfs over them is the child's alone.
        fs::create_directories("/run/systemd/journal");
        fs::create_directories("/run/log");
        if (::mount("tmpfs", "/run/systemd/journal", "tmpfs", 0, "mode=0755") != 0) ::_exit(77);
        if (::mount("tmpfs", "/run/log", "tmpfs", 0, "mode=0755") != 0) ::_exit(77);
        // The persistent journal is not present on every machine. Where it is, it has to be
        // covered too, or the child would have the real one within reach.
        if (fs::is_directory("/var/log/journal") && ::mount("tmpfs", "/var/log/journal", "tmpfs", 0, nullptr) != 0)
            ::_exit(77);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit code; 128 is returned by no body here, so the
    // caller's check fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Gives the command's standard output. A command that cannot be started and one that prints
// nothing both give an empty string, which is how a missing journalctl is noticed.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// With finished false the result is 0 and its name empty; the start entry must then have no
// KESTRUM_RESULT field at all, not one holding 0.
kops::JournalRecord flashRecord(bool finished) {
    kops::JournalRecord r;
    r.operation = "firmware";
    r.finished = finished;
    r.result = finished ? 37 : 0;
    r.resultName = finished ? "DRIVE_ERROR" : "";
    r.device = "/dev/sdq";
    // 0xFF cannot occur in UTF-8 and 0x01 is a control character, so each output has to show this
    // value in a special form.
    r.serial = std::string("KRV\xff\x01", 5);  // bytes, not text
    r.model = "KRV SSD Vireo II 240GB";
    r.oldVersion = "2.06";
    r.newVersion = "2.07";
    r.message = finished ? "firmware update of /dev/sdq failed" : "firmware update of /dev/sdq started";
    return r;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a private journal needs root (mount namespaces)";
        char tmpl[] = "/tmp/kestrum-journal-XXXXXX";
        // mkdtemp writes the final name into the array, so the path is copied only after the call.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when no folder was made and dir_ is still
        // empty.
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    std::string dir_;
};

TEST_F(JournalTest, StartAndResultReachTheJournalWithTheirFields) {
    if (!fs::exists(kJournald) || run("command -v journalctl").empty())
        GTEST_SKIP() << "systemd-journald and journalctl are not installed";
    const std::string out = dir_ + "/entries.json";
    const int rc = inPrivateRun([&]() -> int {
        const pid_t jd = ::fork();
        if (jd == 0) {
            ::execl(kJournald, kJournald, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The folder was just covered by an empty tmpfs, so the socket has to come from this
        // journald. If the exec failed, none appears and the wait ends in code 3.
        if (!waitFor("/run/systemd/journal/socket")) return 3;
        kops::journalOperation(flashRecord(false));
        kops::journalOperation(flashRecord(true));
        // journald writes what it has received before it answers a sync request.
        run("journalctl --sync >/dev/null 2>&1");
        // The journal can be read only from inside this namespace, so it is saved before the child
        // ends. The temporary stream is closed at the end of the statement, which matters because
        // _exit flushes no buffers.
        std::ofstream(out) << run("journalctl -D /run/log/journal -o json --no-pager SYSLOG_IDENTIFIER=kestrum");
        ::kill(jd, SIGTERM);
        ::waitpid(jd, nullptr, 0);
        return 0;
    });
    if (rc == 77) GTEST_SKIP() << "mount namespaces cannot be made here";
    ASSERT_EQ(rc, 0);

    std::ifstream in(out);
    std::vector<nlohmann::json> entries;
    for (std::string line; std::getline(in, line);) {
        // journalctl -o json prints one object per line.
        if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["KESTRUM_PHASE"], "start");
    // Syslog levels: 6 is informational for the start, 3 is an error for the failed result.
    EXPECT_EQ(entries[0]["PRIORITY"], "6");
    EXPECT_FALSE(entries[0].contains("KESTRUM_RESULT"));
    const auto& done = entries[1];
    EXPECT_EQ(done["KESTRUM_PHASE"], "result");
    EXPECT_EQ(done["KESTRUM_OPERATION"], "firmware");
    EXPECT_EQ(done["KESTRUM_DEVICE"], "/dev/sdq");
    EXPECT_EQ(done["KESTRUM_MODEL"], "KRV SSD Vireo II 240GB");
    EXPECT_EQ(done["KESTRUM_OLD_VERSION"], "2.06");
    EXPECT_EQ(done["KESTRUM_NEW_VERSION"], "2.07");
    EXPECT_EQ(done["KESTRUM_RESULT"], "37");
    EXPECT_EQ(done["KESTRUM_RESULT_NAME"], "DRIVE_ERROR");
    EXPECT_EQ(done["PRIORITY"], "3");
    // journalctl shows a value that is not text as its bytes.
    ASSERT_TRUE(done["KESTRUM_SERIAL"].is_array());
    std::string serial;
    // The array holds one number per byte, so 255 turns back into \xff.
    for (const auto& b : done["KESTRUM_SERIAL"]) serial += static_cast<char>(b.get<int>());
    EXPECT_EQ(serial, std::string("KRV\xff\x01", 5));
}

TEST_F(JournalTest, WithoutAJournalTheRecordGoesToSyslogAsOneLine) {
    const std::string out = dir_ + "/syslog.txt";
    const int rc = inPrivateRun([&]() -> int {
        // The journal's folder is empty; a /dev of the child's own holds the test's socket.
        if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) return 77;
        const std::string path = "/dev/log";
        const int s = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        // The socket must be bound before the record is written, since a datagram has nowhere to
        // wait without a receiver.
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 4;
        const timeval wait{30, 0};  // a lost record fails the test instead of hanging it
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        kops::journalOperation(flashRecord(true));
        char buf[2048];
        // A datagram arrives whole in one call, so one recv is enough. A timeout returns -1 and
        // leads to code 5.
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) return 5;
        std::ofstream(out) << std::string(buf, static_cast<size_t>(n));
        return 0;
    });
    if (rc == 77) GTEST_SKIP() << "mount namespaces cannot be made here";
    ASSERT_EQ(rc, 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    const std::string line = text.str();
    // <PRI> with LOG_DAEMON|LOG_ERR = 3*8+3 = 27.
    EXPECT_EQ(line.rfind("<27>", 0), 0u) << line;
    EXPECT_NE(line.find("kestrum["), std::string::npos) << line;
    EXPECT_NE(line.find("firmware update of /dev/sdq failed KESTRUM_OPERATION=\"firmware\""), std::string::npos)
        << line;
    // The bytes appear as the written-out text \xff\x01; the doubled backslashes belong to the C++
    // literal.
    EXPECT_NE(line.find("KESTRUM_SERIAL=\"KRV\\xff\\x01\""), std::string::npos) << line;
    EXPECT_NE(line.find("KESTRUM_RESULT=\"37\""), std::string::npos) << line;
}

}  // namespace
