// The volume services of a drive: unmounting its volumes before an erase, re-reading it
// afterwards, and the TRIM of the free space of every volume on it.
#include <memory>
#include <vector>

#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDInterface_route.h"

namespace {

// Passes the caller's progress through and remembers a request to stop, so that the
// volumes after the one that was stopped are not started.
struct TrimRelay {
    TrimProgressCallback progress;
    void* context;
    bool stopped = false;
};

// The volume list the platform fills: 16000 bytes, kept off the worker's stack.
struct VolumeList {
    char names[PLATFORM_MAX_VOLUMES][PLATFORM_VOLUME_NAME_LEN];
};

int relayProgress(float percent, void* context) {
    auto* r = static_cast<TrimRelay*>(context);
    if (r->stopped) return 0;
    if (r->progress(percent, r->context) == 0) r->stopped = true;
    return r->stopped ? 0 : 1;
}

}  // namespace

int SSDInterface::unmountDrive(const char* devicePath, LogCallback log) {
    return platform_unmount_drive(devicePath, klog::orSilent(log));
}

int SSDInterface::refreshDrive(const char* devicePath, LogCallback log) {
    return kroute::openedCall(devicePath, "SSDInterface::refreshDrive - Failed to open device.\n", log,
                              [&](PlatformDevice* dev) { return platform_refresh_drive(dev, log); });
}

int SSDInterface::isTrimSupported(const char* devicePath, int* supported, LogCallback log) {
    log = klog::orSilent(log);
    if (!supported) {
        log(0, "SSDInterface::isTrimSupported - invalid parameter, flag NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    *supported = 0;
    return kroute::openedCall(devicePath, "SSDInterface::isTrimSupported - Failed to open device.\n", log,
                              [&](PlatformDevice* dev) {
                                  const int status = platform_is_trim_enabled(dev, supported, log);
                                  if (status != STATUS_SUCCESS)
                                      log(0, "SSDInterface::isTrimSupported - failed to determine if trim "
                                             "supported\n");
                                  return status;
                              });
}

int SSDInterface::trimDrive(const char* devicePath, TrimProgressCallback progress, void* context, LogCallback log) {
    log = klog::orSilent(log);
    auto list = std::make_unique<VolumeList>();
    auto& volumes = list->names;
    int count = 0;
    int status = platform_get_drive_mount_points(devicePath, volumes, &count, log);
    if (status != STATUS_SUCCESS || count <= 0) return status;

    // The drive's partitions include some that hold no mounted file system (swap, LVM,
    // the extended-partition container): nothing there to trim.
    std::vector<const char*> mounted;
    for (int i = 0; i < count; ++i) {
        const char* volume = volumes[i];
        int isMounted = 0;
        status = platform_is_volume_mounted(volume, &isMounted, log);
        if (status != STATUS_SUCCESS) return status;
        if (isMounted)
            mounted.push_back(volume);
        else
            log(2, "SSDInterface::trimDrive - %s holds no mounted file system\n", volume);
    }

    // Every volume must answer before any is trimmed, so that one that cannot stops the
    // whole drive rather than leaving it half done.
    for (const char* volume : mounted) {
        uint32_t bytesPerCluster = 0, bytesPerSector = 0;
        uint64_t totalClusters = 0, freeClusters = 0;
        status = platform_get_volume_info(volume, &bytesPerCluster, &totalClusters, &freeClusters, &bytesPerSector,
                                          log);
        if (status != STATUS_SUCCESS) return status;
    }

    TrimRelay relay{progress, context};
    for (const char* volume : mounted) {
        if (relay.stopped) break;
        status = platform_trim_volume(volume, progress ? &relayProgress : nullptr, progress ? &relay : nullptr, log);
        if (status != STATUS_SUCCESS) return status;
    }
    return STATUS_SUCCESS;
}
