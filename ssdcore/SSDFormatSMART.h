// SMART attributes as text: per-family attribute tables (smart_attributes.def) with
// their names and raw-value formatters, chosen by the NAND-controller component of a
// drive's VendorData, and the header and rows of the SMART table the details pane
// shows. Pure functions; the pages are the 512-byte answers of SMART READ DATA and
// SMART READ THRESHOLDS (thirty 12-byte entries from byte 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/log_callback.h"
#include "ssdcore/VendorData.h"
#include "ssdcore/family/family_traits.h"

constexpr size_t SMART_PAGE_SIZE = 512;
constexpr size_t SMART_ENTRY_SIZE = 12;
constexpr size_t SMART_ENTRY_OFFSET = 2;
constexpr int SMART_ENTRY_COUNT = 30;
// Raw-value text: at most 31 characters and a terminator.
constexpr size_t SMART_RAW_TEXT_SIZE = 32;
// Header and row text: at most 255 characters and a terminator.
constexpr size_t SMART_LINE_SIZE = 256;

// How a raw value (6 bytes, then the vendor byte, little-endian) becomes text.
enum class SmartRawFormat : uint8_t {
    raw48,        // bytes 0-5
    raw56,        // bytes 0-6
    raw32,        // bytes 0-3
    raw16,        // bytes 0-1
    temperature,  // current 0-1, maximum 2-3, minimum 4-5: "30 (Min/Max 10/60)"
    hours,        // hours 0-3, milliseconds 4-6: "10000h+02m+03.456s"
    ratio,        // a = bytes 4-6, b = bytes 0-3: "a/b"
};

struct SmartAttributeEntry {
    uint8_t id;          // 0 ends the table
    const char* name;    // at most 67 characters
    SmartRawFormat format;
    bool hidden;
};

// A table is its first entry; it runs to the entry of id 0 ("Unknown", raw48).
using SmartAttributeTable = const SmartAttributeEntry*;

class SSDFormatSMART {
public:
    virtual ~SSDFormatSMART();

    // The table of a drive, from its family: generic without a NAND-controller
    // component (vd may be null).
    static SmartTableId tableIdFor(const VendorData* vd);
    static SmartAttributeTable table(SmartTableId id);

    // Raw value of attribute id as text into SMART_RAW_TEXT_SIZE bytes (longer text is
    // cut). raw points at the 7 bytes from the entry's byte 5. 9 for a null pointer.
    static int formatRawValue(const VendorData* vd, char* out, uint8_t id, const uint8_t* raw, LogCallback log);
    static bool isHidden(const VendorData* vd, uint8_t id, LogCallback log);
    static const char* getName(const VendorData* vd, uint8_t id, LogCallback log);
    // Longest name before the "Unknown" entry, at least 9 (the width of "ATTRIBUTE").
    static int getNameWidth(const VendorData* vd, LogCallback log);
    // A NAND-controller component of a family whose SMART text has the threshold
    // columns (the SandForce families).
    static bool isSandForce(const VendorData* vd, LogCallback log);
};

// " ID ATTRIBUTE..." with the THRESHOLD and UPDATED columns for SandForce drives.
// out holds SMART_LINE_SIZE bytes.
void formatSmartHeader(char* out, const VendorData* vd);
// One attribute: empty for an empty slot or a hidden attribute. entry is a data-page
// entry, threshold the entry at the same place of the threshold page or null.
void formatSmartRow(char* out, const VendorData* vd, const uint8_t* entry, const uint8_t* threshold);

// The values of one row, already decoded from a data-page entry.
struct SmartRowValues {
    uint8_t id;
    const char* name;
    uint16_t flags;  // bit 1: updated always (else offline)
    uint8_t current;
    uint8_t worst;
    uint8_t threshold;    // shown for SandForce drives only
    const char* rawText;  // the raw formatter's text
};
// The row of these values in the columns of vd's table (out holds SMART_LINE_SIZE bytes);
// formatSmartRow writes its rows through this.
void formatSmartRowValues(char* out, const VendorData* vd, const SmartRowValues& row);
// Header and every non-empty row in page order, each line ended by "\n". thresholds
// may be null.
std::string formatSmartTable(const VendorData* vd, const uint8_t* data, const uint8_t* thresholds);
