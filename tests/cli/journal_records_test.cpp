// The audit records of kestrum-cli's drive-changing commands, read back by the real
// readers: each command runs in a mount namespace of its own where a systemd-journald
// of the test listens (the machine's journal is not touched), the entries are read with
// journalctl -o json; and where no journal runs, from a syslog socket the test owns.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "cli_fixture.h"

using nlohmann::json;

namespace {

namespace fs = std::filesystem;
const char* kJournald = "/lib/systemd/systemd-journald";
const std::string kCatalog = KESTRUM_BINARY_DIR "/server/kestrum-catalog";
constexpr int kNoNamespace = 77;

std::string hexOf(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
    return out;
}

// A line feed (which the journal's native protocol sends as a binary field) and a byte
// that is not UTF-8.
const std::string kOddSerial = std::string("KRV0S1\n\xff") + "01287";

const json kDrives = json::parse(R"([
  {"path": "/dev/sdb", "family": "Torrand1", "variant": 3, "model": "KRV SSD Ostrel S1 128GB",
   "serial": "KRV0S10001287", "firmware": "3.11", "capacity": "128GB", "torrandConfig": "E31A0",
   "volumes": [{"path": "/dev/sdb1", "fs": "ext4", "size": "100GB", "free": "60GB", "mount": "/srv/ostrel"}]},
  {"path": "/dev/sdc", "family": "Torrand2", "variant": 862079, "model": "KRV SSD Sarvenal E3 800GB",
   "serial": "KRV3SV0008009", "firmware": "3R12", "capacity": "800GB", "torrandConfig": "C3R10",
   "supercap": {"result": 2}},
  {"path": "/dev/sde", "family": "SF1", "model": "KRV SSD Vireo 120GB", "serial": "KRV1VR0001207",
   "firmware": "1.3.2", "capacity": "120GB", "sfConfigId": "1A0103KRV", "security": {"supported": false}}
])");

bool waitFor(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Runs body in a child with an empty /run/systemd/journal and /run/log of its own; the
// child's exit code is body's, kNoNamespace where namespaces cannot be made.
int inPrivateRun(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoNamespace);
        fs::create_directories("/run/systemd/journal");
        fs::create_directories("/run/log");
        if (::mount("tmpfs", "/run/systemd/journal", "tmpfs", 0, "mode=0755") != 0) ::_exit(kNoNamespace);
        if (::mount("tmpfs", "/run/log", "tmpfs", 0, "mode=0755") != 0) ::_exit(kNoNamespace);
        if (fs::is_directory("/var/log/journal") && ::mount("tmpfs", "/var/log/journal", "tmpfs", 0, nullptr) != 0)
            ::_exit(kNoNamespace);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A field as journalctl shows it: text, or an array of bytes for a value that is not.
std::string bytesOf(const json& field) {
    if (field.is_string()) return field.get<std::string>();
    std::string out;
    if (field.is_array())
        for (const json& b : field) out += static_cast<char>(b.get<int>());
    return out;
}

class JournalRecords : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "a private journal needs root (mount namespaces)";
    }

    // Runs the commands one after the other where a journald of the test's listens, and
    // reads every kestrum entry back, oldest first; their exit codes in *exits.
    std::vector<json> journaled(const std::vector<std::vector<std::string>>& commands, std::vector<int>* exits) {
        if (!fs::exists(kJournald) || ::access("/usr/bin/journalctl", X_OK) != 0) {
            noJournal_ = "systemd-journald and journalctl are not installed";
            return {};
        }
        const std::string entries = dir_ + "/entries.json", codes = dir_ + "/exits";
        const int rc = inPrivateRun([&]() -> int {
            const pid_t jd = ::fork();
            if (jd == 0) {
                ::execl(kJournald, kJournald, static_cast<char*>(nullptr));
                ::_exit(127);
            }
            if (!waitFor("/run/systemd/journal/socket")) return 3;
            std::ofstream out(codes);
            for (const auto& args : commands) out << run(args).exit << "\n";
            // journald writes what it has received before it answers a sync request.
            ktest::runChild("journalctl", {"--sync"});
            const ktest::ChildRun read = ktest::runChild(
                "journalctl", {"-D", "/run/log/journal", "-o", "json", "--no-pager", "SYSLOG_IDENTIFIER=kestrum"});
            std::ofstream(entries) << read.out;
            ::kill(jd, SIGTERM);
            ::waitpid(jd, nullptr, 0);
            return read.exit == 0 ? 0 : 4;
        });
        if (rc == kNoNamespace) {
            noJournal_ = "mount namespaces cannot be made here";
            return {};
        }
        EXPECT_EQ(rc, 0) << "the private journal did not run";
        std::ifstream codesIn(codes);
        for (int e; codesIn >> e;) exits->push_back(e);
        std::vector<json> out;
        std::ifstream in(entries);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(json::parse(line));
        return out;
    }

    void useOddSerialOn(const std::string& path) {
        const json state = {{"version", 1}, {"drives", {{path, {{"serial", "?"}, {"serialHex", hexOf(kOddSerial)}}}}}};
        std::ofstream(fleet_ + ".state.json") << state.dump();
    }

    std::string noJournal_;  // why journaled() could not run
};

// The fields every record of one operation carries, and those of its result.
struct Want {
    const char* operation;
    const char* device;
    std::string serial;
    const char* model;
    int result;
    const char* resultName;
    const char* outcome;
    const char* priority;  // of the result; a start is 6
};

void expectPair(const json& start, const json& done, const Want& w) {
    for (const json* e : {&start, &done}) {
        EXPECT_EQ((*e)["KESTRUM_OPERATION"], w.operation);
        EXPECT_EQ((*e)["KESTRUM_DEVICE"], w.device);
        EXPECT_EQ(bytesOf((*e)["KESTRUM_SERIAL"]), w.serial);
        EXPECT_EQ((*e)["KESTRUM_MODEL"], w.model);
    }
    EXPECT_EQ(start["KESTRUM_PHASE"], "start");
    EXPECT_EQ(start["PRIORITY"], "6");
    EXPECT_FALSE(start.contains("KESTRUM_RESULT"));
    EXPECT_NE(start["MESSAGE"].get<std::string>().find("started"), std::string::npos) << start["MESSAGE"];
    EXPECT_EQ(done["KESTRUM_PHASE"], "result");
    EXPECT_EQ(done["KESTRUM_RESULT"], std::to_string(w.result));
    EXPECT_EQ(done["KESTRUM_RESULT_NAME"], w.resultName);
    EXPECT_EQ(done["KESTRUM_OUTCOME"], w.outcome);
    EXPECT_EQ(done["PRIORITY"], w.priority);
    EXPECT_NE(done["MESSAGE"].get<std::string>().find(w.device), std::string::npos) << done["MESSAGE"];
}

TEST_F(JournalRecords, EraseSupercapAndTrimRecordStartAndResult) {
    writeFleet(kDrives);
    useOddSerialOn("/dev/sdb");
    std::vector<int> exits;
    const std::vector<json> e = journaled({{"erase", "/dev/sdb", "--yes", "--destroy-data"},
                                           {"erase", "/dev/sde", "--yes", "--destroy-data"},
                                           {"supercap", "/dev/sdc"},
                                           {"trim", "/dev/sdb"},
                                           {"erase", "/dev/sdc"},  // not confirmed: nothing sent, nothing recorded
                                           {"supercap", "/dev/sdb"},  // no supercapacitor: likewise
                                           // Dry runs send nothing: they record nothing either.
                                           {"erase", "/dev/sdb", "--yes", "--destroy-data", "--dry-run"},
                                           {"trim", "/dev/sdb", "--dry-run"}},
                                          &exits);
    if (!noJournal_.empty()) GTEST_SKIP() << noJournal_;
    EXPECT_EQ(exits, (std::vector<int>{0, 4, 5, 0, 4, 4, 0, 0}));
    ASSERT_EQ(e.size(), 8u);
    const Want wants[] = {
        {"erase", "/dev/sdb", kOddSerial, "KRV SSD Ostrel S1 128GB", 0, "success", "success", "6"},
        {"erase", "/dev/sde", "KRV1VR0001207", "KRV SSD Vireo 120GB", 34, "securityNotSupported", "failure", "3"},
        {"supercap", "/dev/sdc", "KRV3SV0008009", "KRV SSD Sarvenal E3 800GB", 39, "supercapTestFailed", "failure",
         "3"},
        {"trim", "/dev/sdb", kOddSerial, "KRV SSD Ostrel S1 128GB", 0, "success", "success", "6"},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(std::string(wants[i].operation) + " " + wants[i].device);
        expectPair(e[2 * i], e[2 * i + 1], wants[i]);
    }
    EXPECT_EQ(e[3]["MESSAGE"], "secure erase of /dev/sde: Error: Security is not supported on this device.");
    // The drive took what each record says.
    EXPECT_EQ(driveState("/dev/sdb")["erased"], true);
    EXPECT_EQ(driveState("/dev/sde").value("erased", false), false);
}

TEST_F(JournalRecords, FirmwareUpdatesAndBootMediaRecordTheVersionsAndTheSource) {
    if (::access(kCatalog.c_str(), X_OK) != 0) GTEST_SKIP() << "the content tool is not built";
    std::ifstream demo(KESTRUM_SOURCE_DIR "/demo/fleet.json");
    std::stringstream s;
    s << demo.rdbuf();
    std::ofstream(fleet_) << s.str();
    const std::string root = dir_ + "/root";
    // A server folder holds an image that /dev/sdh's loader refuses.
    ASSERT_EQ(runTool({kCatalog, "fleet", root, fleet_, "--reject", "/dev/sdh"}), 0);
    ASSERT_EQ(runTool({kCatalog, "liveiso", dir_ + "/Core.iso"}), 0);
    std::ofstream(dir_ + "/updater") << "#!/bin/sh\n";
    ASSERT_EQ(runTool({kCatalog, "bootmedia", root, dir_ + "/Core.iso", dir_ + "/updater"}), 0);
    const std::string iso = dir_ + "/update.iso";
    const std::string host = serveRoot(root);
    ASSERT_FALSE(host.empty());
    std::vector<int> exits;
    const std::vector<json> e = journaled({{"update", "/dev/sdd", "--server", host, "--yes"},
                                           {"update", "/dev/sdh", "--server", host, "--folder",
                                            "KRV_SSD_512G_QX3_Q3.0.5-rejected", "--yes"},
                                           {"update", "/dev/sdf", "--server", host},  // not confirmed
                                           {"update", "/dev/sdf", "--server", host, "--yes", "--dry-run"},
                                           {"boot-media", "/dev/sda", "--iso", iso, "--server", host, "--yes"},
                                           {"bridge-update", "/dev/sdi", "--server", host, "--yes"},
                                           {"bridge-update", "/dev/sdj", "--server", host, "--yes"}},
                                          &exits);
    if (!noJournal_.empty()) GTEST_SKIP() << noJournal_;
    EXPECT_EQ(exits, (std::vector<int>{0, 5, 4, 0, 0, 0, 0}));
    ASSERT_EQ(e.size(), 10u);
    expectPair(e[0], e[1], {"firmware", "/dev/sdd", "KRV0S10001287", "KRV SSD Ostrel S1 128GB", 0, "success", "success", "6"});
    for (const json* x : {&e[0], &e[1]}) {
        EXPECT_EQ((*x)["KESTRUM_OLD_VERSION"], "3.11");
        EXPECT_EQ((*x)["KESTRUM_NEW_VERSION"], "3.13");
        EXPECT_EQ((*x)["KESTRUM_SOURCE"], "server");
    }
    EXPECT_EQ(e[0]["MESSAGE"], "firmware update of /dev/sdd started: 3.11 to 3.13");
    EXPECT_EQ(e[1]["MESSAGE"], "firmware update of /dev/sdd: Update completed successfully. Please power-cycle your drive.");

    EXPECT_EQ(e[2]["KESTRUM_DEVICE"], "/dev/sdh");
    EXPECT_EQ(e[2]["KESTRUM_SOURCE"], "folder");
    EXPECT_EQ(e[2]["KESTRUM_OLD_VERSION"], "Q3.0.4");
    EXPECT_EQ(e[2]["KESTRUM_NEW_VERSION"], "Q3.0.5");
    EXPECT_EQ(e[3]["KESTRUM_PHASE"], "result");
    EXPECT_EQ(e[3]["KESTRUM_OUTCOME"], "failure");
    EXPECT_NE(e[3]["KESTRUM_RESULT"], "0");
    EXPECT_EQ(e[3]["PRIORITY"], "3");
    EXPECT_EQ(e[3]["KESTRUM_NEW_VERSION"], e[2]["KESTRUM_NEW_VERSION"]);

    // The medium for the system drive: what it is, where it went, and the firmware on it.
    expectPair(e[4], e[5], {"boot-media", "/dev/sda", "KRV2VR0002401", "KRV SSD Vireo II 240GB", 0, "success",
                            "success", "6"});
    for (const json* x : {&e[4], &e[5]}) {
        EXPECT_EQ((*x)["KESTRUM_MEDIUM"], "iso");
        EXPECT_EQ((*x)["KESTRUM_TARGET"], iso);
        EXPECT_EQ((*x)["KESTRUM_OLD_VERSION"], "2.06");
        EXPECT_EQ((*x)["KESTRUM_NEW_VERSION"], "2.07");
    }
    EXPECT_EQ(e[5]["MESSAGE"], "boot media for /dev/sda: Boot media created successfully.");
    EXPECT_TRUE(fs::exists(iso));

    // The bridges: a PCIe bridge's BIOS and a SAS bridge's firmware, with their versions.
    expectPair(e[6], e[7], {"bios", "/dev/sdi", "KRVPX30004803", "KRV PCIe Quessa 480GB", 0, "success", "success", "6"});
    expectPair(e[8], e[9], {"sas-bridge", "/dev/sdj", "KRVVR00008002", "KRV VERIN SAS 800GB", 0, "success", "success",
                            "6"});
    for (size_t i : {6, 7}) {
        EXPECT_EQ(e[i]["KESTRUM_OLD_VERSION"], "1.0.2");
        EXPECT_EQ(e[i]["KESTRUM_NEW_VERSION"], "1.0.3");
    }
    for (size_t i : {8, 9}) {
        EXPECT_EQ(e[i]["KESTRUM_OLD_VERSION"], "1.0.3");
        EXPECT_EQ(e[i]["KESTRUM_NEW_VERSION"], "1.0.4");
    }
}

// Where no journal runs the records go to syslog, one line each with every field, the
// drive's bytes escaped so that a line stays a line.
TEST_F(JournalRecords, WithoutAJournalSyslogGetsOneLinePerRecord) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    writeFleet(kDrives);
    useOddSerialOn("/dev/sdb");
    const std::string saved = dir_ + "/dev", lines = dir_ + "/syslog.txt";
    const int rc = inPrivateRun([&]() -> int {
        // A /dev of the child's own holds the test's socket; the devices the program
        // needs are bound in from the real one.
        fs::create_directories(saved);
        if (::mount("/dev", saved.c_str(), nullptr, MS_BIND, nullptr) != 0) return kNoNamespace;
        if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) return kNoNamespace;
        for (const char* node : {"null", "zero", "urandom", "random"}) {
            const std::string to = std::string("/dev/") + node;
            std::ofstream{to};
            if (::mount((saved + "/" + node).c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return 6;
        }
        const int s = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/dev/log");
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 4;
        const timeval wait{30, 0};  // a lost record fails the test instead of hanging it
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (run({"erase", "/dev/sdb", "--yes", "--destroy-data"}).exit != 0) return 7;
        std::ofstream out(lines);
        for (int i = 0; i < 2; ++i) {
            char buf[4096];
            const ssize_t n = ::recv(s, buf, sizeof buf, 0);
            if (n <= 0) return 5;
            out << std::string(buf, static_cast<size_t>(n)) << "\n";
        }
        return 0;
    });
    if (rc == kNoNamespace) GTEST_SKIP() << "mount namespaces cannot be made here";
    ASSERT_EQ(rc, 0);
    std::ifstream in(lines);
    std::string start, done;
    std::getline(in, start);
    std::getline(in, done);
    // <PRI> with LOG_DAEMON|LOG_INFO = 3*8+6 = 30.
    EXPECT_EQ(start.rfind("<30>", 0), 0u) << start;
    EXPECT_NE(start.find("kestrum["), std::string::npos) << start;
    EXPECT_NE(start.find("secure erase of /dev/sdb started KESTRUM_OPERATION=\"erase\" KESTRUM_PHASE=\"start\" "
                         "KESTRUM_DEVICE=\"/dev/sdb\" KESTRUM_SERIAL=\"KRV0S1\\x0a\\xff01287\" "
                         "KESTRUM_MODEL=\"KRV SSD Ostrel S1 128GB\""),
              std::string::npos)
        << start;
    EXPECT_EQ(done.rfind("<30>", 0), 0u) << done;
    EXPECT_NE(done.find("KESTRUM_PHASE=\"result\""), std::string::npos) << done;
    EXPECT_NE(done.find("KESTRUM_RESULT=\"0\" KESTRUM_RESULT_NAME=\"success\" KESTRUM_OUTCOME=\"success\""),
              std::string::npos)
        << done;
}

}  // namespace
