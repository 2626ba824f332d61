// Secure erase.
#include "ops/erase.h"

#include <atomic>

#include <cstring>

#include "common/settings.h"
#include "ops/device_info.h"
#include "ops/journal.h"
#include "ops/health.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/family/family_traits.h"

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

// Connects the progress callback, which carries no context, to the caller's object. It owns
// nothing and is null except while runErase is between unmounting and refreshing, when a callback
// does nothing.
std::atomic<EraseProgress*> running{nullptr};

void forwardProgress(float percent) {
    // Loaded once, so the pointer tested is the pointer used even if runErase clears it in
    // between.
    if (EraseProgress* ui = running.load()) ui->progress(percent);
}

}  // namespace

int runErase(const char* path, const VendorData& vendorData, EraseProgress& ui, LogCallback log,
             std::string* refusal, const DriveRecord* drive) {
    log = klog::orSilent(log);
    DriveLock lock;
    // Comes before the journal's start, so a refused erase leaves no entry there. The lock is then
    // held until the function returns, after the partitions were refreshed and the result was
    // written.
    if (!lockForOperation(lock, path, refusal)) return kStatusDriveBusy;
    const JournalRecord journal = operationRecord("erase", path, drive);
    journalStart(journal, "");
    running = &ui;
    if (SSDInterface::unmountDrive(path, log) != STATUS_SUCCESS) log(0, "Failed to unmount device partitions\n");
    const int status = SSDInterface::secureErase(path, &vendorData, nullptr, &forwardProgress, log);
    // Runs after a failed erase too, and its own failure does not change the status returned,
    // which is that of secureErase alone.
    if (SSDInterface::refreshDrive(path, log) != STATUS_SUCCESS) log(0, "Failed to refresh device partitions\n");
    running = nullptr;
    journalResult(journal, status, eraseResultText(status));
    return status;
}

// The first check that fails sets the status and ends the dry run. The mounted file systems are
// collected before them, so they are reported even when the lock is refused.
EraseCheck checkErase(const DriveRecord& drive, LogCallback log) {
    log = klog::orSilent(log);
    EraseCheck c;
    mountedFileSystems(drive.devicePath, &c.mounted);
    {
        // The inner block gives the lock back at once: it only shows that the lock could be taken
        // now, and the later checks run without it.
        DriveLock lock;
        if (!lockForOperation(lock, drive.devicePath, &c.refusal)) {
            c.status = kStatusDriveBusy;
            return c;
        }
    }
    VendorComponent nand{};
    if (const int found = SSDInterface::getVendorComponent(&drive.vendorData, COMPONENT_NAND_CONTROLLER, &nand);
        found != STATUS_SUCCESS) {
        c.status = found;
        return c;
    }
    if (!kfamily::find(nand.familyValue())) {
        c.status = STATUS_DEV_NOT_SUPPORTED;
        return c;
    }
    // The password is fetched only to learn whether the setting is usable. It is wiped on both
    // outcomes with explicit_bzero, which the compiler may not drop as it may a memset of a dead
    // buffer.
    uint8_t password[32];
    const bool usable = ksettings::bytes("erase.master.password", password, sizeof password, log);
    explicit_bzero(password, sizeof password);
    if (!usable) {
        c.status = STATUS_INVALID_PARAMETER;
        return c;
    }
    IdentifyData id{};
    if (SSDInterface::getIdentifyData(drive.devicePath.c_str(), &id, log) != STATUS_SUCCESS) {
        c.status = STATUS_UNLOCK_FAILED;
        return c;
    }
    const SecurityState sec = securityState(id);
    // Neither flag changes the status, so a status of 0 can come with locked or frozen set, and
    // callers have to look at them as well.
    c.frozen = sec.frozen;
    c.locked = sec.locked;
    if (!sec.supported) c.status = STATUS_SECURITY_NOT_SUPPORTED;
    return c;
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
