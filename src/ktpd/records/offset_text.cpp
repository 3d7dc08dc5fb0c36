#include "ktpd/records/offset_text.hpp"

#include <cstdio>
#include <cstdlib>

uint64_t offset_value(const char* s) {
    if (s == nullptr || *s < '0' || *s > '9') return 0;
    return std::strtoull(s, nullptr, 10);
}

int64_t offset_signed(const char* s) { return s != nullptr ? std::strtoll(s, nullptr, 10) : 0; }

void offset_set(char* s, uint64_t v) { std::snprintf(s, kOffsetLen, "%llu", static_cast<unsigned long long>(v)); }

void offset_set_signed(char* s, int64_t v) { std::snprintf(s, kOffsetLen, "%lld", static_cast<long long>(v)); }
