#include "ktpd/worker/ktpd_transfer.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdio_ext.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/error_text.hpp"
#include "common/ini_functions.hpp"
#include "common/kx_states.hpp"
#include "common/os_helpers.hpp"
#include "common/seams.hpp"
#include "ktpd/io/adler_pipe.hpp"
#include "ktpd/io/backup_writer.hpp"
#include "ktpd/records/open_beneath.hpp"
#include "ktpd/records/safe_name.hpp"
#include "ktpd/worker/ktpd_worker.hpp"
#include "common/write_log.hpp"

namespace {

constexpr std::size_t kErr = 1024;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
// What a file restore reads and writes a call: blocks that lie back to back in the
// buffer's run are read from the file and written to the client together. A local
// client connection takes 64 KiB writes markedly slower than 128 KiB ones (1 GiB through
// a Unix socket here: 15 to 30% slower), and 256 KiB a call, read and write, took the
// worker about 11% less CPU than 128 KiB (cat's own size), below cat's system time.
constexpr std::size_t kMoveBytes = 256 * 1024;


std::size_t block_size(const sTHREADDATA* s) {
    std::size_t kib = s->ulKtpd_Bufsiz == 0 ? 64 : static_cast<std::size_t>(s->ulKtpd_Bufsiz);
    return kib * 1024;
}

// The slot shows the checksum of an empty stream until the first block is summed.
uLong start_sum(sTHREADDATA* s) {
    const uLong sum = adler32(0L, Z_NULL, 0);
    s->lChkSum = static_cast<int64_t>(sum);
    return sum;
}

// True (with the reason for the reply) when the transfer buffer could not be had.
bool no_buffer(const SummedBlocks& blocks, char* cpError) {
    if (blocks.ok()) return false;
    kx::ErrorText(cpError, kErr).set("%s", std::strerror(ENOMEM));
    return true;
}

// The final checksum of every byte moved, into the slot and the log.
void publish_sum(sTHREADDATA* s, SummedBlocks& blocks, const char* who) {
    const uLong sum = blocks.sum();
    s->lChkSum = static_cast<int64_t>(sum);
    WriteLog("%s: adler32:%s", who, std::to_string(static_cast<unsigned long>(sum)).c_str());
}

// One block from descriptor 3: returns the byte count; *eof at end of stream, *read_err
// with errno kept when the stream failed.
std::size_t read_block(sTHREADDATA* s, char* buf, std::size_t size, bool* eof, int* read_err) {
    std::size_t got = 0;
    while (got < size) {
        std::size_t n = fReadPipe(buf + got, 1, size - got, s->stream);
        WriteLog("%l4 fReadPipe: %d bytes read from pipe", static_cast<int>(n));
        got += n;
        if (n == 0 || got < size) {
            if (s->stream == nullptr || ferror(s->stream)) {
                *read_err = errno != 0 ? errno : EIO;
            }
            if (s->stream == nullptr || ferror(s->stream) || feof(s->stream)) {
                *eof = true;
                break;
            }
            if (n == 0) {
                *eof = true;
                break;
            }
        }
    }
    return got;
}

// After a failed write to the client, what stdio still holds for it is dropped: the
// final close must not write to the broken connection again, or its second SIGPIPE
// would turn the failed restore into an abort by signal.
void drop_unsent(sTHREADDATA* s) {
    const int e = errno;
    if (s->stream != nullptr) __fpurge(s->stream);
    errno = e;
}

// Everything to descriptor 3; false (errno kept) when the client took less. A block
// goes out in one system call (stdio would split it at its small buffer).
bool write_client(sTHREADDATA* s, const char* buf, std::size_t n) {
    errno = 0;
    // Loops over short writes itself: fewer bytes back means the client failed, and
    // trying again would only raise a second SIGPIPE.
    std::size_t w = ktpd_stream_write(s->stream, buf, n);
    WriteLog("%l4 fWritePipe: %d bytes sent to pipe from %d ( spThreadData->stream=%d )", static_cast<int>(w),
             static_cast<int>(n), s->stream ? fileno(s->stream) : -1);
    s->sDSPerfInfo.llBytesTransferred += static_cast<int64_t>(w);
    // stdio may count bytes it only buffered after its flush to the client failed.
    if (w < n || s->stream == nullptr || ferror(s->stream)) {
        if (errno == 0) errno = EIO;
        drop_unsent(s);
        return false;
    }
    if (fflush(s->stream) != 0) {
        drop_unsent(s);
        return false;
    }
    return true;
}

bool under_dir(const std::string& path, const std::string& dir) {
    if (dir == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// The parent directory of `name` resolved and confined to the current directory; the
// last component in *leaf. -1 with errno when the parent cannot be resolved, -2 when it
// lies outside.
int confine(const std::string& name, int* dirfd, std::string* leaf, std::string* resolved_parent) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return -1;
    std::string n = name;
    for (auto& c : n)
        if (c == '\\') c = '/';
    auto slash = n.rfind('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : n.substr(0, slash));
    *leaf = slash == std::string::npos ? n : n.substr(slash + 1);
    if (leaf->empty() || *leaf == "." || *leaf == "..") {
        errno = EINVAL;
        return -2;
    }
    char real[PATH_MAX];
    if (realpath(parent.c_str(), real) == nullptr) return -1;
    *resolved_parent = real;
    if (std::string(real) != cwd && !under_dir(real, cwd)) return -2;
    // The directory itself is opened beneath the current one by the kernel, so a link
    // or rename after the check above cannot lead outside.
    *dirfd = open_beneath(AT_FDCWD, parent, O_PATH | O_DIRECTORY, 0, BeneathLinks::kNone);
    return *dirfd < 0 ? -1 : 0;
}

// The name with every "\" read as "/".
std::string slashed(std::string name) {
    for (auto& c : name)
        if (c == '\\') c = '/';
    return name;
}

// Waits for a pipe's reader without a time-out given: never without end.
constexpr int kPipeWaitDefaultSeconds = 900;

std::string cwd_text() {
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? cwd : "";
}

}  // namespace

int ktpd_check_filename2(const char* cpName) {
    if (cpName == nullptr) return -2;
    std::string n = cpName;
    if (n.find(':') != std::string::npos) return -2;
    for (auto& c : n)
        if (c == '\\') c = '/';
    std::size_t start = 0;
    for (;;) {
        auto slash = n.find('/', start);
        std::string part = n.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return -2;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return 0;
}

int ktpd_fs_stor(sTHREADDATA* s, const char* cpName, char* cpError) {
    const uLong sum = start_sum(s);
    const std::string name = cpName ? cpName : "";
    const bool null_sink = name.size() > 3 && name.compare(0, 4, "NULL") == 0;
    std::size_t bsize = block_size(s);
    if (null_sink) {
        long buf_kib = 64, tcp_kib = 64;
        std::string rest = name.substr(4);
        if (!rest.empty() && rest[0] == ':') {
            rest.erase(0, 1);
            auto c = rest.find(':');
            std::string a = rest.substr(0, c);
            if (!a.empty()) buf_kib = std::atol(a.c_str());
            if (c != std::string::npos && c + 1 < rest.size()) tcp_kib = std::atol(rest.c_str() + c + 1);
        }
        if (buf_kib <= 0 || buf_kib > 1024 * 1024) buf_kib = 64;
        WriteLog("Writing to 'null': Buffer size %ld, TCP buffer size: %ld", buf_kib, tcp_kib);
        bsize = static_cast<std::size_t>(buf_kib) * 1024;
    } else if (name.size() > 4095 || ktpd_check_filename2(name.c_str()) != 0) {
        // No prefix of our own: main words the refusal once.
        WriteLog("%l0 553 %s Failed. VMQ user is not allowed to save on this directory", "STOR");
        cpError[0] = '\0';
        return -2;
    }
    SummedBlocks blocks(bsize, sum);
    if (no_buffer(blocks, cpError)) return -1;
    int fd = -1;
    if (!null_sink) {
        char dir[4096] = {}, msg[1024] = {};
        if (i_READ_INI("KX_INI", "[Pathes]", "gv_rw_work", dir, sizeof dir, msg, sizeof msg) != KX_OK) {
            WriteLog("%l0 %s", msg);
        } else {
            std::string d = std::string(dir) + "ktpd";
            long long free_b = 0, used = 0;
            if (i_GetDiskUsage(d.c_str(), &free_b, &used) >= 0 || free_b > 0) {
                if (free_b < s->llMinFree) {
                    kx::ErrorText(cpError, kErr).set(
                            "Write to file failed. Reason: Free disk space below minimum free [%.2f GiB] set by "
                            "'ktpd.ini->min_free': %.2f GiB",
                            s->llMinFree / kGiB, free_b / kGiB);
                    WriteLog("%s", cpError);
                    return -1;
                }
                s->llAvailableFree = free_b - s->llMinFree;
                WriteLog("Disk free space -  %.2f GiB, available -  %.2f GiB", free_b / kGiB, s->llAvailableFree / kGiB);
            }
        }
        int dfd = -1;
        std::string leaf, parent;
        int rc = confine(name, &dfd, &leaf, &parent);
        if (rc == -2) {
            WriteLog("%l0 553 %s Failed. VMQ user is not allowed to save on this directory", "STOR");
            cpError[0] = '\0';
            return -2;
        }
        const char* refused = nullptr;
        if (rc == 0) {
            close(dfd);
            // Never through a link, never blocking on a named pipe, and only a plain file
            // of one name is truncated: a hard link planted here may lead anywhere.
            fd = open_beneath(AT_FDCWD, slashed(name), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW, 0644,
                              BeneathLinks::kNone);
            struct stat st;
            if (fd < 0 && errno == ENXIO) {
                refused = "Not a regular file.";
            } else if (fd >= 0 && fstat(fd, &st) != 0) {
                refused = std::strerror(errno);
            } else if (fd >= 0 && !S_ISREG(st.st_mode)) {
                refused = "Not a regular file.";
            } else if (fd >= 0 && st.st_nlink > 1) {
                refused = "The file has further hard links.";
            } else if (fd >= 0 && (fcntl(fd, F_SETFL, O_WRONLY) != 0 || ftruncate(fd, 0) != 0)) {
                refused = std::strerror(errno);
            }
            if (refused != nullptr && fd >= 0) {
                close(fd);
                fd = -1;
            }
        }
        if (fd < 0) {
            kx::ErrorText(cpError, kErr).set("Cannot open file for store. Reason: %s", refused ? refused : std::strerror(errno));
            WriteLog("%l0 %s", cpError);
            return -1;
        }
        s->sDSPerfInfo.llBytesTransferred = 0;
        WriteLog("fread ktpd bufize: %ld", static_cast<long>(bsize / 1024));
    }
    int result = 0;
    bool eof = false;
    while (!eof) {
        int read_err = 0;
        char* const block = blocks.next();
        std::size_t n = read_block(s, block, bsize, &eof, &read_err);
        blocks.filled(n);
        s->lChkSum = static_cast<int64_t>(blocks.sum());
        if (read_err != 0) {
            // A broken client connection is a failed backup, never a short success.
            kx::ErrorText(cpError, kErr).set("Reason: %s", std::strerror(read_err));
            WriteLog("%l0 %s", cpError);
            result = -1;
            break;
        }
        if (n == 0) break;
        if (null_sink) continue;
        const std::size_t done = ktpd_write_all(fd, block, n);
        if (done < n) {
            int e = errno != 0 ? errno : ENOSPC;
            kx::ErrorText(cpError, kErr).set(eof ? "Write to file failed. Reason: %s" : "Reason: %s", std::strerror(e));
            result = -1;
            break;
        }
        s->llAvailableFree -= static_cast<int64_t>(done);
        if (s->llAvailableFree < 1) {
            WriteLog("All available space of media may be used > check available space on media again");
            char dir[4096] = {}, msg[1024] = {};
            long long free_b = 0, used = 0;
            if (i_READ_INI("KX_INI", "[Pathes]", "gv_rw_work", dir, sizeof dir, msg, sizeof msg) == KX_OK &&
                (i_GetDiskUsage((std::string(dir) + "ktpd").c_str(), &free_b, &used) >= 0 || free_b > 0)) {
                if (free_b < s->llMinFree) {
                    kx::ErrorText(cpError, kErr).set("Write to file failed. Reason: Disk space too low - %.2f GiB", free_b / kGiB);
                    result = -1;
                    break;
                }
                s->llAvailableFree = free_b - s->llMinFree;
                WriteLog("Disk free space -  %.2f GiB, available -  %.2f GiB", free_b / kGiB, s->llAvailableFree / kGiB);
            }
        }
        s->sDSPerfInfo.llBytesTransferred += static_cast<int64_t>(done);
        if (s->llMaxObjectSize >= 0 && s->sDSPerfInfo.llBytesTransferred > s->llMaxObjectSize) {
            kx::ErrorText(cpError, kErr).set("Write to file failed. Reason: Saveset size exited maximum allowed size  %.2f GiB",
                    s->llMaxObjectSize / kGiB);
            result = -1;
            break;
        }
    }
    if (fd >= 0 && close(fd) != 0 && result == 0) {
        kx::ErrorText(cpError, kErr).set("Cannot close file handle. Reason: %s", std::strerror(errno));
        result = -1;
    }
    publish_sum(s, blocks, "ktpd_fs_stor");
    return result;
}

int ktpd_fs_retr(sTHREADDATA* s, const char* cpName, char* cpError) {
    const uLong sum = start_sum(s);
    WriteLog("ktpd_fs_retr...");
    const std::string name = cpName ? cpName : "";
    if (name.size() > 4095 || ktpd_check_filename2(name.c_str()) != 0) {
        WriteLog("%l0 553 %s Failed. VMQ user is not allowed to restore from this directory", "RETR");
        cpError[0] = '\0';
        return -2;
    }
    const std::size_t bsize = block_size(s);
    SummedBlocks blocks(bsize, sum);
    if (no_buffer(blocks, cpError)) return -1;
    WriteLog("Try to open source file: %s", ktpd_one_line(name).c_str());
    char real[PATH_MAX];
    if (realpath(name.c_str(), real) == nullptr) {
        kx::ErrorText(cpError, kErr).set("Cannot open file %s for restore. Reason: %s", ktpd_one_line(name).c_str(), std::strerror(errno));
        WriteLog("%s", cpError);
        return -1;
    }
    const std::string cwd = cwd_text();
    WriteLog("%l6 Check STARTS([%s],[%s])", ktpd_one_line(real).c_str(), cwd.c_str());
    if (!under_dir(real, cwd)) {
        kx::ErrorText(cpError, kErr).set("Cannot open file for restore. Reason: File [%s] is located outside the WORK directory.",
                ktpd_one_line(real).c_str());
        WriteLog("%s", cpError);
        return -1;
    }
    // Opened beneath the work directory in one step (links that stay inside are
    // followed, as the check above allows), without waiting on a named pipe.
    int fd = open_beneath(AT_FDCWD, name, O_RDONLY | O_NONBLOCK, 0, BeneathLinks::kInside);
    const char* refused = nullptr;
    struct stat st;
    if (fd < 0 && errno == EXDEV) {
        refused = "File is located outside the WORK directory.";
    } else if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        refused = "Not a regular file.";
    } else if (fd >= 0 && st.st_nlink > 1) {
        // Another name of the same file may lie anywhere: only files of one name are sent.
        refused = "The file has further hard links.";
    } else if (fd >= 0 && fcntl(fd, F_SETFL, O_RDONLY) != 0) {
        refused = std::strerror(errno);
    }
    if (refused != nullptr && fd >= 0) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        kx::ErrorText(cpError, kErr).set("Cannot open file for restore. Reason: %s", refused ? refused : std::strerror(errno));
        WriteLog("%l0 %s", cpError);
        return -1;
    }
    WriteLog("Source file successfully opened");
    s->sDSPerfInfo.llBytesTransferred = 0;
    int result = 0;
    // Whole blocks a call, so every read still starts on a block of the buffer.
    const std::size_t span = std::max<std::size_t>(1, kMoveBytes / bsize) * bsize;
    // Blocks read but not yet written: back to back in one run of the buffer.
    const char* unsent = nullptr;
    std::size_t unsent_n = 0;
    auto send = [&] {
        if (unsent_n == 0) return true;
        const bool ok = write_client(s, unsent, unsent_n);
        unsent_n = 0;
        if (!ok) {
            // The client did not take the data: the restore has failed.
            kx::ErrorText(cpError, kErr).set("Cannot write to client. Reason: %s", std::strerror(errno));
            result = -1;
        }
        return ok;
    };
    for (;;) {
        char* const block = blocks.next();
        // A block that does not follow the unsent ones starts another run of the buffer:
        // those go first, while their run still holds them.
        if (block != unsent + unsent_n && !send()) break;
        ssize_t n = read(fd, block, std::min(blocks.room(), span));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0) {
            kx::ErrorText(cpError, kErr).set("Cannot read file. Reason %s", std::strerror(errno));
            result = -1;
            break;
        }
        blocks.filled(static_cast<std::size_t>(n));
        s->lChkSum = static_cast<int64_t>(blocks.sum());
        if (unsent_n == 0) unsent = block;
        unsent_n += static_cast<std::size_t>(n);
        if (unsent_n >= span && !send()) break;
    }
    if (result == 0) send();
    if (close(fd) != 0 && result == 0) {
        kx::ErrorText(cpError, kErr).set("Cannot close file. Reason: %s", std::strerror(errno));
        result = -1;
    }
    publish_sum(s, blocks, "ktpd_fs_retr");
    return result;
}

int ktpd_pipe_stor(sTHREADDATA* s, const char* cpPath, int iTimeout, char* cpError) {
    const uLong sum = start_sum(s);
    const std::size_t bsize = block_size(s);
    SummedBlocks blocks(bsize, sum);
    if (no_buffer(blocks, cpError)) return -1;
    const std::string path = cpPath ? cpPath : "";
    WriteLog("Pipe name: %s", ktpd_one_line(path).c_str());
    if (path.find(':') != std::string::npos || path.size() > 4095) {
        kx::ErrorText(cpError, kErr).set("Cannot open pipe for store. Reason: %s", std::strerror(EPERM));
        return -1;
    }
    // Without a time-out of its own the wait for a reader is still bounded.
    const int bound = iTimeout > 0 ? iTimeout : kPipeWaitDefaultSeconds;
    if (iTimeout <= 0) WriteLog("Pipe connection timeout: %d seconds by default", bound);
    long long remaining = static_cast<long long>(bound) * 1000000LL;
    int fd = -1;
    int err = 0;
    for (;;) {
        int dfd = -1;
        std::string leaf, parent;
        int rc = confine(path, &dfd, &leaf, &parent);
        if (rc == -2) {
            kx::ErrorText(cpError, kErr).set("Cannot open pipe for store. Reason: %s", "Pipe is located outside the WORK directory.");
            WriteLog("%l0 %s", cpError);
            return -1;
        }
        if (rc == 0) {
            struct stat st;
            if (fstatat(dfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (!S_ISFIFO(st.st_mode)) {
                    close(dfd);
                    kx::ErrorText(cpError, kErr).set("Cannot open pipe for store. Reason: %s", "Not a named pipe.");
                    WriteLog("%l0 %s", cpError);
                    return -1;
                }
                // No reader yet answers ENXIO: the open is tried again after a pause,
                // so the wait for a reader stays within the time-out.
                fd = open_beneath(AT_FDCWD, slashed(path), O_WRONLY | O_NONBLOCK | O_NOFOLLOW, 0, BeneathLinks::kNone);
                if (fd >= 0 && fcntl(fd, F_SETFL, O_WRONLY) != 0) {
                    close(fd);
                    fd = -1;
                }
            } else {
                fd = -1;
            }
            err = errno;
            close(dfd);
        } else {
            err = errno;
        }
        if (fd >= 0) break;
        kx::sleep_ms(100);
        remaining -= 100000;
        if (remaining <= 0) break;
    }
    if (fd < 0) {
        if (remaining <= 0) {
            kx::ErrorText(cpError, kErr).set("Pipe connection timeout");
            WriteLog("%s", cpError);
        } else {
            kx::ErrorText(cpError, kErr).set("Cannot open pipe for store. Reason: %s", std::strerror(err));
        }
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        kx::ErrorText(cpError, kErr).set("Cannot open pipe for store. Reason: %s", "Not a named pipe.");
        return -1;
    }
    s->sDSPerfInfo.llBytesTransferred = 0;
    int result = 0;
    bool eof = false;
    while (!eof) {
        int read_err = 0;
        char* const block = blocks.next();
        std::size_t n = read_block(s, block, bsize, &eof, &read_err);
        blocks.filled(n);
        s->lChkSum = static_cast<int64_t>(blocks.sum());
        if (read_err != 0) {
            kx::ErrorText(cpError, kErr).set("Reason: %s", std::strerror(read_err));
            result = -1;
            break;
        }
        if (n == 0) break;
        const std::size_t done = ktpd_write_all(fd, block, n);
        if (done < n) {
            kx::ErrorText(cpError, kErr).set(eof ? "Write to file failed. Reason: %s" : "Reason: %s", std::strerror(errno ? errno : EIO));
            result = -1;
            break;
        }
        s->sDSPerfInfo.llBytesTransferred += static_cast<int64_t>(n);
    }
    if (close(fd) != 0 && result == 0) {
        kx::ErrorText(cpError, kErr).set("Cannot close file handle. Reason: %s", std::strerror(errno));
        result = -1;
    }
    publish_sum(s, blocks, "ktpd_pipe_stor");
    return result;
}

int ktpd_pipe_retr(sTHREADDATA* s, const char* cpPath, int iTimeout, char* cpError) {
    const uLong sum = start_sum(s);
    const std::size_t bsize = block_size(s);
    SummedBlocks blocks(bsize, sum);
    if (no_buffer(blocks, cpError)) return -1;
    s->sDSPerfInfo.llBytesTransferred = 0;
    const std::string path = cpPath ? cpPath : "";
    int dfd = -1;
    std::string leaf, parent;
    int rc = path.find(':') != std::string::npos ? -2 : confine(path, &dfd, &leaf, &parent);
    if (rc != 0) {
        kx::ErrorText(cpError, kErr).set("Cannot create pipe for restore. Reason: %s",
                rc == -2 ? "Pipe is located outside the WORK directory." : std::strerror(errno));
        WriteLog("%l0 %s", cpError);
        return -1;
    }
    struct stat st;
    if (fstatat(dfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only an old pipe is replaced; any other file stays untouched.
        if (!S_ISFIFO(st.st_mode)) {
            close(dfd);
            kx::ErrorText(cpError, kErr).set("Cannot create pipe for restore. Reason: %s", std::strerror(EEXIST));
            WriteLog("%l0 %s", cpError);
            return -1;
        }
        unlinkat(dfd, leaf.c_str(), 0);
    }
    if (mkfifoat(dfd, leaf.c_str(), 0660) != 0) {
        kx::ErrorText(cpError, kErr).set("Cannot create pipe for restore. Reason: %s", std::strerror(errno));
        close(dfd);
        return -1;
    }
    int fd = openat(dfd, leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        kx::ErrorText(cpError, kErr).set("Cannot open pipe for restore. Reason: %s", std::strerror(errno));
        close(dfd);
        return -1;
    }
    int result = 0;
    bool first_wait = true;
    bool eof = false;
    while (!eof && result == 0) {
        std::size_t got = 0;
        char* const block = blocks.next();
        while (got < bsize) {
            pollfd p{fd, POLLIN, 0};
            int limit = (first_wait && iTimeout > 0) ? iTimeout * 1000 : -1;
            int r = poll(&p, 1, limit);
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) {
                kx::ErrorText(cpError, kErr).set("Pipe connection timeout");
                WriteLog("%s", cpError);
                result = -1;
                break;
            }
            if (r < 0) {
                result = -1;
                kx::ErrorText(cpError, kErr).set("Cannot read pipe. Reason: %s", std::strerror(errno));
                break;
            }
            if (!(p.revents & (POLLIN | POLLHUP))) {
                WriteLog("!FD_ISSET ");
                continue;
            }
            ssize_t n = read(fd, block + got, bsize - got);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n < 0) break;
            if (n == 0) {
                eof = true;
                break;
            }
            first_wait = false;
            got += static_cast<std::size_t>(n);
            WriteLog("%d bytes read, %d left", static_cast<int>(n), static_cast<int>(bsize - got));
        }
        if (result != 0) break;
        if (got > 0) {
            blocks.filled(got);
            s->lChkSum = static_cast<int64_t>(blocks.sum());
            if (!write_client(s, block, got)) {
                kx::ErrorText(cpError, kErr).set("Cannot write to client. Reason: %s", std::strerror(errno));
                result = -1;
            }
        }
    }
    if (close(fd) != 0 && result == 0) {
        kx::ErrorText(cpError, kErr).set("Cannot close file. Reason: %s", std::strerror(errno));
        result = -1;
    }
    unlinkat(dfd, leaf.c_str(), 0);
    close(dfd);
    publish_sum(s, blocks, "ktpd_pipe_retr");
    return result;
}
