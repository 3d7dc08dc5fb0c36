/*
 * Makes a group of renames survive a crash by recording them in a journal first. publish_files
 * syncs the sources, writes the journal under a "-new" name, renames it into place and then
 * performs the moves. complete_publication replays a journal left behind, treating sources that
 * are gone as already moved. Both rely on do_moves, and the journal is removed only after the
 * moves and their directories have been synced.
 */
#include "common/file_publish.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace kx {
namespace {

// Layout of a journal: one of the two heads, then each move as from, NUL, to, NUL, then the end
// line. The heads differ right after the "1", so neither is a prefix of the other.
constexpr const char kHead[] = "kx-publish 1\n";
constexpr const char kHeadFollows[] = "kx-publish 1 follows\n";
constexpr const char kEnd[] = "end\n";

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int sync_fd_path(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
    // Zero stands for success among callers, so a failure that left errno at 0 becomes EIO.
    if (fd < 0) return errno != 0 ? errno : EIO;
    const int rc = ::fsync(fd) == 0 ? 0 : (errno != 0 ? errno : EIO);
    ::close(fd);
    return rc;
}

// A write may take only part of the bytes; the loop carries on from where it stopped.
bool write_all(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Leaves r.committed alone, so a failure after the commit still shows that the journal stands.
int fail(PublishResult& r, int err, const std::string& what, const std::string& file) {
    r.err = err != 0 ? err : EIO;
    r.step = what + " [" + file + "]";
    return r.err;
}

// The moves, then the directories on both sides synced.
int do_moves(const std::vector<FileMove>& moves, bool missing_is_done, std::string* step) {
    // A set, so a directory shared by several moves is synced once.
    std::set<std::string> dirs;
    for (const FileMove& m : moves) {
        if (::rename(m.from.c_str(), m.to.c_str()) != 0) {
            const int err = errno != 0 ? errno : EIO;
            // In a replay, a missing source means an earlier run already moved it; in a first run
            // it is an error.
            if (!(missing_is_done && err == ENOENT)) {
                *step = "rename [" + m.from + "]";
                return err;
            }
        }
        // Recorded for skipped moves too, because the run that did the rename may have stopped
        // before syncing the directories.
        dirs.insert(parent_of(m.to));
        dirs.insert(parent_of(m.from));
    }
    for (const std::string& d : dirs)
        if (const int err = sync_fd_path(d, O_DIRECTORY); err != 0) {
            *step = "fsync [" + d + "]";
            return err;
        }
    return 0;
}

// Accepts a journal only when both its head and its end line are intact, and fills *moves from the
// pairs between. On false, *moves may hold some of the pairs and must not be used.
bool read_journal(const std::string& journal, std::vector<FileMove>* moves, int* err, bool* follows = nullptr) {
    const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *err = errno != 0 ? errno : EIO;
        return false;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = errno != 0 ? errno : EIO;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        // Reading stops beyond 1 MiB; a text cut there normally lacks the end line and is refused
        // below.
        if (text.size() > (1u << 20)) break;
    }
    ::close(fd);
    *err = EINVAL;
    const bool f = text.compare(0, sizeof kHeadFollows - 1, kHeadFollows) == 0;
    if (follows != nullptr) *follows = f;
    const size_t head = f ? sizeof kHeadFollows - 1 : sizeof kHead - 1, end = sizeof kEnd - 1;
    // The end line is written last, so its presence shows that the text is whole. The shortest
    // valid plain journal has 13 + 4 = 17 bytes and no moves.
    if (text.size() < head + end || (!f && text.compare(0, head, kHead) != 0) ||
        text.compare(text.size() - end, end, kEnd) != 0)
        return false;
    size_t at = head;
    const size_t stop = text.size() - end;
    while (at < stop) {
        const size_t a = text.find('\0', at);
        if (a == std::string::npos || a >= stop) return false;
        const size_t b = text.find('\0', a + 1);
        // Both names must be non-empty and end before the end line. For "x\0y\0" starting at 0, a
        // is 1, b is 3, the move is x to y and the next pair starts at 4.
        if (b == std::string::npos || b >= stop || a == at || b == a + 1) return false;
        moves->push_back({text.substr(at, a - at), text.substr(a + 1, b - a - 1)});
        at = b + 1;
    }
    *err = 0;
    return true;
}

}  // namespace

int sync_file(const std::string& path) { return sync_fd_path(path, O_NOFOLLOW); }

int sync_parent_dir(const std::string& path) { return sync_fd_path(parent_of(path), O_DIRECTORY); }

int write_synced_file(const std::string& path, const std::string& bytes) {
    ::unlink(path.c_str());
    // With O_EXCL the open fails if something reappeared at the path after the unlink, so the
    // bytes go into a file created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0) return errno != 0 ? errno : EIO;
    const bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    // Taken before close and unlink, which could overwrite errno.
    const int err = ok ? 0 : (errno != 0 ? errno : EIO);
    ::close(fd);
    if (err != 0) ::unlink(path.c_str());
    return err;
}

PublishResult publish_files(const std::string& journal, const std::vector<FileMove>& moves, bool follows) {
    PublishResult r;
    std::set<std::string> dirs;
    for (const FileMove& m : moves) {
        if (const int err = sync_file(m.from); err != 0) {
            fail(r, err, "fsync", m.from);
            return r;
        }
        // The source directories are synced as well, so the work names are on disk before a
        // journal refers to them.
        dirs.insert(parent_of(m.from));
    }
    for (const std::string& d : dirs)
        if (const int err = sync_fd_path(d, O_DIRECTORY); err != 0) {
            fail(r, err, "fsync", d);
            return r;
        }
    if (!journal.empty()) {
        std::string text = follows ? kHeadFollows : kHead;
        for (const FileMove& m : moves) {
            text += m.from;
            text += '\0';
            text += m.to;
            text += '\0';
        }
        text += kEnd;
        // The journal is completed under another name and renamed, so its real name never shows a
        // half-written text.
        const std::string fresh = journal + "-new";
        if (const int err = write_synced_file(fresh, text); err != 0) {
            fail(r, err, "write", fresh);
            return r;
        }
        if (::rename(fresh.c_str(), journal.c_str()) != 0) {
            const int e = errno;
            ::unlink(fresh.c_str());
            fail(r, e, "rename", fresh);
            return r;
        }
        // Set right after the rename: if a later step fails, the result carries both an error and
        // committed, and complete_publication can finish the moves.
        r.committed = true;
        // Until the journal's directory holds it durably, nothing else moves.
        if (const int e = sync_parent_dir(journal); e != 0) {
            fail(r, e, "fsync", parent_of(journal));
            return r;
        }
    }
    std::string step;
    // On failure the journal stays in place for a replay.
    if (const int err = do_moves(moves, false, &step); err != 0) {
        r.err = err;
        r.step = step;
        return r;
    }
    // Without a journal this is the first point that counts as committed: the moves are done and
    // synced.
    r.committed = true;
    // Failing to remove the journal reports an error although the files are in place; a replay
    // then finds the sources gone and just removes it.
    if (!journal.empty() && ::unlink(journal.c_str()) != 0) fail(r, errno, "unlink", journal);
    return r;
}

int complete_publication(const std::string& journal, bool* found, std::string* step) {
    *found = false;
    const std::string fresh = journal + "-new";
    struct stat st {};
    if (::lstat(journal.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            *step = "stat [" + journal + "]";
            return errno != 0 ? errno : EIO;
        }
        // Not committed, unless it is written whole and follows a commit made elsewhere.
        std::vector<FileMove> moves;
        int err = 0;
        bool follows = false;
        // A "-new" file with the plain head, or one that is incomplete, was never committed. It is
        // dropped and the call returns 0 with *found false.
        if (::lstat(fresh.c_str(), &st) != 0 || !read_journal(fresh, &moves, &err, &follows) || !follows) {
            ::unlink(fresh.c_str());
            return 0;
        }
        *found = true;
        // Here the "-new" file itself acts as the journal, so it is kept until the moves succeed
        // and a failed replay can be repeated.
        if (err = do_moves(moves, true, step); err != 0) return err;
        ::unlink(fresh.c_str());
        return 0;
    }
    ::unlink(fresh.c_str());  // a later one, never committed
    *found = true;
    std::vector<FileMove> moves;
    int err = 0;
    if (!read_journal(journal, &moves, &err)) {
        *step = "read [" + journal + "]";
        return err;
    }
    if (err = do_moves(moves, true, step); err != 0) return err;
    // Last step: removing the journal earlier would lose the record of moves still to be done.
    if (::unlink(journal.c_str()) != 0) {
        *step = "unlink [" + journal + "]";
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

}  // namespace kx
