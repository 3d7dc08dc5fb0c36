// Writes the MTF and SIDF seed inputs of the fuzz corpus, and the tar seeds of forms no
// tool here writes (the other cpio seeds come from the cpio and bsdtar tools):
// g++ -std=c++20 -I../ktpd/listing make_seeds.cpp && ./a.out corpus
#include <fstream>
#include <string>

#include "mtf_gen.hpp"
#include "sidf_gen.hpp"
#include "tar_gen.hpp"

using namespace mtfgen;
using sidfgen::kMarker;
using sidfgen::le;

namespace {

void save(const std::string& path, char plan, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << plan << data;
}

std::string sidf_record(bool dir, const std::string& name, uint32_t ns, const std::string& data) {
    std::string names = le(0, 2) + le(0, 2) + le(1, 1) + le(1, 1) + "k" + le(ns, 4) + le(0, 4) + le(1, 1) + "pppp" +
                        le(name.size(), 2) + name + '\0';
    const std::string sec = le(0x50220000, 4) + le(0x50220000, 4) + names;
    return kMarker + le(dir, 1) + le(0, 1) + le(data.size(), 4) + le(sec.size(), 2) + sec + data + le(0, 1) +
           le(0, 1) + le(4, 4) + le(1, 2) + "sssss";
}

Dblk blk(const char* id, std::vector<std::pair<size_t, std::string>> fields,
         std::vector<std::pair<size_t, std::string>> strings, std::vector<std::pair<std::string, std::string>> streams,
         bool pad) {
    Dblk d;
    d.id = id;
    d.fixed = fixed_with(48, fields);
    d.strings = std::move(strings);
    d.streams = std::move(streams);
    d.pad_stream = pad;
    return d;
}

// Old archivers' forms: directories as regular members named with a trailing '/' and
// a size but no data, number fields led by NULs or of NULs only.
std::string tar_old_forms() {
    using targen::padded;
    using targen::tar_header;
    using targen::with_checksum;
    auto field = [](std::string h, size_t at, const std::string& f) {
        h.replace(at, 12, f);
        return with_checksum(h);
    };
    return with_checksum(tar_header("dir/", '0', 1024, "\0\0\0\0\0\0\0\0")) +
           with_checksum(tar_header("dir/sub/", '\0', 512)) +
           field(tar_header("dir/a", '0', 0), 124, std::string(4, '\0') + "0000005" + '\0') + padded("abcde") +
           field(tar_header("dir/e", '0', 0), 124, std::string(12, '\0')) +
           field(tar_header("dir/t", '0', 2), 136, std::string(1, '\0') + "13727410000") + padded("tt") +
           field(tar_header("b", '0', 0), 124, std::string("\0\0  3 \0\0\0\0\0", 12)) + padded("bbb") +
           std::string(1024, '\0');
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "corpus";
    const std::string date = packed_date(2021, 5, 6, 7, 8, 9);
    Writer w;
    w.add(blk("TAPE", {{84, le16s(1024)}}, {{68, "t"}}, {}, false));
    w.add(blk("SSET", {{52, le32s(1)}}, {{64, "meta:1"}, {68, "METADATA_Archive SYSTEM_STATE"}}, {}, false));
    w.add(blk("VOLB", {}, {{56, ""}, {60, "V"}, {64, "\\\\h"}}, {}, false));
    w.add(blk("DIRB", {{52, le32s(0x20000)}, {56, date}, {61, date}}, {}, {{"PNAM", utf16("dir")}}, true));
    w.add(blk("FILE", {{52, le32s(0x60000)}, {56, date}, {61, date}}, {{84, "f"}},
              {{"FNAM", utf16("file")}, {"STAN", std::string(1500, 'S')}, {"CSUM", "abcd"}}, true));
    w.add(blk("MSCI", {}, {}, {}, false));
    w.add(blk("MSDA", {}, {}, {{"MQCI", std::string(140, '\2')}}, true));
    w.add(blk("ESET", {{52, le32s(1)}}, {}, {}, false));
    w.finish();
    save(dir + "/mtf/seed_classic", 3, w.out);
    save(dir + "/mtf/seed_compressed_v2", 0x31, w.out);
    // Stream headers cut by block ends, fed in small chunks.
    const std::string cut = cut_header_stream().data;
    save(dir + "/mtf/seed_cut_headers", 2, cut);
    save(dir + "/mtf/seed_cut_headers_v2", 0x21, cut);
    save(dir + "/cpio/seed_tar_old_forms", 2, tar_old_forms());
    save(dir + "/cpio/seed_tar_old_forms_flat", 0x41, tar_old_forms());
    const std::string s = sidf_record(true, "/VOL:dir", 0, "") + sidf_record(false, "a", 0, "data") +
                          sidf_record(true, "V:a:b", 1, "") + sidf_record(false, "x.y\\.z", 0xFFFFFFFC, "q");
    save(dir + "/sidf/seed_plain", 2, s);
    save(dir + "/sidf/seed_compressed", 0x51, s);
    return 0;
}
