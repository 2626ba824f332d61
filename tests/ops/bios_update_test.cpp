// The BIOS update of a drive behind a bridge, through the update flow against the
// update server and simulated bridges: the target each bridge gets, what is asked,
// fetched and written (the drive's trace), and the status line. Also the revisions
// of first-generation Torrand drives, which the drive list shows in another form than
// their images and the server carry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "libnet/LibPkg.h"
#include "ops/update_flow.h"
#include "ops_fixture.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"

namespace {

using kfwimage::ImageKind;
using opstest::FlowTest;

// Compared whole with what runFlow returns, so the final newline counts. Both the PCIe and the SAS
// flash end with it.
constexpr const char* kPowerCycle = "Update completed successfully.\nPlease power-cycle your drive.\n";

// The family is stored low byte first: 0x0102 becomes 02 01. Data bytes after the first two stay
// zero.
VendorComponent component(uint8_t type, uint16_t family, uint8_t data0 = 0, uint8_t data1 = 0) {
    VendorComponent c{};
    c.type = type;
    c.family[0] = static_cast<uint8_t>(family);
    c.family[1] = static_cast<uint8_t>(family >> 8);
    c.data[0] = data0;
    c.data[1] = data1;
    return c;
}

TEST(BiosTarget, EachBridgeGetsItsImageNameKindAndVendorItem) {
    const VendorComponent nand = component(COMPONENT_NAND_CONTROLLER, FAMILY_QX3);
    struct Case {
        const char* what;
        std::vector<VendorComponent> components;
        const char* bridgeVersion;
        bool chosen;
        const char* name;
        int kind, vendorItem;
        bool powerCycle;
        const char* current;
    };
    for (const Case& k : {
             Case{"PCIe bridge of family 1", {nand, component(COMPONENT_PCIE_BRIDGE, 1)}, "1.0.2", true,
                  "KRVA1B2.bin", kops::KIND_PCIE_BIOS, COMPONENT_PCIE_BRIDGE, true, "1.0.2"},
             Case{"PCIe bridge of family 2", {nand, component(COMPONENT_PCIE_BRIDGE, 2)}, "1.0.2", true, "",
                  kops::KIND_BIOS_REQUESTED, COMPONENT_PCIE_BRIDGE, false, "1.0.2"},
             Case{"SAS bridge, board 1", {nand, component(COMPONENT_SAS_BRIDGE, 1, 1, 0)}, "1.0.3", true,
                  "verin_bios.bin", kops::KIND_SAS_BRIDGE, COMPONENT_SAS_BRIDGE, true, "1.0.3"},
             Case{"SAS bridge, board 2", {component(COMPONENT_SAS_BRIDGE, 1, 2, 0)}, "1.0.3", true,
                  "drelk_bios.bin", kops::KIND_SAS_BRIDGE, COMPONENT_SAS_BRIDGE, true, "1.0.3"},
             // 0x0101 is neither board: the high byte counts.
             Case{"SAS bridge, unknown board", {component(COMPONENT_SAS_BRIDGE, 1, 1, 1)}, "1.0.3", true, "",
                  kops::KIND_SAS_BRIDGE, COMPONENT_SAS_BRIDGE, true, "1.0.3"},
             Case{"SAS bridge of family 3", {component(COMPONENT_SAS_BRIDGE, 3, 1, 0)}, "1.0.3", true, "",
                  kops::KIND_BIOS_REQUESTED, COMPONENT_SAS_BRIDGE, false, "1.0.3"},
             Case{"both bridges: the PCIe one", {component(COMPONENT_SAS_BRIDGE, 1, 1, 0),
                                                 component(COMPONENT_PCIE_BRIDGE, 1)},
                  "1.0.2", true, "KRVA1B2.bin", kops::KIND_PCIE_BIOS, COMPONENT_PCIE_BRIDGE, true, "1.0.2"},
             Case{"a blank board's version is cut to 8", {component(COMPONENT_PCIE_BRIDGE, 1)}, "Update Required",
                  true, "KRVA1B2.bin", kops::KIND_PCIE_BIOS, COMPONENT_PCIE_BRIDGE, true, "Update R"},
             Case{"no bridge", {nand}, "", false, "left", kops::KIND_BIOS_REQUESTED, 0, false, "left"},
         }) {
        SCOPED_TRACE(k.what);
        kops::DriveRecord d;
        for (std::size_t i = 0; i < k.components.size(); ++i) d.vendorData.components[i] = k.components[i];
        d.bridgeFirmwareVersion = k.bridgeVersion;
        d.biosRevision = "A1B2C";  // only four characters are taken
        d.configId = "KRV_PCIE_480G_PX3_QX3";
        d.firmwareRevision = "Q3.0.4";
        kops::UpdateState s;
        s.updateKind = kops::KIND_BIOS_REQUESTED;
        std::snprintf(s.target.name, sizeof s.target.name, "left");
        std::snprintf(s.target.currentVersion, sizeof s.target.currentVersion, "left");
        EXPECT_EQ(kops::selectUpdateTarget(s, d), k.chosen);
        EXPECT_STREQ(s.target.name, k.name);
        EXPECT_STREQ(s.target.currentVersion, k.current);
        EXPECT_EQ(s.updateKind, k.kind);
        EXPECT_EQ(s.vendorItem, k.vendorItem);
        EXPECT_EQ(s.powerCycle, k.powerCycle);
    }
}

// A BIOS image's identifier (bytes 34-35 as "%04x") names the board it is for.
std::string biosImage(const std::string& version, const std::string& identifier) {
    kfwimage::ImageSpec s;
    s.kind = ImageKind::PcieBios;
    s.revision = version;
    // Four times the smallest size the kind allows, so a refusal in these tests can't come from an
    // image that is too short.
    s.size = kfwimage::minimumSize(ImageKind::PcieBios) * 4;
    s.biosIdentifier = identifier;
    std::vector<uint8_t> out;
    std::string error;
    // An ASSERT can't be used here, since it returns nothing and this function returns a string.
    // After a failure the caller goes on with whatever bytes were written.
    EXPECT_TRUE(kfwimage::writeImage(s, &out, &error)) << error;
    return std::string(out.begin(), out.end());
}

// Five drives shared by the BIOS tests: sda and sdb behind PCIe bridges of family 1 with different
// board identifiers, sdc behind one of family 2, sdd behind a SAS bridge, and sde with no bridge.
// Each test picks its case by path.
class BiosUpdate : public FlowTest {
protected:
    // Only the path, the bridge family and the board identifier vary. Model and serial are the
    // same for all these drives, so the tests must tell them apart by path. The identifier's
    // letter case matters, as it goes into the image name: 1a2b asks for KRV1a2b.bin.
    static std::string pcieDrive(const char* path, int family, const char* identifier) {
        return std::string(R"({"path": ")") + path +
               R"(", "bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 480GB",
                  "serial": "KRVPX30004803", "firmware": "Q3.0.4",
                  "vendorData": {"version": 4, "components": [{"type": 1, "family": 6, "data": [11]},
                                                              {"type": 3, "family": )" +
               std::to_string(family) + R"(}]},
                  "bridge": {"vendor": "KRV", "product": "PCIe Quessa", "biosVersion": "1.0.2",
                             "biosIdentifier": ")" + identifier + R"("}})";
    }
    // The base SetUp has to run as well: it makes the directory, starts the server and points the
    // network library at it.
    void SetUp() override {
        FlowTest::SetUp();
        // The SAS drive's revision is given as 103, the three INQUIRY characters, which drive()
        // turns into 1.0.3.
        loadDrives("[" + pcieDrive("/dev/sda", 1, "1a2b") + "," + pcieDrive("/dev/sdb", 1, "A1B2") + "," +
                   pcieDrive("/dev/sdc", 2, "1a2b") + R"(,
            {"path": "/dev/sdd", "bus": "sas-bridge", "family": "torrand2", "variant": 862079,
             "model": "KRV VERIN SAS 800GB", "serial": "KRVVR00008002", "firmware": "3R12",
             "torrandConfig": "R3R10", "vendorData": "auto",
             "bridge": {"vendor": "KRV", "product": "VERIN SAS 800", "sasRevision": "103"}},
            {"path": "/dev/sde", "family": "sf2", "firmware": "2.06", "sfConfigId": "2B0206KRV",
             "model": "KRV SSD Vireo II 240GB", "serial": "KRV2VR0002401"}])");
    }
    // How many bridge writes the drive received.
    int bridgeWrites(const std::string& path) const {
        int n = 0;
        // Counts a trace entry once if it is a named bridge BIOS write or a SCSI command with
        // opcode 3Bh, WRITE BUFFER. The test for an empty cdb must come first, because entries
        // without a command block have no byte 0 to read.
        for (const auto& t : sim_->trace(path)) n += t.name == "BRIDGE BIOS WRITE" || (!t.cdb.empty() && t.cdb[0] == 0x3B);
        return n;
    }
    // Reads the drive again, so it gives the version after the flash and not the one in the
    // UpdateDrive passed to the flow.
    std::string bridgeVersion(const std::string& path) { return drive(path).bridgeFirmwareVersion; }
};

TEST_F(BiosUpdate, NormalModeFlashesTheBoardsBiosFromTheServer) {
    release("KRV1a2b.bin", "1.0.3", "bios_103");
    // The folder must be the one named in the release, since the flow fetches the image from
    // /firmware/, the release's folder and the image name.
    write("firmware/bios_103/KRV1a2b.bin", biosImage("1.0.3", "1a2b"));
    kops::UpdateState s;
    EXPECT_EQ(runFlow(s, drive("/dev/sda"), kops::TOOLS_NORMAL, 0, kops::KIND_BIOS_REQUESTED), kPowerCycle);
    EXPECT_EQ(bridgeVersion("/dev/sda"), "1.0.3");
    // One write exactly: a flash that was repeated would also end at 1.0.3, and only the trace
    // shows it.
    EXPECT_EQ(bridgeWrites("/dev/sda"), 1);
    ASSERT_EQ(user_.boxes.size(), 1u);
    EXPECT_EQ(user_.boxes[0].title, "BIOS Update");
    EXPECT_EQ(user_.boxes[0].text, "WARNING: BIOS updates may result in loss of user data and we recommend you back "
                                   "up your data before updating the BIOS.");
    // The tools document, the query for the latest release, then the image itself.
    ASSERT_EQ(requests().size(), 3u);
    EXPECT_EQ(requests()[1].path, "/firmware/fum.php");
    // The first 27 characters end just after "v=1.", so the rest of the query is left open.
    EXPECT_EQ(requests()[1].query.substr(0, 27), "d=latest&f=KRV1a2b.bin&v=1.");
    EXPECT_EQ(requests()[2].path, "/firmware/bios_103/KRV1a2b.bin");
    // The flow started from KIND_BIOS_REQUESTED; choosing the target made it the concrete kind.
    EXPECT_EQ(s.updateKind, kops::KIND_PCIE_BIOS);
    EXPECT_STREQ(s.fileRevision, "1.0.3");
}

// The board A1B2 asks for KRVA1B2.bin; an image built for another board is refused
// before anything reaches the bridge.
TEST_F(BiosUpdate, AnImageForAnotherBoardIsRefusedBeforeAnythingIsWritten) {
    release("KRVA1B2.bin", "1.0.3", "bios_a1b2");
    // The file name fits board A1B2, but the identifier inside says 1a2b. The lookup and the
    // download therefore succeed, and only the image's content can give the mismatch away.
    write("firmware/bios_a1b2/KRVA1B2.bin", biosImage("1.0.3", "1a2b"));
    kops::UpdateState s;
    EXPECT_EQ(runFlow(s, drive("/dev/sdb"), kops::TOOLS_NORMAL, 0, kops::KIND_BIOS_REQUESTED),
              "Update failed: error " + std::to_string(STATUS_FIRMWARE_INVALID));
    // Three requests show that the image was really fetched, so the error comes from checking it
    // and not from a failed download.
    ASSERT_EQ(requests().size(), 3u);
    EXPECT_EQ(requests()[2].path, "/firmware/bios_a1b2/KRVA1B2.bin");
    EXPECT_EQ(bridgeWrites("/dev/sdb"), 0);
    EXPECT_EQ(bridgeVersion("/dev/sdb"), "1.0.2");
    // The refused image must not stay in the state, where a later install could pick it up.
    EXPECT_EQ(s.image, nullptr);
}

// The family 2 bridge is recognised but gets an empty image name, so the flow stops at the release
// lookup.
TEST_F(BiosUpdate, ABridgeOfAnotherFamilyEndsWithUndefinedError) {
    kops::UpdateState s;
    EXPECT_EQ(runFlow(s, drive("/dev/sdc"), kops::TOOLS_NORMAL, 0, kops::KIND_BIOS_REQUESTED), "Undefined Error");
    EXPECT_TRUE(opstest::log::has(0, "Could not get latest fw info.\n"));
    // The empty name never reaches the server: only the tools document was asked.
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].path, "/firmware/tools.xml");
    // No box at all: the flow ends before the data loss warning, as there is nothing to install.
    EXPECT_TRUE(user_.boxes.empty());
}

// A target that was never resolved is not written: the install gives 10.
TEST_F(BiosUpdate, AnUnresolvedTargetIsNotInstalled) {
    write("any.bin", biosImage("1.0.3", "1a2b"));
    // The image is handed over through the file dialog. Raw mode needs no release lookup, so the
    // empty name doesn't end the flow early as in the test above, and the install itself has to
    // refuse.
    user_.fileAnswer = localPath("any.bin");
    kops::UpdateState s;
    EXPECT_EQ(runFlow(s, drive("/dev/sdc"), kops::TOOLS_RAW, 0, kops::KIND_BIOS_REQUESTED),
              "Update failed: error " + std::to_string(STATUS_DEV_NOT_SUPPORTED));
    // Still the request, not a concrete kind. That is what sets this drive apart from one the
    // install can write.
    EXPECT_EQ(s.updateKind, kops::KIND_BIOS_REQUESTED);
    EXPECT_EQ(bridgeWrites("/dev/sdc"), 0);
}

// Differs from a bridge of an unknown family: here no target is chosen at all, and the status line
// is a fixed text instead of an error.
TEST_F(BiosUpdate, ADriveWithoutABridgeIsNotSupportedWithoutABox) {
    kops::UpdateState s;
    EXPECT_EQ(runFlow(s, drive("/dev/sde"), kops::TOOLS_NORMAL, 0, kops::KIND_BIOS_REQUESTED),
              kops::kNoBridgeUpdate);
    EXPECT_TRUE(user_.boxes.empty());
    ASSERT_EQ(requests().size(), 1u);  // the tools document only
    EXPECT_EQ(reportedRevision("/dev/sde"), "2.06");
}

TEST_F(BiosUpdate, SasBridgeFirmwareFromAPackage) {
    kfwimage::ImageSpec sasImage;
    sasImage.kind = ImageKind::SasBridge;
    sasImage.revision = "104";
    sasImage.size = 64 * 1024;
    std::vector<uint8_t> img;
    std::string error;
    ASSERT_TRUE(kfwimage::writeImage(sasImage, &img, &error)) << error;
    const std::string pkg = localPath("sas.pkg");
    ASSERT_EQ(writeFirmwarePackage(img.data(), static_cast<int>(img.size()), "verin_bios.bin", pkg.c_str()), 0);
    user_.fileAnswer = pkg;
    kops::UpdateState s;
    const kops::DriveRecord d = drive("/dev/sdd");
    ASSERT_EQ(d.bridgeFirmwareVersion, "1.0.3");
    EXPECT_EQ(runFlow(s, d, kops::TOOLS_PACKAGE, 0, kops::KIND_BIOS_REQUESTED), kPowerCycle);
    EXPECT_EQ(s.updateKind, kops::KIND_SAS_BRIDGE);
    EXPECT_STREQ(s.fileRevision, "1.0.4");
    EXPECT_EQ(bridgeVersion("/dev/sdd"), "1.0.4");
    EXPECT_EQ(bridgeWrites("/dev/sdd"), 1);
    std::vector<std::string> titles;
    for (const auto& b : user_.boxes) titles.push_back(b.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Please select a package", "BIOS Update"}));
    EXPECT_TRUE(requests().size() == 1u && requests()[0].path == "/firmware/tools.xml");
}

// First-generation Torrand drives of variants 1 and 2 show their revision's last three
// hexadecimal digits in decimal; the server and the images carry the 8 characters.
// A SAS bridge's server release may carry its INQUIRY form.
constexpr const char* kTorrandEarly = R"([{"path": "/dev/sda", "family": "torrand1", "variant": 1,
    "model": "KRV SSD Ostrel S1 64GB", "serial": "KRV0S10000644", "firmware": "E00001F3", "torrandConfig": "E11A0"},
    {"path": "/dev/sdb", "family": "torrand1", "variant": 3, "model": "KRV SSD Ostrel S1 128GB",
     "serial": "KRV0S10001287", "firmware": "3.11", "torrandConfig": "E31A0"}])";

TEST_F(FlowTest, RevisionsCompareInTheFormTheDriveListShows) {
    loadDrives(kTorrandEarly);
    kops::DriveRecord early = drive("/dev/sda"), later = drive("/dev/sdb");
    early.firmwareRevision = "499";  // as the drive list shows E00001F3
    struct Case {
        const kops::DriveRecord* d;
        int kind;
        const char* revision;
        const char* shown;
    };
    for (const Case& k : {Case{&early, kops::KIND_FIRMWARE, "E00001F4", "500"},
                          Case{&early, kops::KIND_FIRMWARE_SETTLE, "E00001f2", "498"},
                          Case{&early, kops::KIND_FIRMWARE, "E00001F4 ", "500"},  // trailing blank of the field
                          Case{&early, kops::KIND_FIRMWARE, "E0001F", "E0001F"},   // not 8 characters
                          Case{&early, kops::KIND_FIRMWARE, "E0000XYZ", "E0000XYZ"},
                          Case{&early, kops::KIND_PCIE_BIOS, "E00001F4", "E00001F4"},
                          // A SAS bridge shows its three INQUIRY characters with dots.
                          Case{&later, kops::KIND_SAS_BRIDGE, "104", "1.0.4"},
                          Case{&later, kops::KIND_SAS_BRIDGE, "1.0.4", "1.0.4"},
                          Case{&later, kops::KIND_PCIE_BIOS, "104", "104"},
                          Case{&later, kops::KIND_FIRMWARE, "E00001F4", "E00001F4"}}) {
        SCOPED_TRACE(k.revision);
        EXPECT_EQ(kops::revisionAsShown(*k.d, k.kind, k.revision), k.shown);
    }

    // The server's newer E00001F4 is an upgrade from 499: no question before the warning.
    release(early.configId, "E00001F4", "t1_1f4");
    writeImage(std::string("firmware/t1_1f4/") + early.configId, ImageKind::Torrand1, "E00001F4", 256 * 1024);
    kops::UpdateState s;
    const std::string status = runFlow(s, early, kops::TOOLS_NORMAL);
    ASSERT_FALSE(user_.boxes.empty());
    EXPECT_EQ(user_.boxes[0].title, "Firmware Update") << status;
    EXPECT_EQ(reportedRevision("/dev/sda"), "E00001F4");

    // In raw mode the image's revision is compared: an older one is a downgrade, in
    // the drive list's form.
    writeImage("older.bin", ImageKind::Torrand1, "E00001F2", 256 * 1024);
    user_.boxes.clear();
    user_.fileAnswer = localPath("older.bin");
    user_.answers = {true, false};
    early.firmwareRevision = "500";
    kops::UpdateState r;
    EXPECT_EQ(runFlow(r, early, kops::TOOLS_RAW), "Update was cancelled.");
    ASSERT_EQ(user_.boxes.size(), 3u);
    EXPECT_EQ(user_.boxes[2].title, "Downgrade firmware");
    EXPECT_EQ(user_.boxes[2].text, "The firmware will be downgraded from current version 500 to version 498");
}

}  // namespace
