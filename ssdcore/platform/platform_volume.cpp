// platform_* operations on the volumes of a drive: list them, unmount them, re-read
// the partition table, read a volume's figures. The facts come from
// kplatform::machine(): sysfs, mountinfo, umount2, BLKRRPART and statvfs on a real
// system, the fleet's volumes on a simulated one.
//
// A volume name is a block device path. Its mount points are every mountinfo entry of
// its device; removing them all leaves nothing of the volume reachable, as losing its
// drive letters and folders does.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/platform.h"

namespace {

size_t depthOf(const std::string& path) {
    return static_cast<size_t>(std::count(path.begin(), path.end(), '/')) - (path == "/" ? 1 : 0);
}

}  // namespace

int platform_get_drive_mount_points(const char* drivePath, char volumes[][PLATFORM_VOLUME_NAME_LEN], int* count,
                                    LogCallback log) {
    log = klog::orSilent(log);
    if (count) *count = 0;
    std::vector<std::string> found;
    const int err = drivePath && volumes && count ? kplatform::machine().volumesOfDisk(drivePath, &found) : EINVAL;
    if (err != 0) {
        log(0, "platform_get_drive_mount_points: Could not find first volume. (%d)\n", err);
        return STATUS_IO_ERROR;
    }
    for (const std::string& v : found) {
        if (*count >= PLATFORM_MAX_VOLUMES) {
            log(1, "platform_get_drive_mount_points: more than %d volumes on %s; the rest are not listed\n",
                PLATFORM_MAX_VOLUMES, drivePath);
            break;
        }
        std::snprintf(volumes[*count], PLATFORM_VOLUME_NAME_LEN, "%s", v.c_str());
        ++*count;
    }
    return STATUS_SUCCESS;
}

int platform_unmount_mount_point(const char* mountPoint, LogCallback log) {
    log = klog::orSilent(log);
    const char* shown = mountPoint ? mountPoint : "";
    log(3, "platform_unmount_mount_point: trying unmount of %s\n", shown);
    const int err = mountPoint ? kplatform::machine().unmount(mountPoint) : EINVAL;
    if (err != 0) {
        log(0, "platform_unmount_mount_point: Failed to unmount mount point. (%d)\n", err);
        return STATUS_IO_ERROR;
    }
    return STATUS_SUCCESS;
}

int platform_unmount_volume(const char* volumeName, LogCallback log) {
    log = klog::orSilent(log);
    if (!volumeName) return EINVAL;
    log(3, "platform_unmount_volume: finding mount points of %s\n", volumeName);
    std::vector<std::string> mounts;
    const int err = kplatform::machine().mountPointsOf(volumeName, &mounts);
    if (err != 0) return err;
    // Deepest first, and of two mounts at one depth the later first, so that nothing
    // still mounted inside a mount point keeps it busy.
    std::vector<size_t> order(mounts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return depthOf(mounts[a]) > depthOf(mounts[b]); });
    for (size_t i : order) {
        const int st = platform_unmount_mount_point(mounts[i].c_str(), log);
        if (st != STATUS_SUCCESS) return st;
    }
    return STATUS_SUCCESS;
}

int platform_unmount_drive(const char* drivePath, LogCallback log) {
    log = klog::orSilent(log);
    std::unique_ptr<char[][PLATFORM_VOLUME_NAME_LEN]> volumes(new char[PLATFORM_MAX_VOLUMES][PLATFORM_VOLUME_NAME_LEN]);
    int count = 0;
    int st = platform_get_drive_mount_points(drivePath, volumes.get(), &count, log);
    if (st != STATUS_SUCCESS) {
        log(0, "platform_unmount_drive: Failed to get mount points (%d)\n", st);
        return st;
    }
    for (int i = 0; i < count; ++i) {
        st = platform_unmount_volume(volumes[i], log);
        if (st != STATUS_SUCCESS) {
            log(0, "platform_unmount_drive: Failed to unmount volume. (%d)\n", st);
            return st;
        }
    }
    return STATUS_SUCCESS;
}

int platform_refresh_drive(PlatformDevice* dev, LogCallback log) {
    log = klog::orSilent(log);
    if (!dev || dev->handle < 0) {
        log(0, "platform_referesh_drive: Bad device handle.\n");
        return STATUS_INVALID_PARAMETER;
    }
    log(3, "platform_refresh_drive: Calling IOCTL.\n");
    kplatform::Machine& m = kplatform::machine();
    const int err = m.rereadPartitions(dev->handle);
    if (err == 0) return STATUS_SUCCESS;
    // A disk that cannot carry partitions (a loop device without partition scanning)
    // refuses the re-read; with no partition table to read that is no failure.
    if (err == EINVAL && dev->path[0]) {
        std::vector<std::string> volumes;
        kplatform::VolumePlace place;
        const bool wholeDisk = m.volumePlace(dev->path, &place) == 0 && place.kind != kplatform::VolumePlace::Partition;
        bool partitions = false;
        if (wholeDisk && m.volumesOfDisk(dev->path, &volumes) == 0)
            for (const std::string& v : volumes) {
                kplatform::VolumePlace vp;
                partitions = partitions || (m.volumePlace(v, &vp) == 0 && vp.kind == kplatform::VolumePlace::Partition);
            }
        if (wholeDisk && !partitions) {
            log(2, "platform_refresh_drive: %s has no partition table to re-read\n", dev->path);
            return STATUS_SUCCESS;
        }
    }
    log(0, "platform_refresh_drive: Could not refresh drive. (%d)\n", err);
    return STATUS_IO_ERROR;
}

int platform_get_volume_info(const char* volumeName, uint32_t* bytesPerCluster, uint64_t* totalClusters,
                             uint64_t* freeClusters, uint32_t* bytesPerSector, LogCallback log) {
    log = klog::orSilent(log);
    const char* shown = volumeName ? volumeName : "";
    kplatform::Machine& m = kplatform::machine();
    std::vector<std::string> mounts;
    int err = volumeName && bytesPerCluster && totalClusters && freeClusters && bytesPerSector
                  ? m.mountPointsOf(volumeName, &mounts)
                  : EINVAL;
    if (err == 0 && mounts.empty()) err = ENOENT;  // statvfs needs a mounted file system
    kplatform::VolumeStat st;
    if (err == 0) err = m.statFileSystem(mounts.front(), &st);
    if (err != 0) {
        log(0, "platform_get_volume_info: Could not get volume information for volume %s (error %d)\n", shown, err);
        return STATUS_IO_ERROR;
    }
    *bytesPerCluster = st.blockBytes;
    *totalClusters = st.totalBlocks;
    *freeClusters = st.freeBlocks;
    *bytesPerSector = st.sectorBytes;
    return STATUS_SUCCESS;
}
