// The boot media fuzz entry over its seed corpus and deterministic mutations of it.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "fuzz/bootmedia_entry.h"
#include "fuzz/corpus_util.h"

// Runs the fuzz entry over each corpus seed and then over 600 mutated copies, taking the seeds in
// turn, and counts the return codes, where -1 means a broken invariant and ends the test.
TEST(BootMediaFuzzCorpus, CorpusAndMutationsKeepTheInvariants) {
    const std::vector<kfuzz::Bytes> corpus = kfuzz::loadCorpus(KESTRUM_SOURCE_DIR, "bootmedia");
    ASSERT_GE(corpus.size(), 3u) << "fuzz/corpus/bootmedia";
    std::map<int, int> outcomes;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        const int rc = kfuzz::bootMediaOne(corpus[i].data(), corpus[i].size());
        ASSERT_NE(rc, -1) << "seed " << i;
        ++outcomes[rc];
    }
    // Code 1 is a finished build. Without one, operator[] gives 0 and the check fails.
    EXPECT_GE(outcomes[1], 2) << "the seeds build";
    std::mt19937 rng(20261221);
    for (int i = 0; i < 600; ++i) {
        kfuzz::Bytes input = corpus[std::size_t(i) % corpus.size()];
        kfuzz::mutate(input, rng, 40000);  // reaches the volume descriptors
        const int rc = kfuzz::bootMediaOne(input.data(), input.size());
        ASSERT_NE(rc, -1) << "mutation " << i;
        ++outcomes[rc];
    }
    EXPECT_GE(outcomes.size(), 2u) << "every input ended the same way";
}
