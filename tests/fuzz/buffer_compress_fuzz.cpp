// libFuzzer harness: the region-wise buffer decompressor on appliance bytes, and a
// compress-then-decompress round trip.
//
// Byte 0, bit 0 clear: decompress. Byte 1 adds that many KiB of room behind the
// compressed bytes (the rest of the input); the buffer is allocated exactly, so any
// write past it is caught.
// Byte 0, bit 0 set: round trip. Byte 1 picks the thread count (1 to 16), bytes 2-3 the
// region size (131072 to 1048562), byte 4 how often the rest is repeated (1 to 64) so
// inputs span several regions; the result must come back byte for byte.
//
// Seeds (corpus/buffer_compress): stored, LZO and mixed buffers written with liblzo2
// directly, plus round-trip plans.
#include <cstdint>
#include <cstring>
#include <vector>

#include "vederivi/osclt_runtime.h"

namespace {

void decompress(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const size_t compressed = size - 2;
    const size_t room = compressed + size_t{data[1]} * 1024;
    if (room == 0 || room > UINT32_MAX) return;
    std::vector<uint8_t> buf(room);
    std::memcpy(buf.data(), data + 2, compressed);
    uint32_t out = 0;
    const int32_t rc = osCltBufferCompress_Decompress(nullptr, buf.data(), static_cast<uint32_t>(room),
                                                      static_cast<uint32_t>(compressed), &out);
    if (rc == 0 && out > room) __builtin_trap();
}

void round_trip(const uint8_t* data, size_t size) {
    if (size < 6) return;
    const uint32_t threads = data[1] % 16 + 1;
    const uint32_t region = 131072 + 14u * (uint32_t{data[2]} << 8 | data[3]);
    const size_t repeat = data[4] % 64 + 1;
    const uint8_t* pattern = data + 5;
    const size_t patternSize = size - 5;
    std::vector<uint8_t> input;
    input.reserve(patternSize * repeat);
    for (size_t r = 0; r < repeat; ++r) {
        input.insert(input.end(), pattern, pattern + patternSize);
        input.back() = static_cast<uint8_t>(input.back() + r);  // repeats are not quite identical
    }
    uint32_t room = 0;
    if (osCltBufferCompress_CalculateDimensioning(nullptr, static_cast<uint32_t>(input.size()), &room) != 0)
        __builtin_trap();
    std::vector<uint8_t> buf(room);
    std::memcpy(buf.data(), input.data(), input.size());
    uint32_t compressed = 0;
    if (osCltBufferCompress_Compress(nullptr, buf.data(), room, static_cast<uint32_t>(input.size()), region,
                                     threads, &compressed) != 0)
        __builtin_trap();
    if (compressed > room) __builtin_trap();
    uint32_t restored = 0;
    if (osCltBufferCompress_Decompress(nullptr, buf.data(), room, compressed, &restored) != 0)
        __builtin_trap();
    if (restored != input.size() || std::memcmp(buf.data(), input.data(), input.size()) != 0)
        __builtin_trap();
}

void quiet_sink(int, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Failure lines go to syslog without a log context: keep them off the machine's log.
    static const bool once = (osCltTbl_SetSyslogSink(quiet_sink), true);
    (void)once;
    if (size == 0) return 0;
    if (data[0] & 1)
        round_trip(data, size);
    else
        decompress(data, size);
    return 0;
}
