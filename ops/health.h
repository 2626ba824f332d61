// The health verdict of one drive, read from its decoded SMART record and its IDENTIFY
// data in smartctl's manner: a pre-failure attribute at or below its threshold now makes
// the drive failing; any attribute whose worst value reached its threshold makes it
// failed in the past. Temperature, life left and power-on hours come from the
// attributes the drive's table names; the security state from IDENTIFY word 128.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ops/smart.h"
#include "ssdcore/IdentifyData.h"

namespace kops {

enum class HealthVerdict { Passed = 0, FailedInPast = 1, Failing = 2 };

// "passed", "failedInPast", "failing".
const char* healthVerdictName(HealthVerdict v);

// An attribute that decides the verdict.
struct HealthFinding {
    uint8_t id = 0;
    bool now = false;         // value at or below the threshold (else only worst reached it)
    bool preFailure = false;  // a pre-failure attribute (else usage)
};

// ACS-2 7.12.7.41, IDENTIFY word 128.
struct SecurityState {
    bool supported = false;
    bool enabled = false;
    bool locked = false;
    bool frozen = false;
};

struct HealthRecord {
    HealthVerdict verdict = HealthVerdict::Passed;
    bool thresholdsKnown = false;  // the threshold page was read; without it nothing is judged
    std::vector<HealthFinding> findings;  // in the record's attribute order
    std::optional<int> temperatureC;
    std::optional<int> lifeLeftPercent;
    std::optional<uint64_t> powerOnHours;
    SecurityState security;

    // The finding of attribute id, or null when it does not decide the verdict.
    const HealthFinding* finding(uint8_t id) const;
    bool failingNow() const { return verdict == HealthVerdict::Failing; }
    bool pastThreshold() const;  // a usage attribute at its threshold, or a worst value that reached it
};

HealthRecord assessHealth(const SmartRecord& smart, const IdentifyData& identify);

SecurityState securityState(const IdentifyData& identify);

// The SMART window's text (smartReportText) with each deciding row marked at its end
// and, when some row decides, the verdict after the table.
std::string smartReportWithHealth(const SmartRecord& smart, const DriveRecord& drive, const HealthRecord& health);

constexpr const char* kMarkFailingNow = "  <-- FAILING NOW";
constexpr const char* kMarkAtThreshold = "  <-- at threshold";
constexpr const char* kMarkInThePast = "  <-- at threshold in the past";

}  // namespace kops
