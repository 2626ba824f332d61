// The simulated machine (see platform/machine.h): a fleet of simulated drives behind
// the same primitives the Linux machine offers, plus what tests and later platform
// operations need to look at and change: each drive's trace and state, power cycles,
// volumes with their mount points, unmount, partition re-read, file-system
// information and file-system TRIM. It never touches a real device.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/sim_config.h"
#include "ssdcore/platform/sim/sim_state.h"
#include "ssdcore/platform/sim/sim_trace.h"

namespace ksim {

class SimDrive;

// A volume as mountinfo and sysfs show it.
struct SimVolume {
    std::string path;    // "/dev/sda1"
    std::string fsType;  // "ext4", "vfat", ...
    uint64_t startLba = 0;
    uint64_t sizeBytes = 0;
    uint64_t freeBytes = 0;
    uint32_t blockBytes = 4096;
    std::vector<std::string> mountPoints;
    std::vector<std::string> disks;  // drive paths holding it
    bool trimmedFree = false;        // its free space was trimmed since it was last written
};

using kplatform::VolumeStat;

class SimMachine : public kplatform::Machine {
public:
    // statePath empty: state is kept in memory only. Otherwise the state file is read
    // now (when it exists) and, after every state change, merged: under the lock of
    // "<statePath>.lock" the file is read again, only the drives and volumes this
    // machine changed are replaced, and the result goes to a fresh file renamed over
    // it; so programs that share a fleet and change different drives keep every change.
    SimMachine(MachineConfig cfg, std::string statePath);
    ~SimMachine() override;

    // kplatform::Machine
    int openDevice(const char* path, int* handle) override;
    int closeDevice(int handle) override;
    int sgIo(int handle, const kplatform::SgIoRequest& req, kplatform::SgIoResult* res) override;
    int blockDeviceSize(int handle, uint64_t* bytes) override;
    std::vector<std::string> blockDeviceNames() override;
    bool blockDeviceInfo(const std::string& nameOrPath, kplatform::BlockDeviceInfo* info) override;
    int blockDeviceInfoOf(int handle, kplatform::BlockDeviceInfo* info) override;
    int systemDevices(std::vector<std::string>* devicePaths) override;
    int disksOfVolume(const std::string& volumePath, std::vector<std::string>* diskPaths) override;
    int volumesOfDisk(const std::string& diskPath, std::vector<std::string>* volumePaths) override;
    int mountPointsOf(const std::string& volumePath, std::vector<std::string>* mountPoints) override;
    int unmount(const std::string& mountPoint) override;  // umount2
    int rereadPartitions(int handle) override;            // BLKRRPART
    int statFileSystem(const std::string& mountPoint, VolumeStat* st) override;
    int fitrim(const std::string& mountPoint, uint64_t start, uint64_t length, uint64_t minLength,
               uint64_t* trimmedBytes) override;
    int queueLimitsOf(int handle, kplatform::QueueLimits* limits) override;
    int volumePlace(const std::string& volumePath, kplatform::VolumePlace* place) override;
    int createSpaceFile(const std::string& dir, const std::string& fallbackName, int* fd) override;
    int allocateFile(int fd, uint64_t bytes) override;
    int fileExtents(int fd, std::vector<kplatform::FileExtent>* extents) override;
    int fileIsOnDevice(int fd, const std::string& devicePath, bool* on) override;
    int closeFile(int fd) override;
    std::string kernelRelease() override;
    bool isUserAdmin() override;
    std::string deviceKey(const std::string& path) override;

    // Drives, by device path.
    std::vector<std::string> drivePaths() const;
    bool hasDrive(const std::string& path) const;
    std::vector<TraceEntry> trace(const std::string& path) const;
    // Sum of the modelled command times of the drive so far (see the latency model in
    // fleet.h); zero for an unknown path.
    std::chrono::nanoseconds modelledTime(const std::string& path) const;
    void clearTrace(const std::string& path);
    DriveState driveState(const std::string& path) const;
    bool identify(const std::string& path, uint8_t out[512]) const;
    bool readSector(const std::string& path, uint64_t lba, uint8_t out[512]) const;
    void powerCycle(const std::string& path);
    void setSense(const std::string& path, SenseConfig sense);
    // /sys/block/X/queue/discard_max_bytes (0: the drive does not take TRIM).
    uint64_t discardMaxBytes(const std::string& nameOrPath) const;

    // Volumes (sim_volumes.cpp). Errors are errno values as the kernel gives them.
    std::vector<SimVolume> volumes() const;
    std::vector<SimVolume> volumesOfDisk(const std::string& diskPath) const;
    int volumeInfo(const std::string& volumeOrMountPoint, VolumeStat* st) const;  // statvfs
    // FITRIM on a mount point: start and length in bytes of the file system, free
    // extents shorter than minLength are skipped; *trimmedBytes gets what was trimmed.
    int trimFileSystem(const std::string& mountPoint, uint64_t start, uint64_t length, uint64_t minLength,
                       uint64_t* trimmedBytes);

    // Space files open now (created and not closed), over all volumes.
    size_t openSpaceFiles() const;

    const std::string& statePath() const { return statePath_; }
    double timeScale() const { return cfg_.timeScale; }

private:
    struct Handle {
        std::string path;
        SimDrive* drive = nullptr;  // the disk, or the first disk of a volume
        int volume = -1;            // index into volumes_, -1 for a whole disk
    };

    SimDrive* find(const std::string& nameOrPath) const;
    int volumeIndex(const std::string& path) const;
    void persistDrive(const std::string& path);
    void persistVolumesLocked();
    void writeStateLocked();
    // Takes the state file's own lock (flock LOCK_SH or LOCK_EX on the lock file beside
    // it), waiting; the descriptor to close. -1 when the lock file cannot be used: the
    // state is then read and written without it.
    int lockStateFile(int how) const;

    MachineConfig cfg_;
    std::string statePath_;
    std::vector<std::unique_ptr<SimDrive>> drives_;

    mutable std::mutex mu_;  // handles, volumes, the state cache
    std::map<int, Handle> handles_;
    // Space files: allocated byte ranges in a volume's free space (not persisted).
    struct SpaceFile {
        int volume = -1;
        uint64_t offset = 0;  // from the volume's start
        uint64_t bytes = 0;
    };
    std::map<int, SpaceFile> spaceFiles_;
    uint64_t spaceBytesLocked(int volume) const;
    int nextHandle_ = 3;
    std::vector<VolumeConfig> volumeCfg_;
    std::vector<VolumeState> volumes_;
    nlohmann::json stateCache_;
    std::set<std::string> changedDrives_, changedVolumes_;  // what this machine wrote
};

// Entry points (see platform/machine.h).

// Loads a fleet file (JSON). Null with *error set when it cannot be read. Mutable
// drive state persists in "<path>.state.json" beside it.
std::unique_ptr<kplatform::Machine> loadFleetFile(const std::string& path, std::string* error);

// Loads a fleet from a JSON string (tests); state is kept in memory only.
std::unique_ptr<kplatform::Machine> loadFleetString(const std::string& json, std::string* error);

// The same, typed, for tests and tools that need the simulator's own interface.
std::unique_ptr<SimMachine> loadSimFleetFile(const std::string& path, std::string* error);
std::unique_ptr<SimMachine> loadSimFleetString(const std::string& json, std::string* error);

}  // namespace ksim
