// Identity services and forwarded platform queries.
#include "ssdcore/SSDInterface.h"

#include <cstring>

#include "ssdcore/SSDCoreSATA.h"
#include "ssdcore/SSDCoreSCSI.h"
#include "ssdcore/SSDInterface_route.h"

// Answers identity questions about a drive named by its path and hands the drive lists and the
// administrator check straight to the platform layer. The path-based calls reject a null output,
// clear it, and then pass kroute a lambda that works on the opened device. IDENTIFY supplies two
// lambdas, one for each command set, while INQUIRY and capacity supply one because they do not
// depend on the bus. No state is kept between calls.
SSDInterface::~SSDInterface() = default;

int SSDInterface::getIdentifyData(const char* devicePath, IdentifyData* data, LogCallback log) {
    if (!data) {
        klog::orSilent(log)(0, "SSDInterface::getIdentifyData - invalid parameter, data NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    // Cleared before the drive is opened, so a failed open also leaves the caller with zeros.
    std::memset(data, 0, sizeof *data);
    const kroute::Messages m{"SSDInterface::getIdentifyData - Failed to open device.\n",
                             "SSDInterface::getIdentifyData - Failed to get bus type\n"};
    // The ATA lambda comes first and the SCSI one second; both take the same argument, so the
    // compiler would not notice a swap.
    return kroute::routedCall(
        devicePath, m, log, [&](PlatformDevice* dev) { return SSDCoreSATA::GetIdentifyData(dev, data, log); },
        [&](PlatformDevice* dev) { return SSDCoreSCSI::GetIdentifyInfo(dev, data, log); });
}

int SSDInterface::getInquiryData(const char* devicePath, InquiryData* data, LogCallback log) {
    if (!data) {
        klog::orSilent(log)(0, "SSDInterface::getInquiryData - invalid parameter, data NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    std::memset(data, 0, sizeof *data);
    // The same open-failure text as getIdentifyData: support logs are matched on it.
    return kroute::openedCall(devicePath, "SSDInterface::getIdentifyData - Failed to open device.\n", log,
                              [&](PlatformDevice* dev) { return SSDCoreSCSI::GetInquiryData(dev, data, log); });
}

int SSDInterface::getDriveCapacityMB(const char* devicePath, uint64_t* capacity, LogCallback log) {
    if (!capacity) {
        klog::orSilent(log)(0, "SSDInterface::getDriveCapacityMB - invalid parameter, capacity NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    *capacity = 0;
    // The byte count goes into a local, so a failed query cannot leave a partial value in the
    // caller's variable. On success 500107862016 bytes become 500, the remainder being dropped.
    uint64_t bytes = 0;
    const int status = kroute::openedCall(devicePath, "SSDInterface::getDriveCapacityMB - Failed to open device.\n",
                                          log, [&](PlatformDevice* dev) {
                                              return platform_get_drive_capacity(dev, &bytes, log);
                                          });
    // Decimal gigabytes, as the drive's label counts them.
    if (status == STATUS_SUCCESS) *capacity = bytes / 1000000000ULL;
    return status;
}

int SSDInterface::getDriveCapacityBytes(const char* devicePath, uint64_t* bytes, LogCallback log) {
    if (!bytes) return STATUS_INVALID_PARAMETER;
    *bytes = 0;
    return kroute::openedCall(devicePath, "SSDInterface::getDriveCapacityBytes - Failed to open device.\n", log,
                              [&](PlatformDevice* dev) { return platform_get_drive_capacity(dev, bytes, log); });
}

int SSDInterface::listPhysicalDrives(char names[][PLATFORM_DRIVE_NAME_LEN], int* count, LogCallback log) {
    return platform_list_physical_drives(names, count, log);
}

int SSDInterface::getSystemDrives(char names[][PLATFORM_SYSTEM_NAME_LEN], int* count, LogCallback log) {
    return platform_get_system_drives(names, count, log);
}

bool SSDInterface::isUserAdmin() { return platform_is_user_admin(); }
