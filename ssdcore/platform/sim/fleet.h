// Fleet files: JSON that describes a simulated machine and its drives.
//
// {
//   "timeScale": 0.02,                 drive time x timeScale = wall time (default 1)
//   "kernelRelease": "6.1.0-18-amd64", "admin": true,
//   "sense": "linux-6.1" | "sat",      fixed-format layout of SATA pass-through sense
//   "dSense": false,                   D_SENSE of the control mode page
//   "pioStatus": "drq" | "final",      status of a PIO data-in success: DRQ still set
//                                      (58h, as the recorded AHCI host) or final (50h)
//   "latency": {"commandUs": 100,      latency model (default: none): every command
//               "mbPerSecond": 550},   takes commandUs plus the bytes it moved at
//                                      mbPerSecond (10^6 bytes/s; 550 is the SATA
//                                      link), on top of its drive time x timeScale.
//                                      The link time is not scaled. The drive waits
//                                      until that time has passed since the command
//                                      arrived (sleeping, then spinning the last
//                                      stretch, so short waits are not overslept).
//                                      SimMachine::modelledTime gives a drive's sum of
//                                      modelled command times; a drive may carry its
//                                      own "latency" too
//   "strictSat": false,                default of the drives' strictSat
//   "drives": [ {
//     "path": "/dev/sda",              at most 31 characters, unique
//     "links": ["/dev/disk/by-id/..."], udev's links to it: the same drive key as the path
//     "bus": "sata" | "sas-bridge" | "pcie-bridge" | "scsi" | "usb" | "nvme" | "virtio",
//     "family": "sf1" | "sf2" | "torrand1" | "torrand2" | "sarvenal" | "qx2" | "qx3" | "other"
//               (any letter case),
//     "variant": torrand1 "early" | "early-s2" | "later" or 1 | 2 | 3; torrand2 "A" | "B"
//                or the 24-bit number (0x0D277F is a Sarvenal drive); sarvenal "C" | "R",
//     "model", "serial", "firmware", "wwn" (hex text; "none"), "oui",
//     "capacity": bytes or "240GB" / "512MiB", "removable", "system",
//     "vendorData": "auto" | {"version": 4, "components": [{"type": 1, "family": 6,
//                   "variant": 0, "data": [..]}], "badCrc": false} | "<124 hex digits>",
//     "vendorString": "KRV_SSD_240G_QX3",
//     "torrand": {"config": "E31A0", "rom": 3},       ("torrandConfig": "E31A0" too)
//     "sandforce": {"configId": "2B0206KRV", "signature": "<16 hex digits>",
//                   "warrantyYears": 3},             ("sfConfigId": "2B0206KRV" too)
//     "microcode": true, "dmMin": 0, "dmMax": 0, "errorAfterActivate": false,
//     "trim": true, "deviceReset": true, "dataPattern": true,
//     "discard": true,                 false: the kernel sends it no discards (FITRIM is
//                                      refused) while DATA SET MANAGEMENT still reaches it,
//     "smart": {"enabled": true, "attributes": [{"id": 9, "flags": 50, "current": 100,
//               "worst": 100, "threshold": 0, "raw": 1234}]},
//     "supercap": {"result": 1},
//     "security": {"supported": true, "enhancedErase": false, "frozen": false,
//                  "freezeOnPowerUp": false, "userPassword": "", "locked": false,
//                  "level": "high" | "maximum", "masterPassword": "...",
//                  "masterPasswordId": 65534, "eraseTime": 1, "enhancedEraseTime": 0,
//                  "eraseLeavesLocked": false, "vendorUnfreeze": true},
//     "bridge": {"vendor": "KRV", "product": "", "revision": "", "sasRevision": "100",
//                "biosVersion": "1.0.2" | "", "biosIdentifier": "1a2b" | "",
//                "ataPassThrough": true},
//     "sense": "linux-6.1" | "sat", "dSense": false, "pioStatus": "drq" | "final",
//     "strictSat": false,              the SATL in front of the drive (libata's place or
//                                      the bridge's) holds ATA PASS-THROUGH to SAT-3:
//                                      transfer length from the CDB, which must match
//                                      the buffer, T_DIR and EXTEND checked (not for
//                                      the PCIe bridge's own commands, which the
//                                      bridge takes before its SATL)
//     "volumes": [{"path": "/dev/sda1", "fs": "ext4", "start": 2048, "size": "100GB",
//                  "free": "40GB", "block": 4096, "mount": ["/"], "alsoOn": ["/dev/sdb"]}],
//     "faults": [{"match": {"cdb0": "0x85", "command": "0x92", "feature": "0x03",
//                 "lbaLow": "0xE0"}, "skip": 0, "times": 1 | "always",
//                 "ataError": {"status": "0x51", "error": "0x04"} | "sense": {"key": 3,
//                 "asc": "0x11", "ascq": 0} | "busy": true | "delayMs": 30000 |
//                 "hostStatus": 7 | "errno": 5}],
//     "disappearAfter": 0, "latency": {"commandUs": 100, "mbPerSecond": 550}
//   } ]
// }
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ssdcore/platform/sim/sim_config.h"

namespace ksim {

// Parses a fleet. False with *error set when it is malformed or inconsistent.
bool parseFleet(const nlohmann::json& j, MachineConfig* out, std::string* error);

// The VendorData record (IDENTIFY words 129-159) a drive of this family, variant and
// bus carries: the NAND controller, then a PCIe-SATA or SAS bridge; version 4.
std::array<uint8_t, 62> vendorDataFor(const DriveConfig& d, uint8_t version);

// CRC-8, polynomial 0x07, initial 0, no reflection.
uint8_t crc8(const uint8_t* p, size_t n);

}  // namespace ksim
