// A package or raw image the user chose, checked against its detached signature
// (FILE.sig beside it, written by `kestrum-catalog sign-file`) before anything parses it.
//
// The file is read once into memory and the check and the package reader both work
// on that copy, so the file cannot be changed between the two. Without a signature
// file the content is used and said to be unsigned; a signature file that does not
// vouch for the bytes (another key, another file, a changed byte) refuses it.
#pragma once

#include <cstdint>
#include <string>

#include "common/log_callback.h"

namespace kops {

struct LocalContent {
    LocalContent() = default;
    ~LocalContent();
    LocalContent(const LocalContent&) = delete;
    LocalContent& operator=(const LocalContent&) = delete;

    uint8_t* data = nullptr;  // C allocator, owned until taken
    int length = 0;
    bool isSigned = false;    // a trusted signature vouched for the bytes
    std::string refusal;      // why it was refused (with the file's name), else empty

    // Hands the buffer to the caller (who frees it with free()).
    uint8_t* take();
};

// 0 when the file was read (signed, or without a signature file); -1 when it cannot be
// read (not a regular file, larger than 2 GiB, a short read); a LibNetContentResult
// when FILE.sig is there and does not vouch for the file (out->refusal says why).
int readLocalContent(const std::string& path, LocalContent* out, LogCallback log);

// The package entry `name` out of the package in `file` (as LibPkg_getFirmwareFile
// reads it from a file), decrypted in the file's own buffer, which becomes the image:
// *image receives it (the caller frees it, also on a failure) and file is emptied.
int readPackageEntry(LocalContent& file, const std::string& path, const char* name, uint8_t** image, int* size,
                     LogCallback log);

// The note that the confirmation of an update from an unsigned file carries.
constexpr const char* kUnsignedFileWarning = "WARNING: this file has no signature (FILE.sig); it cannot be checked.";

}  // namespace kops
