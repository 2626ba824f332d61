// metrics: the drives' health, measures and waiting updates in Prometheus's text
// format, for node_exporter's textfile collector (a systemd timer runs it).
#include <cstdio>

#include "cli/cli.h"
#include "ops/metrics.h"

namespace kcli {

namespace {

const char* checkStateName(kops::UpdateCheckState s) {
    switch (s) {
    case kops::UpdateCheckState::Answered: return "answered";
    case kops::UpdateCheckState::Failed: return "failed";
    case kops::UpdateCheckState::NotAsked: break;
    }
    return "notAsked";
}

}  // namespace

Result cmdMetrics(const Options& opt) {
    if (!opt.args.empty()) return usage("metrics takes no DEVICE");
    const std::string output = opt.has("output") ? opt.value("output") : kops::kMetricsDefaultPath;
    if (output.empty()) return usage("--output needs a file, or - for standard output");
    if (output == "-" && opt.json) return usage("--output - writes the metrics to standard output: no --json with it");

    int listed = 0;
    const std::vector<DriveRecord> drives = kops::listDrives(false, logToStderr, &listed);
    if (listed != 0) return failure(EXIT_DRIVE, listed, "The drives could not be listed. Error " + std::to_string(listed));
    std::vector<kops::DriveMetrics> metrics;
    for (const DriveRecord& d : drives) metrics.push_back(kops::readDriveMetrics(d, logToStderr));

    const std::string text = kops::metricsText(metrics);
    Result r;
    if (output == "-") {
        r.text = text;
    } else {
        std::string error;
        if (!kops::writeMetricsFile(output, text, &error)) return failure(EXIT_SOURCE, Result::kNoStatus, error);
        r.message = "Metrics of " + std::to_string(metrics.size()) + " drive" + (metrics.size() == 1 ? "" : "s") +
                    " written to " + output + ".";
    }
    r.data["output"] = output;
    r.data["drives"] = nlohmann::json::array();
    for (const kops::DriveMetrics& m : metrics) {
        nlohmann::json j = {{"device", m.device}, {"smartRead", m.smartRead}, {"updateCheck", checkStateName(m.updateCheck)}};
        if (m.updateCheck == kops::UpdateCheckState::Answered) j["updateAvailable"] = m.updateAvailable;
        r.data["drives"].push_back(j);
    }
    return r;
}

}  // namespace kcli
