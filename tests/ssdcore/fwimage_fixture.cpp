// Test images from the shared writer, and small edits of them.
#include "fwimage_fixture.h"

#include <gtest/gtest.h>

namespace fwtest {

std::vector<uint8_t> image(Kind kind, const std::string& revision, size_t size) {
    kfwimage::ImageSpec spec;
    spec.kind = kind;
    spec.revision = revision;
    spec.size = size;
    spec.biosIdentifier = "1a2b";
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(kfwimage::writeImage(spec, &out, &error)) << error;
    return out;
}

void put16(std::vector<uint8_t>& v, size_t off, uint16_t x) {
    v[off] = static_cast<uint8_t>(x);
    v[off + 1] = static_cast<uint8_t>(x >> 8);
}

void put32(std::vector<uint8_t>& v, size_t off, uint32_t x) {
    for (size_t i = 0; i < 4; ++i) v[off + i] = static_cast<uint8_t>(x >> (8 * i));
}

// The container header is 36 bytes, and its body runs to the end of the vector, so v must hold at
// least at + 36 bytes. Length at +24 and checksum at +16 both lie before the body, so storing them
// does not change the sum.
void resealContainer(std::vector<uint8_t>& v, size_t at) {
    const size_t body = at + 36;
    put32(v, at + 24, static_cast<uint32_t>(v.size() - body));
    put16(v, at + 16, kfwimage::checksum16(v.data() + body, v.size() - body));
}

// The variant goes in low byte first and its top 8 bits are dropped: 0x123456 is stored as 56 34
// 12. With bridgeType 0 the second component stays zero and is not counted.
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
