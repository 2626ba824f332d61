// health: the verdict of one drive or of every maker drive, and the health object that
// smart and info carry too. The exit status of health and smart is a bit mask in
// smartctl's manner (kestrum-cli.8, EXIT STATUS).
#include <cstdio>

#include "cli/cli.h"
#include "ops/health.h"
#include "ssdcore/SSDInterface.h"

namespace kcli {

namespace {

// Searches in list order and returns the first attribute with this id, as a pointer into smart's
// own list: it must not be used once smart is gone or its attributes change. Null means the id is
// not there, and both callers then leave the finding out.
const kops::SmartAttribute* attribute(const kops::SmartRecord& smart, uint8_t id) {
    for (const kops::SmartAttribute& a : smart.attributes)
        if (a.id == id) return &a;
    return nullptr;
}

// An empty optional becomes JSON null instead of a missing key, so a reader can tell an unknown
// temperature from one of 0.
template <typename T>
nlohmann::json optionalJson(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

std::string yesNo(bool b, const char* what) { return (b ? "" : "not ") + std::string(what); }

}  // namespace

// The two tests are independent: a drive that is failing now and also has a past finding gets all
// three bits, one with neither gets 0. The values are flags to be ORed, which is how cmdHealth
// joins several drives.
int healthBits(const kops::HealthRecord& h) {
    int bits = 0;
    if (h.failingNow()) bits |= HEALTH_FAILING | HEALTH_PREFAIL_NOW;
    if (h.pastThreshold()) bits |= HEALTH_PAST;
    return bits;
}

// A finding carries just an attribute id and two flags; the name and numbers are looked up in
// smart. Both arguments must therefore come from the same read, as readHealth delivers them. A
// finding whose id smart does not hold is dropped.
nlohmann::json healthJson(const kops::HealthRecord& h, const kops::SmartRecord& smart) {
    nlohmann::json deciding = nlohmann::json::array();
    for (const kops::HealthFinding& f : h.findings) {
        const kops::SmartAttribute* a = attribute(smart, f.id);
        if (!a) continue;
        deciding.push_back({{"id", a->id},
                            {"name", a->name},
                            {"value", a->value},
                            {"worst", a->worst},
                            {"threshold", a->threshold},
                            {"type", f.preFailure ? "preFailure" : "usage"},
                            {"when", f.now ? "now" : "past"}});
    }
    return {{"verdict", kops::healthVerdictName(h.verdict)},
            {"verdictCode", static_cast<int>(h.verdict)},
            {"thresholdsRead", h.thresholdsKnown},
            {"deciding", deciding},
            {"temperatureC", optionalJson(h.temperatureC)},
            {"lifeLeftPercent", optionalJson(h.lifeLeftPercent)},
            {"powerOnHours", optionalJson(h.powerOnHours)},
            {"security",
             {{"supported", h.security.supported},
              {"enabled", h.security.enabled},
              {"locked", h.security.locked},
              {"frozen", h.security.frozen}}}};
}

// Walks the same findings as healthJson, but a measure that is unknown gets no line here where the
// JSON has null. The text ends in a newline, so cmdHealth adds just one more to get a blank line
// between drives.
std::string healthText(const kops::HealthRecord& h, const kops::SmartRecord& smart) {
    std::string t;
    switch (h.verdict) {
    case kops::HealthVerdict::Passed:
        // Without thresholds there was nothing to compare the values with, so a Passed verdict is
        // printed as unknown. The JSON keeps the verdict's own name and says the same through
        // thresholdsRead.
        t += h.thresholdsKnown ? "Health:          PASSED\n" : "Health:          unknown (no thresholds)\n";
        break;
    case kops::HealthVerdict::FailedInPast:
        t += "Health:          PASSED, but an attribute has been at or below its threshold\n";
        break;
    case kops::HealthVerdict::Failing:
        t += "Health:          FAILING: a pre-failure attribute is at or below its threshold; back up the data "
             "and replace the drive\n";
        break;
    }
    for (const kops::HealthFinding& f : h.findings) {
        const kops::SmartAttribute* a = attribute(smart, f.id);
        if (!a) continue;
        // A pre-failure finding for attribute 5 with value 8, worst 8 and threshold 10 that holds
        // now ends in "value 8, worst 8, threshold 10 (pre-failure, now)".
        t += "  " + std::to_string(a->id) + " " + a->name + ": value " + std::to_string(a->value) + ", worst " +
             std::to_string(a->worst) + ", threshold " + std::to_string(a->threshold) + " (" +
             (f.preFailure ? "pre-failure" : "usage") + ", " + (f.now ? "now" : "in the past") + ")\n";
    }
    if (h.temperatureC) t += "Temperature:     " + std::to_string(*h.temperatureC) + " C\n";
    if (h.lifeLeftPercent) t += "Life left:       " + std::to_string(*h.lifeLeftPercent) + " %\n";
    if (h.powerOnHours) t += "Power-on hours:  " + std::to_string(*h.powerOnHours) + "\n";
    const kops::SecurityState& s = h.security;
    // The three flags are printed just for a drive that supports the feature. One that is enabled,
    // unlocked and frozen reads "enabled, not locked, frozen".
    t += "Security:        " +
         (s.supported ? yesNo(s.enabled, "enabled") + ", " + yesNo(s.locked, "locked") + ", " + yesNo(s.frozen, "frozen")
                      : std::string("not supported")) +
         "\n";
    return t;
}

// On false, *status holds the non-zero read status and *health is left as it was, so the caller
// must not use it. On true, *status is 0 and both records belong to the same read.
bool readHealth(const DriveRecord& d, kops::SmartRecord* smart, kops::HealthRecord* health, int* status) {
    *status = kops::readSmart(d.devicePath.c_str(), d.vendorData, smart, logToStderr, kops::SmartPages::WithThresholds);
    if (*status != 0) return false;
    *health = kops::assessHealth(*smart, d.identifyData);
    return true;
}

// On false, *result is a finished failure that the caller returns as it is. On true it holds the
// data and the health bits but no text, which the caller adds from *health and *smart.
bool namedDriveHealth(const Options& opt, DriveRecord* d, kops::SmartRecord* smart, kops::HealthRecord* health,
                      Result* result) {
    if (!findDrive(opt, d, result)) return false;
    int status = 0;
    if (!readHealth(*d, smart, health, &status)) {
        *result = failure(EXIT_DRIVE, status, kops::kSmartReadFailed);
        return false;
    }
    result->data["device"] = d->devicePath;
    kjson::putBytes(result->data, "model", trimmed(d->modelName));
    kjson::putBytes(result->data, "serial", trimmed(d->serialNumber));
    result->data["health"] = healthJson(*health, *smart);
    result->healthBits = healthBits(*health);
    return true;
}

Result cmdHealth(const Options& opt) {
    if (!opt.all) {
        Result r;
        DriveRecord d;
        kops::SmartRecord smart;
        kops::HealthRecord h;
        if (!namedDriveHealth(opt, &d, &smart, &h, &r)) return r;
        r.text = d.devicePath + "  " + trimmed(d.modelName) + "  " + trimmed(d.serialNumber) + "\n" + healthText(h, smart);
        return r;
    }
    // The branch for a single drive has returned by now, so a DEVICE argument here would
    // contradict --all.
    if (!opt.args.empty()) return usage("health --all takes no DEVICE");
    Result r;
    int listed = 0;
    const std::vector<DriveRecord> drives = kops::listDrives(false, logToStderr, &listed);
    if (listed != 0) return failure(EXIT_DRIVE, listed, "The drives could not be listed. Error " + std::to_string(listed));
    r.data["drives"] = nlohmann::json::array();
    for (const DriveRecord& d : drives) {
        nlohmann::json j = {{"device", d.devicePath}};
        r.text += d.devicePath + "  " + trimmed(d.modelName) + "  " + trimmed(d.serialNumber) + "\n";
        kjson::putBytes(j, "model", trimmed(d.modelName));
        kjson::putBytes(j, "serial", trimmed(d.serialNumber));
        // Both records are made anew for each drive, so no attribute or finding of one drive can
        // turn up under the next.
        kops::SmartRecord smart;
        kops::HealthRecord h;
        int status = 0;
        // Tested ahead of readHealth because the SMART read is given the drive's vendor data. The
        // drive still gets its entry, with null health and its own bit, and the loop goes on.
        if (!d.valid) {
            j["health"] = nullptr;
            j["exitBits"] = HEALTH_OPEN;
            r.healthBits |= HEALTH_OPEN;
            r.text += "Health:          unknown (the drive's vendor data could not be read)\n\n";
        } else if (!readHealth(d, &smart, &h, &status)) {
            j["health"] = nullptr;
            j["status"] = status;
            j["exitBits"] = HEALTH_COMMAND;
            // The bits add up over the drives: one unreadable drive and one failing now give
            // HEALTH_COMMAND, HEALTH_FAILING and HEALTH_PREFAIL_NOW together. Which drive set
            // which bit is told by exitBits in its entry.
            r.healthBits |= HEALTH_COMMAND;
            r.text += std::string("Health:          unknown (") + kops::kSmartReadFailed + ")\n\n";
        } else {
            j["health"] = healthJson(h, smart);
            j["exitBits"] = healthBits(h);
            r.healthBits |= healthBits(h);
            r.text += healthText(h, smart) + "\n";
        }
        r.data["drives"].push_back(j);
    }
    // No drives is no failure: the health bits stay as they were and the JSON has an empty array.
    if (drives.empty()) r.text = "No KRV drives found.\n";
    return r;
}

}  // namespace kcli
