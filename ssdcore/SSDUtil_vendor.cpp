// CRC-8 and the validity test of the vendor-data record.
#include <cstring>

#include "ssdcore/SSDUtil.h"
#include "ssdcore/maker_data.h"

// Computes a CRC-8 with start value 0, high bit first, and uses it with the signature to accept or
// reject a vendor-data record.
uint8_t SSDUtil::crc8(const uint8_t* data, size_t len) {
    uint8_t crc = 0;
    if (!data) return crc;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

bool SSDUtil::isVendorDataValid(const VendorData* vd) {
    if (!vd) return false;
    const uint8_t* b = vd->signature;
    const uint32_t sig = static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3]) << 24;
    // Running the CRC over the data and its trailing CRC byte gives zero when they agree, so crc
    // is not compared separately.
    return sig == kmaker::kVendorDataSignature &&
           crc8(reinterpret_cast<const uint8_t*>(vd), VENDOR_DATA_SIZE) == 0;
}
