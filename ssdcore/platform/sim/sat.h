// SCSI/ATA Translation pieces shared by the simulated SATLs (libata, bridges): the ATA
// PASS-THROUGH CDB decode (SAT-3 12.2.2, 12.2.3) and the sense data they answer with
// (SPC-4 4.5, SAT-3 12.2.5 ATA Status Return descriptor), in the fixed-format layouts
// that real kernels use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssdcore/platform/sim/sim_config.h"

namespace ksim {

// The ATA registers as the device receives them. For a request without EXTEND the
// previous (high-order) registers are zero, as a SATA host sends them.
struct TaskFile {
    uint16_t feature = 0;
    uint16_t count = 0;
    uint64_t lba = 0;  // 48 bits
    uint8_t device = 0;
    uint8_t command = 0;
    bool ext = false;  // EXTEND: the previous registers were given
};

// ATA PASS-THROUGH PROTOCOL field values (SAT-3 Table 101).
enum AtaProtocol : uint8_t {
    PROTO_HARD_RESET = 0,
    PROTO_SRST = 1,
    PROTO_NON_DATA = 3,
    PROTO_PIO_IN = 4,
    PROTO_PIO_OUT = 5,
    PROTO_DMA = 6,
    PROTO_DMA_QUEUED = 7,
    PROTO_DEVICE_DIAGNOSTIC = 8,
    PROTO_DEVICE_RESET = 9,
    PROTO_UDMA_IN = 10,
    PROTO_UDMA_OUT = 11,
    PROTO_FPDMA = 12,
    PROTO_RETURN_RESPONSE = 15,
};

struct PassThrough {
    bool sixteen = true;   // ATA PASS-THROUGH(16), else (12)
    TaskFile tf;
    uint8_t protocol = 0;  // byte 1 bits 4:1
    uint8_t multiple = 0;  // byte 1 bits 7:5
    uint8_t offline = 0;   // byte 2 bits 7:6
    bool ckCond = false;   // byte 2 bit 5
    bool tType = false;    // byte 2 bit 4
    bool tDirIn = false;   // byte 2 bit 3: from the device
    bool bytBlok = false;  // byte 2 bit 2
    uint8_t tLength = 0;   // byte 2 bits 1:0
};

// Decodes ATA PASS-THROUGH(12) (0xA1) or (16) (0x85). Bytes past len read as zero,
// as in the kernel's zero-filled command buffer.
PassThrough decodeAtaPassThrough(const uint8_t* cdb, size_t len);

// Bytes the transfer fields of the CDB describe (SAT-3 12.2.2.1): T_LENGTH 0 none,
// 1 the FEATURES field, 2 the COUNT field (both 16 bits with EXTEND, else 8), 3 the
// transport's own length (TPSIU, taken as bytes). With BYT_BLOK the field counts blocks
// of 512 bytes (T_TYPE 0) or of the logical sector (T_TYPE 1), else bytes.
uint64_t describedTransfer(const PassThrough& p, uint32_t transportBytes, uint32_t logicalSector);

// Where a strict SATL points when the described transfer and the buffer disagree: the
// CDB byte of the field that holds the length (the low byte of FEATURES or COUNT), or
// the T_LENGTH field itself (byte 2, bit 1) when it says there is no data.
struct FieldPointer {
    uint16_t byte;
    uint8_t bit;  // 0xFF: the whole byte
};
FieldPointer transferLengthField(const PassThrough& p);

// Sense keys (SPC-4 Table 47).
enum SenseKey : uint8_t {
    SK_NO_SENSE = 0x0,
    SK_RECOVERED_ERROR = 0x1,
    SK_NOT_READY = 0x2,
    SK_MEDIUM_ERROR = 0x3,
    SK_HARDWARE_ERROR = 0x4,
    SK_ILLEGAL_REQUEST = 0x5,
    SK_UNIT_ATTENTION = 0x6,
    SK_ABORTED_COMMAND = 0xB,
};

constexpr size_t kSenseBufferSize = 96;  // SCSI_SENSE_BUFFERSIZE

struct Sense {
    uint8_t bytes[kSenseBufferSize] = {};
    uint8_t len = 0;  // what the kernel reports: 8 + ADDITIONAL SENSE LENGTH
};

// The registers the device returned.
struct AtaReturn {
    uint8_t error = 0, status = 0, device = 0;
    uint16_t count = 0;
    uint64_t lba = 0;
    bool ext = false;  // the request had EXTEND: the high-order registers are returned
};

// Sense of a plain SCSI error, fixed (0x70) or descriptor (0x72) format.
Sense scsiSense(bool descriptor, uint8_t key, uint8_t asc, uint8_t ascq);

// ILLEGAL REQUEST, INVALID FIELD IN CDB (24/00) with the sense-key specific field
// pointer to CDB byte `field`, bit `bit` (0xFF: no bit), as libata reports it.
Sense invalidFieldInCdb(bool descriptor, uint16_t field, uint8_t bit);

// Sense of an ATA PASS-THROUGH that completed with CK_COND (success) or with an error:
// the sense key from the ATA registers (libata ata_to_sense_error, or RECOVERED ERROR
// 00/1Dh on success) and the registers in the layout the kernel uses.
Sense passThroughSense(const SenseConfig& cfg, bool success, const AtaReturn& regs);

// libata's mapping of ATA Status and Error to a sense key and code (ata_to_sense_error
// as in Linux 6.1.y stable).
void ataToSense(uint8_t status, uint8_t error, uint8_t* key, uint8_t* asc, uint8_t* ascq);

}  // namespace ksim
