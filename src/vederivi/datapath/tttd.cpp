// Two-Threshold Two-Divisor chunker over a 48-byte Rabin fingerprint. The cut positions
// are a data format: every client must cut the same bytes at the same places.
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
    // Tables of the two-byte step: j·x^40 and deletes[j]·x^8, each reduced.
    std::uint32_t shifts40[256];
    std::uint32_t deletes8[256];
};

namespace {

constexpr std::uint32_t kWindow = RABIN_WINDOW_SIZE;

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
        const std::uint32_t a = r.shifts[j];
        s->shifts40[j] = (a << 8) ^ r.shifts[a >> RABIN_RIGHT_SHIFT_LEN];
        const std::uint32_t d = r.deletes[j];
        s->deletes8[j] = (d << 8) ^ r.shifts[d >> RABIN_RIGHT_SHIFT_LEN];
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
    for (; i < warmEnd; ++i) roll1(i);
    // Until the saved window has been rolled out, go byte by byte.
    std::size_t k = i;
    const std::size_t slowEnd = firstRolled + kWindow < end ? firstRolled + kWindow : end;
    for (; k < slowEnd; ++k) {
        roll1(k);
        if (main_break(hash, base + k + 1)) return cut_at(base + k + 1);
    }
    // Two bytes a step: the fingerprint after the pair comes straight from the one before
    // it (h·x^16 + d0·x^8 + d1 + deletes[o0]·x^8 + deletes[o1]), so the dependency chain is
    // half as long; the fingerprint between them is needed only for its low test bits.
    const std::uint32_t* shifts40 = s->shifts40;
    const std::uint32_t* deletes8 = s->deletes8;
    for (; k + 2 <= end; k += 2) {
        const std::uint32_t d0 = buf[k], d1 = buf[k + 1];
        const std::uint8_t o0 = buf[k - kWindow], o1 = buf[k + 1 - kWindow];
        // The terms that do not depend on the fingerprint first, so that only one xor
        // follows the table loads on the dependency chain.
        const std::uint32_t midIn = d0 ^ deletes[o0];
        const std::uint32_t pairIn = (d0 << 8) ^ d1 ^ deletes8[o0] ^ deletes[o1];
        const std::uint32_t top = hash >> 24, next = (hash >> 16) & 0xFF;
        const std::uint32_t mid = ((hash << 8) ^ midIn) ^ shifts[top];
        hash = ((hash << 16) ^ pairIn) ^ (shifts40[top] ^ shifts[next]);
        if (main_break(mid, base + k + 1)) return cut_at(base + k + 1);
        if (main_break(hash, base + k + 2)) return cut_at(base + k + 2);
    }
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
