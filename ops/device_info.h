// The "Device info" line that every tool logs after a failure.
#pragma once

#include "common/log_callback.h"
#include "ops/drive_record.h"

namespace kops {

// "Device info: %.20s %.8s %8s\n" at level 0: model name, configuration identifier,
// BIOS revision.
void logDeviceInfo(const DriveRecord& drive, LogCallback log);

}  // namespace kops
