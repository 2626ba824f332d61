// Fleet parser: JSON to MachineConfig, with the family defaults that make a short
// entry describe a plausible drive of that family.
#include "ssdcore/platform/sim/fleet.h"

#include <cctype>
#include <cstring>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "ssdcore/maker_data.h"
#include "ssdcore/platform/sim/fleet_values.h"

namespace ksim {
namespace {

using nlohmann::json;
using fleet::FleetError;
using fleet::flagOr;
using fleet::numberOr;
using fleet::textOr;

constexpr uint32_t kOtherOui = 0x2C7F11;  // another maker
constexpr uint32_t kSarvenalVariant = 0x0D277F;
constexpr uint32_t kTorrand2VariantA = 0x11F77F;
constexpr uint32_t kTorrand2VariantB = 0x10A43F;
constexpr uint32_t kSecondsPerYear = 31536000;

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

Bus busOf(const std::string& s, const std::string& what, bool* usb) {
    *usb = false;
    if (s == "sata") return Bus::Sata;
    if (s == "sas-bridge") return Bus::SasBridge;
    if (s == "pcie-bridge") return Bus::PcieBridge;
    if (s == "scsi") return Bus::Scsi;
    if (s == "usb") {
        *usb = true;
        return Bus::Scsi;
    }
    if (s == "nvme") return Bus::Nvme;
    if (s == "virtio") return Bus::Virtio;
    throw FleetError(what + ".bus: unknown bus \"" + s + "\"");
}

void familyOf(const std::string& s, DriveConfig* d, const std::string& what) {
    static const struct {
        const char* name;
        Family family;
        bool sarvenal;
    } names[] = {{"sf1", Family::SF1, false},           {"sf2", Family::SF2, false},
                 {"torrand1", Family::Torrand1, false}, {"torrand2", Family::Torrand2, false},
                 {"sarvenal", Family::Torrand2, true},  {"qx2", Family::QX2, false},
                 {"qx3", Family::QX3, false},           {"other", Family::Other, false}};
    std::string lower = s;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& n : names) {
        if (lower == n.name) {
            d->family = n.family;
            d->sarvenal = n.sarvenal;
            d->maker = n.family != Family::Other;
            return;
        }
    }
    throw FleetError(what + ".family: unknown family \"" + s + "\"");
}

void variantOf(const json& j, DriveConfig* d, const std::string& what, char* sarvenalLetter) {
    const auto it = j.find("variant");
    if (d->family == Family::Torrand1) {
        d->variant = 3;
        if (it == j.end()) return;
        if (it->is_string() && *it == "early") d->variant = 1;
        else if (it->is_string() && *it == "early-s2") d->variant = 2;
        else if (it->is_string() && *it == "later") d->variant = 3;
        else d->variant = static_cast<uint32_t>(fleet::number(*it, what + ".variant"));
    } else if (d->sarvenal) {
        d->variant = kSarvenalVariant;
        *sarvenalLetter = 'C';
        if (it != j.end()) {
            if (!it->is_string() || (*it != "C" && *it != "R"))
                throw FleetError(what + ".variant: a Sarvenal drive is \"C\" or \"R\"");
            *sarvenalLetter = it->get<std::string>()[0];
        }
    } else if (d->family == Family::Torrand2) {
        d->variant = kTorrand2VariantA;
        if (it == j.end()) return;
        if (it->is_string() && *it == "A") d->variant = kTorrand2VariantA;
        else if (it->is_string() && *it == "B") d->variant = kTorrand2VariantB;
        else d->variant = static_cast<uint32_t>(fleet::number(*it, what + ".variant")) & 0xFFFFFF;
        // Variant 0D277Fh is the Sarvenal drive.
        d->sarvenal = d->variant == kSarvenalVariant;
    } else if (it != j.end()) {
        d->variant = static_cast<uint32_t>(fleet::number(*it, what + ".variant")) & 0xFFFFFF;
    }
}

// What a drive of the family carries unless the fleet says otherwise.
void familyDefaults(DriveConfig* d, char sarvenalLetter) {
    const bool early = d->family == Family::Torrand1 && d->variant != 3;
    switch (d->family) {
        case Family::SF1:
            d->model = "KRV SSD Vireo 120GB";
            d->firmware = "1.3.2";
            d->sfConfigId = "1A0103KRV";
            break;
        case Family::SF2:
            d->model = "KRV SSD Vireo II 240GB";
            d->firmware = "2.06";
            d->sfConfigId = "2B0206KRV";
            break;
        case Family::Torrand1:
            d->model = d->variant == 2 ? trimmed(kmaker::kTorrandS2Model) : "KRV SSD Ostrel S1";
            d->firmware = early ? "E00001F3" : "3.11";
            d->torrandConfig = "E31A0";
            d->torrandRom = 3;
            break;
        case Family::Torrand2:
            if (d->sarvenal) {
                d->model = "KRV SSD Sarvenal E3 800GB";
                d->firmware = "3R12";
                d->torrandConfig = std::string(1, sarvenalLetter) + "3R10";
                d->torrandRom = 5;
            } else {
                d->model = trimmed(d->variant == kTorrand2VariantB ? kmaker::kTorrand2ModelB : kmaker::kTorrand2ModelA);
                d->firmware = "1.05";
                d->torrandConfig = "E42B1";
                d->torrandRom = 4;
            }
            break;
        case Family::QX2:
            d->model = "KRV SSD Quill 256GB";
            d->firmware = "Q2.10";
            break;
        case Family::QX3:
            d->model = "KRV SSD Quill III 512GB";
            d->firmware = "Q3.0.4";
            break;
        case Family::Other:
            d->model = "Othermaker SSD 500GB";
            d->firmware = "EXT0AB6Q";
            d->microcode = false;
            break;
    }
    std::memcpy(d->sfSignature.data(), kmaker::kSandForceSignature, 8);
    d->warrantySeconds = 3 * kSecondsPerYear;
}

std::array<uint8_t, 62> parseVendorData(const json& v, const DriveConfig& d, const std::string& what) {
    if (v.is_string() && v == "auto") return vendorDataFor(d, 4);
    std::array<uint8_t, 62> r{};
    if (v.is_string()) {
        const std::string hex = v.get<std::string>();
        if (hex.size() != 124) throw FleetError(what + ".vendorData: 62 bytes as 124 hex digits");
        for (size_t i = 0; i < 62; ++i)
            r[i] = static_cast<uint8_t>(fleet::number("0x" + hex.substr(2 * i, 2), what + ".vendorData"));
        return r;
    }
    if (!v.is_object()) throw FleetError(what + ".vendorData: \"auto\", hex text or an object");
    const uint32_t sig = kmaker::kVendorDataSignature;
    for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(sig >> (8 * i));
    r[5] = numberOr<uint8_t>(v, "version", 4, what + ".vendorData");
    const auto comps = v.find("components");
    if (comps == v.end() || !comps->is_array() || comps->size() > 6)
        throw FleetError(what + ".vendorData.components: a list of at most six components");
    for (size_t i = 0; i < comps->size(); ++i) {
        const json& c = (*comps)[i];
        const std::string cw = what + ".vendorData.components[" + std::to_string(i) + "]";
        uint8_t* e = r.data() + 7 + 9 * i;
        e[0] = numberOr<uint8_t>(c, "type", 0, cw);
        const uint16_t family = numberOr<uint16_t>(c, "family", 0, cw);
        e[1] = static_cast<uint8_t>(family);
        e[2] = static_cast<uint8_t>(family >> 8);
        const uint32_t variant = numberOr<uint32_t>(c, "variant", 0, cw);
        for (int b = 0; b < 3; ++b) e[3 + b] = static_cast<uint8_t>(variant >> (8 * b));
        if (auto data = c.find("data"); data != c.end()) {
            if (!data->is_array() || data->size() > 6) throw FleetError(cw + ".data: at most six bytes");
            for (size_t b = 0; b < data->size(); ++b)
                e[3 + b] = static_cast<uint8_t>(fleet::number((*data)[b], cw + ".data"));
        }
    }
    r[6] = numberOr<uint8_t>(v, "count", static_cast<uint8_t>(comps->size()), what + ".vendorData");
    r[61] = crc8(r.data(), 61);
    if (flagOr(v, "badCrc", false, what + ".vendorData")) r[61] ^= 0x5A;
    return r;
}

FaultSpec parseFault(const json& f, const std::string& what) {
    if (!f.is_object()) throw FleetError(what + ": expected an object");
    FaultSpec s;
    const json& m = f.contains("match") ? f["match"] : f;
    if (m.contains("cdb0")) s.cdb0 = numberOr<uint8_t>(m, "cdb0", 0, what);
    if (m.contains("command")) s.command = numberOr<uint8_t>(m, "command", 0, what);
    if (m.contains("feature")) s.feature = numberOr<uint16_t>(m, "feature", 0, what);
    if (m.contains("lbaLow")) s.lbaLow = numberOr<uint8_t>(m, "lbaLow", 0, what);
    s.skip = numberOr<uint32_t>(f, "skip", 0, what);
    if (auto t = f.find("times"); t != f.end()) {
        if (t->is_string() && *t == "always") s.times = -1;
        else s.times = static_cast<int32_t>(fleet::number(*t, what + ".times"));
    }
    int actions = 0;
    if (auto a = f.find("ataError"); a != f.end()) {
        s.action = FaultSpec::Action::AtaError;
        s.ataStatus = numberOr<uint8_t>(*a, "status", 0x51, what + ".ataError");
        s.ataError = numberOr<uint8_t>(*a, "error", 0x04, what + ".ataError");
        ++actions;
    }
    if (auto a = f.find("sense"); a != f.end()) {
        s.action = FaultSpec::Action::Sense;
        s.senseKey = numberOr<uint8_t>(*a, "key", 0, what + ".sense");
        s.asc = numberOr<uint8_t>(*a, "asc", 0, what + ".sense");
        s.ascq = numberOr<uint8_t>(*a, "ascq", 0, what + ".sense");
        ++actions;
    }
    if (flagOr(f, "busy", false, what)) {
        s.action = FaultSpec::Action::Busy;
        ++actions;
    }
    if (f.contains("delayMs")) {
        s.action = FaultSpec::Action::Slow;
        s.delayMs = numberOr<uint32_t>(f, "delayMs", 0, what);
        ++actions;
    }
    if (f.contains("hostStatus")) {
        s.action = FaultSpec::Action::HostStatus;
        s.hostStatus = numberOr<uint16_t>(f, "hostStatus", 0, what);
        ++actions;
    }
    if (f.contains("errno")) {
        s.action = FaultSpec::Action::Errno;
        s.errnoValue = numberOr<int32_t>(f, "errno", 0, what);
        ++actions;
    }
    if (actions != 1) throw FleetError(what + ": give exactly one of ataError, sense, busy, delayMs, hostStatus, errno");
    return s;
}

VolumeConfig parseVolume(const json& v, const std::string& what) {
    if (!v.is_object()) throw FleetError(what + ": expected an object");
    VolumeConfig c;
    c.path = textOr(v, "path", "", what);
    if (c.path.empty() || c.path.size() > 31) throw FleetError(what + ".path: 1 to 31 characters");
    c.fsType = textOr(v, "fs", "ext4", what);
    c.startLba = numberOr<uint64_t>(v, "start", 2048, what);
    if (!v.contains("size")) throw FleetError(what + ".size: missing");
    c.sizeBytes = fleet::size(v["size"], what + ".size");
    c.freeBytes = v.contains("free") ? fleet::size(v["free"], what + ".free") : c.sizeBytes / 2;
    if (c.freeBytes > c.sizeBytes) throw FleetError(what + ".free: larger than the volume");
    c.blockBytes = numberOr<uint32_t>(v, "block", 4096, what);
    if (c.blockBytes < 512 || c.blockBytes % 512) throw FleetError(what + ".block: a multiple of 512");
    if (auto m = v.find("mount"); m != v.end()) {
        if (m->is_string()) c.mountPoints.push_back(m->get<std::string>());
        else if (m->is_array()) for (const auto& p : *m) c.mountPoints.push_back(p.get<std::string>());
        else throw FleetError(what + ".mount: a path or a list of paths");
    }
    if (auto d = v.find("disks"); d != v.end())
        for (const auto& p : *d) c.disks.push_back(p.get<std::string>());
    if (auto d = v.find("alsoOn"); d != v.end())
        for (const auto& p : *d) c.disks.push_back(p.get<std::string>());
    return c;
}

std::string partitionPath(const std::string& disk, int n) {
    const bool digit = !disk.empty() && std::isdigit(static_cast<unsigned char>(disk.back()));
    return disk + (digit ? "p" : "") + std::to_string(n);
}

}  // namespace

uint8_t crc8(const uint8_t* p, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

std::array<uint8_t, 62> vendorDataFor(const DriveConfig& d, uint8_t version) {
    std::array<uint8_t, 62> r{};
    const uint32_t sig = kmaker::kVendorDataSignature;
    for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(sig >> (8 * i));
    r[5] = version;
    uint8_t* e = r.data() + 7;
    e[0] = 1;  // NAND controller
    e[1] = static_cast<uint8_t>(d.family);
    for (int b = 0; b < 3; ++b) e[3 + b] = static_cast<uint8_t>(d.variant >> (8 * b));
    int count = 1;
    if (d.bus == Bus::PcieBridge || d.bus == Bus::SasBridge) {
        e += 9;
        e[0] = d.bus == Bus::PcieBridge ? 3 : 4;
        e[1] = 1;
        if (d.bus == Bus::SasBridge) e[3] = 1;
        ++count;
    }
    r[6] = static_cast<uint8_t>(count);
    r[61] = crc8(r.data(), 61);
    return r;
}

namespace {

DriveConfig parseDrive(const json& j, const std::string& what, std::vector<VolumeConfig>* volumes) {
    if (!j.is_object()) throw FleetError(what + ": expected an object");
    DriveConfig d;
    d.path = textOr(j, "path", "", what);
    if (d.path.size() < 6 || d.path.size() > 31 || d.path.rfind("/dev/", 0) != 0)
        throw FleetError(what + ".path: a /dev path of at most 31 characters");
    d.bus = busOf(textOr(j, "bus", "sata", what), what, &d.usb);
    familyOf(textOr(j, "family", "other", what), &d, what);
    char letter = 'C';
    variantOf(j, &d, what, &letter);
    familyDefaults(&d, letter);
    if (d.usb) d.removable = true;
    d.maker = flagOr(j, "maker", d.maker, what);

    d.model = textOr(j, "model", d.model, what);
    d.firmware = textOr(j, "firmware", d.firmware, what);
    const std::string defaultSerial =
        (d.maker ? "KRV" : "OM") + std::to_string(std::hash<std::string>{}(d.path + d.model) % 1000000000ull);
    d.serial = textOr(j, "serial", defaultSerial, what);
    if (d.model.size() > 40 || d.serial.size() > 20 || d.firmware.size() > 8)
        throw FleetError(what + ": model, serial and firmware fit 40, 20 and 8 characters");
    const uint32_t oui = numberOr<uint32_t>(j, "oui", d.maker ? kmaker::kOui : kOtherOui, what) & 0xFFFFFF;
    d.wwn = 5ull << 60 | static_cast<uint64_t>(oui) << 36 |
            (std::hash<std::string>{}(d.serial) & 0xFFFFFFFFFull);
    if (auto w = j.find("wwn"); w != j.end()) d.wwn = (w->is_string() && *w == "none") ? 0 : fleet::number(*w, what + ".wwn");
    d.capacityBytes = j.contains("capacity") ? fleet::size(j["capacity"], what + ".capacity") : 256060514304ull;
    if (d.capacityBytes < 1024 * 1024) throw FleetError(what + ".capacity: at least 1 MiB");
    d.capacityBytes -= d.capacityBytes % 512;
    d.removable = flagOr(j, "removable", d.removable, what);
    d.system = flagOr(j, "system", false, what);

    if (auto v = j.find("vendorData"); v != j.end()) d.vendorData = parseVendorData(*v, d, what);
    d.vendorString = textOr(j, "vendorString", "", what);
    if (d.vendorString.size() > 62) throw FleetError(what + ".vendorString: at most 62 characters");
    d.torrandConfig = textOr(j, "torrandConfig", d.torrandConfig, what);
    d.sfConfigId = textOr(j, "sfConfigId", d.sfConfigId, what);
    if (auto t = j.find("torrand"); t != j.end()) {
        d.torrandConfig = textOr(*t, "config", d.torrandConfig, what + ".torrand");
        d.torrandRom = numberOr<uint8_t>(*t, "rom", d.torrandRom, what + ".torrand");
    }
    if (auto s = j.find("sandforce"); s != j.end()) {
        const std::string sw = what + ".sandforce";
        d.sfConfigId = textOr(*s, "configId", d.sfConfigId, sw);
        const uint64_t sig = numberOr<uint64_t>(*s, "signature", 0, sw);
        if (s->contains("signature"))
            for (int i = 0; i < 8; ++i) d.sfSignature[static_cast<size_t>(i)] = static_cast<uint8_t>(sig >> (56 - 8 * i));
        d.warrantySeconds = numberOr<uint32_t>(*s, "warrantyYears", 3, sw) * kSecondsPerYear;
    }
    d.microcode = flagOr(j, "microcode", d.microcode, what);
    d.dmMin = numberOr<uint16_t>(j, "dmMin", 0, what);
    d.dmMax = numberOr<uint16_t>(j, "dmMax", 0, what);
    d.errorAfterActivate = flagOr(j, "errorAfterActivate", false, what);
    d.trim = flagOr(j, "trim", true, what);
    d.deviceReset = flagOr(j, "deviceReset", d.maker, what);
    d.dataPattern = flagOr(j, "dataPattern", true, what);
    if (auto s = j.find("smart"); s != j.end()) {
        d.smartEnabled = flagOr(*s, "enabled", true, what + ".smart");
        if (auto a = s->find("attributes"); a != s->end()) {
            if (!a->is_array() || a->size() > 30) throw FleetError(what + ".smart.attributes: at most 30");
            for (const auto& e : *a) {
                SmartAttribute x;
                const std::string aw = what + ".smart.attributes";
                x.id = numberOr<uint8_t>(e, "id", 0, aw);
                x.flags = numberOr<uint16_t>(e, "flags", 0x0032, aw);
                x.current = numberOr<uint8_t>(e, "current", 100, aw);
                x.worst = numberOr<uint8_t>(e, "worst", x.current, aw);
                x.threshold = numberOr<uint8_t>(e, "threshold", 0, aw);
                const uint64_t raw = numberOr<uint64_t>(e, "raw", 0, aw);
                for (int b = 0; b < 7; ++b) x.raw[static_cast<size_t>(b)] = static_cast<uint8_t>(raw >> (8 * b));
                d.smart.push_back(x);
            }
        }
    }
    if (auto s = j.find("supercap"); s != j.end()) d.supercapResult = numberOr<uint8_t>(*s, "result", 1, what + ".supercap");
    if (auto s = j.find("security"); s != j.end()) {
        const std::string sw = what + ".security";
        SecurityConfig& c = d.security;
        c.supported = flagOr(*s, "supported", true, sw);
        c.enhancedErase = flagOr(*s, "enhancedErase", false, sw);
        c.frozen = flagOr(*s, "frozen", false, sw);
        c.freezeOnPowerUp = flagOr(*s, "freezeOnPowerUp", false, sw);
        c.userPassword = textOr(*s, "userPassword", "", sw);
        c.locked = flagOr(*s, "locked", false, sw);
        if (c.locked && c.userPassword.empty()) throw FleetError(sw + ".locked: needs a userPassword");
        const std::string level = textOr(*s, "level", "high", sw);
        if (level != "high" && level != "maximum") throw FleetError(sw + ".level: \"high\" or \"maximum\"");
        c.maximumLevel = level == "maximum";
        c.masterPassword = textOr(*s, "masterPassword", c.masterPassword, sw);
        c.masterPasswordId = numberOr<uint16_t>(*s, "masterPasswordId", c.masterPasswordId, sw);
        c.eraseTime = numberOr<uint16_t>(*s, "eraseTime", 1, sw);
        c.enhancedEraseTime = numberOr<uint16_t>(*s, "enhancedEraseTime", 0, sw);
        d.eraseLeavesLocked = flagOr(*s, "eraseLeavesLocked", false, sw);
    }
    if (auto b = j.find("bridge"); b != j.end()) {
        const std::string bw = what + ".bridge";
        BridgeConfig& c = d.bridge;
        c.vendor = textOr(*b, "vendor", c.vendor, bw);
        c.product = textOr(*b, "product", "", bw);
        c.productRevision = textOr(*b, "revision", "", bw);
        c.sasRevision = textOr(*b, "sasRevision", c.sasRevision, bw);
        c.biosVersion = textOr(*b, "biosVersion", c.biosVersion, bw);
        c.biosIdentifier = textOr(*b, "biosIdentifier", "", bw);
        c.ataPassThrough = flagOr(*b, "ataPassThrough", true, bw);
        if (c.sasRevision.size() != 3) throw FleetError(bw + ".sasRevision: three characters");
        if (!c.biosVersion.empty() && (c.biosVersion.size() != 5 || c.biosVersion[1] != '.' || c.biosVersion[3] != '.'))
            throw FleetError(bw + ".biosVersion: \"x.y.z\" or empty");
        if (!c.biosIdentifier.empty() && c.biosIdentifier.size() != 4)
            throw FleetError(bw + ".biosIdentifier: four characters or empty");
    }
    if (j.contains("sense") || j.contains("dSense") || j.contains("pioStatus")) {
        SenseConfig s;
        const std::string layout = textOr(j, "sense", "linux-6.1", what);
        if (layout != "linux-6.1" && layout != "sat") throw FleetError(what + ".sense: \"linux-6.1\" or \"sat\"");
        s.layout = layout == "sat" ? SenseLayout::Sat : SenseLayout::Linux61;
        s.dSense = flagOr(j, "dSense", false, what);
        const std::string pio = textOr(j, "pioStatus", d.bus == Bus::Sata ? "drq" : "final", what);
        if (pio != "drq" && pio != "final") throw FleetError(what + ".pioStatus: \"drq\" or \"final\"");
        s.pioInDrq = pio == "drq";
        d.sense = s;
    }
    if (auto f = j.find("faults"); f != j.end()) {
        if (!f->is_array()) throw FleetError(what + ".faults: a list");
        for (size_t i = 0; i < f->size(); ++i)
            d.faults.push_back(parseFault((*f)[i], what + ".faults[" + std::to_string(i) + "]"));
    }
    d.disappearAfter = numberOr<uint32_t>(j, "disappearAfter", 0, what);

    if (auto v = j.find("volumes"); v != j.end()) {
        if (!v->is_array()) throw FleetError(what + ".volumes: a list");
        for (size_t i = 0; i < v->size(); ++i) {
            VolumeConfig c = parseVolume((*v)[i], what + ".volumes[" + std::to_string(i) + "]");
            c.disks.insert(c.disks.begin(), d.path);
            volumes->push_back(std::move(c));
        }
    }
    return d;
}

}  // namespace

bool parseFleet(const json& j, MachineConfig* out, std::string* error) {
    try {
        if (!j.is_object()) throw FleetError("a fleet is a JSON object");
        MachineConfig m;
        if (j.contains("timeScale")) {
            if (!j["timeScale"].is_number() || j["timeScale"].get<double>() <= 0)
                throw FleetError("timeScale: a number above 0");
            m.timeScale = j["timeScale"].get<double>();
        }
        m.kernelRelease = textOr(j, "kernelRelease", m.kernelRelease, "fleet");
        m.admin = flagOr(j, "admin", true, "fleet");
        const std::string layout = textOr(j, "sense", "linux-6.1", "fleet");
        if (layout != "linux-6.1" && layout != "sat") throw FleetError("sense: \"linux-6.1\" or \"sat\"");
        m.sense.layout = layout == "sat" ? SenseLayout::Sat : SenseLayout::Linux61;
        m.sense.dSense = flagOr(j, "dSense", false, "fleet");
        const std::string pio = textOr(j, "pioStatus", "drq", "fleet");
        if (pio != "drq" && pio != "final") throw FleetError("pioStatus: \"drq\" or \"final\"");
        m.sense.pioInDrq = pio == "drq";

        const auto drives = j.find("drives");
        if (drives == j.end() || !drives->is_array()) throw FleetError("drives: a list of drives");
        std::set<std::string> paths;
        for (size_t i = 0; i < drives->size(); ++i) {
            DriveConfig d = parseDrive((*drives)[i], "drives[" + std::to_string(i) + "]", &m.volumes);
            if (!paths.insert(d.path).second) throw FleetError("drives[" + std::to_string(i) + "].path: used twice");
            m.drives.push_back(std::move(d));
        }
        if (auto v = j.find("volumes"); v != j.end()) {
            if (!v->is_array()) throw FleetError("volumes: a list");
            for (size_t i = 0; i < v->size(); ++i) {
                VolumeConfig c = parseVolume((*v)[i], "volumes[" + std::to_string(i) + "]");
                if (c.disks.empty()) throw FleetError("volumes[" + std::to_string(i) + "].disks: missing");
                m.volumes.push_back(std::move(c));
            }
        }
        // A system drive without a root volume gets one.
        for (auto& d : m.drives) {
            bool hasRoot = false;
            for (const auto& v : m.volumes)
                for (const auto& mp : v.mountPoints) hasRoot = hasRoot || (mp == "/" && v.disks.front() == d.path);
            if (d.system && !hasRoot) {
                VolumeConfig root;
                root.path = partitionPath(d.path, 1);
                root.fsType = "ext4";
                root.sizeBytes = d.capacityBytes - 2048ull * 512 - (1ull << 20);
                root.freeBytes = root.sizeBytes / 3;
                root.mountPoints = {"/"};
                root.disks = {d.path};
                m.volumes.push_back(root);
            }
        }
        int roots = 0;
        std::set<std::string> volumePaths;
        for (const auto& v : m.volumes) {
            if (!volumePaths.insert(v.path).second || paths.count(v.path))
                throw FleetError("volume " + v.path + ": path used twice");
            for (const auto& disk : v.disks) {
                const DriveConfig* d = nullptr;
                for (const auto& x : m.drives) if (x.path == disk) d = &x;
                if (!d) throw FleetError("volume " + v.path + ": no drive " + disk);
                if (disk == v.disks.front() && v.startLba * 512 + v.sizeBytes > d->capacityBytes)
                    throw FleetError("volume " + v.path + ": larger than its drive");
            }
            for (const auto& mp : v.mountPoints) {
                if (mp.empty() || mp[0] != '/') throw FleetError("volume " + v.path + ": mount points are absolute paths");
                if (mp == "/") {
                    ++roots;
                    for (auto& d : m.drives) if (d.path == v.disks.front()) d.system = true;
                }
            }
        }
        if (roots > 1) throw FleetError("more than one volume is mounted at /");
        *out = std::move(m);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace ksim
