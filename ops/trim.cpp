// TRIM of a drive's volumes.
#include "ops/trim.h"

#include "ops/device_info.h"
#include "ops/journal.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/platform/machine.h"

namespace kops {

// Sends TRIM to a drive's volumes and words the outcome. runTrim takes the drive's lock, journals
// the start, has the drive core report progress to forward, and journals the end; finishTrim then
// makes the status line from its result. The caller's TrimUi is reached only through forward,
// which also remembers a stop. checkTrim tries the lock and reads the file system figures without
// sending anything.
TrimUi::~TrimUi() = default;

TrimSupport checkTrimSupport(const char* path, LogCallback log) {
    TrimSupport s;
    int flag = 0;
    s.status = SSDInterface::isTrimSupported(path, &flag, log);
    if (s.status != 0) klog::orSilent(log)(0, "Check Trim Available. Error: %d\n", s.status);
    // The flag counts only after a successful query, and only when it is exactly 1.
    s.supported = s.status == 0 && flag == 1;
    return s;
}

namespace {

// Travels through the drive core as the callback's untyped context. It must outlive the trimDrive
// call, so runTrim keeps it as a local variable.
struct Run {
    TrimUi* ui;
    bool stopped;
};

int forward(float percent, void* context) {
    auto* run = static_cast<Run*>(context);
    if (run->stopped) return 0;  // every later volume stops at once too
    // 1 tells the drive core to go on and 0 to stop. After the first stop the user interface is
    // not asked again.
    if (run->ui->progress(percent)) return 1;
    run->stopped = true;
    return 0;
}

}  // namespace

TrimResult runTrim(const char* path, TrimUi& ui, LogCallback log, const DriveRecord* drive) {
    Run run{&ui, false};
    TrimResult r;
    DriveLock lock;
    if (!lockForOperation(lock, path, &r.refusal)) {
        r.status = kStatusDriveBusy;
        return r;
    }
    const JournalRecord journal = operationRecord("trim", path, drive);
    journalStart(journal, "");
    r.status = SSDInterface::trimDrive(path, &forward, &run, log);
    // A stop is read from the context, not from the status, which may still be 0.
    r.stopped = run.stopped;
    // Failure is tested first, so a run that was stopped and also failed is journaled as failed;
    // the "stopped" word is passed only with status 0.
    journalResult(journal, r.status, r.status != 0 ? "TRIM failed. Error " + std::to_string(r.status)
                                     : r.stopped ? "TRIM stopped." : "Success",
                  r.status == 0 && r.stopped ? "stopped" : nullptr);
    return r;
}

TrimCheck checkTrim(const DriveRecord& drive, LogCallback log) {
    TrimCheck c;
    {
        // The inner block ends the lock object's life before the mounts are read: the check shows
        // only that the lock could be taken at that moment.
        DriveLock lock;
        if (!lockForOperation(lock, drive.devicePath, &c.refusal)) {
            c.status = kStatusDriveBusy;
            return c;
        }
    }
    c.status = mountedFileSystems(drive.devicePath, &c.mounted);
    for (const MountedFileSystem& m : c.mounted) {
        // Tested at the top of the loop so that it catches both a failed mount query and a failed
        // figure of the previous round; the first failure is the status returned.
        if (c.status != 0) break;
        kplatform::VolumeStat st;
        c.status = kplatform::machine().statFileSystem(m.mountPoint, &st);
        if (c.status != 0) klog::orSilent(log)(0, "TRIM dry run: %s gave no file system figures\n", m.mountPoint.c_str());
    }
    return c;
}

std::string finishTrim(const TrimResult& result, const DriveRecord& drive, LogCallback log) {
    if (result.status == 0) return result.stopped ? "TRIM stopped." : "Success";
    // A busy drive was sent nothing, so the refusal is returned without a failure line in the log.
    if (result.status == kStatusDriveBusy) return result.refusal;
    klog::orSilent(log)(0, "TRIM failure. Error: %d\n", result.status);
    logDeviceInfo(drive, log);
    return "TRIM failed. Error " + std::to_string(result.status);
}

}  // namespace kops
