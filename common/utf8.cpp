// UTF-8 checks and the U+FFFD replacement of ill-formed bytes.
#include "common/utf8.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kutf8 {
namespace {

// Length of the well-formed sequence at s[i], or 0 with *bad the length of the
// maximal ill-formed subpart there (at least 1). Table 3-7 of the Unicode standard.
std::size_t sequenceAt(std::string_view s, std::size_t i, std::size_t* bad) {
    const auto b = [&](std::size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    *bad = 1;
    if (c < 0x80) return 1;
    std::size_t n;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) n = 3, lo = 0xA0;
    else if (c == 0xED) n = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) n = 3;
    else if (c == 0xF0) n = 4, lo = 0x90;
    else if (c == 0xF4) n = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) return 0;
        const uint8_t x = b(i + k);
        const uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) return 0;
        *bad = k + 1;
    }
    return n;
}

}  // namespace

bool valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t bad = 0;
        const std::size_t n = sequenceAt(s, i, &bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string replaced(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t bad = 0;
        const std::size_t n = sequenceAt(s, i, &bad);
        if (n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return out;
}

std::string hex(std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * s.size());
    for (char ch : s) {
        const auto c = static_cast<uint8_t>(ch);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

bool fromHex(std::string_view hex, std::string* bytes) {
    if (hex.size() % 2 != 0) return false;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int h = nibble(hex[i]), l = nibble(hex[i + 1]);
        if (h < 0 || l < 0) return false;
        out.push_back(static_cast<char>(h << 4 | l));
    }
    *bytes = std::move(out);
    return true;
}

}  // namespace kutf8
