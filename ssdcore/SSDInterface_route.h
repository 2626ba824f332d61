// The routed call every path-addressed drive service is built on: open the drive, ask
// its bus type, run the ATA or the SCSI variant of the operation, close the drive.
// Internal to the drive services.
#pragma once

#include "common/log_callback.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/platform.h"

namespace kroute {

// A service's own log lines (level 0, the last at level 3 with the bus type).
struct Messages {
    const char* openFailed;                     // "X - Failed to open device.\n"
    const char* busFailed;                      // "X - Failed to get bus type\n"
    const char* gotBus = "Got bus type: %d\n";  // one %d: the bus type
};

// sata, scsi and other take the open PlatformDevice* and return a status; other runs for
// any bus type but BUS_SATA and BUS_SCSI. The device is closed on every path after it
// opened.
template <typename SataOp, typename ScsiOp, typename OtherOp>
int routedCall(const char* devicePath, const Messages& m, LogCallback log, SataOp&& sata, ScsiOp&& scsi,
               OtherOp&& other) {
    log = klog::orSilent(log);
    PlatformDevice* dev = nullptr;
    if (!devicePath || platform_dev_open(devicePath, &dev, log) != STATUS_SUCCESS || !dev) {
        log(0, m.openFailed);
        return STATUS_IO_ERROR;
    }
    int bus = BUS_UNKNOWN;
    const int busStatus = platform_get_bus_type(dev, &bus, log);
    if (busStatus != STATUS_SUCCESS) {
        log(0, m.busFailed);
        platform_dev_close(dev, log);
        return busStatus;
    }
    log(3, m.gotBus, bus);
    int result;
    if (bus == BUS_SATA)
        result = sata(dev);
    else if (bus == BUS_SCSI)
        result = scsi(dev);
    else
        result = other(dev);
    platform_dev_close(dev, log);
    return result;
}

// As above; an unknown bus gives STATUS_DEV_NOT_SUPPORTED.
template <typename SataOp, typename ScsiOp>
int routedCall(const char* devicePath, const Messages& m, LogCallback log, SataOp&& sata, ScsiOp&& scsi) {
    return routedCall(devicePath, m, log, sata, scsi,
                      [](PlatformDevice*) { return static_cast<int>(STATUS_DEV_NOT_SUPPORTED); });
}

// Open, run op, close: for the services that do not depend on the bus.
template <typename Op>
int openedCall(const char* devicePath, const char* openFailed, LogCallback log, Op&& op) {
    log = klog::orSilent(log);
    PlatformDevice* dev = nullptr;
    if (!devicePath || platform_dev_open(devicePath, &dev, log) != STATUS_SUCCESS || !dev) {
        log(0, openFailed);
        return STATUS_IO_ERROR;
    }
    const int result = op(dev);
    platform_dev_close(dev, log);
    return result;
}

}  // namespace kroute
