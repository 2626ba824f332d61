// Simulated drives for tests: a fleet installed as the platform layer's machine (the
// test's own "main choice"), a fleet file for a child process, or no drives at all for
// a test that must never reach a real device.
#pragma once

#include <memory>
#include <string>

#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/sim_machine.h"

namespace ktest {

// {"timeScale": timeScale, "drives": drivesJson}: a fleet whose waits pass quickly.
std::string fleetJson(const std::string& drivesJson, double timeScale = 0.001);

// Loads the fleet (the whole JSON document) into a simulator; null with *error.
std::unique_ptr<ksim::SimMachine> loadFleet(const std::string& fleet, std::string* error);

// Installs the fleet as the machine and returns its simulator (owned by the machine),
// or null with *error. A test that watches the simulator through a ForwardingMachine
// builds it on loadFleet and installs it itself.
ksim::SimMachine* installFleet(const std::string& fleet, std::string* error);

// Installs a machine without drives.
void installNoDrives();

// Restores the platform layer's default machine (the running kernel's).
void uninstallMachine();

}  // namespace ktest
