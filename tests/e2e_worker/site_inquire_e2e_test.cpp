// SITE INQUIRE of the real worker, started through frontend_sim, next to a running
// media-server simulator of the same installation and IPC namespace.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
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

// The worker holds no media-server connection of its own in SITE mode, so every inquiry
// ends in the exchange's text for a request without a connection.
const std::string kNoConnection = "3004: Cannot send command to VMQ";
const std::string kBegin = "213-VMQ Inquire status begin\r\n";
const std::string kEnd = "213 VMQ Inquire status end\r\n";

// vmq_sim serving the installation's media-server ini, ended when the test ends.
class MediaServer {
public:
    explicit MediaServer(const Installation& inst) : store_(inst.home() / "vmq") {
        const fs::path ready = inst.scratch() / "vmq_sim.ready";
        const fs::path out = inst.scratch() / "vmq_sim.out";
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(VMQ_SIM, VMQ_SIM, "serve", "--home", inst.home().c_str(), "--state", "3", "--ready", ready.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 2500 && !fs::exists(ready); ++i) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        up_ = pid_ > 0 && fs::exists(ready);
    }
    ~MediaServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;
    bool up() const { return up_; }
    bool running() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    // Every request the simulator was sent, one line each.
    std::string requests() const { return e2e::slurp(store_ / "requests.log"); }

private:
    fs::path store_;
    pid_t pid_ = -1;
    bool up_ = false;
};

const std::vector<std::string> kHandedOverLoggedIn = {"--dns-auth", "0", "--vmq-logged", "1"};

TEST(SiteInquireE2e, OptionsGiveOneLineBetweenTheBeginAndEndLines) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace";
    Installation inst;
    MediaServer vmq(inst);
    ASSERT_TRUE(vmq.up());
    const std::pair<const char*, std::string> cases[] = {
        {"status", "    STATUS:ERROR:" + kNoConnection + "\r\n"},
        {"OP_COUNT", "    OP_COUNT:ERROR:" + kNoConnection + "\r\n"},
        {"amount", "    AMOUNT:ERROR:" + kNoConnection + "\r\n"},
        {"throughputx", "    THROUGHPUT:ERROR:" + kNoConnection + "\r\n"},
        {"foo", "    FOO - invalid inquire option\r\n"},
    };
    for (const auto& [option, line] : cases) {
        auto r = inst.run(kHandedOverLoggedIn, {"SITE", "INQUIRE", option});
        EXPECT_EQ(r.out, "reply=OK\n" + kBegin + line + kEnd) << option;
        // A failed inquiry never fails the command.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.reply, "OK") << option;
    }
    // The front end's flag is no connection: the worker never logs in on its own.
    EXPECT_TRUE(vmq.running());
    EXPECT_EQ(vmq.requests(), "");

    // Handed over without the flag, the dispatch refuses before any inquiry.
    auto refused = inst.run({"--dns-auth", "0"}, {"SITE", "INQUIRE", "status"});
    EXPECT_EQ(refused.out, "reply=ERROR\nmessage=530 Login incorrect. Please login to VMQ.\r\n");
    EXPECT_EQ(refused.exit_code, 0);
}

TEST(SiteInquireE2e, WithoutAnOptionAllFourInOrderAndTheLogFile) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace";
    Installation inst;
    MediaServer vmq(inst);
    ASSERT_TRUE(vmq.up());
    const fs::path log = inst.scratch() / "inquire.log";
    // frontend_sim init ends the ini with the [KTPD_Inquire] section.
    std::ofstream(inst.home() / "ktpd.ini", std::ios::app) << "Inquire_Log=" << log.string() << "\n";
    auto r = inst.run(kHandedOverLoggedIn, {"SITE", "INQUIRE"});
    EXPECT_EQ(r.out, "reply=OK\n" + kBegin + "    STATUS:ERROR:" + kNoConnection + "\r\n    OP_COUNT:ERROR:" +
                         kNoConnection + "\r\n    AMOUNT:ERROR:" + kNoConnection + "\r\n    THROUGHPUT:ERROR:" +
                         kNoConnection + "\r\n" + kEnd);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.reply, "OK");
    EXPECT_EQ(e2e::slurp(log), "STATUS:ERROR:" + kNoConnection + "\nOP_COUNT:ERROR:" + kNoConnection +
                                   "\nAMOUNT:ERROR:" + kNoConnection + "\nTHROUGHPUT:ERROR:" + kNoConnection + "\n");
    EXPECT_EQ(vmq.requests(), "");
}

}  // namespace
