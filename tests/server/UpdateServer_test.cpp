// The update server on its own: path safety, routes, faults, the request log, the
// catalog file, and the two programs as a user starts them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libnet/LibNet.h"
#include "libnet/LibPkg.h"
#include "server/lib/Catalog.h"
#include "server/lib/FirmwareImages.h"
#include "server/lib/SafePath.h"
#include "server_fixture.h"
#include "tests/support/child.h"


namespace {

// Opens in binary so that image bytes compare unchanged. A path that cannot be opened gives an
// empty string and no error, so a caller that needs the file checks its size or contents.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The check gets nothing but the text of the path, and none of these files has to exist. Refused
// are the empty path, an absolute one, a component that is "." or "..", an empty component
// ("a//b", or "a/" with its trailing slash) and a backslash.
TEST(SafePathTest, RefusesPathsThatCouldLeaveTheRoot) {
    for (const char* rel : {"", "/etc/passwd", "..", "a/../b", "a/./b", "a//b", "a/", "./a", "a\\b"}) {
        SCOPED_TRACE(rel);
        EXPECT_FALSE(kserver::isSafeRelative(rel));
    }
    // Dots count only when they make up a whole component: "a..b" and ".hidden" are ordinary names
    // and pass.
    for (const char* rel : {"a", "firmware/x/y.bin", ".hidden", "a..b"}) {
        SCOPED_TRACE(rel);
        EXPECT_TRUE(kserver::isSafeRelative(rel));
    }
}

using UpdateServerTest = ServerTest;

// Two kinds of escape are tried: request paths whose text climbs out, and harmless-looking paths
// that leave the root through a symbolic link on disk. A check of the text alone would let the
// second kind through.
TEST_F(UpdateServerTest, ServesOnlyFilesInsideTheRoot) {
    // The link targets exist and hold data, so a 404 for them below cannot come from a dangling
    // link.
    TempDir outside;
    outside.write("secret", "secret");
    dir_.write("catalog.json", "{\"targets\": {}}");
    dir_.write("firmware/ok/file", "ok");
    ASSERT_EQ(symlink((outside.path() + "/secret").c_str(), (dir_.path() + "/firmware/ok/escape").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (dir_.path() + "/firmware/outdir").c_str()), 0);
    // A relative link resolves against its own directory, so this one leads to firmware/ok/file.
    ASSERT_EQ(symlink("file", (dir_.path() + "/firmware/ok/alias").c_str()), 0);

    const int port = server_->port();
    // These two 200s show that the folder is being served, which gives the 404s below their
    // meaning.
    EXPECT_EQ(rawGetStatus(port, "/firmware/ok/file"), 200);
    EXPECT_EQ(rawGetStatus(port, "/firmware/ok/alias"), 200);  // a link that stays inside is fine
    // The targets go out as written, with no client tidying them first.
    // "/firmware/ok/%2E%2E/../catalog.json" decodes to firmware/ok/../../catalog.json, a file that
    // exists in the root. "/bootmedia/../firmware/ok/file" would end at a file that is served
    // under its plain name and is refused all the same. The flood.php cases put the folder in the
    // query, which needs the same check as a path.
    for (const char* target : {"/firmware/../catalog.json", "/firmware/%2e%2e/catalog.json",
                               "/firmware/ok/%2E%2E/../catalog.json", "/firmware//etc/passwd",
                               "/firmware/ok/escape", "/firmware/outdir/secret", "/catalog.json",
                               "/bootmedia/../firmware/ok/file", "/firmware/ok", "/elsewhere/file",
                               "/firmware/flood.php?d=outdir", "/firmware/flood.php?d=ok/../../..",
                               "/firmware/flood.php?d=%2Fetc"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(rawGetStatus(port, target), 404);
    }
}

// The folder holds a real file and a link to a file outside. A count of 1 shows that the listing
// drops the link instead of naming something the server would then refuse to send.
TEST_F(UpdateServerTest, ListsOnlyEntriesInsideTheRoot) {
    TempDir outside;
    outside.write("secret", "s");
    dir_.write("firmware/ok/file", "ok");
    ASSERT_EQ(symlink((outside.path() + "/secret").c_str(), (dir_.path() + "/firmware/ok/escape").c_str()), 0);
    FirmwareInfo info{};
    std::snprintf(info.dir, sizeof info.dir, "ok");
    std::snprintf(info.name, sizeof info.name, "*");
    // The call allocates the list and the caller releases it with free.
    FirmwareInfo* list = nullptr;
    int count = 0;
    ASSERT_EQ(LibNet_getFirmwareFileListByFolder(&info, &list, &count, nullptr, nullptr, nullptr), 0);
    // Stops the test here if the count is off, because list[0] is read next.
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0].name, "file");
    std::free(list);
}

// The same catalog is asked twice: by raw requests for the status codes, then through the client
// for the parsed answer.
TEST_F(UpdateServerTest, FirmwareInformationNeedsTargetAndFolder) {
    kserver::Catalog c;
    c.add("T1", {"1.0", "t1_a", std::nullopt, std::nullopt});
    // Added second, so this release is the latest of T1. Its "1" comes back at the end of the test
    // as kFirmwareFlagDestructive.
    c.add("T1", {"2.0", "t1_b", std::string("1"), std::nullopt});
    // The fixture's server is already running when the catalog is saved, so it has to pick up a
    // file that appears after its start.
    ASSERT_TRUE(kserver::saveCatalog(dir_.path() + "/catalog.json", c, nullptr));
    const int port = server_->port();
    // d is either "latest" or the folder of a release. An unknown target or folder is 404, while a
    // request without f is malformed and gets 400.
    EXPECT_EQ(rawGetStatus(port, "/firmware/fum.php?d=latest&f=T1&v=0"), 200);
    EXPECT_EQ(rawGetStatus(port, "/firmware/fum.php?d=t1_a&f=T1&v=0"), 200);
    EXPECT_EQ(rawGetStatus(port, "/firmware/fum.php?d=latest&f=T2&v=0"), 404);
    EXPECT_EQ(rawGetStatus(port, "/firmware/fum.php?d=t1_c&f=T1&v=0"), 404);
    EXPECT_EQ(rawGetStatus(port, "/firmware/fum.php?d=latest&v=0"), 400);

    FirmwareQuery q{};
    std::snprintf(q.info.name, sizeof q.info.name, "T1");
    std::snprintf(q.info.dir, sizeof q.info.dir, "t1_a");
    // ver goes in as the revision the caller has and is overwritten with the one the server
    // offers, here "0" and then "1.0".
    std::snprintf(q.info.ver, sizeof q.info.ver, "0");
    ASSERT_EQ(LibNet_getFirmwareInfoX(&q, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(q.info.ver, "1.0");  // the release of the folder asked for
    // The struct still carries what the folder query left in it, yet the answer is 2.0: this call
    // goes by the newest release and not by a folder.
    ASSERT_EQ(LibNet_getLatestFirmwareInfoX(&q, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(q.info.ver, "2.0");  // the last one added
    EXPECT_EQ(q.info.flags, kFirmwareFlagDestructive);
}

// Both requests end in 404, the first because this root has no catalog, so failures are logged
// like successes. The file is read while the server still runs, so lines must reach it without
// waiting for a shutdown.
TEST_F(UpdateServerTest, RequestLogHoldsEveryRequestWithItsQuery) {
    rawGetStatus(server_->port(), "/firmware/fum.php?d=latest&f=X&v=1&m=KRV_A");
    rawGetStatus(server_->port(), "/nothing");
    const std::string log = readAll(dir_.path() + "/requests.log");
    EXPECT_NE(log.find("127.0.0.1 GET /firmware/fum.php?d=latest&f=X&v=1&m=KRV_A 404"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /nothing 404"), std::string::npos) << log;
}

// An option is a path, "=" and a comma-separated list of faults. The path gains a leading slash
// when it has none, so "firmware/x" is stored as "/firmware/x".
TEST(UpdateServerFaultTest, FaultSpecifications) {
    kserver::Fault f;
    std::string path;
    ASSERT_TRUE(kserver::parseFaultOption("firmware/x=status:404,delay:20,truncate:5,chunked", &path, &f));
    EXPECT_EQ(path, "/firmware/x");
    EXPECT_EQ(f.status, 404);
    EXPECT_EQ(f.delayMs, 20);
    EXPECT_EQ(f.truncate, 5);
    EXPECT_TRUE(f.chunked);
    ASSERT_TRUE(kserver::parseFault("redirect:/firmware/y,delay:1", &f));
    EXPECT_EQ(f.redirect, "/firmware/y");
    // The comma here belongs to the listing text, although elsewhere it separates faults. The
    // backslash and n arrive as two characters and become one newline.
    ASSERT_TRUE(kserver::parseFault("listing:-a,b\\n", &f));
    EXPECT_EQ(f.listing, std::optional<std::string>("-a,b\n"));
    // In turn: a status below the range, two values that are not usable numbers, a missing number,
    // an unknown name, a value for a fault that takes none, an empty redirect and an empty
    // specification.
    for (const char* bad : {"status:99", "status:abc", "delay:-1", "truncate:", "bogus", "chunked:1", "redirect:", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(kserver::parseFault(bad, &f));
    }
    EXPECT_FALSE(kserver::parseFaultOption("=status:404", &path, &f));
}

// The constructor accepts any root; start() is what checks it, returning false with the reason in
// error.
TEST(UpdateServerStartTest, RefusesAMissingRootAndBindsLoopbackByDefault) {
    kserver::UpdateServer none(kserver::ServerConfig{"/nonexistent/kestrum", "", "127.0.0.1", 0, "", "", ""});
    std::string error;
    EXPECT_FALSE(none.start(&error));
    EXPECT_NE(error.find("not a directory"), std::string::npos);

    TempDir root;
    // Nothing but the root is set, so the address checked at the end is the default one. port()
    // reports the port in use once start() has succeeded.
    kserver::ServerConfig cfg;
    cfg.root = root.path();
    kserver::UpdateServer server(cfg);
    ASSERT_TRUE(server.start(&error)) << error;
    EXPECT_EQ(server.hostPort(), "127.0.0.1:" + std::to_string(server.port()));
}

// A server that answers many requests keeps only the newest records, or none.
TEST(UpdateServerRecordsTest, KeepsTheNewestRecordsOnly) {
    TempDir root;
    // Zero, one and several records cover the edges of the limit. Each server is destroyed at the
    // end of its round, before the next one starts on the same root.
    for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, std::size_t{8}}) {
        SCOPED_TRACE(kept);
        kserver::ServerConfig cfg;
        cfg.root = root.path();
        cfg.keptRequests = kept;
        kserver::UpdateServer server(cfg);
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        constexpr int kRequests = 40;
        for (int i = 0; i < kRequests; ++i)
            ASSERT_EQ(rawGetStatus(server.port(), "/none?n=" + std::to_string(i)), 404);
        const std::vector<kserver::RequestRecord> records = server.requests();
        ASSERT_EQ(records.size(), kept);
        // Records run from oldest to newest. With 8 kept out of 40, records[0] is n=32 and
        // records[7] is n=39; with none kept the loop does not run.
        for (std::size_t k = 0; k < kept; ++k)
            EXPECT_EQ(records[k].query, "n=" + std::to_string(kRequests - static_cast<int>(kept) + static_cast<int>(k)));
    }
}

// The two programs, started as scripts/demo starts them.
class ProgramTest : public ::testing::Test {
protected:
    // Points at the programs in the build directory, so an installed copy is not picked up by
    // accident.
    static std::string program(const char* name) { return std::string(KESTRUM_BINARY_DIR) + "/server/" + name; }

    static int run(const std::vector<std::string>& args) { return runChild(args).exit; }

    // The exit status, with standard error in *err.
    static int run(const std::vector<std::string>& args, std::string* err, const std::string&) {
        const ktest::ChildRun r = runChild(args);
        *err = r.err;
        return r.exit;
    }

    // args[0] is the program and the rest are its arguments, so args must hold at least one
    // element.
    static ktest::ChildRun runChild(const std::vector<std::string>& args) {
        return ktest::runChild(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    }

    // A skip in SetUp keeps the test body from running, so a build without the two programs
    // reports these tests as skipped and not as failed.
    void SetUp() override {
        for (const char* p : {"kestrum-update-server", "kestrum-catalog"})
            if (access(program(p).c_str(), X_OK) != 0) GTEST_SKIP() << program(p) << " is not built";
    }
};

TEST_F(ProgramTest, ContentToolAndServerProgramServeAnUpdate) {
    TempDir work;
    const std::string root = work.path() + "/www";
    std::string image(70000, '\0');
    // Seven is odd, so i * 7 modulo 256 passes through every byte value before it repeats, and a
    // lost or shifted byte shows up. 70000 bytes is also more than a 16-bit length can hold.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
    work.write("img.bin", image);

    // The www directory does not exist yet, so this first command has to create it.
    ASSERT_EQ(run({program("kestrum-catalog"), "tools", root, "pirok", "4.7.0"}), 0);
    // R1 and R2 share one image and differ in revision and folder. Their order decides which is
    // latest, so R2 must be added second.
    ASSERT_EQ(run({program("kestrum-catalog"), "add", root, "CFG1", "R1", "cfg1_r1", work.path() + "/img.bin"}), 0);
    ASSERT_EQ(run({program("kestrum-catalog"), "add", root, "CFG1", "R2", "cfg1_r2", work.path() + "/img.bin",
                   "--is-d", "1"}),
              0);
    // A folder that climbs out of the root is refused. R3 must leave no trace either, since the
    // query below still expects R2 as the latest.
    EXPECT_NE(run({program("kestrum-catalog"), "add", root, "CFG1", "R3", "../up", work.path() + "/img.bin"}), 0);
    ASSERT_EQ(run({program("kestrum-catalog"), "package", work.path() + "/img.bin", "CFG1", work.path() + "/FW.pkg"}),
              0);

    const std::string portFile = work.path() + "/port";
    ktest::Child server;
    // Port 0 lets the system choose a free port, which the server then reports through the port
    // file. The fault makes one bootmedia path answer 404.
    ASSERT_TRUE(server.start(program("kestrum-update-server"),
                             {"--root", root, "--port", "0", "--port-file", portFile, "--log",
                              work.path() + "/server.log", "--fault", "bootmedia/flarn=status:404"}))
        << server.error();
    std::string port;
    // Waits up to 100 times 50 ms, 5 seconds, for the port file. Until it can be read, the
    // extraction fails and port stays empty.
    for (int i = 0; i < 100 && port.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream(portFile) >> port;
    }
    ASSERT_FALSE(port.empty());

    // ProgramTest does not start the network client as ServerTest does, so this test initialises
    // it and cleans it up itself.
    ASSERT_EQ(LibNet_init(nullptr), 0);
    ASSERT_EQ(LibNet_setOption(nullptr, ServerHost, ("127.0.0.1:" + port).c_str()), 0);
    char minver[32] = "";
    EXPECT_EQ(LibNet_getToolMinVersion("pirok", minver, sizeof minver, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(minver, "4.7.0");
    FirmwareQuery q{};
    std::snprintf(q.info.name, sizeof q.info.name, "CFG1");
    std::snprintf(q.info.ver, sizeof q.info.ver, "R1");
    std::snprintf(q.model, sizeof q.model, "KRV SSD Quill 256GB");
    ASSERT_EQ(LibNet_getLatestFirmwareInfoX(&q, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(q.info.ver, "R2");
    EXPECT_STREQ(q.info.dir, "cfg1_r2");
    EXPECT_EQ(q.info.flags, kFirmwareFlagDestructive);
    uint8_t* data = nullptr;
    int length = 0;
    // q.info now holds the folder and revision from the answer, and those locate the file. The
    // query therefore has to come first.
    ASSERT_EQ(LibNet_getFirmwareFile(&q.info, nullptr, &data, &length, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(length)), image);
    std::free(data);
    // Cleared so that the second free cannot release the old buffer again if the next call leaves
    // the pointer alone.
    data = nullptr;
    EXPECT_EQ(LibNet_getFileOnServerByPath("/bootmedia/flarn", nullptr, &data, &length, nullptr, nullptr), 78);
    std::free(data);
    LibNet_cleanup(nullptr);

    // Exit status 0 means the server handles SIGTERM and shuts down by itself; a process killed by
    // the signal would not report it. The log is read after finish(), when no more lines can come.
    kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.finish().exit, 0);
    const std::string log = readAll(work.path() + "/server.log");
    // The client supplies c and n itself and turns the spaces of the model into underscores, so
    // "KRV SSD Quill 256GB" is logged as KRV_SSD_Quill_256GB.
    EXPECT_NE(log.find("GET /firmware/fum.php?d=latest&f=CFG1&v=R1&c=consumer&n=quill&m=KRV_SSD_Quill_256GB 200"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("GET /bootmedia/flarn 404"), std::string::npos) << log;

    // The package the tool wrote reads back with the package reader.
    FirmwareInfo req{};
    std::snprintf(req.name, sizeof req.name, "CFG1");
    // For the package reader, dir is the path of the package file and not a folder on the server.
    std::snprintf(req.dir, sizeof req.dir, "%s", (work.path() + "/FW.pkg").c_str());
    uint8_t* pkgData = nullptr;
    int size = 0;
    EXPECT_EQ(LibPkg_getFirmwareFile(&req, &pkgData, &size, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pkgData), static_cast<std::size_t>(size)), image);
    std::free(pkgData);
}

TEST_F(ProgramTest, FleetReleasesAreOneStepNewerUnderWhatTheDriveCoreReadsOffEachDrive) {
    TempDir work;
    const std::string root = work.path() + "/www";
    // The target name comes from sfConfigId for sda and from vendorString for sdb and sdc. The
    // bridge of sdc adds a BIOS target of its own, and sdd yields nothing.
    work.write("fleet.json", R"({"drives": [
        {"path": "/dev/sda", "family": "SF1", "model": "KRV SSD Vireo 120GB", "sfConfigId": "1A0103KRV",
         "firmware": "1.3.2"},
        {"path": "/dev/sdb", "family": "QX3", "vendorString": "KRV_SSD_512G_QX3", "firmware": "Q3.0.9"},
        {"path": "/dev/sdc", "bus": "pcie-bridge", "family": "QX3", "model": "KRV PCIe Quessa 480GB",
         "vendorString": "KRV_PCIE_480G_PX3_QX3", "firmware": "Q3.0.4", "bridge": {"biosVersion": "1.0.9"}},
        {"path": "/dev/sdd", "family": "Other", "firmware": "1.0"}]})");
    const std::string err = work.path() + "/stderr";
    std::string text;
    // Naming a drive that the fleet does not contain is an error, not something to ignore.
    EXPECT_NE(run({program("kestrum-catalog"), "fleet", root, work.path() + "/fleet.json", "--reject", "/dev/sdx"},
                  &text, err),
              0);
    // --downgrade adds an older release before the newer one for sda, and --reject adds a
    // "-rejected" release before the good one for sdb.
    ASSERT_EQ(run({program("kestrum-catalog"), "fleet", root, work.path() + "/fleet.json", "102400", "--downgrade",
                   "/dev/sda", "--reject", "/dev/sdb"}),
              0);
    kserver::Catalog c;
    ASSERT_TRUE(kserver::loadCatalog(root + "/catalog.json", &c, nullptr));
    struct Case {
        const char* target;
        std::vector<std::string> vers;  // oldest first; the last is latest
        std::vector<std::string> dirs;
    };
    // The step depends on the kind of revision. Q3.0.9 becomes Q3.0.10, with the last part simply
    // counting on, while BIOS 1.0.9 carries over to 1.1.0. In both two-entry lists the good, newer
    // image comes last and so is the latest.
    const Case cases[] = {
        {"1A0103KRV", {"1.3.1", "1.3.3"}, {"1A0103KRV_1.3.1", "1A0103KRV_1.3.3"}},
        {"KRV_SSD_512G_QX3", {"Q3.0.10", "Q3.0.10"}, {"KRV_SSD_512G_QX3_Q3.0.10-rejected", "KRV_SSD_512G_QX3_Q3.0.10"}},
        {"KRV_PCIE_480G_PX3_QX3", {"Q3.0.5"}, {"KRV_PCIE_480G_PX3_QX3_Q3.0.5"}},
        {"KRV1a2c.bin", {"1.1.0"}, {"KRV1a2c.bin_1.1.0"}},  // KRV and the board's BIOS revision
    };
    for (const Case& e : cases) {
        SCOPED_TRACE(e.target);
        // Checked first because at() throws for a missing key, which would end the test without a
        // clear message.
        ASSERT_EQ(c.targets.count(e.target), 1u);
        const auto& list = c.targets.at(e.target);
        ASSERT_EQ(list.size(), e.vers.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].ver, e.vers[i]);
            EXPECT_EQ(list[i].dir, e.dirs[i]);
        }
    }
    EXPECT_EQ(c.targets.size(), 4u);  // nothing for the other maker's drive

    // The files are images in the drives' formats.
    const std::string sf = readAll(root + "/firmware/1A0103KRV_1.3.3/1A0103KRV");
    ASSERT_EQ(sf.size(), 102400u);
    EXPECT_EQ(sf.substr(256, 8), "1.3.3   ");
    const std::string qx3 = readAll(root + "/firmware/KRV_SSD_512G_QX3_Q3.0.10/KRV_SSD_512G_QX3");
    const std::string bad = readAll(root + "/firmware/KRV_SSD_512G_QX3_Q3.0.10-rejected/KRV_SSD_512G_QX3");
    ASSERT_EQ(qx3.size(), 102400u);
    // The revision sits in an 8-byte field, padded with a zero byte here and with spaces in the
    // SF1 image above. The explicit length keeps that zero in the expected string.
    EXPECT_EQ(qx3.substr(712, 8), std::string("Q3.0.10\0", 8));
    EXPECT_EQ(qx3.substr(0, 16), bad.substr(0, 16));     // same container signature
    EXPECT_NE(qx3.substr(16, 2), bad.substr(16, 2));     // another checksum
    const std::string bios = readAll(root + "/firmware/KRV1a2c.bin_1.1.0/KRV1a2c.bin");
    ASSERT_GE(bios.size(), 36u);
    EXPECT_EQ(bios.substr(0, 2), "\x55\xAA");
    // The identifier is stored low byte first: 0x2c at 34 and 0x1a at 35 give 0x1a2c, the same
    // digits as in the target KRV1a2c.bin.
    EXPECT_EQ(static_cast<uint8_t>(bios[34]) | static_cast<uint8_t>(bios[35]) << 8, 0x1a2c);  // from the model

    ASSERT_EQ(run({program("kestrum-catalog"), "liveiso", work.path() + "/Core.iso"}), 0);
    const std::string iso = readAll(work.path() + "/Core.iso");
    // The identifier starts one byte into sector 16 (16 * 2048 = 0x8000) and is 5 bytes long, so
    // the file must reach past 0x8006.
    ASSERT_GT(iso.size(), 0x8006u);
    EXPECT_EQ(iso.substr(0x8001, 5), "CD001");  // ISO 9660 primary volume descriptor
}

TEST_F(ProgramTest, ImageCommandWritesTheWritersImageOrSaysWhyNot) {
    TempDir work;
    const std::string err = work.path() + "/stderr";
    std::string text;
    ASSERT_EQ(run({program("kestrum-catalog"), "image", "pcie-bios", "1.0.3", "65536", work.path() + "/bios.bin",
                   "--bios-id", "1a2c"}, &text, err),
              0)
        << text;
    // Repeats the command's arguments as a specification for the library, whose output the tool
    // must match byte for byte.
    kfwimage::ImageSpec s;
    s.kind = kfwimage::ImageKind::PcieBios;
    s.revision = "1.0.3";
    s.size = 65536;
    s.biosIdentifier = "1a2c";
    std::vector<uint8_t> want;
    ASSERT_TRUE(kfwimage::writeImage(s, &want, nullptr));
    EXPECT_EQ(readAll(work.path() + "/bios.bin"), std::string(want.begin(), want.end()));

    struct Bad {
        std::vector<std::string> args;
        const char* says;
    };
    const Bad bad[] = {
        {{"qx4", "Q3.0.5", "4096"}, "unknown image kind qx4"},
        {{"qx3", "Q3.0.5", "4k"}, "image size must be a number of bytes"},
        {{"pcie-bios", "1.0.3", "65536", "--bios-id", "1A2C"}, "four lower-case hexadecimal digits"},
        {{"qx3", "Q3.0.5", "100"}, "at least 720 bytes"},
    };
    for (const Bad& b : bad) {
        std::vector<std::string> args = {program("kestrum-catalog"), "image"};
        // The first three arguments are kind, revision and size. The output path goes after them
        // and before any options, as the command expects.
        args.insert(args.end(), b.args.begin(), b.args.begin() + 3);
        args.push_back(work.path() + "/bad.bin");
        args.insert(args.end(), b.args.begin() + 3, b.args.end());
        EXPECT_EQ(run(args, &text, err), 1) << b.says;
        EXPECT_NE(text.find(b.says), std::string::npos) << text;
        // A refused command must not leave a file behind. The rows share one name, so a file from
        // an earlier row would show up here too.
        EXPECT_NE(access((work.path() + "/bad.bin").c_str(), F_OK), 0) << b.says;
    }
}

TEST_F(ProgramTest, ContentToolRefusesSizesAndRevisionsItCannotReadWithAMessage) {
    TempDir work;
    const std::string root = work.path() + "/www";
    const std::string err = work.path() + "/stderr";
    work.write("fleet.json", R"({"drives": [{"path": "/dev/sda", "family": "SF2", "sfConfigId": "2B0206KRV",
                                 "firmware": "R9999999"}]})");
    std::string text;
    // Covers text, zero, a negative number, trailing characters, exponent form, a number too large
    // for 64 bits and a size one byte above the limit of 268435456.
    for (const char* size : {"abc", "0", "-5", "12x", "1e3", "99999999999999999999", "268435457"}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(run({program("kestrum-catalog"), "fleet", root, work.path() + "/fleet.json", size}, &text, err), 1);
        EXPECT_NE(text.find(std::string("image size must be a number of bytes from 1 to 268435456: ") + size),
                  std::string::npos)
            << text;
    }
    // A revision whose next one no longer fits the 8 characters of the firmware field
    // is skipped with a message.
    ASSERT_EQ(run({program("kestrum-catalog"), "fleet", root, work.path() + "/fleet.json", "102400"}, &text, err), 0);
    // R9999999 already fills 8 characters, and R10000000 would need 9. The command still succeeds
    // and writes a catalog, which then holds no targets.
    EXPECT_NE(text.find("skipped /dev/sda: no newer revision fits 8 characters after R9999999"), std::string::npos)
        << text;
    kserver::Catalog c;
    ASSERT_TRUE(kserver::loadCatalog(root + "/catalog.json", &c, nullptr));
    EXPECT_TRUE(c.targets.empty());

    struct Doc {
        const char* json;
        int rc;  // 1: refused with a message
    };
    // Both are valid JSON without a list of drives: a bare number, and an object whose "drives" is
    // not a list.
    for (const Doc& d : {Doc{"5", 1}, Doc{"{\"drives\": 3}", 1}}) {
        SCOPED_TRACE(d.json);
        work.write("odd.json", d.json);
        EXPECT_EQ(run({program("kestrum-catalog"), "fleet", root, work.path() + "/odd.json"}, &text, err), d.rc);
        EXPECT_NE(text.find("holds no list of drives"), std::string::npos) << text;
    }
    // Entries the simulator cannot build a drive from are named.
    work.write("odd.json", "[1, \"x\", {\"family\": []}]");
    // A bare array is taken as the list itself, so the message can name its first entry as
    // drives[0].
    EXPECT_EQ(run({program("kestrum-catalog"), "fleet", root, work.path() + "/odd.json"}, &text, err), 1);
    EXPECT_NE(text.find("drives[0]"), std::string::npos) << text;
}

}  // namespace
