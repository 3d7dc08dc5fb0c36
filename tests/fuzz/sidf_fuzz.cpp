// libFuzzer harness: SIDF analyser.
#include "ktpd/listing/sidfana_func.hpp"
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::drive(data, size, [&](char* chunk, int n) {
        if (size > 0 && (data[0] & 0x40)) gi_gen_trl_flag = gi_gen_trl_flag == 0 ? 1 : gi_gen_trl_flag;
        sidf_analyze_buffer(chunk, n, nullptr, nullptr);
    });
    return 0;
}
