// libFuzzer target: see manifest_entry.h.
#include "fuzz/manifest_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A negative result is a broken promise; the trap reports it.
    if (kfuzz::manifestOne(data, size) < 0) __builtin_trap();
    return 0;
}
