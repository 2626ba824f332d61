// DOWNLOAD MICROCODE (ACS-2 7.10) as each controller family takes it: the subcommands
// and their order, the segment limits of words 234/235, the assembled image checked
// the way the family's firmware loader checks it, and the revision it then reports.
//
//   SandForce 1/2   03h segments; the image ends with a segment below the minimum or
//                   when the host turns to another command.
//   Torrand 1       F1h first, F2h middle, F3h last; one F1h segment holding the whole
//                   image (its length at offset 28) is complete.
//   Torrand 2       F1h first (F3h if also last), F0h middle, F2h last; at most 256
//                   blocks a segment.
//   QX2             07h, the whole image in one command.
//   QX3             03h segments; complete when the container length is reached.
// A segment out of order, over the limit, with the wrong subcommand or a failed image
// check is aborted and the download is forgotten: the old firmware stays.
#include <algorithm>
#include <cstring>

#include "ssdcore/platform/sim/ata_device.h"

namespace ksim {
namespace {

constexpr uint32_t kTorrand1Magic = 0x704C37DF;
constexpr uint32_t kTorrand1Stamp = 0xE0030CC2;
constexpr uint32_t kTorrand2Magic = 0x926E543C;
constexpr uint32_t kTorrand2Table = 0x641FDA28;
constexpr uint32_t kContainerMagic[4] = {0x34760128, 0xDDEEFFCC, 0xEE33FF55, 0x53823485};
constexpr size_t kSandForceMinImage = 100000;
constexpr size_t kMaxStagedImage = 64u << 20;  // what a loader sets aside at most up front

uint32_t u32At(const std::vector<uint8_t>& v, size_t off) {
    if (off + 4 > v.size()) return 0;
    return static_cast<uint32_t>(v[off] | v[off + 1] << 8 | v[off + 2] << 16) | static_cast<uint32_t>(v[off + 3]) << 24;
}

uint16_t u16At(const std::vector<uint8_t>& v, size_t off) {
    if (off + 2 > v.size()) return 0;
    return static_cast<uint16_t>(v[off] | v[off + 1] << 8);
}

// RFC 1071 ones' complement checksum over little-endian 16-bit words, every carry
// folded back (images run to megabytes, past what a 32-bit sum holds).
uint16_t onesComplement(const uint8_t* p, size_t n, bool signedOdd) {
    uint64_t sum = 0;
    size_t i = 0;
    // Eight bytes at a time: 2^16 is 1 modulo 0xFFFF, so the sum of 32-bit little-endian
    // words folds to the same value as the sum of their 16-bit halves (RFC 1071 1.2).
    for (; i + 7 < n; i += 8) {
        uint64_t lo = 0, hi = 0;
        for (int b = 3; b >= 0; --b) {
            lo = lo << 8 | p[i + static_cast<size_t>(b)];
            hi = hi << 8 | p[i + 4 + static_cast<size_t>(b)];
        }
        sum += lo + hi;
    }
    for (; i + 1 < n; i += 2) sum += static_cast<uint64_t>(p[i] | p[i + 1] << 8);
    if (i < n) {
        // The Torrand loader takes its last odd byte as a signed char: 0x80..0xFF take
        // 128..1 off the sum (wrapping through 0xFFFF only when the sum is smaller).
        const unsigned drop = 0x100u - p[i];
        if (!signedOdd || p[i] < 0x80) sum += p[i];
        else if (sum >= drop) sum -= drop;
        else sum += 0xFFFFu - drop;
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::string revisionAt(const std::vector<uint8_t>& v, size_t off) {
    std::string r;
    for (size_t i = 0; i < 8 && off + i < v.size() && v[off + i]; ++i) r.push_back(static_cast<char>(v[off + i]));
    return r;
}

bool hasContainerMagic(const std::vector<uint8_t>& v, size_t off) {
    for (int i = 0; i < 4; ++i)
        if (u32At(v, off + 4 * static_cast<size_t>(i)) != kContainerMagic[i]) return false;
    return off + 16 <= v.size();
}

// The container of QX2/QX3 images: u16 checksum at +16 over L bytes from +36, L at +24.
bool containerValid(const std::vector<uint8_t>& v, size_t sig) {
    if (sig + 36 > v.size()) return false;
    size_t len = u32At(v, sig + 24);
    if (sig + 36 + len > v.size()) len = v.size() - sig - 36;
    return u16At(v, sig + 16) == onesComplement(v.data() + sig + 36, len, false);
}

std::string trimmedOf(const uint8_t* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

}  // namespace

// Checks the assembled image and takes its revision (and, for Torrand 1, the identity
// the image carries). True when the new firmware is now running.
bool AtaDevice::finishDownload(AtaOutcome* o) {
    Download d = std::move(dl_);
    dl_ = Download{};
    const std::vector<uint8_t>& img = d.image;
    std::string rev;
    switch (cfg_.family) {
        case Family::SF1:
        case Family::SF2:
            if (img.size() < kSandForceMinImage) return false;
            rev = revisionAt(img, 256);
            if (cfg_.family == Family::SF2)
                for (size_t i = 0; i + 1 < rev.size(); i += 2) std::swap(rev[i], rev[i + 1]);
            break;
        case Family::Torrand1: {
            const uint32_t hdr = u32At(img, 12);
            const uint32_t len = u32At(img, 28);
            if (u32At(img, 0) != kTorrand1Magic || hdr + 80 > img.size() || u32At(img, hdr) != kTorrand1Stamp)
                return false;
            if (len < 34 || len > img.size()) return false;
            std::vector<uint8_t> copy(img.begin(), img.begin() + len);
            copy[32] = copy[33] = 0;
            if (onesComplement(copy.data(), copy.size(), true) != u16At(img, 32)) return false;
            rev = revisionAt(img, hdr + 32);
            // The firmware carries the drive's identity.
            const std::string serial = trimmedOf(img.data() + hdr + 12, 20);
            if (!serial.empty()) st_->serial = serial;
            const std::string model16 = trimmedOf(img.data() + hdr + 40, 16);
            if (!model16.empty()) {
                std::string m = st_->model;
                m.resize(40, ' ');
                std::memcpy(m.data(), img.data() + hdr + 40, 16);
                st_->model = trimmedOf(reinterpret_cast<const uint8_t*>(m.data()), m.size());
            }
            uint64_t wwn = 0;
            for (int i = 0; i < 8; ++i) wwn = wwn << 8 | img[hdr + 72 + static_cast<size_t>(i)];
            if (wwn) st_->wwn = wwn;
            break;
        }
        case Family::Torrand2: {
            const uint32_t table = u32At(img, 28);
            if (u32At(img, 0) != kTorrand2Magic || u32At(img, table) != kTorrand2Table) return false;
            const uint32_t hdr = u32At(img, static_cast<size_t>(table) + 4);
            if (static_cast<size_t>(hdr) + 40 > img.size()) return false;
            rev = revisionAt(img, hdr + 32);
            break;
        }
        case Family::QX2: {
            size_t sig = 0;
            while (sig + 16 <= img.size() && !hasContainerMagic(img, sig)) ++sig;
            if (sig + 16 > img.size() || !containerValid(img, sig)) return false;
            // The loader takes only an image stamped with this drive's model.
            std::string model = st_->model;
            model.resize(40, ' ');
            const uint8_t* at = nullptr;
            for (size_t i = 8; i + 41 <= img.size() && !at; ++i)
                if (std::memcmp(img.data() + i, model.data(), 40) == 0 && img[i + 40] == 0) at = img.data() + i;
            if (!at) return false;
            rev = revisionAt(img, static_cast<size_t>(at - img.data()) - 8);
            break;
        }
        case Family::QX3:
            if (!hasContainerMagic(img, 0) || !containerValid(img, 0) || img.size() < 720) return false;
            rev = revisionAt(img, 712);
            break;
        default:
            rev = st_->firmware;
            break;
    }
    while (!rev.empty() && rev.back() == ' ') rev.pop_back();
    if (rev.empty()) return false;
    st_->firmware = rev;
    o->changed = true;
    o->driveMs += 500;  // the loader programs and starts the new firmware
    return true;
}

void AtaDevice::microcodeCmd(const TaskFile& tf, const HostTransfer& h, AtaOutcome* o) {
    const uint8_t mode = static_cast<uint8_t>(tf.feature);
    const uint32_t blocks = (tf.count & 0xFFu) | static_cast<uint32_t>(tf.lba & 0xFF) << 8;
    const uint32_t offset = static_cast<uint32_t>((tf.lba >> 8) & 0xFFFF);
    const auto fail = [&] {
        dl_ = Download{};
        abortCommand(o);
    };
    if (!cfg_.microcode) return fail();

    const bool minSet = cfg_.dmMin >= 1 && cfg_.dmMin <= 65534;
    const bool maxSet = cfg_.dmMax >= 1 && cfg_.dmMax <= 65534;
    bool first = false, last = false;
    switch (cfg_.family) {
        case Family::SF1: case Family::SF2: case Family::QX3: case Family::Other:
            if (mode == 0x07 && cfg_.family == Family::Other) {
                if (offset != 0) return fail();
                first = last = true;
                break;
            }
            if (mode != 0x03 || (maxSet && blocks > cfg_.dmMax)) return fail();
            first = offset == 0;
            last = minSet && blocks < cfg_.dmMin;
            break;
        case Family::Torrand1:
            if (maxSet && blocks > cfg_.dmMax) return fail();
            if (mode == 0xF1) first = true;
            else if (mode == 0xF3) last = true;
            else if (mode != 0xF2) return fail();
            break;
        case Family::Torrand2:
            if (blocks > 256) return fail();
            if (mode == 0xF1) first = true;
            else if (mode == 0xF3) first = last = true;
            else if (mode == 0xF2) last = true;
            else if (mode != 0xF0) return fail();
            break;
        case Family::QX2:
            if (mode != 0x07 || offset != 0) return fail();
            first = last = true;
            break;
    }
    if (first) {
        if (offset != 0) return fail();
        dl_ = Download{};
        dl_.active = true;
        dl_.mode = mode;
    } else if (!dl_.active || offset != dl_.nextBlock || dl_.lastSeen) {
        return fail();
    }
    // A QX3 loader knows the whole length from the container header of the first
    // segment and sets its buffer aside once, instead of growing it segment by segment.
    if (first && cfg_.family == Family::QX3 && blocks * 512 >= 28) {
        const uint32_t len = static_cast<uint32_t>(h.data[24] | h.data[25] << 8 | h.data[26] << 16) |
                             static_cast<uint32_t>(h.data[27]) << 24;
        dl_.image.reserve(std::min<size_t>(36 + static_cast<size_t>(len), kMaxStagedImage));
    }
    dl_.image.insert(dl_.image.end(), h.data, h.data + blocks * 512);
    dl_.nextBlock += blocks;
    ++dl_.segments;
    o->transferred = blocks * 512;
    o->driveMs = 5;

    // The loader looks at the image's start as soon as it has it.
    if (first) {
        const bool ok = cfg_.family == Family::Torrand1   ? u32At(dl_.image, 0) == kTorrand1Magic
                        : cfg_.family == Family::Torrand2 ? u32At(dl_.image, 0) == kTorrand2Magic
                        : cfg_.family == Family::QX3      ? hasContainerMagic(dl_.image, 0)
                                                          : true;
        if (!ok) return fail();
    }
    if (cfg_.family == Family::Torrand1 && first && !last) {
        const uint32_t len = u32At(dl_.image, 28);
        last = len >= 34 && len <= dl_.image.size();
    }
    if (cfg_.family == Family::QX3 && dl_.image.size() >= 36)
        last = last || 36 + static_cast<size_t>(u32At(dl_.image, 24)) <= dl_.image.size();
    if (last) {
        dl_.lastSeen = true;
        if (!finishDownload(o)) return fail();
        if (cfg_.errorAfterActivate) abortCommand(o);  // reset before the status went out
    }
    // ACS-2 7.10.4: Count reports the download state for the standard subcommands
    // (01h more data expected, 02h new microcode applied); the vendor ones leave it.
    if ((mode == 0x03 || mode == 0x07) && !(o->status & 0x01)) o->count = last ? 0x02 : 0x01;
}

}  // namespace ksim
