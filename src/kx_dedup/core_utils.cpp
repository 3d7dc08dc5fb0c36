/*
 * Converts between plain values and the byte and text forms used elsewhere: big-endian integers,
 * hex, percent-encoding, strict decimal integers and JSON. NaiveJson collects ready-made
 * "key":value strings and build joins them, while read_object_header parses JSON with jansson and
 * fills an ObjectHeader through take_field. The parsers report bad input as a failed Res, whereas
 * percent_decode passes malformed escapes through unchanged.
 */
#include "core_utils.hpp"

#include <jansson.h>

#include <charconv>
#include <cstdio>
#include <memory>

namespace kxd {

namespace core_utils {

void put_u16(std::uint8_t* a, std::uint16_t v) {
    // Most significant byte first, whatever the host's byte order: 0x1234 is stored as 0x12, 0x34.
    // The caller provides the two bytes of room.
    a[0] = static_cast<std::uint8_t>(v >> 8);
    a[1] = static_cast<std::uint8_t>(v);
}

void put_u32(std::uint8_t* a, std::uint32_t v) {
    // The shift falls from 24 to 0 in steps of 8, so a[0] gets the top byte.
    for (int i = 0; i < 4; ++i) a[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void put_u64(std::uint8_t* a, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) a[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

}  // namespace core_utils

std::string NaiveJson::quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    // The loop variable must be unsigned: as a signed char, a byte from 0x80 up would be negative
    // and fall into the control character branch. As it is, UTF-8 sequences are copied unchanged.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
    return out;
}

NaiveJson& NaiveJson::put(std::string_view key, std::string_view text) {
    // Entries keep the order of the calls, and a key put twice appears twice.
    entries_.push_back(quote(key) + ":" + quote(text));
    return *this;
}

NaiveJson& NaiveJson::put_i32(std::string_view key, std::int32_t n) {
    entries_.push_back(quote(key) + ":" + std::to_string(n));
    return *this;
}

NaiveJson& NaiveJson::put_bool(std::string_view key, bool b) {
    entries_.push_back(quote(key) + ":" + (b ? "true" : "false"));
    return *this;
}

NaiveJson& NaiveJson::put_non_empty(std::string_view key, std::string_view text) {
    // An empty text leaves the key out altogether instead of sending "".
    if (!text.empty()) put(key, text);
    return *this;
}

// Two entries give { "id":"x", "overwrite":true }. The entries are already quoted, so they are
// joined as they are.
std::string NaiveJson::build() const {
    std::string out = "{ ";
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (i) out += ", ";
        out += entries_[i];
    }
    out += " }";
    return out;
}

static bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Everything but ASCII letters and digits is escaped, even '-', '.' and '_'. A space, 0x20,
// becomes %20; three output bytes per input byte is the upper limit that reserve uses.
std::string percent_encode(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    for (unsigned char c : s) {
        if (is_alnum(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

static int hex_val(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the '%': "%41" gives 4 * 16 + 1 = 65, 'A'.
        // Otherwise the '%' is copied literally, so "%4" and "%zz" come out as they went in. '+'
        // is not turned into a space.
        if (s[i] == '%' && i + 2 < s.size() && hex_val(s[i + 1]) >= 0 && hex_val(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_val(s[i + 1]) * 16 + hex_val(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool is_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of
        // ASCII characters.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid; without this check the loop below
        // would read past it.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses what the lead byte alone cannot show: overlong forms such as E0 80 80, UTF-16
        // surrogates, and values above 0x10FFFF such as F4 90 80 80.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

template <class T>
static Res<T> parse_int(std::string_view s) {
    if (s.empty()) return Res<T>::fail("cannot parse integer from empty string");
    std::string_view digits = s;
    std::string_view unsigned_part = s;
    if (s.front() == '+' || s.front() == '-') unsigned_part.remove_prefix(1);
    // from_chars does not accept a leading '+', so it is removed; a '-' stays so that the smallest
    // value, such as -2147483648, still fits. One sign at most is allowed: "+-5" fails the digit
    // check.
    if (s.front() == '+') digits.remove_prefix(1);
    if (unsigned_part.empty()) return Res<T>::fail("invalid digit found in string");
    for (char c : unsigned_part) {
        if (c < '0' || c > '9') return Res<T>::fail("invalid digit found in string");
    }
    T v{};
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec == std::errc::result_out_of_range) return Res<T>::fail("number too large or too small to fit in target type");
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return Res<T>::fail("invalid digit found in string");
    return v;
}

Res<std::int32_t> parse_i32(std::string_view s) { return parse_int<std::int32_t>(s); }
Res<std::int64_t> parse_i64(std::string_view s) { return parse_int<std::int64_t>(s); }

std::string to_hex_string(std::span<const std::uint8_t> bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Two lowercase digits per byte, leading zero kept: 0x0A gives "0a".
    for (auto b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

namespace {

struct JsonFree {
    // Only the root is released this way; the values that json_array_get and json_object_get
    // return are borrowed from it.
    void operator()(json_t* j) const { json_decref(j); }
};

// The order matters: it is the element order of the array form, and take_field picks the target
// member by the same index.
const char* const kFields[7] = {"id", "created", "updated", "objectSize", "dedupSize", "linkedSize", "legacy"};

bool take_field(int idx, json_t* v, ObjectHeader& h, std::string& err) {
    std::string name = kFields[idx];
    if (idx == 0) {
        if (!json_is_string(v)) {
            err = "invalid type for field `id`: expected a string";
            return false;
        }
        h.id.assign(json_string_value(v), json_string_length(v));
        return true;
    }
    if (idx == 6) {
        if (!json_is_boolean(v)) {
            err = "invalid type for field `legacy`: expected a boolean";
            return false;
        }
        h.legacy = json_is_true(v);
        return true;
    }
    if (!json_is_integer(v)) {
        err = "invalid type for field `" + name + "`: expected i64";
        return false;
    }
    std::int64_t n = json_integer_value(v);
    // Indexes 0 and 6 have returned above, so idx is 1 to 5 here and the null entry is never used.
    std::int64_t* slots[] = {nullptr, &h.created, &h.updated, &h.objectSize, &h.dedupSize, &h.linkedSize};
    *slots[idx] = n;
    return true;
}

}  // namespace

Res<ObjectHeader> read_object_header(std::string_view text) {
    json_error_t jerr;
    // A repeated key is a parse error here, so no value silently replaces another.
    std::unique_ptr<json_t, JsonFree> root(json_loadb(text.data(), text.size(), JSON_REJECT_DUPLICATES, &jerr));
    if (!root) {
        return Res<ObjectHeader>::fail(std::string(jerr.text) + " at line " + std::to_string(jerr.line) + " column " +
                                       std::to_string(jerr.column));
    }
    ObjectHeader h;
    std::string err;
    if (json_is_array(root.get())) {
        // In the array form the position alone names the field, so the length must match exactly.
        if (json_array_size(root.get()) != 7)
            return Res<ObjectHeader>::fail("invalid length " + std::to_string(json_array_size(root.get())) +
                                           ", expected struct ObjectHeader with 7 elements");
        for (int i = 0; i < 7; ++i) {
            if (!take_field(i, json_array_get(root.get(), static_cast<std::size_t>(i)), h, err))
                return Res<ObjectHeader>::fail(err);
        }
        return h;
    }
    if (!json_is_object(root.get())) return Res<ObjectHeader>::fail("invalid type: expected struct ObjectHeader");
    for (int i = 0; i < 7; ++i) {
        // Members with other names are ignored, but all seven must be present. A JSON null counts
        // as present and then fails the type check in take_field.
        json_t* v = json_object_get(root.get(), kFields[i]);
        if (!v) return Res<ObjectHeader>::fail(std::string("missing field `") + kFields[i] + "`");
        if (!take_field(i, v, h, err)) return Res<ObjectHeader>::fail(err);
    }
    return h;
}

}  // namespace kxd
