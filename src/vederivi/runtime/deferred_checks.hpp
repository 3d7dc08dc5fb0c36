// Checks of received replies that a lower layer may leave to its caller: while a Scope is
// open on a thread, the data port hands the payload digests of a large byte read to the
// scope's Checks instead of waiting for them, so the caller can send its next request
// while they are worked out. The caller finishes them, on the same thread, before it lets
// anyone see the bytes they cover.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace osclt_defer {

class Check {
  public:
    virtual ~Check() = default;  // waits for the work still running, and acts on nothing
    // Waits for the work, validates, and on a mismatch runs the failure handling that the
    // synchronous check would have run; 0 or the status the read would have returned.
    virtual std::int32_t finish() = 0;
};

class Checks {
  public:
    void add(std::unique_ptr<Check> check) { pending_.push_back(std::move(check)); }
    bool empty() const { return pending_.empty(); }
    // Finishes every check in order; after a failure the rest are dropped unfinished.
    std::int32_t finish() {
        std::int32_t status = 0;
        for (auto& c : pending_)
            if (status == 0) status = c->finish();
        pending_.clear();
        return status;
    }
    // Waits for the work still running and acts on nothing (the bytes are not used).
    void drop() { pending_.clear(); }

  private:
    std::vector<std::unique_ptr<Check>> pending_;
};

// The checks left on this thread go into `into` until the scope closes.
class Scope {
  public:
    explicit Scope(Checks* into);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

  private:
    Checks* before_;
};

// The checks of the scope open on this thread, or null: then every check runs at once.
Checks* current();

}  // namespace osclt_defer
