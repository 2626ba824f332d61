// Sense data decoding, see sense_parse.h.
#include "ssdcore/platform/sense_parse.h"

namespace kplatform {
namespace {

constexpr uint8_t DESC_ATA_STATUS_RETURN = 0x09;
constexpr size_t DESC_ATA_STATUS_RETURN_LEN = 14;  // 2 header bytes + 0Ch

// ATA Status Return descriptor (SAT-3 12.2.2.7) at d, 14 bytes.
AtaReturnRegs fromStatusReturnDescriptor(const uint8_t* d) {
    AtaReturnRegs r;
    r.extend = (d[2] & 0x01) != 0;
    r.error = d[3];
    r.hobCount = d[4];
    r.count = d[5];
    r.hobLbal = d[6];
    r.lbal = d[7];
    r.hobLbam = d[8];
    r.lbam = d[9];
    r.hobLbah = d[10];
    r.lbah = d[11];
    r.device = d[12];
    r.status = d[13];
    return r;
}

void parseDescriptor(const uint8_t* s, size_t len, SenseInfo* out) {
    if (len >= 2) out->key = s[1] & 0x0F;
    if (len >= 3) out->asc = s[2];
    if (len >= 4) out->ascq = s[3];
    if (len < 8) return;
    size_t end = 8 + static_cast<size_t>(s[7]);
    if (end > len) end = len;
    for (size_t at = 8; at + 2 <= end;) {
        const size_t descLen = 2 + static_cast<size_t>(s[at + 1]);
        if (s[at] == DESC_ATA_STATUS_RETURN && descLen >= DESC_ATA_STATUS_RETURN_LEN &&
            at + DESC_ATA_STATUS_RETURN_LEN <= end) {
            out->layout = AtaRegLayout::Descriptor;
            out->regs = fromStatusReturnDescriptor(s + at);
            return;
        }
        at += descLen;
    }
}

void parseFixed(const uint8_t* s, size_t len, bool ataPassThrough, SenseInfo* out) {
    if (len >= 3) out->key = s[2] & 0x0F;
    if (len >= 13) out->asc = s[12];
    if (len >= 14) out->ascq = s[13];
    if (!ataPassThrough || len < 12) return;

    const bool satBytesSet = (s[3] | s[4] | s[5] | s[6]) != 0;
    if (satBytesSet) {
        out->layout = AtaRegLayout::FixedSat;
        AtaReturnRegs& r = out->regs;
        r.error = s[3];
        r.status = s[4];
        r.device = s[5];
        r.count = s[6];
        r.extend = (s[8] & 0x80) != 0;
        r.lbal = s[9];
        r.lbam = s[10];
        r.lbah = s[11];
        return;
    }
    if (s[9] != 0 && len >= 18) {
        out->layout = AtaRegLayout::FixedLinux61;
        AtaReturnRegs& r = out->regs;
        r.error = s[8];
        r.status = s[9];
        r.device = s[10];
        r.count = s[11];
        r.extend = (s[16] & 0x80) != 0;
        r.lbal = s[17];
        if (len >= 20) {
            r.lbam = s[18];
            r.lbah = s[19];
        }
        return;
    }
    out->layout = AtaRegLayout::Unknown;
}

}  // namespace

SenseInfo parseSense(const uint8_t* sense, size_t len, bool ataPassThrough) {
    SenseInfo out;
    if (!sense || len == 0) return out;
    out.responseCode = sense[0] & 0x7F;
    switch (out.responseCode) {
        case 0x70:
        case 0x71:
            out.format = SenseFormat::Fixed;
            parseFixed(sense, len, ataPassThrough, &out);
            break;
        case 0x72:
        case 0x73:
            out.format = SenseFormat::Descriptor;
            parseDescriptor(sense, len, &out);
            break;
        case 0x00:
            // Nothing was written: the buffer is still zero.
            out.format = SenseFormat::None;
            break;
        default:
            out.format = SenseFormat::Other;
            break;
    }
    return out;
}

const char* ataRegLayoutName(AtaRegLayout layout) {
    switch (layout) {
        case AtaRegLayout::None: return "none";
        case AtaRegLayout::Descriptor: return "descriptor";
        case AtaRegLayout::FixedSat: return "fixed (SAT offsets)";
        case AtaRegLayout::FixedLinux61: return "fixed (Linux 6.1 offsets)";
        case AtaRegLayout::Unknown: return "fixed (layout cannot be told)";
    }
    return "none";
}

}  // namespace kplatform
