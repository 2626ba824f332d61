// Runs the flash fuzz entry (image -> simulated drive -> state file -> the drive again)
// over its seed corpus and deterministic mutations of it, so that the fuzz target runs in
// every test build.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "fuzz/corpus_util.h"
#include "fuzz/flash_entry.h"
#include "ssdcore/SSDStatus.h"

TEST(FlashFuzz, ImagesReachTheStateFileAndComeBackWhole) {
    const std::vector<kfuzz::Bytes> corpus = kfuzz::loadCorpus(KESTRUM_SOURCE_DIR, "flash");
    ASSERT_GE(corpus.size(), 8u);
    std::set<int> outcomes;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        const int rc = kfuzz::flashOne(corpus[i].data(), corpus[i].size());
        ASSERT_NE(rc, -1) << "seed " << i;
        outcomes.insert(rc);
    }
    // Every seed of a family the drive takes changes the drive (1000); the broken QX3
    // container is refused by the drive (37, nothing written).
    EXPECT_TRUE(outcomes.count(1000)) << "no image was taken";
    EXPECT_TRUE(outcomes.count(STATUS_ATA_ERROR)) << "no image was refused";

    std::mt19937 rng(20270101);
    for (int i = 0; i < 400; ++i) {
        kfuzz::Bytes input = corpus[std::size_t(i) % corpus.size()];
        kfuzz::mutate(input, rng, 1100);  // headers, revisions and the QX2 model field
        ASSERT_NE(kfuzz::flashOne(input.data(), input.size()), -1) << "mutation " << i;
    }
}
