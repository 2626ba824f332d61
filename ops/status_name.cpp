// Status names from their table.
#include "ops/status_name.h"

#include "ssdcore/SSDStatus.h"

namespace kops {

const char* statusName(int status) {
    switch (status) {
#define STATUS_NAME(code, name) \
    case code: return name;
#include "ops/status_names.def"
#undef STATUS_NAME
    }
    return nullptr;
}

}  // namespace kops
