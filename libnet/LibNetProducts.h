// Model-to-product table of the firmware information query, and the wildcard match
// of the folder listing. Internal to the update service (tests use it directly).
#pragma once

#include <cstddef>

struct ProductRecord {
    const char* displayName;
    const char* shortName;  // lower case; sent as "n"
    const char* category;   // "consumer" or "enterprise"; sent as "c"
};

struct ModelKey {
    const char* key;  // model text, spaces written as '_'
    const ProductRecord* product;
};

namespace libnet_products {

// Sorts the keys byte-wise (strcmp) once; later calls do nothing. Not thread-safe:
// LibNet_init calls it on the main thread before any transfer.
void sortOnce();

// The table (sorted after sortOnce) and its sizes.
const ModelKey* keys();
std::size_t keyCount();
std::size_t productCount();
const ProductRecord* product(std::size_t index);

// Product of a model text whose spaces are already '_', or null. The scan of the
// sorted keys stops at an equal key or at the first key that sorts after the text;
// that key is taken when the text is a leading part of it and it is not the first
// key. A key that is only a leading part of the text is never taken.
const ProductRecord* lookup(const char* model);

}  // namespace libnet_products

// '*' any run of characters, '?' any one, anything else itself (case-sensitive);
// the whole name must match.
bool LibNet_wildcardMatch(const char* pattern, const char* name);
