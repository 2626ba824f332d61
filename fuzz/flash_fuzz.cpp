// libFuzzer target: see flash_entry.h.
#include "fuzz/flash_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (kfuzz::flashOne(data, size) < 0) __builtin_trap();
    return 0;
}
