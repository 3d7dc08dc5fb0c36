/*
 * Uploads one backup session at a time over HTTP, sending only the chunks the server lacks. start
 * opens a session and stores its state in CTX; write feeds bytes into a batch, and flush tests the
 * batch's hashes, moves it to sent_ and lets a background thread send the missing chunks while the
 * caller fills the next batch. That thread shares sent_, wanted_, append_path_ and outcome_ with
 * the caller without a lock, so the caller must go through wait_sends before touching them.
 * finish_totals flushes the rest and closes the session, or aborts it after an earlier error.
 */
#include "backup_http.hpp"

#include "http.hpp"
#include "state.hpp"
#include "dedup_util/sha1_pool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace kxd {

using http::Kind;
using http::Method;

namespace {

constexpr const char* kOctet = "application/octet-stream";
constexpr const char* kJson = "application/json";

// One PUT of raw bytes in the batch upload; a failure is worded as its transport words it,
// with `what` ("Failed to test hashes") before a refusal's text.
Res<std::string> put_octets(bool async, const std::string& path, std::span<const std::uint8_t> body, const char* what,
                            const char* tmp_label, TmpLogger& tmp) {
    // On the synchronous path each failure is error-logged and prefixed with `what`. The
    // asynchronous path does that for BadStatus alone and returns other failures in their own
    // words, but writes a temporary log line for both.
    if (!async) {
        auto r = http::curl_send(Method::Put, path, body, kOctet);
        if (!r.ok()) {
            restore_state::error_log(r.error());
            return Res<std::string>::fail(std::string(what) + ". Error: " + r.error());
        }
        return r;
    }
    auto o = http::async_call(Method::Put, path, kOctet, body, false, false);
    if (o.kind == Kind::Ok) return std::move(o.text);
    std::string e = std::move(o.text);
    if (o.kind == Kind::BadStatus) {
        restore_state::error_log(e);
        e = std::string(what) + ". Error: " + e;
    }
    tmp.log(std::string(tmp_label) + " error: " + e);
    return Res<std::string>::fail(e);
}

}  // namespace

// ---- temporary log --------------------------------------------------------

TmpLogger::~TmpLogger() {
    if (fd_ >= 0) ::close(fd_);
}

// Every way out without a file leaves fd_ at -1, which turns log and write_raw into no-ops, so the
// session runs on without its log.
void TmpLogger::open_for(const std::string& object) {
    const char* dir = std::getenv("BACKUP_TMP_LOG_DIR");
    if (!dir || !is_utf8(dir)) return;
    // The file must stay inside the directory whatever the object is called.
    if (object.find('/') != std::string::npos || object == "." || object == ".." ||
        object.find("..") != std::string::npos) {
        restore_state::error_log("Temporary log not opened: unusable object name for a file name: " + object);
        return;
    }
    // With ec a failure here does not throw; if the directory is still missing, the open below
    // fails and logs the reason.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string path = std::string(dir) + "/CLIENT-" + object;
    // O_TRUNC starts the log anew for each session of the same object, O_NOFOLLOW refuses a
    // symbolic link as the last path component, and O_CLOEXEC keeps the descriptor from programs
    // started by exec.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        restore_state::error_log("Temporary log not opened: " + path + ": " + std::strerror(errno));
        return;
    }
    fd_ = fd;
}

void TmpLogger::write_raw(const std::string& s) {
    if (fd_ < 0) return;
    const char* p = s.data();
    std::size_t left = s.size();
    while (left > 0) {
        // write may take less than asked: if it takes 60 of 100 bytes, p moves on by 60 and the
        // next round offers the other 40.
        ssize_t w = ::write(fd_, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;  // the log is a debugging aid; the backup goes on
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

void TmpLogger::log(const std::string& msg) {
    if (fd_ < 0) return;
    write_raw(msg + " : X 2\n");
}

// ---- batch upload ---------------------------------------------------------

namespace {

// One chunk send, without its lines: the outcome says which lines the caller writes.
bool put_chunk(bool async, const std::string& path, std::span<const std::uint8_t> body, SendOutcome& out) {
    // This can run on the background thread, so a failure is only recorded in out; settle_sends
    // writes the log lines later on the caller's thread.
    if (!async) {
        auto r = http::curl_send(Method::Put, path, body, kOctet);
        if (r.ok()) return true;
        out.failed = true;
        out.log_error = true;
        out.error_line = r.error();
        out.text = "Failed to send chunks. Error: " + r.error();
        return false;
    }
    auto o = http::async_call(Method::Put, path, kOctet, body, false, false);
    if (o.kind == Kind::Ok) return true;
    out.failed = true;
    if (o.kind == Kind::BadStatus) {
        out.log_error = true;
        out.error_line = o.text;
        out.text = "Failed to send chunks. Error: " + o.text;
    } else {
        out.text = std::move(o.text);
    }
    return false;
}

// A set bit i, counted from the top bit of byte 0, means the server lacks record i. For i = 10
// that is byte 1, shifted right by 7 - 2 = 5. The bitmap must hold (n + 7) / 8 bytes, which
// test_hashes checks beforehand. The result is in ascending order, and send_chunks relies on that
// when it releases slots.
std::vector<std::uint16_t> wanted_of(const std::string& bitmap, std::size_t n) {
    std::vector<std::uint16_t> wanted;
    wanted.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if ((static_cast<std::uint8_t>(bitmap[i / 8]) >> (7 - i % 8)) & 1) wanted.push_back(static_cast<std::uint16_t>(i));
    }
    return wanted;
}

// At exit the transports' state goes away: no send may be running then.
void wait_at_exit() { backup_http::wait_sends(); }

}  // namespace

// The job works on members of this object, and destroying a std::thread that is still joinable
// terminates the process.
Context::~Context() { wait_sends(); }

// Can be called repeatedly: after a join or detach job_ is no longer joinable and the call returns
// at once. The outcome is not booked here; settle_sends does that.
void Context::wait_sends() noexcept {
    if (!job_.joinable()) return;
    if (job_owner_ == ::getpid()) {
        job_.join();
        return;
    }
    // A forked child has the handle but not the thread, nor a word of how its sends ended.
    job_.detach();
    // Marked as failed so that the child's next settle_sends reports an error instead of counting
    // sends whose end it cannot know.
    outcome_.failed = true;
    outcome_.log_error = false;
    outcome_.text = "chunk sends of this session ran in another process";
}

// This is the thread's body, so an exception leaving it would terminate the process. Errors end up
// in out instead, and end_sending runs on every path to match the caller's start_sending.
void Context::send_chunks(bool async, const std::string& path, Batch::Contents& b,
                          const std::vector<std::uint16_t>& wanted, SendOutcome& out) noexcept {
    try {
        for (std::uint16_t i : wanted) {
            std::span<const std::uint8_t> chunk{b.slot(i), b.lens[i]};
            // Stopping at the first failure keeps the bytes of this slot and the later ones for
            // offer_again.
            if (!put_chunk(async, path, chunk, out)) break;
            out.written += static_cast<std::int64_t>(chunk.size());
            // The server already has the records that wanted skips, so everything up to i can be
            // released. With n = 5 and wanted {1, 3} the calls are stored_before(2),
            // stored_before(4) and, after the loop, stored_before(5) for the tail.
            b.stored_before(i + 1u);
        }
        if (!out.failed) b.stored_before(b.n);
    } catch (const std::exception& e) {
        out.failed = true;
        out.text = std::string("internal error: ") + e.what();
    } catch (...) {
        out.failed = true;
        out.text = "internal error";
    }
    b.end_sending();
}

// All that the job uses must be in place before the thread starts: flush has set sent_, wanted_
// and append_path_, and outcome_ is reset here.
void Context::start_sends() {
    outcome_ = SendOutcome{};
    outcome_due_ = true;
    sent_.start_sending();
    const bool async = is_async(transport);
    static std::once_flag exit_hook;
    // Exit handlers and static destructors run in reverse order of registration, so a hook added
    // at the first send runs before CTX is destroyed.
    std::call_once(exit_hook, [] { std::atexit(wait_at_exit); });
    try {
        job_ = dedup_util::start_signal_free_thread(
            [this, async] { send_chunks(async, append_path_, sent_, wanted_, outcome_); });
        job_owner_ = ::getpid();
    } catch (...) {
        // Without a job the sends run here.
    }
    // The outcome waits in outcome_ just as after a background run, so flush need not tell the two
    // cases apart.
    if (!job_.joinable()) send_chunks(async, append_path_, sent_, wanted_, outcome_);
}

Status Context::settle_sends() {
    wait_sends();
    if (!outcome_due_) return ok_status();
    // Cleared before booking, so the bytes and the failure of one batch count once; a second call
    // returns ok.
    outcome_due_ = false;
    // Bytes stored before a failure count too. offer_again refuses to send a released chunk again,
    // so they are not added twice.
    total_written += outcome_.written;
    if (outcome_.failed) {
        // Outlives the report: this flag makes the next flush offer sent_ again.
        sent_failed_ = true;
        if (outcome_.log_error) restore_state::error_log(outcome_.error_line);
        if (is_async(transport)) tmp.log("Send chunks error: " + outcome_.text);
        return Status::fail(outcome_.text);
    }
    sent_failed_ = false;
    tmp.log("Current stats: Total received: " + std::to_string(total_received) +
            ", Total written: " + std::to_string(total_written));
    return ok_status();
}

Res<std::string> Context::test_hashes(std::span<const std::uint8_t> records, std::size_t n) {
    const bool async = is_async(transport);
    auto tested = put_octets(async, "backup/" + std::to_string(sid) + "/hashes", records, "Failed to test hashes",
                             "Test hashes", tmp);
    if (!tested.ok()) return tested;
    // wanted_of indexes the bitmap unchecked, so a short reply must be refused here. Ten records
    // need (10 + 7) / 8 = 2 bytes; extra bytes are ignored.
    if (tested.value().size() < (n + 7) / 8) {
        std::string e = "Failed to test hashes. Error: bitmap of " + std::to_string(tested.value().size()) +
                        " bytes for " + std::to_string(n) + " records";
        restore_state::error_log(e);
        if (async) tmp.log("Test hashes error: " + e);
        return Res<std::string>::fail(e);
    }
    return tested;
}

Status Context::offer_again() {
    // The whole batch is tested again, so the server's present answer decides what is sent, not
    // the place where the sends stopped. If the test fails, sent_failed_ stays set and a later
    // flush tries again.
    auto tested = test_hashes(sent_.hash_list(), sent_.n);
    if (!tested.ok()) return Status::fail(tested.error());
    wanted_ = wanted_of(tested.value(), sent_.n);
    // A chunk the server took is not asked for again; its bytes are gone, and
    // sending what is left in their place would store a wrong chunk.
    for (std::uint16_t i : wanted_) {
        if (sent_.released[i]) {
            std::string e = "Failed to send chunks. Error: the server asks again for chunk " + std::to_string(i) +
                            " of the batch, which it had stored";
            restore_state::error_log(e);
            if (is_async(transport)) tmp.log("Send chunks error: " + e);
            return Status::fail(e);
        }
    }
    // The newer batch is offered only after these sends: they run here.
    outcome_ = SendOutcome{};
    outcome_due_ = true;
    sent_.start_sending();
    send_chunks(is_async(transport), append_path_, sent_, wanted_, outcome_);
    // No job is running, so this only books the outcome; success clears sent_failed_.
    return settle_sends();
}

Res<std::int64_t> Context::flush(bool last) {
    using R = Res<std::int64_t>;
    // Settling comes first because the rest of this method overwrites sent_, wanted_ and
    // append_path_, which a running job still reads. If the previous sends failed, batch is left
    // untouched for a later flush.
    auto settled = settle_sends();
    if (!settled.ok()) return R::fail(settled.error());
    // The slot at current may hold bytes that have no hash yet. n is read only after this step,
    // since hashing the slot can change current.
    if (batch.current < kBatchRecords && batch.slot_len(batch.current) > 0) {
        TextSink sink = [this](const std::string& s) { tmp.write_raw(s); };
        batch.hash_current(tmp.is_open() ? &sink : nullptr);
    }
    append_path_ = "backup/" + std::to_string(sid) + "/append";
    // A batch whose sends failed goes first, whole, with a new hash test.
    if (sent_failed_) {
        auto again = offer_again();
        if (!again.ok()) return R::fail(again.error());
    }
    const std::size_t n = batch.current;
    // Nothing is in flight here even with `last` set, as the earlier sends were settled above.
    if (n == 0) return total_written;  // a batch whose only chunk folded away cannot happen; nothing to offer
    tmp.flush();
    // The records stay in batch until the server has answered; hand_over comes only after a
    // successful test.
    auto tested = test_hashes(batch.hash_list(n), n);
    if (!tested.ok()) return R::fail(tested.error());
    wanted_ = wanted_of(tested.value(), n);
    // The chunks leave on the job while the caller cuts the next batch.
    batch.hand_over(sent_);
    start_sends();
    if (last) {
        auto sent = settle_sends();
        if (!sent.ok()) return R::fail(sent.error());
    }
    // Without `last` this total leaves out the batch just handed over; the next settle_sends adds
    // it.
    return total_written;
}

// ---- session operations ---------------------------------------------------

namespace backup_http {

// The current session. start replaces it, while finish_totals and abort_session leave it in place.
std::unique_ptr<Context> CTX;

void wait_sends() noexcept {
    if (CTX) CTX->wait_sends();
}

Res<std::int32_t> start(const std::string& object, const std::string& comp, const std::string& encr,
                        bool overwrite) {
    using R = Res<std::int32_t>;
    if (!ADDR) return R::fail("library not initialised");
    // Copied into the session below, so a later change of CLIENT does not switch the transport of
    // a session under way.
    const std::string transport = restore_state::CLIENT;
    std::string body = NaiveJson()
                           .put("id", object)
                           .put_non_empty("comp", comp)
                           .put_non_empty("encr", encr)
                           .put_bool("overwrite", overwrite)
                           .build();
    // Either answer holds the server's reply or e the reason for failure. A reply that does not
    // parse resets answer, so request and parse failures share one exit.
    std::optional<std::string> answer;
    std::string e;
    if (!is_async(transport)) {
        auto r = http::curl_send_json(Method::Post, "backup", body);
        if (!r.ok()) {
            restore_state::error_log(r.error());
            e = "Failed to start backup session for object " + object + ". Error: " + r.error();
        } else {
            answer = std::move(r.value());
        }
    } else {
        restore_state::log("Async HTTP client in use");
        auto o = http::async_call(Method::Post, "backup", kJson, bytes_of(body), false, true);
        if (o.kind == Kind::Ok) {
            answer = std::move(o.text);
        } else if (o.kind == Kind::BadStatus) {
            restore_state::error_log(o.text);
            e = "Failed to start backup session for object " + object;
        } else {
            e = o.text;
        }
    }
    std::int32_t sid = 0;
    if (answer) {
        auto p = parse_i32(*answer);
        if (!p.ok()) {
            restore_state::error_log(p.error());
            e = "Failed to parse sid for object " + object + ". Received as sid: " + *answer;
            answer.reset();
        } else {
            sid = p.value();
        }
    }
    if (!answer) {
        restore_state::log("Unexpected error during backup start: " + e);
        return R::fail("Unexpected error during backup start: " + e);
    }
    // Negative ids are refusals. These two have their own texts and must be tested before the
    // general check for sid < 0.
    if (sid == -2) {
        restore_state::log("Not enough free space on disk to start backup session");
        return R::fail("Server is in read-only mode: Not enough free space to start new backup sessions");
    }
    if (sid == -3) {
        restore_state::log("Can not start new backup session. Index is full");
        return R::fail("Server is in read-only mode: Index is full");
    }
    if (sid < 0) {
        // A negative id would read as a failure to the caller; it is one.
        e = "Invalid sid for object " + object + ". Received as sid: " + std::to_string(sid);
        restore_state::log("Unexpected error during backup start: " + e);
        return R::fail("Unexpected error during backup start: " + e);
    }
    restore_state::log("Backup session started, sid = " + std::to_string(sid));
    auto ctx = std::make_unique<Context>();
    ctx->tmp.open_for(object);
    ctx->transport = transport;
    ctx->sid = sid;
    // Reached only with a valid new id, so a failed start leaves the earlier session in CTX. The
    // assignment destroys that earlier Context, whose destructor waits for its sends.
    CTX = std::move(ctx);
    CTX->tmp.log("Session sid: " + std::to_string(sid) + " started");
    return sid;
}

Res<std::int64_t> write(const std::uint8_t* data, std::size_t n) {
    using R = Res<std::int64_t>;
    if (!CTX) return R::fail("No backup session started");
    Context& c = *CTX;
    // Counted before processing, so the total includes the input of a write that fails.
    c.total_received += static_cast<std::int64_t>(n);
    c.tmp.log("Bytes received for writing: " + std::to_string(n));
    TextSink sink = [&c](const std::string& s) { c.tmp.write_raw(s); };
    auto flush = [&c]() -> Status {
        auto r = c.flush();
        if (!r.ok()) return Status::fail(r.error());
        return ok_status();
    };
    // feed gets flush as a callback, so a failed background send of an earlier batch can surface
    // in this call. had_error then makes finish_totals abort the session.
    auto r = c.batch.feed(c.rp, data, n, flush, c.tmp.is_open() ? &sink : nullptr);
    if (!r.ok()) {
        c.had_error = true;
        return R::fail(r.error());
    }
    // The bytes were taken in, not necessarily stored: some may still be in the batch or with the
    // background job.
    return static_cast<std::int64_t>(n);
}

Status set_value(const std::string& key, const std::string& value) {
    if (!CTX) return Status::fail("No backup session started");
    Context& c = *CTX;
    // The value is percent-encoded before it is quoted, so "a b" travels as "a%20b"; the key is
    // only quoted.
    std::string body = NaiveJson().put("key", key).put("value", percent_encode(value)).build();
    const std::string sid_s = std::to_string(c.sid);
    if (!is_async(c.transport)) {
        auto r = http::curl_send_json(Method::Put, "backup/" + sid_s + "/", body);
        if (!r.ok()) {
            restore_state::error_log(r.error());
            // A lost setting weighs as much as lost data: finish_totals will abort the session.
            c.had_error = true;
            return Status::fail("Failed to set info, key: " + key);
        }
        return ok_status();
    }
    auto o = http::async_call(Method::Put, "backup/" + sid_s, kJson, bytes_of(body), false, false);
    if (o.kind == Kind::Ok) return ok_status();
    c.had_error = true;
    if (o.kind == Kind::BadStatus) {
        restore_state::error_log(o.text);
        return Status::fail("Failed to set info, key: " + key + ", " + o.text);
    }
    return Status::fail(o.text);
}

namespace {

// DELETE backup/<sid>/abort; gives the reply text or the failure text.
Res<std::string> send_abort(Context& c, bool& bad_status) {
    const std::string path = "backup/" + std::to_string(c.sid) + "/abort";
    bad_status = false;
    if (!is_async(c.transport)) {
        auto r = http::curl_execute(Method::Delete, path);
        // A failed curl_execute carries no kind, so each of its failures counts as a bad status.
        bad_status = !r.ok();
        return r;
    }
    auto o = http::async_call(Method::Delete, path, nullptr, {}, true, true);
    if (o.kind == Kind::Ok) return o.text;
    bad_status = o.kind == Kind::BadStatus;
    return Res<std::string>::fail(o.text);
}

std::string sizes_text(const ObjectHeader& h) {
    return "Object size: " + std::to_string(h.objectSize) + ", Dedup size " + std::to_string(h.dedupSize) +
           ", Linked size: " + std::to_string(h.linkedSize);
}

}  // namespace

Status abort_session(std::int32_t s) {
    if (!CTX) return Status::fail("No backup session started");
    Context& c = *CTX;
    // An id left over from an earlier session must not end the current one.
    if (s != c.sid) return Status::fail("Unexpected sid: " + std::to_string(s));
    const std::string sid_s = std::to_string(c.sid);
    // Nothing more of this session may reach the server, and it is never finished.
    c.had_error = true;
    bool bad_status = false;
    auto r = send_abort(c, bad_status);
    // The client is dropped whether or not the abort succeeded.
    if (is_async(c.transport)) http::drop_client();
    if (!r.ok()) {
        restore_state::error_log(r.error());
        return Status::fail("Unexpected error on session abort, sid: " + sid_s);
    }
    restore_state::log("Backup sid = " + sid_s + " aborted");
    return ok_status();
}

Res<Totals> finish_totals(std::int32_t s) {
    using R = Res<Totals>;
    if (!CTX) return R::fail("No backup session started");
    Context& c = *CTX;
    if (s != c.sid) return R::fail("Unexpected sid: " + std::to_string(s));
    const std::string sid_s = std::to_string(c.sid);
    const bool async = is_async(c.transport);

    if (c.had_error) {
        // Earlier data of this session was lost: abort, and never call that a success.
        bool bad_status = false;
        auto r = send_abort(c, bad_status);
        if (!r.ok()) {
            if (bad_status) {
                restore_state::error_log(r.error());
                global_error::set_error("Unexpected error on session abort, sid: " + sid_s);
                return R::fail("Unexpected error on session abort, sid: " + sid_s);
            }
            return R::fail(r.error());
        }
        // The header is read only for the log line; this branch returns a failure even when the
        // abort itself went well.
        auto h = read_object_header(r.value());
        if (!h.ok()) return R::fail(h.error());
        restore_state::error_log("Object " + h.value().id + " failed. " + sizes_text(h.value()));
        return R::fail("Backup session aborted after an earlier error, sid: " + sid_s);
    }

    c.tmp.log("Last flushing started");
    // `last` makes flush wait for its sends, so the request that closes the session cannot
    // overtake a chunk.
    auto f = c.flush(true);
    if (!f.ok()) {
        if (async) c.tmp.log("Last flush error: " + f.error());
        // The server must not keep a half-written session open.
        bool bad_status = false;
        auto a = send_abort(c, bad_status);
        if (!a.ok()) restore_state::error_log("Unexpected error on session abort, sid: " + sid_s + ": " + a.error());
        // A repeated finish_totals then takes the abort branch above instead of flushing again.
        c.had_error = true;
        return R::fail("Unexpected error on last chunk appending. Error: " + f.error());
    }
    c.tmp.log("Last flush executed");

    const std::string path = "backup/" + sid_s;
    std::string answer;
    if (!async) {
        // DELETE on the session path without "/abort" finishes the session, and the reply
        // describes the stored object.
        auto r = http::curl_execute(Method::Delete, path);
        if (!r.ok()) {
            restore_state::error_log(r.error());
            return R::fail("Unexpected error on session finish, sid: " + sid_s);
        }
        answer = std::move(r.value());
    } else {
        auto o = http::async_call(Method::Delete, path, nullptr, {}, true, true);
        if (o.kind == Kind::BadStatus) {
            http::drop_client();
            restore_state::error_log(o.text);
            return R::fail("Unexpected error on session finish, sid: " + sid_s);
        }
        if (o.kind == Kind::Other) return R::fail(o.text);
        answer = std::move(o.text);
    }
    auto h = read_object_header(answer);
    if (!h.ok()) return R::fail(h.error());
    // The caller gets the server's sizes; total_received and total_written go only to the
    // temporary log.
    Totals t{h.value().objectSize, h.value().dedupSize};
    restore_state::log("Object " + h.value().id + " finished. " + sizes_text(h.value()));
    c.tmp.log("Backup sid = " + sid_s + " finished. Final stats: Total received: " + std::to_string(c.total_received) +
              ", Total written: " + std::to_string(c.total_written));
    if (async) http::drop_client();
    return t;
}

}  // namespace backup_http

}  // namespace kxd
