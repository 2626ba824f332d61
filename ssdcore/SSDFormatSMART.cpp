// SMART tables (smart_attributes.def), the raw formatters and the SMART text.
#include "ssdcore/SSDFormatSMART.h"

#include <cstdio>
#include <cstring>

#include "ssdcore/family/family_traits.h"

namespace {

// The rows of all tables in file order; each table is preceded by a marker row (null
// name) and ends with its "Unknown" row.
constexpr SmartAttributeEntry kRows[] = {
#define SMART_TABLE(t) {0, nullptr, SmartRawFormat::raw48, false},
#define SMART_ATTR(id, name, format, hidden) {id, name, SmartRawFormat::format, (hidden) != 0},
#include "ssdcore/smart_attributes.def"
#undef SMART_ATTR
#undef SMART_TABLE
};

// The tables in file order.
constexpr SmartTableId kOrder[] = {
#define SMART_TABLE(t) SmartTableId::t,
#define SMART_ATTR(id, name, format, hidden)
#include "ssdcore/smart_attributes.def"
#undef SMART_ATTR
#undef SMART_TABLE
};

// Both this order and the marker rows of kRows come from the same smart_attributes.def, so
// position n here names the table after the n-th marker.
constexpr size_t kTableCount = sizeof kOrder / sizeof kOrder[0];
static_assert(kTableCount == 6, "six attribute tables");

// Index of the first row of the n-th table in kRows.
constexpr size_t startOf(size_t n) {
    // Counts marker rows, the ones with a null name, and returns the index just past the n-th.
    // With n = 0 the marker at row 0 matches at once and the result is 1.
    size_t seen = 0;
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        if (kRows[i].name != nullptr) continue;
        if (seen++ == n) return i + 1;
    }
    return 0;
}

// Starts at the highest byte and shifts down, so bytes E8 03 give 0x03E8 = 1000. It reads exactly
// the given number of bytes, which must not exceed 8.
uint64_t littleEndian(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Bytes of a plain little-endian raw value.
int plainWidth(SmartRawFormat f) {
    switch (f) {
        case SmartRawFormat::raw56: return 7;
        case SmartRawFormat::raw32: return 4;
        case SmartRawFormat::raw16: return 2;
        default: return 6;
    }
}

// Never fails: an id the table lacks, or id 0, ends on the closing "Unknown" row. The loop has no
// other bound, so each table must end with a row of id 0. If an id appears twice, the first row
// wins.
const SmartAttributeEntry& lookup(const VendorData* vd, uint8_t id) {
    const SmartAttributeEntry* e = SSDFormatSMART::table(SSDFormatSMART::tableIdFor(vd));
    while (e->id != 0 && e->id != id) ++e;
    return *e;
}

}  // namespace

SSDFormatSMART::~SSDFormatSMART() = default;

SmartTableId SSDFormatSMART::tableIdFor(const VendorData* vd) { return kfamily::of(vd).smartTable; }

SmartAttributeTable SSDFormatSMART::table(SmartTableId id) {
    for (size_t n = 0; n < kTableCount; ++n)
        if (kOrder[n] == id) return &kRows[startOf(n)];
    // An id that kOrder lacks falls back to the first table of the .def file, so callers always
    // get a table they can walk.
    return &kRows[startOf(0)];
}

int SSDFormatSMART::formatRawValue(const VendorData* vd, char* out, uint8_t id, const uint8_t* raw, LogCallback) {
    if (!out) return 9;
    // Terminated before raw is checked, so a caller that ignores the status still holds a valid
    // empty string.
    out[0] = '\0';
    if (!raw) return 9;
    // snprintf into the 32-byte output cuts anything longer than 31 characters.
    const size_t n = SMART_RAW_TEXT_SIZE;
    // An id without a row of its own takes the format of the "Unknown" row, raw48, and prints as a
    // 6-byte number.
    const SmartRawFormat format = lookup(vd, id).format;
    switch (format) {
        case SmartRawFormat::raw48:
        case SmartRawFormat::raw56:
        case SmartRawFormat::raw32:
        case SmartRawFormat::raw16:
            std::snprintf(out, n, "%llu", static_cast<unsigned long long>(littleEndian(raw, plainWidth(format))));
            break;
        case SmartRawFormat::temperature:
            // The maximum is stored before the minimum but printed after it, hence offset 4 before
            // offset 2. Bytes 1E 00 3C 00 0A 00 give "30 (Min/Max 10/60)".
            std::snprintf(out, n, "%u (Min/Max %u/%u)", static_cast<unsigned>(littleEndian(raw, 2)),
                          static_cast<unsigned>(littleEndian(raw + 4, 2)), static_cast<unsigned>(littleEndian(raw + 2, 2)));
            break;
        case SmartRawFormat::hours: {
            // Minutes are not taken modulo 60: 24 bits of milliseconds reach 279 minutes.
            const auto hours = static_cast<unsigned>(littleEndian(raw, 4));
            const auto ms = static_cast<unsigned>(littleEndian(raw + 4, 3));
            // Seconds and milliseconds are remainders taken by subtraction. For ms = 123456 the
            // minutes are 2, the seconds 123 - 120 = 3 and the rest 456, printed as "02m+03.456s".
            std::snprintf(out, n, "%uh+%02um+%02u.%03us", hours, ms / 60000, ms / 1000 - 60 * (ms / 60000),
                          ms - 1000 * (ms / 1000));
            break;
        }
        case SmartRawFormat::ratio:
            std::snprintf(out, n, "%u/%u", static_cast<unsigned>(littleEndian(raw + 4, 3)),
                          static_cast<unsigned>(littleEndian(raw, 4)));
            break;
    }
    return 0;
}

bool SSDFormatSMART::isHidden(const VendorData* vd, uint8_t id, LogCallback) { return lookup(vd, id).hidden; }

const char* SSDFormatSMART::getName(const VendorData* vd, uint8_t id, LogCallback) { return lookup(vd, id).name; }

int SSDFormatSMART::getNameWidth(const VendorData* vd, LogCallback) {
    size_t width = std::strlen("ATTRIBUTE");
    // Stops before the "Unknown" row, whose 7-letter name fits anyway because the width starts at
    // 9.
    for (const SmartAttributeEntry* e = table(tableIdFor(vd)); e->id != 0; ++e)
        if (std::strlen(e->name) > width) width = std::strlen(e->name);
    return static_cast<int>(width);
}

bool SSDFormatSMART::isSandForce(const VendorData* vd, LogCallback) { return kfamily::of(vd).smartThresholds; }

void formatSmartHeader(char* out, const VendorData* vd) {
    const int w = SSDFormatSMART::getNameWidth(vd, nullptr);
    if (SSDFormatSMART::isSandForce(vd, nullptr))
        std::snprintf(out, SMART_LINE_SIZE, " ID %-*s\tSTATUS\tVALUE\tWORST\tTHRESHOLD\tUPDATED\tRAW", w, "ATTRIBUTE");
    else
        std::snprintf(out, SMART_LINE_SIZE, " ID %-*s\tSTATUS\tVALUE\tWORST\tRAW", w, "ATTRIBUTE");
}

void formatSmartRow(char* out, const VendorData* vd, const uint8_t* entry, const uint8_t* threshold) {
    out[0] = '\0';
    const uint8_t id = entry[0];
    if (id == 0 || SSDFormatSMART::isHidden(vd, id, nullptr)) return;
    char raw[SMART_RAW_TEXT_SIZE];
    SSDFormatSMART::formatRawValue(vd, raw, id, entry + 5, nullptr);
    const SmartRowValues row{id,       SSDFormatSMART::getName(vd, id, nullptr),
                             static_cast<uint16_t>(entry[1] | entry[2] << 8),
                             entry[3], entry[4], threshold ? threshold[1] : uint8_t{0}, raw};
    formatSmartRowValues(out, vd, row);
}

void formatSmartRowValues(char* out, const VendorData* vd, const SmartRowValues& row) {
    const int w = SSDFormatSMART::getNameWidth(vd, nullptr);
    const unsigned flagsLow = row.flags & 0xFFu, flagsHigh = row.flags >> 8;
    if (SSDFormatSMART::isSandForce(vd, nullptr)) {
        std::snprintf(out, SMART_LINE_SIZE, "%3u %-*s\t0x%02x%02x\t%03u\t%03u\t%03u\t%-8s\t%s", row.id, w, row.name,
                      flagsHigh, flagsLow, row.current, row.worst, row.threshold,
                      (flagsLow & 0x02) ? "Always" : "Offline", row.rawText);
    } else {
        std::snprintf(out, SMART_LINE_SIZE, "%3u %-*s\t0x%02x%02x\t%03u\t%03u\t%s", row.id, w, row.name, flagsHigh,
                      flagsLow, row.current, row.worst, row.rawText);
    }
}

std::string formatSmartTable(const VendorData* vd, const uint8_t* data, const uint8_t* thresholds) {
    char line[SMART_LINE_SIZE];
    formatSmartHeader(line, vd);
    std::string text = line;
    text += '\n';
    // Without a data page the result is the header line alone.
    if (!data) return text;
    for (int i = 0; i < SMART_ENTRY_COUNT; ++i) {
        // The last slot, i = 29, starts at 2 + 12 * 29 = 350 and ends before byte 362, well inside
        // the 512-byte page.
        const size_t at = SMART_ENTRY_OFFSET + SMART_ENTRY_SIZE * static_cast<size_t>(i);
        formatSmartRow(line, vd, data + at, thresholds ? thresholds + at : nullptr);
        if (line[0] == '\0') continue;
        text += line;
        text += '\n';
    }
    return text;
}
