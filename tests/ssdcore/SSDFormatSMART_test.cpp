// SMART attribute tables and text: table choice by controller family, the raw
// formatters, names and hidden rows, the header and rows of the SMART table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ssdcore/SSDFormatSMART.h"
#include "ssdcore/VendorData.h"

namespace {

// A record with one NAND-controller component of this family and variant, after an
// optional bridge component (the lookup must not depend on the slot).
VendorData nand(uint16_t family, uint32_t variant = 0, bool bridgeFirst = false) {
    // Value initialisation zeroes the rest of the record, componentCount included, so the lookups
    // these tests expect to succeed cannot depend on that count.
    VendorData vd{};
    VendorComponent* c = &vd.components[0];
    if (bridgeFirst) {
        vd.components[0].type = COMPONENT_PCIE_BRIDGE;
        vd.components[0].family[0] = 1;
        c = &vd.components[1];
    }
    c->type = COMPONENT_NAND_CONTROLLER;
    // The family is stored low byte first across two bytes.
    c->family[0] = static_cast<uint8_t>(family);
    c->family[1] = static_cast<uint8_t>(family >> 8);
    // The variant takes three bytes, low byte first; bits above 24 would be dropped.
    c->data[0] = static_cast<uint8_t>(variant);
    c->data[1] = static_cast<uint8_t>(variant >> 8);
    c->data[2] = static_cast<uint8_t>(variant >> 16);
    return vd;
}

// The tests pass the addresses of these records, so they live at namespace scope and outlast each
// table of cases that points to them.
const VendorData kSF2 = nand(FAMILY_SF2);
const VendorData kQX3 = nand(FAMILY_QX3);
const VendorData kSarvenal = nand(FAMILY_TORRAND2, TORRAND2_VARIANT_SARVENAL);
const VendorData kTorrand1 = nand(FAMILY_TORRAND1, 3);
const VendorData kTorrand2 = nand(FAMILY_TORRAND2, TORRAND2_VARIANT_A);

std::string raw(const VendorData* vd, uint8_t id, std::vector<uint8_t> bytes) {
    // Short lists stand for zero high bytes: {3} becomes 3 followed by six zeros, so a case spells
    // out just the bytes that matter.
    bytes.resize(7, 0);
    char out[SMART_RAW_TEXT_SIZE];
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a string.
    EXPECT_EQ(SSDFormatSMART::formatRawValue(vd, out, id, bytes.data(), nullptr), 0);
    return out;
}

// A data-page entry: id, flags, current, worst, 7 raw bytes.
std::vector<uint8_t> entry(uint8_t id, uint16_t flags, uint8_t cur, uint8_t worst, std::vector<uint8_t> rawBytes) {
    // Five leading bytes and seven raw bytes make the 12-byte entry that the row and table tests
    // rely on. The flags go low byte first, so 0x0130 is stored as 0x30, 0x01.
    std::vector<uint8_t> e{id, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8), cur, worst};
    rawBytes.resize(7, 0);
    e.insert(e.end(), rawBytes.begin(), rawBytes.end());
    return e;
}

}  // namespace

TEST(SmartTables, EachEndsWithUnknownAndHoldsDistinctIds) {
    for (auto id : {SmartTableId::Generic, SmartTableId::SandForce, SmartTableId::Torrand1, SmartTableId::Torrand2,
                    SmartTableId::Sarvenal, SmartTableId::Qx3}) {
        SCOPED_TRACE(static_cast<int>(id));
        std::set<int> seen;
        const SmartAttributeEntry* e = SSDFormatSMART::table(id);
        // An id of 0 ends a table, so 0 can never be the id of a real attribute.
        for (; e->id != 0; ++e) {
            ASSERT_NE(e->name, nullptr);
            EXPECT_TRUE(seen.insert(e->id).second) << "id " << int(e->id) << " twice";
            EXPECT_GT(std::strlen(e->name), 0u);
            EXPECT_LE(std::strlen(e->name), 67u);
            ASSERT_LT(seen.size(), 256u) << "no end entry";
        }
        // The loop leaves e on the end entry. An id the table lacks gets the same values: the name
        // "Unknown", the raw48 format, and a row that is shown.
        ASSERT_NE(e->name, nullptr);
        EXPECT_STREQ(e->name, "Unknown");
        EXPECT_EQ(e->format, SmartRawFormat::raw48);
        EXPECT_FALSE(e->hidden);
    }
    EXPECT_NE(SSDFormatSMART::table(SmartTableId::Sarvenal), SSDFormatSMART::table(SmartTableId::Qx3));
}

TEST(SmartTables, ChosenByNandControllerFamily) {
    const VendorData noNand{};
    // Families 0 and 7 have a NAND controller but no table of their own, so they are expected to
    // fall back to Generic, as a null record or one without a controller does.
    const VendorData family0 = nand(0), family7 = nand(7), sf1 = nand(FAMILY_SF1), qx2 = nand(FAMILY_QX2);
    // Variants A and B share the Torrand2 table, as does family QX2; within this family it is the
    // Sarvenal variant that selects a different one.
    const VendorData torrand2B = nand(FAMILY_TORRAND2, TORRAND2_VARIANT_B);
    const VendorData qx3Behind = nand(FAMILY_QX3, 0, true);
    const struct {
        const VendorData* vd;
        SmartTableId table;
        bool sandForce;
    } cases[] = {
        {nullptr, SmartTableId::Generic, false},     {&noNand, SmartTableId::Generic, false},
        {&family0, SmartTableId::Generic, false},    {&family7, SmartTableId::Generic, false},
        {&sf1, SmartTableId::SandForce, true},       {&kSF2, SmartTableId::SandForce, true},
        {&kTorrand1, SmartTableId::Torrand1, false}, {&kTorrand2, SmartTableId::Torrand2, false},
        {&torrand2B, SmartTableId::Torrand2, false}, {&kSarvenal, SmartTableId::Sarvenal, false},
        {&qx2, SmartTableId::Torrand2, false},       {&kQX3, SmartTableId::Qx3, false},
        {&qx3Behind, SmartTableId::Qx3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.table));
        EXPECT_EQ(SSDFormatSMART::tableIdFor(c.vd), c.table);
        EXPECT_EQ(SSDFormatSMART::isSandForce(c.vd, nullptr), c.sandForce);
    }
}

TEST(SmartRawFormat, RendersEachFormatter) {
    // The id picks the formatter through the table of the record, so id 9 is hours on SF2 but a
    // plain number on QX3. Raw bytes are read low byte first: 01 02 03 04 05 06 07 gives 513
    // (0x0201) as raw16, 67305985 (0x04030201) as raw32, and larger numbers over six or seven
    // bytes. In the hours case, 40 E2 01 is 0x01E240, or 123456 ms, which splits into 2 minutes
    // and 3.456 seconds.
    const struct {
        const VendorData* vd;
        uint8_t id;
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        // hours: 10000 h and 123456 ms
        {&kSF2, 9, {0x10, 0x27, 0x00, 0x00, 0x40, 0xE2, 0x01}, "10000h+02m+03.456s"},
        // minutes are not reduced: 0xFFFFFF ms is 279 minutes; hours are unsigned
        {&kSF2, 9, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "4294967295h+279m+37.215s"},
        // temperature: current, then minimum from bytes 4-5, maximum from bytes 2-3
        {&kSF2, 194, {0x1E, 0x00, 0x3C, 0x00, 0x0A, 0x00}, "30 (Min/Max 10/60)"},
        // ratio: bytes 4-6 over bytes 0-3
        {&kSF2, 1, {0x64, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00}, "5/100"},
        {&kSF2, 204, {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00}, "1/4294967295"},
        // raw32 and raw16 ignore the bytes above their width
        {&kSF2, 5, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, "67305985"},
        {&kSF2, 187, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, "513"},
        // an id the table lacks: raw48, vendor byte ignored
        {&kSF2, 250, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, "6618611909121"},
        {nullptr, 9, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, "6618611909121"},
        // raw56 takes the vendor byte too
        {&kQX3, 9, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, "1976943448883713"},
        {&kQX3, 9, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "72057594037927935"},
        {&kQX3, 171, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, "6618611909121"},
        {&kSarvenal, 198, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, "1976943448883713"},
        {&kSarvenal, 241, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, "6618611909121"},
        {&kTorrand1, 9, {0x18, 0x10}, "4120"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(raw(c.vd, c.id, c.bytes), c.text);
    }
}

TEST(SmartRawFormat, StaysInsideItsOutputAndRefusesNullPointers) {
    const uint8_t ones[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (const VendorData* vd : {&kSF2, &kQX3, &kSarvenal, &kTorrand1, &kTorrand2}) {
        // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would
        // never end.
        for (int id = 0; id < 256; ++id) {
            // The 16 bytes past the permitted size are a guard zone: filled with '#', they show a
            // write beyond SMART_RAW_TEXT_SIZE that would otherwise go unnoticed.
            char out[SMART_RAW_TEXT_SIZE + 16];
            std::memset(out, '#', sizeof out);
            // All bits set gives each numeric field its largest value, and so the longest digits a
            // formatter can be asked to print.
            SSDFormatSMART::formatRawValue(vd, out, static_cast<uint8_t>(id), ones, nullptr);
            ASSERT_LT(std::strlen(out), SMART_RAW_TEXT_SIZE);
            for (size_t i = SMART_RAW_TEXT_SIZE; i < sizeof out; ++i) ASSERT_EQ(out[i], '#');
        }
    }
    // The buffer starts non-empty so that the check for "" proves the call cleared it, rather than
    // finding it empty already.
    char out[SMART_RAW_TEXT_SIZE] = "x";
    EXPECT_EQ(SSDFormatSMART::formatRawValue(&kSF2, out, 9, nullptr, nullptr), 9);
    EXPECT_STREQ(out, "");
    // With no output buffer there is nothing to clear, and the result is the same 9 as for missing
    // raw bytes.
    EXPECT_EQ(SSDFormatSMART::formatRawValue(&kSF2, nullptr, 9, ones, nullptr), 9);
}

TEST(SmartNames, FamiliesNameAndHideTheirOwnAttributes) {
    // The same id can differ by family: 233 is hidden on SF2, shown as "Lifetime remaining" on QX3
    // and "Unknown" without a record. Id 0 matches no attribute and reads as "Unknown" too.
    const struct {
        const VendorData* vd;
        uint8_t id;
        const char* name;
        bool hidden;
    } cases[] = {
        {&kSF2, 233, "Sandforce Internal", true},
        {&kSF2, 234, "Sandforce Internal", true},
        {&kSF2, 231, "SSD Life Left", false},
        {&kQX3, 233, "Lifetime remaining", false},
        {&kQX3, 224, "In warranty", false},
        {&kSarvenal, 224, "Unknown", false},
        {&kQX3, 230, "Write throttling activation flag", false},
        {&kSarvenal, 230, "Power Loss Protection", false},
        {&kQX3, 249, "Total NAND programming count (pages)", false},
        {&kSarvenal, 249, "Total NAND programming count (GB)", false},
        {&kTorrand1, 5, "Retired Block Count", false},
        {&kTorrand2, 5, "Re-Allocated Sector Count", false},
        {&kTorrand2, 232, "Lifetime Writes From Host", false},
        {nullptr, 12, "Device Power Cycle Count", false},
        {nullptr, 233, "Unknown", false},
        {&kSF2, 0, "Unknown", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(SSDFormatSMART::getName(c.vd, c.id, nullptr), c.name);
        EXPECT_EQ(SSDFormatSMART::isHidden(c.vd, c.id, nullptr), c.hidden);
    }
}

TEST(SmartNames, WidthIsTheLongestNameOfTheTable) {
    // The header and rows pad the name column to this width, so adding a longer name to a table
    // also changes the expected lines of that family below.
    EXPECT_EQ(SSDFormatSMART::getNameWidth(nullptr, nullptr), 24);     // "Device Power Cycle Count"
    EXPECT_EQ(SSDFormatSMART::getNameWidth(&kSF2, nullptr), 34);       // "Uncorrectable Soft Read Error Rate"
    EXPECT_EQ(SSDFormatSMART::getNameWidth(&kTorrand1, nullptr), 24);
    EXPECT_EQ(SSDFormatSMART::getNameWidth(&kTorrand2, nullptr), 25);  // "Re-Allocated Sector Count"
    // "Internal data path protection uncorrectable errors"
    EXPECT_EQ(SSDFormatSMART::getNameWidth(&kSarvenal, nullptr), 50);
    EXPECT_EQ(SSDFormatSMART::getNameWidth(&kQX3, nullptr), 50);
}

TEST(SmartText, HeaderAndRowsOfSandForceAndOtherDrives) {
    char line[SMART_LINE_SIZE];
    // A SandForce record adds the THRESHOLD and UPDATED columns; the null record below gets
    // neither, and a name column of 24 instead of 34.
    formatSmartHeader(line, &kSF2);
    EXPECT_STREQ(line, " ID ATTRIBUTE                         \tSTATUS\tVALUE\tWORST\tTHRESHOLD\tUPDATED\tRAW");
    formatSmartHeader(line, nullptr);
    EXPECT_STREQ(line, " ID ATTRIBUTE               \tSTATUS\tVALUE\tWORST\tRAW");

    const auto hours = entry(9, 0x0032, 100, 99, {0x10, 0x27, 0x00, 0x00, 0x40, 0xE2, 0x01});
    // A threshold entry holds the id and then the threshold, so this one gives id 9 the threshold
    // 7, printed as 007.
    const uint8_t thr[12] = {9, 7};
    formatSmartRow(line, &kSF2, hours.data(), thr);
    EXPECT_STREQ(line, "  9 Power-On Hours                    \t0x0032\t100\t099\t007\tAlways  \t10000h+02m+03.456s");
    // 0x0130 has bit 1 (0x0002) clear, the ATA flag for attributes also updated during normal
    // operation, and the row is expected to read "Offline"; 0x0032 above has it set and reads
    // "Always".
    const auto offline = entry(171, 0x0130, 5, 4, {3});
    // Without a threshold entry the column stays and shows 000, so the fields after it keep their
    // places.
    formatSmartRow(line, &kSF2, offline.data(), nullptr);
    EXPECT_STREQ(line, "171 Program Fail Count                \t0x0130\t005\t004\t000\tOffline \t3");

    const auto generic = entry(194, 0x0022, 66, 52, {34});
    // The threshold entry passed here leaves no trace in the output, because a row for a
    // non-SandForce record has no column for it.
    formatSmartRow(line, nullptr, generic.data(), thr);
    EXPECT_STREQ(line, "194 Unknown                 \t0x0022\t066\t052\t34");
    // The longest QX3 name fills its column exactly.
    const auto qx3 = entry(221, 0x0032, 100, 100, {0, 0, 0, 0, 0, 0, 1});
    // The single 1 sits in the seventh raw byte, so the expected value is 2 to the power 48; a
    // six-byte format would print 0.
    formatSmartRow(line, &kQX3, qx3.data(), nullptr);
    EXPECT_STREQ(line, "221 Internal data path protection uncorrectable errors\t0x0032\t100\t100\t281474976710656");

    const auto hidden = entry(233, 0x0032, 0, 0, {1});
    const auto empty = entry(0, 0x0032, 100, 100, {1});
    // Old text in the buffer shows that a skipped row is actively emptied and does not leave the
    // previous line for the caller to print again.
    std::strcpy(line, "stale");
    formatSmartRow(line, &kSF2, hidden.data(), nullptr);
    EXPECT_STREQ(line, "");
    std::strcpy(line, "stale");
    formatSmartRow(line, &kQX3, empty.data(), nullptr);
    EXPECT_STREQ(line, "");
    // The entry that was suppressed on SF2 prints here, since hiding goes by the family's table
    // and not by the id alone.
    formatSmartRow(line, &kQX3, hidden.data(), nullptr);
    EXPECT_STREQ(line, "233 Lifetime remaining                                \t0x0032\t000\t000\t1");
}

TEST(SmartText, TableKeepsPageOrderAndThresholdPositions) {
    // Zeroed pages make each slot not filled below an empty one with id 0, which the table must
    // skip.
    uint8_t data[SMART_PAGE_SIZE] = {}, thresholds[SMART_PAGE_SIZE] = {};
    auto put = [&](int slot, const std::vector<uint8_t>& e, uint8_t thr) {
        // Entries follow a 2-byte page header at 12 bytes each, so slot 3 starts at byte 38 and
        // slot 29 at byte 350. The threshold page uses the same positions, which lets a row find
        // its threshold by slot.
        std::memcpy(data + 2 + 12 * slot, e.data(), 12);
        thresholds[2 + 12 * slot] = e[0];
        thresholds[3 + 12 * slot] = thr;
    };
    put(0, entry(12, 0x0032, 100, 100, {0x38, 0x01}), 0);
    put(1, entry(233, 0x0032, 0, 0, {0, 0x10}), 0);  // hidden on SandForce
    // slot 2 empty
    put(3, entry(5, 0x0033, 100, 100, {}), 3);
    // Slot 29 is the last of the thirty entries in an ATA SMART page, so a loop that stops one
    // short would lose this row.
    put(29, entry(194, 0x0022, 30, 45, {0x1E, 0, 0x2D, 0, 0x12, 0}), 0);

    // Rows come out in slot order, 12, 5, 194, not sorted by id, and the hidden and empty slots
    // leave no blank lines. The temperature bytes 1E, 2D and 12 read as current 30, maximum 45 and
    // minimum 18.
    EXPECT_EQ(formatSmartTable(&kSF2, data, thresholds),
              " ID ATTRIBUTE                         \tSTATUS\tVALUE\tWORST\tTHRESHOLD\tUPDATED\tRAW\n"
              " 12 Device Power Cycle Count          \t0x0032\t100\t100\t000\tAlways  \t312\n"
              "  5 Retired Block Count               \t0x0033\t100\t100\t003\tAlways  \t0\n"
              "194 Temperature Celsius               \t0x0022\t030\t045\t000\tAlways  \t30 (Min/Max 18/45)\n");
    // The same page without a record or thresholds: 233 is now shown, its bytes 00 10 reading as
    // 0x1000, or 4096. Id 194 has no temperature format here, so its six bytes print as one
    // number, 0x0012002D001E, or 77312360478.
    EXPECT_EQ(formatSmartTable(nullptr, data, nullptr),
              " ID ATTRIBUTE               \tSTATUS\tVALUE\tWORST\tRAW\n"
              " 12 Device Power Cycle Count\t0x0032\t100\t100\t312\n"
              "233 Unknown                 \t0x0032\t000\t000\t4096\n"
              "  5 Retired Block Count     \t0x0033\t100\t100\t0\n"
              "194 Unknown                 \t0x0022\t030\t045\t77312360478\n");
}
