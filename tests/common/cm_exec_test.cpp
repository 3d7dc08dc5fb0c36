/*
 * Runs real child processes and checks how command lines are split, how exit states become return
 * codes and what is written to the protocol. A command passes through word splitting and
 * environment setup before the child starts, and start failures or signals end up as protocol
 * entries. The fixture points the protocol at a temporary tree, so each of its tests reads only
 * its own entries. Time shifting is tested separately under a fixed time zone.
 */
#include "cm_exec.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "glbv.hpp"
#include "kx_test_env.hpp"
#include "seams.hpp"

using kxtest::ConfigTree;
using kxtest::read_file;

namespace {

// Splits a writable copy, because the parser takes a non-const buffer, and copies the words out
// before that buffer goes away. The parser returns the index of the last argument, not the number
// of arguments, hence the n + 1 check. The argument array starts zeroed, so the loop stops at the
// first unused entry.
std::vector<std::string> split(const std::string& line, int* count = nullptr) {
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    char* argv[kCmExecArgv] = {};
    int n = i_parse_cmd(buf.data(), argv);
    if (count) *count = n;
    std::vector<std::string> out;
    for (int i = 0; argv[i] != nullptr; ++i) out.emplace_back(argv[i]);
    EXPECT_EQ(static_cast<int>(out.size()), n + 1) << line;
    return out;
}

using Args = std::vector<std::string>;

// Quotes are removed only when they open a word; x"a b"y keeps them but still holds the blank
// together. Text directly after a closing quote is dropped, so "ab"cd gives ab. Repeated blanks
// count as one separator, yet a trailing blank adds an empty argument, and a backslash before a
// blank stays in the word.
TEST(ParseCmd, QuotingRules) {
    struct Case {
        const char* line;
        Args args;
    } cases[] = {
        {"prog \"a b\" 'c d'", {"prog", "a b", "c d"}},
        {"prog x\"a b\"y", {"prog", "x\"a b\"y"}},
        {"prog a  b", {"prog", "a", "b"}},
        {"prog a ", {"prog", "a", ""}},
        {"prog \"it's\"", {"prog", "it's"}},
        {"prog 'say \"hi\"'", {"prog", "say \"hi\""}},
        {"prog x'a b'c", {"prog", "x'a b"}},
        {"prog a\\ b", {"prog", "a\\ b"}},
        {"prog \"ab\"cd e", {"prog", "ab", "e"}},
        {"prog", {"prog"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.line), c.args) << c.line;
}

// The program takes index 0 and w1 to w30 take 1 to 30. Index 31 is the last one, so it receives
// everything from w31 on, unsplit.
TEST(ParseCmd, TooManyWordsLeaveTheRestInTheLastArgument) {
    std::string line = "prog";
    for (int i = 1; i <= 40; ++i) line += " w" + std::to_string(i);
    int count = 0;
    Args args = split(line, &count);
    EXPECT_EQ(count, 31);
    ASSERT_EQ(args.size(), 32u);
    EXPECT_EQ(args[30], "w30");
    EXPECT_EQ(args[31], "w31 w32 w33 w34 w35 w36 w37 w38 w39 w40");
}

// Member order matters: the tree must exist before prot is derived from it. GoogleTest builds a
// new fixture object for each test, so gv_prot is set again to a fresh path every time.
struct ExecFixture : ::testing::Test {
    ConfigTree tree;
    std::string prot;
    void SetUp() override {
        prot = tree.dir / "prot.txt";
        char name[] = "gv_prot";
        char value[512];
        std::snprintf(value, sizeof value, "%s", prot.c_str());
        glbv('w', name, value);
    }
};

TEST_F(ExecFixture, ChildExitCodes) {
    EXPECT_EQ(i_cm_exec("sh -c 'exit 0'"), 0);
    EXPECT_EQ(i_cm_exec("sh -c 'exit 3'"), 3);
    int pid = 0;
    EXPECT_EQ(i_cm_exec_pid("true", &pid), 0);
    EXPECT_GT(pid, 0);
    // An exit code other than 0 is passed on to the caller but is not logged as an error.
    EXPECT_EQ(read_file(prot), "");
}

TEST_F(ExecFixture, MissingProgramIsAStartFailure) {
    // A failed start returns 128 plus errno, so ENOENT (2 on Linux) gives 130.
    EXPECT_EQ(i_cm_exec("/no/such/program --x"), 128 + ENOENT);
    std::string p = read_file(prot);
    EXPECT_NE(p.find(" E008-BASICS [" ), std::string::npos) << p;
    EXPECT_NE(p.find("]: Error in command execution Error: start_exe: /no/such/program: could not start: " +
                     std::string(std::strerror(ENOENT)) + "\n"),
              std::string::npos)
        << p;
    // Error entries are written twice, to the protocol and to its .err companion.
    EXPECT_EQ(read_file(prot + ".err"), p);
}

TEST_F(ExecFixture, ChildKilledBySignalIsNotASuccess) {
    // The quotes keep the script one argument; the child shell itself expands $$ to its own
    // process id.
    int rc = i_cm_exec("sh -c 'kill -9 $$'");
    EXPECT_EQ(rc, 128 + 9);
    std::string p = read_file(prot);
    EXPECT_NE(p.find("Error in command execution Error: start_exe: sh: exe terminated abnormally\n"), std::string::npos)
        << p;
    EXPECT_NE(p.find("Error in command execution Error: start_exe: sh: terminated due to receipt of a signal that was "
                     "not caught: 9\n"),
              std::string::npos)
        << p;
}

TEST_F(ExecFixture, ArgumentListVariant) {
    t_LL list = ConsLL();
    const char* args[] = {"-c", "exit 7"};
    // The length includes the terminating NUL, which the stored element needs to be read as a
    // string.
    for (const char* a : args) InsLastLLf(list, std::strlen(a) + 1, a);
    EXPECT_EQ(i_cm_exec_LL("sh", list), 7);
    // The call puts the program name at the head of the caller's list, so two elements become
    // three. The list still has to be destroyed here.
    EXPECT_EQ(SizeLL(list), 3u);
    EXPECT_STREQ(static_cast<char*>(FirstElmLL(list)), "sh");
    DestLL(list);
}

TEST_F(ExecFixture, EnvironmentGetsTheProgramDirectory) {
    // PATH belongs to the whole test process, so the old value is kept and put back at the end.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    kxtest::write_file(tree.kx_ini, "[Pathes]\ngv_rw_glbv=" + tree.glbv_dir + "\ngv_ro_bin=" + tree.bin_dir +
                                        "\ngv_ro_vmq=/opt/vmq/\n[SERVER]\ngv_port_db=5433\n");
    ASSERT_EQ(i_setenv_kelva("kx_kbc_com -x"), 1);
    std::string path = std::getenv("PATH");
    EXPECT_EQ(path, old_path + ":" + tree.bin_dir + ":/opt/vmq/");
    EXPECT_STREQ(std::getenv("PGPORT"), "5433");
    ASSERT_EQ(i_setenv_kelva("kx_kbc_com"), 1);
    EXPECT_EQ(std::string(std::getenv("PATH")), path);  // not added twice
    // Database commands need their directory.
    EXPECT_EQ(i_setenv_kelva("psql -c x"), 0);
    kxtest::write_file(tree.kx_ini, "[Pathes]\ngv_rw_glbv=" + tree.glbv_dir + "\n");
    EXPECT_EQ(i_setenv_kelva("kx_kbc_com"), 0);
    // With gv_ro_bin gone from the ini file the environment cannot be set up, and 999 reports
    // that. It lies outside the 0 to 255 range of real exit codes.
    EXPECT_EQ(i_cm_exec("true"), 999);
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("PGPORT");
}

TEST_F(ExecFixture, ProtocolEntries) {
    // A fixed clock gives all entries the same time stamp, so one stamp can be used to build every
    // expected line.
    kx::FakeClock clock(1700000000);
    PROT_FILE add {};
    std::snprintf(add.szLogFile, sizeof add.szLogFile, "%s", (tree.dir / "add.txt").c_str());
    // A newline in the text starts a new entry with its own full prefix.
    FPROT(&add, "E008-BASICS  first %s\nsecond %d", "line", 2);
    FPROT(nullptr, "W999-BASICS  warn only");
    std::string stamp = read_file(prot).substr(0, 19);
    char pid[16];
    std::snprintf(pid, sizeof pid, "[%6d]", static_cast<int>(::getpid()));
    std::string head_e = stamp + " E008-BASICS " + pid + ": ";
    std::string head_w = stamp + " W999-BASICS " + pid + ": ";
    EXPECT_EQ(read_file(prot), head_e + "first line\n" + head_e + "second 2\n" + head_w + "warn only\n");
    // The warning is missing here: only E entries reach the .err file.
    EXPECT_EQ(read_file(prot + ".err"), head_e + "first line\n" + head_e + "second 2\n");
    EXPECT_EQ(read_file(tree.dir / "add.txt"), head_e + "first line\n" + head_e + "second 2\n");
}

TEST_F(ExecFixture, ProtocolMisuseIsNoted) {
    kx::FakeClock clock(1700000000);
    // The tag must be literal text, so a conversion inside it is reported instead of being
    // formatted. Only the first 12 characters are quoted in the note.
    FPROT(nullptr, "E%d-BASICS   text");
    FPROT(nullptr, "SHORT");
    std::string p = read_file(prot);
    EXPECT_NE(p.find(" W999-BASICS ["), std::string::npos);
    EXPECT_NE(p.find("]: Invalid usage of PROT: prefix with format argument '%d': >E%d-BASICS  <\n"), std::string::npos)
        << p;
    EXPECT_NE(p.find("]: Invalid usage of PROT: format tag is too short: >SHORT< (5 < 13)\n"), std::string::npos) << p;
    EXPECT_NE(p.find(" SHORT["), std::string::npos) << p;
}

TEST(TimeGet, ParsesAndShiftsTimes) {
    ::setenv("TZ", "UTC", 1);
    // Makes the C library take over the changed TZ before any conversion.
    tzset();
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-02-28 10:00:00 D 1", "2024-02-29 10:00:00"},
        {"2024-02-28 10:00:00 H 15", "2024-02-29 01:00:00"},
        {"2024-03-01 00:00:00 M -1", "2024-02-29 23:59:00"},
        {"2024-03-01 00:00:00 S 61", "2024-03-01 00:01:01"},
        {"20240301_120000 T", "2024-03-02 12:00:00"},
        {"2037-12-31 00:00:00 D 400", "2038-01-19 03:14:07"},
    };
    // time_get overwrites its argument, so each literal is copied first. D, H, M and S shift by
    // days, hours, minutes and seconds, and T alone adds one day. The 400-day case would pass the
    // largest signed 32-bit time, 2038-01-19 03:14:07 UTC, and stops there.
    for (const auto& c : cases) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_STREQ(time_get(buf), c.out) << c.in;
    }
    kx::FakeClock clock(1700000000);  // 2023-11-14 22:13:20 UTC
    char y[32] = "Y";
    EXPECT_STREQ(time_get(y), "2023-11-13 22:13:20");
    char i[32] = "I";
    EXPECT_STREQ(time_get(i), "20231114221320");
    char n[32] = "N";
    time_get(n);
    EXPECT_EQ(std::string(n).substr(0, 14), "20231114221320");
    // N extends the 14-digit stamp by three characters.
    EXPECT_EQ(std::strlen(n), 17u);
    ::unsetenv("TZ");
    tzset();
}

}  // namespace
