// The drive's media: sector reads and writes (READ/WRITE SECTORS, DMA), DATA SET
// MANAGEMENT TRIM (ACS-2 7.9) with deterministic zeroes after TRIM, and the pattern
// that unwritten sectors hold until the drive is erased.
#include <algorithm>
#include <cstring>

#include "ssdcore/platform/sim/ata_device.h"

namespace ksim {
namespace {

void subtractSector(std::vector<LbaRange>* ranges, uint64_t lba) {
    std::vector<LbaRange> out;
    for (const auto& r : *ranges) {
        if (lba < r.lba || lba >= r.lba + r.count) {
            out.push_back(r);
            continue;
        }
        if (lba > r.lba) out.push_back({r.lba, lba - r.lba});
        if (lba + 1 < r.lba + r.count) out.push_back({lba + 1, r.lba + r.count - lba - 1});
    }
    *ranges = std::move(out);
}

}  // namespace

void AtaDevice::readSector(uint64_t lba, uint8_t* out) const {
    auto it = st_->sectors.find(lba);
    if (it != st_->sectors.end()) {
        std::memcpy(out, it->second.data(), 512);
        return;
    }
    std::memset(out, 0, 512);
    if (st_->erased || !cfg_.dataPattern || rangeCovers(st_->trimmed, lba)) return;
    // Factory content: the LBA in the first eight bytes, then a pattern without zeroes.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(lba >> (8 * i));
    for (int i = 8; i < 512; ++i) out[i] = static_cast<uint8_t>(0x80 | ((lba * 31 + static_cast<uint64_t>(i)) & 0x7F));
}

void AtaDevice::writeSector(uint64_t lba, const uint8_t* in) {
    st_->sectors[lba].assign(in, in + 512);
    subtractSector(&st_->trimmed, lba);
}

void AtaDevice::trim(LbaRange r) {
    if (r.count == 0 || r.lba >= sectorCount()) return;
    r.count = std::min(r.count, sectorCount() - r.lba);
    auto it = st_->sectors.lower_bound(r.lba);
    while (it != st_->sectors.end() && it->first < r.lba + r.count) it = st_->sectors.erase(it);
    addRange(&st_->trimmed, r);
}

void AtaDevice::mediaCmd(const TaskFile& tf, const HostTransfer& h, AtaOutcome* o) {
    const bool ext48 = tf.command == 0x24 || tf.command == 0x25 || tf.command == 0x34 || tf.command == 0x35;
    const uint64_t lba = ext48 ? tf.lba : ((tf.lba & 0xFFFFFF) | static_cast<uint64_t>(tf.device & 0x0F) << 24);
    const uint64_t count = ext48 ? (tf.count ? tf.count : 65536) : ((tf.count & 0xFF) ? (tf.count & 0xFF) : 256);
    if (lba >= sectorCount() || count > sectorCount() - lba) return abortCommand(o, kErrorIdnf);
    const bool write = tf.command == 0x30 || tf.command == 0x34 || tf.command == 0x35 || tf.command == 0xCA;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* p = h.data + 512 * i;
        if (write) writeSector(lba + i, p);
        else readSector(lba + i, p);
    }
    o->transferred = static_cast<uint32_t>(count * 512);
    if (write) o->changed = true;
    // The registers end past the last sector moved, the count run down to zero.
    o->count = 0;
    o->lba = lba + count;
}

void AtaDevice::dsmCmd(const TaskFile& tf, const HostTransfer& h, AtaOutcome* o) {
    if (!cfg_.trim || !(tf.feature & 0x0001)) return abortCommand(o);
    std::vector<LbaRange> ranges;
    const size_t entries = static_cast<size_t>(tf.count) * 64;
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = h.data + 8 * i;
        uint64_t v = 0;
        for (int b = 7; b >= 0; --b) v = v << 8 | e[b];
        const LbaRange r{v & 0xFFFFFFFFFFFFull, v >> 48};
        if (r.count == 0) continue;
        if (r.lba + r.count > sectorCount()) return abortCommand(o, kErrorIdnf);
        ranges.push_back(r);
    }
    for (const auto& r : ranges) trim(r);
    o->transferred = static_cast<uint32_t>(entries * 8);
    o->trimmed = std::move(ranges);
    o->changed = true;
    o->count = 0;
    o->lba = tf.lba + tf.count;  // past the range-list blocks, as the media commands
}

}  // namespace ksim
