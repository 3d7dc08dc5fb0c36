/*
 * Pins down two ini readers with different rules and the lookups layered on them.
 * GetPrivateProfileString tolerates loose formatting and falls back to a default, while
 * i_GetPrivateProfileString is strict and answers 1 or 0 with a message. Above them, a symbolic
 * ini name is turned into a path through the environment and a list of root files, and values,
 * numbered lists and directories are then read through that path. The root list and the
 * environment belong to the whole process, so the root lookup tests reset them at their end.
 * Message texts are compared literally, so rewording one breaks a test.
 */
#include "ini_functions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx_test_env.hpp"

using kxtest::ConfigTree;
using kxtest::TempDir;
using kxtest::write_file;

namespace {

// The default "DEF" appears in none of the test files, so getting it back means nothing was found.
// Returning through c_str() drops the unused zero bytes of the buffer.
std::string reader_a(const std::string& file, const char* section, const char* key, const char* def = "DEF",
                     int size = 256) {
    std::string out(static_cast<size_t>(size), '\0');
    GetPrivateProfileString(section, key, def, out.data(), size, file.c_str());
    return out.c_str();
}

struct ReaderACase {
    const char* body;
    const char* expected;
};

TEST(IniReaderA, ToleratesFormButStopsAtLinesWithoutEquals) {
    TempDir d;
    // "DEF" marks the rejected forms. A value ends at a second equals sign, so "a=b" gives "a",
    // and an empty value counts as missing. An empty line ends the search, but "#Log_Levels=9" is
    // passed over because it contains an equals sign. Trimming removes line ends and spaces yet
    // stops at a tab, which is why "7 \t" keeps its tail. A key to the right of the equals sign
    // matches too and yields the left side.
    const ReaderACase cases[] = {
        {"[KTPD_Logging]\nLog_Levels = 3\n", "3"},
        {"[KTPD_Logging]\n   Log_Levels=3\n", "3"},
        {"[KTPD_Logging]\nXLog_Levels=3\n", "DEF"},
        {"[KTPD_Logging]\nLog_Levels=a=b\n", "a"},
        {"[KTPD_Logging]\nLog_Levels=\n", "DEF"},
        {"[KTPD_Logging]\nLog_Levels=   \n", "DEF"},
        {"[KTPD_Logging]\n\nLog_Levels=3\n", "DEF"},
        {"[KTPD_Logging]\n#Log_Levels=9\nLog_Levels=3\n", "3"},
        {"[KTPD_Logging]\nLog_Levels=7 \t  \r\n", "7 \t"},
        {"[Other]\nLog_Levels=1\n[KTPD_Logging]\nlog_levels=5\n", "5"},
        {"[KTPD_Logging]\n3=Log_Levels\n", "3"},
        {"Log_Levels=4\n", "DEF"},
    };
    for (const auto& c : cases) {
        write_file(d / "a.ini", c.body);
        EXPECT_EQ(reader_a(d / "a.ini", "KTPD_Logging", "Log_Levels"), c.expected) << c.body;
    }
}

TEST(IniReaderA, SectionByPartOfNameAndSectionlessLookups) {
    TempDir d;
    // "KTPD_Log" finds [KTPD_Logging] because part of the section name is enough. Without a
    // section only the block above the first empty line is searched.
    write_file(d / "a.ini", "TOP=1\n\n[KTPD_Logging]\nLog_Directory=/var/log/x\n");
    EXPECT_EQ(reader_a(d / "a.ini", "KTPD_Log", "Log_Directory"), "/var/log/x");
    EXPECT_EQ(reader_a(d / "a.ini", nullptr, "TOP"), "1");
    EXPECT_EQ(reader_a(d / "a.ini", nullptr, "Log_Directory"), "DEF");  // stops at the empty line
    EXPECT_EQ(reader_a(d / "missing.ini", "KTPD_Logging", "Log_Directory"), "DEF");
    EXPECT_EQ(iGetNumberFromIniFile("KTPD_Logging", "Log_Size", 256, (d / "a.ini").c_str()), 256);
    // The key exists but its value "/var/log/x" is no number, so the result is 0. The default 5
    // applies only to a missing key.
    EXPECT_EQ(iGetNumberFromIniFile("KTPD_Logging", "Log_Directory", 5, (d / "a.ini").c_str()), 0);
}

TEST(IniReaderA, NumbersWithUnitsFromTheMediaServerIni) {
    ConfigTree t;
    // M and k are binary multiples: 2M is 2 * 1024 * 1024 = 2097152 and 64k is 65536. An unknown
    // suffix is ignored, so 2x is 2.
    write_file(t.ktpd, "[VMQ_Server]\nA=2M\nB=2x\nC=64k\nD=5\nD_2=7\nE=3\nE_2=9\n");
    EXPECT_EQ(INI_GetNumber("VMQ_Server", "A", 0), 2097152);
    EXPECT_EQ(INI_GetNumber("VMQ_Server", "B", 0), 2);
    EXPECT_EQ(INI_GetNumber("VMQ_Server", "C", 0), 65536);
    EXPECT_EQ(INI_GetNumber("VMQ_Server", "Z", 11), 11);
    // The device number loses its leading zero before it is attached to the key: "02" looks up D_2
    // and gives 7. For "05" there is no D_5, so the plain D supplies 5.
    EXPECT_EQ(INI_GetMaxNumOfParallelStream("VMQ_Server", "D", 1, "02"), 7);
    EXPECT_EQ(INI_GetMaxNumOfParallelStream("VMQ_Server", "D", 1, "05"), 5);
    // A device value equal to the default yields to the plain key.
    EXPECT_EQ(INI_GetMaxNumOfParallelStream("VMQ_Server", "E", 9, "2"), 3);
}

// Returns the result code and value together. The message buffer starts as "x", so an empty
// message afterwards proves that the reader cleared it. A small len shows how values are cut.
std::pair<int, std::string> reader_b(const std::string& file, const char* section, const char* key,
                                     std::string* msg = nullptr, int len = 256) {
    std::string value(static_cast<size_t>(len), '\0');
    char m[1024] = "x";
    int rc = i_GetPrivateProfileString(file.c_str(), section, key, value.data(), len, m, sizeof m);
    if (msg) *msg = m;
    return {rc, value.c_str()};
}

TEST(IniReaderB, StrictFormAndItsMessages) {
    TempDir d;
    // Case and the brackets around a section name do not matter, and trailing blanks or a carriage
    // return are removed. Unlike the other reader, this one finds neither the indented key2 nor
    // key3 with a space before its equals sign.
    write_file(d / "b.ini",
               "top=T\n# comment\n[Sec]\nKey=Value  \n key2=indented\nkey3 = spaced\nempty=\nCr=v\r\n[Next]\nz=1\n");
    std::string f = d / "b.ini";
    std::string msg;
    EXPECT_EQ(reader_b(f, "Sec", "key", &msg), std::make_pair(1, std::string("Value")));
    EXPECT_EQ(msg, "");
    EXPECT_EQ(reader_b(f, "[sec]", "KEY").second, "Value");
    EXPECT_EQ(reader_b(f, "Sec", "Cr").second, "v");
    EXPECT_EQ(reader_b(f, "Sec", "key2", &msg).first, 0);
    // The wording depends on where the search ended. At the next header it is section and key run
    // together, as here, while at the end of the file it is a colon and the key, as for "q" in
    // [Next].
    EXPECT_EQ(msg, "i_GetPrivateProfileString: KEY NOT FOUND Seckey2");
    EXPECT_EQ(reader_b(f, "Sec", "key3").first, 0);
    EXPECT_EQ(reader_b(f, "Sec", "empty", &msg).first, 0);
    EXPECT_EQ(msg, "i_GetPrivateProfileString: KEY VALUE NOT FOUND.");
    EXPECT_EQ(reader_b(f, "Nope", "key", &msg).first, 0);
    EXPECT_EQ(msg, "i_GetPrivateProfileString: SECTION NOT FOUND: [nope].");
    EXPECT_EQ(reader_b(f, "Next", "q", &msg).first, 0);
    EXPECT_EQ(msg, "i_GetPrivateProfileString: KEY NOT FOUND: q");
    // A key above the first header is found only without a section.
    EXPECT_EQ(reader_b(f, nullptr, "top").second, "T");
    EXPECT_EQ(reader_b(f, "", "top").second, "T");
    EXPECT_EQ(reader_b(f, "Sec", "top").first, 0);
    // The length includes the terminator, so 4 leaves three characters of "Value".
    EXPECT_EQ(reader_b(f, "Sec", "key", nullptr, 4).second, "Val");
    EXPECT_EQ(reader_b("", "Sec", "key", &msg).first, 0);
    EXPECT_EQ(msg, "i_GetPrivateProfileString: FILE NOT FOUND OR ACCESS PROBLEM.");
    EXPECT_EQ(reader_b(d / "nope.ini", "Sec", "key", &msg).first, 0);
    EXPECT_EQ(msg.rfind("i_GetPrivateProfileString: FILE [" + d / "nope.ini" + "] NOT FOUND OR ACCESS PROBLEM (2): ",
                        0),
              0u);
}

TEST(IniReaderB, ExpandsOneReferenceFromTheSectionOrDefault) {
    TempDir d;
    // A reference is looked up in the section itself and then in [DEFAULT]. The value found may
    // hold a reference of its own: log becomes %(base)/log and then /opt/kx/var/log. Only the
    // first reference in a value is replaced, so two keeps its second one. An unclosed reference
    // stays as text, but one that cannot be resolved fails the whole lookup.
    write_file(d / "r.ini",
               "[DEFAULT]\nroot=/opt/kx\n[Sec]\nbase=%(root)/var\nlog=%(base)/log\ntwo=%(root)+%(root)\n"
               "bad=%(nowhere)/x\nlocal=L\nuse=a%(local)b\nopen=%(unclosed\n");
    std::string f = d / "r.ini";
    std::string msg;
    EXPECT_EQ(reader_b(f, "Sec", "base").second, "/opt/kx/var");
    EXPECT_EQ(reader_b(f, "Sec", "log").second, "/opt/kx/var/log");
    EXPECT_EQ(reader_b(f, "Sec", "two").second, "/opt/kx+%(root)");
    EXPECT_EQ(reader_b(f, "Sec", "use").second, "aLb");
    EXPECT_EQ(reader_b(f, "Sec", "open").second, "%(unclosed");
    EXPECT_EQ(reader_b(f, "Sec", "bad", &msg).first, 0);
    // The message of the last lookup: [DEFAULT] ends at the next header.
    EXPECT_EQ(msg, "i_GetPrivateProfileString: KEY NOT FOUND [DEFAULT]nowhere");
}

TEST(IniReaderB, ReferenceLoopFailsInsteadOfRecursingForever) {
    TempDir d;
    // Each key needs the other, so no value can ever be reached. The lookup must end with 0
    // instead of using up the stack.
    write_file(d / "loop.ini", "[S]\na=%(b)\nb=%(a)\n");
    EXPECT_EQ(reader_b(d / "loop.ini", "S", "a").first, 0);
}

TEST(RootLookup, KelvaIniThenTheFixedFilesInOrder) {
    TempDir d;
    // The file named by KELVA_INI comes first but lacks the key, so the search moves on to
    // first.ini, where the lower-case key matches. KTPD_INI is missing there and is taken from
    // second.ini. Once env.ini has the key, it wins over both.
    write_file(d / "env.ini", "OTHER=x\n");
    write_file(d / "first.ini", "kx_ini=/from/first\n");
    write_file(d / "second.ini", "KX_INI=/from/second\nKTPD_INI=/ktpd/second\n");
    kx::set_root_ini_candidates({d / "first.ini", d / "second.ini"});
    ::setenv("KELVA_INI", (d / "env.ini").c_str(), 1);
    char value[256];
    char msg[256];
    ASSERT_EQ(i_GET_ROOT_FOR_INI("KX_INI", value, sizeof value, msg, sizeof msg), 1);
    EXPECT_STREQ(value, "/from/first");
    ASSERT_EQ(i_GET_ROOT_FOR_INI("KTPD_INI", value, sizeof value, msg, sizeof msg), 1);
    EXPECT_STREQ(value, "/ktpd/second");
    write_file(d / "env.ini", "KX_INI=/from/env\n");
    ASSERT_EQ(i_GET_ROOT_FOR_INI("KX_INI", value, sizeof value, msg, sizeof msg), 1);
    EXPECT_STREQ(value, "/from/env");
    // A name that is already an absolute path is returned as it is, without any lookup.
    ASSERT_EQ(i_GET_ROOT_FOR_INI("/abs/file.ini", value, sizeof value, msg, sizeof msg), 1);
    EXPECT_STREQ(value, "/abs/file.ini");
    EXPECT_EQ(i_GET_ROOT_FOR_INI("VMQ_INI", value, sizeof value, msg, sizeof msg), 0);
    // A failed lookup empties the buffer, so the path from the call before cannot be mistaken for
    // an answer.
    EXPECT_STREQ(value, "");
    EXPECT_EQ(std::string(msg), "i_GET_ROOT_FOR_INI: NO KELVA CONFIGURATION FILE FOUND: " + d / "first.ini");
    ::unsetenv("KELVA_INI");
    EXPECT_EQ(i_GET_ROOT_FOR_INI("VMQ_INI", value, sizeof value, msg, sizeof msg), 0);
    EXPECT_EQ(std::string(msg), "i_GET_ROOT_FOR_INI: NO KELVA CONFIGURATION FILE FOUND: " + d / "second.ini");
    kx::set_root_ini_candidates({});
}

TEST(RootLookup, ReaderAPathLookupReadsTheTopBlockThenKelvaRoot) {
    TempDir d;
    // VMQ_INI stands below an empty line, where a lookup without a section no longer reaches. It
    // therefore counts as missing: the answer is empty without KELVA_ROOT and kelva.ini below that
    // directory with it.
    write_file(d / "root.ini", "KTPD_INI=/etc/ktpd.ini\n\nVMQ_INI=/late.ini\n");
    kx::set_root_ini_candidates({d / "root.ini"});
    ::unsetenv("KELVA_ROOT");
    EXPECT_STREQ(szGetFullPathForIniFile("KTPD_INI"), "/etc/ktpd.ini");
    EXPECT_STREQ(szGetFullPathForIniFile("VMQ_INI"), "");
    ::setenv("KELVA_ROOT", "/opt/root", 1);
    EXPECT_STREQ(szGetFullPathForIniFile("VMQ_INI"), "/opt/root/kelva.ini");
    EXPECT_STREQ(VMQ_GetFullPath("x"), "/opt/root/x");
    // The number selects the subdirectory, 1 for bin and 2 for ctl. An empty name gives the
    // directory without a trailing slash, and without KELVA_ROOT the result is an empty string.
    EXPECT_STREQ(VMQ_GetFullPathForDir("prog", 1), "/opt/root/bin/prog");
    EXPECT_STREQ(VMQ_GetFullPathForDir("", 2), "/opt/root/ctl");
    ::unsetenv("KELVA_ROOT");
    EXPECT_STREQ(VMQ_GetFullPathForDir("prog", 1), "");
    kx::set_root_ini_candidates({});
}

TEST(ReadIni, DefaultIdentifierAndDirectPath) {
    ConfigTree t;
    char value[256];
    char msg[512];
    // A null or empty identifier stands for the default ini file, and a path is used directly. The
    // section may be written with or without brackets and in another case.
    ASSERT_EQ(i_READ_INI(nullptr, "[Pathes]", "gv_rw_work", value, sizeof value, msg, sizeof msg), 1);
    EXPECT_EQ(value, t.work_dir);
    ASSERT_EQ(i_READ_INI("", "Pathes", "gv_rw_glbv", value, sizeof value, msg, sizeof msg), 1);
    EXPECT_EQ(value, t.glbv_dir);
    ASSERT_EQ(i_READ_INI(t.kx_ini.c_str(), "PATHES", "gv_ro_bin", value, sizeof value, msg, sizeof msg), 1);
    EXPECT_EQ(value, t.bin_dir);
    EXPECT_EQ(i_READ_INI(nullptr, "[Pathes]", "nokey", value, sizeof value, msg, sizeof msg), 0);
    EXPECT_STREQ(value, "");
    EXPECT_STREQ(msg, "i_GetPrivateProfileString: KEY NOT FOUND [Pathes]nokey");
    EXPECT_EQ(i_READ_INI("NO_SUCH_INI", "[Pathes]", "x", value, sizeof value, msg, sizeof msg), 0);
    EXPECT_EQ(std::string(msg).rfind("i_GET_ROOT_FOR_INI: NO KELVA CONFIGURATION FILE FOUND: ", 0), 0u);
}

TEST(ResolvePath, ReplacesAKnownNameByItsDirectory) {
    ConfigTree t;
    // A known name before the colon is replaced by its directory and the colon is dropped. Unknown
    // names, a drive letter and anything with a slash or backslash before the colon stay
    // unchanged. The return is 1 in both cases, so it does not tell whether something was
    // replaced.
    struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"gv_rw_work:sem/a.sem", t.work_dir + "sem/a.sem"},
        {"gv_rw_work", t.work_dir},
        {"gv_rw_work:", t.work_dir},
        {"C:/data/x", "C:/data/x"},
        {"/abs/path:x", "/abs/path:x"},
        {"unknown_name:rest", "unknown_name:rest"},
        {"a\\b:rest", "a\\b:rest"},
    };
    for (auto& c : cases) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_EQ(resolve_path(buf, sizeof buf), 1);
        EXPECT_EQ(buf, c.out) << c.in;
    }
    // The ten-character name fits, but the directory replacing it is cut to 11 characters plus the
    // terminator.
    char small[12] = "gv_rw_work";
    resolve_path(small, sizeof small);
    EXPECT_EQ(std::string(small), t.work_dir.substr(0, 11));
}

TEST(IniHelpers, TrimUpperAndExistence) {
    // Both helpers change the text in place, so they need writable arrays rather than literals.
    // Only the end is trimmed, so the inner tab of the next sample survives.
    char a[] = "abc \r\n";
    EXPECT_STREQ(TrimRight(a), "abc");
    char b[] = "a\tb ";
    EXPECT_STREQ(TrimRight(b), "a\tb");
    char c[] = "MiXed1";
    EXPECT_STREQ(strtoupper(c), "MIXED1");
    EXPECT_EQ(file_exist("/"), 1);
    EXPECT_EQ(file_exist("/no/such/thing"), 0);
}

}  // namespace

namespace {

// Walks the list from its first element until IsElmLL reports the end, reading each element as a C
// string. The copies stay valid after the list is emptied.
std::vector<std::string> list_values(t_LL list) {
    std::vector<std::string> out;
    for (void* el = FirstElmLL(list); IsElmLL(el); el = NextElmLL(el)) out.emplace_back(static_cast<char*>(el));
    return out;
}

TEST(IniList, NumberedKeysWithPrefixesAndReferences) {
    ConfigTree t;
    // Only dev followed directly by a number without a leading zero counts, so dev#, dev01 and
    // dev_3 are passed over, and dev4 belongs to another section. That leaves /a and the expanded
    // /r/b.
    write_file(t.kx_ini,
               "[DEFAULT]\nroot=/r\n[devices]\ndev#=x\ndev1=/a\ndev01=/bad\ndev2=%(root)/b\nother=1\ndev_3=c\n"
               "[next]\ndev4=/d\n");
    t_LL list = ConsLL();
    char msg[256];
    EXPECT_EQ(i_READ_INI_LIST(nullptr, "[devices]", "dev", list, msg, sizeof msg), 2);
    EXPECT_EQ(list_values(list), (std::vector<std::string>{"/a", "/r/b"}));
    EmptyLL(list);
    // Ending the prefix in ## puts the number in front of the value, so dev_3=c is returned as
    // "3:c".
    EXPECT_EQ(i_GetPrivateProfileList(t.kx_ini.c_str(), "[devices]", "dev_##", list, msg, sizeof msg), 1);
    EXPECT_EQ(list_values(list), (std::vector<std::string>{"3:c"}));
    EmptyLL(list);
    EXPECT_EQ(i_READ_INI_LIST(nullptr, "[next]", "none", list, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "i_READ_INI_LIST: No values for [none#] found in KX_INI");
    EXPECT_EQ(i_GetPrivateProfileList(t.kx_ini.c_str(), "[devices]", "none", list, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "i_GetPrivateProfileList: KEY NOT FOUND [devices]none");
    EXPECT_EQ(i_GetPrivateProfileList(t.kx_ini.c_str(), "[gone]", "dev", list, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "i_GetPrivateProfileList: SECTION NOT FOUND: [gone].");
    DestLL(list);
}

TEST(IniChange, SetsOnlyWithOverwriteWhenPresent) {
    ConfigTree t;
    std::string f = t.dir / "c.ini";
    write_file(f, "[main]\nkey = old\n");
    // Without 'o' an existing value is kept, yet the call still returns 1, so the return does not
    // show whether the file changed. A key that is absent is added even without 'o'.
    EXPECT_EQ(i_change_ini(f.c_str(), "main", "key", "new", ' '), 1);
    char value[64];
    char msg[256];
    // The strict reader gives 0 because the file has a space before the equals sign. The value is
    // therefore checked through iniparser, whose keys have the form section:key and whose
    // dictionary the caller frees.
    ASSERT_EQ(i_GetPrivateProfileString(f.c_str(), "main", "key", value, sizeof value, msg, sizeof msg), 0);
    dictionary* d = iniparser_load(f.c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(iniparser_getstring(d, "main:key", const_cast<char*>("")), "old");
    iniparser_freedict(d);
    EXPECT_EQ(i_change_ini(f.c_str(), "main", "key", "new", 'o'), 1);
    EXPECT_EQ(i_change_ini(f.c_str(), "main", "added", "v", ' '), 1);
    d = iniparser_load(f.c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(iniparser_getstring(d, "main:key", const_cast<char*>("")), "new");
    EXPECT_STREQ(iniparser_getstring(d, "main:added", const_cast<char*>("")), "v");
    iniparser_freedict(d);
    dictionary* kx = p_PARSE_INI(nullptr, msg, sizeof msg);
    ASSERT_NE(kx, nullptr);
    EXPECT_EQ(std::string(iniparser_getstring(kx, "Pathes:gv_rw_work", const_cast<char*>(""))), t.work_dir);
    iniparser_freedict(kx);
    // An identifier that leads to no file gives a null pointer, so callers must check before using
    // the dictionary.
    EXPECT_EQ(p_PARSE_INI("NO_SUCH_ID", msg, sizeof msg), nullptr);
}

}  // namespace
