// The simulated machine: fleet loading, device handles, the block-device facts sysfs
// would give, the system disk, and the state file.
#include "ssdcore/platform/sim/sim_machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ssdcore/platform/sim/fleet.h"
#include "ssdcore/platform/sim/sim_drive.h"

namespace ksim {
namespace {

// /sys/block names: the node under /dev with '/' written as '!' ("sim!krv0").
std::string kernelName(const std::string& path) {
    // rfind from position 0 tests the prefix alone: "/dev/sim/krv0" gives "sim!krv0", "/dev/sda"
    // gives "sda".
    std::string n = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
    for (auto& c : n)
        if (c == '/') c = '!';
    return n;
}

// Strips NULs as well as spaces, at the end only; a string of nothing else becomes empty.
std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// resize also cuts a longer string, so the result has exactly n characters and substr at fixed
// offsets stays in range.
std::string padded(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}

// The state file as JSON with its two maps; anything unreadable is an empty state.
nlohmann::json readStateFile(const std::string& path) {
    nlohmann::json saved;
    std::string text;
    // Exceptions are off: a parse error gives a discarded value, and a failed read leaves null.
    // The next line turns both into an empty object.
    if (readBoundedFile(path, kStateFileLimit, &text, nullptr)) saved = nlohmann::json::parse(text, nullptr, false);
    if (saved.is_discarded() || !saved.is_object()) saved = nlohmann::json::object();
    // Both maps exist on return, so callers index them without a check of their own.
    for (const char* key : {"drives", "volumes"})
        if (!saved.contains(key) || !saved[key].is_object()) saved[key] = nlohmann::json::object();
    return saved;
}

}  // namespace

SimMachine::SimMachine(MachineConfig cfg, std::string statePath)
    : cfg_(std::move(cfg)), statePath_(std::move(statePath)) {
    // A state that cannot be read (missing, not a regular file, too large, not JSON)
    // is a fresh start.
    nlohmann::json saved = nlohmann::json::object();
    // An empty path is a fleet kept in memory: nothing is read here, and writeStateLocked writes
    // nothing.
    if (!statePath_.empty()) {
        // The shared lock lets several programs read at once but keeps them apart from a writer,
        // which takes LOCK_EX.
        const int lk = lockStateFile(LOCK_SH);
        saved = readStateFile(statePath_);
        if (lk >= 0) ::close(lk);
    }
    stateCache_ = {{"version", 1}, {"drives", nlohmann::json::object()}, {"volumes", nlohmann::json::object()}};
    for (const auto& d : cfg_.drives) {
        DriveState st = initialState(d);
        // The saved state is laid over the configured one, so a drive the file does not know
        // starts as the fleet describes it.
        if (saved["drives"].contains(d.path)) fromJson(saved["drives"][d.path], &st);
        stateCache_["drives"][d.path] = toJson(st);
        auto drive = std::make_unique<SimDrive>(d, std::move(st), cfg_);
        // Captures this, so the machine must keep its address for as long as its drives can
        // report.
        drive->onChange = [this](const std::string& path) { persistDrive(path); };
        drives_.push_back(std::move(drive));
    }
    volumeCfg_ = cfg_.volumes;
    for (const auto& v : volumeCfg_) {
        VolumeState vs;
        vs.mountPoints = v.mountPoints;
        if (saved["volumes"].contains(v.path)) fromJson(saved["volumes"][v.path], &vs);
        // Cached as loaded, so persistVolumesLocked finds only what changes later. volumes_ is
        // filled in the order of volumeCfg_, and one index serves both.
        stateCache_["volumes"][v.path] = toJson(vs);
        volumes_.push_back(std::move(vs));
    }
}

SimMachine::~SimMachine() = default;

// Takes either "/dev/sda" or "sda". It takes no lock, as persistDrive calls it with mu_ held. The
// machine keeps ownership of the drive.
SimDrive* SimMachine::find(const std::string& nameOrPath) const {
    for (const auto& d : drives_)
        if (d->config().path == nameOrPath || kernelName(d->config().path) == nameOrPath) return d.get();
    return nullptr;
}

// The index fits both volumeCfg_ and volumes_. Callers must test for -1 before they cast it to
// size_t.
int SimMachine::volumeIndex(const std::string& path) const {
    for (size_t i = 0; i < volumeCfg_.size(); ++i)
        if (volumeCfg_[i].path == path) return static_cast<int>(i);
    return -1;
}

// The end of the path that starts in a drive's onChange: refresh the cached state, mark the drive
// as changed, write the file.
void SimMachine::persistDrive(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    // Drives report outside their own lock, so two reports may come in either order:
    // the state is read here, under the file's lock (machine before drive, as
    // everywhere), and the last write holds the newest.
    const SimDrive* d = find(path);
    if (!d) return;
    // stateJson takes the drive's lock while mu_ is held, so a drive that reported with its own
    // lock held would deadlock here.
    stateCache_["drives"][path] = d->stateJson();
    changedDrives_.insert(path);
    writeStateLocked();
}

// The caller holds mu_.
void SimMachine::persistVolumesLocked() {
    for (size_t i = 0; i < volumeCfg_.size(); ++i) {
        nlohmann::json now = toJson(volumes_[i]);
        nlohmann::json& cached = stateCache_["volumes"][volumeCfg_[i].path];
        // Only a volume whose JSON differs is marked as changed; for the others, the entry another
        // program may have written to the file stays.
        if (now == cached) continue;
        cached = std::move(now);
        changedVolumes_.insert(volumeCfg_[i].path);
    }
    writeStateLocked();
}

// Returns an open descriptor that holds the lock, or -1. The caller closes it to let go.
int SimMachine::lockStateFile(int how) const {
    const std::string path = statePath_ + ".lock";
    // O_NOFOLLOW refuses a symbolic link, O_NONBLOCK keeps the open from waiting on a special
    // file, which fstat then rejects, and O_CLOEXEC stops a program started by this process from
    // keeping the lock alive.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // Waits as long as another program holds the lock; a signal only restarts the wait.
    while (::flock(fd, how) != 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return -1;
    }
    return fd;  // closing it drops the lock; so does the death of this process
}

// The caller holds mu_, which guards the cache and the two sets of changed names.
void SimMachine::writeStateLocked() {
    if (statePath_.empty()) return;
    // Another program on the same fleet may have changed other drives since this one
    // read the file: re-read it under the lock and replace only what this machine
    // changed. The drive lock keeps two programs off one drive.
    const int lk = lockStateFile(LOCK_EX);
    nlohmann::json merged = readStateFile(statePath_);
    merged["version"] = 1;
    // If this machine changed sda and another program changed sdb, sda comes from the cache and
    // sdb stays as the file has it. A name the file lacks is added, and names outside this fleet
    // are kept.
    const auto mergeSection = [&](const char* section, const std::set<std::string>& changed) {
        const nlohmann::json& mine = stateCache_[section];
        nlohmann::json& theirs = merged[section];
        for (auto it = mine.begin(); it != mine.end(); ++it)
            if (changed.count(it.key()) || !theirs.contains(it.key())) theirs[it.key()] = it.value();
    };
    mergeSection("drives", changedDrives_);
    mergeSection("volumes", changedVolumes_);
    // Drive strings are in the cache as valid UTF-8 already (with their bytes beside
    // them); replace only guards the write against anything that slipped past.
    writeFileAtomically(statePath_, merged.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    if (lk >= 0) ::close(lk);
}

int SimMachine::openDevice(const char* path, int* handle) {
    if (!path || !handle) return EFAULT;
    // Tested before the lookup, so without admin rights even an unknown path gives EACCES.
    if (!cfg_.admin) return EACCES;  // block nodes are root:disk 0660
    Handle h;
    h.path = path;
    SimDrive* d = find(path);
    // find also knows bare names such as "sda", which are not paths to open, hence the test for
    // the prefix; such a name goes on to the volume lookup.
    if (d && h.path.rfind("/dev/", 0) == 0) {
        // A drive that has left has no node to open. A handle opened earlier gets ENODEV from sgIo
        // instead.
        if (d->gone()) return ENOENT;
        h.drive = d;
    } else {
        // Limited to this branch, because mu_ is taken again below and a std::mutex cannot be
        // locked twice by one thread.
        std::lock_guard<std::mutex> lock(mu_);
        const int v = volumeIndex(path);
        if (v < 0 || !volumes_[static_cast<size_t>(v)].present) return ENOENT;
        // A volume handle stands for the first of its disks, so commands sent through it reach
        // that disk alone.
        h.drive = find(volumeCfg_[static_cast<size_t>(v)].disks.front());
        h.volume = v;
        if (!h.drive || h.drive->gone()) return ENOENT;
    }
    std::lock_guard<std::mutex> lock(mu_);
    *handle = nextHandle_++;
    handles_[*handle] = h;
    return 0;
}

// A handle that is unknown or already closed gives EBADF.
int SimMachine::closeDevice(int handle) {
    std::lock_guard<std::mutex> lock(mu_);
    return handles_.erase(handle) ? 0 : EBADF;
}

int SimMachine::sgIo(int handle, const kplatform::SgIoRequest& req, kplatform::SgIoResult* res) {
    SimDrive* d;
    {
        // Held for the lookup only. Kept through the command, it would stall the other drives for
        // the whole drive time and deadlock when the drive reports a change, as persistDrive takes
        // mu_. The drive belongs to the machine, so the pointer outlives a closed handle.
        std::lock_guard<std::mutex> lock(mu_);
        auto it = handles_.find(handle);
        if (it == handles_.end()) return EBADF;
        d = it->second.drive;
    }
    // A partition passes SG_IO to its disk for a caller with CAP_SYS_RAWIO.
    return d->sgIo(req, res);
}

int SimMachine::blockDeviceSize(int handle, uint64_t* bytes) {
    if (!bytes) return EFAULT;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return EBADF;
    // The drive is checked first, so a volume handle also fails once its disk has left.
    if (it->second.drive->gone()) return ENODEV;
    *bytes = it->second.volume >= 0 ? volumeCfg_[static_cast<size_t>(it->second.volume)].sizeBytes
                                    : it->second.drive->config().capacityBytes;
    return 0;
}

// Lists whole drives still on the bus, not volumes.
std::vector<std::string> SimMachine::blockDeviceNames() {
    std::vector<std::string> names;
    for (const auto& d : drives_)
        if (!d->gone()) names.push_back(kernelName(d->config().path));
    return names;
}

bool SimMachine::blockDeviceInfo(const std::string& nameOrPath, kplatform::BlockDeviceInfo* info) {
    SimDrive* d = find(nameOrPath);
    if (!d || d->gone() || !info) return false;
    const DriveConfig& c = d->config();
    // A copy taken under the drive's lock, so model and firmware belong to the same moment even if
    // a command changes them meanwhile.
    const DriveState s = d->state();
    kplatform::BlockDeviceInfo r;
    r.name = kernelName(c.path);
    r.path = c.path;
    r.removable = c.removable;
    r.usb = c.usb;
    r.sizeBytes = c.capacityBytes;
    r.libata = c.bus == Bus::Sata;
    const std::string fw = padded(s.firmware, 8);
    switch (c.bus) {
        case Bus::Sata: {
            r.subsystem = "scsi";
            r.vendor = "ATA";
            r.transport = 11;
            // Only 16 of the 40 model characters fit the SCSI product field: "EXAMPLE SSD 1000
            // PRO" becomes "EXAMPLE SSD 1000".
            r.model = rtrim(padded(s.model, 40).substr(0, 16));
            // The last four of eight firmware characters, or the first four when those are blank:
            // "ABCD1234" gives "1234", "FW10" gives "FW10". An empty firmware ends as "n/a".
            std::string rev = fw.substr(4, 4);
            if (rev == "    ") rev = fw.substr(0, 4);
            r.rev = rev[0] == ' ' ? "n/a" : rtrim(rev);
            break;
        }
        case Bus::SasBridge: case Bus::PcieBridge: case Bus::Scsi: {
            r.subsystem = "scsi";
            r.vendor = rtrim(c.bridge.vendor.substr(0, 8));
            r.model = rtrim(c.bridge.product.empty() ? padded(s.model, 40).substr(0, 16) : c.bridge.product);
            const std::string f = rtrim(s.firmware);
            // The bridge's own revision wins; otherwise the last four characters of the trimmed
            // firmware, or all of it when shorter.
            r.rev = c.bridge.productRevision.empty() ? (f.size() > 4 ? f.substr(f.size() - 4) : f) : c.bridge.productRevision;
            // USB is tested first, so a USB bridge reports 7 whatever its bus.
            r.transport = c.usb ? 7 : c.bus == Bus::SasBridge ? 10 : 1;
            break;
        }
        case Bus::Nvme:
            r.subsystem = "nvme";
            r.transport = 17;
            r.model = rtrim(s.model);
            r.rev = rtrim(s.firmware);
            break;
        case Bus::Virtio:
            r.subsystem = "virtio";
            r.vendor = "0x1af4";
            r.transport = 14;
            break;
    }
    *info = r;
    return true;
}

int SimMachine::systemDevices(std::vector<std::string>* devicePaths) {
    if (!devicePaths) return EFAULT;
    // The order counts: the volume that holds "/" comes first in the result.
    static const char* const systemMounts[] = {"/", "/usr", "/var", "/boot", "/boot/efi"};
    std::lock_guard<std::mutex> lock(mu_);
    devicePaths->clear();
    for (const char* mp : systemMounts)
        for (size_t i = 0; i < volumeCfg_.size(); ++i) {
            const auto& mps = volumes_[i].mountPoints;
            if (!volumes_[i].present || std::find(mps.begin(), mps.end(), mp) == mps.end()) continue;
            // A volume mounted at both "/" and "/var" is listed once, at its first match.
            if (std::find(devicePaths->begin(), devicePaths->end(), volumeCfg_[i].path) == devicePaths->end())
                devicePaths->push_back(volumeCfg_[i].path);
        }
    return devicePaths->empty() ? ENOENT : 0;
}

// A volume handle describes the disk behind it, not the volume.
int SimMachine::blockDeviceInfoOf(int handle, kplatform::BlockDeviceInfo* info) {
    std::string disk;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = handles_.find(handle);
        if (it == handles_.end()) return EBADF;
        disk = it->second.drive->config().path;
    }
    return blockDeviceInfo(disk, info) ? 0 : ENODEV;
}

int SimMachine::disksOfVolume(const std::string& volumePath, std::vector<std::string>* diskPaths) {
    if (!diskPaths) return EFAULT;
    // A whole disk is its own single disk. A bare name or a drive that has left falls through to
    // the volume lookup.
    if (SimDrive* d = find(volumePath); d && volumePath.rfind("/dev/", 0) == 0 && !d->gone()) {
        *diskPaths = {d->config().path};
        return 0;
    }
    std::lock_guard<std::mutex> lock(mu_);
    const int v = volumeIndex(volumePath);
    if (v < 0 || !volumes_[static_cast<size_t>(v)].present) return ENOENT;
    *diskPaths = volumeCfg_[static_cast<size_t>(v)].disks;
    return 0;
}

std::string SimMachine::kernelRelease() { return cfg_.kernelRelease; }

bool SimMachine::isUserAdmin() { return cfg_.admin; }

std::string SimMachine::deviceKey(const std::string& named) {
    // A link names its drive, as stat(2) follows it on a real machine.
    std::string path = named;
    // A link must match in full, as the fleet spells it; a name that is no link goes to find
    // unchanged.
    for (const auto& drive : drives_)
        for (const std::string& l : drive->config().links)
            if (l == named) path = drive->config().path;
    const SimDrive* d = find(path);
    // An unknown name gives an empty key.
    if (!d) return {};
    // The same fleet state is the same machine for every program; a fleet kept in
    // memory is this process's own.
    std::string where = statePath_;
    // The process id and the address of this object keep apart two in-memory machines that exist
    // at the same time.
    if (where.empty()) {
        where = "mem:" + std::to_string(::getpid()) + ":" + std::to_string(reinterpret_cast<uintptr_t>(this));
    } else {
        // The state file may not exist yet: its folder does.
        const size_t slash = where.rfind('/');
        // "a/f.json" gives "a", "f.json" gives ".", and "/f.json" gives "/", not an empty string.
        const std::string dir = slash == std::string::npos ? "." : where.substr(0, slash ? slash : 1);
        // Resolving the folder makes a relative and an absolute spelling of the same path give one
        // key. If it fails, the path is used as written. realpath allocates the result, so it is
        // freed here.
        if (char* real = ::realpath(dir.c_str(), nullptr)) {
            where = std::string(real) + "/" + where.substr(slash == std::string::npos ? 0 : slash + 1);
            std::free(real);
        }
    }
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    // The unsigned char keeps bytes above 127 from being sign-extended before the XOR; the product
    // wraps modulo 2^64, as the hash needs.
    for (unsigned char c : where) h = (h ^ c) * 1099511628211ull;
    // 16 hex digits and the closing NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    // Every name of the drive ("/dev/sda", "sda") gives its one key.
    return std::string("sim-") + text + "-" + d->config().path;
}

std::vector<std::string> SimMachine::drivePaths() const {
    std::vector<std::string> paths;
    for (const auto& d : drives_) paths.push_back(d->config().path);
    return paths;
}

bool SimMachine::hasDrive(const std::string& path) const { return find(path) != nullptr; }

std::vector<TraceEntry> SimMachine::trace(const std::string& path) const {
    SimDrive* d = find(path);
    // An unknown path looks the same as a drive without requests; hasDrive tells them apart.
    return d ? d->trace() : std::vector<TraceEntry>{};
}

std::chrono::nanoseconds SimMachine::modelledTime(const std::string& path) const {
    SimDrive* d = find(path);
    return d ? d->modelledTime() : std::chrono::nanoseconds{0};
}

void SimMachine::clearTrace(const std::string& path) {
    if (SimDrive* d = find(path)) d->clearTrace();
}

DriveState SimMachine::driveState(const std::string& path) const {
    SimDrive* d = find(path);
    // An unknown path gives a default state, not an error.
    return d ? d->state() : DriveState{};
}

bool SimMachine::identify(const std::string& path, uint8_t out[512]) const {
    SimDrive* d = find(path);
    // out is left untouched when there is no such drive.
    if (!d) return false;
    d->identify(out);
    return true;
}

bool SimMachine::readSector(const std::string& path, uint64_t lba, uint8_t out[512]) const {
    SimDrive* d = find(path);
    // Only whole sectors count: 1000000 bytes hold 1953, so LBA 1952 is the last one readable.
    if (!d || lba >= d->config().capacityBytes / 512) return false;
    d->readSector(lba, out);
    return true;
}

void SimMachine::powerCycle(const std::string& path) {
    // The drive reports back through persistDrive, which takes mu_, so this must not be called
    // with mu_ held.
    if (SimDrive* d = find(path)) d->powerCycle();
}

void SimMachine::setSense(const std::string& path, SenseConfig sense) {
    if (SimDrive* d = find(path)) d->setSense(sense);
}

uint64_t SimMachine::discardMaxBytes(const std::string& nameOrPath) const {
    SimDrive* d = find(nameOrPath);
    // Zero stands for no discard support, and for an unknown drive as well.
    if (!d || !d->config().trim || !d->config().discard || d->config().bus == Bus::Virtio) return 0;
    // 2147450880 bytes, just under 2 GiB.
    return 65535ull * 64 * 512;  // 64 ranges of 65535 sectors per DATA SET MANAGEMENT
}

std::unique_ptr<SimMachine> loadSimFleetString(const std::string& json, std::string* error) {
    const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded()) {
        if (error) *error = "the fleet is not valid JSON";
        return nullptr;
    }
    MachineConfig cfg;
    if (!parseFleet(j, &cfg, error)) return nullptr;
    // The empty state path keeps this fleet in memory, so each load starts afresh.
    return std::make_unique<SimMachine>(std::move(cfg), std::string());
}

std::unique_ptr<SimMachine> loadSimFleetFile(const std::string& path, std::string* error) {
    std::string text;
    if (!readBoundedFile(path, kFleetFileLimit, &text, error)) return nullptr;
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        if (error) *error = path + " is not valid JSON";
        return nullptr;
    }
    MachineConfig cfg;
    // Collected apart from error so that the path can be put in front of the reason.
    std::string why;
    if (!parseFleet(j, &cfg, &why)) {
        if (error) *error = path + ": " + why;
        return nullptr;
    }
    // The state lies beside the fleet: "fleet.json" gets "fleet.json.state.json", and its lock
    // file adds ".lock".
    return std::make_unique<SimMachine>(std::move(cfg), path + ".state.json");
}

std::unique_ptr<kplatform::Machine> loadFleetFile(const std::string& path, std::string* error) {
    return loadSimFleetFile(path, error);
}

std::unique_ptr<kplatform::Machine> loadFleetString(const std::string& json, std::string* error) {
    return loadSimFleetString(json, error);
}

}  // namespace ksim
