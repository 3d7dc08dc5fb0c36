// Times region-wise buffer compression and decompression of one file held in memory,
// as the wire layer runs them (256 KiB regions). Prints, best of the rounds:
//   <compress seconds> <decompress seconds> <input bytes> <compressed bytes>
// Usage: vederivi_compress_bench FILE THREADS [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "vederivi/osclt_runtime.h"

namespace {

// Runs compression and decompression in place on one buffer, round after round, keeping the
// shortest time of each and checking that every round trip restores the input. The thread count is
// passed to compression; decompression takes none.
constexpr std::uint32_t kRegionSize = 262144;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE THREADS [ROUNDS]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    const auto threads = static_cast<std::uint32_t>(std::atoi(argv[2]));
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const auto size = static_cast<std::uint32_t>(data.size());
    std::uint32_t room = 0;
    if (osCltBufferCompress_CalculateDimensioning(nullptr, size, &room) != 0) return 1;
    // Sized by the library's own calculation, as the compressed form is built in this same buffer.
    std::vector<std::uint8_t> buf(room);
    // Starting values far above a real time, so the first round replaces them.
    double bestCompress = 1e9, bestDecompress = 1e9;
    std::uint32_t compressed = 0;
    for (int r = 0; r < rounds; ++r) {
        // Compression overwrites its input, so each round starts from the original bytes, copied
        // before the clock starts.
        std::memcpy(buf.data(), data.data(), size);
        auto start = std::chrono::steady_clock::now();
        if (osCltBufferCompress_Compress(nullptr, buf.data(), room, size, kRegionSize, threads,
                                         &compressed) != 0)
            return 1;
        bestCompress = std::min(bestCompress, seconds_since(start));
        std::uint32_t restored = 0;
        start = std::chrono::steady_clock::now();
        if (osCltBufferCompress_Decompress(nullptr, buf.data(), room, compressed, &restored) != 0) return 1;
        bestDecompress = std::min(bestDecompress, seconds_since(start));
        // Compared after both times are taken; a mismatch ends the program before any figures are
        // printed.
        if (restored != size || std::memcmp(buf.data(), data.data(), size) != 0) {
            std::fprintf(stderr, "round trip differs\n");
            return 1;
        }
    }
    std::printf("%.6f %.6f %u %u\n", bestCompress, bestDecompress, size, compressed);
    return 0;
}
