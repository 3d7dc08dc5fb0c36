// A BACKUP through the real worker of GNU tar archives with long names (GNU and pax
// headers) and a sparse member: the listing names what tar names, and a selective
// RESTORE of a listed range gives back a piece that tar extracts to the original file.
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

}  // namespace
