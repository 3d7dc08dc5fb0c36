#include "ktpd/records/offset_text.hpp"

#include <charconv>
#include <cstdlib>

// These fields are read and written for every archive member the analysers list, so
// they avoid the locale-aware strto* and printf machinery.

uint64_t offset_value(const char* s) {
    if (s == nullptr || *s < '0' || *s > '9') return 0;
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        const auto d = static_cast<uint64_t>(*s - '0');
        if (v > (UINT64_MAX - d) / 10) return UINT64_MAX;  // saturates as strtoull does
        v = v * 10 + d;
    }
    return v;
}

int64_t offset_signed(const char* s) { return s != nullptr ? std::strtoll(s, nullptr, 10) : 0; }

void offset_set(char* s, uint64_t v) {
    // 20 digits at most and the NUL: always fits kOffsetLen.
    *std::to_chars(s, s + kOffsetLen - 1, v).ptr = '\0';
}

void offset_set_signed(char* s, int64_t v) { *std::to_chars(s, s + kOffsetLen - 1, v).ptr = '\0'; }
