// Seed corpora and deterministic mutations for the tests that run each fuzz entry over
// its corpus in every build (the libFuzzer targets do their own mutating).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace kfuzz {

using Bytes = std::vector<uint8_t>;

// The files of fuzz/corpus/<name>, in name order.
inline std::vector<Bytes> loadCorpus(const std::string& sourceDir, const std::string& name) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    const fs::path dir = fs::path(sourceDir) / "fuzz/corpus" / name;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<Bytes> corpus;
    for (const auto& p : files) {
        std::ifstream in(p, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return corpus;
}

// One to four edits: bit flips, random bytes, 32-bit boundary values, cuts and
// appended noise. Three edits in four land in the first `hot` bytes, where the
// lengths and offsets of most formats live.
inline void mutate(Bytes& b, std::mt19937& rng, std::size_t hot = 1029) {
    static const uint32_t kInteresting[] = {0,       1,          15,         16,         255,        256,
                                            511,     512,        1000,       0xFFFF,     0x10000,    0x7FFFFFFF,
                                            0x80000000, 0xFFFFFF00, 0xFFFFFFF0, 0xFFFFFFFF};
    auto pos = [&](std::size_t n) -> std::size_t {
        if (n == 0) return 0;
        const std::size_t h = std::min<std::size_t>(n, hot);
        return (rng() % 4 != 0) ? rng() % h : rng() % n;
    };
    const int steps = 1 + int(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        switch (rng() % 6) {
            case 0:
                if (!b.empty()) b[pos(b.size())] ^= uint8_t(1u << (rng() % 8));
                break;
            case 1:
                if (!b.empty()) b[pos(b.size())] = uint8_t(rng());
                break;
            case 2:
            case 3:
                if (b.size() >= 4) {
                    const uint32_t v = kInteresting[rng() % std::size(kInteresting)];
                    const std::size_t p = std::min(pos(b.size()), b.size() - 4);
                    for (int k = 0; k < 4; ++k) b[p + std::size_t(k)] = uint8_t(v >> (8 * k));
                }
                break;
            case 4:
                b.resize(pos(b.size() + 1));
                break;
            case 5:
                for (uint32_t n = rng() % 64; n > 0; --n) b.push_back(uint8_t(rng()));
                break;
        }
    }
}

}  // namespace kfuzz
