// The log callback of the fuzz entries: formats every line, so that an argument that
// does not fit its format is caught by the sanitizers, and prints nothing.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace kfuzz {

__attribute__((format(printf, 2, 3))) inline void formattingLog(int, const char* format, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
}

}  // namespace kfuzz
