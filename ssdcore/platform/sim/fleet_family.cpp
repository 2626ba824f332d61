// Fleet parser: the families' traits and the defaults that make a short fleet entry
// describe a plausible drive of its family; the vendor-data record.
#include <cctype>
#include <cstring>

#include "ssdcore/maker_data.h"
#include "ssdcore/platform/sim/fleet.h"
#include "ssdcore/platform/sim/fleet_parts.h"

namespace ksim {
namespace fleet {
namespace {

// Turns the bus, family, variant and vendor-data parts of a fleet entry into drive settings and a
// 62-byte record. The order of calls matters: familyOf sets the family and the Sarvenal flag,
// variantOf reads both and fixes the variant, and familyDefaults picks names and versions from all
// three. parseVendorData builds the record from JSON, or hands "auto" to vendorDataFor, which
// derives it from the finished config. Both builders close the record with crc8 over its first 61
// bytes. Bad input ends in a FleetError that starts with the caller's path to the entry.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

// Matches the exact lower-case text, unlike familyOf, which folds case first. USB has no Bus value
// of its own: it comes back as Scsi, and *usb is what tells the two apart.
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
    // "sarvenal" and "torrand2" share one Family value, so code that must separate them has to
    // test the sarvenal flag as well.
    static const struct {
        const char* name;
        Family family;
        bool sarvenal;
    } names[] = {{"sf1", Family::SF1, false},           {"sf2", Family::SF2, false},
                 {"torrand1", Family::Torrand1, false}, {"torrand2", Family::Torrand2, false},
                 {"sarvenal", Family::Torrand2, true},  {"qx2", Family::QX2, false},
                 {"qx3", Family::QX3, false},           {"other", Family::Other, false}};
    std::string lower = s;
    // std::tolower is undefined for negative values, so a plain char has to pass through unsigned
    // char first.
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

// Needs familyOf to have run. *sarvenalLetter is written only if the Sarvenal flag is already set
// on entry; a Torrand2 entry that becomes Sarvenal by its variant number keeps the caller's
// letter, which familyDefaults then uses.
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

// Overwrites model, firmware and the other fields without looking at their old values, so settings
// given explicitly in the entry must be applied after this call.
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
                // Only variant B gets its own model; every other Torrand2 number falls back to the
                // model of A.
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
    // Set for every family, not just SF1 and SF2.
    std::memcpy(d->sfSignature.data(), kmaker::kSandForceSignature, 8);
    d->warrantySeconds = 3 * kSecondsPerYear;
}

// Accepts three forms: "auto", a raw hex dump or an object. The dump is stored as given, with
// neither signature nor CRC recomputed, so it can describe a damaged record. For "auto", family,
// variant and bus must already be set in d.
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
    // The signature is stored low byte first in bytes 0-3. Byte 4 stays zero.
    for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(sig >> (8 * i));
    r[5] = numberOr<uint8_t>(v, "version", 4, what + ".vendorData");
    const auto comps = v.find("components");
    // Entries take nine bytes each from byte 7 on, so six of them end at 7 + 6 * 9 = 61, just
    // before the CRC byte. A seventh would run past the array.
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
        // "data" starts at the same byte as the variant and so overwrites it. With fewer than
        // three bytes of data, the remaining variant bytes survive. Six bytes fill the entry to
        // its end.
        if (auto data = c.find("data"); data != c.end()) {
            if (!data->is_array() || data->size() > 6) throw FleetError(cw + ".data: at most six bytes");
            for (size_t b = 0; b < data->size(); ++b)
                e[3 + b] = static_cast<uint8_t>(fleet::number((*data)[b], cw + ".data"));
        }
    }
    // An explicit "count" wins over the real list length, so a record can claim more or fewer
    // components than it holds.
    r[6] = numberOr<uint8_t>(v, "count", static_cast<uint8_t>(comps->size()), what + ".vendorData");
    // Must follow every other write to the record, since it covers bytes 0-60.
    r[61] = crc8(r.data(), 61);
    // XOR with a non-zero constant always changes the byte, so the stored CRC is sure to mismatch.
    if (flagOr(v, "badCrc", false, what + ".vendorData")) r[61] ^= 0x5A;
    return r;
}

}  // namespace fleet

// Bitwise CRC-8 with polynomial 07h, start value 0, high bit first and no final XOR. The single
// byte 01h shifts up to 80h in seven steps and the eighth gives 07h. Zero bytes of input give 0.
// Because nothing is inverted, running it over a record including its matching CRC byte also gives
// 0.
uint8_t crc8(const uint8_t* p, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// Writes one component for the controller and, on a PCIe or SAS bridge, a second for the bridge.
// Other buses, USB included, get the controller alone. The layout must stay the same as in
// parseVendorData: nine-byte entries from byte 7, the count in byte 6 and the CRC in byte 61.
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
        // Moves to the second entry, at byte 16. Type 3 marks the PCIe bridge and 4 the SAS
        // bridge.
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

}  // namespace ksim
