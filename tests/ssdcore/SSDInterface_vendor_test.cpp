// Controller detection and vendor data against simulated drives of every family: the
// path each drive's detection takes (what it sends), the controller type, and the
// synthesized record checked against the record the same drive carries when it has one.
#include <cstring>
#include <string>
#include <vector>

#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdinterface_fixture.h"

using namespace sitest;

namespace {

using Names = std::vector<std::string>;
const std::string kId = "IDENTIFY DEVICE", kPd = "READ PRIVATE DATA", kWr = "SMART WRITE LOG",
                  kRd = "SMART READ LOG";
// The SCT exchange that reads the SandForce diagnostic page: key sector, status, data, status.
const Names kDiag = {kWr, kRd, kRd, kRd};

struct Drive {
    const char* path;
    const char* json;  // fields after "path"
    int status;
    NandControllerType type;
    Names sent;        // what detection sends
    const char* twin;  // variant of the drive's own record ("vendorData": "auto"), null: none
};

Names cat(Names a, const Names& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Drive kDrives[] = {
    {"/dev/t1early", R"("family": "torrand1", "variant": "early")", 0, NC_TORRAND1_EARLY, {kId}, ""},
    {"/dev/t1s2", R"("family": "torrand1", "variant": "early-s2")", 0, NC_TORRAND1_EARLY_S2, {kId}, ""},
    {"/dev/t1", R"("family": "torrand1", "variant": "later")", 0, NC_TORRAND1, {kId, kPd}, ""},
    {"/dev/t2a", R"("family": "torrand2", "variant": "A")", 0, NC_TORRAND2_A, {kId, kPd}, ""},
    {"/dev/t2b", R"("family": "torrand2", "variant": "B")", 0, NC_TORRAND2_B, {kId, kPd}, ""},
    {"/dev/svc", R"("family": "sarvenal", "variant": "C")", 0, NC_SARVENAL_C, {kId, kPd}, ""},
    {"/dev/svr", R"("family": "sarvenal", "variant": "R", "bus": "sas-bridge", "model": "KRV VERIN SAS 800GB")", 0,
     NC_SARVENAL_R, {kId, kPd}, ""},
    {"/dev/sf1", R"("family": "sf1")", 0, NC_SF1, cat({kId, kPd}, kDiag), ""},
    {"/dev/sf2", R"("family": "sf2", "bus": "pcie-bridge", "model": "KRV PCIe Quessa 480GB")", 0, NC_SF2,
     cat({kId, kPd}, kDiag), ""},
    {"/dev/qx2", R"("family": "qx2", "vendorString": "B1A2B3C4 KRV")", 0, NC_QX2, {kId}, ""},
    {"/dev/qx3", R"("family": "qx3", "vendorString": "KRV_SSD_512G_QX3")", 0, NC_QX3_PRODUCT_2, {kId},
     R"(, "variant": 2)"},
    {"/dev/qx3two", R"("family": "qx3", "vendorString": "KRV_512G_QX3")", 0, NC_QX3, {kId}, R"(, "variant": 0)"},
    {"/dev/qx3k310", R"("family": "qx3", "vendorString": "KRV_SSD_512G_K310_QX3")", 0, NC_QX3_PRODUCT_3, {kId},
     R"(, "variant": 3)"},
    {"/dev/qx3pcie", R"("family": "qx3", "bus": "pcie-bridge", "vendorString": "KRV_SSD_1T_PX3_QX3")", 0,
     NC_QX3_PRODUCT_11, {kId}, R"(, "variant": 11)"},
    // Not detected, and no vendor command sent where the rule decides before one.
    {"/dev/pan", R"("family": "qx3", "vendorString": "KRV_SSD_240G_PAN")", 10, NC_UNKNOWN, {kId}, nullptr},
    {"/dev/other", R"("family": "other")", 10, NC_UNKNOWN, {kId}, nullptr},
    {"/dev/sfforeign", R"("family": "sf2", "sandforce": {"signature": "0x0102030405060708"})", 10, NC_UNKNOWN,
     cat({kId, kPd}, kDiag), nullptr},
    {"/dev/t2v", R"("family": "torrand2", "model": "KRV SSD Ostrel II X", "torrand": {"config": "V42B1"})", 10,
     NC_UNKNOWN, {kId, kPd}, nullptr},
    // A maker's drive that no rule names: no private data, and the SCT key sector is refused.
    {"/dev/nodiag", R"("family": "qx3", "vendorString": "KRV_SSD_512G")", 10, NC_UNKNOWN, {kId, kPd, kWr}, nullptr},
    // A SandForce page whose configuration ID names no generation.
    {"/dev/sf3", R"("family": "sf2", "sandforce": {"configId": "3C0000KRV"})", 10, NC_UNKNOWN,
     cat({kId, kPd}, kDiag), nullptr},
};

std::string fleetJson() {
    std::string j = "[";
    for (const auto& d : kDrives) {
        if (j.size() > 1) j += ",";
        j += std::string(R"({"path": ")") + d.path + R"(", )" + d.json + "}";
        if (d.twin)
            j += std::string(R"(,{"path": ")") + d.path + R"(-own", )" + d.json + R"(, "vendorData": "auto")" +
                 d.twin + "}";
    }
    return j + "]";
}

class Detection : public SimServices {
protected:
    void SetUp() override { load(fleetJson()); }
};

}  // namespace

TEST_F(Detection, PathAndTypeOfEveryFamily) {
    for (const auto& d : kDrives) {
        SCOPED_TRACE(d.path);
        clear(d.path);
        NandControllerType type = NC_TORRAND1_EARLY;
        EXPECT_EQ(SSDInterface::getNANDControllerType(d.path, &type, nullptr), d.status);
        EXPECT_EQ(type, d.type);
        EXPECT_EQ(names(d.path), d.sent);
    }
    EXPECT_EQ(opens(), closes());
}

TEST_F(Detection, LogLinesOfTheDecidingRules) {
    struct Case {
        const char* path;
        const char* line;
    } cases[] = {
        {"/dev/t1early", "getNANDControllerType: Old Torrand controller detected.\n"},
        {"/dev/t1s2", "getNANDControllerType: Old Torrand Ostrel S2 detected.\n"},
        {"/dev/t2a", "getNANDControllerType: Torrand controller detected.\n"},
        {"/dev/pan", "getNANDControllerType: Panasonic drive detected - return STATUS_DEV_NOT_SUPPORTED\n"},
        {"/dev/other", "getNANDControllerType: Got a non-KRV device.\n"},
        {"/dev/sfforeign", "GetNCType: SF sig mismatch, unsupported drive.\n"},
        {"/dev/sf2", "Config ID: 2B0206KR\n"},
        {"/dev/nodiag",
         "getNANDControllerType: Could not get SF diag info. Status: 1\n"
         "getNANDControllerType: Could not get NCType\n"},
        {"/dev/sf3", "Config ID: 3C0000KR\ngetNANDControllerType: Could not get NCType\n"},
    };
    for (const auto& c : cases) {
        clearLog();
        NandControllerType type;
        SSDInterface::getNANDControllerType(c.path, &type, capture);
        EXPECT_NE(logText().find(c.line), std::string::npos) << c.path << "\n" << logText();
    }
}

TEST_F(Detection, SynthesizedRecordsEqualTheDrivesOwn) {
    for (const auto& d : kDrives) {
        if (!d.twin) continue;
        SCOPED_TRACE(d.path);
        VendorData vd;
        int synthesized = 0;
        clear(d.path);
        ASSERT_EQ(SSDInterface::getVendorData(d.path, &vd, &synthesized, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(synthesized, 1);
        EXPECT_TRUE(SSDUtil::isVendorDataValid(&vd));
        EXPECT_EQ(vd.version, 4);
        // IDENTIFY for the record, the controller type and the synthesis.
        Names sent = cat({kId}, d.sent);
        sent.push_back(kId);
        EXPECT_EQ(names(d.path), sent);

        // The drive with its own record carries the same bytes in words 129-159.
        uint8_t own[512];
        ASSERT_TRUE(sim().identify(std::string(d.path) + "-own", own));
        EXPECT_EQ(std::vector<uint8_t>(own + 258, own + 320),
                  std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&vd), reinterpret_cast<uint8_t*>(&vd) + 62));

        // And reading that drive takes one IDENTIFY and nothing else.
        VendorData fromDrive;
        const std::string ownPath = std::string(d.path) + "-own";
        clear(ownPath);
        ASSERT_EQ(SSDInterface::getVendorData(ownPath.c_str(), &fromDrive, &synthesized, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(synthesized, 0);
        EXPECT_EQ(std::memcmp(&fromDrive, &vd, sizeof vd), 0);
        EXPECT_EQ(names(ownPath), Names{kId});
    }
}

TEST_F(Detection, Qx3RecordWithoutBridges) {
    VendorData vd;
    ASSERT_EQ(SSDInterface::getLegacyVendorData("/dev/qx3k310", &vd, nullptr), STATUS_SUCCESS);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&vd);
    EXPECT_EQ(raw[6], 1);                     // count
    EXPECT_EQ(raw[7], 1);                     // NAND controller
    EXPECT_EQ(raw[8] | raw[9] << 8, 6);       // QX3
    EXPECT_EQ(raw[10], 3);                    // product index
    EXPECT_EQ(raw[5], 4);
    EXPECT_EQ(SSDUtil::crc8(raw, 62), 0);
    for (size_t i = 16; i < 61; ++i) EXPECT_EQ(raw[i], 0) << i;
}

TEST_F(Detection, UndetectedDrivesHaveNoRecord) {
    for (const char* path : {"/dev/pan", "/dev/sfforeign", "/dev/t2v"}) {
        VendorData vd;
        std::memset(&vd, 0xAA, sizeof vd);
        int synthesized = 0;
        clearLog();
        EXPECT_EQ(SSDInterface::getVendorData(path, &vd, &synthesized, capture), STATUS_DEV_NOT_SUPPORTED) << path;
        EXPECT_EQ(synthesized, 1);
        for (size_t i = 0; i < sizeof vd; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&vd)[i], 0) << path;
        EXPECT_NE(logText().find("getVendorData: Could not get legacy vendor data.\n"), std::string::npos);
    }
    VendorData vd;
    int synthesized = 7;
    EXPECT_EQ(SSDInterface::getVendorData("/dev/other", &vd, &synthesized, nullptr), STATUS_DEV_NOT_SUPPORTED);
    EXPECT_EQ(synthesized, 0);  // another maker's drive: no synthesis tried
}

namespace {

std::string hexOf(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

}  // namespace

TEST_F(Detection, RecordVersionsAndSignatures) {
    // A record with a correct CRC over another signature is no record.
    uint8_t foreign[62] = {0x24, 0x4F, 0x89, 0x4F, 0, 4, 1, 1, 6, 0};
    foreign[61] = SSDUtil::crc8(foreign, 61);
    load(std::string(R"([
      {"path": "/dev/v5", "family": "qx3", "vendorData": {"version": 5, "components": [{"type": 1, "family": 6}]}},
      {"path": "/dev/badcrc", "family": "qx3", "vendorString": "KRV_SSD_512G_QX3",
       "vendorData": {"components": [{"type": 1, "family": 6}], "badCrc": true}},
      {"path": "/dev/foreign", "family": "qx3", "vendorData": ")") +
         hexOf(foreign, 62) + R"("}])");

    VendorData vd;
    int synthesized = 7;
    clearLog();
    EXPECT_EQ(SSDInterface::getVendorData("/dev/v5", &vd, &synthesized, capture), STATUS_TOOL_UPDATE_REQUIRED);
    EXPECT_EQ(synthesized, 0);
    EXPECT_EQ(vd.version, 5);  // copied out all the same
    EXPECT_EQ(vd.components[0].familyValue(), FAMILY_QX3);
    EXPECT_TRUE(SSDUtil::isVendorDataValid(&vd));
    EXPECT_NE(logText().find("Drive version is not supported, tool update required\n"), std::string::npos);
    EXPECT_EQ(names("/dev/v5"), Names{kId});

    // A record with a broken CRC: the vendor string decides (the record's bytes are no
    // string ending in _QX3, so detection goes on to the vendor commands and fails).
    clearLog();
    EXPECT_NE(SSDInterface::getVendorData("/dev/badcrc", &vd, &synthesized, capture), STATUS_SUCCESS);
    EXPECT_EQ(synthesized, 1);
    EXPECT_NE(logText().find("getVendorData: Vendor data was NOT valid.\n"), std::string::npos);

    clearLog();
    EXPECT_NE(SSDInterface::getVendorData("/dev/foreign", &vd, &synthesized, capture), STATUS_SUCCESS);
    EXPECT_EQ(synthesized, 1);
    EXPECT_NE(logText().find("getVendorData: Vendor data was NOT valid.\n"), std::string::npos);
}

TEST_F(Detection, DriveThatDoesNotAnswer) {
    VendorData vd;
    NandControllerType type = NC_QX2;
    int synthesized = 7;
    EXPECT_EQ(SSDInterface::getVendorData("/dev/gone", &vd, &synthesized, capture), STATUS_IO_ERROR);
    EXPECT_EQ(synthesized, 0);
    EXPECT_NE(logText().find("getVendorData: Failed to get identify data\n"), std::string::npos);
    clearLog();
    EXPECT_EQ(SSDInterface::getNANDControllerType("/dev/gone", &type, capture), STATUS_IO_ERROR);
    EXPECT_EQ(type, NC_UNKNOWN);
    EXPECT_NE(logText().find("getNANDControllerType: Failed to get identify data.\n"), std::string::npos);
    EXPECT_EQ(SSDInterface::getVendorData("/dev/qx3", nullptr, &synthesized, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(commands("/dev/qx3").empty());
}

// A pass of vendor data and configuration ID over one drive with shared readings gives
// what the separate calls give, and sends each read once: just what detection sends.
TEST_F(Detection, SharedReadingsAskEachAnswerOnce) {
    for (const auto& d : kDrives) {
        if (d.status != STATUS_SUCCESS) continue;
        SCOPED_TRACE(d.path);
        VendorData alone, shared;
        char idAlone[CONFIG_ID_SIZE], idShared[CONFIG_ID_SIZE];
        int synthAlone = 0, synthShared = 0;
        const int vdAlone = SSDInterface::getVendorData(d.path, &alone, &synthAlone, nullptr);
        const int cfgAlone = SSDInterface::getConfigIDStr(d.path, idAlone, &alone, nullptr);

        clear(d.path);
        DriveReadings readings;
        EXPECT_EQ(SSDInterface::getVendorData(d.path, &shared, &synthShared, &readings, nullptr), vdAlone);
        EXPECT_EQ(SSDInterface::getConfigIDStr(d.path, idShared, &shared, &readings, nullptr), cfgAlone);
        EXPECT_EQ(std::memcmp(&alone, &shared, sizeof alone), 0);
        EXPECT_EQ(synthShared, synthAlone);
        EXPECT_STREQ(idShared, idAlone);
        EXPECT_EQ(names(d.path), d.sent);
    }
    EXPECT_EQ(opens(), closes());
}

// Only answers are kept: a read that failed is asked again by the next step.
TEST_F(Detection, SharedReadingsKeepNoFailure) {
    load(R"([{"path": "/dev/t1", "family": "torrand1", "variant": "later", "torrandConfig": "E31A0",
              "faults": [{"match": {"command": "0xEC"}, "times": 1, "ataError": {"status": "0x51", "error": "0x04"}}]}])");
    DriveReadings readings;
    VendorData vd;
    EXPECT_NE(SSDInterface::getVendorData("/dev/t1", &vd, nullptr, &readings, nullptr), STATUS_SUCCESS);
    EXPECT_FALSE(readings.haveIdentify);
    EXPECT_EQ(SSDInterface::getVendorData("/dev/t1", &vd, nullptr, &readings, nullptr), STATUS_SUCCESS);
    EXPECT_TRUE(readings.haveIdentify && readings.haveTorrand);
    EXPECT_EQ(names("/dev/t1"), (Names{kId, kId, kPd}));
}
