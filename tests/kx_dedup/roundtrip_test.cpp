// Whole backups and restores through the dedup_* interface against the REST test peer.
#include "rest_server.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace kxt;

class RoundTrip : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        server.start();
        dedup_init_v4("127.0.0.1", server.port(), GetParam(), capture);
    }
    dedup_rest::RestServer server;
};

// A stream that repeats itself: zero runs, one random block many times, and a few edits.
std::vector<std::uint8_t> duplicate_heavy(std::size_t n) {
    std::vector<std::uint8_t> out(n, 0);
    auto block = random_bytes(3 << 20, 77);
    for (std::size_t off = 16 << 20; off < n; off += block.size() + (1 << 20)) {
        std::size_t k = std::min(block.size(), n - off);
        std::memcpy(out.data() + off, block.data(), k);
        if (off + 100 < n) out[off + 100] ^= 0x5a;  // a small change in each copy
    }
    return out;
}

TEST_P(RoundTrip, RandomHundredMiBRestoresIdenticallyAndSecondBackupSendsNoChunks) {
    // The kept error text changes only on a failure, and a test before this one in the
    // same process may have left one: no call here may replace it.
    const std::string kept = dedup_get_last_message();
    const auto data = random_bytes(100u << 20, 12345);
    auto first = backup("rand", data, 256 * 1024 + 17);
    ASSERT_GE(first.sid, 0) << dedup_get_last_message();
    ASSERT_EQ(first.finish, 0) << dedup_get_last_message();
    EXPECT_EQ(first.object_size, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(first.dedup_size, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(server.stats().append_bytes, data.size());

    std::vector<std::uint8_t> back;
    std::string info;
    ASSERT_TRUE(restore_all("rand", back, &info)) << dedup_get_last_message();
    EXPECT_EQ(info, "tag");
    ASSERT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);

    const auto appended = server.stats().append_bytes;
    auto second = backup("rand2", data, 1 << 20);
    ASSERT_EQ(second.finish, 0) << dedup_get_last_message();
    EXPECT_EQ(server.stats().append_bytes, appended);
    EXPECT_EQ(second.dedup_size, 0);
    EXPECT_EQ(second.object_size, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(std::string(dedup_get_last_message()), kept);
}

TEST_P(RoundTrip, DuplicateHeavyHundredMiBSendsLittleAndRestoresIdentically) {
    const auto data = duplicate_heavy(100u << 20);
    auto r = backup("dups", data, 65536 * 3 + 5, "a b/c");
    ASSERT_EQ(r.finish, 0) << dedup_get_last_message();
    EXPECT_EQ(r.object_size, static_cast<std::int64_t>(data.size()));
    EXPECT_LT(server.stats().append_bytes, 40u << 20);

    std::vector<std::uint8_t> back;
    std::string info;
    ASSERT_TRUE(restore_all("dups", back, &info, 300000)) << dedup_get_last_message();
    EXPECT_EQ(info, "a b/c");
    EXPECT_TRUE(back == data);

    const auto appended = server.stats().append_bytes;
    ASSERT_EQ(backup("dups", data, 1 << 20).finish, 0);
    EXPECT_EQ(server.stats().append_bytes, appended);
}

INSTANTIATE_TEST_SUITE_P(Transports, RoundTrip, ::testing::Values("curl", "async"));

}  // namespace
