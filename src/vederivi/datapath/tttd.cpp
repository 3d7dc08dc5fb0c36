// Two-Threshold Two-Divisor chunker over a 48-byte Rabin fingerprint. The cut positions
// are a data format: every client must cut the same bytes at the same places.
#include <endian.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "vederivi/osclt_datapath_calls.h"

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

// The entry of one four-byte step: from the fingerprint h before it and the four bytes
// entering and leaving the window (first byte lowest). The share of the bytes does not
// depend on the fingerprint and is summed apart (the empty asm keeps the compiler from
// folding it into the chain), so the chain from one fingerprint to the next is one table
// load and two xors.
inline std::uint64_t step(const StepTables& t, std::uint32_t h, std::uint32_t entering, std::uint32_t leaving) {
    std::uint64_t bytes = (t.byEntering[0][entering & 0xFF] ^ t.byEntering[1][(entering >> 8) & 0xFF]) ^
                          (t.byEntering[2][(entering >> 16) & 0xFF] ^ t.byEntering[3][entering >> 24]) ^
                          (t.byLeaving[0][leaving & 0xFF] ^ t.byLeaving[1][(leaving >> 8) & 0xFF]) ^
                          (t.byLeaving[2][(leaving >> 16) & 0xFF] ^ t.byLeaving[3][leaving >> 24]);
    asm("" : "+r"(bytes));
    std::uint64_t low = t.byFingerprint[0][h & 0xFF] ^ t.byFingerprint[1][(h >> 8) & 0xFF];
    std::uint64_t high = t.byFingerprint[2][(h >> 16) & 0xFF] ^ t.byFingerprint[3][h >> 24];
    asm("" : "+r"(low), "+r"(high));
    return (low ^ bytes) ^ high;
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
