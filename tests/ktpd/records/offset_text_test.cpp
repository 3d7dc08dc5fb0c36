/*
 * Checks decimal offsets kept as text in fixed-size character fields. A table compares the
 * unsigned and the signed reading of the same text, then one buffer is rewritten with the extremes
 * and a small sum.
 */
#include "ktpd/records/offset_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(OffsetText, ReadingsOfAField) {
    struct Case {
        const char* text;
        uint64_t value;
        int64_t signed_value;
    };
    const Case cases[] = {
        {"0", 0, 0},
        {"4096", 4096, 4096},
        {"18446744073709551615", UINT64_MAX, INT64_MAX},  // past int64: only the unsigned reading holds it
        {"99999999999999999999", UINT64_MAX, INT64_MAX},  // past uint64: saturates
        {"4096 trailing", 4096, 4096},
        {"-512", 0, -512},                                // a negative end of a selection
        {"", 0, 0},
        {"x12", 0, 0},
        {nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offset_value(c.text), c.value) << (c.text ? c.text : "null");
        EXPECT_EQ(offset_signed(c.text), c.signed_value) << (c.text ? c.text : "null");
    }
}

TEST(OffsetText, WritesFitTheField) {
    // Both extremes take 20 characters, so the field needs at least 21 bytes with the terminator.
    char f[kOffsetLen];
    offset_set(f, UINT64_MAX);
    EXPECT_STREQ(f, "18446744073709551615");
    offset_set_signed(f, INT64_MIN);
    EXPECT_STREQ(f, "-9223372036854775808");
    // 10 + 5 - 3 leaves 12, read back from the same text field.
    offset_set(f, 10);
    offset_add(f, 5);
    offset_sub(f, 3);
    EXPECT_STREQ(f, "12");
}

}  // namespace
