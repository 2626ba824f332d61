// Checks on the names and link targets of live image members before they are unpacked
// below a stick's root: nothing may name or lead to a place outside it.
#pragma once

#include <string>

namespace bootmedia {

// A relative name without "..": not empty, not starting with '/', no ".." component.
bool isSafeMemberPath(const std::string& name);

// The symbolic link member `name` pointing at `target` resolves below the root: the
// target is relative and never climbs above the root, counted from name's folder.
bool symlinkStaysInside(const std::string& name, const std::string& target);

}  // namespace bootmedia
