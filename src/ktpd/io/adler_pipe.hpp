// The transfer checksum (zlib's adler32): summed on a helper thread while the caller
// moves the data on (AdlerPipe), or in place as each piece passes (SummedBlocks,
// SummedOutput), where that costs less than handing the bytes to another CPU.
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
// Size and adler32 of what f holds from its current position on; false on a read error.
bool file_size_and_adler32(FILE* f, uint64_t* size, unsigned long* sum);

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

// A transfer buffer of two runs of blocks (about kRun bytes each), each block summed
// as soon as it is filled, while its bytes are still in the CPU's caches. A helper
// thread that summed a run later cost a plain file's transfer more than the sum itself:
// a 1 GiB file restore took about 2,400 thread switches and 0.6 s of CPU that way,
// 0.33 s summed in place. The caller fills one block after another in place and the
// runs take turns, so blocks filled back to back may go out together. A block larger
// than a run (only the null sink allows that) has a single buffer.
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
    // Bytes from next()'s block to the end of its run, in whole blocks (at least one):
    // that many may be filled at once, with one filled() for all of them.
    size_t room() const { return two_runs_ ? (run_ - fill_) / block_ * block_ : block_; }
    // The first n bytes of the block from next() belong to the stream. The caller may
    // still read them (to write them out) until next() has returned a block that
    // follows neither them nor the blocks after them: a run is filled again only after
    // the other run has been filled, so blocks filled back to back may go out together.
    void filled(size_t n);
    // The checksum of every byte filled so far.
    uLong sum() const { return value_; }

private:
    static constexpr size_t kRun = 512 * 1024;
    void turn();

    size_t block_;
    size_t run_;  // capacity of one run, a whole number of blocks
    char* base_ = nullptr;
    bool two_runs_;
    int half_ = 0;
    size_t fill_ = 0;
    uLong value_;
};

// Output to a client stream, summed as it goes: each piece is written straight from the
// caller's bytes and summed while they are still in the CPU's caches. The vector sum
// costs the transfer less than a copy of the bytes would that let a helper thread sum
// them later (measured on a disk-store restore: about 1,100 MiB/s with the copy, 2,000
// without). Pieces the caller keeps in place for a while may be held and go out several
// in one write: a restore of 64 KiB blocks otherwise wakes the client for each block.
class SummedOutput {
public:
    // Pieces held before they go out together (4 blocks of 64 KiB: 256 KiB a write).
    static constexpr int kHeldPieces = 4;

    // Writes go to the descriptor of f, after what f itself still buffers (through f
    // where it has no descriptor).
    SummedOutput(FILE* f, uLong start);
    SummedOutput(const SummedOutput&) = delete;
    SummedOutput& operator=(const SummedOutput&) = delete;

    // Writes n bytes to the client, after the pieces held. False once a write to the
    // client has failed; nothing more is written or summed then.
    bool add(const char* data, size_t n);
    // Takes n bytes that the caller leaves unchanged until they are written: when
    // kHeldPieces are held, by flush(), by add(), or before release() of their memory
    // returns. False once a write to the client has failed.
    bool hold(const char* data, size_t n);
    // Writes whatever is held before the caller changes [data, data + n).
    bool release(const char* data, size_t n);
    // Writes whatever is held: false after a failed write.
    bool flush();
    // The bytes the client has taken.
    uint64_t sent() const { return sent_; }
    // The errno of the failed write (0: none failed).
    int error() const { return error_; }
    // The checksum of every byte the client has taken.
    uLong sum() const { return value_; }
    uLong done() const { return value_; }

private:
    struct Piece {
        const char* data;
        size_t size;
    };
    // Writes the pieces and sums what the client took (summed: the held pieces, whose
    // sum is held_value_ when the client takes them all); false after a failure.
    bool write(const Piece* pieces, int count, bool summed);

    FILE* f_;
    Piece held_[kHeldPieces] = {};
    int held_count_ = 0;
    uLong held_value_ = 1;
    uint64_t sent_ = 0;
    bool failed_ = false;
    int error_ = 0;
    uLong value_;
};
