// libFuzzer target: see fleet_entry.h.
#include "fuzz/fleet_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (kfuzz::fleetOne(data, size) < 0) __builtin_trap();
    return 0;
}
