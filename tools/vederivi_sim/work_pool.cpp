/*
 * Shares out the calls of a job among the pool's threads and its caller. A job sits in jobs_ while
 * it has indices left; the threads sleep on wake_, take the front job through work_on and sleep
 * again when the queue is empty. run queues a job from its own stack and works on it too, while
 * start leaves it to the threads and wait collects it. A queued job's counters change under
 * mutex_, which is released around the calls of fn.
 */
#include "work_pool.hpp"

#include <algorithm>

namespace vederivi_sim {

WorkPool::WorkPool(unsigned threads) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { thread_main(); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void WorkPool::work_on(Job& job, std::unique_lock<std::mutex>& lock) {
    ++job.users;
    // Indices are handed out a few at a time: fewer trips through the lock, and still
    // an even share when the calls differ in cost.
    const std::size_t step = std::max<std::size_t>(1, job.n / (8 * (threads_.size() + 1)));
    // With 7 threads and n = 1000 the step is 1000 / 64 = 15 indices.
    while (job.next < job.n) {
        const std::size_t from = job.next;
        const std::size_t to = std::min(job.n, from + step);
        job.next = to;
        // Taken off the queue with its last index, though calls may still be running.
        if (job.next == job.n) std::erase(jobs_, &job);
        lock.unlock();
        for (std::size_t i = from; i < to; ++i) (*job.fn)(i);
        lock.lock();
        job.done += to - from;
    }
    --job.users;
    // The job may lie on the waiter's stack: users must reach 0 so that no thread touches it after
    // the waiter leaves.
    if (job.done == job.n && job.users == 0) finished_.notify_all();
}

void WorkPool::thread_main() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        work_on(*jobs_.front(), lock);
    }
}

std::unique_ptr<WorkPool::Started> WorkPool::start(std::size_t n, std::function<void(std::size_t)> fn) {
    auto started = std::make_unique<Started>();
    started->fn = std::move(fn);
    started->job.n = n;
    started->job.fn = &started->fn;
    if (n == 0 || threads_.empty()) {
        for (std::size_t i = 0; i < n; ++i) started->fn(i);
        started->job.next = started->job.done = n;
        return started;
    }
    std::lock_guard lock(mutex_);
    jobs_.push_back(&started->job);
    wake_.notify_all();
    return started;
}

void WorkPool::wait(Started& started) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return started.job.done == started.job.n && started.job.users == 0; });
}

void WorkPool::run(std::size_t n, const std::function<void(std::size_t)>& fn) {
    if (n == 0) return;
    if (n == 1 || threads_.empty()) {
        for (std::size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    Job job;
    job.n = n;
    job.fn = &fn;
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    wake_.notify_all();
    work_on(job, lock);
    finished_.wait(lock, [&] { return job.done == job.n && job.users == 0; });
}

}  // namespace vederivi_sim
