// Status codes of the drive core. Every drive-core routine returns one; 0 is success.
// The numbers are fixed: callers, logs and support staff rely on them. Numbers not
// listed here are never returned.
#pragma once

enum SSDStatus {
    STATUS_SUCCESS = 0,
    STATUS_IOCTL_FAILED = 1,
    STATUS_SCSI_BAD_STATUS = 2,
    STATUS_SCSI_CHECK_CONDITION = 5,
    STATUS_SCT_ERROR = 6,
    STATUS_ATA_IOCTL_FAILED = 7,
    STATUS_INVALID_PARAMETER = 9,
    STATUS_DEV_NOT_SUPPORTED = 10,
    STATUS_TOOL_UPDATE_REQUIRED = 11,
    STATUS_FIRMWARE_INVALID = 14,
    STATUS_FIRMWARE_TOO_OLD = 17,
    STATUS_NO_MEMORY = 26,
    STATUS_FEATURE_NOT_SUPPORTED = 27,
    STATUS_IO_ERROR = 28,
    STATUS_NO_SAS_BRIDGE = 29,
    STATUS_UNLOCK_FAILED = 31,
    STATUS_DRIVE_LOCKED = 32,
    STATUS_DRIVE_FROZEN = 33,
    STATUS_SECURITY_NOT_SUPPORTED = 34,
    STATUS_RELOCK_FAILED = 35,
    STATUS_ATA_INVALID_REQUEST = 36,
    STATUS_ATA_ERROR = 37,
    STATUS_SUPERCAP_TEST_FAILED = 39,
};

// Slots of the status text table: codes 0 to 39.
constexpr int SSD_STATUS_TEXT_SLOTS = 40;
