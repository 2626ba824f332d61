// The diagnostic log callback every drive-core and update-service routine takes last.
//
// level: 0 errors and facts a support log must hold, 1 warnings, 2 detail, 3 trace.
// A null callback means silent: routines call logOrSilent(log) and use the result.
#pragma once

typedef void (*LogCallback)(int level, const char* format, ...);

namespace klog {

// Does nothing; stands in for a null LogCallback.
void silent(int level, const char* format, ...);

inline LogCallback orSilent(LogCallback log) { return log ? log : &silent; }

}  // namespace klog
