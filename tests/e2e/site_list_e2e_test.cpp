// SITE LIST through the real worker: a saveset backed up with the cpio analyser on is
// read back from the disk data store and its listing and segment files are rebuilt.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "listing_e2e_util.hpp"
#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using e2e::start_mailbox;
using e2e::stop_mailbox;
using e2e::VmqSim;
using namespace lise2e;

namespace {

// "Total: ..., Number of files: N" of a listing's last line (the backup adds more after it).
std::string totals(const std::string& lis) {
    const size_t t = lis.rfind("\nTotal: ");
    if (t == std::string::npos) return "";
    const size_t f = lis.find("Number of files: ", t);
    if (f == std::string::npos) return "";
    size_t e = f + 17;
    while (e < lis.size() && lis[e] >= '0' && lis[e] <= '9') ++e;
    return lis.substr(t + 1, e - t - 1);
}

std::string item_lines(const std::string& lis) {
    std::string out;
    for (const auto& l : lines_of(lis))
        if (!l.empty() && l[0] == '"') out += l + "\n";
    return out;
}

// What SITE LIST rebuilds for an MTF or SIDF stream backed up to a device: the backup's
// listing and segment file, and the rebuilt ones (the listing, and the segment file if
// asked, taken away before SITE LIST).
struct Relisted {
    std::string lis, dat, relis, redat;
};

void relist_stream(Installation& inst, const std::vector<std::string>& opts, const std::string& device,
                   const std::string& volume, const std::string& set, const std::string& interp,
                   const std::string& stream, bool remove_dat, Relisted* out) {
    const fs::path in = inst.scratch() / ("stream." + interp);
    std::ofstream(in, std::ios::binary) << stream;
    auto b = inst.run(opts, {"BACKUP", device, set + ":info:" + interp + ":1:" + volume, "backup", "backup",
                             "localhost"},
                      in);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    const fs::path lis_path = inst.home() / "lis" / (set + ".lis");
    const fs::path dat_path = inst.home() / "lis" / (set + ".dat");
    out->lis = e2e::slurp(lis_path);
    out->dat = e2e::slurp(dat_path);
    ASSERT_FALSE(parse_items(out->lis).empty()) << out->lis;
    fs::remove(lis_path);
    if (remove_dat) fs::remove(dat_path);
    auto r = inst.run(opts, {"SITE", "LIST", device, "backup", "backup", set + ":0:x:" + volume + ":1:" + interp});
    EXPECT_EQ(0u, r.out.find("reply=OK\nLIS file is recreated successfully: ")) << r.out << tail(r.err);
    out->relis = e2e::slurp(lis_path);
    out->redat = e2e::slurp(dat_path);
}

TEST(SiteListE2e, RebuildsTheListingAndSegmentFileOfACpioBackup) {
    Installation inst;
    prepare_disk1(inst);
    const fs::path tree = inst.scratch() / "tree";
    fs::create_directories(tree / "sub");
    e2e::write_random(tree / "a.bin", 3000, 1);
    e2e::write_random(tree / "sub/big.bin", 150000, 2);  // spans blocks
    e2e::write_random(tree / "sub/odd.bin", 4097, 3);
    const fs::path arc = inst.scratch() / "tree.cpio";
    ASSERT_EQ(0, make_newc(tree, arc));
    size_t archive_end = 0;
    const auto members = archive_members(e2e::slurp(arc), &archive_end);
    ASSERT_EQ(4u, members.size());

    const std::string set = "host@set1";
    auto b = inst.run(kIso, {"BACKUP", kDisk1, set + ":info:cpio:1:DISK-00001", "backup", "backup", "localhost"}, arc);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    ASSERT_EQ(b.reply, "OK");
    const fs::path lis_path = inst.home() / "lis" / (set + ".lis");
    const fs::path dat_path = inst.home() / "lis" / (set + ".dat");
    const std::string lis = e2e::slurp(lis_path);
    const std::string dat = e2e::slurp(dat_path);
    ASSERT_EQ(members.size(), parse_items(lis).size()) << lis;
    const auto dat_lines = lines_of(dat);
    ASSERT_EQ(2u, dat_lines.size()) << dat;
    // Segment line "tape:0:segment:label:blocks": the start segment for SITE LIST.
    std::vector<std::string> seg;
    {
        std::istringstream in(dat_lines[1]);
        for (std::string f; std::getline(in, f, ':');) seg.push_back(f);
    }
    ASSERT_EQ(5u, seg.size()) << dat;
    fs::rename(lis_path, inst.scratch() / "backup.lis");
    fs::rename(dat_path, inst.scratch() / "backup.dat");

    auto r = inst.run(kIso, {"SITE", "LIST", kDisk1, "backup", "backup",
                             set + ":0:x:DISK-00001:" + seg[2] + ":cpio"});
    ASSERT_EQ(r.exit_code, 0) << tail(r.err);
    EXPECT_EQ("reply=OK\nLIS file is recreated successfully: " + (inst.home() / "lis").string() + "/" + set + ".lis",
              r.out);
    const std::string relis = e2e::slurp(lis_path);
    const std::string redat = e2e::slurp(dat_path);

    // Every item line comes back as the backup wrote it.
    EXPECT_EQ(item_lines(lis), item_lines(relis)) << relis;
    // The re-created listing has no header line; on a data store a cpio listing begins
    // with the tape line (then the reader's own one for the first block's medium).
    const std::string tape_line = "\nTape ID: 1, Tape Label: DISK-00001\n";
    EXPECT_EQ(0u, relis.find(tape_line)) << relis;
    EXPECT_EQ(0u, lis.find("Tape ID: 1, Tape Label: DISK-00001 Format: cpio Version: ")) << lis;
    EXPECT_EQ(std::string::npos, relis.find("Format:")) << relis;
    // Same totals and counts; the backup's throughput, dedup and checksum are not there.
    EXPECT_EQ(totals(lis), totals(relis));
    EXPECT_NE(std::string::npos, totals(relis).find("Number of directories: 1, Number of files: 3")) << relis;
    const std::string last = relis.substr(relis.rfind("\nTotal: "));
    EXPECT_EQ("\n" + totals(relis) + "\n", last);
    // The segment file: the backup's lines, once each. With the backup's segment file
    // taken away, nothing records the header and trailer files any more.
    const auto redat_lines = lines_of(redat);
    ASSERT_EQ(2u, redat_lines.size()) << redat;
    EXPECT_EQ(dat_lines[0].substr(0, dat_lines[0].find(" HDRSIZE: ")), redat_lines[0]);
    EXPECT_EQ(dat_lines[1], redat_lines[1]);
}

// MTF and SIDF listings come back the same way: the reader's tape line for the first
// block's medium, the items, and the last item's end (in one segment, the stream total).
TEST(SiteListE2e, RebuildsMtfAndSidfListings) {
    Installation inst;
    prepare_disk1(inst);
    std::vector<size_t> at;
    const std::pair<std::string, std::string> cases[] = {{"mtf", mtf_stream(&at)}, {"sidf", sidf_stream(&at)}};
    for (const auto& [interp, stream] : cases) {
        SCOPED_TRACE(interp);
        Relisted got;
        relist_stream(inst, kIso, kDisk1, "DISK-00001", "host@" + interp, interp, stream, false, &got);
        if (HasFatalFailure()) return;
        const std::string& lis = got.lis;
        const std::string& relis = got.relis;
        EXPECT_EQ(item_lines(lis), item_lines(relis)) << relis;
        EXPECT_EQ(0u, relis.find("\nTape ID: 1, Tape Label: DISK-00001\n\n\"")) << relis;
        EXPECT_EQ(relis.find("Tape ID:"), relis.rfind("Tape ID:")) << relis;
        EXPECT_EQ(totals(lis), totals(relis));
        EXPECT_NE(std::string::npos,
                  relis.find(" " + std::to_string(stream.size()) + "\nTotal: " + std::to_string(stream.size())))
            << relis;
    }
}


// Through the media server the same: the saveset is read back from its medium and the
// items come back as the backup listed them.
TEST(SiteListE2e, RebuildsACpioListingFromTheMediaServer) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    VmqSim sim(inst, {});
    ASSERT_TRUE(sim.ready());
    const fs::path tree = inst.scratch() / "tree";
    fs::create_directories(tree / "sub");
    e2e::write_random(tree / "a.bin", 3000, 4);
    e2e::write_random(tree / "sub/big.bin", 150000, 5);
    const fs::path arc = inst.scratch() / "tree.cpio";
    ASSERT_EQ(0, make_newc(tree, arc));
    const std::vector<std::string> opts = {"--dns-auth", "0"};
    const std::string set = "host@vms1";
    auto b = inst.run(opts, {"BACKUP", "VMQ:vmq1", set + ":info:cpio:1:VOL00001", "backup", "backup", "localhost"},
                      arc);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    ASSERT_EQ(b.reply, "OK");
    const fs::path lis_path = inst.home() / "lis" / (set + ".lis");
    const fs::path dat_path = inst.home() / "lis" / (set + ".dat");
    const std::string lis = e2e::slurp(lis_path);
    const std::string dat = e2e::slurp(dat_path);
    ASSERT_EQ(3u, parse_items(lis).size()) << lis;
    fs::remove(lis_path);
    fs::remove(dat_path);

    auto r = inst.run(opts, {"SITE", "LIST", "VMQ:vmq1", "backup", "backup", set + ":0:x:VOL00001:1:cpio"});
    EXPECT_EQ(0u, r.out.find("reply=OK\nLIS file is recreated successfully: ")) << r.out << tail(r.err);
    const std::string relis = e2e::slurp(lis_path);
    EXPECT_EQ(item_lines(lis), item_lines(relis)) << relis;
    EXPECT_EQ(totals(lis), totals(relis)) << relis;
    // No header: the medium's tape line, then the items.
    EXPECT_EQ(0u, relis.find("\nTape ID: 1, Tape Label: VOL00001\n\n\"a.bin\" f ")) << relis;
    const auto dat_lines = lines_of(dat);
    const auto redat_lines = lines_of(e2e::slurp(dat_path));
    ASSERT_EQ(2u, dat_lines.size()) << dat;
    ASSERT_EQ(2u, redat_lines.size());
    EXPECT_EQ(dat_lines[0].substr(0, dat_lines[0].find(" HDRSIZE: ")), redat_lines[0]);
    // The medium id is the one the read replies carry, the rest is the backup's line: start
    // offset, segment, label and block count.
    EXPECT_EQ(dat_lines[1].substr(dat_lines[1].find(':')), redat_lines[1].substr(redat_lines[1].find(':')));
}


// A saveset on two media: the rebuilt segment file has a line per segment, each closed
// with its block count, and the items of the second segment count from its start.
TEST(SiteListE2e, SavesetAcrossTwoMediaGetsTwoSegmentLines) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    VmqSim sim(inst, {"--fault", "eom_after=2"});
    ASSERT_TRUE(sim.ready());
    const fs::path tree = inst.scratch() / "tree";
    fs::create_directories(tree);
    for (int i = 0; i < 6; ++i) e2e::write_random(tree / ("f" + std::to_string(i)), 40000, 20 + i);
    const fs::path arc = inst.scratch() / "tree.cpio";
    ASSERT_EQ(0, make_newc(tree, arc));
    const std::vector<std::string> opts = {"--dns-auth", "0"};
    const std::string set = "host@vmc";
    const pid_t mb = start_mailbox(inst, "VOL00002,LOAD VOL00002,LOADED,CONTINUE");
    auto b = inst.run(opts, {"BACKUP", "VMQ:vmq1", set + ":info:cpio:1:VOL00001", "backup", "backup", "localhost"},
                      arc);
    stop_mailbox(mb);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    const fs::path lis_path = inst.home() / "lis" / (set + ".lis");
    const fs::path dat_path = inst.home() / "lis" / (set + ".dat");
    const std::string lis = e2e::slurp(lis_path);
    const std::string dat = e2e::slurp(dat_path);
    const auto dat_lines = lines_of(dat);
    ASSERT_EQ(3u, dat_lines.size()) << dat;
    fs::remove(lis_path);
    fs::remove(dat_path);

    // The main server puts the saveset's first medium in the drive before it starts SITE LIST;
    // reading on past it asks the main server for the next one.
    std::ofstream(inst.home() / "vmq/drive", std::ios::trunc) << "VOL00001\n";
    const pid_t mb2 = start_mailbox(inst, "LOAD VOL00002,CONTINUE");
    auto r = inst.run(opts, {"SITE", "LIST", "VMQ:vmq1", "backup", "backup", set + ":0:x:VOL00001:1:cpio"});
    stop_mailbox(mb2);
    EXPECT_EQ(0u, r.out.find("reply=OK\nLIS file is recreated successfully: ")) << r.out << tail(r.err);
    const std::string relis = e2e::slurp(lis_path);
    // Both media come back as the backup listed them: the second medium's tape line follows
    // the end of the item that was open when the medium began.
    auto body = [](const std::string& l) {
        std::string out;
        bool in = false;
        for (const auto& line : lines_of(l)) {
            if (line.rfind("Total:", 0) == 0) break;
            if (in && !line.empty()) out += line + "\n";
            if (line.rfind("Tape ID: 1,", 0) == 0) in = true;
        }
        return out;
    };
    EXPECT_NE(std::string::npos, body(lis).find("\nTape ID: 2, Tape Label: VOL00002\n")) << lis;
    EXPECT_EQ(body(lis), body(relis)) << lis << "\n----\n" << relis;
    EXPECT_NE(std::string::npos, item_lines(relis).find(" 2 29520 ")) << relis;  // counted from segment 2
    EXPECT_EQ(totals(lis), totals(relis)) << relis;
    // Segment lines: start offset, segment, medium and blocks as the backup wrote them.
    const auto redat_lines = lines_of(e2e::slurp(dat_path));
    ASSERT_EQ(3u, redat_lines.size()) << dat << "\n----\n" << e2e::slurp(dat_path);
    auto fields = [](const std::string& l) {
        std::vector<std::string> f;
        std::istringstream in(l);
        for (std::string x; std::getline(in, x, ':');) f.push_back(x);
        return f;
    };
    for (size_t i = 1; i < 3; ++i) {
        const auto want = fields(dat_lines[i]), got = fields(redat_lines[i]);
        ASSERT_EQ(5u, want.size());
        ASSERT_EQ(5u, got.size()) << redat_lines[i];
        EXPECT_EQ(want[1], got[1]);
        EXPECT_EQ(want[2], got[2]);
        EXPECT_EQ(want[3], got[3]);
        EXPECT_EQ(want[4], got[4]);
    }
}

// MTF and SIDF savesets in several segments of the media server: the rebuilt listing
// is the backup's, the last item's end included (counted from its segment's start,
// not from the saveset's), and so are the segment lines.
TEST(SiteListE2e, MtfAndSidfSavesetsInSeveralSegmentsGetTheBackupsListing) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    // Blocks of 4 KiB, a new segment every 3 blocks.
    VmqSim sim(inst, {"--block-size", "4096", "--fault", "segment_blocks=3"});
    ASSERT_TRUE(sim.ready());
    const std::vector<std::string> opts = {"--dns-auth", "0"};
    const char* device = "VMQ:vmq1:SHARE:4";  // the transfer's block size in KiB
    std::vector<size_t> at;
    const std::pair<std::string, std::string> cases[] = {{"mtf", mtf_stream(&at)}, {"sidf", sidf_stream(&at)}};
    for (const auto& [interp, stream] : cases) {
        SCOPED_TRACE(interp);
        Relisted got;
        relist_stream(inst, opts, device, "VOL00001", "host@seg" + interp, interp, stream, true, &got);
        if (HasFatalFailure()) return;
        const std::string& lis = got.lis;
        const std::string& dat = got.dat;
        const std::string& relis = got.relis;
        ASSERT_GE(lines_of(dat).size(), 4u) << dat;  // three segments or more
        EXPECT_EQ(item_lines(lis), item_lines(relis)) << lis << "\n----\n" << relis;
        EXPECT_EQ(totals(lis), totals(relis)) << relis;
        // The backup's segment lines, once each.
        const auto dat_lines = lines_of(dat);
        const auto redat_lines = lines_of(got.redat);
        ASSERT_EQ(dat_lines.size(), redat_lines.size());
        EXPECT_EQ(dat_lines[0].substr(0, dat_lines[0].find(" HDRSIZE: ")), redat_lines[0]);
        for (size_t i = 1; i < dat_lines.size(); ++i) EXPECT_EQ(dat_lines[i], redat_lines[i]);
    }
}

TEST(SiteListE2e, UnknownSavesetIsAnsweredAndLeavesNoListingBehind) {
    Installation inst;
    prepare_disk1(inst);
    auto r = inst.run(kIso, {"SITE", "LIST", kDisk1, "backup", "backup", "host@nothere:0:x:DISK-00001:1:cpio"});
    EXPECT_EQ(0u, r.out.find("reply=ERROR\nmessage=Open saveset failed: ")) << r.out;
    EXPECT_FALSE(fs::exists(inst.home() / "lis/host@nothere.lis"));
    auto bad = inst.run(kIso, {"SITE", "LIST", kDisk1, "backup", "backup", "nohost:0:x:DISK-00001:1:cpio"});
    EXPECT_EQ("reply=ERROR\nmessage=501 Syntax error in parameters or arguments.\r\n", bad.out);
}

}  // namespace
