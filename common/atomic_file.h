// Replacing a file so that a reader sees the old contents or the new, never a part,
// and a link planted beside it is never followed: the data goes to a fresh file of
// our own in the same folder (mkostemp: a new name, O_EXCL, mode 0600 until set),
// is synced, and is renamed over the target. A failed write leaves the target as
// it was and removes the temporary file.
#pragma once

#include <sys/types.h>

#include <string>

namespace kfile {

// False with *error (when given) naming the file and the reason.
bool writeFileAtomically(const std::string& path, const std::string& data, mode_t mode = 0600,
                         std::string* error = nullptr);

}  // namespace kfile
