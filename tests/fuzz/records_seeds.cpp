// Writes the seeds of the record fuzz harness into the directory given: every record of
// the table at every version that carries it, framed from an empty record (all members
// zero), which every check accepts.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "records_table.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    OSCLTTBL_sLogContextType ctx{};
    for (std::size_t r = 0; r < fuzz_records::kRowCount; ++r) {
        const auto& row = fuzz_records::kRows[r];
        for (std::uint8_t v = row.firstVersion; v <= 11; ++v) {
            const std::uint32_t size = osclt_codec::record_size(*row.layout, v);
            std::vector<std::max_align_t> record(row.memSize / sizeof(std::max_align_t) + 1);
            std::vector<std::uint8_t> frame(OSCLTTRN_FRAME_MAIN_BODY_OFFSET + size, 0);
            std::uint8_t* cursor = frame.data() + OSCLTTRN_FRAME_MAIN_BODY_OFFSET;
            if (osclt_codec::frame_record(*row.layout, &ctx, v, static_cast<std::uint32_t>(frame.size()), frame.data(),
                                          &cursor, size, record.data()) != 0) {
                std::fprintf(stderr, "cannot frame %s at %u\n", row.name, v);
                return 1;
            }
            std::ofstream f(std::string(argv[1]) + "/" + row.name + "_v" + std::to_string(v), std::ios::binary);
            f.put(static_cast<char>(r));
            f.put(static_cast<char>(v - 4));
            f.write(reinterpret_cast<const char*>(frame.data() + OSCLTTRN_FRAME_MAIN_BODY_OFFSET), size);
        }
    }
    return 0;
}
