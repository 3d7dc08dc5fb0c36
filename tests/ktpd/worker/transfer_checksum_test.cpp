// The file transfers against a pipe standing in for descriptor 3: the bytes arrive
// whole and in order, and the slot's checksum is zlib's adler32 of exactly the blocks
// handled, also when the transfer stops early. Small blocks make the block buffers wrap
// many times.
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/seams.hpp"
#include "ktpd/records/ktpd_shm.hpp"
#include "ktpd/worker/ktpd_transfer.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<char> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<char> v(n);
    for (auto& c : v) c = static_cast<char>(gen() & 0xff);
    return v;
}

unsigned long adler_of(const char* p, std::size_t n) {
    uLong a = adler32(0L, Z_NULL, 0);
    return adler32(a, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n));
}

std::vector<char> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kx_xfer_XXXXXX").string();
        dir_ = mkdtemp(tmpl.data());
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        slot_.reset(static_cast<sTHREADDATA*>(std::calloc(1, sizeof(sTHREADDATA))));
        slot_->ulKtpd_Bufsiz = 1;  // 1 KiB blocks
        slot_->llMaxObjectSize = -1;
        slot_->llMinFree = 0;
        slot_->llAvailableFree = 1LL << 50;
        err_.assign(1024, '\0');
        std::signal(SIGPIPE, SIG_IGN);  // a stopped backup leaves its feeder writing
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }

    // Runs a backup with `data` written into descriptor 3 by another thread.
    int backup(const std::vector<char>& data, const char* name) {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        std::thread feeder([&, w = p[1]] {
            std::size_t done = 0;
            while (done < data.size()) {
                ssize_t n = write(w, data.data() + done, data.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            close(w);
        });
        slot_->stream = fdopen(p[0], "rb");
        int rc = ktpd_fs_stor(slot_.get(), name, err_.data());
        feeder.join();
        std::fclose(slot_->stream);
        slot_->stream = nullptr;
        return rc;
    }

    // Runs a restore of `name`; what reached descriptor 3 in *out.
    int restore(const char* name, std::vector<char>* out) {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        std::thread drain([&, r = p[0]] {
            char buf[4096];
            ssize_t n;
            while ((n = read(r, buf, sizeof buf)) > 0) out->insert(out->end(), buf, buf + n);
            close(r);
        });
        slot_->stream = fdopen(p[1], "wb");
        int rc = ktpd_fs_retr(slot_.get(), name, err_.data());
        std::fclose(slot_->stream);
        slot_->stream = nullptr;
        drain.join();
        return rc;
    }

    fs::path dir_, old_cwd_;
    std::unique_ptr<sTHREADDATA, decltype(&std::free)> slot_{nullptr, &std::free};
    std::string err_;
};

TEST_F(Transfer, BackupAndRestoreKeepBytesAndChecksumAcrossBlockEdges) {
    // Empty, one byte, around one block, many blocks with a short last one, and enough
    // blocks to fill the block buffer's runs several times over; 3 KiB blocks fill a run
    // unevenly, so blocks read and sent together meet a run's end; 64 KiB (the default)
    // and 512 KiB (the largest) blocks read one or several blocks a call.
    struct Case {
        unsigned long kib;
        std::size_t n;
    };
    for (const Case c : {Case{1, 0}, Case{1, 1}, Case{1, 1023}, Case{1, 1024}, Case{1, 1025}, Case{1, 37 * 1024 + 7},
                         Case{1, 300 * 1024}, Case{1, 2600 * 1024 + 5}, Case{3, 2600 * 1024 + 5},
                         Case{64, 2600 * 1024 + 5}, Case{512, 2600 * 1024 + 5}}) {
        const std::size_t n = c.n;
        SCOPED_TRACE(testing::Message() << n << " bytes in blocks of " << c.kib << " KiB");
        slot_->ulKtpd_Bufsiz = c.kib;
        const auto data = random_bytes(n, static_cast<unsigned>(n));
        const unsigned long want = adler_of(data.data(), data.size());
        ASSERT_EQ(backup(data, "out.dat"), 0) << err_.c_str();
        EXPECT_EQ(static_cast<unsigned long>(slot_->lChkSum), want);
        EXPECT_EQ(slot_->sDSPerfInfo.llBytesTransferred, static_cast<int64_t>(n));
        EXPECT_EQ(slurp(dir_ / "out.dat"), data);

        slot_->lChkSum = 0;
        std::vector<char> back;
        ASSERT_EQ(restore("out.dat", &back), 0) << err_.c_str();
        EXPECT_EQ(static_cast<unsigned long>(slot_->lChkSum), want);
        EXPECT_EQ(back, data);
    }
}

TEST_F(Transfer, NullSinkChecksumsEverythingAndCountsNothing) {
    const auto data = random_bytes(200 * 1024 + 3, 7);
    ASSERT_EQ(backup(data, "NULL:2"), 0) << err_.c_str();
    EXPECT_EQ(static_cast<unsigned long>(slot_->lChkSum), adler_of(data.data(), data.size()));
    EXPECT_EQ(slot_->sDSPerfInfo.llBytesTransferred, 0);
}

TEST_F(Transfer, StoppedBackupChecksumCoversTheBlocksRead) {
    // A size limit of 0 stops the backup after its first block; the checksum covers
    // exactly that block, not the rest of the stream.
    slot_->llMaxObjectSize = 0;
    const auto data = random_bytes(64 * 1024, 3);
    EXPECT_EQ(backup(data, "out.dat"), -1);
    EXPECT_STREQ(err_.c_str(), "Write to file failed. Reason: Saveset size exited maximum allowed size  0.00 GiB");
    EXPECT_EQ(static_cast<unsigned long>(slot_->lChkSum), adler_of(data.data(), 1024));
}

TEST_F(Transfer, RefusedNameLeavesTheStartValue) {
    slot_->lChkSum = 12345;
    EXPECT_EQ(backup(random_bytes(10, 1), "../x"), -2);
    EXPECT_EQ(slot_->lChkSum, 1);  // adler32 of nothing
}

// Local files that are not plain files of their own are refused at once: a named pipe
// would stop the transfer until someone opened its other end, and a second hard link
// may lead to a file outside the work directory.
TEST_F(Transfer, PlainTransfersRefuseNamedPipesAndHardLinksAtOnce) {
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const fs::path outside = dir_.string() + "_outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep") << "keep me";
    fs::create_hard_link(outside / "keep", dir_ / "hard");
    EXPECT_EQ(backup(random_bytes(3000, 5), "fifo"), -1);
    EXPECT_STREQ(err_.c_str(), "Cannot open file for store. Reason: Not a regular file.");
    EXPECT_EQ(backup(random_bytes(3000, 5), "hard"), -1);
    EXPECT_STREQ(err_.c_str(), "Cannot open file for store. Reason: The file has further hard links.");
    std::vector<char> back;
    EXPECT_EQ(restore("fifo", &back), -1);
    EXPECT_STREQ(err_.c_str(), "Cannot open file for restore. Reason: Not a regular file.");
    EXPECT_TRUE(back.empty());
    std::ifstream in(outside / "keep");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "keep me");
    fs::remove_all(outside);
}

// A pipe backup whose reader never comes gives up within its time-out, and without one
// within the default of 900 seconds: never waits without end.
TEST_F(Transfer, PipeBackupWaitsForItsReaderOnlyWithinItsBound) {
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    for (auto [timeout, bound_ms] : {std::pair{5, 5000}, std::pair{0, 900000}, std::pair{-1, 900000}}) {
        SCOPED_TRACE(timeout);
        kx::FakeClock clock;
        EXPECT_EQ(ktpd_pipe_stor(slot_.get(), "fifo", timeout, err_.data()), -1);
        EXPECT_STREQ(err_.c_str(), "Pipe connection timeout");
        EXPECT_EQ(clock.slept_ms(), bound_ms);
    }
}

}  // namespace
