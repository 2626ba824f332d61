// Test images, written from the format descriptions (not from the drive core's readers).
#include "fwimage_fixture.h"

#include <cstring>

namespace fwtest {
namespace {

// RFC 1071 over little-endian words; signExtendOdd: the Torrand rule for a final odd byte.
uint16_t onesSum(const uint8_t* p, size_t n, bool signExtendOdd = false) {
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 1 < n; i += 2) sum += static_cast<uint64_t>(p[i] | p[i + 1] << 8);
    if (i < n) sum += signExtendOdd ? static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(p[i]))) : p[i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

uint16_t add1c(uint32_t a, uint32_t b) {
    const uint32_t s = a + b;
    return static_cast<uint16_t>((s & 0xFFFF) + (s >> 16));
}

void putText(std::vector<uint8_t>& v, size_t off, const std::string& s, size_t field, char pad) {
    std::memset(v.data() + off, pad, field);
    std::memcpy(v.data() + off, s.data(), s.size() < field ? s.size() : field);
}

void putContainer(std::vector<uint8_t>& v, size_t at) {
    const uint32_t sig[4] = {0x34760128, 0xDDEEFFCC, 0xEE33FF55, 0x53823485};
    for (size_t i = 0; i < 4; ++i) put32(v, at + 4 * i, sig[i]);
    const size_t body = at + 36;
    put32(v, at + 24, static_cast<uint32_t>(v.size() - body));
    put16(v, at + 16, static_cast<uint16_t>(~onesSum(v.data() + body, v.size() - body)));
}

}  // namespace

void resealContainer(std::vector<uint8_t>& v, size_t at) { putContainer(v, at); }

void put16(std::vector<uint8_t>& v, size_t off, uint16_t x) {
    v[off] = static_cast<uint8_t>(x);
    v[off + 1] = static_cast<uint8_t>(x >> 8);
}

void put32(std::vector<uint8_t>& v, size_t off, uint32_t x) {
    for (size_t i = 0; i < 4; ++i) v[off + i] = static_cast<uint8_t>(x >> (8 * i));
}

std::vector<uint8_t> image(Kind kind, const std::string& revision, size_t size, uint16_t ident) {
    std::vector<uint8_t> v(size);
    uint32_t x = 0x2545F491u ^ static_cast<uint32_t>(size) ^ static_cast<uint32_t>(kind) << 24;
    for (auto& b : v) {  // code-like filler without zero runs
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 8) | 0x01;
    }
    switch (kind) {
        case Kind::SF1:
        case Kind::SF2:
            putText(v, 256, revision, 8, ' ');
            if (kind == Kind::SF2)
                for (size_t i = 256; i < 264; i += 2) std::swap(v[i], v[i + 1]);
            break;
        case Kind::Torrand1: {
            put32(v, 0, 0x704C37DF);
            put32(v, 12, kTorrand1Header);
            put32(v, 28, static_cast<uint32_t>(size));
            put32(v, kTorrand1Header, 0xE0030CC2);
            std::memset(v.data() + kTorrand1Header + 12, 0, 20);  // serial
            putText(v, kTorrand1Header + 32, revision, 8, ' ');
            std::memset(v.data() + kTorrand1Header + 40, 0, 16);  // model
            std::memset(v.data() + kTorrand1Header + 72, 0, 8);   // WWN
            put16(v, 32, 0);
            put16(v, 32, static_cast<uint16_t>(~onesSum(v.data(), size, true)));
            break;
        }
        case Kind::Torrand2:
            put32(v, 0, 0x926E543C);
            put32(v, 28, kTorrand2Table);
            put32(v, kTorrand2Table, 0x641FDA28);
            put32(v, kTorrand2Table + 4, kTorrand2Header);
            putText(v, kTorrand2Header + 32, revision, 8, ' ');
            break;
        case Kind::QX2: {
            putText(v, kQx2Model - 8, revision, 8, ' ');
            std::memset(v.data() + kQx2Model, 0, 41);
            std::memcpy(v.data() + kQx2Model, "VELLORAN QUESSEL", 16);
            putContainer(v, kQx2Container);
            // The u16 at 0 is the checksum of the whole image; the u16 at 2 balances it.
            const uint16_t want = 0x1234;
            put16(v, 0, 0);
            put16(v, 2, 0);
            const uint16_t rest = onesSum(v.data(), size);
            put16(v, 0, want);
            put16(v, 2, add1c(static_cast<uint16_t>(~want), static_cast<uint16_t>(~add1c(rest, want))));
            break;
        }
        case Kind::QX3:
            std::memset(v.data() + 712, 0, 8);
            std::memcpy(v.data() + 712, revision.data(), revision.size() < 8 ? revision.size() : 8);
            putContainer(v, 0);
            break;
        case Kind::PcieBios:
            v[6] = static_cast<uint8_t>(revision[0]);
            v[8] = static_cast<uint8_t>(revision[2]);
            v[10] = static_cast<uint8_t>(revision[4]);
            put16(v, 34, ident);
            break;
        case Kind::SasBridge:
            std::memcpy(v.data(), "ZELTO-FW", 8);
            std::memcpy(v.data() + 9, revision.data(), 3);
            break;
    }
    return v;
}

VendorData vendorData(int family, uint32_t variant, int bridgeType, int bridgeFamily) {
    VendorData vd{};
    vd.components[0].type = COMPONENT_NAND_CONTROLLER;
    vd.components[0].family[0] = static_cast<uint8_t>(family);
    for (int i = 0; i < 3; ++i) vd.components[0].data[i] = static_cast<uint8_t>(variant >> (8 * i));
    vd.componentCount = 1;
    if (bridgeType) {
        vd.components[1].type = static_cast<uint8_t>(bridgeType);
        vd.components[1].family[0] = static_cast<uint8_t>(bridgeFamily);
        vd.componentCount = 2;
    }
    return vd;
}

}  // namespace fwtest
