/*
 * Runs other programs for the runtime and keeps its protocol, with clock, date and parent-process
 * helpers beside them. A command line is split in place into an argument array, the process
 * environment is prepared from the ini settings, then a child is forked and waited for, so a call
 * returns only once the child has ended. Failures become return codes and FPROT lines; the process
 * itself is not ended. FPROT writes each message, stamped, to the protocol file and to the streams
 * that go with it. Small system tools such as sort, chmod and touch take a shorter route that
 * skips the environment step and the protocol.
 */
#include "cm_exec.hpp"

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "glbv.hpp"
#include "ini_functions.hpp"
#include "seams.hpp"
#include "write_log.hpp"

// Builds the null-terminated array execvp expects. The pointers refer to the strings inside args,
// so args must stay alive and unchanged while the array is in use.
std::vector<char*> kx::argv_of(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

namespace {

// Size of the working copy of a command line with its terminating zero; longer commands are cut to
// 24575 characters.
constexpr size_t kCmdBuf = 24576;

// Formats t in local time. The layout must expand to fewer than 64 characters, because the result
// of strftime is not checked.
std::string local_stamp(time_t t, const char* fmt) {
    struct tm tmv {};
    localtime_r(&t, &tmv);
    char buf[64];
    std::strftime(buf, sizeof buf, fmt, &tmv);
    return buf;
}

// A stamp of year, month, day, hour, minute and second in the given layout replaces *t;
// one that does not read whole leaves it.
void scan_stamp(const std::string& in, const char* layout, struct tm* t) {
    // Reading into a separate struct keeps *t whole when fewer than six numbers match. struct tm
    // counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4.
    struct tm g {};
    if (std::sscanf(in.c_str(), layout, &g.tm_year, &g.tm_mon, &g.tm_mday, &g.tm_hour, &g.tm_min, &g.tm_sec) == 6) {
        g.tm_year -= 1900;
        g.tm_mon -= 1;
        *t = g;
    }
}

std::string fmt_str(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first only measures, the second writes. The first uses up its
// va_list, hence the copy. An empty result or a formatting error gives an empty string.
std::string fmt_str(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list cp;
    va_copy(cp, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, cp);
    va_end(cp);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap);
    va_end(ap);
    return s;
}

// Reads one value from the ini file known as KX_INI. On failure out keeps its old content, and
// msg, if given, receives the reader's message.
bool read_pathes(const char* section, const char* key, std::string& out, std::string* msg = nullptr) {
    char value[1024];
    char m[1024];
    if (i_READ_INI("KX_INI", section, key, value, sizeof value, m, sizeof m) != 1) {
        if (msg) *msg = m;
        return false;
    }
    out = value;
    return true;
}

// Waits for the child and turns its end into one number: its exit code, 128 plus the signal number
// if it was killed, or 127 if waiting failed. prefix and name serve only the messages.
int wait_child(pid_t child, const std::string& prefix, const char* name) {
    int status = 0;
    pid_t r;
    // A signal arriving in this process can interrupt waitpid with EINTR; without the repeat the
    // child would be left unreaped.
    do {
        r = ::waitpid(child, &status, 0);
    } while (r == -1 && errno == EINTR);
    if (r == -1) {
        int e = errno;
        std::fprintf(stderr, "start_exe: no child to wait for! %s (errno=%d)\n", std::strerror(e), e);
        FPROT(nullptr, "E008-BASICS  Error in command execution %s: %s", prefix.c_str(),
              fmt_str("no child to wait for: %s", std::strerror(e)).c_str());
        return 127;
    }
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        std::fprintf(stderr, "exe terminated abnormally %d...\n", 0);
        std::fprintf(stderr, "exe terminated due to the receipt of a signal that was not caught: %d\n", sig);
        FPROT(nullptr, "E008-BASICS  Error in command execution %s: %s", prefix.c_str(), "exe terminated abnormally");
        FPROT(nullptr, "E008-BASICS  Error in command execution %s: %s", prefix.c_str(),
              fmt_str("terminated due to receipt of a signal that was not caught: %d", sig).c_str());
        // A killed child did not succeed: report it the way shells do, never as 0.
        return 128 + sig;
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    // start_child ends a child whose exec failed with 128 + errno, so 130 is reported here as
    // errno 2. A program that itself exits with a code above 128 is reported the same way, and the
    // code is returned unchanged.
    if (code > 128) {
        int e = code - 128;
        std::fprintf(stderr, "exe %s could not start!\n", name);
        std::fprintf(stderr, "start_exe: %s (%d)\n", std::strerror(e), e);
        FPROT(nullptr, "E008-BASICS  Error in command execution %s: %s", prefix.c_str(),
              fmt_str("could not start: %s", std::strerror(e)).c_str());
    }
    return code;
}

// Forks and runs program, found through PATH, in the child. The parent gets the child's pid, or -1
// with errno set when fork fails; waiting is left to the caller.
pid_t start_child(const char* program, char* const argv[]) {
    pid_t child = ::fork();
    if (child == 0) {
        ::execvp(program, argv);
        // execvp returns only on failure. The errno is saved first because the calls below may
        // change it, and the child leaves through _exit so that stdio buffers copied from the
        // parent are not flushed a second time.
        int e = errno;
        char buf[256];
        int n = std::snprintf(buf, sizeof buf, "start_exe (child): %s (%d)\n", std::strerror(e), e);
        if (n > 0) {
            ssize_t w = ::write(2, buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
            (void)w;
        }
        ::_exit(128 + e);
    }
    return child;
}

// Runs a system tool with its arguments as given (no shell); the tool's exit code.
int run_tool(const std::vector<std::string>& args, const char* extra_env = nullptr) {
    std::vector<char*> argv = kx::argv_of(args);
    pid_t child = ::fork();
    if (child == 0) {
        // Set in the child only, so the parent's environment stays as it was. putenv keeps the
        // pointer rather than a copy, so the string must last until the exec.
        if (extra_env != nullptr) ::putenv(const_cast<char*>(extra_env));
        ::execvp(argv[0], argv.data());
        ::_exit(128 + errno);
    }
    // Results that are not the tool's own exit code: -1 when no child could be forked, 127 when
    // waiting failed, 128 plus the signal number when the tool was killed.
    if (child < 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) == -1) {
        if (errno != EINTR) return 127;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Sorts in into out with the sort tool; fold ignores case. The C locale makes the order bytewise,
// whatever locale the caller runs in, and "--" keeps a file name starting with '-' from being read
// as an option.
int sort_with(const char* in, const char* out, bool fold) {
    char name[] = "gv_rw_tmp";
    char tmp[512];
    glbv('r', name, tmp);
    std::vector<std::string> args = {"sort"};
    if (fold) args.push_back("-f");
    // A value starting with '?' means gv_rw_tmp is not defined; sort then picks its own directory
    // for temporary files.
    if (tmp[0] != '?') {
        args.push_back("-T");
        args.push_back(tmp);
    }
    args.push_back("-o");
    args.push_back(out ? out : "");
    args.push_back("--");
    args.push_back(in ? in : "");
    static char c_locale[] = "LC_ALL=C";
    trace(fold ? "%l2 casesort_file: %s" : "%l2 sort_file: %s", in ? in : "");
    return run_tool(args, c_locale);
}

// Result buffers of psz_now_iso and GET_CALL_PARAM, one per thread. The next call of the same
// function in the same thread overwrites the text returned before.
thread_local char g_iso_buf[32];
thread_local char g_call_param[2048];

}  // namespace

extern "C" {

// Splits cpCmdLine in place: blanks and closing quotes are overwritten with zeros and argv points
// into the buffer, which must be writable and outlive argv. Returns the index of the last
// argument, not their number. For run "a b" c="x y" the arguments are run, a b and c="x y", and
// the result is 2.
int i_parse_cmd(char* cpCmdLine, char** argv) {
    if (argv == nullptr) return 0;
    argv[0] = cpCmdLine;
    if (cpCmdLine == nullptr) {
        argv[1] = nullptr;
        return 0;
    }
    int count = 0;
    char* arg_start = cpCmdLine;
    bool dq = false, dq_began = false, sq = false, sq_began = false;
    char* p = cpCmdLine;
    while (*p != '\0' && count < kCmExecMaxArgs) {
        char c = *p;
        if (c == '\\') {
            trace("%l3 found escape in argument!");
            // Steps over the backslash and the character after it, so an escaped blank or quote
            // does not split or close anything. Both characters stay in the argument.
            p += (p[1] != '\0' && p[2] != '\0') ? 2 : 1;
            continue;
        }
        if (c == '"' || c == '\'') {
            bool& open = c == '"' ? dq : sq;
            bool& began = c == '"' ? dq_began : sq_began;
            bool other_open = c == '"' ? sq : dq;
            if (other_open) {
                // Inside the other kind of quotes this one is an ordinary character, so "it's"
                // stays one argument.
                trace("%l3 found %c in argument", c);
            } else if (open) {
                open = false;
                // began is set when the quote opened the argument. Such a pair is stripped: the
                // start was moved past the opening quote and the closing one becomes the
                // terminator. A double quote opened in mid-argument stays in the text.
                if (began || c == '\'') {
                    trace("%l3 skip ending %c", c);
                    *p = '\0';
                } else {
                    trace("%l3 ending %c", c);
                }
                began = false;
            } else if (p == arg_start) {
                trace("%l3 skip beginning %c", c);
                open = true;
                began = true;
                arg_start = p + 1;
                argv[count] = arg_start;
            } else {
                trace("%l3 treat as beginning of %c", c);
                open = true;
                began = false;
            }
            ++p;
            continue;
        }
        if (c == ' ' && !dq && !sq) {
            trace("%l3 got a blank >> next argument");
            *p = '\0';
            // In a run of blanks only the last one starts a new argument, so "a  b" gives two
            // arguments and no empty one between them.
            if (p[1] == ' ') {
                trace("%l3 skip further blanks");
                ++p;
                continue;
            }
            ++count;
            trace("%l3 count set to %d", count);
            arg_start = p + 1;
            argv[count] = arg_start;
            dq = dq_began = sq = sq_began = false;
            ++p;
            continue;
        }
        ++p;
    }
    if (count >= kCmExecMaxArgs) {
        trace("%l1 Array of arguments to small for all given arguments: %d < %d", 30, count);
        std::fprintf(stderr, "WARNING: Array of arguments to small for all given arguments: %d < %d\n", 30, count);
    }
    // count can reach kCmExecMaxArgs, so argv needs room for kCmExecMaxArgs + 2 pointers. At that
    // limit the last argument holds the rest of the line unsplit.
    argv[count + 1] = nullptr;
    return count;
}

int i_cm_exec(const char* cpCmdLine) { return i_cm_exec_pid(cpCmdLine, nullptr); }

// Runs a command line without a shell: no wildcards, pipes or variables are expanded. Returns what
// i_cm_execvp_pid returns.
int i_cm_exec_pid(const char* cpCmdLine, int* piPid) {
    if (piPid) *piPid = 0;
    // i_parse_cmd writes into its input, so it gets a copy. argv points into that copy, which
    // lives until the child has been waited for.
    std::vector<char> work(kCmdBuf, '\0');
    std::snprintf(work.data(), work.size(), "%s", cpCmdLine ? cpCmdLine : "");
    char* argv[kCmExecArgv] = {};
    i_parse_cmd(work.data(), argv);
    return i_cm_execvp_pid(argv[0], argv, piPid);
}

// With a list, cpCmdLine is taken whole as the program name and is not split at blanks; the list
// elements are the arguments. Without a list it is parsed like any command line.
int i_cm_exec_LL(const char* cpCmdLine, t_LL pArgs) {
    if (pArgs == nullptr) return i_cm_exec(cpCmdLine);
    std::string cmd = cpCmdLine ? cpCmdLine : "";
    if (cmd.size() >= kCmdBuf) cmd.resize(kCmdBuf - 1);
    // The command goes into the caller's own list to serve as argv[0], so another run with the
    // same list inserts it again.
    InsFirstLLf(pArgs, cmd.size() + 1, cmd.c_str());
    std::vector<char*> argv;
    for (void* el = FirstElmLL(pArgs); el != nullptr && IsElmLL(el); el = NextElmLL(el))
        argv.push_back(static_cast<char*>(el));
    argv.push_back(nullptr);
    return i_cm_execvp(cmd.c_str(), argv.data());
}

int i_cm_execvp(const char* cpProgram, char* const argv[]) { return i_cm_execvp_pid(cpProgram, argv, nullptr); }

// Common end of the exec calls: prepares the environment, forks, waits. Returns 999 if the
// environment could not be set up, -1 if fork failed, otherwise the result of wait_child.
int i_cm_execvp_pid(const char* cpProgram, char* const argv[], int* piPid) {
    std::string name = cpProgram ? cpProgram : "";
    if (name.size() > 511) name.resize(511);
    if (!i_setenv_kelva(name.c_str())) {
        std::fprintf(stderr, "error occured in i_setenv_kelva\n");
        return 999;
    }
    std::string prefix = "Error: start_exe: " + name;
    if (prefix.size() > 1023) prefix.resize(1023);
    pid_t child = start_child(name.c_str(), argv);
    if (child < 0) {
        int e = errno;
        std::fprintf(stderr, "start_exe Unable to fork child process: %s (errno=%d)\n", std::strerror(e), e);
        FPROT(nullptr, "E008-BASICS  Error in command execution %s: %s", prefix.c_str(),
              fmt_str("unable to fork child process: %s", std::strerror(e)).c_str());
        // The caller decides what a failed start means; the runtime never ends the process.
        return -1;
    }
    // Stored before the wait, so another thread can see the pid while the child is still running.
    if (piPid) *piPid = static_cast<int>(child);
    return wait_child(child, prefix, name.c_str());
}

// Runs the line through /bin/sh, so pipes, redirections and wildcards work. Returns 999 for a
// failed environment, -1 for a failed fork, 127 for a failed wait and 128 plus the signal number
// for a killed shell, otherwise the shell's exit code.
int i_cm_system(const char* cpCmdLine) {
    if (!i_setenv_kelva("/bin/sh")) {
        std::fprintf(stderr, "error occured in i_setenv_kelva\n");
        return 999;
    }
    char sh[] = "/bin/sh", c[] = "-c";
    std::string cmd = cpCmdLine ? cpCmdLine : "";
    char* argv[] = {sh, c, cmd.data(), nullptr};
    pid_t child = start_child(sh, argv);
    if (child < 0) return -1;
    std::string prefix = "Error: start_exe: /bin/sh";
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(child, &status, 0);
    } while (r == -1 && errno == EINTR);
    if (r == -1) return 127;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    int code = WEXITSTATUS(status);
    if (code > 160) {
        FPROT(nullptr, "E008-BASICS  Error in command execution %s: %s", prefix.c_str(),
              fmt_str("could not start: %s", std::strerror(code - 160)).c_str());
    } else if (code == 127) {
        // The shell itself exits with 127 when it cannot find a command, so the command text is
        // logged rather than an errno.
        FPROT(nullptr, "E008-BASICS  Error in command execution %s: %s", prefix.c_str(),
              fmt_str("could not start (ENOENT): %s", cmd.c_str()).c_str());
    }
    return code;
}

// Prepares PGPORT, PATH and, for netware commands, LD_LIBRARY_PATH in this process, from where
// children inherit them. The changes stay after the call. Returns 1 on success and 0 on failure;
// settings already changed by then are not undone.
int i_setenv_kelva(const char* cpCommand) {
    const char* s = cpCommand ? cpCommand : "";
    while (*s == ' ') ++s;
    std::string low(s, strnlen(s, 511));
    for (auto& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    size_t blank = low.find(' ');
    // Only the first word decides which settings are needed. Its blank is kept because the search
    // below is for "kx_db " including the blank.
    std::string head = blank == std::string::npos ? low : low.substr(0, blank + 1);
    bool needs_db = head.find("kx_db ") != std::string::npos || head.find("psql") != std::string::npos;
    bool netware = head.find("netware") != std::string::npos;

    std::string port;
    // A missing port matters only to database commands; other commands go on with PGPORT as it is.
    if (read_pathes("[SERVER]", "gv_port_db", port)) {
        const char* cur = std::getenv("PGPORT");
        if (cur == nullptr || port != cur) {
            if (::setenv("PGPORT", port.c_str(), 1) != 0) {
                std::printf("error in putenv %s\n", ("PGPORT=" + port).c_str());
                return 0;
            }
        }
    } else if (needs_db) {
        std::printf("key gv_port_db not found in kx.ini");
        return 0;
    }
    std::string ro_bin, ro_vmq, ro_db, ro_pgsql, msg;
    // gv_ro_bin is required for every command, while a missing gv_ro_vmq is merely left out of
    // PATH.
    if (!read_pathes("[PATHES]", "gv_ro_bin", ro_bin)) return 0;
    bool have_vmq = read_pathes("[PATHES]", "gv_ro_vmq", ro_vmq);
    if (needs_db) {
        if (!read_pathes("[PATHES]", "gv_ro_db", ro_db, &msg)) {
            std::printf("error in i_READ_INI gv_ro_db %s\n", msg.c_str());
            return 0;
        }
        if (!read_pathes("[PATHES]", "gv_ro_pgsql", ro_pgsql)) ro_pgsql = "/usr/local/pgsql/bin/";
    }
    const char* path_env = std::getenv("PATH");
    if (path_env == nullptr) {
        std::printf("error in getenv PATH");
        return 0;
    }
    std::string path = path_env;
    size_t orig_len = path.size();
    // Appends dir to PATH unless it is empty or already occurs there, so repeated calls do not
    // lengthen PATH. Returns the number of characters in the added directory, 0 if nothing was
    // added, for the messages below.
    auto add = [&path](const std::string& dir) -> int {
        if (dir.empty() || path.find(dir) != std::string::npos) return 0;
        path += ":" + dir;
        return static_cast<int>(dir.size());
    };
    int l_bin = add(ro_bin);
    int l_db = needs_db ? add(ro_db) : 0;
    int l_pg = needs_db ? add(ro_pgsql) : 0;
    int l_vmq = have_vmq ? add(ro_vmq) : 0;
    // The 5 stands for "PATH=". A path of 2042 characters still passes, 2043 is refused, and PATH
    // is then left untouched.
    if (path.size() + 5 > 2047) {
        std::printf("iStrLenRoBin = %d (0 means that string already in PATH)\n", l_bin);
        std::printf("iStrLenRoDb  = %d (0 means that string already in PATH)\n", l_db);
        std::printf("iStrLenRoPgsql = %d (0 means that string already in PATH)\n", l_pg);
        std::printf("iStrLenRoVmq = %d (0 means that string already in PATH)\n", l_vmq);
        std::printf("iStrLenPath  = %d\n", static_cast<int>(orig_len));
        std::printf("iSizeOfPath  = %d\n", 2048);
        std::printf("length of string is not sufficient");
        return 0;
    }
    if (path.size() != orig_len && ::setenv("PATH", path.c_str(), 1) != 0) {
        std::printf("error in putenv %s", ("PATH=" + path).c_str());
        return 0;
    }
    if (netware) {
        const char* ld = std::getenv("LD_LIBRARY_PATH");
        std::fprintf(stderr, "check LD_LIBRARY_PATH=%s\n", ld ? ld : "");
        std::string ldp = ld ? ld : "";
        if (ld == nullptr) std::printf("didn't get LD_LIBRARY_PATH");
        if (ldp.find("/opt/novell/lib") == std::string::npos) {
            ldp += ":/opt/novell/lib";
            if (::setenv("LD_LIBRARY_PATH", ldp.c_str(), 1) != 0) {
                std::printf("error in putenv %s\n", ("LD_LIBRARY_PATH=" + ldp).c_str());
                return 0;
            }
            std::printf("set %s\n", ("LD_LIBRARY_PATH=" + ldp).c_str());
        }
    }
    return 1;
}

// Writes one protocol message. The first 12 characters of cpFormat are the tag, the 13th is
// dropped and the text begins after it: "E008-BASICS  Error" gives the tag "E008-BASICS " and the
// text "Error". The tag is printed as it stands, so a conversion inside it would not consume its
// argument and the text's conversions would be matched with the wrong ones.
void FPROT(const PROT_FILE* pAddFile, const char* cpFormat, ...) {
    if (cpFormat == nullptr) return;
    trace("%l3 FPROT( %s, ...)", cpFormat);
    char name[] = "gv_prot";
    char value[512];
    glbv('r', name, value);
    FILE* prot = stdout;
    FILE* err = stderr;
    bool own_prot = false, own_err = false;
    // A value starting with '?' means no protocol file is defined, so output goes to stdout and
    // stderr. The same streams stand in when a file cannot be opened; the own_ flags make sure
    // that only files opened here are closed.
    if (value[0] == '?') {
        trace("%l4 FPROT: No gv_prot defined");
    } else {
        FILE* f = std::fopen(value, "a");
        if (f == nullptr)
            trace("%l0 FPROT: Failed to open [%s]: %s (%d)", value, std::strerror(errno), errno);
        else
            prot = f, own_prot = true;
        std::string ep = std::string(value) + ".err";
        f = std::fopen(ep.c_str(), "a");
        if (f == nullptr)
            trace("%l0 FPROT: Failed to open error prot file [%s]: %s (%d)", ep.c_str(), std::strerror(errno), errno);
        else
            err = f, own_err = true;
    }
    // Optional extra file of the caller. It receives the same lines as the main protocol; failing
    // to open it is traced and otherwise ignored.
    FILE* add = nullptr;
    if (pAddFile != nullptr && pAddFile->szLogFile[0] != '\0') {
        add = std::fopen(pAddFile->szLogFile, "a");
        if (add == nullptr)
            trace("%l0 FPROT: Failed to open additional prot file [%s]: %s (%d)", pAddFile->szLogFile,
                  std::strerror(errno), errno);
    }
    auto put_main = [&](const std::string& line) {
        std::fputs(line.c_str(), prot);
        if (add) std::fputs(line.c_str(), add);
    };
    std::string stamp = local_stamp(static_cast<time_t>(kx::clock_now()), "%Y-%m-%d %H:%M:%S");
    int pid = static_cast<int>(::getpid());
    std::string fmt = cpFormat;
    std::string tag = fmt.substr(0, 12);
    size_t pct = tag.find('%');
    if (pct != std::string::npos) {
        std::string conv = tag.substr(pct, 2);
        trace("%l1 FPROT: Invalid usage of PROT: prefix with format argument '%s': >%s<", conv.c_str(), tag.c_str());
        put_main(fmt_str("%s W999-BASICS [%6d]: Invalid usage of PROT: prefix with format argument '%s': >%s<\n",
                         stamp.c_str(), pid, conv.c_str(), tag.c_str()));
    } else if (fmt.size() <= 12) {
        trace("%l1 FPROT: Format tag is too short: >%s< (%ld < 13)", tag.c_str(), static_cast<long>(fmt.size()));
        put_main(fmt_str("%s W999-BASICS [%6d]: Invalid usage of PROT: format tag is too short: >%s< (%ld < 13)\n",
                         stamp.c_str(), pid, tag.c_str(), static_cast<long>(fmt.size())));
    }
    std::string prefix = fmt_str("%s %s[%6d]: ", stamp.c_str(), tag.c_str(), pid);
    std::string text_fmt = fmt.size() > 13 ? fmt.substr(13) : std::string();
    size_t need = prefix.size() + text_fmt.size();
    if (need >= 2560) {
        trace("%l1 FPROT: The following format string was shortened (%d <> %d): [%s]", 2560, static_cast<int>(need),
              cpFormat);
        put_main(fmt_str("%s %s[%6d]: Error: The following format string was shortened (%d <> %d)\n", stamp.c_str(),
                         "E999-BASICS ", pid, 2560, static_cast<int>(need)));
        // Leaves room for the prefix within 2559 characters. The cut below then drops everything
        // from the last '%' on, even if that conversion was complete.
        text_fmt.resize(2559 - prefix.size());
        // A conversion cut in half must not reach vsnprintf.
        size_t last = text_fmt.rfind('%');
        if (last != std::string::npos) text_fmt.resize(last);
    }
    std::string text;
    {
        va_list ap, cp;
        va_start(ap, cpFormat);
        va_copy(cp, ap);
        int n = std::vsnprintf(nullptr, 0, text_fmt.c_str(), cp);
        va_end(cp);
        if (n > 0) {
            text.assign(static_cast<size_t>(n), '\0');
            std::vsnprintf(text.data(), text.size() + 1, text_fmt.c_str(), ap);
        }
        va_end(ap);
        if (n >= 138000) {
            trace("%l1 FPROT: The following output was shortened (%d <> %d): [%s]", 138000, n, cpFormat);
            put_main(fmt_str("%s %s[%6d]: Error: The following output was shortened (%d <> %d)\n", stamp.c_str(),
                             "E999-BASICS ", pid, 138000, n));
            // The whole text is formatted first and then cut to 137999 characters, after a line
            // noting the cut has been written.
            text.resize(137999);
        }
    }
    // A tag starting with 'E' marks an error; its lines go to the error stream as well as the main
    // protocol.
    bool is_error = !tag.empty() && tag[0] == 'E';
    size_t start = 0;
    bool first = true;
    // Each line of the text gets its own prefix, so every protocol line carries stamp, tag and
    // pid. An empty text still writes one line with the prefix alone.
    while (true) {
        size_t nl = text.find('\n', start);
        std::string piece = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        std::string line = prefix + piece + "\n";
        put_main(line);
        if (is_error) std::fputs(line.c_str(), err);
        if (first)
            trace("%l3 FPROT: [%s]", line.c_str());
        else
            trace("%l3 FPROT: (seq.) [%s]", line.c_str());
        first = false;
        // A newline at the very end does not start another line: "a\nb\n" gives two lines, not
        // three.
        if (nl == std::string::npos || nl + 1 >= text.size()) break;
        start = nl + 1;
    }
    if (own_prot) std::fclose(prot);
    if (own_err) std::fclose(err);
    if (add) std::fclose(add);
    std::fflush(stdout);
    std::fflush(stderr);
}

char* time_get(char* cpBuffer) {
    if (cpBuffer == nullptr) return cpBuffer;
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    time_t now = static_cast<time_t>(kx::clock_now());
    int ms = static_cast<int>(tv.tv_usec / 1000);
    char out[64];
    char code = cpBuffer[0];
    if (code == 'N' || code == 'U' || code == 'I') {
        struct tm t {};
        if (code == 'U') {
            tzset();
            trace("time_get: timezone %ld, daylight %d", static_cast<long>(timezone), daylight);
            gmtime_r(&now, &t);
        } else {
            localtime_r(&now, &t);
        }
        std::strftime(out, sizeof out, "%Y%m%d%H%M%S", &t);
        if (code != 'I') std::snprintf(out + std::strlen(out), sizeof out - std::strlen(out), "%03d", ms);
        std::snprintf(cpBuffer, 25, "%.24s", out);
        return cpBuffer;
    }
    std::string in = cpBuffer;
    struct tm t {};
    localtime_r(&now, &t);
    size_t pos = 0;
    if (!in.empty() && in[0] >= '1' && in[0] <= '9') {
        // This layout is recognised only if at least one character follows the 19 of the stamp;
        // pos 20 skips that separator. The compact layout below has 15 characters and continues at
        // 16. If the numbers cannot be read, the current time remains the start.
        if (in.size() >= 20 && in[4] == '-' && in[7] == '-' && in[10] == ' ' && in[13] == ':') {
            scan_stamp(in, "%04d-%02d-%02d %02d:%02d:%02d", &t);
            pos = 20;
        } else if (in.size() > 8 && in[8] == '_') {
            scan_stamp(in, "%04d%02d%02d_%02d%02d%02d", &t);
            pos = 16;
        }
    }
    // Lets mktime work out whether daylight saving applies to the shifted date instead of trusting
    // the flag of the start time.
    t.tm_isdst = -1;
    long long shift_days = 0, shift_secs = 0;
    // T adds a day and Y takes one off; D, H, M and S take a signed number of days, hours, minutes
    // or seconds. Shifts add up and other characters are skipped. "2024-05-10 08:00:00 YH2"
    // collects -1 day and 7200 seconds and gives 2024-05-09 10:00:00.
    while (pos < in.size()) {
        char c = in[pos++];
        if (c == 'T') {
            ++shift_days;
        } else if (c == 'Y') {
            --shift_days;
        } else if (c == 'D' || c == 'H' || c == 'M' || c == 'S') {
            char* end = nullptr;
            long long v = std::strtoll(in.c_str() + pos, &end, 10);
            pos = static_cast<size_t>(end - in.c_str());
            if (c == 'D') shift_days += v;
            if (c == 'H') shift_secs += v * 3600;
            if (c == 'M') shift_secs += v * 60;
            if (c == 'S') shift_secs += v;
        }
    }
    long long days = static_cast<long long>(t.tm_mday) + shift_days;
    long long secs = static_cast<long long>(t.tm_sec) + shift_secs;
    // Checked before the sums are narrowed to int; mktime then carries surplus days and seconds
    // into months and hours.
    bool overflow = days > INT_MAX / 2 || days < INT_MIN / 2 || secs > INT_MAX / 2 || secs < INT_MIN / 2;
    time_t result = 0;
    if (!overflow) {
        t.tm_mday = static_cast<int>(days);
        t.tm_sec = static_cast<int>(secs);
        result = std::mktime(&t);
        overflow = result == static_cast<time_t>(-1) || result > 2147483647LL;
    }
    if (overflow) {
        trace("%l0 time_get: WARNING: Set time to end-of-epoch bcs. given time shift [%s] exceeds UNIX time",
              in.c_str());
        // Largest value of a signed 32-bit time. A shift too far into the past also ends up here.
        result = 2147483647;
    }
    std::snprintf(cpBuffer, 25, "%s", local_stamp(result, "%Y-%m-%d %H:%M:%S").c_str());
    return cpBuffer;
}

// Splits the current time into its parts; a null pointer skips that part. The timezone is in
// minutes west of UTC, so it is negative east of Greenwich. Returns 0 only if the clock cannot be
// read.
int i_MY_FTIME(long* plSeconds, int* piMilliseconds, int* piTimezone, int* piDaylight) {
    struct timeval tv {};
    if (::gettimeofday(&tv, nullptr) != 0) return 0;
    tzset();
    if (plSeconds) *plSeconds = static_cast<long>(tv.tv_sec);
    if (piMilliseconds) *piMilliseconds = static_cast<int>(tv.tv_usec / 1000);
    if (piTimezone) *piTimezone = static_cast<int>(timezone / 60);
    if (piDaylight) *piDaylight = daylight;
    return 1;
}

char* psz_now_iso(void) {
    std::snprintf(g_iso_buf, sizeof g_iso_buf, "%s",
                  local_stamp(static_cast<time_t>(kx::clock_now()), "%Y-%m-%d %H:%M:%S").c_str());
    return g_iso_buf;
}

int get_parent_pid(void) { return static_cast<int>(::getppid()); }

// Joins the arguments into one line for display, each in double quotes unless it already has them.
// Stops at iCount or at the first null entry. The result lies in the thread's buffer and must not
// be freed.
char* GET_CALL_PARAM(int iCount, char** argv) {
    std::string out;
    bool truncated = false;
    for (int i = 0; argv != nullptr && i < iCount && argv[i] != nullptr; ++i) {
        std::string a = argv[i];
        std::string q = (a.size() >= 2 && a.front() == '"' && a.back() == '"') ? a : "\"" + a + "\"";
        std::string next = out.empty() ? q : out + " " + q;
        // Keeps room for the 13 characters of "... truncated": 2033 + 13 = 2046 fits the 2048-byte
        // buffer with its zero. An argument that does not fit is left out whole.
        if (next.size() > 2047 - 14) {
            truncated = true;
            break;
        }
        out = next;
    }
    if (truncated) out += "... truncated";
    std::snprintf(g_call_param, sizeof g_call_param, "%s", out.c_str());
    return g_call_param;
}

// Writes the parent's command line and pid to cpBuffer, cut to iSize. Returns 0 if the /proc entry
// cannot be opened.
int get_parent_info(char* cpBuffer, int iSize) {
    int ppid = static_cast<int>(::getppid());
    std::string path = "/proc/" + std::to_string(ppid) + "/cmdline";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        FPROT(nullptr, "E008-BASICS  Error in command execution %s: %s", "get_parent_info",
              fmt_str("cannot read %s: %s", path.c_str(), std::strerror(errno)).c_str());
        return 0;
    }
    std::string cmd;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) cmd.append(buf, n);
    std::fclose(f);
    // /proc separates the arguments with zero bytes, which would end the text after the first one.
    // With blanks instead, the parts sh, -c and ls read as "sh -c ls".
    for (auto& c : cmd)
        if (c == '\0') c = ' ';
    while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
    if (cpBuffer != nullptr && iSize > 0)
        std::snprintf(cpBuffer, static_cast<size_t>(iSize), "%s (PPID=%d)", cmd.c_str(), ppid);
    return 1;
}

int event_log_lib_interface(void) { return run_tool({"cat", "/var/log/messages"}); }

int sort_file(const char* cpIn, const char* cpOut) { return sort_with(cpIn, cpOut, false); }

int casesort_file(const char* cpIn, const char* cpOut) { return sort_with(cpIn, cpOut, true); }

int cm_chmod(const char* cpMode, const char* cpFile) {
    return run_tool({"chmod", cpMode ? cpMode : "", "--", cpFile ? cpFile : ""});
}

// Sets the file times through touch. "20240510081530" is passed on as "202405100815.30", a stamp
// of 12 digits or fewer unchanged. cpFlags, if not empty, is passed as a single argument.
int cm_chtime(const char* cpStamp, const char* cpFile, const char* cpFlags) {
    std::string stamp = cpStamp ? cpStamp : "";
    // "%Y%m%d%H%M" with optional seconds; touch wants the seconds after a '.'.
    if (stamp.size() > 12) stamp = stamp.substr(0, 12) + "." + stamp.substr(12);
    std::vector<std::string> args = {"touch"};
    if (cpFlags != nullptr && *cpFlags != '\0') args.emplace_back(cpFlags);
    args.insert(args.end(), {"-t", stamp, "--", cpFile ? cpFile : ""});
    trace("cm_chtime: %s", stamp.c_str());
    return run_tool(args);
}

// Logs the errno of a failed fclose. Returns 1 only when bExit is set and one of the three listed
// codes led to the alarm and stop commands; this process goes on running, so the caller has to act
// on the 1.
int i_check_fclose_errno(int iErrno, int bExit) {
    if (iErrno == 0) {
        trace("check_fclose_errno: %s (%d)", std::strerror(iErrno), iErrno);
        return 0;
    }
    trace("%l0 check_fclose_errno (%d): %s", iErrno, std::strerror(iErrno));
    if (bExit && (iErrno == 23 || iErrno == 28 || iErrno == 35)) {
        trace("%l0 Shutdown Kelva - problems with file system: %s (%d)", std::strerror(iErrno), iErrno);
        run_tool({"kx_alarm", "FILE_SYSTEM"});
        run_tool({"kx_os_startup", "STOP"});
        std::fprintf(stderr, "\n\nShutdown Kelva - problems with file system: %s (%d)\n\n", std::strerror(iErrno),
                     iErrno);
        return 1;
    }
    return 0;
}

}  // extern "C"
