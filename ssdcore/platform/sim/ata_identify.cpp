// IDENTIFY DEVICE data (ACS-2 7.12.7) of a simulated drive, built from its fleet entry
// and current state.
#include <cstring>

#include "ssdcore/platform/sim/ata_device.h"

namespace ksim {

// Builds the 512-byte page afresh on each call: it zeroes the buffer, sets words from the fixed
// configuration in cfg_ and the live state in st_, and closes with a checksum over the first 511
// bytes, so any new field has to be written before that last step. Nothing is cached, so a changed
// serial, firmware revision or password state shows in the next page. The buffer must hold 512
// bytes; identifyCmd supplies one on its stack and passes the result to deliver.
void AtaDevice::identify(uint8_t* id) const {
    std::memset(id, 0, 512);
    const uint64_t sectors = sectorCount();
    const SecurityState& sec = st_->security;
    const bool security = cfg_.security.supported;

    putWord(id, 0, cfg_.removable ? 0x0080 : 0x0040);
    putWord(id, 1, 16383);
    putWord(id, 2, 0xC837);
    putWord(id, 3, 16);
    putWord(id, 6, 63);
    putAtaString(id, 10, 10, st_->serial);
    putAtaString(id, 23, 4, st_->firmware);
    putAtaString(id, 27, 20, st_->model);
    putWord(id, 47, 0x8010);                 // READ/WRITE MULTIPLE: 16 sectors
    putWord(id, 49, 0x0300);                 // LBA, DMA
    putWord(id, 50, 0x4000);
    putWord(id, 53, 0x0007);                 // words 54-58, 64-70, 88 valid
    putWord(id, 59, 0x0110);
    // Words 60-61 hold a 28-bit count, so a larger drive is clamped: 1,000,215,216 sectors report
    // as 268,435,455 here, and in full in words 100-103.
    const uint32_t lba28 = sectors > 0x0FFFFFFF ? 0x0FFFFFFF : static_cast<uint32_t>(sectors);
    putWord(id, 60, static_cast<uint16_t>(lba28));
    putWord(id, 61, static_cast<uint16_t>(lba28 >> 16));
    putWord(id, 63, 0x0007);
    putWord(id, 64, 0x0003);
    for (int w = 65; w <= 68; ++w) putWord(id, w, 120);
    putWord(id, 69, cfg_.trim ? 0x4020 : 0x0000);  // deterministic read zeroes after TRIM
    putWord(id, 75, 31);
    putWord(id, 76, 0x010E);                 // SATA 1.5/3/6 Gb/s, NCQ
    putWord(id, 80, 0x01F0);                 // ATA/ATAPI-5 to ACS-2
    putWord(id, 81, 0x0110);
    const bool smartOn = st_->smartEnabled;
    // Words 82-84 say what is supported, 85-87 what is enabled. Bit 0 (SMART) is therefore fixed
    // here but follows smartEnabled in word 85.
    putWord(id, 82, static_cast<uint16_t>(0x7069 | (security ? 0x0002 : 0)));
    putWord(id, 83, static_cast<uint16_t>(0x7400 | (cfg_.microcode ? 0x0001 : 0)));
    putWord(id, 84, static_cast<uint16_t>(0x4063 | (st_->wwn ? 0x0100 : 0)));
    // Only a user password enables security; setting the master password alone does not.
    const bool secEnabled = security && sec.userSet;
    putWord(id, 85, static_cast<uint16_t>(0x7068 | (smartOn ? 0x0001 : 0) | (secEnabled ? 0x0002 : 0)));
    putWord(id, 86, static_cast<uint16_t>(0xB400 | (cfg_.microcode ? 0x0001 : 0)));
    putWord(id, 87, static_cast<uint16_t>(0x4063 | (st_->wwn ? 0x0100 : 0)));
    putWord(id, 88, 0x407F);                 // UDMA 0-6, mode 6 selected
    if (security) {
        putWord(id, 89, cfg_.security.eraseTime);
        putWord(id, 90, cfg_.security.enhancedErase ? cfg_.security.enhancedEraseTime : 0);
        putWord(id, 92, sec.masterId);
    }
    // Least significant word first: 0x3B9E12B0 sectors give word 100 = 0x12B0 and word 101 =
    // 0x3B9E.
    for (int i = 0; i < 4; ++i) putWord(id, 100 + i, static_cast<uint16_t>(sectors >> (16 * i)));
    putWord(id, 106, 0x4000);                // 512-byte logical and physical sectors
    // The WWN runs the other way, with bits 63-48 in word 108.
    for (int i = 0; i < 4; ++i) putWord(id, 108 + i, static_cast<uint16_t>(st_->wwn >> (16 * (3 - i))));
    putWord(id, 119, 0x4014);
    putWord(id, 120, 0x4014);
    if (security) {
        // Security status: a locked drive at level High with attempts left and enhanced erase
        // reads 0x0001 | 0x0002 | 0x0004 | 0x0020 = 0x0027.
        uint16_t w = 0x0001;
        if (secEnabled) w |= 0x0002;
        if (sec.state == SecState::SEC4) w |= 0x0004;
        if (sec.state == SecState::SEC2 || sec.state == SecState::SEC6) w |= 0x0008;
        if (sec.attemptsLeft == 0) w |= 0x0010;
        if (cfg_.security.enhancedErase) w |= 0x0020;
        if (sec.maximum) w |= 0x0100;
        putWord(id, 128, w);
    }
    // Words 129-159: the vendor-data record as bytes in memory order, or a vendor string.
    if (cfg_.vendorData)
        std::memcpy(id + 2 * 129, cfg_.vendorData->data(), cfg_.vendorData->size());
    else if (!cfg_.vendorString.empty())
        putAtaString(id, 129, 31, cfg_.vendorString);
    putWord(id, 169, cfg_.trim ? 0x0001 : 0x0000);
    if (cfg_.family == Family::SF1 || cfg_.family == Family::SF2) putWord(id, 206, 0x003D);  // SCT
    putWord(id, 217, 0x0001);                // non-rotating medium
    putWord(id, 222, 0x107F);                // SATA 3.1
    // microcodeCmd applies the same two limits, counted in 512-byte blocks, and treats 0 and 65535
    // as no limit.
    putWord(id, 234, cfg_.dmMin);
    putWord(id, 235, cfg_.dmMax);
    // Integrity word: signature A5h, checksum so that the 512 bytes sum to zero.
    id[510] = 0xA5;
    // The sum wraps modulo 256: a sum of 0x3C stores 0xC4, and 0x3C + 0xC4 = 0x100.
    uint8_t sum = 0;
    for (int i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + id[i]);
    id[511] = static_cast<uint8_t>(-sum);
}

void AtaDevice::identifyCmd(const HostTransfer& h, AtaOutcome* o) {
    uint8_t id[512];
    identify(id);
    deliver(h, id, 512, o);
}

}  // namespace ksim
