// Which drive a front end names: a listed block device path, any link to one (udev's
// /dev/disk/by-id and by-path names, resolved to the same device number), a serial
// number or a WWN. An unknown or ambiguous selection comes back with the candidates.
#pragma once

#include <string>
#include <vector>

#include "common/log_callback.h"
#include "ops/drive_record.h"

namespace kops {

struct DriveSelector {
    std::string path;    // a device path or a link to one
    std::string serial;  // as IDENTIFY has it, blanks at the ends ignored
    std::string wwn;     // 16 hexadecimal digits, any case, "0x" or "naa." before them allowed
};

enum class SelectResult { One, None, Ambiguous, ListFailed };

struct DriveSelection {
    SelectResult result = SelectResult::None;
    std::string path;   // One: the listed path
    int index = 0;      // One: its position in the platform's list
    int status = 0;     // ListFailed: the listing's status
    std::vector<DriveRecord> candidates;  // None, Ambiguous: the drives that could be meant
};

DriveSelection selectDrive(const DriveSelector& selector, LogCallback log);

// The WWN as 16 lower-case digits, or empty when text is not one.
std::string normalizedWwn(const std::string& text);

}  // namespace kops
