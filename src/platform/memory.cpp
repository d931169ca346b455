/*
 * Rounds a buffer inward to whole 4096-byte pages before giving madvise the range.
 */
#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void advise_huge_pages(void* data, std::size_t size) {
    constexpr std::uintptr_t kPage = 4096;
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
    // Within a single page nothing is left: 100 bytes at address 4196 give from 8192 and to 4096.
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace platform
