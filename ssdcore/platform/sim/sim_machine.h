// Entry points of the simulated machine (see platform/machine.h).
#pragma once

#include <memory>
#include <string>

#include "ssdcore/platform/machine.h"

namespace ksim {

// Loads a fleet file (JSON). Null with *error set when it cannot be read.
// Mutable drive state persists in a state file beside it.
std::unique_ptr<kplatform::Machine> loadFleetFile(const std::string& path, std::string* error);

// Loads a fleet from a JSON string (tests); state is kept in memory only.
std::unique_ptr<kplatform::Machine> loadFleetString(const std::string& json, std::string* error);

}  // namespace ksim
