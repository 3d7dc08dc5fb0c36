/*
 * Keeps the worker process's global pointers, its attached segments with their sizes, and the
 * helpers that work on them. Text and integer reads of the server record use the slot's own
 * segment when its recorded size covers the field, and spServerData otherwise, so the segment
 * number and size have to be set before an extension segment is read. Replies pass through one
 * function that masks URL credentials and gives way once the abort flag is up. The remaining
 * helpers wrap semaphore, stream and socket calls and log their outcome.
 */
#include "ktpd/worker/worker_state.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/strings.hpp"
#include "common/text_util.hpp"
#include "common/write_log.hpp"

// Process-wide, each for the worker's life: the server record, the slot, the attached
// segments, the front end's semaphore and lock, and the media-server session record.
sSERVERDATA* spServerData = nullptr;
sTHREADDATA* spThreadData = nullptr;
void* Shmem_handle[kKtpdMaxSegments] = {};
sem_t* sem = nullptr;
char szKtpdSemName[4096] = {};
int Shmem_lockd = -1;
BCK_MESSAGE sBackup;

namespace {

int g_own_segment = 0;
std::size_t g_segment_size[kKtpdMaxSegments] = {};
// Set by the signal thread once it is ending the process: the main code then leaves
// the slot's reply and the exit to it.
std::atomic<int> g_aborting{0};
// Per thread, so marking one thread leaves the flag false in all others, and those are the ones
// that park.
thread_local bool t_signal_thread = false;

}  // namespace

// The number indexes Shmem_handle and g_segment_size, so it must lie from 0 to kKtpdMaxSegments -
// 1.
void ktpd_set_own_segment(int iSegment) { g_own_segment = iSegment; }
int ktpd_own_segment_number() { return g_own_segment; }

void ktpd_mark_signal_thread() { t_signal_thread = true; }
bool ktpd_on_signal_thread() { return t_signal_thread; }
void ktpd_begin_abort() { g_aborting.store(1); }

void ktpd_park_if_aborting() {
    // The loop is needed because pause() returns after each handled signal.
    if (g_aborting.load() && !t_signal_thread)
        for (;;) pause();
}

// A null text empties the reply, a long one is cut to the slot's field, and without a slot nothing
// is written.
void ktpd_set_reply(const char* cpText) {
    if (g_aborting.load() && !t_signal_thread) return;
    // No key of a URL reaches the client, whichever layer's text the reply carries.
    if (spThreadData != nullptr)
        strlcpy(spThreadData->szReply, kx::mask_url_credentials(cpText ? cpText : "").c_str(),
                sizeof spThreadData->szReply);
}

const char* ktpd_mode_command(int iMode) {
    // The order must follow eKTPDMode: mode 1 gives RETR, while -1 or 5 gives UNKN.
    static const char* const k[] = {"STOR", "RETR", "SITE", "SYST", "EXEC"};
    return (iMode >= 0 && iMode <= 4) ? k[iMode] : "UNKN";
}

const char* ktpd_mode_task(int iMode) {
    static const char* const k[] = {"stor", "retr", "site", "syst", "exec"};
    return (iMode >= 0 && iMode <= 4) ? k[iMode] : "unkn";
}

std::size_t ktpd_segment_size(int iSegment) {
    if (iSegment < 0 || iSegment >= kKtpdMaxSegments) return 0;
    return g_segment_size[iSegment];
}

void ktpd_set_segment_size(int iSegment, std::size_t uSize) {
    if (iSegment >= 0 && iSegment < kKtpdMaxSegments) g_segment_size[iSegment] = uSize;
}

sSERVERDATA* ktpd_own_segment() {
    void* p = Shmem_handle[g_own_segment];
    return p != nullptr ? static_cast<sSERVERDATA*>(p) : spServerData;
}

// The result lives in a per-thread buffer that the next call on the same thread overwrites, so
// copy it to keep it. Text is cut at 8191 characters.
const char* ktpd_own_segment_text(std::size_t uOffset, std::size_t uSize) {
    static thread_local char buf[8192];
    const char* base = reinterpret_cast<const char*>(spServerData);
    // The whole field must fit: in a segment of 4096 bytes, offset 4090 with size 16 ends at 4106,
    // so spServerData is read instead.
    if (g_own_segment > 0 && Shmem_handle[g_own_segment] != nullptr &&
        uOffset + uSize <= g_segment_size[g_own_segment])
        base = static_cast<const char*>(Shmem_handle[g_own_segment]);
    if (base == nullptr) return "";
    // The field may fill its space without a terminator, hence the bounded length.
    std::size_t n = strnlen(base + uOffset, uSize);
    if (n >= sizeof buf) n = sizeof buf - 1;
    std::memcpy(buf, base + uOffset, n);
    buf[n] = '\0';
    return buf;
}

int ktpd_own_segment_int(std::size_t uOffset) {
    const char* base = reinterpret_cast<const char*>(spServerData);
    if (g_own_segment > 0 && Shmem_handle[g_own_segment] != nullptr && uOffset + 4 <= g_segment_size[g_own_segment])
        base = static_cast<const char*>(Shmem_handle[g_own_segment]);
    if (base == nullptr) return 0;
    int v = 0;
    // Copied bytewise, so the offset need not be aligned for an int.
    std::memcpy(&v, base + uOffset, sizeof v);
    return v;
}

// The first start or failure event posts and closes the semaphore and nulls the caller's handle. A
// failure after a start therefore still sets the reply but posts nothing more.
void ktpd_transfer_cb(eKTPDTRANSFEREVENT eEventCode, void* ctx, const char* szError) {
    auto** handle = static_cast<sem_t**>(ctx);
    switch (eEventCode) {
        case eKTPD_TRANSFER_STARTED:
            WriteLog("ktpd_transfer_cb: transfer started");
            break;
        case eKTPD_FAILED:
            WriteLog("ktpd_transfer_cb: failed");
            if (szError != nullptr) ktpd_set_reply(szError);
            break;
        case eKTPD_TRANSFER_DONE:
            WriteLog("ktpd_transfer_cb: Transfer done");
            return;
    }
    if (handle != nullptr && *handle != nullptr) {
        sem_post(*handle);
        sem_close(*handle);
        *handle = nullptr;
    }
}

void ktpd_cleanup(sTHREADDATA* spSlot) {
    if (spSlot == nullptr) return;
    spSlot->szClientName[0] = '\0';
    spSlot->szCurrentUser[0] = '\0';
    strlcpy(spSlot->szCommand, "EXIT", sizeof spSlot->szCommand);
}

size_t fWritePipe(const void* ptr, size_t size, size_t count, FILE* stream) {
    // The count is in whole items, not bytes, and a null stream gives 0.
    size_t r = stream != nullptr ? fwrite(ptr, size, count, stream) : 0;
    WriteLog("%l4 fWritePipe:: WriteFile (write: %d written %d)", static_cast<int>(size * count), static_cast<int>(r));
    return r;
}

size_t fReadPipe(void* ptr, size_t size, size_t count, FILE* stream) {
    size_t r = stream != nullptr ? fread(ptr, size, count, stream) : 0;
    WriteLog("%l4 fReadPipe:: ReadFile (read: %d readed %d)", static_cast<int>(size * count), static_cast<int>(r));
    return r;
}

int fClosePipe(FILE** pStream, const char* cpFile, int iLine) {
    if (pStream == nullptr || *pStream == nullptr) {
        WriteLog("%s:%d:: pipe already closed", cpFile, iLine);
        return 0;
    }
    WriteLog("%s:%d:: trying to close a pipe", cpFile, iLine);
    // The caller's pointer is cleared before fclose because the stream is unusable afterwards even
    // if closing fails. A second call then returns 0 as already closed.
    FILE* f = *pStream;
    *pStream = nullptr;
    if (fclose(f) == 0) {
        WriteLog("%s:%d:: pipe closed", cpFile, iLine);
        return 0;
    }
    WriteLog("%s:%d:: can't close a pipe", cpFile, iLine);
    return 1;
}

// Returns the result of the last send, not the total: 10 bytes sent as 6 and then 4 return 4.
int ktp_send(int SControl, char* szMessage, int /*iMsgLen*/, int iSendOpt) {
    std::size_t len = std::strlen(szMessage);
    std::size_t done = 0;
    ssize_t r = -1;
    while (done < len) {
        r = send(SControl, szMessage + done, len - done, iSendOpt);
        // The socket cannot take more just now, so the same remainder is tried again after a
        // second. Any other error ends the loop.
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WriteLog("ktp_send: got error EAGAIN/EWOULDBLOCK (errno=%d)", errno);
            sleep(1);
            continue;
        }
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    // Trimmed only after sending: the peer gets the line ending, the log does not, and the
    // caller's buffer stays changed.
    x_RTrim(szMessage, " \r\n");
    WriteLog("SEND: [%s]", szMessage);
    return static_cast<int>(r);
}

// Keeps the low eight bits, so "300" becomes 44; null gives 0.
unsigned char ktp_atouc(const char* cpText) { return cpText ? static_cast<unsigned char>(std::atoi(cpText)) : 0; }
