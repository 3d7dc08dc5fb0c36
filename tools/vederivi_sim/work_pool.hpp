// A few threads that share out the per-chunk work of large requests (expanding, checking,
// copying), so one connection's section is not bound to one core. Any number of callers
// may run jobs at once; each caller works on its own job too.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vederivi_sim {

class WorkPool {
  public:
    explicit WorkPool(unsigned threads);
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;
    ~WorkPool();

    // Calls fn(i) for every i below n, on the pool's threads and the caller's, and
    // returns once all calls have returned. fn must not throw.
    void run(std::size_t n, const std::function<void(std::size_t)>& fn);

    struct Job {
        std::size_t n = 0;
        std::size_t next = 0;   // next index to hand out (under mutex_)
        std::size_t users = 0;  // threads working on it (under mutex_)
        std::size_t done = 0;   // finished calls (under mutex_)
        const std::function<void(std::size_t)>* fn = nullptr;
    };
    // A job the caller does not work on: started, then waited for.
    struct Started {
        Job job;
        std::function<void(std::size_t)> fn;
    };
    // Starts the calls of run on the pool's threads alone and returns at once (without
    // threads, after the calls); wait() must be called before the result goes.
    std::unique_ptr<Started> start(std::size_t n, std::function<void(std::size_t)> fn);
    void wait(Started& started);

  private:
    // Takes indices of `job` until none is left; called and returns with `lock` held.
    void work_on(Job& job, std::unique_lock<std::mutex>& lock);
    void thread_main();

    std::mutex mutex_;
    std::condition_variable wake_;      // work queued, or stopping
    std::condition_variable finished_;  // a job's last call returned
    std::deque<Job*> jobs_;             // jobs with indices left
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vederivi_sim
