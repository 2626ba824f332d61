// Value readers of the fleet parser: numbers written as JSON numbers or as text
// ("0x5C", "240GB", "512MiB"), with errors that name the field.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace ksim::fleet {

struct FleetError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An unsigned number: a JSON number, decimal text or 0x-prefixed hex text.
uint64_t number(const nlohmann::json& v, const std::string& what);
// A size in bytes: a number, or text with a unit (kB, MB, GB, TB decimal; KiB, MiB,
// GiB, TiB binary).
uint64_t size(const nlohmann::json& v, const std::string& what);

template <typename T>
T numberOr(const nlohmann::json& j, const char* key, T fallback, const std::string& what) {
    auto it = j.find(key);
    if (it == j.end()) return fallback;
    const uint64_t n = number(*it, what + "." + key);
    if (n > static_cast<uint64_t>(static_cast<T>(~T{0}))) throw FleetError(what + "." + key + ": too large");
    return static_cast<T>(n);
}

bool flagOr(const nlohmann::json& j, const char* key, bool fallback, const std::string& what);
std::string textOr(const nlohmann::json& j, const char* key, const std::string& fallback, const std::string& what);

}  // namespace ksim::fleet
