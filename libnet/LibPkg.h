// Firmware package files: reader (LibPkg_*), one-image writer and the package cipher.
//
// A package is a 4-byte little-endian entry-table length H, H / 512 encrypted
// 512-byte entries (name[256], offset, stored size, actual size, zero filler), then
// the data area; each image lies at 4 + H + its offset, encrypted on its own.
// The cipher is AES-128 CBC restarted from the same IV every `interval` bytes (256
// for packages). Package key and IV come from the settings place ("libpkg.key",
// "libpkg.iv"); they are never logged.
//
// Plain functions: no exceptions, no output; logging only through the LogCallback
// (null = silent), progress through the ProgressCallback (null = no reports).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/log_callback.h"
#include "libnet/FirmwareInfo.h"

// Percentage 0..100 of the running operation (-1: transfer of unknown size).
typedef void (*ProgressCallback)(float percent);

// Results of LibPkg_getFirmwareFile.
enum LibPkgResult : int {
    LIBPKG_SUCCESS = 0,
    LIBPKG_BAD_PACKAGE = 2,   // "Bad package file"
    LIBPKG_NOT_FOUND = 3,     // "Firmware/BIOS update not found in package"
    LIBPKG_READ_ERROR = 4,    // "Could not read package file"
};

// Results of writeFirmwarePackage.
enum LibPkgWriteResult : int {
    LIBPKG_WRITE_OK = 0,
    LIBPKG_WRITE_CREATE_FAILED = -1,  // file not created (also: bad arguments, unusable key setting)
    LIBPKG_WRITE_ENTRY_FAILED = -2,   // entry not written in full
    LIBPKG_WRITE_DATA_FAILED = -3,    // data not written in full
};

constexpr uint32_t kLibPkgInterval = 256;      // restart interval of the package cipher
constexpr std::size_t kLibPkgEntrySize = 512;  // one PackageEntry
constexpr uint32_t kLibPkgMinImageSize = 65536;  // smaller images count as not found

// Restart interval that never restarts (plain CBC from the IV): the folder listing.
constexpr uint32_t kLibPkgNoRestart = 0xFFFFFFFFu;

// AES-128-CBC over `length` bytes of `buffer` in place, the chain restarting from
// `iv` at every block position that is a multiple of `interval` (0 = never after
// position 0). key: 16 bytes; iv: 16 bytes; keyBits must be 128. Only whole 16-byte
// blocks are processed; a trailing partial block is left as it is.
// Returns 0, or -1 (nothing changed) for keyBits other than 128 or a null pointer.
int LibPkg_encryptBuffer(const uint8_t* key, const uint8_t* iv, int keyBits, uint32_t interval,
                         uint8_t* buffer, std::size_t length);
// The inverse of LibPkg_encryptBuffer, in place, without a second buffer.
int LibPkg_decryptBuffer(const uint8_t* key, const uint8_t* iv, int keyBits, uint32_t interval,
                         uint8_t* buffer, std::size_t length);

// Nothing to set up or release; kept so callers bracket each read. init returns 0.
int LibPkg_init(LogCallback log);
void LibPkg_cleanup(LogCallback log);

// Reads the image named request->name out of the package file request->dir.
// *data: a C-allocator buffer (realloc'ed from the pointer it holds, may be null) that
// the caller frees, also after a failure; *size: the image's actual size in bytes.
// Returns a LibPkgResult. Images of 65535 bytes or less give LIBPKG_NOT_FOUND.
int LibPkg_getFirmwareFile(const FirmwareInfo* request, uint8_t** data, int* size,
                           ProgressCallback progress, LogCallback log);

// The user message for a LibPkg_getFirmwareFile result, or null for other codes.
const char* LibPkg_errorString(int code);

// Writes a package of one entry `name` (cut to 255 characters) holding `length`
// bytes of `data` to `path` (created or truncated). A failed write leaves no file.
// Returns a LibPkgWriteResult.
int writeFirmwarePackage(const uint8_t* data, int length, const char* name, const char* path);
