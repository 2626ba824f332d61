// libFuzzer target: see settings_entry.h.
#include "fuzz/settings_entry.h"

// Traps on a negative settingsOne result, which includes an unwritable settings file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (kfuzz::settingsOne(data, size) < 0) __builtin_trap();
    return 0;
}
