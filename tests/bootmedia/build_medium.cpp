// Builds a boot medium the way the Tools pane does, from files on disk: the image is
// written as the package entry CONFIG_ID with the live image and the updater into a
// private directory, then buildBootMedia writes the ISO (iso) or the stick (usb).
//   build_medium iso|usb CORE_ISO UPDATER IMAGE CONFIG_ID SERIAL TARGET
// The stick test splits the USB build in two, so that the slow initramfs rebuild runs on
// the host and only the stick is written in the guest that mounts it:
//   build_medium initramfs CORE_ISO UPDATER IMAGE CONFIG_ID SERIAL OUT
//   build_medium write-usb CORE_ISO INITRAMFS MOUNT_POINT
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/bootmedia/core/BootMediaBuild.h"
#include "app/bootmedia/core/BootMediaFiles.h"

namespace {
std::string slurp(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
void say(int, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}
int progress(float p, void*) {
    std::fprintf(stderr, "build_medium: %.0f%%\n", static_cast<double>(p));
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "write-usb") {
        const std::string initramfs = slurp(argv[3]);
        return writeBootUsb(argv[2], argv[4], reinterpret_cast<const uint8_t*>(initramfs.data()), initramfs.size(), say)
                   ? 0
                   : 1;
    }
    if (argc != 8) {
        std::fprintf(stderr, "usage: build_medium iso|usb CORE_ISO UPDATER IMAGE CONFIG_ID SERIAL TARGET\n");
        return 2;
    }
    const std::string iso = slurp(argv[2]), updater = slurp(argv[3]), image = slurp(argv[4]);
    bootmedia::BootMediaInputs in;
    in.image = reinterpret_cast<const uint8_t*>(image.data());
    in.imageLength = static_cast<int>(image.size());
    in.coreIso = reinterpret_cast<const uint8_t*>(iso.data());
    in.coreIsoLength = static_cast<int>(iso.size());
    in.updater = reinterpret_cast<const uint8_t*>(updater.data());
    in.updaterLength = static_cast<int>(updater.size());
    in.entryName = argv[5];
    bootmedia::BootMediaFiles files;
    if (!bootmedia::writeBootMediaFiles(bootmedia::systemTempRoot(), in, &files, say)) return 1;
    BootMediaRequest req{};
    req.kind = std::string(argv[1]) == "usb" ? 1 : 0;
    std::snprintf(req.target, sizeof req.target, "%s", argv[7]);
    std::snprintf(req.coreIsoPath, sizeof req.coreIsoPath, "%s", files.coreIso.c_str());
    std::snprintf(req.updaterPath, sizeof req.updaterPath, "%s", files.updater.c_str());
    std::snprintf(req.packagePath, sizeof req.packagePath, "%s", files.package.c_str());
    std::snprintf(req.serial, sizeof req.serial, "%s", argv[6]);
    bool ok;
    if (std::string(argv[1]) == "initramfs") {
        uint8_t* core = nullptr;
        uint8_t* rebuilt = nullptr;
        std::size_t coreLength = 0, rebuiltLength = 0;
        const std::string args = bootmedia::startArguments(argv[6]);
        ok = extractCoreImage(req.coreIsoPath, &core, &coreLength, say) &&
             rebuildCoreImage(core, coreLength, req.updaterPath, args.c_str(), req.packagePath, &rebuilt,
                              &rebuiltLength, say);
        if (ok) {
            std::ofstream(argv[7], std::ios::binary).write(reinterpret_cast<const char*>(rebuilt),
                                                           static_cast<std::streamsize>(rebuiltLength));
        }
        std::free(core);
        std::free(rebuilt);
    } else {
        ok = buildBootMedia(req, progress, nullptr, say);
    }
    bootmedia::removeBootMediaFiles(&files);
    return ok ? 0 : 1;
}
