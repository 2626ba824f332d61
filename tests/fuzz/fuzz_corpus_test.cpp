// Runs each fuzz entry over its seed corpus and a few thousand deterministic mutations
// of it, so that every fuzz target's parser and invariants are exercised in every test
// build. An entry returns -1 when an answer broke an invariant; the outcomes must also
// show that the corpus reaches more than one path.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "fuzz/catalog_entry.h"
#include "fuzz/corpus_util.h"
#include "fuzz/fleet_entry.h"
#include "fuzz/identity_entry.h"
#include "fuzz/manifest_entry.h"
#include "fuzz/sense_entry.h"
#include "fuzz/settings_entry.h"

namespace {

struct Target {
    const char* name;
    int (*one)(const uint8_t*, std::size_t);
    int mutations;
    std::size_t hot;  // bytes where most mutations land
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class FuzzCorpus : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzCorpus, CorpusAndMutationsKeepTheInvariants) {
    const Target& t = GetParam();
    const std::vector<kfuzz::Bytes> corpus = kfuzz::loadCorpus(KESTRUM_SOURCE_DIR, t.name);
    ASSERT_GE(corpus.size(), 3u) << "fuzz/corpus/" << t.name;
    std::map<int, int> outcomes;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        const int rc = t.one(corpus[i].data(), corpus[i].size());
        ASSERT_NE(rc, -1) << "seed " << i;
        ++outcomes[rc];
    }
    std::mt19937 rng(20261221);
    for (int i = 0; i < t.mutations; ++i) {
        kfuzz::Bytes input = corpus[std::size_t(i) % corpus.size()];
        kfuzz::mutate(input, rng, t.hot);
        const int rc = t.one(input.data(), input.size());
        ASSERT_NE(rc, -1) << "mutation " << i;
        ++outcomes[rc];
    }
    EXPECT_GE(outcomes.size(), 2u) << "every input ended the same way";
}

INSTANTIATE_TEST_SUITE_P(Parsers, FuzzCorpus,
                         ::testing::Values(Target{"catalog", kfuzz::catalogOne, 3000, 128},
                                           Target{"settings", kfuzz::settingsOne, 2000, 128},
                                           Target{"sense", kfuzz::senseOne, 20000, 40},
                                           Target{"fleet", kfuzz::fleetOne, 1500, 4096},
                                           Target{"identity", kfuzz::identityOne, 800, 700},
                                           Target{"manifest", kfuzz::manifestOne, 4000, 200}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
