// writeBootIso beside xorriso: both write a hybrid El Torito ISO 9660 image of the same
// tree (a live system: kernel, gzip initramfs, isolinux, grub.cfg and the EFI system
// partition image) with the same boot entries (BIOS: no emulation,
// boot/isolinux/isolinux.bin, catalog boot/isolinux/boot.cat, load size 4,
// boot-info-table; UEFI: no emulation, boot/efi.img; syslinux's isohdpfx.bin as MBR;
// Rock Ridge and Joliet), both measured as whole processes over paired, alternating
// runs into the same output directory. Ours reads the tree from the source image and
// makes GRUB's EFI image and the ESP image itself, as the boot media build does; xorriso
// reads the tree, ESP image included, from a directory extracted from our first image
// (its page cache warm, like the source image's), and is given -isohybrid-gpt-basdat,
// its usual hybrid form for UEFI (it adds a GPT that ours does not write). Ours takes
// the initramfs out into a file without a name and back in, as the build streams it.
// Ours syncs the image to disk before it renames it into place (a medium said to be
// made is on the disk); xorriso does not, so its run ends with the same fsync of its
// output, inside the timed child.
//   bench_boot_iso [SOURCE_ISO] [RUNS]      (default: a 40 MiB tree made here, 7 runs)
//   bench_boot_iso --write SOURCE_ISO OUT   (the child: one ISO written)
//   bench_boot_iso --write-held SOURCE_ISO OUT   (the same with the initramfs held in
//                                                 memory, as the build did before)
//   bench_boot_iso --make-source OUT        (the child that makes the default tree)
//   bench_boot_iso --synced OUT PROGRAM ARGS...  (the child: PROGRAM run, then OUT fsynced)
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/bootmedia/core/BootMediaBuild.h"
#include "app/bootmedia/core/BootMediaStream.h"
#include "bench/bench_util.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Never read whole in the parent: a spawned child's peak memory starts at the parent's.
std::size_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// The child: the live image's initramfs taken out and written back into a new image.
int writeOne(const char* src, const char* out) {
    const int fd = bootmedia::anonymousFile();
    const bool ok = fd >= 0 && bootmedia::extractCoreImageTo(src, fd, nullptr) &&
                    bootmedia::writeBootIsoFrom(src, out, fd, nullptr);
    if (fd >= 0) close(fd);
    return ok ? 0 : 1;
}

int writeHeld(const char* src, const char* out) {
    uint8_t* core = nullptr;
    std::size_t len = 0;
    if (!extractCoreImage(src, &core, &len, nullptr)) return 1;
    const bool ok = writeBootIso(src, out, core, len, nullptr);
    std::free(core);
    return ok ? 0 : 1;
}

bool addFile(archive* a, const std::string& name, const std::string& data, bool dir = false) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, dir ? 0755 : 0644);
    archive_entry_set_size(e, dir ? 0 : static_cast<la_int64_t>(data.size()));
    bool ok = archive_write_header(a, e) == ARCHIVE_OK &&
              (dir || archive_write_data(a, data.data(), data.size()) == static_cast<la_ssize_t>(data.size()));
    archive_entry_free(e);
    return ok;
}

// A live tree of about 40 MiB: an 8 MiB kernel and a 32 MiB initramfs of random bytes.
bool makeSource(const std::string& path) {
    std::mt19937_64 rng(358);
    auto bytes = [&](std::size_t n) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            const uint64_t v = rng();
            std::memcpy(&s[i], &v, 8);
        }
        return s;
    };
    std::string loader = slurp("/usr/lib/ISOLINUX/isolinux.bin");
    if (loader.empty()) loader = bytes(40960);
    archive* a = archive_write_new();
    archive_write_set_format_iso9660(a);
    bool ok = archive_write_set_options(a, bootmedia::kIsoBootOptions) == ARCHIVE_OK &&
              archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK && addFile(a, "boot", "", true) &&
              addFile(a, "boot/vmlinuz", bytes(8u << 20)) && addFile(a, "boot/core.gz", bytes(32u << 20)) &&
              addFile(a, "boot/isolinux", "", true) && addFile(a, "boot/isolinux/isolinux.bin", loader) &&
              addFile(a, "boot/isolinux/isolinux.cfg",
                      "default live\nlabel live\n  kernel /boot/vmlinuz\n  append initrd=/boot/core.gz console=ttyS0\n");
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// Runs the program, waits for it, then syncs its output file as our writer does.
int runSynced(const char* out, char** argv) {
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    const int fd = open(out, O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--synced") return runSynced(argv[2], argv + 3);
    if (argc == 4 && std::string(argv[1]) == "--write") return writeOne(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--write-held") return writeHeld(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "--make-source") return makeSource(argv[2]) ? 0 : 1;
    if (!bench::toolAvailable("xorriso")) {
        std::printf("bench_boot_iso: xorriso is not installed\n");
        return 1;
    }
    char tmpl[] = "/tmp/kestrum-bench-iso-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    std::string src = argc > 1 ? argv[1] : dir + "/source.iso";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    // The tree is made by a child: a child's peak memory counts the parent's at the
    // spawn, so the parent stays small.
    if (argc <= 1 && bench::runTool({self, "--make-source", src}, false).exitCode != 0) return 1;
    const std::string tree = dir + "/tree", first = dir + "/first.iso";
    // xorriso's tree is our image's, with the ESP image and grub.cfg ours made.
    if (bench::runTool({self, "--write", src, first}, false).exitCode != 0) {
        std::printf("bench_boot_iso: no image made from %s\n", src.c_str());
        bench::runTool({"rm", "-rf", dir}, false);
        return 1;
    }
    // xorriso's exit status does not tell a missing image: the tree must hold the initramfs.
    if (bench::runTool({"xorriso", "-osirrox", "on", "-indev", first, "-extract", "/", tree}, false).exitCode != 0 ||
        fileSize(tree + "/boot/core.gz") == 0 || fileSize(tree + "/boot/efi.img") == 0) {
        std::printf("bench_boot_iso: xorriso cannot extract %s\n", src.c_str());
        bench::runTool({"rm", "-rf", dir}, false);
        return 1;
    }
    bench::runTool({"chmod", "-R", "u+w", tree}, false);
    std::remove((tree + "/boot/isolinux/boot.cat").c_str());  // both writers make their own catalog
    bench::ProcessFigures ours, held, peer;
    for (int i = 0; i < runs; ++i) {
        const std::string a = dir + "/ours.iso", b = dir + "/xorriso.iso";
        std::remove(a.c_str());
        std::remove(b.c_str());
        // Our two ways take turns at going first.
        for (int k = 0; k < 2; ++k) {
            std::remove(a.c_str());
            if ((i + k) % 2 == 0)
                ours.add(bench::runTool({self, "--write", src, a}, false));
            else
                held.add(bench::runTool({self, "--write-held", src, a}, false));
        }
        peer.add(bench::runTool({self, "--synced", b, "xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-b", "boot/isolinux/isolinux.bin",
                                 "-c", "boot/isolinux/boot.cat", "-no-emul-boot", "-boot-load-size", "4",
                                 "-boot-info-table", "-eltorito-alt-boot", "-e", "boot/efi.img", "-no-emul-boot",
                                 "-isohybrid-mbr", "/usr/lib/ISOLINUX/isohdpfx.bin", "-isohybrid-gpt-basdat", "-o", b,
                                 tree},
                                false));
    }
    const std::size_t oursSize = fileSize(dir + "/ours.iso"), peerSize = fileSize(dir + "/xorriso.iso");
    std::printf("bench_boot_iso: images of %zu and %zu bytes\n", oursSize, peerSize);
    if (oursSize < peerSize * 9 / 10 || peerSize < oursSize * 9 / 10) {
        std::printf("bench_boot_iso: the two images differ too much in size to compare\n");
        return 1;
    }
    std::printf("bench_boot_iso: hybrid BIOS+UEFI El Torito image of %s, %d paired runs\n", argc > 1 ? src.c_str() : "a 40 MiB live tree",
                runs);
    bench::printProcessRow("streamed (initramfs out to a file, back in)", ours);
    bench::printProcessRow("held (extractCoreImage + writeBootIso)", held);
    bench::printProcessRow("xorriso -as mkisofs, same entries, + fsync", peer);
    bench::printRatio("streamed / xorriso", ours, peer);
    bench::printRatio("held / xorriso", held, peer);
    bench::printRatio("streamed / held", ours, held);
    bench::runTool({"rm", "-rf", dir}, false);
    return ours.ok && held.ok && peer.ok ? 0 : 1;
}
