// Writes the MTF and SIDF seed inputs of the fuzz corpus (the cpio seeds come from
// the cpio and bsdtar tools): g++ -std=c++20 -I../ktpd/listing make_seeds.cpp && ./a.out corpus
#include <fstream>
#include <string>

#include "mtf_gen.hpp"
#include "sidf_gen.hpp"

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
    const std::string s = sidf_record(true, "/VOL:dir", 0, "") + sidf_record(false, "a", 0, "data") +
                          sidf_record(true, "V:a:b", 1, "") + sidf_record(false, "x.y\\.z", 0xFFFFFFFC, "q");
    save(dir + "/sidf/seed_plain", 2, s);
    save(dir + "/sidf/seed_compressed", 0x51, s);
    return 0;
}
