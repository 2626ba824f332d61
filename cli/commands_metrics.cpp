// metrics: the drives' health, measures and waiting updates in Prometheus's text
// format, for node_exporter's textfile collector (a systemd timer runs it).
#include <cstdio>

#include "cli/cli.h"
#include "libnet/LibNet.h"
#include "ops/metrics.h"
#include "ops/update_check.h"
#include "ops/update_flow.h"

namespace kcli {

namespace {

// NotAsked leaves the switch for the return below it, as would a value outside the enumeration.
// Having no default lets the compiler warn when a new state is added without a name.
const char* checkStateName(kops::UpdateCheckState s) {
    switch (s) {
    case kops::UpdateCheckState::Answered: return "answered";
    case kops::UpdateCheckState::Failed: return "failed";
    case kops::UpdateCheckState::NotAsked: break;
    }
    return "notAsked";
}

// Asks the update server about each drive as update --check does. Once the server could
// not be asked, the drives after it are not asked again: each would wait for it anew.
void checkUpdates(const Options& opt, const std::vector<DriveRecord>& drives, std::vector<kops::DriveMetrics>* metrics) {
    // A network that did not start counts as a server that is down: each valid drive is then
    // marked Failed without a request, and the metrics are still written.
    bool serverDown = startNetwork(opt) != 0;
    const LibNetProxy proxy = kops::proxyFromEnvironment();
    for (size_t i = 0; i < drives.size(); ++i) {
        // Entry i of metrics belongs to drive i, because cmdMetrics adds one entry per drive in
        // list order. Filtering or sorting either list alone would credit answers to the wrong
        // drive.
        kops::DriveMetrics& m = (*metrics)[i];
        if (!drives[i].valid) continue;  // nothing could be installed on it: no answer to give
        if (serverDown) {
            m.updateCheck = kops::UpdateCheckState::Failed;
            continue;
        }
        const kops::UpdateCheck c = kops::checkForUpdate(drives[i], proxy, logToStderr);
        // NotSupported leaves the state that readDriveMetrics gave. Results other than that and
        // ServerFailed count as an answer, and just Available sets updateAvailable, so an
        // up-to-date drive is Answered with false.
        switch (c.result) {
        case kops::CheckResult::ServerFailed:
            m.updateCheck = kops::UpdateCheckState::Failed;
            serverDown = true;
            break;
        case kops::CheckResult::NotSupported: break;
        default:
            m.updateCheck = kops::UpdateCheckState::Answered;
            m.updateAvailable = c.result == kops::CheckResult::Available;
            break;
        }
    }
    LibNet_cleanup(logToStderr);
}

}  // namespace

Result cmdMetrics(const Options& opt) {
    if (!opt.args.empty()) return usage("metrics takes no DEVICE");
    // The default path stands in only when the option is absent. An option given with an empty
    // value stays empty and is refused on the next line.
    const std::string output = opt.has("output") ? opt.value("output") : kops::kMetricsDefaultPath;
    if (output.empty()) return usage("--output needs a file, or - for standard output");
    if (output == "-" && opt.json) return usage("--output - writes the metrics to standard output: no --json with it");
    if (!opt.value("no-update-check").empty()) return usage("--no-update-check takes no value");
    if (opt.has("no-update-check") && opt.has("server")) return usage("give one of --server and --no-update-check");

    int listed = 0;
    const std::vector<DriveRecord> drives = kops::listDrives(false, logToStderr, &listed);
    if (listed != 0) return failure(EXIT_DRIVE, listed, "The drives could not be listed. Error " + std::to_string(listed));
    std::vector<kops::DriveMetrics> metrics;
    // Drives that are not valid get an entry too, which keeps this list in step with drives for
    // checkUpdates.
    for (const DriveRecord& d : drives) metrics.push_back(kops::readDriveMetrics(d, logToStderr));
    if (!opt.has("no-update-check")) checkUpdates(opt, drives, &metrics);

    const std::string text = kops::metricsText(metrics);
    Result r;
    if (output == "-") {
        r.text = text;
    } else {
        std::string error;
        // A failed write ends the command with the writer's own error text and no drive status;
        // the per-drive JSON is not built in that case.
        if (!kops::writeMetricsFile(output, text, &error)) return failure(EXIT_SOURCE, Result::kNoStatus, error);
        r.message = "Metrics of " + std::to_string(metrics.size()) + " drive" + (metrics.size() == 1 ? "" : "s") +
                    " written to " + output + ".";
    }
    r.data["output"] = output;
    r.data["drives"] = nlohmann::json::array();
    for (const kops::DriveMetrics& m : metrics) {
        nlohmann::json j = {{"device", m.device}, {"smartRead", m.smartRead}, {"updateCheck", checkStateName(m.updateCheck)}};
        // The key is left out unless the server answered, so that false means "no update" and is
        // not mistaken for "not known".
        if (m.updateCheck == kops::UpdateCheckState::Answered) j["updateAvailable"] = m.updateAvailable;
        r.data["drives"].push_back(j);
    }
    return r;
}

}  // namespace kcli
