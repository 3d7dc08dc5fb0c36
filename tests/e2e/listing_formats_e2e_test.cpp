// Listings of the real worker for every stream kind it analyses: cpio in its odc, crc
// and binary forms and tar / ustar made by the archivers themselves, MTF and SIDF
// streams from the test generators, and the version-2 and compressed listing forms.
// Each member's range comes from a reader of the test's own, and a selective restore
// by the listed range gives the member back as the archivers extract it.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listing_e2e_util.hpp"
#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using namespace lise2e;

namespace {

void make_tree(const fs::path& tree) {
    fs::create_directories(tree / "sub");
    e2e::write_random(tree / "a.bin", 1000, 11);
    e2e::write_random(tree / "sub/big.bin", 70001, 12);  // crosses a 64 KiB block
    e2e::write_random(tree / "sub/odd.bin", 513, 13);
    std::ofstream(tree / "empty").close();
}

std::string backup(const Installation& inst, const std::string& set, const char* interp, const fs::path& input) {
    auto b = inst.run(kIso, {"BACKUP", kDisk1, set + ":info:" + interp + ":1:DISK-00001", "backup", "backup",
                             "localhost"},
                      input);
    EXPECT_EQ(b.exit_code, 0) << tail(b.err);
    EXPECT_EQ(b.reply, "OK");
    return e2e::slurp(inst.home() / "lis" / (set + ".lis"));
}

std::string restore_range(const Installation& inst, const std::string& set, const std::string& name, size_t start,
                          size_t end) {
    std::ofstream(inst.home() / "lis" / (set + ".sel"), std::ios::trunc)
        << "selection\n\"" << name << "\" f 1 " << start << " " << end << "\n";
    auto r = inst.run(kIso, {"RESTORE", kDisk1, set + ":0:s:DISK-00001:1:cpio", "backup", "backup", "localhost"});
    EXPECT_EQ(r.exit_code, 0) << tail(r.err);
    EXPECT_EQ(r.reply, "OK");
    return r.out;
}

TEST(ListingFormatsE2e, CpioAndTarMembersAreListedAndRestoredByTheirRanges) {
    Installation inst;
    prepare_disk1(inst);
    const fs::path tree = inst.scratch() / "tree";
    make_tree(tree);
    struct Case {
        const char* name;
        const char* create;   // reads member names on stdin, writes the archive to stdout
        const char* extract;  // reads an archive on stdin, writes the named member to stdout
        bool hex_header;      // newc-style header whose hex digits the restore writes in its own case
        size_t tail_zeros;    // what an extractor needs after a lone member
    };
    const Case cases[] = {
        {"odc", "cpio -o -H odc --quiet", "cpio -i --quiet --to-stdout", false, 0},
        {"crc", "cpio -o -H crc --quiet", "cpio -i --quiet --to-stdout", true, 0},
        {"bin", "cpio -o -H bin --quiet", "cpio -i --quiet --to-stdout", false, 0},
        {"tar", "bsdtar -cf - -n -T - --format v7tar", "bsdtar -xOf -", false, 1024},
        {"ustar", "bsdtar -cf - -n -T - --format ustar", "bsdtar -xOf -", false, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path arc = inst.scratch() / (std::string("tree.") + c.name);
        ASSERT_EQ(0, make_archive(tree, c.create, arc));
        const std::string archive = e2e::slurp(arc);
        size_t archive_end = 0;
        const auto members = archive_members(archive, &archive_end);
        ASSERT_EQ(5u, members.size());
        const std::string set = std::string("FMT") + c.name;
        const std::string lis = backup(inst, set, "cpio", arc);
        const auto items = by_name(parse_items(lis));
        ASSERT_EQ(members.size(), items.size()) << lis;
        for (const Member& m : members) {
            SCOPED_TRACE(m.name);
            const auto it = items.find(m.name);
            ASSERT_NE(it, items.end()) << lis;
            EXPECT_EQ(m.dir ? 'd' : 'f', it->second.kind);
            ASSERT_EQ(3u, it->second.fields.size());
            EXPECT_EQ("1", it->second.fields[0]);
            EXPECT_EQ(std::to_string(m.start), it->second.fields[1]);
            EXPECT_EQ(std::to_string(m.end), it->second.fields[2]);
        }
        EXPECT_NE(std::string::npos, lis.find("Number of directories: 1, Number of files: 4")) << lis;
        for (const std::string name : {"sub/big.bin", "sub/odd.bin"}) {
            SCOPED_TRACE(name);
            const LisItem& it = items.at(name);
            const size_t start = std::stoull(it.fields[1]), end = std::stoull(it.fields[2]);
            const std::string got = restore_range(inst, set, name, start, end);
            const std::string member = archive.substr(start, end - start);
            ASSERT_GE(got.size(), member.size());
            const size_t h = c.hex_header ? 110 : 0;
            EXPECT_EQ(fold_case(member.substr(0, h)), fold_case(got.substr(0, h)));
            EXPECT_TRUE(got.compare(h, member.size() - h, member, h) == 0);
            // What came back is an archive the tool extracts to the file's bytes.
            const fs::path piece = inst.scratch() / "piece";
            std::ofstream(piece, std::ios::binary | std::ios::trunc) << got << std::string(c.tail_zeros, '\0');
            const fs::path out = inst.scratch() / "out";
            fs::remove(out);
            (void)std::system((std::string(c.extract) + " '" + name + "' < '" + piece.string() + "' > '" +
                               out.string() + "' 2>/dev/null")
                                  .c_str());
            EXPECT_EQ(e2e::slurp(tree / name), e2e::slurp(out));
        }
    }
}

// Classic item lines "name" kind created modified segment start end, checked against
// where the generator put each block (the end of one item is where the next begins).
void expect_items(const std::string& lis, const std::vector<std::pair<std::string, char>>& names,
                  const std::vector<size_t>& starts, size_t total) {
    const auto items = parse_items(lis);
    ASSERT_EQ(names.size(), items.size()) << lis;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].first);
        EXPECT_EQ(names[i].first, items[i].name);
        EXPECT_EQ(names[i].second, items[i].kind);
        ASSERT_EQ(3u, items[i].fields.size()) << lis;
        EXPECT_EQ("1", items[i].fields[0]);
        EXPECT_EQ(std::to_string(starts[i]), items[i].fields[1]);
        EXPECT_EQ(std::to_string(i + 1 < starts.size() ? starts[i + 1] : total), items[i].fields[2]);
    }
}

TEST(ListingFormatsE2e, MtfAndSidfStreamsOfTheGeneratorsAreListed) {
    Installation inst;
    prepare_disk1(inst);
    {
        std::vector<size_t> at;
        const std::string stream = mtf_stream(&at);
        const fs::path in = inst.scratch() / "stream.mtf";
        std::ofstream(in, std::ios::binary) << stream;
        const std::string lis = backup(inst, "MTF1", "mtf", in);
        expect_items(lis,
                     {{"TAPE", 't'},
                      {"SSET", 's'},
                      {"Device=C:,Volume=VOL,Machine=HOST", 'v'},
                      {"C:/dir1/", 'd'},
                      {"C:/dir1/big.bin", 'f'},
                      {"C:/dir1/b.txt", 'f'},
                      {"ESET", 'e'}},
                     at, stream.size());
        EXPECT_NE(std::string::npos, lis.find("Number of directories: 1, Number of files: 2")) << lis;
    }
    {
        std::vector<size_t> at;
        const std::string s = sidf_stream(&at);
        const fs::path in = inst.scratch() / "stream.sidf";
        std::ofstream(in, std::ios::binary) << s;
        const std::string lis = backup(inst, "SIDF1", "sidf", in);
        expect_items(lis, {{"VOL:/dir/", 'd'}, {"VOL:/dir/a.txt", 'f'}, {"VOL:/dir/b", 'f'}}, at, s.size());
        EXPECT_NE(std::string::npos, lis.find("Number of directories: 1, Number of files: 2")) << lis;
    }
}

TEST(ListingFormatsE2e, CpioListingInVersion2AndCompressedForms) {
    Installation inst;
    prepare_disk1(inst);
    const fs::path tree = inst.scratch() / "tree";
    make_tree(tree);
    const fs::path arc = inst.scratch() / "tree.newc";
    ASSERT_EQ(0, make_newc(tree, arc));
    const std::string archive = e2e::slurp(arc);
    size_t archive_end = 0;
    const auto members = archive_members(archive, &archive_end);
    ASSERT_EQ(5u, members.size());

    // Version 2 (gv_use_lis_v2): segment, header length, data size, inode, device.
    set_global(inst, "gv_use_lis_v2", "y");
    {
        const std::string lis = backup(inst, "V2SET", "cpio", arc);
        EXPECT_EQ(0u, lis.find("Tape ID: 1, Tape Label: DISK-00001 Format: cpio Version: ")) << lis;
        EXPECT_NE(std::string::npos, lis.substr(0, lis.find('\n')).find(" LIS: 2.0")) << lis;
        const auto items = by_name(parse_items(lis));
        ASSERT_EQ(members.size(), items.size()) << lis;
        for (const Member& m : members) {
            SCOPED_TRACE(m.name);
            const auto& f = items.at(m.name).fields;
            ASSERT_EQ(6u, f.size()) << lis;
            EXPECT_EQ("1", f[0]);
            EXPECT_EQ(std::to_string(m.header_len), f[1]);
            EXPECT_EQ(std::to_string(m.size), f[2]);
            EXPECT_EQ(std::to_string(m.inode), f[3]);
        }
    }
    set_global(inst, "gv_use_lis_v2", "n");

    // Compressed blocks: raw and compressed offsets in pairs.
    set_ktpd_ini(inst, "Compresslevel", "6");
    {
        const std::string lis = backup(inst, "CMPSET", "cpio", arc);
        const auto items = parse_items(lis);
        ASSERT_EQ(members.size(), items.size()) << lis;
        unsigned long long last_compressed = 0;
        for (size_t i = 0; i < members.size(); ++i) {
            const Member& m = members[i];
            SCOPED_TRACE(m.name);
            EXPECT_EQ(m.name, items[i].name);
            const auto& f = items[i].fields;
            ASSERT_EQ(3u, f.size()) << lis;
            EXPECT_EQ("1", f[0]);
            const size_t us = f[1].find('_'), ue = f[2].find('_');
            ASSERT_NE(std::string::npos, us);
            ASSERT_NE(std::string::npos, ue);
            EXPECT_EQ(std::to_string(m.start), f[1].substr(0, us));
            // The last member's end is the end of the stream, trailer included.
            EXPECT_EQ(std::to_string(i + 1 < members.size() ? m.end : archive.size()), f[2].substr(0, ue));
            const unsigned long long cs = std::stoull(f[1].substr(us + 1)), ce = std::stoull(f[2].substr(ue + 1));
            EXPECT_LE(last_compressed, cs);
            EXPECT_LE(cs, ce);
            last_compressed = cs;
        }
    }
}

}  // namespace
