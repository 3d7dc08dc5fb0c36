/*
 * Builds small SIDF streams byte by byte, pushes them through the analyser and compares the
 * listing, the counters and the item table it leaves in globals. A helper lays out records, and
 * the fixture's feed cuts the stream into pieces of chosen sizes. Since the analyser keeps its
 * state in globals between calls, the fixture resets it before and after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysers/ana_state.hpp"
#include "analysers/sidfana_func.hpp"
#include "ana_test_util.hpp"
#include "vmq/lis_file.hpp"

namespace {

// Gives the low n bytes of v, lowest first: le(300, 2) is 0x2c 0x01. n must not exceed 8, as a
// shift by 64 or more is undefined.
std::string le(uint64_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// MS-DOS date and time of 2020-01-02 03:04:06.
const uint32_t kDos = (40u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 3u;
// The length is spelled out because the bytes start with NUL; without it the string would be
// empty.
const std::string kMarker("\0\0\xff\xff\xff\xff\0\0", 8);

// One index record as the format lays it out: fixed part, name section, data, and
// optional further sections.
std::string record(bool dir, const std::string& name, uint32_t ns_type, const std::string& data,
                   const std::vector<std::string>& sections = {}, int key = 3, int count = 2) {
    // Without the name, the name section takes 37 bytes at the default key and count, so
    // record(true, "/V:d", 0, "") is 16 + 37 + 4 = 57 bytes.
    std::string names;
    names += le(0, 2) + le(0, 2) + le(1, 1) + le(static_cast<uint64_t>(key), 1) + std::string(static_cast<size_t>(key), 'k');
    names += le(ns_type, 4) + le(0, 4) + le(static_cast<uint64_t>(count), 1) + std::string(4u * static_cast<size_t>(count), 'p');
    // The stored length leaves out the closing NUL.
    names += le(name.size(), 2) + name + '\0';
    const std::string name_section = le(kDos, 4) + le(kDos, 4) + names;
    std::string r = kMarker + le(dir ? 1 : 0, 1) + le(0, 1) + le(data.size(), 4) + le(name_section.size(), 2) +
                    name_section + data;
    // The first two bytes of a section count as its name part and the rest as data, so 50 bytes
    // are announced as 48 + 2. A section therefore needs at least two bytes.
    for (const auto& s : sections) r += le(0, 1) + le(0, 1) + le(s.size() - 2, 4) + le(2, 2) + s;
    return r;
}

class SidfAnalyser : public ::testing::Test {
protected:
    void SetUp() override { ana_reset_process('0'); }
    void TearDown() override { ana_reset_process('0'); }
    // Uses the sizes in turn, over and over, until the stream ends. The list must not be empty and
    // its sizes must be positive, or the loop could not advance. Each piece is a fresh copy that
    // dies after the call.
    void feed(const std::string& data, const std::vector<int>& sizes) {
        size_t at = 0, k = 0;
        while (at < data.size()) {
            const size_t n = std::min<size_t>(static_cast<size_t>(sizes[k++ % sizes.size()]), data.size() - at);
            std::string chunk = data.substr(at, n);
            EXPECT_EQ(0, sidf_analyze_buffer(chunk.data(), static_cast<int>(n), nullptr, nullptr));
            at += n;
        }
    }
};

TEST_F(SidfAnalyser, RecordsAreListedOnceWhateverTheChunking) {
    std::vector<size_t> at;
    std::string s;
    auto add = [&](const std::string& r) {
        at.push_back(s.size());
        s += r;
    };
    add(record(true, "/VOL:dir", 0, ""));
    add(record(false, "a.txt", 0, std::string(100, 'A'), {std::string(50, 'x'), std::string(3, 'y')}));
    add(record(true, "VOL:dir:sub", 1, "D"));
    add(record(false, "b", 0x101, std::string(7, 'B')));
    // The escaped dot belongs to the value, so the name splits into two parts only; the listing
    // shows them in reverse order.
    add(record(false, "CN=Admin.O=Org\\.Inc", 0xFFFFFFFC, ""));
    at.push_back(s.size());
    s += kMarker + std::string(8, '\0');
    const std::string t = "2020-01-02 03:04:06 2020-01-02 03:04:06 0 ";
    auto n = [&](int i) { return std::to_string(at[static_cast<size_t>(i)]); };
    // Each line ends with the start of the next record, while the last line still has no end
    // offset. The bare names a.txt and b are listed under the directory that came before them.
    const std::string expect = "\n\"VOL:/dir/\" d " + t + n(0) + " " + n(1) + "\n\"VOL:/dir/a.txt\" f " + t + n(1) +
                               " " + n(2) + "\n\"VOL:/dir/sub/\" d " + t + n(2) + " " + n(3) +
                               "\n\"VOL:/dir/sub/b\" f " + t + n(3) + " " + n(4) + "\n\"O=Org.Inc/CN=Admin\" f " + t +
                               n(4);
    // One call for all, single bytes, and mixes that cut through the fields.
    for (const auto& sizes : std::vector<std::vector<int>>{{1 << 20}, {1}, {7, 13}, {16, 8, 100}}) {
        SCOPED_TRACE(sizes[0]);
        ana_reset_process('0');
        ListingCapture lis;
        feed(s, sizes);
        EXPECT_EQ(expect, lis.text());
        EXPECT_EQ(2, gui_number_of_dirs);
        EXPECT_EQ(3, gui_number_of_files);
    }
}

TEST_F(SidfAnalyser, TrailerCaptureAndItemTable) {
    ana_reset_process('6');
    gi_gen_trl_flag = 1;
    std::string s = record(true, "/V:d", 0, "") + record(false, "f", 0, "zz");
    feed(s, {1000});
    EXPECT_EQ(2, gi_gen_trl_flag);
    EXPECT_EQ(8, gi_gen_trl_len);
    EXPECT_EQ(kMarker, std::string(gc_gen_trl_sbuffer, 8));
    ASSERT_STREQ("\"V:/d/\" d", gsta_Items[0].szItemName);
    ASSERT_STREQ("\"V:/d/f\" f", gsta_Items[1].szItemName);
    // The second item starts where the first record ends, at 57, kept as text.
    EXPECT_STREQ(std::to_string(record(true, "/V:d", 0, "").size()).c_str(), gsta_Items[1].ciRawOffset);
    EXPECT_EQ(kItemEnd, gsta_Items[2].nBlkOffset);
}

TEST_F(SidfAnalyser, DamagedRecordsStayInBounds) {
    ListingCapture lis;
    // Key and position counts reaching past the name section, a name without NUL,
    // a huge data size: nothing is read outside the record, nothing crashes.
    std::string bad1 = record(false, "x", 0, "", {}, 250, 200);
    // With 20 bytes left, the key length 250 at byte 13 of the section is followed by only 6
    // bytes.
    bad1[14] = 20;  // name section cut short
    bad1[15] = 0;
    std::string bad2 = record(false, std::string(300, 'n'), 0, "");
    bad2.pop_back();  // no NUL
    // The length is set again to fit the missing NUL: 37 + 300 - 1 = 336, written as 0x50 0x01.
    bad2[14] = static_cast<char>((bad2.size() - 16) & 0xFF);
    bad2[15] = static_cast<char>((bad2.size() - 16) >> 8);
    std::string s = record(true, "/V:d", 0, "") + bad1.substr(0, 16 + 20) + kMarker + std::string(8, '\0') + bad2 +
                    kMarker + std::string(8, '\0') + kMarker + "\1\0\xff\xff\xff\x7f\4\0" + std::string(64, 'q');
    feed(s, {5, 4096});
    EXPECT_LE(gi_internal_offset, 65551);
    EXPECT_GE(split_lines(lis.text()).size(), 1u);
}

}  // namespace
