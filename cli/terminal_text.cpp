// Escaping of bytes that would steer a terminal.
#include "cli/terminal_text.h"

#include <cstdint>
#include <cstdio>

#include "common/utf8.h"

namespace kcli {
namespace {

// Length of the sequence that the lead byte c announces (0 when c leads none).
std::size_t announced(uint8_t c) {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

uint32_t codePoint(std::string_view seq) {
    const auto b = [&](std::size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(seq[k])); };
    switch (seq.size()) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    }
}

bool steers(uint32_t cp) {
    if (cp == '\n' || cp == '\t') return false;
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char buf[12];
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        const std::size_t n = announced(c);
        const std::string_view seq = text.substr(i, n);
        if (n == 0 || seq.size() < n || !kutf8::valid(seq)) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            ++i;
            continue;
        }
        const uint32_t cp = codePoint(seq);
        if (!steers(cp)) out += seq;
        else if (cp < 0x80) std::snprintf(buf, sizeof buf, "\\x%02x", cp), out += buf;
        else std::snprintf(buf, sizeof buf, "\\u%04x", cp), out += buf;
        i += n;
    }
    return out;
}

}  // namespace kcli
