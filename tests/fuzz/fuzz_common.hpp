// Shared driver of the analyser fuzz harnesses: the first input byte picks the
// chunking and the listing mode, the rest is the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "common/write_log.hpp"
#include "ktpd/records/ktpd_settings.hpp"

namespace fuzz {

// The analysers' shared state of the harness, as a transfer holds it.
inline AnaState& ana() {
    static AnaState a;
    return a;
}

inline FILE* sink() {
    static FILE* f = std::fopen("/dev/null", "w");
    return f;
}

struct Plan {
    std::vector<int> sizes;
    char compress;
    int lis_v2;
};

inline Plan plan(uint8_t b) {
    static const int kSizes[][3] = {{1, 1, 1}, {7, 13, 1}, {64, 511, 3}, {1024, 1024, 1024}, {4093, 17, 1000}};
    Plan p;
    const auto& s = kSizes[b % 5];
    p.sizes.assign(s, s + 3);
    p.compress = (b & 0x10) ? '6' : '0';
    p.lis_v2 = (b & 0x20) ? 1 : 0;
    return p;
}

// Feeds data in the planned chunks to fn(chunk, n).
template <class Fn>
void drive(const uint8_t* data, size_t size, Fn fn) {
    if (size == 0) return;
    const Plan p = plan(data[0]);
    // Log lines are formatted for a quarter of the inputs only: formatting every
    // line of a byte-by-byte feed would make fuzzing crawl.
    EqualizeLogVars((data[0] & 0x0C) == 0x0C ? 0x7F : -1, 0, 0);
    AnaState& ana = fuzz::ana();
    ana_reset_process(ana, p.compress);
    ktpd_settings().gi_LIS_WITH_FILE_OFFSET = p.lis_v2;
    ana.saveset.F_list_file = sink();
    std::vector<char> chunk;
    size_t at = 1, k = 0;
    while (at < size) {
        size_t n = static_cast<size_t>(p.sizes[k++ % p.sizes.size()]);
        if (n > size - at) n = size - at;
        chunk.assign(data + at, data + at + n);
        fn(chunk.data(), static_cast<int>(n));
        // The writer prints and frees the table after each block.
        if (p.compress != '0') lis_items_reset(ana.items);
        at += n;
    }
    ana.saveset.F_list_file = nullptr;
    ana_reset_process(ana, '0');
}

}  // namespace fuzz
