// What kestrum-cli puts on a terminal. Drive strings (model, serial number, revision,
// labels) and the messages that quote them are bytes: a serial number holding ESC[2J,
// CR or BS would rewrite the administrator's screen. Every text printer of the program
// (stdout, the messages and the log on stderr, the questions) goes through shown().
#pragma once

#include <string>
#include <string_view>

namespace kcli {

// text as a terminal may show it: well-formed, printable UTF-8 unchanged, newline and
// tab kept; every other C0 control, DEL and each byte of an ill-formed sequence as
// \xNN; the C1 controls (U+0080..U+009F, which some terminals obey as ESC-sequences)
// and the bidirectional overrides and isolates (which reorder what is shown) as \uNNNN.
// A backslash stays as it is.
std::string shown(std::string_view text);

}  // namespace kcli
