/*
 * Does signed arithmetic on numbers held as decimal text, working digit by digit from the right as
 * on paper. Addition and subtraction turn mixed signs into each other's case until two plain
 * magnitudes are left, which are then added or subtracted column by column. Multiplication counts
 * one operand down and adds the other each time, while division is long division by a divisor
 * converted to a long. No state is kept between calls, and arithmetic results are built in local
 * buffers before they are copied to the caller's.
 */
#include "decimal_string.hpp"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kLimit = 20;  // operands must be shorter than this
constexpr size_t kField = 23;

bool is_neg(const char* s) { return s[0] == '-'; }

// Both operands without sign. Columns: as many as the longer operand has characters.
void add_magnitudes(const char* a, const char* b, char* out) {
    size_t la = strlen(a), lb = strlen(b);
    size_t n = la > lb ? la : lb;
    char buf[kField + 2];
    size_t k = 0;
    // Digits come out lowest first and are turned round at the end: 95 + 7 gives '2', then '0'
    // with a carry, then the final '1', so "201" becomes "102".
    int carry = 0;
    for (size_t i = 0; i < n; ++i) {
        int da = i < la ? a[la - 1 - i] - '0' : 0;
        int db = i < lb ? b[lb - 1 - i] - '0' : 0;
        int s = da + db + carry;
        carry = s >= 10 ? 1 : 0;
        if (carry) s -= 10;
        buf[k++] = static_cast<char>(s + '0');
    }
    if (carry) buf[k++] = '1';
    buf[k] = '\0';
    reverse(buf);
    strcpy(out, buf);
}

// l >= s, both without sign.
void sub_magnitudes(const char* l, const char* s, char* out) {
    size_t ll = strlen(l), ls = strlen(s);
    size_t n = ll > ls ? ll : ls;
    char buf[kField + 2];
    int borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        int dl = i < ll ? l[ll - 1 - i] - '0' : 0;
        int ds = i < ls ? s[ls - 1 - i] - '0' : 0;
        // 100 - 7 runs as -7 + 10 = 3, then 0 - 0 - 1 + 10 = 9, then 1 - 0 - 1 = 0. Reversed that
        // is "093", which is why leading zeros are removed below. If l were the smaller one, the
        // last borrow would be lost.
        int d = dl - ds - borrow;
        borrow = d < 0 ? 1 : 0;
        if (borrow) d += 10;
        buf[i] = static_cast<char>(d + '0');
    }
    buf[n] = '\0';
    reverse(buf);
    remove_leading_zeros(buf);
    strcpy(out, buf);
}

void with_sign(bool negative, const char* mag, char* out) {
    char buf[kField + 2];
    size_t k = 0;
    if (negative) buf[k++] = '-';
    size_t len = strnlen(mag, sizeof(buf) - 1 - k);
    memcpy(buf + k, mag, len);
    buf[k + len] = '\0';
    strcpy(out, buf);
}

bool only_digits(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

char* reverse(char* s) {
    size_t len = strlen(s);
    // j is one past the right-hand character, so an empty string ends the loop at once and no
    // index wraps below zero.
    for (size_t i = 0, j = len; i + 1 < j; ++i, --j) {
        char t = s[i];
        s[i] = s[j - 1];
        s[j - 1] = t;
    }
    return s;
}

void remove_leading_zeros(char* c_large_integer) {
    // The last character stays even when it is a zero, so "000" becomes "0" and not an empty
    // string.
    size_t skip = 0;
    size_t len = strlen(c_large_integer);
    while (skip + 1 < len && c_large_integer[skip] == '0') ++skip;
    if (skip > 0) memmove(c_large_integer, c_large_integer + skip, len - skip + 1);
}

int iSTR_TURN(char* cpString, int iZeroFlg) {
    // With iZeroFlg the buffer must hold 20 bytes: "12" becomes "21" followed by seventeen zeros.
    // The result is the length before padding; -1 means too long and leaves the string unchanged.
    size_t len = strlen(cpString);
    if (len >= kLimit) return -1;
    reverse(cpString);
    if (iZeroFlg) {
        for (size_t i = len; i < kLimit - 1; ++i) cpString[i] = '0';
        cpString[kLimit - 1] = '\0';
    }
    return static_cast<int>(len);
}

int iSTR_CMP(const char* cpA, const char* cpB) {
    if (strcmp(cpA, cpB) == 0) return 0;
    bool na = is_neg(cpA), nb = is_neg(cpB);
    if (na && !nb) return -1;
    if (nb && !na) return 1;
    // Length ranks the values only if neither text has leading zeros. For two negatives the result
    // is flipped: "-5" is shorter than "-12", which gives -1 and is returned as 1.
    size_t la = strlen(cpA), lb = strlen(cpB);
    int r;
    if (la != lb)
        r = la > lb ? 1 : -1;
    else
        r = strcmp(cpA, cpB) > 0 ? 1 : -1;
    return na ? -r : r;
}

char* szSTR_ADD(const char* cpA, const char* cpB, char* cpC) {
    if (strlen(cpA) >= kLimit) return strcpy(cpC, "Overflow in A +");
    if (strlen(cpB) >= kLimit) return strcpy(cpC, "Overflow in B +");
    bool na = is_neg(cpA), nb = is_neg(cpB);
    // Mixed signs become a difference of magnitudes: -3 + 5 is computed as 5 - 3.
    if (na && !nb) return szSTR_SUB(cpB, cpA + 1, cpC);
    if (!na && nb) return szSTR_SUB(cpA, cpB + 1, cpC);
    char mag[kField + 2];
    if (na && nb) {
        add_magnitudes(cpB + 1, cpA + 1, mag);
        with_sign(true, mag, cpC);
        return cpC;
    }
    add_magnitudes(cpA, cpB, mag);
    strcpy(cpC, mag);
    return cpC;
}

char* szSTR_SUB(const char* cpA, const char* cpB, char* cpC) {
    if (strlen(cpA) >= kLimit) return strcpy(cpC, "Overflow in A -");
    if (strlen(cpB) >= kLimit) return strcpy(cpC, "Overflow in - B");
    int cmp = iSTR_CMP(cpA, cpB);
    if (cmp == 0) return strcpy(cpC, "0");
    bool a_smaller = cmp < 0;
    // The smaller is taken from the larger, so the magnitude cannot go negative, and the sign is
    // added last if A was the smaller. -3 - 5 is turned into 5 + 3 and written as "-8"; -5 - -12
    // becomes 12 - 5 = "7".
    const char* l = a_smaller ? cpB : cpA;
    const char* s = a_smaller ? cpA : cpB;
    char mag[kField + 2];
    if (is_neg(s)) {
        if (!is_neg(l))
            szSTR_ADD(l, s + 1, mag);
        else
            szSTR_SUB(s + 1, l + 1, mag);
    } else {
        sub_magnitudes(l, s, mag);
    }
    with_sign(a_smaller, mag, cpC);
    return cpC;
}

char* szSTR_MUL(const char* cpA, const char* cpB, char* cpC) {
    // Over-long operands have no text of their own in the arithmetic; give one in
    // the style of the others rather than a number built from a cut operand.
    if (strlen(cpA) >= kLimit) return strcpy(cpC, "Overflow in A *");
    if (strlen(cpB) >= kLimit) return strcpy(cpC, "Overflow in * B");
    bool negative = is_neg(cpA);
    char count[kField + 2];
    strcpy(count, negative ? cpA + 1 : cpA);
    // A count that is not a plain number would never reach "0".
    if (!only_digits(count)) return strcpy(cpC, "0");
    char sum[kField + 2] = "0";
    char next[kField + 2];
    // The countdown ends only at the exact text "0". A count of "00" would compare as longer than
    // "1", and the next decrement would make it "99".
    remove_leading_zeros(count);
    while (strcmp(count, "0") != 0) {
        szSTR_ADD(sum, cpB, next);
        strcpy(sum, next);
        szSTR_DEC(count, 1);
    }
    // The additions already carry B's sign, so only A's is applied here: -3 * 4 adds up to 12 and
    // is then taken from 0.
    if (negative && strcmp(sum, "0") != 0) {
        szSTR_SUB("0", sum, next);
        strcpy(sum, next);
    }
    strcpy(cpC, sum);
    return cpC;
}

namespace {
// A non-negative digit text divided by a positive divisor.
void divide_digits(const char* a, long divisor, char* q, char* r) {
    size_t n = strlen(a);
    __int128 rem = 0;
    for (size_t i = 0; i < n; ++i) {
        // rem is below divisor before each step, so digit stays within 0 to 9; the wide type keeps
        // rem * 10 from overflowing. 100 / 7 gives digits 0, 1, 4 with remainder 2, stored as
        // "014" and "2".
        rem = rem * 10 + (a[i] - '0');
        __int128 digit = rem / divisor;
        rem -= digit * divisor;
        q[i] = static_cast<char>('0' + static_cast<int>(digit));
    }
    q[n] = '\0';
    snprintf(r, kField, "%ld", static_cast<long>(rem));
}
}  // namespace

char* szSTR_DIV(const char* cpA, const char* cpB, char* cpC, char* cpR) {
    if (strlen(cpA) >= kLimit) return strcpy(cpC, "Overflow in A /");
    if (strcmp(cpA, cpB) == 0) {
        strcpy(cpC, "1");
        strcpy(cpR, "0");
        return cpC;
    }
    bool na = is_neg(cpA), nb = is_neg(cpB);
    const char* a = na ? cpA + 1 : cpA;
    long divisor = 0;
    if (sscanf(cpB, "%ld", &divisor) != 1) divisor = 0;
    if (divisor < 0) divisor = -divisor;
    // No digits, or nothing to divide by: no division (a zero divisor would trap).
    if (*a == '\0' || divisor == 0) {
        strcpy(cpC, "0");
        strcpy(cpR, "no division");
        return cpC;
    }
    char q[kField + 2];
    char r[kField + 2];
    divide_digits(a, divisor, q, r);
    if (na != nb) {
        with_sign(true, q, cpC);
    } else {
        strcpy(cpC, q);
    }
    // The remainder takes the dividend's sign, as in C's own division.
    if (na && strcmp(r, "0") != 0)
        with_sign(true, r, cpR);
    else
        strcpy(cpR, r);
    return cpC;
}

namespace {

// cpA = cpA op n, in place.
char* apply_in_place(char* cpA, int n, char* (*op)(const char*, const char*, char*)) {
    char num[kField];
    char res[kField];
    snprintf(num, sizeof(num), "%d", n);
    // An int has at most 11 characters as text, so only cpA can exceed the operand limit; cpA is
    // then replaced by the overflow text.
    op(cpA, num, res);
    strcpy(cpA, res);
    return cpA;
}

}  // namespace

char* szSTR_INC(char* cpA, int i_to_add) {
    return apply_in_place(cpA, i_to_add, szSTR_ADD);
}

char* szSTR_DEC(char* cpA, int i_to_sub) {
    return apply_in_place(cpA, i_to_sub, szSTR_SUB);
}

char* itoa(int n, char* s) {
    // Negating the lowest int would overflow in int, hence the wider type. The do loop makes zero
    // come out as "0".
    long long mag = n < 0 ? -static_cast<long long>(n) : n;
    size_t i = 0;
    do {
        s[i++] = static_cast<char>('0' + mag % 10);
        mag /= 10;
    } while (mag > 0);
    if (n < 0) s[i++] = '-';
    s[i] = '\0';
    return reverse(s);
}
