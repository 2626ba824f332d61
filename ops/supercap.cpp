// The supercap test.
#include "ops/supercap.h"

#include "ops/device_info.h"
#include "ops/journal.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"

namespace kops {

// Runs the power-loss protection test and turns its status into an outcome with a status line. The
// checks come in a fixed order: the kind of drive, then the lock, then the journal's start record
// and the test. A run refused by either check therefore writes no journal record, while a started
// one writes its result whether it passed or failed.
SupercapOutcome runSupercapTest(const DriveRecord& drive, LogCallback log) {
    SupercapOutcome o;
    if (!drive.isSarvenal()) {
        o.result = SupercapResult::NoSupercap;
        o.status = STATUS_DEV_NOT_SUPPORTED;
        o.text = kNoSupercapTest;
        return o;
    }
    DriveLock lock;
    if (!lockForOperation(lock, drive.devicePath, &o.text)) {
        o.result = SupercapResult::Busy;
        o.status = kStatusDriveBusy;
        return o;
    }
    const JournalRecord journal = operationRecord("supercap", drive.devicePath, &drive);
    journalStart(journal, "");
    o.status = SSDInterface::runPowerLossProtectionTest(drive.devicePath.c_str(), &drive.vendorData, log);
    if (o.status == STATUS_SUCCESS) {
        o.result = SupercapResult::Charged;
        o.text = "Supercap fully charged!";
        journalResult(journal, o.status, o.text);
        return o;
    }
    // The result is not set here because SupercapOutcome starts out as Failed.
    o.text = "Supercap test failed. Error " + std::to_string(o.status);
    journalResult(journal, o.status, o.text);
    klog::orSilent(log)(0, "Supercap test failure. Error: %d\n", o.status);
    logDeviceInfo(drive, log);
    return o;
}

}  // namespace kops
