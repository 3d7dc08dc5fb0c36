// Listings and side files a later restore relies on, through frontend_sim, vmq_sim, the
// disk data store and the real worker: an item's line whole across a change of medium,
// SITE LIST that changes nothing unless it rebuilt the files, and header and trailer
// files sent only as their backup left them.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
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

const std::vector<std::string> kVmq = {"--dns-auth", "0"};
const char* const kDevice = "VMQ:vmq1:SHARE:4";  // blocks of 4 KiB

std::vector<std::string> fields_of(const std::string& line, char sep) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string x; std::getline(in, x, sep);) f.push_back(x);
    return f;
}

// The listing from its first item to the line before its trailer: what the backup and
// the rebuild both write (the backup's header line and trailer are its own).
std::vector<std::string> body_of(const std::string& lis) {
    const auto lines = lines_of(lis);
    std::vector<std::string> out;
    bool in = false;
    for (const auto& l : lines) {
        if (l.rfind("Total: ", 0) == 0) break;
        if (!in && !l.empty() && l[0] == '"') in = true;
        if (in) out.push_back(l);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// Segment starts by medium id and segment number, and the label of each medium.
struct Segments {
    std::map<std::pair<unsigned, unsigned>, size_t> start;
    std::map<unsigned, std::string> label;
};
Segments segments_of(const std::string& dat) {
    Segments s;
    const auto lines = lines_of(dat);
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto f = fields_of(lines[i], ':');
        if (f.size() < 4) continue;
        const unsigned tape = static_cast<unsigned>(std::stoul(f[0]));
        s.start[{tape, static_cast<unsigned>(std::stoul(f[2]))}] = std::stoull(f[1]);
        s.label[tape] = f[3];
    }
    return s;
}

// An item line with the medium whose tape line it follows, its segment, start and end.
struct Line {
    std::string name;
    unsigned tape = 0;
    unsigned segment = 0;
    size_t start = 0, end = 0;
    size_t fields = 0;
};
std::vector<Line> item_lines(const std::string& lis) {
    std::vector<Line> out;
    unsigned tape = 0;
    for (const auto& l : lines_of(lis)) {
        if (l.rfind("Tape ID: ", 0) == 0) tape = static_cast<unsigned>(std::stoul(l.substr(9)));
        if (l.empty() || l[0] != '"') continue;
        const size_t q = l.find('"', 1);
        std::istringstream rest(l.substr(q + 1));
        std::vector<std::string> w;
        for (std::string t; rest >> t;) w.push_back(t);
        Line it;
        it.name = l.substr(1, q - 1);
        it.tape = tape;
        it.fields = w.size();
        if (w.size() == 8) {
            it.segment = static_cast<unsigned>(std::stoul(w[5]));
            it.start = std::stoull(w[6]);
            it.end = std::stoull(w[7]);
        }
        out.push_back(it);
    }
    return out;
}

}  // namespace

// A tar of members of random sizes backed up across segments and onto a second medium,
// which begins inside a member: every item line keeps its end (counted, like its start,
// from the start of the segment the member begins in), the members' ranges restore to
// exactly their bytes and extract with tar, and SITE LIST rebuilds the same listing and
// segment file.
TEST(SideFilesE2e, TarAcrossSegmentsAndAMediaChangeListsWholeLines) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    VmqSim sim(inst, {"--block-size", "4096", "--fault", "segment_blocks=4", "--fault", "eom_after=14"});
    ASSERT_TRUE(sim.ready());
    const fs::path tree = inst.scratch() / "tree";
    fs::create_directories(tree);
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::string name = "f" + std::to_string(10 + i);
        e2e::write_random(tree / name, 1 + (x >> 33) % 14000, 40 + i);
        names.push_back(name);
    }
    const fs::path arc = inst.scratch() / "tree.tar";
    ASSERT_EQ(0, make_archive(tree, "tar --format=gnu -cf - --no-recursion -T -", arc));
    const std::string archive = e2e::slurp(arc);
    size_t archive_end = 0;
    const auto members = archive_members(archive, &archive_end);
    ASSERT_EQ(names.size(), members.size());

    const std::string set = "host@mc";
    const pid_t mb = start_mailbox(inst, "VOL00002,LOAD VOL00002,LOADED,CONTINUE");
    auto b = inst.run(kVmq, {"BACKUP", kDevice, set + ":info:cpio:1:VOL00001", "backup", "backup", "localhost"}, arc);
    stop_mailbox(mb);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    ASSERT_EQ(b.reply, "OK");
    const fs::path lis_path = inst.home() / "lis" / (set + ".lis");
    const fs::path dat_path = inst.home() / "lis" / (set + ".dat");
    const std::string lis = e2e::slurp(lis_path);
    const std::string dat = e2e::slurp(dat_path);
    const Segments segs = segments_of(dat);
    ASSERT_GE(segs.start.size(), 4u) << dat;
    ASSERT_EQ(segs.label.count(2), 1u) << dat;
    size_t second_medium = SIZE_MAX;
    for (const auto& [key, start] : segs.start)
        if (key.first == 2) second_medium = std::min(second_medium, start);
    bool change_inside = false;
    for (const Member& m : members) change_inside |= m.start < second_medium && second_medium < m.end;
    ASSERT_TRUE(change_inside) << "the second medium begins at " << second_medium << "\n" << dat;

    // Every line is whole; the tape line stands on its own, followed by the empty line.
    for (const auto& l : lines_of(lis)) EXPECT_TRUE(l.empty() || l[0] != ' ') << "a cut line:\n" << lis;
    EXPECT_NE(lis.find("\nTape ID: 2, Tape Label: VOL00002\n\n\""), std::string::npos) << lis;
    const auto lines = item_lines(lis);
    ASSERT_EQ(members.size(), lines.size()) << lis;
    std::string sel = "selection\n";
    std::string all;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        const Member& m = members[i];
        SCOPED_TRACE(m.name);
        ASSERT_EQ(8u, l.fields) << lis;
        EXPECT_EQ(m.name, l.name);
        const auto seg = segs.start.find({l.tape, l.segment});
        ASSERT_NE(seg, segs.start.end()) << l.tape << ":" << l.segment;
        EXPECT_EQ(m.start, seg->second + l.start);
        EXPECT_EQ(m.end, seg->second + l.end);
        sel += "\"" + l.name + "\" f " + segs.label.at(l.tape) + " " + std::to_string(l.segment) + " " +
               std::to_string(l.start) + " " + std::to_string(l.end) + "\n";
        all += archive.substr(m.start, m.end - m.start);
    }

    // All members in one selective restore, over both media: their bytes, which tar extracts.
    std::ofstream(inst.home() / "lis" / (set + ".sel"), std::ios::trunc) << sel;
    std::ofstream(inst.home() / "vmq/drive", std::ios::trunc) << "VOL00001\n";
    const pid_t mb2 = start_mailbox(inst, "LOAD VOL00002,CONTINUE");
    auto r = inst.run(kVmq, {"RESTORE", kDevice, set + ":0:s:VOL00001:1:cpio", "backup", "backup", "localhost"});
    stop_mailbox(mb2);
    ASSERT_EQ(r.exit_code, 0) << tail(r.err);
    EXPECT_EQ(r.reply, "OK");
    EXPECT_TRUE(r.out == all) << r.out.size() << " bytes, " << all.size() << " wanted";
    const fs::path got = inst.scratch() / "got.tar";
    std::ofstream(got, std::ios::binary | std::ios::trunc) << r.out;
    const fs::path outdir = inst.scratch() / "x";
    fs::create_directories(outdir);
    EXPECT_EQ(0, std::system(("cd '" + outdir.string() + "' && tar -xf '" + got.string() + "' 2>/dev/null").c_str()));
    for (const std::string& name : names) EXPECT_TRUE(e2e::slurp(outdir / name) == e2e::slurp(tree / name)) << name;

    // SITE LIST from the first medium over the saveset's files: the same lines again.
    std::ofstream(inst.home() / "vmq/drive", std::ios::trunc) << "VOL00001\n";
    const pid_t mb3 = start_mailbox(inst, "LOAD VOL00002,CONTINUE");
    auto s = inst.run(kVmq, {"SITE", "LIST", kDevice, "backup", "backup", set + ":0:x:VOL00001:1:cpio"});
    stop_mailbox(mb3);
    EXPECT_EQ(0u, s.out.find("reply=OK\nLIS file is recreated successfully: ")) << s.out << tail(s.err);
    const std::string relis = e2e::slurp(lis_path);
    EXPECT_EQ(body_of(lis), body_of(relis)) << lis << "\n----\n" << relis;
    EXPECT_EQ(0u, relis.find("\nTape ID: 1, Tape Label: VOL00001\n\n\"")) << relis;
    EXPECT_EQ(lines_of(dat), lines_of(e2e::slurp(dat_path)));
}

// A SITE LIST that fails (another medium in the drive, the media server failing its
// reads or ending half-way) leaves the saveset's four side files as they were and no work file behind;
// the next restore gives the stream back.
TEST(SideFilesE2e, FailedSiteListChangesNoSideFile) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    const fs::path tree = inst.scratch() / "tree";
    fs::create_directories(tree);
    for (int i = 0; i < 4; ++i) e2e::write_random(tree / ("m" + std::to_string(i)), 9000 + 3000 * i, 60 + i);
    const fs::path arc = inst.scratch() / "tree.tar";
    ASSERT_EQ(0, make_archive(tree, "tar --format=gnu -cf - --no-recursion -T -", arc));
    const std::string archive = e2e::slurp(arc);
    const std::string set = "host@fl";
    const fs::path dir = inst.home() / "lis";
    {
        VmqSim sim(inst, {"--block-size", "4096", "--fault", "segment_blocks=3"});
        ASSERT_TRUE(sim.ready());
        auto b = inst.run(kVmq, {"BACKUP", kDevice, set + ":info:cpio:1:VOL00001", "backup", "backup", "localhost"}, arc);
        ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    }
    std::map<std::string, std::string> before;
    for (const char* ext : {".lis", ".dat", ".hdr", ".trl"}) {
        ASSERT_TRUE(fs::exists(dir / (set + ext))) << ext;
        before[ext] = e2e::slurp(dir / (set + ext));
    }
    ASSERT_GE(lines_of(before[".dat"]).size(), 4u) << before[".dat"];
    struct Case {
        const char* what;
        std::vector<std::string> faults;
        const char* drive;
    };
    const Case cases[] = {
        {"another medium in the drive", {}, "VOL00002"},
        {"the media server ending in the middle of the read", {"--fault", "die_after=5"}, "VOL00001"},
        {"the read command failing", {"--fault", "fail_cmd=9"}, "VOL00001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> opts = {"--block-size", "4096"};
        opts.insert(opts.end(), c.faults.begin(), c.faults.end());
        VmqSim sim(inst, opts);
        ASSERT_TRUE(sim.ready());
        std::ofstream(inst.home() / "vmq/drive", std::ios::trunc) << c.drive << "\n";
        auto s = inst.run(kVmq, {"SITE", "LIST", kDevice, "backup", "backup", set + ":0:x:VOL00001:1:cpio"});
        EXPECT_EQ(0u, s.out.find("reply=ERROR\nmessage=")) << s.out << tail(s.err);
        for (const auto& [ext, bytes] : before) EXPECT_TRUE(e2e::slurp(dir / (set + ext)) == bytes) << ext;
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().rfind('.', 0), std::string::npos) << e.path();
    }
    VmqSim sim(inst, {"--block-size", "4096"});
    ASSERT_TRUE(sim.ready());
    std::ofstream(inst.home() / "vmq/drive", std::ios::trunc) << "VOL00001\n";
    auto r = inst.run(kVmq, {"RESTORE", kDevice, set + ":0:0:VOL00001:1:cpio", "backup", "backup", "localhost"});
    ASSERT_EQ(r.exit_code, 0) << tail(r.err);
    EXPECT_EQ(r.reply, "OK");
    EXPECT_TRUE(r.out == archive) << r.out.size() << " bytes of " << archive.size();
}

// The header and trailer files a selective restore sends around its ranges (an MTF
// backup writes its tape and set blocks into the one, its end-of-set block into the
// other): damaged in any way, the restore is refused with the file's name before a byte
// goes out; put back, the restore gives exactly the backup's bytes.
TEST(SideFilesE2e, DamagedHeaderOrTrailerFileRefusesTheRestore) {
    Installation inst;
    prepare_disk1(inst);
    std::vector<size_t> at;
    const std::string stream = mtf_stream(&at);
    const fs::path in = inst.scratch() / "stream.mtf";
    std::ofstream(in, std::ios::binary) << stream;
    const std::string set = "host@sf";
    auto b = inst.run(kIso, {"BACKUP", kDisk1, set + ":info:mtf:1:DISK-00001", "backup", "backup", "localhost"}, in);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    const fs::path dir = inst.home() / "lis";
    const std::string hdr = e2e::slurp(dir / (set + ".hdr"));
    const std::string trl = e2e::slurp(dir / (set + ".trl"));
    ASSERT_GT(hdr.size(), 1u);
    ASSERT_GT(trl.size(), 1u);
    // The range of one file item.
    const auto items = by_name(parse_items(e2e::slurp(dir / (set + ".lis"))));
    ASSERT_EQ(items.count("C:/dir1/b.txt"), 1u);
    const auto& f = items.at("C:/dir1/b.txt").fields;
    ASSERT_EQ(f.size(), 3u);
    std::ofstream(dir / (set + ".sel"), std::ios::trunc)
        << "selection\n\"C:/dir1/b.txt\" f " << f[0] << " " << f[1] << " " << f[2] << "\n";
    const size_t from = std::stoull(f[1]), to = std::stoull(f[2]);
    const std::string expect = hdr + stream.substr(from, to - from) + trl;
    auto restore = [&]() {
        return inst.run(kIso, {"RESTORE", kDisk1, set + ":0:s:DISK-00001:1:mtf", "backup", "backup", "localhost"});
    };
    auto good = restore();
    ASSERT_EQ(good.reply, "OK") << tail(good.err);
    ASSERT_TRUE(good.out == expect);

    struct Damage {
        const char* what;
        std::string (*apply)(const std::string&);
    };
    const Damage damages[] = {
        {"bytes appended", [](const std::string& s) { return s + std::string(300, 'G'); }},
        {"one byte changed", [](const std::string& s) { std::string t = s; t[t.size() / 2] ^= 0x20; return t; }},
        {"truncated", [](const std::string& s) { return s.substr(0, s.size() - 1); }},
        {"removed", nullptr},
    };
    for (const char* ext : {".hdr", ".trl"}) {
        const fs::path file = dir / (set + ext);
        const std::string kept = e2e::slurp(file);
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string(ext) + ", " + d.what);
            if (d.apply == nullptr)
                fs::remove(file);
            else
                std::ofstream(file, std::ios::binary | std::ios::trunc) << d.apply(kept);
            auto r = restore();
            EXPECT_NE(r.exit_code, 0);
            EXPECT_NE(r.reply.find("553 RETR Failed."), std::string::npos) << r.reply;
            EXPECT_NE(r.reply.find("[" + file.string() + "]"), std::string::npos) << r.reply;
            EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes sent";
            std::ofstream(file, std::ios::binary | std::ios::trunc) << kept;
            auto again = restore();
            EXPECT_EQ(again.reply, "OK") << tail(again.err);
            EXPECT_TRUE(again.out == expect);
        }
    }
}
