// A cpio archive made by the cpio tool, backed up through the real worker with the
// cpio analyser on: the listing names every member where it lies in the saveset, and a
// selective restore by those offsets gives the member's bytes back.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "listing_e2e_util.hpp"

using e2e::Installation;
using namespace lise2e;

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
    size_t archive_end = 0;
    const auto expect = archive_members(archive, &archive_end);
    ASSERT_EQ(expect.size(), 6u);

    auto b = inst.run(kIso, {"BACKUP", kDisk1, "CPIO1:info:cpio:1:DISK-00001", "backup", "backup", "localhost"}, arc);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    EXPECT_EQ(b.reply, "OK");

    const std::string lis = e2e::slurp(inst.home() / "lis/CPIO1.lis");
    const auto items = by_name(parse_items(lis));
    for (const Member& m : expect) {
        const auto it = items.find(m.name);
        ASSERT_NE(it, items.end()) << m.name << "\n" << lis;
        ASSERT_EQ(it->second.fields.size(), 3u) << m.name;
        EXPECT_EQ(it->second.kind, m.dir ? 'd' : 'f') << m.name;
        EXPECT_EQ(it->second.fields[0], "1") << m.name;
        EXPECT_EQ(std::stoull(it->second.fields[1]), m.start) << m.name;
        EXPECT_EQ(std::stoull(it->second.fields[2]), m.end) << m.name;
    }
    EXPECT_EQ(items.size(), expect.size()) << lis;
    EXPECT_NE(lis.find("Number of directories: 2, Number of files: 4"), std::string::npos) << lis;

    for (const std::string name : {"sub/big.bin", "small.bin", "sub/deeper/odd.bin"}) {
        const LisItem& it = items.at(name);
        const size_t start = std::stoull(it.fields[1]), end = std::stoull(it.fields[2]);
        std::ofstream(inst.home() / "lis/CPIO1.sel", std::ios::trunc)
            << "selection\n\"" << name << "\" f 1 " << start << " " << end << "\n";
        auto r = inst.run(kIso, {"RESTORE", kDisk1, "CPIO1:0:s:DISK-00001:1:cpio", "backup", "backup", "localhost"});
        ASSERT_EQ(r.exit_code, 0) << tail(r.err);
        EXPECT_EQ(r.reply, "OK");
        const std::string member = archive.substr(start, end - start);
        ASSERT_GE(r.out.size(), member.size()) << name;
        // The restore writes the header again with lower-case hex fields (cpio wrote
        // upper case); the rest of the member comes back byte for byte.
        EXPECT_EQ(fold_case(member.substr(0, 110)), r.out.substr(0, 110)) << name;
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
