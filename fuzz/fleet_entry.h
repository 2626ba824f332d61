// Fuzz entry for the fleet file: the input is parsed as the simulator loads a fleet,
// and each drive of an accepted fleet is built and asked for its IDENTIFY data and
// state, which runs the configuration through the drive model.
#pragma once

#include <cstdint>
#include <string>

#include "ssdcore/platform/sim/sim_machine.h"

namespace kfuzz {

// Number of drives of an accepted fleet, 0 for a refused one, or -1 when an accepted
// fleet breaks an invariant (a listed drive that cannot be found or identified).
inline int fleetOne(const uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    std::string error;
    std::unique_ptr<ksim::SimMachine> m =
        ksim::loadSimFleetString(std::string(reinterpret_cast<const char*>(data), size), &error);
    if (!m) return error.empty() ? -1 : 0;
    int n = 0;
    for (const std::string& path : m->drivePaths()) {
        uint8_t id[512];
        if (!m->hasDrive(path) || !m->identify(path, id)) return -1;
        (void)m->driveState(path);
        (void)m->volumesOfDisk(path);
        ++n;
    }
    (void)m->volumes();
    return n;
}

}  // namespace kfuzz
