// Pieces of the fleet parser shared by its source files: family traits and defaults,
// and the readers of one drive, volume and fault entry.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ssdcore/platform/sim/fleet_values.h"
#include "ssdcore/platform/sim/sim_config.h"

namespace ksim::fleet {

using nlohmann::json;

constexpr uint32_t kOtherOui = 0x2C7F11;  // another maker
constexpr uint32_t kSarvenalVariant = 0x0D277F;
constexpr uint32_t kTorrand2VariantA = 0x11F77F;
constexpr uint32_t kTorrand2VariantB = 0x10A43F;
constexpr uint32_t kSecondsPerYear = 31536000;

Bus busOf(const std::string& s, const std::string& what, bool* usb);
void familyOf(const std::string& s, DriveConfig* d, const std::string& what);
// Variant from "variant"; a Sarvenal drive also gets its private-data letter.
void variantOf(const json& j, DriveConfig* d, const std::string& what, char* sarvenalLetter);
// What a drive of the family carries unless the fleet says otherwise.
void familyDefaults(DriveConfig* d, char sarvenalLetter);
std::array<uint8_t, 62> parseVendorData(const json& v, const DriveConfig& d, const std::string& what);

// "latency": {"commandUs": 100, "mbPerSecond": 550} (either may be left out).
LatencyConfig parseLatency(const json& j, const std::string& what);
FaultSpec parseFault(const json& f, const std::string& what);
VolumeConfig parseVolume(const json& v, const std::string& what);
// One drive; its volumes are appended to *volumes. strictSat: the fleet's default.
DriveConfig parseDrive(const json& j, const std::string& what, bool strictSat, std::vector<VolumeConfig>* volumes);

}  // namespace ksim::fleet
