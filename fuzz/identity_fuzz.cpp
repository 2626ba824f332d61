// libFuzzer target: see identity_entry.h.
#include "fuzz/identity_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The trap turns a broken contract into a crash that libFuzzer records.
    if (kfuzz::identityOne(data, size) < 0) __builtin_trap();
    return 0;
}
