// Placeholder until the simulated machine lands: no fleet can be loaded yet.
#include "ssdcore/platform/sim/sim_machine.h"

namespace ksim {

std::unique_ptr<kplatform::Machine> loadFleetFile(const std::string&, std::string* error) {
    if (error) *error = "the simulator is not built yet";
    return nullptr;
}

std::unique_ptr<kplatform::Machine> loadFleetString(const std::string&, std::string* error) {
    if (error) *error = "the simulator is not built yet";
    return nullptr;
}

}  // namespace ksim
