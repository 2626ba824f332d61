// The demo end to end: the content tool writes the update server's content for the
// demo fleet, the update server serves it, and every one of the maker's demo drives is
// updated as the tool does it: the latest firmware asked for by the drive's
// configuration identifier, downloaded through the network client, checked and
// prepared by the drive services and written with DOWNLOAD MICROCODE; IDENTIFY then
// reports the offered revision. The two bridges get their BIOS and firmware the same
// way, the downgrade goes back, and the refused image leaves the firmware as it was.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "libnet/LibNet.h"
#include "server_fixture.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/sim_machine.h"
#include "tests/support/child.h"

namespace {

const std::string kTool = std::string(KESTRUM_BINARY_DIR) + "/server/kestrum-catalog";

int runTool(const std::vector<std::string>& args) {
    const ktest::ChildRun r = ktest::runChild(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    if (r.exit != 0) std::fprintf(stderr, "%s exited with %d:\n%s", args[0].c_str(), r.exit, r.err.c_str());
    return r.exit;
}

std::string trimmed(const char* s) {
    std::string t(s);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
    return t;
}

std::string firmwareOf(const std::string& path) {
    IdentifyData id{};
    if (SSDInterface::getIdentifyData(path.c_str(), &id, nullptr) != 0) return "<no identify>";
    char rev[FWREV_STR_SIZE] = {};
    SSDUtil::getFWRevStr(&id, rev, nullptr);
    return trimmed(rev);
}

// A drive as the tool sees it after enumeration.
struct Drive {
    std::string path, config, firmware, model, serial;
    IdentifyData id{};
    VendorData vd{};
    VendorComponent nand{};
};

class DemoUpdate : public ServerTest {
protected:
    void SetUp() override {
        if (access(kTool.c_str(), X_OK) != 0) GTEST_SKIP() << kTool << " is not built";
        ServerTest::SetUp();
        std::ifstream in(std::string(KESTRUM_SOURCE_DIR) + "/demo/fleet.json");
        fleet_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_FALSE(fleet_.empty());
        std::string error;
        auto sim = ksim::loadSimFleetString(fleet_, &error);  // in memory: no state file
        ASSERT_NE(sim, nullptr) << error;
        sim_ = sim.get();
        kplatform::setMachine(std::move(sim));
    }
    void TearDown() override {
        kplatform::setMachine(nullptr);
        ServerTest::TearDown();
    }

    // The drive's identity and vendor data, as the drive list reads them; false for a
    // drive the tool does not update.
    bool read(const std::string& path, Drive* d) {
        d->path = path;
        if (SSDInterface::getIdentifyData(path.c_str(), &d->id, nullptr) != 0) return false;
        int synthesized = 0;
        if (SSDInterface::getVendorData(path.c_str(), &d->vd, &synthesized, nullptr) != 0) return false;
        if (SSDInterface::getVendorComponent(&d->vd, COMPONENT_NAND_CONTROLLER, &d->nand) != 0) return false;
        char config[CONFIG_ID_SIZE] = {}, model[MODEL_STR_SIZE] = {}, serial[SERIAL_STR_SIZE] = {};
        EXPECT_EQ(SSDInterface::getConfigIDStr(path.c_str(), config, &d->vd, nullptr), 0) << path;
        SSDUtil::getModelStr(&d->id, model, nullptr);
        SSDUtil::getSerialStr(&d->id, serial, nullptr);
        d->config = trimmed(config);
        d->model = model;    // 40 characters, as the services take it
        d->serial = serial;  // 20 characters
        d->firmware = firmwareOf(path);
        return true;
    }

    // The latest release of a target on the server: its version and folder.
    bool latest(const std::string& target, const std::string& current, const std::string& model, FirmwareQuery* q) {
        *q = FirmwareQuery{};
        std::snprintf(q->info.name, sizeof q->info.name, "%s", target.c_str());
        std::snprintf(q->info.ver, sizeof q->info.ver, "%s", current.c_str());
        std::snprintf(q->model, sizeof q->model, "%s", trimmed(model.c_str()).c_str());
        return LibNet_getLatestFirmwareInfoX(q, nullptr, nullptr, nullptr) == 0;
    }

    // Downloads firmware/<dir>/<name> into a C-allocated buffer (empty on failure).
    std::pair<uint8_t*, uint64_t> download(const std::string& name, const std::string& dir) {
        FirmwareInfo f{};
        std::snprintf(f.name, sizeof f.name, "%s", name.c_str());
        std::snprintf(f.dir, sizeof f.dir, "%s", dir.c_str());
        uint8_t* data = nullptr;
        int length = 0;
        if (LibNet_getFirmwareFile(&f, nullptr, &data, &length, nullptr, nullptr) != 0) {
            std::free(data);
            return {nullptr, 0};
        }
        return {data, static_cast<uint64_t>(length)};
    }

    // What the update flow does between download and install, then the install:
    // revision read, padding, the family's preparation, DOWNLOAD MICROCODE.
    int install(const Drive& d, const std::string& dir, std::string* fileRevision) {
        auto [image, size] = download(d.config, dir);
        if (!image) return -1;
        char rev[FW_REV_FROM_FILE_SIZE] = {};
        EXPECT_EQ(SSDInterface::getFWRevFromFile(image, size, &d.nand, rev, nullptr), 0) << d.path;
        *fileRevision = trimmed(rev);
        int status = SSDInterface::padBuffer(&image, &size, nullptr);
        if (status == 0 && d.nand.familyValue() == FAMILY_TORRAND1) {
            uint16_t wwn[4];
            for (int w = 0; w < 4; ++w) wwn[w] = d.id.word(static_cast<size_t>(108 + w));
            int followUp = 0;
            status = SSDInterface::doTorrandFix(image, size, d.model.c_str(), d.serial.c_str(), wwn, &followUp, nullptr);
            EXPECT_EQ(followUp, 0) << d.path;  // the demo steps over the settle-time revisions
        }
        if (status == 0 && d.nand.familyValue() == FAMILY_QX2)
            status = SSDInterface::stampModelIntoImage(image, size, &d.id, nullptr);
        if (status == 0) status = SSDInterface::dlNANDControllerFW(d.path.c_str(), image, size, &d.vd, nullptr, nullptr);
        std::free(image);
        return status;
    }

    std::string fleet_;
    ksim::SimMachine* sim_ = nullptr;
};

TEST_F(DemoUpdate, EveryDemoDriveTakesItsLatestFirmwareFromTheServerAndReportsIt) {
    ASSERT_EQ(runTool({kTool, "fleet", dir_.path(), std::string(KESTRUM_SOURCE_DIR) + "/demo/fleet.json",
                       "--downgrade", "/dev/sdb", "--reject", "/dev/sdh"}),
              0);
    std::map<int, int> familiesUpdated;
    std::vector<std::string> notUpdated;
    for (const std::string& path : sim_->drivePaths()) {
        SCOPED_TRACE(path);
        Drive d;
        if (!read(path, &d)) {
            notUpdated.push_back(path);
            continue;
        }
        FirmwareQuery q;
        ASSERT_TRUE(latest(d.config, d.firmware, d.model, &q)) << d.config;
        const std::string offered = q.info.ver;
        EXPECT_NE(offered, d.firmware);
        std::string fileRevision;
        ASSERT_EQ(install(d, q.info.dir, &fileRevision), 0);
        EXPECT_EQ(fileRevision, offered);
        EXPECT_EQ(firmwareOf(path), offered);
        ++familiesUpdated[d.nand.familyValue()];
    }
    // Another maker's drive, a record of a newer version, a USB stick: not the tool's.
    EXPECT_EQ(notUpdated, (std::vector<std::string>{"/dev/sdk", "/dev/sdl", "/dev/sdm"}));
    for (int family = 1; family <= 6; ++family) EXPECT_GE(familiesUpdated[family], 1) << "family " << family;
}

TEST_F(DemoUpdate, TheDowngradeGoesBackAndTheRefusedImageLeavesTheFirmware) {
    ASSERT_EQ(runTool({kTool, "fleet", dir_.path(), std::string(KESTRUM_SOURCE_DIR) + "/demo/fleet.json",
                       "--downgrade", "/dev/sdb", "--reject", "/dev/sdh"}),
              0);
    Drive sf1, qx3;
    ASSERT_TRUE(read("/dev/sdb", &sf1));
    ASSERT_TRUE(read("/dev/sdh", &qx3));
    std::string rev;
    ASSERT_EQ(install(sf1, sf1.config + "_1.3.1", &rev), 0);
    EXPECT_EQ(rev, "1.3.1");
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.1");
    // The host's checks pass (a QX3 image is checked by its signature); the drive's
    // loader finds the container checksum wrong and aborts the last segment.
    EXPECT_EQ(install(qx3, qx3.config + "_Q3.0.5-rejected", &rev), STATUS_ATA_ERROR);
    EXPECT_EQ(rev, "Q3.0.5");
    EXPECT_EQ(firmwareOf("/dev/sdh"), "Q3.0.4");
}

TEST_F(DemoUpdate, BridgeDrivesTakeTheirBiosAndSasFirmwareFromTheServer) {
    ASSERT_EQ(runTool({kTool, "fleet", dir_.path(), std::string(KESTRUM_SOURCE_DIR) + "/demo/fleet.json"}), 0);
    Drive pcie, sas;
    ASSERT_TRUE(read("/dev/sdi", &pcie));
    ASSERT_TRUE(read("/dev/sdj", &sas));

    BiosInfo info{};
    ASSERT_EQ(SSDInterface::getPCIeBridgeFWInfo("/dev/sdi", &info, &pcie.vd, nullptr), 0);
    const std::string bios{static_cast<char>(info.version[0]), '.', static_cast<char>(info.version[1]), '.',
                           static_cast<char>(info.version[2])};
    const std::string name = "KRV" + std::string(reinterpret_cast<const char*>(info.identifier), 4) + ".bin";
    FirmwareQuery q;
    ASSERT_TRUE(latest(name, bios, pcie.model, &q)) << name;
    auto [image, size] = download(name, q.info.dir);
    ASSERT_NE(image, nullptr);
    VendorComponent bridge{};
    ASSERT_EQ(SSDInterface::getVendorComponent(&pcie.vd, COMPONENT_PCIE_BRIDGE, &bridge), 0);
    char rev[FW_REV_FROM_FILE_SIZE] = {};
    EXPECT_EQ(SSDInterface::getFWRevFromFile(image, size, &bridge, rev, nullptr), 0);
    EXPECT_EQ(std::string(rev), q.info.ver);
    EXPECT_EQ(SSDInterface::dlPCIeBridgeFW("/dev/sdi", image, static_cast<uint32_t>(size), 0, &pcie.vd, nullptr, nullptr),
              0);
    std::free(image);
    ASSERT_EQ(SSDInterface::getPCIeBridgeFWInfo("/dev/sdi", &info, &pcie.vd, nullptr), 0);
    const std::string versionChars{q.info.ver[0], q.info.ver[2], q.info.ver[4]};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.version), 3), versionChars);

    InquiryData inq{};
    char sasRev[4] = {};
    ASSERT_EQ(SSDInterface::getInquiryData("/dev/sdj", &inq, nullptr), 0);
    ASSERT_EQ(SSDUtil::getRevisionFromInquiry(&inq, sasRev, nullptr), 0);
    ASSERT_TRUE(latest("verin_bios.bin", sasRev, sas.model, &q));
    std::tie(image, size) = download("verin_bios.bin", q.info.dir);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(SSDInterface::dlSASBridgeFW("/dev/sdj", image, static_cast<uint32_t>(size), 0, &sas.vd, nullptr, nullptr),
              0);
    std::free(image);
    ASSERT_EQ(SSDInterface::getInquiryData("/dev/sdj", &inq, nullptr), 0);
    ASSERT_EQ(SSDUtil::getRevisionFromInquiry(&inq, sasRev, nullptr), 0);
    EXPECT_EQ(std::string(sasRev, 3), q.info.ver);
}

}  // namespace
