// The writer/reader cases every store must pass, run against each row of the store
// table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "store_backends.hpp"

namespace {

using iotest::StoreBed;

class StoreRoundTrip : public ::testing::TestWithParam<iotest::StoreRow> {
protected:
    void SetUp() override { bed_ = GetParam().make(); }
    std::unique_ptr<StoreBed> bed_;
};

// Streams ending on and around the store's block edges keep every byte, and the
// checksum is the stream's in both directions.
TEST_P(StoreRoundTrip, StreamsOfEveryLengthComeBackIdentical) {
    int n = 0;
    for (size_t size : bed_->edge_sizes()) {
        SCOPED_TRACE(size);
        bed_->next_saveset();
        iotest::Env& env = bed_->env();
        const std::string name = "SVE" + std::to_string(n);
        std::string data = iotest::random_bytes(size, 40 + static_cast<uint64_t>(n++));
        // Padding after a stream ending in 0 differs; that has a case of its own.
        if (bed_->pads_blocks() && !data.empty() && data.back() == 0) data.back() = 1;
        ASSERT_EQ(env.backup(name + ":info:none:1:" + bed_->medium(), data), 0) << env.error();
        EXPECT_EQ(static_cast<unsigned long>(env.slot->lChkSum), iotest::adler(data));
        bed_->expect_stored(name, data);
        env.slot->lChkSum = 0;
        std::string out;
        ASSERT_EQ(env.restore(name + ":0:0:" + bed_->restore_medium() + ":1:none", &out), 0) << env.error();
        EXPECT_TRUE(iotest::same_bytes(out, data));
        EXPECT_EQ(static_cast<unsigned long>(env.slot->lChkSum), iotest::adler(data));
    }
}

// A client whose data arrives in uneven pieces, now a byte, now several blocks at once:
// the store keeps the stream as sent, and its checksum and restore are the stream's.
TEST_P(StoreRoundTrip, DataArrivingInUnevenPiecesIsStoredAsSent) {
    iotest::Env& env = bed_->env();
    const size_t F = bed_->payload();
    std::string data = iotest::random_bytes(17 * F + 5, 77);
    if (bed_->pads_blocks()) data.back() = 1;
    ASSERT_EQ(env.backup("SVU:info:none:1:" + bed_->medium(), data, false, {1, 3 * F + 7, F - 1, 100, 5 * F, F + 1}), 0)
        << env.error();
    EXPECT_EQ(static_cast<unsigned long>(env.slot->lChkSum), iotest::adler(data));
    bed_->expect_stored("SVU", data);
    std::string out;
    ASSERT_EQ(env.restore("SVU:0:0:" + bed_->restore_medium() + ":1:none", &out), 0) << env.error();
    EXPECT_TRUE(iotest::same_bytes(out, data));
}

// A read error on the client's stream is a broken stream, never a short saveset.
TEST_P(StoreRoundTrip, ReadErrorOnTheClientStreamFailsTheBackup) {
    iotest::Env& env = bed_->env();
    // Reading a directory fails with EISDIR.
    env.slot->stream = std::fopen(env.lis_dir.c_str(), "r");
    ASSERT_NE(env.slot->stream, nullptr);
    const int r = ktpd_vmq_stor_i(*env.ctx, env.slot.get(), ("SVR:info:none:1:" + bed_->medium()).c_str(), env.err.data());
    std::fclose(env.slot->stream);
    env.slot->stream = nullptr;
    EXPECT_EQ(r, -1);
    EXPECT_NE(std::string(env.error()), "");
    if (const char* text = bed_->read_error_text()) {
        EXPECT_STREQ(env.error(), text);
    }
    // The media server keeps the failed saveset, whose listing says it failed; a data
    // store keeps neither a saveset nor a listing of a failed backup.
    if (std::string(GetParam().name) == "MediaServer") {
        EXPECT_NE(env.lis("SVR", ".lis").find(", Error: "), std::string::npos);
    } else {
        EXPECT_FALSE(std::filesystem::exists(env.lis_dir + "SVR.lis"));
        EXPECT_FALSE(std::filesystem::exists(env.lis_dir + ".part-SVR.lis"));
    }
}

// What the next restore of a name returns after a backup of it failed: the saveset an
// earlier backup completed, whole; on the media server, which keeps the failed saveset
// on its medium, the failed attempt's listing records the failure under its work name.
void expect_earlier_saveset_kept(StoreBed& bed, const std::string& name, const std::string& earlier) {
    bed.next_process();
    iotest::Env& env = bed.env();
    if (bed.keeps_failed_savesets()) {
        // The failed attempt's listing stands beside the earlier one, under its work name.
        EXPECT_NE(env.lis(".part-" + name, ".lis").find(", Error: "), std::string::npos)
            << env.lis(".part-" + name, ".lis");
        EXPECT_EQ(env.lis(name, ".lis").find(", Error: "), std::string::npos) << env.lis(name, ".lis");
    }
    std::string out;
    const int r = env.restore(name + ":0:0:" + bed.restore_medium() + ":1:none", &out);
    if (r != 0 && !bed.finds_by_name()) {
        // The double holds only the failed saveset: the earlier listing refuses its bytes.
        EXPECT_NE(std::string(env.error()).find("[" + name + "]"), std::string::npos) << env.error();
        return;
    }
    ASSERT_EQ(r, 0) << env.error();
    EXPECT_TRUE(iotest::same_bytes(out, earlier));
}

// A name no backup wrote: the restore fails with a reason and the client gets nothing.
TEST_P(StoreRoundTrip, MissingSavesetFailsTheRestore) {
    if (!bed_->finds_by_name()) GTEST_SKIP() << "the double serves its one saveset under any name";
    iotest::Env& env = bed_->env();
    ASSERT_EQ(env.backup("SVM1:info:none:1:" + bed_->medium(), iotest::random_bytes(1000, 60)), 0) << env.error();
    std::string out;
    EXPECT_NE(env.restore("SVM2:0:0:" + bed_->restore_medium() + ":1:none", &out), 0);
    EXPECT_NE(std::string(env.error()), "");
    EXPECT_EQ(out.size(), 0u);
}

// Ranges restored by offset and length: the reader seeks to the block of the offset
// and gives exactly the range, whichever block edges it crosses.
TEST_P(StoreRoundTrip, PartialRestoreWithASeekGivesExactlyTheRange) {
    iotest::Env& env = bed_->env();
    const size_t F = bed_->payload();
    std::string data = iotest::random_bytes(20 * F, 61);
    if (data.back() == 0) data.back() = 1;
    ASSERT_EQ(env.backup("SVP:info:none:1:" + bed_->medium(), data), 0) << env.error();
    const size_t ranges[][2] = {{0, 10}, {F - 1, 2}, {5 * F + 3, 4 * F}, {19 * F, F}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(std::to_string(r[0]) + "+" + std::to_string(r[1]));
        std::string out;
        const std::string arg = "SVP:" + std::to_string(r[0]) + ":f:" + bed_->restore_medium() + ":1:none::" +
                                std::to_string(r[1]);
        ASSERT_EQ(env.restore(arg, &out), 0) << env.error();
        EXPECT_TRUE(iotest::same_bytes(out, data.substr(r[0], r[1])));
    }
}

// A backup whose close fails has failed; the name keeps what an earlier backup left.
// The media-server double keeps what was written whatever its close answers: read back,
// its stream is the new saveset's, which the next restore completes and returns whole.
TEST_P(StoreRoundTrip, FailingCloseLeavesTheEarlierSaveset) {
    iotest::Env& env = bed_->env();
    const std::string first = iotest::random_bytes(3 * bed_->payload() + 17, 62);
    ASSERT_EQ(env.backup("SVC:info:none:1:" + bed_->medium(), first), 0) << env.error();
    bed_->fail_close();
    const std::string second = iotest::random_bytes(5 * bed_->payload(), 63);
    EXPECT_EQ(env.backup("SVC:info:none:1:" + bed_->medium(), second), -1);
    EXPECT_NE(std::string(env.error()), "");
    if (!bed_->finds_by_name()) {
        bed_->next_process();
        EXPECT_NE(env.lis(".part-SVC", ".lis").find(", Error: "), std::string::npos) << env.lis(".part-SVC", ".lis");
        std::string out;
        ASSERT_EQ(env.restore("SVC:0:0:" + bed_->restore_medium() + ":1:none", &out), 0) << env.error();
        EXPECT_TRUE(iotest::same_bytes(out, second));
        EXPECT_EQ(env.lis("SVC", ".lis").find(", Error: "), std::string::npos) << env.lis("SVC", ".lis");
        return;
    }
    expect_earlier_saveset_kept(*bed_, "SVC", first);
}

// A backup aborted while it writes fails, leaves nothing of its own restorable, and
// the name keeps what an earlier backup left.
TEST_P(StoreRoundTrip, AbortedBackupLeavesNothingRestorable) {
    iotest::Env& env = bed_->env();
    const std::string first = iotest::random_bytes(2 * bed_->payload() + 5, 64);
    ASSERT_EQ(env.backup("SVA:info:none:1:" + bed_->medium(), first), 0) << env.error();
    bed_->abort_at_block(3);
    EXPECT_EQ(env.backup("SVA:info:none:1:" + bed_->medium(), iotest::random_bytes(10 * bed_->payload(), 65)), -1);
    const std::string e = env.error();
    EXPECT_NE(e.find("Operation aborted"), std::string::npos) << e;
    expect_earlier_saveset_kept(*bed_, "SVA", first);
}

// A second backup of a name while one runs (another worker holds the name's lock) is
// refused before it writes anything; the saveset of the name stays as it was.
TEST_P(StoreRoundTrip, NameClashRefusesTheSecondBackup) {
    iotest::Env& env = bed_->env();
    const std::string first = iotest::random_bytes(2 * bed_->payload() + 9, 66);
    ASSERT_EQ(env.backup("SVN:info:none:1:" + bed_->medium(), first), 0) << env.error();
    std::string dir = env.ds.cfg.work_dir;
    if (std::filesystem::is_directory(dir + "/ktpd")) dir += "/ktpd";
    const int fd = ::open((dir + "/.lock-SVN").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0660);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(env.backup("SVN:info:none:1:" + bed_->medium(), iotest::random_bytes(4 * bed_->payload(), 67)), -1);
    EXPECT_NE(std::string(env.error()).find("Saveset [SVN] is being written by another backup"), std::string::npos)
        << env.error();
    ::close(fd);
    bed_->next_process();
    std::string out;
    ASSERT_EQ(env.restore("SVN:0:0:" + bed_->restore_medium() + ":1:none", &out), 0) << env.error();
    EXPECT_TRUE(iotest::same_bytes(out, first));
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreRoundTrip, ::testing::ValuesIn(iotest::stores()),
                         [](const ::testing::TestParamInfo<iotest::StoreRow>& row) { return row.param.name; });

}  // namespace
