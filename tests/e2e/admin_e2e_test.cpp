// SYST, SITE KILL, SITE LOGIN, EXEC and the signals of a running worker.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;

namespace {

// Drives real worker processes through their frontend and compares the exact replies. Each test
// makes its own Installation; run carries a single command to its end, while BusyBackup keeps a
// transfer open so that other commands or signals can hit it. Tests in which workers must see one
// another enter a private IPC namespace and give each process its own counter, and the others pass
// --isolate. A refused or aborted command still ends with exit code 0 where that is checked, so
// the outcome has to be read from the reply text.
const std::vector<std::string> kNoAuth = {"--dns-auth", "0"};

// Takes the first list by value, so the shared kNoAuth stays unchanged; the extra options follow
// it.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A BACKUP worker that waits for its client's data until the test closes the stream.
struct BusyBackup {
    // Held by reference, so the Installation must be declared before the BusyBackup and thereby
    // outlive it.
    const Installation& inst;
    // Ties start to finish for this frontend. It is built from the counter, so two backups in one
    // Installation need different counters.
    std::string tag;
    pid_t frontend = -1;
    pid_t worker = -1;
    // The test's end of the client's data stream. A value of -1 means that it is closed and the
    // frontend's result has been collected.
    int feed = -1;
    BusyBackup(const Installation& i, int counter, const std::string& target, bool isolate)
        : inst(i), tag("busy" + std::to_string(counter)) {
        auto opts = with(kNoAuth, {"--counter", std::to_string(counter)});
        if (isolate) opts.push_back("--isolate");
        frontend = inst.start(opts, {"BACKUP", ".", target, "u", "p", "localhost"}, &feed, tag);
        worker = e2e::worker_of(frontend);
        // Wait until it has started the transfer (its handlers are in place by then).
        const auto log = inst.home() / "log" / ("ktpd_http_" + std::to_string(worker) + ".log");
        // Polls for up to 3000 times 10 ms, about 30 seconds. Running out of time raises no error
        // here; the test goes on and fails at its later checks if the transfer never began.
        for (int i = 0; i < 3000; ++i) {
            if (e2e::slurp(log).find("transfer started") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Closes the stream before collecting the result, because a worker that is still receiving
    // would otherwise go on waiting for data. Resetting feed keeps the destructor from doing this
    // a second time.
    e2e::FeResult finish() {
        if (feed >= 0) close(feed);
        feed = -1;
        return inst.finish(frontend, tag);
    }
    // Covers a test that returns early, for instance on a failed ASSERT: the frontend is still
    // ended and collected while the Installation exists.
    ~BusyBackup() {
        if (feed >= 0) {
            close(feed);
            inst.finish(frontend, tag);
        }
    }
};

TEST(WorkerAdmin, SystListsBusySlotsAndKillByPidEndsOnlyThatWorker) {
    // These workers run without --isolate and find each other through shared IPC state, so the
    // namespace keeps workers outside the test out of the listing and out of reach of the kill.
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace";
    Installation inst;
    BusyBackup busy(inst, 1, "slow1", false);
    ASSERT_GT(busy.worker, 0);
    auto syst = inst.run(with(kNoAuth, {"--counter", "0"}), {"SYST"});
    ASSERT_EQ(syst.exit_code, 0) << syst.err;
    EXPECT_EQ(syst.reply, "OK");
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // prefix test.
    EXPECT_EQ(syst.out.rfind("reply=OK\n211-", 0), 0u) << syst.out;
    // The listed process is the worker, not its frontend. BACKUP appears as STOR, and the user as
    // vmq rather than the "u" given on the command line.
    EXPECT_NE(syst.out.find("PID:" + std::to_string(busy.worker) + " FROM:localhost USER:vmq CMD:STOR VMQ:0 TARGET:slow1\r\n"),
              std::string::npos)
        << syst.out;
    EXPECT_NE(syst.out.find("CMD:SYST VMQ:0\r\n"), std::string::npos);
    EXPECT_NE(syst.out.find("211 End of status.\r\n"), std::string::npos);

    // A process that is no worker of ours is never signalled.
    pid_t bystander = fork();
    // The child must leave through _exit: returning would run the rest of the tests a second time
    // in the copied process.
    if (bystander == 0) {
        pause();
        _exit(0);
    }
    auto miss = inst.run(with(kNoAuth, {"--counter", "2"}), {"SITE", "KILL", std::to_string(bystander)});
    EXPECT_EQ(miss.out, "reply=OK\n200 'Process ID not found.' Command successful.\r\n");
    // With WNOHANG, 0 means that the child exists and has not ended; had the command killed it,
    // its process id would come back.
    EXPECT_EQ(waitpid(bystander, nullptr, WNOHANG), 0);
    kill(bystander, SIGKILL);
    waitpid(bystander, nullptr, 0);

    auto kill_it = inst.run(with(kNoAuth, {"--counter", "2"}), {"SITE", "KILL", std::to_string(busy.worker)});
    EXPECT_EQ(kill_it.exit_code, 0);
    EXPECT_EQ(kill_it.out, "reply=OK\n200 'KILL' Command successful.\r\n");
    auto ended = busy.finish();
    EXPECT_EQ(ended.exit_code, 0);
    // The worker gives the same text for SIGINT in the signal cases below, and a different one for
    // SIGTERM.
    EXPECT_EQ(ended.reply, "520 Operation aborted by Kelva Server.");
}

TEST(WorkerAdmin, KillRegexSignalsEveryMatchAndNothingElse) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace";
    Installation inst;
    BusyBackup victim(inst, 1, "victim_a", false);
    BusyBackup survivor(inst, 3, "survivor", false);
    // The lower-case words show that case does not matter here. The pattern is matched against
    // part of the status line, so TARGET:victim also finds TARGET:victim_a.
    auto r = inst.run(with(kNoAuth, {"--counter", "2"}), {"SITE", "kill", "regex", "TARGET:victim"});
    EXPECT_EQ(r.out, "reply=OK\n200 '' Command successful.\r\n");
    auto v = victim.finish();
    EXPECT_EQ(v.reply, "520 Operation aborted by Kelva Server.");
    // The survivor's stream is closed only now, so its OK shows that the transfer was still alive
    // after the kill and could end normally.
    auto s = survivor.finish();
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_EQ(s.reply, "OK");
    // Nested repeats like these can take a backtracking matcher exponential time. The command has
    // to return, with the same answer as for an unknown process id.
    auto none = inst.run(with(kNoAuth, {"--counter", "2"}), {"SITE", "KILL", "REGEX", "(a+)+$"});
    EXPECT_EQ(none.out, "reply=OK\n200 'Process ID not found.' Command successful.\r\n");
}

TEST(WorkerAdmin, AdministrationNeedsALocalClient) {
    Installation inst;
    // The --client-ip option makes the client count as remote. The same LOGIN OFF without it is
    // accepted further down.
    const auto opts = with(kNoAuth, {"--isolate", "--client-ip", "192.0.2.7"});
    const std::string refused = "reply=ERROR\nmessage=530 Access is denied. Connection for current client forbidden\r\n";
    EXPECT_EQ(inst.run(opts, {"SITE", "KILL", "1"}).out, refused);
    EXPECT_EQ(inst.run(opts, {"SITE", "LOGIN", "OFF"}).out, refused);
    EXPECT_EQ(inst.run(opts, {"EXEC", "list:0:none:"}).out, refused);
    auto local = inst.run(with(kNoAuth, {"--isolate"}), {"SITE", "LOGIN", "OFF"});
    EXPECT_EQ(local.out, "reply=OK\n200 Login disabled.\r\n");
    EXPECT_EQ(local.reply, "OK");
    auto bad = inst.run(with(kNoAuth, {"--isolate"}), {"SITE", "LOGIN", "maybe"});
    EXPECT_EQ(bad.out, "reply=ERROR\nmessage=501 Syntax error in parameters or arguments.\r\n");
    EXPECT_EQ(bad.exit_code, 0);
    // A local client is not enough for this one: it is refused too, but with the text that asks
    // for a login.
    auto inq = inst.run(with(kNoAuth, {"--isolate"}), {"SITE", "INQUIRE", "x"});
    EXPECT_EQ(inq.out, "reply=ERROR\nmessage=530 Login incorrect. Please login to VMQ.\r\n");
}

TEST(WorkerAdmin, ExecRunsAllowedCommandsWithoutAShell) {
    Installation inst;
    std::ofstream(inst.home() / "ini/ktpd_conf/store_3.ini") << "[DISK_STORE]\nbackend=dedup\n";
    const auto opts = with(kNoAuth, {"--isolate"});
    // A request is command, store number, group and options, separated by colons. Here
    // "list:3:none:" becomes "-d 3 list", the word none adding nothing, while a group such as gc
    // goes before the command.
    auto list = inst.run(opts, {"EXEC", "list:3:none:"});
    EXPECT_EQ(list.out, "reply=PENDING\nkx_dedup_interface -d 3 list\nreply=OK\nGot exit code 0.");
    EXPECT_EQ(list.reply, "OK");
    // The options are URL-decoded: %3B gives a semicolon, + a space, and %24%28id%29 gives $(id).
    // All of it comes out literally in the echoed command line, where a shell would have split at
    // the semicolon and run id.
    auto opt0 = inst.run(opts, {"EXEC", "status:0:gc:--all%3Bx+%24%28id%29"});
    EXPECT_EQ(opt0.out, "reply=PENDING\nkx_dedup_interface -d 0 gc status --all;x $(id)\nreply=OK\nGot exit code 0.");
    auto mount = inst.run(opts, {"EXEC", "mount:3::"});
    EXPECT_EQ(mount.out,
              "reply=PENDING\nreply=ERROR\nmessage=Command mount not yet implemented for backend DeDup/DeDup2");
    // Without the colon form the text is taken as a plain program call and refused. PENDING has
    // gone out by then, so a client must read on for the final reply.
    auto raw = inst.run(opts, {"EXEC", "ls -l"});
    EXPECT_EQ(raw.out, "reply=PENDING\nreply=ERROR\nmessage=External executable's start is forbidden");
    EXPECT_EQ(raw.exit_code, 0);
    // Each device file's backend word gives its store's commands; a word no store has is refused.
    std::ofstream(inst.home() / "ini/ktpd_conf/store_4.ini") << "[DISK_STORE]\nbackend=vederivi_store\n";
    std::ofstream(inst.home() / "ini/ktpd_conf/store_5.ini") << "[DISK_STORE]\nbackend=tape\n";
    // A device file without a backend line is handled as DISK: mount runs, and the refusal of rm
    // names that backend.
    std::ofstream(inst.home() / "ini/ktpd_conf/store_6.ini") << "[DISK_STORE]\nsize=1\n";
    const struct {
        const char* request;
        const char* out;
    } kinds[] = {
        {"init:4::", "reply=PENDING\nreply=ERROR\nmessage=Command init not yet implemented for backend VOZ VezevIriv"},
        {"du:4::", "reply=PENDING\nkx_dedup_interface -d 4 du\nreply=OK\nGot exit code 0."},
        {"list:5::", "reply=PENDING\nreply=ERROR\nmessage=Unknown backend used [tape]"},
        {"mount:6::", "reply=PENDING\nkx_dedup_interface -d 6 mount\nreply=OK\nGot exit code 0."},
        {"rm:6::", "reply=PENDING\nreply=ERROR\nmessage=Command rm not yet implemented for backend DISK"},
    };
    for (const auto& k : kinds) EXPECT_EQ(inst.run(opts, {"EXEC", k.request}).out, k.out) << k.request;
}

TEST(WorkerAdmin, ExecStreamsLargeOutputAndReportsExitStatus) {
    Installation inst;
    // Appends, so that settings already in the file stay in force.
    std::ofstream(inst.home() / "stubs.conf", std::ios::app) << "exec_bytes=300000\nexec_exit=3\n";
    auto r = inst.run(with(kNoAuth, {"--isolate"}), {"EXEC", "du:0::"});
    const std::string head = "reply=PENDING\nkx_dedup_interface -d 0 du\n";
    // Stops the test on a mismatch, since the substr calls below would throw if the output were
    // shorter than the head.
    ASSERT_EQ(r.out.rfind(head, 0), 0u);
    // 300000 bytes exceed the usual 64 KiB pipe buffer on Linux, so the output has to be drained
    // while the command is still running.
    EXPECT_EQ(r.out.substr(head.size(), 300000), std::string(300000, 'x'));
    // The number is the raw wait status, not the exit code: the code sits in the second byte, so 3
    // is reported as 3 * 256 = 768.
    EXPECT_EQ(r.out.substr(head.size() + 300000), "reply=OK\nGot exit code 768.");
}

struct SignalCase {
    const char* name;
    std::vector<int> signals;
    bool keep_alive_unused;
    int exit_code;
    const char* reply;
};

class WorkerSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(WorkerSignals, ReplyAndExitCode) {
    const SignalCase& c = GetParam();
    Installation inst;
    BusyBackup busy(inst, 0, "sig_target", true);
    ASSERT_GT(busy.worker, 0);
    for (int s : c.signals) {
        kill(busy.worker, s);
        // The pause lets one signal be handled before the next is sent. Two pending signals of the
        // same number merge into one, and SecondPipe would then look like FirstPipeIgnored.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    auto r = busy.finish();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.reply, c.reply);
}

// The first SIGPIPE leaves the transfer running, so closing the stream gives OK, and the second
// one aborts it. The names become part of the test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Worker, WorkerSignals,
    ::testing::Values(SignalCase{"Term", {SIGTERM}, false, 0, "520 Received signal 15 - operation aborted."},
                      SignalCase{"Int", {SIGINT}, false, 0, "520 Operation aborted by Kelva Server."},
                      SignalCase{"FirstPipeIgnored", {SIGPIPE}, false, 0, "OK"},
                      SignalCase{"SecondPipe", {SIGPIPE, SIGPIPE}, false, 0, "520 Received signal 13 - operation aborted."},
                      SignalCase{"Quit", {SIGQUIT}, false, 0, "520 Received signal 3 - operation aborted."}),
    [](const ::testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

TEST(WorkerAdminSegments, KillFindsAWorkerInAnotherExtensionSegment) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace";
    Installation inst;
    // Counter 1021 lies far from the 2040 and 2041 used by the commands, so listing and killing
    // must look beyond the segment of the caller's own slot.
    BusyBackup busy(inst, 1021, "far_away", false);
    ASSERT_GT(busy.worker, 0);
    auto syst = inst.run(with(kNoAuth, {"--counter", "2040"}), {"SYST"});
    // The space after the number keeps a process id from matching a longer one that starts with
    // the same digits.
    EXPECT_NE(syst.out.find("PID:" + std::to_string(busy.worker) + " "), std::string::npos) << syst.out;
    auto k = inst.run(with(kNoAuth, {"--counter", "2041"}), {"SITE", "KILL", std::to_string(busy.worker)});
    EXPECT_EQ(k.out, "reply=OK\n200 'KILL' Command successful.\r\n");
    EXPECT_EQ(busy.finish().reply, "520 Operation aborted by Kelva Server.");
}

}  // namespace
