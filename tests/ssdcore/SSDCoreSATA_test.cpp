// The ATA command set against simulated drives behind libata: what each drive received
// (registers, protocol, direction, length, time-out), what came back, and the argument
// checks, buffer rules and log lines around the commands.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cmdsets_fixture.h"
#include "ssdcore/SSDCoreSATA.h"
#include "ssdcore/SSDStatus.h"

using cmdtest::captureLog;
using cmdtest::logged;
using kplatform::DataDir;

namespace {

// The text must begin with the brace, because the strict variant inserts its setting right after
// it. sdc fails just two commands, IDENTIFY (0xEC) and SMART READ DATA (0xB0 with feature 0xD0).
// The fault of sde has no match and so hits every command. Status 0x51 with error 0x04 is an ATA
// command abort.
const char* kFleet = R"({"timeScale": 0.001, "drives": [
  {"path": "/dev/sda", "family": "sarvenal", "variant": "R", "serial": "KRVSV0000000000017",
   "security": {"eraseTime": 1}},
  {"path": "/dev/sdb", "family": "qx2"},
  {"path": "/dev/sdd", "family": "sf2"},
  {"path": "/dev/sdc", "family": "qx3",
   "faults": [{"match": {"command": "0xEC"}, "times": "always", "ataError": {"status": "0x51", "error": "0x04"}},
              {"match": {"command": "0xB0", "feature": "0xD0"}, "times": "always",
               "ataError": {"status": "0x51", "error": "0x04"}}]},
  {"path": "/dev/sde", "family": "sarvenal", "variant": "R",
   "faults": [{"times": "always", "ataError": {"status": "0x51", "error": "0x04"}}]}
]})";

// SAT-3 PROTOCOL values as the drive decodes them.
enum : uint8_t { NON_DATA = 3, PIO_IN = 4, PIO_OUT = 5 };

// The ATA registers a drive received, as one value per register group.
struct Received {
    // The rows of the tables fill this struct by position, so the order of its fields must not
    // change without them.
    uint8_t command;
    uint16_t feature;  // 15:8 from the previous registers of a 48-bit command
    // A 28-bit command has one byte for this, so a download of 256 blocks shows up as 0.
    uint16_t count;
    // SMART commands carry the signature C24Fh in bits 23:8 and the log address, if there is one,
    // in the low byte: 0xC24FE0 is log E0h.
    uint64_t lba;
    uint8_t device;
    // True for a 48-bit command, as the GPL log commands and the error injection are.
    bool ext;
    uint8_t protocol;
    DataDir dir;
    uint32_t length;  // bytes on the wire: whole sectors
    // The time-out the caller asked for, in milliseconds; the log lines about it speak of seconds.
    uint32_t timeoutMs;
};

// The register fields mean something only for an ATA command, hence the assertion first. It
// returns from this helper alone, and the calling test goes on.
void expectReceived(const ksim::TraceEntry& t, const Received& w) {
    ASSERT_TRUE(t.ata);
    EXPECT_EQ(t.tf.command, w.command);
    EXPECT_EQ(t.tf.feature, w.feature);
    EXPECT_EQ(t.tf.count, w.count);
    EXPECT_EQ(t.tf.lba, w.lba);
    EXPECT_EQ(t.tf.device, w.device);
    EXPECT_EQ(t.tf.ext, w.ext);
    EXPECT_EQ(t.protocol, w.protocol);
    EXPECT_EQ(t.dir, w.dir);
    EXPECT_EQ(t.length, w.length);
    EXPECT_EQ(t.timeoutMs, w.timeoutMs);
}

// Takes the length from the caller, since drive data has no terminating zero.
std::string text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// SECURITY SET PASSWORD / ERASE UNIT block: word 0 = 1 (master), words 1-16 the password.
std::vector<uint8_t> securityBlock(const char* password) {
    // Zeros everywhere else matter: they pad the password to its full field. With a null password
    // the field stays blank for SecureEraseUnit to fill in.
    std::vector<uint8_t> b(512, 0);
    b[0] = 0x01;
    // Word 1 starts at byte 2. The terminating zero is not copied, as the block is zero there
    // already.
    if (password) std::memcpy(b.data() + 2, password, std::strlen(password));
    return b;
}

// SetUp loads the fleet anew for each test, so security state, log keys and traces from one test
// do not reach the next.
class SataCommands : public cmdtest::SimFleetTest {
protected:
    void SetUp() override { useFleet(kFleet); }
};

// The same drives behind libata (false) and behind a SATL that takes every transfer
// length from the CDB and refuses a CDB that does not name the buffer (true).
class SataCommandsBySatl : public cmdtest::SimFleetTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        std::string fleet = kFleet;
        // Position 1 is just behind the opening brace, so the setting becomes the first member of
        // the object and its trailing comma leads on to "timeScale".
        if (GetParam()) fleet.insert(1, R"("strictSat": true, )");
        useFleet(fleet);
    }
};

}  // namespace

// Bool() yields false and true, so each test of the suite runs twice, and the suffix Libata or
// Strict tells which run failed.
INSTANTIATE_TEST_SUITE_P(Satl, SataCommandsBySatl, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Strict" : "Libata"; });

// Each row makes one call and compares what the drive received with the expected registers. The
// same table holds for both translation layers, so a command whose CDB does not describe its
// buffer fails in the strict run.
TEST_P(SataCommandsBySatl, EveryOperationReachesTheDriveAsItsTaskFile) {
    // Three drives are needed because some commands belong to one family: the SandForce key
    // exchange runs on sdd, the Velloran report on sdb, and the rest on sda.
    PlatformDevice* sda = open("/dev/sda");
    PlatformDevice* sdb = open("/dev/sdb");
    PlatformDevice* sdd = open("/dev/sdd");
    ASSERT_TRUE(sda && sdb && sdd);

    // Large enough for the longest read in the table, the 3072-byte toolkit report.
    uint8_t buf[4096];
    IdentifyData id{};
    uint8_t rev[128];
    // Four blocks of 512 bytes, the 2048 bytes expected on the wire. The first four bytes are the
    // magic, the rest is filler.
    std::vector<uint8_t> image(4 * 512, 0x3C);
    const uint8_t torrand2Magic[4] = {0x3C, 0x54, 0x6E, 0x92};
    std::memcpy(image.data(), torrand2Magic, 4);
    std::vector<uint8_t> segment(256 * 512, 0x3C);  // Count 0, LBA 7:0 1
    std::memcpy(segment.data(), torrand2Magic, 4);
    // SCT key sector of the SandForce diagnostic exchange: action C000h.
    std::vector<uint8_t> keySector(512, 0);
    // The action code is stored low byte first, so C000h puts 0xC0 in byte 1 and leaves byte 0 at
    // zero.
    keySector[1] = 0xC0;
    std::vector<uint8_t> setPw = securityBlock("cmdsets-master");
    // Left without a password on purpose: SecureEraseUnit has to copy it in, and the row's check
    // looks for it at byte 2 afterwards.
    std::vector<uint8_t> erase = securityBlock(nullptr);
    const uint8_t password[32] = "cmdsets-master";
    IdentifyData eraseId{};
    // Word 89 is at byte 178 (2 * 89) and counts in steps of two minutes. The time-out adds five
    // minutes to it: 1 * 2 + 5 = 7 minutes, or 420 seconds.
    eraseId.bytes[178] = 1;  // word 89: 2 minutes -> 420 s

    struct Row {
        const char* name;
        const char* path;
        // Kept as a function so that the call happens inside the loop, after the trace has been
        // cleared and the buffer filled.
        std::function<int()> call;
        int status;
        Received want;
        // Null for rows that have no returned data to look at.
        std::function<void()> check;  // what came back
    };
    // Some rows depend on those before them. SMARTWriteLog puts the key in log E0h, and
    // SMARTReadLog then reads the page it asked for from E1h. SecuritySetPassword, SecureErasePrep
    // and SecureEraseUnit must stay in this order, because the drive refuses an erase without the
    // prepare step. The download of 256 blocks (0x100) splits its count: low byte 0 in Count, high
    // byte 1 in LBA low.
    const Row rows[] = {
        {"GetIdentifyData", "/dev/sda", [&] { return SSDCoreSATA::GetIdentifyData(sda, &id, captureLog); }, 0,
         {0xEC, 0, 1, 0, 0, false, PIO_IN, DataDir::FromDevice, 512, 5000},
         [&] { EXPECT_EQ(text(id.bytes + 20, 4), "RKSV"); }},  // serial "KRSV..." in ATA byte order
        {"SMARTWriteLog", "/dev/sdd",
         [&] { return SSDCoreSATA::SMARTWriteLog(sdd, 0xE0, keySector.data(), 512, captureLog); }, 0,
         {0xB0, 0xD6, 1, 0xC24FE0, 0, false, PIO_OUT, DataDir::ToDevice, 512, 10000}, nullptr},
        {"SMARTReadLog", "/dev/sdd", [&] { return SSDCoreSATA::SMARTReadLog(sdd, 0xE1, buf, 512, captureLog); }, 0,
         {0xB0, 0xD5, 1, 0xC24FE1, 0, false, PIO_IN, DataDir::FromDevice, 512, 10000},
         [&] { EXPECT_EQ(text(buf + 16, 9), "2B0206KRV"); }},  // the diagnostic page the key asked for
        {"GPLWriteLogExt", "/dev/sdd",
         [&] { return SSDCoreSATA::GPLWriteLogExt(sdd, 0xE0, 0, keySector.data(), 512, captureLog); }, 0,
         {0x3F, 0, 1, 0xE0, 0, true, PIO_OUT, DataDir::ToDevice, 512, 10000}, nullptr},
        {"GPLReadLogExt", "/dev/sda", [&] { return SSDCoreSATA::GPLReadLogExt(sda, 0x00, 0, buf, 512, captureLog); },
         0, {0x2F, 0, 1, 0, 0, true, PIO_IN, DataDir::FromDevice, 512, 10000},
         [&] { EXPECT_EQ(buf[0], 0x01); }},  // GPL directory version
        {"DownloadMicrocode", "/dev/sda",
         [&] { return SSDCoreSATA::DownloadMicrocode(sda, image.data(), 4, 0, true, 0xF1, captureLog); }, 0,
         {0x92, 0xF1, 4, 0, 0xE0, false, PIO_OUT, DataDir::ToDevice, 2048, 60000}, nullptr},
        {"DownloadMicrocode of 256 blocks", "/dev/sda",
         [&] { return SSDCoreSATA::DownloadMicrocode(sda, segment.data(), 256, 0, false, 0xF1, captureLog); }, 0,
         {0x92, 0xF1, 0, 1, 0x40, false, PIO_OUT, DataDir::ToDevice, 256 * 512, 60000}, nullptr},
        {"ResetDevice", "/dev/sda", [&] { return SSDCoreSATA::ResetDevice(sda, captureLog); }, 0,
         {0x08, 0, 0, 0, 0, false, NON_DATA, DataDir::None, 0, 60000}, nullptr},
        {"SecuritySetPassword", "/dev/sda",
         [&] { return SSDCoreSATA::SecuritySetPassword(sda, setPw.data(), captureLog); }, 0,
         {0xF1, 0, 1, 0, 0, false, PIO_OUT, DataDir::ToDevice, 512, 20000}, nullptr},
        {"SecureErasePrep", "/dev/sda", [&] { return SSDCoreSATA::SecureErasePrep(sda, captureLog); }, 0,
         {0xF3, 0, 0, 0, 0, false, NON_DATA, DataDir::None, 0, 20000}, nullptr},
        {"SecureEraseUnit", "/dev/sda",
         [&] { return SSDCoreSATA::SecureEraseUnit(sda, erase.data(), &eraseId, password, captureLog); }, 0,
         {0xF4, 0, 1, 0, 0, false, PIO_OUT, DataDir::ToDevice, 512, 420000},
         [&] { EXPECT_EQ(text(erase.data() + 2, 14), "cmdsets-master"); }},
        {"SecureUnlockTorrand", "/dev/sda", [&] { return SSDCoreSATA::SecureUnlockTorrand(sda, captureLog); }, 0,
         {0xFE, 3, 0, 0, 0, false, NON_DATA, DataDir::None, 0, 20000}, nullptr},
        {"GetTorrandRevision", "/dev/sda", [&] { return SSDCoreSATA::GetTorrandRevision(sda, rev, captureLog); }, 0,
         {0xFE, 4, 1, 0, 0, false, PIO_IN, DataDir::FromDevice, 512, 50000},
         [&] { EXPECT_EQ(text(rev, 5), "R3R10"); }},
        {"ReadVelloranToolkitReport", "/dev/sdb",
         [&] { return SSDCoreSATA::ReadVelloranToolkitReport(sdb, buf, captureLog); }, 0,
         {0xFE, 1, 6, 0, 0, false, PIO_IN, DataDir::FromDevice, 3072, 20000},
         [&] { EXPECT_EQ(text(buf, 23), "VELLORAN TOOLKIT REPORT"); }},
        {"GetEncodedSarvenal3RLog", "/dev/sda",
         [&] { return SSDCoreSATA::GetEncodedSarvenal3RLog(sda, 3, buf, 1024, captureLog); }, 0,
         {0xFE, 5, 2, 3, 0, false, PIO_IN, DataDir::FromDevice, 1024, 5000},
         [&] { EXPECT_EQ(buf[1], static_cast<uint8_t>(3 * 17 + 29 + 3)); }},
        // Count names one block: that block moves, the rest of the 1000 bytes stays zero.
        {"GetEncodedSarvenal3RLog of part of a block", "/dev/sda",
         [&] { return SSDCoreSATA::GetEncodedSarvenal3RLog(sda, 3, buf, 1000, captureLog); }, 0,
         {0xFE, 5, 1, 3, 0, false, PIO_IN, DataDir::FromDevice, 512, 5000},
         [&] {
             // 3 * 17 + 29 + 3 is 83, the same byte the full read of page 3 expects, so the
             // shortened read still returns the right page.
             EXPECT_EQ(buf[1], static_cast<uint8_t>(3 * 17 + 29 + 3));
             // 1000 bytes hold one whole block, so 512 bytes move and bytes 512 to 999 are zeroed
             // by the call. Without that, the 0xEE filler would still be here.
             EXPECT_EQ(buf[999], 0);
             // The first byte past the requested length keeps its filler, which shows that the
             // call stays within the caller's size.
             EXPECT_EQ(buf[1000], 0xEE);
         }},
        {"EnableSarvenal3RErrorInjection", "/dev/sda",
         [&] { return SSDCoreSATA::EnableSarvenal3RErrorInjection(sda, 0x5A, 0x11223344, captureLog); }, 0,
         {0xFE, 0x5A06, 0, 0x11223344, 0, true, NON_DATA, DataDir::None, 0, 20000}, nullptr},
        {"RunSarvenal3RSupercapacitorTest", "/dev/sda",
         [&] { return SSDCoreSATA::RunSarvenal3RSupercapacitorTest(sda, buf, captureLog); }, 0,
         {0xFE, 7, 1, 0, 0, false, PIO_IN, DataDir::FromDevice, 512, 20000}, [&] { EXPECT_EQ(buf[0], 1); }},
        {"SetSarvenal3RSetSataSpeed", "/dev/sda",
         [&] { return SSDCoreSATA::SetSarvenal3RSetSataSpeed(sda, 2, captureLog); }, 0,
         {0xB0, 0xC4, 0, 2, 0, false, NON_DATA, DataDir::None, 0, 20000}, nullptr},
        {"SetSarvenal3RDriveActivitySignalPolarity", "/dev/sda",
         [&] { return SSDCoreSATA::SetSarvenal3RDriveActivitySignalPolarity(sda, 1, captureLog); }, 0,
         {0xB0, 0xC3, 0, 1, 0, false, NON_DATA, DataDir::None, 0, 20000}, nullptr},
        {"SMARTEnable", "/dev/sda", [&] { return SSDCoreSATA::SMARTEnable(sda, captureLog); }, 0,
         {0xB0, 0xD8, 0, 0xC24F00, 0, false, NON_DATA, DataDir::None, 0, 20000}, nullptr},
        {"SMARTReadAttributes", "/dev/sda", [&] { return SSDCoreSATA::SMARTReadAttributes(sda, buf, captureLog); },
         0, {0xB0, 0xD0, 1, 0xC24F00, 0, false, PIO_IN, DataDir::FromDevice, 512, 20000},
         [&] { EXPECT_EQ(buf[0], 0x10); }},
        {"SMARTReadThresholds", "/dev/sda", [&] { return SSDCoreSATA::SMARTReadThresholds(sda, buf, captureLog); },
         0, {0xB0, 0xD1, 1, 0xC24F00, 0, false, PIO_IN, DataDir::FromDevice, 512, 20000}, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Earlier rows use the same drives, so without this the count of commands below would
        // include theirs.
        sim->clearTrace(r.path);
        // A filler other than zero makes visible which bytes a call wrote, zeroed or left alone.
        std::memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(r.call(), r.status);
        const auto sent = sgIo(r.path);
        // Exactly one command: a retry or an extra probe would fail here. It is an assertion
        // because sent[0] is read next.
        ASSERT_EQ(sent.size(), 1u);
        expectReceived(sent[0], r.want);
        if (r.check) r.check();
    }
}

// Every row must be turned down before a command is built. The polarity rows use 2 and -1, the
// values on either side of the accepted 0 and 1.
TEST_F(SataCommands, ArgumentErrorsSendNothing) {
    PlatformDevice* dev = open("/dev/sda");
    ASSERT_TRUE(dev);
    uint8_t buf[512];
    IdentifyData id;
    struct Row {
        std::function<int()> call;
        const char* line;  // logged at level 0
    } rows[] = {
        {[&] { return SSDCoreSATA::GetIdentifyData(nullptr, &id, captureLog); },
         "SSDCoreSATA::GetIdentifyData: null device pointer\n"},
        {[&] { return SSDCoreSATA::GetIdentifyData(dev, nullptr, captureLog); },
         "SSDCoreSATA::GetIdentifyData: invalid parameter, data NULL\n"},
        {[&] { return SSDCoreSATA::SMARTReadLog(nullptr, 0, buf, 512, captureLog); },
         "SSDCoreSATA::SMARTReadLog: null device pointer\n"},
        {[&] { return SSDCoreSATA::SMARTReadLog(dev, 0, nullptr, 512, captureLog); },
         "SSDCoreSATA::SMARTReadLog: invalid parameter, data NULL\n"},
        {[&] { return SSDCoreSATA::SMARTWriteLog(dev, 0, nullptr, 512, captureLog); },
         "SSDCoreSATA::SMARTWriteLog: invalid parameter, data NULL\n"},
        {[&] { return SSDCoreSATA::GPLReadLogExt(dev, 0, 0, nullptr, 512, captureLog); },
         "SSDCoreSATA::GPLReadLogExt: invalid parameter, data NULL\n"},
        {[&] { return SSDCoreSATA::GPLWriteLogExt(nullptr, 0, 0, buf, 512, captureLog); },
         "SSDCoreSATA::GPLWriteLogExt: null device pointer\n"},
        {[&] { return SSDCoreSATA::DownloadMicrocode(dev, nullptr, 4, 0, true, 3, captureLog); },
         "SSDCoreSATA::DownloadMicrocode: empty buffer\n"},
        {[&] { return SSDCoreSATA::GetTorrandRevision(dev, nullptr, captureLog); },
         "SSDCoreSATA::GetTorrandRevision: rev buffer cannot be NULL\n"},
        {[&] { return SSDCoreSATA::ReadVelloranToolkitReport(dev, nullptr, captureLog); },
         "SSDCoreSATA::ReadVelloranToolkitReport: invalid parameter, report NULL\n"},
        {[&] { return SSDCoreSATA::GetEncodedSarvenal3RLog(dev, 0, nullptr, 512, captureLog); },
         "SSDCoreSATA::GetEncodedSarvenal3RLog: invalid parameter, report NULL\n"},
        {[&] { return SSDCoreSATA::SetSarvenal3RDriveActivitySignalPolarity(dev, 2, captureLog); },
         "SSDCoreSATA::SetSarvenal3RDriveActivitySignalPolarity: bad polarity 2\n"},
        {[&] { return SSDCoreSATA::SetSarvenal3RDriveActivitySignalPolarity(dev, -1, captureLog); },
         "SSDCoreSATA::SetSarvenal3RDriveActivitySignalPolarity: bad polarity -1\n"},
        {[&] { return SSDCoreSATA::SMARTReadAttributes(dev, nullptr, captureLog); },
         "SSDCoreSATA::SMARTReadAttributes: invalid parameter, data NULL\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        // Without this, a line logged by an earlier row could satisfy the check for the current
        // one.
        cmdtest::clearLog();
        EXPECT_EQ(r.call(), STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(logged(0, r.line));
    }
    // Looked at once after the whole table, so a single command sent by any of the rows fails the
    // test.
    EXPECT_TRUE(sgIo("/dev/sda").empty());
}

// The sector count is the length divided by 512 and rounded up: 513 gives 2, 512 gives 1 and 0
// gives 0.
TEST_F(SataCommands, LogLengthsAreRoundedUpInCount) {
    PlatformDevice* dev = open("/dev/sda");
    ASSERT_TRUE(dev);
    // Two full sectors, the size that a request for 513 bytes is rounded up to.
    uint8_t buf[1024];
    std::memset(buf, 0xEE, sizeof buf);
    // The drive takes its log directory one sector at a time and refuses two; the read
    // buffer is zero over the length asked for and untouched past it.
    EXPECT_EQ(SSDCoreSATA::SMARTReadLog(dev, 0x00, buf, 513, captureLog), STATUS_ATA_ERROR);
    for (int i = 0; i < 513; ++i) ASSERT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[513], 0xEE);
    EXPECT_TRUE(logged(0, "\nSSDCoreSata::SMARTReadLog failed write, status = 37\n"));
    EXPECT_EQ(SSDCoreSATA::SMARTReadLog(dev, 0x00, buf, 512, captureLog), 0);
    // The result is not checked; what matters is what the drive receives. A length of zero is
    // still sent as a command, but without a data phase.
    SSDCoreSATA::SMARTReadLog(dev, 0x00, buf, 0, captureLog);

    const auto sent = sgIo("/dev/sda");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].tf.count, 2);  // 513 bytes: two sectors
    EXPECT_EQ(sent[0].length, 1024u);
    EXPECT_EQ(sent[1].tf.count, 1);  // 512: one
    EXPECT_EQ(sent[2].tf.count, 0);  // 0: none, and nothing moves
    EXPECT_EQ(sent[2].length, 0u);
    EXPECT_EQ(sent[2].dir, DataDir::None);
}

// The page number is split over two places in the LBA. For log 80h and page 0102h, 80h goes in
// bits 7:0, the low page byte 02h in bits 15:8 and the high byte 01h in bits 39:32, which makes
// 0x0100000280. A page below 256 would not show a mistake in the high byte.
TEST_F(SataCommands, LogPageHighByteTravelsInLba39To32) {
    PlatformDevice* dev = open("/dev/sda");
    ASSERT_TRUE(dev);
    uint8_t buf[512];
    SSDCoreSATA::GPLReadLogExt(dev, 0x80, 0x0102, buf, 512, captureLog);
    const auto sent = sgIo("/dev/sda");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tf.lba, 0x0100000280ull);
}

// Count is one byte wide, so 0x100 blocks leave 0x00 there and the 0x01 moves to LBA low. A length
// taken from Count alone would come out as nothing.
TEST_F(SataCommands, DownloadMicrocodeOf0x100BlocksPutsTheHighByteInLbaLow) {
    PlatformDevice* dev = open("/dev/sda");
    ASSERT_TRUE(dev);
    std::vector<uint8_t> image(0x100 * 512, 0);
    const uint8_t torrand2Magic[4] = {0x3C, 0x54, 0x6E, 0x92};
    // The image begins with the magic, as in the table above; the rest can stay zero for the
    // download to succeed.
    std::memcpy(image.data(), torrand2Magic, 4);
    EXPECT_EQ(SSDCoreSATA::DownloadMicrocode(dev, image.data(), 0x100, 0, false, 0xF1, captureLog), 0);
    const auto sent = sgIo("/dev/sda");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tf.count, 0);
    EXPECT_EQ(sent[0].tf.lba, 1u);
    // Both downloads of 256 blocks pass false for the flag before the feature and expect 0x40
    // here; the four-block one passes true and expects 0xE0.
    EXPECT_EQ(sent[0].tf.device, 0x40);
    // 0x100 * 512 is 131072 bytes, so the whole image moves in a single command.
    EXPECT_EQ(sent[0].length, 0x100u * 512);
    // The first byte of the magic, as proof that the caller's image is what went out.
    EXPECT_EQ(sent[0].dataOut[0], 0x3C);
}

// Without a block these two must go out as non-data commands. Announcing a data phase with no
// buffer behind it would make the transfer and the command disagree.
TEST_F(SataCommands, SecurityCommandsWithoutBlockSendNoData) {
    PlatformDevice* dev = open("/dev/sda");
    ASSERT_TRUE(dev);
    const uint8_t password[32] = "never copied";
    const int setStatus = SSDCoreSATA::SecuritySetPassword(dev, nullptr, captureLog);
    // There is no block to copy the password into, so it has to be ignored. The IDENTIFY data is
    // missing as well, which must not stop the command.
    const int eraseStatus = SSDCoreSATA::SecureEraseUnit(dev, nullptr, nullptr, password, captureLog);
    const auto sent = sgIo("/dev/sda");
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& t : sent) {
        EXPECT_EQ(t.protocol, NON_DATA);
        EXPECT_EQ(t.dir, DataDir::None);
        EXPECT_EQ(t.length, 0u);
    }
    EXPECT_EQ(sent[0].tf.command, 0xF1);
    EXPECT_EQ(sent[1].tf.command, 0xF4);
    // The drive wants its 512-byte block and aborts both.
    EXPECT_EQ(setStatus, STATUS_ATA_ERROR);
    EXPECT_EQ(eraseStatus, STATUS_ATA_ERROR);
    EXPECT_TRUE(logged(3, "SSDCoreSATA::SecuritySetPassword failed with status 37\n"));
    EXPECT_TRUE(logged(3, "SSDCoreSATA::SecureEraseUnit failed with status 37\n"));
}

// The time-out is word 89 times two minutes plus five minutes, for values from 1 to 255. At the
// top that is 255 * 2 + 5 = 515 minutes, or 30900 seconds. A word of 0 or 256, or no IDENTIFY data
// at all, gives a fixed 1200 seconds.
TEST_F(SataCommands, SecureEraseUnitTimeoutFollowsWord89) {
    PlatformDevice* dev = open("/dev/sda");
    ASSERT_TRUE(dev);
    struct Row {
        int word89;  // -1: no IDENTIFY data
        uint32_t timeoutMs;
        // The computed time-outs are logged at level 3 and the fallbacks at level 0, so the level
        // is part of what is checked.
        int level;
        const char* line;
    } rows[] = {
        {1, 420000, 3, "SSDCoreSATA::SecureEraseUnit - Using timeout 420 seconds (7 min).\n"},
        {255, 30900000, 3, "SSDCoreSATA::SecureEraseUnit - Using timeout 30900 seconds (515 min).\n"},
        {0, 1200000, 0, "SSDCoreSATA::SecureEraseUnit - Using max timeout.\n"},
        {256, 1200000, 0, "SSDCoreSATA::SecureEraseUnit - Using max timeout.\n"},
        {-1, 1200000, 0, "SSDCoreSATA::SecureEraseUnit - Failed to get identify data. Using max timeout.\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word89);
        IdentifyData id{};
        // IDENTIFY words are stored low byte first, so 256 becomes 0 in byte 178 and 1 in byte
        // 179. The row with -1 writes FFh to both, but its data is not passed on.
        id.bytes[178] = static_cast<uint8_t>(r.word89);
        id.bytes[179] = static_cast<uint8_t>(r.word89 >> 8);
        std::vector<uint8_t> block = securityBlock("x");
        // The trace and the log are both cleared for each row, because the fallback rows share one
        // line of text and the count of commands must be 1.
        sim->clearTrace("/dev/sda");
        cmdtest::clearLog();
        // Without ERASE PREPARE the drive refuses at once; the time-out is what was asked for.
        SSDCoreSATA::SecureEraseUnit(dev, block.data(), r.word89 < 0 ? nullptr : &id, nullptr, captureLog);
        const auto sent = sgIo("/dev/sda");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].timeoutMs, r.timeoutMs);
        EXPECT_TRUE(logged(r.level, r.line));
    }
}

// Two rules for a failed read: IDENTIFY and SMART data come back zeroed, so old contents cannot
// pass for drive data, while the revision buffer keeps what it held.
TEST_F(SataCommands, FailedReadsLeaveZeroedBuffers) {
    PlatformDevice* sdc = open("/dev/sdc");  // fails IDENTIFY and SMART READ DATA
    PlatformDevice* sdb = open("/dev/sdb");  // a QX2 drive: no Torrand private data
    ASSERT_TRUE(sdc && sdb);
    // Reports a plain yes or no over the whole buffer, so one wrong buffer gives one failure and
    // not one for each byte.
    const auto allZero = [](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (p[i]) return false;
        return true;
    };

    IdentifyData id;
    // Filled with a value other than zero first, so that zeros afterwards can only have been
    // written by the call.
    std::memset(id.bytes, 0xAA, sizeof id.bytes);
    EXPECT_EQ(SSDCoreSATA::GetIdentifyData(sdc, &id, captureLog), STATUS_ATA_ERROR);
    EXPECT_TRUE(allZero(id.bytes, sizeof id.bytes));
    EXPECT_TRUE(logged(3, "Entering SSDCoreSATA::GetIdentifyInfo\n"));
    EXPECT_TRUE(logged(0, " ata identify failed, status = 37\n"));

    uint8_t page[512];
    // The same filler for the SMART page, for the same reason.
    std::memset(page, 0xAA, sizeof page);
    EXPECT_EQ(SSDCoreSATA::SMARTReadAttributes(sdc, page, captureLog), STATUS_ATA_ERROR);
    EXPECT_TRUE(allZero(page, sizeof page));
    EXPECT_TRUE(logged(0, "SATA SMARTReadData: Failed to read SMART attributes\n"));

    // The revision block is copied out on success only.
    uint8_t rev[128];
    // Here the filler is expected to survive. A call that cleared the block first, as the two
    // above do, would fail this check.
    std::memset(rev, 0x5A, sizeof rev);
    EXPECT_EQ(SSDCoreSATA::GetTorrandRevision(sdb, rev, captureLog), STATUS_ATA_ERROR);
    for (uint8_t b : rev) ASSERT_EQ(b, 0x5A);
}

// The arguments are valid in every row, so the failure comes from the drive. Each call must hand
// it back as STATUS_ATA_ERROR and log its lines at the right level.
TEST_F(SataCommands, EveryOperationLogsItsLinesAndPassesTheFailureThrough) {
    PlatformDevice* dev = open("/dev/sde");  // aborts every command
    ASSERT_TRUE(dev);
    uint8_t buf[4096];
    IdentifyData id;
    IdentifyData eraseId{};
    // A usable word 89, so the erase takes its ordinary path and not the fallback for missing
    // data.
    eraseId.bytes[178] = 1;
    std::vector<uint8_t> block = securityBlock("x");
    // Level and text are checked together: several operations report their failure at level 3 and
    // others at level 0.
    struct Line {
        int level;
        const char* text;
    };
    struct Row {
        const char* name;
        std::function<int()> call;
        // The lines that must appear. Their order is not checked, and further lines in the log do
        // not fail the row.
        std::vector<Line> lines;
    };
    // Spelling, leading spaces and line breaks in these strings are part of the match, so a change
    // to a message in the library needs the same change here. The row for GetTorrandRevision
    // expects just its two progress lines and no failure line.
    const Row rows[] = {
        {"GetIdentifyData", [&] { return SSDCoreSATA::GetIdentifyData(dev, &id, captureLog); },
         {{3, "Entering SSDCoreSATA::GetIdentifyInfo\n"}, {3, "SSDCoreSATA::GetIdentifyInfo: Sending ata_cmd\n"},
          {0, " ata identify failed, status = 37\n"}}},
        {"SMARTReadLog", [&] { return SSDCoreSATA::SMARTReadLog(dev, 0, buf, 512, captureLog); },
         {{3, "Entering SSDCoreSATA::SMARTReadLog\n"}, {3, "SSDCoreSATA::SMARTReadLog: Sending ata_cmd read\n"},
          {0, "\nSSDCoreSata::SMARTReadLog failed write, status = 37\n"}}},
        {"SMARTWriteLog", [&] { return SSDCoreSATA::SMARTWriteLog(dev, 0xE0, buf, 512, captureLog); },
         {{3, "Entering SSDCoreSATA::SMARTWriteLog\n"},
          {0, "\nSSDCoreSata::SMARTWriteLog failed platform_do_ata_cmd, status = 37\n"}}},
        {"GPLReadLogExt", [&] { return SSDCoreSATA::GPLReadLogExt(dev, 0, 0, buf, 512, captureLog); },
         {{3, "Entering SSDCoreSATA::GPLReadLogExt\n"}, {3, "SSDCoreSATA::GPLReadLogExt: Sending ata_cmd read\n"},
          {0, "\nSSDCoreSata::GPLReadLogExt failed write, status = 37\n"}}},
        {"GPLWriteLogExt", [&] { return SSDCoreSATA::GPLWriteLogExt(dev, 0xE0, 0, buf, 512, captureLog); },
         {{3, "Entering SSDCoreSATA::GPLWriteLogExt\n"},
          {0, "\nSSDCoreSata::GPLWriteLogExt failed platform_do_ata_cmd, status = 37\n"}}},
        {"DownloadMicrocode", [&] { return SSDCoreSATA::DownloadMicrocode(dev, buf, 1, 0, true, 3, captureLog); },
         {{3, "Entering SSDCoreSATA::DownlodMicrocode\n"},
          {0, "\nSSDCoreSATA::DownloadMicrocode failed, status = 37\n"}}},
        {"ResetDevice", [&] { return SSDCoreSATA::ResetDevice(dev, captureLog); },
         {{3, "Entering SSDCoreSATA::ResetDevice\n"}, {3, "SSDCoreSATA::Reset Device: Sending ata_cmd write\n"},
          {0, "\nFailed ResetDevice, status = 37\n"}}},
        {"SecuritySetPassword", [&] { return SSDCoreSATA::SecuritySetPassword(dev, block.data(), captureLog); },
         {{3, "Entering SSDCoreSATA::SecuritySetPassword\n"},
          {3, "SSDCoreSATA::SecuritySetPassword failed with status 37\n"}}},
        {"SecureErasePrep", [&] { return SSDCoreSATA::SecureErasePrep(dev, captureLog); },
         {{3, "Entering SSDCoreSATA::SecureErasePrep\n"}, {3, "SSDCoreSATA::SecureErasePrep failed with status 37\n"}}},
        {"SecureEraseUnit",
         [&] { return SSDCoreSATA::SecureEraseUnit(dev, block.data(), &eraseId, nullptr, captureLog); },
         {{3, "Entering SSDCoreSATA::SecureEraseUnit\n"}, {3, "SSDCoreSATA::SecureEraseUnit failed with status 37\n"}}},
        {"SecureUnlockTorrand", [&] { return SSDCoreSATA::SecureUnlockTorrand(dev, captureLog); },
         {{3, "SSDCoreSATA::SecureUnlockTorrand failed with status 37\n"}}},
        {"GetTorrandRevision", [&] { return SSDCoreSATA::GetTorrandRevision(dev, buf, captureLog); },
         {{3, "GetTorrandRevision Enter\n"}, {3, "SSDCoreSATA::GetTorrandRevicion: Sending ata_cmd \n"}}},
        {"ReadVelloranToolkitReport", [&] { return SSDCoreSATA::ReadVelloranToolkitReport(dev, buf, captureLog); },
         {{0, "SSDCoreSATA::ReadVelloranToolkitReport: failed platform_do_ata_cmd, status = 37\n"}}},
        {"GetEncodedSarvenal3RLog",
         [&] { return SSDCoreSATA::GetEncodedSarvenal3RLog(dev, 1, buf, 512, captureLog); },
         {{0, "SSDCoreSATA::GetEncodedSarvenal3RLog: failed platform_do_ata_cmd, status = 37\n"}}},
        {"EnableSarvenal3RErrorInjection",
         [&] { return SSDCoreSATA::EnableSarvenal3RErrorInjection(dev, 1, 2, captureLog); },
         {{3, "SSDCoreSATA::EnableSarvenal3RErrorInjection: failed with status 37\n"}}},
        {"RunSarvenal3RSupercapacitorTest",
         [&] { return SSDCoreSATA::RunSarvenal3RSupercapacitorTest(dev, buf, captureLog); },
         {{0, "SSDCoreSATA::RunSarvenal3RSupercapacitorTest: failed platform_do_ata_cmd, status = 37\n"}}},
        {"SetSarvenal3RSetSataSpeed", [&] { return SSDCoreSATA::SetSarvenal3RSetSataSpeed(dev, 2, captureLog); },
         {{0, "SSDCoreSATA::SetSarvenal3RSetSataSpeed: Failed to set speed, status = 37\n"}}},
        {"SetSarvenal3RDriveActivitySignalPolarity",
         [&] { return SSDCoreSATA::SetSarvenal3RDriveActivitySignalPolarity(dev, 0, captureLog); },
         {{0, "SSDCoreSATA::SetSarvenal3RDriveActivitySignalPolarity: Failed to set polarity, status = 37\n"}}},
        {"SMARTEnable", [&] { return SSDCoreSATA::SMARTEnable(dev, captureLog); },
         {{0, "SATA SMARTReadData: Failed to enable SMART\n"}}},
        {"SMARTReadThresholds", [&] { return SSDCoreSATA::SMARTReadThresholds(dev, buf, captureLog); },
         {{0, "SATA SMARTReadData: Failed to read SMART thresholds\n"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Several messages differ in little more than a name, so each row starts with an empty
        // log.
        cmdtest::clearLog();
        sim->clearTrace("/dev/sde");
        EXPECT_EQ(r.call(), STATUS_ATA_ERROR);
        // One command shows two things: the call did reach the drive, and its failure was not
        // followed by a retry.
        EXPECT_EQ(sgIo("/dev/sde").size(), 1u);
        // Prints the level and text of a missing line, since the row name alone does not tell
        // which one it was.
        for (const Line& l : r.lines) EXPECT_TRUE(logged(l.level, l.text)) << l.level << " " << l.text;
    }
}
