// The Linux machine with its file-system roots made explicit, so that the sysfs and
// mountinfo logic can be tested over a fake tree. makeLinuxMachine() is this with
// "/sys", "/proc" and "/dev".
#pragma once

#include <memory>
#include <string>

#include "ssdcore/platform/machine.h"

namespace kplatform {

std::unique_ptr<Machine> makeLinuxMachineAt(std::string sysRoot, std::string procRoot, std::string devRoot);

}  // namespace kplatform
