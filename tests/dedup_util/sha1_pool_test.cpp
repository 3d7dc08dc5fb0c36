// The shared SHA-1 pool and the signal-free thread start, against OpenSSL's one-shot
// SHA-1 and the thread's own signal mask.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <pthread.h>
#include <signal.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dedup_util/sha1_pool.hpp"

namespace {

std::array<std::uint8_t, 20> reference(const std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, 20> out{};
    unsigned len = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha1(), nullptr), 1);
    return out;
}

// Every job of several rounds gets its own bytes' digest, whichever thread made it, for
// both ways of waking the helpers; a pool stopped between rounds starts again.
TEST(Sha1Pool, EveryJobGetsItsDigestAcrossRounds) {
    struct Case {
        const char* name;
        dedup_util::Sha1Pool::Waking waking;
    };
    const Case cases[] = {{"woken per job, spinning", {1, 4000}}, {"woken per 16 jobs", {16, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::size_t kJobs = 300;
        dedup_util::Sha1Pool pool(kJobs, c.waking);
        for (int round = 0; round < 4; ++round) {
            std::vector<std::vector<std::uint8_t>> chunks(kJobs);
            std::vector<std::array<std::uint8_t, 20>> digests(kJobs);
            for (std::size_t k = 0; k < kJobs; ++k) {
                // Lengths from empty to a few KiB, each round's bytes different.
                chunks[k].resize((k * 37 + static_cast<std::size_t>(round) * 11) % 5000);
                for (std::size_t i = 0; i < chunks[k].size(); ++i)
                    chunks[k][i] = static_cast<std::uint8_t>(i * 7 + k + static_cast<std::size_t>(round));
                pool.announce({chunks[k].data(), chunks[k].size(), digests[k].data()});
            }
            EXPECT_EQ(pool.announced(), kJobs);
            ASSERT_TRUE(pool.settle());
            for (std::size_t k = 0; k < kJobs; ++k) ASSERT_EQ(digests[k], reference(chunks[k])) << "job " << k;
            pool.restart();
            EXPECT_EQ(pool.announced(), 0u);
            if (round == 1) pool.stop();
        }
    }
}

// The thread takes none of the process's signals but its own faults'; the caller's mask
// is as it was.
TEST(SignalFreeThread, BlocksAllButFaultSignals) {
    sigset_t before, after, inside;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    std::thread t = dedup_util::start_signal_free_thread([&] { pthread_sigmask(SIG_SETMASK, nullptr, &inside); });
    t.join();
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGALRM})
        EXPECT_EQ(sigismember(&inside, sig), 1) << sig;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) EXPECT_EQ(sigismember(&inside, sig), 0) << sig;
    for (int sig = 1; sig < 32; ++sig) EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
}

}  // namespace
