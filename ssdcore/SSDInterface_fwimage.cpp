// Image-side firmware operations run before a download: the revision an image carries,
// padding to whole sectors, the first-generation Torrand patch and the QX2 model stamp.
//
// Images come from files the user picks and from servers, so every offset and length
// read out of one is checked against the image size before it is used.
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ssdcore/SFUtil.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/family/family_traits.h"

namespace {

// Image formats by controller family (all integers little-endian).
constexpr uint64_t kRevisionLen = 8;
constexpr uint64_t kSandForceRevisionOffset = 256;
constexpr uint32_t kTorrand1Magic = 0x704C37DF;
constexpr uint32_t kTorrand1Stamp = 0xE0030CC2;
constexpr uint64_t kTorrand1HeaderPtr = 12;   // u32: offset of the header
constexpr uint64_t kTorrand1LengthPtr = 28;   // u32: bytes the checksum covers
constexpr uint64_t kTorrand1Checksum = 32;    // u16
constexpr uint32_t kTorrand2Magic = 0x926E543C;
constexpr uint32_t kTorrand2TableStamp = 0x641FDA28;
constexpr uint64_t kTorrand2TablePtr = 28;    // u32: offset of the table; its next u32 is the header's
constexpr uint64_t kHeaderRevision = 32;      // in the Torrand headers
// First-generation Torrand header fields the patch writes.
constexpr uint64_t kHdrSerial = 12, kHdrSerialLen = 20;
constexpr uint64_t kHdrModel = 40, kHdrModelLen = 16;
constexpr uint64_t kHdrFlags = 70;            // u16 whose low byte the patch clears
constexpr uint64_t kHdrWwn = 72, kHdrWwnLen = 8;
constexpr uint64_t kTorrand1HeaderLen = kHdrWwn + kHdrWwnLen;
// QX2/QX3 container: signature, u16 checksum at +16, u32 length at +24, data from +36.
constexpr uint8_t kContainerSignature[16] = {0x28, 0x01, 0x76, 0x34, 0xCC, 0xFF, 0xEE, 0xDD,
                                             0x55, 0xFF, 0x33, 0xEE, 0x85, 0x34, 0x82, 0x53};
constexpr uint64_t kContainerChecksum = 16, kContainerLength = 24, kContainerData = 36;
constexpr char kQx2ModelMark[] = "VELLORAN QUESSEL";
constexpr uint64_t kQx2ModelMarkLen = sizeof kQx2ModelMark - 1;
constexpr uint64_t kQx2ModelField = 41;       // 40 characters and a zero
constexpr uint64_t kQx3RevisionOffset = 712;
// Bridge images: version characters.
constexpr uint64_t kPcieVersionBytes[3] = {6, 8, 10};
constexpr uint64_t kSasVersionOffset = 9;

constexpr uint64_t kSector = 512;

// True when [offset, offset + len) lies inside an image of size bytes.
bool inside(uint64_t size, uint64_t offset, uint64_t len) { return offset <= size && len <= size - offset; }

uint32_t u32At(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The checksum of the Torrand patch: as SSDUtil::checksum16, but a final odd byte is
// added to the running sum as a signed 8-bit value (0x80 adds -128, which in the
// folded sum is one less than adding 0xFF80). A sum below zero, possible only when
// the range holds just that byte, is taken modulo 0xFFFF as ones' complement has it.
uint16_t torrandChecksum(const uint8_t* data, uint64_t length) {
    int64_t sum = 0;
    uint64_t i = 0;
    for (; i + 1 < length; i += 2) sum += data[i] | data[i + 1] << 8;  // below 2^47 for a u32 length
    if (i < length) sum += static_cast<int8_t>(data[i]);
    while (sum < 0) sum += 0xFFFF;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

int torrand1Revision(const uint8_t* img, uint64_t size, char* rev, LogCallback log) {
    const uint32_t sig = size >= 4 ? u32At(img) : 0;
    log(3, "Sig: %x\n", sig);
    if (sig != kTorrand1Magic || !inside(size, kTorrand1HeaderPtr, 4)) {
        log(0, "getFWRevFromFile: Invalid firmware file(e1)\n");
        return STATUS_FIRMWARE_INVALID;
    }
    const uint64_t hdr = u32At(img + kTorrand1HeaderPtr);
    if (!inside(size, hdr, kHeaderRevision + kRevisionLen) || u32At(img + hdr) != kTorrand1Stamp) {
        log(0, "getFWRevFromFile: Torrand firmware file invalid (stamp)\n");
        return STATUS_FIRMWARE_INVALID;
    }
    std::memcpy(rev, img + hdr + kHeaderRevision, kRevisionLen);
    return STATUS_SUCCESS;
}

int torrand2Revision(const uint8_t* img, uint64_t size, char* rev, LogCallback log) {
    if (size < 4 || u32At(img) != kTorrand2Magic || !inside(size, kTorrand2TablePtr, 4)) {
        log(0, "getFWRevFromFile: Invalid firmware file(e2)\n");
        return STATUS_FIRMWARE_INVALID;
    }
    const uint64_t table = u32At(img + kTorrand2TablePtr);
    const bool tableInside = inside(size, table, 8);
    const uint32_t stamp = tableInside ? u32At(img + table) : 0;
    const uint64_t hdr = tableInside ? u32At(img + table + 4) : 0;
    if (stamp != kTorrand2TableStamp || !inside(size, hdr, kHeaderRevision + kRevisionLen)) {
        log(0, "getFWRevFromFile: Torrand firmware file invalid (stamp)\n");
        return STATUS_FIRMWARE_INVALID;
    }
    log(3, "Sig: %x\n", stamp);
    std::memcpy(rev, img + hdr + kHeaderRevision, kRevisionLen);
    return STATUS_SUCCESS;
}

// The 8 bytes before the first model mark, in an image that carries a byte pair equal
// to its own checksum.
int qx2Revision(const uint8_t* img, uint64_t size, char* rev, LogCallback log) {
    const uint32_t len = static_cast<uint32_t>(size);  // the checksum covers the size's low 32 bits
    const uint16_t sum = SSDUtil::checksum16(img, len);
    const uint8_t pair[2] = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8)};
    const uint64_t mark = SSDUtil::findBytes(img, len, pair, 2) == FINDBYTES_NONE
                              ? FINDBYTES_NONE
                              : SSDUtil::findBytes(img, len, reinterpret_cast<const uint8_t*>(kQx2ModelMark),
                                                   kQx2ModelMarkLen);
    if (mark == FINDBYTES_NONE || mark < kRevisionLen) {
        log(0, "SSDUtil: Invalid QX2 firmware file.");
        return STATUS_IO_ERROR;
    }
    std::memcpy(rev, img + mark - kRevisionLen, kRevisionLen);
    return STATUS_SUCCESS;
}

int qx3Revision(const uint8_t* img, uint64_t size, char* rev, LogCallback log) {
    if (!inside(size, kQx3RevisionOffset, kRevisionLen) ||
        std::memcmp(img, kContainerSignature, sizeof kContainerSignature) != 0) {
        log(0, "SSDUtil: Invalid QX3 firmware file.");
        return STATUS_IO_ERROR;
    }
    // Up to the first zero byte.
    for (uint64_t i = 0; i < kRevisionLen && img[kQx3RevisionOffset + i]; ++i)
        rev[i] = static_cast<char>(img[kQx3RevisionOffset + i]);
    return STATUS_SUCCESS;
}

int nandRevision(const uint8_t* img, uint64_t size, int family, char* rev, LogCallback log) {
    const kfamily::FamilyTraits* traits = kfamily::find(static_cast<uint16_t>(family));
    if (!traits) return STATUS_DEV_NOT_SUPPORTED;
    switch (traits->image) {
        case kfamily::ImageFormat::SandForce:
        case kfamily::ImageFormat::SandForceSwapped:
            if (!inside(size, kSandForceRevisionOffset, kRevisionLen)) {
                log(0, "getFWRevFromFile: Invalid firmware file size\n");
                return STATUS_FIRMWARE_INVALID;
            }
            std::memcpy(rev, img + kSandForceRevisionOffset, kRevisionLen);
            if (traits->image == kfamily::ImageFormat::SandForceSwapped)
                for (uint64_t i = 0; i < kRevisionLen; i += 2) SFUtil::swap16(reinterpret_cast<uint8_t*>(rev + i));
            return STATUS_SUCCESS;
        case kfamily::ImageFormat::Torrand1:
            return torrand1Revision(img, size, rev, log);
        case kfamily::ImageFormat::Torrand2:
            return torrand2Revision(img, size, rev, log);
        case kfamily::ImageFormat::Qx2:
            return qx2Revision(img, size, rev, log);
        case kfamily::ImageFormat::Qx3:
            return qx3Revision(img, size, rev, log);
    }
    return STATUS_DEV_NOT_SUPPORTED;
}

// "x.y.z" of a bridge image's three version characters.
int bridgeRevision(const uint8_t* img, uint64_t size, int type, char* rev, LogCallback log) {
    uint8_t v[3];
    if (type == COMPONENT_PCIE_BRIDGE) {
        if (!inside(size, kPcieVersionBytes[2], 1)) {
            log(0, "getFWRevFromFile: Invalid bridge firmware file size\n");
            return STATUS_FIRMWARE_INVALID;
        }
        for (int i = 0; i < 3; ++i) v[i] = static_cast<uint8_t>((img[kPcieVersionBytes[i]] & 0x0F) + '0');
    } else {
        if (!inside(size, kSasVersionOffset, 3)) {
            log(0, "getFWRevFromFile: Invalid bridge firmware file size\n");
            return STATUS_FIRMWARE_INVALID;
        }
        std::memcpy(v, img + kSasVersionOffset, 3);
    }
    const char out[5] = {static_cast<char>(v[0]), '.', static_cast<char>(v[1]), '.', static_cast<char>(v[2])};
    std::memcpy(rev, out, sizeof out);
    return STATUS_SUCCESS;
}

// n bytes from the system's random source; false when it cannot give them.
bool randomBytes(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

// A uniform index below 46 from the random source (bytes of 230 and above are drawn
// again, so that no character is favoured beyond the alphabet's own weighting).
bool randomIndex46(uint8_t* index) {
    uint8_t b;
    do {
        if (!randomBytes(&b, 1)) return false;
    } while (b >= 230);
    *index = static_cast<uint8_t>(b % 46);
    return true;
}

}  // namespace

int SSDInterface::getFWRevFromFile(const uint8_t* image, uint64_t size, const VendorComponent* component, char* rev,
                                   LogCallback log) {
    log = klog::orSilent(log);
    if (rev) std::memset(rev, 0, FW_REV_FROM_FILE_SIZE);
    if (!image || !component || !rev) return STATUS_INVALID_PARAMETER;
    switch (component->type) {
        case COMPONENT_NAND_CONTROLLER:
            return nandRevision(image, size, component->familyValue(), rev, log);
        case COMPONENT_PCIE_BRIDGE:
        case COMPONENT_SAS_BRIDGE:
            if (component->familyValue() != 1) return STATUS_DEV_NOT_SUPPORTED;
            return bridgeRevision(image, size, component->type, rev, log);
        default:
            return STATUS_SUCCESS;
    }
}

int SSDInterface::padBuffer(uint8_t** image, uint64_t* size, LogCallback log) {
    log = klog::orSilent(log);
    if (!image || !*image || !size) return STATUS_INVALID_PARAMETER;
    const uint64_t padding = (kSector - *size % kSector) % kSector;
    if (padding > UINT64_MAX - *size) return STATUS_NO_MEMORY;
    const uint64_t padded = *size + padding;
    if (padding) {
        // realloc leaves the image as it was when it fails.
        auto* grown = static_cast<uint8_t*>(std::realloc(*image, padded));
        if (!grown) {
            log(0, "padBuffer: could not grow the image to %lu bytes\n", static_cast<unsigned long>(padded));
            return STATUS_NO_MEMORY;
        }
        std::memset(grown + *size, 0, padding);
        *image = grown;
        *size = padded;
    }
    log(2, "padBuffer: bufSize= %lu, paddingSize = %lu\n", static_cast<unsigned long>(padded),
        static_cast<unsigned long>(padding));
    return STATUS_SUCCESS;
}

int SSDInterface::doTorrandFix(uint8_t* image, uint64_t size, const char* model, const char* serial,
                               const uint16_t wwnWords[4], int* needsFollowUp, LogCallback log) {
    log = klog::orSilent(log);
    if (needsFollowUp) *needsFollowUp = 0;
    if (!image) {
        log(0, "doTorrandFix: Empty data buffer\n");
        return STATUS_IO_ERROR;
    }
    if (!model || !serial || !wwnWords || !needsFollowUp) return STATUS_INVALID_PARAMETER;
    if (!inside(size, kTorrand1HeaderPtr, 4) || u32At(image) != kTorrand1Magic) {
        log(0, "doTorrandFix: Invalid data buffer\n");
        return STATUS_IO_ERROR;
    }
    // Everything the patch reads or writes lies inside the image, or nothing is touched.
    const uint64_t hdr = u32At(image + kTorrand1HeaderPtr);
    const uint64_t covered = inside(size, kTorrand1LengthPtr, 4) ? u32At(image + kTorrand1LengthPtr) : UINT64_MAX;
    if (!inside(size, hdr, kTorrand1HeaderLen) || u32At(image + hdr) != kTorrand1Stamp ||
        !inside(size, kTorrand1Checksum, 2) || covered > size) {
        log(0, "Torrand firmware file invalid (sig)\n");
        return STATUS_FIRMWARE_INVALID;
    }
    uint8_t* h = image + hdr;
    if (std::memcmp(h + kHeaderRevision, "1.13", 4) == 0 || std::memcmp(h + kHeaderRevision, "3.12", 4) == 0)
        *needsFollowUp = 1;

    char newSerial[kHdrSerialLen];
    std::memcpy(newSerial, serial, kHdrSerialLen);
    uint8_t wwn[kHdrWwnLen];
    for (int i = 0; i < 4; ++i) {
        wwn[2 * i] = static_cast<uint8_t>(wwnWords[i] >> 8);
        wwn[2 * i + 1] = static_cast<uint8_t>(wwnWords[i]);
    }
    if (std::memcmp(serial, "KRV-", 4) != 0 && std::memcmp(h + kHdrWwn, wwn, 4) == 0) {
        log(3, "TorrandFix: Applying fix\n");
        // Drawn from the system's random source: two drives patched at the same moment
        // must not end up with the same serial number and WWN.
        static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        static_assert(sizeof kAlphabet - 1 == 46, "46-character serial alphabet");
        char drawn[kHdrSerialLen];
        std::memcpy(drawn, "KRV-", 4);
        uint8_t bits[5];
        bool ok = randomBytes(bits, sizeof bits);
        for (uint64_t i = 4; ok && i < kHdrSerialLen; ++i) {
            uint8_t index = 0;
            ok = randomIndex46(&index);
            drawn[i] = kAlphabet[index];
        }
        if (!ok) {
            log(0, "doTorrandFix: no random data from the system\n");
            return STATUS_IO_ERROR;
        }
        std::memcpy(newSerial, drawn, kHdrSerialLen);
        wwn[3] = static_cast<uint8_t>(wwn[3] | (bits[0] & 0x0F));
        std::memcpy(wwn + 4, bits + 1, 4);
    }

    log(3, "TorrandFix: Patching firmware\n");
    std::memcpy(h + kHdrSerial, newSerial, kHdrSerialLen);
    std::memcpy(h + kHdrWwn, wwn, kHdrWwnLen);
    std::memcpy(h + kHdrModel, model, kHdrModelLen);
    h[kHdrFlags] = 0;  // low byte of the u16

    putU16(image + kTorrand1Checksum, 0);
    putU16(image + kTorrand1Checksum, torrandChecksum(image, covered));
    return STATUS_SUCCESS;
}

int SSDInterface::stampModelIntoImage(uint8_t* image, uint64_t size, const IdentifyData* id, LogCallback log) {
    log = klog::orSilent(log);
    if (!image || !id) return STATUS_INVALID_PARAMETER;
    const uint32_t len32 = size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
    const uint64_t sig = SSDUtil::findBytes(image, len32, kContainerSignature, sizeof kContainerSignature);
    if (sig == FINDBYTES_NONE) {
        log(0, "Invalid fw file (0)\n");
        return STATUS_FIRMWARE_INVALID;
    }
    if (!inside(size, sig, kContainerData)) {
        log(0, "Invalid fw file (1)\n");
        return STATUS_FIRMWARE_INVALID;
    }
    // The checked range ends at the image's end, whatever length the container names.
    const uint64_t from = sig + kContainerData;
    uint64_t len = u32At(image + sig + kContainerLength);
    if (len > size - from) len = size - from;
    if (u16At(image + sig + kContainerChecksum) != SSDUtil::checksum16(image + from, len)) {
        log(0, "Invalid fw file (1)\n");
        return STATUS_FIRMWARE_INVALID;
    }
    const uint64_t mark =
        SSDUtil::findBytes(image, len32, reinterpret_cast<const uint8_t*>(kQx2ModelMark), kQx2ModelMarkLen);
    // The model field may not run over the container header it is checksummed under.
    const bool overHeader = mark != FINDBYTES_NONE && mark < sig + kContainerData && sig < mark + kQx2ModelField;
    if (mark == FINDBYTES_NONE || !inside(size, mark, kQx2ModelField) || overHeader) {
        log(0, "Invalid fw file (2)\n");
        return STATUS_FIRMWARE_INVALID;
    }
    char model[MODEL_STR_SIZE] = {};
    SSDUtil::getModelStr(id, model, log);
    std::memcpy(image + mark, model, kQx2ModelField - 1);
    image[mark + kQx2ModelField - 1] = 0;
    putU16(image + sig + kContainerChecksum, SSDUtil::checksum16(image + from, len));
    return STATUS_SUCCESS;
}
