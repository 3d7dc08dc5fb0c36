/*
 * Coordinates processes through fcntl locks on small files whose text names the holder by pid.
 * i_SEMA turns a semaphore name into a path and hands the work to x_Semaphore, which takes, tries,
 * releases or inquires and leaves its outcome in szMsg. The descriptor in hSema links a take to
 * its later release, so the same structure must be passed to both, zeroed before first use. The
 * process locks further down use the same lock helper but leave their descriptor open instead of
 * returning it, so such a lock lasts as long as the process.
 */
#include "semaphore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ini_functions.hpp"
#include "write_log.hpp"

namespace {

void set_msg(SCT_SEMA* pS, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void set_msg(SCT_SEMA* pS, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(pS->szMsg, sizeof pS->szMsg, fmt, ap);
    va_end(ap);
}

// Copies ready-made text without treating it as a format, so a percent sign in a holder's name
// does no harm. Text beyond 1031 characters is cut to leave room for the terminator.
void set_msg_text(SCT_SEMA* pS, const std::string& text) {
    size_t n = text.size() < sizeof pS->szMsg - 1 ? text.size() : sizeof pS->szMsg - 1;
    std::memcpy(pS->szMsg, text.data(), n);
    pS->szMsg[n] = '\0';
}

// Locks or unlocks from offset 0 with length 0, which fcntl takes as "to the end of the file
// however it grows", so truncating and rewriting the text does not change what is covered. A
// waiting call interrupted by a signal starts again; a non-waiting one returns its error at once.
int lock_whole(int fd, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    int rc;
    do {
        rc = ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl);
    } while (rc == -1 && errno == EINTR && wait);
    return rc;
}

// Creates the directory of a file and the missing ones above it.
bool make_parent_dirs(const std::string& file, std::string& dir) {
    // For "/a/b/x.sem" dir becomes "/a/b" and the loop creates "/a", then "/a/b". Starting at
    // position 1 skips the leading slash, and a directory that already exists is no error. A file
    // directly under the root, or without a slash, needs nothing created.
    size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        dir.assign(1, slash == 0 ? '/' : '.');
        return true;
    }
    dir = file.substr(0, slash);
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            std::string part = dir.substr(0, pos);
            if (::mkdir(part.c_str(), 0775) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

// Lets x_Semaphore trace its revision only on the first call in the process.
bool g_rev_traced = false;

// Finds out whether a semaphore is held by reading the holder text and then trying the lock
// without waiting. KX_WARNING means a live holder, with its text (such as "4711 loader") alone in
// szMsg so that callers can build it into their own message. KX_SUCCESS means free, also when the
// file does not exist. The trial lock goes when the descriptor is closed.
int inquire(const char* path, SCT_SEMA* pS) {
    int pid = static_cast<int>(::getpid());
    // Preset answer, left in place when the file is missing or is empty and unlocked.
    set_msg(pS, "semaphore %s is free", pS->szSema);
    trace("%l4 [%6d] open semaphore file %s", pid, path);
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd == -1) {
        int e = errno;
        if (e == ENOENT) {
            trace("[%6d] semaphore file %s does not exist", pid, path);
            return KX_SUCCESS;
        }
        set_msg(pS, "failed to open semaphore file [%s]: (%d) %s", path, e, std::strerror(e));
        return KX_ERROR;
    }
    char holder[513];
    ssize_t n = ::read(fd, holder, 512);
    // A failed read gives -1 and an empty file 0; both end as an empty string. The 513th byte is
    // there for the terminator.
    holder[n > 0 ? n : 0] = '\0';
    bool have_holder = n > 0;
    if (have_holder) {
        set_msg_text(pS, holder);
        trace("%l4 [%6d] got (%d): %s", pid, static_cast<int>(n), holder);
    }
    trace("%l4 [%6d] try to inquire lock state requested by %s", pid, pS->szCaller);
    int state = KX_SUCCESS;
    if (lock_whole(fd, F_WRLCK, false) == -1) {
        int e = errno;
        // POSIX lets fcntl report a conflicting lock with either of these two codes.
        if (e == EACCES || e == EAGAIN) {
            if (have_holder) {
                trace("[%6d] %s still locked by concurrent process %s", pid, path, holder);
                state = KX_WARNING;
            } else {
                set_msg(pS, "failed to try to set lock on lock file: (%d) %s", e, std::strerror(e));
                state = KX_ERROR;
            }
        } else {
            set_msg(pS, "error in file lock with fcntl: (%d) %s", e, std::strerror(e));
            state = KX_ERROR;
        }
        ::close(fd);
        return state;
    }
    // Text in the file although the lock could be had means that its writer ended without a normal
    // release. The text is removed so the next inquiry finds the semaphore free.
    if (have_holder) {
        std::string who = holder;
        set_msg_text(pS, "holding process " + who + " for semaphore " + pS->szSema + " disappeared");
        if (::ftruncate(fd, 0) != 0) {
            int e = errno;
            set_msg(pS, "failed to truncate lock file: (%d) %s", e, std::strerror(e));
            state = KX_FATAL;
        }
    }
    ::close(fd);
    return state;
}

}  // namespace

extern "C" {

// Works on the given path directly; szSema serves only for messages and traces. The state is
// returned and the reason stands in szMsg, which is cleared first. Taking stores the descriptor in
// hSema, and a value of 0 there means that nothing is held.
int x_Semaphore(char cFunction, const char* cpSemaFile, SCT_SEMA* pS) {
    if (pS == nullptr || cpSemaFile == nullptr) return KX_ERROR;
    int pid = static_cast<int>(::getpid());
    if (!g_rev_traced) {
        g_rev_traced = true;
        trace("%l4 x_Semaphore revision 1.0");
    }
    trace("%l4 +++ x_Semaphore [%6d] %c %s", pid, cFunction, cpSemaFile);
    int state = KX_SUCCESS;
    pS->szMsg[0] = '\0';
    switch (cFunction) {
        case '+':
        case 'S':
        case '*': {
            // Opened without truncation, because the file may still carry the text of a process
            // that holds the lock.
            int fd = ::open(cpSemaFile, O_WRONLY | O_CREAT, 0644);
            // With O_CREAT, ENOENT points to a missing directory, so the path is built and the
            // open tried once more.
            if (fd == -1 && errno == ENOENT) {
                int e = errno;
                set_msg(pS, "failed to open lock file: (%d) %s", e, std::strerror(e));
                std::string dir;
                bool made = make_parent_dirs(cpSemaFile, dir);
                trace("try to create directory %s", dir.c_str());
                if (made) fd = ::open(cpSemaFile, O_WRONLY | O_CREAT, 0644);
                if (fd == -1) {
                    // Without its file the semaphore cannot be taken; say so instead of waiting on nothing.
                    e = errno;
                    set_msg(pS, "directory %s created >> retry creation of lock file failed: (%d) %s", dir.c_str(), e,
                            std::strerror(e));
                    state = KX_ERROR;
                    break;
                }
                // The retry worked, so the message of the first failure must not reach the caller.
                pS->szMsg[0] = '\0';
            } else if (fd == -1) {
                int e = errno;
                set_msg(pS, "failed to open lock file: (%d) %s", e, std::strerror(e));
                state = KX_FATAL;
                break;
            }
            pS->hSema = fd;
            // '+' and 'S' block here until the holder lets go; '*' returns at once.
            if (lock_whole(fd, F_WRLCK, cFunction != '*') == -1) {
                int e = errno;
                ::close(fd);
                // Back to 0, so that a later release does not act on the closed descriptor.
                pS->hSema = 0;
                if (cFunction == '*') {
                    // The inquiry gets a copy, since it overwrites szMsg. If the holder has let go
                    // in the meantime, the inquiry reports success and the general wording is used
                    // instead.
                    SCT_SEMA probe = *pS;
                    int inq = inquire(cpSemaFile, &probe);
                    if (inq != KX_SUCCESS)
                        set_msg_text(pS, "another process " + std::string(probe.szMsg) + " is holding semaphore " +
                                             pS->szSema);
                    else
                        set_msg(pS, "semaphore is occupied by another process");
                    state = KX_WARNING;
                } else {
                    set_msg(pS, "file lock with fcntl() failed: (%d) %s", e, std::strerror(e));
                    state = KX_FATAL;
                }
                break;
            }
            // Only the lock owner may clear the old text. Without this, "99 a" written over "12345
            // loader" would read "99 a5 loader".
            if (::ftruncate(fd, 0) != 0) {
                int e = errno;
                set_msg(pS, "failed to truncate lock file: (%d) %s", e, std::strerror(e));
                state = KX_FATAL;
                break;
            }
            char text[1200];
            // The pid and a caller of at most 1023 characters fit into the 1200 bytes. The text is
            // stored without a terminator, which inquire adds after reading.
            int len = std::snprintf(text, sizeof text, "%d %s", pid, pS->szCaller);
            if (len < 0) len = 0;
            if (len >= static_cast<int>(sizeof text)) len = sizeof text - 1;
            if (::pwrite(fd, text, static_cast<size_t>(len), 0) != len) {
                int e = errno;
                set_msg(pS, "writing pid into lock file failed: (%d) %s", e, std::strerror(e));
                state = KX_FATAL;
                break;
            }
            // Marks the descriptor close-on-exec, so a program started by this process does not
            // inherit it. The other flags are read first and kept.
            int flags = ::fcntl(fd, F_GETFD);
            if (flags == -1) {
                set_msg(pS, "fcntl with F_GETFD failed: (%d) %s", errno, std::strerror(errno));
                state = KX_ERROR;
                break;
            }
            if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1) {
                set_msg(pS, "fcntl with F_SETFD failed: (%d) %s", errno, std::strerror(errno));
                state = KX_ERROR;
                break;
            }
            trace("%l4 [%6d] got exclusive lock for %s", pid, pS->szSema);
            break;
        }
        case '-':
        case 'R': {
            // A descriptor is at hand, so this structure took the lock and can give it back.
            if (pS->hSema != 0) {
                if (lock_whole(pS->hSema, F_UNLCK, false) == -1) {
                    set_msg(pS, "file unlock with fcntl() failed: (%d) %s", errno, std::strerror(errno));
                    trace("[%6d] %s", pid, pS->szMsg);
                    state = KX_FATAL;
                    break;
                }
                if (::ftruncate(pS->hSema, 0) != 0) {
                    set_msg(pS, "failed to truncate lock file: (%d) %s", errno, std::strerror(errno));
                    state = KX_FATAL;
                    break;
                }
                if (::close(pS->hSema) != 0) {
                    pS->hSema = 0;
                    set_msg(pS, "couldn't close semaphore file: (%d) %s", errno, std::strerror(errno));
                    state = KX_ERROR;
                    break;
                }
            } else {
                // Nothing was taken through this structure. Only a live holder elsewhere turns the
                // release into KX_WARNING; otherwise it counts as done, which makes releasing a
                // free semaphore harmless.
                SCT_SEMA probe = *pS;
                if (inquire(cpSemaFile, &probe) == KX_WARNING) {
                    set_msg_text(pS, "could not reset semaphore bcs. another process " + std::string(probe.szMsg) +
                                         " is holding semaphore " + pS->szSema);
                    state = KX_WARNING;
                } else {
                    trace("[%6d] - %s", pid, pS->szSema);
                }
            }
            trace("%l4 [%6d] - reset", pid);
            pS->hSema = 0;
            break;
        }
        case '?':
            state = inquire(cpSemaFile, pS);
            break;
        default:
            set_msg(pS, "error: invalid argument %c", cFunction);
            state = KX_ERROR;
            break;
    }
    trace("%l4 --- x_Semaphore [%6d] %c returns: %d (%s): %s", pid, cFunction, state, kx_exit_state_name(state),
          pS->szMsg);
    return state;
}

// Front end by name: builds the path, runs the operation and reports failures. KX_ERROR and
// KX_FATAL are traced, and KX_FATAL is also printed as a STATUS line on standard output.
// KX_WARNING, the normal answer for an occupied semaphore, goes back without either.
int i_SEMA(char cFunction, SCT_SEMA* pS) {
    if (pS == nullptr) return KX_ERROR;
    int pid = static_cast<int>(::getpid());
    trace("+++ SEMA [%6d] %c %s", pid, cFunction, pS->szSema);
    char path[576];
    // "db" becomes "sem/db.sem", while "loader.lock" keeps its name and so reaches the file of a
    // process lock, which can then be inquired like a semaphore.
    if (std::strstr(pS->szSema, ".lock") != nullptr)
        std::snprintf(path, sizeof path, "gv_rw_work:sem/%.500s", pS->szSema);
    else
        std::snprintf(path, sizeof path, "gv_rw_work:sem/%.500s.sem", pS->szSema);
    resolve_path(path, sizeof path);
    trace("%l4 sema file name: '%s'", path);
    if (cFunction == '#') {
        trace("%l4 remove sema file: '%s'", path);
        ::unlink(path);
        return KX_SUCCESS;
    }
    // Zeroed so that hSema starts as "nothing held".
    SCT_SEMA guard {};
    // An inquiry briefly takes the lock itself, so two at once could mistake each other for a
    // holder. A second semaphore, "inq_" plus the name, lets them through one by one. The prefix
    // and 123 characters fill the 128 bytes with the terminator. The nested call uses '+', so it
    // does not recurse further.
    if (cFunction == '?') {
        std::snprintf(guard.szSema, sizeof guard.szSema, "inq_%.123s", pS->szSema);
        std::snprintf(guard.szCaller, sizeof guard.szCaller, "%s", "cm_semaphore");
        i_SEMA('+', &guard);
    }
    int state = x_Semaphore(cFunction, path, pS);
    if (cFunction == '?') i_SEMA('-', &guard);
    if (state == KX_ERROR || state == KX_FATAL) {
        trace("--- SEMA: [%6d] i_SEMA( %c, %s, %s) returned %s: %s", pid, cFunction, pS->szSema, pS->szCaller,
              kx_exit_state_name(state), pS->szMsg);
    }
    if (state == KX_FATAL) {
        // Reported, not acted on: the caller still has replies to write and semaphores to post.
        std::printf("STATUS=%s MSG=Operation '%c' for semaphore [%s] with caller [%s] failed with: %s\n", "FATAL",
                    cFunction, pS->szSema, pS->szCaller, pS->szMsg);
        std::fflush(stdout);
    }
    trace("--- SEMA [%6d] %c returns: %d (%s): %s", pid, cFunction, state, kx_exit_state_name(state), pS->szMsg);
    return state;
}

// Takes a lock on the file named after cpProcInfo without ever waiting: a conflict returns
// KX_FAILURE at once. The outcome is put into cpMsg, cut to iLength, or dropped when there is no
// buffer. A null cpProcInfo counts as an empty name.
int i_GET_LOCK_FOR_PROCESS(char cMode, const char* cpProcInfo, char* cpMsg, int iLength) {
    std::string info = cpProcInfo ? cpProcInfo : "";
    auto say = [&](const std::string& text) {
        if (cpMsg != nullptr && iLength > 0) std::snprintf(cpMsg, static_cast<size_t>(iLength), "%s", text.c_str());
    };
    char work[1024];
    char m[1024];
    if (i_READ_INI("KX_INI", "[Pathes]", "gv_rw_work", work, sizeof work, m, sizeof m) != 1) work[0] = '\0';
    // The setting is joined without a separator, so it has to end in a slash. If it cannot be
    // read, the path is relative to the current directory.
    std::string path = std::string(work) + "sem/" + info + ".lock";
    int fd;
    // A shared lock needs a descriptor open for reading and an exclusive one a descriptor open for
    // writing. The shared mode does not create the file, so it fails when none exists.
    if (cMode == '*') {
        std::fprintf(stderr, "Set f_RDLCK\n");
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } else {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd == -1) {
        say("failed to open lock file " + info);
        return KX_FAILURE;
    }
    if (lock_whole(fd, cMode == '*' ? F_RDLCK : F_WRLCK, false) == -1) {
        int e = errno;
        if (e == EACCES || e == EAGAIN)
            say("similar process " + info + " is already running (EACCESS/EAGAIN)");
        else
            say("similar process " + info + " is already running (" + std::to_string(e) + "): " + std::strerror(e));
        ::close(fd);
        return KX_FAILURE;
    }
    // Returns before the pid is written: the descriptor is read-only, and several processes may
    // share this lock. It stays open to keep the lock.
    if (cMode == '*') {
        say("got shared lock for " + info);
        return KX_OK;
    }
    if (::ftruncate(fd, 0) != 0) {
        say("failed to truncate lock file " + info);
        ::close(fd);
        return KX_FAILURE;
    }
    char text[32];
    int len = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
    if (::pwrite(fd, text, static_cast<size_t>(len), 0) != len) {
        say("failed to write pid to lock file " + info);
        ::close(fd);
        return KX_FAILURE;
    }
    // Any other mode falls through to the close, which drops the lock; it only tests whether the
    // lock could be had.
    if (cMode == '+') {
        say("got exclusive lock for " + info);
        return KX_OK;  // the descriptor stays open and holds the lock until the process ends
    }
    ::close(fd);
    say("got and released lock for " + info);
    return KX_OK;
}

// Meant for program start: the lock is kept until the process ends. A second call from the same
// process also returns 1, because fcntl locks conflict only between processes.
int AVOID_MULTI_PROCESS(const char* cpProcInfo) {
    trace("open lock file");
    char msg[1024];
    if (i_GET_LOCK_FOR_PROCESS('+', cpProcInfo, msg, sizeof msg) == KX_OK) {
        trace("%l2 got exclusive lock for %s", cpProcInfo ? cpProcInfo : "");
        return 1;
    }
    trace("%l0 %s", msg);
    std::printf("STATUS=ERROR MSG=%s\n", msg);
    std::fflush(stdout);
    return 0;
}

}  // extern "C"
