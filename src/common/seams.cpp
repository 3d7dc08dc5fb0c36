/*
 * Gives the program replaceable sources for time, sleeping and system messages. One mutex guards
 * the installed hooks; callers copy them under the lock and run the copy after releasing it, so a
 * hook may call back into these functions without deadlock. An unset hook falls through to the
 * system's own clock, sleep or syslog. The setters hand back what they displaced, which lets
 * FakeClock put the earlier hooks back when it ends.
 */
#include "seams.hpp"

#include <syslog.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

namespace kx {
namespace {

std::mutex g_mutex;
ClockHooks g_clock;
SyslogSink g_syslog;

ClockHooks clock_copy() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_clock;
}

}  // namespace

std::int64_t clock_now() {
    auto hooks = clock_copy();
    if (hooks.now) return hooks.now();
    return static_cast<std::int64_t>(::time(nullptr));
}

std::int64_t clock_monotonic_ms() {
    auto hooks = clock_copy();
    if (hooks.monotonic_ms) return hooks.monotonic_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleep_ms(std::int64_t ms) {
    auto hooks = clock_copy();
    if (hooks.sleep_ms) {
        hooks.sleep_ms(ms);
        return;
    }
    if (ms <= 0) return;
    // Splits into whole seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns, keeping the
    // second field below one second as nanosleep requires.
    struct timespec req {
        static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)
    };
    // A signal can end nanosleep early; the loop then sleeps only for the time left over.
    struct timespec rem {};
    while (::nanosleep(&req, &rem) == -1 && errno == EINTR) req = rem;
}

ClockHooks set_clock_hooks(ClockHooks hooks) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ClockHooks previous = std::move(g_clock);
    g_clock = std::move(hooks);
    return previous;
}

struct FakeClock::State {
    std::atomic<std::int64_t> epoch_ms;
    std::atomic<std::int64_t> mono_ms{1000};
    std::atomic<std::int64_t> slept{0};
};

FakeClock::FakeClock(std::int64_t start_epoch) : state_(new State) {
    state_->epoch_ms = start_epoch * 1000;
    State* s = state_;
    ClockHooks hooks;
    hooks.now = [s] { return s->epoch_ms.load() / 1000; };
    hooks.monotonic_ms = [s] { return s->mono_ms.load(); };
    hooks.sleep_ms = [s](std::int64_t ms) {
        // A negative sleep counts as zero, so sleeping cannot turn the fake clocks back.
        if (ms < 0) ms = 0;
        s->epoch_ms += ms;
        s->mono_ms += ms;
        s->slept += ms;
    };
    previous_ = set_clock_hooks(std::move(hooks));
}

FakeClock::~FakeClock() {
    // The installed hooks point into state_, so they are taken out before it is deleted.
    set_clock_hooks(std::move(previous_));
    delete state_;
}

void FakeClock::advance_ms(std::int64_t ms) {
    state_->epoch_ms += ms;
    state_->mono_ms += ms;
}

std::int64_t FakeClock::slept_ms() const { return state_->slept.load(); }

void syslog_send(int priority, const std::string& ident, const std::string& text) {
    SyslogSink sink;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        sink = g_syslog;
    }
    if (sink) {
        sink(priority, ident, text);
        return;
    }
    ::openlog(ident.c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
    ::syslog(priority, "%s", text.c_str());
    ::closelog();
}

SyslogSink set_syslog_sink(SyslogSink sink) {
    std::lock_guard<std::mutex> lock(g_mutex);
    SyslogSink previous = std::move(g_syslog);
    g_syslog = std::move(sink);
    return previous;
}

}  // namespace kx
