// The supercapacitor test of the drives that have one (Sarvenal): the test, its status
// line and the lines a failure logs. It blocks its caller while the drive measures.
#pragma once

#include <string>

#include "common/log_callback.h"
#include "ops/drive_lock.h"
#include "ops/drive_record.h"

namespace kops {

enum class SupercapResult { Charged, Failed, NoSupercap, Busy /* another operation holds the drive */ };

struct SupercapOutcome {
    SupercapResult result = SupercapResult::Failed;
    int status = 0;    // the drive core's; 10 when the drive has no supercapacitor
    std::string text;  // the status line
};

// Nothing is sent to a drive without a supercapacitor (DriveRecord::isSarvenal false:
// NoSupercap, kNoSupercapTest). A failed test logs "Supercap test failure. Error: %d"
// and the device info line.
SupercapOutcome runSupercapTest(const DriveRecord& drive, LogCallback log);

constexpr const char* kNoSupercapTest = "The supercap test is only for drives with a supercapacitor.";

}  // namespace kops
