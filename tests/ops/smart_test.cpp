// The SMART record: what it decodes from the pages (numbers, names, thresholds, hidden
// and empty slots), that its table is the drive core's table to the byte for every
// family, and the reads it sends to a simulated drive.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "ops/smart.h"
#include "ops_fixture.h"
#include "ssdcore/SSDFormatSMART.h"

namespace {

VendorData nand(uint16_t family, uint32_t variant = 0) {
    VendorData vd{};
    VendorComponent& c = vd.components[0];
    c.type = COMPONENT_NAND_CONTROLLER;
    c.family[0] = static_cast<uint8_t>(family);
    c.data[0] = static_cast<uint8_t>(variant);
    c.data[1] = static_cast<uint8_t>(variant >> 8);
    c.data[2] = static_cast<uint8_t>(variant >> 16);
    return vd;
}

struct Pages {
    uint8_t data[SMART_PAGE_SIZE] = {};
    uint8_t thresholds[SMART_PAGE_SIZE] = {};
    // id, flags, current, worst, the 7 raw bytes, and the threshold at the same slot.
    void put(int slot, uint8_t id, uint16_t flags, uint8_t cur, uint8_t worst, std::initializer_list<uint8_t> raw,
             uint8_t thr) {
        uint8_t* e = data + 2 + 12 * slot;
        e[0] = id;
        e[1] = static_cast<uint8_t>(flags);
        e[2] = static_cast<uint8_t>(flags >> 8);
        e[3] = cur;
        e[4] = worst;
        std::copy(raw.begin(), raw.end(), e + 5);
        thresholds[2 + 12 * slot] = id;
        thresholds[3 + 12 * slot] = thr;
    }
};

TEST(SmartRecord, HoldsTheDecodedValuesOfEveryShownAttribute) {
    Pages p;
    p.put(0, 9, 0x0032, 98, 97, {0x10, 0x27, 0, 0, 0x40, 0xE2, 0x01}, 0);
    p.put(1, 233, 0x0032, 0, 0, {1}, 0);  // hidden on SandForce
    // slot 2 empty
    p.put(3, 5, 0x0133, 100, 99, {0x07, 0, 0, 0, 0, 0x80, 0xAA}, 3);
    const kops::SmartRecord r = kops::decodeSmart(nand(FAMILY_SF2), p.data, p.thresholds);
    EXPECT_TRUE(r.thresholds);
    ASSERT_EQ(r.attributes.size(), 2u);
    const kops::SmartAttribute& hours = r.attributes[0];
    EXPECT_EQ(hours.id, 9);
    EXPECT_EQ(hours.name, "Power-On Hours");
    EXPECT_EQ(hours.flags, 0x0032);
    EXPECT_EQ(hours.value, 98);
    EXPECT_EQ(hours.worst, 97);
    EXPECT_EQ(hours.raw, 0xE24000002710ull);  // six bytes; the vendor byte is not part of it
    EXPECT_EQ(hours.rawText, "10000h+02m+03.456s");
    const kops::SmartAttribute& retired = r.attributes[1];
    EXPECT_EQ(retired.flags, 0x0133);
    EXPECT_EQ(retired.threshold, 3);
    EXPECT_EQ(retired.raw, 0x800000000007ull);
    EXPECT_EQ(retired.rawText, "7");  // raw32
    EXPECT_EQ(retired.rawBytes[6], 0xAA);

    // Without the SandForce table thresholds are not shown; a page given (for the health
    // verdict) is still decoded.
    const kops::SmartRecord qx3 = kops::decodeSmart(nand(FAMILY_QX3), p.data, p.thresholds);
    EXPECT_FALSE(qx3.thresholds);
    EXPECT_TRUE(qx3.thresholdsRead);
    ASSERT_EQ(qx3.attributes.size(), 3u);
    EXPECT_EQ(qx3.attributes[1].name, "Lifetime remaining");
    EXPECT_EQ(qx3.attributes[2].threshold, 3);
    EXPECT_EQ(kops::smartTableText(qx3).find("THRESHOLD"), std::string::npos);
    EXPECT_FALSE(kops::decodeSmart(nand(FAMILY_QX3), p.data, nullptr).thresholdsRead);
    EXPECT_EQ(qx3.attributes[2].rawText, std::to_string(0xAA800000000007ull));  // raw56
}

// The table printed from the record is the drive core's table of the pages, byte for
// byte, for every table and for pages full of arbitrary entries.
TEST(SmartRecord, TableTextIsTheDriveCoresTable) {
    const VendorData tables[] = {VendorData{}, nand(FAMILY_SF1), nand(FAMILY_SF2), nand(FAMILY_TORRAND1, 3),
                                 nand(FAMILY_TORRAND2, TORRAND2_VARIANT_A), nand(FAMILY_TORRAND2, TORRAND2_VARIANT_SARVENAL),
                                 nand(FAMILY_QX2), nand(FAMILY_QX3)};
    std::mt19937 rng(25);
    for (int round = 0; round < 20; ++round) {
        Pages p;
        for (uint8_t& b : p.data) b = static_cast<uint8_t>(rng());
        for (uint8_t& b : p.thresholds) b = static_cast<uint8_t>(rng());
        // Known ids, hidden ones and empty slots among the random ones.
        const uint8_t ids[] = {0, 1, 5, 9, 194, 233, 234, 198, 241, 224};
        for (int slot = 0; slot < SMART_ENTRY_COUNT; ++slot)
            if (slot % 3 != 0) p.data[2 + 12 * slot] = ids[static_cast<size_t>(slot + round) % std::size(ids)];
        for (const VendorData& vd : tables) {
            SCOPED_TRACE(testing::Message() << "round " << round << " family " << vd.components[0].familyValue());
            const bool sandForce = SSDFormatSMART::isSandForce(&vd, nullptr);
            const uint8_t* thr = sandForce ? p.thresholds : nullptr;
            const std::string table = formatSmartTable(&vd, p.data, thr);
            EXPECT_EQ(kops::smartTableText(kops::decodeSmart(vd, p.data, thr)), table);
            kops::DriveRecord drive;
            drive.modelName = "M";
            drive.serialNumber = "S";
            drive.wwn = "W";
            EXPECT_EQ(kops::smartReportText(kops::decodeSmart(vd, p.data, thr), drive),
                      "SMART Data\n\nModel Number:\tM\nSerial Number:\tS\nWWN:\t\tW\n\n" + table);
        }
    }
}

class SmartRead : public opstest::FlowTest {};

TEST_F(SmartRead, AsksForThresholdsOnlyOnSandForceDrivesAndReportsAFailedRead) {
    loadDrives(R"([
      {"path": "/dev/sda", "family": "sf2", "vendorData": "auto",
       "smart": {"attributes": [{"id": 5, "flags": 51, "current": 100, "worst": 99, "threshold": 3, "raw": 7}]}},
      {"path": "/dev/sdb", "family": "qx3", "vendorData": "auto"},
      {"path": "/dev/sdc", "family": "qx3", "vendorData": "auto",
       "faults": [{"match": {"command": "0xB0", "feature": "0xD0"}, "times": "always",
                   "ataError": {"status": "0x51", "error": "0x04"}}]}
    ])");
    kops::SmartRecord sf;
    ASSERT_EQ(kops::readSmart("/dev/sda", drive("/dev/sda").vendorData, &sf, nullptr), 0);
    ASSERT_EQ(sf.attributes.size(), 1u);
    EXPECT_EQ(sf.attributes[0].threshold, 3);
    EXPECT_EQ(sf.attributes[0].worst, 99);
    EXPECT_EQ(sf.attributes[0].raw, 7u);

    const VendorData qx3 = drive("/dev/sdb").vendorData;
    sim_->clearTrace("/dev/sdb");
    kops::SmartRecord q;
    ASSERT_EQ(kops::readSmart("/dev/sdb", qx3, &q, nullptr), 0);
    EXPECT_FALSE(q.thresholds);
    EXPECT_FALSE(q.attributes.empty());
    std::vector<std::string> sent;
    for (const auto& t : sim_->trace("/dev/sdb"))
        if (t.op == "SG_IO") sent.push_back(t.name);
    EXPECT_EQ(sent, (std::vector<std::string>{"IDENTIFY DEVICE", "SMART READ DATA"}));

    kops::SmartRecord failed;
    failed.attributes.resize(1);
    EXPECT_NE(kops::readSmart("/dev/sdc", drive("/dev/sdc").vendorData, &failed, nullptr), 0);
    EXPECT_EQ(failed.attributes.size(), 1u);  // untouched
}

}  // namespace
