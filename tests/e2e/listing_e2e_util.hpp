// Helpers of the end-to-end listing tests: listing lines as the files hold them, and
// an archive reader of its own that finds each member's range without the analyser.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mtf_gen.hpp"
#include "sidf_gen.hpp"
#include "worker_e2e_support.hpp"

namespace lise2e {

namespace fs = std::filesystem;

inline const std::vector<std::string> kIso = {"--isolate", "--dns-auth", "0"};
inline const char* const kDisk1 = "VMQ:DS@disk1";

inline void prepare_disk1(const e2e::Installation& inst) {
    fs::create_directories(inst.home() / "storage/disk1/DISK-/DISK-00001");
}

// Runs `create` (member names on stdin, archive on stdout) over the tree's entries,
// named relative to the tree, in sorted order; the shell's status.
inline int make_archive(const fs::path& tree, const std::string& create, const fs::path& arc) {
    return std::system(("cd '" + tree.string() + "' && find . -mindepth 1 -printf '%P\\n' | sort | " + create + " > '" +
                        arc.string() + "'")
                           .c_str());
}
inline int make_newc(const fs::path& tree, const fs::path& arc) {
    return make_archive(tree, "cpio -o -H newc --quiet", arc);
}

using e2e::tail;

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// One item line: "name" kind created(2 tokens) modified(2 tokens) fields...
struct LisItem {
    std::string name;
    char kind = 0;
    std::vector<std::string> fields;  // what follows the two times
};

inline std::vector<LisItem> parse_items(const std::string& lis) {
    std::vector<LisItem> items;
    std::istringstream in(lis);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '"') continue;
        const size_t q = line.find('"', 1);
        if (q == std::string::npos) continue;
        std::istringstream rest(line.substr(q + 1));
        std::vector<std::string> w;
        for (std::string t; rest >> t;) w.push_back(t);
        if (w.size() < 5) continue;
        LisItem it;
        it.name = line.substr(1, q - 1);
        it.kind = w[0][0];
        it.fields.assign(w.begin() + 5, w.end());
        items.push_back(it);
    }
    return items;
}

inline std::map<std::string, LisItem> by_name(const std::vector<LisItem>& items) {
    std::map<std::string, LisItem> m;
    for (const auto& i : items) m[i.name] = i;
    return m;
}

// A member as the archive lays it out: [start, end) is header, name, data and padding.
struct Member {
    std::string name;  // directories end with '/'
    bool dir = false;
    size_t start = 0, end = 0;
    size_t header_len = 0;  // bytes before the data
    uint64_t size = 0;
    uint64_t inode = 0;
};

inline uint64_t num(const std::string& a, size_t at, size_t len, int base) {
    return std::strtoull(a.substr(at, len).c_str(), nullptr, base);
}
inline size_t up(size_t v, size_t to) { return (v + to - 1) / to * to; }
inline unsigned w16(const std::string& a, size_t at) {
    return static_cast<unsigned char>(a[at]) | (static_cast<unsigned>(static_cast<unsigned char>(a[at + 1])) << 8);
}

// A tar header: its checksum field matches the sum of its bytes (the field as blanks).
inline bool tar_header_at(const std::string& a, size_t p) {
    if (p + 512 > a.size() || a[p] == '\0') return false;
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(a[p + i]);
    return sum == num(a, p + 148, 8, 8);
}

// Members of a newc, crc, odc, little-endian binary cpio or a tar archive, up to the
// trailer member or the end-of-archive block, whose offset goes to *archive_end.
inline std::vector<Member> archive_members(const std::string& a, size_t* archive_end) {
    std::vector<Member> out;
    size_t p = 0;
    auto add = [&](Member m, uint32_t mode) {
        m.dir = (mode & 0170000) == 0040000;
        if (m.dir && m.name.back() != '/') m.name += '/';
        out.push_back(m);
    };
    while (p < a.size()) {
        Member m;
        m.start = p;
        uint32_t mode = 0;
        if (a.compare(p, 6, "070701") == 0 || a.compare(p, 6, "070702") == 0) {
            const size_t ns = num(a, p + 94, 8, 16);
            m.size = num(a, p + 54, 8, 16);
            m.inode = num(a, p + 6, 8, 16);
            mode = static_cast<uint32_t>(num(a, p + 14, 8, 16));
            m.name = a.substr(p + 110, ns - 1);
            m.header_len = up(110 + ns, 4);
            m.end = p + m.header_len + up(m.size, 4);
        } else if (a.compare(p, 6, "070707") == 0) {
            const size_t ns = num(a, p + 59, 6, 8);
            m.size = num(a, p + 65, 11, 8);
            m.inode = num(a, p + 12, 6, 8);
            mode = static_cast<uint32_t>(num(a, p + 18, 6, 8));
            m.name = a.substr(p + 76, ns - 1);
            m.header_len = 76 + ns;
            m.end = p + m.header_len + m.size;
        } else if (w16(a, p) == 070707) {
            const size_t ns = w16(a, p + 20);
            m.size = (static_cast<uint64_t>(w16(a, p + 22)) << 16) | w16(a, p + 24);
            m.inode = w16(a, p + 4);
            mode = w16(a, p + 6);
            m.name = a.substr(p + 26, ns - 1);
            m.header_len = up(26 + ns, 2);
            m.end = p + m.header_len + up(m.size, 2);
        } else if (tar_header_at(a, p)) {
            std::string name = a.substr(p, 100).c_str();
            if (a.compare(p + 257, 5, "ustar") == 0) {
                const std::string prefix = a.substr(p + 345, 155).c_str();
                if (!prefix.empty()) name = prefix + "/" + name;
            }
            m.name = name;
            m.size = num(a, p + 124, 12, 8);
            mode = a[p + 156] == '5' || (!name.empty() && name.back() == '/') ? 0040000 : 0100000;
            m.header_len = 512;
            m.end = p + 512 + up(m.size, 512);
        } else {
            break;  // tar end-of-archive block
        }
        if (m.name == "TRAILER!!!") break;
        add(m, mode);
        p = m.end;
    }
    *archive_end = p;
    return out;
}

// Lower-case hex digits of a newc / crc header compare equal to upper-case ones.
inline std::string fold_case(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

inline void set_global(const e2e::Installation& inst, const std::string& name, const std::string& value) {
    std::ofstream(inst.home() / "glbv" / (name + ".kgv"), std::ios::trunc) << value;
}

// Replaces one key's line in the transfer daemon's ini.
inline void set_ktpd_ini(const e2e::Installation& inst, const std::string& key, const std::string& value) {
    const fs::path ini = inst.home() / "ktpd.ini";
    std::istringstream in(e2e::slurp(ini));
    std::string out, line;
    while (std::getline(in, line)) out += (line.compare(0, key.size() + 1, key + "=") == 0 ? key + "=" + value : line) + "\n";
    std::ofstream(ini, std::ios::trunc) << out;
}

// An MTF stream of tape, set, volume, directory, two files (the first one's data
// fills more than a 64 KiB block) and end of set; *at gets each block's position.
inline std::string mtf_stream(std::vector<size_t>* at) {
    using namespace mtfgen;
    Writer w;
    at->push_back(w.add(tape()));
    at->push_back(w.add(sset()));
    at->push_back(w.add(volb("C:", "VOL/", "HOST")));
    at->push_back(w.add(dirb(std::string("dir1\0\0", 6))));
    std::string big;
    for (int i = 0; i < 100000; ++i) big += static_cast<char>(i * 31 + i / 7);
    at->push_back(w.add(file("big.bin", big)));
    at->push_back(w.add(file("b.txt", "xyz")));
    at->push_back(w.add(eset()));
    return w.finish();
}

// A SIDF stream of a directory and two file records (one larger than a block) and the
// end marker; *at gets each record's position.
inline std::string sidf_stream(std::vector<size_t>* at) {
    using namespace sidfgen;
    std::string s;
    auto add = [&](const std::string& r) {
        at->push_back(s.size());
        s += r;
    };
    add(record(true, "/VOL:dir", 0, ""));
    add(record(false, "a.txt", 0, std::string(90000, 'A'), {std::string(50, 'x')}));
    add(record(false, "b", 0, std::string(7, 'B')));
    return s + kMarker + std::string(8, '\0');
}

}  // namespace lise2e
