// The maker's vendor command 0xFE, by Features: the security un-freeze of the Torrand,
// Sarvenal and QX drives, the Torrand private data (configuration letters and ROM
// version), and the Sarvenal diagnostics (supercapacitor test page, encoded logs,
// error injection) and the QX2 toolkit report. Other drives abort it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ssdcore/platform/sim/ata_device.h"

namespace ksim {

void AtaDevice::vendorCmd(const TaskFile& tf, const HostTransfer& h, AtaOutcome* o) {
    const uint8_t sub = static_cast<uint8_t>(tf.feature);
    const Family f = cfg_.family;
    const bool torrand = f == Family::Torrand1 || f == Family::Torrand2;
    const uint32_t blocks = tf.count & 0xFF;

    switch (sub) {
        case 0x03: {  // security un-freeze
            if (!torrand && f != Family::QX2 && f != Family::QX3) return abortCommand(o);
            const SecState before = st_->security.state;
            if (cfg_.security.vendorUnfreeze) unfreeze();
            o->changed = st_->security.state != before;
            return;
        }
        case 0x04: {  // private data
            if (!torrand) return abortCommand(o);
            uint8_t page[512] = {};
            const std::string c = cfg_.torrandConfig.substr(0, 8);
            std::memcpy(page, c.data(), c.size());
            page[8] = cfg_.torrandRom;
            deliver(h, page, sizeof page, o);
            return;
        }
        case 0x07: {  // supercapacitor test: charge, discharge, measure
            if (!cfg_.sarvenal) return abortCommand(o);
            uint8_t page[512] = {};
            page[0] = cfg_.supercapResult;
            page[1] = 0x5A;  // measured hold-up, tenths of a millisecond
            page[2] = 0x00;
            deliver(h, page, sizeof page, o);
            o->driveMs = 2500;
            return;
        }
        case 0x05: {  // encoded log page
            if (!cfg_.sarvenal) return abortCommand(o);
            std::vector<uint8_t> data(blocks * 512);
            const uint8_t page = static_cast<uint8_t>(tf.lba);
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(page * 17 + i * 29 + 3);
            deliver(h, data.data(), static_cast<uint32_t>(data.size()), o);
            return;
        }
        case 0x06:  // error injection: accepted, nothing observable here
            if (!cfg_.sarvenal) return abortCommand(o);
            return;
        case 0x01: {  // toolkit report
            if (f != Family::QX2) return abortCommand(o);
            std::vector<uint8_t> data(blocks * 512);
            const std::string head = "VELLORAN TOOLKIT REPORT " + st_->firmware;
            std::memcpy(data.data(), head.data(), std::min(head.size(), data.size()));
            deliver(h, data.data(), static_cast<uint32_t>(data.size()), o);
            return;
        }
        default:
            abortCommand(o);
    }
}

}  // namespace ksim
