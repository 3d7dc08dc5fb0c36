// Skip workers kept for the reads of a data session: each member's worker is started at
// its first skip and handed every later one, so a piece costs a wake-up instead of a
// thread start (a new thread waits its turn behind the whole run queue on a busy host).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "teaming_private.hpp"

namespace osclt_team {

class SkipCrew {
  public:
    explicit SkipCrew(const OSCLTTBL_sLogContextType* pLogContext) : log_(pLogContext) {}
    // The log of the calls that follow (a session's crew serves its calls one at a time).
    void set_log(const OSCLTTBL_sLogContextType* pLogContext) { log_ = pLogContext; }
    // Waits for skips still running (a failure of theirs is only logged, as on the way out
    // of a read), then stops the workers.
    ~SkipCrew();
    SkipCrew(const SkipCrew&) = delete;
    SkipCrew& operator=(const SkipCrew&) = delete;

    // As the spawner: clears every TransportErrors entry, then runs worker(args[i]) on member
    // i's worker for every non-null args[i] without waiting. A worker that cannot be started
    // fails the whole start with -1000 and no skip handed out.
    std::int32_t start(OSCLTTHREAD_FUNCTION worker, void* const* args, std::int32_t* const* errorCodes,
                       std::int32_t* transportErrors);
    bool pending() const { return started_ != 0; }
    // As the joiner: waits for the skips of the last start, copies each one's status to
    // its TransportErrors entry and returns their merged status.
    std::int32_t join();

  private:
    struct Slot {
        OSCLTTHREAD_HANDLE thread{};
        bool running = false;   // thread started
        void* job = nullptr;    // handed, not yet taken back (under mutex_)
        std::condition_variable work;  // a job handed to this worker, or stopping
        SkipCrew* crew = nullptr;
        std::uint32_t index = 0;
    };
    static void* main(void* p);

    const OSCLTTBL_sLogContextType* log_;
    std::mutex mutex_;
    std::condition_variable done_;
    OSCLTTHREAD_FUNCTION worker_ = nullptr;
    std::uint32_t busy_ = 0;  // jobs handed and not finished (under mutex_)
    bool stopping_ = false;
    std::uint64_t started_ = 0;  // members of the last start, until joined
    std::int32_t* const* errorCodes_ = nullptr;
    std::int32_t* transportErrors_ = nullptr;
    Slot slots_[kMembers];
};

// The session's crew, made at its first read and kept until end_session_skip_crew; nullptr
// when it cannot be made (the caller then uses a crew of its own).
SkipCrew* session_skip_crew(OSCLTTEAM_sClientTeamingDataContextType* ctx);
// Stops the session's crew, if it has one; called by the close, between calls.
void end_session_skip_crew(OSCLTTEAM_sClientTeamingDataContextType* ctx);

}  // namespace osclt_team
