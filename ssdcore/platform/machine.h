// The machine behind the platform layer: the operating-system primitives the
// platform_* operations are built on, and nothing more.
//
// The Linux machine (platform/linux) answers from the kernel: open(2), the SG_IO
// ioctl, BLKGETSIZE64, sysfs and mountinfo. The simulated machine (platform/sim)
// answers from a fleet of simulated drives. Everything above (CDB building, sense
// parsing, status codes, log lines) runs unchanged on either, because every SCSI
// request of the drive core goes through Machine::sgIo.
//
// Error results are errno values (0 = success), as the kernel would give them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kplatform {

// One SG_IO request, as struct sg_io_hdr carries it, without OS types.
enum class DataDir { None, ToDevice, FromDevice };

struct SgIoRequest {
    const uint8_t* cdb = nullptr;
    uint8_t cdbLen = 0;
    DataDir dir = DataDir::None;
    uint8_t* data = nullptr;   // dxferp
    uint32_t dataLen = 0;      // dxfer_len
    uint8_t* sense = nullptr;  // sbp
    uint8_t senseMax = 0;      // mx_sb_len
    uint32_t timeoutMs = 0;
};

// What sg_io_hdr returns.
struct SgIoResult {
    uint8_t status = 0;         // SCSI status (GOOD 0x00, CHECK CONDITION 0x02, BUSY 0x08)
    uint8_t senseLen = 0;       // sb_len_wr
    uint16_t hostStatus = 0;    // host_status (0 = DID_OK)
    uint16_t driverStatus = 0;  // driver_status (0 = OK; DRIVER_SENSE 0x08 is benign)
    int32_t resid = 0;
    uint32_t durationMs = 0;
};

// What sysfs tells about a whole-disk block device.
struct BlockDeviceInfo {
    std::string name;       // kernel name, "sda"
    std::string path;       // device node, "/dev/sda" (at most 31 characters)
    std::string subsystem;  // bus of device/: "scsi", "nvme", "virtio", "mmc", ... ("" if none)
    std::string vendor;     // device/vendor, trailing blanks removed ("ATA" for libata)
    std::string model;      // device/model, trailing blanks removed
    std::string rev;        // device/rev
    bool removable = false; // removable
    bool usb = false;       // reached through a USB host
    uint64_t sizeBytes = 0; // size * 512
    bool libata = false;    // its sysfs device path runs through an ataN port
    // Host transport as Windows' STORAGE_BUS_TYPE numbers it (the bus-type log line):
    // 1 SCSI, 4 IEEE 1394, 6 Fibre Channel, 7 USB, 9 iSCSI, 10 SAS, 11 SATA, 13 MMC,
    // 14 virtual (virtio), 17 NVMe, 0 unknown.
    int transport = 0;
};

// A file system's figures (statvfs) and the logical sector size of its device.
struct VolumeStat {
    uint32_t blockBytes = 0;  // f_frsize
    uint64_t totalBlocks = 0; // f_blocks
    uint64_t freeBlocks = 0;  // f_bfree
    uint32_t sectorBytes = 512;
};

// Where a volume sits, for commands that address its drive by LBA.
struct VolumePlace {
    enum Kind { Partition, WholeDisk, Stacked };
    Kind kind = Stacked;     // Stacked: dm, md, loop or any device without a drive under it
    std::string diskPath;    // the drive under a Partition or WholeDisk ("/dev/sda")
    uint64_t startSector = 0;  // sysfs "start" of a partition, 512-byte units
    uint64_t sizeSectors = 0;  // sysfs "size", 512-byte units
};

// The request queue of a disk (sysfs queue/).
struct QueueLimits {
    uint32_t logicalBlockBytes = 512;
    uint64_t discardMaxBytes = 0;  // 0: the kernel sends no discard to it
};

// One extent of a file as FS_IOC_FIEMAP reports it; offsets and length in bytes,
// physical from the start of the file system's device.
struct FileExtent {
    uint64_t logical = 0;
    uint64_t physical = 0;
    uint64_t length = 0;
    uint32_t flags = 0;  // FIEMAP_EXTENT_* (the kernel ABI values below)
};

enum : uint32_t {
    EXTENT_LAST = 0x1,
    EXTENT_UNKNOWN = 0x2,
    EXTENT_DELALLOC = 0x4,
    EXTENT_ENCODED = 0x8,
    EXTENT_DATA_ENCRYPTED = 0x80,
    EXTENT_NOT_ALIGNED = 0x100,
    EXTENT_DATA_INLINE = 0x200,
    EXTENT_DATA_TAIL = 0x400,
    EXTENT_UNWRITTEN = 0x800,
    EXTENT_MERGED = 0x1000,
    EXTENT_SHARED = 0x2000,
};

class Machine {
public:
    virtual ~Machine() = default;

    // open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC); *handle >= 0 on success.
    virtual int openDevice(const char* path, int* handle) = 0;
    virtual int closeDevice(int handle) = 0;

    // ioctl(handle, SG_IO, ...): the one transport of every ATA and SCSI command.
    virtual int sgIo(int handle, const SgIoRequest& req, SgIoResult* res) = 0;

    // ioctl(handle, BLKGETSIZE64, ...).
    virtual int blockDeviceSize(int handle, uint64_t* bytes) = 0;

    // Kernel names under /sys/block in the order listed (all of them; filtering is the caller's).
    virtual std::vector<std::string> blockDeviceNames() = 0;

    // sysfs facts of one device (by kernel name or device path). False when unknown.
    virtual bool blockDeviceInfo(const std::string& nameOrPath, BlockDeviceInfo* info) = 0;

    // sysfs facts of the device an open handle refers to (fstat, then /sys/dev/block).
    virtual int blockDeviceInfoOf(int handle, BlockDeviceInfo* info) = 0;

    // The block devices that hold the running system: those mounted at "/", "/usr",
    // "/var", "/boot" and "/boot/efi" and every active swap, the root's first, no
    // repeats. Their disks come from disksOfVolume.
    virtual int systemDevices(std::vector<std::string>* devicePaths) = 0;

    // The disks (device paths) that hold the given volume or disk path.
    virtual int disksOfVolume(const std::string& volumePath, std::vector<std::string>* diskPaths) = 0;

    // Volumes of a whole disk: its partitions by number, the dm and md devices stacked
    // on it or on them, and the disk itself when a file system is mounted from it.
    virtual int volumesOfDisk(const std::string& diskPath, std::vector<std::string>* volumePaths) = 0;

    // Where a volume's file system is mounted (/proc/self/mountinfo, in mount order,
    // one entry per mount, so a path mounted twice is listed twice).
    virtual int mountPointsOf(const std::string& volumePath, std::vector<std::string>* mountPoints) = 0;

    // umount2(mountPoint, 0): EBUSY while something uses it.
    virtual int unmount(const std::string& mountPoint) = 0;

    // ioctl(handle, BLKRRPART).
    virtual int rereadPartitions(int handle) = 0;

    // statvfs on a mount point.
    virtual int statFileSystem(const std::string& mountPoint, VolumeStat* st) = 0;

    // FITRIM on a mount point over [start, start + length) of the file system, free
    // extents shorter than minLength skipped; *trimmedBytes gets what was discarded.
    virtual int fitrim(const std::string& mountPoint, uint64_t start, uint64_t length, uint64_t minLength,
                       uint64_t* trimmedBytes) = 0;

    // The request queue of the disk under an open handle (a partition's is its disk's).
    virtual int queueLimitsOf(int handle, QueueLimits* limits) = 0;

    // Where a volume sits on its drive.
    virtual int volumePlace(const std::string& volumePath, VolumePlace* place) = 0;

    // Files that hold allocated, never-written space. createSpaceFile opens one in
    // the directory: O_TMPFILE where the file system has it, else dir/fallbackName with
    // O_EXCL, unlinked at once, so nothing is left behind even if the process dies.
    virtual int createSpaceFile(const std::string& dir, const std::string& fallbackName, int* fd) = 0;
    // fallocate(fd, 0, 0, bytes).
    virtual int allocateFile(int fd, uint64_t bytes) = 0;
    // The file's extents (FS_IOC_FIEMAP, synced first).
    virtual int fileExtents(int fd, std::vector<FileExtent>* extents) = 0;
    // Whether the file lives on the given block device itself (its st_dev is the
    // device's number; a file system spanning devices has a number of its own).
    virtual int fileIsOnDevice(int fd, const std::string& devicePath, bool* on) = 0;
    virtual int closeFile(int fd) = 0;

    // uname(2) release, "6.1.0-18-amd64".
    virtual std::string kernelRelease() = 0;

    // Effective uid 0, or CAP_SYS_RAWIO and CAP_SYS_ADMIN effective.
    virtual bool isUserAdmin() = 0;

    // What names one drive whatever path reached it: a block device node or a link to
    // one gives "b<major>:<minor>", a simulated drive its fleet and path. Empty when the
    // path names no drive of this machine. Programs lock drives by it.
    virtual std::string deviceKey(const std::string& path) = 0;
};

// The machine the platform layer runs on: the one installed with setMachine, else (on
// first use) the Linux machine.
Machine& machine();

// Replaces the machine: a program's main (simulated drives, see
// platform/sim/fleet_machine.h), a test, a tool working on a fleet. Null restores the
// Linux machine on next use. Not thread-safe: call before any worker starts.
void setMachine(std::unique_ptr<Machine> m);

// The machine of the running kernel (platform/linux).
std::unique_ptr<Machine> makeLinuxMachine();

// Forwards every primitive to another machine; wrappers (counting, recording) derive
// from it and override what they watch.
class ForwardingMachine : public Machine {
public:
    explicit ForwardingMachine(std::unique_ptr<Machine> inner) : inner_(std::move(inner)) {}
    Machine& inner() { return *inner_; }

    int openDevice(const char* path, int* handle) override { return inner_->openDevice(path, handle); }
    int closeDevice(int handle) override { return inner_->closeDevice(handle); }
    int sgIo(int handle, const SgIoRequest& req, SgIoResult* res) override { return inner_->sgIo(handle, req, res); }
    int blockDeviceSize(int handle, uint64_t* bytes) override { return inner_->blockDeviceSize(handle, bytes); }
    std::vector<std::string> blockDeviceNames() override { return inner_->blockDeviceNames(); }
    bool blockDeviceInfo(const std::string& nameOrPath, BlockDeviceInfo* info) override {
        return inner_->blockDeviceInfo(nameOrPath, info);
    }
    int blockDeviceInfoOf(int handle, BlockDeviceInfo* info) override { return inner_->blockDeviceInfoOf(handle, info); }
    int systemDevices(std::vector<std::string>* devicePaths) override { return inner_->systemDevices(devicePaths); }
    int disksOfVolume(const std::string& volumePath, std::vector<std::string>* diskPaths) override {
        return inner_->disksOfVolume(volumePath, diskPaths);
    }
    int volumesOfDisk(const std::string& diskPath, std::vector<std::string>* volumePaths) override {
        return inner_->volumesOfDisk(diskPath, volumePaths);
    }
    int mountPointsOf(const std::string& volumePath, std::vector<std::string>* mountPoints) override {
        return inner_->mountPointsOf(volumePath, mountPoints);
    }
    int unmount(const std::string& mountPoint) override { return inner_->unmount(mountPoint); }
    int rereadPartitions(int handle) override { return inner_->rereadPartitions(handle); }
    int statFileSystem(const std::string& mountPoint, VolumeStat* st) override {
        return inner_->statFileSystem(mountPoint, st);
    }
    int fitrim(const std::string& mountPoint, uint64_t start, uint64_t length, uint64_t minLength,
               uint64_t* trimmedBytes) override {
        return inner_->fitrim(mountPoint, start, length, minLength, trimmedBytes);
    }
    int queueLimitsOf(int handle, QueueLimits* limits) override { return inner_->queueLimitsOf(handle, limits); }
    int volumePlace(const std::string& volumePath, VolumePlace* place) override {
        return inner_->volumePlace(volumePath, place);
    }
    int createSpaceFile(const std::string& dir, const std::string& fallbackName, int* fd) override {
        return inner_->createSpaceFile(dir, fallbackName, fd);
    }
    int allocateFile(int fd, uint64_t bytes) override { return inner_->allocateFile(fd, bytes); }
    int fileExtents(int fd, std::vector<FileExtent>* extents) override { return inner_->fileExtents(fd, extents); }
    int fileIsOnDevice(int fd, const std::string& devicePath, bool* on) override {
        return inner_->fileIsOnDevice(fd, devicePath, on);
    }
    int closeFile(int fd) override { return inner_->closeFile(fd); }
    std::string kernelRelease() override { return inner_->kernelRelease(); }
    bool isUserAdmin() override { return inner_->isUserAdmin(); }
    std::string deviceKey(const std::string& path) override { return inner_->deviceKey(path); }

private:
    std::unique_ptr<Machine> inner_;
};

}  // namespace kplatform
