#include "sha1_pool.hpp"

#include <openssl/evp.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace dedup_util {

namespace {

// Fetched once: an explicit fetch spares every digest the implicit look-up.
const EVP_MD* sha1_md() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

bool sha1_with(EVP_MD_CTX* ctx, const std::uint8_t* data, std::size_t n, std::uint8_t out[20]) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (ctx == nullptr || sha1_md() == nullptr || EVP_DigestInit_ex(ctx, sha1_md(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx, data, n) != 1 || EVP_DigestFinal_ex(ctx, md, &len) != 1 || len != 20)
        return false;
    std::memcpy(out, md, 20);
    return true;
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

std::thread start_signal_free_thread(std::function<void()> body) {
    sigset_t all, previous;
    sigfillset(&all);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&all, sig);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread t;
    try {
        t = std::thread(std::move(body));
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return t;
}

bool sha1(const std::uint8_t* data, std::size_t n, std::uint8_t out[20]) {
    // One context per thread: a context per chunk costs more than digesting a small one.
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                                   &EVP_MD_CTX_free);
    return sha1_with(ctx.get(), data, n, out);
}

void Sha1Pool::CtxFree::operator()(evp_md_ctx_st* ctx) const noexcept { EVP_MD_CTX_free(ctx); }

Sha1Pool::Sha1Pool(std::size_t capacity, Waking waking)
    : jobs_(capacity), waking_(waking.wake_every == 0 ? Waking{1, waking.spin} : waking), ctx_(EVP_MD_CTX_new()) {}

Sha1Pool::~Sha1Pool() { stop(); }

void Sha1Pool::announce(const Job& job) {
    const std::size_t k = announced_.load(std::memory_order_relaxed);
    jobs_[k] = job;
    announced_.store(k + 1, std::memory_order_release);
    if (!started_) {
        started_ = true;
        // OpenSSL is set up on this thread, never on a helper: what its set-up keeps
        // per thread would otherwise end with the helper, unreleased.
        (void)sha1_md();
        owner_ = getpid();
        for (std::thread& t : threads_) {
            try {
                t = start_signal_free_thread([this] { run(); });
            } catch (...) {
                // Without helpers, settle digests every job on the caller's thread.
            }
        }
    }
    // With a wake-up for a group of jobs at a time, each is worth its switch, and a
    // helper never waits awake for the next job, spending a core the caller needs.
    if ((k + 1) % waking_.wake_every == 0) {
        wake_.fetch_add(1, std::memory_order_release);
        wake_.notify_all();
    }
}

bool Sha1Pool::digest_one(EVP_MD_CTX* ctx) {
    std::size_t k = claimed_.load(std::memory_order_acquire);
    do {
        if (k >= announced_.load(std::memory_order_acquire)) return false;
    } while (!claimed_.compare_exchange_weak(k, k + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
    const Job& j = jobs_[k];
    if (!sha1_with(ctx, j.data, j.len, j.digest)) failed_.store(true, std::memory_order_relaxed);
    digested_.fetch_add(1, std::memory_order_release);
    return true;
}

void Sha1Pool::run() noexcept {
    const Ctx ctx(EVP_MD_CTX_new());
    while (!stopping_.load(std::memory_order_acquire)) {
        const std::uint32_t seen = wake_.load(std::memory_order_acquire);
        if (digest_one(ctx.get())) continue;
        // The next job is most often a few microseconds away: a short spin spares the
        // caller a wake-up call for it.
        bool more = false;
        for (unsigned i = 0; i < waking_.spin && !more; ++i) {
            cpu_relax();
            more = claimed_.load(std::memory_order_relaxed) < announced_.load(std::memory_order_relaxed) ||
                   wake_.load(std::memory_order_relaxed) != seen;
        }
        if (!more) wake_.wait(seen, std::memory_order_acquire);
    }
}

bool Sha1Pool::settle() {
    while (digest_one(ctx_.get())) {
    }
    // Only jobs a helper has started remain: at most one per helper.
    for (int i = 0; digested_.load(std::memory_order_acquire) < announced_.load(std::memory_order_relaxed); ++i) {
        if (i < 1000) {
            cpu_relax();
        } else {
            std::this_thread::yield();
        }
    }
    return !failed_.load(std::memory_order_relaxed);
}

void Sha1Pool::restart() {
    settle();
    failed_.store(false, std::memory_order_relaxed);
    // The count of announced jobs goes first: a helper that read the old one with a
    // cleared claim count would take job 0 before it is refilled and leave the new job
    // 0 undigested.
    announced_.store(0, std::memory_order_release);
    claimed_.store(0, std::memory_order_release);
    digested_.store(0, std::memory_order_release);
}

void Sha1Pool::stop() noexcept {
    if (!started_) return;
    stopping_.store(true, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_all();
    for (std::thread& t : threads_) {
        if (!t.joinable()) continue;
        // A forked child has the handles but not the threads.
        if (owner_ == getpid()) {
            t.join();
        } else {
            t.detach();
        }
    }
    started_ = false;
    stopping_.store(false, std::memory_order_relaxed);
}

}  // namespace dedup_util
