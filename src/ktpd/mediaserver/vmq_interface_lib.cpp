/*
 * Connects the worker to its media server and carries requests, replies and data blocks between
 * them. login_to_VMQ claims a free pair of FIFOs and attaches the shared data window and the
 * control block; logout_from_VMQ gives them back. Most calls fill a fixed-size record and run
 * through communicate_to_VMQ, which sends it and reads the answer. Block transfers have two
 * halves: the request goes out first and get_back_message collects the reply, while the data
 * travels through this worker's slot in shared memory. The connection lives in file-level
 * variables, so a process has one at a time.
 */
#include "ktpd/mediaserver/vmq_interface_lib.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text_util.hpp"
#include "common/fifo_shm.hpp"
#include "common/ini_functions.hpp"
#include "common/seams.hpp"
#include "common/semaphore.hpp"
#include "common/write_log.hpp"
#include "ktpd/records/safe_name.hpp"

// Process-wide: the worker's connection to its media server, the thread list it shares
// with it, the slot size and the answer time-out setting (the control block is the
// session's).
MULTIPLEXING* pMULTIPLEXING = nullptr;
// Points into the control block segment, right behind its header, so it is valid only while that
// segment is attached.
thread_info* first_thread = nullptr;
unsigned int uiSharedMemSize = 0;
int iVmqAnswerTimeout = 1800;

namespace {

// Records cross the FIFO as raw bytes of this size, so both ends must agree on the structure's
// layout.
constexpr int kRecordSize = static_cast<int>(sizeof(BCK_MESSAGE));
constexpr int kTapeRecordSize = static_cast<int>(sizeof(TAPE_MESSAGE));
constexpr std::size_t kControlHeaderSize = sizeof(_TAPE_CS);

char* g_window_base = nullptr;  // cpSharedMem: base of the data window
unsigned int g_slot_offset = 0; // xOffset: pipe index x slot size
// The index of the claimed pipe pair, -1 without one. It also selects the data slot and the entry
// in the thread list.
int g_pipe_index = -1;
int g_connect_timeout = 10;
// Remembers whether the login was exchanged with the server; only then does the logout send a
// record.
int g_real_login = 0;
int g_tape_pipe = -1;    // tape_pipe_read: the tape FIFO, write end
int g_tape_lock = -1;    // tape_lock
int g_tape_reply = -1;   // pd_reply_code: the tape reply FIFO, read end
// Shared by the tape login and write_data_direct, so a field set by one is still there for the
// other.
TAPE_MESSAGE g_request;  // request: fields not set keep their earlier values
int g_int1 = 0;          // iInt1, iInt2: tape number and file marks of the last open
int g_int2 = 0;
// Size of the caller's block buffer; 0 means not set, and then only the slot size limits a copy.
std::size_t g_block_buffer_size = 0;

void set_reply(BCK_MESSAGE* m, _ReplyCode code, const char* text) {
    m->ReplyCode = code;
    std::snprintf(m->ReplyMsg, sizeof m->ReplyMsg, "%s", text);
}

// The descriptor becomes -1, so closing it again does nothing.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string err_text(int e) { return std::strerror(e); }

// The largest block copy allowed between a caller's buffer and the own slot.
std::size_t copy_limit() {
    // With a slot of 1048576 bytes and a caller's buffer of 262144 the limit is 262144; with no
    // buffer size set it is 1048576.
    std::size_t limit = uiSharedMemSize;
    if (g_block_buffer_size != 0 && g_block_buffer_size < limit) limit = g_block_buffer_size;
    return limit;
}

// The media server takes one block of its block size out of the slot: more than that
// would be read past the end of a caller's buffer of one block.
std::size_t write_length() {
    std::size_t limit = copy_limit();
    // A smaller block size narrows the copy: with a limit of 1048576 and blocks of 65536, 65536
    // bytes are copied. A block size of 0 or less leaves the limit as it is.
    if (vmq_session().pTapeCS != nullptr && vmq_session().pTapeCS->llBlockSize > 0 && static_cast<uint64_t>(vmq_session().pTapeCS->llBlockSize) < limit)
        limit = static_cast<std::size_t>(vmq_session().pTapeCS->llBlockSize);
    return limit;
}

// A worker killed mid-exchange leaves its reply in the pair: it is read away when the
// pair is claimed, or every later reply would answer the request before.
void drain_replies(int fd) {
    // The descriptor is made non-blocking for the loop, since reading an empty FIFO would
    // otherwise wait for data. If the flags cannot be changed nothing is drained. The old flags
    // are put back afterwards.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
    char buf[4096];
    long drained = 0;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) drained += n;
    ::fcntl(fd, F_SETFL, flags);
    if (drained > 0) WriteLog("%l1 login_to_VMQ:: %ld bytes of an earlier exchange read away", drained);
}

// A reply that does not answer the request just sent (a reply left over from another
// exchange on this pair) is never taken for its answer.
constexpr const char* kForeignReply = "3016: Reading reply information from VMQ failed: the reply answers another request";

// A media server that let one wait of Answer_Timeout pass without taking or answering a
// record is stalled for the rest of the connection: later exchanges fail at once with the
// same reason, so one stall costs the transfer one bound, not one a call.
int g_stalled_seconds = 0;

// Returns 0 when the record went out. The stall mark depends on errno being ETIME after a failed
// send, so no other call may come between the two.
int exchange_send(int fd, const BCK_MESSAGE* m) {
    if (g_stalled_seconds > 0) {
        errno = ETIME;
        return -1;
    }
    const int rc = send_to_pipe(fd, m, kRecordSize, iVmqAnswerTimeout);
    if (rc != 0 && errno == ETIME) g_stalled_seconds = iVmqAnswerTimeout;
    return rc;
}

// Returns 1 when a whole record was read, unlike exchange_send, where 0 means success.
int exchange_read(int fd, BCK_MESSAGE* m) {
    if (g_stalled_seconds > 0) {
        errno = ETIME;
        return -1;
    }
    int got = 0;
    const int rc = read_from_pipe(fd, m, kRecordSize, &got, iVmqAnswerTimeout);
    if (rc != 1 && errno == ETIME) g_stalled_seconds = iVmqAnswerTimeout;
    return rc;
}

// The reply of a failed exchange; the wait that passed without an answer is named.
std::string exchange_failure(const char* text) {
    // After a stall the text grows, for example to "3004: Cannot send command to VMQ: no answer
    // from the media server within 1800 seconds".
    if (g_stalled_seconds <= 0) return text;
    return std::string(text) + ": no answer from the media server within " + std::to_string(g_stalled_seconds) +
           " seconds";
}

bool answers(const BCK_MESSAGE* reply, _Command sent, const char* who) {
    if (reply->Command == sent) return true;
    WriteLog("%l0 %s:: reply of command %d received for command %d", who, static_cast<int>(reply->Command),
             static_cast<int>(sent));
    return false;
}

// The log functions hold pointers into the control block, so they are taken back before the
// segment is detached; a later log line would otherwise read unmapped memory. The thread list lies
// in the same segment and goes with it.
void detach_control_block() {
    if (vmq_session().pTapeCS != nullptr) {
        LogAttachTapeCS(nullptr, nullptr, nullptr);
        if (detach_shmem(vmq_session().pTapeCS) != 0) WriteLog("%l2 logout_from_VMQ:: cannot detach control block: %s", err_text(errno).c_str());
    }
    vmq_session().pTapeCS = nullptr;
    first_thread = nullptr;
}

// Also cleans up after a login that stopped halfway: each resource is released only if its
// variable says it is held, and is then marked as gone.
void drop_connection() {
    if (pMULTIPLEXING != nullptr) {
        close_fd(pMULTIPLEXING->wfd);
        close_fd(pMULTIPLEXING->rfd);
        delete pMULTIPLEXING;
        pMULTIPLEXING = nullptr;
    }
    close_fd(g_tape_pipe);
    close_fd(g_tape_reply);
    if (g_tape_lock >= 0) remove_lock(g_tape_lock);
    g_tape_lock = -1;
    if (g_window_base != nullptr && detach_shmem(g_window_base) != 0)
        WriteLog("%l2 logout_from_VMQ:: cannot detach data window: %s", err_text(errno).c_str());
    g_window_base = nullptr;
    g_pipe_index = -1;
}

// The pipe index doubles as the index into the thread list. Null before the control block is
// attached or a pair is claimed.
thread_info* own_thread_entry() {
    if (first_thread == nullptr || g_pipe_index < 0) return nullptr;
    return first_thread + g_pipe_index;
}

// The length is bounded by the field, which may have no terminator. Six blanks pass this test as
// well.
bool label_ok(const char* label, std::size_t size) { return strnlen(label, size) >= 6; }

// The request is refused locally: the caller gets eFAILURE and the server sees no record.
void refuse_label(BCK_MESSAGE* m, const char* what) {
    set_reply(m, eFAILURE, "1065: Invalid tape label. Must be 6 characters at least.");
    WriteLog("%l0 \n%s failed. ReplyCode: <%d>. ReplyMessage: <%s>", what, m->ReplyCode, m->ReplyMsg);
}

// Opens the request FIFO for writing. A FIFO without a reader answers ENXIO at once
// (the media server is not running on that index); otherwise the open waits for a
// reader within the connect time-out.
int open_request_fifo(const char* path, int timeout) {
    int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Non-blocking mode served only to detect a missing reader; later writes on this descriptor
    // are to block again.
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    // errno stays ENXIO for login_to_VMQ, which tells a pipe without a server from other failures
    // by it.
    if (errno == ENXIO) return -1;
    return connect_pipe(path, 1, timeout);
}

// Writes the whole tape record in one write, retrying while the FIFO refuses it.
bool write_tape_record() {
    // With SIGPIPE ignored, a reader that has gone shows as a failed write instead of ending the
    // process. The previous handling is restored on the way out.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &old);
    bool ok = false;
    // 3200 attempts with a pause of 10 ms each give the tape FIFO at least 32 seconds to accept
    // the record.
    for (int attempt = 1; attempt <= 3200; ++attempt) {
        ssize_t n = ::write(g_tape_pipe, &g_request, kTapeRecordSize);
        if (n == kTapeRecordSize) {
            ok = true;
            break;
        }
        int e = errno;
        if (attempt % 100 == 0)
            WriteLog("%l2 write_data_direct:: Writing to TAPE PIPE failed: [%d - %s], retrying next [%d - %d] attempts (%d).", e,
                     err_text(e).c_str(), attempt, attempt + 100, g_tape_pipe);
        if (n > 0) break;  // a part of the record went out: the stream is broken
        kx::sleep_ms(10);
    }
    ::sigaction(SIGPIPE, &old, nullptr);
    return ok;
}

void send_plain(BCK_MESSAGE* m, const char* log_name, _Command c) { communicate_to_VMQ(m, log_name, c); }

}  // namespace

// Tells the copy functions how large the caller's block buffers are, so it should be set before
// blocks are read or written; 0 removes this limit.
void vmq_set_block_buffer_size(std::size_t size) { g_block_buffer_size = size; }

int vmq_getpid(void) { return static_cast<int>(::getpid()); }
int VMQGetLastError(void) { return errno; }
char* GetErrorText(char* cpBuffer, int iSize, int iErrno) {
    if (cpBuffer != nullptr && iSize > 0)
        std::snprintf(cpBuffer, static_cast<std::size_t>(iSize), "%s", kx::errno_text(iErrno).c_str());
    return cpBuffer;
}

// Returns the connection, or null with eFAILURE in the record. A second login returns the existing
// connection with eALREADY_LOGGED_IN, so a non-null result alone does not show a new login. The
// steps build on each other: device number, pipe pair, login exchange, tape FIFO, data window,
// control block.
MULTIPLEXING* login_to_VMQ(BCK_MESSAGE* pMsg) {
    if (pMsg == nullptr) return nullptr;
    if (pMULTIPLEXING != nullptr) {
        set_reply(pMsg, eALREADY_LOGGED_IN, "3018: Login denied. Client already logged in.");
        return pMULTIPLEXING;
    }
    detach_control_block();
    g_tape_pipe = -1;
    g_tape_lock = -1;
    g_tape_reply = -1;
    auto* h = new (std::nothrow) MULTIPLEXING{};
    if (h == nullptr) {
        set_reply(pMsg, eFAILURE, "1010: Failed to allocate memory.");
        return nullptr;
    }
    // Zero-initialised descriptors would name descriptor 0, and drop_connection would close it
    // after an early failure.
    h->wfd = -1;
    h->rfd = -1;
    pMULTIPLEXING = h;
    // A stall belongs to one connection, so a new login starts without the mark.
    g_stalled_seconds = 0;
    int alarm_lock = -1;
    bool alarm_held = false;
    // Each failure after this point must leave through here, so that locks, descriptors and
    // segments are given back. A null text keeps the message already in the record, such as the
    // one the server sent.
    auto fail = [&](const char* text) -> MULTIPLEXING* {
        if (alarm_held) release_lock(alarm_lock);
        if (alarm_lock >= 0) {
            remove_lock(alarm_lock);
            alarm_lock = -1;
        }
        drop_connection();
        detach_control_block();
        if (text != nullptr)
            set_reply(pMsg, eFAILURE, text);
        else
            pMsg->ReplyCode = eFAILURE;
        return nullptr;
    };

    _Login& L = pMsg->un.Login;
    L.DeviceName[sizeof L.DeviceName - 1] = '\0';
    WriteLog("%l5 login_to_VMQ:: Device [%s], LoginType %d, RealLogin %d, BlockSize %d", L.DeviceName, L.LoginType,
             L.RealLogin, L.BlockSize);
    std::string ini = VMQ_GetFullPathForIniFile();
    if (ini.empty()) return fail("3024: Environment/registry has not been set for VMQ");
    char value[512];
    GetPrivateProfileString("VMQ_Device", L.DeviceName, "", value, sizeof value, ini.c_str());
    // The entry for the device must read Device_Name_ and a number: Device_Name_07 gives 7, and
    // the conversion starts behind the 12 characters of the prefix.
    if (std::strncmp(value, "Device_Name_", 12) != 0 || std::strlen(L.DeviceName) >= 64)
        return fail("3021: Non-existing device name. Check vmq.ini configuration file");
    long devnum = std::strtol(value + 12, nullptr, 10);
    // The limit of 99 keeps the number to the two digits that dd and the file names have room for.
    if (devnum >= 100 || devnum < 0) return fail("3017: Invalid device name.");
    char dd[3];
    std::snprintf(dd, sizeof dd, "%02ld", devnum);
    std::string ctl = VMQ_GetFullPathForDir(nullptr, 2);
    if (ctl.empty()) return fail("3023: Full path for ctl dir not found");

    std::string alarm_path = ctl + "/.ALARM_LOCK" + dd;
    if (create_lock(alarm_path.c_str(), &alarm_lock) != 0) return fail("Creating a lock failed");
    // Held while a free pair is looked for, so logins to the same device search one after the
    // other.
    if (get_lock(alarm_lock) != 0) return fail("Creating a lock failed");
    alarm_held = true;

    g_connect_timeout = iGetNumberFromIniFile("VMQ_Server", "Connect_Timeout", 10, ini.c_str());
    iVmqAnswerTimeout = iGetNumberFromIniFile("VMQ_Server", "Answer_Timeout", 1800, ini.c_str());
    int max_streams = INI_GetMaxNumOfParallelStream("VMQ_Server", "Maximal_Number_Of_Parallel_Streams", 8, dd);
    int block_size = INI_GetNumber("VMQ_Tape", "Block_Size", 0x100000);
    // The highest index is the number of streams plus one, so 97 streams end at 98 and still fit
    // the two digits used in the FIFO names.
    if (max_streams < 0 || max_streams > 97 || block_size <= 0) return fail("3021: Non-existing device name. Check vmq.ini configuration file");
    uiSharedMemSize = static_cast<unsigned int>(block_size);
    // Index 0 is where an administrator's search starts, 1 the one for ltKILLADMIN, and data
    // streams begin at 2. With 8 streams the data indexes are 2 to 9.
    int first = L.LoginType == ltADMIN ? 0 : L.LoginType == ltKILLADMIN ? 1 : 2;

    std::string request_path;
    int last_errno = 0;
    bool opened = false;
    for (int k = first; k <= max_streams + 1; ++k) {
        char name[64];
        // The lock name has the index without padding, the FIFO path with two digits: device 07
        // and index 2 give .WRT_PIPE_DATA072 here and .READ_PIPE_DATA0702 below.
        std::snprintf(name, sizeof name, ".WRT_PIPE_DATA%s%d", dd, k);
        char msg[1024];
        if (i_GET_LOCK_FOR_PROCESS('+', name, msg, sizeof msg) != 1) {
            WriteLog("%l4 Pipe [%s] is busy, try next one", name);
            continue;
        }
        char path[4096];
        std::snprintf(path, sizeof path, "%s/%s%s%02d", ctl.c_str(), ".READ_PIPE_DATA", dd, k);
        int fd = open_request_fifo(path, g_connect_timeout);
        if (fd < 0) {
            last_errno = errno;
            // No reader on this index, so the next one is tried; the remembered errno later
            // decides which error is reported.
            if (last_errno == ENXIO) continue;
            WriteLog("%l2 Cannot open pipe %s, reason: %s, still trying ...", path, err_text(last_errno).c_str());
            // Other errors get one more attempt on the same pipe, and a second failure ends the
            // login instead of moving on.
            fd = connect_pipe(path, 1, g_connect_timeout);
            if (fd < 0) return fail("3009: Unable to open first free detected pipe");
        }
        h->wfd = fd;
        request_path = path;
        char reply_path[4096];
        std::snprintf(reply_path, sizeof reply_path, "%s/%s%s%02d", ctl.c_str(), ".WRT_PIPE_DATA", dd, k);
        char gen_msg[1024];
        // The reply FIFO must exist and be open for reading before the first request is sent, or
        // its answer would have nowhere to go.
        if (generate_fifo(reply_path, gen_msg) != 0) return fail("3019: Opening pipe failed");
        h->rfd = connect_pipe(reply_path, 0, iVmqAnswerTimeout);
        if (h->rfd < 0) return fail("3019: Opening pipe failed");
        // Must come before the login record is sent, as anything read away after that could be the
        // answer to it.
        drain_replies(h->rfd);
        std::string tape_lock_path = ctl + "/.TAPE_LOCK" + dd;
        g_tape_lock = ::open(tape_lock_path.c_str(), O_RDWR | O_CLOEXEC);
        if (g_tape_lock < 0) return fail("3019: Opening pipe failed");
        g_pipe_index = k;
        opened = true;
        break;
    }
    // The pair is claimed by now, so other logins can search while this one waits for the server's
    // answer.
    release_lock(alarm_lock);
    alarm_held = false;
    remove_lock(alarm_lock);
    alarm_lock = -1;
    if (!opened) {
        // ENXIO is remembered if a claimed pipe had no reader, and is reported as a server that is
        // not running. If all indexes were locked by others, the value is still 0 and the server
        // counts as busy.
        if (last_errno == ENXIO) {
            WriteLog("%l0 login_to_VMQ:: VMQ is not running");
            return fail("3003: VMQ pipes not running");
        }
        WriteLog("%l0 login_to_VMQ:: VMQ is busy (try again later)");
        return fail("3002: VMQ pipes are busy");
    }
    // Only digits follow the last A of the path, so it is the end of DATA whatever the directory
    // is called. From .READ_PIPE_DATA0702 the device becomes 07 and the thread 02.
    std::size_t a = request_path.rfind('A');
    std::snprintf(h->DeviceNum, sizeof h->DeviceNum, "%.2s", request_path.c_str() + a + 1);
    std::snprintf(h->ThreadNum, sizeof h->ThreadNum, "%.2s", request_path.c_str() + a + 3);

    pMsg->Command = elogin_to_VMQ;
    // The process id lets the answer be matched to this login.
    L.ClientPID = static_cast<uint64_t>(::getpid());
    g_real_login = L.RealLogin;
    if (g_real_login != 0) {
        if (exchange_send(h->wfd, pMsg) != 0) return fail(exchange_failure("3004: Cannot send command to VMQ").c_str());
        if (exchange_read(h->rfd, pMsg) != 1)
            return fail(exchange_failure("3016: Reading reply information from VMQ failed").c_str());
        // The command alone is not enough: the answer to an earlier worker's login on this pair
        // carries the same command but another process id.
        if (!answers(pMsg, elogin_to_VMQ, "login_to_VMQ") || L.ClientPID != static_cast<uint64_t>(::getpid())) {
            WriteLog("%l0 login_to_VMQ:: the reply is not the answer to this login (client pid %llu)",
                     static_cast<unsigned long long>(L.ClientPID));
            return fail(kForeignReply);
        }
        if (pMsg->ReplyCode == eFAILURE) return fail(nullptr);
    }
    WriteLog("%l6 login_to_VMQ:: Communication between KCR and VMQ established.");
    // The answer has overwritten the whole record, so the numbers can be filled in only now.
    std::memcpy(L.DeviceNum, h->DeviceNum, sizeof L.DeviceNum);
    std::memcpy(L.ThreadNum, h->ThreadNum, sizeof L.ThreadNum);
    // Index 2 with slots of 1048576 bytes starts at offset 2097152.
    g_slot_offset = static_cast<unsigned int>(g_pipe_index) * uiSharedMemSize;

    if (L.LoginType == ltSHARE) {
        std::string tape_path = ctl + "/.READ_PIPE_TAPE" + dd;
        g_tape_pipe = connect_pipe(tape_path.c_str(), 1, g_connect_timeout);
        if (g_tape_pipe < 0) return fail("3019: Opening pipe failed");
        char tape_reply[4096];
        std::snprintf(tape_reply, sizeof tape_reply, "%s/%s%s%s", ctl.c_str(), ".DLL_TC_", dd, h->ThreadNum);
        char gen_msg[1024];
        // The tape reply FIFO is created before the login record goes out, so it exists when the
        // record is read.
        if (generate_fifo(tape_reply, gen_msg) != 0) return fail("3019: Opening pipe failed");
        // The streams of a device share the tape FIFO, so its records are written under the lock.
        if (get_lock(g_tape_lock) != 0) return fail(nullptr);
        g_request.TapeCommand = tclient_login;
        // The record announces the offset of the slot in which this client's blocks will lie.
        g_request.tun.WriteBlock.ShmKey = static_cast<int32_t>(g_slot_offset);
        ssize_t n = ::write(g_tape_pipe, &g_request, kTapeRecordSize);
        if (n != kTapeRecordSize) {
            release_lock(g_tape_lock);
            return fail(nullptr);
        }
        g_tape_reply = connect_pipe(tape_reply, 0, iVmqAnswerTimeout);
        release_lock(g_tape_lock);
        if (g_tape_reply < 0) return fail("3019: Opening pipe failed");
    }
    // When the login was not exchanged, this is still the code the caller put in, so the data
    // window is attached only if that was eOK.
    if (pMsg->ReplyCode == eOK) {
        int id = 0;
        // The window holds one slot per pipe index, the two administrative ones included: 8
        // streams and slots of 1048576 bytes make 10485760 bytes.
        std::size_t window = static_cast<std::size_t>(max_streams + 2) * uiSharedMemSize;
        void* base = attach_shmem(kVmqDataWindowKeyBase - static_cast<int>(devnum), &id, window, 0640);
        if (base == reinterpret_cast<void*>(-1)) return fail(nullptr);
        g_window_base = static_cast<char*>(base);
        h->cpSharedMem = g_window_base + g_slot_offset;
    }
    int cs_id = 0;
    void* cs = attach_shmem(kVmqControlKeyBase - static_cast<int>(devnum), &cs_id, vmq_control_segment_size(max_streams), 0);
    if (cs == reinterpret_cast<void*>(-1)) {
        // A library call must not end the process: the caller gets a failure with a text.
        WriteLog("%l0 login_to_VMQ:: Cannot attach shared memory (pTapeCS) .....");
        return fail("3020: Cannot attach shared memory of the media server");
    }
    vmq_session().pTapeCS = static_cast<_TAPE_CS*>(cs);
    first_thread = reinterpret_cast<thread_info*>(static_cast<char*>(cs) + kControlHeaderSize);
    // The logger reads these fields from the shared segment from now on, so detach_control_block
    // has to take the pointers back.
    LogAttachTapeCS(&vmq_session().pTapeCS->iMask, &vmq_session().pTapeCS->iDetails, &vmq_session().pTapeCS->CurrFile);
    // 1 marks the stream as running; write_data_direct waits while the entry is 0.
    own_thread_entry()->stream_admin = 1;
    // eFAILURE can be found here only if no exchange took place, since a login refused by the
    // server has already left above.
    if (pMsg->ReplyCode == eFAILURE) return fail(nullptr);
    return h;
}

// No reply is awaited. If the record cannot be sent, the function returns with eFAILURE and the
// connection is still held. Without an exchanged login the resources are released locally only.
void logout_from_VMQ(BCK_MESSAGE* pMsg) {
    if (pMsg == nullptr) return;
    pMsg->Command = elogout_from_VMQ;
    if (g_real_login != 0) {
        if (pMULTIPLEXING == nullptr || exchange_send(pMULTIPLEXING->wfd, pMsg) != 0) {
            set_reply(pMsg, eFAILURE, exchange_failure("3004: Cannot send command to VMQ").c_str());
            return;
        }
    }
    pMsg->ReplyCode = eOK;
    drop_connection();
    detach_control_block();
    g_real_login = 0;
}

// Sends the record and reads the answer into the same record, so request fields are gone
// afterwards. Failures are reported only through ReplyCode and ReplyMsg.
void communicate_to_VMQ(BCK_MESSAGE* pMsg, const char* cpLogName, _Command eCommand) {
    if (pMsg == nullptr) return;
    const char* name = cpLogName ? cpLogName : "";
    pMsg->Command = eCommand;
    // eOK and eEOS go out as they are; other codes left from an earlier call are reset, so they
    // cannot pass for the result of this one.
    if (pMsg->ReplyCode != eOK && pMsg->ReplyCode != eEOS) pMsg->ReplyCode = eOK;
    auto failed = [&](const char* text) {
        set_reply(pMsg, eFAILURE, text);
        WriteLog("%l0 communicate_to_VMQ:: '%s' failed. ReplyCode: <%d>. ReplyMessage: <%s>", name, pMsg->ReplyCode,
                 pMsg->ReplyMsg);
    };
    if (pMULTIPLEXING == nullptr) {
        WriteLog("%l0 communicate_to_VMQ:: MULTIPLEXING not initialized");
        failed("3004: Cannot send command to VMQ");
        return;
    }
    if (exchange_send(pMULTIPLEXING->wfd, pMsg) != 0) {
        failed(exchange_failure("3004: Cannot send command to VMQ").c_str());
        return;
    }
    // Block requests end here with the reply still to come. The caller must fetch it with
    // get_back_message before the next request, or that request would read the wrong answer.
    if (eCommand == eread_data || eCommand == ewrite_data) return;
    if (exchange_read(pMULTIPLEXING->rfd, pMsg) != 1) {
        failed(exchange_failure("3016: Reading reply information from VMQ failed").c_str());
        return;
    }
    pMsg->ReplyMsg[sizeof pMsg->ReplyMsg - 1] = '\0';
    if (!answers(pMsg, eCommand, "communicate_to_VMQ")) {
        // The foreign reply overwrote the command, so the caller's own is put back.
        pMsg->Command = eCommand;
        failed(kForeignReply);
        return;
    }
    WriteLog("%l6 communicate_to_VMQ:: Function '%s' - ReplyCode: <%d>, ReplyMsg: <%s>", name, pMsg->ReplyCode,
             pMsg->ReplyMsg);
}

void init_tape(BCK_MESSAGE* pMsg) {
    _TapeHandling& t = pMsg->un.TapeHandling;
    if (!label_ok(t.TapeLabel, sizeof t.TapeLabel)) return refuse_label(pMsg, "init_tape");
    WriteLog("%l4 init_tape:: TapeID %.0f, TapeInfo [%.1024s], TapeLabel [%.128s], Disposition %d, OnlineTimeout %d, "
             "OnlineRetries %d, BlockSize %d, CryptHashBase64 [******]",
             t.TapeID, t.TapeInfo, t.TapeLabel, t.Disposition, t.OnlineTimeout, t.OnlineRetries, t.BlockSize);
    send_plain(pMsg, "init tape", einit_tape);
}

void get_label(BCK_MESSAGE* pMsg) { send_plain(pMsg, "get label", eget_label); }

void write_tape_trailer(BCK_MESSAGE* pMsg) {
    _TapeTrailer& t = pMsg->un.TapeTrailer;
    if (!label_ok(t.TapeLabel, sizeof t.TapeLabel)) return refuse_label(pMsg, "write_tape_trailer");
    // A label of six blanks passes the length check and is then sent as an empty one, which a
    // caller could not pass directly.
    if (std::strcmp(t.TapeLabel, "      ") == 0) t.TapeLabel[0] = '\0';
    WriteLog("%l4 write_tape_trailer:: TapeID %.0f, TapeTrailerInfo [%.1024s], TapeLabel [%.128s], EOMFlag %d, EMRGFlag %d, "
             "NextTapeLabel [%.128s]",
             t.TapeID, t.TapeTrailerInfo, t.TapeLabel, t.EOMFlag, t.EMRGFlag, t.NextTapeLabel);
    send_plain(pMsg, "write tape trailer", ewrite_tape_trailer);
}

void api_read_tape_trailer(BCK_MESSAGE* pMsg) { send_plain(pMsg, "read tape trailer", eread_tape_trailer); }

void resume(BCK_MESSAGE* pMsg) {
    if (!label_ok(pMsg->un.Resume.TapeLabel, sizeof pMsg->un.Resume.TapeLabel)) return refuse_label(pMsg, "resume");
    send_plain(pMsg, "resume", eresume);
    // Counterpart of the increase in get_back_message at an end of medium. It runs whatever the
    // reply to the resume was.
    decrease_log_level();
}

void dismount(BCK_MESSAGE* pMsg) { send_plain(pMsg, "dismount", edismount); }

// Opens for writing or reading and keeps the tape number and file marks for the records of
// write_data_direct. For reading the caller supplies both in Id; for writing they come back in the
// server's reply.
void open_saveset(BCK_MESSAGE* pMsg) {
    _OpenClose& o = pMsg->un.OpenClose;
    int32_t ids[2];
    if (o.Mode == WRITE) {
        if (!label_ok(o.TapeLabel, sizeof o.TapeLabel)) return refuse_label(pMsg, "open_saveset");
        WriteLog("%l4 open_saveset:: WRITE TapeLabel [%.128s], Id %.0f, SavesetName [%.256s], SavesetInfo [%.1024s]",
                 o.TapeLabel, o.Id, o.SavesetName,
                 ktpd_one_line(std::string(o.SavesetInfo, strnlen(o.SavesetInfo, sizeof o.SavesetInfo))).c_str());
    } else {
        // The bytes of Id hold two 32-bit integers, so they are copied and not converted as one
        // number.
        std::memcpy(ids, &o.Id, sizeof ids);
        g_int1 = ids[0];
        g_int2 = ids[1];
        WriteLog("%l4 open_saveset:: READ tape number %d, file marks %d, FollowingTapeFlag %d", ids[0], ids[1],
                 o.FollowingTapeFlag ? 1 : 0);
    }
    // The mode is kept because the reply overwrites the record it stands in.
    _Mode mode = o.Mode;
    send_plain(pMsg, "open saveset", eopen_saveset);
    // A refused open leaves the earlier numbers in place.
    if (mode == WRITE && pMsg->ReplyCode == eOK) {
        std::memcpy(ids, &o.Id, sizeof ids);
        g_int1 = ids[0];
        g_int2 = ids[1];
    }
    WriteLog("%l4 open_saveset:: ReplyCode %d, ReplyMsg [%s], iInt1 %d, iInt2 %d", pMsg->ReplyCode, pMsg->ReplyMsg, g_int1,
             g_int2);
}

void close_saveset(BCK_MESSAGE* pMsg) { send_plain(pMsg, "close saveset", eclose_saveset); }

void inquire_op_count(BCK_MESSAGE* pMsg) {
    // The reply text field carries the thread number to the server, for example 02, before the
    // answer replaces it.
    if (pMULTIPLEXING != nullptr) std::snprintf(pMsg->ReplyMsg, sizeof pMsg->ReplyMsg, "%s", pMULTIPLEXING->ThreadNum);
    send_plain(pMsg, "inquire op_count", einquire_op_count);
}
void inquire_status(BCK_MESSAGE* pMsg) { send_plain(pMsg, "inquire status", einquire_status); }
void inquire_amount(BCK_MESSAGE* pMsg) { send_plain(pMsg, "inquire amount", einquire_amount); }
void inquire_throughput(BCK_MESSAGE* pMsg) { send_plain(pMsg, "inquire throughput", einquire_throughput); }
void dump_tape(BCK_MESSAGE* pMsg) { send_plain(pMsg, "dump tape", edump_tape); }
void fast_dir(BCK_MESSAGE* pMsg) { send_plain(pMsg, "fast dir", efast_dir); }
void dir(BCK_MESSAGE* pMsg) { send_plain(pMsg, "dir", edir); }
void open_tape(BCK_MESSAGE* pMsg) { send_plain(pMsg, "open tape", eopen_tape); }
void close_tape(BCK_MESSAGE* pMsg) { send_plain(pMsg, "close tape", eclose_tape); }
void move_tape(BCK_MESSAGE* pMsg) { send_plain(pMsg, "move tape", emove_tape); }
void delete_saveset(BCK_MESSAGE* pMsg) {
    const _OpenClose& o = pMsg->un.OpenClose;
    WriteLog("%l4 delete_saveset:: Id %.0f, TapeLabel [%.128s], SavesetName [%.256s]", o.Id, o.TapeLabel, o.SavesetName);
    send_plain(pMsg, "delete saveset", edelete_saveset);
}
void no_further_tape(BCK_MESSAGE* pMsg) { send_plain(pMsg, "no further tape", eno_further_tape); }
void force_EOM(BCK_MESSAGE* pMsg) { send_plain(pMsg, "force EOM", eforce_eom); }
void change_VMQ_state(BCK_MESSAGE* pMsg) { send_plain(pMsg, "change VMQ state", echange_vmq_state); }
void re_read_INI(BCK_MESSAGE* pMsg) { send_plain(pMsg, "re-read INI", ere_read_ini); }
void re_start_VMQ(BCK_MESSAGE* pMsg) { send_plain(pMsg, "re-start VMQ", ere_start_vmq); }
void inquire_admin(BCK_MESSAGE* pMsg) { send_plain(pMsg, "inquire admin", einquire_admin); }
void kill_admin(BCK_MESSAGE* pMsg) { send_plain(pMsg, "kill admin", ekill_admin); }
void reuse_old_tape(BCK_MESSAGE* pMsg) { send_plain(pMsg, "reuse_old_tape", ereuse_old_tape); }

// On a disk device the server carries out the change. On a tape device the state is written
// straight into the shared thread list, and write_data_direct finds it there.
void stream_admin(BCK_MESSAGE* pMsg) {
    if (vmq_session().pTapeCS == nullptr || vmq_session().pTapeCS->iTapeDevice == 0) {
        send_plain(pMsg, "stream admin", estream_admin);
        return;
    }
    const _Admin& a = pMsg->un.Admin;
    // STOP gives 0, RESUME 1 and other operations 2.
    int value = a.OperationType == STOP ? 0 : a.OperationType == RESUME ? 1 : 2;
    int entries = vmq_session().pTapeCS->iThreadNumber;
    // Numbers outside the thread list are ignored, and the reply is still SUCCESS.
    auto set = [&](long k) {
        if (k >= 0 && k < entries) first_thread[k].stream_admin = value;
    };
    if (a.NumberOfStreams == SINGLE) {
        set(std::strtol(a.SelectedStream, nullptr, 10));
    } else if (a.NumberOfStreams == MORE) {
        // strtok_r writes into its text and needs a terminator, so the list is taken apart in a
        // copy. 2;3;5 sets entries 2, 3 and 5.
        char list[sizeof a.SelectedStream + 1];
        std::snprintf(list, sizeof list, "%.*s", static_cast<int>(sizeof a.SelectedStream), a.SelectedStream);
        char* save = nullptr;
        for (char* t = strtok_r(list, ";", &save); t != nullptr; t = strtok_r(nullptr, ";", &save))
            set(std::strtol(t, nullptr, 10));
    } else {
        // The two administrative entries at the start are left out. With 12 entries this sets 2 to
        // 10, and ABORT also sets 11.
        for (int k = 2; k <= entries - 2; ++k) set(k);
        if (a.OperationType == ABORT) set(entries - 1);
    }
    set_reply(pMsg, eOK, "SUCCESS");
}

// Only sends the request; the block and its length arrive with get_back_message. The count is
// cleared first so that an old one cannot pass for data read.
void read_data(BCK_MESSAGE* pMsg) {
    char* buffer = pMsg->un.ReadWrite.pBuffer;
    pMsg->un.ReadWrite.NumberOfBytesRead = 0;
    communicate_to_VMQ(pMsg, "read data", eread_data);
    pMsg->un.ReadWrite.pBuffer = buffer;
}

// The block must lie in the slot before the request goes out. A caller that filled the slot itself
// passes its address, and nothing is copied. The reply is left for get_back_message.
void api_write_data(BCK_MESSAGE* pMsg) {
    char* buffer = pMsg->un.ReadWrite.pBuffer;
    if (pMULTIPLEXING != nullptr && pMULTIPLEXING->cpSharedMem != nullptr && buffer != nullptr &&
        buffer != pMULTIPLEXING->cpSharedMem)
        std::memcpy(pMULTIPLEXING->cpSharedMem, buffer, write_length());
    communicate_to_VMQ(pMsg, "write data", ewrite_data);
    pMsg->un.ReadWrite.pBuffer = buffer;
}

// Only the value 1 ends the wait. The entry is checked every two seconds without an upper bound.
void api_wait_for_resume_admin(int iThreadNumber) {
    if (first_thread == nullptr || iThreadNumber < 0) return;
    while (first_thread[iThreadNumber].stream_admin != 1) kx::sleep_s(2);
}

// Hands one block to the media server. A disk device takes it through the request FIFO; a tape
// device gets it through the shared tape FIFO, with the slot offset and size in the record. The
// server's reply is not read here.
void write_data_direct(BCK_MESSAGE* pMsg) {
    if (pMsg == nullptr) return;
    if (vmq_session().pTapeCS == nullptr || pMULTIPLEXING == nullptr) {
        WriteLog("%l0 write_data_direct:: Error sending twrite_block_direct command. Reason: %s", "not logged in");
        set_reply(pMsg, eBROKEN_TRANSFER, "3004: Cannot send command to VMQ");
        return;
    }
    if (vmq_session().pTapeCS->iTapeDevice == 0) {
        api_write_data(pMsg);
        pMsg->un.ReadWrite.TapeID = vmq_session().pTapeCS->dTapeId;
        pMsg->un.ReadWrite.SegmentNumber = vmq_session().pTapeCS->iCurrentSegmentNum;
        return;
    }
    thread_info* own = own_thread_entry();
    // Only data streams, index 2 and up, are held back by a STOP; the administrative indexes pass.
    if (g_pipe_index >= 2 && own->stream_admin == 0) api_wait_for_resume_admin(g_pipe_index);
    auto broken = [&](const char* reason) {
        WriteLog("%l0 write_data_direct:: Error sending twrite_block_direct command. Reason: %s", reason);
        set_reply(pMsg, eBROKEN_TRANSFER, "3004: Cannot send command to VMQ");
    };
    int64_t size = vmq_session().pTapeCS->llBlockSize;
    // The device's block size comes from the media server; a block larger than the
    // slot or the caller's buffer would be copied past one of them.
    if (size <= 0 || static_cast<uint64_t>(size) > copy_limit()) {
        broken("block size of the device does not fit the block buffer");
        return;
    }
    g_request.iInt1 = g_int1;
    g_request.iInt2 = g_int2;
    g_request.TapeCommand = twrite_block_direct;
    g_request.tun.WriteBlock.ShmKey = static_cast<int32_t>(g_slot_offset);
    g_request.tun.WriteBlock.Size = static_cast<int32_t>(size);
    // The lock covers the copy, the record and the reading of the position, so no other stream
    // holding to it can put a record in between.
    if (get_lock(g_tape_lock) != 0) {
        broken(std::strerror(errno));
        return;
    }
    char* buffer = pMsg->un.ReadWrite.pBuffer;
    if (buffer != nullptr && buffer != pMULTIPLEXING->cpSharedMem && pMULTIPLEXING->cpSharedMem != nullptr)
        std::memcpy(pMULTIPLEXING->cpSharedMem, buffer, static_cast<std::size_t>(size));
    if (!write_tape_record()) {
        // errno is kept first, because releasing the lock may change it.
        int e = errno;
        release_lock(g_tape_lock);
        broken(std::strerror(e));
        return;
    }
    pMsg->un.ReadWrite.SegmentNumber = vmq_session().pTapeCS->iCurrentSegmentNum;
    pMsg->un.ReadWrite.TapeID = vmq_session().pTapeCS->dTapeId;
    if (release_lock(g_tape_lock) != 0) {
        broken(std::strerror(errno));
        return;
    }
    // Counts only blocks whose record went out and whose lock was released.
    own->block_num += 1;
}

// Collects the reply to an earlier block request. Command must still be that of the request, since
// it decides which FIFO is read: read requests and disk writes answer on the connection's own
// pair, the rest on the tape reply FIFO.
void get_back_message(BCK_MESSAGE* pMsg) {
    if (pMsg == nullptr) return;
    _Command command = pMsg->Command;
    char* buffer = pMsg->un.ReadWrite.pBuffer;
    auto broken = [&]() {
        set_reply(pMsg, eBROKEN_TRANSFER, exchange_failure("3016: Reading reply information from VMQ failed").c_str());
    };
    if (pMULTIPLEXING == nullptr) {
        broken();
        return;
    }
    // Without a control block the device is treated as a disk.
    bool disk = vmq_session().pTapeCS == nullptr || vmq_session().pTapeCS->iTapeDevice == 0;
    if (command == eread_data || (command == ewrite_data && disk)) {
        int rc = exchange_read(pMULTIPLEXING->rfd, pMsg);
        // The record read from the FIFO replaced the pointer, so the caller's buffer is put back
        // before it is used.
        pMsg->un.ReadWrite.pBuffer = buffer;
        if (rc != 1) {
            broken();
            return;
        }
        pMsg->ReplyMsg[sizeof pMsg->ReplyMsg - 1] = '\0';
        if (!answers(pMsg, command, "get_back_message")) {
            pMsg->Command = command;
            set_reply(pMsg, eBROKEN_TRANSFER, kForeignReply);
            return;
        }
        int n = pMsg->un.ReadWrite.NumberOfBytesRead;
        if (command == eread_data && pMsg->ReplyCode == eOK && n > 0) {
            // With a limit of 262144, an announced 300000 bytes is refused and not shortened.
            if (static_cast<std::size_t>(n) > copy_limit()) {
                // More than the slot or the caller's buffer holds: the buffer stays as it
                // is, and the reply must not pass for a block that was read.
                WriteLog("%l0 get_back_message:: %d bytes announced, the block buffer holds %zu", n, copy_limit());
                broken();
            } else if (buffer != nullptr && buffer != pMULTIPLEXING->cpSharedMem && pMULTIPLEXING->cpSharedMem != nullptr) {
                std::memcpy(buffer, pMULTIPLEXING->cpSharedMem, static_cast<std::size_t>(n));
            }
        }
        return;
    }
    int got = 0;
    // This read goes past exchange_read: it takes no answer time-out and sets no stall mark.
    int rc = g_tape_reply < 0 ? -1 : read_from_pipe(g_tape_reply, pMsg, kRecordSize, &got, 0);
    pMsg->un.ReadWrite.pBuffer = buffer;
    if (rc != 1) {
        WriteLog("%l0 get_back_message:: cannot read from pipe. Reason: %s", rc == 0 ? "pipe closed" : std::strerror(errno));
        broken();
        return;
    }
    pMsg->ReplyMsg[sizeof pMsg->ReplyMsg - 1] = '\0';
    // The level stays raised during the media change until resume lowers it again.
    if (pMsg->ReplyCode == eEOM) increase_log_level();
}
