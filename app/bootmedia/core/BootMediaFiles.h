// The three files a boot medium is built from, written for one build into a private
// directory (mkdtemp, mode 0700, named with the owner's pid) so that nobody else can
// plant or swap them, and removed with it after the build.
#pragma once

#include <cstdint>
#include <string>

#include "common/log_callback.h"

namespace bootmedia {

struct BootMediaFiles {
    std::string directory;  // the private directory; empty when none was made
    std::string package;    // <directory>/FW.pkg
    std::string coreIso;    // <directory>/Core.iso
    std::string updater;    // <directory>/flarn
};

struct BootMediaInputs {
    const uint8_t* image = nullptr;  // the firmware image
    int imageLength = 0;
    const uint8_t* coreIso = nullptr;  // the live system image
    int coreIsoLength = 0;
    const uint8_t* updater = nullptr;  // the updater program
    int updaterLength = 0;
    const char* entryName = "";  // the package entry: the update target's name
};

// Makes the directory under tempRoot and writes "Core.iso", "flarn" (0755) and
// "FW.pkg" (a one-entry package named entryName). True only when all three were
// written; after a failure nothing is left and *out is empty.
bool writeBootMediaFiles(const std::string& tempRoot, const BootMediaInputs& in, BootMediaFiles* out, LogCallback log);

// Removes the three files and the directory; nothing when files.directory is empty.
void removeBootMediaFiles(BootMediaFiles* files);

// Removes the directories under tempRoot that earlier runs made and left when they were
// killed (their process is gone), with the three files in them. writeBootMediaFiles
// calls it first.
void removeStaleBootMediaFiles(const std::string& tempRoot);

// TMPDIR when set and absolute, else /tmp.
std::string systemTempRoot();

}  // namespace bootmedia
