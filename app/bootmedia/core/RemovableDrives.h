// Removable drives for boot media on Linux: removable or USB disks whose FAT volume is
// mounted and holds at least 256 MiB, found from mountinfo and sysfs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bootmedia {

constexpr uint64_t kMinStickBytes = 268435456;  // 256 MiB

struct RemovableDrive {
    std::string mountPoint;  // where the FAT volume is mounted: the medium's target
    std::string device;      // its block device node, "/dev/sdb1"
    std::string disk;        // the whole disk, "sdb"
    int partition = 0;       // partition number on that disk, 0 for a whole-disk volume
    uint64_t bytes = 0;      // size of the volume
    bool removable = false;  // the disk is removable or on USB
};

// One mounted volume of mountinfo: mount point, "major:minor", file system, root.
struct MountLine {
    std::string mountPoint, devNumber, fsType, root, source;
};

// The lines of a /proc/self/mountinfo text, with octal escapes ("\040") undone.
std::vector<MountLine> parseMountInfo(const std::string& text);

// The volume behind a mounted block device number from sysfs (sysRoot is "/sys" on a
// real system); false when it is not a disk or partition. Fills all but mountPoint.
bool describeVolume(const std::string& sysRoot, const std::string& devNumber, RemovableDrive* out);

// Removable or USB disks with a mounted vfat or msdos volume of at least
// kMinStickBytes, in mountinfo order, each volume once (its first mount of the
// volume's root).
std::vector<RemovableDrive> listRemovableDrives(const std::string& sysRoot = "/sys",
                                                const std::string& mountInfoPath = "/proc/self/mountinfo");

// The mounted volume whose mount point is exactly mountPoint (resolved), from the real
// system's mountinfo and sysfs.
bool volumeOfMountPoint(const std::string& mountPoint, RemovableDrive* out);

}  // namespace bootmedia
