/*
 * Serves an in-memory, content-addressed object store over HTTP, with one blocking thread per
 * connection and a few threads that check chunk digests. Requests pass from accept_loop to serve,
 * which may apply a fault rule, and then to handle, which works on the shared maps under the mutex
 * mu. A backup goes through start, hash test, appends and finish; appended chunks are queued for
 * check_loop, and settle commits the batch once its checks are done. Restores read finished
 * objects back from the chunk map. The threads begin in start and are joined in stop.
 */
#include "rest_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <jansson.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace dedup_rest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

using Digest = std::array<std::uint8_t, 20>;

// Request bodies live in large blocks whose pages are mapped in one go: a store of a few
// GiB would otherwise take a page fault for every 4 KiB a chunk fills. A block goes back
// when its last body is freed; the newest block is reused in place. A spare block is
// mapped and written to ahead by `refill`, off the thread that reads the requests: on a
// virtual machine the first write to a page can cost more than the copy into it, even
// after MAP_POPULATE.
class BodyArena {
public:
    static BodyArena& get() {
        static BodyArena arena;
        return arena;
    }

    // Hands out the next free part of the current block. The block's address is written just in
    // front of the body, which is how deallocate finds it again.
    void* allocate(std::size_t n) {
        // Room for the block pointer plus the size rounded up to 16: n = 100 needs 16 + 112 = 128
        // bytes. As a mapping starts on a page boundary, returned addresses stay 16-aligned.
        const std::size_t need = kHeader + ((n + kAlign - 1) & ~(kAlign - 1));
        std::lock_guard<std::mutex> g(mu_);
        if (!cur_ || cur_->used + need > cur_->size) {
            // A current block without bodies would see no further deallocate, so it is unmapped
            // here. One that still has bodies is just let go: its last deallocate releases it.
            if (cur_ && cur_->live == 0) release(cur_);
            cur_ = nullptr;
            if (spare_ && spare_->size >= need) std::swap(cur_, spare_);
            // A body too large for the usual 32 MiB gets a block of its own, in steps of 2 MiB: 33
            // MiB plus the header takes 34 MiB.
            if (!cur_) cur_ = make_block(std::max(kBlock, (need + kRound - 1) & ~(kRound - 1)));
            // Only a note for refill, which a checker thread calls later; mapping the spare here
            // would hold up the reading thread.
            want_spare_ = true;
        }
        char* p = cur_->base + cur_->used;
        cur_->used += need;
        ++cur_->live;
        *reinterpret_cast<Block**>(p) = cur_;
        return p + kHeader;
    }

    // Space is not reclaimed body by body: used goes back to 0, or the block is unmapped, when the
    // last live body is freed. One body that stays in the store therefore keeps its whole block
    // mapped.
    void deallocate(void* q) noexcept {
        char* p = static_cast<char*>(q) - kHeader;
        Block* b = *reinterpret_cast<Block**>(p);
        std::lock_guard<std::mutex> g(mu_);
        if (--b->live != 0) return;
        if (b == cur_)
            b->used = 0;
        else
            release(b);
    }

    // Maps the spare block when one was used up; cheap when none is wanted.
    void refill() {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!want_spare_ || spare_) return;
            // Cleared before the mapping starts, so that another checker calling refill meanwhile
            // does not map a second block for the same request.
            want_spare_ = false;
        }
        // Mapping and writing ahead happen without the mutex, so allocate can go on in the current
        // block during that time.
        Block* b = nullptr;
        try {
            b = make_block(kBlock);
        } catch (const std::bad_alloc&) {
            return;  // the reading thread maps its own block then
        }
        // One write per page is enough to have it backed by memory; volatile keeps the compiler
        // from dropping the stores.
        for (std::size_t at = 0; at < b->size; at += kPage) static_cast<volatile char*>(b->base)[at] = 0;
        // The mutex was free in between, and another checker may have put its own spare in place
        // after a newer request. The surplus block is then given back.
        std::lock_guard<std::mutex> g(mu_);
        if (spare_)
            release(b);
        else
            spare_ = b;
    }

private:
    struct Block {
        char* base;
        std::size_t size;
        std::size_t used;
        // Bodies handed out and not yet freed. The block may be reset or unmapped only at 0.
        std::size_t live;
    };
    static constexpr std::size_t kHeader = 16;
    static constexpr std::size_t kAlign = 16;
    static constexpr std::size_t kRound = std::size_t{2} << 20;
    static constexpr std::size_t kBlock = std::size_t{32} << 20;
    static constexpr std::size_t kPage = 4096;

    static Block* make_block(std::size_t size) {
        void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        return new Block{static_cast<char*>(m), size, 0, 0};
    }
    static void release(Block* b) noexcept {
        ::munmap(b->base, b->size);
        delete b;
    }

    // Guards the block pointers and flag below as well as the used and live counts inside the
    // blocks.
    std::mutex mu_;
    Block* cur_ = nullptr;
    Block* spare_ = nullptr;
    bool want_spare_ = false;
};

// Every byte of a body is written by the read, so its storage is not zeroed first.
template <class T>
struct BodyAlloc {
    using value_type = T;
    BodyAlloc() = default;
    template <class U>
    BodyAlloc(const BodyAlloc<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(BodyArena::get().allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) noexcept { BodyArena::get().deallocate(p); }
    // Chosen by vector when it grows without a given value. Default initialization leaves a char
    // unset, where the standard allocator would write zeros.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    // The allocator has no state, so memory taken through one instance can be freed through
    // another, and moving a Bytes hands over its buffer instead of copying it.
    template <class U>
    bool operator==(const BodyAlloc<U>&) const noexcept {
        return true;
    }
};
using Bytes = std::vector<char, BodyAlloc<char>>;
using BytesBody = http::vector_body<char, BodyAlloc<char>>;

// The algorithm is fetched once and each connection thread keeps its context:
// per-chunk fetches would be a large part of checking a small chunk.
Digest sha1(const Bytes& data) {
    static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "SHA1", nullptr),
                                                                    &EVP_MD_free);
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                                   &EVP_MD_CTX_free);
    Digest d{};
    unsigned int len = 0;
    // The init call resets the kept context, so nothing of the previous digest carries over. A
    // failure throws, and check_loop counts that as a failed check.
    if (!md || !ctx || EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), d.data(), &len) != 1)
        throw std::runtime_error("SHA-1 unavailable");
    return d;
}

// A run of one chunk: it stands for len * count bytes of the object, though the chunk is stored
// once.
struct Entry {
    Digest d;
    std::uint64_t len;
    std::uint32_t count;
};

// A finished backup. It is filled in finish_backup and then shared as const, so sessions can hold
// it without copying. With entries of 4096 bytes repeated 3 times and 1000 bytes once, starts is
// {0, 12288} and size is 13288.
struct Object {
    std::string name;
    std::vector<Entry> entries;
    std::vector<std::uint64_t> starts;  // offset of each entry
    std::uint64_t size = 0;
    std::uint64_t dedup = 0;
    std::map<std::string, std::string> values;
    std::int64_t created = 0;
    std::int64_t updated = 0;
};

// State of one upload. A batch begins with a hash test, takes the requested chunks in order and
// ends in commit_batch, which moves it from pending to entries.
struct BackupSession {
    std::string name;
    // Appended chunks are checked against their digests off the connection thread; every
    // later request of the session but an append waits for those checks, and a failed one
    // breaks the session.
    std::size_t checks_pending = 0;
    // The last requested chunk has arrived, but its check may still be running, so the commit is
    // left to the next settle.
    bool commit_due = false;
    std::string failed;
    std::vector<Entry> entries;
    std::uint64_t size = 0;
    // Bytes of the uploaded chunks that passed their check, counted once per upload and not per
    // repeat; reported as the dedup size.
    std::uint64_t new_bytes = 0;
    std::map<std::string, std::string> values;
    // The batch on offer as digest and repeat count, in object order, including chunks the store
    // already has.
    std::vector<std::pair<Digest, std::uint32_t>> pending;
    // Indexes into pending of the chunks the client has to send; next is the position in this
    // list, not in pending.
    std::vector<std::size_t> requested;
    std::size_t next = 0;
    // True from an accepted hash test until commit_batch, so also while the final checks are still
    // running.
    bool batch_open = false;
};

// Holds its own reference to the object, so a backup that later replaces the name does not change
// what this session reads.
struct RestoreSession {
    std::shared_ptr<const Object> obj;
    std::uint64_t pos = 0;
};

// Undoes percent-encoding: "%2F" gives 2 * 16 + 15 = 47, a slash. A '%' without two hex digits
// after it is copied as it stands, and '+' is not turned into a space.
std::string decode(std::string_view s) {
    auto hv = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hv(s[i + 1]) >= 0 && hv(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hv(s[i + 1]) * 16 + hv(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The whole text must be a number that fits: "12x", an empty text and an overflowing value all
// give false.
bool to_u64(const std::string& s, std::uint64_t& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

bool to_i32(const std::string& s, std::int32_t& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// Splits first and decodes afterwards, so an encoded slash stays inside its segment:
// "object_size/a%2Fb" gives "object_size" and "a/b". The result has at least one element, even for
// an empty path, and a trailing slash adds an empty one.
std::vector<std::string> split(std::string_view p) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto k = p.find('/', start);
        out.push_back(decode(p.substr(start, k == std::string_view::npos ? std::string_view::npos : k - start)));
        if (k == std::string_view::npos) break;
        start = k + 1;
    }
    return out;
}

// JSON_ENCODE_ANY is needed because json_dumps otherwise accepts just arrays and objects at the
// top. Text that is not valid UTF-8 makes json_stringn fail and comes out as an empty JSON string.
// The dumped text is owned here and must be freed.
std::string json_quote(const std::string& s) {
    json_t* j = json_stringn(s.data(), s.size());
    if (!j) return "\"\"";
    char* t = json_dumps(j, JSON_ENCODE_ANY);
    std::string out = t ? t : "\"\"";
    free(t);
    json_decref(j);
    return out;
}

struct Reply {
    unsigned status = 200;
    std::string body;
};

Reply err(unsigned status, std::string text) { return Reply{status, std::move(text)}; }

// Reply buffer of this connection thread, kept between reads so large replies are not reallocated.
thread_local std::string t_spare;
// Set when this connection thread queued a check that an idle checker should be woken for.
thread_local bool t_wake_checker = false;

constexpr std::size_t kReadRoom = 256u << 10;

std::int64_t now_stamp() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct RestServer::Impl {
    // Guards the store, the sessions, the counters, the fault rules and the check queue. handle
    // takes it for a whole request; append and settle give it up while they wait, and check_loop
    // while it hashes.
    mutable std::mutex mu;
    struct Stored {
        Bytes bytes;
        std::uint64_t len = 0;
    };
    // Keyed by digest and shared by all objects and sessions. Chunks are added and not taken out
    // again, so an entry's digest can be looked up at any later time.
    std::map<Digest, Stored> chunks;
    bool keep_data = true;
    std::map<std::string, std::shared_ptr<const Object>> objects;
    std::map<std::int32_t, BackupSession> backups;
    std::map<std::int32_t, RestoreSession> restores;
    // Backup and restore sessions draw from the same counter, so an id belongs to one session of
    // either kind.
    std::int32_t next_sid = 1;
    Stats st;
    std::vector<Fault> faults;
    // How many requests each rule has matched so far, at the same index as in faults; the two must
    // be changed together.
    std::vector<int> fault_seen;
    std::function<void(const std::string&)> on_hold;

    // Digest checks of appended chunks, run by the checker threads.
    struct Check {
        std::int32_t sid;
        Digest want;
        Bytes bytes;
    };
    // Limits the memory taken by unchecked chunks: append waits while this many are queued.
    static constexpr std::size_t kMaxQueuedChecks = 32;
    std::deque<Check> checks;
    std::condition_variable checks_cv;  // a check was queued, or the checkers stop
    std::condition_variable settled_cv;  // a check finished
    bool checkers_stop = false;
    unsigned idle_checkers = 0;  // checkers waiting on checks_cv
    std::vector<std::thread> checkers;

    asio::io_context io;
    std::unique_ptr<tcp::acceptor> acceptor;
    unsigned short bound = 0;
    std::thread accept_thread;
    std::atomic<bool> stopping{false};

    struct Conn {
        std::thread th;
        std::unique_ptr<tcp::socket> sock;
        // Set as the thread's last step, so that reap(false) joins it with hardly any wait.
        std::atomic<bool> done{false};
    };
    // Separate from mu, because reap joins connection threads while holding it and those may need
    // mu to get through their current request.
    std::mutex conn_mu;
    // A list keeps its elements in place, so the reference each connection thread has to its Conn
    // survives other connections coming and going.
    std::list<Conn> conns;

    // Returns the fault to apply, if any.
    std::optional<Fault> match_fault(const std::string& method, const std::string& target) {
        std::lock_guard<std::mutex> g(mu);
        for (std::size_t i = 0; i < faults.size(); ++i) {
            Fault& f = faults[i];
            if (!f.method.empty() && f.method != method) continue;
            if (!f.path_contains.empty() && target.find(f.path_contains) == std::string::npos) continue;
            // The count rises for each matching request that gets as far as this rule. With skip 2
            // and times 1, seen values 0 and 1 pass, 2 is hit, and 3 onward passes again; a
            // negative times has no end. A rule that lets a request pass leaves it to the rules
            // after it, while a hit ends the search, so later rules do not count that request.
            int seen = fault_seen[i]++;
            if (seen < f.skip) continue;
            if (f.times >= 0 && seen >= f.skip + f.times) continue;
            return f;
        }
        return std::nullopt;
    }

    // The subtraction is guarded because dedup can exceed size: an aborted session may have
    // uploaded 140 bytes with only 100 committed, and the linked size is then 0 instead of
    // wrapping around.
    std::string header_json(const std::string& id, std::int64_t created, std::int64_t updated, std::uint64_t size,
                            std::uint64_t dedup) {
        return "{\"id\":" + json_quote(id) + ",\"created\":" + std::to_string(created) +
               ",\"updated\":" + std::to_string(updated) + ",\"objectSize\":" + std::to_string(size) +
               ",\"dedupSize\":" + std::to_string(dedup) + ",\"linkedSize\":" + std::to_string(size > dedup ? size - dedup : 0) +
               ",\"legacy\":false}";
    }

    // Needs every chunk of the batch in the store, since at() throws otherwise; settle sees to
    // that by waiting for the checks first. Walking pending keeps the object's order, whatever
    // order the checkers finished in.
    void commit_batch(BackupSession& b) {
        for (auto& [d, count] : b.pending) {
            std::uint64_t len = chunks.at(d).len;
            b.entries.push_back(Entry{d, len, count});
            b.size += len * count;
        }
        b.pending.clear();
        b.requested.clear();
        b.next = 0;
        b.batch_open = false;
        b.commit_due = false;
    }

    Reply start_backup(const Bytes& body) {
        json_error_t je;
        json_t* j = json_loadb(body.data(), body.size(), JSON_REJECT_DUPLICATES, &je);
        if (!j) return err(400, std::string("bad JSON: ") + je.text);
        json_t* id = json_object_get(j, "id");
        json_t* ow = json_object_get(j, "overwrite");
        // json_object_get gives null for a missing key and for a document that is not an object,
        // and the type tests are false for null, so both end in this reply.
        if (!json_is_string(id) || !json_is_boolean(ow)) {
            json_decref(j);
            return err(400, "missing id or overwrite");
        }
        // Copied before json_decref, which frees the string the pointer leads to.
        std::string name(json_string_value(id), json_string_length(id));
        bool overwrite = json_is_true(ow);
        json_decref(j);
        if (!overwrite && objects.count(name)) return err(409, "object exists: " + name);
        std::int32_t sid = next_sid++;
        backups[sid].name = name;
        return Reply{200, std::to_string(sid)};
    }

    // Takes records of 22 bytes, a big-endian repeat count of 2 bytes and a digest of 20, and
    // answers with a bitmap of the chunks to send. The client must then append those chunks in
    // record order.
    Reply hashes(BackupSession& b, const Bytes& body) {
        ++st.hash_tests;
        if (body.size() % 22 != 0 || body.empty()) return err(400, "hash list of " + std::to_string(body.size()) + " bytes");
        // A new hash test while a batch is open means the client offers that batch again.
        b.pending.clear();
        b.requested.clear();
        b.next = 0;
        std::size_t n = body.size() / 22;
        // One bit per record, rounded up to whole bytes: 10 records need 2 bytes.
        std::string bitmap((n + 7) / 8, '\0');
        std::set<Digest> asked;
        for (std::size_t i = 0; i < n; ++i) {
            const auto* rec = reinterpret_cast<const std::uint8_t*>(body.data()) + i * 22;
            std::uint32_t count = (static_cast<std::uint32_t>(rec[0]) << 8) | rec[1];
            if (count == 0 || count > 0x7fff) return err(400, "bad repeat count in record " + std::to_string(i));
            Digest d;
            std::memcpy(d.data(), rec + 2, 20);
            b.pending.emplace_back(d, count);
            // A new chunk that occurs twice in the batch is requested at its first record alone;
            // the later record finds it in the store at commit.
            if (!chunks.count(d) && !asked.count(d)) {
                asked.insert(d);
                b.requested.push_back(i);
                // The highest bit comes first: record 9 sets 0x80 >> 1 = 0x40 in byte 1.
                bitmap[i / 8] = static_cast<char>(static_cast<std::uint8_t>(bitmap[i / 8]) | (0x80 >> (i % 8)));
            }
        }
        b.batch_open = true;
        // With nothing to send no append will follow, so the batch is committed at once.
        if (b.requested.empty()) commit_batch(b);
        return Reply{200, bitmap};
    }

    // Accepts the next requested chunk without knowing yet whether it is right: the digest is
    // checked later, and a mismatch shows up in a following request of the session. Takes lk
    // because the wait for queue room has to release it.
    Reply append(std::unique_lock<std::mutex>& lk, std::int32_t sid, BackupSession& b, Bytes body) {
        ++st.appends;
        st.append_bytes += body.size();
        if (!b.batch_open || b.next >= b.requested.size()) return err(400, "unexpected chunk");
        const Digest want = b.pending[b.requested[b.next]].first;
        ++b.next;
        if (b.next == b.requested.size()) b.commit_due = true;
        // Counted before the wait below can release the mutex, so that settle does not pass while
        // this chunk is still outside the queue.
        ++b.checks_pending;
        // The session stays in the map while it has checks pending (finish and abort wait for them).
        settled_cv.wait(lk, [&] { return checks.size() < kMaxQueuedChecks; });
        checks.push_back(Check{sid, want, std::move(body)});
        // A busy checker takes the next check without waiting; only an idle one needs waking,
        // and that is done once the reply is on its way (see serve).
        if (idle_checkers > 0) t_wake_checker = true;
        return Reply{200, ""};
    }

    // Checker thread: hashes queued chunks; a chunk is stored only once its digest matches.
    void check_loop() {
        std::unique_lock<std::mutex> lk(mu);
        for (;;) {
            // Does not sleep while chunks are left, which is why a busy checker needs no wake-up.
            // The idle count is changed under mu, so append reads it reliably.
            if (!checkers_stop && checks.empty()) {
                ++idle_checkers;
                checks_cv.wait(lk, [&] { return checkers_stop || !checks.empty(); });
                --idle_checkers;
            }
            // Reached with an empty queue only when the checkers are stopping; chunks still queued
            // at that moment are checked first.
            if (checks.empty()) return;
            Check c = std::move(checks.front());
            checks.pop_front();
            // The chunk was moved out of the queue and belongs to this thread, so it can be hashed
            // while requests and other checkers go on.
            lk.unlock();
            // A queue place is free now; an append may be waiting for it.
            settled_cv.notify_all();
            bool ok = false;
            try {
                ok = sha1(c.bytes) == c.want;
            } catch (const std::exception&) {
                ok = false;
            }
            lk.lock();
            // Looked up by id again, as the mutex was released during the hashing.
            auto it = backups.find(c.sid);
            if (it != backups.end()) {
                BackupSession& b = it->second;
                if (ok) {
                    b.new_bytes += c.bytes.size();
                    Stored st_chunk;
                    st_chunk.len = c.bytes.size();
                    if (keep_data) st_chunk.bytes = std::move(c.bytes);
                    // Two sessions can both be asked for the same new chunk. emplace then keeps
                    // the copy that came first, while the bytes count as new for both.
                    chunks.emplace(c.want, std::move(st_chunk));
                } else if (b.failed.empty()) {
                    b.failed = "chunk digest mismatch";
                }
                --b.checks_pending;
            }
            lk.unlock();
            // Wakes settle, which waits for the session's count of pending checks to reach 0.
            settled_cv.notify_all();
            // Done after the result is published and without mu, since mapping a block takes a
            // while.
            BodyArena::get().refill();
            lk.lock();
        }
    }

    // Waits for the session's digest checks; then commits a completed batch. A failed check
    // leaves the session broken: its data can never be finished into an object.
    std::optional<Reply> settle(std::unique_lock<std::mutex>& lk, std::int32_t sid) {
        // Searches the map each time because the session may be gone after a wait. A missing
        // session is not an error here: the caller looks it up again and answers 404.
        settled_cv.wait(lk, [&] {
            auto it = backups.find(sid);
            return it == backups.end() || it->second.checks_pending == 0;
        });
        auto it = backups.find(sid);
        if (it == backups.end()) return std::nullopt;
        BackupSession& b = it->second;
        if (!b.failed.empty()) return err(400, b.failed);
        // Safe to commit at this point: no check is pending and none has failed, so the requested
        // chunks are in the store.
        if (b.commit_due) commit_batch(b);
        return std::nullopt;
    }

    Reply set_value(BackupSession& b, const Bytes& body) {
        json_error_t je;
        json_t* j = json_loadb(body.data(), body.size(), JSON_REJECT_DUPLICATES, &je);
        if (!j) return err(400, std::string("bad JSON: ") + je.text);
        json_t* k = json_object_get(j, "key");
        json_t* v = json_object_get(j, "value");
        if (!json_is_string(k) || !json_is_string(v)) {
            json_decref(j);
            return err(400, "missing key or value");
        }
        b.values[std::string(json_string_value(k), json_string_length(k))] =
            std::string(json_string_value(v), json_string_length(v));
        json_decref(j);
        return Reply{200, ""};
    }

    // Ends the session either way and answers with the object header. handle has run settle
    // before, so no checker still counts on the session. On abort the size covers committed
    // batches only, and chunks already stored stay in the store.
    Reply finish_backup(std::int32_t sid, bool abort) {
        auto it = backups.find(sid);
        if (it == backups.end()) return err(404, "backup session " + std::to_string(sid) + " not found");
        BackupSession& b = it->second;
        std::int64_t t = now_stamp();
        if (abort) {
            ++st.aborts;
            std::string h = header_json(b.name, t, t, b.size, b.new_bytes);
            backups.erase(it);
            return Reply{200, h};
        }
        ++st.finishes;
        // settle has already committed a batch whose chunks have all come in, so one that is still
        // open lacks some. The session is kept, and the client can send the rest and finish again.
        if (b.batch_open) return err(409, "batch incomplete: chunks missing");
        auto obj = std::make_shared<Object>();
        obj->name = b.name;
        obj->entries = std::move(b.entries);
        std::uint64_t off = 0;
        // Running sum of the entry lengths; starts has to match entries index by index for the
        // search in read_object.
        for (auto& e : obj->entries) {
            obj->starts.push_back(off);
            off += e.len * e.count;
        }
        obj->size = off;
        obj->dedup = b.new_bytes;
        obj->values = std::move(b.values);
        obj->created = obj->updated = t;
        std::string h = header_json(obj->name, t, t, obj->size, obj->dedup);
        // Replaces an object of the same name; restore sessions on the old one keep it alive
        // through their own reference.
        objects[obj->name] = obj;
        backups.erase(it);
        return Reply{200, h};
    }

    // Copies up to n bytes from pos, cut at the end of the object. It builds the text in the
    // buffer serve put back after an earlier reply; at or past the end the result is empty.
    std::string read_object(const Object& o, std::uint64_t pos, std::uint64_t n) {
        std::string out;
        out.swap(t_spare);
        out.clear();
        if (pos >= o.size) return out;
        n = std::min(n, o.size - pos);
        out.reserve(n);
        // Finds the last entry that starts at or before pos. With starts {0, 12288} and pos 9000,
        // upper_bound points at index 1, so idx is 0. The first start is 0, so the result cannot
        // fall below 0.
        auto idx = static_cast<std::size_t>(std::upper_bound(o.starts.begin(), o.starts.end(), pos) - o.starts.begin() - 1);
        while (n > 0 && idx < o.entries.size()) {
            const Entry& e = o.entries[idx];
            const Bytes& data = chunks.at(e.d).bytes;
            // In throughput mode just the length was stored, so there is nothing to copy; serve
            // turns the exception into a 500 reply.
            if (data.size() != e.len) throw std::runtime_error("chunk data not kept");
            std::uint64_t in_entry = pos - o.starts[idx];
            std::uint64_t end_entry = e.len * e.count;
            // Goes through the repeats of one chunk. At 9000 in a run of 3 chunks of 4096 bytes,
            // in_chunk is 808 and 3288 bytes are taken, which ends the run at 12288; the next
            // entry is then read from its start.
            while (n > 0 && in_entry < end_entry) {
                std::uint64_t in_chunk = in_entry % e.len;
                std::uint64_t take = std::min(n, e.len - in_chunk);
                out.append(data.data() + in_chunk, take);
                n -= take;
                pos += take;
                in_entry += take;
            }
            ++idx;
        }
        return out;
    }

    // Routes a request by its path segments and method, under mu from here to the return. The body
    // is not const because append moves it into the check queue.
    Reply handle(http::verb method, const std::string& target, Bytes& body) {
        if (target.rfind("/api/", 0) != 0) return err(404, "no such endpoint");
        auto seg = split(std::string_view(target).substr(5));
        std::unique_lock<std::mutex> lk(mu);
        const std::string& top = seg[0];
        std::int32_t sid = 0;
        if (top == "backup") {
            if (seg.size() == 1 && method == http::verb::post) return start_backup(body);
            if (seg.size() < 2 || !to_i32(seg[1], sid)) return err(400, "bad session id");
            const bool abort = method == http::verb::delete_ && seg.size() == 3 && seg[2] == "abort";
            const bool appending = method == http::verb::put && seg.size() == 3 && seg[2] == "append";
            if (appending) {
                // Chunks of a batch stream in while earlier ones are still being checked;
                // only a failure already known refuses one.
                auto it = backups.find(sid);
                if (it != backups.end() && !it->second.failed.empty()) return err(400, it->second.failed);
            } else if (auto broken = settle(lk, sid); broken && !abort) {
                return *broken;
            }
            if (method == http::verb::delete_ && seg.size() == 2) return finish_backup(sid, false);
            if (abort) return finish_backup(sid, true);
            // Looked up after settle, which may have released the mutex; an iterator from before
            // the wait could be stale.
            auto it = backups.find(sid);
            if (it == backups.end()) return err(404, "backup session " + std::to_string(sid) + " not found");
            if (method == http::verb::put && seg.size() == 3 && seg[2] == "hashes") return hashes(it->second, body);
            if (appending) return append(lk, sid, it->second, std::move(body));
            if (method == http::verb::put && (seg.size() == 2 || (seg.size() == 3 && seg[2].empty())))
                return set_value(it->second, body);
            return err(404, "no such endpoint");
        }
        if (top == "restore") {
            if (seg.size() == 1 && method == http::verb::post) {
                json_error_t je;
                json_t* j = json_loadb(body.data(), body.size(), JSON_REJECT_DUPLICATES, &je);
                if (!j) return err(400, std::string("bad JSON: ") + je.text);
                json_t* id = json_object_get(j, "id");
                std::string name = json_is_string(id) ? std::string(json_string_value(id), json_string_length(id)) : "";
                json_decref(j);
                auto o = objects.find(name);
                if (o == objects.end()) return err(404, "object not found: " + name);
                std::int32_t s = next_sid++;
                restores[s] = RestoreSession{o->second, 0};
                return Reply{200, std::to_string(s)};
            }
            if (seg.size() < 2 || !to_i32(seg[1], sid)) return err(400, "bad session id");
            auto it = restores.find(sid);
            if (it == restores.end()) return err(404, "restore session " + std::to_string(sid) + " not found");
            RestoreSession& r = it->second;
            std::uint64_t n = 0;
            if (method == http::verb::delete_ && seg.size() == 2) {
                restores.erase(it);
                return Reply{200, ""};
            }
            // A count that is not a number fails this condition and ends at the 404 below. The
            // position moves by the bytes really returned, so a read at the end gives 200 with an
            // empty body.
            if (method == http::verb::get && seg.size() == 4 && seg[2] == "read" && to_u64(seg[3], n)) {
                ++st.reads;
                std::string out = read_object(*r.obj, r.pos, n);
                r.pos += out.size();
                return Reply{200, std::move(out)};
            }
            if (method == http::verb::put && seg.size() == 4 && seg[2] == "skip" && to_u64(seg[3], n)) {
                ++st.skips;
                // Skipping stops at the end of the object, and the reply tells how far it went: at
                // 900 of 1000, a skip of 500 answers 100.
                std::uint64_t left = r.obj->size > r.pos ? r.obj->size - r.pos : 0;
                std::uint64_t k = std::min(n, left);
                r.pos += k;
                return Reply{200, std::to_string(k)};
            }
            if (method == http::verb::put && seg.size() == 3 && seg[2] == "rewind") {
                r.pos = 0;
                return Reply{200, ""};
            }
            if (method == http::verb::get && seg.size() == 4 && seg[2] == "get") {
                auto v = r.obj->values.find(seg[3]);
                if (v == r.obj->values.end()) return err(404, "no value for key " + seg[3]);
                return Reply{200, v->second};
            }
            return err(404, "no such endpoint");
        }
        if (top == "object_size" && seg.size() == 2 && method == http::verb::get) {
            auto o = objects.find(seg[1]);
            if (o == objects.end()) return err(404, "object not found: " + seg[1]);
            return Reply{200, std::to_string(o->second->size)};
        }
        return err(404, "no such endpoint");
    }

    // A client sends one chunk at a time and waits for each answer, so the time this
    // thread takes to wake up for the next request is part of every chunk's round trip.
    // It looks for the request for a short while first and sleeps only then: the server
    // stands in for one on a machine of its own, which has the cores to spare.
    static void await_request(int fd) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kAwaitSpinUs);
        char c;
        do {
            // MSG_PEEK leaves the byte in the socket for the parser, and MSG_DONTWAIT keeps the
            // call from sleeping.
            const ssize_t r = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            // Returns on data, on a closed connection (0) and on a real error; the read that
            // follows meets the same condition and deals with it. Running out of time is no error
            // either, as that read then blocks.
            if (r >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
        } while (std::chrono::steady_clock::now() < until);
    }
    static constexpr int kAwaitSpinUs = 50;

    void serve(tcp::socket& sock) {
        // Room for a whole chunk: a small buffer would make each body arrive in 512-byte reads.
        beast::flat_buffer buf;
        buf.reserve(kReadRoom);
        boost::system::error_code ec;
        for (;;) {
            http::request_parser<BytesBody> p;
            // A body over 64 MiB makes the read fail, which closes the connection without a reply.
            p.body_limit(64u << 20);
            // Bytes left in the buffer may already hold the next request, and then there is
            // nothing to wait for on the socket.
            if (buf.size() == 0) await_request(sock.native_handle());
            http::read_header(sock, buf, p, ec);
            if (ec) break;
            // Such a client holds its body back until it gets the interim reply, so this has to
            // come between reading the header and reading the body.
            if (beast::iequals(p.get()[http::field::expect], "100-continue")) {
                {
                    std::lock_guard<std::mutex> g(mu);
                    ++st.expect_continue;
                }
                static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
                asio::write(sock, asio::buffer(cont, sizeof cont - 1), ec);
                if (ec) break;
            }
            // Asked while the parser still holds the message; release moves it out below.
            bool chunked = p.chunked();
            http::read(sock, buf, p, ec);
            if (ec) break;
            auto req = p.release();
            std::string target(req.target());
            std::string method(req.method_string());
            {
                std::lock_guard<std::mutex> g(mu);
                ++st.requests;
                if (chunked) ++st.chunked_bodies;
            }
            Reply rep;
            auto f = match_fault(method, target);
            // The request has been read completely but not handled, so the store is unchanged and
            // the client sees the connection close without an answer.
            if (f && f->kind == Fault::Kind::Drop) break;
            if (f && f->kind == Fault::Kind::Delay) {
                // Called without mu, so the notice may take its time. After the delay the request
                // is handled as usual.
                if (on_hold) on_hold(method + " " + target);
                std::this_thread::sleep_for(std::chrono::milliseconds(f->delay_ms));
            }
            if (f && f->kind == Fault::Kind::Status) {
                rep = Reply{static_cast<unsigned>(f->status), f->body};
            } else {
                try {
                    rep = handle(req.method(), target, req.body());
                } catch (const std::exception& e) {
                    rep = err(500, std::string("server error: ") + e.what());
                }
            }
            http::response<http::string_body> res{static_cast<http::status>(rep.status), 11};
            res.set(http::field::server, "dedup_rest_server");
            res.set(http::field::content_type, "application/octet-stream");
            res.body() = std::move(rep.body);
            res.keep_alive(req.keep_alive());
            res.prepare_payload();
            http::write(sock, res, ec);
            // The flag was set in append. Waking a checker after the write keeps the cost of it
            // out of the client's round trip; the chunk has been in the queue since append.
            if (t_wake_checker) {
                t_wake_checker = false;
                checks_cv.notify_one();
            }
            // Returns the larger buffer to t_spare, from where read_object takes it for the next
            // read.
            if (res.body().capacity() > t_spare.capacity()) t_spare.swap(res.body());
            if (ec || !req.keep_alive()) break;
        }
        // Closed by reap() after the join, so its descriptor stays ours until then.
        sock.shutdown(tcp::socket::shutdown_both, ec);
    }

    // Joins finished connection threads or, with all set, every one of them. A thread in the
    // middle of a fault delay sleeps it out first, and the join waits for that.
    void reap(bool all) {
        std::lock_guard<std::mutex> g(conn_mu);
        for (auto it = conns.begin(); it != conns.end();) {
            // Ends a read or write the thread is blocked in, without which the join would wait for
            // the client to act.
            if (all) ::shutdown(it->sock->native_handle(), SHUT_RDWR);
            if (all || it->done) {
                it->th.join();
                it = conns.erase(it);
            } else {
                ++it;
            }
        }
    }

    void accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket sock(io);
            acceptor->accept(sock, ec);
            // Tested before ec, because stop wakes the accept by shutting the listening socket
            // down, which can look like an ordinary error.
            if (stopping) break;
            if (ec) {
                if (ec == asio::error::interrupted || ec == asio::error::connection_aborted) continue;
                break;
            }
            {
                std::lock_guard<std::mutex> g(mu);
                ++st.connections;
            }
            // Must come before the lock below: reap takes the same mutex, which is not recursive.
            reap(false);
            std::lock_guard<std::mutex> g(conn_mu);
            conns.emplace_back();
            Conn& c = conns.back();
            sock.set_option(tcp::no_delay(true), ec);
            c.sock = std::make_unique<tcp::socket>(std::move(sock));
            // Started while conn_mu is held, so reap cannot come across the entry before th has
            // been assigned.
            c.th = std::thread([this, &c] {
                serve(*c.sock);
                c.done = true;
            });
        }
    }
};

RestServer::RestServer() : impl_(std::make_unique<Impl>()) {}

RestServer::~RestServer() { stop(); }

// Listens on the given port, with 0 leaving the choice to the system, and starts the threads. A
// failing open, bind or listen throws before any thread exists.
void RestServer::start(unsigned short port) {
    auto& im = *impl_;
    im.acceptor = std::make_unique<tcp::acceptor>(im.io);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    im.acceptor->open(ep.protocol());
    im.acceptor->set_option(asio::socket_base::reuse_address(true));
    im.acceptor->bind(ep);
    im.acceptor->listen(64);
    // Asked from the socket, since with port 0 the real number is known only after bind.
    im.bound = im.acceptor->local_endpoint().port();
    // The serving threads (and the connection threads they start) take no signals of the host process.
    sigset_t all, previous;
    sigfillset(&all);
    // New threads inherit the signal mask of their creator, so it is full while they are started
    // and put back below for the calling thread.
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    im.accept_thread = std::thread([&im] { im.accept_loop(); });
    // Enough checkers to keep digest checks off a streaming client's path.
    const unsigned hw = std::thread::hardware_concurrency();
    // Half the hardware threads, between 2 and 4: 6 give 3, and an unknown count of 0 gives 2.
    const unsigned n_checkers = std::clamp(hw / 2, 2u, 4u);
    {
        std::lock_guard<std::mutex> g(im.mu);
        im.checkers_stop = false;
    }
    for (unsigned i = 0; i < n_checkers; ++i) im.checkers.emplace_back([&im] { im.check_loop(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void RestServer::stop() {
    auto& im = *impl_;
    // Nothing to do before start or after an earlier stop, so the destructor can call this in any
    // case.
    if (!im.acceptor) return;
    // Set before the shutdown, so that accept_loop finds it when its accept returns.
    im.stopping = true;
    ::shutdown(im.acceptor->native_handle(), SHUT_RDWR);
    if (im.accept_thread.joinable()) im.accept_thread.join();
    // The accept thread has ended, so no connection is added any more. The connection threads must
    // go before the checkers, because a request in settle or append may be waiting for checks to
    // finish.
    im.reap(true);
    {
        std::lock_guard<std::mutex> g(im.mu);
        im.checkers_stop = true;
    }
    // checkers_stop was set under mu, so a checker about to wait either sees it already or gets
    // this notification.
    im.checks_cv.notify_all();
    for (auto& t : im.checkers) t.join();
    im.checkers.clear();
    boost::system::error_code ec;
    im.acceptor->close(ec);
    im.acceptor.reset();
}

unsigned short RestServer::port() const { return impl_->bound; }

// Turned on, it makes later chunks keep their length but not their bytes. Backups, hash tests and
// object sizes work as before, while reading such a chunk fails; chunks stored earlier stay
// readable.
void RestServer::set_throughput_mode(bool on) {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->keep_data = !on;
}

// Set without a lock, while connection threads read it during a delay, so it has to be in place
// before start.
void RestServer::set_hold_notice(std::function<void(const std::string&)> notice) {
    impl_->on_hold = std::move(notice);
}

// May be called while the server runs. The rule goes behind the existing ones, and the first rule
// that hits is the one used.
void RestServer::add_fault(Fault f) {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->faults.push_back(std::move(f));
    impl_->fault_seen.push_back(0);
}

// A delay already running is not cut short, as serve works on its own copy of the rule.
void RestServer::clear_faults() {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->faults.clear();
    impl_->fault_seen.clear();
}

// Returns a copy taken under the mutex, so the counters in it belong to one moment. Appends may be
// counted there before their digests are checked.
Stats RestServer::stats() const {
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->st;
}

bool RestServer::has_object(const std::string& name) const {
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->objects.count(name) != 0;
}

// Gives 0 for an unknown name as well as for an empty object; has_object tells the two apart.
std::uint64_t RestServer::object_size(const std::string& name) const {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->objects.find(name);
    return it == impl_->objects.end() ? 0 : it->second->size;
}

std::size_t RestServer::open_backup_sessions() const {
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->backups.size();
}

std::size_t RestServer::open_restore_sessions() const {
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->restores.size();
}

}  // namespace dedup_rest
