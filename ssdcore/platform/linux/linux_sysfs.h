// Small file-system helpers the Linux machine's files share: sysfs attributes,
// directory listings, paths. Private to platform/linux.
#pragma once

#include <string>
#include <vector>

namespace kplatform::linuxsys {

bool exists(const std::string& p);
std::string realPath(const std::string& p);
std::string baseName(const std::string& p);
std::string dirName(const std::string& p);
// First line of a sysfs attribute, trailing blanks removed; "" when absent.
std::string readAttr(const std::string& p);
std::vector<std::string> listDir(const std::string& p);
// "8:1" -> 8, 1. False when it is not that form.
bool parseDevNumber(const std::string& text, unsigned* maj, unsigned* min);
// A mountinfo field with its octal escapes (\040 for a blank) decoded.
std::string unescapeMountField(const std::string& field);

// One line of /proc/self/mountinfo.
struct MountLine {
    unsigned major = 0, minor = 0;
    std::string root, mountPoint, fsType, source;
};
std::vector<MountLine> readMountInfo(const std::string& path);

}  // namespace kplatform::linuxsys
