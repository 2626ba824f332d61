// The routed call every path-addressed drive service is built on: open the drive, ask
// its bus type, run the variant of the operation of the command set the bus table
// names for it, close the drive. Internal to the drive services.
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

// The command set that serves a bus, one row per transport: a new transport is a row
// here and its platform primitive (the bus it reports and the command operation its
// set sends through). A bus without a row has no command set.
enum class CommandSet { None, Ata, Scsi };

struct BusRoute {
    int bus;
    CommandSet set;
};

inline constexpr BusRoute kBusRoutes[] = {
    {BUS_SATA, CommandSet::Ata},   // SSDCoreSATA over platform_do_ata_cmd
    {BUS_SCSI, CommandSet::Scsi},  // SSDCoreSCSI over platform_do_scsi_cmd
};

constexpr CommandSet commandSetOf(int bus) {
    for (const BusRoute& r : kBusRoutes)
        if (r.bus == bus) return r.set;
    return CommandSet::None;
}

// Opens the drive, asks its bus and runs op(dev, set) with the bus's command set
// (CommandSet::None for a bus without one). The device is closed on every path after
// it opened.
template <typename Op>
int routedBySet(const char* devicePath, const Messages& m, LogCallback log, Op&& op) {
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
    const int result = op(dev, commandSetOf(bus));
    platform_dev_close(dev, log);
    return result;
}

// sata, scsi and other take the open PlatformDevice* and return a status: the ATA
// command set's variant of the operation, the SCSI one's, and what a bus without a
// command set gives.
template <typename SataOp, typename ScsiOp, typename OtherOp>
int routedCall(const char* devicePath, const Messages& m, LogCallback log, SataOp&& sata, ScsiOp&& scsi,
               OtherOp&& other) {
    return routedBySet(devicePath, m, log, [&](PlatformDevice* dev, CommandSet set) -> int {
        switch (set) {
            case CommandSet::Ata: return sata(dev);
            case CommandSet::Scsi: return scsi(dev);
            case CommandSet::None: break;
        }
        return other(dev);
    });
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
