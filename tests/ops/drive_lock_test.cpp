// The per-drive lock: one holder per drive whatever path names it, refused callers
// told who holds it, a killed holder's lock gone with it, and a lock folder that
// someone else could write to refused; a boot stick being written held the same way.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "loop_disk_fixture.h"
#include "ops/boot_media.h"
#include "ops/drive_lock.h"
#include "ops/erase.h"
#include "ops/supercap.h"
#include "ops/trim.h"
#include "ops/update_driver.h"
#include "ops_fixture.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/sim_machine.h"

namespace {

namespace fs = std::filesystem;

class DriveLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestrum-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        kops::setLockDirectory(root_ + "/locks");
        const std::string fleet = root_ + "/fleet.json";
        std::ofstream(fleet) << R"({"drives": [{"path": "/dev/sda", "family": "qx3"},
                                              {"path": "/dev/sdb", "family": "sf2"}]})";
        std::string error;
        auto m = ksim::loadFleetFile(fleet, &error);
        ASSERT_TRUE(m) << error;
        kplatform::setMachine(std::move(m));
    }
    void TearDown() override {
        kplatform::setMachine(nullptr);
        kops::setLockDirectory("/run/lock/kestrum");
        fs::remove_all(root_);
    }
    std::string root_;
};

TEST_F(DriveLockTest, OneHolderPerDriveAndOthersUntouched) {
    kops::DriveLock first, second, other;
    kops::LockRefusal why;
    ASSERT_TRUE(first.acquire("/dev/sda", &why)) << why.reason;
    EXPECT_FALSE(second.acquire("/dev/sda", &why));
    EXPECT_TRUE(why.busy);
    EXPECT_EQ(why.holderPid, static_cast<long>(::getpid()));
    EXPECT_EQ(kops::lockRefusalText("/dev/sda", why),
              "another operation is running on /dev/sda (pid " + std::to_string(::getpid()) + ")");
    EXPECT_TRUE(other.acquire("/dev/sdb", &why)) << why.reason;  // another drive is free
    first.release();
    EXPECT_TRUE(second.acquire("/dev/sda", &why)) << why.reason;
    // The folder is made root-only, the lock file private.
    struct stat st {};
    ASSERT_EQ(::stat((root_ + "/locks").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DriveLockTest, AKilledHolderFreesTheDrive) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kops::DriveLock held;
        const char ok = held.acquire("/dev/sda", nullptr) ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 'y');

    kops::DriveLock mine;
    kops::LockRefusal why;
    EXPECT_FALSE(mine.acquire("/dev/sda", &why));
    EXPECT_TRUE(why.busy);
    EXPECT_EQ(why.holderPid, static_cast<long>(child));

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(mine.acquire("/dev/sda", &why)) << why.reason;
}

TEST_F(DriveLockTest, UnknownDrivesAndUntrustedFoldersAreRefused) {
    kops::DriveLock lock;
    kops::LockRefusal why;
    EXPECT_FALSE(lock.acquire("/dev/sdz", &why));
    EXPECT_FALSE(why.busy);
    EXPECT_NE(why.reason.find("no drive at /dev/sdz"), std::string::npos);

    // A folder others may write to, and a link planted where the folder should be.
    const std::string open = root_ + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const std::string link = root_ + "/link";
    ASSERT_EQ(::mkdir((root_ + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((root_ + "/elsewhere").c_str(), link.c_str()), 0);
    for (const std::string& dir : {open, link}) {
        kops::setLockDirectory(dir);
        EXPECT_FALSE(lock.acquire("/dev/sda", &why)) << dir;
        EXPECT_FALSE(why.busy) << dir;
        EXPECT_FALSE(why.reason.empty()) << dir;
    }
    EXPECT_TRUE(fs::is_empty(root_ + "/elsewhere"));

    // A link planted in place of a lock file is not followed.
    kops::setLockDirectory(root_ + "/locks");
    ASSERT_TRUE(lock.acquire("/dev/sdb", &why)) << why.reason;
    lock.release();
    std::string planted;
    for (const auto& e : fs::directory_iterator(root_ + "/locks")) planted = e.path();
    ASSERT_FALSE(planted.empty());
    fs::remove(planted);
    const std::string victim = root_ + "/victim";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    EXPECT_FALSE(lock.acquire("/dev/sdb", &why));
    std::ifstream in(victim);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
}

// Two device nodes of one block device (as /dev/sdb and its /dev/disk/by-id link
// are) give one lock; another device number gives another.
TEST(DriveLockLinux, EveryPathOfOneDeviceMeetsAtOneLock) {
    if (::geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
    char tmpl[] = "/tmp/kestrum-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    kplatform::setMachine(kplatform::makeLinuxMachine());
    kops::setLockDirectory(root + "/locks");
    const std::string a = root + "/loop7", b = root + "/by-id-link", c = root + "/loop6";
    ASSERT_EQ(::mknod(a.c_str(), S_IFBLK | 0600, makedev(7, 7)), 0);
    ASSERT_EQ(::symlink(a.c_str(), b.c_str()), 0);
    ASSERT_EQ(::mknod(c.c_str(), S_IFBLK | 0600, makedev(7, 6)), 0);
    EXPECT_EQ(kplatform::machine().deviceKey(b), "b7:7");
    EXPECT_EQ(kplatform::machine().deviceKey(root), "");  // not a block device

    kops::DriveLock one, two, three;
    kops::LockRefusal why;
    ASSERT_TRUE(one.acquire(a, &why)) << why.reason;
    EXPECT_FALSE(two.acquire(b, &why));
    EXPECT_TRUE(why.busy);
    EXPECT_TRUE(three.acquire(c, &why)) << why.reason;
    one.release();
    three.release();
    kplatform::setMachine(nullptr);
    kops::setLockDirectory("/run/lock/kestrum");
    fs::remove_all(root);
}

}  // namespace

namespace {

struct NoProgress : kops::EraseProgress {
    void progress(float) override {}
};
struct TrimGoesOn : kops::TrimUi {
    bool progress(float) override { return true; }
};

// Every use case that changes a drive takes its lock first: with the drive held (here
// under another of its names), each is refused with the holder named and the drive
// receives nothing at all.
TEST(DriveLockUseCases, AHeldDriveIsRefusedBeforeAnyCommand) {
    char tmpl[] = "/tmp/kestrum-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    kops::setLockDirectory(root + "/locks");
    std::ofstream(root + "/fleet.json") << R"({"timeScale": 0.001, "drives": [
      {"path": "/dev/sdc", "family": "torrand2", "variant": 862079, "model": "KRV SSD Sarvenal E3 800GB",
       "serial": "KRV3SV0008009", "firmware": "3R12", "capacity": "800GB", "torrandConfig": "C3R10",
       "supercap": {"result": 1}}]})";
    std::string error;
    auto owned = ksim::loadSimFleetFile(root + "/fleet.json", &error);
    ASSERT_TRUE(owned) << error;
    ksim::SimMachine* sim = owned.get();
    kplatform::setMachine(std::move(owned));
    const kops::DriveRecord drive = kops::readDrive("/dev/sdc", 0, nullptr);
    ASSERT_TRUE(drive.isSarvenal());

    kops::DriveLock holder;
    kops::LockRefusal why;
    ASSERT_TRUE(holder.acquire("sdc", &why)) << why.reason;
    const std::string busy = "another operation is running on /dev/sdc (pid " + std::to_string(::getpid()) + ")";
    sim->clearTrace("/dev/sdc");

    NoProgress quiet;
    std::string refusal;
    EXPECT_EQ(kops::runErase("/dev/sdc", drive.vendorData, quiet, nullptr, &refusal), kops::kStatusDriveBusy);
    EXPECT_EQ(refusal, busy);

    TrimGoesOn trim;
    const kops::TrimResult t = kops::runTrim("/dev/sdc", trim, nullptr);
    EXPECT_EQ(t.status, kops::kStatusDriveBusy);
    EXPECT_EQ(kops::finishTrim(t, drive, nullptr), busy);

    const kops::SupercapOutcome s = kops::runSupercapTest(drive, nullptr);
    EXPECT_EQ(s.result, kops::SupercapResult::Busy);
    EXPECT_EQ(s.text, busy);

    kops::UpdateState state;
    opstest::ScriptedUser user;
    kops::InlineSteps steps;
    kops::UpdateDriver driver(state, user, steps);
    for (int kind : {kops::KIND_FIRMWARE, kops::KIND_BIOS_REQUESTED}) {
        SCOPED_TRACE(kind);
        driver.start(drive, kind, kops::TOOLS_RAW, 0, nullptr);
        EXPECT_TRUE(steps.hasEnded);
        EXPECT_FALSE(driver.running());
        EXPECT_EQ(driver.report().reason, kops::UpdateReason::DriveBusy);
        EXPECT_EQ(driver.report().text, busy);
        EXPECT_TRUE(user.boxes.empty());  // nothing asked either
    }
    EXPECT_TRUE(sim->trace("/dev/sdc").empty());

    // Released, the same update runs and holds the drive while it does.
    holder.release();
    user.fileAnswer = root + "/missing.bin";
    driver.start(drive, kops::KIND_FIRMWARE, kops::TOOLS_RAW, 0, nullptr);
    EXPECT_NE(driver.report().reason, kops::UpdateReason::DriveBusy);
    EXPECT_TRUE(holder.acquire("/dev/sdc", &why)) << "the ended flow let the drive go";

    kplatform::setMachine(nullptr);
    kops::setLockDirectory("/run/lock/kestrum");
    fs::remove_all(root);
}

}  // namespace

namespace {

uint8_t* bytesOf(const std::string& text) {
    auto* p = static_cast<uint8_t*>(std::malloc(text.size()));
    if (p) std::memcpy(p, text.data(), text.size());
    return p;
}

// An operation whose download is done, its medium the stick at target.
void downloadedFor(kops::UpdateState& s, const std::string& target) {
    s.image = bytesOf(std::string(250 * 512, 'F'));
    s.imageLength = 250 * 512;
    s.bootMedia.kind = 1;
    s.bootMedia.target = target;
    s.bootMedia.coreIso = bytesOf("ISO");
    s.bootMedia.coreIsoLength = 3;
    s.bootMedia.updater = bytesOf("#!/bin/sh\n");
    s.bootMedia.updaterLength = 10;
    s.target.bootMediaRequested = 1;
    std::snprintf(s.target.name, sizeof s.target.name, "1A0103KRV");
}

// A stick being made bootable is held as a drive is, by its whole disk: a second
// writer of it is refused before anything reaches the stick, and so is an update,
// erase, TRIM or supercap test of that disk (they all take lockForOperation).
TEST(DriveLockStick, AStickBeingWrittenIsHeldAgainstEveryOtherOperationOnItsDisk) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
    LOOP_TEST_REQUIRE(disk, 300, "label: dos\nstart=2048, type=c\n");
    std::string why;
    // The lock looks only at the disk under the mount point: any file system shows it
    // (vfat is not in every kernel).
    if (!disk->makeFileSystem(disk->partition(1), "ext4", &why)) GTEST_SKIP() << why;
    const std::string stick = disk->mount(disk->partition(1), "stick");
    ASSERT_FALSE(stick.empty());
    const std::string root = disk->dir() + "/run";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    kops::setLockDirectory(root + "/locks");
    ASSERT_EQ(::setenv("TMPDIR", root.c_str(), 1), 0);
    kplatform::setMachine(kplatform::makeLinuxMachine());
    kops::DriveRecord drive;
    drive.serialNumber = "KRV2VR0002401";

    kops::BootMediaJob writing;
    kops::UpdateState first;
    downloadedFor(first, stick);
    ASSERT_TRUE(kops::prepareBootMedia(first, drive, &writing, nullptr));
    EXPECT_TRUE(writing.stick.held());
    const std::string busy =
        "another operation is running on " + disk->device() + " (pid " + std::to_string(::getpid()) + ")";

    kops::BootMediaJob second;
    kops::UpdateState again;
    downloadedFor(again, stick);
    EXPECT_FALSE(kops::prepareBootMedia(again, drive, &second, nullptr));
    EXPECT_EQ(second.refusal, busy);
    EXPECT_TRUE(second.files.directory.empty());  // no private files either
    EXPECT_EQ(again.image, nullptr);
    EXPECT_EQ(again.target.bootMediaRequested, 0);
    EXPECT_FALSE(fs::exists(stick + "/boot"));
    EXPECT_EQ(kops::finishBootMedia(second, false, drive, nullptr), busy);

    std::string refusal;
    kops::DriveLock update;
    EXPECT_FALSE(kops::lockForOperation(update, disk->device(), &refusal));
    EXPECT_EQ(refusal, busy);

    // The write's end lets the disk go.
    EXPECT_EQ(kops::finishBootMedia(writing, true, drive, nullptr), "Boot media created successfully.");
    EXPECT_FALSE(writing.stick.held());
    EXPECT_TRUE(kops::lockForOperation(update, disk->device(), &refusal)) << refusal;
    EXPECT_TRUE(update.held());
    // While an operation holds the disk, no medium is written to its stick.
    kops::BootMediaJob third;
    downloadedFor(again, stick);
    EXPECT_FALSE(kops::prepareBootMedia(again, drive, &third, nullptr));
    EXPECT_EQ(third.refusal, busy);
    update.release();

    // A folder with nothing mounted on it has no disk to hold.
    kops::DriveLock none;
    EXPECT_TRUE(kops::lockBootStick(none, root, &refusal));
    EXPECT_FALSE(none.held());

    kplatform::setMachine(nullptr);
    kops::setLockDirectory("/run/lock/kestrum");
    ::unsetenv("TMPDIR");
}

}  // namespace
