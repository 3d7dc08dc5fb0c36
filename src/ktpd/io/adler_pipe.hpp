// The transfer checksum (zlib's adler32) computed on a helper thread while the caller
// moves the data on, so the sum costs the transfer no time of its own.
#pragma once

#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

// zlib's adler32 of n more bytes after sum, taken with vector instructions (several
// times zlib's own pace): the one way the stream checksum is summed.
uLong stream_adler32(uLong sum, const char* data, size_t n);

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

// A transfer buffer whose blocks are summed on the helper thread a run at a time. The
// caller fills one block after another in place; a run of blocks (about kRun bytes)
// goes to the helper as a whole, while the caller fills the other run. Handing over
// runs instead of single blocks keeps the thread hand-offs rare. A block larger than a
// run (only the null sink allows that) is summed at once, in a single buffer.
class SummedBlocks {
public:
    SummedBlocks(size_t block, uLong start);
    ~SummedBlocks();
    SummedBlocks(const SummedBlocks&) = delete;
    SummedBlocks& operator=(const SummedBlocks&) = delete;

    // False when the buffer could not be had (errno is ENOMEM).
    bool ok() const { return base_ != nullptr; }
    // Room for the next whole block. The caller must not change it after filled().
    char* next();
    // The first n bytes of the block from next() belong to the stream. The caller may
    // still read them (to write them out) until its next call to next().
    void filled(size_t n);
    // The checksum of what is summed so far, without waiting.
    uLong done() const { return piped_ ? pipe_.done() : value_; }
    // The checksum of every byte filled (waits for the helper thread).
    uLong sum();

private:
    static constexpr size_t kRun = 512 * 1024;
    void hand_over();

    size_t block_;
    size_t run_;  // capacity of one run, a whole number of blocks
    char* base_ = nullptr;
    bool piped_;
    int half_ = 0;
    size_t fill_ = 0;
    uLong value_;
    AdlerPipe pipe_;
};

// Output to a client stream, summed on the helper thread: the bytes gather in one of
// two page-aligned runs and go out in writes of kWrite bytes as the run fills; a full
// run goes to the helper, which sums it while the caller fills the other run. The copy
// into the run is the only one the bytes take in user space, and every write but the
// last starts and ends on a page boundary of the stream.
class SummedOutput {
public:
    // Writes go to the descriptor of f, after what f itself still buffers (through f
    // where it has no descriptor).
    SummedOutput(FILE* f, uLong start);
    ~SummedOutput();
    SummedOutput(const SummedOutput&) = delete;
    SummedOutput& operator=(const SummedOutput&) = delete;

    // Takes n bytes for the client. False once a write to the client has failed;
    // nothing more is written or summed then.
    bool add(const char* data, size_t n);
    // Writes out what is held: false after a failed write.
    bool flush();
    // The bytes the client has taken.
    uint64_t sent() const { return sent_; }
    // The errno of the failed write (0: none failed).
    int error() const { return error_; }
    // The checksum of every byte taken (writes out what is held first, and waits for
    // the helper thread); after a failed write, of the bytes up to its run.
    uLong sum();
    // The checksum of the runs summed so far, without waiting.
    uLong done() const { return base_ != nullptr ? pipe_.done() : value_; }

private:
    static constexpr size_t kRun = 512 * 1024;
    // Written as it fills: within the socket's buffer, so the client drains one piece
    // while the next is read.
    static constexpr size_t kWrite = 128 * 1024;
    bool hand_over();
    bool write_out(const char* run, size_t upto);
    bool fail();
    size_t write(const char* data, size_t n);

    FILE* f_;
    char* base_ = nullptr;
    int half_ = 0;
    size_t fill_ = 0;
    size_t out_ = 0;  // bytes of the filling run already written
    uint64_t sent_ = 0;
    bool failed_ = false;
    int error_ = 0;
    uLong value_;  // without run memory, the sum taken in place
    AdlerPipe pipe_;
};
