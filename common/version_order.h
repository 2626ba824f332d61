// The order of one part of a version text (the texts between dots), shared by every
// front end so that they answer "newer", "older" or "same" alike.
#pragma once

#include <string>

namespace kver {

// -1, 0 or 1 as part a sorts before, with or after part b.
//
// A part is cut into runs of digits and runs of other bytes; runs compare in turn,
// the first difference deciding. Digit runs compare as numbers of any length (leading
// zeros do not count); other runs compare as text, ASCII letters without regard to
// case, other bytes by value; a digit run sorts before a text run, and a part that
// ends first sorts first. A sign in front of the first digit run belongs to that
// number, and an empty part is 0, so two parts that are both base-10 integers ("7",
// "-2", "+007") compare by value: "3R12" < "3R13", "E00001F3" < "E00001F4", "1.5" <
// "1.10". Hex digits are not numbers here: "19F" sorts after "1A0".
int comparePart(const std::string& a, const std::string& b);

}  // namespace kver
