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
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
                 "       kestrum-catalog bootmedia ROOT CORE_ISO FLARN\n");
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) return usage();
    const std::string cmd = a[0];
    a.erase(a.begin());
    if (cmd == "tools" && a.size() == 3) return tools(a[0], a[1], a[2]);
    if (cmd == "add" && a.size() >= 5) return add(a);
    if (cmd == "package" && a.size() == 3) return package(a[0], a[1], a[2]);
    if (cmd == "bootmedia" && a.size() == 3) return bootmedia(a[0], a[1], a[2]);
    return usage();
}
