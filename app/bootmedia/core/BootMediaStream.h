// The boot media build's streaming steps: the initramfs goes from the live image
// through the rebuild into a file and from there onto the medium, never held whole.
// buildBootMedia runs them; the benchmark times them beside xorriso.
#pragma once

#include "common/log_callback.h"

namespace bootmedia {

// A file without a name in $TMPDIR (else /tmp), open for reading and writing and gone
// once closed; -1 with errno when none can be made.
int anonymousFile();

// The member boot/core.gz of the ISO image at isoPath written to fd as it is read.
// False as extractCoreImage.
bool extractCoreImageTo(const char* isoPath, int fd, LogCallback log);

// rebuildCoreImage with the initramfs read from the ISO image at isoPath as it goes,
// and the new one written to fd. False as extractCoreImage and rebuildCoreImage.
bool rebuildCoreImageFromIso(const char* isoPath, const char* updaterPath, const char* arguments,
                             const char* packagePath, int fd, LogCallback log);

// writeBootIso with the new initramfs read from the regular file fd (all of it, from
// its start).
bool writeBootIsoFrom(const char* sourcePath, const char* outputPath, int fd, LogCallback log);

}  // namespace bootmedia
