// Drive metrics for Prometheus, in the text format that node_exporter's textfile
// collector reads: per maker drive its health verdict, temperature, life left and
// power-on hours, and whether an update waits, each series labelled with the
// drive's device, serial number, model and firmware revision. The file is written
// atomically (a scrape sees the old file or the new one) and a link planted at its
// name is replaced, never followed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/log_callback.h"
#include "ops/drive_record.h"
#include "ops/health.h"

namespace kops {

// What node_exporter's Debian package reads by default.
constexpr const char* kMetricsDefaultPath = "/var/lib/prometheus/node-exporter/kestrum.prom";

enum class UpdateCheckState {
    NotAsked,  // the update server was not asked (no series)
    Answered,  // updateAvailable holds the answer
    Failed,    // the server could not be asked: kestrum_drive_update_check_success 0, no answer
};

struct DriveMetrics {
    std::string device, serial, model, firmware;  // labels; drive bytes as read
    bool smartRead = false;      // SMART and its thresholds were read; health is the verdict
    HealthRecord health;
    UpdateCheckState updateCheck = UpdateCheckState::NotAsked;
    bool updateAvailable = false;
};

// The drive's labels and, for a drive whose vendor data this program can use, its
// SMART pages and verdict (the pages are only read).
DriveMetrics readDriveMetrics(const DriveRecord& drive, LogCallback log);

// The exposition: HELP and TYPE once per metric, then one sample per drive that has it.
std::string metricsText(const std::vector<DriveMetrics>& drives);

// A label value as the text format takes it: blanks at the ends cut, bytes that are
// not UTF-8 and control characters replaced by U+FFFD, and backslash, double quote
// and line feed escaped.
std::string metricsLabelValue(std::string_view bytes);

// Replaces path with text (mode 0644: node_exporter runs as its own user). False with
// *error naming the file and the reason.
bool writeMetricsFile(const std::string& path, const std::string& text, std::string* error);

}  // namespace kops
