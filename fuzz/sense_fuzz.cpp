// libFuzzer target: see sense_entry.h.
#include "fuzz/sense_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (kfuzz::senseOne(data, size) < 0) __builtin_trap();
    return 0;
}
