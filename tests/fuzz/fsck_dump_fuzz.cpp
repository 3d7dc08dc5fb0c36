// libFuzzer harness: a stored fsck state dump read back by the dedup client's dump
// reader. Whatever it accepts must dump again and read back to the same dump.
//
// Seeds (written by fsck_dump_seeds): dumps of an empty summary and of one with every
// list and text filled.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "q4dedup_admin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    fsck_summary_t s = dedup_fsck_incremental_state_read(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (s == nullptr) return 0;
    char* once = nullptr;
    const int n = dedup_fsck_incremental_state_dump(&once, s);
    dedup_fsck_free_summary(s);
    if (n < 0) std::abort();
    fsck_summary_t again = dedup_fsck_incremental_state_read(once, n);
    if (again == nullptr) std::abort();
    char* twice = nullptr;
    const int m = dedup_fsck_incremental_state_dump(&twice, again);
    dedup_fsck_free_summary(again);
    if (m != n || std::memcmp(once, twice, static_cast<std::size_t>(n)) != 0) std::abort();
    std::free(once);
    std::free(twice);
    return 0;
}
