// Microcode download against simulated drives of every controller family: the segments
// and subcommands each drive receives (from its trace), a whole flash after which the
// drive reports the image's revision, the gates that refuse before anything is written,
// a failing segment that ends the download, and the image going down without a copy.
#include <cstring>
#include <string>
#include <vector>

#include "fwimage_fixture.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdinterface_fixture.h"

using namespace sitest;
using fwtest::Kind;

namespace {

// One drive for each situation the tests need. The sf2 drives differ only in their current
// firmware, which the revision gates look at. dmMin and dmMax are the segment limits the drive
// reports in IDENTIFY words 234 and 235. The fault on qx3fault lets three 92h commands through and
// fails the fourth with ERR set in the status.
const char* kFleet = R"([
  {"path": "/dev/sf1", "family": "sf1"},
  {"path": "/dev/sf2", "family": "sf2", "firmware": "2.06"},
  {"path": "/dev/sf2at203", "family": "sf2", "firmware": "2.03"},
  {"path": "/dev/sf2at201", "family": "sf2", "firmware": "2.01"},
  {"path": "/dev/t1", "family": "torrand1", "variant": "later", "serial": "TR1SERIAL0001"},
  {"path": "/dev/t2", "family": "torrand2", "variant": "A"},
  {"path": "/dev/qx2", "family": "qx2", "model": "KRV QX2 SSD 256GB"},
  {"path": "/dev/qx3", "family": "qx3"},
  {"path": "/dev/qx3s100", "family": "qx3", "dmMin": 128, "dmMax": 100},
  {"path": "/dev/qx3s64", "family": "qx3", "dmMin": 32, "dmMax": 512},
  {"path": "/dev/qx3sas", "bus": "sas-bridge", "family": "qx3"},
  {"path": "/dev/nomicrocode", "family": "qx3", "microcode": false},
  {"path": "/dev/nvme0n1", "bus": "nvme", "family": "qx3"},
  {"path": "/dev/qx3fault", "family": "qx3",
   "faults": [{"match": {"command": "0x92"}, "skip": 3, "ataError": {"status": "0x51", "error": "0x04"}}]}
])";

const std::string kDm = "DOWNLOAD MICROCODE", kId = "IDENTIFY DEVICE";

// The callback receives nothing but the percentage, so the values are gathered in a global.
// SetUp() empties it, and a test that flashes more than once has to clear it between the runs it
// compares.
std::vector<float> g_progress;
void progress(float p) { g_progress.push_back(p); }

// One DOWNLOAD MICROCODE as the drive decoded it (ACS-2 7.10: Count and LBA 7:0 the
// block count, LBA 23:8 the block offset).
struct Segment {
    // The subcommand, taken from the Feature register. blocks and offset count 512-byte blocks,
    // not bytes.
    uint8_t mode;
    uint32_t blocks, offset;
    bool operator==(const Segment& o) const { return mode == o.mode && blocks == o.blocks && offset == o.offset; }
};

// Lets a failed comparison print readable segments: mode F2h with 64 blocks at offset 128 appears
// as {f2 64@128}.
std::ostream& operator<<(std::ostream& os, const Segment& s) {
    return os << "{" << std::hex << int(s.mode) << std::dec << " " << s.blocks << "@" << s.offset << "}";
}

class Download : public SimServices {
protected:
    void SetUp() override {
        load(kFleet);
        g_progress.clear();
    }

    // The family comes from the caller and goes into the vendor data. It is not looked up from the
    // path, so a test can pair a drive with a family that does not exist.
    int flash(const char* path, const std::vector<uint8_t>& img, int family, ProgressCallback p = progress) {
        const VendorData vd = fwtest::vendorData(family);
        return SSDInterface::dlNANDControllerFW(path, img.data(), img.size(), &vd, p, capture);
    }

    std::vector<Segment> segments(const std::string& path) {
        std::vector<Segment> out;
        // Selects by command name alone, so a segment that the drive refused is listed as well.
        // The failing-segment test relies on this.
        for (const auto& t : sim().trace(path)) {
            if (t.name != kDm) continue;
            // Puts the split block count together again. For 1000 blocks (3E8h) Count holds E8h
            // and LBA 7:0 holds 03h; for 256 blocks Count is 0 and LBA 7:0 is 1. The offset is the
            // 16 bits above that.
            out.push_back({static_cast<uint8_t>(t.tf.feature), (t.tf.count & 0xFFu) | uint32_t(t.tf.lba & 0xFF) << 8,
                           uint32_t(t.tf.lba >> 8) & 0xFFFF});
        }
        return out;
    }
};

std::vector<Segment> repeat(uint8_t mode, uint32_t blocks, uint32_t first, int n) {
    std::vector<Segment> out;
    // Consecutive segments: repeat(0xF2, 64, 64, 8) yields the offsets 64, 128 and so on up to
    // 512, and the next free block is then 576.
    for (int i = 0; i < n; ++i) out.push_back({mode, blocks, first + blocks * static_cast<uint32_t>(i)});
    return out;
}

std::vector<Segment> cat(std::vector<Segment> a, const std::vector<Segment>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Checks how an image is cut up and which subcommand each piece carries. Torrand 1 uses F1h for
// the first segment, F2h for the middle ones and F3h for the last. Torrand 2 uses F3h for a single
// segment, otherwise F1h, F0h in the middle and F2h at the end. SF1 and QX3 use 3 throughout.
TEST_F(Download, SegmentsAndSubcommandsByFamily) {
    struct Case {
        const char* path;
        Kind kind;
        int family;
        size_t sectors;
        std::vector<Segment> want;
    } cases[] = {
        // S = 64 (words 234/235 zero): F1h, eight F2h, F3h for the last 24.
        {"/dev/t1", Kind::Torrand1, FAMILY_TORRAND1, 600,
         cat(cat({{0xF1, 64, 0}}, repeat(0xF2, 64, 64, 8)), {{0xF3, 24, 576}})},
        {"/dev/t2", Kind::Torrand2, FAMILY_TORRAND2, 200, {{0xF3, 200, 0}}},
        {"/dev/t2", Kind::Torrand2, FAMILY_TORRAND2, 300, {{0xF1, 256, 0}, {0xF2, 44, 256}}},
        {"/dev/t2", Kind::Torrand2, FAMILY_TORRAND2, 600, {{0xF1, 256, 0}, {0xF0, 256, 256}, {0xF2, 88, 512}}},
        // Words 234 = 32, 235 = 512: S = 64.
        {"/dev/qx3s64", Kind::QX3, FAMILY_QX3, 150, {{3, 64, 0}, {3, 64, 64}, {3, 22, 128}}},
        {"/dev/sf1", Kind::SandForce1, FAMILY_SF1, 200, cat(repeat(3, 64, 0, 3), {{3, 8, 192}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.sectors));
        // /dev/t2 appears three times, and without this the segments of the earlier runs would be
        // counted again.
        clear(c.path);
        EXPECT_EQ(flash(c.path, fwtest::image(c.kind, "NEW1", c.sectors * 512), c.family), STATUS_SUCCESS)
            << logText();
        EXPECT_EQ(segments(c.path), c.want);
        // One progress call for each segment. This is an ASSERT because back() on an empty vector
        // is undefined.
        ASSERT_EQ(g_progress.size(), c.want.size());
        EXPECT_EQ(g_progress.back(), 100.0f);
        g_progress.clear();
    }
    // Progress after each segment: 100 - 100 * remaining / total.
    clear("/dev/qx3");
    EXPECT_EQ(flash("/dev/qx3", fwtest::image(Kind::QX3, "NEW1", 256 * 512), FAMILY_QX3), STATUS_SUCCESS);
    // 256 sectors make four segments of 64. After the first one 192 remain, and 100 - 100 * 192 /
    // 256 is 25. These values are exact in a float, so comparing for equality works.
    EXPECT_EQ(g_progress, (std::vector<float>{25, 50, 75, 100}));

    // Words 234 = 128, 235 = 100: S = 100. (This drive then takes a segment below its
    // minimum as the last one, and refuses the short image.)
    clear("/dev/qx3s100");
    EXPECT_EQ(flash("/dev/qx3s100", fwtest::image(Kind::QX3, "NEW1", 250 * 512), FAMILY_QX3), STATUS_ATA_ERROR);
    // 250 blocks would go down as 100, 100 and 50. The first is already refused, so the other two
    // are never sent.
    EXPECT_EQ(segments("/dev/qx3s100"), (std::vector<Segment>{{3, 100, 0}}));

    // QX2: one 07h command whatever the size, and 48-bit-free Count/LBA for 1000 blocks.
    for (size_t sectors : {size_t{8}, size_t{1000}}) {
        clear("/dev/qx2");
        auto img = fwtest::image(Kind::QX2, "QX2NEW", sectors * 512);
        // The drive refuses a QX2 image that does not carry its model, so the stamp has to come
        // before the flash.
        IdentifyData id;
        ASSERT_EQ(SSDInterface::getIdentifyData("/dev/qx2", &id, nullptr), STATUS_SUCCESS);
        ASSERT_EQ(SSDInterface::stampModelIntoImage(img.data(), img.size(), &id, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(flash("/dev/qx2", img, FAMILY_QX2), STATUS_SUCCESS);
        EXPECT_EQ(segments("/dev/qx2"), (std::vector<Segment>{{7, static_cast<uint32_t>(sectors), 0}}));
    }
    // Holds after the refused download as well: a failure must not leave a device handle open.
    EXPECT_EQ(opens(), closes());
}

// Pins the exact log text and the Device register. The Torrand 2 drive reports no segment limits
// (0 and 0), and the maximum is then 100h blocks, so 200 blocks fit into one segment.
TEST_F(Download, DeviceRegisterAndLogLines) {
    ASSERT_EQ(flash("/dev/t2", fwtest::image(Kind::Torrand2, "T2", 200 * 512), FAMILY_TORRAND2), STATUS_SUCCESS);
    const std::string log = logText();
    for (const char* line :
         {"dlmc mode3 segment sector count limits: min=0x0 max=0x0\n", "dlmc max segment sector count: 0x100\n",
          "SSDInterface::getIdentifyData - EV2 start\nSSDInterface::getIdentifyData - EV2 end\n",
          "segment_sector_offset*512: 0, segment_sector_count: 200, segment_sector_offset: 0, xfer mode: f3\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Families 1 and 2 set the device flag (Device E0h), the others leave it (40h).
    clearLog();
    ASSERT_EQ(flash("/dev/sf2", fwtest::image(Kind::SandForce2, "2.10", 200 * 512), FAMILY_SF2), STATUS_SUCCESS);
    EXPECT_NE(logText().find("Is sf2 or sf2\n"), std::string::npos);
    // The revision is logged with the blanks that fill IDENTIFY's eight-character field.
    EXPECT_NE(logText().find("SSDInterface::DownloadMicrocode: FW Rev: 2.06    \n"), std::string::npos);
    int checked = 0;
    for (const char* path : {"/dev/sf2", "/dev/t2"}) {
        for (const auto& t : sim().trace(path)) {
            if (t.name != kDm) continue;
            // The expected value is chosen by path: E0h for the SandForce drive, 40h for the
            // Torrand one.
            EXPECT_EQ(t.tf.device, std::string(path) == "/dev/sf2" ? 0xE0 : 0x40) << path;
            ++checked;
        }
    }
    // Shows that the loop above really compared something. 200 blocks are 64 + 64 + 64 + 8 for
    // SandForce and a single segment for Torrand 2.
    EXPECT_EQ(checked, 5);  // four SandForce segments, one Torrand
}

// Ties both ends together: the revision read from the image file has to be the one the drive
// reports once the image is flashed.
TEST_F(Download, WholeFlashOfEveryFamilyChangesTheReportedRevision) {
    struct Case {
        const char* path;
        Kind kind;
        int family;
        const char* rev;
        size_t bytes;
    } cases[] = {
        {"/dev/sf1", Kind::SandForce1, FAMILY_SF1, "1.4.0", 200 * 512},
        {"/dev/sf2", Kind::SandForce2, FAMILY_SF2, "2.10", 100352},
        {"/dev/t2", Kind::Torrand2, FAMILY_TORRAND2, "S5FAM013", 700 * 512},
        {"/dev/qx3", Kind::QX3, FAMILY_QX3, "Q3.1.0", 333 * 512},
        {"/dev/qx3sas", Kind::QX3, FAMILY_QX3, "Q3.2.0", 100 * 512},  // the SCSI command set
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto img = fwtest::image(c.kind, c.rev, c.bytes);
        char rev[FW_REV_FROM_FILE_SIZE];
        // getFWRevFromFile() chooses the image layout by component type and family, so both have
        // to match the kind of image built above.
        VendorComponent nc{};
        nc.type = COMPONENT_NAND_CONTROLLER;
        nc.family[0] = static_cast<uint8_t>(c.family);
        ASSERT_EQ(SSDInterface::getFWRevFromFile(img.data(), img.size(), &nc, rev, nullptr), STATUS_SUCCESS);
        ASSERT_EQ(flash(c.path, img, c.family), STATUS_SUCCESS) << logText();
        // Both sides are trimmed, because some families pad the revision with blanks and others
        // end it with a zero.
        EXPECT_EQ(firmwareOf(c.path), SSDUtil::trim(rev));
        EXPECT_EQ(std::string(rev).substr(0, std::strlen(c.rev)), c.rev);
    }

    // QX2: the model stamped in first, as the drive's loader wants it.
    auto qx2 = fwtest::image(Kind::QX2, "QX2.0.9", 64 * 512);
    IdentifyData id;
    ASSERT_EQ(SSDInterface::getIdentifyData("/dev/qx2", &id, nullptr), STATUS_SUCCESS);
    // The refusal comes from the drive as an ATA error, not from a check made before sending. The
    // same buffer is then stamped in place and accepted.
    ASSERT_EQ(flash("/dev/qx2", qx2, FAMILY_QX2), STATUS_ATA_ERROR);  // not stamped: refused
    ASSERT_EQ(SSDInterface::stampModelIntoImage(qx2.data(), qx2.size(), &id, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(flash("/dev/qx2", qx2, FAMILY_QX2), STATUS_SUCCESS);
    EXPECT_EQ(firmwareOf("/dev/qx2"), "QX2.0.9");

    // Torrand 1: patched for the drive first; the drive then carries the new identity.
    auto t1 = fwtest::image(Kind::Torrand1, "3.20", 300 * 512 + 512);
    ASSERT_EQ(SSDInterface::getIdentifyData("/dev/t1", &id, nullptr), STATUS_SUCCESS);
    // IDENTIFY words 108 to 111 hold the drive's World Wide Name.
    const uint16_t wwn[4] = {id.word(108), id.word(109), id.word(110), id.word(111)};
    for (int i = 0; i < 2; ++i) {  // the image names the drive's factory WWN
        // The image stores each word with its high byte first, so 55C2h becomes the bytes 55h C2h.
        // A match with the drive's WWN is what makes doTorrandFix() replace the identity.
        t1[fwtest::kTorrand1Header + 72 + 2 * i] = static_cast<uint8_t>(wwn[i] >> 8);
        t1[fwtest::kTorrand1Header + 73 + 2 * i] = static_cast<uint8_t>(wwn[i]);
    }
    char model[MODEL_STR_SIZE], serial[SERIAL_STR_SIZE];
    SSDUtil::getModelStr(&id, model, nullptr);
    SSDUtil::getSerialStr(&id, serial, nullptr);
    int followUp = -1;
    ASSERT_EQ(SSDInterface::doTorrandFix(t1.data(), t1.size(), model, serial, wwn, &followUp, nullptr),
              STATUS_SUCCESS);
    ASSERT_EQ(flash("/dev/t1", t1, FAMILY_TORRAND1), STATUS_SUCCESS) << logText();
    EXPECT_EQ(firmwareOf("/dev/t1"), "3.20");
    // The fleet gives this drive the serial TR1SERIAL0001. The KRV- prefix therefore shows that
    // the serial patched into the image has reached the drive.
    EXPECT_EQ(sim().driveState("/dev/t1").serial.substr(0, 4), "KRV-");
    EXPECT_EQ(opens(), closes());
}

// A first-generation Torrand image small enough to sum by hand: L = 117 covers a last
// odd byte of 0x80, which the loader adds as the signed value -128.
//   words:  37DF 704C (magic) + 0024 (header at 36) + 0075 (L) + 0CC2 E003 (stamp)
//         + 524B 2D56 (serial "KRV-") + 16 x 2020 (the serial's and the model's blanks)
//         + 3045 3030 3130 3546 (revision "E00001F5") + 0100 (u16 at 70, low byte
//           cleared) + 0050 0100 (WWN 50 00 00 00 00 00 00 01)      = 4E065
//   odd byte -128:  4E065 - 80 = 4DFE5, folded DFE5 + 4 = DFE9, checksum ~DFE9 = 2016
// Adding the byte as the word FF80 instead would give 2015.
std::vector<uint8_t> handSummedTorrandImage() {
    std::vector<uint8_t> v(512, 0);  // one sector; the loader sums only the first L bytes
    fwtest::put32(v, 0, 0x704C37DF);
    fwtest::put32(v, 12, 36);
    fwtest::put32(v, 28, 117);
    fwtest::put16(v, 32, 0xAAAA);  // whatever stood there before the patch
    fwtest::put32(v, 36, 0xE0030CC2);
    std::memcpy(v.data() + 36 + 12, "0123456789ABCDEFGHIJ", 20);  // replaced by the drive's serial
    std::memcpy(v.data() + 36 + 32, "E00001F5", 8);
    fwtest::put16(v, 36 + 70, 0x01FF);
    v[116] = 0x80;
    return v;
}

TEST_F(Download, TorrandChecksumTakesAnOddLastByteAsSigned) {
    const char* model = "                                        ";  // 40 blanks
    const char* serial = "KRV-                ";  // KRV-: kept, no fresh identity drawn
    const uint16_t wwn[4] = {0x5000, 0x0000, 0x0000, 0x0001};
    auto patched = handSummedTorrandImage();
    int followUp = -1;
    ASSERT_EQ(SSDInterface::doTorrandFix(patched.data(), patched.size(), model, serial, wwn, &followUp, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(patched[32] | patched[33] << 8, 0x2016);

    // The server's image writer sums the same way (field taken as 0).
    auto zeroed = patched;
    fwtest::put16(zeroed, 32, 0);
    EXPECT_EQ(kfwimage::checksum16(zeroed.data(), 117, true), 0x2016);

    // The simulated drive's loader takes the image only with the signed sum.
    struct Case {
        uint16_t stored;
        int status;
        const char* revisionAfter;
    };
    const std::string before = firmwareOf("/dev/t1");
    for (const Case& c : {Case{0x2015, STATUS_ATA_ERROR, before.c_str()}, Case{0x2016, STATUS_SUCCESS, "E00001F5"}}) {
        SCOPED_TRACE(c.stored);
        auto img = patched;
        fwtest::put16(img, 32, c.stored);
        EXPECT_EQ(flash("/dev/t1", img, FAMILY_TORRAND1), c.status) << logText();
        EXPECT_EQ(firmwareOf("/dev/t1"), c.revisionAfter);
    }
}

TEST_F(Download, ImageGoesToSgIoInPlace) {
    // The ATA and the SCSI command set: each segment's SG_IO buffer is the image itself.
    for (const char* path : {"/dev/qx3", "/dev/qx3sas"}) {
        SCOPED_TRACE(path);
        const auto img = fwtest::image(Kind::QX3, "Q3", 250 * 512);
        clearSentBuffers();
        ASSERT_EQ(flash(path, img, FAMILY_QX3), STATUS_SUCCESS);
        std::vector<SentBuffer> segmentBuffers;
        for (const auto& b : sentBuffers())
            if (b.length > 512) segmentBuffers.push_back(b);
        ASSERT_EQ(segmentBuffers.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            // Compares addresses, not contents, so a copy with identical bytes would fail here.
            // Segment 1 has to start 32768 bytes into img. The 250 sectors split into three times
            // 64 and a last 58.
            EXPECT_EQ(segmentBuffers[i].data, img.data() + i * 64 * 512) << i;
            EXPECT_EQ(segmentBuffers[i].length, i < 3 ? 64u * 512 : 58u * 512);
        }
    }
}

// Goes through the refusals in the order they are made: vendor data before the drive is opened,
// then the checks that need IDENTIFY. No case may get as far as a download command.
TEST_F(Download, ChecksBeforeTheDriveIsOpened) {
    const auto sf = fwtest::image(Kind::SandForce2, "2.06", 200 * 512);
    const auto qx3 = fwtest::image(Kind::QX3, "Q3", 64 * 512);
    // Vendor data that lists a PCIe bridge and no NAND controller.
    VendorData noNc{};
    noNc.components[0].type = COMPONENT_PCIE_BRIDGE;
    noNc.components[0].family[0] = 1;

    // Vendor data alone decides: the drive is not even opened.
    clearLog();
    EXPECT_EQ(SSDInterface::dlNANDControllerFW("/dev/qx3", qx3.data(), qx3.size(), &noNc, progress, capture),
              STATUS_IO_ERROR);
    EXPECT_EQ(logText(), "SSDInterface::dlNANDControllerFW - No NAND-SATA controller found, exiting\n");
    clearLog();
    EXPECT_EQ(flash("/dev/qx3", qx3, 7), STATUS_DEV_NOT_SUPPORTED);
    EXPECT_EQ(logText(), "dlNCFW: Unsupported c.family: 7\n");
    // Has to stay ahead of the table below, whose cases do open the drive.
    EXPECT_EQ(opens(), 0);

    // IDENTIFY, size and revision gates: only IDENTIFY reaches the drive.
    auto sf2At205 = fwtest::image(Kind::SandForce2, "2.05", 200 * 512);
    // 32768 - 100 = 32668 bytes, which is 63 sectors and 412 bytes.
    const std::vector<uint8_t> notWholeSectors(qx3.begin(), qx3.end() - 100);
    // 99840 is exactly 195 sectors, so that case is refused for being too small and not for a
    // partial sector; 100001 is no whole number of sectors. The drive at 2.01 refuses even the
    // 2.06 image that the drive at 2.03 accepts.
    struct Case {
        const char* path;
        const std::vector<uint8_t>* img;
        size_t size;
        int family, status;
        const char* line;
    } cases[] = {
        {"/dev/nomicrocode", &qx3, qx3.size(), FAMILY_QX3, STATUS_FEATURE_NOT_SUPPORTED,
         "SSDInterface::dlNANDControllerFW - not supported by device\n"},
        {"/dev/sf1", &sf, 99840, FAMILY_SF1, STATUS_FIRMWARE_INVALID,
         "SSDInterface::DownloadMicrocode: invalid file size\n"},
        {"/dev/sf1", &sf, 100001, FAMILY_SF1, STATUS_FIRMWARE_INVALID, "invalid file size\n"},
        {"/dev/qx3", &notWholeSectors, notWholeSectors.size(), FAMILY_QX3, STATUS_FIRMWARE_INVALID,
         "invalid file size\n"},
        {"/dev/sf2at201", &sf, sf.size(), FAMILY_SF2, STATUS_FIRMWARE_TOO_OLD, "FW Rev: 2.01    \n"},
        {"/dev/sf2at203", &sf2At205, sf2At205.size(), FAMILY_SF2, STATUS_FIRMWARE_INVALID, "FW Rev: 2.03    \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.size));
        clear(c.path);
        clearLog();
        const VendorData vd = fwtest::vendorData(c.family);
        // Called directly because flash() passes the size of the vector, while some cases state a
        // smaller one.
        EXPECT_EQ(SSDInterface::dlNANDControllerFW(c.path, c.img->data(), c.size, &vd, progress, capture), c.status);
        EXPECT_NE(logText().find(c.line), std::string::npos) << logText();
        // Exactly one IDENTIFY, so the refusal came before any segment was sent.
        EXPECT_EQ(names(c.path), std::vector<std::string>{kId});
    }
    // No refused download may report progress.
    EXPECT_TRUE(g_progress.empty());
    // At 2.03 the one image taken is 2.06 exactly.
    EXPECT_EQ(flash("/dev/sf2at203", sf, FAMILY_SF2), STATUS_SUCCESS);
    EXPECT_EQ(firmwareOf("/dev/sf2at203"), "2.06");
    EXPECT_EQ(opens(), closes());
}

TEST_F(Download, OffsetsThatDoNotFitSixteenBitsAreRefused) {
    // The last segment's block offset (F2h 64 blocks at 65536) or the one 07h command's
    // block count (65536) would wrap.
    const std::vector<uint8_t> big((65536u + 64u) * 512u);
    clear("/dev/t1");
    // With 64-block segments the last one starts at block 65536 (10000h), which needs 17 bits and
    // would be sent as offset 0, over the start of the image.
    EXPECT_EQ(flash("/dev/t1", big, FAMILY_TORRAND1), STATUS_FIRMWARE_INVALID);
    EXPECT_EQ(names("/dev/t1"), std::vector<std::string>{kId});
    clear("/dev/qx2");
    EXPECT_EQ(SSDInterface::dlNANDControllerFW("/dev/qx2", big.data(), 65536u * 512u, nullptr, progress, capture),
              STATUS_INVALID_PARAMETER);
    const VendorData vd = fwtest::vendorData(FAMILY_QX2);
    EXPECT_EQ(SSDInterface::dlNANDControllerFW("/dev/qx2", big.data(), 65536u * 512u, &vd, progress, capture),
              STATUS_FIRMWARE_INVALID);
    // Covers both calls above. The one without vendor data sent no command at all, so the single
    // IDENTIFY belongs to the second.
    EXPECT_EQ(names("/dev/qx2"), std::vector<std::string>{kId});
}

TEST_F(Download, FailingSegmentEndsTheDownload) {
    const auto img = fwtest::image(Kind::QX3, "Q3.9", 400 * 512);
    const std::string before = firmwareOf("/dev/qx3fault");
    // firmwareOf() has just sent an IDENTIFY, which would otherwise spoil the list of names below.
    clear("/dev/qx3fault");
    clearLog();
    EXPECT_EQ(flash("/dev/qx3fault", img, FAMILY_QX3), STATUS_ATA_ERROR);
    // Segments 0 to 3 were sent, the fourth failed, nothing followed it.
    EXPECT_EQ(names("/dev/qx3fault"), (std::vector<std::string>{kId, kDm, kDm, kDm, kDm}));
    // The refused segment is the fourth: 3 * 64 = 192 blocks in, which is byte 98304 in the log
    // line below.
    EXPECT_EQ(segments("/dev/qx3fault").back(), (Segment{3, 64, 192}));
    // Progress is reported only after a segment succeeds: 64 of 400 blocks are 16 percent, and the
    // failed fourth segment adds no 64.
    EXPECT_EQ(g_progress, (std::vector<float>{16, 32, 48}));
    EXPECT_NE(logText().find("segment_sector_offset*512: 98304, segment_sector_count: 64, segment_sector_offset: 192, "
                             "xfer mode: 3\n"),
              std::string::npos)
        << logText();
    // A download that breaks off leaves the drive on its old revision.
    EXPECT_EQ(firmwareOf("/dev/qx3fault"), before);
    EXPECT_EQ(opens(), closes());
}

TEST_F(Download, UnknownBusAndEmptyImage) {
    const auto img = fwtest::image(Kind::QX3, "Q3", 64 * 512);
    // The NVMe drive is refused although the family passed in is a supported one, because the bus
    // decides too.
    EXPECT_EQ(flash("/dev/nvme0n1", img, FAMILY_QX3), STATUS_DEV_NOT_SUPPORTED);
    EXPECT_TRUE(segments("/dev/nvme0n1").empty());
    // A zero-sector image sends nothing and succeeds; no progress callback is fine.
    clear("/dev/qx3");
    const VendorData vd = fwtest::vendorData(FAMILY_QX3);
    // Both callbacks are null here, so neither progress nor logging may be called without a check.
    EXPECT_EQ(SSDInterface::dlNANDControllerFW("/dev/qx3", img.data(), 0, &vd, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_TRUE(segments("/dev/qx3").empty());
    EXPECT_EQ(opens(), closes());
}
