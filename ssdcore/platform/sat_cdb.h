// ATA PASS-THROUGH(16) CDB (SAT-3 12.2.2) built from a task file: the one encoder of
// the drive core. The pass-through of platform_do_ata_cmd sends its CDBs through
// SG_IO, the SCSI command set hands its own to platform_do_scsi_cmd; both are built by
// encodeAtaPassThrough16. Pure functions, no I/O; tests check them directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssdcore/platform/platform.h"

namespace kplatform {

constexpr uint8_t SAT_ATA_PASS_THROUGH_16 = 0x85;
constexpr uint8_t SAT_ATA_PASS_THROUGH_12 = 0xA1;
constexpr size_t SAT_CDB16_LEN = 16;
constexpr uint32_t ATA_BLOCK_BYTES = 512;

// Byte 2 bits (SAT-3 12.2.2.1).
constexpr uint8_t SAT_CK_COND = 0x20;
constexpr uint8_t SAT_T_DIR_FROM_DEVICE = 0x08;
constexpr uint8_t SAT_BYT_BLOK = 0x04;
constexpr uint8_t SAT_T_LENGTH_COUNT = 0x02;
constexpr uint8_t SAT_T_LENGTH_TPSIU = 0x03;

// PROTOCOL field of the CDB (SAT-3 table 140).
enum SatProtocol : uint8_t {
    SAT_PROT_NON_DATA = 3,
    SAT_PROT_PIO_DATA_IN = 4,
    SAT_PROT_PIO_DATA_OUT = 5,
    SAT_PROT_DMA = 6,
};

// Non-data without data whatever the dma flag says (a DMA command without a buffer
// has nothing to move); DMA when the flag is set; else PIO in the direction given.
SatProtocol satProtocol(int direction, bool dma, uint32_t len);

// Bytes moved on the wire for len: whole 512-byte blocks. With BYT_BLOK=1 and
// T_LENGTH=2 the device moves Count blocks, never a fraction, so a length that is not
// a multiple of 512 is rounded up here and the caller pads its transfer buffer: a
// write sends zeros after the caller's bytes, a read hands back only len bytes.
inline uint32_t satTransferBytes(uint32_t len) {
    return static_cast<uint32_t>((static_cast<uint64_t>(len) + ATA_BLOCK_BYTES - 1) / ATA_BLOCK_BYTES *
                                 ATA_BLOCK_BYTES);
}

// BYT_BLOK and T_LENGTH of byte 2 (SAT-3 12.2.2.1, T_TYPE stays 0: 512-byte blocks) that
// tell the SATL the transfer of `wire` bytes. A strict SATL (SAS HBAs, USB and PCIe
// bridges) moves what these fields say, not what the buffer holds, so they must agree
// with it:
//   wire 0                                  T_LENGTH 0, no data
//   Count names wire / 512 blocks           T_LENGTH 2 (COUNT), BYT_BLOK 1
//   otherwise                               T_LENGTH 3 (TPSIU), BYT_BLOK 0: the length
//                                           is the transport's, in bytes
// Count is the 8-bit register without EXTEND and the 16-bit pair with it (the SATL
// reads the CDB's Count so). The otherwise case keeps registers the device reads for
// something else, such as a DOWNLOAD MICROCODE segment of 256 blocks (Count 0, LBA
// 7:0 = 1).
uint8_t satLengthBits(uint32_t wire, const atf& tf, bool extend);

// How byte 2 names the transfer.
enum class SatLength : uint8_t {
    Auto,         // satLengthBits: Count's blocks where they are the transfer, else TPSIU
    CountBlocks,  // always BYT_BLOK 1, T_LENGTH 2 (Count's blocks), for a peer that is
                  // not a SATL and reads Count itself (the PCIe bridge's own commands)
};

// Bytes 1 and 2 of the CDB: what goes with the task file.
struct Pt16Form {
    SatProtocol protocol = SAT_PROT_NON_DATA;
    bool extend = false;      // EXTEND; the hob registers go into the "previous" bytes
    bool ckCond = false;      // CK_COND: Status and Error come back in the sense data
    bool fromDevice = false;  // T_DIR
    uint32_t wireBytes = 0;   // bytes of the data phase; 0: no transfer, T_LENGTH 0
    SatLength length = SatLength::Auto;
};

// Fills cdb[16]: byte 0 0x85, bytes 1 and 2 from the form, the registers of tf in
// bytes 3-14 (the hob set only with EXTEND; a 28-bit form leaves those bytes zero),
// Control 0.
void encodeAtaPassThrough16(const Pt16Form& form, const atf& tf, uint8_t cdb[SAT_CDB16_LEN]);

// The CDB of platform_do_ata_cmd. direction: PLATFORM_DIR_READ or PLATFORM_DIR_WRITE;
// len in bytes. Protocol from satProtocol, EXTEND for a 48-bit task file, CK_COND
// always (so the device's Status and Error come back in the sense data), T_DIR from
// the direction (what the kernel accepted in the VM, with or without data), and the
// transfer-length bits of satLengthBits for the whole blocks of len.
void buildAtaPassThrough16(int direction, bool dma, uint32_t len, const atf& tf, uint8_t cdb[SAT_CDB16_LEN]);

}  // namespace kplatform
