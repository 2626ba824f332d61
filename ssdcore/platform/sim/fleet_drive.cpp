// Fleet parser: one drive entry with its features, security, bridge, faults and
// volumes.
#include <cctype>
#include <cstdint>
#include <functional>

#include "ssdcore/maker_data.h"
#include "ssdcore/platform/sim/fleet_parts.h"

namespace ksim::fleet {

// Reads one fault: which commands it matches, how many it skips, how often it fires and the single
// action it takes. Match fields that are absent are not assigned, so they keep the state FaultSpec
// gives them.
FaultSpec parseFault(const json& f, const std::string& what) {
    if (!f.is_object()) throw FleetError(what + ": expected an object");
    FaultSpec s;
    // The match fields may also stand directly in the fault object, so {"command": "0x92", "busy":
    // true} works without a "match".
    const json& m = f.contains("match") ? f["match"] : f;
    if (m.contains("cdb0")) s.cdb0 = numberOr<uint8_t>(m, "cdb0", 0, what);
    if (m.contains("command")) s.command = numberOr<uint8_t>(m, "command", 0, what);
    if (m.contains("feature")) s.feature = numberOr<uint16_t>(m, "feature", 0, what);
    if (m.contains("lbaLow")) s.lbaLow = numberOr<uint8_t>(m, "lbaLow", 0, what);
    s.skip = numberOr<uint32_t>(f, "skip", 0, what);
    if (auto t = f.find("times"); t != f.end()) {
        // "always" is stored as -1. A number can't collide with it, because the value is unsigned
        // and capped at INT32_MAX before the cast.
        if (t->is_string() && *t == "always") s.times = -1;
        else {
            const uint64_t n = fleet::number(*t, what + ".times");
            if (n > INT32_MAX) throw FleetError(what + ".times: too large");
            s.times = static_cast<int32_t>(n);
        }
    }
    // Each action found overwrites s.action and adds to this count. The check at the end refuses
    // anything but 1, so an overwritten action never gets out: "busy" together with "delayMs"
    // counts 2 and throws.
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
    // Counted by value, where the other actions are counted by presence: "busy": false is the same
    // as leaving it out.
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
        // A refused ioctl has an errno of 1 to 4095; 0 would answer without a command.
        const uint64_t n = fleet::number(f["errno"], what + ".errno");
        if (n == 0 || n > 4095) throw FleetError(what + ".errno: 1 to 4095");
        s.errnoValue = static_cast<int>(n);
        ++actions;
    }
    if (actions != 1) throw FleetError(what + ": give exactly one of ataError, sense, busy, delayMs, hostStatus, errno");
    return s;
}

// Used for top-level volumes and for those nested in a drive. The disk list may come back empty;
// parseFleet refuses that, while parseDrive puts its own path in front.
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
    // The lower bound is there for 0, which would pass the remainder test.
    if (c.blockBytes < 512 || c.blockBytes % 512) throw FleetError(what + ".block: a multiple of 512");
    if (auto m = v.find("mount"); m != v.end()) {
        if (m->is_string()) c.mountPoints.push_back(m->get<std::string>());
        else if (m->is_array()) for (const auto& p : *m) c.mountPoints.push_back(p.get<std::string>());
        else throw FleetError(what + ".mount: a path or a list of paths");
    }
    // "disks" goes in before "alsoOn", and the order matters: parseFleet treats the first disk as
    // the one that holds the volume when it checks the size and looks for the root.
    if (auto d = v.find("disks"); d != v.end())
        for (const auto& p : *d) c.disks.push_back(p.get<std::string>());
    if (auto d = v.find("alsoOn"); d != v.end())
        for (const auto& p : *d) c.disks.push_back(p.get<std::string>());
    return c;
}

DriveConfig parseDrive(const json& j, const std::string& what, bool strictSat, std::vector<VolumeConfig>* volumes) {
    if (!j.is_object()) throw FleetError(what + ": expected an object");
    DriveConfig d;
    d.path = textOr(j, "path", "", what);
    if (d.path.size() < 6 || d.path.size() > 31 || d.path.rfind("/dev/", 0) != 0)
        throw FleetError(what + ".path: a /dev path of at most 31 characters");
    if (auto l = j.find("links"); l != j.end()) {
        if (!l->is_array()) throw FleetError(what + ".links: a list of /dev paths");
        for (const auto& p : *l) {
            if (!p.is_string() || p.get<std::string>().rfind("/dev/", 0) != 0 || p.get<std::string>().size() > 255)
                throw FleetError(what + ".links: a list of /dev paths of at most 255 characters");
            d.links.push_back(p.get<std::string>());
        }
    }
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
    d.discard = flagOr(j, "discard", true, what);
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
        c.vendorUnfreeze = flagOr(*s, "vendorUnfreeze", true, sw);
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
    // A plain SCSI disk (a USB stick, say) is nobody's bridge.
    if (d.bus == Bus::Scsi) {
        d.bridge.vendor = "Generic";
        d.bridge.product = d.usb ? "Flash Disk" : "SCSI Disk";
        d.bridge.productRevision = "1.00";
    }
    if (auto b = j.find("bridge"); b != j.end()) {
        const std::string bw = what + ".bridge";
        BridgeConfig& c = d.bridge;
        c.vendor = textOr(*b, "vendor", c.vendor, bw);
        c.product = textOr(*b, "product", c.product, bw);
        c.productRevision = textOr(*b, "revision", c.productRevision, bw);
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
    d.strictSat = flagOr(j, "strictSat", strictSat, what);
    if (auto f = j.find("faults"); f != j.end()) {
        if (!f->is_array()) throw FleetError(what + ".faults: a list");
        for (size_t i = 0; i < f->size(); ++i)
            d.faults.push_back(parseFault((*f)[i], what + ".faults[" + std::to_string(i) + "]"));
    }
    d.disappearAfter = numberOr<uint32_t>(j, "disappearAfter", 0, what);
    if (j.contains("latency")) d.latency = parseLatency(j["latency"], what + ".latency");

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

}  // namespace ksim::fleet
