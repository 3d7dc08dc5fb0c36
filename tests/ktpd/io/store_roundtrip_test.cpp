// The writer/reader cases every store must pass, run against each row of the store
// table.
#include <gtest/gtest.h>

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

// A read error on the client's stream is a broken stream, never a short saveset.
TEST_P(StoreRoundTrip, ReadErrorOnTheClientStreamFailsTheBackup) {
    iotest::Env& env = bed_->env();
    // Reading a directory fails with EISDIR.
    env.slot->stream = std::fopen(env.lis_dir.c_str(), "r");
    ASSERT_NE(env.slot->stream, nullptr);
    const int r = ktpd_vmq_stor_i(env.slot.get(), ("SVR:info:none:1:" + bed_->medium()).c_str(), env.err.data());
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

INSTANTIATE_TEST_SUITE_P(Stores, StoreRoundTrip, ::testing::ValuesIn(iotest::stores()),
                         [](const ::testing::TestParamInfo<iotest::StoreRow>& row) { return row.param.name; });

}  // namespace
