// libFuzzer harness: SIDF analyser.
#include "ktpd/listing/sidfana_func.hpp"
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AnaState& ana = fuzz::ana();
    fuzz::drive(data, size, [&](char* chunk, int n) {
        // Raised inside the callback because drive resets the analyser state before the first
        // chunk; a flag that is already nonzero is left alone.
        if (size > 0 && (data[0] & 0x40) && ana.saveset.gi_gen_trl_flag == 0) ana.saveset.gi_gen_trl_flag = 1;
        sidf_analyze_buffer(ana, chunk, n, nullptr, nullptr);
    });
    return 0;
}
