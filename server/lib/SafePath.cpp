// Request path checks of the update server.
#include "server/lib/SafePath.h"

#include <climits>
#include <cstdlib>

namespace kserver {

bool isSafeRelative(const std::string& rel) {
    if (rel.empty() || rel.front() == '/') return false;
    std::size_t start = 0;
    // Each pass takes one segment: "a/b" checks "a", then "b", and succeeds after the last. A
    // doubled or trailing slash yields an empty segment and fails.
    for (;;) {
        std::size_t slash = rel.find('/', start);
        std::string seg = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (seg.find('\0') != std::string::npos || seg.find('\\') != std::string::npos) return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

namespace {

std::optional<std::string> realPath(const std::string& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

}  // namespace

std::optional<std::string> resolveInside(const std::string& root, const std::string& rel) {
    if (!isSafeRelative(rel)) return std::nullopt;
    // Both sides are resolved, so a root that is itself reached through a symlink still matches
    // the paths under it. realpath fails for a missing file.
    auto realRoot = realPath(root);
    auto real = realPath(root + "/" + rel);
    if (!realRoot || !real) return std::nullopt;
    if (*real == *realRoot) return real;
    // The closing slash keeps a root "/srv/www" from matching "/srv/www2"; the root "/" already
    // ends in one.
    const std::string prefix = *realRoot == "/" ? "/" : *realRoot + "/";
    if (real->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return real;
}

}  // namespace kserver
