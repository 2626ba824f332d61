// The package reader over an open stream, so that in-memory packages (fuzzing,
// tests) take the same path as files. LibPkg_getFirmwareFile opens the file and
// calls this; `packageName` is only used in log lines.
#pragma once

#include <cstdio>

#include "libnet/LibPkg.h"

int LibPkg_readFirmwareStream(std::FILE* package, const char* packageName, const char* entryName,
                              uint8_t** data, int* size, ProgressCallback progress, LogCallback log);

// The reader over a package held in memory, without a second buffer: the image is
// decrypted into the front of `package` (*size bytes at offset 0 afterwards; what
// follows them is no longer the package). The same results and checks as the stream
// reader; on a result other than success or LIBPKG_NOT_FOUND the buffer is unchanged.
int LibPkg_readFirmwareInPlace(uint8_t* package, std::size_t length, const char* packageName, const char* entryName,
                               int* size, LogCallback log);
