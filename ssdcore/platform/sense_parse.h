// Decoding of SCSI sense data (SPC-4 4.5) and of the ATA registers a SAT layer puts
// into it for ATA PASS-THROUGH (SAT-3 12.2.2.6, 12.2.2.7). Pure functions over bytes.
//
// Where the registers sit depends on who built the sense:
// - descriptor format: the ATA Status Return descriptor (09h), wherever it sits in
//   the descriptor list;
// - fixed format, SAT offsets (SAT bridges, Linux 6.6.y and 6.11+): Error byte 3,
//   Status byte 4, Device byte 5, Count byte 6, LBA 7:0..23:16 bytes 9-11;
// - fixed format, Linux before the offset fix (6.1): Error byte 8, Status byte 9,
//   Device byte 10, Count byte 11, LBA 7:0..23:16 bytes 17-19, bytes 3-6 zero.
// The two fixed layouts are told apart by their content: 6.1 never writes bytes 3-6,
// and a completed command at the SAT offsets has a non-zero Status in byte 4. When
// bytes 3-6 and byte 9 are all zero, the layout cannot be told (layout Unknown).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kplatform {

enum class SenseFormat : uint8_t { None, Fixed, Descriptor, Other };

enum class AtaRegLayout : uint8_t {
    None,          // no ATA registers: not an ATA pass-through answer, or no sense
    Descriptor,    // ATA Status Return descriptor
    FixedSat,      // fixed format at the SAT offsets
    FixedLinux61,  // fixed format at the offsets of Linux 6.1 libata
    Unknown,       // fixed format of an ATA pass-through, layout cannot be told
};

// Registers returned by the device. The upper bytes come only from the descriptor.
struct AtaReturnRegs {
    uint8_t error = 0;
    uint8_t status = 0;
    uint8_t device = 0;
    uint8_t count = 0;
    uint8_t lbal = 0;
    uint8_t lbam = 0;
    uint8_t lbah = 0;
    bool extend = false;
    uint8_t hobCount = 0;
    uint8_t hobLbal = 0;
    uint8_t hobLbam = 0;
    uint8_t hobLbah = 0;
};

struct SenseInfo {
    SenseFormat format = SenseFormat::None;
    uint8_t responseCode = 0;  // byte 0 & 0x7F
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    AtaRegLayout layout = AtaRegLayout::None;
    AtaReturnRegs regs;

    bool hasAtaRegs() const {
        return layout == AtaRegLayout::Descriptor || layout == AtaRegLayout::FixedSat ||
               layout == AtaRegLayout::FixedLinux61;
    }
};

// Sense key values used by the pass-through (SPC-4 table 28).
constexpr uint8_t SENSE_KEY_NO_SENSE = 0x0;
constexpr uint8_t SENSE_KEY_RECOVERED_ERROR = 0x1;
constexpr uint8_t SENSE_KEY_ILLEGAL_REQUEST = 0x5;
constexpr uint8_t SENSE_KEY_ABORTED_COMMAND = 0xB;
// ASC/ASCQ 00h/1Dh: ATA PASS-THROUGH INFORMATION AVAILABLE.
constexpr uint8_t ASC_ATA_PT_INFO = 0x00;
constexpr uint8_t ASCQ_ATA_PT_INFO = 0x1D;

// Decodes len bytes of sense (len may exceed what was written if the rest is zero).
// ataPassThrough: the command was an ATA PASS-THROUGH, so fixed-format data carries
// registers; for other commands the fixed-format information bytes mean something else
// and are not read as registers. The descriptor 09h is read for any command.
SenseInfo parseSense(const uint8_t* sense, size_t len, bool ataPassThrough);

// Name of a layout for log lines ("descriptor", "fixed (SAT)", ...).
const char* ataRegLayoutName(AtaRegLayout layout);

}  // namespace kplatform
