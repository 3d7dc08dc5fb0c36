// The password-daemon dialogue against an in-process daemon on a FIFO pair, with the
// clock seam standing in for the 30-second waits.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/seams.hpp"
#include "ktpd/worker/ktpd_auth.hpp"
#include "ktpd/worker/ktpd_worker.hpp"

namespace fs = std::filesystem;

namespace {

// kNone creates no pipes, kSilent reads the request but never answers, and kOtherUser grants
// access under another user's name.
enum class Daemon { kNone, kSilent, kAccept, kRefuse, kOtherUser };

// Each case gets a zeroed server record, a worker slot for alice and a private control directory.
// start_daemon puts the FIFOs there, and the global spServerData points at the record while the
// test runs.
class PassApi : public ::testing::TestWithParam<Daemon> {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable string.
        std::string tmpl = (fs::temp_directory_path() / "kx_pass_XXXXXX").string();
        dir_ = mkdtemp(tmpl.data());
        server_.reset(static_cast<sSERVERDATA*>(std::calloc(1, sizeof(sSERVERDATA))));
        spServerData = server_.get();
        std::snprintf(server_->szCtlDirectory, sizeof server_->szCtlDirectory, "%s", dir_.c_str());
        slot_ = &server_->sThreadData[0];
        std::snprintf(slot_->szCurrentUser, sizeof slot_->szCurrentUser, "alice");
        std::snprintf(slot_->szClientName, sizeof slot_->szClientName, "client1");
        std::snprintf(slot_->szClientIP, sizeof slot_->szClientIP, "127.0.0.1");
    }
    void TearDown() override {
        // The daemon thread loops until stop_ is set, so the flag must come before the join. The
        // join in turn must come before the directory and the record go away.
        stop_ = true;
        if (daemon_.joinable()) daemon_.join();
        spServerData = nullptr;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A daemon that reads one request and answers as told.
    void start_daemon(Daemon mode) {
        // Without a daemon iPassFifoGenerated stays 0 and no FIFO exists, which leads to the "Open
        // pipe failed" reply.
        if (mode == Daemon::kNone) return;
        const auto req = dir_ / ".READ_PIPE_PASS";
        const auto ans = dir_ / ".WRT_PIPE_PASS";
        mkfifo(req.c_str(), 0600);
        mkfifo(ans.c_str(), 0600);
        server_->iPassFifoGenerated = 1;
        // Opening a FIFO read-write does not wait for a peer on Linux, and it keeps both ends
        // present: reads find no end of file between writers. Both are open before the thread
        // starts, so the worker never meets a half-open pipe.
        int rfd = open(req.c_str(), O_RDWR | O_NONBLOCK);
        int afd = open(ans.c_str(), O_RDWR | O_NONBLOCK);
        daemon_ = std::thread([this, mode, rfd, afd] {
            PASS_MESSAGE m{};
            std::size_t got = 0;
            // A read may return part of a record, so the bytes are gathered until one whole
            // PASS_MESSAGE is there.
            while (!stop_ && got < sizeof m) {
                ssize_t n = read(rfd, reinterpret_cast<char*>(&m) + got, sizeof m - got);
                if (n > 0) {
                    got += static_cast<std::size_t>(n);
                } else {
                    // The wait is limited to 5 ms so that stop_ is noticed soon even when no
                    // request comes.
                    pollfd p{rfd, POLLIN, 0};
                    poll(&p, 1, 5);
                }
            }
            // Kept before the record is wiped and before the answer is written, so the test can
            // compare it once the reply has arrived.
            seen_password_ = m.password;
            if (got == sizeof m && mode != Daemon::kSilent) {
                std::memset(m.password, 0, sizeof m.password);
                // kOtherUser also gets pGO and the 230 text. Only the user name differs, so a
                // refusal can come only from comparing that name.
                m.PassCode = mode == Daemon::kRefuse ? pERROR : pGO;
                std::snprintf(m.ReplyMsg, sizeof m.ReplyMsg, "%s",
                              mode == Daemon::kRefuse ? "530 Login incorrect.\r\n" : "230 User logged in.\r\n");
                if (mode == Daemon::kOtherUser) std::snprintf(m.username, sizeof m.username, "bob");
                ssize_t w = write(afd, &m, sizeof m);
                (void)w;
            }
            while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Held open until the test stops, because a FIFO drops its unread bytes once nobody
            // has it open.
            close(rfd);
            close(afd);
        });
    }

    fs::path dir_;
    struct Free {
        void operator()(sSERVERDATA* p) const { std::free(p); }
    };
    // The record comes from calloc, so it must be released with free, not delete.
    std::unique_ptr<sSERVERDATA, Free> server_;
    sTHREADDATA* slot_ = nullptr;
    std::thread daemon_;
    std::atomic<bool> stop_{false};
    std::string seen_password_;
};

TEST_P(PassApi, AnswerDecidesOnlyForItsOwnRequest) {
    kx::FakeClock clock;
    // The daemon runs in real time while the worker's waits are fake: each fake sleep also
    // gives up a little real time, so a loaded machine cannot starve the daemon's answer.
    kx::ClockHooks fake = kx::set_clock_hooks({});
    // Installing empty hooks returned those of FakeClock. They go back in with only the sleep
    // wrapped: 200 microseconds of real time, then the fake advance.
    kx::set_clock_hooks({fake.now, fake.monotonic_ms, [fake](std::int64_t ms) {
                             std::this_thread::sleep_for(std::chrono::microseconds(200));
                             fake.sleep_ms(ms);
                         }});
    start_daemon(GetParam());
    char reply[1024] = {};
    int rc = call_pass_api(server_.get(), slot_, "pw-1", reply);
    switch (GetParam()) {
        case Daemon::kNone:
            EXPECT_EQ(rc, -1);
            EXPECT_STREQ(reply, "530 Access is denied. Open pipe failed.\r\n");
            break;
        case Daemon::kSilent:
        case Daemon::kOtherUser:
            // Two tries of 30 seconds, on the fake clock; an answer for someone else never counts.
            EXPECT_EQ(rc, -1);
            EXPECT_STREQ(reply, "530 Access is denied. Timeout expired\r\n");
            EXPECT_GE(clock.slept_ms(), 60000);
            break;
        case Daemon::kAccept:
            EXPECT_EQ(rc, 0);
            EXPECT_STREQ(reply, "230 User logged in.\r\n");
            EXPECT_EQ(seen_password_, "pw-1");
            break;
        case Daemon::kRefuse:
            EXPECT_EQ(rc, -1);
            EXPECT_STREQ(reply, "530 Login incorrect.\r\n");
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Worker, PassApi,
                         ::testing::Values(Daemon::kNone, Daemon::kSilent, Daemon::kAccept, Daemon::kRefuse,
                                           Daemon::kOtherUser));

TEST(PassApiLimits, NamesAndPasswordsLongerThanTheRecordAreRefusedNotCut) {
    // No daemon or FIFO exists here. The replies name the length and not the pipe, so both checks
    // run before the pipe is opened.
    std::unique_ptr<sSERVERDATA, void (*)(void*)> server(static_cast<sSERVERDATA*>(std::calloc(1, sizeof(sSERVERDATA))),
                                                         std::free);
    spServerData = server.get();
    sTHREADDATA* slot = &server->sThreadData[0];
    char reply[1024] = {};
    std::snprintf(slot->szCurrentUser, sizeof slot->szCurrentUser, "%s", "abcdefghijklmnop");  // 16
    EXPECT_EQ(call_pass_api(server.get(), slot, "pw", reply), -1);
    EXPECT_STREQ(reply, "530 Access is denied. User name too long.\r\n");
    // With a short name in place again, only the 256-character password can cause the next
    // refusal.
    std::snprintf(slot->szCurrentUser, sizeof slot->szCurrentUser, "%s", "alice");
    EXPECT_EQ(call_pass_api(server.get(), slot, std::string(256, 'p').c_str(), reply), -1);
    EXPECT_STREQ(reply, "530 Access is denied. Password too long.\r\n");
    // The global must not keep pointing at the record, which is freed when the test ends.
    spServerData = nullptr;
}

}  // namespace
