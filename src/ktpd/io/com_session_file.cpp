/*
 * Creates an answer file in a directory it has checked, and later opens it for reading only if the
 * path still leads to the same inode. create() has to succeed first: it records device and inode
 * and keeps its descriptor, and open_answer() compares a fresh open with them. remove() works on
 * the path alone; the held descriptor is closed by the destructor or the next create().
 */
#include "ktpd/io/com_session_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool private_dir(const std::string& dir, std::string* why) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        *why = "directory [" + dir + "]: " + std::strerror(errno);
        return false;
    }
    // Because of lstat a symbolic link to a directory fails here, and a world-writable directory
    // is refused even with the sticky bit.
    if (!S_ISDIR(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & S_IWOTH) != 0) {
        *why = "directory [" + dir + "] is not private";
        return false;
    }
    return true;
}

}  // namespace

ComSessionFile::~ComSessionFile() {
    if (held_ >= 0) close(held_);
}

bool ComSessionFile::create(std::string* why) {
    if (held_ >= 0) close(held_);
    held_ = -1;
    const auto slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
    if (!private_dir(dir, why)) return false;
    // A file left behind, or planted, beforehand never counts.
    unlink(path_.c_str());
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *why = "cannot create [" + path_ + "]: " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    held_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return true;
}

std::FILE* ComSessionFile::open_answer(std::string* why) const {
    if (held_ < 0) {
        *why = "[" + path_ + "] was not created by this transfer";
        return nullptr;
    }
    // O_NONBLOCK keeps the open from waiting for a writer if the path is now a FIFO.
    const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = "cannot open [" + path_ + "]: " + std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev_ || st.st_ino != ino_ ||
        st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        *why = "[" + path_ + "] is not the file this transfer created";
        return nullptr;
    }
    // From here fclose() on the result closes fd; held_ is a separate descriptor and stays open.
    std::FILE* f = fdopen(fd, "r");
    if (f == nullptr) {
        *why = std::strerror(errno);
        close(fd);
    }
    return f;
}

void ComSessionFile::remove() const { unlink(path_.c_str()); }
