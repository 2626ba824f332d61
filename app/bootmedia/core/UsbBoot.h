// Makes an unpacked stick bootable with Debian's SYSLINUX tools: extlinux installs the
// loader into boot/syslinux of the mounted FAT volume, and, for a volume in a
// partition, the disk gets SYSLINUX's MBR code and that partition the boot flag (as
// the syslinux package's documentation says: mbr.bin into the first 440 bytes).
#pragma once

#include <string>
#include <vector>

#include "common/log_callback.h"

namespace bootmedia {

// The syslinux MBR code of Debian's syslinux-common.
constexpr const char* kSyslinuxMbr = "/usr/lib/syslinux/mbr/mbr.bin";

// Runs program with argv (argv[0] included) as a child, without a shell; its exit
// status, or -1 when it could not be started or did not exit normally.
int runProgram(const std::string& program, const std::vector<std::string>& argv);

// The first of the usual places that holds an executable extlinux, or "".
std::string findExtlinux();

// Writes the first 440 bytes of mbrCodePath over the MBR of the disk (device or image
// file) and sets the boot flag of primary partition `partition` (1 to 4), clearing the
// others. Refuses a disk without an MBR signature and a GPT protective MBR.
bool writeMbrBootCode(const std::string& diskPath, int partition, const std::string& mbrCodePath, LogCallback log);

// extlinux --install <mountPoint>/boot/syslinux, then the MBR code and boot flag when the
// volume is a partition. False when the mount point is not a mounted volume, the
// installer is missing or exits with a status other than 0, or the MBR is refused.
bool makeStickBootable(const char* mountPoint, LogCallback log);

}  // namespace bootmedia
