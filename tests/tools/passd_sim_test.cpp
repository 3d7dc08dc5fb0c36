// passd_sim against a scripted client that speaks the worker's side of the FIFO pair.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peer_layout.hpp"
#include "peer_test_support.hpp"
#include "run_process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Each test forks a real PASSD_SIM process with its own control directory and user table, then
// plays the worker's part against it over two FIFOs. SetUp() starts the daemon and waits for its
// pid file; ask() then holds one dialogue at a time and returns an Answer, or nothing when no
// complete record arrives in time. The tests check codes and reply texts, late and missing
// answers, and that a stale answer stays away from the next caller. TearDown() ends the daemon
// with SIGTERM and demands exit code 0 and a removed pid file, so shutdown is checked after each
// test too.
struct Answer {
    int32_t code;
    std::string user;
    std::string password;
    std::string reply;
};

class PassdSim : public ::testing::Test {
protected:
    void SetUp() override {
        ctl_ = scratch_.path() / "ctl";
        fs::create_directories(ctl_);
        // The stream is a temporary, closed at the end of this statement, so the table is complete
        // on disk before the daemon is forked.
        std::ofstream(scratch_.path() / "users") << "# name password [mode]\n"
                                                 << "backup backup\n"
                                                 << "alice s3cretpw accept\n"
                                                 << "locked locked refuse\n"
                                                 << "slow slow late=300\n"
                                                 << "mute mute never\n"
                                                 << "fifteenletters1 pw\n";
        pidfile_ = scratch_.path() / "passd.pid";
        log_ = scratch_.path() / "passd.log";
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Standard error goes to the log file, which the start-up assertion prints and the
            // password check searches.
            dup2(fd, 2);
            execl(PASSD_SIM, PASSD_SIM, "--ctl", ctl_.c_str(), "--users", (scratch_.path() / "users").c_str(),
                  "--pidfile", pidfile_.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails; _exit keeps the child from running the test program's
            // own exit handlers.
            _exit(127);
        }
        // The pid file serves as the ready signal. The wait is at most 500 steps of 10 ms, about 5
        // seconds.
        for (int i = 0; i < 500 && !fs::exists(pidfile_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(pidfile_)) << kxtest::slurp(log_);
    }

    void TearDown() override {
        // After a failed fork pid_ is -1, and kill(-1, ...) would signal every process the user
        // may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st = 0;
            waitpid(pid_, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
            EXPECT_FALSE(fs::exists(pidfile_)) << "pid file left behind";
        }
    }

    // One dialogue as the worker holds it: open the request FIFO for writing without
    // blocking, open the answer FIFO, send one record, wait for one record.
    std::optional<Answer> ask(const std::string& user, const std::string& password, int timeout_ms) {
        // Opening a FIFO for writing with O_NONBLOCK fails at once when nobody reads it, so a
        // daemon that is not listening shows as an error instead of a hang.
        int wfd = open((ctl_ / peer::pass::kReadPipe).c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_GE(wfd, 0) << "daemon's request FIFO not open for reading";
        // This open blocks until the FIFO has a writer; timeout_ms does not cover it.
        int rfd = open((ctl_ / peer::pass::kWritePipe).c_str(), O_RDONLY);
        EXPECT_GE(rfd, 0);
        std::vector<char> rec(peer::pass::kSize, 0);
        peer::put_text(rec.data(), peer::pass::username, user);
        peer::put_text(rec.data(), peer::pass::password, password);
        peer::put_text(rec.data(), peer::pass::clientname, "client1");
        peer::put_text(rec.data(), peer::pass::szClientIP, "127.0.0.1");
        EXPECT_EQ(static_cast<ssize_t>(rec.size()), write(wfd, rec.data(), rec.size()));
        std::optional<Answer> answer;
        std::size_t got = 0;
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got < rec.size()) {
            // The remaining time is worked out anew on each pass, so an answer arriving in pieces
            // cannot stretch the total beyond timeout_ms.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{rfd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            ssize_t n = read(rfd, rec.data() + got, rec.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // The answer is read over the request in the same buffer. After a partial read the tail
        // would still hold request bytes, so only a full record is decoded.
        if (got == rec.size()) {
            answer = Answer{peer::get_i32(rec.data(), peer::pass::PassCode),
                            peer::get_text(rec.data(), peer::pass::username),
                            peer::get_text(rec.data(), peer::pass::password),
                            peer::get_text(rec.data(), peer::pass::ReplyMsg)};
        }
        close(wfd);
        close(rfd);
        return answer;
    }

    kxtest::ScratchDir scratch_;
    fs::path ctl_, pidfile_, log_;
    pid_t pid_ = -1;
};

TEST_F(PassdSim, AcceptsAndRefusesFromItsTable) {
    struct Case {
        const char* user;
        const char* password;
        int32_t code;
        const char* reply;
    };
    // The locked row gives the right password but has mode refuse, and must look the same to the
    // client as a wrong password or an unknown name.
    const Case cases[] = {
        {"backup", "backup", peer::pass::kGo, "230 User backup logged in.\r\n"},
        {"alice", "s3cretpw", peer::pass::kGo, "230 User alice logged in.\r\n"},
        {"backup", "wrong", peer::pass::kError, "530 Login incorrect.\r\n"},
        {"nobody", "backup", peer::pass::kError, "530 Login incorrect.\r\n"},
        {"locked", "locked", peer::pass::kError, "530 Login incorrect.\r\n"},
        {"", "", peer::pass::kError, "530 Login incorrect.\r\n"},
        // The user field holds 15 characters: a longer name arrives cut.
        {"fifteenletters1XYZ", "pw", peer::pass::kGo, "230 User fifteenletters1 logged in.\r\n"},
    };
    for (const auto& c : cases) {
        auto a = ask(c.user, c.password, 3000);
        ASSERT_TRUE(a.has_value()) << c.user;
        EXPECT_EQ(c.code, a->code) << c.user;
        EXPECT_EQ(c.reply, a->reply) << c.user;
        EXPECT_EQ("", a->password) << "the answer must not carry the password back";
    }
    EXPECT_EQ(std::string::npos, kxtest::slurp(log_).find("s3cretpw")) << "password in the daemon's log";
}

TEST_F(PassdSim, AnswersLateOrNever) {
    auto start = Clock::now();
    auto late = ask("slow", "slow", 3000);
    auto waited = Clock::now() - start;
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(peer::pass::kGo, late->code);
    EXPECT_GE(waited, std::chrono::milliseconds(300));

    // The 400 ms limit is longer than the 300 ms delay of the slow user, so a merely late answer
    // would be caught here.
    EXPECT_FALSE(ask("mute", "mute", 400).has_value());
    // The daemon is still serving after a request it never answered.
    auto next = ask("backup", "backup", 3000);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(peer::pass::kGo, next->code);
}

TEST_F(PassdSim, LateAnswerNeverReachesTheNextCaller) {
    // The first caller gives up before the late answer comes ...
    EXPECT_FALSE(ask("slow", "slow", 50).has_value());
    // With the 50 ms already spent, about 550 ms have passed since the request, well beyond the
    // 300 ms delay, so the late answer has fallen due.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // ... and the next caller gets its own answer, not the stale one.
    auto a = ask("locked", "locked", 3000);
    ASSERT_TRUE(a.has_value());
    // A stale answer would carry the name slow and the code kGo, so both checks tell the two
    // answers apart.
    EXPECT_EQ("locked", a->user);
    EXPECT_EQ(peer::pass::kError, a->code);
}

}  // namespace
