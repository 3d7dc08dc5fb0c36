// Test seams of the common runtime: one clock/sleep hook and one syslog sink.
// Production code calls these instead of time()/sleep()/syslog() wherever a wait
// or a system message must be observable or skippable in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kx {

// Seconds since the epoch as the process sees them (time(nullptr) unless replaced).
std::int64_t clock_now();
// Milliseconds of a monotonic clock (steady_clock unless replaced).
std::int64_t clock_monotonic_ms();
// Sleeps for the given milliseconds (nanosleep unless replaced).
void sleep_ms(std::int64_t ms);
inline void sleep_s(std::int64_t s) { sleep_ms(s * 1000); }

struct ClockHooks {
    std::function<std::int64_t()> now;            // replaces clock_now
    std::function<std::int64_t()> monotonic_ms;   // replaces clock_monotonic_ms
    std::function<void(std::int64_t)> sleep_ms;   // replaces sleep_ms
};
// Installs hooks; empty members keep the real behaviour. Returns the previous hooks.
ClockHooks set_clock_hooks(ClockHooks hooks);

// A fake clock for tests: sleeping advances both clocks at once, without waiting.
class FakeClock {
public:
    explicit FakeClock(std::int64_t start_epoch = 1700000000);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    void advance_ms(std::int64_t ms);
    std::int64_t slept_ms() const;

private:
    struct State;
    State* state_;
    ClockHooks previous_;
};

// Syslog sink: priority as for syslog(3), ident and the message text.
using SyslogSink = std::function<void(int priority, const std::string& ident, const std::string& text)>;
// Sends one message to the sink (openlog/syslog/closelog unless replaced).
void syslog_send(int priority, const std::string& ident, const std::string& text);
// Replaces the sink; an empty function restores the real syslog. Returns the previous sink.
SyslogSink set_syslog_sink(SyslogSink sink);

}  // namespace kx
