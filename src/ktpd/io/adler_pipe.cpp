#include "ktpd/io/adler_pipe.hpp"

#include <libdeflate.h>

#include "ktpd/io/client_stream.hpp"
#include <pthread.h>
#include <stdio_ext.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

uLong stream_adler32(uLong sum, const char* data, size_t n) {
    // Both halves of an Adler-32 are below 65521, so the value always fits 32 bits.
    return libdeflate_adler32(static_cast<uint32_t>(sum), data, n);
}

bool file_size_and_adler32(FILE* f, uint64_t* size, unsigned long* sum) {
    uLong a = 1;
    uint64_t n = 0;
    char buf[65536];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) {
        a = stream_adler32(a, buf, got);
        n += got;
    }
    *size = n;
    *sum = a;
    return std::ferror(f) == 0;
}

namespace {

uLong adler_of(uLong sum, const char* data, size_t n) { return stream_adler32(sum, data, n); }

}  // namespace

AdlerPipe::AdlerPipe(uLong start) : value_(start), done_(start) {}

AdlerPipe::~AdlerPipe() {
    if (!threaded_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void AdlerPipe::wait_idle(std::unique_lock<std::mutex>& lock) {
    cv_.wait(lock, [this] { return !pending_; });
}

void AdlerPipe::add(const char* data, size_t n) {
    if (n == 0) return;
    if (!threaded_) {
        // The helper blocks every signal (it inherits the mask it is started with), so the
        // worker's signal handlers keep running on the thread that moves the data.
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            thread_ = std::thread([this] { run(); });
            threaded_ = true;
        } catch (const std::system_error&) {
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (!threaded_) {
            // No thread to be had: the sum is done here, as it would be without the pipe.
            value_ = adler_of(value_, data, n);
            done_.store(value_, std::memory_order_relaxed);
            return;
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_idle(lock);
        data_ = data;
        size_ = n;
        pending_ = true;
    }
    cv_.notify_all();
}

uLong AdlerPipe::sum() {
    if (!threaded_) return value_;
    std::unique_lock<std::mutex> lock(mutex_);
    wait_idle(lock);
    return value_;
}

void AdlerPipe::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return pending_ || stop_; });
        if (!pending_) return;
        const char* data = data_;
        const size_t n = size_;
        uLong v = value_;
        lock.unlock();
        v = adler_of(v, data, n);
        done_.store(v, std::memory_order_relaxed);
        lock.lock();
        value_ = v;
        pending_ = false;
        cv_.notify_all();
    }
}

SummedBlocks::SummedBlocks(size_t block, uLong start)
    : block_(block), run_(block), two_runs_(block <= kRun), value_(start) {
    if (two_runs_) run_ = kRun / block * block;
    // Page-aligned, so the kernel's copies from and to the blocks run on whole pages.
    const size_t page = 4096;
    const size_t bytes = ((two_runs_ ? 2 * run_ : run_) + page - 1) / page * page;
    base_ = static_cast<char*>(std::aligned_alloc(page, bytes == 0 ? page : bytes));
    if (base_ == nullptr) errno = ENOMEM;
}

SummedBlocks::~SummedBlocks() { std::free(base_); }

char* SummedBlocks::next() {
    if (!two_runs_) return base_;
    if (run_ - fill_ < block_) turn();
    return base_ + static_cast<size_t>(half_) * run_ + fill_;
}

void SummedBlocks::filled(size_t n) {
    if (!two_runs_) {
        value_ = adler_of(value_, base_, n);
        return;
    }
    value_ = adler_of(value_, base_ + static_cast<size_t>(half_) * run_ + fill_, n);
    fill_ += n;
    if (run_ - fill_ < block_) turn();
}

// The other run is filled from its start; this one keeps its bytes until then.
void SummedBlocks::turn() {
    if (fill_ == 0) return;
    half_ = 1 - half_;
    fill_ = 0;
}

SummedOutput::SummedOutput(FILE* f, uLong start) : f_(f), value_(start) {}

bool SummedOutput::add(const char* data, size_t n) {
    if (!flush()) return false;
    if (n == 0) return true;
    const Piece piece{data, n};
    return write(&piece, 1, false);
}

bool SummedOutput::hold(const char* data, size_t n) {
    if (failed_) return false;
    if (n == 0) return true;
    // Summed now, while the bytes are still in the CPU's caches from their read; the sum
    // counts once the client has taken them.
    held_value_ = stream_adler32(held_count_ == 0 ? value_ : held_value_, data, n);
    held_[held_count_++] = Piece{data, n};
    return held_count_ < kHeldPieces || flush();
}

bool SummedOutput::release(const char* data, size_t n) {
    const auto at = [](const char* p) { return reinterpret_cast<uintptr_t>(p); };
    for (int i = 0; i < held_count_; ++i)
        if (at(held_[i].data) < at(data) + n && at(data) < at(held_[i].data) + held_[i].size) return flush();
    return !failed_;
}

bool SummedOutput::flush() {
    const int count = held_count_;
    held_count_ = 0;
    return count == 0 ? !failed_ : write(held_, count, true);
}

bool SummedOutput::write(const Piece* pieces, int count, bool summed) {
    if (failed_) return false;
    size_t total = 0;
    size_t taken = 0;
    errno = 0;
    const int fd = fileno(f_);
    if (fd < 0) {
        for (int i = 0; i < count && taken == total; ++i) {
            total += pieces[i].size;
            taken += std::fwrite(pieces[i].data, 1, pieces[i].size, f_);
        }
    } else if (__fpending(f_) == 0 || std::fflush(f_) == 0) {
        // Whatever the stream itself still buffers went first.
        iovec iov[kHeldPieces];
        for (int i = 0; i < count; ++i) {
            iov[i] = iovec{const_cast<char*>(pieces[i].data), pieces[i].size};
            total += pieces[i].size;
        }
        taken = ktpd_writev_all(fd, iov, count);
    } else {
        for (int i = 0; i < count; ++i) total += pieces[i].size;
    }
    sent_ += taken;
    if (taken == total && summed) {
        value_ = held_value_;
        return true;
    }
    // Only what the client took is in the sum.
    size_t left = taken;
    for (int i = 0; i < count && left > 0; ++i) {
        const size_t m = std::min(pieces[i].size, left);
        value_ = stream_adler32(value_, pieces[i].data, m);
        left -= m;
    }
    if (taken == total) return true;
    failed_ = true;
    error_ = errno != 0 ? errno : EIO;
    return false;
}
