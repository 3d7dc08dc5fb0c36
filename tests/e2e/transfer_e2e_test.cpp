// BACKUP and RESTORE of plain files, the null sink and named pipes through the real
// worker, and the paths it must refuse.
#include <fcntl.h>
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

TEST(WorkerTransfer, HundredMiBFileBackupAndRestoreAreIdentical) {
    Installation inst;
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 100u << 20, 0x5eed1234);
    const std::string data = e2e::slurp(data_path);
    const unsigned long sum = e2e::adler_of(data);

    auto b = inst.run(kIso, {"BACKUP", ".", "big.dat", "backup", "backup", "localhost"}, data_path);
    ASSERT_EQ(b.exit_code, 0) << b.err.substr(b.err.size() > 2000 ? b.err.size() - 2000 : 0);
    EXPECT_EQ(b.reply, "OK");
    EXPECT_EQ(b.checksum, sum);
    EXPECT_TRUE(e2e::slurp(inst.work() / "big.dat") == data);

    auto r = inst.run(kIso, {"RESTORE", ".", "big.dat", "backup", "backup", "localhost"});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.reply, "OK");
    EXPECT_EQ(r.checksum, sum);
    EXPECT_EQ(r.out.size(), data.size());
    EXPECT_TRUE(r.out == data);
}

TEST(WorkerTransfer, EmptyStreamAndSubdirectoryWithWritePrefix) {
    Installation inst;
    fs::create_directories(inst.work() / "dir");
    auto b = inst.run(kIso, {"BACKUP", ".", "write///dir/empty", "u", "p", "localhost"});
    ASSERT_EQ(b.exit_code, 0) << b.err;
    ASSERT_TRUE(fs::exists(inst.work() / "dir/empty"));
    EXPECT_EQ(fs::file_size(inst.work() / "dir/empty"), 0u);
    EXPECT_EQ(b.checksum, 1u);  // adler32 of nothing
}

TEST(WorkerTransfer, NullSinkCountsTheStreamAndStoresNothing) {
    Installation inst;
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 3u << 20, 7);
    auto before = std::distance(fs::directory_iterator(inst.work()), fs::directory_iterator());
    auto b = inst.run(kIso, {"BACKUP", ".", "NULL:256", "u", "p", "localhost"}, data_path);
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(b.reply, "OK");
    EXPECT_EQ(b.checksum, e2e::adler_of(e2e::slurp(data_path)));
    EXPECT_EQ(std::distance(fs::directory_iterator(inst.work()), fs::directory_iterator()), before);
    // A RESTORE naming the null sink becomes a null backup and reads nothing.
    auto r = inst.run(kIso, {"RESTORE", ".", "NULL_x", "u", "p", "localhost"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.reply, "OK");
}

TEST(WorkerTransfer, NamedPipeBackupFeedsAReader) {
    Installation inst;
    const auto fifo = inst.work() / "fifo1";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0660), 0);
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 2u << 20, 11);
    std::string got;
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
        close(fd);
    });
    auto b = inst.run(kIso, {"BACKUP", "PIPE:timeout=20", "fifo1", "u", "p", "localhost"}, data_path);
    reader.join();
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(b.reply, "OK");
    EXPECT_TRUE(got == e2e::slurp(data_path));
}

TEST(WorkerTransfer, NamedPipeRestorePassesOnAWriter) {
    Installation inst;
    const auto fifo = inst.work() / "rpipe";
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 1u << 20, 13);
    const std::string data = e2e::slurp(data_path);
    std::thread writer([&] { e2e::feed_fifo(fifo, data); });
    auto r = inst.run(kIso, {"RESTORE", "PIPE:timeout=20", "rpipe", "u", "p", "localhost"});
    writer.join();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out == data);
    EXPECT_EQ(r.checksum, e2e::adler_of(data));
    EXPECT_FALSE(fs::exists(fifo));  // the worker's pipe is gone afterwards
}

TEST(WorkerTransfer, PipeRestoreWithoutWriterTimesOut) {
    Installation inst;
    auto r = inst.run(kIso, {"RESTORE", "PIPE:timeout=1", "lonely", "u", "p", "localhost"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.reply, "553 RETR Failed. Pipe connection timeout");
    EXPECT_FALSE(fs::exists(inst.work() / "lonely"));
}

// Names that must never reach outside the work directory.
struct Attack {
    const char* name;
    const char* cmd;
    const char* cwd;
    const char* target;
    const char* reply_prefix;
};

class PathAttack : public ::testing::TestWithParam<Attack> {};

TEST_P(PathAttack, RefusedAndNothingOutsideTouched) {
    const Attack& a = GetParam();
    Installation inst;
    const auto outside = inst.scratch() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "secret") << "keep me";
    fs::create_symlink(outside, inst.work() / "link");
    fs::create_symlink(outside / "secret", inst.work() / "leaf");
    std::ofstream(inst.work() / "regular") << "plain file";
    fs::create_hard_link(outside / "secret", inst.work() / "hard");
    ASSERT_EQ(mkfifo((inst.work() / "fifo").c_str(), 0660), 0);
    std::string target = a.target;
    auto pos = target.find("@OUT@");
    if (pos != std::string::npos) target.replace(pos, 5, outside.string());
    const auto input = inst.scratch() / "in";
    std::ofstream(input) << "attack bytes";
    auto r = inst.run(kIso, {a.cmd, a.cwd, target, "u", "p", "localhost"}, input);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.reply.rfind(a.reply_prefix, 0), 0u) << r.reply;
    EXPECT_EQ(r.out.find("keep me"), std::string::npos);
    EXPECT_EQ(e2e::slurp(outside / "secret"), "keep me");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_EQ(e2e::slurp(inst.work() / "regular"), "plain file");
    EXPECT_FALSE(fs::exists(inst.scratch() / "home/work/escaped"));
}

const std::string kLong = std::string(300, 'a') + "/../../escaped";

INSTANTIATE_TEST_SUITE_P(
    Worker, PathAttack,
    ::testing::Values(
        Attack{"DotDot", "BACKUP", ".", "../escaped", "553 STOR Failed. VMQ user is not allowed to save on this directory"},
        Attack{"LongDotDot", "BACKUP", ".", kLong.c_str(), "553 STOR Failed. VMQ user is not allowed to save"},
        Attack{"Colon", "BACKUP", ".", "a:b", "553 STOR Failed. VMQ user is not allowed to save"},
        Attack{"Absolute", "BACKUP", ".", "@OUT@/new", "553 STOR Failed. Cannot open file for store."},
        Attack{"ThroughDirLink", "BACKUP", ".", "link/new", "553 STOR Failed. VMQ user is not allowed to save"},
        Attack{"OntoLeafLink", "BACKUP", ".", "leaf", "553 STOR Failed. Cannot open file for store."},
        Attack{"RestoreDotDot", "RESTORE", ".", "../outside/secret", "553 RETR Failed. VMQ user is not allowed"},
        Attack{"RestoreThroughLink", "RESTORE", ".", "link/secret", "553 RETR Failed. Cannot open file for restore. Reason: File"},
        Attack{"RestoreLeafLink", "RESTORE", ".", "leaf", "553 RETR Failed. Cannot open file for restore. Reason: File"},
        Attack{"RegularFileAsPipe", "BACKUP", "PIPE:timeout=1", "regular", "553 STOR Failed. Cannot open pipe for store."},
        Attack{"PipeThroughLink", "BACKUP", "PIPE:timeout=1", "link/secret", "553 STOR Failed. Cannot open pipe for store."},
        Attack{"RestorePipeOverFile", "RESTORE", "PIPE:timeout=1", "regular", "553 RETR Failed. Cannot create pipe"},
        Attack{"RestorePipeOutside", "RESTORE", "PIPE:timeout=1", "@OUT@/secret", "553 RETR Failed. Cannot create pipe"},
        Attack{"OntoHardLink", "BACKUP", ".", "hard",
               "553 STOR Failed. Cannot open file for store. Reason: The file has further hard links."},
        Attack{"RestoreOfHardLink", "RESTORE", ".", "hard",
               "553 RETR Failed. Cannot open file for restore. Reason: The file has further hard links."},
        Attack{"PlainBackupIntoPipe", "BACKUP", ".", "fifo",
               "553 STOR Failed. Cannot open file for store. Reason: Not a regular file."},
        Attack{"PlainRestoreOfPipe", "RESTORE", ".", "fifo",
               "553 RETR Failed. Cannot open file for restore. Reason: Not a regular file."}),
    [](const ::testing::TestParamInfo<Attack>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

TEST(WorkerTransferSegments, CounterInAnExtensionSegmentUsesItsSlot) {
    Installation inst;
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 1u << 20, 21);
    auto b = inst.run({"--isolate", "--counter", "1021"}, {"BACKUP", ".", "seg1", "backup", "backup", "localhost"},
                      data_path);
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(b.reply, "OK");
    EXPECT_EQ(b.checksum, e2e::adler_of(e2e::slurp(data_path)));
}

}  // namespace
