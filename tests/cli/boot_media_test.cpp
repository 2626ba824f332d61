// Boot media from kestrum-cli for the simulated system drive: the ISO image it writes
// carries the server's updater, the drive's firmware package and the start line; and
// that package, given to the updater on a machine booted from the medium (where the
// drive no longer holds the running system), updates the drive.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <vector>
#include <sstream>

#include "cli_fixture.h"

using nlohmann::json;

namespace {

// Runs kestrum-cli against a local update server and checks what it did by unpacking the ISO in
// this process: the image is read first, then its boot/core.gz as a cpio archive. The update tests
// write the unpacked package back to disk and run the same program again under the name flarn. In
// between they rewrite the fleet file, which turns the machine from one running on the drive into
// one booted from the medium. The other tests cover the leftovers of a killed run and targets that
// must be refused. They share the fixture's temporary folder, and the server's content is made
// from the fleet file, so that file must exist before startServer.
const std::string kCatalog = KESTRUM_BINARY_DIR "/server/kestrum-catalog";
const std::string kServer = KESTRUM_BINARY_DIR "/server/kestrum-update-server";

// Members of an archive (ISO image, or gzip cpio in memory) by name.
std::map<std::string, std::string> members(archive* a) {
    std::map<std::string, std::string> out;
    archive_entry* e = nullptr;
    // Any status but ARCHIVE_OK ends the loop, a warning or a read error as much as the end of the
    // archive. A damaged archive therefore shows up as missing members, not as an error of its
    // own.
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
        std::string data;
        char buf[65536];
        la_ssize_t n;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
        std::string name = archive_entry_pathname(e);
        // Archives may store "./etc/FW.pkg" where the tests look up "etc/FW.pkg"; stripping the
        // prefix makes both forms one key.
        if (name.rfind("./", 0) == 0) name.erase(0, 2);
        // A folder has no data and becomes an empty string; of two entries with one name the later
        // wins.
        out[name] = data;
    }
    // The handle is taken over and freed here, so a caller frees it only when it never gets this
    // far.
    archive_read_free(a);
    return out;
}

std::map<std::string, std::string> isoMembers(const std::string& path) {
    archive* a = archive_read_new();
    archive_read_support_format_iso9660(a);
    if (archive_read_open_filename(a, path.c_str(), 10240) != ARCHIVE_OK) {
        // An image that does not open gives an empty map, which the caller's check for a member
        // then reports.
        archive_read_free(a);
        return {};
    }
    return members(a);
}

std::map<std::string, std::string> cpioMembers(const std::string& gz) {
    archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_cpio(a);
    // libarchive reads from gz in place, so its bytes must outlive the call to members below; the
    // reference parameter sees to that.
    if (archive_read_open_memory(a, gz.data(), gz.size()) != ARCHIVE_OK) {
        archive_read_free(a);
        return {};
    }
    return members(a);
}

class BootMedia : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // Skipping returns from SetUp at once and the test body does not run, but TearDown still
        // does; it copes because savedSettings_ is then unset.
        if (access(kCatalog.c_str(), X_OK) != 0 || access(kServer.c_str(), X_OK) != 0)
            GTEST_SKIP() << "the content tool or the update server is not built";
        std::ifstream in(KESTRUM_SOURCE_DIR "/demo/fleet.json");
        fleetText_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::ofstream(fleet_) << fleetText_;
    }
    std::string startServer() {
        const std::string root = dir_ + "/root";
        // These checks are EXPECT because gtest's ASSERT macros need a function returning void.
        // The order matters: bootmedia takes the root, the image and the updater made by the steps
        // before it.
        EXPECT_EQ(runTool({kCatalog, "fleet", root, fleet_}), 0);
        EXPECT_EQ(runTool({kCatalog, "liveiso", dir_ + "/Core.iso"}), 0);
        // The temporary stream is closed at the end of the statement, so the script is complete on
        // disk before the tool reads it.
        std::ofstream(dir_ + "/updater") << updater_;
        EXPECT_EQ(runTool({kCatalog, "bootmedia", root, dir_ + "/Core.iso", dir_ + "/updater"}), 0);
        return serveRoot(root);
    }

    // The medium's files as the live system has them, below dir_/medium; the package's path.
    std::string writeMedium(const std::map<std::string, std::string>& core) const {
        const std::string etc = dir_ + "/medium/etc";
        // With -p, the mode applies to the last folder only, keys.d; the parents made on the way
        // follow the umask.
        EXPECT_EQ(std::system(("mkdir -p -m 0755 '" + etc + "/kestrum/keys.d'").c_str()), 0);
        // The prefix also matches names such as etc/FW.pkg.manifest and etc/FW.pkg.manifest.sig,
        // so the package's companions land beside it. The updater is given the package's path
        // alone.
        for (const auto& [name, data] : core)
            if (name.rfind("etc/FW.pkg", 0) == 0 || name == "etc/kestrum/keys.d/medium.pub")
                std::ofstream(dir_ + "/medium/" + name, std::ios::binary) << data;
        return etc + "/FW.pkg";
    }
    // The settings every child gets from here on.
    void useSettings(const std::string& text) {
        const std::string path = dir_ + "/settings.conf";
        // The file is truncated, so a second call replaces the first one's settings entirely
        // instead of adding to them.
        std::ofstream(path, std::ios::trunc) << "update.trusted_keys =\n" << text;
        chmod(path.c_str(), 0600);
        // Only the first call saves the old value; a second would save the path set by the first.
        // A variable that was not set is kept as an empty string.
        if (!savedSettings_) savedSettings_ = std::getenv("KESTRUM_SETTINGS") ? std::getenv("KESTRUM_SETTINGS") : "";
        setenv("KESTRUM_SETTINGS", path.c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole test process, so a value left behind would point
        // later tests at this test's folder.
        if (savedSettings_) {
            if (savedSettings_->empty()) unsetenv("KESTRUM_SETTINGS");
            else setenv("KESTRUM_SETTINGS", savedSettings_->c_str(), 1);
        }
        CliTest::TearDown();
    }
    std::string fleetState() const {
        // When no state has been written yet the result is an empty string, so comparing before
        // and after works in that case too.
        std::ifstream in(fleet_ + ".state.json");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string fleetText_;
    // The tests never run this script. Its bytes only show that the file handed to bootmedia
    // arrives unchanged as usr/bin/flarn.
    const std::string updater_ = "#!/bin/sh\necho updater on the medium\n";
    // No value means useSettings was not called and there is nothing to restore.
    std::optional<std::string> savedSettings_;
};

TEST_F(BootMedia, TheSystemDrivesMediumUpdatesItWhenBooted) {
    const std::string host = startServer(), iso = dir_ + "/medium.iso";
    CliRun r = run({"boot-media", "/dev/sda", "--iso", iso, "--server", host, "--json"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(r.json()["message"], "Boot media created successfully.");
    EXPECT_EQ(run({"info", "/dev/sda", "--json"}).json()["drive"]["firmware"], "2.06");  // not flashed in place

    const auto iso9660 = isoMembers(iso);
    ASSERT_TRUE(iso9660.count("boot/core.gz")) << "no initramfs on the medium";
    const auto core = cpioMembers(iso9660.at("boot/core.gz"));
    // The at() calls below throw on a missing name, so the members are asserted first.
    ASSERT_TRUE(core.count("usr/bin/flarn") && core.count("etc/FW.pkg") && core.count("home/tc/.profile"));
    EXPECT_EQ(core.at("usr/bin/flarn"), updater_);
    EXPECT_NE(core.at("home/tc/.profile").find("-fwupd -pkg /etc/FW.pkg -serial 'KRV2VR0002401'"), std::string::npos)
        << core.at("home/tc/.profile");

    // Booted from the medium, the drive holds no running system; its updater (this
    // program as flarn) takes the medium's package.
    json fleet = json::parse(fleetText_);
    // The edit goes by position: drives[0] has to be the drive that the commands here call
    // /dev/sda.
    fleet["drives"][0]["system"] = false;
    for (auto& v : fleet["drives"][0]["volumes"]) v.erase("mount");
    std::ofstream(fleet_) << fleet.dump();
    // The content was unsigned (the test settings allow it): the medium carries the
    // package's record but no manifest, and the updater says so.
    EXPECT_FALSE(core.count("etc/FW.pkg.manifest"));
    const std::string pkg = writeMedium(core);
    r = run({"-fwupd", "-pkg", pkg, "-serial", "KRV2VR0002401"}, "flarn");
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("the content on this medium was not signed"), std::string::npos) << r.err;
    // The same query gave 2.06 after boot-media, so the change to 2.07 comes from the flarn run.
    EXPECT_EQ(run({"info", "/dev/sda", "--json"}).json()["drive"]["firmware"], "2.07");
}

TEST_F(BootMedia, FromSignedContentTheMediumsUpdaterRefusesAPackageChangedOnIt) {
    // The content signed, its key trusted by the client that builds the medium.
    const std::string key = dir_ + "/maker.key", keysDir = dir_ + "/keys.d";
    ASSERT_EQ(runTool({kCatalog, "keygen", key}), 0);
    ASSERT_EQ(mkdir(keysDir.c_str(), 0755), 0);
    std::ifstream pubIn(key + ".pub");
    std::ofstream(keysDir + "/maker.pub") << pubIn.rdbuf();
    // Set before the boot-media run, since a child takes its environment when it starts.
    useSettings("update.keys_dir = " + keysDir + "\nupdate.state_file = " + dir_ + "/state/sequence\n");
    const std::string host = startServer(), iso = dir_ + "/medium.iso";
    // Signing comes after startServer has filled the root and before boot-media fetches from it.
    ASSERT_EQ(runTool({kCatalog, "sign", dir_ + "/root", key}), 0);
    CliRun r = run({"boot-media", "/dev/sda", "--iso", iso, "--server", host, "--json"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    // A missing boot/core.gz becomes an empty string here, and the assertion on the members then
    // fails.
    const auto core = cpioMembers(isoMembers(iso)["boot/core.gz"]);
    ASSERT_TRUE(core.count("etc/FW.pkg.manifest") && core.count("etc/FW.pkg.manifest.sig") &&
                core.count("etc/kestrum/keys.d/medium.pub"));

    // Booted from the medium: the updater trusts only the keys the medium carries.
    json fleet = json::parse(fleetText_);
    fleet["drives"][0]["system"] = false;
    for (auto& v : fleet["drives"][0]["volumes"]) v.erase("mount");
    std::ofstream(fleet_) << fleet.dump();
    const std::string pkg = writeMedium(core);
    // This drops the maker's key folder and the sequence file set above, so what is accepted below
    // cannot rest on them.
    useSettings("update.keys_dir = " + dir_ + "/medium/etc/kestrum/keys.d\n");
    const std::string package = core.at("etc/FW.pkg");
    std::string flipped = package;
    // One bit of the middle byte changes, 0x41 to 0x45 for example, and the size stays the same,
    // so only a check of the content can notice.
    flipped[flipped.size() / 2] ^= 0x04;
    std::ofstream(pkg, std::ios::binary | std::ios::trunc) << flipped;
    // Taken after the fleet was rewritten and just before the run, so any difference would be the
    // refused update's doing.
    const std::string stateBefore = fleetState();
    r = run({"-fwupd", "-pkg", pkg, "-serial", "KRV2VR0002401", "-v", "-v", "-v"}, "flarn");
    EXPECT_EQ(r.exit, 4) << r.out << r.err;
    EXPECT_NE(r.err.find("The package is refused, nothing is sent to the drive: " + pkg +
                         ": it was changed after the medium was made: its SHA-256 differs"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Microcode"), std::string::npos) << r.err;
    EXPECT_EQ(fleetState(), stateBefore);
    EXPECT_EQ(run({"info", "/dev/sda", "--json"}).json()["drive"]["firmware"], "2.06");

    // With the original bytes back, the same medium and settings are accepted, which ties the
    // refusal to the flipped bit.
    std::ofstream(pkg, std::ios::binary | std::ios::trunc) << package;
    r = run({"-fwupd", "-pkg", pkg, "-serial", "KRV2VR0002401"}, "flarn");
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("not signed"), std::string::npos) << r.err;
    EXPECT_EQ(run({"info", "/dev/sda", "--json"}).json()["drive"]["firmware"], "2.07");
}

// Names in folder that start with prefix.
std::vector<std::string> entriesLike(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> out;
    // A folder that cannot be opened counts as having no entries. The order is whatever readdir
    // gives; the callers use only the count.
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

TEST_F(BootMedia, AKilledRunsLeftoversAreRemovedByTheNextRunAndNothingElse) {
    const std::string host = startServer(), iso = dir_ + "/medium.iso", tmp = dir_ + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    // Look-alikes that must stay: named for a live process (this test), and a link
    // named for a dead one.
    const std::string live = std::to_string(getpid());
    // The names follow the pattern prefix, process id, six characters. This test's own id stays
    // alive throughout, so the clean-up has to leave these three alone.
    const std::string liveIso = dir_ + "/.medium.iso.kestrum-" + live + "-AbCdEf";
    const std::string liveEfi = tmp + "/kestrum-efi-" + live + "-AbCdEf";
    const std::string liveFiles = tmp + "/kestrum-bootmedia-" + live + "-AbCdEf";
    std::ofstream(liveIso) << "someone's image";
    ASSERT_EQ(mkdir(liveEfi.c_str(), 0700), 0);
    std::ofstream(liveEfi + "/efi.img") << "someone's ESP";
    ASSERT_EQ(mkdir(liveFiles.c_str(), 0700), 0);
    std::ofstream(liveFiles + "/FW.pkg") << "someone's package";
    std::ofstream(dir_ + "/precious") << "not ours";

    // TMPDIR stays set until the second run is over, because that run must look in the folder
    // where the first left its files.
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("KESTRUM_FAULT_PAUSE", "iso-efi-made", 1);
    const pid_t pid = start({"boot-media", "/dev/sda", "--iso", iso, "--server", host});
    // The child already has its copy of the environment; left set, the variable would make the
    // second run pause as well.
    unsetenv("KESTRUM_FAULT_PAUSE");
    ASSERT_GT(pid, 0);
    // The run waits at its fault point with its temporary ISO, its files and its EFI
    // folder in place; it is killed there.
    const std::string dead = std::to_string(pid);
    // Counted afresh at each call. The dash after the id keeps process 123 from matching names
    // made for 1234.
    const auto leftovers = [&] {
        return entriesLike(dir_, ".medium.iso.kestrum-" + dead + "-").size() +
               entriesLike(tmp, "kestrum-efi-" + dead + "-").size() +
               entriesLike(tmp, "kestrum-bootmedia-" + dead + "-").size();
    };
    // Waits up to 2400 times 50 ms, two minutes, for one entry of each kind.
    for (int i = 0; i < 2400 && leftovers() < 3; ++i) usleep(50000);
    ASSERT_EQ(leftovers(), 3u) << "the run did not reach its fault point";
    kill(pid, SIGKILL);
    // Waiting also reaps the child; until then a killed process remains as a zombie and its id
    // still looks alive to the next run. SIGKILL is 9, so the exit is 137.
    EXPECT_EQ(finish(pid).exit, 128 + SIGKILL);
    // Made only after the count of three was checked, which it would have raised to four.
    const std::string deadLink = dir_ + "/.medium.iso.kestrum-" + dead + "-LiNkEd";
    ASSERT_EQ(symlink((dir_ + "/precious").c_str(), deadLink.c_str()), 0);

    const CliRun r = run({"boot-media", "/dev/sda", "--iso", iso, "--server", host});
    unsetenv("TMPDIR");
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(access(iso.c_str(), F_OK), 0);
    // Three leftovers and the link made four; the second run takes away the three.
    EXPECT_EQ(leftovers(), 1u);  // the link alone
    for (const std::string& kept : {liveIso, liveEfi + "/efi.img", liveFiles + "/FW.pkg"})
        EXPECT_EQ(access(kept.c_str(), F_OK), 0) << kept;
    // lstat looks at the link itself, where access would follow it to its target.
    struct stat st {};
    EXPECT_EQ(lstat(deadLink.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::ifstream precious(dir_ + "/precious");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(precious), std::istreambuf_iterator<char>()), "not ours");
    // The second run left nothing of its own either.
    EXPECT_EQ(entriesLike(tmp, "kestrum-").size(), 2u);
    // These are liveIso and deadLink.
    EXPECT_EQ(entriesLike(dir_, ".medium.iso.kestrum-").size(), 2u);
}

TEST_F(BootMedia, OnlyTheSystemDriveGetsThemAndOnlyOnARemovableStick) {
    const std::string host = startServer();
    struct Refusal {
        std::vector<std::string> args;
        int exit;
        const char* message;
    } refusals[] = {
        {{"boot-media", "/dev/sdb", "--iso", dir_ + "/b.iso", "--server", host}, 4, "does not hold the running system"},
        {{"boot-media", "/dev/sda", "--usb", dir_, "--server", host}, 4, "is not the mount point of a removable FAT stick"},
        {{"boot-media", "/dev/sda", "--server", host}, 2, "give one of --iso PATH and --usb MOUNTPOINT"},
        // A file that is there is not replaced unasked.
        {{"boot-media", "/dev/sda", "--iso", dir_ + "/fleet.json", "--server", host}, 4, "exists and is replaced"},
    };
    for (const Refusal& f : refusals) {
        SCOPED_TRACE(f.message);
        const CliRun r = run(f.args);
        EXPECT_EQ(r.exit, f.exit);
        EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    }
    // A non-zero result means the file does not exist: the refused run left no image behind.
    EXPECT_NE(access((dir_ + "/b.iso").c_str(), F_OK), 0);
    EXPECT_FALSE(run({"list", "--json"}).json()["drives"].empty());  // the fleet file is still the fleet
}

// An ISO target that cannot be written safely is refused, saying why, before the
// update server is asked for anything.
TEST_F(BootMedia, AnIsoTargetThatCannotBeWrittenIsRefusedBeforeAnyDownload) {
    // An empty content root is enough, as no request should ever reach the server.
    std::filesystem::create_directories(dir_ + "/root/firmware");
    const std::string log = dir_ + "/server.log";
    const std::string host = serveRoot(dir_ + "/root", log);
    // Opening a FIFO for writing blocks until a reader comes, so a program that did not check
    // first would hang here.
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink((dir_ + "/fleet.json").c_str(), (dir_ + "/link.iso").c_str()), 0);
    const bool node = mknod((dir_ + "/block").c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0;  // needs CAP_MKNOD
    struct Case {
        std::string target, message;
    };
    std::vector<Case> cases = {
        {dir_ + "/nosuch/medium.iso", dir_ + "/nosuch: No such file or directory"},
        {dir_, dir_ + " is a folder"},
        {dir_ + "/fifo", dir_ + "/fifo is a FIFO"},
        {dir_ + "/link.iso", dir_ + "/link.iso is a link"},
    };
    if (node) cases.push_back({dir_ + "/block", dir_ + "/block is a block device"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const CliRun r = run({"boot-media", "/dev/sda", "--iso", c.target, "--server", host, "--yes"});
        EXPECT_EQ(r.exit, 4);
        // The whole of stderr is compared, so a further message would fail too. For a missing
        // folder the text names the folder, not the image.
        EXPECT_EQ(r.err, "kestrum-cli: The boot media cannot be written there: " + c.message + ".\n");
    }
    EXPECT_EQ(ktest::readFile(log).find("GET"), std::string::npos) << ktest::readFile(log);  // nothing was asked
    // Skipped only at the end, so the other targets have been checked by then and their failures
    // still count.
    if (!node) GTEST_SKIP() << "a block device node cannot be made here; the other targets were checked";
}

}  // namespace
