// TRIM of the free space of every volume of a drive: whether the system sends TRIM to
// it, the run with its progress and stop, and the status line and failure lines after.
// runTrim runs on a worker thread (or inline); the other two on the caller's thread.
#pragma once

#include <string>

#include "common/log_callback.h"
#include "ops/drive_lock.h"
#include "ops/drive_record.h"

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

// "Success", "TRIM stopped." or "TRIM failed. Error N"; a failure logs
// "TRIM failure. Error: %d" and the device info line.
std::string finishTrim(const TrimResult& result, const DriveRecord& drive, LogCallback log);

constexpr const char* kTrimRunning = "Sending TRIM command...";

}  // namespace kops
