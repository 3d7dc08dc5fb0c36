#include "zeroed_pages.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace osclt_mem {

namespace {
constexpr std::size_t kPage = 4096;
constexpr std::size_t kPagedFrom = 64u << 10;
}  // namespace

std::uint8_t* allocate_zeroed(std::size_t n) {
    if (n < kPagedFrom) return static_cast<std::uint8_t*>(std::calloc(1, n == 0 ? 1 : n));
    void* p = nullptr;
    if (posix_memalign(&p, kPage, n) != 0) return nullptr;
    auto* block = static_cast<std::uint8_t*>(p);
    const std::size_t whole = n / kPage * kPage;
    // Should the system keep the pages, they are cleared here instead.
    if (madvise(block, whole, MADV_DONTNEED) != 0) std::memset(block, 0, whole);
    std::memset(block + whole, 0, n - whole);
    return block;
}

}  // namespace osclt_mem
