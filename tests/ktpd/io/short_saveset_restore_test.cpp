// Selective restores from savesets whose last block is also their first: the one short
// block ends the saveset, and the ranges in it come back whole.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store_backends.hpp"

namespace {

TEST(ShortSavesetRestore, RangesOfTheOnlyBlockComeBack) {
    struct Range {
        size_t start, end;
    };
    const Range ranges[] = {{0, 1}, {10, 20}, {100, 2999}, {0, 3000}};
    for (bool media_server : {true, false}) {
        SCOPED_TRACE(media_server ? "media server" : "disk store");
        std::unique_ptr<iotest::StoreBed> bed;
        if (media_server)
            bed = std::make_unique<iotest::MediaServerBed>();
        else
            bed = std::make_unique<iotest::DiskStoreBed>();
        iotest::Env& env = bed->env();
        const std::string data = iotest::random_bytes(3000, 31);
        ASSERT_EQ(env.backup("SHORT:info:none:1:" + bed->medium(), data), 0) << env.error();
        for (const Range& r : ranges) {
            SCOPED_TRACE(r.start);
            kxtest::write_file(env.lis_dir + "SHORT.sel", "h\n\"/x\" f 1 " + std::to_string(r.start) + " " +
                                                               std::to_string(r.end) + "\n");
            std::string out;
            ASSERT_EQ(env.restore("SHORT:0:s:" + bed->restore_medium() + ":1:none", &out), 0) << env.error();
            EXPECT_TRUE(iotest::same_bytes(out, data.substr(r.start, r.end - r.start)));
        }
    }
}

}  // namespace
