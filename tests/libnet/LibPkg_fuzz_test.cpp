// Runs the package fuzz entry over its seed corpus and a few thousand deterministic
// mutations of it, so that the fuzz target is exercised in every test build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <vector>

#include "fuzz/package_entry.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::vector<Bytes> loadCorpus() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(KESTRUM_SOURCE_DIR) / "fuzz/corpus/package"))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<Bytes> corpus;
    for (const auto& p : files) {
        std::ifstream in(p, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return corpus;
}

// Mutations aim at the header and the first entries, where the sizes live.
void mutate(Bytes& b, std::mt19937& rng) {
    static const uint32_t kInteresting[] = {0,          1,          15,         16,         255,
                                            256,        511,        512,        1000,       0xFFFF,
                                            0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFF00, 0xFFFFFFF0,
                                            0xFFFFFFFF};
    auto pos = [&](std::size_t n) -> std::size_t {
        if (n == 0) return 0;
        const std::size_t hot = std::min<std::size_t>(n, 1 + 4 + 1024);
        return (rng() % 4 != 0) ? rng() % hot : rng() % n;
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

TEST(LibPkgFuzz, CorpusAndMutations) {
    const std::vector<Bytes> corpus = loadCorpus();
    ASSERT_GE(corpus.size(), 5u);
    std::map<int, int> outcomes;
    for (const Bytes& seed : corpus) {
        const int rc = kfuzz::packageReadOne(seed.data(), seed.size());
        ASSERT_NE(rc, -1);
        ++outcomes[rc];
    }

    std::mt19937 rng(20240611);
    for (int i = 0; i < 4000; ++i) {
        Bytes input = corpus[std::size_t(i) % corpus.size()];
        mutate(input, rng);
        const int rc = kfuzz::packageReadOne(input.data(), input.size());
        ASSERT_NE(rc, -1) << "mutation " << i;
        ++outcomes[rc];
    }
    // The corpus and its mutations reach acceptance, structural errors and not-found.
    EXPECT_GT(outcomes[0], 0);
    EXPECT_GT(outcomes[2], 0);
    EXPECT_GT(outcomes[3], 0);
}

}  // namespace
