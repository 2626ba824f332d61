// The machine of a program started for simulated drives: its main names the fleet file
// (the front ends take it from $KESTRUM_SIM_FLEET) and installs what this returns. The
// drive core itself never looks for a fleet.
#pragma once

#include <memory>
#include <string>

#include "ssdcore/platform/machine.h"

namespace ksim {

// A machine without drives: nothing lists, nothing opens. Stands in where simulated
// drives were asked for and none can be had, and in tests that must never reach a
// real device.
std::unique_ptr<kplatform::Machine> makeNoDrivesMachine();

// The fleet file's simulated machine. When the file cannot be loaded, *error says why
// and the machine has no drives: a program started for simulated drives never falls
// back to the real ones.
std::unique_ptr<kplatform::Machine> fleetMachine(const std::string& fleetPath, std::string* error);

}  // namespace ksim
