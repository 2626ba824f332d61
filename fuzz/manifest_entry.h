// Fuzz entry for the manifest parser, shared by the libFuzzer target
// (manifest_fuzz.cpp) and the unit test that runs it over the corpus in every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "libnet/Manifest.h"

namespace kfuzz {

// 1 accepted, 0 refused, -1 when the parser broke one of its promises: an accepted
// manifest holds only valid, unique names within the bounds, and writing it out and
// reading it again gives the same manifest.
inline int manifestOne(const uint8_t* data, std::size_t size) {
    kcontent::Manifest m;
    std::string error;
    if (!kcontent::parseManifest(data, size, &m, &error)) return error.empty() ? -1 : 0;
    if (m.entries.size() > kcontent::kMaxManifestEntries) return -1;
    for (const auto& e : m.entries) {
        if (!kcontent::validEntryName(e.name) || e.size > kcontent::kMaxEntrySize) return -1;
        if (m.find(e.name) != &e) return -1;
    }
    const std::string text = kcontent::formatManifest(m);
    kcontent::Manifest again;
    if (!kcontent::parseManifest(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &again, &error))
        return -1;
    if (again.sequence != m.sequence || again.created != m.created || again.entries.size() != m.entries.size())
        return -1;
    for (std::size_t i = 0; i < m.entries.size(); ++i)
        if (again.entries[i].name != m.entries[i].name || again.entries[i].size != m.entries[i].size ||
            again.entries[i].sha256 != m.entries[i].sha256)
            return -1;
    return 1;
}

}  // namespace kfuzz
