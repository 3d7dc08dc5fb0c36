// Test data and slow references shared by the data-path tests: byte streams of several
// kinds, a bit-by-bit TTTD reference, and the defaults of a chunking transaction.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vederivi/osclt_datapath_calls.h"

namespace dpt {

// Builds repeatable data: the standard fixes the sequence of std::mt19937, so a seed names the
// same bytes on each run and platform. Every byte is the low 8 bits of one 32-bit draw, and n = 0
// gives an empty vector.
inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

// Repeats one random unit, so period 3 and n = 7 give u0 u1 u2 u0 u1 u2 u0. The period must not be
// 0 unless n is 0, because the index is taken modulo the period.
inline std::vector<std::uint8_t> periodic_bytes(std::size_t n, std::size_t period, std::uint32_t seed) {
    const auto unit = random_bytes(period, seed);
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = unit[i % period];
    return v;
}

// A ustar-like stream: 512-byte headers, text bodies padded to 512, zero blocks at the end.
inline std::vector<std::uint8_t> tar_like_bytes(std::size_t n, std::uint32_t seed) {
    static const char* words[] = {"the ", "config ", "value=", "1\n", "usr/lib/", "# comment\n", "static ", "int ",
                                  "return ", "{\n", "}\n", "0x1f ", "error ", "path ", "\t", "include "};
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v;
    int file = 0;
    while (v.size() < n) {
        // The header holds only a name at offset 0, a mode at 100 and the magic at 257. The size
        // and checksum fields stay zero, so the stream has the shape of a tar file but is not a
        // readable archive.
        std::vector<std::uint8_t> header(512, 0);
        const std::string name = "etc/file" + std::to_string(file++) + ".conf";
        std::copy(name.begin(), name.end(), header.begin());
        const std::string mode = "0000644";
        std::copy(mode.begin(), mode.end(), header.begin() + 100);
        const std::string magic = "ustar";
        std::copy(magic.begin(), magic.end(), header.begin() + 257);
        v.insert(v.end(), header.begin(), header.end());
        const std::size_t body = 200 + rng() % 30000;
        // Words are written whole, so the body can run past its drawn length of 200 to 30199 bytes
        // by part of a word. The padding loop below then brings the stream back to a multiple of
        // 512.
        for (std::size_t k = 0; k < body;) {
            const char* w = words[rng() % 16];
            for (; *w != 0; ++w, ++k) v.push_back(static_cast<std::uint8_t>(*w));
        }
        while (v.size() % 512 != 0) v.push_back(0);
    }
    // The loop ends with at least n bytes, so this can only shorten the stream, usually in the
    // middle of the last file.
    v.resize(n);
    return v;
}

// Fingerprint of the 48 bytes ending at p: their sum as a polynomial, b(p-i)·x^(8i),
// reduced modulo x^32 + x^28 + x^27 + x + 1 one bit at a time.
inline std::uint32_t slow_fingerprint(const std::uint8_t* chunk, std::size_t p) {
    std::uint64_t r = 0;
    // The index p must be at least 47, or the start of the window would wrap below zero.
    for (std::size_t i = p + 1 - 48; i <= p; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            // Before the shift r is below 2^32, so at most bit 32 becomes set and one subtraction
            // of the polynomial reduces it again.
            r = (r << 1) | ((chunk[i] >> bit) & 1);
            if (r & (std::uint64_t{1} << 32)) r ^= (std::uint64_t{1} << 32) | 0x18000003u;
        }
    }
    return static_cast<std::uint32_t>(r);
}

// Chunk lengths of a whole stream cut by the TTTD rules, end of data included.
inline std::vector<std::size_t> reference_cuts(const std::vector<std::uint8_t>& data) {
    std::vector<std::size_t> lengths;
    std::size_t start = 0;
    int consecutive = 0;
    while (start < data.size()) {
        const std::size_t remaining = data.size() - start;
        // After three full-length chunks without a cut point, a fourth is cut without a search and
        // the count falls to 2. In data that has no cut point, searched and unsearched chunks
        // therefore alternate from there on.
        if (consecutive == 3) {
            if (remaining >= 10619) {
                lengths.push_back(10619);
                start += 10619;
                consecutive = 2;
                continue;
            }
            lengths.push_back(remaining);
            break;
        }
        std::size_t mainCut = 0, backupCut = 0;
        const std::size_t limit = remaining < 10619 ? remaining : 10619;
        // The first position tested is 1744, so a found cut is at least 1745 bytes long. The last
        // is 10618, which gives a cut of 10619.
        for (std::size_t p = 1744; p < limit; ++p) {
            const std::uint32_t f = slow_fingerprint(data.data() + start, p);
            if ((f & 0x7ff) == 0x7ff) {
                mainCut = p + 1;
                break;
            }
            // The weaker 10-bit match is overwritten each time, so the last one before the limit
            // is the backup. It counts only if no 11-bit match turns up.
            if ((f & 0x3ff) == 0x3ff) backupCut = p + 1;
        }
        std::size_t cut = 0;
        if (mainCut != 0) {
            cut = mainCut;
            consecutive = 0;
        } else if (remaining < 10619) {
            cut = remaining;  // the tail of the data
        } else if (backupCut != 0) {
            cut = backupCut;
            consecutive = 0;
        } else {
            cut = 10619;
            ++consecutive;
        }
        lengths.push_back(cut);
        start += cut;
    }
    return lengths;
}

// The same rules over a per-byte table walk of the fingerprint (checked against
// reference_cuts): fast enough for streams of megabytes.
inline std::vector<std::size_t> per_byte_cuts(const std::vector<std::uint8_t>& data) {
    std::uint32_t timesX32[256], leaving[256];
    auto reduce = [](std::uint64_t r) {
        for (int bit = 63; bit >= 32; --bit)
            if (r & (std::uint64_t{1} << bit)) r ^= std::uint64_t{0x118000003} << (bit - 32);
        return static_cast<std::uint32_t>(r);
    };
    for (std::uint32_t b = 0; b < 256; ++b) timesX32[b] = reduce(std::uint64_t{b} << 32);
    // The shift drops the top byte of h, and the table puts back that byte times x^32, already
    // reduced.
    auto times_x8 = [&](std::uint32_t h) { return (h << 8) ^ timesX32[h >> 24]; };
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t h = b;
        // A byte that leaves the window has been multiplied by x^8 48 times since it entered, so
        // its share of the fingerprint is b·x^384.
        for (int k = 0; k < 48; ++k) h = times_x8(h);
        leaving[b] = h;
    }
    std::vector<std::size_t> lengths;
    std::size_t start = 0;
    int consecutive = 0;
    while (start < data.size()) {
        const std::size_t remaining = data.size() - start;
        if (consecutive == 3 && remaining >= 10619) {
            lengths.push_back(10619);
            start += 10619;
            consecutive = 2;
            continue;
        }
        const std::uint8_t* c = data.data() + start;
        const std::size_t limit = remaining < 10619 ? remaining : 10619;
        std::size_t cut = 0, backupCut = 0;
        std::uint32_t f = 0;
        // The walk starts 48 bytes before 1744 to fill the window. At p = 1744 the byte at 1696 is
        // the first to be taken out. With a count of 3 the walk is skipped and the short tail is
        // emitted below.
        for (std::size_t p = 1696; consecutive != 3 && p < limit; ++p) {
            f = times_x8(f) ^ c[p] ^ (p >= 1696 + 48 ? leaving[c[p - 48]] : 0);
            if (p < 1744) continue;
            if ((f & 0x7ff) == 0x7ff) {
                cut = p + 1;
                break;
            }
            if ((f & 0x3ff) == 0x3ff) backupCut = p + 1;
        }
        if (cut == 0 && remaining < 10619) {
            lengths.push_back(remaining);
            break;
        }
        if (cut == 0) cut = backupCut;
        consecutive = cut == 0 ? consecutive + 1 : 0;
        if (cut == 0) cut = 10619;
        lengths.push_back(cut);
        start += cut;
    }
    return lengths;
}

inline OSCLT_sSessionOptionsType default_options() {
    OSCLT_sSessionOptionsType o{};
    o.ThreadCount = 8;
    return o;
}

inline OSCMN_sObjectStorageModeType variable_block() { return {OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0}; }
inline OSCMN_sObjectStorageModeType fixed_block(std::uint32_t size) {
    return {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, size};
}

// Chunk lengths recorded in a transaction.
inline std::vector<std::size_t> record_lengths(const OSCLTCHK_sChunkingContextType* c) {
    std::vector<std::size_t> v;
    // The record count bounds the read, so the manifest buffer must hold at least that many
    // records.
    for (std::uint32_t k = 0; k < c->ChunkManifestRecordCount; ++k) v.push_back(c->pChunkManifestBuffer[k].UncompressedSize);
    return v;
}

}  // namespace dpt
