// SMART feature set (ACS-2 7.52) and the general-purpose logs (READ/WRITE LOG EXT,
// ACS-2 7.23, 7.60): data and threshold pages, the log directories, and the SCT logs
// 0xE0/0xE1 of the SandForce drives (ata_sct.cpp).
#include <cstring>

#include "ssdcore/platform/sim/ata_device.h"

namespace ksim {
namespace {

// Answers the SMART command and the log read and write commands, building each 512-byte page on
// the stack before handing it to deliver. The data page, the threshold page and the health verdict
// take their attributes from the same function, which uses the drive's own list or else a built-in
// table picked by SmartSet. smartCmd and logExtCmd share one SCT state in the device: a command
// written to log 0xE0 by either route prepares the data that log 0xE1 then returns once. The
// smartEnabled flag gates most of smartCmd but not logExtCmd.
enum class SmartSet { SandForce, Torrand1, Torrand2, Sarvenal, Qx3, Generic };

struct DefaultRow {
    SmartSet set;
    uint8_t id;
    uint16_t flags;
    uint8_t current, worst, threshold;
    uint64_t raw;
};

// The .def file supplies the rows as SIM_SMART(...) entries. Its first argument is pasted after
// SmartSet::, so it must match an enumerator's spelling exactly.
constexpr DefaultRow kDefaults[] = {
#define SIM_SMART(set, id, flags, cur, worst, thr, raw) {SmartSet::set, id, flags, cur, worst, thr, raw},
#include "ssdcore/platform/sim/sim_smart_defaults.def"
#undef SIM_SMART
};

SmartSet setOf(const DriveConfig& cfg) {
    switch (cfg.family) {
        case Family::SF1: case Family::SF2: return SmartSet::SandForce;
        case Family::Torrand1: return SmartSet::Torrand1;
        // The sarvenal flag selects its own table only within this family; QX2 below borrows the
        // plain Torrand2 rows.
        case Family::Torrand2: return cfg.sarvenal ? SmartSet::Sarvenal : SmartSet::Torrand2;
        case Family::QX2: return SmartSet::Torrand2;
        case Family::QX3: return SmartSet::Qx3;
        default: return SmartSet::Generic;
    }
}

std::vector<SmartAttribute> attributesOf(const DriveConfig& cfg) {
    // A configured list replaces the defaults entirely; the two are never merged.
    if (!cfg.smart.empty()) return cfg.smart;
    std::vector<SmartAttribute> out;
    const SmartSet set = setOf(cfg);
    for (const auto& row : kDefaults) {
        if (row.set != set) continue;
        SmartAttribute a;
        a.id = row.id;
        a.flags = row.flags;
        a.current = row.current;
        a.worst = row.worst;
        a.threshold = row.threshold;
        // Low byte first, seven bytes: a raw value of 0x0102 gives 02 01 00 00 00 00 00, and bits
        // 56-63 are dropped.
        for (int i = 0; i < 7; ++i) a.raw[static_cast<size_t>(i)] = static_cast<uint8_t>(row.raw >> (8 * i));
        out.push_back(a);
    }
    return out;
}

// Byte 511 makes the page sum to zero (ACS-2 7.52.6.3).
void sealPage(uint8_t* page) {
    // Has to run after the last write to the page, since a later change would break the zero sum.
    uint8_t sum = 0;
    for (int i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + page[i]);
    page[511] = static_cast<uint8_t>(-sum);
}

void dataPage(const DriveConfig& cfg, uint8_t* p) {
    std::memset(p, 0, 512);
    p[0] = 0x10;  // revision
    const auto attrs = attributesOf(cfg);
    // Thirty 12-byte slots from offset 2 end at byte 361, just before the fields at 362. Further
    // attributes are left out, as they would overwrite those fields.
    for (size_t i = 0; i < attrs.size() && i < 30; ++i) {
        uint8_t* e = p + 2 + 12 * i;
        e[0] = attrs[i].id;
        e[1] = static_cast<uint8_t>(attrs[i].flags);
        e[2] = static_cast<uint8_t>(attrs[i].flags >> 8);
        e[3] = attrs[i].current;
        e[4] = attrs[i].worst;
        std::memcpy(e + 5, attrs[i].raw.data(), 7);
    }
    p[362] = 0x82;  // off-line data collection completed, automatic collection enabled
    p[364] = 0x1E;  // 30 s
    p[367] = 0x53;  // EXECUTE OFF-LINE IMMEDIATE, self-tests, selective self-test
    p[368] = 0x03;  // saves data before power saving, autosave
    p[370] = 0x01;  // error logging
    p[372] = 2;     // short self-test: 2 minutes
    p[373] = 10;    // extended self-test: 10 minutes
    sealPage(p);
}

void thresholdPage(const DriveConfig& cfg, uint8_t* p) {
    std::memset(p, 0, 512);
    p[0] = 0x10;
    const auto attrs = attributesOf(cfg);
    // Uses the same order and slot size as dataPage, so slot n describes the same attribute in
    // both pages.
    for (size_t i = 0; i < attrs.size() && i < 30; ++i) {
        p[2 + 12 * i] = attrs[i].id;
        p[3 + 12 * i] = attrs[i].threshold;
    }
    sealPage(p);
}

// Counts only attributes with flag bit 0 (pre-failure) and a nonzero threshold. Reaching the
// threshold is enough: current 10 against threshold 10 trips. The worst value plays no part.
bool thresholdExceeded(const DriveConfig& cfg) {
    for (const auto& a : attributesOf(cfg))
        if ((a.flags & 0x0001) && a.threshold && a.current <= a.threshold) return true;
    return false;
}

bool isSandForce(const DriveConfig& cfg) { return cfg.family == Family::SF1 || cfg.family == Family::SF2; }

// Directory of logs (SMART log 00h or GPL log 00h, page 0): word n = pages of log n.
void directory(const DriveConfig& cfg, bool gpl, uint8_t* p) {
    std::memset(p, 0, 512);
    putWord(p, 0, 0x0001);
    // The entries mirror the logs that smartCmd (0xD5) and logExtCmd can read; a log added to
    // either switch needs its page count here too.
    if (gpl) {
        putWord(p, 0x10, 1);  // NCQ command error
    } else {
        putWord(p, 0x01, 1);  // summary SMART error log
        putWord(p, 0x06, 1);  // SMART self-test log
    }
    if (isSandForce(cfg)) {
        putWord(p, 0xE0, 1);
        putWord(p, 0xE1, 1);
    }
}

}  // namespace

void AtaDevice::smartCmd(const TaskFile& tf, const HostTransfer& h, AtaOutcome* o) {
    const uint8_t sub = static_cast<uint8_t>(tf.feature);
    const uint8_t logAddr = static_cast<uint8_t>(tf.lba);
    const uint8_t count = static_cast<uint8_t>(tf.count);
    // The Sarvenal link settings carry no SMART signature.
    if (sub == 0xC3 || sub == 0xC4) {
        // Handled ahead of the signature and enable checks, so these work with SMART off. 0xC3
        // takes only 0 or 1 in the low LBA byte; 0xC4 takes any value.
        if (!cfg_.sarvenal || (sub == 0xC3 && logAddr > 1)) abortCommand(o);
        return;
    }
    // The signature sits in LBA bits 8-23, above the log address: an LBA of 0xC24FE0 passes and
    // names log 0xE0.
    const bool signature = ((tf.lba >> 8) & 0xFFFF) == 0xC24F;
    // 0xD8 (enable) must get through while SMART is off, or it could never be turned on again.
    if (!signature || (!st_->smartEnabled && sub != 0xD8)) {
        abortCommand(o);
        return;
    }
    uint8_t page[512];
    switch (sub) {
        case 0xD0:
            dataPage(cfg_, page);
            deliver(h, page, 512, o);
            return;
        case 0xD1:
            thresholdPage(cfg_, page);
            deliver(h, page, 512, o);
            return;
        // Attribute autosave and off-line immediate are accepted but change nothing.
        case 0xD2: case 0xD4:
            return;
        case 0xD8:
            if (!st_->smartEnabled) o->changed = true;
            st_->smartEnabled = true;
            return;
        case 0xD9:
            // The check above refuses this subcommand when SMART is already off, so reaching it is
            // a real state change.
            st_->smartEnabled = false;
            o->changed = true;
            return;
        case 0xDA:
            // RETURN STATUS moves no data; the verdict is in LBA bits 8-23. The signature C24Fh
            // comes back unchanged for a healthy drive and as 2CF4h once a threshold is reached.
            // The low LBA byte is kept.
            o->lba = (o->lba & 0xFF) | (thresholdExceeded(cfg_) ? 0x2CF400u : 0xC24F00u);
            return;
        case 0xD5: {
            // The page buffer holds one sector, so multi-sector log reads are refused.
            if (count != 1) {
                abortCommand(o);
                return;
            }
            std::memset(page, 0, sizeof page);
            switch (logAddr) {
                case 0x00: directory(cfg_, false, page); break;
                // An empty log: only the version byte is set, so the checksum byte becomes 0xFF.
                case 0x01: page[0] = 0x01; sealPage(page); break;
                case 0x06: page[0] = 0x01; sealPage(page); break;
                case 0xE0:
                    if (!isSandForce(cfg_)) return abortCommand(o);
                    sctReadStatus(page);
                    break;
                case 0xE1:
                    // The family test comes first because sctReadData changes state: it uses up
                    // the pending data, and with none pending it records an error for the status
                    // page.
                    if (!isSandForce(cfg_) || !sctReadData(page)) return abortCommand(o);
                    break;
                default:
                    return abortCommand(o);
            }
            deliver(h, page, 512, o);
            return;
        }
        case 0xD6:
            if (logAddr != 0xE0 || count != 1 || !isSandForce(cfg_)) return abortCommand(o);
            o->transferred = 512;
            sctWrite(h.data, o);
            return;
        default:
            abortCommand(o);
    }
}

void AtaDevice::logExtCmd(const TaskFile& tf, const HostTransfer& h, AtaOutcome* o) {
    const uint8_t logAddr = static_cast<uint8_t>(tf.lba);
    // ACS-2 7.23: page number 7:0 in LBA 15:8, 15:8 in LBA 39:32.
    const uint16_t pageNo = static_cast<uint16_t>(((tf.lba >> 8) & 0xFF) | ((tf.lba >> 32) & 0xFF) << 8);
    uint8_t page[512] = {};
    // Worked out once for both directions; on other families logs 0xE0 and 0xE1 abort as
    // unsupported.
    const bool sct = (logAddr == 0xE0 || logAddr == 0xE1) && isSandForce(cfg_);
    if (tf.count != 1 || pageNo != 0) return abortCommand(o);
    if (tf.command == 0x3F) {  // WRITE LOG EXT: only an SCT command
        if (!sct || logAddr != 0xE0) return abortCommand(o);
        o->transferred = 512;
        sctWrite(h.data, o);
        return;
    }
    switch (logAddr) {
        case 0x00: directory(cfg_, true, page); break;
        // All zeroes, so sealing leaves the checksum byte at zero too.
        case 0x10: sealPage(page); break;
        case 0xE0:
            if (!sct) return abortCommand(o);
            sctReadStatus(page);
            break;
        case 0xE1:
            if (!sct || !sctReadData(page)) return abortCommand(o);
            break;
        default:
            return abortCommand(o);
    }
    deliver(h, page, 512, o);
}

}  // namespace ksim
