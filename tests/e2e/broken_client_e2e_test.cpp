// Plain transfers whose client breaks the connection mid-stream: the worker must fail
// them with its 553 reply and exit code 1, never report them as done.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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

const std::vector<std::string> kIso = {"--isolate", "--dns-auth", "0"};
// Well above what the loopback connection can buffer, so the worker is still writing
// when the client goes away.
constexpr std::size_t kStream = 16u << 20;

class BrokenClient : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override {
        // A peer of ours (the pipe writer below) may write into a pipe the worker has left.
        signal(SIGPIPE, SIG_IGN);
        data_path_ = inst_.scratch() / "data";
        e2e::write_random(data_path_, kStream, 0xb40c + GetParam());
        data_ = e2e::slurp(data_path_);
    }
    Installation inst_;
    fs::path data_path_;
    std::string data_;
};

TEST_P(BrokenClient, FileBackupFailsAndKeepsOnlyWhatArrived) {
    const std::size_t cut = GetParam();
    auto b = inst_.run(e2e::with_option(kIso, "--reset-after", cut), {"BACKUP", ".", "part.dat", "u", "p", "localhost"},
                       data_path_);
    EXPECT_EQ(b.exit_code, 1) << b.err;
    EXPECT_TRUE(e2e::starts_with(b.reply, "553 STOR Failed. Reason: ")) << b.reply;
    EXPECT_NE(b.reply.find("Connection reset by peer"), std::string::npos) << b.reply;
    // The file was opened before the stream broke; nothing removes it, and it holds no
    // more than a prefix of what the client sent before the reset.
    ASSERT_TRUE(fs::exists(inst_.work() / "part.dat"));
    const std::string kept = e2e::slurp(inst_.work() / "part.dat");
    EXPECT_LE(kept.size(), cut);
    EXPECT_TRUE(data_.compare(0, kept.size(), kept) == 0);
}

TEST_P(BrokenClient, FileRestoreFailsWhenTheClientGoesAway) {
    const std::size_t cut = GetParam();
    fs::copy_file(data_path_, inst_.work() / "src.dat");
    auto r = inst_.run(e2e::with_option(kIso, "--close-after", cut), {"RESTORE", ".", "src.dat", "u", "p", "localhost"});
    // Neither success nor an abort by signal: a failed restore, once.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(e2e::starts_with(r.reply, "553 RETR Failed. Cannot write to client. Reason: ")) << r.reply;
    EXPECT_EQ(r.out.size(), cut);
    EXPECT_TRUE(data_.compare(0, r.out.size(), r.out) == 0);
    EXPECT_TRUE(e2e::slurp(inst_.work() / "src.dat") == data_);  // the source stays as it was
}

TEST_P(BrokenClient, PipeBackupFailsAndTheReaderSeesTheEnd) {
    const std::size_t cut = GetParam();
    const auto fifo = inst_.work() / "bpipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0660), 0);
    std::string got;
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[65536];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
        if (fd >= 0) close(fd);
    });
    auto b = inst_.run(e2e::with_option(kIso, "--reset-after", cut), {"BACKUP", "PIPE:timeout=20", "bpipe", "u", "p", "localhost"},
                       data_path_);
    reader.join();
    EXPECT_EQ(b.exit_code, 1) << b.err;
    EXPECT_TRUE(e2e::starts_with(b.reply, "553 STOR Failed. Reason: ")) << b.reply;
    EXPECT_LE(got.size(), cut);
    EXPECT_TRUE(data_.compare(0, got.size(), got) == 0);
}

TEST_P(BrokenClient, PipeRestoreFailsAndRemovesItsPipe) {
    const std::size_t cut = GetParam();
    const auto fifo = inst_.work() / "rpipe";
    std::thread writer([&] { e2e::feed_fifo(fifo, data_); });
    auto r = inst_.run(e2e::with_option(kIso, "--close-after", cut), {"RESTORE", "PIPE:timeout=20", "rpipe", "u", "p", "localhost"});
    writer.join();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(e2e::starts_with(r.reply, "553 RETR Failed. Cannot write to client. Reason: ")) << r.reply;
    EXPECT_EQ(r.out.size(), cut);
    EXPECT_TRUE(data_.compare(0, r.out.size(), r.out) == 0);
    EXPECT_FALSE(fs::exists(fifo));
}

// The other side of a pipe backup going away: the worker's write into the pipe fails
// (its first SIGPIPE is only logged) and the backup fails with the system's text.
TEST(BrokenPipeReader, PipeBackupFailsWhenItsReaderLeaves) {
    signal(SIGPIPE, SIG_IGN);
    Installation inst;
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, kStream, 0x9e11);
    const auto fifo = inst.work() / "shortpipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0660), 0);
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[65536];
        std::size_t got = 0;
        ssize_t n;
        while (fd >= 0 && got < 100000 && (n = read(fd, buf, sizeof buf)) > 0) got += static_cast<std::size_t>(n);
        if (fd >= 0) close(fd);
    });
    auto b = inst.run(kIso, {"BACKUP", "PIPE:timeout=20", "shortpipe", "u", "p", "localhost"}, data_path);
    reader.join();
    EXPECT_EQ(b.exit_code, 1) << b.err;
    EXPECT_EQ(b.reply, "553 STOR Failed. Reason: Broken pipe");
    std::string logs;
    for (auto& e : fs::directory_iterator(inst.home() / "log")) logs += e2e::slurp(e.path());
    EXPECT_NE(logs.find("signal_handler: Got signal SIGPIPE the first time."), std::string::npos);
}

// At once, inside the first block, and some blocks into the stream.
INSTANTIATE_TEST_SUITE_P(Worker, BrokenClient, ::testing::Values(0u, 100000u, 1u << 20),
                         [](const ::testing::TestParamInfo<std::size_t>& i) { return "After" + std::to_string(i.param); });

}  // namespace
