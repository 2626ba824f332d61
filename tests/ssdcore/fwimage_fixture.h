// Firmware images of each controller family and bridge for the drive-core tests, from
// the shared image writer (server/lib/FirmwareImages.h), and the vendor data that names
// a drive's controller family and bridges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/lib/FirmwareImages.h"
#include "ssdcore/VendorData.h"

namespace fwtest {

using Kind = kfwimage::ImageKind;

// Image offsets the tests look at.
constexpr size_t kTorrand1Header = kfwimage::kTorrand1HeaderOffset;  // u32 at 12 points here
constexpr size_t kTorrand2Table = kfwimage::kTorrand2TableOffset;    // u32 at 28 points here
constexpr size_t kQx2Container = kfwimage::kQx2ContainerOffset;
constexpr size_t kQx2Model = kfwimage::kQx2ModelOffset;  // "VELLORAN QUESSEL"; the revision is the 8 bytes before

// A valid image of `size` bytes carrying `revision` (firmware: up to 8 characters; PCIe
// BIOS: "x.y.z"; SAS bridge: 3 characters). The test fails when the writer refuses.
std::vector<uint8_t> image(Kind kind, const std::string& revision, size_t size);

// Vendor data with a NAND controller of this family (variant in data bytes 0-2), and a
// bridge component of the given type (0: none) and family.
VendorData vendorData(int family, uint32_t variant = 0, int bridgeType = 0, int bridgeFamily = 1);

// Recomputes the checksum of the QX2/QX3 container at `at` after a test changed its body.
void resealContainer(std::vector<uint8_t>& v, size_t at);

// Stores u16/u32 little-endian.
void put16(std::vector<uint8_t>& v, size_t off, uint16_t x);
void put32(std::vector<uint8_t>& v, size_t off, uint32_t x);

}  // namespace fwtest
