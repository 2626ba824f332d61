// Fleet parser: the machine, its drives and volumes, and the checks that tie them
// together (unique paths, volumes within their drives, one root file system).
#include "ssdcore/platform/sim/fleet.h"

#include <cctype>
#include <set>

#include <nlohmann/json.hpp>

#include "ssdcore/platform/sim/fleet_parts.h"

namespace ksim {

using namespace fleet;

namespace {

// A disk name that ends in a digit needs a "p" before the partition number, so "/dev/sda" gives
// "/dev/sda1" while "/dev/nvme0n1" gives "/dev/nvme0n1p1". The empty test must come first because
// back() is undefined on an empty string, and the cast keeps a negative char away from isdigit.
std::string partitionPath(const std::string& disk, int n) {
    const bool digit = !disk.empty() && std::isdigit(static_cast<unsigned char>(disk.back()));
    return disk + (digit ? "p" : "") + std::to_string(n);
}

}  // namespace

namespace fleet {

// Serves both the fleet-wide latency and a drive's own; what is the prefix that tells them apart
// in messages. A key that is left out keeps the LatencyConfig default, and an unknown key is
// refused, so a misspelt one can't pass as a default.
LatencyConfig parseLatency(const json& j, const std::string& what) {
    if (!j.is_object()) throw FleetError(what + ": an object with commandUs and mbPerSecond");
    LatencyConfig l;
    for (const auto& [key, value] : j.items()) {
        if (key != "commandUs" && key != "mbPerSecond") throw FleetError(what + "." + key + ": unknown");
        if (!value.is_number()) throw FleetError(what + "." + key + ": a number");
        const double x = value.get<double>();
        if (key == "commandUs") {
            if (x < 0 || x > 60e6) throw FleetError(what + ".commandUs: 0 to 60000000");
            l.commandUs = x;
        } else {
            // Written as a negation so that a NaN would be refused too.
            if (!(x > 0)) throw FleetError(what + ".mbPerSecond: above 0");
            l.mbPerSecond = x;
        }
    }
    return l;
}

}  // namespace fleet

// Everything is built in a local MachineConfig and moved to *out as the last step, so a failed
// parse leaves *out untouched. The catch takes std::exception, which turns the JSON library's own
// type errors into messages as well. error may be null, out may not.
bool parseFleet(const json& j, MachineConfig* out, std::string* error) {
    try {
        if (!j.is_object()) throw FleetError("a fleet is a JSON object");
        MachineConfig m;
        if (j.contains("timeScale")) {
            if (!j["timeScale"].is_number() || j["timeScale"].get<double>() <= 0)
                throw FleetError("timeScale: a number above 0");
            m.timeScale = j["timeScale"].get<double>();
        }
        m.kernelRelease = textOr(j, "kernelRelease", m.kernelRelease, "fleet");
        m.admin = flagOr(j, "admin", true, "fleet");
        const std::string layout = textOr(j, "sense", "linux-6.1", "fleet");
        if (layout != "linux-6.1" && layout != "sat") throw FleetError("sense: \"linux-6.1\" or \"sat\"");
        m.sense.layout = layout == "sat" ? SenseLayout::Sat : SenseLayout::Linux61;
        m.sense.dSense = flagOr(j, "dSense", false, "fleet");
        const std::string pio = textOr(j, "pioStatus", "drq", "fleet");
        if (pio != "drq" && pio != "final") throw FleetError("pioStatus: \"drq\" or \"final\"");
        m.sense.pioInDrq = pio == "drq";
        if (j.contains("latency")) m.latency = parseLatency(j["latency"], "fleet.latency");
        // Has to be read before the drives, since parseDrive takes it as the fallback for each
        // entry.
        m.strictSat = flagOr(j, "strictSat", false, "fleet");

        const auto drives = j.find("drives");
        if (drives == j.end() || !drives->is_array()) throw FleetError("drives: a list of drives");
        std::set<std::string> paths;
        for (size_t i = 0; i < drives->size(); ++i) {
            // parseDrive also appends the volumes nested in the drive entry to m.volumes, so these
            // come before the ones of the top-level list.
            DriveConfig d = parseDrive((*drives)[i], "drives[" + std::to_string(i) + "]", m.strictSat, &m.volumes);
            if (!paths.insert(d.path).second) throw FleetError("drives[" + std::to_string(i) + "].path: used twice");
            m.drives.push_back(std::move(d));
        }
        if (auto v = j.find("volumes"); v != j.end()) {
            if (!v->is_array()) throw FleetError("volumes: a list");
            for (size_t i = 0; i < v->size(); ++i) {
                VolumeConfig c = parseVolume((*v)[i], "volumes[" + std::to_string(i) + "]");
                // A top-level volume has no enclosing drive to supply its disk, and the code below
                // calls disks.front(), which is undefined on an empty list.
                if (c.disks.empty()) throw FleetError("volumes[" + std::to_string(i) + "].disks: missing");
                m.volumes.push_back(std::move(c));
            }
        }
        // A system drive without a root volume gets one.
        for (auto& d : m.drives) {
            bool hasRoot = false;
            // Only the first disk counts: a drive that is merely a later member of another drive's
            // root volume still has no root of its own here.
            for (const auto& v : m.volumes)
                for (const auto& mp : v.mountPoints) hasRoot = hasRoot || (mp == "/" && v.disks.front() == d.path);
            if (d.system && !hasRoot) {
                VolumeConfig root;
                root.path = partitionPath(d.path, 1);
                root.fsType = "ext4";
                root.sizeBytes = d.capacityBytes - 2048ull * 512 - (1ull << 20);
                root.freeBytes = root.sizeBytes / 3;
                root.mountPoints = {"/"};
                root.disks = {d.path};
                m.volumes.push_back(root);
            }
        }
        int roots = 0;
        std::set<std::string> volumePaths;
        for (const auto& v : m.volumes) {
            // Volumes and drives share one name space, so a volume may not reuse a drive's path
            // either.
            if (!volumePaths.insert(v.path).second || paths.count(v.path))
                throw FleetError("volume " + v.path + ": path used twice");
            for (const auto& disk : v.disks) {
                const DriveConfig* d = nullptr;
                for (const auto& x : m.drives) if (x.path == disk) d = &x;
                if (!d) throw FleetError("volume " + v.path + ": no drive " + disk);
                // Every disk of a volume must exist, but only the first is measured for room. The
                // start counts 512-byte sectors: 2048 takes up 1048576 bytes.
                if (disk == v.disks.front() && v.startLba * 512 + v.sizeBytes > d->capacityBytes)
                    throw FleetError("volume " + v.path + ": larger than its drive");
            }
            for (const auto& mp : v.mountPoints) {
                if (mp.empty() || mp[0] != '/') throw FleetError("volume " + v.path + ": mount points are absolute paths");
                if (mp == "/") {
                    ++roots;
                    // The link works both ways: a system drive was given a root volume above, and
                    // a root volume makes its first disk a system drive here.
                    for (auto& d : m.drives) if (d.path == v.disks.front()) d.system = true;
                }
            }
        }
        // Counted after the default roots were added, so two drives flagged "system" without
        // volumes make 2 and are refused. No root at all is accepted.
        if (roots > 1) throw FleetError("more than one volume is mounted at /");
        *out = std::move(m);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace ksim
