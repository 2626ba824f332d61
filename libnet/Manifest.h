// The manifest of an update server's content, and the detached signature of a file.
//
// A manifest is text, one record per line, each line ending in "\n":
//   kestrum-manifest 1
//   sequence N        (decimal, grows with every publication; guards against rollback)
//   created T         (seconds since 1970, UTC)
//   file SIZE SHA256 NAME   (one per served resource, names unique)
// NAME is what the client asks for without the leading '/': "firmware/tools.xml",
// "firmware/fum.php?d=DIR&f=TARGET", "firmware/flood.php?d=DIR", "firmware/DIR/NAME",
// "bootmedia/Core.iso". The server serves it as /manifest with its Ed25519 signature,
// 64 raw bytes, as /manifest.sig.
//
// A detached signature FILE.sig is a manifest with the one entry of FILE followed by
// the 64 signature bytes over that manifest text.
//
// The parser takes bytes from anywhere: every size has a bound and nothing is
// assumed about the text beyond what it checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libnet/ContentCrypto.h"

namespace kcontent {

constexpr std::size_t kMaxManifestSize = 8u << 20;  // bytes
constexpr std::size_t kMaxManifestEntries = 65536;
constexpr std::size_t kMaxEntryName = 1024;          // bytes
constexpr uint64_t kMaxEntrySize = 0x7fffffff;       // bodies are handed out with int lengths
constexpr std::size_t kSignatureSize = 64;

struct ManifestEntry {
    std::string name;
    uint64_t size = 0;
    Digest sha256{};
};

struct Manifest {
    uint64_t sequence = 0;
    int64_t created = 0;
    std::vector<ManifestEntry> entries;

    const ManifestEntry* find(const std::string& name) const;
};

// A name the manifest can hold: 1 to kMaxEntryName bytes of printable ASCII, no blank.
bool validEntryName(const std::string& name);

// Parses the text. False, with the reason in *error, for anything not in the form above.
bool parseManifest(const uint8_t* data, std::size_t size, Manifest* out, std::string* error);
// The text of a manifest (entries in the order given). Names must be valid.
std::string formatManifest(const Manifest& manifest);

// Why a body does not match its entry, or empty when it does.
std::string entryMismatch(const ManifestEntry& entry, const uint8_t* data, std::size_t size);
// The same for a body hashed already.
std::string entryMismatch(const ManifestEntry& entry, uint64_t size, const Digest& digest);

// Splits a detached signature file into its manifest text and signature. False when
// it is too short or too long to be one.
bool splitSignedFile(const std::string& file, std::string* manifestText, Signature* sig);

}  // namespace kcontent
