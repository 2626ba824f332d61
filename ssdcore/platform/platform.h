// The platform boundary of the drive core: open a drive, send one ATA or SCSI
// pass-through command, enumerate drives and tell their bus. Plain structs only;
// operating-system types never appear here. Every operation takes a LogCallback last
// (null means silent) and returns a drive-core status code (ssdcore/SSDStatus.h).
#pragma once

#include <cstdint>

#include "common/log_callback.h"

constexpr int PLATFORM_PATH_MAX = 256;

// An open device. handle < 0 means "no device". path is the path it was opened with
// (empty when it did not fit); the bus and class queries look the device up by it.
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
// Slots one volume can add to the system drive list: ten disks and the volume itself.
constexpr int PLATFORM_SYSTEM_NAMES_PER_VOLUME = 11;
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
// The disks under "/" and the root volume (PLATFORM_SYSTEM_NAMES_PER_VOLUME slots at most).
int platform_get_system_drives(char names[][PLATFORM_SYSTEM_NAME_LEN], int* count, LogCallback log);
int platform_get_drive_capacity(PlatformDevice* dev, uint64_t* bytes, LogCallback log);

// Effective uid 0, or CAP_SYS_RAWIO and CAP_SYS_ADMIN effective.
bool platform_is_user_admin();
