// The signed manifest of an update-server directory, as the content tool writes it.
//
// It lists every resource the update server answers with from that directory: the
// files under firmware/ and bootmedia/, the firmware information answer of every
// release in catalog.json (and of "latest"), and the folder listing of every folder
// under firmware/, each with its size and SHA-256 (libnet/Manifest.h).
#pragma once

#include <cstdint>
#include <string>

#include "libnet/ContentCrypto.h"
#include "libnet/Manifest.h"

namespace kserver {

// The entries of root's content (no sequence or time set). False with a reason when a
// file cannot be read or has a name the manifest cannot hold.
bool buildManifest(const std::string& root, kcontent::Manifest* out, std::string* error);

struct SignOptions {
    uint64_t sequence = 0;  // 0: one above the manifest there, and at least the time now
    int64_t created = 0;    // 0: now
};

// Builds, signs and writes root/manifest and root/manifest.sig (each through a
// temporary file and a rename). *written receives the manifest.
bool signContent(const std::string& root, const kcontent::PrivateKey& key, const SignOptions& options,
                 kcontent::Manifest* written, std::string* error);

// Writes file + ".sig": a manifest of the one file, named after its base name, and
// the signature over it.
bool signFile(const std::string& file, const kcontent::PrivateKey& key, std::string* error);

// True when path lies inside root (both resolved), so that the content tool keeps
// private keys out of the served tree.
bool insideTree(const std::string& root, const std::string& path);

}  // namespace kserver
