// libFuzzer harness: cpio/tar analyser, listing and flat-file modes.
#include <cstring>
#include <vector>

#include "ktpd/listing/cpioana_func.hpp"
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AnaState& ana = fuzz::ana();
    const bool flat = size > 0 && (data[0] & 0x40) != 0;
    const bool stop = size > 0 && (data[0] & 0x80) != 0;
    // Room for the largest chunk behind a full carry; allocated once.
    static std::vector<char> out(static_cast<size_t>(kAnaBufferSize) + 8192);
    fuzz::drive(data, size, [&](char* chunk, int n) {
        char msg[512];
        if (flat) {
            ana.saveset.gi_flat_flag = 1;
            std::strcpy(ana.saveset.gc_cpio_restore, stop ? "stop" : "skip");
            if (ana.saveset.gi_gen_trl_flag == 0) ana.saveset.gi_gen_trl_flag = 1;
            int outn = 0;
            cpio_analyze_buffer(ana, chunk, n, out.data(), &outn, msg);
            if (outn < 0 || outn > n + kAnaBufferSize) __builtin_trap();
        } else {
            cpio_analyze_buffer(ana, chunk, n, nullptr, nullptr, msg);
        }
    });
    if (!flat && size > 0) {
        // The stream ends where the input does: the last member is closed there.
        ana.saveset.F_list_file = fuzz::sink();
        cpio_end_stream(ana, size - 1);
        ana.saveset.F_list_file = nullptr;
    }
    return 0;
}
