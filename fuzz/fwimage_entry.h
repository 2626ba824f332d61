// Fuzz entry for the image-side firmware operations, shared by the libFuzzer target
// (fwimage_fuzz.cpp) and the unit test that runs it over the corpus in every build.
// Header-only so that both link it without another library.
//
// Input: a kind byte (low three bits: 0 SandForce 1, 1 SandForce 2, 2 Torrand 1,
// 3 Torrand 2, 4 QX2, 5 QX3, 6 PCIe-SATA bridge BIOS, 7 SAS bridge), then the image.
// The revision is read as that kind; the Torrand patch, the QX2 model stamp and the
// padding run on every image, each on a copy of exactly the image's size, so the
// sanitizers see any access outside it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/format_log.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"

namespace kfuzz {

// The drive the Torrand patch targets: its WWN starts with four zero bytes, as an
// image's unpatched header does, so that the fix path is reached.
inline constexpr char kFwFuzzModel[] = "KRV SSD Fuzz Target 240GB               ";
inline constexpr char kFwFuzzSerial[] = "FUZZ0000000000000001";
inline constexpr uint16_t kFwFuzzWwn[4] = {0x0000, 0x0000, 0x1234, 0x5678};

inline uint32_t fwLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The first-generation Torrand loader's check, written apart from the patch: with the
// field at 32 taken as 0, the checksum of the first L bytes (an odd last byte added
// as a signed 8-bit value, so 0x80 takes 128 off) is the field.
inline bool torrandChecksumHolds(std::vector<uint8_t> img) {
    const uint64_t len = fwLe32(img.data() + 28);
    if (len > img.size()) return false;
    const uint16_t stored = uint16_t(img[32] | img[33] << 8);
    img[32] = img[33] = 0;
    int64_t sum = 0;
    uint64_t i = 0;
    for (; i + 1 < len; i += 2) sum += int64_t(img[i] | img[i + 1] << 8);
    if (i < len) sum += int8_t(img[i]);
    if (sum < 0) sum += 0xFFFF;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum) == stored;
}

inline int fwRevisionOne(const std::vector<uint8_t>& img, int kind, int* status) {
    VendorComponent c{};
    c.family[0] = 1;
    if (kind < 6) {
        c.type = COMPONENT_NAND_CONTROLLER;
        c.family[0] = uint8_t(kind + 1);
    } else {
        c.type = kind == 6 ? COMPONENT_PCIE_BRIDGE : COMPONENT_SAS_BRIDGE;
    }
    char rev[FW_REV_FROM_FILE_SIZE + 1];
    std::memset(rev, 0x5A, sizeof rev);
    // A buffer that is never null, even for an empty image.
    static const uint8_t kNone[1] = {0};
    *status = SSDInterface::getFWRevFromFile(img.empty() ? kNone : img.data(), img.size(), &c, rev, formattingLog);
    if (rev[FW_REV_FROM_FILE_SIZE - 1] != 0 || rev[FW_REV_FROM_FILE_SIZE] != 0x5A) return -1;
    if (*status != STATUS_SUCCESS && rev[0] != 0) return -1;
    const int s = *status;
    return s == 0 || s == 10 || s == 14 || s == 28 ? 0 : -1;
}

inline int fwTorrandOne(const std::vector<uint8_t>& img, int* status) {
    std::vector<uint8_t> out = img;
    int followUp = -1;
    *status = SSDInterface::doTorrandFix(out.empty() ? nullptr : out.data(), out.size(), kFwFuzzModel,
                                         kFwFuzzSerial, kFwFuzzWwn, &followUp, formattingLog);
    if (followUp != 0 && followUp != 1) return -1;
    if (*status != STATUS_SUCCESS) return (*status == 14 || *status == 28) && out == img ? 0 : -1;
    // The loader would take it; only header fields and the checksum changed.
    return torrandChecksumHolds(out) ? 0 : -1;
}

inline int fwStampOne(const std::vector<uint8_t>& img, int* status) {
    std::vector<uint8_t> out = img;
    IdentifyData id{};
    for (int i = 0; i < 40; i += 2) {
        id.bytes[54 + i] = uint8_t(kFwFuzzModel[i + 1]);
        id.bytes[55 + i] = uint8_t(kFwFuzzModel[i]);
    }
    static uint8_t none[1];
    *status = SSDInterface::stampModelIntoImage(out.empty() ? none : out.data(), out.size(), &id, formattingLog);
    if (*status != STATUS_SUCCESS) return *status == 14 && out == img ? 0 : -1;
    // The model and its zero byte stand in the image.
    const uint8_t* end = out.data() + out.size();
    for (const uint8_t* p = out.data(); p + 41 <= end; ++p)
        if (std::memcmp(p, kFwFuzzModel, 40) == 0 && p[40] == 0) return 0;
    return -1;
}

inline int fwPadOne(const std::vector<uint8_t>& img) {
    uint64_t size = img.size();
    auto* buf = static_cast<uint8_t*>(std::malloc(img.empty() ? 1 : img.size()));
    if (!buf) return 0;
    if (!img.empty()) std::memcpy(buf, img.data(), img.size());
    int rc = SSDInterface::padBuffer(&buf, &size, formattingLog) == STATUS_SUCCESS ? 0 : -1;
    if (rc == 0 && (size % 512 != 0 || size < img.size() || size >= img.size() + 512)) rc = -1;
    for (uint64_t i = 0; rc == 0 && i < size; ++i)
        if (buf[i] != (i < img.size() ? img[i] : 0)) rc = -1;
    std::free(buf);
    return rc;
}

// The three statuses folded into one outcome (>= 0), or -1 when an operation broke
// one of its promises.
inline int fwImageOne(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int kind = data[0] & 7;
    const std::vector<uint8_t> img(data + 1, data + size);
    int rev = 0, fix = 0, stamp = 0;
    if (fwRevisionOne(img, kind, &rev) < 0 || fwTorrandOne(img, &fix) < 0 || fwStampOne(img, &stamp) < 0 ||
        fwPadOne(img) < 0)
        return -1;
    return rev * 10000 + fix * 100 + stamp;
}

}  // namespace kfuzz
