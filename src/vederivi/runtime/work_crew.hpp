// Helper threads kept for the life of the process, for work that is split into a few
// parts per call (the payload digests and compression of every frame). Starting threads
// for each frame cost a thread start per part and frame; on a busy host each new thread
// also waits its turn behind the whole run queue, while a kept one is only woken.
#pragma once

#include <cstdint>

#include "vederivi/osclt_runtime.h"

namespace osclt_crew {

// Runs work(args[i]) for every i below count and returns once all have returned. The
// caller's thread takes parts too, so the call never waits for a helper that is not
// there: helpers that cannot be started leave their parts to the caller. Parts must not
// call run_all themselves. Up to kMaxHelpers helpers are started, as many as the largest
// count so far asks for (less one, the caller's part); they block every signal.
void run_all(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_FUNCTION work, void* const* args,
             std::uint32_t count);

constexpr std::uint32_t kMaxHelpers = 16;

// Parts started on the helpers alone, for work that goes on while the starting thread does
// something else (a payload's digests while the next request is out). wait() takes the
// parts no helper has taken yet and returns once every part has returned; the destructor
// waits too, so the parts' memory stays until they are done. Parts must not call run_all
// or start themselves.
struct Batch;
class Started {
  public:
    Started() = default;
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    ~Started() { wait(); }
    void start(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTHREAD_FUNCTION work, void* const* args,
               std::uint32_t count);
    void wait();

  private:
    Batch* batch_ = nullptr;
};

}  // namespace osclt_crew
