// Runs the proxy settings file fuzz entry over its seed corpus and mutations of it.
#include <QtTest>

#include <map>
#include <random>

#include "fuzz/corpus_util.h"
#include "fuzz/proxy_entry.h"

class ProxySettingsFuzzTest : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() { kfuzz::proxyRelease(); }

    void corpusAndMutationsKeepTheEnvironmentConsistent() {
        const std::vector<kfuzz::Bytes> corpus = kfuzz::loadCorpus(KESTRUM_SOURCE_DIR, "proxy");
        QVERIFY(corpus.size() >= 3);
        std::map<int, int> outcomes;
        for (const kfuzz::Bytes& seed : corpus) {
            const int rc = kfuzz::proxyOne(seed.data(), seed.size());
            QVERIFY(rc != -1);
            ++outcomes[rc];
        }
        std::mt19937 rng(20261221);
        for (int i = 0; i < 1500; ++i) {
            kfuzz::Bytes input = corpus[std::size_t(i) % corpus.size()];
            kfuzz::mutate(input, rng, 64);
            const int rc = kfuzz::proxyOne(input.data(), input.size());
            QVERIFY2(rc != -1, qPrintable(QString("mutation %1").arg(i)));
            ++outcomes[rc];
        }
        // Some inputs turn the proxy on, others leave it off.
        QCOMPARE(outcomes.size(), std::size_t{2});
    }
};

QTEST_MAIN(ProxySettingsFuzzTest)
#include "ProxySettingsFuzz_test.moc"
