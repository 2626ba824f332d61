// Small live system images for the boot media tests, written with libarchive: a gzip
// cpio initramfs from members, and an El Torito ISO image holding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bmtest {

// Writes the builder's log lines to stderr, so a failing test shows why, and keeps
// them for logged() until clearLog().
void log(int level, const char* format, ...);
const std::vector<std::string>& logged();
void clearLog();

struct Member {
    enum Kind { File, Dir, Symlink, CharDevice, BlockDevice, Fifo, Socket };
    Member() = default;
    Member(std::string n, std::string d = {}, Kind k = File, int p = 0644, std::string l = {})
        : name(std::move(n)), data(std::move(d)), kind(k), perm(p), link(std::move(l)) {}
    std::string name;
    std::string data;
    Kind kind = File;
    int perm = 0644;
    std::string link;  // symlink target
    unsigned long long ino = 0;  // as read back
};

// gzip cpio newc of the members.
std::string makeInitramfs(const std::vector<Member>& members);
// The members of a gzip cpio archive, in order (data read whole).
bool readInitramfs(const std::string& bytes, std::vector<Member>* out, std::vector<long>* uids = nullptr);

// The isolinux.cfg of the usual live layout.
constexpr const char* kIsolinuxCfg = "default live\nlabel live\n  kernel /boot/vmlinuz\n  append initrd=/boot/core.gz console=ttyS0\n";
// The usual live layout: boot/core.gz (initramfs), boot/isolinux/{isolinux.bin,
// isolinux.cfg}, plus extra members; written with the El Torito options.
bool makeLiveIso(const std::string& path, const std::string& initramfs, const std::vector<Member>& extra = {},
                 const std::string& coreName = "boot/core.gz");
// An ISO image of exactly these members (no boot layout added).
bool makeIso(const std::string& path, const std::vector<Member>& members);
// The image with every directory record that gives `from` as a file's size (both byte
// orders) made to give `to`: a member that declares more than the image holds.
std::string withDeclaredSize(const std::string& image, uint32_t from, uint32_t to);
// The bytes as one gzip stream.
std::string gzip(const std::string& data);
// The members as a cpio newc archive without compression.
std::string makeCpio(const std::vector<Member>& members);
// The members of an ISO image (data read whole), in order.
bool readIso(const std::string& path, std::vector<Member>* out);

// The file's bytes, at most max of them (a whole disk is read by its first sectors).
std::string readFile(const std::string& path, std::size_t max = SIZE_MAX);
bool writeFile(const std::string& path, const std::string& data);
// A fresh private directory under the build's temporary area; removed by the caller.
std::string tempDir();
void removeTree(const std::string& path);
const Member* find(const std::vector<Member>& members, const std::string& name);

}  // namespace bmtest
