// libFuzzer target: see bootmedia_entry.h.
#include "fuzz/bootmedia_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The trap makes libFuzzer record a broken invariant as a crash.
    if (kfuzz::bootMediaOne(data, size) < 0) __builtin_trap();
    return 0;
}
