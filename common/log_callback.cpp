// The do-nothing log callback.
#include "common/log_callback.h"

namespace klog {

void silent(int, const char*, ...) {}

}  // namespace klog
