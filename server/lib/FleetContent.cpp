// Releases for a simulated fleet, from what the drive core reads off each drive.
#include "server/lib/FleetContent.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/fleet.h"
#include "ssdcore/platform/sim/sim_machine.h"

namespace kserver {
namespace {

using kfwimage::ImageKind;

// Turns a simulated fleet into a list of releases by reading each drive through SSDInterface and
// having writeImage build matching images. fleetReleases installs the simulated machine for the
// platform, then runs a Collector over the drive paths, and MachineScope undoes the installation
// on return. A drive that can't be served is noted as skipped and the run goes on, while a failed
// image or an impossible downgrade ends the whole call. The version helpers work on text and
// supply the revisions just above and below the one a drive reports.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    return s.substr(b);
}

// Empty text counts as not printable. Bytes above 0x7E fail whether char is signed or not, as they
// are then either negative or too large.
bool printable(const std::string& s) {
    for (char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return !s.empty();
}

// Folder names keep to what every server and file system takes.
std::string folderName(const std::string& target, const std::string& ver, const char* suffix) {
    // Dots survive, so "KRV1a2c.bin" with version "1.0.3" gives "KRV1a2c.bin_1.0.3"; a blank or
    // slash turns into an underscore.
    std::string dir = target + "_" + ver + suffix;
    for (char& c : dir)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) c = '_';
    return dir;
}

// The first Torrand generation treats images of these revisions specially (the host
// patch asks for a two-minute settle time after them); the demo steps over them.
bool settleRevision(const std::string& v) { return v.rfind("1.13", 0) == 0 || v.rfind("3.12", 0) == 0; }

// x.y.z with one digit each, counted up as a three-digit number; "" past 9.9.9.
std::string nextBiosVersion(const std::string& v) {
    if (v.size() != 5 || v[1] != '.' || v[3] != '.') return "";
    // Treating the digits as one number carries across the dots: "1.0.9" is 109, becomes 110 and
    // is written as "1.1.0".
    int n = 0;
    for (size_t i : {size_t{0}, size_t{2}, size_t{4}}) {
        if (!std::isdigit(static_cast<unsigned char>(v[i]))) return "";
        n = n * 10 + (v[i] - '0');
    }
    if (++n > 999) return "";
    return std::string{static_cast<char>('0' + n / 100), '.', static_cast<char>('0' + n / 10 % 10), '.',
                       static_cast<char>('0' + n % 10)};
}

// Restores the platform's default machine when the call ends, however it ends, and
// then removes the private copy of the state file.
struct MachineScope {
    std::string stateDir;
    ~MachineScope() {
        kplatform::setMachine(nullptr);
        if (stateDir.empty()) return;
        // The simulator locks its state file through a second file beside it.
        std::remove((stateDir + "/state.json").c_str());
        std::remove((stateDir + "/state.json.lock").c_str());
        rmdir(stateDir.c_str());
    }
};

// The fleet's machine; with a state, one that starts from a private copy of it (the
// simulator writes its state back as drives change, and the real file stays as it is).
std::unique_ptr<ksim::SimMachine> loadMachine(const std::string& fleetJson, const std::string& stateJson,
                                              MachineScope* scope, std::string* error) {
    if (stateJson.empty()) return ksim::loadSimFleetString(fleetJson, error);
    const nlohmann::json j = nlohmann::json::parse(fleetJson, nullptr, false);
    ksim::MachineConfig cfg;
    if (j.is_discarded()) {
        *error = "the fleet is not JSON";
        return nullptr;
    }
    if (!ksim::parseFleet(j, &cfg, error)) return nullptr;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrum-fleet-XXXXXX";
    if (!mkdtemp(dir.data())) {
        *error = "cannot make a private directory for the state";
        return nullptr;
    }
    scope->stateDir = dir;
    const std::string path = scope->stateDir + "/state.json";
    std::ofstream(path, std::ios::binary) << stateJson;
    return std::make_unique<ksim::SimMachine>(std::move(cfg), path);
}

class Collector {
public:
    Collector(const FleetContentOptions& o, std::vector<FleetRelease>* out, std::vector<std::string>* skipped)
        : opt_(o), out_(out), skipped_(skipped) {}

    bool drive(const std::string& path, std::string* error) {
        IdentifyData id{};
        if (SSDInterface::getIdentifyData(path.c_str(), &id, nullptr) != 0) return skip(path, "no IDENTIFY data");
        VendorData vd{};
        int synthesized = 0;
        const int vdStatus = SSDInterface::getVendorData(path.c_str(), &vd, &synthesized, nullptr);
        if (vdStatus != 0) return skip(path, "no vendor data this tool reads (status " + std::to_string(vdStatus) + ")");
        VendorComponent nand{};
        if (SSDInterface::getVendorComponent(&vd, COMPONENT_NAND_CONTROLLER, &nand) != 0)
            return skip(path, "no NAND controller component");
        ImageKind kind{};
        if (!kfwimage::kindOfFamily(nand.familyValue(), &kind)) return skip(path, "controller family without images");
        char config[CONFIG_ID_SIZE] = {};
        if (SSDInterface::getConfigIDStr(path.c_str(), config, &vd, nullptr) != 0 || !config[0])
            return skip(path, "no configuration identifier");
        char rev[FWREV_STR_SIZE] = {};
        SSDUtil::getFWRevStr(&id, rev, nullptr);
        const std::string target = trimmed(config), current = trimmed(rev);
        if (!printable(target)) return skip(path, "its configuration identifier is not text");
        if (!current.empty() && !printable(current)) return skip(path, "its firmware revision is not text");

        std::string ver = nextVersion(current);
        while (kind == ImageKind::Torrand1 && settleRevision(ver)) ver = nextVersion(ver);
        // A second-generation SandForce drive below 2.06 takes only 2.06.
        if (kind == ImageKind::SandForce2 && current < "2.06") ver = "2.06";
        if (ver.size() > 8) return skip(path, "no newer revision fits 8 characters after " + current);

        if (opt_.downgrade.count(path)) {
            const std::string older = previousVersion(current);
            if (older.empty()) return fail(error, path + ": no older revision than " + current);
            if (!add(path, target, older, folderName(target, older, ""), "downgrade", kind, opt_.imageSize, error))
                return false;
        }
        if (opt_.rejected.count(path) &&
            !add(path, target, ver, folderName(target, ver, "-rejected"), "rejected", kind, opt_.imageSize, error, true))
            return false;
        if (!add(path, target, ver, folderName(target, ver, ""), "newer", kind, opt_.imageSize, error)) return false;
        return bridges(path, vd, error);
    }

private:
    // Adds at most one release, as the PCIe branch returns before the SAS bridge is looked at. The
    // controller releases are already in the list by now, so a skip here loses just the bridge
    // image.
    bool bridges(const std::string& path, const VendorData& vd, std::string* error) {
        VendorComponent c{};
        if (SSDInterface::getVendorComponent(&vd, COMPONENT_PCIE_BRIDGE, &c) == 0 && c.familyValue() == 1) {
            BiosInfo info{};
            if (SSDInterface::getPCIeBridgeFWInfo(path.c_str(), &info, &vd, nullptr) != 0)
                return skip(path, "no BIOS information from its PCIe bridge");
            if (!info.hasVersion() || !info.hasIdentifier())
                return skip(path, "its PCIe bridge names no BIOS version or identifier");
            const std::string version{static_cast<char>(info.version[0]), '.', static_cast<char>(info.version[1]), '.',
                                      static_cast<char>(info.version[2])};
            // The version bytes come from the drive unchecked; nextBiosVersion returns an empty
            // string if one of them is not a digit, and the drive's bridge is then skipped.
            const std::string next = nextBiosVersion(version);
            if (next.empty()) return skip(path, "no newer BIOS version after " + version);
            // The image name the tool asks for: "KRV" and the board's four-character BIOS
            // revision (its identifier, information bytes 8-11).
            const std::string ident(reinterpret_cast<const char*>(info.identifier), BIOS_IDENTIFIER_LEN);
            // The identifier "1a2c" gives "KRV1a2c.bin". It also goes into the image, where
            // writeImage insists on four lower-case hexadecimal digits and otherwise makes the
            // whole call fail.
            const std::string name = "KRV" + ident + ".bin";
            return add(path, name, next, folderName(name, next, ""), "bios", ImageKind::PcieBios, opt_.biosSize,
                       error, false, ident);
        }
        if (SSDInterface::getVendorComponent(&vd, COMPONENT_SAS_BRIDGE, &c) == 0 && c.familyValue() == 1) {
            // The first two data bytes form a little-endian number that selects the image name;
            // values other than 1 and 2 lead to a skip.
            const unsigned data = static_cast<unsigned>(c.data[0] | c.data[1] << 8);
            const char* name = data == 1 ? "verin_bios.bin" : data == 2 ? "drelk_bios.bin" : nullptr;
            if (!name) return skip(path, "its SAS bridge names no firmware image");
            InquiryData inq{};
            // Room for three characters and a terminator; the zero fill ends the text if fewer are
            // written.
            char sas[4] = {};
            if (SSDInterface::getInquiryData(path.c_str(), &inq, nullptr) != 0 ||
                SSDUtil::getRevisionFromInquiry(&inq, sas, nullptr) != 0)
                return skip(path, "no SAS bridge revision");
            const std::string next = nextVersion(sas);
            // The image format has exactly three characters for the revision. "A07" moves on to
            // "A08", but "A99" would become "A100" and "ABC" would become "ABC.1", so both are
            // skipped.
            if (next.size() != 3) return skip(path, std::string("no newer SAS bridge revision after ") + sas);
            return add(path, name, next, folderName(name, next, ""), "sas-bridge", ImageKind::SasBridge, opt_.sasSize,
                       error);
        }
        return true;
    }

    // Writes the image into a local release and appends it after success, so the list holds no
    // half-filled entries. The same ver goes into the image and the release, which keeps the
    // offered version equal to the one inside.
    bool add(const std::string& path, const std::string& target, const std::string& ver, const std::string& dir,
             const char* what, ImageKind kind, size_t size, std::string* error, bool broken = false,
             const std::string& biosIdentifier = "") {
        kfwimage::ImageSpec s;
        s.kind = kind;
        s.revision = ver;
        s.size = size;
        s.biosIdentifier = biosIdentifier;
        s.broken = broken;
        FleetRelease r;
        // writeImage knows nothing of drives, so the path is put in front of its message.
        if (!kfwimage::writeImage(s, &r.image, error)) {
            *error = path + ": " + *error;
            return false;
        }
        r.drivePath = path;
        r.target = target;
        r.ver = ver;
        r.dir = dir;
        r.what = what;
        r.kind = kind;
        out_->push_back(std::move(r));
        return true;
    }

    bool skip(const std::string& path, const std::string& why) {
        // The list of skipped drives is optional; with a null pointer the reason is dropped and
        // the run continues all the same.
        if (skipped_) skipped_->push_back(path + ": " + why);
        return true;
    }

    static bool fail(std::string* error, const std::string& what) {
        *error = what;
        return false;
    }

    // The options and both lists are borrowed, so they must outlive the collector.
    const FleetContentOptions& opt_;
    std::vector<FleetRelease>* out_;
    std::vector<std::string>* skipped_;
};

}  // namespace

// Counts up the digits that end the text, ignoring trailing blanks and dropping them from the
// result. Digits followed by other characters don't count as a run: "1.2b" becomes "1.2b.1". Blank
// or empty text gives "1".
std::string nextVersion(const std::string& v) {
    const size_t end = v.find_last_not_of(' ');
    if (end == std::string::npos) return "1";
    size_t start = end + 1;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(v[start - 1]))) --start;
    if (start > end) return trimmed(v) + ".1";
    // Counted up as text, so no run of digits is too long for it.
    std::string digits = v.substr(start, end + 1 - start);
    // Works from the right: each 9 turns into 0 and the carry moves left. In "2.09" the run "09"
    // becomes "10". If all digits were 9 the carry runs out at the front and a 1 is inserted, so
    // "9" becomes "10"; the part before the run is never changed.
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) digits.insert(digits.begin(), '1');
    else ++digits[i - 1];
    return v.substr(0, start) + digits;
}

// Mirrors nextVersion but keeps the width of the run, so "2.10" becomes "2.09". There is no
// borrowing across a dot: "2.0" has no previous version here and gives an empty string.
std::string previousVersion(const std::string& v) {
    const size_t end = v.find_last_not_of(' ');
    if (end == std::string::npos) return "";
    size_t start = end + 1;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(v[start - 1]))) --start;
    if (start > end) return "";
    std::string digits = v.substr(start, end + 1 - start);
    // This also guards the loop below: with nothing but zeros, i would reach 0 and digits[i - 1]
    // would fall outside the string.
    if (digits.find_first_not_of('0') == std::string::npos) return "";
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '0') digits[--i] = '9';
    // The digit here is at least 1, as the loop stopped at the first non-zero digit from the
    // right.
    --digits[i - 1];
    return v.substr(0, start) + digits;
}

bool fleetReleases(const std::string& fleetJson, const FleetContentOptions& options, std::vector<FleetRelease>* out,
                   std::vector<std::string>* skipped, std::string* error) {
    std::string scratch;
    if (!error) error = &scratch;
    // Declared before sim so that it is destroyed after it. On an early return the machine is gone
    // before its state directory is removed.
    MachineScope scope;
    auto sim = loadMachine(fleetJson, options.stateJson, &scope, error);
    if (!sim) return false;
    // The paths are copied out now because sim is given away before the loop over the drives.
    const std::vector<std::string> paths = sim->drivePaths();
    // Checked before a drive is read, so a mistyped path is reported at once and not silently
    // ignored by the lookups in Collector::drive.
    for (const auto* chosen : {&options.downgrade, &options.rejected}) {
        for (const auto& p : *chosen) {
            if (!sim->hasDrive(p)) {
                *error = p + ": no such drive in the fleet";
                return false;
            }
        }
    }
    // Must come before the first drive call, since the SSDInterface functions get just a path and
    // find the drive through the installed machine. sim is empty afterwards.
    kplatform::setMachine(std::move(sim));
    // Releases collect in a local list, so *out keeps its old contents when a drive fails. The
    // skipped list is written directly and may already hold entries by then.
    std::vector<FleetRelease> releases;
    Collector c(options, &releases, skipped);
    for (const auto& path : paths)
        if (!c.drive(path, error)) return false;
    *out = std::move(releases);
    return true;
}

}  // namespace kserver
