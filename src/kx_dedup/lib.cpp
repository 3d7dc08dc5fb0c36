// The flat dedup_* entry points: argument conversion, failure capture, and a
// guarantee that no C++ exception leaves the library.
#include "kx_dedup.h"

#include "backup_http.hpp"
#include "restore.hpp"
#include "state.hpp"

#include <climits>
#include <exception>
#include <string>

using namespace kxd;

namespace {

// Null becomes an empty string, since building a std::string from a null pointer is undefined. The
// operations therefore cannot tell null from "".
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// The kept text names the operation, while the log line does not: op "read_restore" with "null
// buffer" keeps "error in read_restore: null buffer".
template <class T>
T failed(const char* op, const std::string& e) {
    restore_state::error_log("Unexpected error occur in unwrap_i64. Error: " + e);
    global_error::keep(std::string("error in ") + op + ": " + e);
    return static_cast<T>(-1);
}

// Runs an operation giving Res<V>; -1 with the kept text on failure. Only a write may
// run beside a backup's chunk sends; every other call waits for them first.
template <class T, class F>
T guarded(const char* op, F&& f, bool beside_sends = false) {
    if (!beside_sends) backup_http::wait_sends();
    try {
        auto r = f();
        if (!r.ok()) return failed<T>(op, r.error());
        // The value passes through 64 bits and is narrowed to T without a range check, so an
        // operation behind an int entry point must keep its result within int.
        return static_cast<T>(into_i64(static_cast<std::int64_t>(r.value())));
    } catch (const std::exception& e) {
        return failed<T>(op, std::string("internal error: ") + e.what());
    } catch (...) {
        return failed<T>(op, "internal error");
    }
}

// Unit has no numeric value for guarded to cast, so success is turned into 0 and an error text
// passes through unchanged.
Res<std::int32_t> as_zero(Status s) {
    if (!s.ok()) return Res<std::int32_t>::fail(s.error());
    return 0;
}

}  // namespace

extern "C" {

// Waits first, so that no chunk send is under way while library_init runs. A void result cannot
// carry -1, so an exception simply ends here.
void dedup_init_v4(const char* host, int port, const char* client, dedup_log_callback_t log) {
    backup_http::wait_sends();
    try {
        library_init(host, port, log, text(client));
    } catch (...) {
    }
}

void dedup_init_v3(const char* host, int port, dedup_log_callback_t log) { dedup_init_v4(host, port, kAsync, log); }

void dedup_init_v2(const char* host, int port) { dedup_init_v4(host, port, kAsync, nullptr); }

int dedup_start_backup(const char* object, const char* comp, const char* encr) {
    return guarded<int>("start_http", [&] { return backup_http::start(text(object), text(comp), text(encr), true); });
}

// The argument tests sit inside the lambda so that a refusal is logged and kept like any other
// failure. The final true skips wait_sends, letting the caller go on filling chunks while earlier
// ones are sent.
int dedup_write_backup(const unsigned char* data, size_t len) {
    return guarded<int>("write_http", [&]() -> Res<std::int64_t> {
        if (len > static_cast<size_t>(INT_MAX)) return Res<std::int64_t>::fail("write of more than INT_MAX bytes");
        // Null with a length of 0 is accepted and still reaches backup_http::write.
        if (!data && len) return Res<std::int64_t>::fail("null data");
        return backup_http::write(data, len);
    }, true);
}

int dedup_set_value_backup(const char* key, const char* value) {
    return guarded<int>("set_value_http", [&] { return as_zero(backup_http::set_value(text(key), text(value))); });
}

// The totals are written only on success, so after -1 the caller's variables hold what they held
// before. Either pointer may be null if that total is not wanted.
int dedup_finish_backup_v2(int sid, int64_t* object_size, int64_t* dedup_size) {
    return guarded<int>("finish_http", [&]() -> Res<std::int32_t> {
        auto r = backup_http::finish_totals(sid);
        if (!r.ok()) return Res<std::int32_t>::fail(r.error());
        if (object_size) *object_size = r.value().object_size;
        if (dedup_size) *dedup_size = r.value().dedup_size;
        return 0;
    });
}

int dedup_finish_backup(int sid) { return dedup_finish_backup_v2(sid, nullptr, nullptr); }

int dedup_abort_backup(int sid) {
    return guarded<int>("abort_http", [&] { return as_zero(backup_http::abort_session(sid)); });
}

int dedup_start_restore(const char* object) {
    return guarded<int>("start_restore", [&] { return restore_state::start(text(object)); });
}

int dedup_read_restore(int sid, void* buffer, size_t len) {
    return guarded<int>("read_restore", [&]() -> Res<std::int32_t> {
        if (len > static_cast<size_t>(INT_MAX)) return Res<std::int32_t>::fail("read of more than INT_MAX bytes");
        if (!buffer && len) return Res<std::int32_t>::fail("null buffer");
        return restore_state::read(sid, static_cast<std::uint8_t*>(buffer), len);
    });
}

int dedup_eof_restore(int sid) {
    return guarded<int>("eof_restore", [&] { return restore_state::get_eof(sid); });
}

int dedup_skip_restore(int sid, size_t bytes) {
    return guarded<int>("skip_restore", [&] { return restore_state::skip(sid, bytes); });
}

int dedup_rewind_restore(int sid) {
    restore_state::debug_log("Rewind is called");
    int r = guarded<int>("rewind_restore", [&] { return as_zero(restore_state::rewind(sid)); });
    // The result is 0 only if the operation succeeded; on -1 the error has already been logged by
    // failed.
    if (r == 0) restore_state::debug_log("Rewind is successful");
    return r;
}

// Does by hand what guarded does for numbers, as the result is a pointer. A failure and an empty
// value both give ""; a failure reported by get_value also keeps an error text.
const char* dedup_get_value_restore(int sid, const char* key) {
    // Values are kept for the rest of the process, as callers may hold them.
    static std::vector<std::unique_ptr<std::string>> kept;
    backup_http::wait_sends();
    try {
        restore_state::debug_log("Get value is called");
        auto r = restore_state::get_value(sid, text(key));
        if (!r.ok()) {
            global_error::keep("error in get_value_restore: " + r.error());
            kept.push_back(std::make_unique<std::string>());
            return kept.back()->c_str();
        }
        restore_state::debug_log("Get value is successful");
        // Each string has its own allocation, so growth of the vector moves only the owning
        // pointers and addresses returned earlier stay valid.
        kept.push_back(std::make_unique<std::string>(std::move(r.value())));
        return kept.back()->c_str();
    } catch (...) {
        // A literal needs no allocation, which matters if running out of memory is what led here.
        return "";
    }
}

int dedup_finish_restore(int sid) {
    restore_state::debug_log("Finish is called");
    int r = guarded<int>("finish_restore", [&] { return as_zero(restore_state::finish(sid)); });
    if (r == 0) restore_state::debug_log("Finish is successful");
    return r;
}

// Waits so that the limit does not change under running sends. prepare reads the value for every
// request, so the next one already uses it. After a call with 60, a call with 0 returns 60 and
// goes back to the default.
int dedup_set_request_timeout(int seconds) {
    backup_http::wait_sends();
    const int before = REQUEST_TIMEOUT_SECONDS;
    REQUEST_TIMEOUT_SECONDS = seconds > 0 ? seconds : kDefaultRequestTimeoutSeconds;
    return before;
}

// 0 can stand for "no" because dedup_set_request_timeout never stores less than 1. The figure is
// the limit now in force, even if it was changed after the time-out.
int dedup_request_timed_out(void) { return SERVER_STALLED ? REQUEST_TIMEOUT_SECONDS : 0; }

const char* dedup_get_last_message(void) { return global_error::get_error(); }

// Instantiated with int64_t because a size such as 3000000000 does not fit an int.
int64_t dedup_get_object_size(const char* object) {
    return guarded<int64_t>("get_object_size", [&] { return get_object_size(text(object)); });
}

}  // extern "C"
