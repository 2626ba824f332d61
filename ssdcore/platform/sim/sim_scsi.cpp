// The SCSI target in front of the ATA device. On a SATA drive it is libata's SATL
// (what the kernel itself answers: INQUIRY and VPD pages as ata_scsiop_inq_* build
// them, READ CAPACITY, READ/WRITE, and ATA PASS-THROUGH with the checks of
// ata_scsi_pass_thru); on a bridge drive the bridge's SAT-3 SATL, which also checks
// T_DIR and EXTEND; a plain SCSI disk has no ATA device to pass through to. A drive
// with strictSat has a SATL that also takes the transfer length from the CDB alone.
#include <algorithm>
#include <cstring>

#include "ssdcore/platform/sim/sim_drive.h"

namespace ksim {
namespace {

using kplatform::DataDir;

void putText(uint8_t* dst, const std::string& text, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
}

// libata's ata_id_string: an IDENTIFY string field in character order.
std::string idString(const uint8_t* id, int word, int chars) {
    std::string s;
    for (int i = 0; i < chars; ++i) s.push_back(static_cast<char>(id[2 * word + (i ^ 1)]));
    return s;
}

void be16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void be32(uint8_t* p, uint32_t v) {
    be16(p, v >> 16);
    be16(p + 2, v);
}

void be64(uint8_t* p, uint64_t v) {
    be32(p, static_cast<uint32_t>(v >> 32));
    be32(p + 4, static_cast<uint32_t>(v));
}

bool isMultipleCommand(uint8_t c) {
    return c == 0xC4 || c == 0xC5 || c == 0x29 || c == 0x39 || c == 0xCE;
}

bool is48BitCommand(uint8_t c) {
    switch (c) {
        case 0x06: case 0x24: case 0x25: case 0x27: case 0x29: case 0x2F: case 0x34: case 0x35:
        case 0x39: case 0x3F: case 0x42: case 0x47: case 0x57: case 0xEA:
            return true;
        default:
            return false;
    }
}

}  // namespace

SimDrive::Answer SimDrive::scsiCommand(const uint8_t* cdb, uint8_t cdbLen, DataDir dir, uint8_t* data,
                                       uint32_t len, TraceEntry* t) {
    const bool ataBehind = cfg_.bus == Bus::Sata || cfg_.bus == Bus::SasBridge || cfg_.bus == Bus::PcieBridge;
    const auto invalidOpcode = [&] {
        return checkCondition(scsiSense(sense_.dSense, SK_ILLEGAL_REQUEST, 0x20, 0x00));
    };
    Answer a;
    const uint64_t last = dev_.sectorCount() ? dev_.sectorCount() - 1 : 0;
    switch (cdb[0]) {
        case 0x00:
            t->name = "TEST UNIT READY";
            return a;
        case 0x03: {
            t->name = "REQUEST SENSE";
            const Sense s = scsiSense(cdb[1] & 0x01, SK_NO_SENSE, 0, 0);
            a.transferred = std::min<uint32_t>({len, s.len, cdb[4]});
            if (data) std::memcpy(data, s.bytes, a.transferred);
            return a;
        }
        case 0x12:
            t->name = "INQUIRY";
            return inquiry(cdb, dir == DataDir::FromDevice ? data : nullptr, len);
        case 0x25: {
            t->name = "READ CAPACITY(10)";
            uint8_t r[8];
            be32(r, last > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(last));
            be32(r + 4, 512);
            a.transferred = std::min<uint32_t>(len, 8);
            if (data) std::memcpy(data, r, a.transferred);
            return a;
        }
        case 0x9E: {
            if ((cdb[1] & 0x1F) != 0x10) return checkCondition(invalidFieldInCdb(sense_.dSense, 1, 4));
            t->name = "READ CAPACITY(16)";
            uint8_t r[32] = {};
            be64(r, last);
            be32(r + 8, 512);
            if (cfg_.trim) r[14] = 0xC0;  // LBPME, LBPRZ
            const uint32_t alloc = static_cast<uint32_t>(cdb[10] << 24 | cdb[11] << 16 | cdb[12] << 8 | cdb[13]);
            a.transferred = std::min<uint32_t>({len, 32, alloc});
            if (data) std::memcpy(data, r, a.transferred);
            return a;
        }
        case 0x28: case 0x88: case 0x2A: case 0x8A:
            t->name = (cdb[0] == 0x28 || cdb[0] == 0x88) ? "READ" : "WRITE";
            return readWrite(cdb, dir, data, len);
        case 0x85: case 0xA1:
            if (!ataBehind || (cfg_.bus != Bus::Sata && !cfg_.bridge.ataPassThrough)) return invalidOpcode();
            return ataPassThrough(cdb, cdbLen, dir, data, len, t);
        case 0x3B:
            t->name = "WRITE BUFFER";
            if (cfg_.bus != Bus::SasBridge) return invalidOpcode();
            return sasWriteBuffer(cdb, dir, data, len);
        default:
            return invalidOpcode();
    }
}

SimDrive::Answer SimDrive::inquiry(const uint8_t* cdb, uint8_t* data, uint32_t len) {
    const bool libata = cfg_.bus == Bus::Sata;
    const bool desc = sense_.dSense;
    if (cdb[1] & 0x02) return checkCondition(invalidFieldInCdb(desc, 1, 0xFF));  // CmdDt
    uint8_t id[512];
    dev_.identify(id);
    const std::string serial = idString(id, 10, 20);
    uint8_t r[600] = {};
    size_t n = 0;

    if (!(cdb[1] & 0x01)) {
        // Standard INQUIRY data (SPC-3), 96 bytes.
        r[0] = 0x00;  // direct-access block device
        r[1] = (cfg_.removable || (getWord(id, 0) & 0x0080)) ? 0x80 : 0x00;
        r[2] = 0x05;  // SPC-3
        r[3] = 0x02;
        r[4] = 95 - 4;
        r[7] = 0x02;
        const std::string rev = idString(id, 23, 8);
        if (libata) {
            putText(r + 8, "ATA", 8);
            std::memcpy(r + 16, idString(id, 27, 16).data(), 16);
            // SAT: the last four characters of the firmware revision unless blank.
            std::string r4 = rev.substr(4, 4);
            if (r4 == "    ") r4 = rev.substr(0, 4);
            if (r4[0] == ' ' || r4[0] == 0) r4 = "n/a ";
            std::memcpy(r + 32, r4.data(), 4);
            const uint8_t versions[] = {0x00, 0x60, 0x03, 0x20, 0x03, 0x00};  // SAM-3, SBC-2, SPC-3
            std::memcpy(r + 58, versions, sizeof versions);
        } else {
            putText(r + 8, cfg_.bridge.vendor, 8);
            putText(r + 16, cfg_.bridge.product.empty() ? st_.model.substr(0, std::min<size_t>(16, st_.model.size())) : cfg_.bridge.product, 16);
            std::string r4 = cfg_.bridge.productRevision;
            if (r4.empty()) {
                std::string fw = st_.firmware;
                while (!fw.empty() && fw.back() == ' ') fw.pop_back();
                r4 = fw.size() > 4 ? fw.substr(fw.size() - 4) : fw;
            }
            putText(r + 32, r4, 4);
            if (cfg_.bus == Bus::SasBridge) putText(r + 45, st_.sasRevision, 3);
        }
        n = 96;
    } else {
        r[1] = cdb[2];
        switch (cdb[2]) {
            case 0x00: {
                const uint8_t pages[] = {0x00, 0x80, 0x83, 0x89, 0xB0, 0xB1, 0xB2};
                const size_t count = libata ? sizeof pages : 3;
                std::memcpy(r + 4, pages, count);
                r[3] = static_cast<uint8_t>(count);
                n = 4 + count;
                break;
            }
            case 0x80:
                r[3] = 20;
                std::memcpy(r + 4, serial.data(), 20);
                n = 24;
                break;
            case 0x83: {
                size_t k = 4;
                r[k] = 2;  // ASCII, vendor-specific designator: the serial number
                r[k + 3] = 20;
                std::memcpy(r + k + 4, serial.data(), 20);
                k += 24;
                r[k] = 2;  // ASCII, T10 vendor ID: vendor, model, serial (SAT-3 10.3.4)
                r[k + 1] = 1;
                r[k + 3] = 68;
                putText(r + k + 4, libata ? "ATA" : cfg_.bridge.vendor, 8);
                std::memcpy(r + k + 12, idString(id, 27, 40).data(), 40);
                std::memcpy(r + k + 52, serial.data(), 20);
                k += 72;
                if (st_.wwn) {
                    r[k] = 1;  // binary, NAA
                    r[k + 1] = 3;
                    r[k + 3] = 8;
                    be64(r + k + 4, st_.wwn);
                    k += 12;
                }
                r[3] = static_cast<uint8_t>(k - 4);
                n = k;
                break;
            }
            default:
                if (!libata) return checkCondition(invalidFieldInCdb(desc, 2, 0xFF));
                if (cdb[2] == 0x89) {  // ATA Information (SAT-3 10.3.5)
                    be16(r + 2, 0x0238);
                    putText(r + 8, "linux", 8);
                    putText(r + 16, "libata", 16);
                    putText(r + 32, "3.00", 4);
                    r[36] = 0x34;  // Register - Device to Host FIS
                    r[37] = 0x00;
                    r[38] = kStatusGood;
                    r[56] = 0xEC;
                    std::memcpy(r + 60, id, 512);
                    n = 572;
                } else if (cdb[2] == 0xB0) {  // Block Limits
                    r[3] = 0x3C;
                    if (cfg_.trim) {
                        be32(r + 20, 65535u * 64u);  // maximum unmap LBA count
                        be32(r + 24, 1);
                    }
                    n = 64;
                } else if (cdb[2] == 0xB1) {  // Block Device Characteristics
                    r[3] = 0x3C;
                    be16(r + 4, getWord(id, 217));
                    n = 64;
                } else if (cdb[2] == 0xB2) {  // Logical Block Provisioning
                    r[3] = 0x04;
                    if (cfg_.trim) r[5] = 0x80 | 0x04;  // LBPU, LBPRZ-like zeroes after unmap
                    n = 8;
                } else {
                    return checkCondition(invalidFieldInCdb(desc, 2, 0xFF));
                }
        }
    }
    Answer a;
    if (!data) return a;
    if (libata) {
        // libata fills the whole buffer (zero beyond the page) whatever the allocation length.
        a.transferred = std::min<uint32_t>(len, 2048);
        std::memcpy(data, r, std::min<size_t>(a.transferred, n));
    } else {
        const uint32_t alloc = static_cast<uint32_t>(cdb[3] << 8 | cdb[4]);
        a.transferred = static_cast<uint32_t>(std::min<size_t>({len, alloc, n}));
        std::memcpy(data, r, a.transferred);
    }
    return a;
}

SimDrive::Answer SimDrive::readWrite(const uint8_t* cdb, DataDir dir, uint8_t* data, uint32_t len) {
    const bool sixteen = cdb[0] == 0x88 || cdb[0] == 0x8A;
    const bool write = cdb[0] == 0x2A || cdb[0] == 0x8A;
    uint64_t lba = 0;
    uint32_t blocks = 0;
    if (sixteen) {
        for (int i = 2; i < 10; ++i) lba = lba << 8 | cdb[i];
        for (int i = 10; i < 14; ++i) blocks = blocks << 8 | cdb[i];
    } else {
        for (int i = 2; i < 6; ++i) lba = lba << 8 | cdb[i];
        blocks = static_cast<uint32_t>(cdb[7] << 8 | cdb[8]);
    }
    if (lba > dev_.sectorCount() || blocks > dev_.sectorCount() - lba)  // no wrap for a 64-bit LBA
        return checkCondition(scsiSense(sense_.dSense, SK_ILLEGAL_REQUEST, 0x21, 0x00));
    const auto want = write ? DataDir::ToDevice : DataDir::FromDevice;
    if (blocks && (dir != want || len < static_cast<uint64_t>(blocks) * 512))
        return checkCondition(invalidFieldInCdb(sense_.dSense, sixteen ? 10 : 7, 0xFF));
    Answer a;
    uint32_t done = 0;
    while (done < blocks) {
        const uint32_t n = std::min<uint32_t>(blocks - done, 65536);
        TaskFile tf;
        tf.command = write ? 0x35 : 0x25;  // WRITE/READ DMA EXT
        tf.count = static_cast<uint16_t>(n == 65536 ? 0 : n);
        tf.lba = lba + done;
        tf.device = 0x40;
        tf.ext = true;
        HostTransfer h{PROTO_DMA, false, want, data + 512ull * done, n * 512};
        const AtaOutcome o = dev_.execute(tf, h);
        a.changed = a.changed || o.changed;
        if (o.status & 0x01) {
            uint8_t key, asc, ascq;
            ataToSense(o.status, o.error, &key, &asc, &ascq);
            Answer e = checkCondition(scsiSense(sense_.dSense, key, asc, ascq));
            e.changed = a.changed;
            return e;
        }
        done += n;
    }
    a.transferred = blocks * 512;
    return a;
}

SimDrive::Answer SimDrive::fromAta(const AtaOutcome& o, const PassThrough& p, kplatform::DataDir dir,
                                   TraceEntry* t) {
    AtaReturn r;
    r.error = o.error;
    r.status = o.status;
    r.device = o.device;
    r.count = o.count;
    r.lba = o.lba;
    r.ext = p.tf.ext;
    if (!o.trimmed.empty()) t->trimmed = o.trimmed;
    const bool failed = o.status & (0x01 | 0x08 | 0x20 | 0x80);  // ERR, DRQ, DF, BSY
    const bool pioIn = p.protocol == PROTO_PIO_IN || p.protocol == PROTO_PIO_OUT;
    if (!failed && cfg_.bus == Bus::Sata && sense_.pioInDrq && pioIn && dir == DataDir::FromDevice)
        r.status |= 0x08;  // E_Status of the PIO Setup FIS
    t->ataStatus = r.status;
    t->ataError = r.error;
    // A failed command always returns sense; a completed one only for CK_COND, and
    // libata decodes it as an error when the status shows DRQ.
    const bool errorSense = r.status & (0x01 | 0x08 | 0x20 | 0x80);
    Answer a;
    if (failed || p.ckCond) a = checkCondition(passThroughSense(sense_, !errorSense, r));
    a.transferred = failed ? 0 : o.transferred;
    a.driveMs = o.driveMs;
    a.changed = o.changed;
    return a;
}

SimDrive::Answer SimDrive::ataPassThrough(const uint8_t* cdb, uint8_t cdbLen, DataDir dir, uint8_t* data,
                                          uint32_t len, TraceEntry* t) {
    const PassThrough p = decodeAtaPassThrough(cdb, cdbLen);
    const bool libata = cfg_.bus == Bus::Sata;
    const auto invalid = [&](uint16_t field, uint8_t bit) {
        return checkCondition(invalidFieldInCdb(sense_.dSense, field, bit));
    };
    switch (p.protocol) {
        case PROTO_NON_DATA: case PROTO_PIO_IN: case PROTO_PIO_OUT: case PROTO_DMA:
        case PROTO_UDMA_IN: case PROTO_UDMA_OUT:
            break;
        case PROTO_FPDMA:
            // libata issues NCQ to a device with NCQ enabled (word 76 bit 8); a bridge
            // here does not queue.
            if (libata) break;
            return invalid(1, 0xFF);
        default:  // resets, device diagnostic, DMA queued, return response
            return invalid(1, 0xFF);
    }
    if (p.tLength == 0 && dir != DataDir::None) return invalid(2, 0xFF);
    TaskFile tf = p.tf;
    if (p.multiple && !isMultipleCommand(tf.command)) return invalid(1, 0xFF);
    if (tf.command == 0xEF && (tf.feature & 0xFF) == 0x03) return invalid(p.sixteen ? 4 : 3, 0xFF);
    if (tf.command >= 0x5C && tf.command <= 0x5F) return invalid(6, 0xFF);  // TPM, libata.allow_tpm=0
    // The PCIe bridge takes its own commands before its SATL sees them: their CDB is the
    // bridge's protocol, held to none of the SAT fields below.
    AtaOutcome o;
    if (cfg_.bus == Bus::PcieBridge && pcieIntercept(cdb, dir, data, len, &o, t)) return fromAta(o, p, dir, t);
    const bool strict = !libata || cfg_.strictSat;
    if (strict) {
        // A SAT-3 bridge also holds the CDB to its own fields.
        if (p.tLength != 0 && dir != DataDir::None && p.tDirIn != (dir == DataDir::FromDevice))
            return invalid(2, 3);
        if (is48BitCommand(tf.command) && !tf.ext) return p.sixteen ? invalid(1, 0) : invalid(0, 0xFF);
    }
    if (cfg_.strictSat) {
        // The strict SATL sets up the data phase from the CDB alone. Where that differs
        // from the buffer it refuses the command before the device sees it, rather than
        // move the CDB's amount: a short or empty data phase would leave the device
        // waiting for data and end in a reset, and a silent partial transfer would
        // look like success.
        const uint32_t buffer = dir == DataDir::None ? 0 : len;
        if (describedTransfer(p, buffer, 512) != buffer) {
            const FieldPointer f = transferLengthField(p);
            return invalid(f.byte, f.bit);
        }
    }
    tf.device &= static_cast<uint8_t>(~0x10);  // device 0 on its link

    HostTransfer h;
    h.protocol = p.protocol;
    h.strict = strict;
    h.dir = dir;
    h.data = data;
    h.len = len;
    o = dev_.execute(tf, h);
    return fromAta(o, p, dir, t);
}

}  // namespace ksim
