// Name checks for unpacking a live image, component by component.
#include "app/bootmedia/core/MemberPath.h"

#include <vector>

namespace bootmedia {
namespace {

// Judges names and link targets purely as text, without touching the file system. Both checks
// split paths with one helper that drops empty components, so "a//b/" counts as "a" and "b"; the
// link check first requires a name that passes the member check.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : path) {
        if (c == '/') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

}  // namespace

bool isSafeMemberPath(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    for (const std::string& c : components(name))
        if (c == "..") return false;
    return !components(name).empty();
}

// Counts folder depth along the target. For "a/b/link" the count starts at 2: "../../x" goes 1, 0,
// 1 and passes, while "../../../x" reaches -1 and is refused.
bool symlinkStaysInside(const std::string& name, const std::string& target) {
    if (!isSafeMemberPath(name) || target.empty() || target[0] == '/') return false;
    std::vector<std::string> parts = components(name);
    parts.pop_back();  // the link's own folder is where its target starts
    long depth = static_cast<long>(parts.size());
    for (const std::string& c : components(target)) {
        if (c == ".") continue;
        if (c == "..") {
            if (--depth < 0) return false;
        } else {
            ++depth;
        }
    }
    return true;
}

}  // namespace bootmedia
