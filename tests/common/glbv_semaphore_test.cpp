/*
 * Covers named values stored one per .kgv file, semaphores kept in .sem files whose text names the
 * holder, and process locks in .lock files. The tests run inside a ConfigTree, which supplies the
 * directories and the ini file. Contention needs two processes, so forked children hold or wait
 * for a lock while pipes fix the order: the parent looks only after the child has reported.
 * Results are checked through return codes, exact message texts and the contents of the files on
 * disk.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "glbv.hpp"
#include "kx_test_env.hpp"
#include "semaphore.hpp"

using kxtest::ConfigTree;
using kxtest::read_file;
using kxtest::write_file;

namespace {

// Copies both arguments into writable 512-byte buffers, since glbv may rewrite the name in place.
// The answer becomes a std::string before those buffers go out of scope.
std::string gv(char op, const std::string& name, const std::string& value = "") {
    char n[512];
    char v[512];
    std::snprintf(n, sizeof n, "%s", name.c_str());
    std::snprintf(v, sizeof v, "%s", value.c_str());
    return glbv(op, n, v);
}

TEST(GlobalVariables, RoundTripAndTheCutRule) {
    ConfigTree t;
    EXPECT_EQ(gv('w', "gv_test", "hello"), "hello");
    EXPECT_EQ(read_file(t.glbv_dir + "gv_test.kgv"), "hello");  // no newline
    EXPECT_EQ(gv('r', "gv_test"), "hello");
    // The longest value returned whole has 511 characters, which with the terminator fills 512
    // bytes. At 600 characters the answer is the first 510 plus ">", again 511, so the mark shows
    // the cut.
    std::string v511(511, 'a');
    write_file(t.glbv_dir + "gv_511.kgv", v511);
    EXPECT_EQ(gv('r', "gv_511"), v511);
    std::string v600;
    // The repeating alphabet makes a shifted or misplaced cut visible: the last character kept has
    // index 509, and 509 % 26 = 15 gives 'p'.
    for (int i = 0; i < 600; ++i) v600.push_back(static_cast<char>('a' + i % 26));
    write_file(t.glbv_dir + "gv_600.kgv", v600);
    EXPECT_EQ(gv('r', "gv_600"), v600.substr(0, 510) + ">");
    write_file(t.glbv_dir + "gv_lines.kgv", "one\ntwo\nthree\n");
    EXPECT_EQ(gv('r', "gv_lines"), "onetwothree");
}

TEST(GlobalVariables, FailureAnswersBeginWithQuestionMarks) {
    ConfigTree t;
    EXPECT_EQ(gv('r', "gv_absent"), "?? GLBV gv_absent not existing");
    write_file(t.glbv_dir + "gv_empty.kgv", "");
    // An empty file is answered exactly like a missing one, so callers cannot tell the two apart.
    EXPECT_EQ(gv('r', "gv_empty"), "?? GLBV gv_empty not existing");
    EXPECT_EQ(gv('x', "gv_any"), "?? invalid service x");
    // A directory under the variable's file name makes opening for writing fail whatever the
    // user's rights are, so this also holds when the tests run as root.
    std::filesystem::create_directory(t.glbv_dir + "gv_dir.kgv");
    EXPECT_EQ(gv('w', "gv_dir", "v"), "?? GLBV gv_dir cannot be created: Is a directory");
    // Replacing the ini file by an empty section takes away the directory setting. Only the start
    // of the answer and its reason are compared, not the text between them.
    write_file(t.kx_ini, "[Pathes]\n");
    std::string a = gv('r', "gv_test");
    EXPECT_EQ(a.rfind("?? Fatal software error FILE=", 0), 0u) << a;
    EXPECT_NE(a.find("( error reading kx_ini)"), std::string::npos) << a;
}

TEST(GlobalVariables, SlashesMapToUnderscoresAndDeleteForms) {
    ConfigTree t;
    // glbv is called directly here because the caller's own name buffer is checked. Each slash
    // becomes an underscore, so "eom_/dev/st0" ends up with two in a row: "eom__dev_st0".
    char name[64] = "gv_vmq_eom_/dev/st0";
    char value[512] = "FULL";
    glbv('w', name, value);
    EXPECT_STREQ(name, "gv_vmq_eom__dev_st0");
    EXPECT_EQ(gv('r', "gv_vmq_eom__dev_st0"), "FULL");
    EXPECT_EQ(gv('r', "gv_vmq_eom_\\dev\\st0"), "FULL");
    // 'R' reads and then removes: the value comes back once and the file is gone afterwards.
    EXPECT_EQ(gv('R', "gv_vmq_eom__dev_st0"), "FULL");
    EXPECT_FALSE(std::filesystem::exists(t.glbv_dir + "gv_vmq_eom__dev_st0.kgv"));
    gv('w', "gv_a1", "1");
    gv('w', "gv_a2", "2");
    gv('w', "gv_b1", "3");
    // A trailing star deletes by prefix: gv_a1 and gv_a2 go, gv_b1 stays. The value buffer must
    // come through a delete untouched.
    char pat[32] = "gv_a*";
    char keep[512] = "unchanged";
    glbv('d', pat, keep);
    EXPECT_STREQ(keep, "unchanged");
    EXPECT_FALSE(std::filesystem::exists(t.glbv_dir + "gv_a1.kgv"));
    EXPECT_FALSE(std::filesystem::exists(t.glbv_dir + "gv_a2.kgv"));
    EXPECT_TRUE(std::filesystem::exists(t.glbv_dir + "gv_b1.kgv"));
    gv('d', "gv_b1");
    EXPECT_FALSE(std::filesystem::exists(t.glbv_dir + "gv_b1.kgv"));
}

TEST(GlobalVariables, ReadHelpers) {
    ConfigTree t;
    gv('w', "gv_yes", "Yes");
    gv('w', "gv_num", "42");
    gv('w', "dev_opt", "specific");
    gv('w', "gv_dir", "/data/");
    EXPECT_EQ(b_is_glbv_set("gv_yes"), 1);
    EXPECT_EQ(b_is_glbv_set("gv_num"), 0);
    EXPECT_EQ(i_read_glbv_default_long("gv_num", 7), 42);
    EXPECT_EQ(i_read_glbv_default_long("gv_none", 7), 7);
    EXPECT_STREQ(read_glbv_default("gv_none", "def"), "def");
    // The two names are joined as second, underscore, first: "opt" with "dev" finds dev_opt. The
    // next call shows that the second name is also tried by itself before the default is used.
    EXPECT_STREQ(read_2_glbv_default("opt", "dev", "def"), "specific");
    EXPECT_STREQ(read_2_glbv_default("gv_none", "dev_opt", "def"), "specific");
    EXPECT_STREQ(read_2_glbv_default("x", "none", "def"), "def");
    // The name before the colon is replaced by its value and the colon disappears. The separator
    // in the result comes from the value "/data/" itself. For an unset variable the return is 0.
    char path[256] = "gv_dir:sub/file";
    EXPECT_EQ(resolve_glbv(path, sizeof path), 1);
    EXPECT_STREQ(path, "/data/sub/file");
    char other[256] = "gv_unset:x";
    EXPECT_EQ(resolve_glbv(other, sizeof other), 0);
}

// Zero initialisation matters: hSema starts at 0, the same value a refused take leaves behind, so
// a fresh record holds nothing.
SCT_SEMA make_sema(const char* name, const char* caller) {
    SCT_SEMA s {};
    std::snprintf(s.szSema, sizeof s.szSema, "%s", name);
    std::snprintf(s.szCaller, sizeof s.szCaller, "%s", caller);
    return s;
}

// A child that takes the semaphore, tells the parent through a pipe, and holds it until told to go.
struct Holder {
    // Returns only once the child has reported the result of its take, so the semaphore's state is
    // settled when the test continues. The result travels as one character, '0' plus the code, and
    // is turned back by subtraction. If a pipe or the report fails, took stays -1.
    Holder(const char* name, const char* caller) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            SCT_SEMA s = make_sema(name, caller);
            char c = static_cast<char>('0' + i_SEMA('+', &s));
            if (::write(up[1], &c, 1) != 1) ::_exit(5);
            if (::read(down[0], &c, 1) < 0) ::_exit(6);
            ::_exit(i_SEMA('-', &s) == KX_SUCCESS ? 0 : 7);
        }
        ::close(up[1]);
        ::close(down[0]);
        to_child = down[1];
        char c = 0;
        if (::read(up[0], &c, 1) == 1) took = c - '0';
        ::close(up[0]);
    }
    // Sends the byte the child waits for and returns its exit code: 0 after a good release, 7
    // after a refused one, 5 or 6 for pipe trouble. -1 means the byte could not be sent or the
    // child did not exit normally. Call it once per Holder, as it closes the pipe and reaps the
    // child.
    int finish() {
        char c = 'x';
        if (::write(to_child, &c, 1) != 1) return -1;
        ::close(to_child);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid = -1;
    int to_child = -1;
    int took = -1;
};

TEST(FileSemaphores, TryIsRefusedWithTheHoldersText) {
    ConfigTree t;
    Holder h("PASS_PIPE", "ktpd_http_conn");
    ASSERT_EQ(h.took, KX_SUCCESS);
    std::string file = t.work_dir + "sem/PASS_PIPE.sem";
    // The lock file holds the process id, a space and the caller's name, for example "1234
    // ktpd_http_conn". The refusal messages quote this text unchanged.
    std::string holder = std::to_string(h.pid) + " ktpd_http_conn";
    EXPECT_EQ(read_file(file), holder);
    SCT_SEMA me = make_sema("PASS_PIPE", "other");
    EXPECT_EQ(i_SEMA('*', &me), KX_WARNING);
    EXPECT_EQ(std::string(me.szMsg), "another process " + holder + " is holding semaphore PASS_PIPE");
    EXPECT_EQ(me.hSema, 0);
    EXPECT_EQ(i_SEMA('?', &me), KX_WARNING);
    EXPECT_EQ(std::string(me.szMsg), holder);
    // Releasing what this record does not hold leaves the other's lock alone.
    EXPECT_EQ(i_SEMA('-', &me), KX_WARNING);
    EXPECT_EQ(std::string(me.szMsg),
              "could not reset semaphore bcs. another process " + holder + " is holding semaphore PASS_PIPE");
    EXPECT_EQ(read_file(file), holder);
    EXPECT_EQ(h.finish(), 0);
    // Release clears the holder's text, and the query then reports the semaphore as free. The
    // record that was refused before can take it now without being rebuilt.
    EXPECT_EQ(read_file(file), "");
    EXPECT_EQ(i_SEMA('?', &me), KX_SUCCESS);
    EXPECT_EQ(std::string(me.szMsg), "semaphore PASS_PIPE is free");
    EXPECT_EQ(i_SEMA('*', &me), KX_SUCCESS);
    EXPECT_EQ(i_SEMA('-', &me), KX_SUCCESS);
}

TEST(FileSemaphores, WaitingTakeBlocksUntilRelease) {
    ConfigTree t;
    Holder h("S1", "first");
    ASSERT_EQ(h.took, KX_SUCCESS);
    // The waiter writes its byte only after the blocking take has returned, so silence on this
    // pipe means it is still waiting. The parent closes its write end, so a waiter that dies early
    // gives end of file instead of a hang.
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    pid_t waiter = ::fork();
    if (waiter == 0) {
        SCT_SEMA s = make_sema("S1", "second");
        int rc = i_SEMA('+', &s);
        char c = static_cast<char>('0' + rc);
        if (::write(done[1], &c, 1) != 1) ::_exit(5);
        i_SEMA('-', &s);
        ::_exit(0);
    }
    ::close(done[1]);
    struct pollfd p {done[0], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 200), 0);  // still waiting while the first holds it
    EXPECT_EQ(h.finish(), 0);
    char c = 0;
    ASSERT_EQ(::read(done[0], &c, 1), 1);
    EXPECT_EQ(c - '0', KX_SUCCESS);
    int status = 0;
    ::waitpid(waiter, &status, 0);
    ::close(done[0]);
}

TEST(FileSemaphores, DeadHolderIsFoundDisappeared) {
    ConfigTree t;
    pid_t pid = ::fork();
    if (pid == 0) {
        SCT_SEMA s = make_sema("S2", "dies");
        ::_exit(i_SEMA('+', &s) == KX_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string file = t.work_dir + "sem/S2.sem";
    // The child exited without '-', so its text is still in the file although no process holds the
    // lock any more. The query recognises this, names the vanished holder, clears the text and
    // reports success. '#' then deletes the file itself.
    EXPECT_EQ(read_file(file), std::to_string(pid) + " dies");
    SCT_SEMA me = make_sema("S2", "me");
    EXPECT_EQ(i_SEMA('?', &me), KX_SUCCESS);
    EXPECT_EQ(std::string(me.szMsg), "holding process " + std::to_string(pid) + " dies for semaphore S2 disappeared");
    EXPECT_EQ(read_file(file), "");
    EXPECT_EQ(i_SEMA('#', &me), KX_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(FileSemaphores, CreatesItsOwnDirectoryAndReportsFailures) {
    ConfigTree t;
    std::filesystem::remove_all(t.work_dir + "sem");
    SCT_SEMA s = make_sema("S3", "me");
    EXPECT_EQ(i_SEMA('+', &s), KX_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(t.work_dir + "sem/S3.sem"));
    EXPECT_EQ(i_SEMA('-', &s), KX_SUCCESS);
    // A path that cannot hold the file is returned to the caller; the process goes on.
    write_file(t.work_dir + "blocker", "");
    SCT_SEMA bad = make_sema("x", "me");
    // "blocker" is a plain file, so a path below it fails with error 20, not a directory. Further
    // down, a directory in the lock file's place gives 21. The system's wording after the number
    // is not compared.
    EXPECT_EQ(x_Semaphore('+', (t.work_dir + "blocker/sub/x.sem").c_str(), &bad), KX_FATAL);
    EXPECT_EQ(std::string(bad.szMsg).rfind("failed to open lock file: (20) ", 0), 0u) << bad.szMsg;
    // An unknown operation gives KX_ERROR, apart from the KX_FATAL used when the lock file cannot
    // be opened.
    EXPECT_EQ(x_Semaphore('!', (t.work_dir + "sem/S3.sem").c_str(), &bad), KX_ERROR);
    EXPECT_STREQ(bad.szMsg, "error: invalid argument !");
    // An unusable lock file is a fatal state, returned rather than ending the process.
    std::filesystem::create_directories(t.work_dir + "sem/D.sem");
    SCT_SEMA dir = make_sema("D", "me");
    EXPECT_EQ(i_SEMA('+', &dir), KX_FATAL);
    EXPECT_EQ(std::string(dir.szMsg).rfind("failed to open lock file: (21) ", 0), 0u) << dir.szMsg;
}

TEST(ProcessLocks, SecondExclusiveHolderIsRefused) {
    ConfigTree t;
    std::filesystem::create_directories(t.work_dir + "sem");
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        char msg[256];
        // This function answers 1 for a lock obtained and 0 for a refusal. The child never
        // releases the lock: it holds it simply by staying alive in the read below.
        char c = static_cast<char>('0' + i_GET_LOCK_FOR_PROCESS('+', "vmq_pipe_1", msg, sizeof msg));
        if (::write(up[1], &c, 1) != 1) ::_exit(5);
        if (::read(down[0], &c, 1) < 0) ::_exit(6);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(up[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    EXPECT_EQ(read_file(t.work_dir + "sem/vmq_pipe_1.lock"), std::to_string(pid) + "\n");
    char msg[256];
    EXPECT_EQ(i_GET_LOCK_FOR_PROCESS('+', "vmq_pipe_1", msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "similar process vmq_pipe_1 is already running (EACCESS/EAGAIN)");
    // An exclusive holder also shuts out a shared request.
    EXPECT_EQ(i_GET_LOCK_FOR_PROCESS('*', "vmq_pipe_1", msg, sizeof msg), 0);
    // '-' takes the lock and lets it go at once, which makes it a probe. It works although
    // vmq_pipe_2 has no lock file yet, whereas '*' on a missing file fails without creating one.
    EXPECT_EQ(i_GET_LOCK_FOR_PROCESS('-', "vmq_pipe_2", msg, sizeof msg), 1);
    EXPECT_STREQ(msg, "got and released lock for vmq_pipe_2");
    EXPECT_EQ(i_GET_LOCK_FOR_PROCESS('*', "missing", msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "failed to open lock file missing");
    ASSERT_EQ(::write(down[1], "x", 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The holder has ended, so its lock is gone with it.
    EXPECT_EQ(i_GET_LOCK_FOR_PROCESS('*', "vmq_pipe_1", msg, sizeof msg), 1);
    EXPECT_STREQ(msg, "got shared lock for vmq_pipe_1");
    // Eight bytes leave room for "got and" plus the terminator. The message is cut, but the lock
    // result stays 1.
    char small[8];
    EXPECT_EQ(i_GET_LOCK_FOR_PROCESS('-', "vmq_pipe_3", small, sizeof small), 1);
    EXPECT_STREQ(small, "got and");
}

}  // namespace
