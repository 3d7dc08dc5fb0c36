/*
 * Checks arithmetic on signed decimal numbers held as text, using tables of edge cases and a
 * randomized comparison with machine integers. Results and overflow messages come back through the
 * same output buffer, so a caller has to look at the text to tell them apart. Operands may have up
 * to 19 digits, while a sum may reach 20.
 */
#include "decimal_string.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

namespace {

struct BinCase {
    const char* a;
    const char* b;
    const char* expect;
};

// The limit applies to the operands: 19 nines plus 1 gives a valid 20-digit sum, but a 20-digit
// operand is refused. Addition keeps leading zeros, so 007 + 1 is 008.
TEST(DecimalString, AddTable) {
    const BinCase cases[] = {
        {"9999999999999999999", "1", "10000000000000000000"},
        {"99999999999999999999", "1", "Overflow in A +"},
        {"1", "99999999999999999999", "Overflow in B +"},
        {"-5", "3", "-2"},
        {"5", "-3", "2"},
        {"-5", "-3", "-8"},
        {"007", "1", "008"},
        {"0", "0", "0"},
        {"-999999999999999999", "-999999999999999999", "-1999999999999999998"},
    };
    for (const BinCase& c : cases) {
        char out[23];
        EXPECT_STREQ(szSTR_ADD(c.a, c.b, out), c.expect) << c.a << " + " << c.b;
    }
}

// Subtraction strips leading zeros, unlike addition: 100 - 99 is 1, not 001.
TEST(DecimalString, SubTable) {
    const BinCase cases[] = {
        {"3", "5", "-2"},   {"5", "5", "0"},    {"100", "99", "1"}, {"5", "-3", "8"},
        {"-3", "-5", "2"},  {"-5", "-3", "-2"}, {"-5", "3", "-8"},  {"0", "7", "-7"},
        {"12345678901234567890", "1", "Overflow in A -"},           {"1", "12345678901234567890", "Overflow in - B"},
        {"10000000000000000000", "1", "Overflow in A -"},
    };
    for (const BinCase& c : cases) {
        char out[23];
        EXPECT_STREQ(szSTR_SUB(c.a, c.b, out), c.expect) << c.a << " - " << c.b;
    }
}

// Compares by value, not as text: "10" is above "9" although '1' sorts before '9'.
TEST(DecimalString, CompareTable) {
    struct Case {
        const char* a;
        const char* b;
        int expect;
    } cases[] = {{"10", "9", 1},  {"-10", "-9", -1}, {"-1", "0", -1}, {"5", "5", 0},
                 {"12", "13", -1}, {"-12", "-13", 1}, {"0", "-1", 1}};
    for (const auto& c : cases) EXPECT_EQ(iSTR_CMP(c.a, c.b), c.expect) << c.a << " ? " << c.b;
}

TEST(DecimalString, AgreesWithMachineArithmetic) {
    std::mt19937_64 rng(42);
    // With at most 18 digits each, sums and differences stay below 2 * 10^18 and fit into long
    // long.
    std::uniform_int_distribution<long long> dist(-999999999999999999LL, 999999999999999999LL);
    for (int i = 0; i < 2000; ++i) {
        // The random shift mixes in short numbers; a shift by 59 leaves only values from -2 to 1.
        long long a = dist(rng) >> (rng() % 60), b = dist(rng) >> (rng() % 60);
        std::string sa = std::to_string(a), sb = std::to_string(b);
        char out[23];
        ASSERT_EQ(szSTR_ADD(sa.c_str(), sb.c_str(), out), std::to_string(a + b)) << sa << " + " << sb;
        ASSERT_EQ(szSTR_SUB(sa.c_str(), sb.c_str(), out), std::to_string(a - b)) << sa << " - " << sb;
        int cmp = a < b ? -1 : (a > b ? 1 : 0);
        ASSERT_EQ(iSTR_CMP(sa.c_str(), sb.c_str()), cmp) << sa << " ? " << sb;
    }
}

TEST(DecimalString, MultiplyAndDivide) {
    char q[23], r[23];
    EXPECT_STREQ(szSTR_MUL("3", "4294967296", q), "12884901888");
    EXPECT_STREQ(szSTR_MUL("0", "123", q), "0");
    EXPECT_STREQ(szSTR_MUL("2", "-7", q), "-14");
    EXPECT_STREQ(szSTR_MUL("-2", "7", q), "-14");  // negative counts no longer loop forever
    EXPECT_STREQ(szSTR_MUL("x", "7", q), "0");

    // Quotients may carry leading zeros. Division truncates toward zero and the remainder takes
    // the sign of the dividend: -100 / 16 gives -6 and -4, 100 / -16 gives -6 and 4. An empty
    // dividend or a zero divisor yields quotient 0 and a text in place of the remainder.
    struct Case {
        const char* a;
        const char* b;
        const char* q;
        const char* r;
    } cases[] = {
        {"100", "16", "006", "4"},
        {"-100", "16", "-006", "-4"},
        {"100", "-16", "-006", "4"},
        {"16", "16", "1", "0"},
        {"-32", "16", "-02", "0"},
        {"", "16", "0", "no division"},
        {"100", "0", "0", "no division"},
        {"9999999999999999999", "4000000000", "0000000002499999999", "3999999999"},
    };
    for (const auto& c : cases) {
        // Cleared so that digits from the previous case cannot satisfy a check.
        memset(q, 0, sizeof(q));
        memset(r, 0, sizeof(r));
        EXPECT_STREQ(szSTR_DIV(c.a, c.b, q, r), c.q) << c.a << " / " << c.b;
        EXPECT_STREQ(r, c.r) << c.a << " % " << c.b;
    }
    EXPECT_STREQ(szSTR_DIV("12345678901234567890", "3", q, r), "Overflow in A /");
}

TEST(DecimalString, IncDecItoaAndHelpers) {
    char a[23] = "009";
    EXPECT_STREQ(szSTR_INC(a, 1), "010");
    char b[23] = "10";
    EXPECT_STREQ(szSTR_DEC(b, 1), "9");
    char c[23] = "0";
    EXPECT_STREQ(szSTR_DEC(c, 5), "-5");
    char d[23] = "9999999999999999999";
    EXPECT_STREQ(szSTR_INC(d, 1), "10000000000000000000");
    // d now has 20 digits, one too many for an operand.
    EXPECT_STREQ(szSTR_INC(d, 1), "Overflow in A +");

    char s[16];
    EXPECT_STREQ(itoa(-305, s), "-305");
    EXPECT_STREQ(itoa(0, s), "0");
    // The magnitude of INT_MIN does not fit into an int, so simply negating it would overflow.
    EXPECT_STREQ(itoa(INT_MIN, s), "-2147483648");
    char z[] = "000";
    remove_leading_zeros(z);
    EXPECT_STREQ(z, "0");
    char z2[] = "00120";
    remove_leading_zeros(z2);
    EXPECT_STREQ(z2, "120");
    char t[23] = "123";
    // Puts the units digit first and fills up with zeros behind it; the return value is the
    // original length.
    EXPECT_EQ(iSTR_TURN(t, 1), 3);
    EXPECT_STREQ(t, "3210000000000000000");
    char u[] = "abc";
    EXPECT_STREQ(reverse(u), "cba");
}

}  // namespace
