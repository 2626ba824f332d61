// The image writer against the simulated drives: every image it writes is taken by a
// drive of its family, through the drive's own loader checks, and the drive then
// reports the written revision; the flawed variant is refused and the old firmware
// stays. The segments go down with the command sets' DOWNLOAD MICROCODE, cut by each
// family's subcommand plan as the drives expect it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/lib/FirmwareImages.h"
#include "ssdcore/SSDCoreSATA.h"
#include "ssdcore/SSDCoreSCSI.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/platform.h"
#include "ssdcore/platform/sim/sim_machine.h"

namespace {

using kfwimage::ImageKind;
using kfwimage::ImageSpec;

ImageSpec spec(ImageKind kind, std::string revision, size_t size, std::string biosIdentifier = "",
               std::string stampedModel = "") {
    ImageSpec s;
    s.kind = kind;
    s.revision = std::move(revision);
    s.size = size;
    s.biosIdentifier = std::move(biosIdentifier);
    s.stampedModel = std::move(stampedModel);
    return s;
}

// The machine is held by kplatform, not by the fixture, so TearDown has to clear it. A test loads
// a drive, writes an image, sends it with flash() and asks reported() which firmware the drive
// runs now.
class ImageRoundTrip : public ::testing::Test {
protected:
    // drive is one JSON object, put in as the only entry of the fleet. Calling load() again
    // replaces the machine, which is how a loop gets a drive at its old revision for every case.
    void load(const std::string& drive) {
        std::string error;
        auto m = ksim::loadSimFleetString(R"({"timeScale": 0.0001, "drives": [)" + drive + "]}", &error);
        ASSERT_NE(m, nullptr) << error;
        // The raw pointer is taken before the move, as m is empty afterwards. It serves to look at
        // drive state and owns nothing, so it is good only while this machine stays set.
        sim_ = m.get();
        kplatform::setMachine(std::move(m));
    }
    void TearDown() override { kplatform::setMachine(nullptr); }

    // Sends the image in the family's segments; the first failing status, or 0.
    int flash(int family, std::vector<uint8_t> image) {
        // image is a copy, so the padding does not touch the caller's bytes. 130 * 512 + 100
        // bytes, for example, go out as 131 sectors.
        image.resize((image.size() + 511) / 512 * 512, 0);  // whole sectors, as the host pads them
        const uint32_t total = static_cast<uint32_t>(image.size() / 512);
        // Sectors per command. With 64, an image of 600 sectors takes ten commands, the last of
        // 24; with 256, one of 300 takes two, 256 and 44; family 5 sends everything in one.
        const uint32_t seg = family == 4 ? 256 : family == 5 ? total : 64;
        PlatformDevice* dev = nullptr;
        if (platform_dev_open("/dev/sda", &dev, nullptr) != 0) return -1;
        int status = 0;
        for (uint32_t off = 0; off < total && status == 0; off += seg) {
            const uint32_t n = std::min(seg, total - off);
            const bool first = off == 0, last = off + n == total;
            uint8_t mode = 0x03;
            // Family 3 tests first before last, so a lone segment would go as 0xF1. 600 sectors
            // give 0xF1, eight times 0xF2, then 0xF3.
            if (family == 3) mode = first ? 0xF1 : last ? 0xF3 : 0xF2;
            // The same codes mark other positions here: 0xF3 is a lone segment, 0xF1 the first of
            // several, 0xF0 a middle one and 0xF2 the last. 300 sectors give 0xF1, then 0xF2.
            if (family == 4) mode = first ? (last ? 0xF3 : 0xF1) : last ? 0xF2 : 0xF0;
            if (family == 5) mode = 0x07;
            // Offset and count are passed in sectors and narrowed to 16 bits, which the images
            // sent here, 600 sectors at most, fit.
            status = SSDCoreSATA::DownloadMicrocode(dev, image.data() + 512 * off, static_cast<uint16_t>(n),
                                                    static_cast<uint16_t>(off), family <= 2, mode, nullptr);
        }
        platform_dev_close(dev, nullptr);
        return status;
    }

    // The firmware revision IDENTIFY DEVICE reports now (also ends a download the drive
    // is still waiting on, as any other command does).
    std::string reported() {
        IdentifyData id{};
        // Longer than the eight characters a revision can have, so a failed IDENTIFY shows up as a
        // readable mismatch in the caller's comparison.
        if (SSDInterface::getIdentifyData("/dev/sda", &id, nullptr) != 0) return "<no identify>";
        std::string rev;
        // Words 23 to 26 hold eight characters, two to a word with the first in the high byte, so
        // each pair is read back to front: bytes '3', 'Q' give "Q3". Shorter revisions are padded
        // with spaces, which are cut below.
        for (int w = 23; w < 27; ++w) {
            rev += static_cast<char>(id.bytes[2 * w + 1]);
            rev += static_cast<char>(id.bytes[2 * w]);
        }
        while (!rev.empty() && rev.back() == ' ') rev.pop_back();
        return rev;
    }

    ksim::SimMachine* sim_ = nullptr;
};

struct FamilyCase {
    ImageKind kind;
    const char* fleetFamily;
    const char* oldRevision;
    const char* newRevision;
    size_t size;
};

// Sizes: not a whole number of segments, and odd for Torrand 1, whose checksum then
// ends on a sign-extended byte.
const FamilyCase kFamilies[] = {
    {ImageKind::SandForce1, "sf1", "1.3.2", "1.3.3", 400 * 512},
    {ImageKind::SandForce2, "sf2", "2.06", "2.07", 250 * 512},
    {ImageKind::Torrand1, "torrand1", "E00001F3", "E00001F4", 600 * 512 - 3},
    {ImageKind::Torrand2, "torrand2", "1.05", "1.06", 300 * 512},
    {ImageKind::QX2, "qx2", "Q2.10", "Q2.11", 96 * 512},
    {ImageKind::QX3, "qx3", "Q3.0.4", "Q3.0.5", 130 * 512 + 100},
};

std::string fleetDrive(const FamilyCase& c) {
    return std::string(R"({"path": "/dev/sda", "family": ")") + c.fleetFamily + R"(", "firmware": ")" +
           c.oldRevision + R"("})";
}

TEST_F(ImageRoundTrip, EveryFamilyTakesItsImageAndReportsTheRevision) {
    for (const auto& c : kFamilies) {
        SCOPED_TRACE(kfwimage::kindName(c.kind));
        load(fleetDrive(c));
        ImageSpec s;
        s.kind = c.kind;
        s.revision = c.newRevision;
        s.size = c.size;
        // This family's image must name the model of the drive it goes to. The fleet entry gives
        // none, so it is read from the loaded drive.
        if (c.kind == ImageKind::QX2) s.stampedModel = sim_->driveState("/dev/sda").model;
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(kfwimage::writeImage(s, &image, &error)) << error;
        EXPECT_EQ(image.size(), c.size);
        // The number of the kind doubles as the family number that picks flash()'s segment plan,
        // so the ImageKind values and that plan have to stay in step.
        EXPECT_EQ(flash(static_cast<int>(c.kind), image), 0);
        EXPECT_EQ(reported(), c.newRevision);
    }
}

TEST_F(ImageRoundTrip, FlawedImagesAreRefusedAndTheOldFirmwareStays) {
    for (const auto& c : kFamilies) {
        SCOPED_TRACE(kfwimage::kindName(c.kind));
        load(fleetDrive(c));
        ImageSpec s;
        s.kind = c.kind;
        s.revision = c.newRevision;
        s.size = c.size;
        s.broken = true;
        if (c.kind == ImageKind::QX2) s.stampedModel = sim_->driveState("/dev/sda").model;
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(kfwimage::writeImage(s, &image, &error)) << error;
        const int status = flash(static_cast<int>(c.kind), image);
        // The SandForce loaders only find out when the download ends, at the next command.
        if (c.kind != ImageKind::SandForce1 && c.kind != ImageKind::SandForce2) {
            EXPECT_EQ(status, STATUS_ATA_ERROR);
        }
        // For the SandForce kinds this IDENTIFY is also the command that ends the download, so the
        // refusal takes place here and only the unchanged revision shows it.
        EXPECT_EQ(reported(), c.oldRevision);
    }
}

TEST_F(ImageRoundTrip, Qx2ImageWithoutTheDrivesModelIsRefused) {
    // As written, the image holds the placeholder; the host stamps the model in. A
    // model of another drive is refused as well.
    for (const std::string& model : {std::string(), std::string("KRV SSD Quill 512GB")}) {
        load(R"({"path": "/dev/sda", "family": "qx2", "firmware": "Q2.10"})");
        ImageSpec s = spec(ImageKind::QX2, "Q2.11", 96 * 512);
        s.stampedModel = model;
        std::vector<uint8_t> image;
        ASSERT_TRUE(kfwimage::writeImage(s, &image, nullptr));
        EXPECT_EQ(flash(5, image), STATUS_ATA_ERROR) << model;
        EXPECT_EQ(reported(), "Q2.10");
    }
}

TEST_F(ImageRoundTrip, Qx2ImageCarriesAPairEqualToItsOwnChecksum) {
    for (size_t size : {size_t{96 * 512}, size_t{96 * 512 + 1}, size_t{4 << 20}}) {
        std::vector<uint8_t> image;
        ASSERT_TRUE(kfwimage::writeImage(spec(ImageKind::QX2, "Q2.11", size), &image, nullptr));
        // The sum runs over the finished image, the pair included, so the writer has to find a
        // value that still holds once it is stored.
        const uint16_t sum = kfwimage::checksum16(image.data(), image.size());
        bool found = false;
        // The pair may sit at any byte offset, even or odd, low byte first: a sum of 0x1234 is
        // looked for as 0x34, 0x12.
        for (size_t i = 0; i + 1 < image.size() && !found; ++i)
            found = image[i] == (sum & 0xFF) && image[i + 1] == sum >> 8;
        EXPECT_TRUE(found) << size;
        const char* p = kfwimage::kQx2ModelPlaceholder;
        EXPECT_EQ(std::memcmp(image.data() + kfwimage::kQx2ModelOffset, p, std::strlen(p)), 0);
    }
}

TEST_F(ImageRoundTrip, PcieBridgeTakesOnlyTheBiosBuiltForItsBoard) {
    load(R"({"path": "/dev/sda", "bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 480GB",
             "bridge": {"biosVersion": "1.0.2", "biosIdentifier": "1a2c"}})");
    // The order matters, as both images go to the same loaded drive: the wrong identifier comes
    // first, while the BIOS is still 1.0.2. After the matching one it would read 1.0.3 and the
    // check for an unchanged version would fail.
    for (const char* ident : {"1a2d", "1a2c"}) {
        std::vector<uint8_t> image;
        ASSERT_TRUE(kfwimage::writeImage(spec(ImageKind::PcieBios, "1.0.3", 64 * 1024, ident), &image, nullptr));
        // A PCI expansion ROM: signature, size in units, bytes summing to zero.
        EXPECT_EQ(image[0], 0x55);
        EXPECT_EQ(image[1], 0xAA);
        EXPECT_EQ(image[2], 128);
        uint8_t sum = 0;
        for (uint8_t b : image) sum = static_cast<uint8_t>(sum + b);
        EXPECT_EQ(sum, 0);

        PlatformDevice* dev = nullptr;
        ASSERT_EQ(platform_dev_open("/dev/sda", &dev, nullptr), 0);
        const int status = SSDCoreSCSI::dlKRVBios(dev, image.data(), static_cast<uint32_t>(image.size()), 0, nullptr);
        platform_dev_close(dev, nullptr);
        const bool match = std::string(ident) == "1a2c";
        EXPECT_EQ(status == 0, match) << ident << " status " << status;
        EXPECT_EQ(sim_->driveState("/dev/sda").biosVersion, match ? "1.0.3" : "1.0.2") << ident;
    }
}

TEST_F(ImageRoundTrip, SasBridgeReportsTheWrittenRevisionAndRefusesTheFlawedOne) {
    load(R"({"path": "/dev/sda", "bus": "sas-bridge", "family": "torrand2", "model": "KRV VERIN SAS 800GB",
             "bridge": {"sasRevision": "103"}})");
    // The flawed image goes first because the drive is loaded once: the refusal must find 103
    // still in place, and the good image then moves it to 104.
    for (bool broken : {true, false}) {
        ImageSpec s = spec(ImageKind::SasBridge, "104", 96 * 1024);
        s.broken = broken;
        std::vector<uint8_t> image;
        ASSERT_TRUE(kfwimage::writeImage(s, &image, nullptr));
        PlatformDevice* dev = nullptr;
        ASSERT_EQ(platform_dev_open("/dev/sda", &dev, nullptr), 0);
        const int status = SSDCoreSCSI::dlZeltoFW(dev, image.data(), static_cast<uint32_t>(image.size()), 0, nullptr);
        platform_dev_close(dev, nullptr);
        EXPECT_EQ(status == 0, !broken);
        EXPECT_EQ(sim_->driveState("/dev/sda").sasRevision, broken ? "103" : "104");
    }
}

TEST(ImageWriter, RefusesWhatItCannotWrite) {
    struct Bad {
        ImageSpec spec;
        const char* why;
    };
    // Two entries need care: the explicit length 5 keeps the characters from the zero byte on,
    // which a plain literal would drop, and 256 * 512 bytes make 256 units, one more than a byte
    // holds.
    const Bad bad[] = {
        {spec(ImageKind::QX3, "Q3.0.5", 719), "smaller than the layout"},
        {spec(ImageKind::QX3, "", 4096), "no revision"},
        {spec(ImageKind::Torrand2, "123456789", 4096), "revision over 8 characters"},
        {spec(ImageKind::Torrand1, std::string("1.0\0x", 5), 4096), "zero byte in the revision"},
        {spec(ImageKind::PcieBios, "1.0", 4096, "1a2c"), "version not x.y.z"},
        {spec(ImageKind::PcieBios, "1.0.3", 4096, "1A2C"), "identifier in upper case"},
        {spec(ImageKind::PcieBios, "1.0.3", 4000, "1a2c"), "not whole 512-byte units"},
        {spec(ImageKind::PcieBios, "1.0.3", 256 * 512, "1a2c"), "more units than byte 2 holds"},
        {spec(ImageKind::SasBridge, "10", 4096), "SAS revision not three characters"},
        {spec(ImageKind::QX3, "Q3.0.5", 4096, "", "KRV SSD Quill III 512GB"), "model stamp outside QX2"},
    };
    for (const auto& b : bad) {
        // Filled beforehand to show that a refusal leaves the caller's buffer as it was.
        std::vector<uint8_t> out{1, 2, 3};
        std::string error;
        EXPECT_FALSE(kfwimage::writeImage(b.spec, &out, &error)) << b.why;
        EXPECT_FALSE(error.empty()) << b.why;
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << b.why;
    }
    ImageSpec brokenBios = spec(ImageKind::PcieBios, "1.0.3", 4096, "1a2c");
    brokenBios.broken = true;
    std::vector<uint8_t> out;
    EXPECT_FALSE(kfwimage::writeImage(brokenBios, &out, nullptr));
}

}  // namespace
