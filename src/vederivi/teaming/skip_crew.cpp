/*
 * Runs one job per member on threads that stay alive between reads, and gathers their statuses.
 * start puts each job in its member's slot under the mutex and wakes that worker; main runs it and
 * counts busy_ down; join waits for busy_ to reach 0, then reads the statuses through the pointers
 * given to start. Those pointer arrays must therefore stay valid until join, and a second start is
 * refused while started_ is still set. The session functions keep one crew in the data context for
 * reuse.
 */
#include "skip_crew.hpp"

#include <new>

#include "vederivi/osclt_services.h"

namespace {
constexpr const char* kSrc = "skip_crew.cpp";
}

namespace osclt_team {

void* SkipCrew::main(void* p) {
    auto* slot = static_cast<Slot*>(p);
    SkipCrew& crew = *slot->crew;
    std::unique_lock lock(crew.mutex_);
    for (;;) {
        slot->work.wait(lock, [&] { return crew.stopping_ || slot->job != nullptr; });
        // The wait also ends for stopping_, but the job is what decides, so a job already handed
        // over is run before the worker exits.
        if (slot->job == nullptr) return nullptr;
        void* job = slot->job;
        const OSCLTTHREAD_FUNCTION worker = crew.worker_;
        // The job runs unlocked so that the workers overlap. Its slot is cleared afterwards under
        // the lock, or the next wait would return at once and run it again.
        lock.unlock();
        worker(job);
        lock.lock();
        slot->job = nullptr;
        if (--crew.busy_ == 0) crew.done_.notify_all();
    }
}

SkipCrew::~SkipCrew() {
    if (pending()) {
        const std::int32_t rc = join();
        if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_ERROR(log_, "Failed to join skips in 'out' code, error %d.", rc);
    }
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
        stopping_ = true;
    }
    for (Slot& slot : slots_) slot.work.notify_one();
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!slots_[i].running) continue;
        const std::int32_t rc = osCltThr_JoinThread(log_, slots_[i].thread);
        if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_ERROR(log_, "Unable to join thread for index %u, error %d.", i, rc);
    }
}

std::int32_t SkipCrew::start(OSCLTTHREAD_FUNCTION worker, void* const* args, std::int32_t* const* errorCodes,
                             std::int32_t* transportErrors) {
    if (worker == nullptr || args == nullptr || errorCodes == nullptr || transportErrors == nullptr || started_ != 0) {
        TEAM_LOG_FAIL(log_, OSCLT_ERR_INTERNAL_ERROR);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    for (std::uint32_t i = 0; i < kMembers; ++i) transportErrors[i] = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (args[i] == nullptr || slots_[i].running) continue;
        slots_[i].crew = this;
        slots_[i].index = i;
        // Missing threads are all started before any job is handed out, so a failure here leaves
        // no job behind. Threads that did start keep waiting and are reused by a later start.
        const std::int32_t rc = osCltThr_CreateThread(log_, &slots_[i].thread, 0, main, &slots_[i]);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log_, "Unable to start thread for index %u, error %d.", i, rc);
            TEAM_LOG_FAIL(log_, OSCLT_ERR_INTERNAL_ERROR);
            return OSCLT_ERR_INTERNAL_ERROR;
        }
        slots_[i].running = true;
    }
    {
        std::lock_guard lock(mutex_);
        worker_ = worker;
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            if (args[i] == nullptr) continue;
            slots_[i].job = args[i];
            // Jobs for members 0 and 2 give started_ 0b101 and busy_ 2.
            started_ |= std::uint64_t{1} << i;
            ++busy_;
        }
    }
    errorCodes_ = errorCodes;
    transportErrors_ = transportErrors;
    // Only the members handed a skip are woken.
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if ((started_ >> i & 1) != 0) slots_[i].work.notify_one();
    return OSCLT_ERR_SUCCESS;
}

std::int32_t SkipCrew::join() {
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
    }
    const std::uint64_t joined = started_;
    // Cleared before the merge, so a failed merge does not block the next start.
    started_ = 0;
    if (joined == 0) return OSCLT_ERR_SUCCESS;
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if ((joined >> i & 1) != 0) transportErrors_[i] = *errorCodes_[i];
    std::int32_t merged = OSCLT_ERR_SUCCESS;
    const std::int32_t rc = osCltTeamPrv_MergeErrorNumViaPointers(log_, joined, errorCodes_, &merged);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log_, "osCltTeamPrv_MergeErrorNumViaPointers returned error %d.", rc);
        TEAM_LOG_FAIL(log_, rc);
        return rc;
    }
    if (merged != OSCLT_ERR_SUCCESS) TEAM_LOG_ERROR(log_, "Got merged error %d from the threads.", merged);
    return merged;
}

SkipCrew* session_skip_crew(OSCLTTEAM_sClientTeamingDataContextType* ctx) {
    if (ctx->pSkipCrew == nullptr) ctx->pSkipCrew = new (std::nothrow) SkipCrew(&ctx->LogContext);
    if (ctx->pSkipCrew != nullptr) ctx->pSkipCrew->set_log(&ctx->LogContext);
    return ctx->pSkipCrew;
}

void end_session_skip_crew(OSCLTTEAM_sClientTeamingDataContextType* ctx) {
    delete ctx->pSkipCrew;
    ctx->pSkipCrew = nullptr;
}

}  // namespace osclt_team
