// The platform boundary of the drive core: open a drive, send one ATA or SCSI
// pass-through command, enumerate drives and tell their bus. Plain structs only;
// operating-system types never appear here. Every operation takes a LogCallback last
// (null means silent) and returns a drive-core status code (ssdcore/SSDStatus.h).
#pragma once

#include <cstdint>

#include "common/log_callback.h"

constexpr int PLATFORM_PATH_MAX = 256;

// An open device. handle < 0 means "no device". path is the path it was opened with
// (empty when it did not fit), for log lines and the partition re-read's checks; the
// bus and class queries look the device up from the open descriptor itself.
struct PlatformDevice {
    int handle;
    char path[PLATFORM_PATH_MAX];
};

#pragma pack(push, 1)
struct ataRegs {
    uint8_t feat;
    uint8_t count;
    uint8_t lbal;
    uint8_t lbam;
    uint8_t lbah;
};

// ATA task file (15 bytes) filled by the ATA command builders.
struct atf {
    uint8_t device;
    uint8_t command;
    uint8_t error;   // reserved, not touched by the platform layer
    uint8_t status;  // reserved, not touched by the platform layer
    uint8_t is48bit;
    ataRegs lob;  // Features, Count, LBA 7:0, 15:8, 23:16
    ataRegs hob;  // the previous registers of a 48-bit command
};
#pragma pack(pop)
static_assert(sizeof(atf) == 15, "atf is 15 bytes");

enum BusType { BUS_SATA = 1, BUS_SCSI = 2, BUS_UNKNOWN = 3 };

// Direction of data: 0 from the device (read), 1 to the device (write).
enum { PLATFORM_DIR_READ = 0, PLATFORM_DIR_WRITE = 1 };

constexpr int PLATFORM_MAX_DRIVES = 60;
constexpr int PLATFORM_DRIVE_NAME_LEN = 32;   // slot size of the drive name list
constexpr int PLATFORM_SYSTEM_NAME_LEN = 200; // slot size of the system drive list
// Slots one volume can add to the system drive list: its disks and the volume itself.
// A root on md or LVM may span many disks; every one of them must be listed, or a disk
// of the running system would look like any other drive, so the list holds 64.
constexpr int PLATFORM_SYSTEM_MAX_DISKS = 64;
constexpr int PLATFORM_SYSTEM_NAMES_PER_VOLUME = PLATFORM_SYSTEM_MAX_DISKS + 1;
constexpr int PLATFORM_SENSE_LEN = 32;

// Class of a drive as getDevice_RegName_info reports it.
enum DeviceRegClass {
    REGCLASS_NOT_FOUND = 0,
    REGCLASS_SATA_DISK = 1,
    REGCLASS_ATA = 2,
    REGCLASS_SCSI_DISK = 3,
    REGCLASS_UNKNOWN = 4,
};

int platform_dev_open(const char* path, PlatformDevice** dev, LogCallback log);
int platform_dev_close(PlatformDevice* dev, LogCallback log);

int platform_do_ata_cmd(PlatformDevice* dev, int direction, int dma, int drdy, atf* tf, uint8_t* buf,
                        uint32_t len, uint32_t timeout, LogCallback log);
int platform_do_ata_cmd_direct(PlatformDevice* dev, int direction, int dma, int drdy, atf* tf,
                               uint8_t* buf, uint32_t len, uint32_t timeout, LogCallback log);
int platform_do_scsi_cmd(PlatformDevice* dev, const uint8_t* cdb, uint32_t cdbLen, int direction,
                         uint8_t* buf, uint32_t len, uint8_t* sense, uint32_t timeout, LogCallback log);

// 1 on Linux: the newer-system branches apply. Logs the kernel version at level 3.
int _isWin8orHigher(LogCallback log);

int platform_list_physical_drives(char names[][PLATFORM_DRIVE_NAME_LEN], int* count, LogCallback log);
int platform_get_bus_type(PlatformDevice* dev, int* busType, LogCallback log);
int getDevice_RegName_info(PlatformDevice* dev, LogCallback log);
// Appends the disks under volumePath, then volumePath itself, from slot *count on: the
// list needs PLATFORM_SYSTEM_NAMES_PER_VOLUME free slots there.
int platform_get_physical_drive_names(const char* volumePath, char names[][PLATFORM_SYSTEM_NAME_LEN],
                                      int* count, LogCallback log);
// The disks that hold the running system ("/", "/usr", "/var", "/boot", "/boot/efi"
// and active swaps, through dm and md; at most PLATFORM_SYSTEM_MAX_DISKS), then the root volume
// (PLATFORM_SYSTEM_NAMES_PER_VOLUME slots at most).
int platform_get_system_drives(char names[][PLATFORM_SYSTEM_NAME_LEN], int* count, LogCallback log);
int platform_get_drive_capacity(PlatformDevice* dev, uint64_t* bytes, LogCallback log);

// Effective uid 0, or CAP_SYS_RAWIO and CAP_SYS_ADMIN effective.
bool platform_is_user_admin();

// Volumes. A volume name is the block device path of a partition, of a dm or md
// device stacked on the drive, or of the drive itself when a file system is mounted
// from it ("/dev/sda1", "/dev/dm-0", "/dev/sdb").
constexpr int PLATFORM_VOLUME_NAME_LEN = 500;  // slot size of the volume list
constexpr int PLATFORM_MAX_VOLUMES = 32;       // slots of the volume list (16000 bytes)

// Lists the volumes of a drive into PLATFORM_MAX_VOLUMES slots; more are not listed.
int platform_get_drive_mount_points(const char* drivePath, char volumes[][PLATFORM_VOLUME_NAME_LEN], int* count,
                                    LogCallback log);
// Unmounts every mount point of the volume, deepest first; a busy one gives 28 and
// it and the ones after it stay mounted.
int platform_unmount_volume(const char* volumeName, LogCallback log);
int platform_unmount_mount_point(const char* mountPoint, LogCallback log);
int platform_unmount_drive(const char* drivePath, LogCallback log);
// Re-reads the drive's partition table (BLKRRPART).
int platform_refresh_drive(PlatformDevice* dev, LogCallback log);
// statvfs figures of a mounted volume; an unmounted one gives 28.
int platform_get_volume_info(const char* volumeName, uint32_t* bytesPerCluster, uint64_t* totalClusters,
                             uint64_t* freeClusters, uint32_t* bytesPerSector, LogCallback log);

// TRIM. The callback gets the percentage done and the caller's context; 0 stops.
typedef int (*TrimProgressCallback)(float percent, void* context);

// Discards the free space of a mounted volume: FITRIM in ranges, or, where the file
// system refuses FITRIM, DATA SET MANAGEMENT for the extents of files that fill it.
int platform_trim_volume(const char* volumeName, TrimProgressCallback progress, void* context, LogCallback log);
// DATA SET MANAGEMENT (TRIM) of sectors [lba, lba + count); one 512-byte range block
// at most (64 x 65535 sectors), a longer range is refused with 28.
int platform_send_trim_command(PlatformDevice* dev, uint64_t lba, uint64_t count, LogCallback log);
// *enabled = 1 when the kernel sends discards to the drive (discard_max_bytes > 0).
int platform_is_trim_enabled(PlatformDevice* dev, int* enabled, LogCallback log);

// *mounted = 1 when the volume's file system is mounted somewhere, else 0. 28 when the
// volume is unknown.
int platform_is_volume_mounted(const char* volumeName, int* mounted, LogCallback log);
