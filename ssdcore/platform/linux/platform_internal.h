// Helpers shared by the Linux platform_* files. Not part of the platform boundary.
#pragma once

#include "common/log_callback.h"
#include "ssdcore/platform/platform.h"

namespace kplatform {

// platform_dev_open that also hands back the operating-system error (0 on success).
int openDeviceCell(const char* path, PlatformDevice** dev, int* osError, LogCallback log);

}  // namespace kplatform
