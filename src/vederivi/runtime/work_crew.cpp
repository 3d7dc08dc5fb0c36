#include "work_crew.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>

namespace osclt_crew {

// The parts of one run_all call (on the caller's stack) or of one Started (on the heap),
// kept until all are done.
struct Batch {
    OSCLTTHREAD_FUNCTION work;
    void* const* args;
    std::uint32_t count;
    std::uint32_t next = 0;  // the next part to hand out (under Crew::mutex)
    std::uint32_t done = 0;  // parts finished (under Crew::mutex)
};

namespace {

struct Crew {
    std::mutex mutex;
    std::condition_variable wake;      // a batch with parts left was queued
    std::condition_variable finished;  // a batch's last part is done
    std::deque<Batch*> queue;          // batches with parts left to hand out, oldest first
    std::mutex grow;                   // taken while helpers are started
    std::uint32_t helpers = 0;         // started (under grow)
    bool refused = false;              // a start failed: no more are tried (under grow)
    pid_t pid = 0;                     // the process the helpers run in
};

std::mutex g_made;
Crew* g_crew = nullptr;  // never freed: helpers wait on it until the process ends

// Takes the next part of the oldest batch; lock holds Crew::mutex. The batch leaves the
// queue with its last part.
Batch* take_part(Crew& c, Batch* b, std::uint32_t* index) {
    *index = b->next++;
    if (b->next == b->count) c.queue.erase(std::find(c.queue.begin(), c.queue.end(), b));
    return b;
}

void finish_part(Crew& c, Batch* b) {
    if (++b->done == b->count) c.finished.notify_all();
}

void* helper_main(void* p) {
    Crew& c = *static_cast<Crew*>(p);
    std::unique_lock<std::mutex> lock(c.mutex);
    for (;;) {
        c.wake.wait(lock, [&c] { return !c.queue.empty(); });
        std::uint32_t i = 0;
        Batch* b = take_part(c, c.queue.front(), &i);
        lock.unlock();
        b->work(b->args[i]);
        lock.lock();
        finish_part(c, b);
    }
    return nullptr;
}

Crew& crew() {
    std::lock_guard<std::mutex> lock(g_made);
    // A child of fork has none of its parent's helpers: it starts a crew of its own.
    if (g_crew == nullptr || g_crew->pid != getpid()) {
        g_crew = new Crew;
        g_crew->pid = getpid();
    }
    return *g_crew;
}

void start_helpers(const OSCLTTBL_sLogContextType* pLogContext, Crew& c, std::uint32_t wanted) {
    std::lock_guard<std::mutex> lock(c.grow);
    if (c.refused) return;
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    // Helpers inherit a mask that blocks every signal, so the process's handlers keep
    // running on the threads that expect them.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    while (c.helpers < wanted) {
        OSCLTTHREAD_HANDLE handle{};
        if (osCltThr_CreateThread(pLogContext, &handle, 0, helper_main, &c) != 0) {
            c.refused = true;
            break;
        }
        pthread_detach(handle);
        ++c.helpers;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The caller works too, until no part of b is left to hand out; then it waits for the
// parts that helpers still run. lock holds Crew::mutex.
void join(Crew& c, Batch& b, std::unique_lock<std::mutex>& lock) {
    while (b.next < b.count) {
        std::uint32_t i = 0;
        take_part(c, &b, &i);
        lock.unlock();
        b.work(b.args[i]);
        lock.lock();
        finish_part(c, &b);
    }
    c.finished.wait(lock, [&b] { return b.done == b.count; });
}

}  // namespace

void run_all(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_FUNCTION work, void* const* args,
             std::uint32_t count) {
    if (count == 0) return;
    if (count == 1) {
        work(args[0]);
        return;
    }
    Crew& c = crew();
    start_helpers(pLogContext, c, std::min(count - 1, kMaxHelpers));
    Batch b{work, args, count};
    std::unique_lock<std::mutex> lock(c.mutex);
    c.queue.push_back(&b);
    c.wake.notify_all();
    join(c, b, lock);
}

void Started::start(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_FUNCTION work, void* const* args,
                    std::uint32_t count) {
    wait();
    if (count == 0) return;
    Crew& c = crew();
    start_helpers(pLogContext, c, std::min(count, kMaxHelpers));
    batch_ = new Batch{work, args, count};
    std::lock_guard<std::mutex> lock(c.mutex);
    c.queue.push_back(batch_);
    c.wake.notify_all();
}

void Started::wait() {
    if (batch_ == nullptr) return;
    Crew& c = crew();
    {
        std::unique_lock<std::mutex> lock(c.mutex);
        join(c, *batch_, lock);
    }
    delete batch_;
    batch_ = nullptr;
}

}  // namespace osclt_crew
