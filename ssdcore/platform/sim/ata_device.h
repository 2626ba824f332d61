// The simulated ATA device behind a SATL: it receives a task file and a data phase the
// host set up, and answers with its Status and Error registers, as an ACS-2 device
// of the drive's controller family would. Not thread-safe: the owning SimDrive
// serializes access.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/sat.h"
#include "ssdcore/platform/sim/sim_config.h"
#include "ssdcore/platform/sim/sim_state.h"

namespace ksim {

// Data transfer class of a command.
enum class Xfer : uint8_t { NonData, PioIn, PioOut, DmaIn, DmaOut, BySubcommand };

// The data phase the host set up for the command.
struct HostTransfer {
    uint8_t protocol = PROTO_NON_DATA;  // SAT PROTOCOL field
    bool strict = false;  // the SATL tells PIO data-in from PIO data-out by protocol code
    kplatform::DataDir dir = kplatform::DataDir::None;
    uint8_t* data = nullptr;
    uint32_t len = 0;
};

// Status of a completed command: 0x50 (DRDY, DSC) or, aborted, 0x41 with Error 0x04.
constexpr uint8_t kStatusGood = 0x50;
constexpr uint8_t kStatusError = 0x41;
constexpr uint8_t kErrorAbort = 0x04;
constexpr uint8_t kErrorIdnf = 0x10;

struct AtaOutcome {
    uint8_t status = kStatusGood, error = 0;
    uint16_t count = 0;  // returned registers
    uint64_t lba = 0;
    uint8_t device = 0;
    uint32_t transferred = 0;  // bytes moved in the data phase
    double driveMs = 0;        // time the command takes in the drive
    bool changed = false;      // persistent state changed
    std::vector<LbaRange> trimmed;  // DATA SET MANAGEMENT: ranges trimmed
};

class AtaDevice {
public:
    AtaDevice(const DriveConfig& cfg, DriveState* st);

    AtaOutcome execute(const TaskFile& tf, const HostTransfer& host);

    // IDENTIFY DEVICE data as the drive would return it now.
    void identify(uint8_t out[512]) const;

    // Power-on reset: security leaves frozen states, a locked drive stays locked.
    void powerCycle();

    uint64_t sectorCount() const { return cfg_.capacityBytes / 512; }
    void readSector(uint64_t lba, uint8_t* out) const;
    void writeSector(uint64_t lba, const uint8_t* in);
    // Sectors that read zero from now on (TRIM with deterministic zeroes).
    void trim(LbaRange r);

    // Name of a command (or of its subcommand) for traces.
    static const char* commandName(uint8_t command, uint16_t feature);

private:
    // Command groups (each in its own source file).
    void identifyCmd(const HostTransfer& h, AtaOutcome* o);
    void smartCmd(const TaskFile& tf, const HostTransfer& h, AtaOutcome* o);
    void logExtCmd(const TaskFile& tf, const HostTransfer& h, AtaOutcome* o);
    void sctWrite(const uint8_t* sector, AtaOutcome* o);
    void sctReadStatus(uint8_t* out);
    bool sctReadData(uint8_t* out);
    void microcodeCmd(const TaskFile& tf, const HostTransfer& h, AtaOutcome* o);
    bool finishDownload(AtaOutcome* o);
    AtaOutcome run(const TaskFile& tf, const HostTransfer& host);
    void securityCmd(const TaskFile& tf, const HostTransfer& h, AtaOutcome* o);
    void vendorCmd(const TaskFile& tf, const HostTransfer& h, AtaOutcome* o);
    void mediaCmd(const TaskFile& tf, const HostTransfer& h, AtaOutcome* o);
    void dsmCmd(const TaskFile& tf, const HostTransfer& h, AtaOutcome* o);
    void eraseMedia();
    void unfreeze();

    // Bytes the device transfers for this command, or -1 when the registers are invalid.
    long expectedBytes(const TaskFile& tf, Xfer x) const;
    bool mediaLocked() const;

    const DriveConfig& cfg_;
    DriveState* st_;

    bool erasePrepared_ = false;

    struct Download {
        bool active = false;
        uint8_t mode = 0;        // subcommand that started it
        uint32_t nextBlock = 0;  // expected block offset
        uint32_t segments = 0;   // taken so far
        bool lastSeen = false;   // a segment shorter than the minimum ended it
        std::vector<uint8_t> image;
    } dl_;

    struct Sct {
        uint16_t action = 0, function = 0, extStatus = 0;
        bool dataPending = false;
        std::array<uint8_t, 512> data{};
        bool challengeValid = false;
        std::array<uint8_t, 256> challenge{};
    } sct_;
};

// Sends len bytes of a device data-in buffer to the host.
void deliver(const HostTransfer& h, const uint8_t* data, uint32_t len, AtaOutcome* o);
void abortCommand(AtaOutcome* o, uint8_t error = kErrorAbort);

// ATA strings: two characters per word, the first in the high byte, blank-padded.
void putAtaString(uint8_t* identify, int firstWord, int words, const std::string& text);
void putWord(uint8_t* identify, int word, uint16_t value);
uint16_t getWord(const uint8_t* identify, int word);

}  // namespace ksim
