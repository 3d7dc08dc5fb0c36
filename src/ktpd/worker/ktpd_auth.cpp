/*
 * Answers three questions about a client: whether its password is accepted, whether it may act on
 * a saveset, and whether its address belongs to this machine or a named server. A login travels as
 * a fixed-size record through one named pipe, and the verdict comes back through a second one.
 * Authorization and job aborts run a helper program and read its answer from a session file or
 * from its standard output. The locality checks reduce addresses to plain bytes before comparing
 * them. The pipe descriptors and the answer buffer are static, so a process can hold only one such
 * dialogue at a time.
 */
#include "ktpd/worker/ktpd_auth.hpp"
#include "ktpd/worker/helper_path.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/cm_exec.hpp"
#include "common/fifo_shm.hpp"
#include "common/glbv.hpp"
#include "common/seams.hpp"
#include "common/strings.hpp"
#include "ktpd/io/com_session_file.hpp"
#include "ktpd/records/ktpd_settings.hpp"
#include "ktpd/worker/ktpd_worker.hpp"
#include "common/write_log.hpp"

// Zero stands for "not open" in both descriptors. call_pass_api opens the pair together when
// write_fd is below 1, so both must go back to 0 together, which close_pass_fds does.
static int write_fd = 0;
static int read_fd = 0;

namespace {

constexpr int kComAnswerSize = 131072;
// Filled anew by each authorization that goes through SendComIntf. Authorize copies the bytes out
// before parsing them.
char g_com_answer[kComAnswerSize];

// The caller's buffer must hold 1024 bytes, since the size is fixed here and longer text is cut. A
// null buffer is allowed and skipped.
void set_reply(char* out, const char* what) {
    if (out != nullptr) std::snprintf(out, 1024, "530 Access is denied. %s\r\n", what);
}

void close_pass_fds() {
    if (write_fd > 0) close(write_fd);
    if (read_fd > 0) close(read_fd);
    write_fd = 0;
    read_fd = 0;
}

// Opens with up to 4 tries, sleeping a random time of up to about 2 seconds between them.
int open_with_retries(const char* path, int flags, const char* retry_fmt) {
    int fd = -1;
    for (int i = 0; i < 4; ++i) {
        WriteLog("%l6 open(%s)", path);
        fd = open(path, flags | O_CLOEXEC);
        if (fd >= 0) break;
        WriteLog(retry_fmt, path);
        // The fourth failure returns at once, as no further try follows the sleep.
        if (i < 3) {
            // The caller reports errno after a failed open, so the value is kept across the sleep.
            int save = errno;
            long r = random();
            // random() goes up to 2147483647, which divided by 32767 is about 65538. Times 30 that
            // is 1966140, and the integer division by 1000 leaves 1966 ms as the longest pause.
            kx::sleep_ms(static_cast<long long>((static_cast<double>(r) / 32767.0) * 30.0) / 1000);
            errno = save;
        }
    }
    return fd;
}

// Record fields have a fixed width and may fill it without a terminator, so the length is bounded
// by n before the text is copied.
std::string field(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

// Numeric form of an address text: without "::ffff:" for mapped IPv4, without a zone.
bool parse_addr(const std::string& text, unsigned char out[16], int* family) {
    // On success out holds 4 significant bytes for IPv4 or 16 for IPv6, with unused bytes zero. On
    // failure *family is left as it was, so callers must test the result first.
    std::string t = text;
    auto pct = t.find('%');
    if (pct != std::string::npos) t.resize(pct);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\r' || t.back() == '\n')) t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    if (t.size() > 7 && strncasecmp(t.c_str(), "::ffff:", 7) == 0 && t.find('.') != std::string::npos)
        t = t.substr(7);
    std::memset(out, 0, 16);
    if (inet_pton(AF_INET, t.c_str(), out) == 1) {
        *family = AF_INET;
        return true;
    }
    if (inet_pton(AF_INET6, t.c_str(), out) == 1) {
        // A mapped IPv4 address compares as IPv4.
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(out, mapped, 12) == 0) {
            // The IPv4 part sits in the last four bytes. It moves to the front, where same_addr
            // looks for it, and the rest is cleared so the result equals a directly parsed IPv4
            // address.
            std::memmove(out, out + 12, 4);
            std::memset(out + 4, 0, 12);
            *family = AF_INET;
        } else {
            *family = AF_INET6;
        }
        return true;
    }
    return false;
}

// The family must match first, because the first four bytes of an IPv6 address could equal an IPv4
// address by chance.
bool same_addr(const unsigned char a[16], int fa, const unsigned char b[16], int fb) {
    return fa == fb && std::memcmp(a, b, fa == AF_INET ? 4 : 16) == 0;
}

// Goes through text so that parse_addr applies the same folding here: an IPv6 socket address
// carrying a mapped IPv4 one comes out as IPv4. Families other than these two give false, which
// lets callers walk an interface list without filtering it.
bool sockaddr_to_bytes(const sockaddr* sa, unsigned char out[16], int* family) {
    char text[INET6_ADDRSTRLEN] = {};
    if (sa == nullptr) return false;
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    else
        return false;
    return parse_addr(text, out, family);
}

bool is_loopback(const unsigned char a[16], int family) {
    // The whole 127.x.x.x range counts, not just 127.0.0.1. A mapped loopback address has already
    // become IPv4 in parse_addr, so it is caught here too.
    if (family == AF_INET) return a[0] == 127;
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(a, one, 16) == 0;
}

// Empty items are dropped, so "a,,b" gives two entries. Blanks around an item are kept. A null
// text gives an empty list, only the first 1023 bytes are looked at, and an item is cut at 255
// bytes.
std::vector<std::string> split_commas(const char* text) {
    std::vector<std::string> out;
    if (text == nullptr) return out;
    std::string s(text, strnlen(text, 1023));
    std::size_t start = 0;
    while (start <= s.size()) {
        auto comma = s.find(',', start);
        std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) out.push_back(item.substr(0, 255));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Does the name (or numeric address) stand for the given address? Names count only
// when they resolve forward to it.
bool name_matches_addr(const std::string& name, const unsigned char a[16], int fa) {
    unsigned char b[16];
    int fb = 0;
    // A numeric entry is settled by comparing bytes, without asking the resolver.
    if (parse_addr(name, b, &fb)) return same_addr(a, fa, b, fb);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing one socket type keeps the resolver from returning the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return false;
    bool hit = false;
    for (addrinfo* r = res; r != nullptr && !hit; r = r->ai_next)
        if (sockaddr_to_bytes(r->ai_addr, b, &fb) && same_addr(a, fa, b, fb)) hit = true;
    freeaddrinfo(res);
    return hit;
}

}  // namespace

// Returns 0 once the whole record is written, otherwise -1. A full pipe is waited for in steps of
// one second, with at most 30 such waits for the record as a whole; progress in between does not
// reset the count.
int send_to_pass_pipe(int iFd, const void* pRecord, int iCount) {
    const char* p = static_cast<const char*>(pRecord);
    int done = 0;
    int waits = 0;
    while (done < iCount) {
        ssize_t n = write(iFd, p + done, static_cast<std::size_t>(iCount - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EAGAIN && waits < 30) {
            ++waits;
            kx::sleep_ms(1000);
            continue;
        }
        return -1;
    }
    return 0;
}

// Counterpart of send_to_pass_pipe with the same limit of 30 one-second waits. It returns -2 when
// the writing side is closed before the record is complete and -1 on any other failure.
int read_from_pass_pipe(int iFd, void* pRecord, int iCount) {
    char* p = static_cast<char*>(pRecord);
    int done = 0;
    int waits = 0;
    while (done < iCount) {
        ssize_t n = read(iFd, p + done, static_cast<std::size_t>(iCount - done));
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n == 0) {
            // End of input is reported apart from an error, since errno says nothing about it.
            return -2;
        } else if (errno == EAGAIN && waits < 30) {
            ++waits;
            kx::sleep_ms(1000);
        } else {
            return -1;
        }
    }
    return 0;
}

// Returns 0 for a complete record and -3 otherwise, with *piRead telling how many bytes did
// arrive. lTimeout is in seconds and applies to each wait. With 30 and 2, as call_pass_api uses
// it, a silent pipe is given up after about 60 seconds.
int read_from_pass_pipe_timeout(int iFd, void* pRecord, int iCount, int* piRead, long lTimeout, int iTries) {
    char* p = static_cast<char*>(pRecord);
    int got = 0;
    if (piRead) *piRead = 0;
    while (iTries > 0) {
        // Waits on the seam clock, so the wait is bounded and a writer that never comes
        // cannot hold the worker.
        const int ready = kx::wait_fd_ready(iFd, POLLIN, kx::clock_monotonic_ms() + lTimeout * 1000LL);
        if (ready < 0) std::printf("Error on pipe select. Reason: %s\n", std::strerror(errno));
        if (ready > 0) {
            std::printf("Data is available now.\n");
            ssize_t n = read(iFd, p + got, static_cast<std::size_t>(iCount - got));
            if (n > 0) {
                got += static_cast<int>(n);
                if (piRead) *piRead = got;
                if (got == iCount) return 0;
                // Received bytes do not use up a try; only a timeout, an end of input or an error
                // does. A record arriving in several pieces is therefore completed by the same
                // call.
                continue;  // the rest of the record follows at once
            }
            if (n == 0)
                std::printf("No data\n");
            else
                std::printf("Error reading pipe. Reason: %s\n", std::strerror(errno));
        } else {
            std::printf("No data within %ld seconds.\n", lTimeout);
        }
        --iTries;
        std::printf("%d retries left.\n", iTries);
    }
    return -3;
}

// Returns 0 only when a matching answer carries pGO; every other outcome is -1. cpReply may be
// null, otherwise it must hold 1024 bytes. It receives the text from the answer or the reason why
// none was obtained.
int call_pass_api(sSERVERDATA* spSegment, sTHREADDATA* spSlot, const char* cpPassword, char* cpReply) {
    if (cpReply) cpReply[0] = '\0';
    const char* password = cpPassword ? cpPassword : "";
    // Names that do not fit the record are refused rather than cut, so a longer name can
    // never log in as its prefix.
    if (strnlen(spSlot->szCurrentUser, sizeof spSlot->szCurrentUser) >= sizeof(PASS_MESSAGE::username)) {
        WriteLog("%l0 call_pass_api:: user name longer than %d characters refused",
                 static_cast<int>(sizeof(PASS_MESSAGE::username) - 1));
        set_reply(cpReply, "User name too long.");
        return -1;
    }
    if (std::strlen(password) >= sizeof(PASS_MESSAGE::password)) {
        WriteLog("%l0 call_pass_api:: password longer than %d characters refused",
                 static_cast<int>(sizeof(PASS_MESSAGE::password) - 1));
        set_reply(cpReply, "Password too long.");
        return -1;
    }
    const char* ctl = ktpd_own_segment_text(offsetof(sSERVERDATA, szCtlDirectory), sizeof spSegment->szCtlDirectory);
    char wpath[256] = {};
    char rpath[256] = {};
    std::snprintf(wpath, sizeof wpath, "%s", ctl);
    std::snprintf(rpath, sizeof rpath, "%s", ctl);
    // The pipe names take the view of the other side: what it reads is what this process writes,
    // so kPassReadPipe is opened for writing and kPassWritePipe for reading.
    get_path_append(wpath, kPassReadPipe, sizeof wpath);
    get_path_append(rpath, kPassWritePipe, sizeof rpath);
    if (write_fd < 1) {
        // Opening a named pipe for writing without blocking fails while no process has it open for
        // reading. The retries give the reader time to appear.
        write_fd = open_with_retries(wpath, O_WRONLY | O_NONBLOCK,
                                     "%l2 call_pass_api:: Cannot open write pipe [%s]. Retrying ...");
        if (write_fd < 0) {
            // errno is taken before the log call, which could change it.
            int e = errno;
            WriteLog("%l0 call_pass_api:: Cannot open write pipe [%s]. Reason: [%d - %s]", wpath, e, std::strerror(e));
            // The failed open left -1 here. Zero restores the "not open" mark.
            write_fd = 0;
            set_reply(cpReply, "Open pipe failed.");
            return -1;
        }
        // The flag lives in the segment, so the reply pipe is generated once and later calls go
        // straight to opening it. It is set only after success, which means a failed attempt is
        // repeated by the next login.
        if (spSegment->iPassFifoGenerated == 0) {
            char msg[1024] = {};
            if (generate_fifo(rpath, msg) != 0) {
                WriteLog("%l0 call_pass_api:: %s", msg);
                set_reply(cpReply, msg);
                close_pass_fds();
                return -1;
            }
            spSegment->iPassFifoGenerated = 1;
        }
        // Non-blocking, so a daemon that never opens its side cannot hold the worker here.
        read_fd = open_with_retries(rpath, O_RDONLY | O_NONBLOCK,
                                    "%l2 call_pass_api:: Cannot open read pipe [%s]. Retrying ...");
        if (read_fd < 0) {
            int e = errno;
            WriteLog("%l0 call_pass_api:: Cannot open read tape pipe [%s]. Reason: [%d - %s]", rpath, e,
                     std::strerror(e));
            read_fd = 0;
            set_reply(cpReply, "Open pipe failed.");
            // The write side is already open at this point and must be closed too. Otherwise the
            // next call would find write_fd set, skip this block and go on without a read
            // descriptor.
            close_pass_fds();
            return -1;
        }
    }
    // An answer left over from an abandoned dialogue must not be taken for ours.
    char junk[4096];
    // The loop ends because the descriptor is non-blocking: an empty pipe gives an error or end of
    // input instead of waiting.
    while (read(read_fd, junk, sizeof junk) > 0) {
    }

    // Zero filling supplies the terminators for the two copies below and keeps stray stack bytes
    // out of the record, which is sent in full whatever the text lengths.
    PASS_MESSAGE req{};
    std::memcpy(req.username, spSlot->szCurrentUser, strnlen(spSlot->szCurrentUser, sizeof req.username - 1));
    std::memcpy(req.password, password, std::strlen(password));
    // Client name and address are cut to fit, unlike user name and password. The answer is later
    // matched against this cut client name, not against the slot's longer one.
    std::snprintf(req.clientname, sizeof req.clientname, "%s", spSlot->szClientName);
    std::snprintf(req.szClientIP, sizeof req.szClientIP, "%s", spSlot->szClientIP);
    WriteLog("%l4 call_pass_api:: User [%s], password [%s], client [%s], IP [%s]", req.username, "******",
             req.clientname, req.szClientIP);
    send_to_pass_pipe(write_fd, &req, static_cast<int>(sizeof req));
    // The password is wiped as soon as the record has been handed over. explicit_bzero is used
    // because a plain memset on data that is no longer read may be optimized away.
    explicit_bzero(req.password, sizeof req.password);

    int result = -1;
    int rc = -3;
    PASS_MESSAGE ans{};
    // Answers for another user or client (another worker's dialogue) are skipped.
    for (;;) {
        int nread = 0;
        // Clears what a previous, skipped answer left behind, so a partial read cannot be mixed
        // with old fields.
        std::memset(&ans, 0, sizeof ans);
        // Every skipped answer starts a fresh wait of two tries at 30 seconds each.
        rc = read_from_pass_pipe_timeout(read_fd, &ans, static_cast<int>(sizeof ans), &nread, 30, 2);
        if (rc != 0) break;
        // Both fields must agree, since the same user may be logging in from two clients at once.
        // Comparing through field() ignores whatever follows the terminator.
        if (field(ans.username, sizeof ans.username) == field(req.username, sizeof req.username) &&
            field(ans.clientname, sizeof ans.clientname) == field(req.clientname, sizeof req.clientname))
            break;
        WriteLog("%l2 call_pass_api:: answer for another request skipped");
    }
    if (rc == 0) {
        if (cpReply) std::snprintf(cpReply, 1024, "%s", field(ans.ReplyMsg, sizeof ans.ReplyMsg).c_str());
        // Any code other than pGO leaves the result at -1, while the text from the answer is still
        // passed on.
        if (ans.PassCode == pGO) result = 0;
    }
    if (rc == -3 && cpReply && cpReply[0] == '\0') set_reply(cpReply, "Timeout expired");
    // The answer uses the same record type, which has a password field, so it is wiped like the
    // request.
    explicit_bzero(&ans, sizeof ans);
    // Closing after each login makes the next one open the pipes afresh, which also lets it
    // connect to a restarted daemon.
    close_pass_fds();
    return result;
}

// ---- authorization ----

int SendComIntf(char* const argv[], char* cpAnswer, unsigned int* puiLen, char* cpMsg) {
    int pfd[2];
    unsigned int cap = puiLen ? *puiLen : 0;
    if (cpAnswer == nullptr || cap == 0) {
        std::snprintf(cpMsg, 512, "Unable to allocate buffer.");
        return 0;
    }
    // Close-on-exec keeps both pipe ends out of the started program. The copy made by dup2 does
    // not inherit that flag, so standard output stays connected.
    if (pipe2(pfd, O_CLOEXEC) != 0) {
        std::snprintf(cpMsg, 512, "COM Interface command could not be executed.");
        return 0;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(pfd[0]);
        close(pfd[1]);
        std::snprintf(cpMsg, 512, "COM Interface command could not be executed.");
        return 0;
    }
    if (pid == 0) {
        dup2(pfd[1], 1);
        execv(argv[0], argv);
        // Reached only when execv failed. _exit skips the exit handlers and the buffered output
        // inherited from the parent, which would otherwise run or be written twice. The parent
        // recognizes 127 further down.
        _exit(127);
    }
    // The parent has to give up its own write end, or the read loop would never see the end of
    // input.
    close(pfd[1]);
    unsigned int got = 0;
    bool err = false;
    for (;;) {
        // One byte stays reserved for the terminator, so a buffer of 131072 keeps at most 131071
        // bytes. Once it is full, output is still read and discarded. Without that the child would
        // block on a full pipe and waitpid would never return.
        if (got + 1 >= cap) {
            char sink[4096];
            ssize_t n = read(pfd[0], sink, sizeof sink);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        ssize_t n = read(pfd[0], cpAnswer + got, cap - 1 - got);
        if (n > 0) {
            got += static_cast<unsigned int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0) err = true;
            break;
        }
    }
    close(pfd[0]);
    cpAnswer[got] = '\0';
    int st = 0;
    // Collects the child so that it does not stay behind as a zombie; a signal arriving meanwhile
    // only restarts the wait.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    int result = 1;
    if (err) {
        std::snprintf(cpMsg, 512, "Answer could not be read. Error while reading COM utility STDOUT.");
        result = 0;
    } else if (got == 0) {
        std::snprintf(cpMsg, 512, "COM answer not received. uiAnswerLen = %d", 0);
        result = 0;
    } else {
        std::snprintf(cpMsg, 512, "Got %u bytes.", got);
    }
    // 127 together with no output is taken as a failed start and replaces the message set above.
    // With output, the 127 is treated as the program's own status.
    if (WIFEXITED(st) && WEXITSTATUS(st) == 127 && got == 0) {
        std::snprintf(cpMsg, 512, "COM Interface command could not be executed.");
        result = 0;
    }
    // A non-zero status is only appended to the message. It does not turn a received answer into a
    // failure.
    if (st != 0) {
        std::size_t l = std::strlen(cpMsg);
        std::snprintf(cpMsg + l, 512 - l, " Got exit code %d.", st);
    }
    if (puiLen) *puiLen = got;
    return result;
}

namespace {

// The aliases of a name in the classic host table (files, then what nsswitch adds).
std::vector<std::string> host_table_aliases(const char* name) {
    std::vector<std::string> out;
    hostent he{};
    hostent* found = nullptr;
    std::vector<char> buf(8192);
    int err = 0;
    if (gethostbyname_r(name, &he, buf.data(), buf.size(), &found, &err) != 0 || found == nullptr) return out;
    for (char** a = found->h_aliases; a != nullptr && *a != nullptr; ++a) out.emplace_back(*a);
    return out;
}

}  // namespace

namespace {

std::string tmp_dir() {
    std::string tmp = read_glbv("gv_rw_tmp");
    // A value starting with '?' is treated like an unset one.
    if (!tmp.empty() && tmp[0] == '?') tmp.clear();
    return tmp;
}

int run_argv(const std::vector<std::string>& args) {
    std::vector<char*> v = kx::argv_of(args);
    return i_cm_execvp(v[0], v.data());
}

// The COM utility's run and the session file it answers into.
struct ComRun {
    std::unique_ptr<ComSessionFile> session;
    FILE* answer = nullptr;  // the caller reads, closes and removes it
    // Has a meaning only after run_com_utility returned true. A non-zero value does not count as
    // failure there; the callers judge it.
    int rc = 0;
};

// Runs the COM utility with a fresh session file in gv_rw_tmp for its answer. False
// once the reason is logged; who names the caller in its lines and fail_rc is the
// value the caller then returns.
bool run_com_utility(const std::vector<std::string>& args, const char* who, int fail_rc, ComRun* run) {
    const std::string tmp = tmp_dir();
    WriteLog("%s: read %s from gv_rw_tmp", who, tmp.c_str());
    // The directory text and the process number are simply joined: "/tmp/" and 4711 give
    // "/tmp/4711.tmp". Both callers also pass the same number as the utility's first argument, so
    // the two should stay in step.
    run->session = std::make_unique<ComSessionFile>(tmp + std::to_string(getpid()) + ".tmp");
    std::string why;
    // The file is created before the program starts, so a failure here means that the utility has
    // not run at all.
    if (!run->session->create(&why)) {
        WriteLog("%l0 %s: session file: %s: returning %d", who, why.c_str(), fail_rc);
        return false;
    }
    run->rc = run_argv(args);
    WriteLog("%s: i_cm_exec() returned %d", who, run->rc);
    WriteLog("%l3 %s: going to open session file %s", who, run->session->path().c_str());
    run->answer = run->session->open_answer(&why);
    if (run->answer == nullptr) {
        // The caller gets no open answer in this case and will not clean up, so the session file
        // is removed here.
        run->session->remove();
        WriteLog("%l0 %s: session file: %s", who, why.c_str());
        WriteLog("%l0 %s: After fopen came back with NULL: returning %d", who, fail_rc);
        return false;
    }
    return true;
}

}  // namespace

// Returns 1 only when the utility's answer carries the granting message, otherwise 0.
// pReq->szSaveset is rewritten in place. cpMsg needs 1024 bytes and must already hold a terminated
// string, normally empty, because its first byte is tested at the end.
int Authorize(const char* cpServer, STUCT_COM_AUTHORIZE* pReq, char* cpMsg) {
    std::string svs = pReq->szSaveset;
    std::replace(svs.begin(), svs.end(), '\\', '/');
    // Searching again from the start also reduces longer runs: "a\\\b" becomes "a///b", then
    // "a//b", then "a/b". The text can only shrink, so it fits back into its field.
    for (auto pos = svs.find("//"); pos != std::string::npos; pos = svs.find("//")) svs.erase(pos, 1);
    std::snprintf(pReq->szSaveset, sizeof pReq->szSaveset, "%s", svs.c_str());
    const std::string server = cpServer ? cpServer : "";
    WriteLog("Authorization: COM interface authorize host '%s' for '%s' on saveset '%s' to '%s'", pReq->szClientName,
             pReq->szAction, pReq->szSaveset, server.c_str());
    std::string host = server;
    auto scheme = host.find("://");
    if (scheme != std::string::npos) host = host.substr(scheme + 3);
    // The host part behind "://" has to begin with the local name. Finding that name somewhere
    // later in the server text, for example in a path, does not select the local route.
    const bool local = (server.find("localhost") != std::string::npos || server.find("127.0.0.1") != std::string::npos) &&
                       (host.compare(0, 9, "localhost") == 0 || host.compare(0, 9, "127.0.0.1") == 0);
    const std::string bin = pReq->szBinKelvaDirectory;
    std::string answer;
    if (local) {
        const std::string prog = ktpd_helper_path(bin, "kx_kbc_com");
        if (prog.empty()) {
            WriteLog("%l0 Authorization: no kx_kbc_com in the binary directory [%s]", bin.c_str());
            std::snprintf(cpMsg, 512, "COM Interface command could not be executed.");
            return 0;
        }
        // The local utility takes all values in one colon-separated argument. Drive and pool are
        // added only when set, so an absent key differs from an empty value.
        std::string request = std::string("COM_AUTHORIZE:A=") + pReq->szAction + ":c=" + server + ":s=" + pReq->szSaveset +
                              ":C=" + pReq->szClientName;
        if (pReq->szDrive[0]) request += std::string(":d=") + pReq->szDrive;
        if (pReq->szPool[0]) request += std::string(":t=") + pReq->szPool;
        // Each value is one argument; client text is never split into further arguments.
        std::vector<std::string> args = {prog, std::to_string(getpid()), "RETR", "0", request};
        WriteLog("Authorization: Execute command: [\"%s\" %s RETR 0 %s]", prog.c_str(), args[1].c_str(), request.c_str());
        ComRun run;
        if (!run_com_utility(args, "Authorization", 0, &run)) return 0;
        char line[512];
        while (std::fgets(line, sizeof line, run.answer) != nullptr) {
            std::string l = line;
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
            // Lines are joined with the same kind of line ends that the parser below splits at, so
            // both routes share one evaluation.
            answer += l + "\r\n";
            // Bounds the memory used for the answer, at about the size of the buffer that serves
            // the other route.
            if (answer.size() >= kComAnswerSize - 1) break;
        }
        std::fclose(run.answer);
        run.session->remove();
        WriteLog("%l3 Authorization: closed and removed session file %s", run.session->path().c_str());
        // Checked only after the file is closed and removed, so this exit leaves nothing behind. A
        // utility that failed cannot grant access, whatever it wrote.
        if (run.rc != 0) {
            WriteLog("%l0 Authorization: COM utility ended with %d: answer ignored", run.rc);
            std::snprintf(cpMsg, 512, "COM utility ended with exit code %d.", run.rc);
            return 0;
        }
    } else {
        const std::string prog = ktpd_helper_path(bin, "kbc_com_interface");
        if (prog.empty()) {
            WriteLog("%l0 Authorization: no kbc_com_interface in the binary directory [%s]", bin.c_str());
            std::snprintf(cpMsg, 512, "COM Interface command could not be executed.");
            return 0;
        }
        std::vector<std::string> args = {prog, "-A", pReq->szAction, "-C", server, "-s", pReq->szSaveset, "-c",
                                         pReq->szClientName};
        if (pReq->szDrive[0]) args.insert(args.end(), {"-d", pReq->szDrive});
        if (pReq->szPool[0]) args.insert(args.end(), {"-t", pReq->szPool});
        std::string line;
        // This joined form is for the log only. The program receives the separate arguments, so
        // blanks in a value do not matter.
        for (auto& a : args) line += (line.empty() ? "" : " ") + a;
        WriteLog("Authorization: Execute command: [%s]", line.c_str());
        std::vector<char*> v = kx::argv_of(args);
        unsigned int len = kComAnswerSize;
        char status[512] = {};
        if (SendComIntf(v.data(), g_com_answer, &len, status) == 0) {
            WriteLog("Authorization: COM response: [%s]", status);
            return 0;
        }
        answer.assign(g_com_answer, len);
    }
    int result = 0;
    std::size_t start = 0;
    while (start < answer.size()) {
        auto end = answer.find_first_of("\r\n", start);
        std::string l = answer.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? answer.size() : end + 1;
        // A "\r\n" pair ends a line twice, which yields an empty piece between the two characters.
        if (l.empty()) continue;
        WriteLog("Authorization: COM response: [%s]", l.c_str());
        static const char kTag[] = "message=kx_kbc_com-";
        // "message=kx_kbc_com-I019-KBC_COM text" leaves "I019-KBC_COM text", whose first 12
        // characters decide the grant. Lines without the tag are only logged. If several carry it,
        // cpMsg keeps the last one, while a grant once seen stands.
        if (l.compare(0, sizeof kTag - 1, kTag) == 0) {
            std::string m = l.substr(sizeof kTag - 1);
            std::snprintf(cpMsg, 1024, "%s", m.c_str());
            if (m.compare(0, 12, "I019-KBC_COM") == 0) result = 1;
        }
    }
    // A refusal always says why, even when the utility answered nothing.
    if (result == 0 && cpMsg[0] == '\0') std::snprintf(cpMsg, 1024, "No authorization answer from the COM utility.");
    return result;
}

// Returns 0 when the feature is switched off, -1 when there is no job to abort or the utility
// could not be run, and otherwise the utility's own result. Null text arguments are accepted and
// count as empty.
int ComAbort(const char* cpCwd, const char* cpTarget, const char* cpSaveset, const char* cpStatus, int iComPid) {
    const std::string cwd = cpCwd ? cpCwd : "";
    const std::string target = cpTarget ? cpTarget : "";
    WriteLog("ComAbort: Start: CWD: [%s] Target: [%s] Saveset: [%s] Status [%s] PID [%d]", cwd.c_str(), target.c_str(),
             cpSaveset ? cpSaveset : "", cpStatus ? cpStatus : "", iComPid);
    std::string on = read_glbv("gv_conf_ktpd_com_abort");
    if (on.empty() || (on[0] != 'Y' && on[0] != 'y' && on[0] != '1')) {
        WriteLog("ComAbort: gv_conf_ktpd_com_abort non set or off. Skip ComAbort");
        return 0;
    }
    if (cwd.compare(0, 11, "COM_OPENJOB") != 0) {
        WriteLog("ComAbort: Got CWD [%s]. Skip ComAbort", cwd.c_str());
        return -1;
    }
    const std::string prog = ktpd_helper_path(read_glbv("gv_ro_bin"), "kx_kbc_com");
    if (prog.empty()) {
        WriteLog("%l0 ComAbort: COM Interface command could not be executed: no kx_kbc_com in gv_ro_bin");
        return -1;
    }
    std::string job;
    {
        auto c1 = cwd.find(':');
        // "COM_OPENJOB:4711:x" has colons at 11 and 16, so 4 characters from position 12 are
        // taken: "4711". Without a second colon the length becomes huge and substr stops at the
        // end of the text.
        if (c1 != std::string::npos) job = cwd.substr(c1 + 1, cwd.find(':', c1 + 1) - c1 - 1);
    }
    // Fetches the value of a one-letter key from the colon-separated target, cut to limit bytes,
    // or an empty string when the key is absent.
    auto value = [&](char key, std::size_t limit) {
        std::string pat = std::string(1, key) + "=";
        std::size_t pos = 0;
        for (;;) {
            pos = target.find(pat, pos);
            if (pos == std::string::npos) return std::string();
            // The key must open the text or follow a colon, otherwise a letter and '=' inside some
            // other value would match.
            if (pos == 0 || target[pos - 1] == ':') break;
            ++pos;
        }
        std::size_t vstart = pos + 2, vend = vstart;
        for (;;) {
            vend = target.find(':', vend);
            if (vend == std::string::npos) break;
            if (vend + 2 < target.size() + 0 && target[vend + 2] == '=' && std::isalpha(static_cast<unsigned char>(target[vend + 1])))
                break;
            ++vend;
        }
        std::string v = target.substr(vstart, vend == std::string::npos ? std::string::npos : vend - vstart);
        if (v.size() > limit) v.resize(limit);
        return v;
    };
    std::string initiator = value('I', 31), server = value('S', 511), source = value('b', 511), jobname = value('j', 259),
                saveset = value('s', 127);
    // Job name and source are sent as the literal word NULL when missing; the other values may go
    // out empty.
    if (jobname.empty()) jobname = "NULL";
    if (source.empty()) source = "NULL";
    auto sch = server.find("://");
    if (sch != std::string::npos) {
        auto port = server.find(':', sch + 3);
        if (port != std::string::npos) server.resize(port);
    } else if (server.find(':') != std::string::npos) {
        server.resize(server.find(':'));
    }
    // A saveset given by the caller wins over the one found in the target.
    if (cpSaveset && *cpSaveset) saveset = cpSaveset;
    std::string request = "COM_WRITE:c=" + server + ":j=" + jobname + ":i=c:s=" + saveset + ":P=" +
                          std::to_string(iComPid) + ":b=" + source + ":I=" + initiator +
                          ":M=E032-KBC_COM Failed to send response to caller. Abort job [" + (cpStatus ? cpStatus : "") +
                          "]";
    std::vector<std::string> args = {prog, std::to_string(getpid()), "STOR", job, request};
    WriteLog("ComAbort: Execute command: [\"%s\" %s STOR %s %s]", prog.c_str(), args[1].c_str(), job.c_str(),
             request.c_str());
    ComRun run;
    if (!run_com_utility(args, "ComAbort", -1, &run)) return -1;
    char line[128];
    // The answer is read only for the log; the outcome is the utility's return value.
    while (std::fgets(line, sizeof line, run.answer) != nullptr)
        WriteLog("ComAbort: read from file %d bytes: %s", static_cast<int>(std::strlen(line)), line);
    std::fclose(run.answer);
    run.session->remove();
    return run.rc;
}

// ---- locality ----

int ktpd_addr_in_names(const char* cpNames, const char* cpClientAddr) {
    unsigned char a[16];
    int fa = 0;
    if (cpClientAddr == nullptr || !parse_addr(cpClientAddr, a, &fa)) return 0;
    for (const auto& n : split_commas(cpNames))
        if (name_matches_addr(n, a, fa)) return 1;
    return 0;
}

// Compares the address with loopback first and then with every interface of the machine. If the
// interfaces cannot be listed the answer is 0, so the doubt goes against being local.
int ktpd_addr_is_this_host(const char* cpClientAddr) {
    unsigned char a[16];
    int fa = 0;
    if (cpClientAddr == nullptr || !parse_addr(cpClientAddr, a, &fa)) return 0;
    if (is_loopback(a, fa)) return 1;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    int hit = 0;
    for (ifaddrs* i = list; i != nullptr && !hit; i = i->ifa_next) {
        unsigned char b[16];
        int fb = 0;
        // Interfaces without an address have a null pointer here and are passed over.
        if (i->ifa_addr && sockaddr_to_bytes(i->ifa_addr, b, &fb) && same_addr(a, fa, b, fb)) hit = 1;
    }
    freeifaddrs(list);
    return hit;
}

int IsClientLocal(const char* cpServerNames, const char* /*cpClientNames*/, const char* cpClientAddr) {
    // Names the client could choose (its host argument) never decide: only the
    // connection's address does, compared as an address.
    unsigned char a[16];
    int fa = 0;
    if (cpClientAddr == nullptr || !parse_addr(cpClientAddr, a, &fa)) return 0;
    // Loopback is accepted without any name lookup. The interface addresses are not consulted
    // here, unlike in ktpd_addr_is_this_host; other addresses must match one of the server names.
    if (is_loopback(a, fa)) return 1;
    return ktpd_addr_in_names(cpServerNames, cpClientAddr);
}

// Compares names as text, ignoring case, and returns 1 if any pair is equal. Nothing is resolved,
// so a short name and its full form count as different.
int IsClientTheServer(const char* cpServerNames, const char* cpClientNames) {
    auto servers = split_commas(cpServerNames);
    auto clients = split_commas(cpClientNames);
    for (const auto& c : clients)
        for (const auto& s : servers)
            if (strcasecmp(c.c_str(), s.c_str()) == 0) return 1;
    return 0;
}

// Appends each item as a zero-padded entry of 256 bytes. Duplicates are kept and existing entries
// stay, in contrast to iGetFQDNHostnameViaAddrInfo.
void StringToLL(t_LL pList, const char* cpText) {
    for (const auto& item : split_commas(cpText)) {
        char entry[256] = {};
        std::snprintf(entry, sizeof entry, "%s", item.c_str());
        InsLastLLf(pList, sizeof entry, entry);
    }
}

// Looks up the name of a numeric address and returns 1 with the name in cpName, which must hold
// 1025 bytes. It returns 0 when the text is not an address or no name exists; callers then rely on
// how they initialized the buffer.
int iGetOfficialHostname(const char* cpAddr, char* cpName) {
    unsigned char a[16];
    int fa = 0;
    if (cpAddr == nullptr || !parse_addr(cpAddr, a, &fa)) return 0;
    // Large enough for either family, and zeroed so that port and scope are defined. The bytes
    // from parse_addr are already in network order and are copied as they are.
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (fa == AF_INET) {
        auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
        s4->sin_family = AF_INET;
        std::memcpy(&s4->sin_addr, a, 4);
        len = sizeof *s4;
    } else {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
        s6->sin6_family = AF_INET6;
        std::memcpy(&s6->sin6_addr, a, 16);
        len = sizeof *s6;
    }
    // NI_NAMEREQD makes the lookup fail when there is no name, instead of returning the number as
    // if it were one.
    int rc = getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, cpName, 1025, nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        WriteLog("%l0 Calling getnameinfo failed(%i): %s", rc, gai_strerror(rc));
        return 0;
    }
    return 1;
}

// Adds every name and address found for cpHost to pList or, when cpHost is null, those of this
// machine's interfaces. Returns 1 only if cpHost cannot be resolved. Failing to list the
// interfaces is logged and gives 0 with nothing added.
int iGetFQDNHostnameViaAddrInfo(const char* cpHost, int /*iLen*/, t_LL pList) {
    std::vector<std::string> scratch;
    auto numeric_of = [](const sockaddr* sa, char* out, socklen_t n) {
        return getnameinfo(sa, sa->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6), out, n, nullptr, 0,
                           NI_NUMERICHOST);
    };
    if (cpHost != nullptr) {
        WriteLog("%l4 Calling getaddrinfo with '%s'", cpHost);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_CANONNAME;
        addrinfo* res = nullptr;
        int rc = getaddrinfo(cpHost, nullptr, &hints, &res);
        if (rc != 0) {
            WriteLog("%l0 iGetFQDNHostnameViaAddrInfo: getaddrinfo() failed with error: (%d) %s", rc, gai_strerror(rc));
            return 1;
        }
        unsigned char tmp[16];
        int ft = 0;
        char official[1025] = {};
        // A numeric host gets its name by reverse lookup, while a name takes the canonical one
        // that AI_CANONNAME places in the first result.
        if (parse_addr(cpHost, tmp, &ft)) {
            iGetOfficialHostname(cpHost, official);
        } else if (res->ai_canonname) {
            std::snprintf(official, 512, "%s", res->ai_canonname);
        }
        if (official[0]) {
            WriteLog("%l4 Official name: %s", official);
            scratch.push_back(official);
        }
        if (!parse_addr(cpHost, tmp, &ft)) {
            int a = 1;
            for (const std::string& alias : host_table_aliases(cpHost)) {
                WriteLog("%l4 Alternate name #%d: %s", a++, alias.c_str());
                scratch.push_back(alias);
            }
        }
        int n = 1;
        for (addrinfo* r = res; r != nullptr; r = r->ai_next, ++n) {
            char num[NI_MAXHOST] = {};
            // The loop header advances n, so an address that cannot be printed still uses up a
            // number in the log.
            if (numeric_of(r->ai_addr, num, sizeof num) != 0) continue;
            WriteLog(r->ai_family == AF_INET ? "%l4 IPv4 Address #%d: %s" : "%l4 IPv6 Address #%d: %s", n, num);
            scratch.push_back(num);
            char name[1025] = {};
            // Each address is looked up in reverse as well, which can add names that differ from
            // the one asked for.
            if (iGetOfficialHostname(num, name)) {
                WriteLog("%l4 Official name: %s", name);
                scratch.push_back(name);
            }
        }
        freeaddrinfo(res);
    } else {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            WriteLog("%l0 getifaddrs failed");
        } else {
            int n = 1;
            for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
                // Interface lists also contain entries without an address and link-layer entries;
                // numeric_of handles only the two IP families.
                if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
                const char* fam = i->ifa_addr->sa_family == AF_INET ? "IPv4" : "IPv6";
                char num[NI_MAXHOST] = {};
                int rc = numeric_of(i->ifa_addr, num, sizeof num);
                if (rc != 0) {
                    WriteLog("%l0 getnameinfo(NI_NUMERICHOST) failed: %s", gai_strerror(rc));
                    continue;
                }
                WriteLog("%l4 %s Address #%d: %s", fam, n, num);
                scratch.push_back(num);
                const socklen_t len = i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
                char short_name[NI_MAXHOST] = {};
                // NI_NOFQDN asks for just the host part of names in the local domain. The call
                // further down, with flags 0, gives the full name, or the number when there is no
                // name. Such repeats disappear when the list is filled.
                if ((rc = getnameinfo(i->ifa_addr, len, short_name, sizeof short_name, nullptr, 0, NI_NOFQDN)) != 0) {
                    WriteLog("%l0 getnameinfo(NI_NOFQDN) failed: %s", gai_strerror(rc));
                } else {
                    WriteLog("%l4 %s Name #%d: %s", fam, n, short_name);
                    scratch.push_back(short_name);
                }
                char full[NI_MAXHOST] = {};
                if ((rc = getnameinfo(i->ifa_addr, len, full, sizeof full, nullptr, 0, 0)) != 0) {
                    WriteLog("%l0 getnameinfo(0) failed: %s", gai_strerror(rc));
                } else {
                    WriteLog("%l4 %s FQDN Name #%d: %s", fam, n, full);
                    scratch.push_back(full);
                    if (i->ifa_addr->sa_family == AF_INET)
                        for (const std::string& alias : host_table_aliases(full)) scratch.push_back(alias);
                }
                // Only reached by addresses that were listed, so here the log numbers have no
                // gaps.
                ++n;
            }
            freeifaddrs(list);
        }
    }
    // Sorting makes the order of the added entries independent of the order in which the resolver
    // or the system returned them.
    std::sort(scratch.begin(), scratch.end());
    for (const auto& s : scratch) {
        // The whole list is scanned for each candidate, so entries present before the call count
        // as duplicates too. Its elements must be terminated strings. The comparison is exact, and
        // names that differ only in case are both kept.
        bool seen = false;
        for (char* e = static_cast<char*>(FirstElmLL(pList)); IsElmLL(e); e = static_cast<char*>(NextElmLL(e)))
            if (s == e) seen = true;
        if (!seen) {
            char entry[1025] = {};
            std::snprintf(entry, sizeof entry, "%s", s.c_str());
            // The entry is stored with its text length plus the terminator, not with the full
            // buffer size.
            InsLastLLf(pList, std::strlen(entry) + 1, entry);
        }
    }
    return 0;
}
