// Restore sessions: the client-side session table with its read buffers, and
// one request function per operation and transport.
#pragma once

#include "core_utils.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace kxd {

inline constexpr std::size_t kRestoreBlock = 524288;

struct Session {
    std::unique_ptr<std::uint8_t[]> buffer{new std::uint8_t[kRestoreBlock]};
    std::uint64_t pos = 0;
    std::uint64_t filled = 0;
    std::string client;
    std::int32_t sid = 0;
    bool eof = false;

    std::size_t get(std::uint8_t* out, std::size_t len, std::size_t offset);
};

// A stored key and value as the server lists them; no operation of the library uses it.
struct KeyValue {
    std::string key;
    std::string value;

    // From a JSON object with the string members "key" and "value".
    static Res<KeyValue> from_json(const std::string& text);
    // Two lines on standard error, the value percent-decoded.
    void show() const;
};

namespace restore_state {

Res<std::int32_t> start(const std::string& object);
Res<std::int32_t> get_eof(std::int32_t sid);
Res<std::int32_t> read(std::int32_t sid, std::uint8_t* buf, std::uint64_t len);
Res<std::int32_t> skip(std::int32_t sid, std::uint64_t n);
Status rewind(std::int32_t sid);
Res<std::string> get_value(std::int32_t sid, const std::string& key);
Status finish(std::int32_t sid);

}  // namespace restore_state

Res<std::int64_t> get_object_size(const std::string& object);

}  // namespace kxd
