// The demo's live system image ("bootmedia/Core.iso"): a Debian kernel booted by
// isolinux from an El Torito ISO 9660 image, and the initramfs "boot/core.gz" (gzip
// cpio newc) holding busybox, an init that loads the disk drivers and runs the login
// profile "home/tc/.profile", a "sudo" that runs its arguments, the kernel modules, and
// any further files (the updater's shared libraries). Extra kernel arguments reach the
// init, and so the updater, as environment variables ("NAME=value").
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kserver {

struct LiveSystemParts {
    std::string kernel;        // a bzImage (boot/vmlinuz)
    std::string busybox;       // a static busybox
    std::string modules;       // a cpio (any filter) of lib/modules/<release>/, may be empty
    std::string isolinuxBin;   // Debian's isolinux.bin
    std::string ldlinux;       // the ldlinux.c32 that isolinux.bin loads
    std::vector<std::pair<std::string, std::string>> files;  // host path, path in the initramfs
    std::string kernelArguments;  // appended to the boot loader's kernel command line
};

// Writes the image to out; false with *error set.
bool writeLiveSystem(const LiveSystemParts& parts, const std::string& out, std::string* error);

}  // namespace kserver
