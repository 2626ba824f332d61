// Request path checks of the update server.
#include "server/lib/SafePath.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kserver {

// Decides in two steps which file a relative name may reach: isSafeRelative judges the text alone,
// then resolveInside asks the file system for real paths and compares them, which also catches
// links that lead out of the root. servedEntries walks a folder and puts the names it finds
// through the same resolveInside, so a walk and a single lookup follow one rule.
bool isSafeRelative(const std::string& rel) {
    if (rel.empty() || rel.front() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = rel.find('/', start);
        std::string seg = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // An empty segment covers "a//b" and also a trailing slash: for "a/" the second round
        // starts at the end of the text and finds "".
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
    auto realRoot = realPath(root);
    auto real = realPath(root + "/" + rel);
    if (!realRoot || !real) return std::nullopt;
    if (*real == *realRoot) return real;
    // The closing slash keeps siblings out: with root /srv/up, the path /srv/up2/x does not start
    // with /srv/up/. A root of "/" already ends in one.
    const std::string prefix = *realRoot == "/" ? "/" : *realRoot + "/";
    if (real->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return real;
}

bool servedEntries(const std::string& root, const std::string& top, std::vector<ServedEntry>* out,
                   std::string* error) {
    namespace fs = std::filesystem;
    out->clear();
    std::error_code ec;
    const fs::path base = fs::path(root) / top;
    // A missing top gives an empty result, not an error.
    if (!fs::is_directory(base, ec)) return true;
    std::vector<std::string> rels;
    for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        rels.push_back(fs::relative(it->path(), base, ec).generic_string());
    if (ec) {
        if (error) *error = "cannot walk " + base.string() + ": " + ec.message();
        return false;
    }
    // The directory walk has no defined order.
    std::sort(rels.begin(), rels.end());
    for (const auto& rel : rels) {
        const std::string name = top + "/" + rel;
        const auto real = resolveInside(root, name);
        struct stat st {};
        if (!real || ::stat(real->c_str(), &st) != 0) continue;  // the server would not serve it either
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) out->push_back({name, rel, *real, S_ISDIR(st.st_mode)});
    }
    return true;
}

}  // namespace kserver
