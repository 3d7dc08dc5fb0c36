#include "ktpd/io/client_stream.hpp"

#include <stdio_ext.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// True when the stream holds no read-ahead of its own, so its descriptor may be read
// directly without passing bytes by.
bool stream_buffer_empty(FILE* f) {
#ifdef __GLIBC__
    return fileno(f) >= 0 && f->_IO_read_ptr >= f->_IO_read_end;
#else
    (void)f;
    return false;
#endif
}

}  // namespace

long ktpd_stream_read(sTHREADDATA* s, char* buf, long size) { return ktpd_stream_read_ahead(s, buf, size, size); }

long ktpd_stream_read_ahead(sTHREADDATA* s, char* buf, long size, long room) {
    if (s == nullptr || s->stream == nullptr) return -1;
    long got = 0;
    if (stream_buffer_empty(s->stream)) {
        // One read() per request instead of stdio's split of sizes that are not whole
        // pages into a direct read and a refill of its small buffer. Each read takes all
        // that has arrived, up to room, so the caller's next blocks are often in hand
        // without a read (and a wait) of their own.
        const int fd = fileno(s->stream);
        if (room < size) room = size;
        while (got < size) {
            const ssize_t n = ::read(fd, buf + got, static_cast<size_t>(room - got));
            if (n > 0) {
                got += n;
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                return -1;
            }
        }
        return got;
    }
    while (got < size) {
        const size_t n = std::fread(buf + got, 1, static_cast<size_t>(size - got), s->stream);
        got += static_cast<long>(n);
        if (got >= size) break;
        if (std::ferror(s->stream)) {
            if (errno == EINTR) {
                std::clearerr(s->stream);
                continue;
            }
            return -1;
        }
        if (std::feof(s->stream)) break;
    }
    return got;
}

size_t ktpd_writev_all(int fd, iovec* iov, int count) {
    size_t done = 0;
    while (count > 0) {
        const ssize_t w = ::writev(fd, iov, count);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            break;
        }
        done += static_cast<size_t>(w);
        size_t left = static_cast<size_t>(w);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return done;
}

size_t ktpd_stream_write(FILE* f, const char* data, size_t n) {
    if (f == nullptr) return 0;
    const int fd = fileno(f);
    // With output still in the stream's buffer the bytes must queue behind it.
    if (fd < 0 || __fpending(f) != 0) return std::fwrite(data, 1, n, f);
    return ktpd_write_all(fd, data, n);
}

size_t ktpd_write_all(int fd, const char* data, size_t n) {
    if (n == 0) return 0;
    iovec iov{const_cast<char*>(data), n};
    return ktpd_writev_all(fd, &iov, 1);
}
