// How every JSON writer of ours puts a drive string (bytes, not known to be UTF-8):
// the member holds the text, with U+FFFD in place of each ill-formed sequence; when
// there was one, a sibling member "<name>Hex" holds the exact bytes in hex, so a
// reader can have them back. A string that is UTF-8 is written as it is, alone.
//
//   "firmware": "Q3\ufffd.0",  "firmwareHex": "5133ff2e30"
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace kjson {

inline void putBytes(nlohmann::json& object, const std::string& name, const std::string& bytes) {
    if (kutf8::valid(bytes)) {
        object[name] = bytes;
        object.erase(name + "Hex");
        return;
    }
    object[name] = kutf8::replaced(bytes);
    object[name + "Hex"] = kutf8::hex(bytes);
}

// The bytes put by putBytes (or a plain string member). False when the member is
// missing or malformed.
inline bool getBytes(const nlohmann::json& object, const std::string& name, std::string* bytes) {
    if (!object.is_object()) return false;
    const auto hex = object.find(name + "Hex");
    if (hex != object.end() && hex->is_string() && kutf8::fromHex(hex->get_ref<const std::string&>(), bytes))
        return true;
    const auto text = object.find(name);
    if (text == object.end() || !text->is_string()) return false;
    *bytes = text->get<std::string>();
    return true;
}

}  // namespace kjson
