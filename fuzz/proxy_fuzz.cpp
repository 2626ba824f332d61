// libFuzzer target: see proxy_entry.h.
#include <QApplication>

#include "fuzz/proxy_entry.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Must precede the QApplication, which picks its platform plugin on construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static, so it outlives this call and is there for proxyOne's dialog.
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (kfuzz::proxyOne(data, size) < 0) __builtin_trap();
    return 0;
}
