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
constexpr size_t kSize = 1u << 20;  // the saveset: 1 MiB of random bytes
constexpr size_t kF = 65472;        // payload bytes of a data-store block
const std::string kName = "RQ";

struct Range {
    size_t start, end;
};

enum class Store { Disk, Thrift };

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
        e2e::write_random(inst_.scratch() / "data", kSize, 0x7E57);
        data_ = e2e::slurp(inst_.scratch() / "data");
        auto b = inst_.run(kIso, {"BACKUP", device_, kName + ":info:none:1:DISK-00001", "backup", "backup", "localhost"},
                           inst_.scratch() / "data");
        ASSERT_EQ(b.reply, "OK") << tail(b.err);
    }
    e2e::FeResult restore(const std::string& arg) const {
        return inst_.run(kIso, {"RESTORE", device_, arg, "backup", "backup", "localhost"});
    }
    e2e::FeResult select(const std::vector<std::string>& lines) const {
        std::string sel = "selection\n";
        for (const std::string& l : lines) sel += l + "\n";
        std::ofstream(inst_.home() / ("lis/" + kName + ".sel"), std::ios::trunc) << sel;
        return restore(kName + ":0:s:DISK-00001:1:none");
    }
    std::string bytes_of(const std::vector<Range>& ranges) const {
        std::string out;
        for (const Range& r : ranges) out += data_.substr(r.start, r.end - r.start);
        return out;
    }

    Installation inst_;
    std::unique_ptr<e2e::PeerProcess> server_;
    std::string device_;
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
        arg("100", "", {}, who + "offset 100 with length 0 asks for no bytes"),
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

// Random selections: sorted, some ranges adjacent, some at the saveset's ends, some at
// block borders; each must give exactly the bytes of its ranges.
TEST_P(RestoreRequest, RandomSelectionsGiveExactlyTheirRanges) {
    std::mt19937_64 rng(0x5E1EC7 + static_cast<int>(GetParam()));
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int c = 0; c < 5; ++c) {
        std::vector<size_t> points;
        const size_t n = 2 + pick(5) * 2;
        while (points.size() < n) {
            switch (pick(4)) {
                case 0: points.push_back(pick(kSize + 1)); break;
                case 1: {
                    const size_t border = kF * (1 + pick(kSize / kF));
                    points.push_back(std::min(kSize, border + pick(3) - 1));
                    break;
                }
                case 2: points.push_back(pick(2) == 0 ? 0 : kSize); break;
                default:  // next to the point before: an adjacent range
                    points.push_back(points.empty() ? 0 : points.back());
            }
        }
        std::sort(points.begin(), points.end());
        std::vector<Range> ranges;
        std::vector<std::string> lines;
        for (size_t i = 0; i + 1 < points.size(); i += 2) {
            ranges.push_back({points[i], points[i + 1]});
            lines.push_back(item(points[i], points[i + 1]));
        }
        SCOPED_TRACE(::testing::PrintToString(points));
        const e2e::FeResult r = select(lines);
        const std::string expect = bytes_of(ranges);
        EXPECT_EQ(r.reply, "OK") << tail(r.err);
        EXPECT_EQ(r.out.size(), expect.size());
        EXPECT_TRUE(r.out == expect);
        EXPECT_EQ(r.checksum, e2e::adler_of(expect));
    }
}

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
