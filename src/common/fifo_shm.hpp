// FIFO calls with a time limit, counted lockf locks and System V shared-memory
// attachment for the plumbing shared with the media server, the front end and
// the password daemon.
#pragma once

#include <sys/types.h>

#include <cstdint>

extern "C" {

// iMode: 0 read-only, 1 write-only. Timeouts in seconds; 0 or less waits without limit.
// A time-out returns -1 with errno ETIME.
int connect_pipe(const char* cpPath, int iMode, int iTimeout);
int send_to_pipe(int iFd, const void* pRecord, int iLength, int iTimeout);
// 1 whole record, 0 writer closed, -1 error or time-out; *piRead holds the count read.
int read_from_pipe(int iFd, void* pRecord, int iLength, int* piRead, int iTimeout);
int generate_fifo(const char* cpPath, char* cpMsg);

int create_lock(const char* cpPath, int* piFd);
int get_lock(int iFd);
int release_lock(int iFd);
int remove_lock(int iFd);
int check_lock(int iFd);

void* attach_shmem(key_t key, int* piShmId, size_t size, int iFlags);
int detach_shmem(const void* pAddr);
int remove_shmem(int iShmId);

int SkipLog(const char* fmt, ...);
const char* u_gen_fifo_rcsid(void);

}  // extern "C"

namespace kx {

// Waits until fd is ready for events, or until the seam clock reaches deadline_ms:
// 1 ready (end of file and errors count as ready, as for select), 0 timed out, -1 error
// with errno set. Its first steps are short, so a peer that answers at once is heard at once.
int wait_fd_ready(int fd, short events, std::int64_t deadline_ms);

}  // namespace kx
