// The transfer checksum (zlib's adler32) computed on a helper thread while the caller
// moves the data on, so the sum costs the transfer no time of its own.
#pragma once

#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

class AdlerPipe {
public:
    explicit AdlerPipe(uLong start = 1);
    ~AdlerPipe();
    AdlerPipe(const AdlerPipe&) = delete;
    AdlerPipe& operator=(const AdlerPipe&) = delete;

    // Adds the next n bytes of the stream. Waits until the previous run is summed, so
    // the caller keeps a run's bytes unchanged until the next add() or sum() returns.
    void add(const char* data, size_t n);
    // The checksum of everything added, once it is all summed.
    uLong sum();
    // The checksum of the runs summed so far, without waiting (for progress display).
    uLong done() const { return done_.load(std::memory_order_relaxed); }

private:
    void run();
    void wait_idle(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable cv_;
    const char* data_ = nullptr;
    size_t size_ = 0;
    bool pending_ = false;
    bool stop_ = false;
    uLong value_;
    std::atomic<uLong> done_;
    std::thread thread_;
    bool threaded_ = false;
};

// The same for bytes the caller reuses at once: each piece is copied into one of two
// staging halves, and a full half is summed on the helper thread while the other fills.
// Copying bytes that are still in the cache costs a fraction of summing them.
class StagedAdler {
public:
    explicit StagedAdler(uLong start = 1);
    void add(const char* data, size_t n);
    // The checksum of everything added (waits for the helper thread).
    uLong sum();
    // The checksum of the halves summed so far, without waiting.
    uLong done() const { return pipe_.done(); }

private:
    static constexpr size_t kHalf = 512 * 1024;
    void hand_over();

    std::unique_ptr<char[]> stage_;
    int half_ = 0;
    size_t fill_ = 0;
    AdlerPipe pipe_;
};
