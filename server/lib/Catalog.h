// The update server's catalog: per target name (a drive's configuration identifier
// or a BIOS image name) its releases, oldest first; the last one is "latest".
//
// Stored as JSON:
//   {"targets": {"NAME": [{"ver": "..", "dir": "..", "is_d": "1", "is_i": "0"}, ...]}}
// is_d and is_i are the texts the answer carries; a missing one is left out of it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kserver {

struct Release {
    std::string ver;
    std::string dir;
    std::optional<std::string> isD;
    std::optional<std::string> isI;
};

struct Catalog {
    std::map<std::string, std::vector<Release>> targets;

    // The release of target in folder dir, or the last one for dir "latest"; null if none.
    const Release* find(const std::string& target, const std::string& dir) const;
    // Adds a release, replacing one of the same target and folder.
    void add(const std::string& target, const Release& release);
};

// A missing file is an empty catalog. False (with a reason) for an unreadable or
// malformed file.
bool loadCatalog(const std::string& path, Catalog* out, std::string* error);
bool saveCatalog(const std::string& path, const Catalog& catalog, std::string* error);

// The firmware information document for one release (XML-escaped).
std::string firmwareInfoXml(const Release& release);

}  // namespace kserver
