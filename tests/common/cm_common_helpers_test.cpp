/*
 * Exercises the common helpers with fixed inputs, from regular-expression and list searches to
 * text and time conversion, file operations and program lookup. Many of these helpers write their
 * result into the buffer they are given, so later checks in a test often depend on what an earlier
 * call left there. Strings handed out by pscanf belong to the caller, as do the lists. File tests
 * work inside a temporary directory or configuration tree.
 */
#include "cm_common_helpers.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "cm_exec.hpp"
#include "kx_test_env.hpp"

using kxtest::ConfigTree;
using kxtest::read_file;
using kxtest::TempDir;
using kxtest::write_file;

namespace {

// Copies each element into a string, so the result stays valid after DestLL. Elements must be
// NUL-terminated text.
std::vector<std::string> items(t_LL list) {
    std::vector<std::string> out;
    for (void* el = FirstElmLL(list); IsElmLL(el); el = NextElmLL(el)) out.emplace_back(static_cast<char*>(el));
    return out;
}

TEST(PcreHelpers, FindScanAndListSearch) {
    EXPECT_EQ(i_pcre_find2("ktpd_http BACKUP", "backup", 'R'), 1);
    EXPECT_EQ(i_pcre_find2("ktpd_http BACKUP", "backup", ' '), 0);
    // An empty subject gives 0 even for ".*", and a pattern that does not compile also gives 0,
    // just like no match.
    EXPECT_EQ(i_pcre_find2("", ".*", ' '), 0);
    EXPECT_EQ(i_pcre_find2("x", "(", ' '), 0);
    char* a = nullptr;
    char* b = nullptr;
    EXPECT_EQ(pscanf("dev=tape3 size=12", "dev=(\\w+) size=(\\d+)", &a, &b), 2);
    EXPECT_STREQ(a, "tape3");
    EXPECT_STREQ(b, "12");
    std::free(a);
    std::free(b);
    // Unlike i_pcre_find2, a bad pattern is told apart from "nothing captured" by -1.
    EXPECT_EQ(pscanf("x", "(", &a), -1);

    t_LL in = ConsLL();
    InsArgvLL(in, "ktpd_http 11", "ktpd_http 12", "vmq 13", static_cast<const char*>(nullptr));
    t_LL out = ConsLL();
    // "%20" decodes to a blank; the exclusion drops 12.
    EXPECT_EQ(LL_search2(in, out, "uri://ktpd_http%20", "12", ""), 1);
    EXPECT_EQ(items(out), std::vector<std::string>{"ktpd_http 11"});
    // Without an output list the input list itself is reduced to the matches, and "rev" turns
    // their order round, so 11, 12 becomes 12, 11.
    EXPECT_EQ(LL_search2(in, nullptr, "ktpd", nullptr, "rev"), 2);
    EXPECT_EQ(items(in), (std::vector<std::string>{"ktpd_http 12", "ktpd_http 11"}));
    // The buffer carries the expression in and the found entry out, so it must be writable and
    // large enough for an entry.
    char expr[2048] = "1[12]$^";
    EXPECT_EQ(i_LL_search(in, expr), 1);
    EXPECT_STREQ(expr, "ktpd_http 12");
    DestLL(in);
    DestLL(out);
}

TEST(TextHelpers, FieldsKeysAndCopies) {
    char out[768];
    // A leading separator is not counted: in ";a;b;;c" element 0 is "a" and element 1 is "b". An
    // empty element still counts as found.
    EXPECT_EQ(str_elem(1, ';', ";a;b;;c", out), 1);
    EXPECT_STREQ(out, "b");
    EXPECT_EQ(str_elem(2, ';', "a;b;;c", out), 1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(str_elem(9, ';', "a;b", out), 0);
    // The offset starts at 0. The result sits in a buffer kept between calls, so copy it before
    // calling again.
    EXPECT_STREQ(str_ext(2, 3, "abcdefg"), "cde");
    EXPECT_STREQ(str_ext(99, 3, "abc"), "cde");  // out of range leaves the buffer as it was
    dictionary* d = dictionary_new(0);
    EXPECT_EQ(iCreateKeyValue(d, "head|a:1,b,c=x:2,", '|', ':', 1), 5);
    EXPECT_STREQ(dictionary_get(d, "A", nullptr), "1");
    EXPECT_STREQ(dictionary_get(d, "B", nullptr), "1");
    EXPECT_STREQ(dictionary_get(d, "C", nullptr), "2");
    dictionary_del(d);
    char buf[4];
    EXPECT_EQ(memcpy_s(buf, sizeof buf, "abcd", 4), 0);
    // 34 and 22 are ERANGE and EINVAL on Linux: five bytes do not fit into four, and a null target
    // is refused.
    EXPECT_EQ(memcpy_s(buf, sizeof buf, "abcde", 5), 34);
    EXPECT_EQ(memcpy_s(nullptr, 4, "a", 1), 22);
    char p[] = "a/b\\c";
    EXPECT_STREQ(szPath2Dos(p), "a\\b\\c");
    EXPECT_STREQ(szPath2Unix(p), "a/b/c");
    char q[] = "\"quoted\"";
    EXPECT_STREQ(szDelEnclosingChars(q, '"'), "quoted");
    // Each quote gains a backslash, so five characters become seven and the array needs spare
    // room.
    char e[16] = "a'b'c";
    EXPECT_STREQ(szChar2EscapeChar(e, '\'', sizeof e), "a\\'b\\'c");
}

TEST(TextHelpers, TimeTextsAndUtf8) {
    char t1[32] = "2024-03-01 12:34:56";
    EXPECT_STREQ(cm_time_iso2stamp(t1), "20240301123456");
    // Works on the stamp the previous call left in t1; the buffer must hold the longer ISO form.
    EXPECT_STREQ(cm_time_stamp2iso(t1), "2024-03-01 12:34:56");
    char t2[32] = "2024-03-01_12:34:56";
    EXPECT_STREQ(cm_time_iso2stamp(t2), "20240301123456");
    struct tm tmv {};
    EXPECT_EQ(cm_convert_time("garbage", &tmv), 0);
    EXPECT_EQ(std::strlen(pcm_uuid3()), 36u);
    // FC and DF are Latin-1 letters; each becomes two bytes, so the text grows from four to six.
    char latin[32] = "Gr\xfc\xdf";
    EXPECT_EQ(cm_convert2utf8(latin, sizeof latin), 1);
    EXPECT_STREQ(latin, "Gr\xc3\xbc\xc3\x9f");
    EXPECT_EQ(cm_convert2utf8(latin, sizeof latin), 1);  // already UTF-8: unchanged
    EXPECT_STREQ(latin, "Gr\xc3\xbc\xc3\x9f");
}

TEST(FileHelpers, RecordsSortingAndUsage) {
    TempDir d;
    write_file(d / "rec", "a;;bc;d");
    // The reader remembers its position between calls and returns null at the end. Empty records
    // are skipped.
    std::vector<std::string> recs;
    while (const char* r = print_file_helper((d / "rec").c_str(), ';')) recs.emplace_back(r);
    EXPECT_EQ(recs, (std::vector<std::string>{"a", "bc", "d"}));
    write_file(d / "in", "b\nB\na\n_\n");
    EXPECT_EQ(sort_file((d / "in").c_str(), (d / "out").c_str()), 0);
    // Plain byte order: B (0x42), _ (0x5F), a (0x61), b (0x62).
    EXPECT_EQ(read_file(d / "out"), "B\n_\na\nb\n");
    // A name with shell characters is one argument, never a command.
    std::string odd = d / "x; touch pwned";
    std::filesystem::create_directories(odd);
    write_file(odd + "/f", std::string(5000, 'z'));
    long long kb = -1;
    char msg[256] = "";
    EXPECT_EQ(i_GetDirectoryUsage(odd.c_str(), "", &kb, msg, sizeof msg), 0);
    EXPECT_GT(kb, 0);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_EQ(i_GetDirectoryUsage((d / "none").c_str(), "", &kb, msg, sizeof msg), 2);
    EXPECT_EQ(cm_chmod("600", (d / "in").c_str()), 0);
    EXPECT_EQ(std::filesystem::status(d / "in").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(cm_chtime("20200102030405", (d / "in").c_str(), ""), 0);
    struct stat st;
    ASSERT_EQ(::stat((d / "in").c_str(), &st), 0);
    struct tm lt {};
    time_t mt = st.st_mtime;
    localtime_r(&mt, &lt);
    // tm_year counts from 1900, so 2020 reads as 120.
    EXPECT_EQ(lt.tm_year, 120);
    EXPECT_EQ(lt.tm_sec, 5);
}

TEST(FileHelpers, InterpreterLookupInTheProgramDirectory) {
    ConfigTree t;
    write_file(t.bin_dir + "kx_tool", "#!/bin/sh\n");
    // Only the first word names the file; leading blanks are skipped.
    EXPECT_EQ(bSetInterpreter("kx_tool -a b", 256), 1);
    EXPECT_EQ(bSetInterpreter("  kx_tool", 256), 1);
    EXPECT_EQ(bSetInterpreter("other -a", 256), 0);
}

}  // namespace
