// The machine the platform layer runs on: the one a program installed, else the Linux
// machine. Which one a program runs on is its main's choice (the front ends take
// simulated drives when started for them); the platform layer reads no environment.
#include "ssdcore/platform/machine.h"

namespace kplatform {
namespace {

std::unique_ptr<Machine> g_machine;

}  // namespace

Machine& machine() {
    if (!g_machine) g_machine = makeLinuxMachine();
    return *g_machine;
}

void setMachine(std::unique_ptr<Machine> m) { g_machine = std::move(m); }

}  // namespace kplatform
