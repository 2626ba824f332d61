// TRIM of the free space of every volume of a drive: whether the system sends TRIM to
// it, the run with its progress and stop, and the status line and failure lines after.
// runTrim runs on a worker thread (or inline); the other two on the caller's thread.
#pragma once

#include <string>

#include "common/log_callback.h"
#include "ops/drive_lock.h"
#include "ops/drive_record.h"
#include "ops/mounted_volumes.h"

namespace kops {

// Progress of a running TRIM, on the thread that runs it.
class TrimUi {
public:
    virtual ~TrimUi();
    // percent 0-100; false stops the TRIM after the range under way.
    virtual bool progress(float percent) = 0;
};

struct TrimSupport {
    int status = 0;  // 0 when the question could be answered
    bool supported = false;
};

// Whether the system sends TRIM to the drive; a failed query logs
// "Check Trim Available. Error: %d" and counts as not supported.
TrimSupport checkTrimSupport(const char* path, LogCallback log);

struct TrimResult {
    int status = 0;        // kStatusDriveBusy: another operation holds the drive, nothing sent
    bool stopped = false;  // the port asked to stop
    std::string refusal;   // with kStatusDriveBusy: why
};

// The start and the result go to the system journal, naming drive when given.
TrimResult runTrim(const char* path, TrimUi& ui, LogCallback log, const DriveRecord* drive = nullptr);

// What a dry run of the TRIM finds with nothing sent: the drive's lock, and each
// mounted volume's file system figures, which the TRIM reads before its first range.
struct TrimCheck {
    int status = 0;          // the status the TRIM would end with before trimming; 0: it would start
    std::string refusal;     // with kStatusDriveBusy: why
    std::vector<MountedFileSystem> mounted;  // what would be trimmed, in order
};
TrimCheck checkTrim(const DriveRecord& drive, LogCallback log);

constexpr const char* kTrimDryRunText = "Dry run: TRIM passed every check; nothing was sent to the drive.";

// "Success", "TRIM stopped." or "TRIM failed. Error N"; a failure logs
// "TRIM failure. Error: %d" and the device info line.
std::string finishTrim(const TrimResult& result, const DriveRecord& drive, LogCallback log);

constexpr const char* kTrimRunning = "Sending TRIM command...";

}  // namespace kops
