// IDENTIFY DEVICE data of the simulated drives (ACS-2 7.12.7): the words the drive
// core reads, the maker's world wide name, the vendor-data record or vendor string in
// words 129-159, and the integrity word.
#include <gtest/gtest.h>

#include "ssdcore/maker_data.h"
#include "sim_test_fixture.h"

using namespace simtest;

namespace {

// CRC-8 with polynomial x^8 + x^2 + x + 1, MSB first, initial 0.
uint8_t crc8(const uint8_t* p, size_t n) {
    uint8_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // The bit shifted out of the top stands for x^8 and is replaced by 07h, the polynomial's
        // lower terms; the cast drops bit 8. A value of 80h becomes 07h after one step.
        for (int b = 0; b < 8; ++b) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
    }
    // Data followed by its own CRC gives 0 here, because the last byte cancels the remainder.
    return c;
}

// The drives cover different identity sources: a full identity with an automatic record, an
// explicit two-component record, a plain vendor string, features switched off, and an early
// removable model. Tests read these values back, so a change here has to be matched there.
const char* kFleet = R"({"drives": [
  {"path": "/dev/sda", "family": "qx3", "model": "KRV SSD Quill III 512GB", "serial": "KRV123456789",
   "firmware": "Q3.0.4", "capacity": "512GB", "dmMin": 1, "dmMax": 256, "vendorData": "auto",
   "security": {"eraseTime": 3}},
  {"path": "/dev/sdb", "bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 480GB",
   "vendorData": {"version": 5, "components": [{"type": 1, "family": 6, "data": [3]}, {"type": 3, "family": 1}]}},
  {"path": "/dev/sdc", "family": "qx3", "vendorString": "KRV_SSD_512G_K310_QX3"},
  {"path": "/dev/sdd", "family": "other", "wwn": "none", "security": {"supported": false}, "trim": false},
  {"path": "/dev/sde", "family": "torrand1", "variant": "early", "removable": true}
]})";

class AtaIdentify : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so state changed in one test does not
    // reach the next.
    std::unique_ptr<ksim::SimMachine> m = fleet(kFleet);
};

TEST_F(AtaIdentify, IdentityWordsAndFeatureBits) {
    const auto id = identify(*m, "/dev/sda");
    // ATA strings have a fixed width padded with spaces: 10 words are 20 characters, here 12 of
    // serial number and 8 spaces.
    EXPECT_EQ(ataString(id, 10, 10), "KRV123456789        ");
    EXPECT_EQ(ataString(id, 23, 4), "Q3.0.4  ");
    EXPECT_EQ(ataString(id, 27, 20), "KRV SSD Quill III 512GB                 ");
    EXPECT_EQ(word(id, 83) & 0x0001, 0x0001);  // DOWNLOAD MICROCODE supported
    EXPECT_EQ(word(id, 86) & 0x0001, 0x0001);  // and enabled
    EXPECT_EQ(word(id, 85) & 0x0001, 0x0001);  // SMART enabled
    // The eraseTime of 3 configured for this drive; words 234 and 235 below likewise mirror dmMin
    // and dmMax.
    EXPECT_EQ(word(id, 89), 3);
    EXPECT_EQ(word(id, 128), 0x0001);          // security supported, nothing else
    EXPECT_EQ(word(id, 234), 1);
    EXPECT_EQ(word(id, 235), 256);
    EXPECT_EQ(word(id, 169) & 1, 1);           // TRIM
    // Lowest word first. The operands are widened to 64 bits before shifting, as a shift by 32 or
    // 48 would overflow an int.
    const uint64_t sectors = uint64_t{word(id, 100)} | uint64_t{word(id, 101)} << 16 |
                             uint64_t{word(id, 102)} << 32 | uint64_t{word(id, 103)} << 48;
    // Capacity is decimal: 512GB is 1,000,000,000 sectors of 512 bytes.
    EXPECT_EQ(sectors, 512000000000ull / 512);
    EXPECT_EQ(word(id, 0), 0x0040);
    EXPECT_EQ(word(identify(*m, "/dev/sde"), 0) & 0x0080, 0x0080);  // removable media
}

TEST_F(AtaIdentify, WorldWideNameCarriesTheMakersOui) {
    const auto id = identify(*m, "/dev/sda");
    EXPECT_EQ(word(id, 108) >> 12, 5);  // NAA
    // The 24-bit OUI follows the 4-bit NAA and straddles two words. With 5ABCh and DEF1h it would
    // be ABCh << 12 | DEFh = ABCDEFh.
    const uint32_t oui = static_cast<uint32_t>(word(id, 108) & 0x0FFF) << 12 | word(id, 109) >> 4;
    EXPECT_EQ(oui, kmaker::kOui);
    EXPECT_EQ(word(id, 84) & 0x0100, 0x0100);  // WWN present
    const auto other = identify(*m, "/dev/sdd");
    EXPECT_EQ(word(other, 108) | word(other, 109) | word(other, 110) | word(other, 111), 0);
    // The support bit has to go together with the name, or a host would take the four zero words
    // for a real one.
    EXPECT_EQ(word(other, 84) & 0x0100, 0);
    EXPECT_EQ(word(other, 128), 0);
    EXPECT_EQ(word(other, 169), 0);
    EXPECT_EQ(word(other, 83) & 1, 0);
}

TEST_F(AtaIdentify, VendorDataRecordInWords129To159) {
    const auto id = identify(*m, "/dev/sda");
    // Word 129 starts at byte 258. Words 129 to 159 are 31 words, hence the 62 bytes given to the
    // CRC.
    const uint8_t* rec = id.data() + 2 * 129;
    // Little-endian. The top byte is cast first so that a set high bit cannot be shifted into the
    // sign of an int.
    const uint32_t sig = rec[0] | rec[1] << 8 | rec[2] << 16 | static_cast<uint32_t>(rec[3]) << 24;
    EXPECT_EQ(sig, 0x4E894F24u);
    EXPECT_EQ(rec[5], 4);   // version
    EXPECT_EQ(rec[6], 1);   // one component
    EXPECT_EQ(rec[7], 1);   // NAND controller
    EXPECT_EQ(rec[8], 6);   // family QX3
    EXPECT_EQ(crc8(rec, 62), 0);

    // A PCIe drive of a newer record version: the bridge as the second component.
    const auto b = identify(*m, "/dev/sdb");
    const uint8_t* r2 = b.data() + 2 * 129;
    EXPECT_EQ(r2[5], 5);
    EXPECT_EQ(r2[6], 2);
    // Components are 9 bytes apart, the first at byte 7 and the second at 16. Within one, type and
    // family come first and the configured data starts at offset 3, so data [3] lands in byte 10.
    EXPECT_EQ(r2[10], 3);  // product index
    EXPECT_EQ(r2[16], 3);  // PCIe-SATA bridge
    EXPECT_EQ(r2[17], 1);
    EXPECT_EQ(crc8(r2, 62), 0);
}

TEST_F(AtaIdentify, LegacyVendorStringAndChecksumWord) {
    const auto id = identify(*m, "/dev/sdc");
    EXPECT_EQ(ataString(id, 129, 31).substr(0, 21), "KRV_SSD_512G_K310_QX3");
    for (const char* path : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"}) {
        const auto d = identify(*m, path);
        uint8_t sum = 0;
        // The 512 bytes must add up to 0 modulo 256, so whatever changes a word has to renew the
        // checksum byte 511 afterwards.
        for (uint8_t v : d) sum = static_cast<uint8_t>(sum + v);
        EXPECT_EQ(d[510], 0xA5) << path;
        EXPECT_EQ(sum, 0) << path;
    }
}

TEST_F(AtaIdentify, FamilyTraitsOfOlderDrives) {
    // Early first-generation Torrand firmware: a revision starting with 'E'.
    EXPECT_EQ(ataString(identify(*m, "/dev/sde"), 23, 4)[0], 'E');
    // A second machine beside the fixture's. Its Torrand drives name no model, so the strings
    // checked below come from family and variant alone.
    auto legacy = fleet(R"({"drives": [
      {"path": "/dev/sda", "family": "torrand1", "variant": "early-s2"},
      {"path": "/dev/sdb", "family": "torrand2", "variant": "A"},
      {"path": "/dev/sdc", "family": "qx2", "vendorString": "B1A2F3C4"}]})");
    EXPECT_EQ(ataString(identify(*legacy, "/dev/sda"), 27, 20), kmaker::kTorrandS2Model);
    EXPECT_EQ(ataString(identify(*legacy, "/dev/sdb"), 27, 20), kmaker::kTorrand2ModelA);
    EXPECT_EQ(ataString(identify(*legacy, "/dev/sdc"), 129, 4), "B1A2F3C4");
}

}  // namespace
