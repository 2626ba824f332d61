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
//   kestrum-catalog fleet ROOT FLEET_JSON [SIZE]
//       for each simulated drive of the fleet file whose configuration identifier
//       can be told from it, a release one step newer than its firmware, with an
//       image of SIZE bytes (default 262144)
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <strings.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>
#include <random>

#include "libnet/LibPkg.h"
#include "server/lib/Catalog.h"
#include "server/lib/SafePath.h"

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
                 "       kestrum-catalog liveiso OUT\n"
                 "       kestrum-catalog fleet ROOT FLEET_JSON [SIZE]\n");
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

int package(const std::string& image, const std::string& name, const std::string& out) {
    std::string data;
    if (!readFile(image, &data)) return fail("cannot read " + image);
    if (data.size() > 0x7fffffff) return fail("image too large");
    int rc = writeFirmwarePackage(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()),
                                  name.c_str(), out.c_str());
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

std::string trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The family of a fleet drive as its number (1 to 6), from a number or a name.
int familyOf(const nlohmann::json& d) {
    if (!d.contains("family")) return 0;
    const auto& f = d["family"];
    if (f.is_number_integer()) return f.get<int>();
    if (!f.is_string()) return 0;
    static const char* const kNames[] = {"", "SF1", "SF2", "Torrand1", "Torrand2", "QX2", "QX3"};
    for (int i = 1; i <= 6; ++i)
        if (strcasecmp(f.get<std::string>().c_str(), kNames[i]) == 0) return i;
    return 0;
}

std::string textField(const nlohmann::json& d, const char* key) {
    return d.contains(key) && d[key].is_string() ? d[key].get<std::string>() : "";
}

// The drive's configuration identifier as the drive core derives it, when the
// fleet entry carries what it needs; empty otherwise.
std::string configIdOf(const nlohmann::json& d) {
    const std::string fw = textField(d, "firmware");
    const uint32_t variant = d.contains("variant") && d["variant"].is_number() ? d["variant"].get<uint32_t>() : 0;
    switch (familyOf(d)) {
    case 1:
    case 2: return textField(d, "sfConfigId");
    case 3: {
        if (variant == 1) return fw.substr(0, 5);
        if (variant == 2) return "S2" + fw.substr(0, 5);
        const std::string pd = textField(d, "torrandConfig");
        std::size_t dot = fw.find('.');
        if (variant != 3 || dot == std::string::npos || pd.empty()) return "";
        return trimmed(fw.substr(0, dot)).substr(0, 2) + trimmed(pd.substr(0, 5)).substr(0, 5);
    }
    case 4: {
        static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::string extra;
        for (int shift = 18; shift >= 0; shift -= 6) {
            unsigned g = (variant >> shift) & 0x3F;
            if (g >= 36) break;  // the drive core leaves a NUL there, which ends the text
            extra += kDigits[g];
        }
        const std::string pd = textField(d, "torrandConfig");
        if (pd.empty()) return "";
        return trimmed(extra).substr(0, 4) + trimmed(pd.substr(0, 5)).substr(0, 5);
    }
    case 6: return trimmed(textField(d, "vendorString"));
    default: return "";  // family 5 reads IDENTIFY vendor words the fleet file does not name
    }
}

// "1.2.9" -> "1.2.10"; "SAFM01.3" -> "SAFM01.4"; otherwise the text with ".1" appended.
// The digits are counted up as text, so no run of digits is too long for it.
std::string nextVersion(const std::string& v) {
    std::size_t end = v.find_last_not_of(' ');
    if (end == std::string::npos) return "1";
    std::size_t start = end + 1;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(v[start - 1]))) --start;
    if (start > end) return trimmed(v) + ".1";
    std::string digits = v.substr(start, end + 1 - start);
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) digits.insert(digits.begin(), '1');
    else ++digits[i - 1];
    return v.substr(0, start) + digits;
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

int fleet(const std::string& root, const std::string& fleetPath, std::size_t size) {
    std::string text;
    if (!readFile(fleetPath, &text)) return fail("cannot read " + fleetPath);
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return fail(fleetPath + " is not JSON");
    const bool listed = j.is_object() && j.contains("drives") && j["drives"].is_array();
    if (!j.is_array() && !listed) return fail(fleetPath + " holds no list of drives");
    const nlohmann::json& drives = j.is_array() ? j : j["drives"];
    const std::string catalogPath = root + "/catalog.json";
    kserver::Catalog catalog;
    std::string error;
    if (!kserver::loadCatalog(catalogPath, &catalog, &error)) return fail(error);
    int added = 0;
    for (const auto& d : drives) {
        const std::string id = configIdOf(d);
        if (id.empty() || id.find('/') != std::string::npos || !kserver::isSafeRelative(id)) continue;
        kserver::Release r;
        r.ver = nextVersion(textField(d, "firmware"));
        r.dir = id + "_" + r.ver;
        for (char& ch : r.dir)
            if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' || ch == '.')) ch = '_';
        r.isD = "0";
        r.isI = "0";
        std::string image(size, '\0');
        std::mt19937 gen(static_cast<unsigned>(std::hash<std::string>{}(id)));
        for (char& ch : image) ch = static_cast<char>(gen());
        std::copy_n(r.ver.begin(), std::min(r.ver.size(), image.size()), image.begin());
        const std::string path = root + "/firmware/" + r.dir + "/" + id;
        if (!makeDirs(root + "/firmware/" + r.dir) || !writeFile(path, image)) return fail("cannot write " + path);
        catalog.add(id, r);
        std::printf("%s: %s in %s\n", id.c_str(), r.ver.c_str(), r.dir.c_str());
        ++added;
    }
    if (!kserver::saveCatalog(catalogPath, catalog, &error)) return fail(error);
    std::printf("%d release(s) from %s\n", added, fleetPath.c_str());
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
    if (cmd == "fleet" && (a.size() == 2 || a.size() == 3)) {
        std::size_t size = 262144;
        if (a.size() == 3 && !parseSize(a[2], &size))
            return fail("image size must be a number of bytes from 1 to " + std::to_string(kMaxImageSize) + ": " +
                        a[2]);
        return fleet(a[0], a[1], size);
    }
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
