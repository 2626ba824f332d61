// Mounted FAT volumes on removable or USB disks, from mountinfo and sysfs.
#include "app/bootmedia/core/RemovableDrives.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace bootmedia {
namespace {

// Turns the mount table into descriptions of the volumes behind it. Mount lines are parsed and
// their escapes undone, then each device number is followed through sysfs to its size, partition
// and disk. One path lists removable FAT volumes, the other finds the volume at a given mount
// point; both go through the same parser and sysfs lookup, and the mount point is filled in by
// them, not by the lookup.
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs a backslash and three octal digits; anything else is copied as it is. "\040"
        // becomes 0*64 + 4*8 + 0 = 32, a space.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string readText(const std::string& path) {
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    return s;
}

bool fileExists(const std::string& path) {
    std::ifstream f(path);
    return f.good();
}

// Resolves links and relative parts. An empty result means the path does not resolve, which
// callers treat as not found.
std::string canonical(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string lastComponent(const std::string& p) {
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parentOf(const std::string& p) {
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

}  // namespace

std::vector<MountLine> parseMountInfo(const std::string& text) {
    std::vector<MountLine> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::vector<std::string> fields;
        std::string w;
        while (f >> w) fields.push_back(w);
        std::size_t dash = 0;
        // The number of optional fields varies, so the "-" that ends them is searched for, from
        // index 6 where they begin. File system type and source follow it.
        for (std::size_t i = 6; i < fields.size(); ++i)
            if (fields[i] == "-") {
                dash = i;
                break;
            }
        // Ten is the count without optional fields: six before the "-", the "-" itself and three
        // after it. Shorter or malformed lines are skipped, not reported.
        if (fields.size() < 10 || dash == 0 || dash + 2 >= fields.size()) continue;
        MountLine m;
        m.devNumber = fields[2];
        m.root = unescape(fields[3]);
        m.mountPoint = unescape(fields[4]);
        m.fsType = fields[dash + 1];
        m.source = unescape(fields[dash + 2]);
        out.push_back(m);
    }
    return out;
}

bool describeVolume(const std::string& sysRoot, const std::string& devNumber, RemovableDrive* out) {
    // The entry under dev/block is a link. Resolving it gives the device's real sysfs folder,
    // whose path shows the parent disk and the bus.
    const std::string node = canonical(sysRoot + "/dev/block/" + devNumber);
    if (node.empty()) return false;
    const std::string size = readText(node + "/size");
    if (size.empty()) return false;
    // sysfs counts size in units of 512 bytes whatever the disk's own sector size: 524288 units
    // are 268435456 bytes, just kMinStickBytes.
    out->bytes = std::strtoull(size.c_str(), nullptr, 10) * 512u;
    std::string diskDir = node;
    out->partition = 0;
    // Only partitions have this file. A partition's folder lies inside its disk's, so
    // ".../sdb/sdb1" leads to disk "sdb", while a volume on the whole disk keeps its own folder
    // and partition 0.
    if (fileExists(node + "/partition")) {
        out->partition = std::atoi(readText(node + "/partition").c_str());
        diskDir = parentOf(node);
    }
    out->disk = lastComponent(diskDir);
    out->device = "/dev/" + lastComponent(node);
    // A disk on USB shows a usb bus among its sysfs ancestors.
    const bool usb = diskDir.find("/usb") != std::string::npos;
    // Read from the disk's folder, as the flag belongs to the whole disk and not to a partition.
    const bool removable = readText(diskDir + "/removable") == "1";
    out->removable = usb || removable;
    return true;
}

std::vector<RemovableDrive> listRemovableDrives(const std::string& sysRoot, const std::string& mountInfoPath) {
    std::ifstream f(mountInfoPath);
    std::stringstream text;
    text << f.rdbuf();
    std::vector<RemovableDrive> out;
    std::set<std::string> seen;
    for (const MountLine& m : parseMountInfo(text.str())) {
        // A root other than "/" is a mount of just a subfolder, so it is passed over without
        // marking the volume as seen; a later mount of its root can still be listed.
        if ((m.fsType != "vfat" && m.fsType != "msdos") || m.root != "/" || seen.count(m.devNumber)) continue;
        RemovableDrive d;
        if (!describeVolume(sysRoot, m.devNumber, &d) || !d.removable || d.bytes < kMinStickBytes) continue;
        d.mountPoint = m.mountPoint;
        seen.insert(m.devNumber);
        out.push_back(d);
    }
    return out;
}

bool volumeOfMountPoint(const std::string& mountPoint, RemovableDrive* out) {
    // mountinfo holds resolved paths, so the wanted one is resolved too. If that fails it is empty
    // and matches no line.
    const std::string want = canonical(mountPoint);
    std::ifstream f("/proc/self/mountinfo");
    std::stringstream text;
    text << f.rdbuf();
    const std::vector<MountLine> lines = parseMountInfo(text.str());
    // The last mount on a place is the one that shows there.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->mountPoint != want) continue;
        // If the topmost mount here has no block device behind it the search ends, since older
        // mounts at this place are hidden by it.
        if (!describeVolume("/sys", it->devNumber, out)) return false;
        out->mountPoint = want;
        return true;
    }
    return false;
}

}  // namespace bootmedia
