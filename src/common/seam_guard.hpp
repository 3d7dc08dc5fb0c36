// For tests: installs a stand-in through a seam's setter (which returns what was
// installed before) and puts the previous one back when the guard goes.
//   kx::SeamGuard<DsVmqCalls> vmq(ds_set_vmq_calls, fake_calls);
#pragma once

#include <functional>
#include <utility>

namespace kx {

template <class T>
class SeamGuard {
public:
    template <class Setter>
    SeamGuard(Setter set, T stand_in)
        : restore_([set](T v) { set(std::move(v)); }), previous_(set(std::move(stand_in))) {}
    ~SeamGuard() { restore_(std::move(previous_)); }
    SeamGuard(const SeamGuard&) = delete;
    SeamGuard& operator=(const SeamGuard&) = delete;

private:
    std::function<void(T)> restore_;
    T previous_;
};

}  // namespace kx
