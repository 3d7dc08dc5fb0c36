// Shared helpers of the kx_dedup tests: log capture, fast data, backup and restore drivers.
#pragma once

#include "kx_dedup.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kxt {

// One list for the whole process, as the static inside an inline function is shared by all sources
// that include it. Nothing here empties it, so lines logged by an earlier test in the same process
// still match in logged().
inline std::vector<std::string>& log_lines() {
    static std::vector<std::string> lines;
    return lines;
}

inline int capture(const char* line) {
    log_lines().emplace_back(line);
    return 0;
}

inline bool logged(const std::string& line) {
    for (auto& l : log_lines())
        if (l == line) return true;
    return false;
}

inline bool logged_containing(const std::string& part) {
    for (auto& l : log_lines())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// xorshift64*: fills quickly, a word at a time.
inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint64_t seed) {
    std::vector<std::uint8_t> out(n);
    // The state must not be zero, or xorshift would yield only zeros. As a result, seeds 4 and 5
    // give the same words; callers that need distinct data step through odd seeds.
    std::uint64_t x = seed | 1;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        std::uint64_t v = x * 0x2545F4914F6CDD1DULL;
        __builtin_memcpy(out.data() + i, &v, 8);
    }
    // Fills the last n % 8 bytes, e.g. bytes 8 and 9 for n = 10.
    for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + seed);
    return out;
}

// The -1 defaults show how far backup() got: a valid sid with finish still -1 means that a write,
// the INFO value or the finish itself failed.
struct BackupResult {
    int sid = -1;
    int finish = -1;
    std::int64_t object_size = -1;
    std::int64_t dedup_size = -1;
};

// Writes data in pieces of step bytes, which must not be 0 or the loop would never advance. 150000
// bytes with step 50000 make three writes; empty data makes none, yet still sets INFO and
// finishes.
inline BackupResult backup(const std::string& name, const std::vector<std::uint8_t>& data, std::size_t step,
                           const std::string& info = "tag") {
    BackupResult r;
    r.sid = dedup_start_backup(name.c_str(), "fast", "");
    if (r.sid < 0) return r;
    for (std::size_t off = 0; off < data.size(); off += step) {
        std::size_t n = std::min(step, data.size() - off);
        // A short write counts as a failure, just like an error code.
        if (dedup_write_backup(data.data() + off, n) != static_cast<int>(n)) return r;
    }
    if (dedup_set_value_backup("INFO", info.c_str()) != 0) return r;
    r.finish = dedup_finish_backup_v2(r.sid, &r.object_size, &r.dedup_size);
    return r;
}

// Reads the whole object; false on any failure.
inline bool restore_all(const std::string& name, std::vector<std::uint8_t>& out, std::string* info = nullptr,
                        std::size_t step = 1 << 20) {
    int sid = dedup_start_restore(name.c_str());
    if (sid < 0) return false;
    if (info) *info = dedup_get_value_restore(sid, "INFO");
    out.clear();
    // Room for the 100 MiB objects of the tests without regrowing while pieces are appended.
    out.reserve(128u << 20);
    std::vector<std::uint8_t> buf(step);
    for (;;) {
        int n = dedup_read_restore(sid, buf.data(), buf.size());
        if (n < 0) return false;
        if (n == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    // A read of 0 bytes alone is not enough: the interface must also report the end of the object.
    if (dedup_eof_restore(sid) != 1) return false;
    return dedup_finish_restore(sid) == 0;
}

}  // namespace kxt
