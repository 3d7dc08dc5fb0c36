/*
 * Serves a caller's restore reads and skips from a 524288-byte buffer per session, asking the
 * server when the buffer runs out. The restore_state functions look the session up in MAP, update
 * its buffer state where needed and call their namesake in restore, which builds the path, sends
 * the request over curl or the async client and turns the reply into a value or an error text.
 * Start comes first, as it makes the entry the others look up. The server's position runs ahead of
 * the caller's by the bytes still buffered, so read and skip use those up before they send a
 * request.
 */
#include "restore.hpp"

#include "http.hpp"
#include "state.hpp"

#include <jansson.h>

#include <cstdio>
#include <cstring>

namespace kxd {

using http::Kind;
using http::Method;

namespace {

// An empty rest gives the bare session path without a trailing slash: session 7 yields "restore/7"
// for finish and "restore/7/read/524288" for a read.
std::string spath(std::int32_t sid, const std::string& rest) {
    return "restore/" + std::to_string(sid) + (rest.empty() ? "" : "/" + rest);
}

// Lends a pointer that MAP goes on owning, so it must not be kept across an init, which replaces
// the table. Null stands both for an unknown id and for a table not yet made.
Session* find(std::int32_t sid) {
    if (!restore_state::MAP) return nullptr;
    auto it = restore_state::MAP->find(sid);
    return it == restore_state::MAP->end() ? nullptr : it->second.get();
}

std::string not_found(std::int32_t sid) { return "session " + std::to_string(sid) + " not found"; }

}  // namespace

namespace restore {

// Expects the reply body to be the session id as a decimal number. No Session is made here;
// restore_state::start does that once the id has passed both checks below.
Res<std::int32_t> start(const std::string& object, bool async) {
    using R = Res<std::int32_t>;
    std::string body = NaiveJson().put("id", object).build();
    std::string answer;
    if (!async) {
        auto r = http::curl_send_json(Method::Post, "restore", body);
        if (!r.ok()) {
            restore_state::error_log(r.error());
            return R::fail("Failed to start restore session for object " + object);
        }
        answer = std::move(r.value());
    } else {
        restore_state::log("Async HTTP client in use");
        auto o = http::async_call(Method::Post, "restore", "application/json", bytes_of(body), false, true);
        if (o.kind == Kind::BadStatus) {
            restore_state::error_log(o.text);
            return R::fail("Failed to start restore session for object " + object);
        }
        // This text reaches the caller unchanged and unlogged, while the text of a bad status goes
        // to the log and the caller gets one naming the object.
        if (o.kind == Kind::Other) return R::fail(o.text);
        answer = std::move(o.text);
    }
    auto p = parse_i32(answer);
    if (!p.ok()) {
        restore_state::error_log(p.error());
        return R::fail("Failed to parse sid for object " + object + ". Received as sid: " + answer);
    }
    if (p.value() < 0) {
        // Negative ids are failures to the caller; never hand one out as a session.
        restore_state::error_log("Invalid sid " + answer);
        return R::fail("Failed to start restore session for object " + object + ". Received as sid: " + answer);
    }
    return p.value();
}

// Writes the next block at the start of buf and gives the number of bytes placed;
// restore_state::read takes 0 as the end of the object. buf needs room for kRestoreBlock bytes
// however few the library's caller wants, because that is the amount the path asks for.
Res<std::size_t> read(const Session& s, std::uint8_t* buf) {
    using R = Res<std::size_t>;
    const std::string path = spath(s.sid, "read/" + std::to_string(kRestoreBlock));
    if (!is_async(s.client)) return http::curl_read_bytes(path, buf, kRestoreBlock);
    http::AsyncRequest rq;
    rq.method = Method::Get;
    rq.path = path;
    // The size in the path, this limit and the room in buf are the same number and have to change
    // together.
    rq.body_limit = kRestoreBlock;
    rq.read_body_on_error = false;
    rq.into = buf;
    auto r = http::async_request(rq);
    // No response, a bad status and a bad body are ruled out in turn, so the count is given back
    // only when all three checks pass.
    if (!r.responded) return R::fail(r.error);
    if (!r.success()) {
        std::string e = "Failed to read from restore session: " + std::to_string(s.sid) + ", status " +
                        std::to_string(r.status);
        restore_state::error_log(e);
        return R::fail(e);
    }
    if (!r.body_ok) return R::fail(r.error);
    return r.placed;
}

// Gives the count the server reports, which may differ from n; comparing the two is left to
// restore_state::skip.
Res<std::int64_t> skip(std::int32_t sid, std::uint64_t n, bool async) {
    using R = Res<std::int64_t>;
    const std::string path = spath(sid, "skip/" + std::to_string(n));
    const std::string sid_s = std::to_string(sid);
    std::string answer;
    if (!async) {
        auto r = http::curl_execute(Method::Put, path);
        if (!r.ok()) {
            restore_state::error_log("Unexpected error occur during skip on server call. Error: " + r.error());
            return R::fail("Failed to skip bytes on restore session: " + sid_s);
        }
        answer = std::move(r.value());
        auto p = parse_i64(answer);
        if (!p.ok()) {
            restore_state::error_log("Unexpected error occur during skip result parsing. Error: " + p.error());
            return R::fail("Failed to parse result of bytes skipping for session: " + sid_s + ". Error: " + p.error());
        }
        return p.value();
    }
    http::AsyncRequest rq;
    rq.method = Method::Put;
    rq.path = path;
    auto r = http::async_request(rq);
    if (!r.responded) {
        restore_state::error_log("Unexpected error occur during restore skip request.: " + r.error);
        return R::fail("Failed to skip bytes for session: " + sid_s);
    }
    if (!r.success()) {
        restore_state::error_log(r.body_ok ? r.body : r.error);
        return R::fail("Failed to skip bytes on restore session: " + sid_s);
    }
    // The body is checked before it is logged and parsed. Both kinds of failure share one message,
    // and the cause tells them apart.
    if (!r.body_ok || !is_utf8(r.body)) {
        std::string cause = r.body_ok ? "reply body is not valid UTF-8" : r.error;
        restore_state::error_log(cause);
        return R::fail("Failed to retrieve result from response. Error: " + cause);
    }
    restore_state::log(r.body);
    auto p = parse_i64(r.body);
    if (!p.ok()) {
        restore_state::error_log(p.error());
        return R::fail("Failed to parse result of bytes skipping for session: " + sid_s + ". Error: " + p.error());
    }
    return p.value();
}

Status rewind(std::int32_t sid, bool async) {
    const std::string path = spath(sid, "rewind");
    const std::string sid_s = std::to_string(sid);
    if (!async) {
        auto r = http::curl_execute(Method::Put, path);
        if (!r.ok()) {
            restore_state::error_log(r.error());
            return Status::fail("Failed to skip bytes on rewind for session: " + sid_s);
        }
        return ok_status();
    }
    auto o = http::async_call(Method::Put, path, nullptr, {}, false, true);
    if (o.kind == Kind::Ok) return ok_status();
    // Whether a reply came decides the caller's text: without one it speaks of the rewind, with
    // one it has the same wording as a failed skip.
    if (!o.responded) {
        restore_state::error_log("Unexpected error occur during restore rewind request.: " + o.text);
        return Status::fail("Failed to rewind. Session: " + sid_s);
    }
    restore_state::error_log(o.text);
    return Status::fail("Failed to skip bytes on restore session: " + sid_s);
}

Res<std::string> get_value(std::int32_t sid, const std::string& key, bool async) {
    using R = Res<std::string>;
    // The key becomes part of the path, so it is encoded here, and the reply is decoded in turn
    // below.
    const std::string path = spath(sid, "get/" + percent_encode(key));
    const std::string fail_text = "Failed to get value by key: " + key + " for session: " + std::to_string(sid);
    std::string answer;
    if (!async) {
        auto r = http::curl_execute(Method::Get, path);
        if (!r.ok()) {
            restore_state::error_log(r.error());
            return R::fail(fail_text);
        }
        answer = std::move(r.value());
    } else {
        auto o = http::async_call(Method::Get, path, nullptr, {}, false, true);
        if (o.kind == Kind::BadStatus) {
            restore_state::error_log(o.text);
            return R::fail(fail_text);
        }
        if (o.kind == Kind::Other) return R::fail(o.text);
        answer = std::move(o.text);
    }
    std::string v = percent_decode(answer);
    // The test has to follow the decoding, since a plain ASCII reply can stand for other bytes:
    // "%FF" decodes to the single byte 0xFF, which is not valid UTF-8.
    if (!is_utf8(v)) return R::fail("stored value is not valid UTF-8");
    return v;
}

Status finish(std::int32_t sid, bool async) {
    const std::string path = spath(sid, "");
    const std::string sid_s = std::to_string(sid);
    if (!async) {
        auto r = http::curl_execute(Method::Delete, path);
        if (!r.ok()) {
            restore_state::error_log(r.error());
            return Status::fail("Failed to close session: " + sid_s);
        }
        return ok_status();
    }
    http::AsyncRequest rq;
    rq.method = Method::Delete;
    rq.path = path;
    rq.close = true;
    auto r = http::async_request(rq);
    if (!r.responded) {
        restore_state::error_log("Unexpected error occur during restore finish request. Retreiving error message...");
        restore_state::error_log("Error: " + r.error);
        return Status::fail("Failed to close session: " + sid_s);
    }
    // Once a reply came the client is dropped, whether the status is good or bad; r already holds
    // what the lines below need. Without a reply the function has returned before this point.
    http::drop_client();
    if (r.success()) {
        restore_state::info_log("Restore successfully finished");
        return ok_status();
    }
    restore_state::error_log("Unexpected error occur during restore finish. Retrieving error message...");
    restore_state::error_log("Error: " + (r.body_ok ? r.body : r.error));
    return Status::fail("Failed to close session: " + sid_s);
}

}  // namespace restore

// Copies what both sides allow and moves pos past it. With len 100, offset 30, pos 10 and filled
// 50 it copies min(70, 40) = 40 bytes to out + 30. The differences are unsigned, so offset must
// not exceed len, nor pos exceed filled.
std::size_t Session::get(std::uint8_t* out, std::size_t len, std::size_t offset) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len - offset, filled - pos));
    if (n) std::memcpy(out + offset, buffer.get() + pos, n);
    pos += n;
    return n;
}

namespace restore_state {

Res<std::int32_t> start(const std::string& object) {
    using R = Res<std::int32_t>;
    // An address alone is not enough: gentle_init sets ADDR without making MAP, and the new
    // session would have no place to go.
    if (!ADDR || !MAP) return R::fail("library not initialised");
    const std::string client = CLIENT;
    auto r = restore::start(object, is_async(client));
    if (!r.ok()) return r;
    auto s = std::make_unique<Session>();
    // The transport that opened the session is kept with it, and later calls on this id choose by
    // it rather than by CLIENT.
    s->client = client;
    s->sid = r.value();
    (*MAP)[r.value()] = std::move(s);
    return r.value();
}

// Turns 1 when a read has met an empty block. A read that ends exactly on the object's last byte
// leaves it 0, and the next read of at least one byte finds the end.
Res<std::int32_t> get_eof(std::int32_t sid) {
    Session* s = find(sid);
    if (!s) return Res<std::int32_t>::fail(not_found(sid));
    return s->eof ? 1 : 0;
}

// Alternates between draining the buffer and fetching a block until len bytes are placed or the
// object ends. On a new session with full blocks, 600000 bytes take two fetches: 524288 bytes from
// the first, 75712 from the second, and 448576 stay buffered for the next call. A len of 0 returns
// at once without a request.
Res<std::int32_t> read(std::int32_t sid, std::uint8_t* buf, std::uint64_t len) {
    using R = Res<std::int32_t>;
    Session* s = find(sid);
    if (!s) return R::fail(not_found(sid));
    std::size_t placed = 0;
    const auto want = static_cast<std::size_t>(len);
    for (;;) {
        placed += s->get(buf, want, placed);
        if (placed == want) return static_cast<std::int32_t>(placed);
        auto f = restore::read(*s, s->buffer.get());
        if (!f.ok()) return R::fail(f.error());
        // The buffer is used up here, as get stopped short of want, so the new block overwrote
        // nothing still needed. A short block merely leads to another fetch; an empty one ends the
        // object.
        s->pos = 0;
        s->filled = f.value();
        if (f.value() == 0) {
            s->eof = true;
            return static_cast<std::int32_t>(placed);
        }
    }
}

// Passes over buffered bytes first and asks the server for the rest. With pos 524000, filled
// 524288 and n 1000, 288 bytes go locally and 712 are requested; sending the full 1000 would
// overshoot by the 288 the server has already delivered.
Res<std::int32_t> skip(std::int32_t sid, std::uint64_t n) {
    using R = Res<std::int32_t>;
    Session* s = find(sid);
    if (!s) {
        error_log("Session not find, sid = " + std::to_string(sid));
        return R::fail(not_found(sid));
    }
    std::uint64_t b = std::min(n, s->filled - s->pos);
    s->pos += b;
    debug_log("Skipped bytes on client: " + std::to_string(b));
    if (b == n) return 0;
    auto r = restore::skip(sid, n - b, is_async(s->client));
    if (!r.ok()) {
        error_log("Unexpected error during restore skip. Error: " + r.error());
        return R::fail("Failed to skip bytes. Error: " + r.error());
    }
    debug_log("Skipped bytes on server: " + std::to_string(r.value()));
    // The sign is tested before the cast, which would turn a negative count into a huge one. A
    // count above the request fails as well.
    if (r.value() < 0 || static_cast<std::uint64_t>(r.value()) != n - b) {
        // A short skip leaves the caller at the wrong offset; it must know.
        std::string e = "Server skipped " + std::to_string(r.value()) + " of " + std::to_string(n - b) +
                        " bytes for session: " + std::to_string(sid);
        error_log("Unexpected error during restore skip. Error: " + e);
        return R::fail("Failed to skip bytes. Error: " + e);
    }
    return 0;
}

Status rewind(std::int32_t sid) {
    Session* s = find(sid);
    if (!s) return Status::fail(not_found(sid));
    // Buffered bytes belong to the old position. With pos and filled equal, the next read has to
    // fetch from the server instead of giving them out.
    s->eof = false;
    s->pos = s->filled = 0;
    return restore::rewind(sid, is_async(s->client));
}

Res<std::string> get_value(std::int32_t sid, const std::string& key) {
    Session* s = find(sid);
    if (!s) return Res<std::string>::fail(not_found(sid));
    return restore::get_value(sid, key, is_async(s->client));
}

Status finish(std::int32_t sid) {
    Session* s = find(sid);
    if (!s) return Status::fail(not_found(sid));
    if (!is_async(s->client)) return restore::finish(sid, false);
    debug_log("Async finish is called");
    debug_log("Async finish is started");
    auto r = restore::finish(sid, true);
    debug_log("Async finish is finished");
    return r;
}

}  // namespace restore_state

// Other members are ignored, but a repeated name fails the parse. An empty err after the checks
// means success.
Res<KeyValue> KeyValue::from_json(const std::string& text) {
    using R = Res<KeyValue>;
    json_error_t je;
    json_t* root = json_loadb(text.data(), text.size(), JSON_REJECT_DUPLICATES, &je);
    if (!root) return R::fail(std::string(je.text) + ", expected struct KeyValue");
    KeyValue kv;
    std::string err;
    // Without JSON_DECODE_ANY the parser accepts an object or an array at the root, so this
    // catches the array.
    if (!json_is_object(root)) {
        err = "invalid type, expected struct KeyValue";
    } else {
        json_t* k = json_object_get(root, "key");
        json_t* v = json_object_get(root, "value");
        if (!k) err = "missing field `key`";
        else if (!v) err = "missing field `value`";
        else if (!json_is_string(k) || !json_is_string(v)) err = "invalid type, expected a string field identifier";
        else {
            // json_object_get lends its results, so both strings are copied before json_decref
            // frees the tree they live in.
            kv.key.assign(json_string_value(k), json_string_length(k));
            kv.value.assign(json_string_value(v), json_string_length(v));
        }
    }
    json_decref(root);
    if (!err.empty()) return R::fail(err);
    return kv;
}

void KeyValue::show() const {
    std::fprintf(stderr, " Key:       %s\n Value:     %s\n", key.c_str(), percent_decode(value).c_str());
}

// Needs an address but no session table, so gentle_init is enough. The request goes over curl
// whatever CLIENT says.
Res<std::int64_t> get_object_size(const std::string& object) {
    using R = Res<std::int64_t>;
    if (!ADDR) return R::fail("library not initialised");
    auto r = http::curl_execute(Method::Get, "object_size/" + percent_encode(object));
    if (!r.ok()) return R::fail(r.error());
    auto p = parse_i64(r.value());
    if (!p.ok()) return R::fail("Failed to parse object size: " + r.value() + ". Error: " + p.error());
    return p.value();
}

}  // namespace kxd
