// The password check, disabled logins and the command-line checks of the worker.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;

namespace {

// Joins the contents of each entry directly under the log directory, in whatever order the
// iterator yields them. Callers may therefore search the result for a text, or for its absence,
// but can't tell which log held it or what came first.
std::string all_logs(const Installation& inst) {
    std::string s;
    for (auto& e : fs::directory_iterator(inst.home() / "log")) s += e2e::slurp(e.path());
    return s;
}

// One login attempt and its expected outcome. exit_code also decides whether the saveset file must
// exist afterwards, so a case with 0 expects file1 in the work directory and a case with 1 expects
// none.
struct LoginCase {
    const char* name;
    const char* user;
    // Searched for as a plain substring of the logs, so it must be a text that no log would hold
    // for another reason.
    const char* password;
    int login;
    int exit_code;
    const char* reply;
};

class WorkerLogin : public ::testing::TestWithParam<LoginCase> {};

TEST_P(WorkerLogin, ReplyAndExitCode) {
    const LoginCase& c = GetParam();
    Installation inst;
    // The account has to be in place before the worker runs. Only alice is added here, in every
    // case, which leaves mallory without an entry.
    std::ofstream(inst.home() / "passd_users", std::ios::app) << "alice s3cretPW\n";
    auto r = inst.run({"--isolate", "--login", std::to_string(c.login)},
                      {"BACKUP", ".", "file1", c.user, c.password, "localhost"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.reply, c.reply);
    EXPECT_NE(r.err.find("semaphore: posted"), std::string::npos);
    // Ties the file to the outcome in both directions: Accepted must leave file1 behind, while
    // WrongPassword must not even leave an empty one.
    EXPECT_EQ(fs::exists(inst.work() / "file1"), c.exit_code == 0);
    // The password never reaches a log.
    EXPECT_EQ(all_logs(inst).find(c.password), std::string::npos);
}

// Replies are compared whole, so the closing \r\n counts, as does the blank before it in the
// disabled text. LoginsDisabled uses the same valid credentials as Accepted, so the login switch
// alone accounts for its refusal. The generator turns each name into part of the test's name,
// which gtest requires to be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Worker, WorkerLogin,
    ::testing::Values(
        LoginCase{"Accepted", "alice", "s3cretPW", 1, 0, "OK"},
        LoginCase{"WrongPassword", "alice", "wrongPW99", 1, 1, "KTPD: Authentification failed - 530 Login incorrect.\r\n"},
        LoginCase{"UnknownUser", "mallory", "whatever77", 1, 1,
                  "KTPD: Authentification failed - 530 Login incorrect.\r\n"},
        LoginCase{"NameLongerThanRecord", "alice_with_a_long_name", "s3cretPW", 1, 1,
                  "KTPD: Authentification failed - 530 Access is denied. User name too long.\r\n"},
        LoginCase{"LoginsDisabled", "alice", "s3cretPW", 0, 1,
                  "KTPD: 421 Access is disabled, contact your backup administrator. \r\n"}),
    [](const ::testing::TestParamInfo<LoginCase>& i) { return std::string(i.param.name); });

// Takes the handoff name from the installation's own ktpd.ini and logs in with it and an arbitrary
// password; the test adds no account for it.
TEST(WorkerLoginExtra, HandoffUserSkipsThePasswordCheckAndIsNeverLogged) {
    Installation inst;
    const std::string ini = e2e::slurp(inst.home() / "ktpd.ini");
    const std::string key = "KTPD_HANDOFF_USER=";
    auto pos = ini.find(key);
    ASSERT_NE(pos, std::string::npos);
    // The value runs from the end of the key to the end of its line. With the key of 18 characters
    // at offset 100 and the newline at 145, the length is 145 - 100 - 18 = 27.
    const std::string handoff = ini.substr(pos + key.size(), ini.find('\n', pos) - pos - key.size());
    // Stops here if the value was cut wrongly, since the search of the logs below means something
    // only for the exact name.
    ASSERT_EQ(handoff.size(), 27u);
    auto r = inst.run({"--isolate"}, {"BACKUP", ".", "file2", handoff, "anything", "localhost"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.reply, "OK");
    EXPECT_EQ(all_logs(inst).find(handoff), std::string::npos);
}

// The command that would turn logins on gets the same 421 reply as a backup, so it is no way
// around the switch.
TEST(WorkerLoginExtra, SiteLoginOnIsRefusedWhileLoginsAreOff) {
    Installation inst;
    auto r = inst.run({"--isolate", "--login", "0"}, {"SITE", "LOGIN", "ON"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.reply, "KTPD: 421 Access is disabled, contact your backup administrator. \r\n");
}

struct ArgCase {
    const char* name;
    std::vector<std::string> cmd;
    // Looked for in the logs, not in the worker's reply as in LoginCase.
    const char* reply;
};

class WorkerArgs : public ::testing::TestWithParam<ArgCase> {};

TEST_P(WorkerArgs, RefusedWithTheFailureText) {
    Installation inst;
    auto r = inst.run({"--isolate", "--dns-auth", "0"}, GetParam().cmd);
    EXPECT_EQ(r.exit_code, 1);
    // The failure comes before the slot is attached: the front end sees the post only.
    EXPECT_NE(r.err.find("semaphore: posted"), std::string::npos);
    EXPECT_NE(all_logs(inst).find(GetParam().reply), std::string::npos);
}

// BackupSevenArgs lacks the last element, the host, that the accepted BACKUP commands here carry.
// A known verb with too few arguments and an unknown verb give the same text.
INSTANTIATE_TEST_SUITE_P(Worker, WorkerArgs,
                         ::testing::Values(ArgCase{"BackupSevenArgs", {"BACKUP", ".", "f", "u", "p"}, "Unknown command"},
                                           ArgCase{"SiteThreeArgs", {"SITE"}, "Unknown command"},
                                           ArgCase{"NoSuchCommand", {"FETCH", "x"}, "Unknown command"}),
                         [](const ::testing::TestParamInfo<ArgCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

struct AuthCase {
    const char* name;
    // Written to stubs.conf as the auth= value, which selects what the stubbed utility answers.
    const char* stub_answer;
    int exit_code;
    const char* reply;
};

class WorkerAuthorization : public ::testing::TestWithParam<AuthCase> {};

// The client address given to the worker makes the client remote, so the decision is asked of the
// utility; the recorded call proves that the request was made, and the reply and file show that
// its answer was obeyed.
TEST_P(WorkerAuthorization, ComUtilityDecidesForARemoteClient) {
    const AuthCase& c = GetParam();
    Installation inst;
    std::ofstream(inst.home() / "stubs.conf", std::ios::app) << "auth=" << c.stub_answer << "\n";
    auto r = inst.run({"--isolate", "--dns-auth", "0", "--authorization", "1", "--client-ip", "192.0.2.7"},
                      {"BACKUP", ".", "authfile", "u", "p", "localhost"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.reply, c.reply);
    const std::string calls = e2e::slurp(inst.home() / "run/stub_calls.log");
    // One argument per value: the client's list is only its verified address.
    EXPECT_NE(calls.find("RETR 0 COM_AUTHORIZE:A=auth_write:c=localhost:s=authfile:C=192.0.2.7"), std::string::npos)
        << calls;
    EXPECT_EQ(fs::exists(inst.work() / "authfile"), c.exit_code == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Worker, WorkerAuthorization,
    ::testing::Values(AuthCase{"Granted", "grant", 0, "OK"},
                      AuthCase{"Refused", "refuse", 1,
                               "553 STOR Failed. Authorization failed. E031-KBC_COM Client is not authorized."}),
    [](const ::testing::TestParamInfo<AuthCase>& i) { return std::string(i.param.name); });

// Same options as the remote case but without a client address. The missing call log shows that
// the utility wasn't consulted, and the worker's log gives the reason.
TEST(WorkerAuthorizationExtra, LocalClientIsTheServerAndNeedsNoRequest) {
    Installation inst;
    auto r = inst.run({"--isolate", "--dns-auth", "0", "--authorization", "1"},
                      {"BACKUP", ".", "authfile", "u", "p", "localhost"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(inst.home() / "run/stub_calls.log"));
    EXPECT_NE(all_logs(inst).find("Authorization succeed. Client is a server"), std::string::npos);
}

}  // namespace

namespace {

// The password daemon answers slowly, or has never opened its side of the request FIFO.
// (A daemon that holds its FIFOs but never answers is waited for over two tries of 30
// seconds; that wait runs on the fake clock in the unit tests of the password dialogue.)
TEST(WorkerPassDaemon, LateAnswerWithinTheWaitIsTaken) {
    Installation inst;
    std::ofstream(inst.home() / "passd_users", std::ios::app) << "carol Late4Pass late=1500\n";
    auto r = inst.run({"--isolate"}, {"BACKUP", ".", "latefile", "carol", "Late4Pass", "localhost"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.reply, "OK");
    EXPECT_TRUE(fs::exists(inst.work() / "latefile"));
    // Shows that the daemon handled this user, so the OK is its late answer and not a login that
    // bypassed it.
    EXPECT_NE(e2e::slurp(inst.home() / "log/passd_sim.log").find("user [carol]"), std::string::npos);
}

struct AbsentCase {
    const char* name;
    bool request_fifo;  // the FIFO exists, but nobody reads it
};

class WorkerPassDaemonAbsent : public ::testing::TestWithParam<AbsentCase> {};

// Both cases must end in the same reply, whether opening the request FIFO fails because it is
// missing or because it has no reader.
TEST_P(WorkerPassDaemonAbsent, LoginFailsWithOpenPipeFailedAndNeverHangs) {
    Installation inst;
    // A live process in the daemon's pid file keeps frontend_sim from starting one.
    std::ofstream(inst.home() / "run/passd_sim.pid") << getpid() << "\n";
    if (GetParam().request_fifo) {
        // A FIFO without a reader is the case that could hang: a plain open for writing blocks
        // until someone opens the other end, while a non-blocking one fails at once.
        ASSERT_EQ(mkfifo((inst.home() / "ctl/.READ_PIPE_PASS").c_str(), 0600), 0);
    }
    const auto started = std::chrono::steady_clock::now();
    auto r = inst.run({"--isolate"}, {"BACKUP", ".", "nofile", "backup", "backup", "localhost"});
    // The limit lies below a single 30 second try, so a worker that waited out even one try for an
    // answer would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.reply, "KTPD: Authentification failed - 530 Access is denied. Open pipe failed.\r\n");
    EXPECT_NE(r.err.find("semaphore: posted"), std::string::npos);
    EXPECT_FALSE(fs::exists(inst.work() / "nofile"));
}

INSTANTIATE_TEST_SUITE_P(Worker, WorkerPassDaemonAbsent,
                         ::testing::Values(AbsentCase{"NoRequestFifo", false}, AbsentCase{"NobodyReading", true}),
                         [](const ::testing::TestParamInfo<AbsentCase>& i) { return std::string(i.param.name); });

}  // namespace
