// frontend_sim: the installation it writes, and a transfer run against a stand-in worker
// that checks segment, slot, semaphore, lock file and descriptor 3 through the worker's
// own record structs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "peer_test_support.hpp"
#include "run_process.hpp"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh installation in its own scratch directory, made by running the
// simulator's init as a child process. The tests then either read the files it left or start a
// transfer through transfer(), which builds the command line and passes it to run(). Whatever a
// transfer did is judged from outside: exit code, standard output, and the "semaphore:", "reply:",
// "exit:" and "compare:" lines on standard error. Transfers need a private IPC namespace, so each
// test that uses one checks cannot_isolate() before it looks at the result.
class FrontendSim : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = scratch_.path() / "home";
        // Made before the first run, since run() hands this directory to run_process. The home
        // directory is not made here but left to init.
        fs::create_directories(scratch_.path() / "io");
        init_ = run({FRONTEND_SIM, "init", home_.string(), "--stubs", STUBS_DIR});
        // An ASSERT in SetUp keeps the test body from running on a half-written installation.
        ASSERT_EQ(0, init_.exit_code) << init_.err;
    }

    kxtest::ProcessResult run(const std::vector<std::string>& argv, const std::string& input = "") {
        return kxtest::run_process(argv, input, scratch_.path() / "io");
    }

    // Runs a transfer in its own IPC namespace with the stand-in worker.
    kxtest::ProcessResult transfer(const std::vector<std::string>& options,
                                   const std::vector<std::string>& command, const std::string& input = "") {
        // The simulator's own options go before "--" and the worker's command after it, so the two
        // lists cannot be mixed up.
        std::vector<std::string> argv = {FRONTEND_SIM, "run", "--home", home_.string(), "--isolate",
                                         "--worker", STANDIN, "--passd", PASSD_SIM};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("--");
        argv.insert(argv.end(), command.begin(), command.end());
        return run(argv, input);
    }

    // Exit code 125 alone is not enough, because the simulator also uses it when it refuses a
    // missing installation or a bad counter. Only a message that names --isolate turns a test into
    // a skip.
    static bool cannot_isolate(const kxtest::ProcessResult& r) {
        return r.exit_code == 125 && r.err.find("--isolate") != std::string::npos;
    }

    std::string file(const std::string& rel) { return kxtest::slurp(home_ / rel); }

    kxtest::ScratchDir scratch_;
    fs::path home_;
    kxtest::ProcessResult init_;
};

TEST_F(FrontendSim, InitWritesCompleteInstallation) {
    // The files hold resolved paths, so the expected ones are resolved too; a scratch directory
    // behind a symbolic link would not match otherwise.
    const std::string h = fs::canonical(home_).string();
    EXPECT_NE(std::string::npos, init_.out.find("KELVA_INI=" + h + "/root.ini\n"));
    EXPECT_NE(std::string::npos, init_.out.find("KELVA_ROOT=" + h + "\n"));

    const std::string root = file("root.ini");
    EXPECT_NE(std::string::npos, root.find("KX_INI=" + h + "/kx.ini\n"));
    EXPECT_NE(std::string::npos, root.find("KTPD_INI=" + h + "/ktpd.ini\n"));
    EXPECT_NE(std::string::npos, root.find("VMQ_INI=" + h + "/kelva.ini\n"));
    const std::string kx = file("kx.ini");
    // Position 0: the section header has to be the very first line of the file.
    EXPECT_EQ(0u, kx.find("[Pathes]\n"));
    EXPECT_NE(std::string::npos, kx.find("gv_rw_glbv=" + h + "/glbv/\n"));
    EXPECT_NE(std::string::npos, kx.find("gv_rw_work=" + h + "/work/\n"));
    EXPECT_NE(std::string::npos, kx.find("gv_rw_ini=" + h + "/ini/\n"));

    const std::string ktpd = file("ktpd.ini");
    for (const char* section : {"[KTPD_Logging]\n", "[KTPD_Thread]\n", "[KTPD_Server]\n", "[KTPD_Inquire]\n"})
        EXPECT_NE(std::string::npos, ktpd.find(section)) << section;
    EXPECT_NE(std::string::npos, ktpd.find("Log_Directory=" + h + "/log\n"));
    EXPECT_NE(std::string::npos, ktpd.find("CTL_DIRECTORY=" + h + "/ctl\n"));
    EXPECT_NE(std::string::npos, ktpd.find("ktpd_conf=" + h + "/ini/ktpd_conf/\n"));
    // The leading newline ties the key to the start of a line.
    const std::string key = "\nKTPD_HANDOFF_USER=";
    const auto at = ktpd.find(key);
    ASSERT_NE(std::string::npos, at);
    // at is the newline before the key, so the value starts at at + key.size() and runs to the
    // next newline. With key "\nK=" and text "\nK=AB\n", at is 0, the next newline is at 5, and
    // the length is 5 - 0 - 3 = 2.
    const std::string handoff = ktpd.substr(at + key.size(), ktpd.find('\n', at + 1) - at - key.size());
    EXPECT_EQ(27u, handoff.size());
    EXPECT_EQ(std::string::npos, handoff.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_")) << handoff;
    // The hand-off user is a secret: never printed, and the file is the owner's only.
    EXPECT_EQ(std::string::npos, init_.out.find(handoff));
    struct stat st{};
    ASSERT_EQ(0, stat((home_ / "ktpd.ini").c_str(), &st));
    // Only the permission bits are compared; st_mode also carries the file type.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // Reader A stops a key search at the first line without '=': no blank line may sit
    // inside a section.
    EXPECT_EQ(std::string::npos, ktpd.find("[KTPD_Thread]\n\n"));

    EXPECT_NE(std::string::npos, file("kelva.ini").find("[VMQ_Server]\n"));
    const std::string disk = file("ini/ktpd_conf/disk1.ini");
    EXPECT_NE(std::string::npos, disk.find("[DISK_STORE]\nstorage_location=" + h + "/storage/disk1\n"));
    EXPECT_NE(std::string::npos, disk.find("size="));
    // The directories must exist after init alone, before any transfer has run.
    for (const char* dir : {"storage/disk1", "work/sem", "glbv", "log", "ctl", "lis", "tmp"})
        EXPECT_TRUE(fs::is_directory(home_ / dir)) << dir;
    EXPECT_EQ(h + "/tmp/", file("glbv/gv_rw_tmp.kgv"));
    EXPECT_EQ("backup backup\n", file("passd_users"));
    // The stubs must be executable for the current user, not merely present.
    for (const char* stub : {"kx_kbc_com", "kbc_com_interface", "kx_dedup_interface"})
        EXPECT_EQ(0, access((home_ / "bin" / stub).c_str(), X_OK)) << stub;
}

TEST_F(FrontendSim, RunHandsTheWorkerItsSlotInEverySegment) {
    // counter picks the slot, reply is the text the worker leaves in it, and out is what the
    // simulator must write to standard output.
    struct Case {
        const char* counter;
        std::vector<std::string> command;
        std::string input;
        std::string reply;
        std::string out;
    };
    const Case cases[] = {
        {"0", {"SYST"}, "", "OK", "reply=OK\nstandin SYST segment 0 slot 0\n"},
        {"1021", {"BACKUP", "disk1", "ss1", "backup", "backup", "client1"}, "hello world", "OK bytes=11", ""},
        {"1", {"BACKUP", "disk1", "ss2", "backup", "backup", "client1"}, std::string(1 << 20, 'a'),
         "OK bytes=1048576", ""},
        {"6119", {"RESTORE", "disk1", "ss1", "backup", "backup", "client1"}, "", "OK",
         "reply=OK\nstandin RESTORE segment 5 slot 1019\n"},
    };
    for (const auto& c : cases) {
        auto r = transfer({"--counter", c.counter}, c.command, c.input);
        if (cannot_isolate(r)) GTEST_SKIP() << "no private IPC namespace here: " << r.err;
        EXPECT_EQ(0, r.exit_code) << c.counter << ": " << r.err;
        EXPECT_NE(std::string::npos, r.err.find("semaphore: posted\n")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("reply: " + c.reply + "\n")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("exit: 0\n")) << r.err;
        EXPECT_EQ(c.out, r.out) << c.counter;
    }
    // The password daemon it started for the home is stopped again.
    EXPECT_FALSE(fs::exists(home_ / "run/passd_sim.pid"));
    EXPECT_NE(std::string::npos, file("log/passd_sim.log").find("passd_sim: serving"));
}

// --compare holds what the worker sends against a file instead of writing it out: the
// stand-in sends "reply=OK\nstandin RESTORE segment 0 slot 0\n".
TEST_F(FrontendSim, RunComparesTheRestoredBytesWithAFile) {
    const std::string sent = "reply=OK\nstandin RESTORE segment 0 slot 0\n";
    // Offsets count from 0: "reply=OK\n" takes 9 bytes and the slot digit is the 32nd character of
    // the next line, so a changed digit differs at byte 40. A file longer than the 42 bytes sent
    // is reported by both lengths, 42 and 46. A file cut to 10 bytes is reported as a difference
    // at byte 10, the first one it lacks.
    const struct {
        std::string file;
        std::string verdict;
    } cases[] = {
        {sent, "same"},
        {"reply=OK\nstandin RESTORE segment 0 slot 1\n", "differs at byte 40"},
        {sent + "more", std::to_string(sent.size()) + " bytes, the file holds " + std::to_string(sent.size() + 4)},
        {sent.substr(0, 10), "differs at byte 10"},
    };
    const fs::path ref = scratch_.path() / "reference";
    for (const auto& c : cases) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the transfer reads it. Truncating drops what a longer earlier case left behind.
        std::ofstream(ref, std::ios::binary | std::ios::trunc) << c.file;
        auto r = transfer({"--compare", ref.string()}, {"RESTORE", "disk1", "ss1", "backup", "backup", "client1"});
        if (cannot_isolate(r)) GTEST_SKIP() << r.err;
        // A difference does not change the exit code; only the "compare:" line tells the cases
        // apart.
        EXPECT_EQ(0, r.exit_code) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("compare: " + c.verdict + "\n")) << r.err;
        EXPECT_EQ("", r.out);
    }
}

TEST_F(FrontendSim, RunPassesOnTheWorkersFailure) {
    auto r = transfer({"--login", "0"}, {"SYST"});
    if (cannot_isolate(r)) GTEST_SKIP() << r.err;
    EXPECT_EQ(1, r.exit_code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("semaphore: posted\n"));
    EXPECT_NE(std::string::npos, r.err.find("reply: KTPD: standin: logins are off\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("exit: 1\n"));
}

// /bin/false exits with 1 at once and never opens the semaphore. The simulator has to notice the
// exit instead of waiting for a post, and report an empty reply. Searching for the three lines as
// one string also fixes their order.
TEST_F(FrontendSim, RunDoesNotHangOnAWorkerThatNeverPosts) {
    auto r = run({FRONTEND_SIM, "run", "--home", home_.string(), "--isolate", "--worker", "/bin/false",
                  "--passd", PASSD_SIM, "--", "SYST"});
    if (cannot_isolate(r)) GTEST_SKIP() << r.err;
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.err.find("semaphore: not posted\nreply: \nexit: 1\n")) << r.err;
}

// Both calls must stop with 125 before a worker is started, so neither asks for --isolate and
// neither can be skipped.
TEST_F(FrontendSim, RunRefusesWithoutInstallationOrCounterOutOfRange) {
    auto r = run({FRONTEND_SIM, "run", "--home", (scratch_.path() / "nothing").string(), "--worker",
                  STANDIN, "--", "SYST"});
    EXPECT_EQ(125, r.exit_code);
    EXPECT_NE(std::string::npos, r.err.find("frontend_sim init"));
    // 6120 is the first counter out of range; 6119, the last valid one, is used in the slot test
    // above.
    r = run({FRONTEND_SIM, "run", "--home", home_.string(), "--counter", "6120", "--worker", STANDIN, "--", "SYST"});
    EXPECT_EQ(125, r.exit_code);
}

}  // namespace
