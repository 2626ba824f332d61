// The Linux machine: device nodes, SG_IO, BLKGETSIZE64, sysfs facts, the devices that
// hold the running system, uname and capabilities.
#include "ssdcore/platform/linux/linux_machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ssdcore/platform/linux/linux_machine_impl.h"
#include "ssdcore/platform/linux/linux_sysfs.h"

namespace kplatform {

using namespace linuxsys;

namespace {

// Implements the machine interface on Linux: it opens device nodes, passes SCSI commands through
// SG_IO and gathers facts from sysfs and proc. A path, handle or device number is first resolved
// to its real sysfs directory, and names, transport and size are read from there. The same
// directories lead from a volume through partitions and stacked devices to whole disks. The sysfs,
// proc and dev roots are prefixes held by the object, so the lookups can run on another tree.
// Calls that return int give 0 or an errno value.
constexpr int CAP_SYS_RAWIO_BIT = 17;
constexpr int CAP_SYS_ADMIN_BIT = 21;
constexpr int MAX_STACK_DEPTH = 16;  // dm on md on partitions...: far more than any real stack

// How a SCSI disk's host is reached, from the sysfs path of its device (first match
// wins), as STORAGE_BUS_TYPE numbers it.
struct TransportRule {
    const char* pattern;
    int transport;
};
// Order matters: a path with both an /ataN/ and an /end_device-.../ component gives 11, because
// the ata rule is tried first.
const TransportRule kTransports[] = {
    {"/usb[0-9]+/", 7},           // usb-storage and UAS
    {"/ata[0-9]+/", 11},          // libata (AHCI, legacy IDE, libsas SATA)
    {"/session[0-9]+/", 9},       // iSCSI
    {"/rport-[0-9:-]+/", 6},      // Fibre Channel
    {"/fw[0-9]+/", 4},            // FireWire SBP-2
    {"/end_device-[0-9:]+/", 10}, // SAS
};

// Only SCSI disks need the path, since several transports share that subsystem; the others are
// settled by name, and an unlisted subsystem gives 0.
int transportOf(const std::string& subsystem, const std::string& devicePath) {
    if (subsystem == "nvme") return 17;
    if (subsystem == "mmc") return 13;
    if (subsystem == "virtio") return 14;
    if (subsystem != "scsi") return 0;
    // The patterns are compiled once, on the first SCSI disk, and reused by later calls.
    static const std::vector<std::pair<std::regex, int>> rules = [] {
        std::vector<std::pair<std::regex, int>> out;
        for (const TransportRule& r : kTransports) out.emplace_back(std::regex(r.pattern), r.transport);
        return out;
    }();
    for (const auto& [pattern, transport] : rules)
        if (std::regex_search(devicePath, pattern)) return transport;
    return 1;  // a plain SCSI, SAS or RAID host adapter
}

}  // namespace

// ---- helpers (linux_sysfs.h)

namespace linuxsys {

// stat follows links, so a dangling link counts as absent, and so does a path that cannot be
// reached.
bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Resolves all links; an empty string means failure, and the callers take it as "no such device".
// The class and dev entries of sysfs are links, so only the resolved path shows a partition inside
// its disk's directory.
std::string realPath(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

std::string baseName(const std::string& p) {
    const size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string dirName(const std::string& p) {
    const size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

// Returns the first line without trailing blanks, since SCSI vendor and model attributes are
// blank-padded. A missing attribute and an empty one both give an empty string.
std::string readAttr(const std::string& p) {
    std::ifstream in(p);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    return line;
}

// A directory that cannot be opened gives an empty list, and the order is whatever readdir
// returns.
std::vector<std::string> listDir(const std::string& p) {
    std::vector<std::string> out;
    DIR* d = ::opendir(p.c_str());
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
    return out;
}

// Takes "major:minor" text, so "8:16" gives 8 and 16.
bool parseDevNumber(const std::string& text, unsigned* maj, unsigned* min) {
    return std::sscanf(text.c_str(), "%u:%u", maj, min) == 2;
}

// The kernel writes blanks and similar characters in mount fields as a backslash and three octal
// digits: "/my\040disk" becomes "/my disk". A backslash without three octal digits after it is
// kept as it stands.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string oct = field.substr(i + 1, 3);
            if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::strtol(oct.c_str(), nullptr, 8));
                // Together with the loop's own step this passes all four characters of the escape.
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<MountLine> readMountInfo(const std::string& path) {
    std::vector<MountLine> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, num, root, mountPoint, word;
        // Lines that lack the five leading fields or a valid device number are skipped, not
        // treated as an error.
        if (!(f >> id >> parent >> num >> root >> mountPoint)) continue;
        MountLine m;
        if (!parseDevNumber(num, &m.major, &m.minor)) continue;
        m.root = unescapeMountField(root);
        m.mountPoint = unescapeMountField(mountPoint);
        // The number of optional fields varies, so words are passed over up to the "-" separator;
        // the file system type and the source follow it.
        while (f >> word && word != "-") {
        }
        f >> m.fsType >> m.source;
        m.source = unescapeMountField(m.source);
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace linuxsys

// ---- devices

int LinuxMachine::openDevice(const char* path, int* handle) {
    // O_NONBLOCK keeps the open from waiting for a medium, and O_CLOEXEC keeps the descriptor out
    // of programs started later.
    const int fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    *handle = fd;
    return 0;
}

int LinuxMachine::closeDevice(int handle) { return ::close(handle) == 0 ? 0 : errno; }

// The return value covers the ioctl alone. A command that the device or the host adapter failed
// still returns 0, so the caller must look at the status fields and sense length in res.
int LinuxMachine::sgIo(int handle, const SgIoRequest& req, SgIoResult* res) {
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    // A request with dataLen 0 stays without data whatever its dir says, and then the length and
    // data pointer are cleared as well.
    h.dxfer_direction = SG_DXFER_NONE;
    if (req.dataLen != 0 && req.dir == DataDir::ToDevice) h.dxfer_direction = SG_DXFER_TO_DEV;
    if (req.dataLen != 0 && req.dir == DataDir::FromDevice) h.dxfer_direction = SG_DXFER_FROM_DEV;
    h.cmd_len = req.cdbLen;
    h.mx_sb_len = req.senseMax;
    h.dxfer_len = h.dxfer_direction == SG_DXFER_NONE ? 0 : req.dataLen;
    h.dxferp = h.dxfer_direction == SG_DXFER_NONE ? nullptr : req.data;
    // The sg header declares cmdp as non-const, hence the cast.
    h.cmdp = const_cast<unsigned char*>(req.cdb);
    h.sbp = req.sense;
    h.timeout = req.timeoutMs;
    if (::ioctl(handle, SG_IO, &h) < 0) return errno;
    res->status = h.status;
    res->senseLen = h.sb_len_wr;
    res->hostStatus = h.host_status;
    res->driverStatus = h.driver_status;
    res->resid = h.resid;
    res->durationMs = h.duration;
    return 0;
}

int LinuxMachine::blockDeviceSize(int handle, uint64_t* bytes) {
    uint64_t size = 0;
    if (::ioctl(handle, BLKGETSIZE64, &size) < 0) return errno;
    *bytes = size;
    return 0;
}

std::vector<std::string> LinuxMachine::blockDeviceNames() { return listDir(sys_ + "/block"); }

// sysfs cannot hold a '/' in a name and shows '!' instead, so "cciss!c0d0" becomes
// "/dev/cciss/c0d0".
std::string LinuxMachine::devPath(std::string name) const {
    for (char& c : name)
        if (c == '!') c = '/';
    return dev_ + "/" + name;
}

// For 8:16 this resolves dev/block/8:16 under the sysfs root; the last component of the result is
// the kernel name.
std::string LinuxMachine::nodeOfNumber(unsigned maj, unsigned min) const {
    return realPath(sys_ + "/dev/block/" + std::to_string(maj) + ":" + std::to_string(min));
}

std::string LinuxMachine::nodeOfPath(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISBLK(st.st_mode) ? nodeOfNumber(major(st.st_rdev), minor(st.st_rdev)) : std::string();
    // No such node (a test tree): the kernel name a path under the device root spells.
    // Nothing else is taken by name, so that no other file stands for a disk.
    if (path.rfind(dev_ + "/", 0) != 0) return {};
    // Reverses devPath: the part after the device root gets '!' for each '/'.
    std::string name = path.substr(dev_.size() + 1);
    for (char& c : name)
        if (c == '/') c = '!';
    return realPath(sys_ + "/class/block/" + name);
}

int LinuxMachine::nodeOfHandle(int handle, std::string* node) const {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return errno;
    // st_rdev is the device the node stands for; st_dev would be the file system that holds the
    // node.
    const std::string num = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (S_ISBLK(st.st_mode))
        *node = realPath(sys_ + "/dev/block/" + num);
    else if (S_ISCHR(st.st_mode))
        *node = realPath(sys_ + "/dev/char/" + num);  // /dev/sgN: its device/ is the SCSI device
    else
        return ENOTBLK;
    // A valid node whose number has no sysfs entry is reported as ENODEV.
    return node->empty() ? ENODEV : 0;
}

bool LinuxMachine::blockDeviceInfo(const std::string& nameOrPath, BlockDeviceInfo* info) {
    std::string node;  // sysfs directory of the block device (or of the sg node)
    // A leading '/' means a device node, looked up by its number so that links and aliases work;
    // anything else is taken as a kernel name.
    if (!nameOrPath.empty() && nameOrPath[0] == '/') {
        struct stat st {};
        if (::stat(nameOrPath.c_str(), &st) != 0) return false;
        const std::string num = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        if (S_ISBLK(st.st_mode))
            node = realPath(sys_ + "/dev/block/" + num);
        else if (S_ISCHR(st.st_mode))
            node = realPath(sys_ + "/dev/char/" + num);
        else
            return false;
    } else {
        node = realPath(sys_ + "/class/block/" + nameOrPath);
        if (node.empty()) node = realPath(sys_ + "/block/" + nameOrPath);
    }
    if (node.empty()) return false;
    return describe(node, info);
}

int LinuxMachine::blockDeviceInfoOf(int handle, BlockDeviceInfo* info) {
    std::string node;
    const int err = nodeOfHandle(handle, &node);
    if (err != 0) return err;
    return describe(node, info) ? 0 : ENODEV;
}

// Collects the facts in a local copy and hands them over at the end. Missing attributes leave
// empty fields and do not make the call fail.
bool LinuxMachine::describe(const std::string& node, BlockDeviceInfo* info) const {
    BlockDeviceInfo out;
    out.name = baseName(node);
    // A partition's device facts are its disk's.
    const std::string disk = exists(node + "/partition") ? dirName(node) : node;
    out.path = devPath(out.name);
    const std::string subsys = realPath(disk + "/device/subsystem");
    out.subsystem = subsys.empty() ? std::string() : baseName(subsys);
    out.vendor = readAttr(disk + "/device/vendor");
    out.model = readAttr(disk + "/device/model");
    out.rev = readAttr(disk + "/device/rev");
    // NVMe devices publish their firmware revision as firmware_rev instead of rev.
    if (out.rev.empty()) out.rev = readAttr(disk + "/device/firmware_rev");
    out.removable = readAttr(disk + "/removable") == "1";
    // The added slash lets the transport patterns, which end in '/', match the last component too.
    const std::string device = realPath(disk + "/device") + "/";
    out.transport = transportOf(out.subsystem, device);
    out.usb = out.transport == 7;
    out.libata = out.transport == 11;
    // Read from the node and not the disk, so a partition reports its own size. sysfs counts in
    // 512-byte units whatever the logical block size: 1000215216 gives 512110190592 bytes.
    const std::string size = readAttr(node + "/size");
    out.sizeBytes = size.empty() ? 0 : std::strtoull(size.c_str(), nullptr, 10) * 512u;
    *info = std::move(out);
    return true;
}

// Whole disks under a block device: a partition leads to its disk, a dm or md device
// to its slaves, anything else is a disk itself.
void LinuxMachine::followToDisks(const std::string& name, std::vector<std::string>* out, int depth) const {
    // Ends the recursion even if the links were to form a loop; such a branch adds no disk.
    if (depth > MAX_STACK_DEPTH) return;
    const std::string node = realPath(sys_ + "/class/block/" + name);
    if (node.empty()) return;
    if (exists(node + "/partition")) {
        // The resolved directory of sda1 lies inside that of sda, so the parent's name is the
        // disk.
        followToDisks(baseName(dirName(node)), out, depth + 1);
        return;
    }
    std::vector<std::string> slaves = listDir(node + "/slaves");
    std::sort(slaves.begin(), slaves.end());  // a stable order, whatever readdir gives
    if (!slaves.empty()) {
        // Slaves can be partitions or further stacked devices, hence the recursion: a mapping over
        // sda2 and sdb1 ends at sda and sdb.
        for (const std::string& s : slaves) followToDisks(s, out, depth + 1);
        return;
    }
    const std::string path = devPath(name);
    // Two slaves on the same disk, such as sda1 and sda2, must list it once.
    for (const std::string& known : *out)
        if (known == path) return;
    out->push_back(path);
}

int LinuxMachine::disksOfVolume(const std::string& volumePath, std::vector<std::string>* diskPaths) {
    struct stat st {};
    // Rejects existing files that are not block devices; a path that does not exist goes on,
    // because nodeOfPath can still resolve it by name.
    if (::stat(volumePath.c_str(), &st) == 0 && !S_ISBLK(st.st_mode)) return ENOTBLK;
    const std::string node = nodeOfPath(volumePath);
    if (node.empty()) return ENODEV;
    // Cleared only once the volume is resolved, so the earlier error returns leave the caller's
    // list as it was.
    diskPaths->clear();
    followToDisks(baseName(node), diskPaths, 0);
    return diskPaths->empty() ? ENODEV : 0;
}

// The running system: the file systems at these mount points (the last mount at each
// is the one in use) and every active swap. A file system without a device number of
// its own (btrfs) names its device as the mount source; a swap file counts by the
// device of the file system that holds it.
int LinuxMachine::systemDevices(std::vector<std::string>* devicePaths) {
    static const char* const systemMounts[] = {"/", "/usr", "/var", "/boot", "/boot/efi"};
    const std::vector<MountLine> mounts = readMountInfo(proc_ + "/self/mountinfo");
    if (mounts.empty()) return ENOENT;
    devicePaths->clear();
    // Adds the device itself, which may be a partition or a stacked device, and not the disks
    // below it. Numbers unknown to sysfs and duplicates add nothing.
    auto add = [&](unsigned maj, unsigned min) {
        const std::string node = nodeOfNumber(maj, min);
        if (node.empty()) return;
        const std::string path = devPath(baseName(node));
        if (std::find(devicePaths->begin(), devicePaths->end(), path) == devicePaths->end())
            devicePaths->push_back(path);
    };
    bool rootSeen = false;
    for (const char* mp : systemMounts) {
        const MountLine* last = nullptr;
        for (const MountLine& m : mounts)
            if (m.mountPoint == mp) last = &m;
        // Not a mount point of its own, so it belongs to a file system that another entry covers.
        if (!last) continue;
        unsigned maj = last->major, min = last->minor;
        // Major 0 marks a number without a block device behind it, so the mount source has to name
        // one.
        if (maj == 0) {
            struct stat st {};
            if (last->source.empty() || last->source[0] != '/' || ::stat(last->source.c_str(), &st) != 0 ||
                !S_ISBLK(st.st_mode)) {
                if (std::string(mp) == "/") return ENODEV;  // overlay, tmpfs...: no disk under the root
                continue;
            }
            maj = major(st.st_rdev);
            min = minor(st.st_rdev);
        }
        // An unchanged size shows that add found no device. For the root this cannot be a
        // duplicate, because "/" is first in systemMounts and the list is still empty.
        const size_t before = devicePaths->size();
        add(maj, min);
        if (std::string(mp) == "/") {
            if (devicePaths->size() == before) return ENODEV;
            rootSeen = true;
        }
    }
    // Without a root entry the list would be incomplete, so the call fails instead of returning
    // it.
    if (!rootSeen) return ENOENT;
    std::ifstream swaps(proc_ + "/swaps");
    std::string line;
    std::getline(swaps, line);  // the heading
    while (std::getline(swaps, line)) {
        std::istringstream f(line);
        std::string name;
        if (!(f >> name)) continue;
        name = unescapeMountField(name);
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0) continue;
        if (S_ISBLK(st.st_mode))
            add(major(st.st_rdev), minor(st.st_rdev));
        else
            add(major(st.st_dev), minor(st.st_dev));
    }
    return 0;
}

std::string LinuxMachine::kernelRelease() {
    struct utsname u {};
    return ::uname(&u) == 0 ? std::string(u.release) : std::string();
}

// Root passes at once; any other user needs both CAP_SYS_RAWIO and CAP_SYS_ADMIN in the effective
// set. An unreadable status file counts as no.
bool LinuxMachine::isUserAdmin() {
    if (::geteuid() == 0) return true;
    std::ifstream in(proc_ + "/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        // Skips the seven characters of "CapEff:" and reads the hexadecimal mask; 0x220000 has
        // exactly bits 17 and 21 set and is accepted.
        const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (caps >> CAP_SYS_RAWIO_BIT & 1) && (caps >> CAP_SYS_ADMIN_BIT & 1);
    }
    return false;
}

std::string LinuxMachine::deviceKey(const std::string& path) {
    struct stat st {};
    // stat follows links, so /dev/disk/by-id/... and /dev/sdb give one key.
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    return "b" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

// The roots are given without a trailing slash, because the lookups append "/block",
// "/self/mountinfo" and the like.
std::unique_ptr<Machine> makeLinuxMachineAt(std::string sysRoot, std::string procRoot, std::string devRoot) {
    return std::make_unique<LinuxMachine>(std::move(sysRoot), std::move(procRoot), std::move(devRoot));
}

std::unique_ptr<Machine> makeLinuxMachine() { return makeLinuxMachineAt("/sys", "/proc", "/dev"); }

}  // namespace kplatform
