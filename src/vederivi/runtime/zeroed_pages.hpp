// Large zeroed blocks whose pages come in only as they are written. calloc gives that only
// for a block it maps afresh: once a big block has been freed, glibc maps only blocks
// larger than that one, and a calloc below the new size is cut from the heap and cleared
// there, which pages in the whole block at once and keeps it in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace osclt_mem {

// A zeroed block of n bytes, freed with std::free; null when it cannot be had. Small
// blocks are calloc's; from 64 KiB on, the whole pages of the block are handed back to
// the system before it is returned, so that they read as zeros and take no memory until
// they are written.
std::uint8_t* allocate_zeroed(std::size_t n);

}  // namespace osclt_mem
