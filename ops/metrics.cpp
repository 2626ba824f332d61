// Prometheus metrics of the drives (see metrics.h).
#include "ops/metrics.h"

#include <cstdio>
#include <functional>
#include <optional>

#include "common/atomic_file.h"
#include "common/utf8.h"
#include "ops/smart.h"

namespace kops {
namespace {

// One metric: its name, help text and the value of a drive (none: no sample).
struct Metric {
    const char* name;
    const char* help;
    // An empty optional leaves the drive out of this metric, which a reader can tell apart from a
    // sample of 0.
    std::function<std::optional<double>(const DriveMetrics&)> value;
};

// Gates a value on smartRead, so the default verdict of a drive that was not read (Passed, 0) is
// not exported as a real one.
std::optional<double> whenSmart(const DriveMetrics& d, double v) {
    return d.smartRead ? std::optional<double>(v) : std::nullopt;
}

// Like whenSmart, but the attribute must be present too. The test on v asks for presence, not for
// a nonzero value: a temperature of 0 still gives a sample.
template <typename T>
std::optional<double> measure(const DriveMetrics& d, const std::optional<T>& v) {
    return d.smartRead && v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
}

// metricsText writes the metrics in the order of this table.
const Metric kMetrics[] = {
    {"kestrum_drive_info", "A KRV drive that kestrum-cli lists (always 1).",
     [](const DriveMetrics&) { return std::optional<double>(1); }},
    {"kestrum_drive_smart_read_success",
     "1 when the drive's SMART pages and thresholds were read, 0 when they could not be.",
     [](const DriveMetrics& d) { return std::optional<double>(d.smartRead ? 1 : 0); }},
    {"kestrum_drive_health_verdict",
     "SMART verdict: 0 passed, 1 an attribute was at or below its threshold in the past, 2 failing now.",
     [](const DriveMetrics& d) { return whenSmart(d, static_cast<int>(d.health.verdict)); }},
    {"kestrum_drive_temperature_celsius", "Drive temperature from its SMART attributes.",
     [](const DriveMetrics& d) { return measure(d, d.health.temperatureC); }},
    {"kestrum_drive_life_left_percent", "Life left as the drive's SMART attribute reports it.",
     [](const DriveMetrics& d) { return measure(d, d.health.lifeLeftPercent); }},
    // In seconds, Prometheus's base unit; drives count whole hours.
    {"kestrum_drive_power_on_seconds", "Power-on time from the drive's SMART attributes (its hours times 3600).",
     [](const DriveMetrics& d) {
         // The hours become a double before the multiplication, so a huge raw count cannot wrap as
         // an integer would; 12 hours give 43200.
         return d.smartRead && d.health.powerOnHours ? std::optional<double>(static_cast<double>(*d.health.powerOnHours) * 3600)
                                                     : std::nullopt;
     }},
    {"kestrum_drive_update_check_success",
     "1 when the update server answered for the drive, 0 when it could not be asked.",
     [](const DriveMetrics& d) {
         // The comparison's bool becomes the sample: Answered gives 1, Failed gives 0.
         return d.updateCheck == UpdateCheckState::NotAsked ? std::nullopt
                                                           : std::optional<double>(d.updateCheck == UpdateCheckState::Answered);
     }},
    {"kestrum_drive_update_available",
     "1 when the update server offers newer firmware that can be installed on the drive (the system drive's "
     "through boot media), else 0.",
     [](const DriveMetrics& d) {
         // A failed check gives no sample here, since a 0 would read as "no update waits".
         return d.updateCheck == UpdateCheckState::Answered ? std::optional<double>(d.updateAvailable ? 1 : 0)
                                                           : std::nullopt;
     }},
};

std::string labels(const DriveMetrics& d) {
    return "{device=\"" + metricsLabelValue(d.device) + "\",serial=\"" + metricsLabelValue(d.serial) +
           "\",model=\"" + metricsLabelValue(d.model) + "\",firmware=\"" + metricsLabelValue(d.firmware) + "\"}";
}

// 17 significant digits bring any double back unchanged, and the longest such text (24 characters)
// fits the buffer; whole values print plainly, 43200 as "43200".
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace

// Each early return keeps the labels and leaves smartRead false, so the drive still appears, with
// a read success of 0 and no health samples. The update fields keep their defaults here; the
// caller sets them.
DriveMetrics readDriveMetrics(const DriveRecord& drive, LogCallback log) {
    DriveMetrics m;
    m.device = drive.devicePath;
    m.serial = drive.serialNumber;
    m.model = drive.modelName;
    m.firmware = drive.firmwareRevision;
    if (!drive.valid) return m;
    SmartRecord smart;
    if (readSmart(drive.devicePath.c_str(), drive.vendorData, &smart, log, SmartPages::WithThresholds) != 0) return m;
    m.health = assessHealth(smart, drive.identifyData);
    // Without thresholds nothing is judged: no verdict rather than a false "passed".
    m.smartRead = m.health.thresholdsKnown;
    return m;
}

// Metrics are the outer loop because the text format wants all samples of one metric together
// under its HELP and TYPE lines. Those two lines appear even when no drive has a sample.
std::string metricsText(const std::vector<DriveMetrics>& drives) {
    std::string out;
    for (const Metric& metric : kMetrics) {
        out += std::string("# HELP ") + metric.name + " " + metric.help + "\n";
        out += std::string("# TYPE ") + metric.name + " gauge\n";
        for (const DriveMetrics& d : drives) {
            if (const std::optional<double> v = metric.value(d)) out += metric.name + labels(d) + " " + number(*v) + "\n";
        }
    }
    return out;
}

std::string metricsLabelValue(std::string_view bytes) {
    const size_t b = bytes.find_first_not_of(' ');
    // For "  AB " the first kept byte is at 2 and the last at 3, so the length is 3 - 2 + 1 = 2. A
    // value of blanks alone becomes empty.
    bytes = b == std::string_view::npos ? std::string_view() : bytes.substr(b, bytes.find_last_not_of(' ') - b + 1);
    const std::string text = kutf8::replaced(bytes);
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte of 0x80 or more would compare as negative and fall below
        // 0x20, breaking up multi-byte characters.
        const auto u = static_cast<unsigned char>(c);
        // The line feed has to be tested before the control range, which contains it.
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else if (u < 0x20 || u == 0x7f) out += "\xEF\xBF\xBD";
        else out += c;
    }
    return out;
}

// The whole file is replaced, so text must carry the samples of all drives, not only of those that
// changed.
bool writeMetricsFile(const std::string& path, const std::string& text, std::string* error) {
    return kfile::writeFileAtomically(path, text, 0644, error);
}

}  // namespace kops
