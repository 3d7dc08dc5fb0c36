// Stands in for ktpd_http under frontend_sim: checks, through the worker's own record
// structs, that the semaphore, lock file, segments, slot and descriptor 3 are what the
// worker expects, then answers like a worker would. Any failed check ends with exit 1
// and "KTPD: standin: <what>" in the slot (when attached).
#include <fcntl.h>
#include <semaphore.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ktpd/records/ktpd_shm.hpp"
#include "ktpd/records/ktpd_shm_slot.hpp"

namespace {

// Both pointers are global so that fail() can use whatever main has set up so far: without a slot
// the reason goes only to standard error, and without a semaphore nothing is posted. main opens
// the semaphore first, then attaches the segments and finds the slot, so every later check can
// both report and wake the waiting side.
sem_t* g_sem = nullptr;
sTHREADDATA* g_slot = nullptr;

// Clears the handle after posting, so a later call does nothing. A fail() after main has posted
// therefore cannot raise the semaphore twice.
void post_once() {
    if (g_sem != nullptr) {
        sem_post(g_sem);
        sem_close(g_sem);
        g_sem = nullptr;
    }
}

// Does not return. The reply is written before the post, so whoever wakes up finds the reason
// already in the slot; text longer than szReply is cut off.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "standin: %s\n", what.c_str());
    if (g_slot != nullptr) std::snprintf(g_slot->szReply, sizeof g_slot->szReply, "KTPD: standin: %s", what.c_str());
    post_once();
    std::exit(1);
}

// Attaches an existing segment only: without IPC_CREAT, shmget fails if the key is missing or the
// segment is smaller than size. The -1 that shmat returns on failure becomes nullptr, so callers
// have one value to test.
void* attach(int key, std::size_t size) {
    int id = shmget(key, size, 0640);
    if (id < 0) return nullptr;
    void* p = shmat(id, nullptr, 0);
    return p == reinterpret_cast<void*>(-1) ? nullptr : p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) fail("too few arguments");
    // The counter is the last argument, whatever stands between it and the command.
    const int counter = std::atoi(argv[argc - 1]);
    const std::string cmd = argv[1];
    const std::string sem_name = "/KTPDHTTPSEM_" + std::to_string(counter);
    g_sem = sem_open(sem_name.c_str(), 0);
    if (g_sem == SEM_FAILED) {
        // SEM_FAILED is not a null pointer, so without this fail() would post on an invalid
        // handle.
        g_sem = nullptr;
        fail("semaphore " + sem_name + " missing");
    }

    // Segment 0 is needed for every counter, since the login switch and the limits are read from
    // it. A counter in segment 0 reuses this mapping as its own.
    auto* server = static_cast<sSERVERDATA*>(attach(ktpd::segment_key(0), ktpd::segment_attach_size(0)));
    if (server == nullptr) fail("segment 0 missing");
    const int seg = ktpd::segment_of_counter(counter);
    void* own = server;
    if (seg > 0) {
        own = attach(ktpd::segment_key(seg), ktpd::segment_attach_size(seg));
        if (own == nullptr) fail("segment " + std::to_string(seg) + " missing");
    }
    g_slot = ktpd::slot_in_segment(own, counter);
    auto* own_server = static_cast<sSERVERDATA*>(own);

    // The directory is taken from the counter's own segment, so each segment in use has to carry
    // it.
    const std::string lock = std::string(own_server->szCtlDirectory) + "/.SHMEM_LOCK";
    struct stat st{};
    if (stat(lock.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) fail("lock file " + lock + " missing");
    if (server->iLogin != 1) fail("logins are off");
    // Segments count from 0: a slot in segment 5 needs a counter of at least 6.
    if (server->iShmemCounter < seg + 1) fail("iShmemCounter too small");
    // Counters start at 0 too, so counter 6119 needs a maximum of at least 6120.
    if (server->iMaxConnections <= counter) fail("iMaxConnections does not cover the counter");
    if (std::strcmp(g_slot->szClientIP, "127.0.0.1") != 0) fail("client address not in the slot");
    if (fstat(3, &st) != 0 || !S_ISSOCK(st.st_mode)) fail("descriptor 3 is not the client connection");

    g_slot->process_id = getpid();
    std::snprintf(g_slot->szCommand, sizeof g_slot->szCommand, "%s",
                  cmd == "BACKUP" ? "STOR" : cmd == "RESTORE" ? "RETR" : cmd.c_str());
    std::snprintf(g_slot->szReply, sizeof g_slot->szReply, "BUSY");
    // Posted once the process id, command and "BUSY" are in the slot, but before any data moves.
    // The final reply follows only after the transfer.
    post_once();

    if (cmd == "BACKUP") {
        FILE* in = fdopen(3, "rb");
        if (in == nullptr) fail("descriptor 3 not readable");
        char buf[4096];
        // The bytes are counted, not kept. The loop ends when fread returns 0, so the sender must
        // close its side; 1048576 bytes fill the buffer 256 times.
        long long total = 0;
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) total += static_cast<long long>(n);
        std::fclose(in);
        std::snprintf(g_slot->szReply, sizeof g_slot->szReply, "OK bytes=%lld", total);
    } else {
        FILE* out = fdopen(3, "wb");
        if (out == nullptr) fail("descriptor 3 not writable");
        std::fprintf(out, "reply=OK\nstandin %s segment %d slot %d\n", cmd.c_str(), seg,
                     ktpd::slot_of_counter(counter));
        // Closing flushes the buffered text to the connection before the slot says "OK".
        std::fclose(out);
        std::snprintf(g_slot->szReply, sizeof g_slot->szReply, "OK");
    }
    return 0;
}
