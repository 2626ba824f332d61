// Maps request paths to files under the served directory without letting the
// request choose a file outside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kserver {

// True for a relative path of non-empty segments separated by single '/', none of
// them "." or "..", without NUL or '\'.
bool isSafeRelative(const std::string& rel);

// The real path (symlinks followed) of root/rel when rel is safe, the file exists
// and it lies inside the real path of root; nothing otherwise.
std::optional<std::string> resolveInside(const std::string& root, const std::string& rel);

// What the server's routes would serve under root/top, sorted by name: regular
// files and folders, each with its real path (links inside root followed).
struct ServedEntry {
    std::string name;  // top + "/" + rel
    std::string rel;   // below top
    std::string real;
    bool folder = false;
};
bool servedEntries(const std::string& root, const std::string& top, std::vector<ServedEntry>* out,
                   std::string* error);

}  // namespace kserver
