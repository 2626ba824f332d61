// Natural order of version parts.
#include "common/version_order.h"

#include <cstddef>

namespace kver {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One run of a part: a number (sign and digits without leading zeros) or text.
struct Run {
    bool number = false;
    bool negative = false;
    std::string text;  // the digits, or the text
};

// The run starting at *pos; a sign counts only before a first run of digits.
Run nextRun(const std::string& s, std::size_t* pos) {
    Run r;
    std::size_t i = *pos;
    if (i == 0 && s.size() > 1 && (s[0] == '-' || s[0] == '+') && isDigit(s[1])) {
        r.negative = s[0] == '-';
        ++i;
    }
    if (isDigit(s[i])) {
        r.number = true;
        while (i < s.size() && s[i] == '0') ++i;
        const std::size_t from = i;
        while (i < s.size() && isDigit(s[i])) ++i;
        r.text = s.substr(from, i - from);
        if (r.text.empty()) r.negative = false;  // -0 is 0
    } else {
        const std::size_t from = i;
        while (i < s.size() && !isDigit(s[i])) ++i;
        r.text = s.substr(from, i - from);
    }
    *pos = i;
    return r;
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Magnitudes as digit strings without leading zeros.
int compareMagnitude(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return sign(a.compare(b));
}

int compareRuns(const Run& a, const Run& b) {
    if (a.number != b.number) return a.number ? -1 : 1;
    if (a.number) {
        if (a.negative != b.negative) return a.negative ? -1 : 1;
        const int m = compareMagnitude(a.text, b.text);
        return a.negative ? -m : m;
    }
    const std::size_t n = a.text.size() < b.text.size() ? a.text.size() : b.text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(lower(a.text[i])), y = static_cast<unsigned char>(lower(b.text[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.text.size() == b.text.size() ? 0 : a.text.size() < b.text.size() ? -1 : 1;
}

}  // namespace

int comparePart(const std::string& a, const std::string& b) {
    const std::string x = a.empty() ? "0" : a, y = b.empty() ? "0" : b;
    std::size_t i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        const int c = compareRuns(nextRun(x, &i), nextRun(y, &j));
        if (c != 0) return c;
    }
    if (i < x.size()) return 1;
    if (j < y.size()) return -1;
    return 0;
}

}  // namespace kver
