// libFuzzer target: see fwimage_entry.h.
#include "fuzz/fwimage_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (kfuzz::fwImageOne(data, size) < 0) __builtin_trap();
    return 0;
}
