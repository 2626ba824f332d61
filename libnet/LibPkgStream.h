// The package reader over an open stream, so that in-memory packages (fuzzing,
// tests) take the same path as files. LibPkg_getFirmwareFile opens the file and
// calls this; `packageName` is only used in log lines.
#pragma once

#include <cstdio>

#include "libnet/LibPkg.h"

int LibPkg_readFirmwareStream(std::FILE* package, const char* packageName, const char* entryName,
                              uint8_t** data, int* size, ProgressCallback progress, LogCallback log);

// The reader over a package held in memory, decrypting the image where it lies:
// *imageOffset and *size say where it is in `package` afterwards. The same results
// and checks as the stream reader; the rest of the buffer is left as it was.
int LibPkg_readFirmwareInPlace(uint8_t* package, std::size_t length, const char* packageName, const char* entryName,
                               std::size_t* imageOffset, int* size, LogCallback log);
