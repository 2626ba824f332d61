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

    // The whole disks (device paths) under the root file system, dm and md followed
    // through their slaves, and the root volume's own device path.
    virtual int rootDisks(std::vector<std::string>* diskPaths, std::string* volumePath) = 0;

    // The disks (device paths) that hold the given volume or disk path.
    virtual int disksOfVolume(const std::string& volumePath, std::vector<std::string>* diskPaths) = 0;

    // uname(2) release, "6.1.0-18-amd64".
    virtual std::string kernelRelease() = 0;

    // Effective uid 0, or CAP_SYS_RAWIO and CAP_SYS_ADMIN effective.
    virtual bool isUserAdmin() = 0;
};

// The machine the platform layer runs on. On first use: the simulated machine when
// $KESTRUM_SIM_FLEET names a fleet file, else the Linux machine.
Machine& machine();

// Replaces the machine (tests, or a front end that loads a fleet). Null restores the
// default choice on next use. Not thread-safe: call before any worker starts.
void setMachine(std::unique_ptr<Machine> m);

// Factories the selection uses.
std::unique_ptr<Machine> makeLinuxMachine();

}  // namespace kplatform
