// The Linux machine: device nodes, SG_IO, BLKGETSIZE64, sysfs, mountinfo, uname and
// capabilities. The only file of the platform layer that uses operating-system types.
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
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kplatform {
namespace {

constexpr int CAP_SYS_RAWIO_BIT = 17;
constexpr int CAP_SYS_ADMIN_BIT = 21;
constexpr int MAX_STACK_DEPTH = 16;  // dm on md on partitions...: far more than any real stack

bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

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

// First line of a sysfs attribute, trailing blanks removed; "" when absent.
std::string readAttr(const std::string& p) {
    std::ifstream in(p);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    return line;
}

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

class LinuxMachine final : public Machine {
public:
    LinuxMachine(std::string sys, std::string proc, std::string dev)
        : sys_(std::move(sys)), proc_(std::move(proc)), dev_(std::move(dev)) {}

    int openDevice(const char* path, int* handle) override {
        const int fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno;
        *handle = fd;
        return 0;
    }

    int closeDevice(int handle) override { return ::close(handle) == 0 ? 0 : errno; }

    int sgIo(int handle, const SgIoRequest& req, SgIoResult* res) override {
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.dxfer_direction = SG_DXFER_NONE;
        if (req.dataLen != 0 && req.dir == DataDir::ToDevice) h.dxfer_direction = SG_DXFER_TO_DEV;
        if (req.dataLen != 0 && req.dir == DataDir::FromDevice) h.dxfer_direction = SG_DXFER_FROM_DEV;
        h.cmd_len = req.cdbLen;
        h.mx_sb_len = req.senseMax;
        h.dxfer_len = h.dxfer_direction == SG_DXFER_NONE ? 0 : req.dataLen;
        h.dxferp = h.dxfer_direction == SG_DXFER_NONE ? nullptr : req.data;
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

    int blockDeviceSize(int handle, uint64_t* bytes) override {
        uint64_t size = 0;
        if (::ioctl(handle, BLKGETSIZE64, &size) < 0) return errno;
        *bytes = size;
        return 0;
    }

    std::vector<std::string> blockDeviceNames() override { return listDir(sys_ + "/block"); }

    bool blockDeviceInfo(const std::string& nameOrPath, BlockDeviceInfo* info) override {
        std::string node;  // sysfs directory of the block device (or of the sg node)
        if (!nameOrPath.empty() && nameOrPath[0] == '/') {
            struct stat st {};
            if (::stat(nameOrPath.c_str(), &st) != 0) return false;
            const std::string num = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
            if (S_ISBLK(st.st_mode))
                node = realPath(sys_ + "/dev/block/" + num);
            else if (S_ISCHR(st.st_mode))
                node = realPath(sys_ + "/dev/char/" + num);  // /dev/sgN: its device/ is the SCSI device
            else
                return false;
        } else {
            node = realPath(sys_ + "/class/block/" + nameOrPath);
            if (node.empty()) node = realPath(sys_ + "/block/" + nameOrPath);
        }
        if (node.empty()) return false;
        return describe(node, info);
    }

    int rootDisks(std::vector<std::string>* diskPaths, std::string* volumePath) override {
        unsigned maj = 0, min = 0;
        const int err = rootDevice(&maj, &min);
        if (err != 0) return err;
        const std::string node = realPath(sys_ + "/dev/block/" + std::to_string(maj) + ":" + std::to_string(min));
        if (node.empty()) return ENODEV;
        diskPaths->clear();
        followToDisks(baseName(node), diskPaths, 0);
        *volumePath = devPath(baseName(node));
        return diskPaths->empty() ? ENODEV : 0;
    }

    int disksOfVolume(const std::string& volumePath, std::vector<std::string>* diskPaths) override {
        struct stat st {};
        if (::stat(volumePath.c_str(), &st) != 0) return errno;
        if (!S_ISBLK(st.st_mode)) return ENOTBLK;
        const std::string node = realPath(sys_ + "/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                                          std::to_string(minor(st.st_rdev)));
        if (node.empty()) return ENODEV;
        diskPaths->clear();
        followToDisks(baseName(node), diskPaths, 0);
        return diskPaths->empty() ? ENODEV : 0;
    }

    std::string kernelRelease() override {
        struct utsname u {};
        return ::uname(&u) == 0 ? std::string(u.release) : std::string();
    }

    bool isUserAdmin() override {
        if (::geteuid() == 0) return true;
        std::ifstream in(proc_ + "/self/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("CapEff:", 0) != 0) continue;
            const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (caps >> CAP_SYS_RAWIO_BIT & 1) && (caps >> CAP_SYS_ADMIN_BIT & 1);
        }
        return false;
    }

private:
    // /dev node of a kernel name ("cciss!c0d0" is /dev/cciss/c0d0).
    std::string devPath(std::string name) const {
        for (char& c : name)
            if (c == '!') c = '/';
        return dev_ + "/" + name;
    }

    bool describe(const std::string& node, BlockDeviceInfo* info) const {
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
        if (out.rev.empty()) out.rev = readAttr(disk + "/device/firmware_rev");
        out.removable = readAttr(disk + "/removable") == "1";
        out.usb = realPath(disk + "/device").find("/usb") != std::string::npos;
        const std::string size = readAttr(node + "/size");
        out.sizeBytes = size.empty() ? 0 : std::strtoull(size.c_str(), nullptr, 10) * 512u;
        *info = std::move(out);
        return true;
    }

    // Whole disks under a block device: a partition leads to its disk, a dm or md device
    // to its slaves, anything else is a disk itself.
    void followToDisks(const std::string& name, std::vector<std::string>* out, int depth) const {
        if (depth > MAX_STACK_DEPTH) return;
        const std::string node = realPath(sys_ + "/class/block/" + name);
        if (node.empty()) return;
        if (exists(node + "/partition")) {
            followToDisks(baseName(dirName(node)), out, depth + 1);
            return;
        }
        std::vector<std::string> slaves = listDir(node + "/slaves");
        std::sort(slaves.begin(), slaves.end());  // a stable order, whatever readdir gives
        if (!slaves.empty()) {
            for (const std::string& s : slaves) followToDisks(s, out, depth + 1);
            return;
        }
        const std::string path = devPath(name);
        for (const std::string& known : *out)
            if (known == path) return;
        out->push_back(path);
    }

    // Device number of the file system mounted at "/" (the last mount there is the one
    // seen). A file system without a device number of its own (btrfs) names its device
    // as the mount source.
    int rootDevice(unsigned* maj, unsigned* min) const {
        std::ifstream in(proc_ + "/self/mountinfo");
        if (!in) return ENOENT;
        std::string line, found;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string id, parent, num, root, mountPoint;
            if (!(f >> id >> parent >> num >> root >> mountPoint)) continue;
            if (mountPoint == "/") found = line;
        }
        if (found.empty()) return ENOENT;
        std::istringstream f(found);
        std::string id, parent, num, root, mountPoint, word;
        f >> id >> parent >> num >> root >> mountPoint;
        if (std::sscanf(num.c_str(), "%u:%u", maj, min) != 2) return ENOENT;
        if (*maj != 0) return 0;
        while (f >> word && word != "-") {
        }
        std::string fsType, source;
        if (!(f >> fsType >> source) || source.empty() || source[0] != '/') return ENODEV;
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return ENODEV;
        *maj = major(st.st_rdev);
        *min = minor(st.st_rdev);
        return 0;
    }

    std::string sys_, proc_, dev_;
};

}  // namespace

std::unique_ptr<Machine> makeLinuxMachineAt(std::string sysRoot, std::string procRoot, std::string devRoot) {
    return std::make_unique<LinuxMachine>(std::move(sysRoot), std::move(procRoot), std::move(devRoot));
}

std::unique_ptr<Machine> makeLinuxMachine() { return makeLinuxMachineAt("/sys", "/proc", "/dev"); }

}  // namespace kplatform
