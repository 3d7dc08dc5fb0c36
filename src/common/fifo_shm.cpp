/*
 * Moves fixed-length records through named pipes under a time limit, nests file locks within one
 * process and wraps System V shared memory. Both transfer calls first go through record_ready,
 * which waits against a deadline, and then read or write the whole record at once. The lock calls
 * share the table g_locks, which maps a descriptor to its nesting depth; create_lock comes first
 * and remove_lock last. generate_fifo returns the error number itself, where the pipe transfers
 * return -1 and set errno.
 */
#include "fifo_shm.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "seams.hpp"
#include "write_log.hpp"

namespace {

constexpr int kLockSlots = 1024;
struct LockPair {
    int fd;
    int count;
};
// A slot whose fd is 0 is free, which is the state static initialisation gives; count is the
// nesting depth of the lock.
LockPair g_locks[kLockSlots] = {};

LockPair* find_pair(int fd) {
    for (auto& p : g_locks)
        if (p.fd == fd) return &p;
    return nullptr;
}

// Looking up descriptor 0 finds a free slot. Null means the table is full, which callers must
// allow for.
LockPair* new_pair(int fd) {
    LockPair* p = find_pair(0);
    if (p != nullptr) {
        p->fd = fd;
        p->count = 0;
    }
    return p;
}

// Waits for the descriptor to become ready within the deadline, measured on the
// process clock so that tests can skip the wait. Short first steps keep the
// latency low while the peer answers quickly. Returns 1 ready, 0 timed out, -1 error.
int wait_ready(int fd, short events, std::int64_t deadline_ms, bool limited) {
    // The pauses run 1, 2, 4, 8 ms and then stay at 8, each cut to the time left before the
    // deadline.
    std::int64_t step = 1;
    for (;;) {
        struct pollfd p {fd, events, 0};
        // With a limit, poll only looks and the waiting is done by sleep_ms; without one, poll
        // itself blocks.
        int rc = ::poll(&p, 1, limited ? 0 : -1);
        if (rc > 0) return 1;
        // An interrupted poll counts as not ready yet, so the deadline below is still checked.
        if (rc < 0 && errno != EINTR) return -1;
        if (!limited) continue;
        std::int64_t now = kx::clock_monotonic_ms();
        if (now >= deadline_ms) return 0;
        std::int64_t left = deadline_ms - now;
        kx::sleep_ms(step < left ? step : left);
        if (step < 5) step *= 2;
    }
}

void timed_out(int timeout) {
    WriteLog("%l5 Timeout %d exceeded.", timeout);
    errno = ETIME;
}

// Checks a record's arguments and waits for the pipe within iTimeout seconds (no limit
// when 0 or less). False, with errno set, when the transfer must not go on.
bool record_ready(int iFd, short events, const void* pRecord, int iLength, int iTimeout) {
    if (iLength < 0 || (pRecord == nullptr && iLength > 0)) {
        errno = EINVAL;
        return false;
    }
    const bool limited = iTimeout > 0;
    // Widened before multiplying, so a large number of seconds does not overflow int.
    const std::int64_t deadline = kx::clock_monotonic_ms() + static_cast<std::int64_t>(iTimeout) * 1000;
    // Only a time-out stops the transfer here. After a poll error (-1) the read or write still
    // runs and reports its own errno.
    if (wait_ready(iFd, events, deadline, limited) == 0) {
        timed_out(iTimeout);
        return false;
    }
    return true;
}

}  // namespace

int kx::wait_fd_ready(int fd, short events, std::int64_t deadline_ms) {
    return wait_ready(fd, events, deadline_ms, true);
}

extern "C" {

int SkipLog(const char* /*fmt*/, ...) { return 1; }
const char* u_gen_fifo_rcsid(void) { return "u_gen_fifo 1.0"; }

int connect_pipe(const char* cpPath, int iMode, int iTimeout) {
    if (cpPath == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The mode is the open flags: 0 (O_RDONLY) or 1 (O_WRONLY), possibly with others.
    int flags = iMode;
    // Without a limit the open may block until the other end appears. Read-write opens take this
    // path too, whatever the timeout.
    if (iTimeout <= 0 || (flags & O_ACCMODE) == O_RDWR) {
        int fd;
        do {
            fd = ::open(cpPath, flags);
        } while (fd == -1 && errno == EINTR);
        return fd;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        // A reader does not wait for its writer here: the read that follows waits
        // for the first data, within its own limit, and tells a closed writer apart.
        int fd = ::open(cpPath, flags | O_NONBLOCK);
        if (fd == -1) return -1;
        // O_NONBLOCK served only to keep the open from blocking; it is cleared again unless the
        // caller's own flags asked for it.
        if (!(iMode & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    std::int64_t deadline = kx::clock_monotonic_ms() + static_cast<std::int64_t>(iTimeout) * 1000;
    std::int64_t step = 1;
    for (;;) {
        int fd = ::open(cpPath, flags | O_NONBLOCK);
        if (fd != -1) {
            if (!(iMode & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        // ENXIO is what a non-blocking write-only open of a FIFO gives while nobody has it open
        // for reading, so it means try again; other errors except EINTR are final.
        if (errno != ENXIO && errno != EINTR) return -1;
        std::int64_t now = kx::clock_monotonic_ms();
        if (now >= deadline) {
            timed_out(iTimeout);
            return -1;
        }
        std::int64_t left = deadline - now;
        kx::sleep_ms(step < left ? step : left);
        if (step < 5) step *= 2;
    }
}

int send_to_pipe(int iFd, const void* pRecord, int iLength, int iTimeout) {
    if (!record_ready(iFd, POLLOUT, pRecord, iLength, iTimeout)) return -1;
    // Writing to a pipe without a reader raises SIGPIPE, which would by default end the process.
    // Ignoring it for the duration turns that case into EPIPE. The disposition belongs to the
    // whole process, so the old one is put back straight after the write.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &old);
    ssize_t n;
    do {
        n = ::write(iFd, pRecord, static_cast<size_t>(iLength));
    } while (n == -1 && errno == EINTR);
    // Saved at once, because the calls that follow may change errno.
    int e = errno;
    ::sigaction(SIGPIPE, &old, nullptr);
    // A short write fails as well: 60 of 100 bytes gives -1 with errno EIO, and the bytes already
    // written stay in the pipe.
    if (n != iLength) {
        if (n == -1 && e == EPIPE)
            WriteLog("%l0 send_to_pipe:: write failed. Reading end was closed! Reason: %s", std::strerror(e));
        else
            WriteLog("%l0 send_to_pipe:: write failed. Reason: %s", std::strerror(n == -1 ? e : EIO));
        errno = n == -1 ? e : EIO;
        return -1;
    }
    return 0;
}

int read_from_pipe(int iFd, void* pRecord, int iLength, int* piRead, int iTimeout) {
    // Cleared before the checks, so a time-out or bad argument also leaves a defined count.
    if (piRead) *piRead = 0;
    if (!record_ready(iFd, POLLIN, pRecord, iLength, iTimeout)) return -1;
    ssize_t n;
    do {
        n = ::read(iFd, pRecord, static_cast<size_t>(iLength));
    } while (n == -1 && errno == EINTR);
    // Set before the length check: a record of 100 that yields 60 bytes returns -1 but still
    // reports 60.
    if (piRead) *piRead = n > 0 ? static_cast<int>(n) : 0;
    if (n == 0) {
        WriteLog("read_from_pipe:: pipe disconnected - client breaks.");
        return 0;
    }
    if (n != iLength) {
        int e = n == -1 ? errno : EIO;
        WriteLog("%l0 read_from_pipe:: failed. Reason: %s", std::strerror(e));
        errno = e;
        return -1;
    }
    return 1;
}

// Succeeds with 0 when something already exists at the path, whatever its type. cpMsg has no size
// argument; the path in it is cut to 3000 characters, so the caller's buffer must hold that plus
// the fixed text.
int generate_fifo(const char* cpPath, char* cpMsg) {
    struct stat st;
    if (cpPath != nullptr && ::stat(cpPath, &st) == 0) return 0;
    if (cpPath != nullptr && ::mkfifo(cpPath, 0600) == 0) return 0;
    int e = cpPath == nullptr ? EINVAL : errno;
    if (cpMsg != nullptr)
        std::sprintf(cpMsg, "Cannot create a FIFO file. File is %.3000s: %s (%d)\n", cpPath ? cpPath : "",
                     std::strerror(e), e);
    return e;
}

int create_lock(const char* cpPath, int* piFd) {
    if (piFd == nullptr) return -1;
    // A positive descriptor means the lock file is already open, which makes repeated calls
    // harmless; callers start with 0 or a negative value.
    if (*piFd > 0) return 0;
    int fd = ::open(cpPath, O_RDWR | O_CREAT | O_CLOEXEC, 0664);
    if (fd == -1) return -1;
    *piFd = fd;
    LockPair* p = find_pair(fd);
    if (p == nullptr) p = new_pair(fd);
    // The system reuses descriptor numbers, so a slot left from an earlier file must not pass on
    // its depth.
    if (p != nullptr) p->count = 0;
    SkipLog("create_lock %s", cpPath);
    return 0;
}

// Only the outermost call takes the system lock. Two get_lock calls bring the depth to 2; the
// first release_lock lowers it to 1 and the second one unlocks.
int get_lock(int iFd) {
    LockPair* p = find_pair(iFd);
    if (p != nullptr && p->count > 0) {
        ++p->count;
        return 0;
    }
    if (p == nullptr) p = new_pair(iFd);
    // With the table full the lock is still taken, only without nesting.
    int rc;
    do {
        // Blocks until the lock is free. Length 0 covers the file from the current offset onwards,
        // so the offset must not move between locking and unlocking.
        rc = ::lockf(iFd, F_LOCK, 0);
    } while (rc == -1 && errno == EINTR);
    if (rc == -1) return -1;
    if (p != nullptr) ++p->count;
    return 0;
}

int release_lock(int iFd) {
    LockPair* p = find_pair(iFd);
    if (p != nullptr && p->count > 1) {
        --p->count;
        return 0;
    }
    // Outermost release, or a descriptor without a slot: the system lock is dropped in both cases.
    if (p != nullptr) p->count = 0;
    return ::lockf(iFd, F_ULOCK, 0) == -1 ? -1 : 0;
}

int remove_lock(int iFd) {
    LockPair* p = find_pair(iFd);
    // The slot is freed before the close, since the number may be handed out again afterwards.
    // Closing also drops the locks this process holds on the file.
    if (p != nullptr) *p = LockPair{0, 0};
    return ::close(iFd) == -1 ? -1 : 0;
}

// Returns 0 when the region is free or held by this very process, -1 when another process holds it
// or the test fails.
int check_lock(int iFd) { return ::lockf(iFd, F_TEST, 0) == -1 ? -1 : 0; }

void* attach_shmem(key_t key, int* piShmId, size_t size, int iFlags) {
    int id = ::shmget(key, size, iFlags);
    if (id == -1) {
        WriteLog("%l0 attach_shmem:: cannot get shared memory segment. Reason: %s", std::strerror(errno));
        return reinterpret_cast<void*>(-1);
    }
    // Stored before attaching, so the caller has the id even when shmat fails. Failure is reported
    // as (void*)-1, not as null.
    if (piShmId) *piShmId = id;
    void* addr = ::shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1))
        WriteLog("%l0 attach_shmem:: cannot attach to shared memory segment. Reason: %s", std::strerror(errno));
    return addr;
}

int detach_shmem(const void* pAddr) { return ::shmdt(pAddr) == -1 ? -1 : 0; }

// Marks the segment for removal; it disappears once the last process has detached.
int remove_shmem(int iShmId) { return ::shmctl(iShmId, IPC_RMID, nullptr) == -1 ? -1 : 0; }

}  // extern "C"
