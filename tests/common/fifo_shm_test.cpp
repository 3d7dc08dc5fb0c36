/*
 * Exercises named pipes, descriptor locks and System V shared memory against the real kernel. A
 * FIFO is created first, then each end is connected, and records of a fixed size pass under a
 * limit given in seconds. Where the effect needs a second process, as with a writer that goes away
 * or a lock seen from outside, the test forks a child and reads its exit status. The long limits
 * run on a fake clock, so the timeout test checks recorded sleep.
 */
#include "fifo_shm.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kx_test_env.hpp"
#include "seams.hpp"

using kxtest::TempDir;

namespace {

TEST(Fifo, GenerateCreatesOnceWithMode0600) {
    TempDir d;
    std::string path = d / "fifo";
    char msg[512] = "";
    EXPECT_EQ(generate_fifo(path.c_str(), msg), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    kxtest::write_file(d / "plain", "x");
    EXPECT_EQ(generate_fifo((d / "plain").c_str(), msg), 0);  // exists: nothing is created
    EXPECT_EQ(generate_fifo((d / "no/dir/fifo").c_str(), msg), ENOENT);
    EXPECT_EQ(std::string(msg), "Cannot create a FIFO file. File is " + d / "no/dir/fifo" + ": " +
                                    std::strerror(ENOENT) + " (2)\n");
}

TEST(Fifo, WholeRecordsPassAndAClosedWriterIsSeen) {
    TempDir d;
    std::string path = d / "fifo";
    char msg[512];
    ASSERT_EQ(generate_fifo(path.c_str(), msg), 0);
    // The child writes and the parent reads, each with 5 seconds to connect. A record of 3184
    // bytes is below Linux's PIPE_BUF of 4096, so the kernel can take it in one piece.
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = connect_pipe(path.c_str(), 1, 5);
        char rec[3184];
        std::memset(rec, 'r', sizeof rec);
        int rc = send_to_pipe(fd, rec, sizeof rec, 5);
        ::close(fd);
        ::_exit(rc == 0 ? 0 : 1);
    }
    int fd = connect_pipe(path.c_str(), 0, 5);
    ASSERT_GE(fd, 0);
    char rec[3184] = {};
    int got = -1;
    EXPECT_EQ(read_from_pipe(fd, rec, sizeof rec, &got, 5), 1);
    EXPECT_EQ(got, 3184);
    EXPECT_EQ(rec[0], 'r');
    EXPECT_EQ(rec[3183], 'r');
    // The child closed its end after one record, so this read meets end of file: result 0 with a
    // count of 0, distinct from 1 for a whole record and -1 for an error.
    EXPECT_EQ(read_from_pipe(fd, rec, sizeof rec, &got, 5), 0);
    EXPECT_EQ(got, 0);
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Fifo, TimeOutsRunOnTheProcessClock) {
    TempDir d;
    std::string path = d / "fifo";
    char msg[512];
    ASSERT_EQ(generate_fifo(path.c_str(), msg), 0);
    kx::FakeClock clock;
    // No reader: the writer's connect gives up after its limit.
    errno = 0;
    EXPECT_EQ(connect_pipe(path.c_str(), 1, 30), -1);
    EXPECT_EQ(errno, ETIME);
    EXPECT_GE(clock.slept_ms(), 30000);
    EXPECT_LT(clock.slept_ms(), 30100);
    // A reader without data times out on its read.
    int rfd = connect_pipe(path.c_str(), 0, 10);
    // The reader has to connect first: it succeeds with no writer present, while a writer without
    // a reader runs into its limit as above.
    ASSERT_GE(rfd, 0);
    int wfd = connect_pipe(path.c_str(), 1, 10);
    ASSERT_GE(wfd, 0);
    // The clock keeps adding up sleep over the whole test, so later waits are measured as a
    // difference.
    std::int64_t before = clock.slept_ms();
    char rec[16];
    int got = -1;
    errno = 0;
    EXPECT_EQ(read_from_pipe(rfd, rec, sizeof rec, &got, 10), -1);
    EXPECT_EQ(errno, ETIME);
    EXPECT_GE(clock.slept_ms() - before, 10000);
    // A short record is an error, not a whole one.
    ASSERT_EQ(::write(wfd, "abc", 3), 3);
    EXPECT_EQ(read_from_pipe(rfd, rec, sizeof rec, &got, 10), -1);
    EXPECT_EQ(got, 3);
    // A full pipe makes the writer time out.
    ::fcntl(wfd, F_SETFL, ::fcntl(wfd, F_GETFL) | O_NONBLOCK);
    // Non-blocking mode lets the fill loop end when the pipe is full instead of hanging. The flag
    // is cleared afterwards so that send_to_pipe has to enforce its 7 seconds on a blocking
    // descriptor.
    std::string chunk(65536, 'x');
    while (::write(wfd, chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(wfd, F_SETFL, ::fcntl(wfd, F_GETFL) & ~O_NONBLOCK);
    errno = 0;
    EXPECT_EQ(send_to_pipe(wfd, rec, sizeof rec, 7), -1);
    EXPECT_EQ(errno, ETIME);
    ::close(rfd);
    // No reader left: the write fails with EPIPE and the process lives on.
    ::fcntl(wfd, F_SETFL, ::fcntl(wfd, F_GETFL) | O_NONBLOCK);
    EXPECT_EQ(send_to_pipe(wfd, rec, sizeof rec, 0), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(wfd);
}

TEST(FifoLocks, NestedLocksUnlockAtTheOutermostRelease) {
    TempDir d;
    std::string path = d / "lockfile";
    int fd = 0;
    ASSERT_EQ(create_lock(path.c_str(), &fd), 0);
    ASSERT_GT(fd, 0);
    int same = fd;
    EXPECT_EQ(create_lock((d / "other").c_str(), &same), 0);
    EXPECT_EQ(same, fd);  // a positive descriptor is kept as it is
    // The probe runs in a child because lockf never refuses a process its own lock. Opening and
    // closing the file in the parent would even drop the parent's lock. Exit code 1 means the lock
    // was refused.
    auto locked_elsewhere = [&path]() {
        pid_t pid = ::fork();
        if (pid == 0) {
            int f = ::open(path.c_str(), O_RDWR);
            ::_exit(::lockf(f, F_TLOCK, 0) == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WEXITSTATUS(status) == 1;
    };
    EXPECT_EQ(get_lock(fd), 0);
    EXPECT_EQ(get_lock(fd), 0);
    EXPECT_TRUE(locked_elsewhere());
    EXPECT_EQ(release_lock(fd), 0);
    EXPECT_TRUE(locked_elsewhere());
    EXPECT_EQ(release_lock(fd), 0);
    EXPECT_FALSE(locked_elsewhere());
    EXPECT_EQ(remove_lock(fd), 0);
}

TEST(SharedMemory, AttachExistingAndRefuseMissing) {
    // The low 16 bits of the process id keep concurrent runs apart, and IPC_EXCL turns a leftover
    // segment into a failure instead of reusing it.
    key_t key = static_cast<key_t>(0x4b580000 + (::getpid() & 0xffff));
    int id = ::shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    int got = -1;
    void* addr = attach_shmem(key, &got, 4096, 0600);
    ASSERT_NE(addr, reinterpret_cast<void*>(-1));
    EXPECT_EQ(got, id);
    std::memcpy(addr, "slot", 5);
    // Detaching comes before removal, because a removed segment lives on until its last user
    // detaches.
    EXPECT_EQ(detach_shmem(addr), 0);
    EXPECT_EQ(remove_shmem(id), 0);
    EXPECT_EQ(attach_shmem(key, &got, 4096, 0600), reinterpret_cast<void*>(-1));
}

}  // namespace
