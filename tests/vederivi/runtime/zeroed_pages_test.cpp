// Large zeroed blocks: zero however the heap used the memory before, and no page of a
// large block in memory until it is written, also where calloc would clear a block cut
// from the heap.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/zeroed_pages.hpp"

namespace {

// Whole pages of [p, p + n) that are in memory.
std::size_t resident_pages(const std::uint8_t* p, std::size_t n) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + n) / page * page;
    if (end <= first) return 0;
    std::vector<unsigned char> in((end - first) / page);
    EXPECT_EQ(::mincore(reinterpret_cast<void*>(first), end - first, in.data()), 0);
    return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

TEST(ZeroedPages, ZeroWhateverTheHeapHeldAndLargeBlocksTakeNoPagesUntilWritten) {
    for (const std::size_t n : {std::size_t{1}, std::size_t{4095}, std::size_t{65535}, std::size_t{65536},
                                std::size_t{1048576 + 10240}, std::size_t{3u << 20} + 17}) {
        SCOPED_TRACE(n);
        // Dirty memory of the same size goes back to the heap first, so that the block may
        // be cut from it.
        {
            void* dirty = std::malloc(n);
            ASSERT_NE(dirty, nullptr);
            std::memset(dirty, 0xA5, n);
            std::free(dirty);
        }
        std::uint8_t* b = osclt_mem::allocate_zeroed(n);
        ASSERT_NE(b, nullptr);
        if (n >= 65536) {
            EXPECT_EQ(resident_pages(b, n), 0u);
        }
        EXPECT_TRUE(std::all_of(b, b + n, [](std::uint8_t c) { return c == 0; }));
        std::memset(b, 0x5A, n);
        std::free(b);
    }
}

// Once a bigger block has been freed, glibc cuts blocks of this size from the heap; they
// still take no page until one is written, and then that page alone.
TEST(ZeroedPages, LargeBlocksStayOutOfMemoryAfterABiggerBlockWasFreed) {
    constexpr std::size_t kBig = 4u << 20, kBlock = 1u << 20;
    std::free(std::malloc(kBig));  // raises the size from which glibc maps
    std::vector<std::uint8_t*> blocks;
    for (int i = 0; i < 3; ++i) {
        std::uint8_t* b = osclt_mem::allocate_zeroed(kBlock);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(resident_pages(b, kBlock), 0u) << i;
        b[kBlock / 2] = 1;  // one page written, one page in
        EXPECT_EQ(resident_pages(b, kBlock), 1u) << i;
        blocks.push_back(b);
    }
    for (std::uint8_t* b : blocks) std::free(b);
}

}  // namespace
