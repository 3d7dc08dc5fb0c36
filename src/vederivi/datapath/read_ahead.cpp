// Read-ahead of modes 3 and 4: while the caller drains one read buffer, a thread of the
// pipeline fetches the next ones into buffers of its own. The store still sees one
// request at a time per data session, in the same order; only the wait for it overlaps
// the caller's own work on the bytes already here.
// In mode 4 on one appliance the digests of a fetched buffer are left to this thread's
// Checks (osclt_defer): it sends the next request as soon as a reply is in and finishes
// the reply's checks while the next one arrives. A buffer is handed to the caller only
// once its checks have passed; one that fails ends the chain with the failure.
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "../runtime/deferred_checks.hpp"
#include "pipeline_private.hpp"

namespace {
// The same source as the rest of the pipeline's lines, which these lines were among.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_pipeline/ClientPipeline";
}  // namespace

namespace pln {

class ReadAhead {
  public:
    ReadAhead(Ctx* p, Fill fill, std::uint64_t bufferSize)
        : p_(p), fill_(fill), size_(bufferSize),
          depth_(static_cast<std::size_t>(std::clamp<std::uint64_t>(kSpareBytes / std::max<std::uint64_t>(bufferSize, 1), 1, kMaxDepth))),
          defer_(p->PipelineMode == OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE && p->pTeamingDataContext != nullptr &&
                 !p->pTeamingDataContext->TeamingMode) {}
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    ~ReadAhead() {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                quit_ = true;
            }
            wake_.notify_all();
            thread_.join();
        }
        drop_held();
        for (const Fetched& f : ready_) release_read_buffer(f.bytes, size_);
        for (std::uint8_t* b : free_) release_read_buffer(b, size_);
    }

    // The bytes at offset: the oldest fetched buffer (swapped with *bytes) when it holds
    // that offset; otherwise every fetch is waited for and dropped, and the bytes are
    // fetched now.
    std::int32_t take(std::uint64_t offset, std::uint8_t** bytes, std::uint32_t* got, bool* partial) {
        if (active_) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return !ready_.empty() || (!fetching_ && !held_); });
            if (!ready_.empty() && ready_.front().offset == offset) {
                Fetched f = ready_.front();
                ready_.pop_front();
                free_.push_back(*bytes);
                *bytes = f.bytes;
                *got = f.got;
                *partial = f.partial;
                // The chain went on while this one was waited for; it stops at a short,
                // flagged or failed fetch, and the caller then starts no other.
                if (ready_.empty() && !fetching_ && !held_) active_ = false;
                lock.unlock();
                wake_.notify_all();
                return f.status;
            }
            stop(lock);
        }
        return fill_(p_, offset, *bytes, got, partial);
    }

    // Starts fetching buffers one after the other from offset, up to depth_ ahead of the
    // caller, unless a chain of fetches is under way already. Without a second buffer or
    // a thread it does nothing, and take fetches in the caller's thread as before.
    void start(std::uint64_t offset) {
        if (active_ || refused_) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (free_.size() < depth_) {
                std::uint8_t* b = allocate_read_buffer(size_);
                if (b == nullptr) break;
                free_.push_back(b);
            }
            if (free_.empty()) {
                refused_ = true;
                return;
            }
        }
        if (!start_thread()) {
            refused_ = true;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            next_ = offset;
            fetching_ = true;
            stopped_ = false;
        }
        active_ = true;
        wake_.notify_all();
    }

  private:
    // Read-ahead memory beyond the caller's buffer: buffers of 2 MiB are fetched two
    // ahead, larger ones one.
    static constexpr std::uint64_t kSpareBytes = std::uint64_t{5} << 20;
    static constexpr std::uint64_t kMaxDepth = 2;

    struct Fetched {
        std::uint64_t offset;
        std::uint8_t* bytes;
        std::uint32_t got;
        bool partial;
        std::int32_t status;
    };

    // Ends the chain: waits for the fetch under way and drops what was fetched.
    void stop(std::unique_lock<std::mutex>& lock) {
        fetching_ = false;
        stopped_ = true;
        wake_.notify_all();
        wake_.wait(lock, [this] { return !busy_; });
        if (held_) free_.push_back(held_bytes());
        for (const Fetched& f : ready_) free_.push_back(f.bytes);
        ready_.clear();
        active_ = false;
    }

    // Drops the fetched buffer whose checks are not finished, once its digests are no
    // longer worked on; returns its bytes. Under mutex_, the thread not busy.
    std::uint8_t* held_bytes() {
        heldChecks_.drop();
        held_ = false;
        return heldFetch_.bytes;
    }
    void drop_held() {
        if (held_) release_read_buffer(held_bytes(), size_);
    }

    // Finishes the held buffer's checks (busy_, outside the lock) and makes it ready, or
    // ends the chain with their failure. lock holds mutex_.
    void finish_held(std::unique_lock<std::mutex>& lock) {
        busy_ = true;
        lock.unlock();
        const std::int32_t rc = heldChecks_.finish();
        lock.lock();
        busy_ = false;
        held_ = false;
        Fetched f = heldFetch_;
        if (rc != 0) {
            f.status = rc;
            fetching_ = false;
        }
        ready_.push_back(f);
    }

    bool start_thread() {
        if (thread_.joinable()) return true;
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        // The fetching thread takes no signal: the process's handlers stay on the threads
        // that expect them.
        pthread_sigmask(SIG_SETMASK, &all, &before);
        bool started = true;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            started = false;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return started;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || (fetching_ && !free_.empty()) || (held_ && !stopped_); });
            if (quit_) return;
            if (!(fetching_ && !free_.empty())) {
                // Nothing more to fetch for now: the held buffer's checks are finished.
                finish_held(lock);
                wake_.notify_all();
                continue;
            }
            const std::uint64_t offset = next_;
            std::uint8_t* bytes = free_.back();
            free_.pop_back();
            busy_ = true;
            lock.unlock();
            std::uint32_t got = 0;
            bool partial = false;
            osclt_defer::Checks checks;
            std::int32_t status = 0;
            {
                const osclt_defer::Scope scope(defer_ ? &checks : nullptr);
                status = fill_(p_, offset, bytes, &got, &partial);
            }
            lock.lock();
            busy_ = false;
            // The previous buffer's digests ran while this one came in.
            if (held_ && fetching_) finish_held(lock);
            if (!fetching_) {
                // Dropped while under way, or the previous buffer failed its checks.
                checks.drop();
                free_.push_back(bytes);
            } else {
                const Fetched f{offset, bytes, got, partial, status};
                if (checks.empty()) {
                    ready_.push_back(f);
                } else {
                    heldFetch_ = f;
                    heldChecks_ = std::move(checks);
                    held_ = true;
                }
                next_ = offset + got;
                // Only a whole buffer that the store did not flag short is followed.
                if (status != 0 || partial || got < p_->DataBufferSize) fetching_ = false;
            }
            wake_.notify_all();
        }
    }

    Ctx* p_;
    Fill fill_;
    std::uint64_t size_;
    std::size_t depth_;
    bool defer_;            // fetches leave their digests to this thread's checks
    bool active_ = false;   // a chain was started and not yet taken to its end (caller's thread only)
    bool refused_ = false;  // no second buffer or thread could be had (caller's thread only)
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Under mutex_:
    std::deque<Fetched> ready_;         // fetched, oldest first
    std::vector<std::uint8_t*> free_;   // buffers to fetch into
    std::uint64_t next_ = 0;            // the offset the chain fetches next
    bool fetching_ = false;             // the chain goes on
    bool busy_ = false;                 // a fetch or a check is under way
    bool stopped_ = false;              // the caller dropped the chain
    bool held_ = false;                 // heldFetch_ waits for its checks
    Fetched heldFetch_{};
    osclt_defer::Checks heldChecks_;
    bool quit_ = false;
};

void drop_read_ahead(void** ahead) {
    delete static_cast<ReadAhead*>(*ahead);
    *ahead = nullptr;
}

std::int32_t buffered_read(Ctx* p, OSCMN_sBufferType* pDataRead, ReadBuffer rb, Fill fill) {
    const auto* log = &p->LogContext;
    const std::uint32_t n = pDataRead->BufferSize;
    std::uint8_t* dest = pDataRead->pBufferLocation;
    const std::uint32_t cur = std::min(rb.have - p->DataBufferOffset, n);
    if (cur > 0) std::memcpy(dest, rb.bytes + p->DataBufferOffset, cur);
    p->DataBufferOffset += cur;
    rb.stats.BytesProcessedByPipeline += cur;
    if (cur == n) {
        pDataRead->BufferSize = n;
        return 0;
    }
    const std::uint32_t next = n - cur;
    p->DataBufferObjectOffset += rb.have;
    rb.have = 0;
    p->DataBufferOffset = 0;
    std::uint32_t got = 0;
    bool partial = false;
    if (rb.ahead == nullptr) rb.ahead = new (std::nothrow) ReadAhead(p, fill, rb.capacity);
    auto* ahead = static_cast<ReadAhead*>(rb.ahead);
    const std::uint64_t at = p->DataBufferObjectOffset;
    const std::int32_t rc = ahead != nullptr ? ahead->take(at, &rb.bytes, &got, &partial)
                                             : fill(p, at, rb.bytes, &got, &partial);
    if (rc == OSCLT_ERR_PAST_EXTENT) {
        if (cur == 0) CHK_FAIL(log, OSCLT_ERR_PAST_EXTENT, "At EOD on server and at EOD in current buffer.");
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "At EOD on server, will return only data from current buffer.");
        got = 0;
        partial = true;
    } else if (rc != 0) {
        CHK_FAIL(log, rc, "Failed to read the data.");
    }
    // A refill can never hold more than was asked for.
    if (got > p->DataBufferSize && got > rb.reportedCapacity)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Server returned more bytes than expected (%u / %u)", got,
                 rb.reportedCapacity);
    rb.have = got;
    if (got < p->DataBufferSize) {
        if (!partial)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Server returned fewer bytes than expected (%u / %u)", got,
                     rb.reportedCapacity);
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Received partial buffer (%u / %u).", got, rb.reportedCapacity);
    }
    // A whole buffer that the store did not flag short: the next one is fetched while
    // the caller takes this one.
    if (rc == 0 && !partial && got >= p->DataBufferSize && ahead != nullptr) ahead->start(at + got);
    std::int32_t status = 0;
    std::uint32_t copied = next;
    if (got < next) {
        copied = got;
        status = OSCLT_ERR_PARTIAL_DATA;
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Can only read partial data from next buffer (%u / %u).", got, next);
    }
    if (copied > 0) std::memcpy(dest + cur, rb.bytes, copied);
    p->DataBufferOffset += copied;
    rb.stats.BytesProcessedByPipeline += copied;
    pDataRead->BufferSize = cur + copied;
    return status;
}

}  // namespace pln
