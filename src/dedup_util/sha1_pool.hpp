// Helpers the two deduplication clients share: a thread started with the process's
// signals blocked, and a pool of helper threads that digest chunks with SHA-1 while the
// caller cuts the next ones. Stands alone: no other library of the project is used.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

struct evp_md_ctx_st;

namespace dedup_util {

// Starts body on a thread that takes none of the process's signals but those its own
// faults raise: the others stay with the caller's threads. Throws what std::thread
// throws, with the caller's signal mask as it was.
std::thread start_signal_free_thread(std::function<void()> body);

// SHA-1 of n bytes into out[20]; false when the digest could not be made.
bool sha1(const std::uint8_t* data, std::size_t n, std::uint8_t out[20]);

// Digests jobs on two helper threads while the caller goes on. Jobs are announced in
// order, their bytes fixed until `settle`; `settle` digests on the caller's thread what no
// helper has started, so a missing or descheduled helper never stalls the caller. The
// helpers start with the first announcement, without the process's signals. Lock-free:
// an announce is a counter store, a helper claims a job with a compare-and-swap.
class Sha1Pool {
public:
    // Where a job's bytes lie and where its 20-byte digest goes.
    struct Job {
        const std::uint8_t* data;
        std::size_t len;
        std::uint8_t* digest;
    };
    // How the helpers are woken: on every wake_every-th announcement; a helper without
    // work first spins for up to spin pauses for the next one (0: it sleeps at once).
    struct Waking {
        unsigned wake_every = 1;
        unsigned spin = 0;
    };

    // At most `capacity` jobs between restarts.
    Sha1Pool(std::size_t capacity, Waking waking);
    ~Sha1Pool();
    Sha1Pool(const Sha1Pool&) = delete;
    Sha1Pool& operator=(const Sha1Pool&) = delete;

    void announce(const Job& job);
    std::size_t announced() const { return announced_.load(std::memory_order_relaxed); }
    // Every announced digest is in place; false when one of them could not be made.
    bool settle();
    // After settle: forgets every job, and the next announcement is job 0 again.
    void restart();
    // Ends the helpers; a later announcement starts new ones.
    void stop() noexcept;

private:
    struct CtxFree {
        void operator()(evp_md_ctx_st* ctx) const noexcept;
    };
    using Ctx = std::unique_ptr<evp_md_ctx_st, CtxFree>;

    // Digests the next unclaimed announced job; false when there is none.
    bool digest_one(evp_md_ctx_st* ctx);
    void run() noexcept;

    std::vector<Job> jobs_;
    const Waking waking_;
    std::atomic<std::size_t> announced_{0};
    std::atomic<std::size_t> claimed_{0};
    std::atomic<std::size_t> digested_{0};
    std::atomic<bool> failed_{false};
    std::atomic<std::uint32_t> wake_{0};
    std::atomic<bool> stopping_{false};
    // Two helpers: one digests slower than the caller cuts.
    static constexpr int kHelpers = 2;
    std::array<std::thread, kHelpers> threads_;
    bool started_ = false;
    pid_t owner_ = 0;
    Ctx ctx_;  // the caller's
};

}  // namespace dedup_util
