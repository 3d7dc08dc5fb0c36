/*
 * Checks the string helpers, largely by tables of inputs with the expected text and return code:
 * bounded copy, replacement, splitting, trimming, comparison, URL coding, error texts, hex dumps
 * and a few conversions. Helpers that report through a callback are observed by two globals:
 * capture_log fills g_logged while a LogCapture exists, and dump_line fills g_dump, which has to
 * be cleared before a new dump. Results returned in new heap memory mostly go through take, which
 * copies and frees them.
 */
#include "strings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "helper_log.hpp"

namespace {

// Captures the lines the helpers log.
std::vector<std::string> g_logged;
int capture_log(const char* fmt, va_list ap) {
    // The level prefix "%lN " is the log writer's, not printf's: keep it as text.
    std::string prefix;
    // fmt[2] is tested before fmt[3] is read, so a format of just "%l" is not read past its end.
    // For "%l0 text" the first four characters are kept and vsnprintf sees text.
    if (strncmp(fmt, "%l", 2) == 0 && fmt[2] != '\0' && fmt[3] == ' ') {
        prefix.assign(fmt, 4);
        fmt += 4;
    }
    char buf[2048];
    vsnprintf(buf, sizeof(buf), fmt, ap);
    g_logged.emplace_back(prefix + buf);
    return 1;
}
// Clearing on entry and restoring the previous writer on exit keeps cases apart. They share
// g_logged, so a nested capture would drop the lines of the outer one.
struct LogCapture {
    LogCapture() {
        g_logged.clear();
        prev = kx_set_helper_log(capture_log);
    }
    ~LogCapture() { kx_set_helper_log(prev); }
    KX_HELPER_LOG_FN prev;
};

// Takes ownership of heap. A null result turns into visible text, so it fails a comparison instead
// of crashing.
std::string take(char* heap) {
    std::string s = heap != nullptr ? heap : "<NULL>";
    free(heap);
    return s;
}

TEST(BoundedCopy, StrlcpyTable) {
    struct Case {
        const char* src;
        size_t siz;
        const char* expect;
        size_t ret;
    } cases[] = {
        {"hello", 0, "XXXXXXXX", 5},  // nothing written
        {"hello", 1, "", 5},
        {"hello", 5, "hell", 5},       // cut: result >= siz
        {"hello", 6, "hello", 5},      // exactly siz-1 bytes: whole
        {"hello", 8, "hello", 5},
        {"", 4, "", 0},
    };
    for (const Case& c : cases) {
        // With siz 0 the eight X must survive, and the ninth byte ends the string for the
        // comparison.
        char buf[9] = "XXXXXXXX";
        EXPECT_EQ(strlcpy(buf, c.src, c.siz), c.ret) << c.src << " " << c.siz;
        EXPECT_STREQ(buf, c.expect) << c.src << " " << c.siz;
    }
}

TEST(BoundedCopy, StrlcatTable) {
    // ret is the length the joined text would have had: 2 + 8 = 10 for the second row, where 8
    // bytes keep seven characters.
    struct Case {
        const char* dst;
        const char* src;
        size_t siz;
        const char* expect;
        size_t ret;
    } cases[] = {
        {"ab", "cd", 8, "abcd", 4},
        {"ab", "cdefghij", 8, "abcdefg", 10},
        {"abc", "d", 4, "abc", 4},  // full: nothing appended, length tried is 4
        {"", "xyz", 3, "xy", 3},
    };
    for (const Case& c : cases) {
        char buf[16];
        memset(buf, 'Z', sizeof(buf));
        strcpy(buf, c.dst);
        EXPECT_EQ(strlcat(buf, c.src, c.siz), c.ret) << c.dst << "+" << c.src;
        EXPECT_STREQ(buf, c.expect);
    }
    // No terminator within siz bytes: nothing is written.
    char raw[8];
    memset(raw, 'Q', sizeof(raw));
    // The unterminated destination counts as 4, the given size, so the result is 4 + 3.
    EXPECT_EQ(strlcat(raw, "abc", 4), 4u + 3u);
    for (char c : raw) EXPECT_EQ(c, 'Q');
}

TEST(BoundedCopy, WideTwins) {
    // Sizes count wide characters, not bytes. The second result, 6, equals the size and so tells
    // that the f was cut.
    wchar_t buf[4];
    EXPECT_EQ(wcslcpy(buf, L"abcdef", 4), 6u);
    EXPECT_EQ(std::wstring(buf), L"abc");
    wchar_t cat[6] = L"ab";
    EXPECT_EQ(wcslcat(cat, L"cdef", 6), 6u);
    EXPECT_EQ(std::wstring(cat), L"abcde");
}

TEST(BoundedCopy, SnprintfFitsOrLogsCut) {
    LogCapture cap;
    char buf[6];
    EXPECT_EQ(x_Snprintf(buf, sizeof(buf), "%s", "abcde"), 1);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_TRUE(g_logged.empty());
    // Six characters need seven bytes: the result is 0, the text is cut to five, and the log names
    // the needed 6 against the size 6.
    EXPECT_EQ(x_Snprintf(buf, sizeof(buf), "%s%d", "abcde", 7), 0);
    EXPECT_STREQ(buf, "abcde");
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0], "%l0 x_Snprintf: Error vsnprintf truncated 6 >= 6 size [abcde]");
}

TEST(Replace, InPlaceTable) {
    // max counts characters without the terminator. strreplace_all searches replaced text again,
    // so a////b shrinks to a///b, a//b and a/b. In the last row the first a is found again after
    // each step, and aXa grows by one character seven times until it reaches 10; that partial text
    // stays when the error is returned. A missing pattern is an error for strreplace but not for
    // strreplace_all.
    struct Case {
        const char* text;
        size_t max;
        const char* pat;
        const char* rep;
        bool all;
        STRREPLCAE_ERROR rc;
        const char* expect;
    } cases[] = {
        {"a\\b\\c", 20, "\\", "/", true, STRREPLACE_ERROR_OK, "a/b/c"},
        {"a////b", 20, "//", "/", true, STRREPLACE_ERROR_OK, "a/b"},
        {"abcabc", 20, "b", "XY", false, STRREPLACE_ERROR_OK, "aXYcabc"},
        {"abc", 20, "z", "y", false, STRREPLCAE_ERROR_PATTERN_NOT_FOUND, "abc"},
        {"abc", 20, "z", "y", true, STRREPLACE_ERROR_OK, "abc"},
        {"abc", 3, "b", "XY", false, STRREPLACE_ERROR_BUFFER_TOO_SMALL, "abc"},
        {"abcd", 3, "b", "", false, STRREPLACE_ERROR_BUFFER_TOO_SMALL, "abcd"},  // already too long
        {"ab", 20, "abcdefgh", "x", false, STRREPLACE_ERROR_BUFFER_TOO_SMALL, "ab"},  // pattern > text+rep
        {"aXa", 10, "a", "aa", true, STRREPLACE_ERROR_BUFFER_TOO_SMALL, "aaaaaaaaXa"},  // keeps growing
    };
    for (const Case& c : cases) {
        char buf[64];
        strcpy(buf, c.text);
        STRREPLCAE_ERROR rc = c.all ? strreplace_all(buf, c.max, c.pat, c.rep) : strreplace(buf, c.max, c.pat, c.rep);
        EXPECT_EQ(rc, c.rc) << c.text << " " << c.pat;
        EXPECT_STREQ(buf, c.expect) << c.text << " " << c.pat;
        EXPECT_LE(strlen(buf), std::max(c.max, strlen(c.text)));
    }
    EXPECT_EQ(strreplace(nullptr, 5, "a", "b"), STRREPLACE_ERROR_INCORRECT_PARAM);
}

TEST(Replace, ErrorTextsAreBounded) {
    char buf[16] = "abc";
    char err[64] = "untouched";
    EXPECT_EQ(strreplaceex(buf, 10, "b", "c", err, sizeof(err)), STRREPLACE_ERROR_OK);
    EXPECT_STREQ(err, "untouched");
    EXPECT_EQ(strreplaceex(buf, 10, "q", "c", err, sizeof(err)), STRREPLCAE_ERROR_PATTERN_NOT_FOUND);
    EXPECT_STREQ(err, "Pattern is not found");
    char small[8];
    memset(small, '#', sizeof(small));
    // The size of 6 is filled by "Buffer" with no room for a terminator, hence the comparison by
    // length; the # behind it shows that writing stopped at the size.
    EXPECT_EQ(strreplaceex(buf, 1, "a", "bb", small, 6), STRREPLACE_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(small, 7), "Buffer#");
}

TEST(Replace, IntoNewMemory) {
    EXPECT_EQ(take(str_replace("axbxc", "x", "yy")), "ayybyyc");
    EXPECT_EQ(take(str_replace("abc", "x", "yy")), "abc");
    EXPECT_EQ(take(str_replace("aaaa", "aa", "b")), "bb");
    EXPECT_EQ(take(str_replace("axb", "x", nullptr)), "ab");
    EXPECT_EQ(str_replace(nullptr, "x", "y"), nullptr);
}

TEST(Replace, Substitutions) {
    char s[] = "a.b.c";
    // The result is 5, the length of the text, although two characters were replaced.
    EXPECT_EQ(strchrsubstitute(s, '.', '/', 100), 5);
    EXPECT_STREQ(s, "a/b/c");
    char first[] = "xxx";
    strchrsubstitute(first, 'x', 'y', 0);  // the first byte is always examined
    EXPECT_STREQ(first, "yxx");
    char t[] = "a--b--c";
    strstrsubstitute(t, "--", "+");
    EXPECT_STREQ(t, "a+b+c");
    LogCapture cap;
    char u[] = "abc";
    // Replacing in place cannot lengthen the text, so a longer replacement is refused and logged.
    strstrsubstitute(u, "b", "longer");
    EXPECT_STREQ(u, "abc");
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0], "strstrsubstitute: Error size of [longer] > size of [b]. Return unchanged string");
}

TEST(Split, PiecesTable) {
    // Empty pieces are kept, so n delimiters give n + 1 pieces. A delimiter is matched from the
    // left: in b:::c the first two colons are used and the third stays with c.
    struct Case {
        const char* in;
        const char* delim;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b,", ",", {"a", "", "b", ""}},
        {"", ",", {""}},
        {"abc", ",", {"abc"}},
        {",a", ",", {"", "a"}},
        {"a::b:::c", "::", {"a", "b", ":c"}},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21", ",",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19",
          "20", "21"}},
    };
    for (const Case& c : cases) {
        char** list = nullptr;
        int n = cm_split(c.in, c.delim, &list);
        ASSERT_EQ(n, static_cast<int>(c.pieces.size())) << c.in;
        for (int i = 0; i < n; ++i) EXPECT_EQ(list[i], c.pieces[i]) << c.in << " #" << i;
        EXPECT_EQ(list[n], nullptr);
        FreeSplitList(&list);
        EXPECT_EQ(list, nullptr);
    }
    char** list = nullptr;
    EXPECT_EQ(cm_split(nullptr, ",", &list), -1);
}

TEST(Split, StrsepLenAndStrtok) {
    char text[] = "ab;cd";
    char* p = text;
    size_t len = 99;
    // The piece is given by start and length, so it is compared through len. After the last piece
    // p becomes null, and the next call returns null with length 0.
    char* tok = strsep_len(&p, nullptr, ";", -1, &len);
    EXPECT_EQ(std::string(tok, len), "ab");
    tok = strsep_len(&p, nullptr, ";", -1, &len);
    EXPECT_EQ(std::string(tok, len), "cd");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(strsep_len(&p, nullptr, ";", -1, &len), nullptr);
    EXPECT_EQ(len, 0u);

    // Empty fields are returned, unlike with strtok. Null continues the text of the last call, so
    // two texts cannot be split in turns.
    EXPECT_STREQ(cm_strtok("a,,b", ','), "a");
    EXPECT_STREQ(cm_strtok(nullptr, ','), "");
    EXPECT_STREQ(cm_strtok(nullptr, ','), "b");
    EXPECT_EQ(cm_strtok(nullptr, ','), nullptr);
}

TEST(Split, ParseStringBothDirections) {
    // h starts as null and is null again once the pieces run out, which allows the second loop to
    // reuse it.
    STRU_PSTR_HANDLE* h = nullptr;
    unsigned int no = 99;
    std::vector<std::string> fwd;
    while (char* t = x_ParseString(&h, "  a bb  c ", " ", 0, &no)) fwd.emplace_back(t);
    EXPECT_EQ(fwd, (std::vector<std::string>{"a", "bb", "c"}));
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(no, 0u);
    std::vector<std::string> back;
    // no falls back to 0 at the end, as above, so the last number is kept aside. Numbers follow
    // the order of delivery: a, delivered last, has 3.
    unsigned int last = 0;
    while (char* t = x_ParseString(&h, "a bb c", " ", 1, &no)) {
        back.emplace_back(t);
        last = no;
    }
    EXPECT_EQ(back, (std::vector<std::string>{"c", "bb", "a"}));
    EXPECT_EQ(last, 3u);
}

TEST(Trim, TrimAndBlankTests) {
    EXPECT_TRUE(x_IsEmptyString(nullptr));
    EXPECT_TRUE(x_IsEmptyString(""));
    EXPECT_TRUE(x_IsEmptyString("   "));
    EXPECT_FALSE(x_IsEmptyString(" \t"));
    EXPECT_TRUE(x_IsEmptywString(L"  "));
    char blanks[] = "    ";
    EXPECT_STREQ(x_AllTrim(blanks), "");
    char both[] = "  ab c  ";
    EXPECT_STREQ(x_AllTrim(both), "ab c");
    char set[] = "xxabyx";
    // x_LTrim moves the text to the front of the buffer, so x_RTrim can go on with set itself:
    // xxabyx, abyx, ab.
    EXPECT_STREQ(x_LTrim(set, "x"), "abyx");
    EXPECT_STREQ(x_RTrim(set, "xy"), "ab");
    char empty[] = "";
    EXPECT_EQ(x_LTrim(empty), nullptr);
    EXPECT_EQ(x_RTrim(nullptr), nullptr);
}

TEST(Compare, CaseInsensitive) {
    EXPECT_EQ(stricmp("abc", "ABCD"), -1);
    EXPECT_EQ(stricmp("ABCD", "abc"), 1);
    EXPECT_EQ(stricmp("ABC", "abc"), 0);
    EXPECT_EQ(stricmp("abd", "ABC"), 'D' - 'C');
    EXPECT_EQ(strnicmp("abcX", "ABCy", 3), 0);
    EXPECT_LT(strnicmp("abcX", "ABCy", 4), 0);
}

TEST(Compare, KeywordAbbreviations) {
    // abbrev is the shortest accepted length, and 0 asks for the whole keyword. ends lists
    // characters that may follow the word, so lis=x matches with "=". cs makes the comparison
    // depend on case.
    struct Case {
        const char* s;
        const char* kw;
        int abbrev;
        const char* ends;
        int cs;
        int expect;
    } cases[] = {
        {"lis", "LIST", 3, nullptr, 0, 1}, {"li", "LIST", 3, nullptr, 0, 0},   {"list", "LIST", 0, nullptr, 0, 1},
        {"lis", "LIST", 0, nullptr, 0, 0}, {"lis", "LIST", 3, nullptr, 1, 0},  {"lis=x", "LIST", 3, "=", 0, 1},
        {"lists", "LIST", 3, nullptr, 0, 0}, {"  ", "LIST", 1, nullptr, 0, 0}, {"", "LIST", 1, nullptr, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(x_MatchKeyword(c.s, c.kw, c.abbrev, c.ends, c.cs), c.expect) << c.s << " " << c.abbrev;
    EXPECT_EQ(x_MatchwKeyword(L"lis", L"LIST", 3, nullptr, 0), 1);
}

TEST(Compare, StaticCopies) {
    EXPECT_STREQ(strlwc("AbC"), "abc");
    EXPECT_STREQ(strupc("AbC"), "ABC");
    EXPECT_EQ(strlwc(nullptr), nullptr);
    char s[] = " \t x ";
    EXPECT_STREQ(strskp(s), "x ");
    EXPECT_STREQ(strcrop(" x \n"), " x");
    EXPECT_STREQ(strstrip(" \t x y \n"), "x y");
    std::string longer(2000, 'A');
    EXPECT_EQ(strlen(strlwc(longer.c_str())), 1024u);
}

TEST(UrlCodec, EncodeTable) {
    // save lists characters that are not escaped; strict writes a blank as %20 instead of +.
    struct Case {
        const char* in;
        const char* save;
        int strict;
        const char* out;
    } cases[] = {
        {"a b/~", nullptr, 0, "a+b%2f~"},
        {"a b/~", "/", 0, "a+b/~"},
        {"a b", "", 1, "a%20b"},
        {"k=v,w x/y", "=,", 0, "k=v,w+x%2fy"},
        {"\xC3\xA9-_.", nullptr, 0, "%c3%a9-_."},
        {"", nullptr, 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(take(cm_url_encode(c.in, c.save, c.strict)), c.out) << c.in;
    EXPECT_EQ(take(cm_url_encode(nullptr, nullptr, 0)), "");
}

TEST(UrlCodec, DecodeTableAndMalformedInput) {
    // strict leaves + alone. A % without two characters behind it is dropped and what follows is
    // copied: ab%c gives abc, and a%+ gives a+ with the plus untouched.
    struct Case {
        const char* in;
        int strict;
        std::string out;
    } cases[] = {
        {"%41%4a+", 0, "AJ "}, {"%41%4a+", 1, "AJ+"}, {"ab%c", 0, "abc"}, {"ab%", 0, "ab"},
        {"%2F%2f", 0, "//"},   {"plain", 0, "plain"}, {"%", 0, ""}, {"a%+", 0, "a+"},
    };
    for (const Case& c : cases) EXPECT_EQ(take(cm_url_decode(c.in, c.strict)), c.out) << c.in;
    // Non-hex digits are not checked but never read past the input.
    char* odd = cm_url_decode("%zz%", 0);
    ASSERT_NE(odd, nullptr);
    // The escape %zz yields one byte at most, whatever its value, and the last % yields none.
    EXPECT_LE(strlen(odd), 1u);
    free(odd);
    EXPECT_EQ(cm_url_decode(nullptr, 0), nullptr);
}

TEST(UrlCodec, RoundTripEveryByte) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    char* enc = cm_url_encode(all.c_str(), nullptr, 0);
    for (const char* p = enc; *p; ++p) EXPECT_TRUE(isalnum(static_cast<unsigned char>(*p)) || strchr("-_.~%+", *p));
    EXPECT_EQ(take(cm_url_decode(enc, 0)), all);
    free(enc);
}

TEST(ErrorText, Table) {
    std::string enoent = std::string("STDLIB error: 2 - ") + strerror(ENOENT) + ".";
    EXPECT_EQ(syserrtxt(ENOENT, 1, nullptr), enoent);
    // An empty message still adds the separating blank; a null one does not. Kind 4 gives the same
    // text as kind 1.
    EXPECT_EQ(syserrtxt(ENOENT, 1, ""), enoent + " ");
    EXPECT_EQ(syserrtxt(ENOENT, 4, ""), enoent + " ");
    EXPECT_EQ(syserrtxt(ENOENT, 1, "open %s", "f"), enoent + " open f");
    EXPECT_STREQ(syserrtxt(0, 1, "only %d", 3), "only 3");
    EXPECT_STREQ(syserrtxt(0, 1, nullptr), "");
    EXPECT_STREQ(syserrtxt(2, 5, nullptr), "HSOCKET error: 2 - Local server did not receive a response from an "
                                           "authoritative server.");
    EXPECT_STREQ(syserrtxt(9, 5, nullptr), "Unknown error code: [9].");
    EXPECT_STREQ(syserrtxt(9, 2, nullptr), "Unknown error code: [9].");
    EXPECT_STREQ(syserrtxt(9, 6, "x"), "Unknown error code: [9]. x");
    // For these kinds the number gets no description, so the text is just the name, the number and
    // a dash.
    EXPECT_STREQ(syserrtxt(5, 3, nullptr), "OS/2 CP error: 5 -.");
    EXPECT_STREQ(syserrtxt(5, 7, nullptr), "LDAP error: 5 -.");
    EXPECT_STREQ(syserrtxt(5, 42, nullptr), "UNKNOWN error: 5 -.");
}

std::vector<std::string> g_dump;
void dump_line(const char* line) { g_dump.emplace_back(line); }

TEST(HexDump, SeventeenBytes) {
    g_dump.clear();
    std::string data = "ABCDEFGHIJKLMNO\x7F" "z";
    // 0x100 is the offset shown for the first byte, and the final 0 turns folding off. The 17th
    // byte starts a second row, where 15 missing bytes are filled with blanks to keep the text
    // column in place.
    x_DumpEx(data.data(), data.size(), dump_line, 0x100, 0);
    ASSERT_EQ(g_dump.size(), 4u);
    EXPECT_EQ(g_dump[0], "BLOCK INFO: Size 17 (0X11)");
    EXPECT_EQ(g_dump[1], "          -0 -1 -2 -3 -4 -5 -6 -7  -8 -9 -A -B -C -D -E -F");
    EXPECT_EQ(g_dump[1].size(), 58u);
    EXPECT_EQ(g_dump[2],
              "00000100  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 7F  ABCDEFGHIJKLMNO.");
    EXPECT_EQ(g_dump[3], "00000110  7A " + std::string(21, ' ') + " " + std::string(24, ' ') + " z" +
                             std::string(15, ' '));
}

TEST(HexDump, FoldsRepeatsButNeverTheLastLine) {
    g_dump.clear();
    std::string data(64, '\0');
    // Three equal rows: the second becomes a star, and the last is printed in full, which shows
    // where the data ends.
    x_DumpEx(data.data(), 48, dump_line, 0, 1);
    ASSERT_EQ(g_dump.size(), 5u);
    EXPECT_EQ(g_dump[2].substr(0, 8), "00000000");
    EXPECT_EQ(g_dump[3], "*");
    EXPECT_EQ(g_dump[4].substr(0, 8), "00000020");
    g_dump.clear();
    x_DumpEx(data.data(), 64, dump_line, 0, 1);  // two repeats fold into one "*"
    ASSERT_EQ(g_dump.size(), 5u);
    EXPECT_EQ(g_dump[3], "*");
    EXPECT_EQ(g_dump[4].substr(0, 8), "00000030");
    g_dump.clear();
    x_Dump(data.data(), 48, dump_line);  // no folding
    EXPECT_EQ(g_dump.size(), 5u);
    EXPECT_EQ(g_dump[3].substr(0, 8), "00000010");
}

TEST(Conversion, Mtf16ToWide) {
    // 16-bit units, low byte first. A zero unit inside the text becomes a slash, so a, 0, b gives
    // a/b.
    const char src[] = {'a', 0, 0, 0, 'b', 0};
    wchar_t out[4];
    EXPECT_EQ(mtf_unicode2wcs(src, 6, out, 4), 3u);
    EXPECT_EQ(std::wstring(out), L"a/b");
    // Three places cannot hold three characters and the terminator.
    EXPECT_EQ(mtf_unicode2wcs(src, 6, out, 3), static_cast<size_t>(-1));
}

TEST(Conversion, LocaleRoundTrip) {
    wchar_t wide[16];
    ASSERT_EQ(mbstowcsl(wide, "abc", 16, "C"), 3u);
    char back[16];
    EXPECT_EQ(wcstombsl(back, wide, sizeof(back), "C"), 3u);
    EXPECT_STREQ(back, "abc");
    EXPECT_EQ(mbstowcsl(wide, nullptr, 16, "C"), static_cast<size_t>(-1));
}

TEST(Other, NewerOptionTable) {
    int newer = 0;
    time_t ref = 0;
    O_NEWER_COMPARE_POLICY pol = COMPARE_POLICY_GT;
    EXPECT_EQ(ParseOption_o_newer(nullptr, &newer, &ref, &pol), X_PARSE_ERROR_INCORRECT_PARAM);
    EXPECT_EQ(ParseOption_o_newer("older", &newer, &ref, &pol), X_PARSE_ERROR_NOT_A_NEWER_OPTION);
    EXPECT_EQ(ParseOption_o_newer("newer", &newer, &ref, &pol), X_PARSE_ERROR_OK);
    EXPECT_EQ(newer, 1);
    EXPECT_EQ(ParseOption_o_newer("newer=eq", &newer, &ref, &pol), X_PARSE_ERROR_OK);
    EXPECT_EQ(pol, COMPARE_POLICY_EQ);
    EXPECT_EQ(ParseOption_o_newer("newer=xx", &newer, &ref, &pol), X_PARSE_ERROR_UNKNOWN_COMPARISON_POLICY);
    // A date sets the policy to exact time and stores the moment in ref. It is read as local time,
    // which is why localtime_r is used to check it; tm_year 121 is 2021.
    EXPECT_EQ(ParseOption_o_newer("newer=2021-01-05 12:34:56", &newer, &ref, &pol), X_PARSE_ERROR_OK);
    EXPECT_EQ(pol, COMPARE_POLICY_EXACT_TIME);
    struct tm tm;
    localtime_r(&ref, &tm);
    EXPECT_EQ(tm.tm_year, 121);
    EXPECT_EQ(tm.tm_mday, 5);
}

TEST(Other, MakeDirBranchAndEnv) {
    char tmpl[] = "/tmp/kx_strings_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Repeated slashes and the closing one must not count as directory levels of their own.
    std::string deep = std::string(tmpl) + "//a/b///c/";
    EXPECT_EQ(x_MakeDirBranch(deep.c_str()), 0);
    std::string check = std::string(tmpl) + "/a/b/c";
    struct stat st;
    EXPECT_EQ(stat(check.c_str(), &st), 0);
    EXPECT_EQ(x_MakeDirBranch(deep.c_str()), 0);  // existing levels are fine
    std::string cleanup = std::string("rm -rf ") + tmpl;
    EXPECT_EQ(system(cleanup.c_str()), 0);

    setenv("KX_STRINGS_TEST", "val", 1);
    EXPECT_EQ(take(x_getenv("KX_STRINGS_TEST")), "val");
    EXPECT_EQ(x_getenv("KX_STRINGS_TEST_UNSET_VAR"), nullptr);
}

}  // namespace
