// BACKUP and RESTORE through frontend_sim and the real worker to the deduplication
// test servers, which run in this test process so their counters can be read: a remote
// name to either server, and local "dedup" and "dedup2" devices.
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dedup_server.hpp"
#include "listing_e2e_util.hpp"
#include "rest_server.hpp"
#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using e2e::quiet_logs;
using e2e::tail;

namespace {

// Given to each front-end run of these tests, apart from the worker's command that follows.
const std::vector<std::string> kIso = {"--isolate", "--dns-auth", "0"};

// Remote roads put the server's address in the working directory, local ones name a device file.
// The two REST clients are told apart only locally, by http_type.
enum class Road { RemoteThrift, RemoteRest, LocalThrift, LocalRestCurl, LocalRestAsync };

struct RoadRow {
    const char* name;
    Road road;
};



// Each test gets a fresh installation and one started server, chosen by the road. SetUp turns its
// port into device_, workdir() builds the command argument from that, and the tests then use the
// same backup and restore calls on any road. Since the servers live in this process, sent() can
// read their counters directly between runs.
class DedupRoads : public ::testing::TestWithParam<RoadRow> {
protected:
    void SetUp() override {
        const Road road = GetParam().road;
        // True for the three REST roads. It decides which server starts here and which counter
        // sent() reads later.
        rest_ = road != Road::RemoteThrift && road != Road::LocalThrift;
        if (rest_) {
            rest_server_.start(0);
        } else {
            thrift_server_.start();
        }
        const std::string port = std::to_string(rest_ ? rest_server_.port() : thrift_server_.port());
        quiet_logs(inst_);
        fs::create_directories(inst_.home() / "storage/dd");
        const std::string store = "storage_location=" + (inst_.home() / "storage/dd").string() + "\nsize=10GB\n";
        switch (road) {
            case Road::RemoteThrift:
            case Road::RemoteRest: device_ = "127.0.0.1+" + port; break;
            case Road::LocalThrift:
                device_ = "dd1";
                write_device("[DISK_STORE]\nhostname=127.0.0.1\nbackend=dedup\nport=" + port + "\n" + store);
                break;
            case Road::LocalRestCurl:
            case Road::LocalRestAsync:
                device_ = "dd1";
                write_device("[DISK_STORE]\nhostname=127.0.0.1\nbackend=dedup2\nport=" + port + "\n" + store +
                             "[DEDUP]\nhttp_type=" + (road == Road::LocalRestCurl ? "curl" : "async") + "\n");
                break;
        }
    }
    // The file name comes from device_, so that must be set first, as both local branches do.
    void write_device(const std::string& text) {
        std::ofstream(inst_.home() / ("ini/ktpd_conf/" + device_ + ".ini"), std::ios::trunc) << text;
    }
    std::string workdir() const { return "VMQ:DS@" + device_; }
    // The unit depends on the road: appended bytes for REST, number of append calls for Thrift.
    // The value is only good for comparing with an earlier reading of the same server.
    uint64_t sent() const {
        return rest_ ? rest_server_.stats().append_bytes : static_cast<uint64_t>(thrift_server_.calls("append"));
    }
    e2e::FeResult backup(const std::string& name, const fs::path& input) {
        return inst_.run(kIso, {"BACKUP", workdir(), name + ":info:none:1:DISK-00001", "backup", "backup", "localhost"},
                         input);
    }
    e2e::FeResult restore(const std::string& name) {
        return inst_.run(kIso, {"RESTORE", workdir(), name + ":0:0:DISK-00001:1:none", "backup", "backup", "localhost"});
    }

    Installation inst_;
    bool rest_ = false;
    dedup_server::Server thrift_server_;
    dedup_rest::RestServer rest_server_;
    std::string device_;
};

// Random data and a duplicate-heavy stream come back identical with the stream's
// checksum; a second backup of the same stream sends no chunk data; the listing
// trailer carries the close's sizes.
TEST_P(DedupRoads, BackupRestoreAndRepeat) {
    const fs::path random_path = inst_.scratch() / "random";
    e2e::write_random(random_path, 3u << 20, 0xDED0);
    const fs::path dups_path = inst_.scratch() / "dups";
    e2e::write_repeated(dups_path, 256u << 10, 8, 0xB10C);

    struct Stream {
        const char* name;
        fs::path path;
    };
    for (const Stream& s : {Stream{"RND", random_path}, Stream{"DUP", dups_path}}) {
        SCOPED_TRACE(s.name);
        // The test keeps the whole stream in memory, so that the expected checksum and size come
        // from the input file and not from the worker.
        const std::string data = e2e::slurp(s.path);
        const unsigned long sum = e2e::adler_of(data);
        auto b = backup(s.name, s.path);
        ASSERT_EQ(b.exit_code, 0) << tail(b.err);
        EXPECT_EQ(b.reply, "OK");
        EXPECT_EQ(b.checksum, sum);
        const std::string lis = e2e::slurp(inst_.home() / (std::string("lis/") + s.name + ".lis"));
        // Only the figure before the slash is checked, and it must be the full stream size: 3 MiB
        // of random data needs ", Dedup: 3145728/". What follows depends on how much was stored.
        EXPECT_NE(lis.find(", Dedup: " + std::to_string(data.size()) + "/"), std::string::npos) << lis;

        auto r = restore(s.name);
        ASSERT_EQ(r.exit_code, 0) << tail(r.err);
        EXPECT_EQ(r.reply, "OK");
        EXPECT_EQ(r.checksum, sum);
        // EXPECT_TRUE instead of EXPECT_EQ keeps a mismatch from printing megabytes of binary
        // data.
        EXPECT_TRUE(r.out == data);

        // The counter runs on across backups, so it is read just before the repeat. The repeat
        // uses a new name, RND2 or DUP2, so it is a saveset of its own; an unchanged counter means
        // its chunks were already in the store.
        const uint64_t before = sent();
        auto again = backup(std::string(s.name) + "2", s.path);
        ASSERT_EQ(again.exit_code, 0) << tail(again.err);
        EXPECT_EQ(again.reply, "OK");
        EXPECT_EQ(sent(), before);
    }
}

// A compressed saveset comes back as the stream that went in.
TEST_P(DedupRoads, CompressedRoundTrip) {
    const fs::path ini = inst_.home() / "ktpd.ini";
    std::string text = e2e::slurp(ini);
    const size_t at = text.find("Compresslevel=0");
    // A configuration without this line stops the test, which would otherwise run uncompressed and
    // prove nothing. Both texts are 15 characters long, and the file is rewritten before the
    // backup so that its worker reads the new level.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 15, "Compresslevel=1");
    std::ofstream(ini, std::ios::trunc) << text;
    const fs::path path = inst_.scratch() / "data";
    e2e::write_random(path, 1u << 20, 0xC0DE);
    const std::string data = e2e::slurp(path);
    auto b = backup("CMP", path);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    EXPECT_EQ(b.reply, "OK");
    auto r = restore("CMP");
    ASSERT_EQ(r.exit_code, 0) << tail(r.err);
    EXPECT_EQ(r.reply, "OK");
    // The expected checksum is that of the stream before compression.
    EXPECT_EQ(r.checksum, e2e::adler_of(data));
    EXPECT_TRUE(r.out == data);
}

// SITE LIST re-creates the listing of a cpio saveset from the store, with the items
// the backup listed.
TEST_P(DedupRoads, SiteListRebuildsTheCpioListing) {
    const fs::path tree = inst_.scratch() / "tree";
    fs::create_directories(tree / "sub");
    e2e::write_random(tree / "a.bin", 3000, 1);
    e2e::write_random(tree / "sub/big.bin", 150000, 2);
    const fs::path arc = inst_.scratch() / "tree.cpio";
    ASSERT_EQ(0, lise2e::make_newc(tree, arc));
    const std::string set = "host@lst";
    auto b = inst_.run(kIso, {"BACKUP", workdir(), set + ":info:cpio:1:DISK-00001", "backup", "backup", "localhost"},
                       arc);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    ASSERT_EQ(b.reply, "OK");
    const fs::path lis_path = inst_.home() / "lis" / (set + ".lis");
    const fs::path dat_path = inst_.home() / "lis" / (set + ".dat");
    // Reduces a listing to its set of item names, so order, repeats and other details don't take
    // part in the comparison.
    const auto names = [](const std::string& lis) {
        std::set<std::string> out;
        for (const auto& item : lise2e::parse_items(lis)) out.insert(item.name);
        return out;
    };
    const std::set<std::string> listed = names(e2e::slurp(lis_path));
    // Two empty listings would compare equal at the end, so an empty first one stops the test.
    ASSERT_FALSE(listed.empty());
    // Segment line "tape:0:segment:label:blocks": the start segment for SITE LIST.
    std::istringstream dat(e2e::slurp(dat_path));
    std::string line;
    // The first line is read and dropped; the second is the segment line. Split at the colons,
    // "0:0:1:DISK-00001:12" gives five fields, with seg[2] being "1".
    std::getline(dat, line);
    std::getline(dat, line);
    std::vector<std::string> seg;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, ':');) seg.push_back(f);
    ASSERT_EQ(5u, seg.size()) << line;
    // With both files removed, the listing read at the end can only come from SITE LIST, and the
    // start segment has to be passed in its command.
    fs::remove(lis_path);
    fs::remove(dat_path);
    // For segment 1 the last argument is "host@lst:0:x:DISK-00001:1:cpio". No input is given, as
    // the data comes from the store.
    auto r = inst_.run(kIso, {"SITE", "LIST", workdir(), "backup", "backup", set + ":0:x:DISK-00001:" + seg[2] + ":cpio"});
    ASSERT_EQ(r.exit_code, 0) << tail(r.err);
    // Comparing find's result with 0 demands that the output starts with this reply, not merely
    // that it contains it.
    EXPECT_EQ(0u, r.out.find("reply=OK\nLIS file is recreated successfully: ")) << r.out << tail(r.err);
    EXPECT_EQ(names(e2e::slurp(lis_path)), listed);
}

// The row's name ends the test name, as in Roads/DedupRoads.CompressedRoundTrip/LocalThrift, so it
// must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Roads, DedupRoads,
                         ::testing::Values(RoadRow{"RemoteThrift", Road::RemoteThrift},
                                           RoadRow{"RemoteRest", Road::RemoteRest},
                                           RoadRow{"LocalThrift", Road::LocalThrift},
                                           RoadRow{"LocalRestCurl", Road::LocalRestCurl},
                                           RoadRow{"LocalRestAsync", Road::LocalRestAsync}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
