// The bridges' own commands.
//
// PCIe-SATA bridge: it intercepts ATA PASS-THROUGH(16) of SMART (B0h) with Features
// D6h and LBA 7:0 AAh before they reach the drive. LBA 15:8 selects the function:
//   E1h  BIOS information, 512 bytes in: version characters at 4-6 and the board's
//        BIOS identifier at 8-11 (FFh where none)
//   98h  BIOS write: Count blocks (0 = 256) out; the image names its identifier in the
//        u16 at bytes 34-35 ("%04x") and its version in the low nibbles of bytes 6, 8
//        and 10; a board with an identifier takes only images built for it
//   C0h  a SMART log command for the drive at port CDB byte 11: CDB byte 3 holds its
//        Features, byte 7 its log address (the bridge reads the CDB bytes as given)
// SAS bridge (Zelto type): WRITE BUFFER (SPC-4 6.35) mode 07h, buffer 0Ah carries its
// firmware in offset order; the image's bytes 9-11 are its revision, which INQUIRY
// reports in bytes 45-47 once the image is in.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ssdcore/platform/sim/sim_drive.h"

namespace ksim {

using kplatform::DataDir;

bool SimDrive::pcieIntercept(const uint8_t* cdb, DataDir dir, uint8_t* data, uint32_t len, AtaOutcome* o,
                             TraceEntry* t) {
    if (cdb[0] != 0x85 || cdb[14] != 0xB0 || cdb[4] != 0xD6 || cdb[8] != 0xAA) return false;
    *o = AtaOutcome{};
    o->device = cdb[13];
    switch (cdb[10]) {
        case 0xE1: {
            t->name = "BRIDGE BIOS INFORMATION";
            if (dir != DataDir::FromDevice || len < 512) {
                abortCommand(o);
                return true;
            }
            uint8_t page[512] = {};
            std::memcpy(page, "KBIO", 4);
            std::memset(page + 4, 0xFF, 3);
            std::memset(page + 8, 0xFF, 4);
            const std::string& v = st_.biosVersion;  // "x.y.z"
            if (v.size() == 5) {
                page[4] = static_cast<uint8_t>(v[0]);
                page[5] = static_cast<uint8_t>(v[2]);
                page[6] = static_cast<uint8_t>(v[4]);
            }
            if (st_.biosIdentifier.size() == 4) std::memcpy(page + 8, st_.biosIdentifier.data(), 4);
            deliver(HostTransfer{PROTO_PIO_IN, true, dir, data, len}, page, 512, o);
            return true;
        }
        case 0x98: {
            t->name = "BRIDGE BIOS WRITE";
            const uint32_t bytes = (cdb[6] ? cdb[6] : 256u) * 512u;
            if (dir != DataDir::ToDevice || len < bytes) {
                abortCommand(o);
                return true;
            }
            char ident[8];
            std::snprintf(ident, sizeof ident, "%04x", static_cast<unsigned>(data[34] | data[35] << 8));
            if (st_.biosIdentifier.size() == 4 && st_.biosIdentifier != ident) {
                abortCommand(o);
                return true;
            }
            const char version[6] = {static_cast<char>('0' + (data[6] & 0x0F)), '.',
                                     static_cast<char>('0' + (data[8] & 0x0F)), '.',
                                     static_cast<char>('0' + (data[10] & 0x0F)), 0};
            st_.biosVersion = version;
            st_.biosIdentifier = ident;
            o->transferred = bytes;
            o->driveMs = 1500;  // flash programming
            o->changed = true;
            return true;
        }
        case 0xC0: {
            t->name = "BRIDGE PORT SMART LOG";
            if (cdb[11] != 0) {
                abortCommand(o);
                return true;
            }
            TaskFile tf;
            tf.command = 0xB0;
            tf.feature = cdb[3];
            tf.count = cdb[6];
            tf.lba = static_cast<uint64_t>(cdb[7]) | 0xC24F00u;
            HostTransfer h{cdb[3] == 0xD6 ? PROTO_PIO_OUT : PROTO_PIO_IN, true, dir, data, len};
            *o = dev_.execute(tf, h);
            return true;
        }
        default:
            return false;  // reaches the drive, which refuses the odd signature
    }
}

SimDrive::Answer SimDrive::sasWriteBuffer(const uint8_t* cdb, DataDir dir, uint8_t* data, uint32_t len) {
    const bool desc = sense_.dSense;
    if ((cdb[1] & 0x1F) != 0x07) return checkCondition(invalidFieldInCdb(desc, 1, 4));
    if (cdb[2] != 0x0A) return checkCondition(invalidFieldInCdb(desc, 2, 0xFF));
    const uint32_t offset = static_cast<uint32_t>(cdb[3] << 16 | cdb[4] << 8 | cdb[5]);
    const uint32_t length = static_cast<uint32_t>(cdb[6] << 16 | cdb[7] << 8 | cdb[8]);
    Answer a;
    if (length == 0) return a;
    // A strict target moves exactly the parameter list length; the bridge otherwise
    // takes the first length bytes of a larger buffer.
    if (dir != DataDir::ToDevice || len < length || (cfg_.strictSat && len != length))
        return checkCondition(scsiSense(desc, SK_ILLEGAL_REQUEST, 0x1A, 0x00));  // PARAMETER LIST LENGTH ERROR
    if (offset == 0) sasImage_.clear();
    if (offset != sasImage_.size()) {
        sasImage_.clear();
        return checkCondition(invalidFieldInCdb(desc, 3, 0xFF));
    }
    sasImage_.insert(sasImage_.end(), data, data + length);
    a.transferred = length;
    // The bridge checks what it has and activates it (mode 07h: save and activate).
    bool ok = sasImage_.size() >= 64;
    for (size_t i = 9; ok && i < 12; ++i) ok = std::isalnum(sasImage_[i]) != 0;
    if (!ok) {
        sasImage_.clear();
        return checkCondition(scsiSense(desc, SK_ILLEGAL_REQUEST, 0x26, 0x00));  // INVALID FIELD IN PARAMETER LIST
    }
    st_.sasRevision.assign(reinterpret_cast<const char*>(sasImage_.data() + 9), 3);
    a.changed = true;
    a.driveMs = 1500;
    return a;
}

}  // namespace ksim
