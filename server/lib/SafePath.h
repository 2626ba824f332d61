// Maps request paths to files under the served directory without letting the
// request choose a file outside it.
#pragma once

#include <optional>
#include <string>

namespace kserver {

// True for a relative path of non-empty segments separated by single '/', none of
// them "." or "..", without NUL or '\'.
bool isSafeRelative(const std::string& rel);

// The real path (symlinks followed) of root/rel when rel is safe, the file exists
// and it lies inside the real path of root; nothing otherwise.
std::optional<std::string> resolveInside(const std::string& root, const std::string& rel);

}  // namespace kserver
