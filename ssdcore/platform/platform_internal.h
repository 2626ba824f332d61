// Helpers shared by the platform_* files. Not part of the platform boundary.
#pragma once

#include <string_view>

#include "common/log_callback.h"
#include "ssdcore/platform/platform.h"

namespace kplatform {

// platform_dev_open that also hands back the operating-system error (0 on success).
int openDeviceCell(const char* path, PlatformDevice** dev, int* osError, LogCallback log);

// The sector method of platform_trim_volume on its own (the volume's file system may
// take FITRIM): fills the free space with space files and sends DATA SET MANAGEMENT for
// their extents. Same results and log lines as platform_trim_volume.
int trimVolumeBySectors(const char* volume, TrimProgressCallback progress, void* context, LogCallback log);

// Block devices under /sys/block that are drives (not loop, ram, zram, dm, md, sr, fd, nbd).
inline bool isDriveName(std::string_view name) {
    constexpr std::string_view notDrives[] = {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"};
    for (std::string_view prefix : notDrives)
        if (name.substr(0, prefix.size()) == prefix) return false;
    return !name.empty();
}

}  // namespace kplatform
