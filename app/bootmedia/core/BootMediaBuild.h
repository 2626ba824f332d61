// Boot media for a drive that runs the system: the live system's initramfs is rebuilt
// with the updater, the firmware package and a start line in its login profile, then
// written as a new El Torito ISO image or unpacked onto a mounted FAT stick that is
// made bootable. Qt-free: the worker, the tests, the fuzz target and the benchmark
// call these directly. Buffers come from the C allocator and belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/log_callback.h"

// What the worker gets, by copy. All text fields are NUL-terminated 8-bit text.
struct BootMediaRequest {
    int kind;               // 0 ISO file, 1 USB stick
    char target[500];       // ISO output path, or the stick's mount point
    char coreIsoPath[500];  // the downloaded live system image
    char updaterPath[500];  // the downloaded updater program
    char packagePath[500];  // the firmware package written for the medium
    char serial[500];       // the drive's serial number as the drive record holds it
};
static_assert(sizeof(BootMediaRequest) == 2504, "BootMediaRequest keeps its 2504-byte layout");

// Percentage 0..100; returns 1 to go on.
typedef int (*BootMediaProgress)(float percent, void* context);

namespace bootmedia {

constexpr const char* kCoreMember = "boot/core.gz";
constexpr const char* kProfileMember = "home/tc/.profile";
constexpr const char* kIsoBootOptions =
    "boot-type=no-emulation,boot=boot/isolinux/isolinux.bin,boot-catalog=boot/isolinux/boot.cat,"
    "boot-load-size=4,boot-info-table";
constexpr int kIsoReadBlock = 10490;  // block size of the live image reader
// The rebuilt initramfs (and the one read from the image) may grow to this size; a
// larger one is refused rather than cut.
constexpr std::size_t kMaxInitramfs = 512u << 20;

// The text as one shell word: in single quotes, each embedded quote closed, escaped and
// reopened, so that "$(", ";" or quotes in it stay plain text.
std::string shellQuote(const std::string& text);

// "-fwupd -pkg /etc/FW.pkg -serial " and the serial as one shell word.
std::string startArguments(const std::string& serial);

}  // namespace bootmedia

// The member "boot/core.gz" of the ISO image at isoPath, whole, into *data (new C
// buffer) and *length. The name is compared exactly. False when the image cannot be
// read, the member is missing, or it passes bootmedia::kMaxInitramfs.
bool extractCoreImage(const char* isoPath, uint8_t** data, std::size_t* length, LogCallback log);

// The initramfs (gzip cpio) in data/length copied member by member into a new gzip
// cpio newc archive (*out, *outLength, a new C buffer): "home/tc/.profile" gets the
// line "sudo /usr/bin/<updater name>  <arguments>\n" appended; the updater is added as
// usr/bin/<name> (0755) and, when packagePath is given, the package as etc/<name>
// (0644), both owned by 0:0. False without a profile, with an unreadable archive or
// file, or when the result passes bootmedia::kMaxInitramfs; *out is then null.
bool rebuildCoreImage(const uint8_t* data, std::size_t length, const char* updaterPath, const char* arguments,
                      const char* packagePath, uint8_t** out, std::size_t* outLength, LogCallback log);

// The ISO image at sourcePath copied entry by entry into a new El Torito image at
// outputPath (bootmedia::kIsoBootOptions), "boot/core.gz" replaced by the new initramfs.
// The image is written to a new file beside outputPath (O_EXCL) and renamed over it
// only when whole; after a failure outputPath is as it was and no temporary file is left.
bool writeBootIso(const char* sourcePath, const char* outputPath, const uint8_t* initramfs, std::size_t length,
                  LogCallback log);

// Unpacks the ISO image at sourcePath below the directory mountPoint (every path is
// resolved beneath it, links included: absolute names, "..", links whose resolution
// leaves it, device nodes, FIFOs and sockets are refused), replaces
// boot/core.gz, moves boot/isolinux to boot/syslinux (isolinux.cfg as syslinux.cfg)
// and makes the stick bootable (bootmedia::makeStickBootable).
bool writeBootUsb(const char* sourcePath, const char* mountPoint, const uint8_t* initramfs, std::size_t length,
                  LogCallback log);

namespace bootmedia {

// Why an ISO image cannot be written at path, or "" when it can: the path must name a
// regular file or nothing, in an existing folder. A link, a folder, a device or a FIFO
// is refused, so that callers can say so before anything is downloaded.
std::string isoTargetRefusal(const char* path);

// Only the unpacking and the replacement of writeBootUsb (steps before the stick is
// made bootable); the tests of hostile images and the fuzz target use it on a plain
// directory.
bool unpackLiveImage(const char* sourcePath, const char* directory, const uint8_t* initramfs, std::size_t length,
                     LogCallback log);

}  // namespace bootmedia

// Extract, rebuild with the start line, write the medium; progress 30, 60, 100.
bool buildBootMedia(const BootMediaRequest& request, BootMediaProgress progress, void* context, LogCallback log);
