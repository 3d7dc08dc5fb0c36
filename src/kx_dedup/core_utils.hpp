// Small helpers shared by the backup and restore code: results, JSON writer,
// big-endian writers, percent-encoding, number parsing and the finish reply reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kxd {

// Either a value or an error text.
template <class T>
class Res {
public:
    Res(T v) : val_(std::move(v)) {}  // NOLINT: implicit on purpose
    static Res fail(std::string e) {
        Res r;
        r.err_ = std::move(e);
        return r;
    }
    bool ok() const { return val_.has_value(); }
    T& value() { return *val_; }
    const T& value() const { return *val_; }
    const std::string& error() const { return err_; }

private:
    Res() = default;
    std::optional<T> val_;
    std::string err_;
};

struct Unit {};
using Status = Res<Unit>;
inline Status ok_status() { return Status(Unit{}); }

namespace core_utils {

struct Error {
    std::string text;
};
inline Error error_of(std::string text) { return Error{std::move(text)}; }

void put_u16(std::uint8_t* area, std::uint16_t v);
void put_u32(std::uint8_t* area, std::uint32_t v);
void put_u64(std::uint8_t* area, std::uint64_t v);

}  // namespace core_utils

// Request bodies: an ordered list of JSON members.
class NaiveJson {
public:
    NaiveJson& put(std::string_view key, std::string_view text);
    NaiveJson& put_i32(std::string_view key, std::int32_t n);
    NaiveJson& put_bool(std::string_view key, bool b);
    NaiveJson& put_non_empty(std::string_view key, std::string_view text);
    std::string build() const;

    static std::string quote(std::string_view s);

private:
    std::vector<std::string> entries_;
};

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Every byte but ASCII letters and digits as %XX (upper case).
std::string percent_encode(std::string_view s);
// %XX of either case to the byte; anything else unchanged.
std::string percent_decode(std::string_view s);

bool is_utf8(std::string_view s);

// Whole text is an optional sign and digits, in range; otherwise a reason.
Res<std::int32_t> parse_i32(std::string_view s);
Res<std::int64_t> parse_i64(std::string_view s);

std::string to_hex_string(std::span<const std::uint8_t> bytes);

struct ObjectHeader {
    std::string id;
    std::int64_t created = 0;
    std::int64_t updated = 0;
    std::int64_t objectSize = 0;
    std::int64_t dedupSize = 0;
    std::int64_t linkedSize = 0;
    bool legacy = false;
};
Res<ObjectHeader> read_object_header(std::string_view text);

// Widening of results as the entry points give them.
inline std::int64_t into_i64(std::int64_t v) { return v; }

}  // namespace kxd
