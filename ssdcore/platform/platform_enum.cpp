// platform_* operations that list drives, tell their bus, find the system drive and
// read capacities. The facts come from kplatform::machine(): sysfs and mountinfo on a
// real system, the fleet on a simulated one.
//
// Bus and class, from the device an open descriptor refers to: a disk driven by libata
// is the ATA command set's drive; a SCSI disk on a SCSI, SAS or RAID-class host
// (including SATA disks a SAS HBA translates) takes the SCSI command set; USB, iSCSI,
// Fibre Channel, FireWire, NVMe, virtio and MMC disks have none, so that no firmware
// or erase command goes out through an arbitrary USB bridge.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/platform_internal.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/platform.h"

namespace {

using kplatform::BlockDeviceInfo;

constexpr int MAX_DISKS_PER_VOLUME = PLATFORM_SYSTEM_MAX_DISKS;

using kplatform::isDriveName;

// Bus type of each host transport (BlockDeviceInfo::transport); unlisted ones are
// BUS_UNKNOWN.
struct TransportBus {
    int transport;
    int bus;
};
constexpr TransportBus kTransportBus[] = {
    {11, BUS_SATA},  // libata
    {1, BUS_SCSI},   // SCSI host adapter
    {8, BUS_SCSI},   // RAID
    {10, BUS_SCSI},  // SAS
};

int busOf(int transport) {
    for (const TransportBus& t : kTransportBus)
        if (t.transport == transport) return t.bus;
    return BUS_UNKNOWN;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
    return s;
}

enum class DriveClass { Ata, ScsiDisk, Other };

DriveClass classOf(const BlockDeviceInfo& info) {
    switch (busOf(info.transport)) {
        case BUS_SATA: return DriveClass::Ata;
        case BUS_SCSI: return DriveClass::ScsiDisk;
        default: return DriveClass::Other;
    }
}

void putSlot(char* slot, size_t slotLen, const std::string& text) {
    std::snprintf(slot, slotLen, "%s", text.c_str());
}

// Appends the disks (at most MAX_DISKS_PER_VOLUME) and then the volume's own path from
// slot *count on.
void appendSystemList(const std::vector<std::string>& disks, const std::string& volume,
                      char names[][PLATFORM_SYSTEM_NAME_LEN], int* count) {
    int at = *count < 0 ? 0 : *count;
    for (size_t i = 0; i < disks.size() && i < MAX_DISKS_PER_VOLUME; ++i)
        putSlot(names[at++], PLATFORM_SYSTEM_NAME_LEN, disks[i]);
    putSlot(names[at++], PLATFORM_SYSTEM_NAME_LEN, volume);
    *count = at;
}

}  // namespace

int platform_list_physical_drives(char names[][PLATFORM_DRIVE_NAME_LEN], int* count, LogCallback log) {
    log = klog::orSilent(log);
    if (!count) return STATUS_SUCCESS;
    *count = 0;
    if (!names) return STATUS_SUCCESS;
    kplatform::Machine& m = kplatform::machine();
    const std::vector<std::string> all = m.blockDeviceNames();
    if (all.empty()) {
        log(3, "error = %d\n", ENOENT);
        return STATUS_SUCCESS;
    }
    for (const std::string& name : all) {
        if (*count >= PLATFORM_MAX_DRIVES) break;
        if (!isDriveName(name)) continue;
        BlockDeviceInfo info;
        std::string path = m.blockDeviceInfo(name, &info) && !info.path.empty() ? info.path : "/dev/" + name;
        if (path.size() >= PLATFORM_DRIVE_NAME_LEN) continue;  // cannot be named in a slot
        putSlot(names[*count], PLATFORM_DRIVE_NAME_LEN, path);
        ++*count;
    }
    return STATUS_SUCCESS;
}

int platform_get_bus_type(PlatformDevice* dev, int* busType, LogCallback log) {
    log = klog::orSilent(log);
    if (busType) *busType = BUS_UNKNOWN;
    if (!dev || dev->handle < 0 || !busType) {
        log(0, "Open device Handle failed\n");
        return STATUS_INVALID_PARAMETER;
    }
    _isWin8orHigher(log);
    BlockDeviceInfo info;
    const int err = kplatform::machine().blockDeviceInfoOf(dev->handle, &info);
    if (err == EBADF) {
        log(0, "platform_get_bus_type invalid handle value\n");
        return STATUS_SUCCESS;
    }
    if (err != 0) {
        log(0, "platform_get_bus_type Ioctl error\n");
        return STATUS_IOCTL_FAILED;
    }
    log(3, "Bus Type: %d\n", info.transport);
    log(3, "platform_get_bus_type: %s: subsystem \"%s\", vendor \"%s\"\n", info.path.c_str(),
        info.subsystem.c_str(), trimmed(info.vendor).c_str());
    *busType = busOf(info.transport);
    if (*busType == BUS_SATA) log(3, "Bus type detected as SATA\n");
    if (*busType == BUS_SCSI) log(3, "Bus type detected as SCSI\n");
    return STATUS_SUCCESS;
}

int getDevice_RegName_info(PlatformDevice* dev, LogCallback log) {
    log = klog::orSilent(log);
    if (!dev || dev->handle < 0) {
        log(0, "Open device Handle failed\n");
        return STATUS_INVALID_PARAMETER;
    }
    BlockDeviceInfo info;
    if (kplatform::machine().blockDeviceInfoOf(dev->handle, &info) != 0) {
        log(0, "getDevice_RegName_info: Failed Get Device Number.\n");
        return REGCLASS_NOT_FOUND;
    }
    // The friendly name's equivalent: vendor and model as sysfs has them.
    const std::string name = trimmed(trimmed(info.vendor) + " " + trimmed(info.model));
    switch (classOf(info)) {
        case DriveClass::Ata:
            log(3, "getDevice_RegName_info: Found ATA Device: %s\n", name.c_str());
            return REGCLASS_ATA;
        case DriveClass::ScsiDisk:
            log(3, "getDevice_RegName_info: Found SCSI Device: %s\n", name.c_str());
            return REGCLASS_SCSI_DISK;
        case DriveClass::Other:
            break;
    }
    log(3, "getDevice_RegName_info: Found Unknown Device: %s\n", name.c_str());
    return REGCLASS_UNKNOWN;
}

int platform_get_physical_drive_names(const char* volumePath, char names[][PLATFORM_SYSTEM_NAME_LEN], int* count,
                                      LogCallback log) {
    log = klog::orSilent(log);
    if (!names || !count) {
        log(0, "platform_get_physical_drive_names: Could not find system drive.\n");
        return STATUS_IO_ERROR;
    }
    PlatformDevice* vol = nullptr;
    int osError = 0;
    if (kplatform::openDeviceCell(volumePath, &vol, &osError, log) != STATUS_SUCCESS) {
        log(0, "platform_get_physical_drive_names: Could not open device. (%d)\n", osError);
        return STATUS_IO_ERROR;
    }
    if (vol->handle < 0) {
        log(0, "platform_get_physical_drive_names: Could not find system drive.\n");
        platform_dev_close(vol, log);
        return STATUS_IO_ERROR;
    }
    // The disks come from sysfs (slaves/ of dm and md); the list keeps MAX_DISKS_PER_VOLUME.
    log(3, "platform_get_physical_drive_names: Calling IOCTL. Bufsize: %d\n", MAX_DISKS_PER_VOLUME);
    std::vector<std::string> disks;
    const int err = kplatform::machine().disksOfVolume(volumePath, &disks);
    if (err != 0) {
        log(0, "platform_get_physical_drive_names: Could not find system drive. (%d)\n", err);
        platform_dev_close(vol, log);
        return STATUS_IO_ERROR;
    }
    appendSystemList(disks, volumePath, names, count);
    platform_dev_close(vol, log);
    return STATUS_SUCCESS;
}

int platform_get_system_drives(char names[][PLATFORM_SYSTEM_NAME_LEN], int* count, LogCallback log) {
    log = klog::orSilent(log);
    if (!names || !count) {
        log(0, "platform_get_system_drives: Could not find system drive. (%d)\n", EINVAL);
        return STATUS_IO_ERROR;
    }
    *count = 0;
    kplatform::Machine& m = kplatform::machine();
    std::vector<std::string> devices;
    int err = m.systemDevices(&devices);
    // The root's disks first, then each other device's.
    std::vector<std::string> disks;
    for (size_t i = 0; err == 0 && i < devices.size(); ++i) {
        std::vector<std::string> under;
        const int e = m.disksOfVolume(devices[i], &under);
        if (e != 0 && i == 0) err = e;  // without the root's disks there is no answer
        for (const std::string& d : under)
            if (std::find(disks.begin(), disks.end(), d) == disks.end()) disks.push_back(d);
    }
    if (err != 0) {
        log(0, "platform_get_system_drives: Could not find system drive. (%d)\n", err);
        return STATUS_IO_ERROR;
    }
    // A list without some of the system's disks would let them pass for other drives:
    // no answer, so that every drive counts as possibly holding the system.
    if (disks.size() > MAX_DISKS_PER_VOLUME) {
        log(0, "platform_get_system_drives: %d disks hold the system, more than the %d the list holds\n",
            static_cast<int>(disks.size()), MAX_DISKS_PER_VOLUME);
        return STATUS_IO_ERROR;
    }
    appendSystemList(disks, devices.front(), names, count);
    return STATUS_SUCCESS;
}

int platform_get_drive_capacity(PlatformDevice* dev, uint64_t* bytes, LogCallback log) {
    log = klog::orSilent(log);
    if (bytes) *bytes = 0;
    if (!dev || dev->handle < 0 || !bytes) {
        log(0, "Open device failed\n");
        return STATUS_INVALID_PARAMETER;
    }
    uint64_t size = 0;
    const int err = kplatform::machine().blockDeviceSize(dev->handle, &size);
    if (err != 0) {
        log(0, "platform: Get capacity failed: %d", err);
        return STATUS_IO_ERROR;
    }
    *bytes = size;
    return STATUS_SUCCESS;
}

bool platform_is_user_admin() { return kplatform::machine().isUserAdmin(); }
