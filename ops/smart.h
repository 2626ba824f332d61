// SMART of one drive: the data page (and, for SandForce drives, the threshold page)
// read once and decoded into a record of attributes, which the SMART window's text
// and the command line's JSON both print from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/log_callback.h"
#include "ops/drive_record.h"
#include "ssdcore/VendorData.h"

namespace kops {

// One attribute of the data page, with the name and raw rendering of the drive's
// family table. Empty slots and the attributes the table hides are not decoded.
struct SmartAttribute {
    uint8_t id = 0;
    std::string name;
    uint16_t flags = 0;
    uint8_t value = 0;      // current
    uint8_t worst = 0;
    uint8_t threshold = 0;  // from the threshold page; 0 when it was not read
    bool preFailure() const { return (flags & 1) != 0; }  // flag bit 0: pre-failure, else usage
    uint64_t raw = 0;       // raw bytes 0-5, little-endian
    uint8_t rawBytes[7] = {};  // the six raw bytes and the vendor byte after them
    std::string rawText;    // as the table shows it
};

struct SmartRecord {
    VendorData vendorData = {};  // chooses the table, its columns and their widths
    bool thresholds = false;     // SandForce: the threshold page was read and is shown
    bool thresholdsRead = false; // the threshold page was read (shown or not)
    std::vector<SmartAttribute> attributes;  // in page order
};

// Decodes the 512-byte pages; thresholds may be null.
SmartRecord decodeSmart(const VendorData& vendorData, const uint8_t* data, const uint8_t* thresholds);

// Which pages readSmart asks for: those the SMART window shows (the threshold page only
// for a SandForce drive), or the threshold page of every drive, which a health verdict
// needs.
enum class SmartPages { AsShown, WithThresholds };

// Reads the data page and the threshold page as pages says of the drive at path, and
// decodes them. The status of the first read that failed, else 0.
int readSmart(const char* path, const VendorData& vendorData, SmartRecord* out, LogCallback log,
              SmartPages pages = SmartPages::AsShown);

// The table: the header and one line per attribute, each ended by "\n".
std::string smartTableText(const SmartRecord& smart);

// What the SMART window shows: "SMART Data", the drive's model, serial number and WWN,
// then the table.
std::string smartReportText(const SmartRecord& smart, const DriveRecord& drive);

constexpr const char* kSmartTitle = "SMART Data";
constexpr const char* kSmartReadFailed = "Could not retrieve SMART data for this drive.";

}  // namespace kops
