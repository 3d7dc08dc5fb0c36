/*
 * Tests the string dictionary and two users of it: the process-wide CmInfo store of key=value
 * pairs and the ini parser. Entries sit in parallel key, value and hash arrays whose slot order is
 * visible to callers, so the tests look into the structure directly. CmInfo renders its entries in
 * that order, and the parser stores ini values under "section:key". Dictionaries created or loaded
 * here are released by the test, while the CmInfo store is emptied around each of its tests.
 */
#include "dictionary.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// One-at-a-time hash written independently: bytes are signed.
uint32_t reference_hash(const std::string& key) {
    uint32_t h = 0;
    for (char c : key) {
        // Sign extension matters for non-ASCII keys: byte E9 is -23 and adds FFFFFFE9, not E9. For
        // plain ASCII both readings agree.
        h += static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(c)));
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

TEST(Dictionary, HashMatchesIndependentComputation) {
    for (std::string key : {"", "a", "os", "Saveset-Name", "\xC3\xA9t\xE9", "key with blanks"})
        EXPECT_EQ(dictionary_hash(key.c_str()), reference_hash(key)) << key;
}

TEST(Dictionary, SetReplaceUnsetKeepSlots) {
    dictionary* d = dictionary_new(5);
    ASSERT_NE(d, nullptr);
    // A small requested size is raised to 128 slots.
    EXPECT_EQ(d->size, 128);
    dictionary_set(d, "a", "1");
    // A null value is stored, and the key still counts as existing. A null key or dictionary is
    // ignored.
    dictionary_set(d, "b", nullptr);
    dictionary_set(d, "c", "3");
    dictionary_set(d, "a", "9");  // replace keeps the slot
    dictionary_set(d, nullptr, "x");
    dictionary_set(nullptr, "a", "x");
    EXPECT_EQ(d->n, 3);
    EXPECT_STREQ(d->key[0], "a");
    EXPECT_STREQ(d->val[0], "9");
    EXPECT_EQ(d->val[1], nullptr);
    EXPECT_EQ(dictionary_iskeyexist(d, "b"), 1);
    EXPECT_EQ(dictionary_iskeyexist(nullptr, "b"), 0);
    // Removal leaves a hole instead of moving later entries: "c" stays in slot 2 while n drops to
    // 2. Code that walks the arrays must therefore run up to size, not n, and skip null keys.
    dictionary_unset(d, "b");
    EXPECT_EQ(d->n, 2);
    EXPECT_EQ(d->key[1], nullptr);
    EXPECT_EQ(d->hash[1], 0u);
    dictionary_set(d, "d", "4");  // takes the freed slot
    EXPECT_STREQ(d->key[1], "d");
    EXPECT_STREQ(dictionary_get(d, "c", nullptr), "3");
    // The default pointer is handed back for a missing key; the cast only satisfies the char*
    // parameter.
    EXPECT_STREQ(dictionary_get(d, "zz", const_cast<char*>("def")), "def");
    dictionary_setint(d, "i", -42);
    dictionary_setdouble(d, "f", 2.5);
    EXPECT_EQ(dictionary_getint(d, "i", 0), -42);
    EXPECT_DOUBLE_EQ(dictionary_getdouble(d, "f", 0), 2.5);
    EXPECT_EQ(dictionary_getchar(d, "zz", 'q'), 'q');
    dictionary_del(d);
    dictionary_del(nullptr);
}

TEST(Dictionary, GrowthDoublesAndKeepsOrder) {
    dictionary* d = dictionary_new(0);
    // Keys built with snprintf: "k" + std::to_string() trips a false -Wrestrict in g++ 12 at -O3.
    auto key = [](int i) {
        char k[16];
        snprintf(k, sizeof(k), "k%d", i);
        return std::string(k);
    };
    // The 129th key is one more than the initial 128 slots hold, which forces one doubling to 256.
    // The strings passed in are temporaries, so the later checks also prove that keys and values
    // are copied.
    for (int i = 0; i < 129; ++i) dictionary_set(d, key(i).c_str(), std::to_string(i).c_str());
    EXPECT_EQ(d->size, 256);
    EXPECT_EQ(d->n, 129);
    for (int i = 0; i < 129; ++i) {
        EXPECT_EQ(std::string(d->key[i]), key(i));
        EXPECT_EQ(std::string(d->val[i]), std::to_string(i));
    }
    dictionary_del(d);
}

// Searches for two keys with the same 32-bit hash, which is expected after roughly 80,000 tries.
// This relies on reference_hash agreeing with the dictionary's own hash.
TEST(Dictionary, EqualHashesStayDistinctKeys) {
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    for (int i = 0; a.empty(); ++i) {
        std::string key = "key" + std::to_string(i);
        // emplace does not overwrite, so on a collision the iterator still points to the earlier
        // key.
        auto [it, fresh] = seen.emplace(reference_hash(key), key);
        if (!fresh) {
            a = it->second;
            b = key;
        }
    }
    dictionary* d = dictionary_new(0);
    dictionary_set(d, a.c_str(), "A");
    // The hashes are equal, so only a comparison of the key text can tell that b is absent.
    EXPECT_EQ(dictionary_iskeyexist(d, b.c_str()), 0);
    dictionary_set(d, b.c_str(), "B");
    EXPECT_EQ(d->n, 2);
    EXPECT_STREQ(dictionary_get(d, a.c_str(), nullptr), "A");
    EXPECT_STREQ(dictionary_get(d, b.c_str(), nullptr), "B");
    dictionary_del(d);
}

// The store outlives a single test, so it is cleared before and after to keep values from leaking
// into the next one.
class CmInfo : public ::testing::Test {
protected:
    void SetUp() override { CmInfo_delete(); }
    void TearDown() override { CmInfo_delete(); }
    static std::string render(int len) {
        // The spare zero bytes end the string even if len characters were written without a
        // terminator.
        std::vector<char> buf(static_cast<size_t>(len) + 8, '\0');
        CmInfo_prepareInfoString(buf.data(), len);
        return buf.data();
    }
    static std::string full(const char* original, int len = 2048) {
        std::vector<char> buf(static_cast<size_t>(len), '\0');
        CmInfo_prepareFullInfoString(original, buf.data(), len);
        return buf.data();
    }
};

TEST_F(CmInfo, FirstValueStaysForceReplaces) {
    CmInfo_putValues("a=1,b=2");
    CmInfo_putValue("a", "9");
    EXPECT_EQ(render(1024), "a=1,b=2");
    CmInfo_putForceValue("a", "9");
    EXPECT_EQ(render(1024), "a=9,b=2");
    // A forced value keeps the position of an existing key; a new key goes to the end.
    CmInfo_putForceValues("b=7,c=x");
    EXPECT_EQ(render(1024), "a=9,b=7,c=x");
    EXPECT_STREQ(CmInfo_getValue("c", nullptr), "x");
    EXPECT_EQ(CmInfo_getValue("nope", nullptr), nullptr);
}

// Commas separate the rendered pairs and colons separate the fields of the full string, so either
// inside a value would break the format. They become hyphens.
TEST_F(CmInfo, ValuesLoseColonsAndCommas) {
    CmInfo_putForceValue("v", "x:y,z");
    EXPECT_EQ(render(1024), "v=x-y-z");
    CmInfo_putForceValue(nullptr, "x");
    CmInfo_putForceValue("w", nullptr);
    EXPECT_EQ(CmInfo_isKeyExist("w"), 0);
}

TEST_F(CmInfo, PairsParsing) {
    // A value ends at a second '=', so k gets "a". The empty piece between two commas becomes an
    // entry with an empty key, which brings the count to five: k, a, the empty key, b and bare.
    CmInfo_putValues("k=a=b,a=1,,b=2,bare");
    EXPECT_STREQ(CmInfo_getValue("k", nullptr), "a");
    EXPECT_EQ(CmInfo_isKeyExist(""), 1);
    EXPECT_STREQ(CmInfo_getValue("", nullptr), "");
    EXPECT_STREQ(CmInfo_getValue("bare", nullptr), "");
    EXPECT_EQ(CmdInfo_getObject()->n, 5);
}

TEST_F(CmInfo, RenderingIsCut) {
    CmInfo_putValues("a=1,bb=22");
    // The length includes the terminator, so 8 leaves room for seven characters.
    EXPECT_EQ(render(8), "a=1,bb=");
    EXPECT_EQ(render(5), "a=1");  // "a=1," cut at 4: the trailing comma goes
    EXPECT_EQ(render(1), "");
}

TEST_F(CmInfo, FullInfoStringTable) {
    // The second colon-separated field is replaced even when the store is empty. If there is no
    // such field, the values are appended.
    EXPECT_EQ(full("S1:old:tail"), "S1::tail");
    CmInfo_putValues("a=1,b=2");
    EXPECT_EQ(full("S1:old:tail"), "S1:a=1,b=2:tail");
    EXPECT_EQ(full("S1"), "S1:a=1,b=2");
    EXPECT_EQ(full("S1:old:t1:t2"), "S1:a=1,b=2:t1:t2");
    // "S1:a=1,b=2:tail" is cut to "S1:a=1,b" and then loses its b, leaving seven characters.
    EXPECT_EQ(full("S1:old:tail", 9).size(), 7u);  // cut at 8, then the last character goes
}

class IniParser : public ::testing::Test {
protected:
    std::string write(const std::string& text) {
        // mkstemp replaces the X characters in place, so the template must be a writable array.
        char tmpl[] = "/tmp/kx_ini_XXXXXX";
        int fd = mkstemp(tmpl);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        paths_.emplace_back(tmpl);
        return tmpl;
    }
    // Runs even after a failed assertion, so the temporary files are removed in that case too.
    void TearDown() override {
        for (const auto& p : paths_) unlink(p.c_str());
    }
    std::vector<std::string> paths_;
};

TEST_F(IniParser, LoadsSectionsKeysAndValues) {
    std::string path = write(
        "top = level\n"
        "[Main]\r\n"
        "  Name = 'quoted # kept'   \n"
        "Path = /a/b # comment\r\n"
        "Empty = \"\"\n"
        "Single=''\n"
        "Num = 0x1F\n"
        "Flag = Yes\n"
        "junk line\n"
        "[Other]\n"
        "x=1\n");
    dictionary* d = iniparser_load(path.c_str());
    ASSERT_NE(d, nullptr);
    // Keys before the first section header are filed under an empty section name.
    EXPECT_STREQ(iniparser_getstr(d, ":top"), "level");
    // Inside quotes the # is part of the value; outside them it starts a comment, as the Path
    // entry shows.
    EXPECT_STREQ(iniparser_getstr(d, "Main:Name"), "quoted # kept");
    EXPECT_STREQ(iniparser_getstr(d, "Main:Path"), "/a/b");
    EXPECT_STREQ(iniparser_getstr(d, "Main:Empty"), "");
    EXPECT_STREQ(iniparser_getstr(d, "Main:Single"), "");
    EXPECT_EQ(iniparser_getstr(d, "main:name"), nullptr);  // exact case
    EXPECT_EQ(iniparser_getint(d, "Main:Num", -1), 31);
    EXPECT_EQ(iniparser_getboolean(d, "Main:Flag", -1), 1);
    EXPECT_EQ(iniparser_getboolean(d, "Main:Path", -1), -1);
    EXPECT_EQ(iniparser_getnsec(d), 2);
    EXPECT_STREQ(iniparser_getsecname(d, 1), "Other");
    EXPECT_EQ(iniparser_getsecname(d, 2), nullptr);
    // Name, Path, Empty, Single, Num and Flag make six; the line without '=' adds nothing.
    EXPECT_EQ(iniparser_getnentries(d, "Main"), 6);
    EXPECT_STREQ(iniparser_getentry(d, "Other", 0), "Other:x");
    EXPECT_EQ(iniparser_find_entry(d, "Main"), 1);
    EXPECT_EQ(iniparser_getstr(d, "Main"), nullptr);  // the section's own entry has no value
    iniparser_delete(d, "Other", "x");
    EXPECT_EQ(iniparser_getnentries(d, "Other"), 0);
    iniparser_freedict(d);
}

TEST_F(IniParser, FailuresGiveNull) {
    EXPECT_EQ(iniparser_load("/nonexistent/dir/file.ini"), nullptr);
    EXPECT_EQ(iniparser_load(write("").c_str()), nullptr);
    EXPECT_EQ(iniparser_getnsec(nullptr), -1);
    EXPECT_EQ(iniparser_add_dictionary(nullptr, nullptr), 0);
}

TEST_F(IniParser, DumpIniWritesSections) {
    dictionary* d = dictionary_new(0);
    // A null key registers the section itself. T never gets such an entry, so the dump below
    // leaves it out.
    iniparser_add_entry(d, "S", nullptr, nullptr);
    iniparser_add_entry(d, "S", "k", "v");
    iniparser_add_entry(d, "S", "e", nullptr);
    std::string long_key(3000, 'k');
    iniparser_add_entry(d, "T", long_key.c_str(), "x");
    // The combined "T:kkk..." key would be 3002 characters long and is cut to 2048.
    EXPECT_EQ(strlen(d->key[3]), 2048u);
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    iniparser_dump_ini(d, f);
    // The text pointer and length are valid only after a flush or close, so the stream is closed
    // before reading; the buffer must then be freed.
    fclose(f);
    EXPECT_EQ(std::string(text), "\n[S]\nk=v\ne=\n\n");
    free(text);
    dictionary* copy = dictionary_new(0);
    EXPECT_EQ(iniparser_add_dictionary(copy, d), 1);
    // All four entries are copied, including the bare section entry and the T key the dump
    // skipped.
    EXPECT_EQ(copy->n, 4);
    dictionary_del(copy);
    dictionary_del(d);
}

}  // namespace
