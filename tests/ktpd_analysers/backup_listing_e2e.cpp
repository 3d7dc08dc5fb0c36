// A cpio archive made by the cpio tool, backed up through the real worker with the
// cpio analyser on: the listing names every member where it lies in the saveset, and a
// selective restore by those offsets gives the member's bytes back.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;

namespace {

const std::vector<std::string> kIso = {"--isolate", "--dns-auth", "0"};
const char* kDisk1 = "VMQ:DS@disk1";

void prepare_disk1(const Installation& inst) {
    fs::create_directories(inst.home() / "storage/disk1/DISK-/DISK-00001");
}

std::string tail(const std::string& s) { return s.substr(s.size() > 3000 ? s.size() - 3000 : 0); }

struct Item {
    char kind = 0;
    unsigned seg = 0;
    unsigned long long start = 0, end = 0;
};

// Classic listing lines: "name" k <created> <modified> <segment> <start> <end>.
std::map<std::string, Item> parse_listing(const std::string& lis) {
    std::map<std::string, Item> items;
    std::istringstream in(lis);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '"') continue;
        const size_t q = line.find('"', 1);
        if (q == std::string::npos) continue;
        std::istringstream rest(line.substr(q + 1));
        std::vector<std::string> w;
        for (std::string t; rest >> t;) w.push_back(t);
        if (w.size() < 4) continue;
        Item it;
        it.kind = w[0][0];
        it.seg = static_cast<unsigned>(std::stoul(w[w.size() - 3]));
        it.start = std::stoull(w[w.size() - 2]);
        it.end = std::stoull(w[w.size() - 1]);
        items[line.substr(1, q - 1)] = it;
    }
    return items;
}

// Offsets of the members as an independent reader of the newc format finds them.
std::map<std::string, std::pair<size_t, size_t>> newc_members(const std::string& a) {
    std::map<std::string, std::pair<size_t, size_t>> m;
    size_t p = 0;
    auto hex = [&](size_t at) { return std::stoul(a.substr(at, 8), nullptr, 16); };
    while (p + 110 <= a.size() && a.compare(p, 6, "070701") == 0) {
        const size_t filesize = hex(p + 54), namesize = hex(p + 94);
        const std::string name = a.substr(p + 110, namesize - 1);
        size_t next = (p + 110 + namesize + 3) & ~size_t{3};
        next = (next + filesize + 3) & ~size_t{3};
        if (name == "TRAILER!!!") break;
        m[name] = {p, next};
        p = next;
    }
    return m;
}

}  // namespace

TEST(CpioBackupE2e, ListingNamesEveryMemberAndSelectiveRestoreGivesItsBytes) {
    Installation inst;
    prepare_disk1(inst);
    const fs::path tree = inst.scratch() / "tree";
    fs::create_directories(tree / "sub/deeper");
    e2e::write_random(tree / "small.bin", 1000, 1);
    e2e::write_random(tree / "sub/big.bin", 200000, 2);  // spans several 64 KiB blocks
    e2e::write_random(tree / "sub/deeper/odd.bin", 65473, 3);
    std::ofstream(tree / "empty.txt").close();
    const fs::path arc = inst.scratch() / "tree.cpio";
    const std::string cmd = "cd '" + tree.string() + "' && find . -mindepth 1 | sort | cpio -o -H newc --quiet > '" +
                            arc.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string archive = e2e::slurp(arc);
    const auto expect = newc_members(archive);
    ASSERT_EQ(expect.size(), 6u);

    auto b = inst.run(kIso, {"BACKUP", kDisk1, "CPIO1:info:cpio:1:DISK-00001", "backup", "backup", "localhost"}, arc);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    EXPECT_EQ(b.reply, "OK");

    const std::string lis = e2e::slurp(inst.home() / "lis/CPIO1.lis");
    const auto items = parse_listing(lis);
    for (const auto& [name, range] : expect) {
        const bool dir = fs::is_directory(tree / name);
        const auto it = items.find(dir ? name + "/" : name);
        ASSERT_NE(it, items.end()) << name << "\n" << lis;
        EXPECT_EQ(it->second.kind, dir ? 'd' : 'f') << name;
        EXPECT_EQ(it->second.seg, 1u) << name;
        EXPECT_EQ(it->second.start, range.first) << name;
        EXPECT_EQ(it->second.end, range.second) << name;
    }
    EXPECT_EQ(items.size(), expect.size()) << lis;
    EXPECT_NE(lis.find("Number of directories: 2, Number of files: 4"), std::string::npos) << lis;

    for (const std::string name : {"sub/big.bin", "small.bin", "sub/deeper/odd.bin"}) {
        const Item& it = items.at(name);
        std::ofstream(inst.home() / "lis/CPIO1.sel", std::ios::trunc)
            << "selection\n\"" << name << "\" f 1 " << it.start << " " << it.end << "\n";
        auto r = inst.run(kIso, {"RESTORE", kDisk1, "CPIO1:0:s:DISK-00001:1:cpio", "backup", "backup", "localhost"});
        ASSERT_EQ(r.exit_code, 0) << tail(r.err);
        EXPECT_EQ(r.reply, "OK");
        const std::string member = archive.substr(it.start, it.end - it.start);
        ASSERT_GE(r.out.size(), member.size()) << name;
        // The restore writes the header again with lower-case hex fields (cpio wrote
        // upper case); the rest of the member comes back byte for byte.
        auto lower = [](std::string h) {
            for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return h;
        };
        EXPECT_EQ(lower(member.substr(0, 110)), r.out.substr(0, 110)) << name;
        EXPECT_TRUE(r.out.compare(110, member.size() - 110, member, 110, std::string::npos) == 0) << name;
        // What came back is a cpio stream the tool itself extracts to the file's bytes.
        const fs::path got = inst.scratch() / "got.cpio";
        std::ofstream(got, std::ios::binary | std::ios::trunc) << r.out;
        const fs::path outdir = inst.scratch() / "x";
        fs::remove_all(outdir);
        fs::create_directories(outdir);
        const std::string x = "cd '" + outdir.string() + "' && cpio -id --quiet < '" + got.string() + "' 2>/dev/null";
        (void)std::system(x.c_str());
        EXPECT_EQ(e2e::slurp(outdir / name), e2e::slurp(tree / name)) << name;
    }
}
