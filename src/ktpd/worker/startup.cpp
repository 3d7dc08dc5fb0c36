/*
 * Runs one worker process from its command line to its exit code: it hides secrets, opens
 * semaphore and log, attaches the shared-memory slot, checks the user and runs one command.
 * ktpd_main fixes the order, because later steps rely on what earlier ones leave in sem,
 * spServerData, spThreadData and the slot's stream. Signals travel from a small handler through a
 * pipe to a thread that calls ktpd_handler, which may end the process while the main code is still
 * busy. Start-up failures leave through failure_event or exit_path, neither of which returns.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ktpd/datastore/ds_dedup.hpp"
#include "ktpd/datastore/ds_vederivi.hpp"
#include "ktpd/datastore/ds_interface.hpp"
#include "ktpd/datastore/ds_store_kinds.hpp"
#include "common/text_util.hpp"
#include "common/dictionary.hpp"
#include "common/fifo_shm.hpp"
#include "common/glbv.hpp"
#include "common/semaphore.hpp"
#include "common/strings.hpp"
#include "common/syslog_msg.hpp"
#include "ktpd/io/com_transfer.hpp"
#include "ktpd/records/safe_name.hpp"
#include "ktpd/io/media_server_binding.hpp"
#include "ktpd/io/working_state.hpp"
#include "ktpd/worker/ktpd_admin.hpp"
#include "ktpd/worker/ktpd_auth.hpp"
#include "ktpd/worker/ktpd_dispatch.hpp"
#include "ktpd/records/ktpd_settings.hpp"
#include "ktpd/records/ktpd_shm_slot.hpp"
#include "ktpd/worker/ktpd_worker.hpp"
#include "ktpd/io/restore_reader.hpp"
#include "ktpd/io/transfer_context.hpp"
#include "ktpd/listing/ana_state.hpp"
#include "ktpd/worker/site_list.hpp"
#include "ktpd/listing/saveset_info.hpp"
#include "ktpd/mediaserver/site_inquire.hpp"
#include "common/write_log.hpp"


namespace {

// signal_thread reads end 0; on_signal and stop_signal_thread write to end 1. The value -1 means
// there is no pipe yet, which on_signal checks before it writes.
int g_signal_pipe[2] = {-1, -1};
// Holds a thread to join only while g_signal_thread_running is true.
pthread_t g_signal_tid;
bool g_signal_thread_running = false;
// Both counts change only in ktpd_handler, where the first signal is tolerated and the second
// aborts.
int g_sigpipe_count = 0;
int g_sigterm_count = 0;

void set_reply(const std::string& text) { ktpd_set_reply(text.c_str()); }

std::string cut(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// Takes the CR LF off a reply before it is logged or stored. It does not look at what it cuts, and
// a text shorter than two characters becomes empty.
std::string drop_last_two(std::string s) {
    s.resize(s.size() >= 2 ? s.size() - 2 : 0);
    return s;
}

std::string masked_device(const std::string& text) {
    char out[4096];
    DSMaskDeviceName(text.c_str(), out, sizeof out);
    return out;
}

// Client text as the log shows it: keys masked, on one line.
std::string shown(const std::string& text) { return ktpd_one_line(masked_device(text)); }

// Setting sem to null makes a second call do nothing. attach_slot calls this itself before it
// leaves through exit_path, which does not touch the semaphore.
void post_semaphore() {
    if (sem != nullptr) {
        sem_post(sem);
        sem_close(sem);
        sem = nullptr;
    }
}

// Before the process ends on its own road, the signal thread handles what is already
// queued (a signal raised by the final close still aborts as the handler says) and
// ends; later signals stay blocked. It must not run while exit destroys the objects
// the log writer uses.
void stop_signal_thread() {
    // A thread cannot join itself, so a call from the signal thread returns at once.
    if (!g_signal_thread_running || ktpd_on_signal_thread()) return;
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGQUIT, SIGINT, SIGBUS, SIGPIPE}) sigaddset(&set, sig);
    // This blocks the signals in the calling thread; the signal thread has had them blocked since
    // install_signals created it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // No signal has the number 0, so this byte can mark the end. The pipe keeps its order, so
    // signals noted earlier are handled first.
    const unsigned char stop = 0;
    // Joined only if the byte went out; without it the thread would stay in its read and the join
    // would hang.
    if (write(g_signal_pipe[1], &stop, 1) == 1) pthread_join(g_signal_tid, nullptr);
    g_signal_thread_running = false;
}

// The stream is closed while the signal thread still runs, and the log only after that thread has
// stopped, because ktpd_handler writes to the log.
[[noreturn]] void exit_path(int code) {
    ktpd_park_if_aborting();
    if (spThreadData != nullptr && spThreadData->stream != nullptr)
        fClosePipe(&spThreadData->stream, __FILE__, __LINE__);
    stop_signal_thread();
    WriteLog("KTPD Process Exiting.");
    CloseLog();
    std::exit(code);
}

// Never returns, so callers need no exit of their own. It also runs before the log is open and
// with sem null, when the semaphore could not be opened.
[[noreturn]] void failure_event(const std::string& text) {
    WriteLog("%l0 %s", text.c_str());
    ktpd_transfer_cb(eKTPD_FAILED, &sem, text.c_str());
    exit_path(1);
}

// Saveset names become parts of file names (the log's final name): only safe ones.
bool safe_name(const std::string& n) { return ktpd_unsafe_name(n.c_str(), false) == nullptr; }

// A compiler may drop a plain memset on memory that is not read again; explicit_bzero stays. The
// length is that of the present text, so wiping the same string twice does no harm.
void wipe(char* p) {
    if (p != nullptr) explicit_bzero(p, std::strlen(p));
}

// The worker's own copy of its arguments: the process's argument area, which process
// listings show, loses its secrets at once while the worker goes on with the copy.
std::vector<std::string> g_arg_text;
// These point into the strings of g_arg_text, which must therefore not grow or be reassigned once
// they are taken.
std::vector<char*> g_arg_ptrs;

// Returns the copy as an argument array ending in null. The strings are all copied before the
// first pointer is taken, since a growing vector would move them and leave the pointers dangling.
char** own_arguments(int argc, char** argv) {
    g_arg_text.assign(argv, argv + argc);
    g_arg_ptrs.clear();
    for (auto& a : g_arg_text) g_arg_ptrs.push_back(a.data());
    g_arg_ptrs.push_back(nullptr);
    // The access and secret keys of "VI://" device names are overwritten with their mask.
    for (int i = 1; i < argc; ++i) {
        const std::string masked = masked_device(argv[i]);
        if (masked == argv[i]) continue;
        // The argument area offers no more room than the old text had. A longer mask is cut; a
        // shorter one leaves zeros behind it: with room for 10 and a mask of 7, 7 bytes are
        // written and 3 stay zero.
        const std::size_t room = std::strlen(argv[i]);
        explicit_bzero(argv[i], room);
        std::memcpy(argv[i], masked.data(), std::min(room, masked.size()));
    }
    return g_arg_ptrs.data();
}

// Signals are only noted in the handler; the abort runs in a thread of its own, so it
// never waits for a lock held by the code the signal interrupted.
void on_signal(int sig) {
    // The signal may arrive between a failed call and the test of its errno, so the value is put
    // back before the interrupted code goes on.
    int e = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    // write may be called from a signal handler; logging or allocating memory may not.
    if (g_signal_pipe[1] >= 0) {
        ssize_t r = write(g_signal_pipe[1], &b, 1);
        (void)r;
    }
    errno = e;
}

// Sleeps in read until a byte arrives and calls ktpd_handler for one signal at a time. When
// ktpd_handler returns, as after the first SIGPIPE, the loop waits for the next signal.
void* signal_thread(void*) {
    ktpd_mark_signal_thread();
    for (;;) {
        unsigned char b = 0;
        ssize_t n = read(g_signal_pipe[0], &b, 1);
        if (n == 1 && b == 0) {
            return nullptr;  // the process is ending on its own road
        } else if (n == 1) {
            ktpd_handler(b);
        } else if (n == 0 || (n < 0 && errno != EINTR)) {
            // End of file or a real read error ends the thread; an interrupted read is simply
            // repeated.
            return nullptr;
        }
    }
}

void install_signals() {
    // Without a pipe nothing below is installed and the signals keep the actions they had.
    // O_CLOEXEC keeps both ends out of programs the worker executes.
    if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    pthread_t t;
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits its creator's mask. Blocking everything around pthread_create makes
    // the signal thread start with all signals blocked, so that those sent to the process go to
    // other threads.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    g_signal_thread_running = pthread_create(&t, nullptr, signal_thread, nullptr) == 0;
    if (g_signal_thread_running) g_signal_tid = t;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // The handler merely notes the signal, so interrupted system calls that can be restarted carry
    // on instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGQUIT, SIGINT, SIGBUS, SIGPIPE}) sigaction(s, &sa, nullptr);
    signal(SIGHUP, SIG_IGN);
}

// Accepts the address as one of this host's own or through the names in szFQDNRdsName. run_site
// asks this for KILL and LOGIN, run_exec for EXEC.
bool admin_client_local() {
    const char* ip = spThreadData->szClientIP;
    return ktpd_addr_is_this_host(ip) || ktpd_addr_in_names(spServerData->szFQDNRdsName, ip);
}

// With bUseAuthorization off each client passes. With it on, collect_client_names must have run
// first: clear_slot empties szFQDNClientName, which is compared here.
bool part_local_test() {
    if (!spServerData->bUseAuthorization) return true;
    return IsClientLocal(spServerData->szFQDNRdsName, spThreadData->szFQDNClientName, spThreadData->szClientIP) != 0;
}

void log_refusal(const std::string& reply) {
    WriteLog("%s [%s]", drop_last_two(reply).c_str(), spThreadData->szClientIP);
}

const char* const k530 = "530 Access is denied. Connection for current client forbidden\r\n";
const char* const k501 = "501 Syntax error in parameters or arguments.\r\n";

// Works in place and accepts null. The cast is needed because toupper is undefined for negative
// char values.
void upper(char* p) {
    for (; p && *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

// True when argument i exists before the counter.
bool has_arg(int argc, int i) { return i < argc - 1; }

// Each branch sets reply and result; the common end frames the text and writes it to the client.
// It returns 0 even for a refused command, so final_reply treats the worker's run as complete
// while the client reads the error in the framed text.
int run_site(int argc, char** argv, TransferContext& ctx) {
    std::string reply;
    int result = 0;
    if (spThreadData->iLimited) {
        reply = k501;
        result = -1;
        WriteLog("Limited: %s", drop_last_two(reply).c_str());
    } else if (!part_local_test()) {
        reply = k530;
        result = -1;
        log_refusal(reply);
    } else {
        // read_mode demands at least four arguments for SITE, so argv[2] exists and is not the
        // counter.
        char* sub = argv[2];
        upper(sub);
        // Only the leading letters count here, exactly as in the branches below; "KILLALL" is
        // therefore taken as KILL both for this permission and for the action.
        const bool admin = std::strncmp(sub, "KILL", 4) == 0 || std::strncmp(sub, "LOGIN", 5) == 0;
        if (admin && !admin_client_local()) {
            // Stopping workers and switching logins are for clients on this host only.
            reply = k530;
            result = -1;
            log_refusal(reply);
        } else if (std::strncmp(sub, "KILL", 4) == 0 && has_arg(argc, 3)) {
            char text[1024] = {};
            upper(argv[3]);
            // The pattern form needs one more argument before the counter. "SITE KILL REGEX x 7"
            // has argc 6 and uses x as the pattern; "SITE KILL REGEX 7" has argc 5, and REGEX
            // itself becomes the target.
            if (std::strncmp(argv[3], "REGEX", 5) == 0 && has_arg(argc, 4))
                ktpd_kill_thread_regex(spServerData, argv[4], text);
            else
                ktpd_kill_thread(spServerData, argv[3], text);
            reply = "200 '" + std::string(text) + "' Command successful.\r\n";
            WriteLog("Kill status: %s", reply.c_str());
        } else if (std::strncmp(sub, "INQUIRE", 7) == 0) {
            if (spThreadData->BLoggedVMQ) {
                char buf[16384] = {};
                result = ktpd_vmq_inquire(has_arg(argc, 3) ? argv[3] : nullptr, buf, sizeof buf);
                reply = buf;
            } else {
                reply = "530 Login incorrect. Please login to VMQ.\r\n";
                result = -1;
            }
            WriteLog("Inquire status: %s", reply.c_str());
        } else if (std::strncmp(sub, "LOGIN", 5) == 0 && has_arg(argc, 3)) {
            upper(argv[3]);
            if (std::strncmp(argv[3], "ON", 2) == 0) {
                // spServerData is shared memory, so the switch outlasts this worker; ktpd_main
                // tests it in workers started later.
                spServerData->iLogin = 1;
                reply = "200 Login enabled.\r\n";
            } else if (std::strncmp(argv[3], "OFF", 3) == 0) {
                spServerData->iLogin = 0;
                reply = "200 Login disabled.\r\n";
            } else {
                reply = k501;
                result = -1;
            }
            WriteLog("Login status: %s", reply.c_str());
        } else if (std::strncmp(sub, "LIST", 4) == 0 && has_arg(argc, 3)) {
            // Set beforehand so that an argument failing the format check, which sets just the
            // reply, still counts as an error.
            result = -1;
            // The saveset is the last argument before the counter: with argc 8 it is argv[6].
            const char* saveset = argv[argc - 2];
            WriteLog("cwd: %s; saveset: %s", shown(argv[3]).c_str(), shown(saveset).c_str());
            int rc = InitVmq(spThreadData, E_KTPD_MODE_SITE, argv[3], saveset, ctx);
            if (rc != 0) {
                result = rc;
                // InitVmq and ktpd_list_saveset answer through the slot's szReply. The text is
                // copied out because set_reply stores the framed answer there later.
                reply = spThreadData->szReply;
            } else if (ktpd_check_saveset_format(saveset)) {
                result = ktpd_list_saveset(ctx, spThreadData, saveset);
                reply = spThreadData->szReply;
            } else {
                reply = k501;
            }
            WriteLog("List status: %s", reply.c_str());
        } else {
            reply = k501;
            result = -1;
            WriteLog("Unknown command '%s': %s", sub, drop_last_two(reply).c_str());
        }
    }
    // The client reads the status from the first line: result -1 with k501 gives "reply=ERROR",
    // then "message=501 Syntax error" and so on. What is written to the stream is the text as it
    // stands in the slot.
    std::string framed = (result != 0 ? "reply=ERROR\nmessage=" : "reply=OK\n") + reply;
    set_reply(framed);
    const char* r = spThreadData->szReply;
    fWritePipe(r, 1, std::strlen(r), spThreadData->stream);
    return 0;
}

// Unlike run_site, this writes its answer straight from buf to the stream and leaves the slot's
// reply alone.
int run_syst() {
    std::vector<char> buf(16384, '\0');
    int result = 0;
    if (spThreadData->iLimited) {
        strlcpy(buf.data(), k501, buf.size());
        result = -1;
    } else if (!part_local_test()) {
        strlcpy(buf.data(), k530, buf.size());
        result = -1;
        log_refusal(k530);
    } else {
        WriteLog("KTPD: SYST");
        result = ktpd_make_syst(spServerData, buf.data());
        WriteLog("KTPD: SYST returned: %d", result);
        if (result == -1) {
            std::snprintf(buf.data(), buf.size(), "553 %s Failed. Reason: %s\r\n", "SYST", std::strerror(errno));
        }
        WriteLog("SEND: [%s]", buf.data());
    }
    // Only -1 counts as failure here; another result from ktpd_make_syst is reported as OK.
    const char* head = result == -1 ? "reply=ERROR\nmessage=" : "reply=OK\n";
    fWritePipe(head, 1, std::strlen(head), spThreadData->stream);
    fWritePipe(buf.data(), 1, std::strlen(buf.data()), spThreadData->stream);
    return 0;
}

// Answers in two stages: "reply=PENDING" goes out first, then ktpd_make_exec gets the same stream.
// Its return code is logged but does not change the worker's exit code.
int run_exec(char** argv) {
    // EXEC demands both tests: the general authorization and a client on this host.
    if (!part_local_test() || !admin_client_local()) {
        set_reply(k530);
        log_refusal(k530);
        const char* head = "reply=ERROR\nmessage=";
        fWritePipe(head, 1, std::strlen(head), spThreadData->stream);
        fWritePipe(spThreadData->szReply, 1, std::strlen(spThreadData->szReply), spThreadData->stream);
        return 0;
    }
    const char* pending = "reply=PENDING\n";
    fWritePipe(pending, 1, std::strlen(pending), spThreadData->stream);
    // Without the flush the pending line could stay in the stdio buffer until the command has
    // produced its own output.
    if (spThreadData->stream) fflush(spThreadData->stream);
    // Decoded for the log alone; ktpd_make_exec receives the argument still encoded. The buffer
    // belongs to this function, and free accepts null.
    char* decoded = cm_url_decode(argv[2], 0);
    WriteLog("KTPD: EXEC [%s]", decoded ? decoded : "");
    std::free(decoded);
    int rc = ktpd_make_exec(argv[2], spThreadData->stream);
    WriteLog("KTPD: EXEC returned: %d", rc);
    return 0;
}

// Fills szFQDNClientName for part_local_test, and bClientIsServer. The names come from the server
// record if the client is one of its known hosts, else from a lookup that must lead back to the
// connection's address; failing that, the bare address is used.
void collect_client_names() {
    sSERVERDATA* own = ktpd_own_segment();
    sTHREADDATA* s = spThreadData;
    upper(s->szClientName);
    const std::size_t size = ktpd_segment_size(ktpd_own_segment_number());
    // An extension segment may be smaller than sSERVERDATA, so a field is touched only if it ends
    // inside: offset 1000 with length 256 needs a size of at least 1256. Segment 0 has the full
    // record and always passes.
    auto inside = [&](std::size_t off, std::size_t len) { return ktpd_own_segment_number() == 0 || off + len <= size; };
    if (inside(offsetof(sSERVERDATA, szAuthHostname), sizeof own->szAuthHostname)) upper(own->szAuthHostname);
    upper(own->szHostname);
    const std::string auth_host =
        ktpd_own_segment_text(offsetof(sSERVERDATA, szAuthHostname), sizeof own->szAuthHostname);
    const std::string server_names =
        ktpd_own_segment_text(offsetof(sSERVERDATA, szFQDNServerName), sizeof own->szFQDNServerName);
    const std::string rds_names = ktpd_own_segment_text(offsetof(sSERVERDATA, szFQDNRdsName), sizeof own->szFQDNRdsName);
    const std::string client = s->szClientName;
    std::string list;
    // A name the client gives counts only when the connection comes from its address.
    if (!client.empty() && strcasecmp(client.c_str(), auth_host.c_str()) == 0 &&
        ktpd_addr_in_names(server_names.c_str(), s->szClientIP)) {
        list = server_names;
    } else if (!client.empty() && strcasecmp(client.c_str(), own->szHostname) == 0 &&
               ktpd_addr_in_names(rds_names.c_str(), s->szClientIP)) {
        list = rds_names;
    } else {
        t_LL names = ConsLL();
        iGetFQDNHostnameViaAddrInfo(client.empty() ? nullptr : client.c_str(), static_cast<int>(client.size()), names);
        std::string joined;
        for (char* e = static_cast<char*>(FirstElmLL(names)); IsElmLL(e); e = static_cast<char*>(NextElmLL(e))) {
            joined += (joined.empty() ? "" : ",");
            joined += e;
        }
        // A client that gave no name is never verified, whatever the lookup returned.
        bool verified = client.empty() ? false : ktpd_addr_in_names(joined.c_str(), s->szClientIP);
        std::vector<std::string> entries;
        if (verified) {
            for (char* e = static_cast<char*>(FirstElmLL(names)); IsElmLL(e); e = static_cast<char*>(NextElmLL(e)))
                entries.push_back(e);
        } else {
            if (!joined.empty()) WriteLog("%l2 client name [%s] does not resolve to the connection's address", shown(client).c_str());
            std::string ip = s->szClientIP;
            // An IPv4 address in mapped IPv6 form loses its prefix: "::ffff:a.b.c.d" becomes
            // "a.b.c.d". The length test makes sure something remains.
            if (ip.size() > 7 && strncasecmp(ip.c_str(), "::ffff:", 7) == 0) ip = ip.substr(7);
            if (!ip.empty()) entries.push_back(ip);
        }
        DestLL(names);
        for (auto e : entries) {
            // A scope such as "%eth0" names a local interface, not the host, and is cut off.
            auto pct = e.find('%');
            if (pct != std::string::npos) e.resize(pct);
            // The 1 stands for the comma. With 1000 characters in the list an entry of 22 still
            // fits, one of 23 ends the loop, so no name is ever cut in the middle.
            if (list.size() + e.size() + 1 > 1023) break;
            list += e + ",";
        }
        if (!list.empty()) list.pop_back();
    }
    strlcpy(s->szFQDNClientName, list.c_str(), sizeof s->szFQDNClientName);
    WriteLog("Authorization is ON [%s]", s->szFQDNClientName);
    s->bClientIsServer = ktpd_addr_in_names(server_names.c_str(), s->szClientIP);
}

}  // namespace

// Returns if the work is to go on: a backup that was asked to finish, a first SIGPIPE, a first
// SIGTERM under bZuvKeepAlive, or a process responsible for EOM. Otherwise it ends the process
// itself. Each step allows for spThreadData being null, because signals are installed before the
// slot is attached.
void ktpd_handler(int iSignal) {
    WriteLog("ktpd_handler:: one of terminate signals caught - signal %d", iSignal);
    char text[1024];
    std::snprintf(text, sizeof text, "520 Received signal %d - operation aborted.\r\n", iSignal);
    if (iSignal == SIGINT) {
        if (ktpd_ask_backup_to_finish()) {
            WriteLog("%l4 ktpd_handler:: Working state set to KTPD_FINISHING_BACKUP");
            return;
        }
        std::snprintf(text, sizeof text, "520 Operation aborted by Kelva Server.\r\n");
    } else if (iSignal == SIGPIPE) {
        // The count holds for the whole process, so two SIGPIPEs abort however far apart they
        // come.
        if (++g_sigpipe_count == 1) {
            WriteLog("%l2 signal_handler: Got signal SIGPIPE the first time. DATA socket may be closed by other side. Go on with CTRL socket.");
            return;
        }
        WriteLog("%l2 signal_handler: Got signal SIGPIPE the second time.");
    } else if (iSignal == SIGTERM && spThreadData != nullptr && spThreadData->bZuvKeepAlive) {
        if (++g_sigterm_count == 1) {
            WriteLog("%l2 signal_handler: Got signal SIGTERM the first time.");
            return;
        }
        WriteLog("%l2 signal_handler: Got signal SIGTERM the second time.");
    }
    std::string reply = drop_last_two(text);
    ds_abort_saveset();
    // A process responsible for EOM returns further down and keeps working, so no abort is begun
    // for it.
    if (spThreadData == nullptr || !spThreadData->bEomResponcibleProcess) ktpd_begin_abort();
    if (spThreadData != nullptr) {
        set_reply(reply);
        spThreadData->sDSPerfInfo.iStatus = TH_IDLE;
        if (spThreadData->stream != nullptr) {
            WriteLog("ktpd_handler:: trying to close a stream");
            FILE* f = spThreadData->stream;
            // Cleared before the close, so that exit_path and other code testing the pointer no
            // longer finds a stream to close.
            spThreadData->stream = nullptr;
            // The main code may be inside a read or write on it: wake it instead of
            // waiting for its stream lock.
            if (ftrylockfile(f) == 0) {
                // Getting the lock showed that no other thread is inside the stream. It is given
                // back first, because fclose frees the object that holds it.
                funlockfile(f);
                fclose(f);
            } else {
                // shutdown needs no stream lock and leaves the descriptor open, so its number
                // cannot be reused under the main code.
                shutdown(fileno(f), SHUT_RDWR);
            }
        }
        // The test matters beyond "is there one": kill with 0 or a negative number would signal
        // whole process groups.
        if (spThreadData->comProcessPid > 0) {
            WriteLog("Found COM sub-process. Send SIGINT to PID %d", spThreadData->comProcessPid);
            if (kill(spThreadData->comProcessPid, SIGINT) != 0)
                WriteLog("%l0 PerformAction: Killing process %d failed. Reason: %s", spThreadData->comProcessPid,
                         std::strerror(errno));
        }
        if (spThreadData->bEomResponcibleProcess) {
            WriteLog("ktpd_handler:: EOM responsible process - do not exit till EOM finished");
            return;
        }
        WriteLog("%l6 ktpd_handler:: cleaning variables ...");
        ktpd_cleanup(spThreadData);
        set_reply(reply);  // stands over anything the interrupted code wrote meanwhile
    }
    WriteLog("call cm_syslog [%s]", reply.c_str());
    cm_syslog(KX_SUCCESS, KX_LOG_DAEMON, KX_KTPD_MSG, reply.c_str());
    CloseLog();
    // _exit skips static destructors and stdio flushing, which could touch objects the main thread
    // is still using. An aborted worker thus ends with code 0; the slot's reply tells of the
    // abort.
    _exit(0);
}

namespace {

// The worker's command line, as start-up reads it.
struct CommandLine {
    // Counts the program name and the counter, which is the last argument.
    int argc = 0;
    char** argv = nullptr;          // the worker's own copy
    char** process_argv = nullptr;  // the process's argument area
    // Chooses the slot and its segment, and names the semaphore.
    int counter = 0;
    bool transfer = false;   // BACKUP or RESTORE
    bool site_list = false;  // SITE LIST
    bool handoff = false;    // the hand-off user: no password check, no name in the log
    // Stays -1 until read_mode recognises the command.
    int mode = -1;
    std::string user;
    std::string password;
};

// The tables through which lower layers reach the media-server client and the
// authorization module.
void install_tables(TransferContext& ctx) {
    ktpd_bind_media_server(ctx.media);
    ds_install_dedup_backends();
    ds_install_vederivi_backend();
    set_com_abort_report(ComAbort);
    set_version();
}

// Secrets leave argv at once, so no process listing shows them.
void take_secrets(CommandLine& c) {
    // Runs before the log is opened and before read_mode, and so recognises the commands itself.
    char** argv = c.argv;
    const int argc = c.argc;
    // The eight are program, command, directory, transfer argument, user, password, client name
    // and counter; the fixed indexes used for transfers rest on this test.
    c.transfer = argc == 8 && argv[1] != nullptr &&
                 (std::strcmp(argv[1], "BACKUP") == 0 || std::strcmp(argv[1], "RESTORE") == 0);
    c.site_list = argc >= 4 && std::strcmp(argv[1], "SITE") == 0 && strcasecmp(argv[2], "LIST") == 0;
    if (c.transfer || c.site_list) {
        // For SITE LIST position 5 is a password only if it stands before the counter: with argc 6
        // it is the counter and stays.
        if (argc > 5 && (c.transfer || has_arg(argc, 5))) {
            // Copied first, then wiped in both places: the worker's copy and the process's
            // argument area.
            c.password = argv[5];
            wipe(argv[5]);
            wipe(c.process_argv[5]);
        }
        if (c.transfer) c.user = argv[4];
    }
}

void open_semaphore_and_log(const CommandLine& c) {
    std::snprintf(szKtpdSemName, sizeof szKtpdSemName, "/KTPDHTTPSEM_%d", c.counter);
    // With flags 0 an existing semaphore is opened and none is created, so it must exist before
    // the worker starts; counter 12 looks for "/KTPDHTTPSEM_12".
    sem = sem_open(szKtpdSemName, 0);
    if (sem == SEM_FAILED) {
        // SEM_FAILED is not null; post_semaphore tests for null before it posts.
        sem = nullptr;
        char t[4200];
        std::snprintf(t, sizeof t, "KTPD: Semaphore %s initialization failed", szKtpdSemName);
        failure_event(t);
    }
    char msg[1024] = {};
    if (OpenLog("ktpd_http", TRUE, msg, sizeof msg) < 0) {  // mirrored to standard error
        std::string t = std::string("Open logfile failed: ") + msg;
        std::fprintf(stderr, "%s\n", t.c_str());
        failure_event(t);
    }
    WriteLog("iProcess=%d", c.counter);
}

// The command's mode; the command line goes into the log with its secrets masked.
void read_mode(CommandLine& c) {
    char** argv = c.argv;
    const int argc = c.argc;
    if (argc < 2) failure_event("Not enough arguments");
    const std::string cmd = argv[1];
    // A BACKUP or RESTORE with any other number of arguments falls through to "Unknown command",
    // so later steps can index up to argv[7].
    if (cmd == "BACKUP" && argc == 8) c.mode = E_KTPD_MODE_BACKUP;
    else if (cmd == "RESTORE" && argc == 8) c.mode = E_KTPD_MODE_RESTORE;
    else if (cmd == "SITE" && argc >= 4) c.mode = E_KTPD_MODE_SITE;
    else if (cmd == "SYST") c.mode = E_KTPD_MODE_SYST;
    else if (cmd == "EXEC" && argc >= 3) c.mode = E_KTPD_MODE_EXEC;
    if (c.mode < 0) failure_event("Unknown command");
    c.handoff = c.transfer && ktpd_is_handoff_user(c.user.c_str());
    if (c.handoff) {
        wipe(argv[4]);
        wipe(c.process_argv[4]);
    }
    // User and password appear as six stars whatever their length. An EXEC gets no line here;
    // run_exec logs its command decoded.
    if (c.transfer) {
        WriteLog("command line: %s %s %s %s %s %s", argv[0], argv[1], shown(argv[2]).c_str(), shown(argv[3]).c_str(),
                 c.handoff ? "******" : shown(c.user).c_str(), "******");
    } else if (c.mode != E_KTPD_MODE_EXEC) {
        std::string line;
        // Position 5 of a SITE LIST is starred whether it held a password or the counter.
        for (int i = 0; i < argc; ++i) line += (c.site_list && i == 5 ? std::string("******") : shown(argv[i])) + " ";
        WriteLog("command line: %s", line.c_str());
    }
    SetTaskType(ktpd_mode_task(c.mode));
}

// The transfer's argument is read once into the context; its saveset name names the log.
void read_transfer_args(const CommandLine& c, TransferContext& ctx) {
    // The saveset name is looked for in the second ':' field of a "COM_" directory, then in the
    // first "s=" field of the argument: "COM_x:SAVE1" and a field "s=SAVE1" both give SAVE1. Other
    // directories take the name of the parsed argument. Without a name the log stays as it is.
    const std::string cwd = c.argv[2];
    // A restore takes its fields from a longer part of its argument than a backup does.
    ctx.args = parse_transfer_args(c.argv[3], c.mode == E_KTPD_MODE_RESTORE ? kRestoreArgMax : kTransferArgMax);
    std::string name;
    if (cwd.compare(0, 4, "COM_") == 0) {
        auto f = kx::split_fields(cwd, ':');
        if (f.size() > 1) {
            name = f[1];
        } else {
            for (const auto& x : ctx.args.fields)
                if (x.size() > 2 && x.compare(0, 2, "s=") == 0) {
                    name = x.substr(2);
                    break;
                }
        }
    } else {
        const char* info = ctx.args.info();
        if (c.mode == E_KTPD_MODE_BACKUP && info != nullptr && info[0] != '\0') CmInfo_putValues(info);
        name = ctx.args.name();
    }
    if (name.empty()) return;
    if (safe_name(name)) {
        SetSavesetName(name.c_str());
        WriteLog("%l4 KTPD: Saveset name [%s]", name.c_str());
    } else {
        WriteLog("%l2 KTPD: Saveset name not usable in a file name; log keeps its plain name");
    }
}

// Attaches the server record and the segment of the worker's slot; the slot.
sTHREADDATA* attach_slot(const CommandLine& c) {
    // The counter comes from the command line, so it is checked before it chooses a segment and a
    // slot.
    if (c.counter < 0 || c.counter > kKtpdMaxCounter) {
        char t[128];
        std::snprintf(t, sizeof t, "KTPD: Counter %d outside the shared memory slots", c.counter);
        failure_event(t);
    }
    const int segment = ktpd::segment_of_counter(c.counter);
    ktpd_set_own_segment(segment);
    // From here ktpd_handler can run at any moment, while spThreadData is still null until the end
    // of this function.
    install_signals();

    if (create_lock(get_full_ctl_path(".SHMEM_LOCK"), &Shmem_lockd) != 0) {
        WriteLog("%l0 KTPD: Cannot create shared memory lock file. Reason: %s", std::strerror(errno));
        post_semaphore();
        exit_path(1);
    }
    DSSetChannelLockFd(Shmem_lockd);
    int shmid = 0;
    void* p = attach_shmem(kKtpdShmKey, &shmid, kKtpdServerDataSize, 0640);
    if (p == reinterpret_cast<void*>(-1) || p == nullptr) {
        WriteLog("%l0 KTPD: Cannot attach to shared memory segment. Reason: %s (no server data)", std::strerror(errno));
        post_semaphore();
        exit_path(1);
    }
    spServerData = static_cast<sSERVERDATA*>(p);
    Shmem_handle[0] = p;
    ktpd_set_segment_size(0, kKtpdServerDataSize);
    // Segment 0 is the server record attached above. A slot in a higher segment needs that one as
    // well, while spServerData goes on pointing to segment 0.
    if (segment >= 1) {
        int id = 0;
        void* q = attach_shmem(ktpd::segment_key(segment), &id, kKtpdExtSegmentAttachSize, 0640);
        // The real size comes from the system and may be less than the size asked for; later field
        // checks go by it.
        shmid_ds ds{};
        if (q != reinterpret_cast<void*>(-1) && q != nullptr && shmctl(id, IPC_STAT, &ds) == 0)
            ktpd_set_segment_size(segment, ds.shm_segsz);
        if (q == reinterpret_cast<void*>(-1) || q == nullptr || ktpd_segment_size(segment) < kKtpdExtSegmentMinSize) {
            // If the attach worked but the segment is too small, errno says nothing about it, so
            // EINVAL is reported instead.
            WriteLog("%l0 KTPD: Cannot attach to shared memory segment. Reason: %s (no shared data)",
                     std::strerror(q == reinterpret_cast<void*>(-1) || q == nullptr ? errno : EINVAL));
            post_semaphore();
            exit_path(1);
        }
        Shmem_handle[segment] = q;
    }
    spThreadData = ktpd::slot_in_segment(Shmem_handle[segment], c.counter);
    return spThreadData;
}

// Nothing of a previous transfer in this slot may decide this one.
void clear_slot(sTHREADDATA* s, int mode) {
    s->BDSInitialized = 0;
    // Except the media-server login flag of a SITE worker: whether SITE INQUIRE may ask the
    // media server is the front end's decision, made by handing the slot over with it set.
    if (mode != E_KTPD_MODE_SITE) s->BLoggedVMQ = 0;
    s->spMultiplexing = nullptr;
    s->szFQDNClientName[0] = '\0';
    s->bClientIsServer = 0;
    s->bEomResponcibleProcess = 0;
    s->comProcessPid = 0;
    std::memset(&s->sDSPerfInfo, 0, sizeof s->sDSPerfInfo);
    s->lChkSum = 0;
    // A FILE pointer left by an earlier process has no meaning in this one, and exit_path would
    // try to close it.
    s->stream = nullptr;

    ini_read_thread_values(s);
    WriteLog("KTPD: Data timeout: [%d]", s->iData_Timeout);
    s->comProcessPid = 0;
    // With this user type authenticate makes no password check.
    if (std::strcmp(read_glbv("gv_ktpd_auth"), "NONE") == 0) strlcpy(s->szUserType, "_TMP_", sizeof s->szUserType);
    {
        std::string v = read_glbv("gv_use_lis_v2");
        // Only the first character counts: "yes", "Y" and "1" switch it on, "true" does not.
        if (!v.empty() && (v[0] == 'y' || v[0] == 'Y' || v[0] == '1')) {
            WriteLog("got gv_use_lis_v2='%s'", v.c_str());
            ktpd_settings().gi_LIS_WITH_FILE_OFFSET = 1;
        }
    }
    s->szReply[0] = '\0';
}

// The slot shows the transfer's target, command and client. A backup to a media server
// takes the full info string into its argument.
void describe_transfer(const CommandLine& c, TransferContext& ctx, sTHREADDATA* s) {
    if (!c.transfer) {
        strlcpy(s->szCommand, ktpd_mode_command(c.mode), sizeof s->szCommand);
        return;
    }
    const std::string cwd = c.argv[2];
    // The two characters from index 4 tell a data store: "VMQ_DS1" is left out, "VMQ_TAPE" is
    // taken.
    if (c.mode == E_KTPD_MODE_BACKUP && cwd.compare(0, 3, "VMQ") == 0 && cwd.compare(4, 2, "DS") != 0) {
        fillInfo(s, ctx.args.name());
        char buf[2048] = {};
        CmInfo_prepareFullInfoString(ctx.args.text.c_str(), buf, sizeof buf);
        CmInfo_delete();
        // Parsed again because the fields must match the new text; ExecuteCmd later works from
        // ctx.args.
        ctx.args = parse_transfer_args(cut(buf, 2047));
    }
    char masked[4096];
    // The slot is shared memory that other processes can read, so the target goes there with its
    // keys masked.
    DSMaskDeviceName(ctx.args.text.c_str(), masked, sizeof masked);
    strlcpy(s->szTarget, masked, sizeof s->szTarget);
    strlcpy(s->szCommand, ktpd_mode_command(c.mode), sizeof s->szCommand);
    strlcpy(s->szClientName, c.argv[6], sizeof s->szClientName);
    WriteLog("KTPD: Target: %s, Command: %s", ktpd_one_line(s->szTarget).c_str(), s->szCommand);
}

// The user of a transfer is checked with the password daemon (unless checks are off);
// a refusal ends the worker.
void authenticate(CommandLine& c, sTHREADDATA* s) {
    if (c.transfer && ktpd_own_segment_int(offsetof(sSERVERDATA, bUseHttpDnsAuthentication))) {
        if (std::strcmp(s->szUserType, "_TMP_") == 0) {
            WriteLog("ktpd_user set to _TMP_. No password check will be done!");
        } else if (c.handoff) {
            strlcpy(s->szCurrentUser, "vmq", sizeof s->szCurrentUser);
            WriteLog("ktpd_user set to ******. No password check will be done!");
        } else {
            SCT_SEMA sema{};
            strlcpy(sema.szSema, "PASS_PIPE", sizeof sema.szSema);
            strlcpy(sema.szCaller, "ktpd_http_conn", sizeof sema.szCaller);
            // The semaphore is held for the whole exchange with the password daemon. A refusal is
            // acted on only after the release below, because failure_event does not return and
            // would leave it taken.
            i_SEMA('+', &sema);
            strlcpy(s->szCurrentUser, c.user.c_str(), sizeof s->szCurrentUser);
            int rc = call_pass_api(ktpd_own_segment(), s, c.password.c_str(), s->szReply);
            WriteLog("got reply from login: %s", s->szReply);
            i_SEMA('-', &sema);
            if (rc != 0) failure_event(std::string("KTPD: Authentification failed - ") + s->szReply);
        }
    } else if (c.transfer) {
        WriteLog("%l2 KTPD: DNS-based authentification turned off");
        strlcpy(s->szCurrentUser, "vmq", sizeof s->szCurrentUser);
    }
    // Clears the password for each command that gets this far, SITE LIST included; nothing later
    // reads it.
    explicit_bzero(c.password.data(), c.password.size());
}

// Only a transfer passes on its result. SITE, SYST and EXEC have already sent their answer over
// the stream, errors included, so they count as 0 here.
int run_command(const CommandLine& c, TransferContext& ctx, sTHREADDATA* s) {
    switch (c.mode) {
        case E_KTPD_MODE_SITE:
            run_site(c.argc, c.argv, ctx);
            return 0;
        case E_KTPD_MODE_SYST:
            run_syst();
            return 0;
        case E_KTPD_MODE_EXEC:
            run_exec(c.argv);
            return 0;
        default: {
            const int res = ExecuteCmd(s, c.mode, c.argv[2], ctx);
            s->sDSPerfInfo.iStatus = TH_IDLE;
            WriteLog("KTPD: Data transfer completed. Bytes: %lld",
                     static_cast<long long>(s->sDSPerfInfo.llBytesTransferred));
            return res;
        }
    }
}

// The slot's final reply; a failure ends the worker with exit code 1.
void final_reply(int mode, int res, sTHREADDATA* s) {
    ktpd_park_if_aborting();
    // Built in a buffer of its own, because the failure text quotes szReply, which set_reply then
    // replaces. A result of -2 gets the directory refusal, and other failures quote the reason
    // left in the slot.
    char text[2048];
    if (res == 0)
        std::snprintf(text, sizeof text, "226 Closing data connection. Transfer completed.\r\n");
    else if (res == -2)
        std::snprintf(text, sizeof text, "553 %s Failed. VMQ user is not allowed to %s this directory\r\n",
                      ktpd_mode_command(mode), mode == E_KTPD_MODE_RESTORE ? "restore from" : "save on");
    else
        std::snprintf(text, sizeof text, "553 %s Failed. %s\r\n", ktpd_mode_command(mode), s->szReply);
    set_reply(drop_last_two(text));
    WriteLog("%l4 KTPD:: state %d, reply [%s]", res, s->szReply);
    WriteLog("ktpd_http_conn reply:: %s", s->szReply);
    if (res != 0) {
        WriteLog("%l0 KTPD: Operation failed: %s", s->szReply);
        exit_path(1);
    }
}

}  // namespace

int ktpd_main(int argc, char** process_argv) {
    // Process-wide: the one transfer of this worker, handed down from here.
    static TransferContext ctx;
    ctx.session = &vmq_session();
    CommandLine c;
    c.argc = argc;
    c.process_argv = process_argv;
    c.argv = own_arguments(argc, process_argv);
    install_tables(ctx);
    // Text that is not a number gives 0, as atoi does.
    c.counter = argc > 0 ? std::atoi(c.argv[argc - 1]) : 0;
    take_secrets(c);
    open_semaphore_and_log(c);
    read_mode(c);
    if (c.transfer) read_transfer_args(c, ctx);

    sTHREADDATA* s = attach_slot(c);
    clear_slot(s, c.mode);
    describe_transfer(c, ctx, s);
    s->process_id = getpid();
    // In COM mode the utility's answer goes back over the client connection on every
    // transfer, a BACKUP's too: the connection (a socket) is opened both ways then.
    const bool com_mode = argc > 2 && std::strncmp(c.argv[2], "COM_", 4) == 0;
    s->stream = com_mode ? fdopen(3, "r+b") : nullptr;
    // Descriptor 3 must already be open when the worker starts. A backup reads the client's data
    // from it, and other commands write to it; this also serves COM mode if the two-way open
    // failed.
    if (s->stream == nullptr) s->stream = fdopen(3, c.mode == E_KTPD_MODE_BACKUP ? "rb" : "wb");
    // Saved now because the login check and authenticate can change errno before a missing stream
    // is reported.
    const int stream_errno = errno;
    s->SControl = -1;
    s->SData = -1;

    if (spServerData->iLogin == 0) {
        const char* t = "421 Access is disabled, contact your backup administrator. \r\n";
        set_reply(t);
        failure_event(std::string("KTPD: ") + t);
    }
    authenticate(c, s);
    if (s->stream == nullptr) {
        char t[128];
        std::snprintf(t, sizeof t, "KTPD: Pipe creation failed( errno : % d )", stream_errno);
        failure_event(t);
    }
    set_reply("BUSY");
    // Start is reported only once login switch, user and stream have passed; the checks before it
    // report eKTPD_FAILED instead.
    ktpd_transfer_cb(eKTPD_TRANSFER_STARTED, &sem, nullptr);
    WriteLog("KTPD: ClientName: %s", shown(s->szClientName).c_str());
    // Must come before run_command, whose authorization tests read the names collected here.
    if (spServerData->bUseAuthorization) collect_client_names();

    // final_reply does not return after a failure, so the lines below belong to success, and "OK"
    // replaces the closing text in the slot.
    final_reply(c.mode, run_command(c, ctx, s), s);
    set_reply("OK");
    fClosePipe(&s->stream, __FILE__, __LINE__);
    // Same order as in exit_path: stream, signal thread, log.
    stop_signal_thread();
    WriteLog("KTPD: Exiting with EXIT_SUCCESS");
    CloseLog();
    return 0;
}
