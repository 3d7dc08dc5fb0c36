// Fan-out threads, their merged results, the thread-start hook, the sync wrappers and
// signal masking.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime_log_capture.hpp"
#include "vederivi/osclt_services.h"

namespace {

// Exercises the osCltThr_ calls with real pthreads, then the signal-mask and elapsed-time helpers.
// FanOut owns parallel arrays and hands their pointers to the spawner; each worker stores its
// slot's result through resultOut and then sets done, after which the call copies the codes into
// transport and returns one merged status. Starting can be made to fail through a hook that
// CreateHookGuard installs and later restores. Most tests compare the returned status with the
// lines gathered by RuntimeLogCapture, so the text and order of log messages matter as much as the
// codes.
struct Slot {
    std::int32_t result = 0;
    // Points into FanOut::codes, so the slot must not outlive the FanOut that set it.
    std::int32_t* resultOut = nullptr;
    std::atomic<bool> done{false};
    // Stays 0 if the worker never ran or could not read its own attributes.
    std::size_t stackSize = 0;
    int delayMs = 0;
};

// Measures the stack from inside the running thread, so the tests see what the thread really got
// instead of what was asked for.
void* worker(void* arg) {
    auto* slot = static_cast<Slot*>(arg);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &slot->stackSize);
        // pthread_getattr_np may allocate memory inside attr, so it is destroyed, but only after a
        // successful call has initialised it.
        pthread_attr_destroy(&attr);
    }
    // The sleep comes before the result and the flag, so a caller that returns without joining
    // would find done still false.
    if (slot->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slot->delayMs));
    *slot->resultOut = slot->result;
    // Set last: a reader that sees true also sees the result cell and the stack size written
    // before it.
    slot->done = true;
    return nullptr;
}

// n slots, each worker reporting its slot's result into its own cell.
struct FanOut {
    // The start values are markers: 12345 and -77 differ from every result used in these tests, so
    // a cell nobody wrote is recognisable. The cell transport[n] lies past the slots and shows
    // whether the library writes beyond the count it was given.
    explicit FanOut(std::size_t n) : slots(n), codes(n, 12345), codePtrs(n), args(n), transport(n + 1, -77) {
        for (std::size_t i = 0; i < n; ++i) {
            slots[i].resultOut = &codes[i];
            codePtrs[i] = &codes[i];
            args[i] = &slots[i];
        }
    }
    // The arrays are read at the time of the call, so a test may blank entries of args or change
    // results after construction. A stack of 0 asks for the library's default size.
    std::int32_t run(const OSCLTTBL_sLogContextType* ctx, std::size_t stack = 0) {
        return osCltThr_SpawnerJoiner(ctx, worker, static_cast<std::uint32_t>(slots.size()), stack,
                                      args.data(), codePtrs.data(), transport.data());
    }
    // Slot holds an atomic and cannot be copied or moved, so the vector gets its full size at
    // construction and cannot grow. That also keeps the addresses in args valid.
    std::vector<Slot> slots;
    std::vector<std::int32_t> codes;
    std::vector<std::int32_t*> codePtrs;
    std::vector<void*> args;
    std::vector<std::int32_t> transport;
};

// The second and third cases hold the same two codes in opposite order and both merge to -3100, so
// a code's badness decides first and the position matters just for ties.
TEST(VederiviThreads, MergedResultIsTheWorstWithTiesKeepingTheLowerSlot) {
    struct Case {
        std::vector<std::int32_t> results;
        std::int32_t merged;
    };
    const Case cases[] = {
        {{0, -3207, -1404}, -1404},
        {{-3207, -3100}, -3100},
        {{-3100, -3207}, -3100},
        {{-3101, -3210}, -3101},  // equal badness 2: the lower slot wins
        {{-1404, -3209}, -1404},  // equal badness 3
        {{0, 0, 0}, 0},
        {{-3207, 0}, -3207},
    };
    RuntimeLogCapture log;
    for (const auto& c : cases) {
        FanOut f(c.results.size());
        for (std::size_t i = 0; i < c.results.size(); ++i) f.slots[i].result = c.results[i];
        EXPECT_EQ(f.run(log.ctx()), c.merged) << ::testing::PrintToString(c.results);
        // Merging must not disturb the single results: each slot's own code comes back in its own
        // cell.
        for (std::size_t i = 0; i < c.results.size(); ++i) EXPECT_EQ(f.transport[i], c.results[i]);
        EXPECT_EQ(f.transport[c.results.size()], -77);  // nothing past the slots is touched
    }
}

TEST(VederiviThreads, SixtyFourSlotsRunAndSixtyFiveAreRefusedBeforeAnyStart) {
    RuntimeLogCapture log;
    FanOut ok(64);
    // Just the last slot fails, so the merged -3207 proves that slot 63 is both started and read.
    for (std::size_t i = 0; i < 64; ++i) ok.slots[i].result = i == 63 ? -3207 : 0;
    EXPECT_EQ(ok.run(log.ctx()), -3207);
    EXPECT_TRUE(std::all_of(ok.slots.begin(), ok.slots.end(), [](const Slot& s) { return s.done.load(); }));

    FanOut tooMany(65);
    EXPECT_EQ(tooMany.run(log.ctx()), -1000);
    EXPECT_TRUE(std::none_of(tooMany.slots.begin(), tooMany.slots.end(),
                             [](const Slot& s) { return s.done.load(); }));
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "numThreads is 65"), lines.end());

    // The spawner alone leaves no context behind on refusal.
    OSCLTTHREAD_sSpawnerJoinerContextType stale{};
    // Starts out non-null on purpose; the null check below then proves that the refusal itself
    // reset the pointer.
    OSCLTTHREAD_sSpawnerJoinerContextType* sj = &stale;
    EXPECT_EQ(osCltThr_Spawner(log.ctx(), worker, 65, 0, tooMany.args.data(), tooMany.codePtrs.data(),
                               tooMany.transport.data(), &sj),
              -1000);
    EXPECT_EQ(sj, nullptr);
}

TEST(VederiviThreads, NullSlotsGetNoThreadAndStayZero) {
    RuntimeLogCapture log;
    FanOut f(4);
    f.slots[0].result = -3100;
    f.slots[2].result = -1404;
    f.args[1] = nullptr;
    f.args[2] = nullptr;  // its result would be the worst, but it never runs
    // Slot 0 gives -3100 and slot 3 gives 0. Had slot 2 run, its -1404 would have won the merge.
    EXPECT_EQ(f.run(log.ctx()), -3100);
    EXPECT_EQ(f.transport[1], 0);
    EXPECT_EQ(f.transport[2], 0);
    EXPECT_FALSE(f.slots[2].done);

    // With every argument null no thread starts, yet the spawner succeeds and hands out a context
    // that still has to be joined.
    FanOut none(3);
    std::fill(none.args.begin(), none.args.end(), nullptr);
    OSCLTTHREAD_sSpawnerJoinerContextType* sj = nullptr;
    ASSERT_EQ(osCltThr_Spawner(log.ctx(), worker, 3, 0, none.args.data(), none.codePtrs.data(),
                               none.transport.data(), &sj),
              0);
    EXPECT_EQ(none.transport[0], 0);  // cleared by the spawner
    // The joiner takes the address of the context pointer and sets it to null, which is what lets
    // the second join be recognised and refused.
    EXPECT_EQ(osCltThr_Joiner(log.ctx(), &sj), 0);
    EXPECT_EQ(sj, nullptr);
    EXPECT_EQ(osCltThr_Joiner(log.ctx(), &sj), -1000);  // a consumed context cannot be joined again
}

// A request of 0 yields 524288 bytes (512 KiB) and 1 << 20 is honoured exactly. 1000 bytes is
// below the minimum that pthreads accepts, so the call fails with -1000 and the worker does not
// run.
TEST(VederiviThreads, StackSizes) {
    RuntimeLogCapture log;
    FanOut f(2);
    EXPECT_EQ(f.run(log.ctx(), 0), 0);
    EXPECT_EQ(f.slots[0].stackSize, 524288u);
    FanOut big(1);
    EXPECT_EQ(big.run(log.ctx(), 1u << 20), 0);
    EXPECT_EQ(big.slots[0].stackSize, 1u << 20);
    FanOut tiny(1);
    EXPECT_EQ(tiny.run(log.ctx(), 1000), -1000);
    EXPECT_FALSE(tiny.slots[0].done);
}

// Counts hook calls; CreateHookGuard sets it back to 0, so each guard begins a new count.
std::atomic<int> g_starts{0};
// A non-zero return stands for the error of a failed thread start. The test is == 4 and not >= 4,
// so a spawner that carried on after the failure would start slots 4 and 5 and be caught by their
// done flags.
int fail_fourth_start() {
    return ++g_starts == 4 ? EAGAIN : 0;
}

// Installs the thread-start hook for one scope.
struct CreateHookGuard {
    explicit CreateHookGuard(OSCLTTHREAD_fCreateHookType hook)
        : previous(osCltThr_SetCreateThreadHook(hook)) {
        g_starts = 0;
    }
    // Runs on every way out of the scope, including an early return from a failed ASSERT, so the
    // hook cannot leak into later tests.
    ~CreateHookGuard() { osCltThr_SetCreateThreadHook(previous); }
    OSCLTTHREAD_fCreateHookType previous;
};

TEST(VederiviThreads, StartFailingAtSlotThreeJoinsTheStartedOnes) {
    RuntimeLogCapture log;
    FanOut f(6);
    // Keeps slots 0 to 2 busy while the fourth start fails. Their done flags can then be true on
    // return only if the spawner waited for them.
    for (auto& s : f.slots) s.delayMs = 30;
    OSCLTTHREAD_sSpawnerJoinerContextType* sj = nullptr;
    std::int32_t rc = 0;
    {
        CreateHookGuard hook(fail_fourth_start);
        rc = osCltThr_Spawner(log.ctx(), worker, 6, 0, f.args.data(), f.codePtrs.data(), f.transport.data(),
                              &sj);
    }
    EXPECT_EQ(rc, -1000);
    EXPECT_EQ(sj, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.slots[i].done) << i;  // joined before the spawner returned
    for (int i = 3; i < 6; ++i) EXPECT_FALSE(f.slots[i].done) << i;
    const auto lines = log.lines();
    // Error 11 is EAGAIN on Linux, the value the hook returned.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Unable to create thread, error : 11."), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Unable to start thread for index 3, error -1000."),
              lines.end());

    // Through the one-call form the failure surfaces the same way.
    CreateHookGuard hook(fail_fourth_start);
    // The new guard has reset the count, so the fourth start, index 3 of these five, fails again.
    FanOut g(5);
    EXPECT_EQ(g.run(log.ctx()), -1000);
    EXPECT_NE(log.lines().back().find("GOTO ReturnStatus = -1000"), std::string::npos);
}

// Each case blanks one pointer and keeps the others valid, so the first log line must name exactly
// that argument.
TEST(VederiviThreads, ArgumentRefusals) {
    RuntimeLogCapture log;
    FanOut f(1);
    struct Case {
        OSCLTTHREAD_FUNCTION fn;
        void** args;
        std::int32_t** codes;
        std::int32_t* transport;
        const char* line;
    };
    const Case cases[] = {
        {nullptr, f.args.data(), f.codePtrs.data(), f.transport.data(), "pThreadFunction is NULL"},
        {worker, nullptr, f.codePtrs.data(), f.transport.data(), "pVoidThreadArguments is NULL"},
        {worker, f.args.data(), nullptr, f.transport.data(), "pThreadErrorCodes is NULL"},
        {worker, f.args.data(), f.codePtrs.data(), nullptr, "TransportErrors is NULL"},
    };
    for (const auto& c : cases) {
        // Without this, lines[0] would still be the message of the previous case.
        log.clear();
        EXPECT_EQ(osCltThr_SpawnerJoiner(log.ctx(), c.fn, 1, 0, c.args, c.codes, c.transport), -1000);
        const auto lines = log.lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.line);
        EXPECT_EQ(lines[1],
                  "GOTO ReturnStatus = -1000 (" + std::string(osClt_ErrorNumToString(-1000)) + ").");
    }
    EXPECT_FALSE(f.slots[0].done);
    EXPECT_EQ(osCltThr_Spawner(log.ctx(), worker, 1, 0, f.args.data(), f.codePtrs.data(), f.transport.data(),
                               nullptr),
              -1000);
    EXPECT_STREQ(osCltThr_GetThreadingModeString(), "MultiThread");
}

// A join returns only once the thread has ended, whether it is already on its way out or
// still held when the join begins; a thread joining itself is refused.
struct JoinCase {
    int yieldsBeforeRelease;  // 0: the thread is free to end at once
    // Holds the worker in its loop; set before the thread is created when yields is 0, otherwise
    // by the releaser thread.
    std::atomic<bool> release{false};
    int lastWrite = 0;        // plain: only the join makes it visible
};

// Writes lastWrite only after the release, so a join that came back too early would find 0 in
// place of 42.
void* held_worker(void* arg) {
    auto* c = static_cast<JoinCase*>(arg);
    while (!c->release.load()) std::this_thread::yield();
    c->lastWrite = 42;
    return nullptr;
}

struct SelfJoin {
    const OSCLTTBL_sLogContextType* log;
    std::int32_t rc = 0;
};

// Joining oneself makes pthreads report a deadlock instead of blocking. The thread can therefore
// finish, and the test can join it and read rc.
void* join_self(void* arg) {
    auto* s = static_cast<SelfJoin*>(arg);
    s->rc = osCltThr_JoinThread(s->log, osCltThr_Self());
    return nullptr;
}

TEST(VederiviThreads, JoinWaitsForTheThreadsEndAndRefusesAJoinOfItself) {
    RuntimeLogCapture log;
    for (int yields : {0, 20000}) {
        JoinCase c{yields};
        c.release = yields == 0;
        OSCLTTHREAD_HANDLE h{};
        ASSERT_EQ(osCltThr_CreateThread(log.ctx(), &h, 0, held_worker, &c), 0);
        // Created after the ASSERT above, since an early return with a joinable std::thread would
        // end the process. For the same reason the checks that follow, up to releaser.join(), are
        // EXPECTs. It captures c by reference and so must be joined before c goes out of scope.
        std::thread releaser([&c] {
            for (int i = 0; i < c.yieldsBeforeRelease; ++i) std::this_thread::yield();
            c.release = true;
        });
        EXPECT_EQ(osCltThr_JoinThread(log.ctx(), h), 0) << yields;
        EXPECT_EQ(c.lastWrite, 42) << yields;
        releaser.join();
    }
    EXPECT_TRUE(log.lines().empty());

    SelfJoin s{log.ctx()};
    OSCLTTHREAD_HANDLE h{};
    ASSERT_EQ(osCltThr_CreateThread(log.ctx(), &h, 0, join_self, &s), 0);
    ASSERT_EQ(osCltThr_JoinThread(log.ctx(), h), 0);
    EXPECT_EQ(s.rc, -1000);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    // Error 35 is EDEADLK on Linux.
    EXPECT_EQ(lines[0], "Unable to join thread, error : 35.");
}

TEST(VederiviThreads, SyncWrappersTurnFailuresIntoInternalError) {
    RuntimeLogCapture log;
    pthread_mutex_t m;
    ASSERT_EQ(osCltThr_InitMutex(log.ctx(), &m), 0);
    ASSERT_EQ(osCltThr_LockMutex(log.ctx(), &m), 0);
    // A refused destroy leaves the mutex intact, which is why the unlock and the second destroy
    // below still succeed.
    EXPECT_EQ(osCltThr_DestroyMutex(log.ctx(), &m), -1000);  // still locked: EBUSY
    EXPECT_EQ(osCltThr_UnlockMutex(log.ctx(), &m), 0);
    EXPECT_EQ(osCltThr_DestroyMutex(log.ctx(), &m), 0);
    EXPECT_EQ(osCltThr_LockMutex(log.ctx(), nullptr), -1000);
    auto lines = log.lines();
    // Two failures with two lines each, the message and its GOTO line, so the lock failure starts
    // at index 2. Its error 22 is EINVAL.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Unable to destroy mutex, error : 16.");
    EXPECT_EQ(lines[2], "Unable to lock mutex, error : 22.");

    log.clear();
    pthread_cond_t c;
    EXPECT_EQ(osCltThr_InitConditionVariable(log.ctx(), &c), 0);
    EXPECT_EQ(osCltThr_SignalConditionVariable(log.ctx(), &c), 0);
    EXPECT_EQ(osCltThr_BroadcastConditionVariable(log.ctx(), &c), 0);
    EXPECT_EQ(osCltThr_DestroyConditionVariable(log.ctx(), &c), 0);
    EXPECT_EQ(osCltThr_WaitConditionVariable(log.ctx(), &c, nullptr), -1000);
    lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);  // no GOTO line after a condition-variable failure
    EXPECT_EQ(lines[0], "Failed to wait on condition variable. errno = 22 (Invalid argument)");
}

// Atomic because the handler may interrupt a thread at any point.
std::atomic<int> g_sigints{0};
void on_sigint(int) {
    ++g_sigints;
}

TEST(VederiviSignals, MaskHoldsEverythingButTheFaultSignalsUntilUnmasked) {
    RuntimeLogCapture log;
    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    // Signal handlers belong to the whole process, so the old one is kept and put back after the
    // thread has ended.
    ASSERT_EQ(sigaction(SIGINT, &sa, &old), 0);
    g_sigints = 0;
    // A signal mask belongs to one thread. Working in a separate thread keeps the test runner's
    // own mask unchanged, even if an ASSERT leaves the lambda while signals are still blocked.
    std::thread t([&] {
        sigset_t prev;
        ASSERT_EQ(osCltUtils_MaskSignals(log.ctx(), &prev), 0);
        sigset_t now;
        // With a null set this changes nothing and just reads the current mask; the first argument
        // is then ignored.
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        for (int s = 1; s < SIGRTMIN; ++s) {
            // The kernel does not let SIGKILL and SIGSTOP be blocked, and glibc reserves 32 and 33
            // for its own threading.
            if (s == SIGKILL || s == SIGSTOP || s == 32 || s == 33) continue;  // never blockable
            const bool fault = s == SIGBUS || s == SIGFPE || s == SIGILL || s == SIGSEGV;
            EXPECT_EQ(sigismember(&now, s), fault ? 0 : 1) << s;
        }
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) EXPECT_EQ(sigismember(&now, s), 1) << s;

        // Sent to this thread while SIGINT is blocked, so it stays pending and the handler has not
        // run when the count is checked.
        pthread_kill(pthread_self(), SIGINT);
        sigset_t pending;
        sigpending(&pending);
        EXPECT_EQ(sigismember(&pending, SIGINT), 1);
        EXPECT_EQ(g_sigints.load(), 0);
        ASSERT_EQ(osCltUtils_UnmaskSignals(log.ctx(), &prev), 0);
        EXPECT_EQ(g_sigints.load(), 1);  // delivered on unmask
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        // Unmasking restores the caller's earlier mask instead of opening every signal: SIGINT is
        // blocked afterwards exactly if it was before.
        EXPECT_EQ(sigismember(&now, SIGINT), sigismember(&prev, SIGINT));
    });
    t.join();
    sigaction(SIGINT, &old, nullptr);
    const auto lines = log.lines();
    EXPECT_NE(
        std::find(
            lines.begin(), lines.end(),
            "------------------------------ Entering osCltUtils_MaskSignals -----------------------------"),
        lines.end());

    log.clear();
    EXPECT_EQ(osCltUtils_MaskSignals(log.ctx(), nullptr), -1100);
    EXPECT_EQ(osCltUtils_UnmaskSignals(log.ctx(), nullptr), -1100);
    const auto refused = log.lines();
    EXPECT_EQ(std::count(refused.begin(), refused.end(), "Invalid parameter : pPrev_signal_set is NULL."), 2);
}

TEST(VederiviTimers, ElapsedTimeIsZeroUnlessTheEndIsLater) {
    struct Case {
        long s0, u0, s1, u1;
        std::uint64_t us;
    };
    // From 10 s 999999 us to 11 s 0 us is 1000000 - 999999 = 1 us, which needs the borrow from the
    // seconds. From 1 s to 3 s 250 us is 2 * 1000000 + 250 = 2000250. An end before the start
    // gives 0 and not a huge unsigned number.
    const Case cases[] = {
        {10, 5, 10, 5, 0}, {10, 5, 9, 999999, 0}, {10, 999999, 11, 0, 1}, {1, 0, 3, 250, 2000250}};
    for (const auto& c : cases) {
        OSCLTTIM_sTimeSpanType span{};
        span.start = {c.s0, c.u0};
        span.end = {c.s1, c.u1};
        EXPECT_EQ(osCltTim_GetElapsedTimeInMicroseconds(&span), c.us);
    }
}

}  // namespace
