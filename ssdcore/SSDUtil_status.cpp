// Status texts, kept as a 40-slot table built from status_texts.def.
#include <array>

#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"

namespace {

// Fills an array indexed by status code at compile time, which getStatusString reads after a range
// check.
constexpr std::array<const char*, SSD_STATUS_TEXT_SLOTS> makeTable() {
    // Slots start as null, so a code without a text gives null, just like one out of range.
    std::array<const char*, SSD_STATUS_TEXT_SLOTS> t{};
#define STATUS_TEXT(code, text) t[code] = text;
#include "ssdcore/status_texts.def"
#undef STATUS_TEXT
    return t;
}

constexpr auto kStatusTexts = makeTable();

}  // namespace

const char* SSDUtil::getStatusString(int code) {
    if (code < 0 || code >= SSD_STATUS_TEXT_SLOTS) return nullptr;
    return kStatusTexts[static_cast<unsigned>(code)];
}
