// Update-server releases for a fleet of simulated drives: each drive is asked through
// the drive core what the tool would ask it (vendor data, configuration identifier,
// firmware revision, bridge BIOS information, SAS bridge revision), and gets a newer
// image in its family's format that it accepts, a BIOS for a PCIe-SATA bridge and
// firmware for a SAS bridge. Chosen drives also get a downgrade, or an image their
// loader refuses, in folders of their own; the newer release stays the latest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "server/lib/FirmwareImages.h"

namespace kserver {

struct FleetRelease {
    std::string drivePath;  // the fleet drive it is for
    std::string target;     // configuration identifier or BIOS image name
    std::string ver;        // version the catalog offers (the image's own revision)
    std::string dir;        // folder under firmware/
    std::string what;       // "newer", "downgrade", "rejected", "bios", "sas-bridge"
    kfwimage::ImageKind kind = kfwimage::ImageKind::QX3;
    std::vector<uint8_t> image;
};

struct FleetContentOptions {
    size_t imageSize = 262144;          // NAND controller images
    size_t biosSize = 64 * 1024;        // PCIe bridge BIOS images (at most 255 units of 512)
    size_t sasSize = 96 * 1024;         // SAS bridge images
    std::set<std::string> downgrade;    // drive paths that also get an older image
    std::set<std::string> rejected;     // drive paths that also get an image their loader refuses
    // The state file beside the fleet file ("" none): drives that were updated since are
    // read as they are now. It is read only; the drives answer from a private copy.
    std::string stateJson;
};

// Loads the fleet (JSON text) as the platform's machine for the time of the call and
// fills *out in the order the releases should be added (for each target the newer one
// last). Drives that are not the maker's, or whose identity cannot be read, are named
// in *skipped with the reason. False with *error when the fleet does not load, an
// image cannot be written, or a chosen drive path is not in the fleet.
bool fleetReleases(const std::string& fleetJson, const FleetContentOptions& options, std::vector<FleetRelease>* out,
                   std::vector<std::string>* skipped, std::string* error);

// "1.2.9" -> "1.2.10", "E00001F3" -> "E00001F4", "2.06" -> "2.07" (the last run of
// digits counted up, its width kept); text without digits gets ".1".
std::string nextVersion(const std::string& v);
// The last run of digits counted down ("1.3.2" -> "1.3.1", "2.10" -> "2.09"); empty when
// it is all zeros or there is none.
std::string previousVersion(const std::string& v);

}  // namespace kserver
