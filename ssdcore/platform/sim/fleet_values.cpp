// Fleet value readers.
#include "ssdcore/platform/sim/fleet_values.h"

#include <cctype>

namespace ksim::fleet {
namespace {

// Reads numbers, sizes, flags and text from JSON values and throws FleetError for a wrong type or
// range. parseText takes the leading digits and reports through *used where it stopped: number()
// insists that nothing is left, while size() treats the rest as a unit. flagOr and textOr use
// their fallback only when the key is absent, so an explicit null throws.
uint64_t parseText(const std::string& s, size_t* used, const std::string& what) {
    size_t i = 0;
    int base = 10;
    // A bare "0x" is too short to count as hex: it reads as decimal 0 with "x" left over, which
    // both callers reject.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    }
    uint64_t v = 0;
    const size_t start = i;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (std::isdigit(static_cast<unsigned char>(c))) d = c - '0';
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) d = std::tolower(c) - 'a' + 10;
        else break;
        // Tests before multiplying, because the product itself could wrap. 18446744073709551615
        // just passes; with a last digit of 6 it throws.
        if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            throw FleetError(what + ": number too large");
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    // Catches empty text, a leading sign or space, and "0x" followed by a non-hex character.
    if (i == start) throw FleetError(what + ": not a number: \"" + s + "\"");
    *used = i;
    return v;
}

}  // namespace

uint64_t number(const nlohmann::json& v, const std::string& what) {
    // Checked first so that values above the signed 64-bit maximum stay intact. Floating-point
    // values such as 1.5 match no branch and end in the last throw.
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer()) {
        if (v.get<int64_t>() < 0) throw FleetError(what + ": negative");
        return static_cast<uint64_t>(v.get<int64_t>());
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        size_t used = 0;
        const uint64_t n = parseText(s, &used, what);
        if (used != s.size()) throw FleetError(what + ": not a number: \"" + s + "\"");
        return n;
    }
    throw FleetError(what + ": expected a number");
}

uint64_t size(const nlohmann::json& v, const std::string& what) {
    if (!v.is_string()) return number(v, what);
    const std::string s = v.get<std::string>();
    size_t used = 0;
    // In hex text a trailing B is a digit: "0x10B" is 267 bytes, while "0x10 B" is 16.
    const uint64_t n = parseText(s, &used, what);
    std::string unit = s.substr(used);
    while (!unit.empty() && unit.front() == ' ') unit.erase(unit.begin());
    static const struct {
        const char* unit;
        uint64_t factor;
    } units[] = {{"", 1},          {"B", 1},           {"kB", 1000},         {"KB", 1000},
                 {"MB", 1000000},  {"GB", 1000000000}, {"TB", 1000000000000}, {"KiB", 1ull << 10},
                 {"MiB", 1ull << 20}, {"GiB", 1ull << 30}, {"TiB", 1ull << 40}};
    // Units match with exact case, so "gb" is refused, as is a unit followed by a space.
    for (const auto& u : units) {
        if (unit == u.unit) {
            // Dividing avoids the overflow it tests for: 18446744 TB passes and 18446745 TB
            // throws.
            if (n > UINT64_MAX / u.factor) throw FleetError(what + ": size too large");
            return n * u.factor;
        }
    }
    throw FleetError(what + ": unknown size unit \"" + unit + "\"");
}

bool flagOr(const nlohmann::json& j, const char* key, bool fallback, const std::string& what) {
    auto it = j.find(key);
    if (it == j.end()) return fallback;
    if (!it->is_boolean()) throw FleetError(what + "." + key + ": expected true or false");
    return it->get<bool>();
}

std::string textOr(const nlohmann::json& j, const char* key, const std::string& fallback, const std::string& what) {
    auto it = j.find(key);
    if (it == j.end()) return fallback;
    if (!it->is_string()) throw FleetError(what + "." + key + ": expected text");
    return it->get<std::string>();
}

}  // namespace ksim::fleet
