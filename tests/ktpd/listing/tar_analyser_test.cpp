#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ana_test_util.hpp"
#include "cpio_gen.hpp"
#include "tar_gen.hpp"
#include "common/write_log.hpp"
#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "ktpd/listing/cpioana_func.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "ktpd/records/ktpd_settings.hpp"

namespace {

// ---- an independent walk of a tar archive ----

struct RefMember {
    std::string name;
    uint64_t start = 0;  // first header of the member, extension headers included
    uint64_t end = 0;    // where the next member (or the end marker) begins
};

uint64_t ref_number(const unsigned char* p, int n) {
    if (p[0] & 0x80) {
        uint64_t v = p[0] & 0x3F;
        for (int i = 1; i < n; ++i) v = (v << 8) | p[i];
        return v;
    }
    // GNU tar passes over one NUL and then blanks; the digits end at anything else.
    int i = p[0] == '\0' ? 1 : 0;
    while (i < n && p[i] == ' ') ++i;
    uint64_t v = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) v = v * 8 + (p[i] - '0');
    return v;
}

// pax records into key -> value.
std::map<std::string, std::string> ref_pax(const std::string& d) {
    std::map<std::string, std::string> out;
    size_t i = 0;
    while (i < d.size()) {
        const size_t sp = d.find(' ', i);
        if (sp == std::string::npos) break;
        const size_t len = std::stoull(d.substr(i, sp - i));
        if (len == 0) break;
        const std::string rec = d.substr(sp + 1, i + len - sp - 2);
        const size_t eq = rec.find('=');
        out[rec.substr(0, eq)] = rec.substr(eq + 1);
        i += len;
    }
    return out;
}

std::vector<RefMember> ref_walk(const std::string& a) {
    std::vector<RefMember> out;
    uint64_t pos = 0, group = UINT64_MAX;
    std::string long_name;
    std::map<std::string, std::string> pax;
    auto round = [](uint64_t n) { return (n + 511) / 512 * 512; };
    while (pos + 512 <= a.size()) {
        const auto* h = reinterpret_cast<const unsigned char*>(a.data() + pos);
        if (std::all_of(h, h + 512, [](unsigned char c) { return c == 0; })) break;
        const char type = static_cast<char>(h[156]);
        uint64_t size = ref_number(h + 124, 12);
        uint64_t data = pos + 512;
        if (type != '\0' && std::strchr("LKxgV", type) != nullptr) {
            if (group == UINT64_MAX) group = pos;
            const std::string d = a.substr(data, size);
            if (type == 'L') long_name = d.c_str();
            if (type == 'x') pax = ref_pax(d);
            pos = data + round(size);
            continue;
        }
        if (type == 'S') {
            bool more = h[482] != 0;
            while (more) {
                more = a[data + 504] != 0;
                data += 512;
            }
        }
        std::string name(reinterpret_cast<const char*>(h), strnlen(reinterpret_cast<const char*>(h), 100));
        if (std::memcmp(h + 257, "ustar\0", 6) == 0 && h[345] != 0)
            name = std::string(reinterpret_cast<const char*>(h + 345), strnlen(reinterpret_cast<const char*>(h + 345), 155)) +
                   "/" + name;
        if (!long_name.empty()) name = long_name;
        if (pax.count("path")) name = pax["path"];
        if (pax.count("GNU.sparse.name")) name = pax["GNU.sparse.name"];
        if (pax.count("size")) size = std::stoull(pax["size"]);
        // Links and directories have no data; so has a member of type NUL, or of type '0'
        // without the ustar magic, whose name ends in '/': old archivers' directory.
        const bool ustar = std::memcmp(h + 257, "ustar", 5) == 0;
        const bool old_dir =
            (type == '\0' || (type == '0' && !ustar)) && !name.empty() && name.back() == '/';
        if (type == '1' || type == '2' || type == '5' || old_dir) size = 0;
        if (!out.empty()) out.back().end = group == UINT64_MAX ? pos : group;
        out.push_back({name, group == UINT64_MAX ? pos : group, 0});
        group = UINT64_MAX;
        long_name.clear();
        pax.clear();
        pos = data + round(size);
    }
    if (!out.empty()) out.back().end = pos;
    return out;
}

// A name as GNU tar's "c" quoting style prints it, back to its bytes.
std::string unquote_c(const std::string& q) {
    std::string s = q.size() >= 2 && q.front() == '"' ? q.substr(1, q.size() - 2) : q;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c >= '0' && c <= '7') {
            int v = 0;
            for (int k = 0; k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k) v = v * 8 + (s[i++] - '0');
            --i;
            out += static_cast<char>(v);
        } else {
            const char* from = "ntrfvab";
            const char* to = "\n\t\r\f\v\a\b";
            const char* f = std::strchr(from, c);
            out += f != nullptr ? to[f - from] : c;
        }
    }
    return out;
}

std::string strip_slash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

class TarAnalyser : public ::testing::Test {
protected:
    AnaState ana;  // the state the analysers share, as a transfer holds it
    LisItems& gsta_Items = ana.items;  // its item table
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ana_reset_process(ana, '0');
        char tmpl[] = "/tmp/taranaXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override {
        run("rm -rf '" + dir_ + "'");
        ana_reset_process(ana, '0');
    }
    std::string sh(const std::string& cmd) {
        const std::string out = dir_ + "/.sh_out";
        run("cd '" + dir_ + "' && (" + cmd + ") > '" + out + "' 2>/dev/null");
        return read_file(out);
    }
    int feed(const std::string& data, const std::vector<int>& sizes) {
        int rc = 0;
        for_each_chunk(data, sizes, [&](char* chunk, int n, size_t) {
            char msg[512] = "";
            const int r = cpio_analyze_buffer(ana, chunk, n, nullptr, nullptr, msg);
            if (r != 0) rc = r;
        });
        return rc;
    }
    std::string dir_;
};

const std::string kLongDir = "t/" + std::string(230, 'a') + "/" + std::string(230, 'b') + "/" + std::string(230, 'c') +
                             "/" + std::string(230, 'd') + "/" + std::string(230, 'e');
const std::string kLongFile = kLongDir + "/" + std::string(40, 'L');  // about 1200 bytes
const std::string kSparse = "t/sparse.img";

// Archives the real tools write over a tree of long, non-ASCII and odd names, old and
// far dates, links and a sparse file: every member tar names is listed once, at the
// offsets an independent walk finds, whatever the chunking; the listed ranges of the
// longest name and of the sparse file extract to the original files.
TEST_F(TarAnalyser, RealArchivesListWhatTarListsAtItsOffsets) {
    sh("mkdir -p '" + kLongDir + "' && printf 'long file' > '" + kLongFile + "' && printf x > t/" +
       std::string(99, 'n') + " && printf ü > 't/Grüße-日本.txt' && printf a > t/a && ln t/a t/hard && ln -s a t/sym && "
       "printf nl > 't/new\nline' && printf q > 't/q\"uote' && printf o > t/old && printf f > t/future && "
       "touch -d '1960-01-02 03:04:05 UTC' t/old && touch -d '2300-01-01 00:00:00 UTC' t/future && "
       "truncate -s 1M " + kSparse + " && for o in 0 150 300 450 600 750 1000; do "
       "printf \"region $o\" | dd of=" + kSparse + " bs=1024 seek=$o conv=notrunc status=none; done");
    const std::string sparse_content = read_file(dir_ + "/" + kSparse);
    ASSERT_EQ(1u << 20, sparse_content.size());
    auto py = [](const char* format) {
        return std::string("python3 -c \"import tarfile,sys; f=tarfile.open(sys.argv[1],'w',format=tarfile.") + format +
               "); f.add('t'); f.close()\" A";
    };
    struct Case {
        const char* name;
        std::string create;
        bool dates;  // the format keeps 1960 and 2300
    };
    const Case cases[] = {
        {"gnu", "tar --format=gnu -cf A t", true},
        {"oldgnu", "tar --format=oldgnu -cf A t", true},
        {"posix", "tar --format=posix -cf A t", true},
        {"ustar", "tar --format=ustar -cf A t", false},
        {"gnu-sparse", "tar --format=gnu --sparse -cf A t", true},
        {"posix-sparse", "tar --format=posix --sparse -cf A t", true},
        {"posix-sparse-1.0", "tar --format=posix --sparse --sparse-version=1.0 -cf A t", true},
        {"incremental", "rm -f snar && tar --format=gnu --listed-incremental=snar -cf A t", true},
        {"label", "tar --format=gnu -V LABEL -cf A t", true},
        {"bsdtar-pax", "bsdtar --format pax -cf A t", true},
        {"bsdtar-ustar", "bsdtar --format ustar -cf A t", false},
        {"bsdtar-gnutar", "bsdtar --format gnutar -cf A t", false},  // it clamps the dates
        {"python-gnu", py("GNU_FORMAT"), true},
        {"python-pax", py("PAX_FORMAT"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sh("rm -f A && " + c.create);
        const std::string data = read_file(dir_ + "/A");
        ASSERT_GT(data.size(), 1024u);
        std::vector<std::string> tar_names;
        for (const auto& l : split_lines(sh("tar --quoting-style=c -tf A")))
            if (l != "\"LABEL\"") tar_names.push_back(strip_slash(unquote_c(l)));
        std::sort(tar_names.begin(), tar_names.end());
        ASSERT_GT(tar_names.size(), 5u);
        const std::vector<RefMember> ref = ref_walk(data);
        std::map<std::string, RefMember> ref_by_name;
        for (const auto& m : ref) ref_by_name[strip_slash(m.name)] = m;

        for (const std::vector<int>& chunks : {std::vector<int>{7, 333, 4093, 1, 65536}, std::vector<int>{512, 1536},
                                               std::vector<int>{1 << 20}}) {
            ana_reset_process(ana, '0');
            ListingCapture lis(ana);
            feed(data, chunks);
            std::vector<std::string> listed;
            std::map<std::string, LisLine> by_name;
            for (const auto& l : split_lines(lis.text())) {
                LisLine p = parse_line(l);
                p.name = strip_slash(lis_unescape_name(p.name));
                listed.push_back(p.name);
                by_name[p.name] = p;
            }
            std::sort(listed.begin(), listed.end());
            ASSERT_EQ(tar_names, listed) << lis.text();
            for (const auto& [name, l] : by_name) {
                SCOPED_TRACE(name);
                ASSERT_EQ(8u, l.fields.size());
                ASSERT_EQ(1u, ref_by_name.count(name));
                EXPECT_EQ(std::to_string(ref_by_name[name].start), l.fields[6]);
                EXPECT_EQ(std::to_string(ref_by_name[name].end), l.fields[7]);
            }
            if (c.dates) {
                EXPECT_EQ("1960-01-02", by_name["t/old"].fields.at(1));
                EXPECT_EQ("03:04:05", by_name["t/old"].fields.at(2));
                EXPECT_EQ("2300-01-01", by_name["t/future"].fields.at(1));
            }
            EXPECT_EQ("d", by_name["t"].fields.at(0));
        }
        // Selective restore by the listed ranges.
        for (const std::string& name : {kLongFile, kSparse}) {
            if (ref_by_name.count(name) == 0) continue;  // a format that cannot hold it
            const RefMember& m = ref_by_name[name];
            write_file(dir_ + "/piece", data.substr(m.start, m.end - m.start) + std::string(1024, '\0'));
            const std::string got = sh("tar -xOf piece '" + name + "'");
            EXPECT_EQ(name == kSparse ? sparse_content : std::string("long file"), got) << name;
        }
    }
}

// A 9 GiB sparse file (a hole on disk, a few blocks in the archive): its real size
// needs base-256 (GNU) or a pax record, and the members around it keep their places.
TEST_F(TarAnalyser, NineGibSparseMemberListsAtItsPlace) {
    sh("mkdir t && printf a > t/a && truncate -s 9G t/huge && printf end | dd of=t/huge bs=1 seek=9663676000 "
       "conv=notrunc status=none && printf z > t/z");
    for (const char* format : {"gnu", "posix"}) {
        SCOPED_TRACE(format);
        sh(std::string("rm -f A && tar --format=") + format + " --sparse -cf A t");
        const std::string data = read_file(dir_ + "/A");
        ASSERT_GT(data.size(), 0u);
        ASSERT_LT(data.size(), 1u << 20);
        const auto ref = ref_walk(data);
        ASSERT_EQ(4u, ref.size());
        ana_reset_process(ana, '0');
        ListingCapture lis(ana);
        EXPECT_EQ(0, feed(data, {1000}));
        const auto lines = split_lines(lis.text());
        ASSERT_EQ(4u, lines.size()) << lis.text();
        for (size_t i = 0; i < 4; ++i) {
            const LisLine l = parse_line(lines[i]);
            EXPECT_EQ(strip_slash(ref[i].name), strip_slash(l.name));
            EXPECT_EQ(std::to_string(ref[i].start), l.fields.at(6));
            EXPECT_EQ(std::to_string(ref[i].end), l.fields.at(7));
        }
    }
}

// ---- headers written here, as the POSIX and GNU layouts give them ----

using targen::padded;
using targen::tar_header;
using targen::with_checksum;
std::string pax_record(const std::string& kv) {
    size_t len = kv.size() + 3;
    while (std::to_string(len).size() + kv.size() + 2 != len) ++len;
    return std::to_string(len) + " " + kv + "\n";
}

// Hand-written members for what the tools here do not write: a size in base-256, a
// negative time, Solaris ACL and multi-volume blocks, a directory with a size, and a
// pax size of 9 GiB (its data is not fed; the analyser must expect it).
TEST_F(TarAnalyser, ExtensionsAndOldTypesFoldIntoTheirMembers) {
    std::string big = tar_header("big", '0', 0, "ustar  \0");
    big[124] = static_cast<char>(0x80);
    std::memset(&big[125], 0, 11);
    big[135] = 3;  // 3 bytes
    big[345] = 'X';  // GNU keeps times here, no name prefix
    const std::string arc_gnu = with_checksum(big) + padded("abc");
    const size_t acl_at = arc_gnu.size();
    std::string arc = arc_gnu + with_checksum(tar_header("acl", 'A', 10)) + padded("user::rw-\n") +
                      with_checksum(tar_header("olddate", '0', 1, "ustar  \0", -315619200)) + padded("o");
    const size_t dir_at = arc.size();
    arc += with_checksum(tar_header("dir/", '5', 4096, "\0\0\0\0\0\0\0\0"));
    arc += with_checksum(tar_header("cont", 'M', 5, "ustar  \0")) + padded("12345");
    const size_t huge_at = arc.size();
    arc += with_checksum(tar_header("PaxHeaders/huge", 'x', 0)) ;
    const std::string recs = pax_record("size=9663676416") + pax_record("path=h\xc3\xbcge \"x\"\nnew");
    std::string xh = tar_header("PaxHeaders/huge", 'x', recs.size());
    arc.resize(huge_at);
    arc += with_checksum(xh) + padded(recs) + with_checksum(tar_header("huge", '0', 0));
    ListingCapture lis(ana);
    char msg[512] = "";
    std::string copy = arc;
    EXPECT_EQ(0, cpio_analyze_buffer(ana, copy.data(), static_cast<int>(copy.size()), nullptr, nullptr, msg)) << msg;
    const auto lines = split_lines(lis.text());
    ASSERT_EQ(4u, lines.size()) << lis.text();
    const LisLine l0 = parse_line(lines[0]), l1 = parse_line(lines[1]), l2 = parse_line(lines[2]),
                  l3 = parse_line(lines[3]);
    EXPECT_EQ("big", l0.name);
    EXPECT_EQ(std::to_string(acl_at), l0.fields.at(7));
    EXPECT_EQ("olddate", l1.name);  // the ACL block belongs to it
    EXPECT_EQ(std::to_string(acl_at), l1.fields.at(6));
    EXPECT_EQ("1960-01-01", l1.fields.at(1));
    EXPECT_EQ("dir/", l2.name);
    EXPECT_EQ(std::to_string(dir_at), l2.fields.at(6));
    // No data after the directory; the continuation block is no member of its own.
    EXPECT_EQ(std::to_string(huge_at), l2.fields.at(7));
    EXPECT_EQ("h\xc3\xbcge \\042x\\042\\012new", l3.name);
    EXPECT_EQ("h\xc3\xbcge \"x\"\nnew", lis_unescape_name(l3.name));
    EXPECT_EQ(std::to_string(huge_at), l3.fields.at(6));
    EXPECT_EQ("9663676416", std::string(ana.stream.gci_bytes_left));
}

// Every way a member's name reaches the listing, in one archive of small members:
// read where the header holds it (one byte, the whole 100-byte field without a NUL,
// a byte to escape), a ustar prefix, a GNU long name and a pax path (each followed by
// a member whose own field names it), the directory rule of old and ustar headers, a
// size in base-256. The listing is byte for byte the one written here from the
// positions the archive was built with, fed whole, in small and odd chunks, and cut
// in two around every header (the carry and the piece read in place meet there).
TEST_F(TarAnalyser, SmallMembersListByteForByteWhereverTheStreamIsCut) {
    const std::string kTimes = " 2020-09-13 12:26:40 2020-09-13 12:26:40 0 ";
    std::string arc, want;
    std::vector<size_t> headers;
    // One member: its headers (extension ones first), its data, its expected line.
    auto add = [&](const std::vector<std::string>& hdrs, const std::string& data, const std::string& listed,
                   const char* kind) {
        if (!want.empty()) want += " " + std::to_string(arc.size());
        want += "\n\"" + listed + "\" " + kind + kTimes + std::to_string(arc.size());
        for (const std::string& h : hdrs) {
            headers.push_back(arc.size());
            arc += h;
        }
        arc += padded(data);
    };
    const std::string full(100, 'n');
    add({with_checksum(tar_header("a", '0', 1))}, "1", "a", "f");
    add({with_checksum(tar_header(full, '0', 3))}, "abc", full, "f");
    add({with_checksum(tar_header("tab\tname", '0', 0))}, "", "tab\\011name", "f");
    std::string pre = tar_header("file", '0', 2);
    std::memcpy(&pre[345], "pre/fix", 7);
    add({with_checksum(pre)}, "zz", "pre/fix/file", "f");
    const std::string long_name = "long/" + std::string(300, 'L');
    add({with_checksum(tar_header("././@LongLink", 'L', long_name.size() + 1, "ustar  \0")) +
         padded(long_name + '\0'),
         with_checksum(tar_header(long_name.substr(0, 100), '0', 5, "ustar  \0"))},
        "hello", long_name, "f");
    add({with_checksum(tar_header("s", '0', 1))}, "s", "s", "f");
    const std::string recs = pax_record("path=p\"q/" + std::string(120, 'P'));
    add({with_checksum(tar_header("PaxHeaders/pq", 'x', recs.size())) + padded(recs),
         with_checksum(tar_header("pq", '0', 4))},
        "data", "p\\042q/" + std::string(120, 'P'), "f");
    add({with_checksum(tar_header("t", '0', 1))}, "t", "t", "f");
    add({with_checksum(tar_header("dir/", '5', 0))}, "", "dir/", "d");
    // Before the ustar magic a trailing '/' made a directory, its size no data.
    add({with_checksum(tar_header("old/", '\0', 700, "\0\0\0\0\0\0\0\0"))}, "", "old/", "d");
    // A ustar regular file keeps its data whatever its name ends with.
    add({with_checksum(tar_header("notdir/", '0', 2))}, "xy", "notdir/", "f");
    std::string b256 = tar_header("b256", '0', 0, "ustar  \0");
    b256[124] = static_cast<char>(0x80);
    std::memset(&b256[125], 0, 11);
    b256[135] = 6;
    add({with_checksum(b256)}, "sixsix", "b256", "f");
    add({with_checksum(tar_header(std::string(99, 'm') + "/", '5', 0))}, "", std::string(99, 'm') + "/", "d");
    want += " " + std::to_string(arc.size());
    arc += std::string(1024, '\0');

    std::vector<std::vector<int>> feeds = {{static_cast<int>(arc.size())}, {1}, {7, 333}, {512}, {100, 4096}};
    for (const size_t h : headers)
        for (const int d : {-1, 0, 1, 99, 100, 101, 148, 156, 511, 512, 513})
            if (static_cast<int64_t>(h) + d > 0 && h + static_cast<size_t>(d + 1) < arc.size())
                feeds.push_back({static_cast<int>(h) + d, static_cast<int>(arc.size())});
    for (const std::vector<int>& f : feeds) {
        SCOPED_TRACE(f[0]);
        ana_reset_process(ana, '0');
        ListingCapture lis(ana);
        EXPECT_EQ(0, feed(arc, f));
        EXPECT_EQ(want, lis.text());
    }
}

// A compressed backup marks where each item begins in the block that holds it. A long
// name's extension header may lie in an earlier block than its member's header, or in
// bytes carried over from one; the item still begins at that extension header: its raw
// start is the header's stream position. A header read whole in the earlier block gets
// its entry there, waiting for the name, which keeps that block's position; one carried
// over is marked where the carried bytes begin.
TEST_F(TarAnalyser, CompressedItemBeginsAtItsFirstExtensionHeader) {
    struct Case {
        const char* what;
        size_t name_len;  // of the long name
        int cut;          // chunk boundary, relative to the long-name header
    };
    // Layout: "a" (header and one data record), the long-name header and its data, the
    // member's header and one data record, then "z" and the end records.
    const Case cases[] = {
        {"boundary between the extension header and the member header", 150, 1024},
        {"boundary inside the extension data", 150, 700},
        {"boundary inside the member header", 150, 1024 + 100},
        // Extension data longer than the piece joined to the carry: the member header is
        // read from the block where it lies, the extension header from the carried bytes.
        {"extension header carried, member header read in place", 3500, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ana_reset_process(ana, '6');
        const std::string name = "d/" + std::string(c.name_len - 2, 'n');
        const std::string long_data = padded(name + '\0');
        const std::string arc = with_checksum(tar_header("a", '0', 1)) + padded("1") +
                                with_checksum(tar_header("././@LongLink", 'L', name.size() + 1)) + long_data +
                                with_checksum(tar_header(name.substr(0, 100), '0', 2)) + padded("22") +
                                with_checksum(tar_header("z", '0', 0)) + std::string(1024, '\0');
        const size_t ext_at = 1024;                              // the long-name header
        const size_t member_at = ext_at + 512 + long_data.size();  // its member's own header
        const size_t z_at = member_at + 1024;
        const size_t cut = ext_at + static_cast<size_t>(c.cut);
        // The carry begins at the first header that the cut leaves unfinished: the
        // extension header when the cut lies in its data, the member header when in it.
        size_t carry_from = cut;
        if (cut > ext_at && cut < member_at) carry_from = ext_at;
        if (cut > member_at && cut < member_at + 512) carry_from = member_at;
        std::string c1 = arc.substr(0, cut), c2 = arc.substr(cut);
        char msg[512] = "";
        const bool ext_whole_in_c1 = cut >= member_at;
        ASSERT_EQ(0, cpio_analyze_buffer(ana, c1.data(), static_cast<int>(c1.size()), nullptr, nullptr, msg)) << msg;
        ASSERT_STREQ("\"a\" f", gsta_Items[0].szItemName);
        EXPECT_EQ(0, gsta_Items[0].nBlkOffset);
        if (ext_whole_in_c1) {
            EXPECT_TRUE(gsta_Items[1].bDelayed);
            EXPECT_EQ(static_cast<long>(ext_at), static_cast<long>(gsta_Items[1].nBlkOffset));
            EXPECT_EQ(kItemEnd, gsta_Items[2].nBlkOffset);
        } else {
            EXPECT_EQ(kItemEnd, gsta_Items[1].nBlkOffset);
        }
        // The writer prints the block's named items and carries the waiting one to the front.
        std::free(gsta_Items[0].szItemName);
        gsta_Items[0] = gsta_Items[1];
        gsta_Items[1].szItemName = nullptr;
        gsta_Items[1].nBlkOffset = kItemEnd;
        gsta_Items[1].bDelayed = false;
        ASSERT_EQ(0, cpio_analyze_buffer(ana, c2.data(), static_cast<int>(c2.size()), nullptr, nullptr, msg)) << msg;
        EXPECT_FALSE(gsta_Items[0].bDelayed);
        ASSERT_NE(nullptr, gsta_Items[0].szItemName);
        EXPECT_EQ("\"" + name + "\" f", std::string(gsta_Items[0].szItemName));
        EXPECT_EQ(std::to_string(ext_at), gsta_Items[0].ciRawOffset);
        // The work buffer begins with the carried bytes: positions count from there.
        const long expect_blk = ext_whole_in_c1 ? static_cast<long>(ext_at) : static_cast<long>(ext_at - carry_from);
        EXPECT_EQ(expect_blk, static_cast<long>(gsta_Items[0].nBlkOffset));
        ASSERT_NE(nullptr, gsta_Items[1].szItemName);
        EXPECT_EQ("\"z\" f", std::string(gsta_Items[1].szItemName));
        EXPECT_EQ(std::to_string(z_at), gsta_Items[1].ciRawOffset);
        EXPECT_EQ(static_cast<long>(z_at - carry_from), static_cast<long>(gsta_Items[1].nBlkOffset));
        EXPECT_EQ(kItemEnd, gsta_Items[2].nBlkOffset);
    }
}

// Octal fields as archivers write them: zero-filled, blank-led, short, filling the
// field, trailing blanks; checksums in the forms old and new tars write. A member
// whose name begins like a cpio magic is an ordinary tar member.
TEST_F(TarAnalyser, NumberFieldsInTheirWrittenForms) {
    struct Case {
        const char* what;
        std::string name;
        std::string size_field;  // 12 bytes at 124
        uint64_t size;
        const char* sum_form;  // printf form of the checksum, written from 148
        bool readable;
    };
    const Case cases[] = {
        {"GNU", "a", std::string("00000000005\0", 12), 5, "%06o%c ", true},
        {"trailing blank", "a", "00000000005 ", 5, "%06o%c ", true},
        {"leading blanks", "a", "          5 ", 5, "%06o%c ", true},
        {"short", "a", std::string("5\0\0\0\0\0\0\0\0\0\0\0", 12), 5, "%06o%c ", true},
        {"fills the field", "a", "000000001750", 1000, "%06o%c ", true},
        {"eight digits then three", "a", std::string("00001234567\0", 12), 342391, "%06o%c ", true},
        {"seven-digit checksum", "a", std::string("00000000005\0", 12), 5, "%07o%c", true},
        {"blank-led checksum", "a", std::string("00000000005\0", 12), 5, "%7o%c", true},
        {"eight-digit checksum", "a", std::string("00000000005\0", 12), 5, "%08o", true},
        {"checksum followed by a letter", "a", std::string("00000000005\0", 12), 5, "%06o%cX", false},
        {"not octal", "a", std::string("00000000085\0", 12), 5, "%06o%c ", false},
        {"blank inside", "a", std::string("000000 0005\0", 12), 5, "%06o%c ", false},
        {"cpio stub magic", "070726abc", std::string("00000000005\0", 12), 5, "%06o%c ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ana_reset_process(ana, '0');
        std::string h = tar_header(c.name, '0', 0);
        std::memcpy(&h[124], c.size_field.data(), 12);
        std::memset(&h[148], ' ', 8);
        unsigned sum = 0;
        for (unsigned char ch : h) sum += ch;
        char b[16];
        const int n = snprintf(b, sizeof b, c.sum_form, sum, '\0');
        std::memcpy(&h[148], b, static_cast<size_t>(n));
        // A plain member first: the format is known when the member under test comes.
        const std::string first = with_checksum(tar_header("z", '0', 1)) + padded("z");
        const std::string under_test = h + padded(std::string(c.size, 'd'));
        const std::string arc =
            first + under_test + with_checksum(tar_header("b", '0', 2)) + padded("zz") + std::string(1024, '\0');
        ListingCapture lis(ana);
        EXPECT_EQ(c.readable ? 0 : CPIO_ERROR_JUNK, feed(arc, {1000, 512, 4096}));
        const auto lines = split_lines(lis.text());
        ASSERT_EQ(c.readable ? 3u : 2u, lines.size()) << lis.text();
        const LisLine last = parse_line(lines.back());
        EXPECT_EQ("b", last.name);
        EXPECT_EQ(std::to_string(first.size() + under_test.size()), last.fields.at(6));
        if (c.readable) {
            const LisLine l1 = parse_line(lines[1]);
            EXPECT_EQ(c.name, l1.name);
            EXPECT_EQ(std::to_string(first.size()), l1.fields.at(6));
            EXPECT_EQ(std::to_string(first.size() + under_test.size()), l1.fields.at(7));
        }
    }
}

// Forms old archivers wrote that no tool here writes: a directory as a regular member
// named with a trailing '/' and a size but no data, and number fields with NULs before
// their digits or of NULs only. Each archive is listed with the names and kinds bsdtar
// lists, at the offsets the independent walk finds, whatever the chunking, without a
// status. (bsdtar reads a number led by one NUL as 0 and passes the data after such a
// header as a damaged block; the digits are taken here, as GNU tar takes them after one
// NUL. Two NULs or more end the field: 0, as all three tools read it, and no data follows.)
TEST_F(TarAnalyser, OldFormsListAsBsdtarListsThem) {
    const char* const kV7 = "\0\0\0\0\0\0\0\0";
    auto member = [](const std::string& name, char type, uint64_t size, const std::string& data,
                     const char* magic = "ustar\0" "00") {
        return with_checksum(tar_header(name, type, size, magic)) + (data.empty() ? "" : padded(data));
    };
    // A member whose 12-byte field at `at` is written as given.
    auto with_field = [](const std::string& name, size_t at, const std::string& field, const std::string& data) {
        std::string h = tar_header(name, '0', data.size());
        std::memcpy(&h[at], field.data(), 12);
        return with_checksum(h) + (data.empty() ? "" : padded(data));
    };
    auto octal11 = [](unsigned v) {
        char b[16];
        snprintf(b, sizeof b, "%011o", v);
        return std::string(b);
    };
    const std::string end(1024, '\0');
    const std::string z = member("z", '0', 1, "z");
    const std::string five = "abcde" + std::string(600, 'p');  // bsdtar takes its block for a damaged header
    struct Case {
        const char* what;
        std::string archive;
    };
    const Case cases[] = {
        {"old directory of type 0 with a size, no magic",
         member("dir/", '0', 1024, "", kV7) + member("dir/after", '0', 3, "abc", kV7) + end},
        {"old directory of type NUL with a size, and one inside it",
         member("dir/", '\0', 4096, "") + member("dir/sub/", '\0', 512, "") + member("dir/sub/f", '0', 2, "ff") + end},
        {"old directory as the last member, no end records", z + member("last/", '0', 700, "", kV7)},
        {"size led by NULs, first header",
         with_field("a", 124, std::string(4, '\0') + "0001145" + '\0', "") + member("b", '0', 2, "zz") + end},
        {"size led by one NUL, later header",
         z + with_field("a", 124, std::string(1, '\0') + "0000001145" + '\0', five) + member("b", '0', 2, "zz") + end},
        {"size led by NULs and blanks", z + with_field("a", 124, std::string("\0\0  1145 \0\0", 12), "") + end},
        {"size of NULs only", with_field("e", 124, std::string(12, '\0'), "") + member("b", '0', 2, "zz") + end},
        {"time led by NULs", z + with_field("t", 136, std::string(1, '\0') + octal11(1600000000), "tt") + end},
    };
    const int saved_interp = ana.saveset.gi_interp_flag;
    ana.saveset.gi_interp_flag = kInterpCpio;  // the end of a stream without end records closes its last item
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir_ + "/A", c.archive);
        struct Seen {
            std::string name;
            char kind;
        };
        std::vector<Seen> bsd;
        for (const auto& l : split_lines(sh("bsdtar -tvf A"))) {
            const std::string name = l.substr(l.rfind(' ') + 1);
            bsd.push_back({strip_slash(name), l[0] == 'd' ? 'd' : 'f'});
        }
        const std::vector<RefMember> ref = ref_walk(c.archive);
        ASSERT_EQ(bsd.size(), ref.size());
        for (const std::vector<int>& chunks : {std::vector<int>{1 << 20}, std::vector<int>{1}, std::vector<int>{7, 333},
                                               std::vector<int>{512}, std::vector<int>{100, 4093}}) {
            SCOPED_TRACE(chunks[0]);
            ana_reset_process(ana, '0');
            ListingCapture lis(ana);
            EXPECT_EQ(0, feed(c.archive, chunks));
            ana_end_stream(ana, c.archive.size());
            const auto lines = split_lines(lis.text());
            ASSERT_EQ(bsd.size(), lines.size()) << lis.text();
            for (size_t i = 0; i < lines.size(); ++i) {
                const LisLine l = parse_line(lines[i]);
                EXPECT_EQ(bsd[i].name, strip_slash(l.name));
                EXPECT_EQ(std::string(1, bsd[i].kind), l.fields.at(0));
                EXPECT_EQ(strip_slash(ref[i].name), strip_slash(l.name));
                EXPECT_EQ(std::to_string(ref[i].start), l.fields.at(6));
                EXPECT_EQ(std::to_string(ref[i].end), l.fields.at(7));
                EXPECT_EQ("2020-09-13 12:26:40", l.fields.at(1) + " " + l.fields.at(2));
            }
        }
    }
    ana.saveset.gi_interp_flag = saved_interp;
}

// A header that passes the format test but cannot be read, met before any header was
// read, is passed over as junk and says so in the log; the member after it is listed.
TEST_F(TarAnalyser, UnreadableFirstHeaderIsLogged) {
    std::string h = tar_header("a", '0', 0);
    std::memcpy(&h[124], "00000000085\0", 12);  // 8 is no octal digit
    const std::string first = with_checksum(h) + padded("abcde");
    const std::string arc = first + with_checksum(tar_header("b", '0', 2)) + padded("zz") + std::string(1024, '\0');
    write_file(dir_ + "/kelva.ini", "[KTPD_Logging]\nLog_Directory=" + dir_ + "\nLog_Levels=0\n");
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("KELVA_ROOT", dir_.c_str(), 1);
        char m[512];
        if (OpenLog("ktpd_http", 0, m, sizeof m) != 0) _exit(3);
        ListingCapture lis(ana);
        const int rc = feed(arc, {700});
        const std::string want = "\n\"b\" f 2020-09-13 12:26:40 2020-09-13 12:26:40 0 " +
                                 std::to_string(first.size()) + " " + std::to_string(first.size() + 1024);
        CloseLog();
        _exit(rc == 0 && lis.text() == want ? 0 : 4);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
    const std::string log = sh("cat ktpd_http_" + std::to_string(pid) + "*.log");
    EXPECT_NE(std::string::npos, log.find("unreadable tar header at 0 skipped as junk")) << log;
}

// An archive cut before its end marker (or written without one): its last item ends
// where the stream ends; an archive with its end marker keeps the one end it wrote.
TEST_F(TarAnalyser, StreamWithoutEndMarkerClosesItsLastItemAtTheEnd) {
    const std::string kLine = "\n\"a\" f 2020-09-13 12:26:40 2020-09-13 12:26:40 0 0";
    struct Case {
        const char* what;
        std::string stream;
        int lis_v2;
        std::string want;
    };
    const std::string tar_a = with_checksum(tar_header("a", '0', 3)) + padded("abc");
    const Case cases[] = {
        {"tar without end record", tar_a, 0, kLine + " 1024"},
        {"tar cut in its data", with_checksum(tar_header("a", '0', 3000)) + std::string(1000, 'd'), 0, kLine + " 1512"},
        {"tar cut in the next header", tar_a + std::string(100, 'h'), 0, kLine + " 1124"},
        {"tar with end record", tar_a + std::string(1024, '\0'), 0, kLine + " 1024"},
        {"cpio without trailer", cpiogen::newc("a", 0100644, "abcde"), 0, kLine + " 120"},
        {"cpio with trailer", cpiogen::newc("a", 0100644, "abcde") + cpiogen::newc("TRAILER!!!", 0, ""), 0,
         kLine + " 120"},
        // Version-2 lines of newc carry no end at all.
        {"cpio version 2", cpiogen::newc("a", 0100644, "abcde"), 1,
         "\n\"a\" f 2020-09-13 12:26:40 2020-09-13 12:26:40 0 112 5 1 8 1"},
    };
    const int saved_interp = ana.saveset.gi_interp_flag;
    ana.saveset.gi_interp_flag = kInterpCpio;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ana_reset_process(ana, '0');
        ktpd_settings().gi_LIS_WITH_FILE_OFFSET = c.lis_v2;
        ListingCapture lis(ana);
        EXPECT_EQ(0, feed(c.stream, {700}));
        ana_end_stream(ana, c.stream.size());
        ana_end_stream(ana, c.stream.size() + 10);  // a second call writes nothing more
        EXPECT_EQ(c.want, lis.text());
        ktpd_settings().gi_LIS_WITH_FILE_OFFSET = 0;
    }
    // Compressed backups: the writer closes the last item itself.
    ana_reset_process(ana, '1');
    {
        ListingCapture lis(ana);
        feed(tar_a, {700});
        ana_end_stream(ana, tar_a.size());
        EXPECT_EQ("", lis.text());
    }
    ana.saveset.gi_interp_flag = saved_interp;
}

// Names stay on one line and read back; older names without such bytes are unchanged.
TEST(LisNames, EscapedFormReadsBack) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain/name with blanks", "plain/name with blanks"},
        {"a\nb", "a\\012b"},
        {"q\"", "q\\042"},
        {"tab\there\x7f", "tab\\011here\\177"},
        {"back\\slash\\n", "back\\slash\\n"},
        {"back\\101", "back\\134101"},
        {"\xc3\xbc\xe6\x97\xa5", "\xc3\xbc\xe6\x97\xa5"},
        // Longer names are checked sixteen bytes at a time: escapes in every place.
        {std::string(40, '\xc3'), std::string(40, '\xc3')},
        {std::string(16, 'x') + "\"", std::string(16, 'x') + "\\042"},
        {std::string(15, 'x') + "\n" + std::string(16, 'y'), std::string(15, 'x') + "\\012" + std::string(16, 'y')},
        {std::string(31, 'x') + "\x7f", std::string(31, 'x') + "\\177"},
        {std::string(32, 'x') + "\x1f", std::string(32, 'x') + "\\037"},
        {std::string(20, 'x') + "\\101" + std::string(20, 'y'), std::string(20, 'x') + "\\134101" + std::string(20, 'y')},
        {std::string(48, ' ') + "!~\x80\xff", std::string(48, ' ') + "!~\x80\xff"},
    };
    for (const auto& [name, written] : cases) {
        EXPECT_EQ(written, lis_escape_name(name));
        EXPECT_EQ(name, lis_unescape_name(written));
    }
}

// Megabytes of junk between members in the "ignore" mode: the member after it is
// listed at its place, and the log holds a few lines about it, not one per byte.
TEST_F(TarAnalyser, JunkRunIsLoggedOnce) {
    const std::string first = with_checksum(tar_header("first", '0', 3)) + padded("abc");
    std::string junk(4 << 20, '\0');
    uint32_t x = 12345;
    for (char& c : junk) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>((x >> 16) | 1);
    }
    const std::string arc = first + junk + with_checksum(tar_header("second", '0', 2)) + padded("zz") +
                            std::string(1024, '\0');
    write_file(dir_ + "/kelva.ini", "[KTPD_Logging]\nLog_Directory=" + dir_ + "\nLog_Levels=0123456\n");
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("KELVA_ROOT", dir_.c_str(), 1);
        char m[512];
        if (OpenLog("ktpd_http", 0, m, sizeof m) != 0) _exit(3);
        ListingCapture lis(ana);
        int rc52 = 0;
        for_each_chunk(arc, {65536}, [&](char* chunk, int n, size_t) {
            char msg[512] = "";
            if (cpio_analyze_buffer(ana, chunk, n, nullptr, nullptr, msg) == CPIO_ERROR_JUNK) ++rc52;
        });
        const std::string want = "\n\"second\" f 2020-09-13 12:26:40 2020-09-13 12:26:40 0 " +
                                 std::to_string(first.size() + junk.size());
        CloseLog();
        _exit(rc52 == 1 && lis.text().find(want) != std::string::npos ? 0 : 4);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
    const std::string log = sh("cat ktpd_http_" + std::to_string(pid) + "*.log");
    size_t junk_lines = 0;
    for (const auto& l : split_lines(log))
        if (l.find("junk") != std::string::npos || l.find("damaged") != std::string::npos) ++junk_lines;
    EXPECT_LE(junk_lines, 8u) << log.substr(0, 4000);
    EXPECT_NE(std::string::npos, log.find(std::to_string(junk.size()) + " bytes of junk skipped from " +
                                          std::to_string(first.size())))
        << log.substr(0, 4000);
}

}  // namespace
