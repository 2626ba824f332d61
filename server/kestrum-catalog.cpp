// kestrum-catalog: writes the content of an update-server directory.
//
//   kestrum-catalog tools ROOT TOOL MINVER
//       firmware/tools.xml naming the lowest version of TOOL allowed to update
//   kestrum-catalog add ROOT TARGET VER DIR IMAGE [--is-d TEXT] [--is-i TEXT]
//       copies IMAGE to firmware/DIR/TARGET and records the release in catalog.json
//       (the newest added last is "latest")
//   kestrum-catalog package IMAGE NAME OUT
//       writes a one-image firmware package
//   kestrum-catalog bootmedia ROOT CORE_ISO FLARN
//       copies the live system image and the updater to bootmedia/
//   kestrum-catalog liveiso OUT
//       writes a stand-in live system image: an El Torito ISO 9660 image holding
//       boot/core.gz (gzip cpio newc with home/tc/.profile) and boot/isolinux/
//   kestrum-catalog liveiso OUT --kernel BZIMAGE --busybox BUSYBOX --isolinux ISOLINUX_BIN
//                   --ldlinux LDLINUX_C32 [--modules CPIO] [--file HOST:GUEST]... [--append ARGS]
//       writes the bootable live system (server/live/LiveSystem.h); ARGS go on the kernel
//       command line
//   kestrum-catalog fleet ROOT FLEET_JSON [SIZE] [--downgrade PATH]... [--reject PATH]...
//       for each of the maker's drives in the fleet file, as the drive core reads it
//       from the simulated drive: a release one step newer than its firmware under its
//       configuration identifier, an image of SIZE bytes (default 262144) in its
//       family's format; a newer BIOS for a PCIe-SATA bridge and newer firmware for a
//       SAS bridge under their image names. --downgrade adds an older release for that
//       drive, --reject one whose image the drive's loader refuses (folder suffix
//       "-rejected"); the newer release stays the latest. A state file beside the
//       fleet file (FLEET_JSON.state.json) is read: updated drives get a newer one
//   kestrum-catalog image KIND REVISION SIZE OUT [--bios-id ID] [--model TEXT] [--broken]
//       writes one image: KIND sf1, sf2, torrand1, torrand2, qx2, qx3, pcie-bios or
//       sas-bridge; --bios-id names the board variant of a BIOS, --model stamps a QX2
//       image, --broken gives it the flaw the drive refuses (server/lib/FirmwareImages.h)
//   kestrum-catalog keygen KEY
//       makes an Ed25519 signing key: KEY (private, PEM, mode 0600, never overwritten)
//       and KEY.pub (the public key a client trusts), and prints the public key
//   kestrum-catalog sign ROOT KEY [--sequence N]
//       writes ROOT/manifest (every served resource with its size and SHA-256, a
//       sequence number one above the last one and a creation time) and its signature
//       ROOT/manifest.sig; run it after every change of the content. KEY may not lie
//       inside ROOT
//   kestrum-catalog sign-file KEY FILE
//       writes FILE.sig, the detached signature of a package or image handed out as a file
//   kestrum-catalog static ROOT OUT [--listen ADDR] [--server-name NAME]
//       writes ROOT's whole served interface as plain files into the new folder OUT, with
//       OUT/nginx.conf, an nginx site that serves them as the update server does
//       (server/lib/StaticContent.h); sign ROOT first so that the manifest goes along
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>

#include "libnet/LibPkg.h"
#include "libnet/ContentCrypto.h"
#include "server/lib/Catalog.h"
#include "server/lib/ContentManifest.h"
#include "server/lib/FirmwareImages.h"
#include "server/lib/FleetContent.h"
#include "server/lib/SafePath.h"
#include "server/lib/StaticContent.h"
#include "server/live/LiveSystem.h"

namespace {

int fail(const std::string& msg) {
    std::fprintf(stderr, "kestrum-catalog: %s\n", msg.c_str());
    return 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: kestrum-catalog tools ROOT TOOL MINVER\n"
                 "       kestrum-catalog add ROOT TARGET VER DIR IMAGE [--is-d TEXT] [--is-i TEXT]\n"
                 "       kestrum-catalog package IMAGE NAME OUT\n"
                 "       kestrum-catalog bootmedia ROOT CORE_ISO FLARN\n"
                 "       kestrum-catalog liveiso OUT [--kernel F --busybox F --isolinux F --ldlinux F\n"
                 "                       [--modules CPIO] [--file HOST:GUEST]... [--append ARGS]]\n"
                 "       kestrum-catalog fleet ROOT FLEET_JSON [SIZE] [--downgrade PATH]... [--reject PATH]...\n"
                 "       kestrum-catalog image KIND REVISION SIZE OUT [--bios-id ID] [--model TEXT] [--broken]\n"
                 "       kestrum-catalog keygen KEY\n"
                 "       kestrum-catalog sign ROOT KEY [--sequence N]\n"
                 "       kestrum-catalog sign-file KEY FILE\n"
                 "       kestrum-catalog static ROOT OUT [--listen ADDR] [--server-name NAME]\n");
    return 2;
}

bool makeDirs(const std::string& path) {
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

bool readFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out.flush());
}

bool copyInto(const std::string& src, const std::string& dst) {
    std::string data;
    if (!readFile(src, &data)) return false;
    std::size_t slash = dst.rfind('/');
    if (slash != std::string::npos && !makeDirs(dst.substr(0, slash))) return false;
    return writeFile(dst, data);
}

bool xmlName(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    return !std::isdigit(static_cast<unsigned char>(s[0]));
}

int tools(const std::string& root, const std::string& tool, const std::string& minver) {
    if (!xmlName(tool)) return fail("tool name must be an XML name: " + tool);
    for (char c : minver)
        if (c == '<' || c == '&') return fail("version must be plain text");
    if (!makeDirs(root + "/firmware")) return fail("cannot create " + root + "/firmware");
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tools>\n  <" + tool + ">\n    <minver>" +
                      minver + "</minver>\n  </" + tool + ">\n</tools>\n";
    if (!writeFile(root + "/firmware/tools.xml", xml)) return fail("cannot write tools.xml");
    return 0;
}

int add(const std::vector<std::string>& a) {
    // a: ROOT TARGET VER DIR IMAGE [options]
    const std::string& root = a[0];
    kserver::Release r;
    const std::string& target = a[1];
    r.ver = a[2];
    r.dir = a[3];
    const std::string& image = a[4];
    for (std::size_t i = 5; i < a.size(); i += 2) {
        if (i + 1 >= a.size()) return usage();
        if (a[i] == "--is-d") r.isD = a[i + 1];
        else if (a[i] == "--is-i") r.isI = a[i + 1];
        else return usage();
    }
    if (target.find('/') != std::string::npos || !kserver::isSafeRelative(target))
        return fail("bad target name " + target);
    if (!kserver::isSafeRelative(r.dir) || r.dir == "latest") return fail("bad folder " + r.dir);
    if (r.ver.empty()) return fail("empty version");
    if (!copyInto(image, root + "/firmware/" + r.dir + "/" + target))
        return fail("cannot copy " + image);
    const std::string catalogPath = root + "/catalog.json";
    kserver::Catalog catalog;
    std::string error;
    if (!kserver::loadCatalog(catalogPath, &catalog, &error)) return fail(error);
    catalog.add(target, r);
    if (!kserver::saveCatalog(catalogPath, catalog, &error)) return fail(error);
    return 0;
}

// A regular file mapped read-only: the package writer reads the image straight from
// the page cache, with no copy of it in this process.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
        size_ = static_cast<std::size_t>(st.st_size);
        if (size_ == 0) {
            ok_ = true;
            return;
        }
        void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (p == MAP_FAILED) return;
        madvise(p, size_, MADV_SEQUENTIAL);
        data_ = static_cast<const uint8_t*>(p);
        ok_ = true;
    }
    ~MappedFile() {
        if (data_) munmap(const_cast<uint8_t*>(data_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool ok() const { return ok_; }
    const uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

int package(const std::string& image, const std::string& name, const std::string& out) {
    const MappedFile data(image);
    if (!data.ok()) return fail("cannot read " + image + " (a regular file)");
    if (data.size() > 0x7fffffff) return fail("image too large");
    int rc = writeFirmwarePackage(data.data(), static_cast<int>(data.size()), name.c_str(), out.c_str());
    if (rc != 0) return fail("writing " + out + " failed (" + std::to_string(rc) + ")");
    return 0;
}

int bootmedia(const std::string& root, const std::string& iso, const std::string& flarn) {
    if (!copyInto(iso, root + "/bootmedia/Core.iso")) return fail("cannot copy " + iso);
    if (!copyInto(flarn, root + "/bootmedia/flarn")) return fail("cannot copy " + flarn);
    return 0;
}

// One archive member from memory.
bool addEntry(struct archive* a, const std::string& path, const std::string& data, bool dir = false) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, path.c_str());
    archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, dir ? 0755 : 0644);
    archive_entry_set_size(e, dir ? 0 : static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(e, 1700000000, 0);
    bool ok = archive_write_header(a, e) == ARCHIVE_OK;
    if (ok && !dir && !data.empty())
        ok = archive_write_data(a, data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
    archive_entry_free(e);
    return ok;
}

int liveiso(const std::string& out) {
    // The initramfs: a gzip-compressed cpio (newc) with the login profile.
    std::vector<char> cpio(1 << 20);
    std::size_t used = 0;
    struct archive* c = archive_write_new();
    archive_write_set_format_cpio_newc(c);
    archive_write_add_filter_gzip(c);
    bool ok = archive_write_open_memory(c, cpio.data(), cpio.size(), &used) == ARCHIVE_OK &&
              addEntry(c, "home", "", true) && addEntry(c, "home/tc", "", true) &&
              addEntry(c, "home/tc/.profile", "# Kestrum demo live system\necho \"Kestrum update medium\"\n") &&
              addEntry(c, "usr", "", true) && addEntry(c, "usr/bin", "", true);
    ok = archive_write_close(c) == ARCHIVE_OK && ok;
    archive_write_free(c);
    if (!ok) return fail("cannot build the initramfs");
    cpio.resize(used);

    // A real isolinux.bin when Debian's isolinux is installed, else a stand-in sector.
    std::string loader;
    if (!readFile("/usr/lib/ISOLINUX/isolinux.bin", &loader)) loader.assign(2048, '\0');
    struct archive* iso = archive_write_new();
    archive_write_set_format_iso9660(iso);
    ok = archive_write_set_options(iso, "boot-type=no-emulation,boot=boot/isolinux/isolinux.bin,"
                                        "boot-catalog=boot/isolinux/boot.cat,boot-load-size=4,boot-info-table") ==
             ARCHIVE_OK &&
         archive_write_open_filename(iso, out.c_str()) == ARCHIVE_OK && addEntry(iso, "boot", "", true) &&
         addEntry(iso, "boot/core.gz", std::string(cpio.data(), cpio.size())) &&
         addEntry(iso, "boot/isolinux", "", true) && addEntry(iso, "boot/isolinux/isolinux.bin", loader) &&
         addEntry(iso, "boot/isolinux/isolinux.cfg", "default live\nlabel live\n  kernel /boot/vmlinuz\n"
                                                     "  append initrd=/boot/core.gz quiet\n");
    ok = archive_write_close(iso) == ARCHIVE_OK && ok;
    if (!ok) std::fprintf(stderr, "kestrum-catalog: %s\n", archive_error_string(iso) ? archive_error_string(iso) : "");
    archive_write_free(iso);
    return ok ? 0 : fail("cannot write " + out);
}

// liveiso OUT with the parts of the bootable live system.
int liveSystem(const std::vector<std::string>& a) {
    kserver::LiveSystemParts parts;
    for (std::size_t i = 1; i < a.size(); i += 2) {
        if (i + 1 >= a.size()) return usage();
        const std::string& v = a[i + 1];
        if (a[i] == "--kernel") parts.kernel = v;
        else if (a[i] == "--busybox") parts.busybox = v;
        else if (a[i] == "--isolinux") parts.isolinuxBin = v;
        else if (a[i] == "--ldlinux") parts.ldlinux = v;
        else if (a[i] == "--modules") parts.modules = v;
        else if (a[i] == "--append") parts.kernelArguments = v;
        else if (a[i] == "--file" && v.find(':') != std::string::npos)
            parts.files.emplace_back(v.substr(0, v.find(':')), v.substr(v.find(':') + 1));
        else return usage();
    }
    if (parts.kernel.empty() || parts.busybox.empty() || parts.isolinuxBin.empty() || parts.ldlinux.empty())
        return usage();
    std::string error;
    return kserver::writeLiveSystem(parts, a[0], &error) ? 0 : fail(error);
}

// Largest image the fleet command writes; the server keeps served files in memory.
constexpr unsigned long kMaxImageSize = 256UL << 20;

// A size argument: decimal digits only, 1 to kMaxImageSize.
bool parseSize(const std::string& text, std::size_t* size) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (v == 0 || v > kMaxImageSize) return false;
    *size = v;
    return true;
}

int fleet(const std::string& root, const std::string& fleetPath, const kserver::FleetContentOptions& options) {
    std::string text;
    if (!readFile(fleetPath, &text)) return fail("cannot read " + fleetPath);
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return fail(fleetPath + " is not JSON");
    const bool listed = j.is_object() && j.contains("drives") && j["drives"].is_array();
    if (!j.is_array() && !listed) return fail(fleetPath + " holds no list of drives");
    if (j.is_array()) j = nlohmann::json{{"drives", j}};
    if (!makeDirs(root)) return fail("cannot create " + root);
    const std::string catalogPath = root + "/catalog.json";
    kserver::Catalog catalog;
    std::string error;
    if (!kserver::loadCatalog(catalogPath, &catalog, &error)) return fail(error);
    // Drives updated since (in the simulator's state file) get a release newer than
    // what they run now.
    kserver::FleetContentOptions withState = options;
    std::string state;
    if (readFile(fleetPath + ".state.json", &state)) withState.stateJson = state;
    std::vector<kserver::FleetRelease> releases;
    std::vector<std::string> skipped;
    if (!kserver::fleetReleases(j.dump(), withState, &releases, &skipped, &error)) return fail(fleetPath + ": " + error);
    for (const auto& why : skipped) std::fprintf(stderr, "kestrum-catalog: skipped %s\n", why.c_str());
    for (const auto& r : releases) {
        if (r.target.find('/') != std::string::npos || !kserver::isSafeRelative(r.target) ||
            !kserver::isSafeRelative(r.dir)) {
            std::fprintf(stderr, "kestrum-catalog: skipped %s: target %s cannot be a file name\n", r.drivePath.c_str(),
                         r.target.c_str());
            continue;
        }
        const std::string path = root + "/firmware/" + r.dir + "/" + r.target;
        if (!makeDirs(root + "/firmware/" + r.dir) ||
            !writeFile(path, std::string(r.image.begin(), r.image.end())))
            return fail("cannot write " + path);
        kserver::Release rel;
        rel.ver = r.ver;
        rel.dir = r.dir;
        rel.isD = "0";
        rel.isI = "0";
        catalog.add(r.target, rel);
        std::printf("%s %s: %s %s in %s (%s)\n", r.drivePath.c_str(), r.target.c_str(), r.what.c_str(),
                    r.ver.c_str(), r.dir.c_str(), kfwimage::kindName(r.kind));
    }
    if (!kserver::saveCatalog(catalogPath, catalog, &error)) return fail(error);
    std::printf("%zu release(s) from %s\n", releases.size(), fleetPath.c_str());
    return 0;
}

int image(const std::vector<std::string>& a) {
    // a: KIND REVISION SIZE OUT [options]
    kfwimage::ImageSpec s;
    if (!kfwimage::kindFromName(a[0], &s.kind)) return fail("unknown image kind " + a[0]);
    s.revision = a[1];
    if (!parseSize(a[2], &s.size))
        return fail("image size must be a number of bytes from 1 to " + std::to_string(kMaxImageSize) + ": " + a[2]);
    for (std::size_t i = 4; i < a.size(); ++i) {
        if (a[i] == "--broken") s.broken = true;
        else if (a[i] == "--bios-id" && i + 1 < a.size()) s.biosIdentifier = a[++i];
        else if (a[i] == "--model" && i + 1 < a.size()) s.stampedModel = a[++i];
        else return usage();
    }
    std::vector<uint8_t> out;
    std::string error;
    if (!kfwimage::writeImage(s, &out, &error)) return fail(error);
    if (!writeFile(a[3], std::string(out.begin(), out.end()))) return fail("cannot write " + a[3]);
    return 0;
}

// Creates path for writing only when nothing is there (no link followed).
bool writeNew(const std::string& path, const std::string& data, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

int keygen(const std::string& keyPath) {
    const kcontent::PrivateKey key = kcontent::PrivateKey::generate();
    const std::string pem = key.pem();
    if (!key.valid() || pem.empty()) return fail("cannot make an Ed25519 key");
    if (!writeNew(keyPath, pem, 0600)) return fail("cannot create " + keyPath + " (it must not exist yet)");
    const std::string pub = kcontent::publicKeyText(key.publicKey()) + "\n";
    if (!writeNew(keyPath + ".pub", pub, 0644)) return fail("cannot create " + keyPath + ".pub (it must not exist yet)");
    std::printf("%s", pub.c_str());
    return 0;
}

bool loadKey(const std::string& path, kcontent::PrivateKey* key) {
    std::string pem;
    if (!readFile(path, &pem)) return false;
    *key = kcontent::PrivateKey::fromPem(pem);
    return key->valid();
}

int sign(const std::vector<std::string>& a) {
    // a: ROOT KEY [--sequence N]
    const std::string& root = a[0];
    kserver::SignOptions options;
    if (a.size() == 4 && a[2] == "--sequence") {
        const std::string& n = a[3];
        if (n.empty() || n.size() > 18 || n.find_first_not_of("0123456789") != std::string::npos || n == "0")
            return fail("sequence must be a number from 1: " + n);
        options.sequence = std::stoull(n);
    } else if (a.size() != 2) {
        return usage();
    }
    struct stat st {};
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(root + " is not a directory");
    if (kserver::insideTree(root, a[1])) return fail("the private key " + a[1] + " lies inside the served tree " + root);
    kcontent::PrivateKey key;
    if (!loadKey(a[1], &key)) return fail("cannot read an Ed25519 private key from " + a[1]);
    kcontent::Manifest m;
    std::string error;
    if (!kserver::signContent(root, key, options, &m, &error)) return fail(error);
    std::printf("%s/manifest: sequence %llu, %zu files, signed by %s\n", root.c_str(),
                static_cast<unsigned long long>(m.sequence), m.entries.size(),
                kcontent::publicKeyText(key.publicKey()).c_str());
    return 0;
}

int signFile(const std::string& keyPath, const std::string& file) {
    kcontent::PrivateKey key;
    if (!loadKey(keyPath, &key)) return fail("cannot read an Ed25519 private key from " + keyPath);
    std::string error;
    if (!kserver::signFile(file, key, &error)) return fail(error);
    return 0;
}

int staticContent(const std::vector<std::string>& a) {
    // a: ROOT OUT [options]
    kserver::StaticSite site;
    for (std::size_t i = 2; i < a.size(); i += 2) {
        if (i + 1 >= a.size()) return usage();
        if (a[i] == "--listen") site.listen = a[i + 1];
        else if (a[i] == "--server-name") site.serverName = a[i + 1];
        else return usage();
    }
    kserver::StaticReport report;
    std::string error;
    if (!kserver::writeStaticContent(a[0], a[1], site, &report, &error)) return fail(error);
    for (const auto& why : report.skipped) std::fprintf(stderr, "kestrum-catalog: skipped %s\n", why.c_str());
    std::printf("%s: %zu files, %zu firmware answers, %zu listings; nginx site %s/nginx.conf\n", a[1].c_str(),
                report.files, report.answers, report.listings, a[1].c_str());
    return 0;
}

int run(std::vector<std::string> a) {
    if (a.empty()) return usage();
    const std::string cmd = a[0];
    a.erase(a.begin());
    if (cmd == "tools" && a.size() == 3) return tools(a[0], a[1], a[2]);
    if (cmd == "add" && a.size() >= 5) return add(a);
    if (cmd == "package" && a.size() == 3) return package(a[0], a[1], a[2]);
    if (cmd == "bootmedia" && a.size() == 3) return bootmedia(a[0], a[1], a[2]);
    if (cmd == "liveiso" && a.size() == 1) return liveiso(a[0]);
    if (cmd == "liveiso" && a.size() > 1) return liveSystem(a);
    if (cmd == "fleet" && a.size() >= 2) {
        kserver::FleetContentOptions options;
        std::size_t i = 2;
        if (a.size() > 2 && a[2].rfind("--", 0) != 0) {
            if (!parseSize(a[2], &options.imageSize))
                return fail("image size must be a number of bytes from 1 to " + std::to_string(kMaxImageSize) + ": " +
                            a[2]);
            i = 3;
        }
        for (; i < a.size(); i += 2) {
            if (i + 1 >= a.size()) return usage();
            if (a[i] == "--downgrade") options.downgrade.insert(a[i + 1]);
            else if (a[i] == "--reject") options.rejected.insert(a[i + 1]);
            else return usage();
        }
        return fleet(a[0], a[1], options);
    }
    if (cmd == "image" && a.size() >= 4) return image(a);
    if (cmd == "keygen" && a.size() == 1) return keygen(a[0]);
    if (cmd == "sign" && a.size() >= 2) return sign(a);
    if (cmd == "sign-file" && a.size() == 2) return signFile(a[0], a[1]);
    if (cmd == "static" && a.size() >= 2) return staticContent(a);
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    // Anything the checks above did not foresee ends with a message, not an abort.
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
