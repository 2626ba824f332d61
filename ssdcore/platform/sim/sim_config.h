// What a fleet file describes: the simulated machine and each drive as it left the
// factory (identity, controller family, features, limits, bridges, volumes, faults).
// Immutable once loaded; what a drive changes at run time lives in DriveState.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ksim {

// How the drive is reached, which decides who answers SCSI commands in front of it.
enum class Bus {
    Sata,        // libata SAT translation in front of the ATA device ("scsi", vendor "ATA")
    SasBridge,   // the maker's SAS bridge (Zelto type) in front of the ATA device
    PcieBridge,  // the maker's PCIe-SATA bridge in front of the ATA device
    Scsi,        // a plain SCSI disk (no ATA behind it): USB stick, virtio-scsi, ...
    Nvme,        // not a SCSI device: SG_IO is refused
    Virtio,      // virtio-blk: SG_IO is refused
};

// NAND controller family as the drive behaves (not what its vendor data claims).
enum class Family { Other = 0, SF1 = 1, SF2 = 2, Torrand1 = 3, Torrand2 = 4, QX2 = 5, QX3 = 6 };

// Fixed-format layout of the ATA registers in pass-through sense data.
enum class SenseLayout {
    Linux61,  // Linux 6.1: registers at bytes 8..19, success always in descriptor format
    Sat,      // SAT-3 (Linux 6.6.y, 6.11+): registers in INFORMATION; D_SENSE honoured
};

struct SenseConfig {
    SenseLayout layout = SenseLayout::Linux61;
    bool dSense = false;  // control mode page D_SENSE
    // The AHCI host of the recorded VM run takes the result registers of a successful
    // PIO data-in command from the PIO Setup FIS, whose status still has DRQ set
    // (58h): libata then answers CK_COND with ABORTED COMMAND 00/00 and valid data.
    bool pioInDrq = true;
};

// The link and command overhead a drive adds to every command (see fleet.h).
struct LatencyConfig {
    double commandUs = 100;    // fixed time per command
    double mbPerSecond = 550;  // data rate of the link, 10^6 bytes per second (SATA 6 Gb/s)
};

struct SmartAttribute {
    uint8_t id = 0;
    uint16_t flags = 0;
    uint8_t current = 100;
    uint8_t worst = 100;
    uint8_t threshold = 0;
    std::array<uint8_t, 7> raw{};  // six raw bytes and the vendor byte
};

// One injected fault. A request matches when every given field matches.
struct FaultSpec {
    // Match (unset fields match anything).
    std::optional<uint8_t> cdb0;     // SCSI operation code
    std::optional<uint8_t> command;  // ATA command (pass-through only)
    std::optional<uint16_t> feature;
    std::optional<uint8_t> lbaLow;   // e.g. the log address of a SMART log command
    uint32_t skip = 0;               // let this many matching requests through first
    int32_t times = 1;               // how often it fires; -1 = always

    // Action (one of them).
    enum class Action { AtaError, Sense, Busy, Slow, HostStatus, Errno } action = Action::AtaError;
    uint8_t ataStatus = 0x51, ataError = 0x04;  // AtaError
    uint8_t senseKey = 0, asc = 0, ascq = 0;    // Sense
    uint32_t delayMs = 0;                        // Slow: drive time before the answer
    uint16_t hostStatus = 0;                     // HostStatus (DID_* value)
    int errnoValue = 0;                          // Errno: the ioctl is refused
};

struct VolumeConfig {
    std::string path;        // "/dev/sda1" (at most 31 characters)
    std::string fsType;      // "ext4", "vfat", "ntfs", "exfat", ...
    uint64_t startLba = 0;   // first sector on the first disk
    uint64_t sizeBytes = 0;
    uint64_t freeBytes = 0;  // the free space lies at the end of the volume
    uint32_t blockBytes = 4096;
    std::vector<std::string> mountPoints;
    std::vector<std::string> disks;  // drive paths holding it (first = where it starts)
};

struct SecurityConfig {
    bool supported = true;
    bool enhancedErase = false;
    bool frozen = false;          // at power-up (a BIOS froze it)
    bool maximumLevel = false;    // user password at level Maximum
    std::string userPassword;     // non-empty: security enabled
    bool locked = false;          // with a user password: locked at power-up
    std::string masterPassword = "KRVMASTERPASSWORDFACTORYDEFAULT";
    uint16_t masterPasswordId = 0xFFFE;
    uint16_t eraseTime = 1;       // IDENTIFY word 89 (units of 2 minutes)
    uint16_t enhancedEraseTime = 0;
    bool freezeOnPowerUp = false;
    bool vendorUnfreeze = true;   // false: firmware that takes the vendor un-freeze and stays frozen
};

struct BridgeConfig {
    std::string vendor = "KRV";       // INQUIRY vendor identification
    std::string product;              // INQUIRY product identification ("" = from the model)
    std::string productRevision;      // INQUIRY product revision ("" = from the firmware)
    std::string sasRevision = "100";  // SAS bridge: INQUIRY bytes 45-47
    std::string biosVersion = "1.0.0";  // PCIe bridge: "x.y.z", or "" = none (0xFF)
    std::string biosIdentifier;       // PCIe bridge: four characters, "" = none (0xFF)
    bool ataPassThrough = true;       // false: ATA PASS-THROUGH is an unknown command
};

struct DriveConfig {
    std::string path;  // "/dev/sda" (at most 31 characters)
    std::vector<std::string> links;  // udev's names of it ("/dev/disk/by-id/...")
    Bus bus = Bus::Sata;
    Family family = Family::Other;
    uint32_t variant = 0;       // Torrand1: 1 early, 2 early S2, 3 later; Torrand2: 24-bit variant
    bool sarvenal = false;      // family 4 enterprise drive: supercap and diagnostics
    bool maker = true;          // carries the maker's OUI
    std::string model, serial, firmware;
    uint64_t wwn = 0;           // 0: no world wide name
    uint64_t capacityBytes = 0;
    bool removable = false;
    bool usb = false;
    bool system = false;

    // Words 129-159: either a vendor-data record or a vendor string.
    std::optional<std::array<uint8_t, 62>> vendorData;
    std::string vendorString;

    std::string torrandConfig;  // Torrand private data bytes 0-4 (first = the letter)
    uint8_t torrandRom = 0;     // Torrand private data byte 8
    std::string sfConfigId;     // SandForce diagnostic page configuration ID
    std::array<uint8_t, 8> sfSignature{};
    uint32_t warrantySeconds = 0;  // SandForce format data bytes 12-15

    bool microcode = true;      // words 83/86 bit 0
    uint16_t dmMin = 0, dmMax = 0;  // words 234, 235
    bool errorAfterActivate = false;  // the drive resets during DOWNLOAD MICROCODE 07h
    bool trim = true;           // word 169 bit 0
    bool discard = true;        // the kernel sends discards to it (a host that translates no UNMAP: false)
    bool deviceReset = true;    // DEVICE RESET is accepted
    bool smartEnabled = true;   // at the factory
    std::vector<SmartAttribute> smart;  // empty: the family's defaults
    uint8_t supercapResult = 1;  // byte 0 of the supercap test page
    bool dataPattern = true;     // unwritten sectors read as a non-zero pattern

    SecurityConfig security;
    BridgeConfig bridge;
    std::optional<SenseConfig> sense;  // unset: the machine's
    std::optional<LatencyConfig> latency;  // unset: the machine's
    // The SATL in front of the ATA device (libata's place or the bridge's) follows SAT-3
    // strictly: it takes the transfer length from the CDB and refuses a CDB whose length
    // fields, T_DIR or EXTEND disagree with the buffer or the command. The PCIe bridge's
    // own commands never reach that SATL.
    bool strictSat = false;
    std::vector<FaultSpec> faults;
    uint32_t disappearAfter = 0;       // 0: never
    bool eraseLeavesLocked = false;
};

struct MachineConfig {
    std::vector<DriveConfig> drives;
    std::vector<VolumeConfig> volumes;
    double timeScale = 1.0;  // drive time × timeScale = wall time
    std::string kernelRelease = "6.1.0-18-amd64";
    bool admin = true;
    SenseConfig sense;
    std::optional<LatencyConfig> latency;  // unset: commands take only their drive time
    bool strictSat = false;  // default of the drives' strictSat
};

}  // namespace ksim
