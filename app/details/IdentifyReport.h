// The IDENTIFY report: the 512-byte IDENTIFY DEVICE block decoded word by word and bit
// by bit, as text lines ended by "\r\n", driven by the record table in
// identify_report.def. No Qt here; the details pane shows the text.
#pragma once

#include <cstdint>
#include <string>

#include "ssdcore/IdentifyData.h"

enum IdentifyRecordKind : uint8_t {
    IDR_TEXT = 0,    // the text
    IDR_WORDS = 1,   // the ten words from `word` ("%04xh"), `arg` of them used
    IDR_BITS = 2,    // `count` bits of `word` from bit `arg` down ("%15sb")
    IDR_STRING = 3,  // `arg` characters from `word` on, high byte first; no line end
    IDR_BYTE = 4,    // high byte of `word` when `arg` is non-zero, else low ("%02xh")
    IDR_WWN = 5,     // OUI and unique id of words 108-111 ("%17s"); no line end
    IDR_END = 6,
};

struct IdentifyReportRecord {
    uint8_t kind;  // IdentifyRecordKind
    uint8_t word;
    uint8_t arg;
    uint8_t count;
    const char* text;  // literal line or printf template of the kind
};

// 590 records and the end record.
extern const IdentifyReportRecord IdentifyReportTable[];
extern const int IdentifyReportTableSize;  // including the end record

// The report of a block, record by record up to the end record.
std::string buildIdentifyReport(const IdentifyData& id);
