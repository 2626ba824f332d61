// Health verdict from the SMART record.
#include "ops/health.h"

#include "ops/health_measures.h"

namespace kops {

const char* healthVerdictName(HealthVerdict v) {
    switch (v) {
    case HealthVerdict::Passed: return "passed";
    case HealthVerdict::FailedInPast: return "failedInPast";
    case HealthVerdict::Failing: return "failing";
    }
    return "passed";
}

// The pointer leads into findings and holds only while that vector is unchanged; null means the
// attribute never reached its threshold or could not be judged.
const HealthFinding* HealthRecord::finding(uint8_t id) const {
    for (const HealthFinding& f : findings)
        if (f.id == id) return &f;
    return nullptr;
}

bool HealthRecord::pastThreshold() const {
    // Everything but a pre-failure attribute failing now counts, so an attribute without the
    // pre-failure flag that is at its threshold at this moment makes this true as well.
    for (const HealthFinding& f : findings)
        if (!(f.now && f.preFailure)) return true;
    return false;
}

SecurityState securityState(const IdentifyData& identify) {
    SecurityState s;
    // A block built from INQUIRY has no real security word, so all flags stay false and checkErase
    // reports security as not supported.
    if (identify.word(0) == IDENTIFY_WORD0_FROM_INQUIRY) return s;
    // Word 128 is the ATA security status: 0x0009, for example, means supported and frozen, but
    // neither enabled nor locked.
    const uint16_t w = identify.word(128);
    s.supported = (w & 1) != 0;
    s.enabled = (w & 2) != 0;
    s.locked = (w & 4) != 0;
    s.frozen = (w & 8) != 0;
    return s;
}

namespace {

uint64_t measured(const SmartAttribute& a, MeasureSource source) {
    switch (source) {
    case MeasureSource::RawByte0: return a.rawBytes[0];
    case MeasureSource::RawLow32: return a.raw & 0xFFFFFFFFu;
    case MeasureSource::NormalizedValue: return a.value;
    }
    return 0;
}

}  // namespace

std::string smartReportWithHealth(const SmartRecord& smart, const DriveRecord& drive, const HealthRecord& health) {
    const std::string report = smartReportText(smart, drive);
    if (health.findings.empty()) return report;
    // The table's rows are the report's last lines, one per attribute, in record order.
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < report.size()) {
        const size_t end = report.find('\n', at);
        lines.push_back(report.substr(at, end - at));
        at = end + 1;
    }
    // With 20 lines and 12 attributes, first is 8 and attribute 0 has its row in lines[8]. A line
    // added below the table in smartReportText would shift the marks to wrong rows.
    const size_t first = lines.size() - smart.attributes.size();
    for (size_t i = 0; i < smart.attributes.size(); ++i) {
        const HealthFinding* f = health.finding(smart.attributes[i].id);
        if (!f) continue;
        lines[first + i] += f->now ? (f->preFailure ? kMarkFailingNow : kMarkAtThreshold) : kMarkInThePast;
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    text += health.failingNow() ? "\nSMART overall health: FAILING. Back up the data and replace the drive.\n"
                                : "\nSMART overall health: passed, but an attribute has been at its threshold.\n";
    return text;
}

HealthRecord assessHealth(const SmartRecord& smart, const IdentifyData& identify) {
    HealthRecord h;
    h.security = securityState(identify);
    h.thresholdsKnown = smart.thresholdsRead;
    bool failing = false, past = false;
    for (const SmartAttribute& a : smart.attributes) {
        // Threshold 0 means "never fails" (and 0xFE/0xFF are invalid thresholds).
        if (!smart.thresholdsRead || a.threshold == 0 || a.threshold >= 0xFE) continue;
        // Normalized values fall as a drive wears, and reaching the threshold counts. With
        // threshold 10, a value of 10 is a finding now, value 50 with worst 8 is one in the past,
        // and value 50 with worst 11 is none.
        const bool now = a.value <= a.threshold;
        if (!now && a.worst > a.threshold) continue;
        if (now && a.preFailure()) failing = true;
        else past = true;
        h.findings.push_back({a.id, now, a.preFailure()});
    }
    // Without thresholds there are no findings and the verdict is Passed, so thresholdsKnown has
    // to be read along with it.
    h.verdict = failing ? HealthVerdict::Failing : past ? HealthVerdict::FailedInPast : HealthVerdict::Passed;

    // The rows are the outer loop, so when several attributes could supply one measure, the order
    // of the table decides and not the order of the drive's record.
    for (const HealthMeasureRow& row : kHealthMeasures) {
        for (const SmartAttribute& a : smart.attributes) {
            if (a.id != row.id || a.name == "Unknown") continue;
            const uint64_t v = measured(a, row.source);
            switch (row.measure) {
            case HealthMeasure::Temperature:
                if (!h.temperatureC) h.temperatureC = static_cast<int>(v);
                break;
            case HealthMeasure::LifeLeft:
                // A value above 100 is no percentage; it is passed over so that a later row can
                // still supply the measure.
                if (!h.lifeLeftPercent && v <= 100) h.lifeLeftPercent = static_cast<int>(v);
                break;
            case HealthMeasure::PowerOnHours:
                if (!h.powerOnHours) h.powerOnHours = v;
                break;
            }
        }
    }
    return h;
}

}  // namespace kops
