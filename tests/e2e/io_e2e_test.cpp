// Backups and restores through the real worker, started by frontend_sim, against the
// disk data store disk1 of the simulated installation.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using e2e::tail;
using e2e::start_mailbox;
using e2e::stop_mailbox;
using e2e::VmqSim;

namespace {

const std::vector<std::string> kIso = {"--isolate", "--dns-auth", "0"};
const char* kDisk1 = "VMQ:DS@disk1";

// The medium directory of label DISK-00001 on disk1, as the main server would create it.
void prepare_disk1(const Installation& inst, const std::string& compress_level = "0") {
    fs::create_directories(inst.home() / "storage/disk1/DISK-/DISK-00001");
    const fs::path ini = inst.home() / "ktpd.ini";
    std::string text = e2e::slurp(ini);
    const size_t at = text.find("Compresslevel=0");
    if (at != std::string::npos) text.replace(at, 15, "Compresslevel=" + compress_level);
    // Per-block trace lines would dominate the time of the large transfers.
    const size_t lv = text.find("Log_Levels=012345");
    if (lv != std::string::npos) text.replace(lv, 17, "Log_Levels=012");
    std::ofstream(ini, std::ios::trunc) << text;
    const fs::path kelva = inst.home() / "kelva.ini";
    std::string k = e2e::slurp(kelva);
    for (size_t p = k.find("Log_Levels=012345"); p != std::string::npos; p = k.find("Log_Levels=012345"))
        k.replace(p, 17, "Log_Levels=012");
    std::ofstream(kelva, std::ios::trunc) << k;
}


void whole_round_trip(const std::string& level) {
    Installation inst;
    prepare_disk1(inst, level);
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 256u << 20, 0xD15C1);
    const std::string data = e2e::slurp(data_path);
    const unsigned long sum = e2e::adler_of(data);

    auto b = inst.run(kIso, {"BACKUP", kDisk1, "BIG:info:none:1:DISK-00001", "backup", "backup", "localhost"},
                      data_path);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    EXPECT_EQ(b.reply, "OK");
    EXPECT_EQ(b.checksum, sum);

    auto r = inst.run(kIso, {"RESTORE", kDisk1, "BIG:0:0:DISK-00001:1:none", "backup", "backup", "localhost"});
    ASSERT_EQ(r.exit_code, 0) << tail(r.err);
    EXPECT_EQ(r.reply, "OK");
    EXPECT_EQ(r.checksum, sum);
    EXPECT_EQ(r.out.size(), data.size());
    EXPECT_TRUE(r.out == data);
}

}  // namespace

TEST(DiskStoreE2e, PlainBackupOf256MiBRestoresIdentical) { whole_round_trip("0"); }

TEST(DiskStoreE2e, CompressedBackupOf256MiBRestoresIdentical) { whole_round_trip("1"); }

TEST(DiskStoreE2e, SelectionFilesGiveExactlyTheirRanges) {
    Installation inst;
    prepare_disk1(inst);
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 5u << 20, 0x5E1);
    const std::string data = e2e::slurp(data_path);
    auto b = inst.run(kIso, {"BACKUP", kDisk1, "SEL1:info:none:1:DISK-00001", "backup", "backup", "localhost"},
                      data_path);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    struct Range {
        size_t start, end;
    };
    const std::vector<std::vector<Range>> tables = {
        {{100, 200}},                                    // inside one block
        {{65000, 70000}},                                // across a block border
        {{0, 1}, {65472, 65473}, {3 * 65472 - 5, 3 * 65472 + 5}},
        {{1000000, 3000000}, {5000000, 5u << 20}},       // up to the end of the saveset
    };
    for (const auto& table : tables) {
        std::string sel = "selection\n";
        std::string expect;
        for (const Range& r : table) {
            sel += "\"/f\" f 1 " + std::to_string(r.start) + " " + std::to_string(r.end) + "\n";
            expect += data.substr(r.start, r.end - r.start);
        }
        std::ofstream(inst.home() / "lis/SEL1.sel", std::ios::trunc) << sel;
        auto r = inst.run(kIso, {"RESTORE", kDisk1, "SEL1:0:s:DISK-00001:1:none", "backup", "backup", "localhost"});
        ASSERT_EQ(r.exit_code, 0) << tail(r.err);
        EXPECT_EQ(r.reply, "OK");
        EXPECT_EQ(r.out.size(), expect.size());
        EXPECT_TRUE(r.out == expect);
        EXPECT_EQ(r.checksum, e2e::adler_of(expect));
    }
}

TEST(DiskStoreE2e, InterruptedBackupFailsWithTheAbortText) {
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    prepare_disk1(inst);
    int feed = -1;
    const pid_t fe = inst.start(kIso, {"BACKUP", kDisk1, "INT1:info:none:1:DISK-00001", "backup", "backup", "localhost"},
                                &feed, "int");
    ASSERT_GT(fe, 0);
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 4; ++i) ASSERT_EQ(::write(feed, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    const pid_t worker = e2e::worker_of(fe);
    ASSERT_GT(worker, 0);
    ::kill(worker, SIGINT);
    // The writer finishes with the block in hand; keep the stream flowing until it stops reading.
    for (int i = 0; i < 64; ++i)
        if (::write(feed, chunk.data(), chunk.size()) < 0) break;
    ::close(feed);
    auto r = inst.finish(fe, "int");
    EXPECT_EQ(r.exit_code, 1) << tail(r.err);
    EXPECT_NE(r.reply.find("553 STOR Failed."), std::string::npos) << r.reply;
    EXPECT_NE(r.reply.find("520 Operation aborted by Kelva Server."), std::string::npos) << r.reply;
    // No saveset of the aborted backup, and no listing of it.
    EXPECT_FALSE(fs::exists(inst.home() / "lis/INT1.lis"));
    EXPECT_FALSE(fs::exists(inst.home() / "lis/.part-INT1.lis"));
}


TEST(MediaServerE2e, BackupToVmqSimIsConfirmedWithTheStreamChecksum) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    VmqSim sim(inst);
    ASSERT_TRUE(sim.ready());
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 32u << 20, 0xB10C);
    const std::string data = e2e::slurp(data_path);
    auto b = inst.run({"--dns-auth", "0"}, {"BACKUP", "VMQ:vmq1", "VS1:info:none:1:VOL00001", "backup", "backup", "localhost"},
                      data_path);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    EXPECT_EQ(b.reply, "OK");
    EXPECT_EQ(b.checksum, e2e::adler_of(data));
    // 32 MiB in blocks of 65472 payload bytes, the last one padded, on one segment.
    const std::string dat = e2e::slurp(inst.home() / "lis/VS1.dat");
    EXPECT_EQ(dat.rfind("SAVESET: VS1 TAPEID: 1 SEGMENT: 1 BLOCKSIZE: 65536 HDRSIZE: 0 HDRSUM: 1 TRLSIZE: 0 TRLSUM: 1\n", 0), 0u) << dat;
    EXPECT_NE(dat.find(':' + std::to_string((32u << 20) / 65472 + 1) + '\n'), std::string::npos) << dat;
}

namespace {

const std::vector<std::string> kVmqOpts = {"--dns-auth", "0"};

std::vector<std::string> vmq_cmd(const std::string& verb, const std::string& arg) {
    return {verb, "VMQ:vmq1", arg, "backup", "backup", "localhost"};
}

}  // namespace

TEST(MediaServerE2e, WholeRestoreFromVmqSimGivesTheStreamBack) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    prepare_disk1(inst);
    VmqSim sim(inst);
    ASSERT_TRUE(sim.ready());
    const auto data_path = inst.scratch() / "data";
    // Not a whole number of blocks, and the last data byte is 0x00: the padding of the
    // last block must go and that byte must stay.
    const size_t size = (32u << 20) + 12345;
    e2e::write_random(data_path, size, 0x5E75);
    std::string data = e2e::slurp(data_path);
    data.back() = '\0';
    std::ofstream(data_path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
    const unsigned long sum = e2e::adler_of(data);

    auto b = inst.run(kVmqOpts, vmq_cmd("BACKUP", "VR1:info:none:1:VOL00001"), data_path);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    EXPECT_EQ(b.reply, "OK");
    EXPECT_EQ(b.checksum, sum);

    auto r = inst.run(kVmqOpts, vmq_cmd("RESTORE", "VR1:0:0:VOL00001:1:none"));
    ASSERT_EQ(r.exit_code, 0) << tail(r.err);
    EXPECT_EQ(r.reply, "OK");
    EXPECT_EQ(r.checksum, sum);
    EXPECT_EQ(r.out.size(), data.size());
    EXPECT_TRUE(r.out == data);
}

TEST(MediaServerE2e, MediaServerDyingMidSavesetFailsTheBackup) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    prepare_disk1(inst);
    // The simulator ends in place of its 40th data reply.
    VmqSim sim(inst, {"--fault", "die_after=40"});
    ASSERT_TRUE(sim.ready());
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 8u << 20, 0xDEAD);
    auto b = inst.run(kVmqOpts, vmq_cmd("BACKUP", "VD1:info:none:1:VOL00001"), data_path);
    EXPECT_EQ(sim.ended(), 3);
    EXPECT_EQ(b.exit_code, 1) << tail(b.err);
    EXPECT_NE(b.reply.find("553 STOR Failed."), std::string::npos) << b.reply;
    EXPECT_NE(b.reply.find("3016: Reading reply information from VMQ failed"), std::string::npos) << b.reply;
    EXPECT_NE(e2e::slurp(inst.home() / "lis/VD1.lis").find(", Error: "), std::string::npos);
}

TEST(MediaServerE2e, MediaServerDyingMidRestoreFailsTheRestore) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    prepare_disk1(inst);
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 8u << 20, 0xD1E2);
    {
        VmqSim sim(inst);
        ASSERT_TRUE(sim.ready());
        auto b = inst.run(kVmqOpts, vmq_cmd("BACKUP", "VD2:info:none:1:VOL00001"), data_path);
        ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    }
    fs::remove(inst.scratch() / "vmq_ready");
    // A fresh simulator over the same stored blocks ends in place of its 40th read reply.
    VmqSim sim(inst, {"--fault", "die_after=40"});
    ASSERT_TRUE(sim.ready());
    auto r = inst.run(kVmqOpts, vmq_cmd("RESTORE", "VD2:0:0:VOL00001:1:none"));
    EXPECT_EQ(sim.ended(), 3);
    EXPECT_EQ(r.exit_code, 1) << tail(r.err);
    EXPECT_NE(r.reply.find("553 RETR Failed."), std::string::npos) << r.reply;
    EXPECT_NE(r.reply.find("3016: Reading reply information from VMQ failed"), std::string::npos) << r.reply;
    EXPECT_LT(r.out.size(), 8u << 20);
}


TEST(MediaServerE2e, BackupAndRestoreAcrossAMediaChange) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    prepare_disk1(inst);
    // The 20th block written fills the medium; the main server's side answers with the next one.
    VmqSim sim(inst, {"--fault", "eom_after=20"});
    ASSERT_TRUE(sim.ready());
    const auto data_path = inst.scratch() / "data";
    const size_t size = 3u << 20;
    e2e::write_random(data_path, size, 0x3E0A);
    const std::string data = e2e::slurp(data_path);
    const pid_t mb = start_mailbox(inst, "VOL00002,LOAD VOL00002,LOADED,CONTINUE");
    auto b = inst.run(kVmqOpts, vmq_cmd("BACKUP", "VMC:info:none:1:VOL00001"), data_path);
    stop_mailbox(mb);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    EXPECT_EQ(b.reply, "OK");
    const std::string dat = e2e::slurp(inst.home() / "lis/VMC.dat");
    EXPECT_NE(dat.find(":2:VOL00002"), std::string::npos) << dat;

    // The whole saveset back: the restore asks for the first medium again, reads it to its
    // end and follows the saveset onto the second, named in the first one's trailer.
    const pid_t mb2 = start_mailbox(inst, "LOAD VOL00001,CONTINUE,LOAD VOL00002,CONTINUE");
    auto r = inst.run(kVmqOpts, vmq_cmd("RESTORE", "VMC:0:0:VOL00001:1:none"));
    stop_mailbox(mb2);
    ASSERT_EQ(r.exit_code, 0) << tail(r.err) << dat;
    EXPECT_EQ(r.reply, "OK");
    EXPECT_EQ(r.out.size(), data.size());
    EXPECT_TRUE(r.out == data);
    EXPECT_EQ(r.checksum, e2e::adler_of(data));
    // What the worker wrote into the mailbox, as both helper runs saw it ("READY" ends the backup).
    EXPECT_EQ(e2e::slurp(inst.scratch() / "mailbox.out"), "EOM\nTRAILER READY\nINIT_OK\nREADY\nNEXT VOL00001\nNEXT VOL00002\n");
}

namespace {

// One line of a segment file: the medium, where the segment begins in the stream, its number.
struct SegmentLine {
    unsigned tape = 0;
    size_t start = 0;
    int segment = 0;
    std::string label;
};

std::vector<SegmentLine> segment_lines(const fs::path& dat) {
    std::vector<SegmentLine> out;
    std::istringstream in(e2e::slurp(dat));
    std::string line;
    std::getline(in, line);  // SAVESET: ... TAPEID: ... SEGMENT: ... BLOCKSIZE: ...
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream ls(line);
        std::string x;
        while (std::getline(ls, x, ':')) f.push_back(x);
        if (f.size() < 4) continue;
        out.push_back({static_cast<unsigned>(std::stoul(f[0])), std::stoull(f[1]), std::stoi(f[2]), f[3]});
    }
    return out;
}

struct Range {
    size_t start, end;  // stream offsets, [start, end)
};

// A selection file as the main server writes it from a listing: each item in the segment
// where it begins, with offsets relative to that segment's start, optionally with its medium.
std::string selection_for(const std::vector<Range>& ranges, const std::vector<SegmentLine>& segs, bool labels) {
    std::string sel = "selection of the test\n";
    for (const Range& r : ranges) {
        const SegmentLine* in = &segs.front();
        for (const SegmentLine& s : segs)
            if (s.start <= r.start) in = &s;
        sel += "\"/data/f\" f " + (labels ? in->label + " " : std::string()) + std::to_string(in->segment) + " " +
               std::to_string(r.start - in->start) + " " + std::to_string(r.end - in->start) + "\n";
    }
    return sel;
}

std::string bytes_of(const std::string& data, const std::vector<Range>& ranges) {
    std::string expect;
    for (const Range& r : ranges) expect += data.substr(r.start, r.end - r.start);
    return expect;
}

}  // namespace

TEST(MediaServerE2e, SelectionFilesGiveExactlyTheirRangesAcrossBlocksAndSegments) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    prepare_disk1(inst);
    // A new segment every 8 blocks: the saveset lies in several segments of one medium.
    VmqSim sim(inst, {"--fault", "segment_blocks=8"});
    ASSERT_TRUE(sim.ready());
    const auto data_path = inst.scratch() / "data";
    const size_t size = (3u << 20) + 777;
    e2e::write_random(data_path, size, 0x5E65);
    const std::string data = e2e::slurp(data_path);
    auto b = inst.run(kVmqOpts, vmq_cmd("BACKUP", "VSS:info:none:1:VOL00001"), data_path);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    const auto segs = segment_lines(inst.home() / "lis/VSS.dat");
    ASSERT_GE(segs.size(), 5u) << e2e::slurp(inst.home() / "lis/VSS.dat");
    const size_t F = 65472;
    ASSERT_EQ(segs[1].start, 8 * F);
    const size_t s2 = segs[1].start, s3 = segs[2].start, s4 = segs[3].start;

    const std::vector<std::vector<Range>> table = {
        {{100, 200}},                                              // inside one block
        {{65000, 70000}},                                          // across a block border
        {{s2 - 1000, s2 + 1000}},                                  // across a segment border
        {{s3 + 10, s3 + 20}},                                      // first block of a later segment
        {{s3 + 2 * F + 5, s3 + 3 * F + 10}},                       // deep inside a later segment
        {{10, 20}, {s2 + 5, s2 + 70000}, {s4 + 3 * F, s4 + 3 * F + 100}},  // one chunk per segment
        {{F - 1, F + 1}, {5 * F, 6 * F}, {s2 - 1, s3 + 1}},        // block edges, two borders at once
        {{size - 5000, size}},                                     // up to the end of the saveset
    };
    for (size_t i = 0; i < table.size(); ++i) {
        std::ofstream(inst.home() / "lis/VSS.sel", std::ios::trunc) << selection_for(table[i], segs, false);
        auto r = inst.run(kVmqOpts, vmq_cmd("RESTORE", "VSS:0:s:VOL00001:1:none"));
        const std::string expect = bytes_of(data, table[i]);
        ASSERT_EQ(r.exit_code, 0) << "case " << i << ": " << tail(r.err);
        EXPECT_EQ(r.reply, "OK") << "case " << i;
        EXPECT_EQ(r.out.size(), expect.size()) << "case " << i;
        EXPECT_TRUE(r.out == expect) << "case " << i;
        EXPECT_EQ(r.checksum, e2e::adler_of(expect)) << "case " << i;
    }
    // A selection that does not match the saveset (an item listed in the first segment but
    // lying in a later one) fails the restore instead of repositioning forever.
    std::ofstream(inst.home() / "lis/VSS.sel", std::ios::trunc)
        << "selection of the test\n\"/data/f\" f 1 " << s3 + 10 << " " << s3 + 20 << "\n";
    auto bad = inst.run(kVmqOpts, vmq_cmd("RESTORE", "VSS:0:s:VOL00001:1:none"));
    EXPECT_EQ(bad.exit_code, 1) << tail(bad.err);
    EXPECT_NE(bad.reply.find("Selection does not match the saveset"), std::string::npos) << bad.reply;
}

TEST(MediaServerE2e, SelectionFilesGiveExactlyTheirRangesAcrossAMediaChange) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    prepare_disk1(inst);
    // Segments of 8 blocks; the 20th block fills the first medium.
    VmqSim sim(inst, {"--fault", "segment_blocks=8", "--fault", "eom_after=20"});
    ASSERT_TRUE(sim.ready());
    const auto data_path = inst.scratch() / "data";
    const size_t size = (3u << 20) + 4321;
    e2e::write_random(data_path, size, 0x3E0B);
    const std::string data = e2e::slurp(data_path);
    const pid_t mb = start_mailbox(inst, "VOL00002,LOAD VOL00002,LOADED,CONTINUE");
    auto b = inst.run(kVmqOpts, vmq_cmd("BACKUP", "VSM:info:none:1:VOL00001"), data_path);
    stop_mailbox(mb);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    const auto segs = segment_lines(inst.home() / "lis/VSM.dat");
    const size_t F = 65472;
    const SegmentLine* second = nullptr;  // the first segment on the second medium
    for (const SegmentLine& s : segs)
        if (second == nullptr && s.label == "VOL00002") second = &s;
    ASSERT_NE(second, nullptr) << e2e::slurp(inst.home() / "lis/VSM.dat");
    ASSERT_EQ(second->start, 20 * F);
    const size_t m2 = second->start;
    const size_t last = segs.back().start;

    struct Case {
        std::vector<Range> ranges;
        std::string offset;   // field 2: where the first item lies in the saveset
        std::string answers;  // the main server's side of the media changes
    };
    const std::vector<Case> table = {
        // One item across the media change: the reader follows the saveset onto the next medium.
        {{{m2 - 3000, m2 + 3000}}, "0", "LOAD VOL00001,CONTINUE,LOAD VOL00002,CONTINUE"},
        // Items on both media: the medium changes between the chunks.
        {{{100, 200}, {m2 + 2 * F + 7, m2 + 2 * F + 9000}, {last + 10, last + 5000}}, "0",
         "LOAD VOL00001,CONTINUE,LOAD VOL00002,CONTINUE"},
        // Only the second medium, which is already in the drive.
        {{{m2 + F + 1, m2 + 3 * F}, {size - 100, size}}, std::to_string(m2 + F + 1), ""},
    };
    for (size_t i = 0; i < table.size(); ++i) {
        const Case& c = table[i];
        std::ofstream(inst.home() / "lis/VSM.sel", std::ios::trunc) << selection_for(c.ranges, segs, true);
        const pid_t helper = c.answers.empty() ? -1 : start_mailbox(inst, c.answers);
        auto r = inst.run(kVmqOpts, vmq_cmd("RESTORE", "VSM:" + c.offset + ":s:VOL00001:1:none"));
        if (helper > 0) stop_mailbox(helper);
        const std::string expect = bytes_of(data, c.ranges);
        ASSERT_EQ(r.exit_code, 0) << "case " << i << ": " << tail(r.err);
        EXPECT_EQ(r.reply, "OK") << "case " << i;
        EXPECT_EQ(r.out.size(), expect.size()) << "case " << i;
        EXPECT_TRUE(r.out == expect) << "case " << i;
        EXPECT_EQ(r.checksum, e2e::adler_of(expect)) << "case " << i;
    }
}

namespace {

// What a backup whose client reset the connection must leave: a failed reply and exit
// code, and a listing whose trailer records the error.
// A media server keeps the failed saveset, and its listing says it failed; a data store
// keeps no saveset of a failed backup, nor any listing of it.
void expect_failed_backup(const e2e::FeResult& b, const fs::path& lis, bool data_store = false) {
    EXPECT_EQ(b.exit_code, 1) << tail(b.err);
    EXPECT_TRUE(e2e::starts_with(b.reply, "553 STOR Failed.")) << b.reply;
    EXPECT_NE(b.reply.find("Connection reset by peer"), std::string::npos) << b.reply;
    EXPECT_EQ(b.reply.find("OK"), std::string::npos) << b.reply;
    if (data_store) {
        EXPECT_FALSE(fs::exists(lis));
        EXPECT_FALSE(fs::exists(lis.parent_path() / (".part-" + lis.filename().string())));
        return;
    }
    const std::string listing = e2e::slurp(lis);
    EXPECT_NE(listing.find(", Error: "), std::string::npos) << listing;
}

}  // namespace

TEST(DiskStoreE2e, ClientResettingMidBackupFailsTheSaveset) {
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    prepare_disk1(inst);
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 16u << 20, 0xB4EA);
    // At once, inside the first block, and some blocks into the stream.
    for (size_t cut : {size_t{0}, size_t{100000}, size_t{3} << 20}) {
        SCOPED_TRACE(cut);
        const std::string name = "BRK" + std::to_string(cut);
        auto b = inst.run(e2e::with_option(kIso, "--reset-after", cut),
                          {"BACKUP", kDisk1, name + ":info:none:1:DISK-00001", "backup", "backup", "localhost"},
                          data_path);
        expect_failed_backup(b, inst.home() / ("lis/" + name + ".lis"), true);
    }
}

TEST(DiskStoreE2e, ClientGoingAwayMidRestoreFailsIt) {
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    prepare_disk1(inst);
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 16u << 20, 0x60A7);
    const std::string data = e2e::slurp(data_path);
    auto b = inst.run(kIso, {"BACKUP", kDisk1, "GONE:info:none:1:DISK-00001", "backup", "backup", "localhost"},
                      data_path);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    for (size_t cut : {size_t{0}, size_t{100000}, size_t{3} << 20}) {
        SCOPED_TRACE(cut);
        auto r = inst.run(e2e::with_option(kIso, "--close-after", cut),
                          {"RESTORE", kDisk1, "GONE:0:0:DISK-00001:1:none", "backup", "backup", "localhost"});
        EXPECT_EQ(r.exit_code, 1) << tail(r.err);
        EXPECT_TRUE(e2e::starts_with(r.reply, "553 RETR Failed.")) << r.reply;
        EXPECT_EQ(r.out.size(), cut);
        EXPECT_TRUE(data.compare(0, r.out.size(), r.out) == 0);
    }
}

TEST(MediaServerE2e, ClientResettingMidBackupOrGoingAwayMidRestoreFails) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    prepare_disk1(inst);
    VmqSim sim(inst);
    ASSERT_TRUE(sim.ready());
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 16u << 20, 0xB4EB);
    const std::string data = e2e::slurp(data_path);
    const size_t cut = 1u << 20;

    auto b = inst.run(e2e::with_option(kVmqOpts, "--reset-after", cut), vmq_cmd("BACKUP", "VBRK:info:none:1:VOL00001"),
                      data_path);
    expect_failed_backup(b, inst.home() / "lis/VBRK.lis");
    // The saveset was closed with the worker's failure in its info, never its success.
    const std::string requests = e2e::slurp(inst.home() / "vmq/requests.log");
    const size_t close = requests.rfind("\nclose ");
    ASSERT_NE(close, std::string::npos) << requests;
    const std::string info = requests.substr(close, requests.find('\n', close + 1) - close);
    EXPECT_NE(info.find("error"), std::string::npos) << info;
    EXPECT_EQ(info.find("success"), std::string::npos) << info;

    auto ok = inst.run(kVmqOpts, vmq_cmd("BACKUP", "VGONE:info:none:1:VOL00001"), data_path);
    ASSERT_EQ(ok.exit_code, 0) << tail(ok.err);
    auto r = inst.run(e2e::with_option(kVmqOpts, "--close-after", cut), vmq_cmd("RESTORE", "VGONE:0:0:VOL00001:1:none"));
    EXPECT_EQ(r.exit_code, 1) << tail(r.err);
    EXPECT_TRUE(e2e::starts_with(r.reply, "553 RETR Failed.")) << r.reply;
    EXPECT_EQ(r.out.size(), cut);
    EXPECT_TRUE(data.compare(0, r.out.size(), r.out) == 0);
}

// A range restored with the "f" option (offset and length, no selection file) comes back
// from whichever segment of a media-server saveset it lies in, also when the medium has
// to be moved forward within that segment.
TEST(MediaServerE2e, OffsetRangesInEverySegmentGiveTheirBytes) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    prepare_disk1(inst);
    // Blocks of 4 KiB and a new segment every 4 blocks: a small saveset of three segments.
    VmqSim sim(inst, {"--block-size", "4096", "--fault", "segment_blocks=4"});
    ASSERT_TRUE(sim.ready());
    const char* kVmq4k = "VMQ:vmq1:SHARE:4";  // the transfer's block size in KiB
    const size_t F = 4096 - 64;
    const size_t size = 11 * F + 500;
    const auto data_path = inst.scratch() / "data";
    e2e::write_random(data_path, size, 0x0FF5);
    const std::string data = e2e::slurp(data_path);
    auto b = inst.run(kVmqOpts, {"BACKUP", kVmq4k, "VOF:info:none:1:VOL00001", "backup", "backup", "localhost"}, data_path);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    const auto segs = segment_lines(inst.home() / "lis/VOF.dat");
    ASSERT_EQ(segs.size(), 3u) << e2e::slurp(inst.home() / "lis/VOF.dat");
    ASSERT_EQ(segs[1].start, 4 * F);
    ASSERT_EQ(segs[2].start, 8 * F);
    const std::vector<Range> table = {
        {10, 110},                    // first segment, first block
        {2 * F + 7, 2 * F + 70},      // first segment, past its first two blocks
        {4 * F - 20, 4 * F + 20},     // across the first segment border
        {4 * F + 5, 4 * F + 105},     // first block of the middle segment
        {6 * F + 1, 6 * F + 51},      // deep inside the middle segment
        {7 * F + 3, 8 * F + 3},       // from the middle segment into the last
        {11 * F + 400, size},         // last block of the last segment
    };
    for (const Range& c : table) {
        SCOPED_TRACE(c.start);
        const std::string arg =
            "VOF:" + std::to_string(c.start) + ":f:VOL00001:1:none::" + std::to_string(c.end - c.start);
        auto r = inst.run(kVmqOpts, {"RESTORE", kVmq4k, arg, "backup", "backup", "localhost"});
        const std::string expect = data.substr(c.start, c.end - c.start);
        EXPECT_EQ(r.exit_code, 0) << r.reply;
        EXPECT_EQ(r.reply, "OK");
        EXPECT_TRUE(r.out == expect) << "got " << r.out.size() << " bytes, want " << expect.size();
    }
    // The saveset stays whole: restored without a range it is the stream.
    auto whole = inst.run(kVmqOpts, {"RESTORE", kVmq4k, "VOF:0:0:VOL00001:1:none", "backup", "backup", "localhost"});
    ASSERT_EQ(whole.exit_code, 0) << tail(whole.err);
    EXPECT_TRUE(whole.out == data);
}
