// Image-side firmware operations: the revision of each family's and each bridge's image,
// padding, the Torrand patch and the QX2 model stamp, and what each does with a short
// or hostile image (its status and log line, and the image left untouched).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fwimage_fixture.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "tests/support/log_capture.h"

using fwtest::Kind;

namespace {

constexpr auto& capture = ktest::captureLog;

VendorComponent component(int type, int family) {
    // Zeroed first, so the family bytes after the first are 0.
    VendorComponent c{};
    c.type = static_cast<uint8_t>(type);
    c.family[0] = static_cast<uint8_t>(family);
    return c;
}

struct Rev {
    int status;
    std::string rev;
};

Rev revisionOf(const std::vector<uint8_t>& img, int type, int family, uint64_t size) {
    const VendorComponent c = component(type, family);
    char rev[FW_REV_FROM_FILE_SIZE];
    std::memset(rev, 'X', sizeof rev);
    ktest::clearLog();
    const int status = SSDInterface::getFWRevFromFile(img.data(), size, &c, rev, capture);
    EXPECT_EQ(rev[8], 0);  // always terminated
    return {status, rev};
}

Rev revisionOf(const std::vector<uint8_t>& img, int type, int family) {
    return revisionOf(img, type, family, img.size());
}

// An IDENTIFY block whose model field (words 27-46) holds model, blank-padded.
IdentifyData identifyWithModel(const std::string& model) {
    // Everything apart from the model field stays zero.
    IdentifyData id{};
    std::string m = model;
    m.resize(40, ' ');
    for (size_t i = 0; i < 40; i += 2) {
        // ATA strings keep the first character of each pair in the high byte of the word, and
        // words are little-endian. The pair "KR" is therefore stored as 'R' in byte 54 and 'K' in
        // byte 55.
        id.bytes[54 + i] = static_cast<uint8_t>(m[i + 1]);
        id.bytes[54 + i + 1] = static_cast<uint8_t>(m[i]);
    }
    return id;
}

}  // namespace

TEST(ImageRevision, EveryFamilyAndBridge) {
    struct Case {
        Kind kind;
        int type, family;
        const char* written;
        const char* read;
    } cases[] = {
        {Kind::SandForce1, COMPONENT_NAND_CONTROLLER, FAMILY_SF1, "1.1.2", "1.1.2   "},
        {Kind::SandForce2, COMPONENT_NAND_CONTROLLER, FAMILY_SF2, "2.06", "2.06    "},
        {Kind::Torrand1, COMPONENT_NAND_CONTROLLER, FAMILY_TORRAND1, "3.12E", "3.12E   "},
        {Kind::Torrand2, COMPONENT_NAND_CONTROLLER, FAMILY_TORRAND2, "S5FAM013", "S5FAM013"},
        {Kind::QX2, COMPONENT_NAND_CONTROLLER, FAMILY_QX2, "QX20107", "QX20107 "},
        {Kind::QX3, COMPONENT_NAND_CONTROLLER, FAMILY_QX3, "SBFKB1C3", "SBFKB1C3"},
        {Kind::QX3, COMPONENT_NAND_CONTROLLER, FAMILY_QX3, "B1C3", "B1C3"},  // up to the first zero
        {Kind::PcieBios, COMPONENT_PCIE_BRIDGE, 1, "1.2.3", "1.2.3"},
        {Kind::SasBridge, COMPONENT_SAS_BRIDGE, 1, "10A", "1.0.A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const auto img = fwtest::image(c.kind, c.written, 4096);
        const Rev r = revisionOf(img, c.type, c.family);
        EXPECT_EQ(r.status, STATUS_SUCCESS) << ktest::logText();
        EXPECT_EQ(r.rev, c.read);
    }
    // PCIe BIOS versions are the low nibbles of bytes 6, 8 and 10.
    auto bios = fwtest::image(Kind::PcieBios, "1.2.3", 512);
    bios[6] = 0x47;
    EXPECT_EQ(revisionOf(bios, COMPONENT_PCIE_BRIDGE, 1).rev, "7.2.3");
}

// An empty component is no error and gives an empty revision. An unknown family of a known
// component type is refused as unsupported.
TEST(ImageRevision, OtherComponentsFamiliesAndArguments) {
    const auto img = fwtest::image(Kind::QX3, "SBFK", 1024);
    EXPECT_EQ(revisionOf(img, COMPONENT_EMPTY, 1).status, STATUS_SUCCESS);
    EXPECT_EQ(revisionOf(img, COMPONENT_EMPTY, 1).rev, "");
    EXPECT_EQ(revisionOf(img, COMPONENT_NAND_CONTROLLER, 7).status, STATUS_DEV_NOT_SUPPORTED);
    EXPECT_EQ(revisionOf(img, COMPONENT_NAND_CONTROLLER, 0).status, STATUS_DEV_NOT_SUPPORTED);
    EXPECT_EQ(revisionOf(img, COMPONENT_SAS_BRIDGE, 2).status, STATUS_DEV_NOT_SUPPORTED);
    const VendorComponent c = component(COMPONENT_NAND_CONTROLLER, FAMILY_QX3);
    // Starts with text in it, so the check below proves that the output is emptied even when the
    // arguments are refused.
    char rev[FW_REV_FROM_FILE_SIZE] = "1234567";
    EXPECT_EQ(SSDInterface::getFWRevFromFile(nullptr, 1024, &c, rev, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(rev[0], 0);
}

TEST(ImageRevision, ShortAndHostileImages) {
    using fwtest::put32;
    auto t1 = fwtest::image(Kind::Torrand1, "1.0", 4096);
    auto t1BadHeader = t1;
    put32(t1BadHeader, 12, 4096 - 39);  // the revision would end past the image
    auto t1Stamp = t1;
    put32(t1Stamp, fwtest::kTorrand1Header, 0);
    auto t2 = fwtest::image(Kind::Torrand2, "2.0", 4096);
    auto t2FarTable = t2;
    put32(t2FarTable, 28, 0xFFFFFFF0);
    auto t2FarHeader = t2;
    put32(t2FarHeader, fwtest::kTorrand2Table + 4, 0xFFFFFFFF);
    auto qx2 = fwtest::image(Kind::QX2, "QX2", 4096);
    auto qx2NoPair = qx2;
    qx2NoPair[0] ^= 1;  // the image no longer carries its own checksum
    auto qx2NoMark = qx2;
    qx2NoMark[fwtest::kQx2Model] = 'X';
    auto qx3 = fwtest::image(Kind::QX3, "Q3", 4096);
    auto qx3Sig = qx3;
    qx3Sig[15] ^= 0xFF;

    struct Case {
        const char* what;
        const std::vector<uint8_t>* img;
        uint64_t size;
        int family;
        int status;
        const char* line;
    } cases[] = {
        {"sf1 short", &t1, 263, FAMILY_SF1, STATUS_FIRMWARE_INVALID, "getFWRevFromFile: Invalid firmware file size\n"},
        {"torrand1 as sf2", &t1, 100, FAMILY_SF2, STATUS_FIRMWARE_INVALID, "Invalid firmware file size\n"},
        {"torrand1 signature", &t2, 4096, FAMILY_TORRAND1, STATUS_FIRMWARE_INVALID,
         "Sig: 926e543c\ngetFWRevFromFile: Invalid firmware file(e1)\n"},
        {"torrand1 without header offset", &t1, 15, FAMILY_TORRAND1, STATUS_FIRMWARE_INVALID, "(e1)\n"},
        {"torrand1 header past the end", &t1BadHeader, 4096, FAMILY_TORRAND1, STATUS_FIRMWARE_INVALID,
         "getFWRevFromFile: Torrand firmware file invalid (stamp)\n"},
        {"torrand1 header cut off", &t1, fwtest::kTorrand1Header + 39, FAMILY_TORRAND1, STATUS_FIRMWARE_INVALID,
         "(stamp)\n"},
        {"torrand1 stamp", &t1Stamp, 4096, FAMILY_TORRAND1, STATUS_FIRMWARE_INVALID, "(stamp)\n"},
        {"torrand2 signature", &t1, 4096, FAMILY_TORRAND2, STATUS_FIRMWARE_INVALID,
         "getFWRevFromFile: Invalid firmware file(e2)\n"},
        {"torrand2 without table offset", &t2, 31, FAMILY_TORRAND2, STATUS_FIRMWARE_INVALID, "(e2)\n"},
        {"torrand2 table past the end", &t2FarTable, 4096, FAMILY_TORRAND2, STATUS_FIRMWARE_INVALID,
         "getFWRevFromFile: Torrand firmware file invalid (stamp)\n"},
        {"torrand2 header past the end", &t2FarHeader, 4096, FAMILY_TORRAND2, STATUS_FIRMWARE_INVALID, "(stamp)\n"},
        {"qx2 without its checksum", &qx2NoPair, 4096, FAMILY_QX2, STATUS_IO_ERROR,
         "SSDUtil: Invalid QX2 firmware file."},
        {"qx2 without the model mark", &qx2NoMark, 4096, FAMILY_QX2, STATUS_IO_ERROR,
         "SSDUtil: Invalid QX2 firmware file."},
        {"qx2 one byte", &qx2, 1, FAMILY_QX2, STATUS_IO_ERROR, "SSDUtil: Invalid QX2 firmware file."},
        {"qx3 signature", &qx3Sig, 4096, FAMILY_QX3, STATUS_IO_ERROR, "SSDUtil: Invalid QX3 firmware file."},
        {"qx3 short", &qx3, 719, FAMILY_QX3, STATUS_IO_ERROR, "SSDUtil: Invalid QX3 firmware file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each short image is read from a buffer of exactly its size, so that the
        // sanitizer sees any read past it.
        std::vector<uint8_t> exact(c.img->begin(), c.img->begin() + static_cast<long>(c.size));
        const Rev r = revisionOf(exact, COMPONENT_NAND_CONTROLLER, c.family, c.size);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.rev, "");
        EXPECT_NE(ktest::logText().find(c.line), std::string::npos) << ktest::logText();
    }
    const std::vector<uint8_t> tiny(10, '1');
    EXPECT_EQ(revisionOf(tiny, COMPONENT_PCIE_BRIDGE, 1).status, STATUS_FIRMWARE_INVALID);
    EXPECT_EQ(revisionOf(tiny, COMPONENT_SAS_BRIDGE, 1, 11).status, STATUS_FIRMWARE_INVALID);
}

TEST(PadBuffer, GrowsToWholeSectorsWithZeros) {
    struct Case {
        uint64_t size, padded;
    } cases[] = {{1000, 1024}, {1024, 1024}, {1, 512}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto* img = static_cast<uint8_t*>(std::malloc(c.size ? c.size : 1));
        std::memset(img, 0xEE, c.size ? c.size : 1);
        uint64_t size = c.size;
        ktest::clearLog();
        ASSERT_EQ(SSDInterface::padBuffer(&img, &size, capture), STATUS_SUCCESS);
        EXPECT_EQ(size, c.padded);
        for (uint64_t i = 0; i < c.padded; ++i) ASSERT_EQ(img[i], i < c.size ? 0xEE : 0) << i;
        char line[96];
        std::snprintf(line, sizeof line, "padBuffer: bufSize= %lu, paddingSize = %lu\n",
                      static_cast<unsigned long>(c.padded), static_cast<unsigned long>(c.padded - c.size));
        EXPECT_EQ(ktest::logText(), line);
        std::free(img);
    }
    // An image that cannot grow is left as it was.
    auto* img = static_cast<uint8_t*>(std::malloc(16));
    uint8_t* const before = img;
    uint64_t huge = UINT64_MAX;
    EXPECT_EQ(SSDInterface::padBuffer(&img, &huge, nullptr), STATUS_NO_MEMORY);
    EXPECT_EQ(img, before);
    EXPECT_EQ(huge, UINT64_MAX);
    std::free(img);
    uint8_t* none = nullptr;
    uint64_t size = 100;
    EXPECT_EQ(SSDInterface::padBuffer(&none, &size, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(size, 100u);
}

namespace {

// Padded to the 40 characters of an IDENTIFY model field; the serial number below has the full 20.
const char kModel[] = "KRV SSD Ostrel 240GB                    ";
const char kSerial[] = "0123456789ABCDEF0123";
// As bytes, high byte first, this is 55 C2 E8 1A 01 02 03 04, the order in which the image holds
// it.
const uint16_t kWwn[4] = {0x55C2, 0xE81A, 0x0102, 0x0304};

// The outcome of one patch, with the patched copy of the image, so that a test can compare it with
// the original.
struct Fix {
    int status, followUp;
    std::vector<uint8_t> img;
};

Fix torrandFix(std::vector<uint8_t> img, const char* serial = kSerial, const uint16_t* wwn = kWwn) {
    int followUp = -1;
    ktest::clearLog();
    const int status = SSDInterface::doTorrandFix(img.data(), img.size(), kModel, serial, wwn, &followUp, capture);
    return {status, followUp, img};
}

std::vector<uint8_t> torrandImage(const char* rev = "2.50", bool factoryWwn = true) {
    auto img = fwtest::image(Kind::Torrand1, rev, 8191);  // odd: the last byte is a signed value
    if (factoryWwn) {
        const uint8_t w[4] = {0x55, 0xC2, 0xE8, 0x1A};  // the drive's first four WWN bytes
        std::memcpy(img.data() + fwtest::kTorrand1Header + 72, w, 4);
    }
    img.back() = 0x9C;
    return img;
}

std::string headerText(const std::vector<uint8_t>& img, size_t off, size_t n) {
    return std::string(reinterpret_cast<const char*>(img.data() + fwtest::kTorrand1Header + off), n);
}

// The first-generation Torrand loader's check: with the field at 32 taken as 0, the
// checksum of the first L bytes, an odd last byte added as a signed value, is the field.
bool torrandChecksumHolds(std::vector<uint8_t> img) {
    const size_t len = img[28] | img[29] << 8 | img[30] << 16 | static_cast<size_t>(img[31]) << 24;
    const uint16_t stored = static_cast<uint16_t>(img[32] | img[33] << 8);
    img[32] = img[33] = 0;
    long long sum = 0;
    size_t i = 0;
    for (; i + 1 < len; i += 2) sum += img[i] | img[i + 1] << 8;
    if (i < len) sum += static_cast<signed char>(img[i]);
    if (sum < 0) sum += 0xFFFF;
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum) == stored;
}

}  // namespace

TEST(TorrandFix, FactoryIdentityIsReplacedFromTheRandomSource) {
    const auto img = torrandImage();
    std::set<std::string> serials;
    for (int run = 0; run < 2; ++run) {
        const Fix f = torrandFix(img);
        ASSERT_EQ(f.status, STATUS_SUCCESS) << ktest::logText();
        EXPECT_EQ(f.followUp, 0);
        EXPECT_EQ(ktest::logText(), "TorrandFix: Applying fix\nTorrandFix: Patching firmware\n");
        const std::string serial = headerText(f.img, 12, 20);
        EXPECT_EQ(serial.substr(0, 4), "KRV-");
        EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 4), std::string::npos) << serial;
        serials.insert(serial);
        // WWN: bytes 0-2 kept, byte 3 keeps its bits, 4-7 drawn.
        const uint8_t* wwn = f.img.data() + fwtest::kTorrand1Header + 72;
        EXPECT_EQ(wwn[0], 0x55);
        EXPECT_EQ(wwn[1], 0xC2);
        EXPECT_EQ(wwn[2], 0xE8);
        EXPECT_EQ(wwn[3] & 0xF0, 0x10);
        EXPECT_EQ(wwn[3] & 0x1A, 0x1A);
        EXPECT_EQ(headerText(f.img, 40, 16), std::string(kModel, 16));
        EXPECT_EQ(f.img[fwtest::kTorrand1Header + 70], 0);
        EXPECT_TRUE(torrandChecksumHolds(f.img));
    }
    // Two drives patched at the same moment get different serial numbers.
    EXPECT_EQ(serials.size(), 2u);
}

TEST(TorrandFix, DriveIdentityKeptWhenAlreadyFixedOrNotFactory) {
    for (bool kept : {true, false}) {
        SCOPED_TRACE(kept);
        // A drive that already has a KRV- serial, or an image without the drive's WWN.
        const Fix f = kept ? torrandFix(torrandImage("1.13"), "KRV-00112233445566BB")
                           : torrandFix(torrandImage("3.12X", false));
        ASSERT_EQ(f.status, STATUS_SUCCESS);
        EXPECT_EQ(f.followUp, 1);  // header revisions 1.13 and 3.12
        EXPECT_EQ(ktest::logText(), "TorrandFix: Patching firmware\n");
        EXPECT_EQ(headerText(f.img, 12, 20), kept ? "KRV-00112233445566BB" : kSerial);
        const uint8_t wwn[8] = {0x55, 0xC2, 0xE8, 0x1A, 0x01, 0x02, 0x03, 0x04};
        EXPECT_EQ(headerText(f.img, 72, 8), std::string(reinterpret_cast<const char*>(wwn), 8));
        EXPECT_TRUE(torrandChecksumHolds(f.img));
    }
}

TEST(TorrandFix, ShortAndHostileImagesAreLeftUntouched) {
    using fwtest::put32;
    const auto good = torrandImage();
    auto headerPastEnd = good;
    put32(headerPastEnd, 12, static_cast<uint32_t>(good.size() - 79));  // WWN would end past the image
    auto headerWraps = good;
    put32(headerWraps, 12, 0xFFFFFFF0);
    auto lengthPastEnd = good;
    put32(lengthPastEnd, 28, static_cast<uint32_t>(good.size() + 1));
    auto stamp = good;
    put32(stamp, fwtest::kTorrand1Header, 0xE0030CC3);
    auto magic = good;
    magic[0] ^= 1;
    const std::vector<uint8_t> tooShort(good.begin(), good.begin() + 15);

    struct Case {
        const char* what;
        const std::vector<uint8_t>* img;
        int status;
        const char* line;
    } cases[] = {
        {"header past the end", &headerPastEnd, STATUS_FIRMWARE_INVALID, "Torrand firmware file invalid (sig)\n"},
        {"header offset wraps", &headerWraps, STATUS_FIRMWARE_INVALID, "Torrand firmware file invalid (sig)\n"},
        {"length past the end", &lengthPastEnd, STATUS_FIRMWARE_INVALID, "Torrand firmware file invalid (sig)\n"},
        {"header stamp", &stamp, STATUS_FIRMWARE_INVALID, "Torrand firmware file invalid (sig)\n"},
        {"signature", &magic, STATUS_IO_ERROR, "doTorrandFix: Invalid data buffer\n"},
        {"no header offset", &tooShort, STATUS_IO_ERROR, "doTorrandFix: Invalid data buffer\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Fix f = torrandFix(*c.img);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.followUp, 0);
        EXPECT_EQ(ktest::logText(), c.line);
        EXPECT_EQ(f.img, *c.img);
    }
    int followUp = -1;
    ktest::clearLog();
    EXPECT_EQ(SSDInterface::doTorrandFix(nullptr, 0, kModel, kSerial, kWwn, &followUp, capture), STATUS_IO_ERROR);
    EXPECT_EQ(ktest::logText(), "doTorrandFix: Empty data buffer\n");
    EXPECT_EQ(followUp, 0);
}

namespace {

struct Stamp {
    int status;
    std::vector<uint8_t> img;
};

Stamp stamp(std::vector<uint8_t> img, const char* model = kModel) {
    const IdentifyData id = identifyWithModel(model);
    ktest::clearLog();
    const int status = SSDInterface::stampModelIntoImage(img.data(), img.size(), &id, capture);
    return {status, img};
}

uint16_t containerSum(const std::vector<uint8_t>& img, size_t at) {
    // The container stores its checksum at bytes 16 and 17, low byte first.
    return static_cast<uint16_t>(img[at + 16] | img[at + 17] << 8);
}

}  // namespace

TEST(ModelStamp, ModelWrittenAndContainerChecksumRenewed) {
    const auto img = fwtest::image(Kind::QX2, "QX20107", 8192);
    const Stamp s = stamp(img);
    ASSERT_EQ(s.status, STATUS_SUCCESS) << ktest::logText();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.img.data() + fwtest::kQx2Model), 41),
              std::string(kModel) + std::string(1, '\0'));
    // The container checksum covers the stamped model again.
    const size_t body = fwtest::kQx2Container + 36;
    EXPECT_EQ(containerSum(s.img, fwtest::kQx2Container), SSDUtil::checksum16(s.img.data() + body, 8192 - body));
    EXPECT_NE(containerSum(s.img, fwtest::kQx2Container), containerSum(img, fwtest::kQx2Container));
    // Everything else is as it was.
    for (size_t i = 0; i < img.size(); ++i) {
        if (i >= fwtest::kQx2Model && i < fwtest::kQx2Model + 41) continue;
        if (i == fwtest::kQx2Container + 16 || i == fwtest::kQx2Container + 17) continue;
        ASSERT_EQ(s.img[i], img[i]) << i;
    }
    // A stamped image has no mark left to stamp.
    EXPECT_EQ(stamp(s.img).status, STATUS_FIRMWARE_INVALID);
    EXPECT_EQ(ktest::logText(), "Invalid fw file (2)\n");
}

TEST(ModelStamp, ContainerLengthPastTheImageIsCutAtItsEnd) {
    auto img = fwtest::image(Kind::QX2, "QX2", 4096);
    // A length far past the image: the checked range ends at the image's end, where the
    // writer's checksum already ends.
    fwtest::put32(img, fwtest::kQx2Container + 24, 0xFFFFFF00);
    EXPECT_EQ(stamp(img).status, STATUS_SUCCESS) << ktest::logText();
    // Shorter than the image, but still more than what follows B.
    fwtest::put32(img, fwtest::kQx2Container + 24, 4096 - 36);
    EXPECT_EQ(stamp(img).status, STATUS_SUCCESS) << ktest::logText();
}

TEST(ModelStamp, HostileImagesAreRefusedUntouched) {
    const auto good = fwtest::image(Kind::QX2, "QX2", 4096);
    auto noSig = good;
    noSig[fwtest::kQx2Container + 5] ^= 1;
    auto badSum = good;
    badSum[fwtest::kQx2Container + 16] ^= 1;
    auto noMark = good;
    noMark[fwtest::kQx2Model + 3] = 'x';
    fwtest::resealContainer(noMark, fwtest::kQx2Container);
    // The mark 20 bytes before the end: the 41-byte model would run past it.
    auto markAtEnd = good;
    std::memcpy(markAtEnd.data() + fwtest::kQx2Model, "VELLORAN QUESSEX", 16);
    std::memcpy(markAtEnd.data() + 4096 - 20, "VELLORAN QUESSEL", 16);
    fwtest::resealContainer(markAtEnd, fwtest::kQx2Container);
    // A mark whose 41 bytes would run over the container header.
    auto markOverHeader = good;
    std::memcpy(markOverHeader.data() + fwtest::kQx2Model, "VELLORAN QUESSEX", 16);
    std::memcpy(markOverHeader.data() + fwtest::kQx2Container - 23, "VELLORAN QUESSEL", 16);
    fwtest::resealContainer(markOverHeader, fwtest::kQx2Container);
    const std::vector<uint8_t> sigAtEnd(good.begin() + fwtest::kQx2Container,
                                        good.begin() + fwtest::kQx2Container + 30);
    struct Case {
        const char* what;
        const std::vector<uint8_t>* img;
        const char* line;
    } cases[] = {
        {"no signature", &noSig, "Invalid fw file (0)\n"},
        {"checksum", &badSum, "Invalid fw file (1)\n"},
        {"container header cut off", &sigAtEnd, "Invalid fw file (1)\n"},
        {"no mark", &noMark, "Invalid fw file (2)\n"},
        {"mark at the end", &markAtEnd, "Invalid fw file (2)\n"},
        {"mark over the container header", &markOverHeader, "Invalid fw file (2)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Stamp s = stamp(*c.img);
        EXPECT_EQ(s.status, STATUS_FIRMWARE_INVALID);
        EXPECT_EQ(ktest::logText(), c.line);
        EXPECT_EQ(s.img, *c.img);
    }
}
