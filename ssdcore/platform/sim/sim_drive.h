// One simulated drive: the ATA device model, the SCSI target in front of it (libata,
// a bridge, or a plain SCSI disk), its faults and its trace. Every public call takes
// the drive's own lock, so worker threads may use different drives at once and the
// same drive one request at a time, as a real device queue does.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/ata_device.h"
#include "ssdcore/platform/sim/sat.h"
#include "ssdcore/platform/sim/sim_config.h"
#include "ssdcore/platform/sim/sim_state.h"
#include "ssdcore/platform/sim/sim_trace.h"

namespace ksim {

// Largest SG_IO transfer the queue takes (max_hw_sectors 32767): larger ones get EIO.
constexpr uint32_t kMaxTransferBytes = 32767u * 512u;

class SimDrive {
public:
    SimDrive(DriveConfig cfg, DriveState state, const MachineConfig& machine);

    const DriveConfig& config() const { return cfg_; }

    // SG_IO as the kernel and the drive answer it. Returns 0 or the errno of a refused
    // ioctl. Calls onChange (outside the lock) when persistent state changed, as soon as
    // the drive has taken the command and before its drive time passes: a drive keeps
    // doing what it started whatever becomes of the program that sent it.
    int sgIo(const kplatform::SgIoRequest& req, kplatform::SgIoResult* res);

    bool gone() const;
    // The sum of the modelled times of the commands answered so far: drive time x
    // timeScale plus, with a latency model, the command and link time.
    std::chrono::nanoseconds modelledTime() const;
    std::vector<TraceEntry> trace() const;
    void clearTrace();
    void record(TraceEntry e);

    DriveState state() const;
    nlohmann::json stateJson() const;
    void identify(uint8_t out[512]) const;
    void readSector(uint64_t lba, uint8_t out[512]) const;
    bool partitionsStale() const;
    void clearPartitionsStale();

    // Discards sectors as a file-system TRIM does, and records it.
    void discard(const std::vector<LbaRange>& ranges, const std::string& mountPoint);
    void powerCycle();
    void setSense(SenseConfig s);

    // The listener reads the state itself (stateJson): reports of two threads may
    // arrive in either order, the state read last is the newest.
    std::function<void(const std::string& path)> onChange;

private:
    struct Answer {
        uint8_t status = 0;  // SCSI status
        Sense sense;
        uint32_t transferred = 0;
        uint16_t hostStatus = 0;
        double driveMs = 0;
        bool changed = false;
    };

    // SCSI target (sim_scsi.cpp).
    Answer scsiCommand(const uint8_t* cdb, uint8_t cdbLen, kplatform::DataDir dir, uint8_t* data,
                       uint32_t len, TraceEntry* t);
    Answer inquiry(const uint8_t* cdb, uint8_t* data, uint32_t len);
    Answer ataPassThrough(const uint8_t* cdb, uint8_t cdbLen, kplatform::DataDir dir, uint8_t* data,
                          uint32_t len, TraceEntry* t);
    Answer readWrite(const uint8_t* cdb, kplatform::DataDir dir, uint8_t* data, uint32_t len);
    Answer fromAta(const AtaOutcome& o, const PassThrough& p, kplatform::DataDir dir, TraceEntry* t);
    Answer checkCondition(const Sense& s) const;

    // Bridges' own commands (sim_bridge.cpp).
    bool pcieIntercept(const uint8_t* cdb, kplatform::DataDir dir, uint8_t* data, uint32_t len,
                       AtaOutcome* o, TraceEntry* t);
    Answer sasWriteBuffer(const uint8_t* cdb, kplatform::DataDir dir, uint8_t* data, uint32_t len);

    // Faults (sim_faults.cpp).
    const FaultSpec* matchFault(const TraceEntry& t);

    std::mutex busy_;  // one command at a time, held through its drive time
    mutable std::mutex mu_;
    DriveConfig cfg_;
    DriveState st_;
    AtaDevice dev_;
    SenseConfig sense_;
    double timeScale_;
    std::optional<LatencyConfig> latency_;
    std::chrono::nanoseconds modelled_{0};
    std::vector<TraceEntry> trace_;
    std::vector<uint32_t> faultSeen_, faultFired_;
    uint32_t commands_ = 0;
    bool gone_ = false;
    std::vector<uint8_t> sasImage_;
};

}  // namespace ksim
