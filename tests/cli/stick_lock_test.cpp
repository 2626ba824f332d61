// kestrum-cli making boot media on a stick others want too: a loop-device FAT volume
// shown to the programs as a removable disk, the first program held (fanotify) at an
// open on the stick, and a second one started against it or the first killed there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "loop_disk_fixture.h"

namespace {

const std::string kCatalog = KESTRUM_BINARY_DIR "/server/kestrum-catalog";
const std::string kServer = KESTRUM_BINARY_DIR "/server/kestrum-update-server";

// Holds a program that opens files on one mounted volume (fanotify permission events):
// the first process other than this test to open something there, once asked to hold,
// waits in its open after `after` of them until release(); every other process is let
// through and named in touchedBy; opensBy counts each one's opens.
class OpenGate {
public:
    bool watch(const std::string& mountPoint, std::string* why) {
        fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (fd_ < 0 || fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD,
                                     mountPoint.c_str()) != 0) {
            *why = std::string("fanotify permission events are not available here: ") + std::strerror(errno);
            return false;
        }
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~OpenGate() {
        release();
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    void holdNextOpener(int after = 0) {
        std::lock_guard<std::mutex> g(mu_);
        holding_ = true;
        held_ = 0;
        letThrough_ = after;
    }
    // Waits (at most two minutes) until a process waits in an open; its pid.
    pid_t waitUntilHeld() {
        std::unique_lock<std::mutex> g(mu_);
        cv_.wait_for(g, std::chrono::minutes(2), [this] { return !waiting_.empty(); });
        return waiting_.empty() ? 0 : held_;
    }
    void release() {
        std::lock_guard<std::mutex> g(mu_);
        holding_ = false;
        for (int fd : waiting_) answer(fd);
        waiting_.clear();
    }
    // The processes other than the held one that opened something on the volume.
    std::set<pid_t> touchedBy() {
        std::lock_guard<std::mutex> g(mu_);
        std::set<pid_t> out;
        for (const auto& [pid, n] : opens_)
            if (pid != held_ && pid != ::getpid()) out.insert(pid);
        return out;
    }
    int opensBy(pid_t pid) {
        std::lock_guard<std::mutex> g(mu_);
        return opens_.count(pid) ? opens_[pid] : 0;
    }

private:
    void answer(int fd) {
        fanotify_response r{};
        r.fd = fd;
        r.response = FAN_ALLOW;
        // ENOENT: the process waiting for it was killed, and the kernel dropped the event.
        if (::write(fd_, &r, sizeof r) != static_cast<ssize_t>(sizeof r) && errno != ENOENT)
            ADD_FAILURE() << "fanotify answer: " << std::strerror(errno);
        ::close(fd);
    }
    void serve() {
        alignas(fanotify_event_metadata) char buf[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) continue;
            auto* m = reinterpret_cast<fanotify_event_metadata*>(buf);
            for (ssize_t left = n; FAN_EVENT_OK(m, left); m = FAN_EVENT_NEXT(m, left)) {
                if (m->fd < 0) continue;
                std::lock_guard<std::mutex> g(mu_);
                ++opens_[m->pid];
                if (holding_ && held_ == 0 && m->pid != ::getpid()) held_ = m->pid;
                if (holding_ && m->pid == held_ && letThrough_-- <= 0) {
                    waiting_.push_back(m->fd);
                    cv_.notify_all();
                    continue;
                }
                answer(m->fd);
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool holding_ = false;
    pid_t held_ = 0;  // the held process, also once released
    int letThrough_ = 0;
    std::vector<int> waiting_;
    std::map<pid_t, int> opens_;
};

// The children of this test see the loop disk as a removable one: its sysfs flag is
// covered by a file holding "1" in a mount namespace of this test process's own.
bool showAsRemovable(const std::string& disk, const std::string& dir, std::string* why) {
    const std::string flag = dir + "/removable";
    std::ofstream(flag) << "1\n";
    const std::string sysFlag = "/sys/block/" + disk.substr(disk.rfind('/') + 1) + "/removable";
    if (::mount(flag.c_str(), sysFlag.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        *why = "cannot cover " + sysFlag + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

class StickLock : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "loop devices, mounts and fanotify need root";
        if (access(kCatalog.c_str(), X_OK) != 0 || access(kServer.c_str(), X_OK) != 0)
            GTEST_SKIP() << "the content tool or the update server is not built";
        if (!looptest::haveTool("extlinux") || access("/usr/lib/syslinux/mbr/mbr.bin", R_OK) != 0)
            GTEST_SKIP() << "needs extlinux and syslinux's mbr.bin (packages extlinux, syslinux-common)";
        // Mounts made from here on are this test's own (gtest runs each test of ctest
        // in a process of its own).
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
        std::ifstream in(KESTRUM_SOURCE_DIR "/demo/fleet.json");
        const std::string fleet(std::istreambuf_iterator<char>(in), {});
        std::ofstream(fleet_) << fleet;
        std::ofstream(otherFleet_) << fleet;
        const std::string root = dir_ + "/root";
        ASSERT_EQ(runTool({kCatalog, "fleet", root, fleet_}), 0);
        ASSERT_EQ(runTool({kCatalog, "liveiso", dir_ + "/Core.iso"}), 0);
        std::ofstream(dir_ + "/updater") << "#!/bin/sh\necho updater on the medium\n";
        ASSERT_EQ(runTool({kCatalog, "bootmedia", root, dir_ + "/Core.iso", dir_ + "/updater"}), 0);
        host_ = serveRoot(root);
        ASSERT_FALSE(host_.empty());
    }
    // kestrum-cli on the drives of the other fleet file: another system drive, with a
    // lock of its own, beside the same real stick.
    CliRun runOnOtherFleet(const std::vector<std::string>& args) const {
        ktest::ChildOptions o;
        o.setEnv = {"KESTRUM_SIM_FLEET=" + otherFleet_};
        const ktest::ChildRun c = ktest::runChild(KESTRUM_CLI, args, o);
        return CliRun{c.exit, c.out, c.err};
    }
    std::string host_;
    std::string otherFleet_ = dir_ + "/other-fleet.json";
};

// A FAT stick on a loop disk that kestrum-cli takes for a removable one, watched by the
// gate; the test is skipped where that cannot be had.
#define STICK_TEST_REQUIRE(disk, stick, gate)                                                    \
    LOOP_TEST_REQUIRE(disk, 300, "label: dos\nstart=2048, type=c\n");                         \
    std::string why;                                                                             \
    if (!disk->makeFileSystem(disk->partition(1), "vfat", &why)) GTEST_SKIP() << why;            \
    const std::string stick = disk->mount(disk->partition(1), "stick");                          \
    ASSERT_FALSE(stick.empty());                                                                 \
    if (!showAsRemovable(disk->device(), dir_, &why)) GTEST_SKIP() << why;                       \
    OpenGate gate;                                                                               \
    if (!gate.watch(stick, &why)) GTEST_SKIP() << why

TEST_F(StickLock, ASecondProgramMakingTheSameStickIsRefusedBeforeItTouchesIt) {
    STICK_TEST_REQUIRE(disk, stick, gate);
    const std::vector<std::string> make = {"boot-media", "/dev/sda", "--usb", stick, "--server", host_, "--yes"};
    gate.holdNextOpener();
    const pid_t first = start(make);
    ASSERT_EQ(gate.waitUntilHeld(), first) << "the first program never opened anything on the stick";
    // The first is writing the stick now (it holds the lock before its first open). A
    // second medium on it, even for another system drive, is refused.
    CliRun r = runOnOtherFleet(make);
    EXPECT_EQ(r.exit, 4) << r.out << r.err;
    EXPECT_NE(r.err.find("another operation is running on " + disk->device() + " (pid " + std::to_string(first) + ")"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(gate.touchedBy().empty()) << "the refused program opened something on the stick";

    gate.release();
    r = finish(first);
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Boot media created successfully."), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(stick + "/boot/syslinux/syslinux.cfg"));
    // The stick is free again once the first has ended.
    r = runOnOtherFleet(make);
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
}

// Killed halfway through writing the stick (at half the opens a whole write makes
// there), the program leaves part of the live system and no boot loader; the kernel
// drops its lock, and the next program writes the stick whole over what it left.
TEST_F(StickLock, AStickWriteKilledHalfwayIsWrittenWholeByTheNextProgram) {
    STICK_TEST_REQUIRE(disk, stick, gate);
    const std::vector<std::string> make = {"boot-media", "/dev/sda", "--usb", stick, "--server", host_, "--yes"};
    const pid_t full = start(make);
    CliRun r = finish(full);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const int whole = gate.opensBy(full);
    ASSERT_GE(whole, 4);
    for (const auto& e : std::filesystem::directory_iterator(stick)) std::filesystem::remove_all(e.path());

    gate.holdNextOpener(whole / 2);
    const pid_t first = start(make);
    ASSERT_EQ(gate.waitUntilHeld(), first);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    EXPECT_NE(finish(first).exit, 0);
    gate.release();
    EXPECT_FALSE(std::filesystem::exists(stick + "/boot/syslinux/ldlinux.sys"));  // never made bootable

    r = run(make);
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Boot media created successfully."), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(stick + "/boot/syslinux/syslinux.cfg"));
    EXPECT_TRUE(std::filesystem::exists(stick + "/boot/syslinux/ldlinux.sys"));
    EXPECT_FALSE(std::filesystem::exists(stick + "/boot/isolinux"));
}

}  // namespace
