// Pure steps of controller detection and vendor-data synthesis, kept apart from the
// drive I/O so that they can be checked on plain buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssdcore/IdentifyData.h"
#include "ssdcore/VendorData.h"

namespace kdetect {

// IDENTIFY words 129-159 (the vendor-specific area).
constexpr size_t kVendorAreaOffset = 2 * 129;
constexpr int kVendorAreaWords = 31;
constexpr size_t kVendorStringSize = 2 * kVendorAreaWords + 1;  // 63

// The vendor string of words 129-159 (ATA string copy, trimmed) into kVendorStringSize bytes.
void vendorString(const IdentifyData* id, char* out);

enum class VendorStringKind {
    Panasonic,  // ends with "_PAN"
    Qx3,        // ends with "_QX3"
    Qx2,        // 'B' and seven hexadecimal digits
    Other,
};
VendorStringKind classifyVendorString(const char* s);

// Controller type of a QX3 vendor string: the token after the third '_' (up to the next
// '_' or the end) looked up in the product-code table; NC_QX3 with fewer than three '_'
// or an unknown token.
NandControllerType qx3ProductType(const char* s);

// Compares a 40-character IDENTIFY model field with a 40-character model name.
bool modelIs(const char* model, const char* name);

// The synthesized record (version 4, CRC set) for a controller type and the drive's
// model (a zero-terminated text). False for a type that names no controller.
bool buildLegacyVendorData(NandControllerType type, const char* model, VendorData* out);

// ExtraId of a family-4 variant: its four 6-bit groups from the most significant, each
// below 36 the character of "0-9A-Z" at that position, else a zero byte.
void extraId(uint32_t variant, char out[4], unsigned groups[4]);

}  // namespace kdetect
