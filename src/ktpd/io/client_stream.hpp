// The client's stream on descriptor 3 as the backup writer, the restore reader and
// the plain file and pipe transfers read and write it.
#pragma once

#include <cstddef>
#include <cstdio>

#include <sys/uio.h>

#include "ktpd/records/ktpd_shm.hpp"

// Reads up to size bytes of the slot's stream; stops early only at its end. -1 on a
// read error (also after a part was read: the stream is then not to be trusted).
long ktpd_stream_read(sTHREADDATA* s, char* buf, long size);
// The same, but what has already arrived beyond size is read too, up to room bytes in
// all (buf holds room). The count read: at least size, fewer only at the stream's end.
long ktpd_stream_read_ahead(sTHREADDATA* s, char* buf, long size, long room);
// Writes n bytes to a client stream; returns how many of them are out, fewer only after
// a write error (errno tells). Whole blocks go out in one system call while the stream
// holds nothing buffered.
size_t ktpd_stream_write(FILE* f, const char* data, size_t n);
// Writes all n bytes to a descriptor, over short writes and interruptions; the count
// written, fewer only after an error (errno tells).
size_t ktpd_write_all(int fd, const char* data, size_t n);
// The same for the pieces of iov, in one system call where the descriptor takes them
// all; iov is changed on a short write.
size_t ktpd_writev_all(int fd, iovec* iov, int count);
