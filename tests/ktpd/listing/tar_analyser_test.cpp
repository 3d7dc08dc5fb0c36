#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ana_test_util.hpp"
#include "common/write_log.hpp"
#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "ktpd/listing/cpioana_func.hpp"
#include "ktpd/listing/lis_file.hpp"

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
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        if (p[i] >= '0' && p[i] <= '7') v = v * 8 + (p[i] - '0');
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
        if (std::strchr("LKxgV", type) != nullptr) {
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
        if (type == '1' || type == '2' || type == '5') size = 0;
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
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ana_reset_process('0');
        char tmpl[] = "/tmp/taranaXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override {
        run("rm -rf '" + dir_ + "'");
        ana_reset_process('0');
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
            const int r = cpio_analyze_buffer(chunk, n, nullptr, nullptr, msg);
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
            ana_reset_process('0');
            ListingCapture lis;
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

}  // namespace
