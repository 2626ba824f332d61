// The "Device info" line of a failed tool.
#include "ops/device_info.h"

namespace kops {

void logDeviceInfo(const DriveRecord& drive, LogCallback log) {
    klog::orSilent(log)(0, "Device info: %.20s %.8s %8s\n", drive.modelName.c_str(), drive.configId.c_str(),
                        drive.biosRevision.c_str());
}

}  // namespace kops
