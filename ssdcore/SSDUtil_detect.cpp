// Vendor strings, the QX3 product-code lookup and the synthesized vendor-data record.
#include "ssdcore/SSDUtil_detect.h"

#include <cctype>
#include <cstring>

#include "ssdcore/SSDUtil.h"
#include "ssdcore/maker_data.h"

namespace kdetect {
namespace {

// Holds the rules that turn identity strings into controller types, and types into vendor-data
// records, without touching a device. vendorString extracts the text that classifyVendorString
// sorts and qx3ProductType searches for a product code. buildLegacyVendorData maps the resulting
// type and the model string to components, then seals the record with signature, version and CRC.
// extraId later unpacks the 24-bit variant that setVariant packed.
bool endsWith(const char* s, const char* suffix) {
    const size_t n = std::strlen(s), k = std::strlen(suffix);
    return n >= k && std::memcmp(s + n - k, suffix, k) == 0;
}

bool startsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

bool matches(const kmaker::ModelRule& rule, const char* model) {
    return rule.test == kmaker::ModelTest::Contains ? std::strstr(model, rule.text) != nullptr
                                                    : startsWith(model, rule.text);
}

void setComponent(VendorComponent* c, uint8_t type, uint16_t family) {
    // The family is stored low byte first, whatever the host's byte order: 0x0102 becomes 02 01.
    c->type = type;
    c->family[0] = static_cast<uint8_t>(family & 0xFF);
    c->family[1] = static_cast<uint8_t>(family >> 8);
}

void setVariant(VendorComponent* c, uint32_t variant) {
    // Three bytes, low byte first; bits 24 and up are dropped.
    c->data[0] = static_cast<uint8_t>(variant & 0xFF);
    c->data[1] = static_cast<uint8_t>((variant >> 8) & 0xFF);
    c->data[2] = static_cast<uint8_t>((variant >> 16) & 0xFF);
}

}  // namespace

void vendorString(const IdentifyData* id, char* out) {
    // out must hold kVendorStringSize bytes. The fill supplies the terminator that copyAtaString
    // leaves out and trim needs.
    std::memset(out, 0, kVendorStringSize);
    SSDUtil::copyAtaString(out, id->bytes + kVendorAreaOffset, kVendorAreaWords);
    SSDUtil::trim(out);
}

VendorStringKind classifyVendorString(const char* s) {
    // The suffixes are tested before the 'B' pattern, so "B1234567_QX3" counts as Qx3, not Qx2.
    if (endsWith(s, "_PAN")) return VendorStringKind::Panasonic;
    if (endsWith(s, "_QX3")) return VendorStringKind::Qx3;
    if (s[0] == 'B') {
        int i = 1;
        while (i < 8 && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
        // Reaching 8 means 'B' plus seven hexadecimal digits, as in "B12345FF". A shorter string
        // stops the loop at its zero byte, and characters after the eighth are not looked at.
        if (i == 8) return VendorStringKind::Qx2;
    }
    return VendorStringKind::Other;
}

NandControllerType qx3ProductType(const char* s) {
    const char* p = s;
    // Skips three underscores to reach the fourth field: in "A_B_C_D_QX3" that is "D". With fewer
    // underscores the generic NC_QX3 is returned.
    for (int n = 0; n < 3; ++n) {
        p = std::strchr(p, '_');
        if (!p) return NC_QX3;
        ++p;
    }
    const char* end = std::strchr(p, '_');
    const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    // Lengths must agree too, so a code that is merely the start of a longer field does not match.
    for (const auto& row : kmaker::kQx3ProductCodes)
        if (std::strlen(row.code) == len && std::memcmp(row.code, p, len) == 0)
            return static_cast<NandControllerType>(row.type);
    return NC_QX3;
}

// Compares all 40 characters, trailing blanks included, so model must be untrimmed and name must
// supply 40 bytes padded the same way.
bool modelIs(const char* model, const char* name) { return std::memcmp(model, name, 40) == 0; }

bool buildLegacyVendorData(NandControllerType type, const char* model, VendorData* out) {
    std::memset(out, 0, sizeof *out);
    VendorComponent* nand = &out->components[0];
    switch (type) {
    case NC_TORRAND1_EARLY:
    case NC_TORRAND1_EARLY_S2:
    case NC_TORRAND1:
        setComponent(nand, COMPONENT_NAND_CONTROLLER, FAMILY_TORRAND1);
        // The variant comes from the enumerator's value, so renumbering these types would change
        // what configIdTorrand1 receives; it accepts 1 to 3.
        setVariant(nand, static_cast<uint32_t>(type) + 1);
        break;
    case NC_TORRAND2_A:
        setComponent(nand, COMPONENT_NAND_CONTROLLER, FAMILY_TORRAND2);
        setVariant(nand, TORRAND2_VARIANT_A);
        break;
    case NC_TORRAND2_B:
        setComponent(nand, COMPONENT_NAND_CONTROLLER, FAMILY_TORRAND2);
        setVariant(nand, TORRAND2_VARIANT_B);
        break;
    case NC_SARVENAL_C:
    case NC_SARVENAL_R:
        setComponent(nand, COMPONENT_NAND_CONTROLLER, FAMILY_TORRAND2);
        setVariant(nand, TORRAND2_VARIANT_SARVENAL);
        break;
    case NC_SF1: setComponent(nand, COMPONENT_NAND_CONTROLLER, FAMILY_SF1); break;
    case NC_SF2: setComponent(nand, COMPONENT_NAND_CONTROLLER, FAMILY_SF2); break;
    case NC_QX2: setComponent(nand, COMPONENT_NAND_CONTROLLER, FAMILY_QX2); break;
    default:
        // Relies on the QX3 product types being consecutive. A type outside the range, such as
        // NC_UNKNOWN, returns false before anything is stored.
        if (type < NC_QX3 || type > NC_QX3_PRODUCT_11) return false;
        setComponent(nand, COMPONENT_NAND_CONTROLLER, FAMILY_QX3);
        nand->data[0] = static_cast<uint8_t>(type - NC_QX3);  // product index, 0 for NC_QX3
        break;
    }
    int count = 1;

    // SAS bridge of the Verin drives: bridge data 1 for the first model, 2 for the second.
    uint16_t verin = 0;
    // The first model is tested first, so a string that fits both tests gets 1.
    if (std::strstr(model, kmaker::kVerinName) || startsWith(model, kmaker::kVerinModel1Prefix))
        verin = 1;
    else if (std::strstr(model, kmaker::kVerinModel2Code))
        verin = 2;
    if (verin) {
        VendorComponent* sas = &out->components[count++];
        setComponent(sas, COMPONENT_SAS_BRIDGE, 1);
        sas->data[0] = static_cast<uint8_t>(verin);
    }

    bool pcie = type == NC_QX3_PRODUCT_11;
    for (const auto& rule : kmaker::kPcieBridgeModels) pcie = pcie || matches(rule, model);
    // Bridges take the next free slot: the PCIe bridge lands in slot 2 after a SAS bridge,
    // otherwise in slot 1.
    if (pcie) setComponent(&out->components[count++], COMPONENT_PCIE_BRIDGE, 1);

    out->componentCount = static_cast<uint8_t>(count);
    const uint32_t sig = kmaker::kVendorDataSignature;
    for (int i = 0; i < 4; ++i) out->signature[i] = static_cast<uint8_t>(sig >> (8 * i));
    out->reserved = 0;
    out->version = VENDOR_DATA_VERSION;
    // Must come last, since it covers every byte before the final one; a later change to a field
    // would make isVendorDataValid fail.
    out->crc = SSDUtil::crc8(reinterpret_cast<const uint8_t*>(out), VENDOR_DATA_SIZE - 1);
    return true;
}

void extraId(uint32_t variant, char out[4], unsigned groups[4]) {
    static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 4; ++i) {
        // Takes 6 bits at a time from the top: 0x28B042 splits into 10, 11, 1, 2, which reads
        // "AB12".
        const unsigned g = (variant >> (18 - 6 * i)) & 0x3F;
        groups[i] = g;
        // Values 36 to 63 have no digit and become a zero byte, while groups still keeps the
        // number for the log.
        out[i] = g < 36 ? kDigits[g] : '\0';
    }
}

}  // namespace kdetect
