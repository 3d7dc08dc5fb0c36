// Compressed savesets through the real worker, on the disk data store and the media
// server (several segments, a change of medium): tar and cpio archives written by GNU
// tar and cpio, listed at backup, then checked against the archive itself. Every listed
// compressed start is inflated straight from the stored stream; selective and offset
// restores return exactly the archive's bytes of what they select; SITE LIST rebuilds
// the backup's listing from the inflated stream.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listing_e2e_util.hpp"
#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using e2e::VmqSim;
using namespace lise2e;

namespace {

constexpr uint64_t kPayload = 65472;  // bytes of a 64 KiB block after its header

struct Seg {
    unsigned tape = 0;
    uint64_t start = 0;  // compressed stream offset
    unsigned number = 0;
    std::string label;
};

std::vector<Seg> segments_of(const std::string& dat) {
    std::vector<Seg> out;
    std::istringstream in(dat);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream ls(line);
        for (std::string x; std::getline(ls, x, ':');) f.push_back(x);
        if (f.size() < 4) continue;
        out.push_back({static_cast<unsigned>(std::stoul(f[0])), std::stoull(f[1]),
                       static_cast<unsigned>(std::stoul(f[2])), f[3]});
    }
    return out;
}

// One listed item of a compressed listing: "segment raw_compr raw_compr".
struct Listed {
    std::string name;
    unsigned segment = 0;
    uint64_t raw = 0, compr = 0, raw_end = 0, compr_end = 0;
    uint64_t at = 0, at_end = 0;  // compressed stream offsets
};

bool pair_of(const std::string& t, uint64_t* raw, uint64_t* compr) {
    const size_t u = t.find('_');
    if (u == std::string::npos || u == 0 || u + 1 == t.size()) return false;
    *raw = std::stoull(t.substr(0, u));
    *compr = std::stoull(t.substr(u + 1));
    return true;
}

// Inflates raw deflate data from the stream at offset `from`, up to `to` (or as far as
// `want` bytes come out).
std::string inflate_at(const std::string& z, uint64_t from, uint64_t to, size_t want) {
    z_stream s{};
    inflateInit2(&s, -15);
    std::string out(want, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data() + from));
    s.avail_in = static_cast<uInt>(std::min<uint64_t>(to, z.size()) - from);
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(want);
    int rc = Z_OK;
    while (rc == Z_OK && s.avail_out > 0 && s.avail_in > 0) rc = inflate(&s, Z_NO_FLUSH);
    out.resize(want - s.avail_out);
    inflateEnd(&s);
    return out;
}

// The item lines of a listing. An item open when the medium changed gets its end on the
// line after the tape line.
std::string item_text(const std::string& lis) {
    std::string joined;
    std::istringstream in(lis);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '"') joined += "\n" + line;
        if (!line.empty() && line[0] == ' ') joined += line;
    }
    return joined;
}
std::vector<LisItem> items_of(const std::string& lis) { return parse_items(item_text(lis)); }

struct Case {
    const char* name;
    const char* level;
    bool tar;
};

struct Store {
    bool media_server;
    bool media_change;
    std::vector<std::string> opts;
    std::string device, label;
    std::vector<std::string> cmd(const std::string& verb, const std::string& arg) const {
        return {verb, device, arg, "backup", "backup", "localhost"};
    }
};

// A tree of many tiny members and a few larger ones of random bytes: the compressed
// saveset spans several blocks (and on the media server segments and two media).
void make_tree(const fs::path& tree) {
    for (int d = 0; d < 8; ++d) {
        const fs::path dir = tree / ("d" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < 250; ++f) {
            std::string body = "member " + std::to_string(d) + "/" + std::to_string(f) + "\n";
            for (int k = 0; k < (f * 7 + d) % 40; ++k) body += static_cast<char>('a' + (k * f + d) % 26);
            std::ofstream(dir / ("f" + std::to_string(f)), std::ios::binary) << body;
        }
    }
    for (int m = 0; m < 6; ++m) e2e::write_random(tree / ("d5/mid" + std::to_string(m)), 9000 + 1000 * m, 60 + m);
    for (int b = 0; b < 4; ++b) e2e::write_random(tree / ("d3/big" + std::to_string(b)), 330000 + 777 * b, 40 + b);
}

void run_case(Installation& inst, const Store& st, const Case& c) {
    SCOPED_TRACE(c.name);
    const fs::path tree = inst.scratch() / (std::string("tree_") + c.name);
    make_tree(tree);
    const fs::path arc = inst.scratch() / (std::string(c.name) + ".arc");
    ASSERT_EQ(0, make_archive(tree, c.tar ? "tar -c --no-recursion --format=ustar -T - -f -" : "cpio -o -H newc --quiet",
                              arc));
    const std::string a = e2e::slurp(arc);
    size_t archive_end = 0;
    const auto members = archive_members(a, &archive_end);
    ASSERT_GT(members.size(), 2000u);
    // An item's bytes: up to the next member, the last one up to the archive's end.
    auto item_bytes = [&](size_t i) {
        const size_t end = i + 1 < members.size() ? members[i + 1].start : a.size();
        return a.substr(members[i].start, end - members[i].start);
    };

    set_ktpd_ini(inst, "Compresslevel", c.level);
    const std::string set = std::string("host@CZ") + c.name;
    const pid_t mb = st.media_change ? e2e::start_mailbox(inst, "VOL00002,LOAD VOL00002,LOADED,CONTINUE") : -1;
    auto b = inst.run(st.opts, st.cmd("BACKUP", set + ":info:cpio:1:" + st.label), arc);
    if (mb > 0) e2e::stop_mailbox(mb);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    const fs::path lis_path = inst.home() / "lis" / (set + ".lis");
    const std::string lis = e2e::slurp(lis_path);
    const auto segs = segments_of(e2e::slurp(inst.home() / "lis" / (set + ".dat")));
    ASSERT_FALSE(segs.empty());
    if (st.media_server) {
        ASSERT_GE(segs.size(), 3u);
    }
    if (st.media_change) {
        ASSERT_NE(segs.back().label, segs.front().label) << "no change of medium";
    }
    auto seg_start = [&](unsigned number) -> const Seg* {
        for (const Seg& s : segs)
            if (s.number == number) return &s;
        return nullptr;
    };

    // The medium a compressed position lies on, and the main server's answers that bring
    // the media of a read in turn, from the one in the drive.
    auto medium_of = [&](uint64_t at) {
        const Seg* in = &segs.front();
        for (const Seg& s : segs)
            if (s.start <= at && s.start >= in->start) in = &s;
        return in->label;
    };
    std::string drive = st.media_server ? segs.back().label : "";
    auto answers_for = [&](const std::vector<std::string>& media) {
        std::string answers;
        for (const std::string& m : media) {
            if (m == drive) continue;
            answers += (answers.empty() ? "" : ",") + std::string("LOAD ") + m + ",CONTINUE";
            drive = m;
        }
        return answers;
    };
    auto with_media = [&](const std::vector<std::string>& media, auto&& fn) {
        const std::string answers = st.media_server ? answers_for(media) : "";
        const pid_t helper = answers.empty() ? -1 : e2e::start_mailbox(inst, answers);
        auto r = fn();
        if (helper > 0) e2e::stop_mailbox(helper);
        return r;
    };

    // The listing, item by item, in the archive's order.
    std::vector<Listed> listed;
    for (const LisItem& it : items_of(lis)) {
        Listed l;
        l.name = it.name;
        ASSERT_EQ(it.fields.size(), 3u) << it.name;
        l.segment = static_cast<unsigned>(std::stoul(it.fields[0]));
        ASSERT_TRUE(pair_of(it.fields[1], &l.raw, &l.compr)) << it.fields[1];
        ASSERT_TRUE(pair_of(it.fields[2], &l.raw_end, &l.compr_end)) << it.fields[2];
        const Seg* s = seg_start(l.segment);
        ASSERT_NE(s, nullptr) << it.name;
        l.at = s->start + l.compr;
        l.at_end = s->start + l.compr_end;
        listed.push_back(l);
    }
    ASSERT_EQ(listed.size(), members.size());

    // The stored compressed stream itself: the same saveset read without decompression,
    // as one range from its first byte to the end of the last listed item.
    set_ktpd_ini(inst, "Compresslevel", "0");
    auto whole = with_media({segs.front().label, segs.back().label}, [&] {
        return inst.run(st.opts, st.cmd("RESTORE", set + ":0:f:" + st.label + ":" + std::to_string(segs[0].number) +
                                                       ":none::" + std::to_string(listed.back().at_end)));
    });
    ASSERT_EQ(whole.exit_code, 0) << tail(whole.err);
    const std::string z = whole.out;
    ASSERT_EQ(0, z.compare(0, 4, "\x1f\x8b\x08\x00", 4));

    int bad = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        const Listed& l = listed[i];
        EXPECT_EQ(l.name, members[i].name) << i;
        // Each item's range, inflated on its own, is exactly the item's bytes.
        const std::string expect = item_bytes(i);
        const std::string got = inflate_at(z, l.at, l.at_end, expect.size() + 1);
        if (got != expect && ++bad <= 5) ADD_FAILURE() << "item " << i << " " << l.name << " at " << l.at;
        // Its segment is the one its first compressed byte lies in.
        const Seg* s = seg_start(l.segment);
        const Seg* next = nullptr;
        for (const Seg& t : segs)
            if (t.start > s->start && (next == nullptr || t.start < next->start)) next = &t;
        EXPECT_TRUE(next == nullptr || l.at < next->start) << l.name;
        // Within a segment the raw starts lie as far apart as the members do.
        if (i > 0 && listed[i - 1].segment == l.segment) {
            EXPECT_EQ(l.raw - listed[i - 1].raw, members[i].start - members[i - 1].start) << l.name;
            EXPECT_EQ(listed[i - 1].raw_end, l.raw) << l.name;
            EXPECT_EQ(listed[i - 1].at_end, l.at) << l.name;
        }
    }
    EXPECT_EQ(bad, 0);
    set_ktpd_ini(inst, "Compresslevel", c.level);

    // Selective restores.
    // A member across a block border: a small one where there is one, else the first.
    size_t block_crossing = 0, any_crossing = 0, segment_crossing = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        const bool crosses = i > 0 && listed[i].at / kPayload != (listed[i].at_end - 1) / kPayload;
        if (crosses && any_crossing == 0) any_crossing = i;
        if (crosses && block_crossing == 0 && listed[i].at_end - listed[i].at < kPayload) block_crossing = i;
        for (const Seg& s : segs)
            if (segment_crossing == 0 && listed[i].at < s.start && s.start < listed[i].at_end) segment_crossing = i;
    }
    if (block_crossing == 0) block_crossing = any_crossing;
    ASSERT_NE(block_crossing, 0u);
    if (st.media_server) {
        ASSERT_NE(segment_crossing, 0u);
    }
    const size_t n = listed.size();
    // Five ranges on the first medium (each change of medium costs the main server's
    // poll); the restores in the order that changes the medium least.
    size_t m = 0;
    while (m < n && medium_of(listed[m].at_end - 1) == segs.front().label) ++m;
    ASSERT_GT(m, 100u);
    std::vector<std::vector<size_t>> selections = {
        {n - 1}, {0}, {m / 5, m / 3, m / 2, 2 * m / 3, m - 2}, {block_crossing}};
    if (st.media_server) selections.push_back({segment_crossing});
    for (const auto& sel : selections) {
        std::string text = "selection of the test\n";
        std::string expect;
        std::vector<std::string> media;
        for (size_t i : sel) {
            media.push_back(medium_of(listed[i].at));
            media.push_back(medium_of(listed[i].at_end - 1));
            const Listed& l = listed[i];
            const Seg* s = seg_start(l.segment);
            text += "\"" + l.name + "\" f " + (st.media_server ? s->label + " " : std::string()) +
                    std::to_string(l.segment) + " " + std::to_string(l.raw) + "_" + std::to_string(l.compr) + " " +
                    std::to_string(l.raw_end) + "_" + std::to_string(l.compr_end) + "\n";
            expect += item_bytes(i);
        }
        std::ofstream(inst.home() / "lis" / (set + ".sel"), std::ios::trunc) << text;
        // Field 2 is where the first item lies in the stored (compressed) stream.
        auto r = with_media(media, [&] {
            return inst.run(st.opts, st.cmd("RESTORE", set + ":" + std::to_string(listed[sel[0]].at) + ":s:" +
                                                           st.label + ":" + std::to_string(segs[0].number) + ":none"));
        });
        ASSERT_EQ(r.exit_code, 0) << text << tail(r.err);
        EXPECT_EQ(r.reply, "OK");
        EXPECT_EQ(r.out.size(), expect.size()) << text;
        EXPECT_TRUE(r.out == expect) << text;
        EXPECT_EQ(r.checksum, e2e::adler_of(expect));
    }

    if (!st.media_server) {
        // Field 2 and field 8 of an offset restore count stored bytes, as the segment
        // file and the selection do: the range of one item gives that item's bytes.
        const size_t i = n / 2;
        const Listed& l = listed[i];
        auto r = inst.run(st.opts, st.cmd("RESTORE", set + ":" + std::to_string(l.at) + ":f:" + st.label + ":" +
                                                         std::to_string(segs[0].number) + ":none::" +
                                                         std::to_string(l.at_end - l.at)));
        ASSERT_EQ(r.exit_code, 0) << tail(r.err);
        EXPECT_TRUE(r.out == item_bytes(i)) << r.out.size();
    }

    // SITE LIST rebuilds the listing from the inflated stream: the backup's item lines,
    // and the same segments.
    const std::string dat = e2e::slurp(inst.home() / "lis" / (set + ".dat"));
    fs::rename(lis_path, inst.scratch() / "backup.lis");
    auto r = with_media({segs.front().label, segs.back().label}, [&] {
        return inst.run(st.opts, {"SITE", "LIST", st.device, "backup", "backup",
                                  set + ":0:x:" + st.label + ":" + std::to_string(segs[0].number) + ":cpio"});
    });
    EXPECT_EQ(0u, r.out.find("reply=OK\nLIS file is recreated successfully: ")) << r.out << tail(r.err);
    const std::string relis = e2e::slurp(lis_path);
    EXPECT_TRUE(item_text(relis) == item_text(lis)) << relis.substr(0, 2000);
    auto starts = [](const std::vector<Seg>& v) {
        std::vector<std::pair<unsigned, uint64_t>> out;
        for (const Seg& s : v)
            if (out.empty() || out.back().first != s.number) out.emplace_back(s.number, s.start);
        return out;
    };
    EXPECT_EQ(starts(segments_of(e2e::slurp(inst.home() / "lis" / (set + ".dat")))), starts(segs)) << dat;
}

const Case kCases[] = {{"tar1", "1", true}, {"cpio9", "9", false}, {"tar9", "9", true}, {"cpio1", "1", false}};

}  // namespace

TEST(CompressedSavesetsE2e, DiskStoreListsAndRestoresEveryItemExactly) {
    for (const Case& c : {kCases[0], kCases[1]}) {
        Installation inst;
        prepare_disk1(inst);
        e2e::quiet_logs(inst);
        run_case(inst, Store{false, false, kIso, kDisk1, "DISK-00001"}, c);
    }
}

TEST(CompressedSavesetsE2e, MediaServerListsAndRestoresEveryItemExactly) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    for (const int k : {2, 3}) {
        Installation inst;
        prepare_disk1(inst);
        e2e::quiet_logs(inst);
        // Segments of 8 blocks; in the first case the 20th block fills the first medium.
        const bool change = k == 2;
        std::vector<std::string> faults = {"--fault", "segment_blocks=8"};
        if (change) faults.insert(faults.end(), {"--fault", "eom_after=20"});
        VmqSim sim(inst, faults);
        ASSERT_TRUE(sim.ready());
        run_case(inst, Store{true, change, {"--dns-auth", "0"}, "VMQ:vmq1", "VOL00001"}, kCases[k]);
    }
}
