// The symbolic name of a drive-core status code, for JSON output and journal records.
#pragma once

namespace kops {

// "success", "driveFrozen" ...; null for a number the drive core never returns.
const char* statusName(int status);

}  // namespace kops
