// Drive strings are bytes: these tell whether they are UTF-8 and make them so for
// writers that need text (JSON), without losing what they were.
#pragma once

#include <string>
#include <string_view>

namespace kutf8 {

// True when s is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool valid(std::string_view s);

// s with each maximal ill-formed subsequence replaced by U+FFFD (as Unicode's "U+FFFD
// substitution of maximal subparts" has it); well-formed s comes back unchanged.
std::string replaced(std::string_view s);

// The bytes as lower-case hex, and back; fromHex is false for odd lengths or other
// characters.
std::string hex(std::string_view s);
bool fromHex(std::string_view hex, std::string* bytes);

}  // namespace kutf8
