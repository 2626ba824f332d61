// The health verdict: which attributes decide it (pre-failure now, usage now, worst
// values in the past, thresholds that never fail), which measures the drive's table
// gives, and the security bits of IDENTIFY word 128.
#include <gtest/gtest.h>

#include "ops/health.h"

namespace {

// Judges SMART attributes made up in memory, with no drive involved. This helper fills one
// attribute and spreads raw over six bytes, lowest first, so that raw and rawBytes agree: 0x2A002B
// puts 0x2B in byte 0 and 0x2A in byte 2. The tests put such attributes in a record, set
// thresholdsRead where a judgement is wanted, and compare verdict, findings and measures. The
// security test works on IDENTIFY bytes alone.
kops::SmartAttribute attr(uint8_t id, uint16_t flags, uint8_t value, uint8_t worst, uint8_t threshold,
                          uint64_t raw = 0, const char* name = "Named") {
    kops::SmartAttribute a;
    a.id = id;
    a.name = name;
    a.flags = flags;
    a.value = value;
    a.worst = worst;
    a.threshold = threshold;
    a.raw = raw;
    for (int b = 0; b < 6; ++b) a.rawBytes[b] = static_cast<uint8_t>(raw >> (8 * b));
    return a;
}

// The two differ in bit 0, which marks a pre-failure attribute in the SMART flags.
constexpr uint16_t kPreFail = 0x0033, kUsage = 0x0032;

struct VerdictCase {
    const char* what;
    std::vector<kops::SmartAttribute> attributes;
    kops::HealthVerdict verdict;
    std::vector<std::pair<uint8_t, bool>> findings;  // id, now
    // This is not the same as a finding with now false: a usage attribute at its threshold is a
    // present finding, yet its verdict is FailedInPast and past is true.
    bool past;
};

TEST(Health, TheVerdictFollowsThresholdsAndAttributeTypes) {
    // Reaching the threshold is enough: 3 against 3 fails just as 2 against 3 does. A pre-failure
    // attribute there now outranks past findings, so id 5 at 2 against 3 beside id 12 with worst
    // 10 against 10 gives Failing, with both listed.
    const VerdictCase cases[] = {
        {"all above", {attr(5, kPreFail, 100, 100, 3), attr(9, kUsage, 98, 97, 0)}, kops::HealthVerdict::Passed, {}, false},
        {"pre-failure at threshold", {attr(5, kPreFail, 3, 3, 3)}, kops::HealthVerdict::Failing, {{5, true}}, false},
        {"pre-failure below, usage worst reached",
         {attr(5, kPreFail, 2, 2, 3), attr(12, kUsage, 50, 10, 10)},
         kops::HealthVerdict::Failing,
         {{5, true}, {12, false}},
         true},
        {"usage at threshold now", {attr(12, kUsage, 10, 10, 10)}, kops::HealthVerdict::FailedInPast, {{12, true}}, true},
        {"pre-failure recovered", {attr(5, kPreFail, 90, 3, 3)}, kops::HealthVerdict::FailedInPast, {{5, false}}, true},
        {"threshold 0 never fails", {attr(5, kPreFail, 0, 0, 0)}, kops::HealthVerdict::Passed, {}, false},
        {"invalid threshold 0xFE", {attr(5, kPreFail, 1, 1, 0xFE)}, kops::HealthVerdict::Passed, {}, false},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.what);
        kops::SmartRecord smart;
        // Without this flag the failing rows would come out as Passed.
        smart.thresholdsRead = true;
        smart.attributes = c.attributes;
        const kops::HealthRecord h = kops::assessHealth(smart, IdentifyData{});
        EXPECT_EQ(h.verdict, c.verdict);
        // A fatal check, because the loop below indexes h.findings by the expected count.
        ASSERT_EQ(h.findings.size(), c.findings.size());
        for (size_t i = 0; i < c.findings.size(); ++i) {
            EXPECT_EQ(h.findings[i].id, c.findings[i].first);
            EXPECT_EQ(h.findings[i].now, c.findings[i].second);
        }
        EXPECT_EQ(h.pastThreshold(), c.past);
    }
}

TEST(Health, WithoutTheThresholdPageNothingIsJudged) {
    kops::SmartRecord smart;
    // The same values are Failing once thresholds are read. Passed here means that nothing was
    // judged, and thresholdsKnown is what tells the two apart.
    smart.attributes = {attr(5, kPreFail, 2, 2, 3)};
    const kops::HealthRecord h = kops::assessHealth(smart, IdentifyData{});
    EXPECT_FALSE(h.thresholdsKnown);
    EXPECT_EQ(h.verdict, kops::HealthVerdict::Passed);
    EXPECT_TRUE(h.findings.empty());
}

TEST(Health, MeasuresComeFromTheAttributesTheTableNames) {
    kops::SmartRecord smart;
    smart.thresholdsRead = true;
    // Temperature in raw byte 0 (the bytes above hold min/max), hours in the low 32 bits.
    smart.attributes = {attr(194, kUsage, 70, 60, 0, 0x0000'1E00'2A00'2Bull), attr(9, kUsage, 99, 99, 0, 0x0001'0000'0457ull),
                        attr(231, kPreFail, 87, 87, 10), attr(233, kUsage, 50, 50, 0)};
    kops::HealthRecord h = kops::assessHealth(smart, IdentifyData{});
    EXPECT_EQ(h.temperatureC, 0x2B);
    // 0x457 is 1111 hours; the raw value also has bit 32 set, which must not be counted.
    EXPECT_EQ(h.powerOnHours, 0x457u);
    EXPECT_EQ(h.lifeLeftPercent, 87);  // 231 comes first

    // An id the table does not name ("Unknown") gives no measure.
    smart.attributes = {attr(194, kUsage, 70, 60, 0, 40, "Unknown"), attr(190, kUsage, 70, 60, 0, 35, "Temperature")};
    h = kops::assessHealth(smart, IdentifyData{});
    EXPECT_EQ(h.temperatureC, 35);
    // Attributes 9, 231 and 233 are gone from the list, so these measures must be empty, not 0.
    EXPECT_FALSE(h.powerOnHours);
    EXPECT_FALSE(h.lifeLeftPercent);
}

TEST(Health, SecurityStateIsWord128) {
    IdentifyData id{};
    // Word n starts at byte 2n with its low byte first, so word 128 begins at offset 256 and its
    // bits 0 to 3 are in this byte.
    id.bytes[2 * 128] = 0x0F;  // supported, enabled, locked, frozen
    kops::SecurityState s = kops::securityState(id);
    EXPECT_TRUE(s.supported && s.enabled && s.locked && s.frozen);
    id.bytes[2 * 128] = 0x09;
    s = kops::securityState(id);
    EXPECT_TRUE(s.supported && s.frozen);
    EXPECT_FALSE(s.enabled || s.locked);
    // A block made from INQUIRY has no word 128.
    id.bytes[0] = id.bytes[1] = 0xFF;
    // All four bits are set again, so the false below is due to the 0xFFFF in word 0.
    id.bytes[2 * 128] = 0x0F;
    EXPECT_FALSE(kops::securityState(id).supported);
}

}  // namespace
