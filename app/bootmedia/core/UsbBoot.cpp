// SYSLINUX on a mounted FAT stick: the installer as a child process with an argument
// vector, then the MBR code and boot flag written to the disk.
#include "app/bootmedia/core/UsbBoot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/bootmedia/core/RemovableDrives.h"

// Makes a mounted stick bootable in two stages: extlinux installs the loader through the mounted
// volume, then the disk's first sector gets boot code and an active partition. The mount point is
// first resolved to its volume, which supplies the disk name and partition number for the second
// stage. A volume on the whole disk skips that stage. The installer runs as a child with this
// process's environment, and only exit status 0 lets the work go on.
extern char** environ;

namespace bootmedia {

int runProgram(const std::string& program, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the call; the cast only meets the parameter
    // type of posix_spawn. The null added after them ends the list.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // The tools' chatter stays off our standard output (kestrum-cli may be writing JSON there).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // A signal may interrupt the wait, so it is repeated on EINTR; otherwise the child would be
    // left unreaped and its status lost.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string findExtlinux() {
    for (const char* p : {"/usr/bin/extlinux", "/usr/sbin/extlinux", "/sbin/extlinux", "/bin/extlinux"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

// Reads the whole sector, changes the boot code and the flags, and writes it back, so the other
// bytes survive. All refusals come before the write and leave the disk unchanged.
bool writeMbrBootCode(const std::string& diskPath, int partition, const std::string& mbrCodePath, LogCallback log) {
    log = klog::orSilent(log);
    // 440 bytes is all the room for code: the disk signature follows at 440 and the partition
    // table at 446, and a larger buffer could let the copy overwrite them.
    uint8_t code[440] = {};
    const int c = ::open(mbrCodePath.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = c >= 0 ? ::read(c, code, sizeof code) : -1;
    if (c >= 0) ::close(c);
    if (got <= 0) {
        log(0, "BootMedia::writeBootUsb: cannot read %s\n", mbrCodePath.c_str());
        return false;
    }
    if (partition < 1 || partition > 4) {
        log(0, "BootMedia::writeBootUsb: partition %d is not a primary partition\n", partition);
        return false;
    }
    const int fd = ::open(diskPath.c_str(), O_RDWR | O_CLOEXEC);
    uint8_t sector[512];
    if (fd < 0 || ::pread(fd, sector, sizeof sector, 0) != static_cast<ssize_t>(sizeof sector)) {
        if (fd >= 0) ::close(fd);
        log(0, "BootMedia::writeBootUsb: cannot read the MBR of %s\n", diskPath.c_str());
        return false;
    }
    bool gpt = false;
    // Byte 4 of each 16-byte entry is the partition type, at offsets 450, 466, 482 and 498. Type
    // 0xEE marks a protective MBR, whose real table is the GPT.
    for (int i = 0; i < 4; ++i) gpt = gpt || sector[446 + 16 * i + 4] == 0xEE;
    if (sector[510] != 0x55 || sector[511] != 0xAA || gpt) {
        ::close(fd);
        log(0, "BootMedia::writeBootUsb: %s has no MBR partition table\n", diskPath.c_str());
        return false;
    }
    // Copies just the bytes that were read, so code shorter than 440 bytes leaves the rest of the
    // area as it was.
    std::memcpy(sector, code, static_cast<std::size_t>(got));
    // Byte 0 of an entry is its boot flag. For partition 2 offset 462 gets 0x80 while 446, 478 and
    // 494 are cleared, leaving one active partition.
    for (int i = 0; i < 4; ++i) sector[446 + 16 * i] = i + 1 == partition ? 0x80 : 0x00;
    // fsync is part of success, so true means the kernel reported the sector flushed and not just
    // cached.
    const bool ok = ::pwrite(fd, sector, sizeof sector, 0) == static_cast<ssize_t>(sizeof sector) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) log(0, "BootMedia::writeBootUsb: cannot write the MBR of %s\n", diskPath.c_str());
    return ok;
}

bool makeStickBootable(const char* mountPoint, LogCallback log) {
    log = klog::orSilent(log);
    RemovableDrive vol;
    if (!mountPoint || !volumeOfMountPoint(mountPoint, &vol)) {
        log(0, "BootMedia::writeBootUsb: %s is not a mounted volume\n", mountPoint ? mountPoint : "");
        return false;
    }
    // Flushes the unpacked files to the stick before the installer runs. A folder that cannot be
    // opened just skips this step.
    const int dir = ::open(vol.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::syncfs(dir);
        ::close(dir);
    }
    const std::string extlinux = findExtlinux();
    if (extlinux.empty()) {
        log(0, "BootMedia::writeBootUsb: extlinux not found\n");
        return false;
    }
    const int status = runProgram(extlinux, {"extlinux", "--install", vol.mountPoint + "/boot/syslinux"});
    if (status != 0) {
        log(0, "BootMedia::writeBootUsb: extlinux failed (%d)\n", status);
        return false;
    }
    // The MBR step would be wrong here: with no partition table, sector 0 is the volume's own boot
    // sector.
    if (vol.partition == 0) return true;  // a whole-disk volume: extlinux wrote its boot sector
    return writeMbrBootCode("/dev/" + vol.disk, vol.partition, kSyslinuxMbr, log);
}

}  // namespace bootmedia
