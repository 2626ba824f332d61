// Faulting in a large fresh buffer in one call.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace libnet_detail {

// Blocks smaller than this are left to fault as they are written.
constexpr std::size_t kPrefaultFrom = 1u << 20;

// Makes the whole pages of [p, p + n) present and writable at once: one call instead
// of a trap per 4 KiB page when the data first lands in them (bench_package and
// bench_download measure it, cold and warm). The block stays the allocator's, to be
// given back with free(). Where the kernel lacks the call, pages fault as before.
inline void prefault(void* p, std::size_t n) {
    if (!p || n < kPrefaultFrom) return;
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kPage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace libnet_detail
