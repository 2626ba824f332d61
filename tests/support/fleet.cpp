// Simulated drives for tests.
#include "tests/support/fleet.h"

#include <cstdio>

#include "ssdcore/platform/sim/fleet_machine.h"

namespace ktest {

std::string fleetJson(const std::string& drivesJson, double timeScale) {
    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", timeScale);
    return std::string(R"({"timeScale": )") + scale + R"(, "drives": )" + drivesJson + "}";
}

std::unique_ptr<ksim::SimMachine> loadFleet(const std::string& fleet, std::string* error) {
    std::string why;
    auto sim = ksim::loadSimFleetString(fleet, &why);
    if (!sim && error) *error = why;
    return sim;
}

ksim::SimMachine* installFleet(const std::string& fleet, std::string* error) {
    auto sim = loadFleet(fleet, error);
    ksim::SimMachine* out = sim.get();
    if (sim) kplatform::setMachine(std::move(sim));
    return out;
}

void installNoDrives() { kplatform::setMachine(ksim::makeNoDrivesMachine()); }

void uninstallMachine() { kplatform::setMachine(nullptr); }

}  // namespace ktest
