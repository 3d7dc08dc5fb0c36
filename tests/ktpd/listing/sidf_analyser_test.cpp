/*
 * Feeds generated SIDF index records to the analyser and checks the listing text, the item table
 * and the captured trailer bytes. The fixture holds one AnaState, which carries a half-read record
 * from one chunk to the next, so it is reset around each test and before each new pass over the
 * same stream. Expected offsets come from the positions at which the records were appended.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "ktpd/listing/sidfana_func.hpp"
#include "ana_test_util.hpp"
#include "sidf_gen.hpp"
#include "ktpd/listing/lis_file.hpp"

using namespace sidfgen;

namespace {

class SidfAnalyser : public ::testing::Test {
protected:
    AnaState ana;  // the state the analysers share, as a transfer holds it
    LisItems& gsta_Items = ana.items;  // its item table
    void SetUp() override { ana_reset_process(ana, '0'); }
    void TearDown() override { ana_reset_process(ana, '0'); }
    void feed(const std::string& data, const std::vector<int>& sizes) {
        for_each_chunk(data, sizes, [this](char* chunk, int n, size_t) {
            // Each chunk must return 0, also in the test with damaged records.
            EXPECT_EQ(0, sidf_analyze_buffer(ana, chunk, n, nullptr, nullptr));
        });
    }
};

TEST_F(SidfAnalyser, RecordsAreListedOnceWhateverTheChunking) {
    std::vector<size_t> at;
    std::string s;
    // The position is noted before the record is appended, so at[i] is the start of record i and
    // also the end of record i - 1: "/VOL:dir" takes 61 bytes, hence n(1) is 61.
    auto add = [&](const std::string& r) {
        at.push_back(s.size());
        s += r;
    };
    add(record(true, "/VOL:dir", 0, ""));
    add(record(false, "a.txt", 0, std::string(100, 'A'), {std::string(50, 'x'), std::string(3, 'y')}));
    add(record(true, "VOL:dir:sub", 1, "D"));
    add(record(false, "b", 0x101, std::string(7, 'B')));
    // This name is listed from its last part to its first, and the escaped dot stays inside
    // "Org.Inc" instead of splitting it.
    add(record(false, "CN=Admin.O=Org\\.Inc", 0xFFFFFFFC, ""));
    at.push_back(s.size());
    s += kMarker + std::string(8, '\0');
    const std::string t = "2020-01-02 03:04:06 2020-01-02 03:04:06 0 ";
    auto n = [&](int i) { return std::to_string(at[static_cast<size_t>(i)]); };
    // Names of files appear under the directory record before them. The last line has a start but
    // no end offset.
    const std::string expect = "\n\"VOL:/dir/\" d " + t + n(0) + " " + n(1) + "\n\"VOL:/dir/a.txt\" f " + t + n(1) +
                               " " + n(2) + "\n\"VOL:/dir/sub/\" d " + t + n(2) + " " + n(3) +
                               "\n\"VOL:/dir/sub/b\" f " + t + n(3) + " " + n(4) + "\n\"O=Org.Inc/CN=Admin\" f " + t +
                               n(4);
    // One-byte chunks split every field of a record; 16 is exactly the length of the fixed part.
    for (const auto& sizes : std::vector<std::vector<int>>{{1 << 20}, {1}, {7, 13}, {16, 8, 100}}) {
        SCOPED_TRACE(sizes[0]);
        ana_reset_process(ana, '0');
        ListingCapture lis(ana);
        feed(s, sizes);
        EXPECT_EQ(expect, lis.text());
        EXPECT_EQ(2, ana.stream.gui_number_of_dirs);
        EXPECT_EQ(3, ana.stream.gui_number_of_files);
    }
}

TEST_F(SidfAnalyser, TrailerCaptureAndItemTable) {
    ana_reset_process(ana, '6');
    ana.saveset.gi_gen_trl_flag = 1;
    std::string s = record(true, "/V:d", 0, "") + record(false, "f", 0, "zz");
    feed(s, {1000});
    EXPECT_EQ(2, ana.saveset.gi_gen_trl_flag);
    EXPECT_EQ(8, ana.saveset.gi_gen_trl_len);
    EXPECT_EQ(kMarker, std::string(ana.saveset.gc_gen_trl_sbuffer, 8));
    ASSERT_STREQ("\"V:/d/\" d", gsta_Items[0].szItemName);
    ASSERT_STREQ("\"V:/d/f\" f", gsta_Items[1].szItemName);
    // The second item starts where the directory record ends, at byte 57.
    EXPECT_STREQ(std::to_string(record(true, "/V:d", 0, "").size()).c_str(), gsta_Items[1].ciRawOffset);
    EXPECT_EQ(kItemEnd, gsta_Items[2].nBlkOffset);
}

TEST_F(SidfAnalyser, DamagedRecordsStayInBounds) {
    ListingCapture lis(ana);
    // Key and position counts reaching past the name section, a name without NUL,
    // a huge data size: nothing is read outside the record, nothing crashes.
    std::string bad1 = record(false, "x", 0, "", {}, 250, 200);
    // Bytes 14 and 15 hold the name section's length, low byte first. It now says 20, while the
    // key count of 250 and position count of 200 inside still claim far more.
    bad1[14] = 20;  // name section cut short
    bad1[15] = 0;
    std::string bad2 = record(false, std::string(300, 'n'), 0, "");
    bad2.pop_back();  // no NUL
    // The length is rewritten to match the shortened record: 352 - 16 = 336, stored as 0x50 and
    // 0x01.
    bad2[14] = static_cast<char>((bad2.size() - 16) & 0xFF);
    bad2[15] = static_cast<char>((bad2.size() - 16) >> 8);
    std::string s = record(true, "/V:d", 0, "") + bad1.substr(0, 16 + 20) + kMarker + std::string(8, '\0') + bad2 +
                    kMarker + std::string(8, '\0') + kMarker + "\1\0\xff\xff\xff\x7f\4\0" + std::string(64, 'q');
    feed(s, {5, 4096});
    EXPECT_LE(ana.stream.gi_internal_offset, 65551);
    EXPECT_GE(split_lines(lis.text()).size(), 1u);
}

}  // namespace
