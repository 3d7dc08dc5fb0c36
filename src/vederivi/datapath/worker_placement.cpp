// Starting a worker on the CPU of the thread that waits for it next.
#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "chunker_private.hpp"

namespace {

// Gives the calling thread the CPU set it had. Should the set have lost every CPU meanwhile
// (a cpuset shrunk), the thread takes whatever CPUs it may use rather than staying on one.
void restore_cpus(const cpu_set_t& cpus) {
    if (pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus) == 0) return;
    cpu_set_t any;
    std::memset(&any, 0xFF, sizeof any);
    pthread_setaffinity_np(pthread_self(), sizeof any, &any);
}

}  // namespace

namespace chk {

// The starter waits for the worker next, so its CPU is about to be free and holds the bytes
// just copied in its caches; left to fork placement, the new thread first waits for an idle
// CPU to wake, or queues behind another CPU's running task for a whole time slice, many
// times a short worker's own time.
std::int32_t start_near_caller(const OSCLTTBL_sLogContextType* log, OSCLTTHREAD_HANDLE* handle,
                               OSCLTTHREAD_FUNCTION body, void* arg, WorkerPlacement* placement) {
    const pthread_t self = pthread_self();
    const int cpu = sched_getcpu();
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    bool placed = cpu >= 0 && cpu < CPU_SETSIZE && pthread_getaffinity_np(self, sizeof cpus, &cpus) == 0 &&
                  CPU_ISSET(cpu, &cpus) && CPU_COUNT(&cpus) > 1;
    if (placed) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        placed = pthread_setaffinity_np(self, sizeof one, &one) == 0;
    }
    // Set before the start: the worker may have run, and released its argument, by the
    // time the call returns.
    placement->Placed = placed;
    placement->CallerCpus = cpus;
    const std::int32_t rc = osCltThr_CreateThread(log, handle, 0, body, arg);
    if (placed) restore_cpus(cpus);
    return rc;
}

void take_back_cpus(const WorkerPlacement& placement) {
    if (placement.Placed) restore_cpus(placement.CallerCpus);
}

}  // namespace chk
