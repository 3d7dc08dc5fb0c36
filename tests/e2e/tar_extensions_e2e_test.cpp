// A BACKUP through the real worker of GNU tar archives with long names (GNU and pax
// headers) and a sparse member: the listing names what tar names, and a selective
// RESTORE of a listed range gives back a piece that tar extracts to the original file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "listing_e2e_util.hpp"
#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using namespace lise2e;

namespace {

std::string sh_out(const std::string& cmd, const fs::path& out) {
    (void)std::system((cmd + " > '" + out.string() + "' 2>/dev/null").c_str());
    return e2e::slurp(out);
}

TEST(TarExtensionsE2e, LongNamesAndSparseMembersAreListedAndRestoredByTheirRanges) {
    Installation inst;
    prepare_disk1(inst);
    const fs::path tree = inst.scratch() / "tree";
    const std::string long_dir = std::string(120, 'a') + "/" + std::string(120, 'b');
    const std::string long_name = long_dir + "/" + std::string(60, 'c');  // about 300 bytes
    fs::create_directories(tree / long_dir);
    e2e::write_random(tree / long_name, 3000, 21);
    // The saveset spans more than one block of the data store.
    e2e::write_random(tree / "pad.bin", 150000, 22);
    ASSERT_EQ(0, std::system(("cd '" + tree.string() +
                              "' && truncate -s 2M sparse && for o in 0 256 512 768 1024 1536 2040; do "
                              "printf \"r$o\" | dd of=sparse bs=1024 seek=$o conv=notrunc status=none; done")
                                 .c_str()));
    for (const char* format : {"gnu", "posix"}) {
        SCOPED_TRACE(format);
        const fs::path arc = inst.scratch() / (std::string("tree.") + format);
        ASSERT_EQ(0, make_archive(tree, std::string("tar --format=") + format + " -b 1 --sparse --no-recursion -cf - -T -",
                                  arc));
        const std::string archive = e2e::slurp(arc);
        const std::string set = std::string("TAR") + format;
        auto b = inst.run(kIso,
                          {"BACKUP", kDisk1, set + ":info:cpio:1:DISK-00001", "backup", "backup", "localhost"}, arc);
        ASSERT_EQ(b.exit_code, 0) << tail(b.err);
        ASSERT_EQ(b.reply, "OK");
        const std::string lis = e2e::slurp(inst.home() / "lis" / (set + ".lis"));
        const auto items = by_name(parse_items(lis));
        const std::string names = sh_out("tar -tf '" + arc.string() + "'", inst.scratch() / "names");
        size_t count = 0;
        for (size_t at = 0, nl; (nl = names.find('\n', at)) != std::string::npos; at = nl + 1, ++count) {
            const std::string n = names.substr(at, nl - at);
            EXPECT_EQ(1u, items.count(n)) << n << "\n" << lis;
        }
        EXPECT_EQ(count, items.size()) << lis;
        for (const std::string& name : {long_name, std::string("sparse")}) {
            SCOPED_TRACE(name);
            ASSERT_EQ(1u, items.count(name)) << lis;
            const LisItem& it = items.at(name);
            const size_t start = std::stoull(it.fields.at(1)), end = std::stoull(it.fields.at(2));
            std::ofstream(inst.home() / "lis" / (set + ".sel"), std::ios::trunc)
                << "selection\n\"" << name << "\" f 1 " << start << " " << end << "\n";
            auto r = inst.run(kIso, {"RESTORE", kDisk1, set + ":0:s:DISK-00001:1:cpio", "backup", "backup",
                                     "localhost"});
            ASSERT_EQ(r.exit_code, 0) << tail(r.err);
            EXPECT_EQ(archive.substr(start, end - start), r.out.substr(0, end - start));
            const fs::path piece = inst.scratch() / "piece";
            std::ofstream(piece, std::ios::binary | std::ios::trunc) << r.out << std::string(1024, '\0');
            const std::string got = sh_out("tar -xOf '" + piece.string() + "' '" + name + "'", inst.scratch() / "out");
            EXPECT_TRUE(got == e2e::slurp(tree / name)) << "extracted " << got.size() << " bytes";
        }
    }
}

// Archives cut before their end marker (tar's zero records, cpio's trailer member):
// the BACKUP and the listing SITE LIST rebuilds close the last member at the end of the
// stream, and every other member keeps the range an independent reader gives it.
TEST(TarExtensionsE2e, ArchiveWithoutEndMarkerEndsItsLastMemberAtTheStreamEnd) {
    Installation inst;
    prepare_disk1(inst);
    const fs::path tree = inst.scratch() / "tree";
    fs::create_directories(tree / "sub");
    e2e::write_random(tree / "a.bin", 3000, 41);
    e2e::write_random(tree / "sub/big.bin", 150000, 42);  // spans blocks of the store
    e2e::write_random(tree / "sub/z", 700, 43);
    const std::pair<const char*, std::string> cases[] = {{"tar", "tar --format=gnu --no-recursion -cf - -T -"},
                                                         {"newc", "cpio -o -H newc --quiet"}};
    for (const auto& [what, create] : cases) {
        SCOPED_TRACE(what);
        const fs::path full = inst.scratch() / "full";
        ASSERT_EQ(0, make_archive(tree, create, full));
        size_t archive_end = 0;
        const std::string whole = e2e::slurp(full);
        const std::vector<Member> members = archive_members(whole, &archive_end);
        ASSERT_EQ(4u, members.size());  // a.bin, sub, sub/big.bin, sub/z
        const std::string cut = whole.substr(0, archive_end);
        const fs::path arc = inst.scratch() / (std::string("cut.") + what);
        std::ofstream(arc, std::ios::binary | std::ios::trunc) << cut;
        const std::string set = std::string("host@cut") + what;
        auto b = inst.run(kIso, {"BACKUP", kDisk1, set + ":info:cpio:1:DISK-00001", "backup", "backup", "localhost"},
                          arc);
        ASSERT_EQ(b.exit_code, 0) << tail(b.err);
        const fs::path lis_path = inst.home() / "lis" / (set + ".lis");
        for (const char* road : {"BACKUP", "SITE LIST"}) {
            SCOPED_TRACE(road);
            if (std::string(road) == "SITE LIST") {
                fs::remove(lis_path);
                auto r = inst.run(kIso, {"SITE", "LIST", kDisk1, "backup", "backup", set + ":0:x:DISK-00001:1:cpio"});
                ASSERT_EQ(0u, r.out.find("reply=OK\n")) << r.out;
            }
            const std::string lis = e2e::slurp(lis_path);
            const auto items = parse_items(lis);
            ASSERT_EQ(members.size(), items.size()) << lis;
            for (size_t i = 0; i < items.size(); ++i) {
                SCOPED_TRACE(items[i].name);
                EXPECT_EQ(members[i].name, items[i].name);
                ASSERT_EQ(3u, items[i].fields.size()) << lis;
                EXPECT_EQ(std::to_string(members[i].start), items[i].fields[1]);
                EXPECT_EQ(std::to_string(i + 1 < members.size() ? members[i].end : cut.size()), items[i].fields[2]);
            }
        }
    }
}

// The "ignore" mode over 64 MiB of junk between two tar members: the BACKUP passes the
// junk at stream speed, lists the member after it at its place and logs the run in a
// few lines, never a line per byte.
TEST(TarExtensionsE2e, JunkInIgnoreModeIsPassedWithAFewLogLines) {
    Installation inst;
    prepare_disk1(inst);
    set_global(inst, "gv_abort_after_CPIO_stream_problem", "0");
    // Two members as the POSIX layout gives them, written here.
    auto header = [](const std::string& name, size_t size) {
        std::string h(512, '\0');
        name.copy(&h[0], name.size());
        std::snprintf(&h[100], 8, "%07o", 0644);
        std::snprintf(&h[124], 12, "%011o", static_cast<unsigned>(size));
        std::snprintf(&h[136], 12, "%011o", 1600000000u);
        h[156] = '0';
        std::memcpy(&h[257], "ustar\0" "00", 8);
        std::memset(&h[148], ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        std::snprintf(&h[148], 8, "%06o", sum);
        return h;
    };
    constexpr size_t kJunk = size_t{64} << 20;
    std::string arc = header("first", 3) + "abc" + std::string(509, '\0');
    const size_t junk_at = arc.size();
    arc.resize(junk_at + kJunk);
    uint32_t x = 99;
    for (size_t i = junk_at; i < arc.size(); i += 4) {  // never zero: no end record
        x = x * 1664525u + 1013904223u;
        const uint32_t v = x | 0x01010101u;
        std::memcpy(&arc[i], &v, 4);
    }
    arc += header("second", 2) + "zz" + std::string(510, '\0') + std::string(1024, '\0');
    const fs::path in = inst.scratch() / "noisy.tar";
    std::ofstream(in, std::ios::binary | std::ios::trunc) << arc;
    arc = std::string();
    auto b = inst.run(kIso, {"BACKUP", kDisk1, "host@noisy:info:cpio:1:DISK-00001", "backup", "backup", "localhost"}, in);
    fs::remove(in);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    const auto items = parse_items(e2e::slurp(inst.home() / "lis" / "host@noisy.lis"));
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("second", items[1].name);
    EXPECT_EQ(std::to_string(junk_at + kJunk), items[1].fields.at(1));
    EXPECT_EQ(std::to_string(junk_at + kJunk + 1024), items[1].fields.at(2));
    std::string log;
    for (const auto& e : fs::directory_iterator(inst.home() / "log"))
        if (e.path().filename().string().rfind("ktpd_http", 0) == 0) log += e2e::slurp(e.path());
    size_t junk_lines = 0;
    for (size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = log.substr(at, nl - at);
        if (line.find("junk") != std::string::npos || line.find("Junk") != std::string::npos) ++junk_lines;
    }
    EXPECT_LE(junk_lines, 10u) << log.substr(0, 200000);
    EXPECT_NE(std::string::npos, log.find(std::to_string(kJunk) + " bytes of junk skipped from " + std::to_string(junk_at)))
        << tail(log);
    // The per-block lines of 64 MiB at the configured levels, nothing in proportion to the junk.
    EXPECT_LT(log.size(), size_t{4} << 20);
}

}  // namespace
