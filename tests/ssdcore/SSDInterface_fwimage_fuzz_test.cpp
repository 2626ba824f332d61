// Runs the firmware-image fuzz entry over its seed corpus (valid images of every family
// and bridge from the shared writer, and flawed ones) and deterministic mutations of
// it, so that the fuzz target runs in every test build.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "fuzz/corpus_util.h"
#include "fuzz/fwimage_entry.h"

TEST(FwImageFuzz, CorpusAndMutationsKeepThePromises) {
    const std::vector<kfuzz::Bytes> corpus = kfuzz::loadCorpus(KESTRUM_SOURCE_DIR, "fwimage");
    ASSERT_GE(corpus.size(), 10u);
    std::set<int> revisions, fixes, stamps;
    const auto run = [&](const kfuzz::Bytes& input) {
        const int rc = kfuzz::fwImageOne(input.data(), input.size());
        if (rc >= 0) {
            revisions.insert(rc / 10000);
            fixes.insert(rc / 100 % 100);
            stamps.insert(rc % 100);
        }
        return rc;
    };
    for (std::size_t i = 0; i < corpus.size(); ++i) ASSERT_NE(run(corpus[i]), -1) << "seed " << i;
    // The seeds reach each operation's success and its refusals.
    EXPECT_EQ(revisions, (std::set<int>{0, 14, 28}));
    EXPECT_EQ(fixes, (std::set<int>{0, 14, 28}));
    EXPECT_EQ(stamps, (std::set<int>{0, 14}));

    std::mt19937 rng(20261221);
    for (int i = 0; i < 6000; ++i) {
        kfuzz::Bytes input = corpus[std::size_t(i) % corpus.size()];
        kfuzz::mutate(input, rng, 1100);  // headers, tables and the QX2 model field
        ASSERT_NE(run(input), -1) << "mutation " << i;
    }
}
