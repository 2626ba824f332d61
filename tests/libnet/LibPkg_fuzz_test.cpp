// Runs the package fuzz entry over its seed corpus and a few thousand deterministic
// mutations of it, so that the fuzz target is exercised in every test build.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "fuzz/corpus_util.h"
#include "fuzz/package_entry.h"

namespace {

using kfuzz::Bytes;

TEST(LibPkgFuzz, CorpusAndMutations) {
    const std::vector<Bytes> corpus = kfuzz::loadCorpus(KESTRUM_SOURCE_DIR, "package");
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
        kfuzz::mutate(input, rng);  // the header and the first entries hold the sizes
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
