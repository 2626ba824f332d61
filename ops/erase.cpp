// Secure erase.
#include "ops/erase.h"

#include <atomic>

#include "ops/device_info.h"
#include "ops/journal.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"

namespace kops {

EraseQuestions::~EraseQuestions() = default;
EraseProgress::~EraseProgress() = default;

bool confirmErase(int systemDrive, EraseQuestions& ui) {
    if (systemDrive == 1) {
        ui.tell(Notice::ErasePrimaryDrive);
        return false;
    }
    if (systemDrive == -1 && !ui.ask(Question::EraseNotPrimary)) return false;
    return ui.ask(Question::EraseDestroyData);
}

namespace {

std::atomic<EraseProgress*> running{nullptr};

void forwardProgress(float percent) {
    if (EraseProgress* ui = running.load()) ui->progress(percent);
}

}  // namespace

int runErase(const char* path, const VendorData& vendorData, EraseProgress& ui, LogCallback log,
             std::string* refusal, const DriveRecord* drive) {
    log = klog::orSilent(log);
    DriveLock lock;
    if (!lockForOperation(lock, path, refusal)) return kStatusDriveBusy;
    const JournalRecord journal = operationRecord("erase", path, drive);
    journalStart(journal, "");
    running = &ui;
    if (SSDInterface::unmountDrive(path, log) != STATUS_SUCCESS) log(0, "Failed to unmount device partitions\n");
    const int status = SSDInterface::secureErase(path, &vendorData, nullptr, &forwardProgress, log);
    if (SSDInterface::refreshDrive(path, log) != STATUS_SUCCESS) log(0, "Failed to refresh device partitions\n");
    running = nullptr;
    journalResult(journal, status, eraseResultText(status));
    return status;
}

const char* eraseResultText(int status) {
    switch (status) {
    case STATUS_SUCCESS: return "Secure Erase Completed Successfully.";
    case STATUS_SECURITY_NOT_SUPPORTED: return "Error: Security is not supported on this device.";
    case STATUS_DRIVE_FROZEN: return "Error: The drive is frozen.\nCould not perform secure erase.";
    case STATUS_DRIVE_LOCKED: return "Error: The drive is locked.\nCould not perform secure erase.";
    case kStatusDriveBusy: return "Another operation is running on this drive.";
    default: return "Secure Erase Failed.";
    }
}

EraseOutcome finishErase(int status, const DriveRecord& drive, LogCallback log) {
    EraseOutcome o;
    o.status = status;
    o.text = eraseResultText(status);
    if (status != STATUS_SUCCESS) {
        klog::orSilent(log)(0, "Secure erase failure. Error: %d\n", status);
        logDeviceInfo(drive, log);
        return o;
    }
    o.powerCycle = drive.family().powerCycleAfterErase;
    return o;
}

}  // namespace kops
