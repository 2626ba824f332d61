// Bridge services against simulated PCIe-SATA and SAS bridges: the BIOS information
// (with the identifier a blank board takes from its model), the identifier check that
// refuses an image before anything is written, the progress reports, and the SAS
// bridge's firmware write as the bridge receives it.
#include <cstring>
#include <string>
#include <vector>

#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdinterface_fixture.h"

using namespace sitest;

namespace {

const char* kFleet = R"([
  {"path": "/dev/pcie", "bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 240GB",
   "bridge": {"biosVersion": "1.0.2", "biosIdentifier": "1a2b"}},
  {"path": "/dev/pcieupper", "bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 240GB",
   "bridge": {"biosVersion": "1.0.2", "biosIdentifier": "1A2B"}},
  {"path": "/dev/pcieblank", "bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 480GB",
   "bridge": {"biosVersion": "", "biosIdentifier": ""}},
  {"path": "/dev/pcieunlisted", "bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 2TB",
   "bridge": {"biosVersion": "1.0.0", "biosIdentifier": ""}},
  {"path": "/dev/pciesata", "bus": "sata", "family": "qx3", "model": "KRV PCIe Quessa 240GB"},
  {"path": "/dev/pciefail", "bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 240GB",
   "bridge": {"biosVersion": "1.0.2", "biosIdentifier": "1a2b"},
   "faults": [{"match": {"command": "0xB0", "feature": "0xD6", "lbaLow": "0xAA"}, "skip": 1,
               "sense": {"key": 3, "asc": "0x0C", "ascq": 0}}]},
  {"path": "/dev/sas", "bus": "sas-bridge", "family": "sarvenal", "model": "KRV VERIN SAS 800GB",
   "bridge": {"sasRevision": "100"}}
])";

const std::string kInfo = "BRIDGE BIOS INFORMATION", kWrite = "BRIDGE BIOS WRITE", kId = "IDENTIFY DEVICE";

std::vector<float> g_progress;
void progress(float p) { g_progress.push_back(p); }
using Reports = std::vector<float>;

VendorData vendorData(std::initializer_list<std::pair<uint8_t, uint16_t>> components) {
    VendorData vd{};
    int i = 0;
    for (const auto& [type, family] : components) {
        vd.components[i].type = type;
        vd.components[i].family[0] = static_cast<uint8_t>(family);
        vd.components[i].family[1] = static_cast<uint8_t>(family >> 8);
        ++i;
    }
    vd.componentCount = static_cast<uint8_t>(i);
    return vd;
}

const VendorData kPcie = vendorData({{COMPONENT_NAND_CONTROLLER, FAMILY_QX3}, {COMPONENT_PCIE_BRIDGE, 1}});
const VendorData kSas = vendorData({{COMPONENT_NAND_CONTROLLER, FAMILY_TORRAND2}, {COMPONENT_SAS_BRIDGE, 1}});

// A BIOS image of the given size built for the board variant ident, version v0.v1.v2.
std::vector<uint8_t> biosImage(size_t bytes, uint16_t ident, const char* version = "213") {
    std::vector<uint8_t> img(bytes, 0x5A);
    img[6] = static_cast<uint8_t>(0x30 | (version[0] - '0'));
    img[8] = static_cast<uint8_t>(0x30 | (version[1] - '0'));
    img[10] = static_cast<uint8_t>(0x30 | (version[2] - '0'));
    img[34] = static_cast<uint8_t>(ident);
    img[35] = static_cast<uint8_t>(ident >> 8);
    return img;
}

class Bridges : public SimServices {
protected:
    void SetUp() override {
        load(kFleet);
        g_progress.clear();
    }
    int dlBios(const char* path, const std::vector<uint8_t>& img, const VendorData& vd = kPcie) {
        return SSDInterface::dlPCIeBridgeFW(path, img.data(), static_cast<uint32_t>(img.size()), 0, &vd, progress,
                                            capture);
    }
    int dlSas(const char* path, const std::vector<uint8_t>& img, const VendorData& vd = kSas) {
        return SSDInterface::dlSASBridgeFW(path, img.data(), static_cast<uint32_t>(img.size()), 0, &vd, progress,
                                           capture);
    }
};

std::string ident(const BiosInfo& info) { return std::string(reinterpret_cast<const char*>(info.identifier), 4); }

}  // namespace

TEST_F(Bridges, InformationOfProgrammedBlankAndUnlistedBoards) {
    BiosInfo info;
    ASSERT_EQ(SSDInterface::getPCIeBridgeFWInfo("/dev/pcie", &info, &kPcie, capture), STATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.version), 3), "102");
    EXPECT_EQ(ident(info), "1a2b");
    EXPECT_EQ(names("/dev/pcie"), std::vector<std::string>{kInfo});  // no IDENTIFY when programmed

    // No identifier programmed: the model's row of the table gives it.
    ASSERT_EQ(SSDInterface::getPCIeBridgeFWInfo("/dev/pcieblank", &info, &kPcie, capture), STATUS_SUCCESS);
    EXPECT_FALSE(info.hasVersion());
    EXPECT_EQ(ident(info), "1a2c");
    EXPECT_EQ(names("/dev/pcieblank"), (std::vector<std::string>{kInfo, kId}));

    // A model outside the table keeps 0xFF.
    ASSERT_EQ(SSDInterface::getPCIeBridgeFWInfo("/dev/pcieunlisted", &info, &kPcie, capture), STATUS_SUCCESS);
    EXPECT_FALSE(info.hasIdentifier());
    EXPECT_EQ(opens(), closes());
}

TEST_F(Bridges, ImageIdentifierMustMatchTheBoardInLowerCase) {
    const auto img = biosImage(0x20000, 0x1A2B);  // 256 blocks: Count 0

    EXPECT_EQ(dlBios("/dev/pcie", img), STATUS_SUCCESS);
    EXPECT_EQ(g_progress, (Reports{0, 50, 100}));
    EXPECT_EQ(names("/dev/pcie"), (std::vector<std::string>{kInfo, kWrite}));
    EXPECT_EQ(sim().driveState("/dev/pcie").biosVersion, "2.1.3");

    g_progress.clear();
    clearLog();
    EXPECT_EQ(dlBios("/dev/pcieupper", img), STATUS_FIRMWARE_INVALID);
    EXPECT_NE(logText().find("dlPCIeBridgeFW: BIOS mismatch. f:1a2b, d1A2B\n"), std::string::npos) << logText();
    EXPECT_EQ(g_progress, Reports{0});
    EXPECT_EQ(names("/dev/pcieupper"), std::vector<std::string>{kInfo});

    // 0xFF kept by a board whose model is not in the table: every image is refused.
    clearLog();
    EXPECT_EQ(dlBios("/dev/pcieunlisted", biosImage(0x8000, 0xFFFF)), STATUS_FIRMWARE_INVALID);
    EXPECT_NE(logText().find("dlPCIeBridgeFW: BIOS mismatch. f:ffff, d\xFF"), std::string::npos) << logText();
    EXPECT_EQ(sim().driveState("/dev/pcieunlisted").biosVersion, "1.0.0");

    // A blank board takes an image of its model's identifier.
    EXPECT_EQ(dlBios("/dev/pcieblank", biosImage(0x8000, 0x1A2C, "300")), STATUS_SUCCESS);
    EXPECT_EQ(sim().driveState("/dev/pcieblank").biosVersion, "3.0.0");
    EXPECT_EQ(opens(), closes());
}

TEST_F(Bridges, BiosImageThatOneCommandCannotCarryIsRefusedUnsent) {
    // Count holds whole blocks, at most 256: anything else would flash part of the image.
    for (size_t bytes : {size_t{0}, size_t{1000}, size_t{0x20000 + 512}}) {
        SCOPED_TRACE(bytes);
        g_progress.clear();
        std::vector<uint8_t> buf(bytes + 36);
        std::memcpy(buf.data(), biosImage(36, 0x1A2B).data(), 36);
        EXPECT_EQ(SSDInterface::dlPCIeBridgeFW("/dev/pcie", buf.data(), static_cast<uint32_t>(bytes), 0, &kPcie,
                                               progress, capture),
                  STATUS_FIRMWARE_INVALID);
        EXPECT_EQ(g_progress, Reports{0});
    }
    EXPECT_EQ(opens(), 0);
}

TEST_F(Bridges, ComponentBusAndTransferFailures) {
    const auto img = biosImage(0x4000, 0x1A2B);
    BiosInfo info;

    // No PCIe-SATA bridge, or one of another family: refused before the drive is opened.
    const VendorData none = vendorData({{COMPONENT_NAND_CONTROLLER, FAMILY_QX3}});
    const VendorData family2 = vendorData({{COMPONENT_NAND_CONTROLLER, FAMILY_QX3}, {COMPONENT_PCIE_BRIDGE, 2}});
    clearLog();
    EXPECT_EQ(SSDInterface::getPCIeBridgeFWInfo("/dev/pcie", &info, &none, capture), STATUS_IO_ERROR);
    EXPECT_EQ(dlBios("/dev/pcie", img, none), STATUS_IO_ERROR);
    EXPECT_EQ(logText(),
              "SSDInterface::getPCIeBridgeFWInfo - No PCIe-sata bridge found, exiting\n"
              "SSDInterface::dlPCIeBridgeFW - No PCIe-sata bridge found, exiting\n");
    EXPECT_EQ(SSDInterface::getPCIeBridgeFWInfo("/dev/pcie", &info, &family2, capture), STATUS_DEV_NOT_SUPPORTED);
    EXPECT_EQ(dlBios("/dev/pcie", img, family2), STATUS_DEV_NOT_SUPPORTED);
    EXPECT_EQ(opens(), 0);

    // A PCIe drive reached over BUS_SATA: 10 for the information and the download.
    clearLog();
    g_progress.clear();
    EXPECT_EQ(SSDInterface::getPCIeBridgeFWInfo("/dev/pciesata", &info, &kPcie, capture), STATUS_DEV_NOT_SUPPORTED);
    EXPECT_NE(logText().find("SSDInterface::getPCIeBridgeFWInfo - Incorrect bus type used. Only SCSI supported.\n"),
              std::string::npos);
    EXPECT_EQ(dlBios("/dev/pciesata", img), STATUS_DEV_NOT_SUPPORTED);
    EXPECT_NE(logText().find("dlPCIeBridgeFW: Could not get existing bios info\n"), std::string::npos);
    EXPECT_EQ(g_progress, Reports{0});
    EXPECT_TRUE(names("/dev/pciesata").empty());

    // The transfer fails: its status, and 100 reported after it.
    g_progress.clear();
    EXPECT_EQ(dlBios("/dev/pciefail", img), STATUS_SCSI_CHECK_CONDITION);
    EXPECT_EQ(g_progress, (Reports{0, 50, 100}));
    EXPECT_EQ(sim().driveState("/dev/pciefail").biosVersion, "1.0.2");
    EXPECT_EQ(opens(), closes());

    // A drive that is not there: no progress after 0.
    g_progress.clear();
    EXPECT_EQ(dlBios("/dev/nothere", img), STATUS_IO_ERROR);
    EXPECT_EQ(g_progress, Reports{0});
}

TEST_F(Bridges, SasBridgeFirmwareInOneWriteBuffer) {
    std::vector<uint8_t> img(0x1400, 0x11);
    std::memcpy(img.data() + 9, "10A", 3);
    ASSERT_EQ(dlSas("/dev/sas", img), STATUS_SUCCESS);
    EXPECT_EQ(g_progress, (Reports{0, 50, 100}));
    const auto sent = commands("/dev/sas");
    ASSERT_EQ(sent.size(), 1u);  // the bus type is not asked of the drive either
    EXPECT_EQ(sent[0].cdb, (std::vector<uint8_t>{0x3B, 0x07, 0x0A, 0, 0, 0, 0x00, 0x14, 0x00, 0}));
    EXPECT_EQ(sent[0].dataOut, std::vector<uint8_t>(img.begin(), img.begin() + static_cast<long>(sent[0].dataOut.size())));
    EXPECT_EQ(sim().driveState("/dev/sas").sasRevision, "10A");

    // A SAS bridge of another type: 29 after 0 and 100, the drive not opened.
    g_progress.clear();
    const VendorData family2 = vendorData({{COMPONENT_NAND_CONTROLLER, FAMILY_TORRAND2}, {COMPONENT_SAS_BRIDGE, 2}});
    EXPECT_EQ(dlSas("/dev/sas", img, family2), STATUS_NO_SAS_BRIDGE);
    EXPECT_EQ(g_progress, (Reports{0, 100}));

    g_progress.clear();
    clearLog();
    EXPECT_EQ(dlSas("/dev/sas", img, kPcie), STATUS_IO_ERROR);
    EXPECT_EQ(g_progress, Reports{0});
    EXPECT_NE(logText().find("SSDInterface::dlSASBridgeFW - No SAS bridge found, exiting\n"), std::string::npos);

    g_progress.clear();
    clearLog();
    EXPECT_EQ(dlSas("/dev/nothere", img), STATUS_IO_ERROR);
    EXPECT_EQ(g_progress, Reports{0});
    EXPECT_NE(logText().find("SSDInterface::dlSASBridgeFW - Failed to open device.\n"), std::string::npos);
    EXPECT_EQ(opens(), 2);
    EXPECT_EQ(closes(), 1);
}
