// libFuzzer target: see catalog_entry.h.
#include "fuzz/catalog_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (kfuzz::catalogOne(data, size) < 0) __builtin_trap();
    return 0;
}
