// Model-to-product table (rows in model_products.def), its lookup, and the wildcard
// match of the folder listing.
#include "libnet/LibNetProducts.h"

#include <algorithm>
#include <cstring>

namespace {

enum ProductId : std::size_t {
#define KRV_PRODUCT(id, display, shortName, category) PRODUCT_##id,
#define KRV_MODEL(key, id)
#include "libnet/model_products.def"
#undef KRV_PRODUCT
#undef KRV_MODEL
    PRODUCT_COUNT
};

constexpr ProductRecord kProducts[] = {
#define KRV_PRODUCT(id, display, shortName, category) {display, shortName, category},
#define KRV_MODEL(key, id)
#include "libnet/model_products.def"
#undef KRV_PRODUCT
#undef KRV_MODEL
};
static_assert(sizeof(kProducts) / sizeof(kProducts[0]) == PRODUCT_COUNT);

ModelKey g_keys[] = {
#define KRV_PRODUCT(id, display, shortName, category)
#define KRV_MODEL(key, id) {key, &kProducts[PRODUCT_##id]},
#include "libnet/model_products.def"
#undef KRV_PRODUCT
#undef KRV_MODEL
};
constexpr std::size_t kKeyCount = sizeof(g_keys) / sizeof(g_keys[0]);

bool g_sorted = false;

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

namespace libnet_products {

void sortOnce() {
    if (g_sorted) return;
    std::sort(g_keys, g_keys + kKeyCount, [](const ModelKey& a, const ModelKey& b) {
        return std::strcmp(a.key, b.key) < 0;
    });
    g_sorted = true;
}

const ModelKey* keys() { return g_keys; }
std::size_t keyCount() { return kKeyCount; }
std::size_t productCount() { return PRODUCT_COUNT; }
const ProductRecord* product(std::size_t index) {
    return index < PRODUCT_COUNT ? &kProducts[index] : nullptr;
}

const ProductRecord* lookup(const char* model) {
    if (!model || !*model) return nullptr;
    std::size_t i = 0;
    for (; i < kKeyCount; ++i) {
        int c = std::strcmp(g_keys[i].key, model);
        if (c == 0) return g_keys[i].product;
        if (c > 0) break;
    }
    // What c and n say decides what the server offers, so the rule is exactly this:
    // the first key after the text, when the text leads it and it is not the first.
    if (i < kKeyCount && i > 0 && startsWith(g_keys[i].key, model)) return g_keys[i].product;
    return nullptr;
}

}  // namespace libnet_products

bool LibNet_wildcardMatch(const char* pattern, const char* name) {
    if (!pattern || !name) return false;
    // Greedy match with one backtrack point: the last '*' seen. Linear in practice,
    // never exponential.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}
