/*
 * Opens files for callers that must not be led out of a directory, and creates output files
 * without touching what is already there under a foreign identity. open_beneath asks the kernel
 * first and turns to walk_beneath when the openat2 call itself is refused. create_own_file stands
 * apart: it opens first, then judges the open descriptor with fstat, so what is checked is what
 * gets written. Failures come back as -1 or nullptr with errno set, and the cleanup paths keep
 * that errno.
 */
#include "ktpd/records/open_beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Holds one directory descriptor at a time and opens each component relative to it. For "a/b" the
// first round opens "a" as a directory, start becomes 2, and the second round finds nothing after
// "b" and opens it with the caller's flags.
int walk_beneath(int dirfd, const std::string& path, int flags, mode_t mode) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (path[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    int cur = dirfd;
    // Closes the directory reached so far but leaves the caller's dirfd open; errno is saved
    // because close could overwrite the reason of a failed openat.
    auto close_cur = [&] {
        if (cur != dirfd) {
            const int e = errno;
            close(cur);
            errno = e;
        }
    };
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Refused even where it would stay inside, as in "a/../b", since this walk does not track
        // its depth.
        if (part == "..") {
            close_cur();
            errno = EXDEV;
            return -1;
        }
        // Slashes alone do not count as a further component, so in "a/" the part "a" is already
        // the last one.
        const bool last = path.find_first_not_of('/', slash == std::string::npos ? path.size() : slash) == std::string::npos;
        if (last) {
            const int fd = openat(cur, part.empty() ? "." : part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
            close_cur();
            return fd;
        }
        if (!part.empty() && part != ".") {
            // O_PATH needs no read permission on the directory, and the result serves just as the
            // base of the next openat.
            const int next = openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            close_cur();
            if (next < 0) return -1;
            cur = next;
        }
        start = slash + 1;
    }
}

}  // namespace

int open_beneath(int dirfd, const std::string& path, int flags, mode_t mode, BeneathLinks links) {
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    // openat2 fails with EINVAL on a non-zero mode for a plain read open, where open would ignore
    // it.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (links == BeneathLinks::kNone ? RESOLVE_NO_SYMLINKS : 0);
    // EAGAIN: a rename elsewhere while the path resolved; the kernel asks for a new try.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long fd = syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // ENOSYS comes from a kernel without the call, EPERM also from a sandbox filter that
        // blocks it. The walk takes no links argument: it refuses symbolic links for kInside too.
        if (errno == ENOSYS || errno == EPERM) return walk_beneath(dirfd, path, flags, mode);
        if (errno != EAGAIN) break;
    }
    return -1;
}

FILE* create_own_file(const std::string& path, mode_t mode) {
    // O_NONBLOCK: a FIFO planted at the name must not hold the open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return nullptr;
    struct stat st;
    int err = 0;
    // The open does not use O_TRUNC, so a file refused by these checks keeps its contents;
    // ftruncate comes last. The F_SETFL then drops O_NONBLOCK, which was wanted for the open
    // alone.
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (st.st_nlink != 1)
        err = EMLINK;
    else if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0)
        err = errno;
    FILE* f = err == 0 ? ::fdopen(fd, "w") : nullptr;
    // Reached by a failed check and by a failed fdopen alike; on success the FILE owns the
    // descriptor and fclose ends both.
    if (f == nullptr) {
        if (err == 0) err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}
