// The three files a boot medium is built from, written for one build into a private
// directory (mkdtemp, mode 0700, named with the owner's pid) so that nobody else can
// plant or swap them, and removed with it after the build.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "app/bootmedia/core/MediumRecord.h"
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
    // The image's name on the update server ("firmware/DIR/NAME"); empty: "firmware/"
    // and entryName.
    std::string imageEntryName;
    const SignedContent* signedContent = nullptr;  // null when the content was used unsigned
};

// Makes the directory under tempRoot and writes "Core.iso", "flarn" (0755),
// "FW.pkg" (a one-entry package named entryName) and the package's record beside it
// (MediumRecord.h), which the builder puts on the medium. True only when all were
// written; after a failure nothing is left and *out is empty.
bool writeBootMediaFiles(const std::string& tempRoot, const BootMediaInputs& in, BootMediaFiles* out, LogCallback log);

// Removes the files and the directory; nothing when files.directory is empty.
void removeBootMediaFiles(BootMediaFiles* files);

// Removes the directories under tempRoot that earlier runs made and left when they were
// killed (their process is gone), with the files in them. writeBootMediaFiles
// calls it first.
void removeStaleBootMediaFiles(const std::string& tempRoot);

// A mkdtemp/mkostemp template that names the run: prefix, our pid, "-XXXXXX".
std::string ownedTempName(const std::string& prefix);

enum class StaleKind { File, Folder };

// Removes from folder what runs that were killed left there: entries named like
// ownedTempName(prefix) whose pid no process has, owned by the effective user, of the
// given kind (never a link). A folder loses only the named files and is removed when
// that empties it. Entries of live processes, other users and other names stay.
void removeStaleEntries(const std::string& folder, const std::string& prefix, StaleKind kind,
                        std::span<const char* const> files = {});

// For the tests that kill a run at a known point: when KESTRUM_FAULT_PAUSE names the
// point, says so on stderr and waits there until a signal ends the process.
void faultPause(const char* point);

// TMPDIR when set and absolute, else /tmp.
std::string systemTempRoot();

}  // namespace bootmedia
