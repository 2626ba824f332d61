// Whether a volume is mounted: the TRIM of a drive skips the volumes that hold no
// mounted file system (a swap or LVM partition, an extended-partition container),
// which have no free space a file system could name.
#include <vector>

#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/platform.h"

int platform_is_volume_mounted(const char* volumeName, int* mounted, LogCallback log) {
    log = klog::orSilent(log);
    if (!volumeName || !mounted) return STATUS_INVALID_PARAMETER;
    *mounted = 0;
    std::vector<std::string> mounts;
    const int err = kplatform::machine().mountPointsOf(volumeName, &mounts);
    if (err != 0) {
        log(0, "platform_is_volume_mounted: Could not find mount points of %s (error %d)\n", volumeName, err);
        return STATUS_IO_ERROR;
    }
    *mounted = mounts.empty() ? 0 : 1;
    return STATUS_SUCCESS;
}
