// What a RESTORE asks for, through frontend_sim and the real worker, on the disk store
// and on the Thrift deduplication server (started as the README starts it): every bad
// or edge argument and selection either gives exactly the bytes of its range, or is
// refused with a reason and sends none. Random valid selections give exactly the bytes
// of their ranges.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using e2e::tail;

namespace {

const std::vector<std::string> kIso = {"--isolate", "--dns-auth", "0"};
// The media server's simulator is reached through this test's private IPC namespace.
const std::vector<std::string> kShared = {"--dns-auth", "0"};
constexpr size_t kSize = 1u << 20;  // the saveset: 1 MiB of random bytes
constexpr size_t kF = 65472;        // payload bytes of a data-store block
const std::string kName = "RQ";

struct Range {
    size_t start, end;
};

enum class Store { Disk, Thrift, MediaServer };

class RestoreRequest : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override {
        e2e::quiet_logs(inst_);
        fs::create_directories(inst_.home() / "storage/disk1/DISK-/DISK-00001");
        device_ = "VMQ:DS@disk1";
        if (GetParam() == Store::Thrift) {
            server_ = std::make_unique<e2e::PeerProcess>(std::vector<std::string>{DEDUP_SERVER, "--port", "0"});
            const std::string port = server_->read_port();
            ASSERT_FALSE(port.empty());
            device_ = "VMQ:DS@127.0.0.1+" + port;
        }
        if (GetParam() == Store::MediaServer) {
            if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC and mount namespace (root)";
            // A new segment every 8 blocks: the saveset lies in three segments.
            vmq_ = std::make_unique<e2e::VmqSim>(inst_, std::vector<std::string>{"--fault", "segment_blocks=8"});
            ASSERT_TRUE(vmq_->ready());
            device_ = "VMQ:vmq1:SHARE:64";
            label_ = "VOL00001";
            opts_ = &kShared;
        }
        e2e::write_random(inst_.scratch() / "data", kSize, 0x7E57);
        data_ = e2e::slurp(inst_.scratch() / "data");
        ASSERT_NO_FATAL_FAILURE(backup(kName, "none"));
    }
    void backup(const std::string& name, const std::string& interpreter) const {
        auto b = inst_.run(*opts_, {"BACKUP", device_, name + ":info:" + interpreter + ":1:" + label_, "backup", "backup",
                                    "localhost"},
                           inst_.scratch() / "data");
        ASSERT_EQ(b.reply, "OK") << tail(b.err);
    }
    e2e::FeResult restore(const std::string& arg) const {
        return inst_.run(*opts_, {"RESTORE", device_, arg, "backup", "backup", "localhost"});
    }
    e2e::FeResult select(const std::vector<std::string>& lines, const std::string& name = kName,
                         const std::string& interpreter = "none") const {
        std::string sel = "selection\n";
        for (const std::string& l : lines) sel += l + "\n";
        std::ofstream(inst_.home() / ("lis/" + name + ".sel"), std::ios::trunc) << sel;
        return restore(name + ":0:s:" + label_ + ":1:" + interpreter);
    }
    std::string bytes_of(const std::vector<Range>& ranges) const {
        std::string out;
        for (const Range& r : ranges) out += data_.substr(r.start, r.end - r.start);
        return out;
    }

    Installation inst_;
    std::unique_ptr<e2e::PeerProcess> server_;
    std::unique_ptr<e2e::VmqSim> vmq_;
    const std::vector<std::string>* opts_ = &kIso;
    std::string device_;
    std::string label_ = "DISK-00001";
    std::string data_;
};

std::string item(size_t start, size_t end) {
    return "\"/f\" f 1 " + std::to_string(start) + " " + std::to_string(end);
}

// A row: the restore asked (an argument, or selection lines) and its answer: the bytes
// of the ranges with OK, or (no ranges) a refusal whose reason holds the text.
struct Row {
    std::string what;
    std::string arg;                 // the whole argument; empty: a selection
    std::vector<std::string> lines;  // selection lines
    std::vector<Range> ranges;
    std::string refusal;
};

Row arg(const std::string& off, const std::string& len, std::vector<Range> ranges, std::string refusal = "",
        const std::string& options = "0") {
    return {"offset " + off + " length " + len + " options " + options,
            kName + ":" + off + ":" + options + ":DISK-00001:1:none::" + len, {}, std::move(ranges),
            std::move(refusal)};
}

Row sel(std::vector<std::string> lines, std::vector<Range> ranges, std::string refusal = "") {
    std::string what = "selection";
    for (const auto& l : lines) what += " | " + l;
    return {what, "", std::move(lines), std::move(ranges), std::move(refusal)};
}

std::vector<Row> rows() {
    const std::string S = std::to_string(kSize);
    const std::string who = "Restore of saveset [RQ] refused: ";
    const std::string sel_who = "Selection of saveset [RQ] refused: ";
    const std::string big = "is above 9223372036854775807";
    const std::string beyond = "lie beyond its recorded size of " + S + " bytes";
    return {
        arg("18446744073709551615", "1", {}, who + "offset [18446744073709551615] " + big),
        arg("99999999999999999999999", "1", {}, who + "offset [99999999999999999999999] " + big),
        arg("abc", "xyz", {}, who + "offset [abc] is not a decimal number"),
        arg("-5", "", {}, who + "offset [-5] is not a decimal number"),
        arg("0", "-10", {}, who + "length [-10] is not a decimal number"),
        arg("100", "18446744073709551615", {}, who + "length [18446744073709551615] " + big),
        arg("9223372036854775807", "1", {}, who + "offset 9223372036854775807 and length 1 end above"),
        arg("2097152", "", {}, who + "bytes 2097152 to 2097152 " + beyond),
        arg("100", S, {}, who + "bytes 100 to " + std::to_string(kSize + 100) + " " + beyond),
        arg(S, "1", {}, who + "bytes " + S + " to " + std::to_string(kSize + 1) + " " + beyond),
        arg("100", "", {{100, 100}}),  // an empty range: OK with no bytes
        arg("100", "1000", {{100, 1100}}),
        arg("0007", "0003", {{7, 10}}),
        arg("0", "0", {{0, kSize}}),
        arg("0", S, {{0, kSize}}),
        arg(std::to_string(kSize - 1), "1", {{kSize - 1, kSize}}),
        arg(std::to_string(kF - 1), "2", {{kF - 1, kF + 1}}, "", "f"),
        arg(std::to_string(3 * kF), std::to_string(kF), {{3 * kF, 4 * kF}}, "", "f"),
        arg("100", "10", {}, who + "options [-1] is not a decimal number", "-1"),
        arg("100", "10", {}, who + "options [5z] is not a decimal number", "5z"),
        {"segment", kName + ":0:0:DISK-00001:1x:none", {}, {}, who + "segment [1x] is not a decimal number"},
        {"tape id", kName + ":0:0:1-2:1:none", {}, {}, who + "tape id [1-2] is not a decimal number"},
        sel({item(5000, 100)}, {}, sel_who + "line 2: range 5000 to 100 is reversed"),
        sel({item(100, 2000), item(1000, 3000)}, {},
            sel_who + "line 3: range 1000 to 3000 overlaps the range 100 to 2000 of line 2"),
        sel({item(3000, 4000), item(100, 200)}, {},
            sel_who + "line 3: range 100 to 200 lies before the range 3000 to 4000 of line 2"),
        sel({item(1000000, 5200000)}, {}, sel_who + "line 2: range 1000000 to 5200000 of segment 1 lies beyond"),
        sel({item(100, 200), item(kSize, kSize + 1)}, {}, sel_who + "line 3: range " + S),
        sel({item(100, 200), "\"/f\" f 1 x 300"}, {}, sel_who + "line 3: start offset [x] is not a decimal number"),
        sel({item(100, 200), "\"/f\" f 1 300 -400"}, {}, sel_who + "line 3: end offset [-400] is not a decimal number"),
        sel({item(100, 200), "\"/f\" f one 300 400"}, {}, sel_who + "line 3: segment [one] is not a decimal number"),
        sel({"\"/f\" f 1 -5 100"}, {}, "Error: invalid line detected: offset1 [-5] invalid"),
        sel({item(100, 200), item(200, 300), "\"/f\" f 1 x_000400 00500"}, {{100, 300}, {400, 500}}),
        sel({item(0, 10), item(kSize - 10, kSize)}, {{0, 10}, {kSize - 10, kSize}}),
    };
}

TEST_P(RestoreRequest, GivesExactlyTheRangeOrRefusesBeforeAnyByte) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.what);
        const e2e::FeResult r = row.arg.empty() ? select(row.lines) : restore(row.arg);
        if (row.refusal.empty()) {
            const std::string expect = bytes_of(row.ranges);
            EXPECT_EQ(r.reply, "OK") << tail(r.err);
            EXPECT_EQ(r.out.size(), expect.size());
            EXPECT_TRUE(r.out == expect);
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(e2e::starts_with(r.reply, "553 RETR Failed. ")) << r.reply;
            EXPECT_NE(r.reply.find(row.refusal), std::string::npos) << r.reply;
            EXPECT_EQ(r.out.size(), 0u);
        }
    }
}

// A saveset without a listing (interpreter plain) has no recorded size to refuse a range
// by up front: the restore sends what the saveset holds of it and fails, saying how much.
TEST_P(RestoreRequest, RangesPastTheEndOfAnUnlistedSavesetFailSayingHowMuchWasSent) {
    ASSERT_NO_FATAL_FAILURE(backup("RQP", "plain"));
    auto past = restore("RQP:1000000:0:DISK-00001:1:plain::100000");
    EXPECT_EQ(past.exit_code, 1);
    EXPECT_NE(past.reply.find("Restore of saveset [RQP] incomplete: the saveset ends before the bytes asked; " +
                              std::to_string(kSize - 1000000) + " of 100000 bytes were sent"),
              std::string::npos)
        << past.reply;
    EXPECT_TRUE(past.out == data_.substr(1000000));
    auto inside = restore("RQP:1000000:0:DISK-00001:1:plain::48576");
    EXPECT_EQ(inside.reply, "OK") << tail(inside.err);
    EXPECT_TRUE(inside.out == data_.substr(1000000));
    // A selection whose last range lies wholly past the end: the bytes of the first, and
    // nothing of a block already sent.
    auto beyond = select({item(100, 200), item(2000000, 2100000)}, "RQP", "plain");
    EXPECT_EQ(beyond.exit_code, 1);
    EXPECT_NE(beyond.reply.find("100 of 100100 bytes were sent"), std::string::npos) << beyond.reply;
    EXPECT_TRUE(beyond.out == data_.substr(100, 100)) << beyond.out.size() << " bytes";
    auto partly = select({item(100, 200), item(1000000, 1100000)}, "RQP", "plain");
    EXPECT_NE(partly.reply.find(std::to_string(100 + kSize - 1000000) + " of 100100 bytes were sent"),
              std::string::npos)
        << partly.reply;
    EXPECT_TRUE(partly.out == data_.substr(100, 100) + data_.substr(1000000)) << partly.out.size() << " bytes";
}

class RandomSelections : public RestoreRequest {
protected:
    // Where the segments start in the stream, from the segment file; {0} for one segment.
    std::vector<size_t> segment_starts() const {
        std::vector<size_t> starts;
        std::ifstream in(inst_.home() / ("lis/" + kName + ".dat"));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            const size_t a = line.find(':');
            if (a != std::string::npos) starts.push_back(std::stoull(line.substr(a + 1)));
        }
        if (starts.empty()) starts.push_back(0);
        return starts;
    }
};

// Random selections: sorted ranges between points at random, at block borders, at
// segment borders and at the saveset's ends, adjacent where two neighbouring gaps are
// both taken; each must give exactly the bytes of its ranges.
TEST_P(RandomSelections, GiveExactlyTheBytesOfTheirRanges) {
    const std::vector<size_t> segs = segment_starts();
    if (GetParam() == Store::MediaServer) {
        ASSERT_EQ(segs.size(), 3u);
    }
    std::mt19937_64 rng(0x5E1EC7 + static_cast<int>(GetParam()));
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto near = [&](size_t at) { return std::min(kSize, at + pick(3) - std::min<size_t>(at, 1)); };
    for (int c = 0; c < 6; ++c) {
        std::vector<size_t> points = {0, kSize};
        for (size_t k = 0, n = 3 + pick(8); k < n; ++k) {
            switch (pick(3)) {
                case 0: points.push_back(pick(kSize + 1)); break;
                case 1: points.push_back(near(kF * (1 + pick(kSize / kF)))); break;
                default: points.push_back(near(segs[pick(segs.size())])); break;
            }
        }
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
        std::vector<Range> ranges;
        std::vector<std::string> lines;
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            if (pick(2) == 0 && !(ranges.empty() && i + 2 == points.size())) continue;
            const Range r{points[i], points[i + 1]};
            // The segment it starts in; its offsets count from that segment's start.
            size_t seg = 0;
            while (seg + 1 < segs.size() && segs[seg + 1] <= r.start) ++seg;
            ranges.push_back(r);
            lines.push_back("\"/f\" f " + std::to_string(seg + 1) + " " + std::to_string(r.start - segs[seg]) + " " +
                            std::to_string(r.end - segs[seg]));
        }
        SCOPED_TRACE(::testing::PrintToString(lines));
        const e2e::FeResult r = select(lines);
        const std::string expect = bytes_of(ranges);
        EXPECT_EQ(r.reply, "OK") << tail(r.err);
        EXPECT_EQ(r.out.size(), expect.size());
        EXPECT_TRUE(r.out == expect);
        EXPECT_EQ(r.checksum, e2e::adler_of(expect));
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, RandomSelections, ::testing::Values(Store::Disk, Store::Thrift, Store::MediaServer),
                         [](const auto& info) {
                             return info.param == Store::Disk ? "Disk" : info.param == Store::Thrift ? "Thrift" : "MediaServer";
                         });

INSTANTIATE_TEST_SUITE_P(Stores, RestoreRequest, ::testing::Values(Store::Disk, Store::Thrift),
                         [](const auto& info) { return info.param == Store::Disk ? "Disk" : "Thrift"; });

// The lengths and time-outs of a transfer's request, refused with a reason about the value.
TEST(TransferRequest, OverlongArgumentsAndPipeTimeOutsAreRefusedForWhatTheyAre) {
    Installation inst;
    e2e::quiet_logs(inst);
    fs::create_directories(inst.home() / "storage/disk1/DISK-/DISK-00001");
    const std::string long_backup = std::string(5000, 'n') + ":info:none:1:DISK-00001";
    const std::string long_restore = "RQ:0:0:DISK-00001:1:none::0:" + std::string(33000, 'i');
    const struct {
        std::vector<std::string> cmd;
        std::string reply;
    } cases[] = {
        {{"BACKUP", "VMQ:DS@disk1", long_backup},
         "553 STOR Failed. Backup argument of " + std::to_string(long_backup.size()) +
             " characters is longer than the 1999 a backup takes"},
        {{"RESTORE", "VMQ:DS@disk1", std::string(5000, 'n') + ":0:0:DISK-00001:1:none"}, "name too long"},
        {{"RESTORE", "VMQ:DS@disk1", long_restore},
         "553 RETR Failed. Restore argument of " + std::to_string(long_restore.size()) +
             " characters is longer than the 32766 a restore takes"},
        {{"RESTORE", "PIPE:timeout=-1", "rpipe"}, "Pipe time-out [-1] is not a number of seconds from 0 to 2147483"},
        {{"BACKUP", "PIPE:timeout=99999999999", "bpipe"},
         "Pipe time-out [99999999999] is not a number of seconds from 0 to 2147483"},
        {{"RESTORE", "PIPE:timeout=2147484:dev", "rpipe"}, "Pipe time-out [2147484] is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd[0] + " " + c.cmd[1]);
        std::vector<std::string> cmd = c.cmd;
        cmd.insert(cmd.end(), {"backup", "backup", "localhost"});
        const e2e::FeResult r = inst.run(kIso, cmd);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.reply.find(c.reply), std::string::npos) << r.reply;
        EXPECT_EQ(r.out.size(), 0u);
    }
    EXPECT_FALSE(fs::exists(inst.work() / "rpipe"));
}

}  // namespace
