// Task files of the ATA command set against the register table, and the SECURITY ERASE
// UNIT time-out from IDENTIFY word 89.
#include <gtest/gtest.h>

#include <cstring>

#include "ssdcore/ata_builders.h"

using kata::AtaCommand;

namespace {

// Expected register values, filled by position in the tables below, so the field order is part of
// the table format: device, command and 48-bit flag, then the low-order bytes, then the high-order
// ones. All thirteen fields are uint8_t, so swapping two of them compiles without a complaint and
// compares the wrong registers.
struct Regs {
    uint8_t device, command, is48bit;
    uint8_t feat, count, lbal, lbam, lbah;          // lob
    uint8_t hfeat, hcount, hlbal, hlbam, hlbah;     // hob
};

// One command and what it must look like. The builder runs while the table is being initialised,
// so got is already complete when the first check starts.
struct Row {
    const char* name;
    AtaCommand got;
    Regs want;
    int dir;
    uint32_t length;
    uint32_t timeout;
    bool direct;
};

// Uses EXPECT throughout, so one run reports all the wrong fields of a command and the caller's
// loop goes on to the next row. The error and status registers have no column in the table because
// they must be 0 for each command built here.
void expectCommand(const Row& r) {
    SCOPED_TRACE(r.name);
    const atf& tf = r.got.tf;
    const Regs& w = r.want;
    EXPECT_EQ(tf.device, w.device);
    EXPECT_EQ(tf.command, w.command);
    EXPECT_EQ(tf.error, 0);
    EXPECT_EQ(tf.status, 0);
    EXPECT_EQ(tf.is48bit, w.is48bit);
    EXPECT_EQ(tf.lob.feat, w.feat);
    EXPECT_EQ(tf.lob.count, w.count);
    EXPECT_EQ(tf.lob.lbal, w.lbal);
    EXPECT_EQ(tf.lob.lbam, w.lbam);
    EXPECT_EQ(tf.lob.lbah, w.lbah);
    EXPECT_EQ(tf.hob.feat, w.hfeat);
    EXPECT_EQ(tf.hob.count, w.hcount);
    EXPECT_EQ(tf.hob.lbal, w.hlbal);
    EXPECT_EQ(tf.hob.lbam, w.hlbam);
    EXPECT_EQ(tf.hob.lbah, w.hlbah);
    EXPECT_EQ(r.got.direction, r.dir);
    EXPECT_EQ(r.got.length, r.length);
    EXPECT_EQ(r.got.timeout, r.timeout);
    EXPECT_EQ(r.got.direct, r.direct);
}

}  // namespace

TEST(AtaBuilders, EveryCommandMatchesItsRegisterTable) {
    // A direction is set even when no data moves: DEVICE RESET expects W and SMART ENABLE expects
    // R, both with length 0.
    constexpr int R = PLATFORM_DIR_READ, W = PLATFORM_DIR_WRITE;
    // How arguments spread over the registers: WRITE LOG EXT with page 0x0201 and 600 bytes puts
    // 0x01 in lob.lbam, 0x02 in hob.lbam and 2 sectors in Count, while the length stays 600.
    // DOWNLOAD MICROCODE of 0x0203 blocks puts 0x03 in Count and 0x02 in LBA low, for 515 * 512 =
    // 263680 bytes. The error injection value 0x11223344 fills LBA low, mid and high with 44, 33,
    // 22, and its top byte 11 goes to hob.lbal.
    const Row rows[] = {
        // name, built, {dev cmd 48 | F C L M H | hF hC hL hM hH}, dir, bytes, timeout, direct
        {"IDENTIFY", kata::identifyDevice(), {0, 0xEC, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, R, 512, 5, false},
        {"SMART READ LOG", kata::smartReadLog(0xE1, 1024),
         {0, 0xB0, 0, 0xD5, 2, 0xE1, 0x4F, 0xC2, 0, 0, 0, 0, 0}, R, 1024, 10, false},
        {"SMART WRITE LOG", kata::smartWriteLog(0xE0, 512),
         {0, 0xB0, 0, 0xD6, 1, 0xE0, 0x4F, 0xC2, 0, 0, 0, 0, 0}, W, 512, 10, false},
        // Page 7:0 in LBA 15:8, page 15:8 in LBA 39:32 (ACS-2 7.23).
        {"READ LOG EXT", kata::readLogExt(0x10, 0x1234, 1536),
         {0, 0x2F, 1, 0, 3, 0x10, 0x34, 0, 0, 0, 0, 0x12, 0}, R, 1536, 10, false},
        {"WRITE LOG EXT", kata::writeLogExt(0xA0, 0x0201, 600),
         {0, 0x3F, 1, 0, 2, 0xA0, 0x01, 0, 0, 0, 0, 0x02, 0}, W, 600, 10, false},
        {"DOWNLOAD MICROCODE, device flag", kata::downloadMicrocode(0x0040, 0x0102, true, 0x0E),
         {0xE0, 0x92, 0, 0x0E, 0x40, 0x00, 0x02, 0x01, 0, 0, 0, 0, 0}, W, 0x40 * 512, 60, true},
        {"DOWNLOAD MICROCODE, no device flag", kata::downloadMicrocode(0x0203, 0, false, 0x07),
         {0x40, 0x92, 0, 0x07, 0x03, 0x02, 0, 0, 0, 0, 0, 0, 0}, W, 0x203 * 512, 60, true},
        {"DEVICE RESET", kata::deviceReset(), {0, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, W, 0, 60, false},
        // Count is N/A for the security commands: with a block it names that block.
        {"SET PASSWORD with block", kata::securitySetPassword(true),
         {0, 0xF1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, W, 512, 20, false},
        {"SET PASSWORD without block", kata::securitySetPassword(false),
         {0, 0xF1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, W, 0, 20, false},
        {"ERASE PREPARE", kata::securityErasePrepare(), {0, 0xF3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, W, 0, 20, false},
        {"ERASE UNIT with block", kata::securityEraseUnit(true, 420),
         {0, 0xF4, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, W, 512, 420, false},
        {"ERASE UNIT without block", kata::securityEraseUnit(false, 1200),
         {0, 0xF4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, W, 0, 1200, false},
        {"Torrand unlock", kata::torrandUnlock(), {0, 0xFE, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, W, 0, 20, false},
        {"Torrand revision", kata::torrandRevision(), {0, 0xFE, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0}, R, 512, 50, false},
        {"Velloran report", kata::velloranToolkitReport(),
         {0, 0xFE, 0, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0}, R, 2888, 20, false},
        // The drive sends the four blocks Count names, not the 100 bytes after them.
        {"Sarvenal encoded log", kata::sarvenalEncodedLog(7, 2048 + 100),
         {0, 0xFE, 0, 5, 4, 7, 0, 0, 0, 0, 0, 0, 0}, R, 2048, 5, true},
        {"Sarvenal error injection", kata::sarvenalErrorInjection(0x5A, 0x11223344),
         {0, 0xFE, 1, 6, 0, 0x44, 0x33, 0x22, 0x5A, 0, 0x11, 0, 0}, W, 0, 20, false},
        {"Sarvenal supercap test", kata::sarvenalSupercapTest(),
         {0, 0xFE, 0, 7, 1, 0, 0, 0, 0, 0, 0, 0, 0}, R, 512, 20, false},
        {"Sarvenal SATA speed", kata::sarvenalSataSpeed(2),
         {0, 0xB0, 0, 0xC4, 0, 2, 0, 0, 0, 0, 0, 0, 0}, R, 0, 20, false},
        {"Sarvenal activity polarity", kata::sarvenalActivityPolarity(1),
         {0, 0xB0, 0, 0xC3, 0, 1, 0, 0, 0, 0, 0, 0, 0}, R, 0, 20, false},
        {"SMART ENABLE", kata::smartEnable(), {0, 0xB0, 0, 0xD8, 0, 0, 0x4F, 0xC2, 0, 0, 0, 0, 0}, R, 0, 20, false},
        {"SMART READ DATA", kata::smartReadAttributes(),
         {0, 0xB0, 0, 0xD0, 1, 0, 0x4F, 0xC2, 0, 0, 0, 0, 0}, R, 512, 20, false},
        {"SMART READ THRESHOLDS", kata::smartReadThresholds(),
         {0, 0xB0, 0, 0xD1, 1, 0, 0x4F, 0xC2, 0, 0, 0, 0, 0}, R, 512, 20, false},
    };
    for (const Row& r : rows) expectCommand(r);
}

// The cases sit on the edges of the rounding: 0 bytes need no sector, 512 fill exactly one and 513
// need a second. 65535 is the largest length the uint16_t field holds and gives 128, so Count does
// not overflow its byte.
TEST(AtaBuilders, LogLengthsRoundUpToWholeSectorsInCount) {
    struct {
        uint16_t length;
        uint8_t count;
    } cases[] = {{0, 0}, {1, 1}, {512, 1}, {513, 2}, {65535, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(kata::smartReadLog(0xE0, c.length).tf.lob.count, c.count);
        EXPECT_EQ(kata::smartWriteLog(0xE0, c.length).tf.lob.count, c.count);
        EXPECT_EQ(kata::readLogExt(0xE0, 0, c.length).tf.lob.count, c.count);
        EXPECT_EQ(kata::writeLogExt(0xE0, 0, c.length).tf.lob.count, c.count);
        // The transfer is the byte length, not the rounded sector count.
        EXPECT_EQ(kata::smartReadLog(0xE0, c.length).length, c.length);
    }
    // The encoded log truncates instead.
    EXPECT_EQ(kata::sarvenalEncodedLog(0, 1023).tf.lob.count, 1);
}

// 0x100 is the smallest block count whose low byte is 0. Count alone would then read as zero, so
// the high byte in LBA low has to carry the size. The offset 0x0300 is split the same way over LBA
// mid and high, low byte first.
TEST(AtaBuilders, DownloadMicrocodeOf0x100BlocksSplitsCountIntoCountAndLbaLow) {
    const AtaCommand c = kata::downloadMicrocode(0x100, 0x0300, false, 3);
    EXPECT_EQ(c.tf.lob.count, 0);
    EXPECT_EQ(c.tf.lob.lbal, 1);
    EXPECT_EQ(c.tf.lob.lbam, 0x00);
    EXPECT_EQ(c.tf.lob.lbah, 0x03);
    EXPECT_EQ(c.length, 0x100u * 512);
}

// In-range values follow 300 + 120 * word89 seconds: 1 gives 420, 7 gives 1140 and 255 gives
// 30900. Outside 1 to 255 the time-out falls back to 1200, and the source field tells that
// fallback from a computed value.
TEST(AtaBuilders, SecureEraseTimeoutFromWord89) {
    struct {
        uint16_t word89;
        uint32_t seconds;
        kata::EraseTimeout::Source source;
    } cases[] = {
        {0, 1200, kata::EraseTimeout::Word89OutOfRange},
        {1, 420, kata::EraseTimeout::FromWord89},
        {7, 1140, kata::EraseTimeout::FromWord89},
        {255, 30900, kata::EraseTimeout::FromWord89},
        {256, 1200, kata::EraseTimeout::Word89OutOfRange},
        {0xFFFF, 1200, kata::EraseTimeout::Word89OutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word89);
        IdentifyData id{};
        // IDENTIFY words are stored low byte first, so word 89 occupies bytes 178 and 179. The
        // 0xFFFF row proves that the high byte is looked at: 0xFF alone would give 30900 instead
        // of 1200.
        id.bytes[178] = static_cast<uint8_t>(c.word89);
        id.bytes[179] = static_cast<uint8_t>(c.word89 >> 8);
        const kata::EraseTimeout t = kata::secureEraseTimeout(&id);
        EXPECT_EQ(t.seconds, c.seconds);
        EXPECT_EQ(t.source, c.source);
    }
    // Without IDENTIFY data the fallback is the same 1200 seconds, and only the source
    // distinguishes it from a word 89 out of range.
    const kata::EraseTimeout none = kata::secureEraseTimeout(nullptr);
    EXPECT_EQ(none.seconds, 1200u);
    EXPECT_EQ(none.source, kata::EraseTimeout::NoIdentify);
}
