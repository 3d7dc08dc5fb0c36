// Two-Threshold Two-Divisor chunker over a 48-byte Rabin fingerprint. The cut positions
// are a data format: every client must cut the same bytes at the same places.
#include <endian.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "chunker_private.hpp"

struct rabin_data {
    std::uint32_t hash;
    std::uint32_t polynomial_mask;
    std::uint32_t circular_buffer_position;
    std::uint8_t circular_buffer[RABIN_WINDOW_SIZE];
    std::uint32_t deletes[256];
    std::uint32_t shifts[256];
};
using rabin_data_t = rabin_data;

struct tttd_data {
    std::size_t average_break_size;
    std::size_t min_break_size;
    std::size_t max_break_size;
    std::size_t threshold;
    std::uint32_t main_test;
    std::uint32_t backup_test;
    std::size_t consecutive_max;
    std::size_t cur_size;
    std::size_t backup_break;
    rabin_data rabin;
    // Tables of the four-byte step (see step_entry).
    struct StepTables {
        std::uint64_t byFingerprint[4][256];  // per byte of the fingerprint
        std::uint64_t byLeaving[4][256];      // per byte leaving the window
        std::uint64_t byEntering[4][256];     // per byte entering it
    } steps;
};

namespace {

constexpr std::uint32_t kWindow = RABIN_WINDOW_SIZE;

// The four-byte step. From the fingerprint h before four bytes, the fingerprints after
// each of them are h·x^8i plus the terms of the bytes entering and leaving the window so
// far; every term is linear, so each byte's share of all four comes from one table
// entry and the shares are xor-ed. An entry holds the share of the fingerprint after the
// fourth byte in bits 0-31 and the share of the low ten bits (the backup test bits) of the
// fingerprints after the first, second and third byte in the fields above it. The gap bit
// above each of the first two fields stays clear in every entry, so their xor keeps it
// clear; adding 1 at the bottom of the low ten bits and of every field then carries into
// bit 10 or a gap bit exactly when the bits below are all ones. The top field has no gap:
// its carry into bit 63 flips that bit when its low nine bits are all ones, a superset of
// backup points that the exact per-byte walk of the step sorts out.
constexpr int kLaneShift[3] = {32, 43, 54};
constexpr std::uint64_t kTestBits = 0x3ffull;
constexpr std::uint64_t kLaneOne = 1ull | 1ull << kLaneShift[0] | 1ull << kLaneShift[1] | 1ull << kLaneShift[2];
constexpr std::uint64_t kLaneCarry = 1ull << 10 | 1ull << (kLaneShift[0] + 10) | 1ull << (kLaneShift[1] + 10) | 1ull << 63;

// True when the step entry e may hold a backup point: an add, an xor and a test.
inline bool has_backup_point(std::uint64_t e) { return (((e + kLaneOne) ^ e) & kLaneCarry) != 0; }

using StepTables = tttd_data::StepTables;

// The entry of one four-byte step from the fingerprint h before it and the share of the
// four bytes entering and leaving the window. That share does not depend on the
// fingerprint and is summed apart (the empty asm keeps the compiler from folding it into
// the chain), so the chain from one fingerprint to the next is one table load and two xors.
inline std::uint64_t step_from(const StepTables& t, std::uint32_t h, std::uint64_t bytes) {
    asm("" : "+r"(bytes));
    std::uint64_t low = t.byFingerprint[0][h & 0xFF] ^ t.byFingerprint[1][(h >> 8) & 0xFF];
    std::uint64_t high = t.byFingerprint[2][(h >> 16) & 0xFF] ^ t.byFingerprint[3][h >> 24];
    asm("" : "+r"(low), "+r"(high));
    return (low ^ bytes) ^ high;
}

// The step with the four entering and the four leaving bytes as words (first byte lowest).
inline std::uint64_t step(const StepTables& t, std::uint32_t h, std::uint32_t entering, std::uint32_t leaving) {
    return step_from(t, h,
                     (t.byEntering[0][entering & 0xFF] ^ t.byEntering[1][(entering >> 8) & 0xFF]) ^
                         (t.byEntering[2][(entering >> 16) & 0xFF] ^ t.byEntering[3][entering >> 24]) ^
                         (t.byLeaving[0][leaving & 0xFF] ^ t.byLeaving[1][(leaving >> 8) & 0xFF]) ^
                         (t.byLeaving[2][(leaving >> 16) & 0xFF] ^ t.byLeaving[3][leaving >> 24]));
}

// The step with the bytes loaded one by one as table indexes: fewer instructions, where
// two chains side by side are bound by the core's throughput rather than one chain's latency.
inline std::uint64_t step_at(const StepTables& t, std::uint32_t h, const std::uint8_t* in) {
    const std::uint8_t* out = in - kWindow;
    return step_from(t, h,
                     (t.byEntering[0][in[0]] ^ t.byEntering[1][in[1]]) ^
                         (t.byEntering[2][in[2]] ^ t.byEntering[3][in[3]]) ^
                         (t.byLeaving[0][out[0]] ^ t.byLeaving[1][out[1]]) ^
                         (t.byLeaving[2][out[2]] ^ t.byLeaving[3][out[3]]));
}

// Four-byte steps from `in` until `end` (a multiple of four bytes on) or the first step
// that may hold a backup point, which is returned with *hash the fingerprint before it. A
// function of its own so that the loop keeps its few values in registers, two steps a
// turn; each step loads its own four-byte words, which keeps two registers free (a
// build that keeps frame pointers has one fewer).
__attribute__((noinline)) const std::uint8_t* scan_steps(const StepTables& t, const std::uint8_t* in,
                                                         const std::uint8_t* end, std::uint32_t* hash) {
    std::uint32_t h = *hash;
    for (const std::uint8_t* pairsEnd = in + (end - in) / 8 * 8; in != pairsEnd; in += 8) {
        std::uint32_t entering = 0, leaving = 0;
        std::memcpy(&entering, in, 4);
        std::memcpy(&leaving, in - kWindow, 4);
        std::uint64_t e = step(t, h, le32toh(entering), le32toh(leaving));
        if (has_backup_point(e)) [[unlikely]] {
            *hash = h;
            return in;
        }
        h = static_cast<std::uint32_t>(e);
        std::memcpy(&entering, in + 4, 4);
        std::memcpy(&leaving, in + 4 - kWindow, 4);
        e = step(t, h, le32toh(entering), le32toh(leaving));
        if (has_backup_point(e)) [[unlikely]] {
            *hash = h;
            return in + 4;
        }
        h = static_cast<std::uint32_t>(e);
    }
    if (in != end) {  // one step left
        std::uint32_t entering = 0, leaving = 0;
        std::memcpy(&entering, in, 4);
        std::memcpy(&leaving, in - kWindow, 4);
        const std::uint64_t e = step(t, h, le32toh(entering), le32toh(leaving));
        if (!has_backup_point(e)) {
            h = static_cast<std::uint32_t>(e);
            in += 4;
        }
    }
    *hash = h;
    return in;
}

// Four-byte steps through the warm-up of a fresh window: nothing leaves it yet (its bytes
// are zeros, and deletes[0] is 0) and nothing is tested.
std::uint32_t warm_steps(const StepTables& t, const std::uint8_t* in, const std::uint8_t* end, std::uint32_t h) {
    for (; in != end; in += 4) {
        std::uint32_t entering = 0;
        std::memcpy(&entering, in, 4);
        entering = le32toh(entering);
        h = static_cast<std::uint32_t>(
            (t.byFingerprint[0][h & 0xFF] ^ t.byFingerprint[1][(h >> 8) & 0xFF]) ^
            (t.byFingerprint[2][(h >> 16) & 0xFF] ^ t.byFingerprint[3][h >> 24]) ^
            (t.byEntering[0][entering & 0xFF] ^ t.byEntering[1][(entering >> 8) & 0xFF]) ^
            (t.byEntering[2][(entering >> 16) & 0xFF] ^ t.byEntering[3][entering >> 24]));
    }
    return h;
}

std::uint32_t times_x8(const std::uint32_t* shifts, std::uint32_t h) {
    return (h << 8) ^ shifts[h >> RABIN_RIGHT_SHIFT_LEN];
}

// The entry of a term v that joins the fingerprint after byte `from` (0-3) of the step,
// then is multiplied by x^8 for every later byte.
std::uint64_t step_entry(const std::uint32_t* shifts, std::uint32_t v, int from) {
    std::uint64_t e = 0;
    for (int i = 1; i <= 4; ++i) {
        if (i - 1 >= from) {
            if (i - 1 > from) v = times_x8(shifts, v);
            if (i == 4)
                e |= v;
            else
                e |= (v & kTestBits) << kLaneShift[i - 1];
        }
    }
    return e;
}

void reset_fingerprint(tttd_data* s) {
    std::memset(s->rabin.circular_buffer, 0, sizeof s->rabin.circular_buffer);
    s->rabin.hash = 0;
    s->cur_size = 0;
    s->backup_break = 0;
}

// Keeps the last bytes rolled in this call as the window for the next call.
void save_window(tttd_data* s, const std::uint8_t* rolledEnd, std::size_t rolled) {
    rabin_data& r = s->rabin;
    if (rolled >= kWindow) {
        std::memcpy(r.circular_buffer, rolledEnd - kWindow, kWindow);
        r.circular_buffer_position = 0;
        return;
    }
    for (std::size_t k = 0; k < rolled; ++k) {
        r.circular_buffer[r.circular_buffer_position] = rolledEnd[k - rolled];
        r.circular_buffer_position = r.circular_buffer_position + 1 == kWindow ? 0 : r.circular_buffer_position + 1;
    }
}

}  // namespace

tttd_state tttd_init() {
    auto* s = static_cast<tttd_data*>(std::calloc(1, sizeof(tttd_data)));
    if (s == nullptr) return nullptr;
    s->average_break_size = TTTD_AVERAGE_BREAK_SIZE;
    s->min_break_size = TTD_MIN_THRESHOLD;
    s->max_break_size = TTD_MAX_THRESHOLD;
    s->threshold = TTD_MIN_THRESHOLD - 1 - kWindow;
    s->main_test = 0x400;
    s->backup_test = 0x3ff;
    rabin_data& r = s->rabin;
    r.polynomial_mask = 0xFFFFFFFFu;
    for (std::uint32_t j = 0; j < 256; ++j) {
        std::uint32_t b = j;
        for (int k = 0; k < 32; ++k) b = (b & 0x80000000u) ? (b << 1) ^ RABIN_POLYNOMIAL : b << 1;
        r.shifts[j] = b;
    }
    for (std::uint32_t j = 0; j < 256; ++j) {
        std::uint32_t h = j;
        for (std::uint32_t k = 0; k < kWindow; ++k) h = r.shifts[h >> RABIN_RIGHT_SHIFT_LEN] ^ (h << 8);
        r.deletes[j] = h;
    }
    for (std::uint32_t j = 0; j < 256; ++j) {
        for (int m = 0; m < 4; ++m) {
            // h·x^8 joins after the first byte: the fingerprint's byte m is j·x^8m.
            s->steps.byFingerprint[m][j] = step_entry(r.shifts, times_x8(r.shifts, j << (8 * m)), 0);
            s->steps.byLeaving[m][j] = step_entry(r.shifts, r.deletes[j], m);
            s->steps.byEntering[m][j] = step_entry(r.shifts, j, m);
        }
    }
    r.hash = 0;
    return s;
}

void tttd_free(tttd_state state) { std::free(state); }

std::size_t tttd_get_min_break_size(tttd_state state) {
    return state == nullptr ? static_cast<std::size_t>(-1) : state->min_break_size;
}
std::size_t tttd_get_avg_break_size(tttd_state state) {
    return state == nullptr ? static_cast<std::size_t>(-1) : state->average_break_size;
}
std::size_t tttd_get_max_break_size(tttd_state state) {
    return state == nullptr ? static_cast<std::size_t>(-1) : state->max_break_size;
}

std::size_t tttd_consecutive_max(tttd_state s) { return s->consecutive_max; }
void tttd_set_consecutive_max(tttd_state s, std::size_t n) { s->consecutive_max = n; }

std::size_t tttd_get_break(tttd_state s, const std::uint8_t* buf, std::size_t len) {
    if (s->cur_size + len < s->threshold) {
        s->cur_size += len;
        return 0;
    }
    if (s->consecutive_max == OPTIMIZE_CONSECUTIVE_MAX_BREAK_LIMIT) {
        if (len < s->max_break_size - s->cur_size) {
            s->cur_size += len;
            return 0;
        }
        s->cur_size = 0;
        s->consecutive_max = OPTIMIZE_CONSECUTIVE_MAX_BREAK_LIMIT - 1;
        return s->max_break_size;
    }
    std::size_t i = 0;
    if (s->cur_size < s->threshold) {
        i = s->threshold - s->cur_size;
        if (len <= i) {
            s->cur_size += len;
            return 0;
        }
    }
    rabin_data& r = s->rabin;
    const std::size_t base = s->cur_size;  // p = base + i
    const std::size_t firstRolled = i;
    const std::size_t testFrom = s->min_break_size - 1;
    const std::size_t maxBreak = s->max_break_size;
    const std::uint32_t backup = s->backup_test;
    const std::uint32_t both = s->backup_test | s->main_test;
    const std::uint32_t* shifts = r.shifts;
    const std::uint32_t* deletes = r.deletes;
    std::uint32_t hash = r.hash;
    std::size_t backupBreak = s->backup_break;

    // The byte leaving the window: from the saved window for the first 48 rolls of this
    // call, then from the bytes of this call.
    std::uint32_t pos = r.circular_buffer_position;
    // A window reset by the last cut holds zeros, and deletes[0] is 0: nothing leaves it.
    const bool freshWindow = base < s->threshold;
    auto outgoing = [&](std::size_t k) -> std::uint8_t {
        const std::size_t n = k - firstRolled;
        if (n >= kWindow) return buf[k - kWindow];
        if (freshWindow) return 0;
        const std::size_t at = pos + n;
        return r.circular_buffer[at >= kWindow ? at - kWindow : at];
    };
    auto roll1 = [&](std::size_t k) {
        hash = (hash << 8) ^ shifts[hash >> RABIN_RIGHT_SHIFT_LEN] ^ buf[k] ^ deletes[outgoing(k)];
    };

    // The fingerprint at chunk length p: true at a main break; a backup point is noted.
    auto main_break = [&](std::uint32_t f, std::size_t p) {
        // The backup test value is all ones in the low bits (0x3ff, set once at init):
        // adding 1 clears them all only at a backup point, an add and a test where a
        // mask compare takes three instructions.
        if (((f + 1) & backup) != 0) [[likely]]
            return false;
        if ((f & both) == both) return true;
        backupBreak = p;
        return false;
    };
    auto cut_at = [&](std::size_t p) {
        reset_fingerprint(s);
        s->consecutive_max = 0;
        return p;
    };

    std::size_t end = len;
    if (base + end > maxBreak) end = maxBreak - base;
    // Warm-up: fill the window, no test.
    std::size_t warmEnd = testFrom > base ? testFrom - base : 0;
    if (warmEnd > end) warmEnd = end;
    if (freshWindow) {
        const std::size_t n = (warmEnd - i) / 4 * 4;
        hash = warm_steps(s->steps, buf + i, buf + i + n, hash);
        i += n;
    }
    for (; i < warmEnd; ++i) roll1(i);
    // Until the saved window has been rolled out, go byte by byte.
    std::size_t k = i;
    const std::size_t slowEnd = firstRolled + kWindow < end ? firstRolled + kWindow : end;
    for (; k < slowEnd; ++k) {
        roll1(k);
        if (main_break(hash, base + k + 1)) return cut_at(base + k + 1);
    }
    // Four bytes a step; a step that may hold a backup point among its four is rolled again
    // byte by byte for the exact tests.
    const std::uint8_t* in = buf + k;
    const std::uint8_t* const stepsEnd = buf + (end - k) / 4 * 4 + k;
    while (in != stepsEnd) {
        in = scan_steps(s->steps, in, stepsEnd, &hash);
        if (in == stepsEnd) break;
        for (std::size_t n = static_cast<std::size_t>(in - buf), last = n + 4; n < last; ++n) {
            roll1(n);
            if (main_break(hash, base + n + 1)) return cut_at(base + n + 1);
        }
        in += 4;
    }
    k = static_cast<std::size_t>(in - buf);
    for (; k < end; ++k) {
        roll1(k);
        if (main_break(hash, base + k + 1)) return cut_at(base + k + 1);
    }
    if (base + end != maxBreak) {
        r.hash = hash;
        save_window(s, buf + end, end - firstRolled);
        s->backup_break = backupBreak;
        s->cur_size = base + end;
        return 0;
    }
    if (backupBreak != 0) return cut_at(backupBreak);
    reset_fingerprint(s);
    s->consecutive_max += 1;
    return maxBreak;
}

namespace {

// One run of cuts over the bytes: the chunk it is in and its next four-byte step. Each of
// its chunks starts with a fresh window, as after any cut.
struct Chain {
    const std::uint8_t* chunk;
    const std::uint8_t* in;
    const std::uint8_t* stepsEnd;  // where the four-byte steps of a chunk of the largest size end
    std::uint32_t h;               // the fingerprint before `in`
    std::size_t backupBreak;
    std::size_t consecutiveMax;
};

// Bytes rolled one at a time from `at` to `end` with the exact break tests; the chunk
// length of a main break, else 0 with the chain's fingerprint and backup point updated.
std::size_t roll_and_test(const tttd_data* s, Chain& c, const std::uint8_t* at, const std::uint8_t* end) {
    const std::uint32_t backup = s->backup_test;
    const std::uint32_t both = s->backup_test | s->main_test;
    std::uint32_t hash = c.h;
    for (; at != end; ++at) {
        hash = (hash << 8) ^ s->rabin.shifts[hash >> RABIN_RIGHT_SHIFT_LEN] ^ at[0] ^ s->rabin.deletes[*(at - kWindow)];
        if (((hash + 1) & backup) != 0) [[likely]]
            continue;
        const auto p = static_cast<std::size_t>(at - c.chunk) + 1;
        if ((hash & both) == both) return p;
        c.backupBreak = p;
    }
    c.h = hash;
    return 0;
}

// Starts the chunk at `at`: the fresh window is filled up to the first tested byte.
void begin_chunk(const tttd_data* s, Chain& c, const std::uint8_t* at) {
    const std::size_t testFrom = s->min_break_size - 1;
    c.chunk = at;
    c.backupBreak = 0;
    c.h = warm_steps(s->steps, at + s->threshold, at + testFrom, 0);
    c.in = at + testFrom;
    c.stepsEnd = c.in + (s->max_break_size - testFrom) / 4 * 4;
}

// The length of the chunk a chain has scanned to the largest size: its main break in the
// last bytes, else its last backup point, else the largest size.
std::size_t end_chunk(const tttd_data* s, Chain& c) {
    if (const std::size_t p = roll_and_test(s, c, c.in, c.chunk + s->max_break_size); p != 0) {
        c.consecutiveMax = 0;
        return p;
    }
    if (c.backupBreak != 0) {
        c.consecutiveMax = 0;
        return c.backupBreak;
    }
    c.consecutiveMax += 1;
    return s->max_break_size;
}

// Four-byte steps of both chains side by side, so that the two fingerprint chains overlap
// in the core, until one chain's step may hold a backup point or one reaches its last
// step. Returns which chains stopped on a step (1 = a, 2 = b); that step is left to the
// caller with the chain's fingerprint before it.
__attribute__((noinline)) int pair_steps(const StepTables& t, Chain& a, Chain& b) {
    const std::size_t n = static_cast<std::size_t>(std::min(a.stepsEnd - a.in, b.stepsEnd - b.in)) / 4;
    const std::uint8_t* ia = a.in;
    const std::uint8_t* ib = b.in;
    std::uint32_t ha = a.h, hb = b.h;
    int stopped = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t ea = step_at(t, ha, ia);
        const std::uint64_t eb = step_at(t, hb, ib);
        const bool sa = has_backup_point(ea), sb = has_backup_point(eb);
        if (sa || sb) [[unlikely]] {
            stopped = (sa ? 1 : 0) | (sb ? 2 : 0);
            if (!sa) {
                ha = static_cast<std::uint32_t>(ea);
                ia += 4;
            }
            if (!sb) {
                hb = static_cast<std::uint32_t>(eb);
                ib += 4;
            }
            break;
        }
        ha = static_cast<std::uint32_t>(ea);
        hb = static_cast<std::uint32_t>(eb);
        ia += 4;
        ib += 4;
    }
    a.in = ia;
    a.h = ha;
    b.in = ib;
    b.h = hb;
    return stopped;
}

// The chain's step at c.in that may hold a backup point, tested byte by byte: the chunk
// length of a main break in it, else 0 with the chain moved past it.
std::size_t settle_step(const tttd_data* s, Chain& c) {
    const std::size_t p = roll_and_test(s, c, c.in, c.in + 4);
    if (p == 0) c.in += 4;
    return p;
}

// A chain's scan until its chunk ends, on its own: the chunk length.
std::size_t scan_alone(const tttd_data* s, Chain& c) {
    for (;;) {
        c.in = scan_steps(s->steps, c.in, c.stepsEnd, &c.h);
        if (c.in == c.stepsEnd) return end_chunk(s, c);
        if (const std::size_t p = settle_step(s, c); p != 0) {
            c.consecutiveMax = 0;
            return p;
        }
    }
}

}  // namespace

std::size_t tttd_cut_lengths(tttd_state s, const std::uint8_t* buf, std::size_t len, std::uint32_t* lengths,
                             std::size_t maxLengths) {
    struct Start {
        std::uint32_t at;
        std::uint32_t consecutiveMax;
    };
    constexpr std::size_t kStarts = 2048;
    maxLengths = std::min(maxLengths, kStarts);
    if (s == nullptr || s->cur_size != 0 || maxLengths == 0) return 0;
    // Chunks start at least the smallest size apart, and the last one at least the largest
    // size before the end: the bytes are bounded so that the cuts fit, and so do the second
    // chain's chunk starts over half of them.
    const std::size_t maxBreak = s->max_break_size;
    len = std::min(len, (maxLengths - 1) * s->min_break_size + maxBreak);
    const std::uint8_t* const end = buf + len;

    // Chain a cuts from buf. Chain b starts halfway, at a guessed chunk start, and runs
    // beside a: a cut depends only on the bytes of its own chunk, so once a cuts where b
    // has cut, with the same count of largest-size cuts in a row behind it, all b's later
    // cuts are a's. Until then b's cuts are kept aside, and a goes on alone if b ends first.
    Start bStarts[kStarts];
    std::size_t nb = 0, bNext = 0, syncAt = 0, na = 0;
    Chain a{}, b{};
    a.consecutiveMax = s->consecutive_max;
    const std::uint8_t* aStart = buf;

    // Moves a chain to its chunk at `at`, after `cut` has taken the cuts of the largest
    // size that need no scan; false when the chain is done.
    auto next_chunk = [&](Chain& c, const std::uint8_t* at, auto&& cut) -> bool {
        for (;;) {
            if (static_cast<std::size_t>(end - at) < maxBreak) return false;
            if (c.consecutiveMax != OPTIMIZE_CONSECUTIVE_MAX_BREAK_LIMIT) break;
            c.consecutiveMax = OPTIMIZE_CONSECUTIVE_MAX_BREAK_LIMIT - 1;
            at += maxBreak;
            if (!cut(at)) return false;
        }
        begin_chunk(s, c, at);
        return true;
    };
    // a's cut at `at`; false once a has met b.
    auto a_cut = [&](const std::uint8_t* at) -> bool {
        lengths[na++] = static_cast<std::uint32_t>(at - aStart);
        aStart = at;
        const auto off = static_cast<std::uint32_t>(at - buf);
        while (bNext < nb && bStarts[bNext].at < off) ++bNext;
        if (bNext < nb && bStarts[bNext].at == off && bStarts[bNext].consecutiveMax == a.consecutiveMax) {
            syncAt = bNext + 1;
            return false;
        }
        return na < maxLengths;
    };
    auto b_cut = [&](const std::uint8_t* at) -> bool {
        bStarts[nb++] = {static_cast<std::uint32_t>(at - buf), static_cast<std::uint32_t>(b.consecutiveMax)};
        return true;
    };
    auto b_next = [&](std::size_t p) { return b_cut(b.chunk + p) && next_chunk(b, b.chunk + p, b_cut); };
    auto a_next = [&](std::size_t p) { return a_cut(a.chunk + p) && next_chunk(a, a.chunk + p, a_cut); };

    // After side-by-side steps, a chain's step that may hold a backup point is tested byte
    // by byte, or its chunk ends at the largest size; false when the chain is done.
    auto after_steps = [&](Chain& c, bool flagged, auto&& next) -> bool {
        if (!flagged) return c.in != c.stepsEnd || next(end_chunk(s, c));
        const std::size_t p = settle_step(s, c);
        if (p == 0) return true;
        c.consecutiveMax = 0;
        return next(p);
    };

    bool aLive = next_chunk(a, buf, a_cut), bLive = false;
    constexpr std::size_t kPairFrom = 256u << 10;  // below this, a second chain gains nothing
    if (aLive && len >= kPairFrom) {
        bStarts[nb++] = {static_cast<std::uint32_t>(len / 2), 0};
        bLive = next_chunk(b, buf + len / 2, b_cut);
    }
    while (aLive) {
        if (!bLive) {
            aLive = a_next(scan_alone(s, a));
            continue;
        }
        // b first, so that a's cut is checked against b's latest.
        const int stopped = pair_steps(s->steps, a, b);
        bLive = after_steps(b, (stopped & 2) != 0, b_next);
        aLive = after_steps(a, (stopped & 1) != 0, a_next);
    }
    std::size_t consecutiveMax = a.consecutiveMax;
    if (syncAt != 0) {
        while (bLive) bLive = b_next(scan_alone(s, b));
        for (std::size_t j = syncAt; j < nb && na < maxLengths; ++j) {
            lengths[na++] = bStarts[j].at - bStarts[j - 1].at;
            consecutiveMax = bStarts[j].consecutiveMax;
        }
    }
    s->consecutive_max = consecutiveMax;
    return na;
}
