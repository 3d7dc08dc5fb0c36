// The kept helper threads that split a frame's digests and compression: every part runs
// exactly once per call, whoever calls, helpers are started once and then only woken,
// they block every signal, and without helpers the caller does all the parts itself.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "runtime/work_crew.hpp"
#include "vederivi/osclt_services.h"

namespace {

struct Part {
    std::atomic<int> runs{0};
    pthread_t caller{};
    std::atomic<bool> foreign_unmasked{false};  // ran on a helper whose mask lets SIGINT in
};

void* run_part(void* p) {
    auto* part = static_cast<Part*>(p);
    if (!pthread_equal(pthread_self(), part->caller)) {
        sigset_t now;
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        if (!sigismember(&now, SIGINT)) part->foreign_unmasked = true;
    }
    part->runs.fetch_add(1);
    return nullptr;
}

std::atomic<int> g_starts{0};
int count_start() {
    ++g_starts;
    return 0;
}
int refuse_start() { return EAGAIN; }
void drop_line(int, const char*) {}

// Runs `calls` calls of `width` parts on this thread; true when each part ran once a call.
bool run_calls(int calls, std::uint32_t width) {
    for (int c = 0; c < calls; ++c) {
        std::vector<Part> parts(width);
        std::vector<void*> args;
        for (auto& p : parts) {
            p.caller = pthread_self();
            args.push_back(&p);
        }
        osclt_crew::run_all(nullptr, run_part, args.data(), width);
        for (auto& p : parts)
            if (p.runs != 1 || p.foreign_unmasked) return false;
    }
    return true;
}

}  // namespace

TEST(WorkCrew, EveryPartOnceFromConcurrentCallersWithHelpersStartedOnce) {
    g_starts = 0;
    const auto previous = osCltThr_SetCreateThreadHook(count_start);
    // Two callers at once, with widths up to the most helpers kept and past it.
    const std::vector<std::uint32_t> widths = {0, 1, 2, 5, 8, osclt_crew::kMaxHelpers + 1, 3};
    std::atomic<bool> ok_other{true};
    std::thread other([&] {
        for (std::uint32_t w : widths)
            if (!run_calls(40, w)) ok_other = false;
    });
    bool ok = true;
    for (std::uint32_t w : widths) ok = run_calls(40, w) && ok;
    other.join();
    osCltThr_SetCreateThreadHook(previous);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(ok_other);
    // 560 calls started no more threads than the helpers kept (fewer when an earlier test
    // of this process started some).
    EXPECT_LE(g_starts.load(), static_cast<int>(osclt_crew::kMaxHelpers));
}

TEST(WorkCrew, WithoutHelpersTheCallerRunsEveryPart) {
    // In a child of fork, which starts a crew of its own, with every thread start refused.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        osCltTbl_SetSyslogSink(drop_line);  // the refused starts' error lines
        osCltThr_SetCreateThreadHook(refuse_start);
        const bool ok = run_calls(5, 6) && run_calls(2, 1);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
