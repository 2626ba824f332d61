// UEFI boot for the media: GRUB's EFI image from Debian's grub-efi-amd64-bin (made with
// grub-mkstandalone) starts the same kernel and initramfs as SYSLINUX, with a grub.cfg
// made from the live image's isolinux.cfg. The ISO carries it in a FAT image (the EFI
// System Partition) named by a second El Torito entry and by the second partition of a
// hybrid MBR, so that the image boots as a CD and, written to a disk, as a USB disk
// under BIOS and UEFI; a stick carries EFI/BOOT/BOOTX64.EFI beside SYSLINUX.
#pragma once

#include <cstdint>
#include <string>

#include "common/log_callback.h"

namespace bootmedia {

constexpr const char* kGrubMkstandalone = "/usr/bin/grub-mkstandalone";
constexpr const char* kGrubEfiModules = "/usr/lib/grub/x86_64-efi";
constexpr const char* kIsoHybridMbr = "/usr/lib/ISOLINUX/isohdpfx.bin";  // syslinux's MBR for hybrid ISOs
constexpr const char* kMkfsVfat = "/sbin/mkfs.vfat";
constexpr const char* kMmd = "/usr/bin/mmd";
constexpr const char* kMcopy = "/usr/bin/mcopy";

constexpr const char* kIsolinuxConfigMember = "boot/isolinux/isolinux.cfg";
constexpr const char* kGrubConfigMember = "boot/grub/grub.cfg";
constexpr const char* kEfiImageMember = "boot/efi.img";
constexpr const char* kEfiLoaderMember = "EFI/BOOT/BOOTX64.EFI";

// The grub.cfg that boots the default label of an isolinux.cfg (its kernel, its
// initrd= and the other arguments); "" when the text has no such label.
std::string grubConfigFromIsolinux(const std::string& isolinuxCfg);

// The loader and its ESP image, made in a private folder that goes with the object.
class EfiFiles {
public:
    EfiFiles() = default;
    EfiFiles(const EfiFiles&) = delete;
    EfiFiles& operator=(const EfiFiles&) = delete;
    ~EfiFiles();
    // BOOTX64.EFI (grub-mkstandalone), which a stick takes as it is; false, with the
    // reason logged, when a tool is missing or fails.
    bool makeLoader(LogCallback log);
    // The loader and efi.img (a FAT image holding it), for the ISO.
    bool make(LogCallback log);
    const std::string& loader() const { return loader_; }
    const std::string& espImage() const { return image_; }

private:
    std::string dir_, loader_, image_, config_;
};

// In the ISO image open at fd: a second El Torito entry (platform EFI, no emulation)
// for the member boot/efi.img, and an MBR with syslinux's hybrid code pointing at the
// BIOS boot image, partition 1 (bootable, empty type) over the image and partition 2
// (type 0xEF) over efi.img. False when the image lacks the catalog or the member.
bool addEfiEntryAndHybridMbr(int fd, LogCallback log);

}  // namespace bootmedia
