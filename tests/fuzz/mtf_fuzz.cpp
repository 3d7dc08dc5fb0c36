// libFuzzer harness: MTF parser and its listing handlers.
#include "ktpd/listing/mtfana_func.hpp"
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AnaState& ana = fuzz::ana();
    uint64_t pos = 0;
    fuzz::drive(data, size, [&](char* chunk, int n) {
        mtf_analyze_buffer(ana, chunk, n, pos);
        pos += static_cast<uint64_t>(n);
    });
    return 0;
}
