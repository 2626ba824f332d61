// The IDENTIFY report table and the report built from it: the records per kind, every
// word 0-255 shown in its group in order with the group's heading, the bit fields of a
// word covering it once, templates that fit their kind, and the report of a known block
// line by line.
#include <QTest>

#include <cstring>
#include <string>
#include <vector>

#include "app/details/IdentifyReport.h"

namespace {

// A group reaches from its start word up to the start of the next entry, so no length is stored:
// the group at 10 covers words 10 to 19 because the next one starts at 20. The table must stay in
// ascending order. An empty heading means that the test checks no heading, since an empty string
// is found in every text.
struct Group {
    int start;
    const char* heading;
};

// Start word and heading of every group.
const Group kGroups[] = {
    {0, "General configuration"}, {1, "Obsolete"}, {2, "Specific configuration"}, {3, "Obsolete"},
    {4, "Retired"}, {6, "Obsolete"}, {7, "Reserved for assignment by the CompactFlashTM Association"},
    {9, "Retired"}, {10, "Serial number (20 ASCII characters)"}, {20, "Retired"}, {22, "Obsolete"},
    {23, "Firmware revision (8 ASCII characters)"}, {27, "Model number (40 ASCII characters)"}, {47, ""},
    {48, "Trusted Computing feature set options"}, {49, "Capabilities"}, {50, "Capabilities"}, {51, "Obsolete"},
    {53, ""}, {54, "Obsolete"}, {59, ""}, {60, "Total number of user addressable logical sectors (DWord)"},
    {62, "Obsolete"}, {63, ""}, {64, ""}, {65, "Minimum Multiword DMA transfer cycle time per word"},
    {66, "Manufacturer's recommended Multiword DMA cycle time"},
    {67, "Minimum PIO transfer cycle time without flow control"},
    {68, "Minimum PIO transfer cycle time with IORDY flow control"}, {69, "Additional Supported"},
    {70, "Reserved"}, {71, "Reserved for IDENTIFY PACKET DEVICE command."}, {75, "Queue depth"},
    {76, "Serial ATA capabilities"}, {77, "Reserved for Serial ATA future definition"},
    {78, "Serial ATA features supported"}, {79, "Serial ATA features enabled"}, {80, "Major version number"},
    {81, "Minor revision number"}, {82, "Commands and feature sets supported"},
    {83, "Commands and feature sets supported"}, {84, "Commands and feature sets supported"},
    {85, "Commands and feature sets supported or enabled"}, {86, "Commands and feature sets supported or enabled"},
    {87, "Commands and feature sets supported or enabled"}, {88, "Ultra DMA modes"},
    {89, "Time required for security erase unit completion"},
    {90, "Time required for Enhanced security erase completion"},
    {91, "Current APM level value (Advanced Power Management)"}, {92, "Master Password Identifier"},
    {93, "Hardware reset result. The contents of bits (12-0) of this world shall change only during the "
         "execution of a hardware reset (7.18.7.47)"},
    {94, "Current AAM value (see 7.18.7.48)"}, {95, "Stream Minimum Request Size"},
    {96, "Streaming Transfer Time - DMA"}, {97, "Streaming Access Latency - DMA and PIO"},
    {98, "Streaming Performance Granularity (DWord)"},
    {100, "Total Number of User Addressable Logical Sectors for 48-bit commands (QWord)"},
    {104, "Streaming Transfer Time - PIO (see 7.18.7.54)"}, {105, "Reserved"},
    {106, "Physical sector size / Logical Sector Size"},
    {107, "Inter-seek delay for ISO-7779 standard acoustic testing in microseconds"}, {108, "World wide name"},
    {112, "Reserved for 128 bit world wide name extension to 128 bits"}, {116, "Reserved for INCITS TR-37-2004"},
    {117, "Logical sector size (DWord) (see 7.18.7.61)"},
    {119, "Commands and feature sets supported (Continued from words 82..84)"},
    {120, "Commands and feature sets supported or enabled (Continued from words 85..87)"},
    {121, "Reserved for expanded supported and enable settings"}, {127, "Obsolete"}, {128, "Security status"},
    {129, "Vendor specific"}, {160, "CFA power mode (see 7.18.7.68)"},
    {161, "Reserved for the CompactFlashTM Association"}, {168, "See 7.18.7.70"},
    {169, "DATA SET MANAGEMENT is supported (see 7.18.7.71)"},
    {170, "Addtional Product Identify (ATA String) (see 7.18.7.72)"}, {174, "Reserved"},
    {176, "Current media serial number (60 ASCII characters)"}, {206, "SCT Command Transport"},
    {207, "Reserved for CE-ATA"}, {209, "Alignment of logical blocks within a larger physical block"},
    {210, "Write-Read-Verify Sector Count Mode 3 Only (DWord)"},
    {212, "Write-Read-Verify Sector Count Mode 2 Only (DWord)"}, {214, "NV Cache Capabilities"},
    {215, "NV Cache Size in Logical Blocks (DWord)"}, {217, "Nominal media rotation rate"}, {218, "Reserved"},
    {219, "NV Cache Options"}, {220, "See 7.18.7.84"}, {221, "Reserved"},
    {222, "Transport Major revision number. 0000h or FFFFh = device does not report version"},
    {223, "Transport Minor revision number"}, {224, "Reserved for CE-ATA"},
    {234, "Minimum number of 512 byte units per DOWNLOAD MICROCODE command mode 03h"},
    {235, "Maximum number of 512 byte units per DOWNLOAD MICROCODE command mode 03h"}, {236, "Reserved"},
    {255, "Integrity word"},
};
constexpr int kGroupCount = sizeof kGroups / sizeof kGroups[0];

// The search goes on one character after each hit, so overlapping matches count too. An escaped
// percent sign would count as two when "%" is searched for.
int occurrences(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// IDENTIFY words are stored low byte first. Word 85 with 0x7469 puts 0x69 into byte 170 and 0x74
// into byte 171.
void putWord(IdentifyData* id, int w, uint16_t v) {
    id->bytes[2 * w] = static_cast<uint8_t>(v);
    id->bytes[2 * w + 1] = static_cast<uint8_t>(v >> 8);
}

// ATA strings keep the first character of each pair in the high byte of the word. "KR" at word 10
// becomes 0x4B52, so in memory the R comes before the K. The text is filled up with blanks to
// chars, which has to be even, and text beyond chars is cut off.
void putString(IdentifyData* id, int w, const char* text, int chars) {
    for (int i = 0; i < chars; i += 2) {
        const char hi = i < static_cast<int>(std::strlen(text)) ? text[i] : ' ';
        // The second character is tested separately so that a text of odd length gets a blank and
        // not its terminating zero.
        const char lo = i + 1 < static_cast<int>(std::strlen(text)) ? text[i + 1] : ' ';
        // The casts to uint8_t keep a character of 80h or above from being sign-extended into the
        // other half of the word where char is signed.
        putWord(id, w + i / 2, static_cast<uint16_t>(static_cast<uint8_t>(hi) << 8 | static_cast<uint8_t>(lo)));
    }
}

std::vector<std::string> splitLines(const std::string& report) {
    std::vector<std::string> lines;
    size_t at = 0;
    // Each step takes the text up to the next CR LF and continues two characters further on. Two
    // line ends in a row give an empty line, which the tests need because empty lines separate the
    // groups.
    for (size_t end; (end = report.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(report.substr(at, end - at));
    if (at != report.size()) lines.push_back(report.substr(at));  // text after the last line end
    return lines;
}

}  // namespace

class IdentifyReportTest : public QObject {
    Q_OBJECT

private slots:
    void recordsPerKind() {
        // The size includes the end record at index 590, and the seven counts below add up to the
        // same 591. A record added, dropped or given another kind shows up in at least one of
        // them.
        QCOMPARE(IdentifyReportTableSize, 591);
        QCOMPARE(int(IdentifyReportTable[590].kind), int(IDR_END));
        int counts[7] = {};
        for (int i = 0; i < IdentifyReportTableSize; ++i) {
            // The kind is checked before it is used as an index into the seven counters.
            QVERIFY2(IdentifyReportTable[i].kind <= IDR_END, qPrintable(QString::number(i)));
            ++counts[IdentifyReportTable[i].kind];
        }
        QCOMPARE(counts[IDR_TEXT], 196);
        QCOMPARE(counts[IDR_WORDS], 106);
        QCOMPARE(counts[IDR_BITS], 271);
        QCOMPARE(counts[IDR_STRING], 5);
        QCOMPARE(counts[IDR_BYTE], 11);
        QCOMPARE(counts[IDR_WWN], 1);
        QCOMPARE(counts[IDR_END], 1);
    }

    // Each template holds exactly the conversions its kind fills in, so no record can
    // read an argument it is not given.
    void templatesFitTheirKind() {
        // The bound leaves out the end record and makes the access to record i + 1 in the string
        // and WWN cases valid.
        for (int i = 0; i + 1 < IdentifyReportTableSize; ++i) {
            const IdentifyReportRecord& r = IdentifyReportTable[i];
            const std::string t = r.text;
            const QByteArray where = QByteArray::number(i) + ": " + r.text;
            // Every percent sign is counted, whatever follows it. When this equals the count of
            // the one conversion expected, the template can hold no other.
            const int percents = occurrences(t, "%");
            switch (r.kind) {
                case IDR_TEXT: QVERIFY2(percents == 0, where); break;
                case IDR_WORDS:
                    // For this kind arg is the number of words on the line, each with its own
                    // %04xh. The sum of word and arg may reach 256 but not pass it, which keeps
                    // the last word inside the block.
                    QVERIFY2(r.arg >= 1 && r.arg <= 10, where);
                    QVERIFY2(percents == r.arg && occurrences(t, "%04xh") == r.arg, where);
                    QVERIFY2(r.word + r.arg <= 256, where);
                    break;
                case IDR_BITS:
                    QVERIFY2(percents == 1 && occurrences(t, "%15sb") == 1, where);
                    // Here arg is the highest bit of the field and count its width. A field of 7
                    // bits from bit 14 covers 14 down to 8; count may be at most arg + 1, or the
                    // field would reach below bit 0.
                    QVERIFY2(r.arg <= 15 && r.count >= 1 && r.count <= r.arg + 1, where);
                    break;
                case IDR_STRING:
                    QVERIFY2(percents == 1 && occurrences(t, "%s") == 1, where);
                    // For a string arg is the length in characters, two to a word. The serial
                    // number at word 10 with 20 characters takes 10 words and ends before word 20.
                    QVERIFY2(r.arg % 2 == 0 && r.word + r.arg / 2 <= 256, where);
                    // A string does not end its own line; the record after it does. That record
                    // must be an empty text, or its words would be printed right behind the
                    // string.
                    QVERIFY2(IdentifyReportTable[i + 1].kind == IDR_TEXT && !*IdentifyReportTable[i + 1].text, where);
                    break;
                case IDR_BYTE: QVERIFY2(percents == 1 && occurrences(t, "%02xh") == 1, where); break;
                case IDR_WWN:
                    // The WWN is read from words 108 to 111, so the record is tied to word 108.
                    // Like a string it shares its line with the record after it, which must be an
                    // empty text.
                    QVERIFY2(percents == 1 && occurrences(t, "%17s") == 1 && r.word == 108, where);
                    QVERIFY2(IdentifyReportTable[i + 1].kind == IDR_TEXT && !*IdentifyReportTable[i + 1].text, where);
                    break;
                default: QFAIL(where.constData());
            }
        }
    }

    // The groups in order: each starts after an empty line with its header line, whose
    // word lines show every word of the group once, in order; nothing in a group reads
    // a word outside it.
    void everyWordInItsGroupInOrder() {
        // This index runs through the whole table and is not reset for a group, so a record in the
        // wrong place is met by the group checked at that point.
        int i = 0;
        while (IdentifyReportTable[i].kind == IDR_TEXT) ++i;  // the report's opening lines
        QCOMPARE(i, 6);
        for (int g = 0; g < kGroupCount; ++g) {
            const int start = kGroups[g].start;
            // The last group has no successor and ends at 256, the number of words in the block.
            const int next = g + 1 < kGroupCount ? kGroups[g + 1].start : 256;
            const QByteArray where = "group " + QByteArray::number(start);
            const IdentifyReportRecord& head = IdentifyReportTable[i];
            QVERIFY2(head.kind == IDR_WORDS && head.word == start, where);
            char prefix[16];
            // The number is filled to two digits with zeros and then to three places with a blank:
            // 0 gives "Word  00:" and 108 gives "Word 108:".
            std::snprintf(prefix, sizeof prefix, "Word %3s:", QByteArray::number(start).rightJustified(2, '0').constData());
            QVERIFY2(std::strncmp(head.text, prefix, std::strlen(prefix)) == 0, where + " " + head.text);
            QVERIFY2(std::strstr(head.text, kGroups[g].heading) != nullptr, where + " " + head.text);

            // The next word that a line of the group has to start with. In the group at 129 the
            // lines show 8, 8, 8 and 7 words, so it moves from 129 to 137, 145, 153 and at last
            // 160, the start of the next group.
            int shown = start;
            for (; i < IdentifyReportTableSize; ++i) {
                const IdentifyReportRecord& r = IdentifyReportTable[i];
                // An empty text closes the group only if it does not follow a string or the WWN,
                // where it merely ends that line. The opening records were skipped, so i - 1 is a
                // valid index.
                if (r.kind == IDR_TEXT && !*r.text && IdentifyReportTable[i - 1].kind != IDR_STRING &&
                    IdentifyReportTable[i - 1].kind != IDR_WWN)
                    break;  // the group's closing empty line
                if (r.kind == IDR_TEXT) continue;
                // This holds for bit fields, strings and bytes too, so a description cannot refer
                // to a word of a neighbouring group.
                QVERIFY2(r.word >= start && r.word < next, where + " record " + QByteArray::number(i));
                if (r.kind == IDR_WORDS) {
                    // The line must start exactly where the previous one stopped: a higher word
                    // would leave a gap, a lower one would show a word twice.
                    QVERIFY2(r.word == shown, where + " " + r.text);
                    shown += r.arg;
                }
            }
            // This catches a group whose last lines are missing, which the checks inside the loop
            // cannot notice.
            QVERIFY2(shown == next, where + " shows words up to " + QByteArray::number(shown));
            // Steps over the closing empty line, so that the next group finds its header line at
            // i.
            ++i;
        }
        // What is left closes the report.
        for (; IdentifyReportTable[i].kind != IDR_END; ++i) QCOMPARE(int(IdentifyReportTable[i].kind), int(IDR_TEXT));
    }

    // A word with bit fields has each of its 16 bits in exactly one field or byte; only
    // the WWN word leaves the rest to the WWN line.
    void bitFieldsCoverTheirWordOnce() {
        // Collects for each word the bits already described. The second array marks words with at
        // least one field, so that words shown only as a number are left out of the final check.
        uint32_t covered[256] = {};
        bool described[256] = {};
        for (int i = 0; i + 1 < IdentifyReportTableSize; ++i) {
            const IdentifyReportRecord& r = IdentifyReportTable[i];
            // For a bit field the mask is count ones moved up to end at bit arg: 7 bits from bit
            // 14 give 0x7F shifted by 8, or 0x7F00. For a byte record a nonzero arg selects the
            // high half of the word and 0 the low half.
            uint32_t mask = 0;
            if (r.kind == IDR_BITS)
                mask = ((1u << r.count) - 1) << (r.arg - r.count + 1);
            else if (r.kind == IDR_BYTE)
                mask = r.arg ? 0xFF00u : 0x00FFu;
            else
                continue;
            const QByteArray where = QByteArray::number(i) + ": " + r.text;
            // A common bit means that two records describe the same part of the word.
            QVERIFY2((covered[r.word] & mask) == 0, where);
            covered[r.word] |= mask;
            described[r.word] = true;
        }
        for (int w = 0; w < 256; ++w) {
            // Words without fields have nothing to cover. Word 108 is skipped because its field
            // describes only bits 15 to 12.
            if (!described[w] || w == 108) continue;
            QVERIFY2(covered[w] == 0xFFFFu, qPrintable(QString("word %1: %2").arg(w).arg(covered[w], 4, 16)));
        }
    }

    void reportOfAKnownBlock() {
        // The block starts as zeros, so each word not set below is expected as 0000h and its
        // fields as zero bits.
        IdentifyData id{};
        // 0x0040 sets only bit 6, so the field 7:6 prints 01b and every other field of word 0
        // prints zeros.
        putWord(&id, 0, 0x0040);
        putWord(&id, 1, 0x3FFF);
        putString(&id, 10, "KRVQ30005121", 20);
        putString(&id, 23, "Q3.0.4", 8);
        putString(&id, 27, "KRV SSD Quill III 512GB", 40);
        // 0x7469 has bits 14, 13, 12, 10, 6, 5, 3 and 0 set; the checks below look at bits 10 and
        // 0.
        putWord(&id, 85, 0x7469);
        putWord(&id, 94, 0x80FE);
        putWord(&id, 108, 0x5001);
        putWord(&id, 109, 0x2345);
        putWord(&id, 110, 0x6789);
        putWord(&id, 111, 0xABCD);
        // Each word gets a value that follows from its number, 0x1181 for word 129 up to 0x119F
        // for word 159, so a skipped or exchanged word is visible in the output.
        for (int w = 129; w <= 159; ++w) putWord(&id, w, static_cast<uint16_t>(0x1100 + w));
        putString(&id, 170, "QX3-AB", 8);
        putWord(&id, 255, 0x7BA5);

        const std::string report = buildIdentifyReport(id);
        const auto lines = splitLines(report);
        // The length is tested first because size() - 2 would wrap around for a shorter text.
        QVERIFY(report.size() > 2 && report.compare(report.size() - 2, 2, "\r\n") == 0);
        // Of the 590 records before the end record, the five strings and the WWN add no line of
        // their own, which leaves 584. A failed comparison leaves the test, so the fixed indexes
        // below stay within the vector.
        QCOMPARE(int(lines.size()), 590 - 6);  // strings and the WWN share their line with the next record
        // The split removed the CR LF pairs, so anything found here is a single CR or LF inside a
        // line.
        for (const auto& l : lines) QVERIFY2(l.find_first_of("\r\n") == std::string::npos, l.c_str());

        const char* first[] = {
            "<IDENTIFY DEVICE DATA>",
            "    Note:  All references are to ACS-2 Specification",
            "    Legend:  F/V/X   - Fixed/variable/undefined Content",
            "            (O)/(M)  - Mandatory/optional requirement",
            "",
            "",
            "Word  00: (M)  0040h             General configuration",
            "           F                 0b               15 0 = ATA device",
            "           X           0000000b             14:8 Retired",
            "           F                01b              7:6 Obsolete",
            "           X               000b              5:3 Retired",
            "           V                 0b                2 Response incomplete",
            "           X                 0b                1 Retired",
            "                             0b                0 Reserved",
            "",
            "Word  01:      3fffh             Obsolete",
        };
        for (int i = 0; i < int(sizeof first / sizeof first[0]); ++i) QCOMPARE(QString::fromStdString(lines[size_t(i)]), QString(first[i]));

        // Returns the line that lies offset lines below the first one starting with prefix. An
        // offset past the end gives an empty string. If the prefix is not found, the returned text
        // names it, so the failed comparison says what was missing.
        auto after = [&](const char* prefix, int offset) -> std::string {
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].rfind(prefix, 0) == 0) return i + size_t(offset) < lines.size() ? lines[i + size_t(offset)] : "";
            return "<no line " + std::string(prefix) + ">";
        };
        // Strings, as text after their words.
        QCOMPARE(after("Word  10:", 0), std::string("Word  10: (M)  4b52h 5651h 3330h 3030h 3531h 3231h 2020h 2020h 2020h "
                                                "2020h  Serial number (20 ASCII characters)"));
        QCOMPARE(after("Word  10:", 1), std::string("           F   \"KRVQ30005121        \""));
        QCOMPARE(after("Word  23:", 1), std::string("           F   \"Q3.0.4  \""));
        // The offset is 2 because the 20 words of the model number need two lines of at most ten
        // words before the text follows.
        QCOMPARE(after("Word  27:", 2), std::string("           F   \"KRV SSD Quill III 512GB                 \""));
        QCOMPARE(after("Word 170:", 1), std::string("           F   \"QX3-AB  \""));
        // Word 176 zero: an empty current media serial number.
        QCOMPARE(after("Word 196:", 1), std::string("           F   \"\""));
        // Bits of word 85 (SMART enabled is bit 0) and the two bytes of word 94.
        QCOMPARE(after("Word  85:", 0), std::string("Word  85: (M)  7469h             Commands and feature sets supported or enabled"));
        // The offsets count report lines and not bits: bit 0 stands 12 lines below bit 10,
        // although it is only 10 bits lower.
        QCOMPARE(after("Word  85:", 18), std::string("           V                 1b                0 1 = The SMART feature set is enabled"));
        QCOMPARE(after("Word  85:", 6), std::string("           V                 1b               10 1 = The Host Protected Area feature set is supported"));
        // Word 94 is 0x80FE. The high byte 80h comes first and the low byte feh on the next line.
        QCOMPARE(after("Word  94:", 1), std::string("           V                80h             15:8 Vendor's recommended AAM value"));
        QCOMPARE(after("Word  94:", 2), std::string("           V                feh              7:0 Current AAM value"));
        // The WWN: NAA 5, OUI 00-12-34, unique id 56789abcd.
        QCOMPARE(after("Word 108:", 0), std::string("Word 108: (M)  5001h 2345h 6789h abcdh  World wide name"));
        QCOMPARE(after("Word 108:", 1), std::string("           F              0101b            15:12 Name Address Authority (NAA): 5h"));
        // The four words read as 5001 2345 6789 abcd. The first digit is the NAA, the next six,
        // 001234, are the OUI, and the last nine are the unique id, so the parts do not begin at
        // word borders.
        QCOMPARE(after("Word 108:", 2), std::string("           F   00-12-34 56789abcd              IeeeOUI-UniqueID"));
        // The vendor-specific words in four lines.
        QCOMPARE(after("Word 129:", 0), std::string("Word 129:  X   1181h 1182h 1183h 1184h 1185h 1186h 1187h 1188h  Vendor specific"));
        QCOMPARE(after("Word 129:", 3), std::string("Word 153:      1199h 119ah 119bh 119ch 119dh 119eh 119fh"));
        // Word 255: checksum in the high byte, signature in the low byte.
        QCOMPARE(after("Word 255:", 1), std::string("           V                7bh             15:8 Checksum"));
        QCOMPARE(after("Word 255:", 2), std::string("           F                a5h              7:0 Signature"));
        QCOMPARE(lines.back(), std::string("</IDENTIFY DEVICE DATA>"));
    }

    // Bytes of 80h and above print one digit per nibble like all others.
    void wwnOfHighBytes() {
        // The words read as 5F8E D0C1 B2A3 9485, and every byte except the first is 80h or above.
        // Printed from a signed char, such a byte would be extended to a negative int and give
        // extra f digits.
        IdentifyData id{};
        putWord(&id, 108, 0x5F8E);
        putWord(&id, 109, 0xD0C1);
        putWord(&id, 110, 0xB2A3);
        putWord(&id, 111, 0x9485);
        const std::string report = buildIdentifyReport(id);
        // After the NAA digit 5 come f8-ed-0c and 1b2a39485. The line ends on both sides make the
        // search match the complete line.
        QVERIFY(report.find("\r\n           F   f8-ed-0c 1b2a39485              IeeeOUI-UniqueID\r\n") != std::string::npos);
    }
};

// The report is plain text built from a data block, so the test runs without a GUI application or
// a display.
QTEST_GUILESS_MAIN(IdentifyReportTest)
#include "IdentifyReport_test.moc"
