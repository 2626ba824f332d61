// The package reader over an open stream, so that in-memory packages (fuzzing,
// tests) take the same path as files. LibPkg_getFirmwareFile opens the file and
// calls this; `packageName` is only used in log lines.
#pragma once

#include <cstdio>

#include "libnet/LibPkg.h"

int LibPkg_readFirmwareStream(std::FILE* package, const char* packageName, const char* entryName,
                              uint8_t** data, int* size, ProgressCallback progress, LogCallback log);
