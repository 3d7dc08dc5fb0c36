// Stream offsets kept as decimal text in 23-character fields (the listing, segment and
// selection files carry them so, and the writer's own arithmetic works on them).
#pragma once

#include <cstdint>

constexpr int kOffsetLen = 23;

// The field's value; 0 when it does not start with a digit. For running positions,
// which never go below zero.
uint64_t offset_value(const char* s);
// The field's value with its sign; 0 when it is not a number. For selection offsets,
// where a negative end marks the end of the selection.
int64_t offset_signed(const char* s);
// Writes v into a field.
void offset_set(char* s, uint64_t v);
void offset_set_signed(char* s, int64_t v);
inline void offset_add(char* s, uint64_t v) { offset_set(s, offset_value(s) + v); }
inline void offset_sub(char* s, uint64_t v) { offset_set(s, offset_value(s) - v); }
