// IDENTIFY report from the record table.
#include "app/details/IdentifyReport.h"

#include <cstdarg>
#include <cstdio>

const IdentifyReportRecord IdentifyReportTable[] = {
#define IDR(kind, word, arg, count, text) {kind, word, arg, count, text},
#define IDR_END() {IDR_END, 0, 0, 0, ""},
#include "app/details/identify_report.def"
#undef IDR_END
#undef IDR
};
const int IdentifyReportTableSize = static_cast<int>(sizeof IdentifyReportTable / sizeof IdentifyReportTable[0]);

namespace {

// The templates are the table's own constant data, never outside input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void appendFormatted(std::string* out, const char* format, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, so a result of 2000 is cut to the
    // 1023 characters really in line. A negative result adds nothing.
    if (n > 0) out->append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}
#pragma GCC diagnostic pop

// Reading past the last word gives 0, so a record near the end may ask for its ten words: from
// word 250 they would run to 259.
unsigned wordAt(const IdentifyData& id, int w) { return w < 256 ? id.word(static_cast<size_t>(w)) : 0u; }

}  // namespace

std::string buildIdentifyReport(const IdentifyData& id) {
    std::string report;
    report.reserve(48 * 1024);
    for (const IdentifyReportRecord* r = IdentifyReportTable; r->kind != IDR_END; ++r) {
        const int w = r->word;
        switch (r->kind) {
            case IDR_TEXT:
                report += r->text;
                report += "\r\n";
                break;
            case IDR_WORDS:
                // Ten words are passed whatever the text uses; printf ignores surplus arguments.
                appendFormatted(&report, r->text, wordAt(id, w), wordAt(id, w + 1), wordAt(id, w + 2),
                                wordAt(id, w + 3), wordAt(id, w + 4), wordAt(id, w + 5), wordAt(id, w + 6),
                                wordAt(id, w + 7), wordAt(id, w + 8), wordAt(id, w + 9));
                report += "\r\n";
                break;
            case IDR_BITS: {
                char bits[17] = {};
                const unsigned value = wordAt(id, w);
                // arg is the highest bit and count the number of bits going down: arg 7 and count
                // 3 show bits 7, 6 and 5. The loop ends at bit 0, and the zeroed array keeps the
                // text terminated.
                for (int i = 0; i < r->count && i < 16 && r->arg - i >= 0; ++i)
                    bits[i] = (value >> (r->arg - i)) & 1u ? '1' : '0';
                appendFormatted(&report, r->text, bits);
                report += "\r\n";
                break;
            }
            case IDR_STRING: {
                char text[256] = {};
                for (int i = 0; i < r->arg && i < 255; ++i) {
                    // Each word holds two characters, high byte first: 0x4142 gives "AB".
                    const unsigned v = wordAt(id, w + i / 2);
                    text[i] = static_cast<char>(i % 2 == 0 ? v >> 8 : v & 0xFF);
                }
                // No line end is added here, nor for the WWN, unlike the other kinds; it has to
                // come from the record's text.
                appendFormatted(&report, r->text, text);
                break;
            }
            case IDR_BYTE: {
                const unsigned v = wordAt(id, w);
                // For 0x1234, a nonzero arg shows 0x12 and zero shows 0x34.
                appendFormatted(&report, r->text, r->arg ? v >> 8 : v & 0xFF);
                report += "\r\n";
                break;
            }
            case IDR_WWN: {
                // The 15 nibbles after the NAA: the 24-bit OUI, then the 36-bit unique id.
                unsigned n[16];
                // Splits four words into nibbles from the top: 0x5001 gives 5, 0, 0, 1. The first
                // one, n[0], is the NAA and is not printed.
                for (int i = 0; i < 16; ++i) n[i] = (wordAt(id, w + i / 4) >> (12 - 4 * (i % 4))) & 0xF;
                char wwn[32];
                std::snprintf(wwn, sizeof wwn, "%01x%01x-%01x%01x-%01x%01x %01x%01x%01x%01x%01x%01x%01x%01x%01x",
                              n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9], n[10], n[11], n[12], n[13],
                              n[14], n[15]);
                appendFormatted(&report, r->text, wwn);
                break;
            }
            default:
                break;
        }
    }
    return report;
}
