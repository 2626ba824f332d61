// libFuzzer target for the package reader and cipher (see package_entry.h).
#include "fuzz/package_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (kfuzz::packageReadOne(data, size) < 0) __builtin_trap();
    return 0;
}
