// What a boot medium carries so that its updater can trust the package before it sends
// anything to a drive. Beside the package (etc/FW.pkg on the medium):
//   FW.pkg.entries       a manifest text (libnet/Manifest.h) with exactly three entries,
//                        in this order: the package as it was built, the firmware image
//                        inside it under its name on the update server, the updater
//   FW.pkg.manifest      the update server's signed manifest, as the builder checked it,
//   FW.pkg.manifest.sig  and its 64 signature bytes (both only for signed content)
// and the keys the builder trusted as etc/kestrum/keys.d/medium.pub, where the
// updater's trusted keys are read on the live system.
//
// The updater checks the package bytes against the first entry, the image it decrypts
// from them against the second, and (signed content) both entries against the signed
// manifest; so what reaches the drive is what the update server signed. Content that
// was used unsigned (update.require_signature off) gets the record without the
// manifest: the package is still checked against it, and the updater says that the
// medium is unsigned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/log_callback.h"
#include "libnet/ContentCrypto.h"

namespace bootmedia {

constexpr const char* kRecordSuffix = ".entries";
constexpr const char* kManifestSuffix = ".manifest";
constexpr const char* kSignatureSuffix = ".manifest.sig";
constexpr const char* kMediumKeysFile = "medium.pub";  // beside the package while the medium is built
constexpr const char* kMediumKeysMember = "etc/kestrum/keys.d/medium.pub";
constexpr const char* kUpdaterEntry = "bootmedia/flarn";

// The update server's manifest as the client checked it, and the keys it trusted.
struct SignedContent {
    std::string manifest;
    kcontent::Signature signature{};
    std::vector<kcontent::PublicKey> keys;
};

// What the record describes: the image and updater bytes and their names on the server.
struct RecordInputs {
    const uint8_t* image = nullptr;
    std::size_t imageLength = 0;
    std::string imageEntry;  // "firmware/DIR/NAME"; NAME is the package entry's name
    const uint8_t* updater = nullptr;
    std::size_t updaterLength = 0;
    std::string updaterEntry = kUpdaterEntry;
    const SignedContent* signedContent = nullptr;  // null: the content was used unsigned
};

// Writes the record for the package at packagePath (read back and hashed) and, for
// signed content, the manifest, its signature and the keys file beside it (new files,
// O_EXCL). Signed content must list the image and the updater with these very bytes.
// False with *error set; the caller removes what was written.
bool writeMediumRecord(const std::string& packagePath, const RecordInputs& in, std::string* error);

// The files writeMediumRecord may write beside packagePath, for removal.
std::vector<std::string> mediumRecordFiles(const std::string& packagePath);

struct MediumCheck {
    bool ok = false;
    bool isSigned = false;  // the update server's signed manifest vouches for the package
    std::string refusal;    // the file and the reason, when not ok
};

// The updater's check of the medium's package for the package entry entryName (the
// drive's configuration): record, package bytes, decrypted image, and the signed
// manifest with the trusted keys when the medium carries one. Reads only bounded
// regular files and never follows a link at the last component.
MediumCheck checkMediumPackage(const std::string& packagePath, const std::string& entryName, LogCallback log);

}  // namespace bootmedia
