/*
 * Supplies the program's C-string work: bounded copying, replacing, splitting, trimming,
 * comparing, percent-encoding, locale conversion, error texts and hex dumps, with a few memory,
 * timer, directory and option helpers beside it. Depending on the function, text comes back in the
 * caller's buffer, in malloc memory that the caller must free, or in a static buffer that the next
 * call of the same function overwrites. cm_strtok keeps its position in file-wide variables, while
 * x_ParseString keeps it in a handle held by the caller. The locale conversions switch LC_CTYPE
 * for the whole process while they run. No lock guards the static buffers or the locale, so
 * threads that share these functions must take turns.
 */
#include "strings.hpp"

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "helper_log.hpp"

namespace {

// syserrtxt searches this table by iID for the name that opens its message. A flag that is not
// listed also ends up as "UNKNOWN", because that is the default before the search.
const tRelations kErrSources[] = {
    {1, "STDLIB"}, {2, "WIN32 API"}, {3, "OS/2 CP"}, {4, "SOCKET"}, {5, "HSOCKET"}, {6, "Exchange Storage Engine"},
    {7, "LDAP"},   {-1, "UNKNOWN"},
};

// The entry with code 0 ends the list: syserrtxt stops there and does not use its text. New
// entries must go before it.
const tagCustomMessageItem kResolverTexts[] = {
    {1, "Host is unknown."},
    {2, "Local server did not receive a response from an authoritative server."},
    {3, "An unexpected server failure occurred."},
    {4, "No address is available for the name specified in the server request."},
    {0, "Unknown error code"},
};

// strreplaceex indexes this table directly with the STRREPLCAE_ERROR value, so the order must
// follow the enum. Slot 0 holds no text and must not be reached with an error code.
const char* const kReplaceErrorTexts[] = {
    nullptr,
    "Pattern is not found",
    "Failed to allocated memory",
    "Incorrect input parameters",
    "Buffer is too small",
    "Function is not implmented",
};

// Appends formatted text to a fixed buffer without ever overrunning it.
void append_fmt(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The end of the present text is found on each call, so successive calls build up one string. When
// only the terminator's place is left the call does nothing, and text that is too long is cut by
// vsnprintf.
void append_fmt(char* buf, size_t size, const char* fmt, ...) {
    size_t len = strnlen(buf, size);
    if (len + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
}

// The zero character has to be ruled out first, because strchr also finds the terminator of the
// set and would report the end of a string as a member.
bool in_set(char c, const char* set) { return c != '\0' && set != nullptr && strchr(set, c) != nullptr; }

// Static result buffers of the copying helpers: 1024 characters and a terminator.
constexpr size_t kStaticLen = 1025;

}  // namespace


// ---------------------------------------------------------------- bounded copy

size_t strlcpy(char* dst, const char* src, size_t siz) {
    size_t srclen = strlen(src);
    if (siz > 0) {
        size_t n = srclen < siz - 1 ? srclen : siz - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return srclen;
}

// siz is the size of the whole buffer, not the space left in it. The result is the length the
// joined text would need: "ab" plus "cde" with siz 4 leaves "abc" and returns 5, and a result of
// siz or more means the text was cut.
size_t strlcat(char* dst, const char* src, size_t siz) {
    size_t dlen = strnlen(dst, siz);
    size_t slen = strlen(src);
    if (dlen == siz) return siz + slen;  // no terminator inside the buffer: write nothing
    size_t room = siz - dlen - 1;
    size_t n = slen < room ? slen : room;
    memcpy(dst + dlen, src, n);
    dst[dlen + n] = '\0';
    return dlen + slen;
}

// Works as strlcpy does, but size and the result count wide characters, not bytes. Passing sizeof
// of a wchar_t array would give a bound that is too large.
size_t wcslcpy(wchar_t* dst, const wchar_t* src, size_t size) {
    size_t srclen = wcslen(src);
    if (size > 0) {
        size_t n = srclen < size - 1 ? srclen : size - 1;
        wmemcpy(dst, src, n);
        dst[n] = L'\0';
    }
    return srclen;
}

// Same contract as strlcat, counted in wide characters. If no terminator lies within size, nothing
// is written and the result is size plus the source length.
size_t wcslcat(wchar_t* dst, const wchar_t* src, size_t size) {
    size_t dlen = wcsnlen(dst, size);
    size_t slen = wcslen(src);
    if (dlen == size) return size + slen;
    size_t room = size - dlen - 1;
    size_t n = slen < room ? slen : room;
    wmemcpy(dst + dlen, src, n);
    dst[dlen + n] = L'\0';
    return dlen + slen;
}

// Returns 1 only when the whole text fitted and 0 otherwise, unlike snprintf, which returns a
// length. After a cut the shortened, terminated text still stands in the buffer if size is above
// 0.
int x_Snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = vsnprintf(buffer, size, format, ap);
    va_end(ap);
    if (rc < 0) {
        kx_helper_log("%l0 x_Snprintf: Error vsnprintf failed with return %d (%d size) (encoding) [%s]", rc,
                      static_cast<int>(size), size > 0 ? buffer : "");
        return 0;
    }
    // vsnprintf reports the length without the terminator, so equality is a cut too: four
    // characters need a size of at least 5.
    if (static_cast<size_t>(rc) >= size) {
        kx_helper_log("%l0 x_Snprintf: Error vsnprintf truncated %d >= %d size [%s]", rc, static_cast<int>(size),
                      size > 0 ? buffer : "");
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- replacement

STRREPLCAE_ERROR strreplace(char* DestStr, size_t MaxDestStrLen, const char* Pattern, const char* Replacement) {
    if (DestStr == nullptr || Pattern == nullptr || Replacement == nullptr) return STRREPLACE_ERROR_INCORRECT_PARAM;
    // An empty pattern would match everywhere and never end a replace-all loop.
    if (*Pattern == '\0') return STRREPLACE_ERROR_INCORRECT_PARAM;
    size_t len = strlen(DestStr);
    size_t plen = strlen(Pattern);
    size_t rlen = strlen(Replacement);
    if (len > MaxDestStrLen) return STRREPLACE_ERROR_BUFFER_TOO_SMALL;
    // If the pattern is longer than text and replacement together, the sum wraps to a huge value
    // and the call ends here, before the search. Otherwise it is the exact length after one
    // replacement: "a-b" with "-" replaced by "+++" gives 3 + 3 - 1 = 5.
    if (len + rlen - plen > MaxDestStrLen) return STRREPLACE_ERROR_BUFFER_TOO_SMALL;  // unsigned on purpose
    char* hit = strstr(DestStr, Pattern);
    if (hit == nullptr) return STRREPLCAE_ERROR_PATTERN_NOT_FOUND;
    // The new text is put together in a separate block because DestStr is still the source of the
    // part after the match, which a longer replacement would overwrite.
    char* work = static_cast<char*>(malloc(MaxDestStrLen + 4));
    if (work == nullptr) return STRREPLCAE_ERROR_CANT_ALLOCATE_MEMORY;
    size_t before = static_cast<size_t>(hit - DestStr);
    memcpy(work, DestStr, before);
    memcpy(work + before, Replacement, rlen);
    size_t after = len - before - plen;
    memcpy(work + before + rlen, hit + plen, after);
    work[before + rlen + after] = '\0';
    memcpy(DestStr, work, before + rlen + after + 1);
    free(work);
    return STRREPLACE_ERROR_OK;
}

// Each round searches again from the start of DestStr, so text formed by an earlier replacement
// can match too: "aa" replaced by "a" turns "aaaa" into "aaa", "aa" and finally "a". Not finding
// the pattern is the normal end and counts as success, even if nothing was replaced. On another
// error the replacements already made stay in place.
STRREPLCAE_ERROR strreplace_all(char* DestStr, size_t MaxDestStrLen, const char* Pattern, const char* Replacement) {
    for (;;) {
        STRREPLCAE_ERROR rc = strreplace(DestStr, MaxDestStrLen, Pattern, Replacement);
        if (rc == STRREPLCAE_ERROR_PATTERN_NOT_FOUND) return STRREPLACE_ERROR_OK;
        if (rc != STRREPLACE_ERROR_OK) return rc;
    }
}

// Does a single replacement through strreplace and adds a readable reason on failure. On success
// szError is not touched, so the caller should look at the return code first.
STRREPLCAE_ERROR strreplaceex(char* DestStr, size_t MaxDestStrLen, const char* Pattern, const char* Replacement,
                              char* szError, unsigned int uiErrLength) {
    STRREPLCAE_ERROR rc = strreplace(DestStr, MaxDestStrLen, Pattern, Replacement);
    if (rc != STRREPLACE_ERROR_OK && szError != nullptr && uiErrLength > 0) {
        const char* text = kReplaceErrorTexts[rc];
        size_t tlen = strlen(text);
        if (tlen < uiErrLength) {
            memcpy(szError, text, tlen + 1);
        } else {
            memcpy(szError, text, uiErrLength);  // fills the bound, no terminator
        }
    }
    return rc;
}

// Leaves orig alone and returns a new block, which the caller must free. A missing or empty
// pattern gives a plain copy, and a null replacement deletes the matches. Inserted text is not
// searched again, unlike in strreplace_all.
char* str_replace(const char* orig, const char* rep, const char* with) {
    if (orig == nullptr) return nullptr;
    if (with == nullptr) with = "";
    size_t olen = strlen(orig);
    if (rep == nullptr || *rep == '\0') {
        char* copy = static_cast<char*>(malloc(olen + 1));
        if (copy != nullptr) memcpy(copy, orig, olen + 1);
        return copy;
    }
    size_t rlen = strlen(rep);
    size_t wlen = strlen(with);
    size_t count = 0;
    // Counting goes on behind each match, so matches do not overlap, and the copy loop below steps
    // in the same way. Both loops must agree, since the block is sized from this count.
    for (const char* p = strstr(orig, rep); p != nullptr; p = strstr(p + rlen, rep)) ++count;
    // For "a-b-c" with "-" replaced by "+++" this is 5 - 2*1 + 2*3 + 1 = 10 bytes: nine characters
    // and the terminator.
    char* result = static_cast<char*>(malloc(olen - count * rlen + count * wlen + 1));
    if (result == nullptr) return nullptr;
    char* out = result;
    const char* in = orig;
    for (const char* p = strstr(in, rep); p != nullptr; p = strstr(in, rep)) {
        size_t n = static_cast<size_t>(p - in);
        memcpy(out, in, n);
        out += n;
        memcpy(out, with, wlen);
        out += wlen;
        in = p + rlen;
    }
    strcpy(out, in);
    return result;
}

// Returns how many characters were examined, not how many were changed. The loop tests len only
// after its body, so a len of 0 or less still examines one character. The terminator ends the scan
// and is not counted.
int strchrsubstitute(char* cpString, char from, char to, int len) {
    if (cpString == nullptr) return 0;
    int examined = 0;
    do {
        char c = cpString[examined];
        if (c == '\0') break;
        if (c == from) cpString[examined] = to;
        ++examined;
    } while (examined < len);
    return examined;
}

void strstrsubstitute(char* str, const char* pattern, const char* with) {
    if (str == nullptr || pattern == nullptr || with == nullptr || *pattern == '\0') return;
    size_t plen = strlen(pattern);
    size_t wlen = strlen(with);
    // The work is done in place and the size of the buffer is unknown here, so a replacement that
    // would lengthen the text is refused and only logged.
    if (wlen > plen) {
        kx_helper_log("strstrsubstitute: Error size of [%s] > size of [%s]. Return unchanged string", with, pattern);
        return;
    }
    char* pos = str;
    while ((pos = strstr(pos, pattern)) != nullptr) {
        // The replacement is no longer than the pattern, so this write stays inside the match and
        // leaves the tail whole for the memmove. memmove is needed because the two ranges of the
        // tail can overlap.
        memcpy(pos, with, wlen);
        memmove(pos + wlen, pos + plen, strlen(pos + plen) + 1);
        // Going on behind the inserted text keeps it from being matched again, which also lets the
        // loop end when the replacement contains the pattern.
        pos += wlen;
    }
}

// ---------------------------------------------------------------- splitting

int cm_split(const char* Input, const char* Delim, char*** List) {
    if (Input == nullptr || Delim == nullptr || List == nullptr) return -1;
    size_t cap = 10;
    size_t n = 0;
    char** arr = static_cast<char**>(malloc(cap * sizeof(char*)));
    if (arr == nullptr) {
        *List = nullptr;
        return -1;
    }
    size_t dlen = strlen(Delim);
    auto push = [&](const char* start, size_t len) -> bool {
        // With cap 10, nine pieces fit beside the end marker, and the tenth makes the array grow
        // to 20. The old array stays valid if realloc fails, so the cleanup below can still free
        // it.
        if (n + 1 >= cap) {  // keep room for the NULL end
            size_t ncap = cap + 10;
            char** grown = static_cast<char**>(realloc(arr, ncap * sizeof(char*)));
            if (grown == nullptr) return false;
            arr = grown;
            cap = ncap;
        }
        char* piece = static_cast<char*>(malloc(len + 1));
        if (piece == nullptr) return false;
        memcpy(piece, start, len);
        piece[len] = '\0';
        arr[n++] = piece;
        return true;
    };
    const char* cur = Input;
    bool ok = true;
    if (dlen > 0) {
        for (const char* hit = strstr(cur, Delim); hit != nullptr && ok; hit = strstr(cur, Delim)) {
            ok = push(cur, static_cast<size_t>(hit - cur));
            cur = hit + dlen;
        }
    }
    // The rest after the last separator is a piece as well, even if it is empty, so "a," yields
    // "a" and "".
    if (ok) ok = push(cur, strlen(cur));
    // The result is all or nothing: if one allocation fails, the pieces made so far are freed and
    // the caller gets -1 and a null list.
    if (!ok) {
        for (size_t i = 0; i < n; ++i) free(arr[i]);
        free(arr);
        *List = nullptr;
        return -1;
    }
    arr[n] = nullptr;
    *List = arr;
    return static_cast<int>(n);
}

// Relies on the null entry that cm_split puts behind the last piece. The caller's pointer is
// cleared, so a second call with it does nothing.
void FreeSplitList(char*** List) {
    if (List == nullptr || *List == nullptr) return;
    for (char** p = *List; *p != nullptr; ++p) free(*p);
    free(*List);
    *List = nullptr;
}

// Cuts off one field without writing to the text, so the field has no terminator of its own and
// the caller must use *len_p. *string_p moves behind the delimiter, and becomes null after the
// last field, which makes the next call return null. "a," gives "a", then a field of length 0,
// then null.
char* strsep_len(char** string_p, const char* bounds_p, const char* delim, int delim_len, size_t* len_p) {
    if (len_p != nullptr) *len_p = 0;
    if (string_p == nullptr || *string_p == nullptr) return nullptr;
    char* start = *string_p;
    // With bounds_p the text needs no terminator and may hold zero bytes. Without it the text must
    // be a terminated string.
    const char* end = bounds_p != nullptr ? bounds_p : start + strlen(start);
    // A negative delim_len means that delim is a terminated string. An explicit length allows a
    // zero byte to be a delimiter. With no delimiters the whole rest is one field.
    size_t ndelim = delim == nullptr ? 0 : (delim_len < 0 ? strlen(delim) : static_cast<size_t>(delim_len));
    for (char* p = start; p < end; ++p) {
        if (ndelim > 0 && memchr(delim, *p, ndelim) != nullptr) {
            if (len_p != nullptr) *len_p = static_cast<size_t>(p - start);
            *string_p = p + 1;
            return start;
        }
    }
    if (len_p != nullptr) *len_p = static_cast<size_t>(end - start);
    *string_p = nullptr;
    return start;
}

namespace {
constexpr size_t kStrtokSize = 138000;
// Holds cm_strtok's private copy of the text, and the pointers it returns lead into this buffer.
// Starting a new text therefore overwrites the fields of the one before.
char g_strtok_buf[kStrtokSize];
size_t g_strtok_len = 0;
size_t g_strtok_pos = 0;
}  // namespace

// A non-null cpInstring starts a new text, and null asks for the next field of the current one.
// Unlike strtok it keeps empty fields: "a,,b" gives "a", "", "b" and then null.
char* cm_strtok(const char* cpInstring, char cDelim) {
    if (cpInstring != nullptr) {
        size_t len = strlen(cpInstring);
        if (len > kStrtokSize - 1) {
            kx_helper_log("%l0 cm_strok: string shortend to %d chars bcs. of string overflow strlen(%s) %d",
                          static_cast<int>(kStrtokSize - 1), cpInstring, static_cast<int>(len));
            len = kStrtokSize - 1;
        }
        memcpy(g_strtok_buf, cpInstring, len);
        g_strtok_buf[len] = '\0';
        // All delimiters become terminators at once, so cDelim matters only in the call that
        // starts a text and is ignored in the later ones.
        for (size_t i = 0; i < len; ++i)
            if (g_strtok_buf[i] == cDelim) g_strtok_buf[i] = '\0';
        g_strtok_len = len;
        g_strtok_pos = 0;
    }
    // The position may equal the length, which is the empty field behind a final delimiter. For
    // "a,,b", with length 4, the fields start at 0, 2 and 3, and the next position, 5, ends the
    // series.
    if (g_strtok_pos > g_strtok_len) return nullptr;
    char* field = g_strtok_buf + g_strtok_pos;
    g_strtok_pos += strlen(field) + 1;
    return field;
}

// Returns one item per call, skipping runs of delimiters so that no item is empty. Bit 0 of the
// options walks from the end: "a b" then gives "b" as item 1 and "a" as item 2, each with its
// letters in normal order. The handle stores a pointer into I_cpString, so the same unchanged
// string and the same direction must be passed until the end.
char* x_ParseString(STRU_PSTR_HANDLE** IO_vppPSTRHandle, const char* I_cpString, const char* I_cpDelimiters,
                    unsigned long I_ulOptions, unsigned int* O_uipItemNo) {
    if (IO_vppPSTRHandle == nullptr || I_cpString == nullptr) return nullptr;
    const char* delims = I_cpDelimiters != nullptr ? I_cpDelimiters : "";
    bool backwards = (I_ulOptions & 1UL) != 0;
    STRU_PSTR_HANDLE* h = *IO_vppPSTRHandle;
    // The handle variable must be null or point to readable memory before the first call, because
    // its ID field is read here. Anything without the expected ID is left as it is and replaced by
    // a new handle.
    if (h == nullptr || h->iPSTRID != X_PSTR_HANDLE_ID) {
        h = static_cast<STRU_PSTR_HANDLE*>(calloc(1, sizeof(STRU_PSTR_HANDLE)));
        if (h == nullptr) return nullptr;
        h->iPSTRID = X_PSTR_HANDLE_ID;
        h->uiPSTRItemNo = 1;
        // Backwards, the offset is one past the part still to scan.
        h->cpPSTROffset = backwards ? I_cpString + strlen(I_cpString) : I_cpString;
        *IO_vppPSTRHandle = h;
    }
    // The item of the previous call is freed here, so a caller who needs it longer must copy it
    // first and must not free it.
    free(h->cpPSTRItem);
    h->cpPSTRItem = nullptr;
    const char* tok = nullptr;
    size_t toklen = 0;
    if (!backwards) {
        const char* p = h->cpPSTROffset;
        while (*p != '\0' && in_set(*p, delims)) ++p;
        if (*p != '\0') {
            tok = p;
            while (*p != '\0' && !in_set(*p, delims)) ++p;
            toklen = static_cast<size_t>(p - tok);
        }
        h->cpPSTROffset = p;
    } else {
        const char* p = h->cpPSTROffset;
        while (p > I_cpString && in_set(p[-1], delims)) --p;
        if (p > I_cpString) {
            const char* e = p;
            while (p > I_cpString && !in_set(p[-1], delims)) --p;
            tok = p;
            toklen = static_cast<size_t>(e - p);
        }
        h->cpPSTROffset = p;
    }
    // At the end the handle is freed and the caller's variable is cleared, so one more call would
    // start the string again. Only this path frees the handle.
    if (tok == nullptr) {
        free(h);
        *IO_vppPSTRHandle = nullptr;
        if (O_uipItemNo != nullptr) *O_uipItemNo = 0;
        return nullptr;
    }
    h->cpPSTRItem = static_cast<char*>(malloc(toklen + 1));
    if (h->cpPSTRItem == nullptr) return nullptr;
    memcpy(h->cpPSTRItem, tok, toklen);
    h->cpPSTRItem[toklen] = '\0';
    if (O_uipItemNo != nullptr) *O_uipItemNo = h->uiPSTRItemNo;
    ++h->uiPSTRItemNo;
    return h->cpPSTRItem;
}

// ---------------------------------------------------------------- tests, trimming, comparison

int x_IsEmptyString(const char* s) {
    if (s == nullptr) return 1;
    for (; *s != '\0'; ++s)
        if (*s != ' ') return 0;
    return 1;
}

int x_IsEmptywString(const wchar_t* s) {
    if (s == nullptr) return 1;
    for (; *s != L'\0'; ++s)
        if (*s != L' ') return 0;
    return 1;
}

// Trims in place by moving the text to the front, so the caller's pointer stays valid for free.
// Returns null for null or an empty string, but returns s when trimming itself leaves nothing. A
// null set means blanks.
char* x_LTrim(char* s, const char* set) {
    if (s == nullptr || *s == '\0') return nullptr;
    if (set == nullptr) set = " ";
    size_t skip = 0;
    while (s[skip] != '\0' && in_set(s[skip], set)) ++skip;
    if (skip > 0) memmove(s, s + skip, strlen(s + skip) + 1);
    return s;
}

char* x_RTrim(char* s, const char* set) {
    if (s == nullptr || *s == '\0') return nullptr;
    if (set == nullptr) set = " ";
    size_t len = strlen(s);
    while (len > 0 && in_set(s[len - 1], set)) s[--len] = '\0';
    return s;
}

// The results of both steps are ignored on purpose of the return value here: they are null for an
// empty string, while this function hands back s in that case too.
char* x_AllTrim(char* s, const char* set) {
    x_LTrim(s, set);
    x_RTrim(s, set);
    return s;
}

// Letters are compared in upper case, which also settles the order against signs between the two
// cases: '_' (95) sorts after 'a', which counts as 'A' (65). If one string ends first the result
// is -1 or 1, otherwise it is the difference of the two characters. Neither pointer may be null.
int stricmp(const char* s1, const char* s2) {
    for (;; ++s1, ++s2) {
        int c1 = toupper(static_cast<unsigned char>(*s1));
        int c2 = toupper(static_cast<unsigned char>(*s2));
        if (c1 == 0 && c2 == 0) return 0;
        if (c1 == 0) return -1;
        if (c2 == 0) return 1;
        if (c1 != c2) return c1 - c2;
    }
}

// Looks at no more than num characters, so strings that agree that far are equal and num 0 always
// gives 0.
int strnicmp(const char* s1, const char* s2, size_t num) {
    for (size_t i = 0; i < num; ++i) {
        int c1 = toupper(static_cast<unsigned char>(s1[i]));
        int c2 = toupper(static_cast<unsigned char>(s2[i]));
        if (c1 == 0 && c2 == 0) return 0;
        if (c1 == 0) return -1;
        if (c2 == 0) return 1;
        if (c1 != c2) return c1 - c2;
    }
    return 0;
}

namespace {
template <typename Ch>
int match_keyword(const Ch* string, const Ch* keyword, int abbrev, const Ch* endchars, int case_sensitive) {
    if (string == nullptr || keyword == nullptr) return 0;
    size_t klen = 0;
    while (keyword[klen] != 0) ++klen;
    bool blank = true;
    for (const Ch* p = string; *p != 0; ++p)
        if (*p != static_cast<Ch>(' ')) blank = false;
    if (blank) return 0;
    auto is_end = [&](Ch c) {
        if (endchars == nullptr) return false;
        for (const Ch* e = endchars; *e != 0; ++e)
            if (*e == c) return true;
        return false;
    };
    // Folds only the letters a to z by arithmetic, so one template serves both character types and
    // the result does not depend on the locale.
    auto fold = [&](Ch c) -> Ch {
        if (!case_sensitive && c >= static_cast<Ch>('a') && c <= static_cast<Ch>('z'))
            return static_cast<Ch>(c - ('a' - 'A'));
        return c;
    };
    // An abbreviation length of 0 or less, or one longer than the keyword, demands the full
    // keyword.
    size_t need = (abbrev <= 0 || static_cast<size_t>(abbrev) > klen) ? klen : static_cast<size_t>(abbrev);
    size_t compared = 0;
    for (; string[compared] != 0 && !is_end(string[compared]); ++compared) {
        if (compared >= klen) return 0;
        if (fold(string[compared]) != fold(keyword[compared])) return 0;
    }
    return compared >= need ? 1 : 0;
}

// buf must have kStaticLen bytes; longer text is cut to 1024 characters without notice. A null
// conv copies the text as it is. The cast to unsigned char is needed because tolower and toupper
// do not accept negative values other than EOF.
char* copy_static(char* buf, const char* s, int (*conv)(int)) {
    size_t i = 0;
    for (; s[i] != '\0' && i < kStaticLen - 1; ++i)
        buf[i] = conv ? static_cast<char>(conv(static_cast<unsigned char>(s[i]))) : s[i];
    buf[i] = '\0';
    return buf;
}
}  // namespace

int x_MatchKeyword(const char* string, const char* keyword, int iAbbreviationLen, const char* endchars,
                   int bCaseSensitive) {
    return match_keyword<char>(string, keyword, iAbbreviationLen, endchars, bCaseSensitive);
}

int x_MatchwKeyword(const wchar_t* string, const wchar_t* keyword, int iAbbreviationLen, const wchar_t* endchars,
                    int bCaseSensitive) {
    return match_keyword<wchar_t>(string, keyword, iAbbreviationLen, endchars, bCaseSensitive);
}

// The buffer is separate from the one in strupc, so one result of each can be used side by side,
// but not two results of strlwc.
char* strlwc(const char* s) {
    static char buf[kStaticLen];
    if (s == nullptr) return nullptr;
    return copy_static(buf, s, tolower);
}

char* strupc(const char* s) {
    static char buf[kStaticLen];
    if (s == nullptr) return nullptr;
    return copy_static(buf, s, toupper);
}

char* strskp(char* s) {
    if (s == nullptr) return nullptr;
    while (*s != '\0' && isspace(static_cast<unsigned char>(*s))) ++s;
    return s;
}

// The text is cut to the buffer length before the trailing white space is removed, so only the
// first 1024 characters are looked at.
char* strcrop(const char* s) {
    static char buf[kStaticLen];
    if (s == nullptr) return nullptr;
    copy_static(buf, s, nullptr);
    size_t len = strlen(buf);
    while (len > 0 && isspace(static_cast<unsigned char>(buf[len - 1]))) buf[--len] = '\0';
    return buf;
}

// Leading white space is skipped before copying, so it does not use up any of the 1024 characters.
// The input itself is not changed.
char* strstrip(const char* s) {
    static char buf[kStaticLen];
    if (s == nullptr) return nullptr;
    while (*s != '\0' && isspace(static_cast<unsigned char>(*s))) ++s;
    copy_static(buf, s, nullptr);
    size_t len = strlen(buf);
    while (len > 0 && isspace(static_cast<unsigned char>(buf[len - 1]))) buf[--len] = '\0';
    return buf;
}

// ---------------------------------------------------------------- percent-encoding

char* cm_url_encode(const char* str, const char* savechars, int isStrictURI) {
    static const char kHex[] = "0123456789abcdef";
    if (str == nullptr) str = "";
    size_t len = strlen(str);
    // The worst case is that every byte turns into three characters, such as "%2f", plus the
    // terminator.
    char* out = static_cast<char*>(malloc(3 * len + 1));
    if (out == nullptr) return nullptr;
    bool have_save = savechars != nullptr && *savechars != '\0';
    char* o = out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p != 0; ++p) {
        unsigned char c = *p;
        // In some locales isalnum accepts bytes from 0x80 up. The extra test makes sure that these
        // are escaped in every locale.
        if (isalnum(c) && c < 0x80) {
            *o++ = static_cast<char>(c);
        } else if (c == '-' || c == '_' || c == '.' || c == '~' || (have_save && strchr(savechars, c) != nullptr)) {
            *o++ = static_cast<char>(c);
        } else if (c == ' ' && isStrictURI != 1) {
            *o++ = '+';
        } else {
            *o++ = '%';
            *o++ = kHex[c >> 4];
            *o++ = kHex[c & 0x0F];
        }
    }
    *o = '\0';
    return out;
}

namespace {
// Digits are read without checking: anything that is not 0-9 counts as a letter a-f.
unsigned char url_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
    return static_cast<unsigned char>(tolower(c) - 'a' + 10);
}
}  // namespace

// Returns a new block that the caller frees. Decoding never lengthens the text, so the input
// length is enough: "%41" becomes the one byte 16*4 + 1 = 65, which is 'A'. A '+' becomes a blank
// unless isStrictURI is 1, which mirrors cm_url_encode.
char* cm_url_decode(const char* str, int isStrictURI) {
    if (str == nullptr) return nullptr;
    size_t len = strlen(str);
    char* out = static_cast<char*>(malloc(len + 1));
    if (out == nullptr) return nullptr;
    char* o = out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str);
    while (*p != 0) {
        if (*p == '%') {
            if (p[1] != 0 && p[2] != 0) {
                *o++ = static_cast<char>(16 * url_digit(p[1]) + url_digit(p[2]));
                p += 3;
            } else {
                // A cut escape: the '%' is dropped and a byte after it is copied as it is.
                if (p[1] != 0) *o++ = static_cast<char>(p[1]);
                break;
            }
        } else if (*p == '+' && isStrictURI != 1) {
            *o++ = ' ';
            ++p;
        } else {
            *o++ = static_cast<char>(*p++);
        }
    }
    *o = '\0';
    return out;
}

// ---------------------------------------------------------------- locale conversions

namespace {
// Turns short charset names into full locale names. A name containing "UTF-8" in any letter case
// is mapped only if it has at most 6 characters, so "utf-8" becomes "en_US.utf8" while
// "de_DE.UTF-8" keeps its language. The "ISO-8859" prefix must be in upper case.
std::string map_locale(const std::string& name) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (upper.find("UTF-8") != std::string::npos && name.size() <= 6) return "en_US.utf8";
    if (name.rfind("ISO-8859", 0) == 0) return "en_US.iso885915";
    return name;
}

// Remembers the LC_CTYPE locale on construction and puts it back on destruction, so each return
// path of the converters restores it.
class CtypeLocale {
public:
    CtypeLocale() {
        const char* cur = setlocale(LC_CTYPE, nullptr);
        // The text is copied because the string returned by setlocale may be overwritten by the
        // next setlocale call.
        saved_ = cur != nullptr ? cur : "C";
    }
    ~CtypeLocale() { setlocale(LC_CTYPE, saved_.c_str()); }
    const std::string& saved() const { return saved_; }

private:
    std::string saved_;
};
}  // namespace

// Tries the comma-separated locales in order and returns the first conversion that succeeds, as a
// count of wide characters without the terminator. An empty name means the current locale. If all
// fail the result is (size_t)-1.
size_t mbstowcsl(wchar_t* cpWcstr, const char* cpMbstr, size_t iCount, const char* cpLocales) {
    if (cpMbstr == nullptr) {
        if (cpWcstr != nullptr && iCount > 0) cpWcstr[0] = L'\0';
        kx_helper_log("%l0 mbstowcsl: Invalid input argument MBS (NULL)");
        return static_cast<size_t>(-1);
    }
    if (cpWcstr == nullptr) {
        kx_helper_log("%l0 mbstowcsl: Invalid output argument WCS (NULL)");
        return static_cast<size_t>(-1);
    }
    if (*cpMbstr == '\0') {
        if (iCount > 0) cpWcstr[0] = L'\0';
        return 0;
    }
    std::string list = cpLocales != nullptr ? cpLocales : "";
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string name = map_locale(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // The guard lives for one round, so the old locale is back before the next name is tried.
        // A name that cannot be set is only logged, and the conversion is still tried with the
        // current locale.
        CtypeLocale guard;
        if (!name.empty() && setlocale(LC_CTYPE, name.c_str()) == nullptr)
            kx_helper_log("%l0 mbstowcsl: failed to set locale [%s] > use current locale [%s] instead", name.c_str(),
                          guard.saved().c_str());
        // mbstowcs writes no terminator when the output fills iCount, so a result equal to iCount
        // means the text is not terminated.
        size_t rc = mbstowcs(cpWcstr, cpMbstr, iCount);
        if (rc != static_cast<size_t>(-1)) return rc;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    kx_helper_log("%l0 mbstowcsl: failed to convert [%s] with mbstowcs() and locales [%s]", cpMbstr, list.c_str());
    return static_cast<size_t>(-1);
}

size_t wcstombsl(char* cpMbstr, const wchar_t* cpWcstr, size_t iCount, const char* cpLocales) {
    if (cpWcstr == nullptr) {
        if (cpMbstr != nullptr && iCount > 0) cpMbstr[0] = '\0';
        kx_helper_log("%l0 wcstombsl: Invalid input argument WCS (NULL)");
        return static_cast<size_t>(-1);
    }
    if (cpMbstr == nullptr) {
        kx_helper_log("%l0 wcstombsl: Invalid output argument MBS (NULL)");
        return static_cast<size_t>(-1);
    }
    if (*cpWcstr == L'\0') {
        if (iCount > 0) cpMbstr[0] = '\0';
        return 0;
    }
    std::string list = map_locale(cpLocales != nullptr ? cpLocales : "");
    size_t rc;
    {
        // The inner block ends the guard right after the conversion, so the caller's locale is
        // already back when a failure is logged.
        CtypeLocale guard;
        if (!list.empty() && setlocale(LC_CTYPE, list.c_str()) == nullptr) {
            kx_helper_log("%l0 wcstombsl: Failed to set locale [%s]", list.c_str());
            kx_helper_log("%l0 wcstombsl: Use current locale [%s]", guard.saved().c_str());
        }
        rc = wcstombs(cpMbstr, cpWcstr, iCount);
    }
    if (rc != static_cast<size_t>(-1)) return rc;
    kx_helper_log("%l0 wcstombsl: wcstombs() failed to convert [%ls]", cpWcstr);
    std::string upper;
    for (char c : list) upper += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    size_t comma = upper.find(',');
    if (comma == std::string::npos) return static_cast<size_t>(-1);
    return wcstombsl(cpMbstr, cpWcstr, iCount, upper.c_str() + comma + 1);
}

// Converts between two encodings by way of a wide string: mbstowcsl reads with the source locales
// and wcstombsl writes with the target ones. iCount is the size of the output in bytes. A failure
// of either step returns (size_t)-1.
size_t mbstombsl(char* cpMbstrOut, const char* cpMbstr, size_t iCount, const char* cpLocaleFrom,
                 const char* cpLocaleTo) {
    if (cpMbstr == nullptr) {
        if (cpMbstrOut != nullptr && iCount > 0) cpMbstrOut[0] = '\0';
        kx_helper_log("%l0 mbstombsl: Invalid input argument MBS (NULL)");
        return static_cast<size_t>(-1);
    }
    if (cpMbstrOut == nullptr) {
        kx_helper_log("%l0 mbstombsl: Invalid output argument MBS (NULL)");
        return static_cast<size_t>(-1);
    }
    // Every wide character comes from at least one byte, so the byte length plus a terminator is
    // enough room.
    size_t wlen = strlen(cpMbstr) + 1;
    wchar_t* wide = static_cast<wchar_t*>(calloc(wlen, sizeof(wchar_t)));
    if (wide == nullptr) return static_cast<size_t>(-1);
    size_t rc = mbstowcsl(wide, cpMbstr, wlen, cpLocaleFrom);
    if (rc != static_cast<size_t>(-1)) {
        wide[wlen - 1] = L'\0';
        rc = wcstombsl(cpMbstrOut, wide, iCount, cpLocaleTo);
    }
    free(wide);
    return rc;
}

// Joins byte pairs, low byte first, into one wide character each. srcLen counts bytes and dstLen
// counts wide characters; an odd last byte is dropped. The source needs no terminator, since only
// srcLen ends it.
size_t mtf_unicode2wcs(const char* cpSrc, size_t srcLen, wchar_t* cpWdst, size_t dstLen) {
    if (cpSrc == nullptr) {
        kx_helper_log("%l0 mtf_unicode2wcs: Invalid input argument MTF unicode (NULL)");
        return static_cast<size_t>(-1);
    }
    if (cpWdst == nullptr) {
        kx_helper_log("%l0 mtf_unicode2wcs: Invalid output argument WCS (NULL)");
        return static_cast<size_t>(-1);
    }
    size_t n = srcLen / 2;
    // The output must have room for the terminator too: 8 source bytes need a dstLen of at least
    // 5. If it is smaller, nothing is written.
    if (n + 1 > dstLen) return static_cast<size_t>(-1);
    for (size_t i = 0; i < n; ++i) {
        unsigned char lo = static_cast<unsigned char>(cpSrc[2 * i]);
        unsigned char hi = static_cast<unsigned char>(cpSrc[2 * i + 1]);
        kx_helper_log("%l4 buffer[%2d-%2d]: 0X%02X %02X '%c%c'\n", static_cast<int>(2 * i), static_cast<int>(2 * i + 1),
                      lo, hi, isprint(lo) ? lo : '.', isprint(hi) ? hi : '.');
        unsigned int unit = static_cast<unsigned int>(lo) | (static_cast<unsigned int>(hi) << 8);
        // A zero unit would end the string early, so it is turned into a slash: the bytes 41 00 00
        // 00 42 00 give "A/B" and the result 3.
        cpWdst[i] = unit == 0 ? L'/' : static_cast<wchar_t>(unit);
    }
    cpWdst[n] = L'\0';
    return n;
}

// ---------------------------------------------------------------- error text

char* syserrtxt(unsigned long ulSysErrCode, int iErrFlag, const char* cpAddDesc, ...) {
    static char result[1024];
    char desc[512] = "";
    // The old result is wiped before the addition is formatted, so an earlier return value must
    // not be passed as one of the arguments.
    memset(result, 0, sizeof(result));
    if (cpAddDesc != nullptr) {
        va_list ap;
        va_start(ap, cpAddDesc);
        vsnprintf(desc, sizeof(desc), cpAddDesc, ap);
        va_end(ap);
    }
    if (ulSysErrCode != 0 && iErrFlag != 0) {
        // Source 4 is handled as source 1, so its codes are looked up with strerror and the
        // message carries the name "STDLIB".
        int src = iErrFlag == 4 ? 1 : iErrFlag;
        const char* name = "UNKNOWN";
        for (const tRelations& r : kErrSources) {
            if (r.iID == src) {
                name = r.cpName;
                break;
            }
        }
        if (src == 6)
            snprintf(result, sizeof(result), "%s error: 0x%lx - ", name, ulSysErrCode);
        else
            snprintf(result, sizeof(result), "%s error: %lu - ", name, ulSysErrCode);
        // The unknown text replaces the whole message, heading included, and already ends in a
        // full stop. The flag keeps it out of the tidying below.
        bool replaced = false;
        auto unknown = [&] {
            snprintf(result, sizeof(result), "Unknown error code: [%lu].", ulSysErrCode);
            replaced = true;
        };
        if (src == 1) {
            const char* text = strerror(static_cast<int>(ulSysErrCode));
            if (text == nullptr || *text == '\0')
                unknown();
            else
                append_fmt(result, sizeof(result), "%s", text);
        } else if (src == 5) {
            const char* text = nullptr;
            for (const tagCustomMessageItem& m : kResolverTexts) {
                if (m.iCustomErrCode == 0) break;
                if (static_cast<unsigned long>(m.iCustomErrCode) == ulSysErrCode) text = m.cpCustomErrText;
            }
            if (text == nullptr)
                unknown();
            else
                append_fmt(result, sizeof(result), "%s", text);
        } else if (src == 2 || src == 6) {
            unknown();
        }
        if (!replaced) {
            // Trailing blanks and line ends are cut first so that the full stop follows the last
            // word directly, and it is not added twice.
            size_t len = strlen(result);
            while (len > 0 && (result[len - 1] == ' ' || result[len - 1] == '\n' || result[len - 1] == '\r'))
                result[--len] = '\0';
            if (len == 0 || result[len - 1] != '.') append_fmt(result, sizeof(result), ".");
        }
    }
    if (cpAddDesc != nullptr) {
        if (ulSysErrCode != 0) append_fmt(result, sizeof(result), " ");
        append_fmt(result, sizeof(result), "%s", desc);
    }
    return result;
}

// ---------------------------------------------------------------- hex dump

void x_DumpEx(const char* cpBuffer, unsigned long ulBufferSize, X_DUMP_PRINT fpPrint, unsigned long long ullOffset,
              int iSkipDuplicates) {
    auto emit = [&](const char* line) {
        if (fpPrint != nullptr)
            fpPrint(line);
        else
            printf("%s\n", line);
    };
    char line[128];
    snprintf(line, sizeof(line), "BLOCK INFO: Size %lu (0X%lX)", ulBufferSize, ulBufferSize);
    emit(line);
    emit("          -0 -1 -2 -3 -4 -5 -6 -7  -8 -9 -A -B -C -D -E -F");
    if (cpBuffer == nullptr) return;
    const unsigned char* buf = reinterpret_cast<const unsigned char*>(cpBuffer);
    char prev_hex[64] = "";
    bool have_prev = false;
    bool in_run = false;
    for (unsigned long start = 0; start < ulBufferSize; start += 16) {
        // A full line takes 2 group blanks and 16 * 3 characters, 50 in all, plus the terminator.
        // A short last line is padded with blanks to the same width, so the character column stays
        // aligned.
        char hex[64];
        char chars[17];
        size_t h = 0;
        for (unsigned i = 0; i < 16; ++i) {
            if (i == 0 || i == 8) hex[h++] = ' ';
            unsigned long idx = start + i;
            if (idx < ulBufferSize) {
                snprintf(hex + h, sizeof(hex) - h, "%02X ", buf[idx]);
                unsigned char c = buf[idx];
                chars[i] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
            } else {
                memcpy(hex + h, "   ", 3);
                chars[i] = ' ';
            }
            h += 3;
        }
        hex[h] = '\0';
        chars[16] = '\0';
        // The last line is printed even if it repeats the one before, so the dump shows where the
        // buffer ends. With duplicates skipped, 64 equal bytes print as the line at 00000000, one
        // "*" and the line at 00000030.
        bool ends_buffer = start + 16 >= ulBufferSize;
        bool repeat = iSkipDuplicates != 0 && have_prev && !ends_buffer && strcmp(hex, prev_hex) == 0;
        memcpy(prev_hex, hex, h + 1);
        have_prev = true;
        if (repeat) {
            if (!in_run) emit("*");
            in_run = true;
            continue;
        }
        in_run = false;
        snprintf(line, sizeof(line), "%08llX %s %s", ullOffset + start, hex, chars);
        emit(line);
    }
}

void x_Dump(const char* cpBuffer, unsigned long ulBufferSize, X_DUMP_PRINT fpPrint) {
    x_DumpEx(cpBuffer, ulBufferSize, fpPrint, 0, 0);
}

// ---------------------------------------------------------------- other helpers

void* x_Malloc(size_t size) { return malloc(size); }

void x_Free(void* block) {
    if (block != nullptr) free(block);
}

// Stores the start time in a new block that the handle owns until x_TimerStop is called with
// I_bRelease set. A block already held by the handle is not freed here. Returns 1 on success and 0
// on failure.
int x_TimerStart(void** handle) {
    if (handle == nullptr) return 0;
    auto* tv = static_cast<struct timeval*>(malloc(sizeof(struct timeval)));
    if (tv == nullptr) return 0;
    gettimeofday(tv, nullptr);
    *handle = tv;
    return 1;
}

int x_TimerStop(void** handle, int I_bRelease, unsigned long* ulpO_MilisecDiff) {
    if (handle == nullptr || *handle == nullptr) return 0;
    auto* start = static_cast<struct timeval*>(*handle);
    struct timeval now;
    gettimeofday(&now, nullptr);
    // The microsecond part may be negative and then corrects the seconds: from 1.9 s to 2.1 s is
    // 1000 - 800 = 200 ms. The time is the system clock's, so setting the clock in between changes
    // the result.
    long diff = (now.tv_sec - start->tv_sec) * 1000L + (now.tv_usec - start->tv_usec) / 1000L;
    if (ulpO_MilisecDiff != nullptr) *ulpO_MilisecDiff = static_cast<unsigned long>(diff);
    // Without release the start time stays, so the same timer can be read again and each reading
    // counts from the first start.
    if (I_bRelease) {
        free(start);
        *handle = nullptr;
    }
    return 1;
}

// Creates each missing directory of the path from the top down, since mkdir makes only one level.
// "/a/b/" ensures "/a" and then "/a/b". Returns 0 on success and -1 on failure; directories made
// before a failure remain.
int x_MakeDirBranch(const char* I_cpDir) {
    if (I_cpDir == nullptr || *I_cpDir == '\0') return -1;
    std::string path = I_cpDir;
    // One backslash anywhere makes the backslash the only separator, and slashes in that path are
    // then part of the names.
    char sep = path.find('\\') != std::string::npos ? '\\' : '/';
    auto ensure = [](const std::string& dir) -> bool {
        struct stat st;
        if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        // A drive prefix such as "C:" is never created.
        if (dir.size() == 2 && dir[1] == ':') return true;
        // EEXIST counts as success because another process may create the directory between the
        // stat and the mkdir.
        return mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST;
    };
    // Starting at 1 keeps a leading separator from giving an empty name, and the look at the
    // character before skips doubled separators.
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == sep && path[i - 1] != sep) {
            if (!ensure(path.substr(0, i))) return -1;
        }
    }
    size_t end = path.size();
    while (end > 1 && path[end - 1] == sep) --end;
    return ensure(path.substr(0, end)) ? 0 : -1;
}

// Returns a copy that the caller must free, so later changes to the environment do not affect it.
// An unset variable gives null without a log entry, while a variable set to nothing gives an empty
// string.
char* x_getenv(const char* cpEnvVar) {
    if (cpEnvVar == nullptr) {
        kx_helper_log("%l0 x_getenv: Invalid input argument (NULL)");
        return nullptr;
    }
    const char* val = getenv(cpEnvVar);
    if (val == nullptr) return nullptr;
    size_t len = strlen(val) + 1;
    char* copy = static_cast<char*>(malloc(len));
    if (copy == nullptr) {
        // errno is saved first because the logging call may change it.
        int err = errno;
        kx_helper_log("%l0 x_getenv: ERROR: malloc(%d) failed with error %d: %s", static_cast<int>(len), err,
                      strerror(err));
        return nullptr;
    }
    memcpy(copy, val, len);
    return copy;
}

// Accepts "newer" alone, "newer=" with a date and time, or "newer=eq" and "newer=gt". Each output
// pointer may be null, and only the values that the given form sets are written: "newer" alone
// leaves date and policy as they were. On an error no output is changed.
OPTIONS_PARSE_ERROR ParseOption_o_newer(const char* OptionText, int* InvokeNewer, time_t* RefDate,
                                        O_NEWER_COMPARE_POLICY* ComparePolicy) {
    if (OptionText == nullptr) return X_PARSE_ERROR_INCORRECT_PARAM;
    if (strstr(OptionText, "newer") == nullptr) return X_PARSE_ERROR_NOT_A_NEWER_OPTION;
    const char* eq = strchr(OptionText, '=');
    if (eq == nullptr) {
        if (InvokeNewer != nullptr) *InvokeNewer = 1;
        return X_PARSE_ERROR_OK;
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The date is tried first; "eq" and "gt" contain no number, so sscanf converts nothing and
    // they fall through to the policy check.
    if (sscanf(OptionText, "newer=%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) >= 1) {
        struct tm tm;
        memset(&tm, 0, sizeof(tm));
        // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and
        // 2.
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        // Zero tells mktime to read the given time as local standard time, even for a date in
        // summer.
        tm.tm_isdst = 0;
        if (RefDate != nullptr) *RefDate = mktime(&tm);
        if (ComparePolicy != nullptr) *ComparePolicy = COMPARE_POLICY_EXACT_TIME;
        if (InvokeNewer != nullptr) *InvokeNewer = 1;
        return X_PARSE_ERROR_OK;
    }
    O_NEWER_COMPARE_POLICY policy;
    if (strcmp(eq + 1, "eq") == 0)
        policy = COMPARE_POLICY_EQ;
    else if (strcmp(eq + 1, "gt") == 0)
        policy = COMPARE_POLICY_GT;
    else
        return X_PARSE_ERROR_UNKNOWN_COMPARISON_POLICY;
    if (InvokeNewer != nullptr) *InvokeNewer = 1;
    if (ComparePolicy != nullptr) *ComparePolicy = policy;
    return X_PARSE_ERROR_OK;
}

