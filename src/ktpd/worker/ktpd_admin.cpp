/*
 * Serves the administrative requests: the status list, ending workers by process id or by pattern,
 * and running the data store tool or a shell command. The first three go through walk_slots, which
 * visits the busy connection slots in shared memory, and status_line gives both the text shown and
 * the text a pattern is matched against. ktpd_make_exec chains the rest: getBackend finds the
 * store's type, prepareCmd checks the command and leaves the argument list in g_exec_argv, and the
 * program's output is streamed to the client before the closing reply lines.
 */
#include "ktpd/worker/ktpd_admin.hpp"

// Has to come before pcre2.h, which picks its function names by this width.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pcre2.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/cm_exec.hpp"
#include "common/text_util.hpp"
#include "common/fifo_shm.hpp"
#include "common/ini_functions.hpp"
#include "common/strings.hpp"
#include "ktpd/records/ktpd_settings.hpp"
#include "ktpd/worker/helper_path.hpp"
#include "ktpd/worker/ktpd_worker.hpp"
#include "ktpd/datastore/ds_store_kinds.hpp"
#include "common/write_log.hpp"

namespace {

// Longest status text without its terminator; the reply buffer of ktpd_make_syst needs one byte
// more, 16384.
constexpr int kReplyMax = 16383;

// Reads a fixed-size slot field up to its terminator, or up to n bytes when the text fills the
// array and has none.
std::string field(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

// Busy-slot walk over all segments; the callback returns false to stop.
template <typename F>
void walk_slots(sSERVERDATA* server, const char* log_fmt, F&& visit) {
    // n counts slots across all segments: the quotient by kKtpdSlotsPerSegment is the segment, the
    // remainder the place in it. With 100 slots to a segment, n = 250 would be place 50 of segment
    // 2.
    const int max = server->iMaxConnections;
    for (int n = 0; n < max && n <= kKtpdMaxCounter; ++n) {
        WriteLog(log_fmt, n);
        const int seg = n / kKtpdSlotsPerSegment;
        // Segments are attached when the walk first needs them and stay in Shmem_handle, so later
        // walks find them there. Once seg reaches the server's segment count there is nothing
        // further to attach.
        if (Shmem_handle[seg] == nullptr) {
            if (seg >= server->iShmemCounter) break;
            int id = 0;
            void* p = attach_shmem(kKtpdShmKey + seg, &id, kKtpdExtSegmentAttachSize, 0640);
            if (p == reinterpret_cast<void*>(-1) || p == nullptr) break;
            shmid_ds ds{};
            // A failed query is recorded as size 0, so that the check below does not work with an
            // unknown size as if it were known.
            ktpd_set_segment_size(seg, shmctl(id, IPC_STAT, &ds) == 0 ? ds.shm_segsz : 0);
            Shmem_handle[seg] = p;
        }
        // Ends the walk, as slots computed in a segment that is too small would lie beyond its
        // end. The first segment is exempt.
        if (seg > 0 && ktpd_segment_size(seg) < kKtpdExtSegmentMinSize) break;
        // The slot array starts at the offset of sThreadData in extension segments as well, not at
        // their first byte.
        auto* slot = reinterpret_cast<sTHREADDATA*>(static_cast<char*>(Shmem_handle[seg]) +
                                                   offsetof(sSERVERDATA, sThreadData)) +
                     (n % kKtpdSlotsPerSegment);
        // A slot without a process id is free; it is passed over and the visitor does not see it.
        if (slot->process_id <= 0) continue;
        if (!visit(slot)) break;
    }
}

// Builds a line such as "     1. PID:4711 FROM:host USER:u CMD:STOR VMQ:0 TARGET:x".
// ktpd_kill_thread_regex matches its pattern against this text, so a change to the wording or the
// order also changes which workers a pattern hits.
std::string status_line(int number, const sTHREADDATA* s, bool with_target) {
    char head[16384];
    std::snprintf(head, sizeof head, "     %d. PID:%d FROM:%s USER:%s CMD:%s VMQ:", number, s->process_id,
                  field(s->szClientName, sizeof s->szClientName).c_str(),
                  field(s->szCurrentUser, sizeof s->szCurrentUser).c_str(),
                  field(s->szCommand, sizeof s->szCommand).c_str());
    std::string line = head;
    // Any non-zero login value shows the device name, but the numbers and the server's process id
    // are added just for the value 1.
    line += s->BLoggedVMQ ? field(s->szDeviceName, sizeof s->szDeviceName) : "0";
    if (s->BLoggedVMQ == 1) {
        line += " SN:" + field(s->sDeviceNum, sizeof s->sDeviceNum) + " TN:" + field(s->sThreadNum, sizeof s->sThreadNum) +
                " SPID:" + std::to_string(s->iServerPID);
    }
    if (with_target) {
        const std::string target = field(s->szTarget, sizeof s->szTarget);
        // A restore shows SOURCE even when the target is empty; other commands leave an empty
        // target out.
        if (field(s->szCommand, sizeof s->szCommand) == "RETR")
            line += " SOURCE:" + target;
        else if (!target.empty())
            line += " TARGET:" + target;
        line += "\r\n";
    }
    return line;
}

// Decides by the slot's command and by the process name, since a slot can outlive its worker and
// the system may have given the id to another process. Any doubt, such as a /proc entry that
// cannot be read, counts as not live.
bool is_live_worker(pid_t pid, const sTHREADDATA* slot) {
    // Only a running worker of ours that has not finished is signalled.
    if (pid <= 0 || field(slot->szCommand, sizeof slot->szCommand) == "EXIT") return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return false;
    char comm[64] = {};
    bool ok = std::fgets(comm, sizeof comm, f) != nullptr;
    std::fclose(f);
    if (!ok) return false;
    std::string c = comm;
    while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.pop_back();
    // The kernel cuts this name to 15 characters; the nine here fit. If the worker's program name
    // changes, this text must follow, or no worker is signalled any more.
    return c == "ktpd_http";
}

}  // namespace

// Collects one line for each busy slot between a "211-" opening and a "211 " closing line, the
// multi-line reply form known from FTP. The reply is filled in even when the result is -1, and
// then holds the lines that fitted.
int ktpd_make_syst(sSERVERDATA* server, char* reply) {
    struct utsname u {};
    std::string os = uname(&u) == 0 ? u.sysname : "";
    const std::string version = version_string;
    std::string out = "211-" + os + " KTP Service status:\r\n";
    out += "     Version:" + version + ". KTP Service PID:" + std::to_string(server->ulServerPID) + "\r\n";
    int result = 0;
    int number = 0;
    walk_slots(server, "%l5 get_syst: Connection: %d", [&](sTHREADDATA* s) {
        ++number;
        std::string head = status_line(number, s, false);
        WriteLog("%l4 get_syst: %s", head.c_str());
        std::string line = status_line(number, s, true);
        WriteLog("%l6 get_syst: [%s]", line.c_str());
        // A line is added whole or not at all; the first one that does not fit ends the walk.
        if (out.size() + line.size() > static_cast<std::size_t>(kReplyMax)) {
            WriteLog("%l1 get_syst: Buffer to long: %d", static_cast<int>(out.size() + line.size()));
            result = -1;
            return false;
        }
        out += line;
        return true;
    });
    // The closing line is exactly 20 bytes with its line end: a text of 16363 bytes still takes
    // it, one of 16364 does not and gives -1.
    if (out.size() + 20 <= static_cast<std::size_t>(kReplyMax))
        out += "211 End of status.\r\n";
    else
        result = -1;
    strlcpy(reply, out.c_str(), kReplyMax + 1);
    WriteLog("get_syst: return %d", result);
    return result;
}

// Looks for the slot with this process id and sends its worker SIGINT. The result 0 says that the
// slot was found and is not the caller's own; whether the signal went out is seen in the log.
// cpText stays "KILL" unless the process is unknown or the caller itself, and needs 33 bytes for
// the longest text.
int ktpd_kill_thread(sSERVERDATA* server, const char* cpPid, char* cpText) {
    std::strcpy(cpText, "KILL");
    if (cpPid == nullptr || *cpPid == '\0') {
        WriteLog("%l0 Killing process failed. Reason: PID not set");
        return -1;
    }
    // atol reads leading digits, so "12x" gives 12 and plain text gives 0, which is refused. A
    // negative number matches no slot, because the walk passes over ids of 0 and below, and so
    // does not reach kill, where it would mean a process group.
    long pid = std::atol(cpPid);
    if (pid == 0) {
        WriteLog("%l0 Killing process failed. Reason: Failed to find PID");
        return -1;
    }
    int result = -1;
    bool found = false;
    walk_slots(server, "%l5 ktpd_kill_thread: Connection: %d", [&](sTHREADDATA* s) {
        if (s->process_id != pid) return true;
        found = true;
        WriteLog("%l4 ktpd_kill_thread: Found process %lu > abort it.", static_cast<unsigned long>(pid));
        // The worker handling this request has a slot of its own and must not interrupt itself
        // before it has replied.
        if (pid == getpid()) {
            std::strcpy(cpText, "Cannot terminate current thread.");
            result = -1;
            return false;
        }
        result = 0;
        if (!is_live_worker(static_cast<pid_t>(pid), s)) {
            WriteLog("%l0 Killing process %d failed. Reason: %s", static_cast<int>(pid), "not a running worker");
        } else if (kill(static_cast<pid_t>(pid), SIGINT) != 0) {
            WriteLog("%l0 Killing process %d failed. Reason: %s", static_cast<int>(pid), std::strerror(errno));
        } else {
            // Marks the worker as ending; is_live_worker refuses a slot with this mark, so a
            // repeated request sends no second signal.
            strlcpy(s->szCommand, "EXIT", sizeof s->szCommand);
        }
        return false;
    });
    if (!found) {
        std::strcpy(cpText, "Process ID not found.");
        return -1;
    }
    return result;
}

// Tests each busy slot's status line and signals the workers that match. The number at the start
// of a line counts busy slots as ktpd_make_syst does, so a pattern can refer to what the list
// shows, as long as no connection came or went in between.
int ktpd_kill_thread_regex(sSERVERDATA* server, const char* cpPattern, char* cpText) {
    const char* pattern = cpPattern ? cpPattern : "";
    WriteLog("ktpd_kill_thread_regex: kill request for regex [%s]", pattern);
    int errcode = 0;
    PCRE2_SIZE erroff = 0;
    pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &errcode, &erroff,
                                   nullptr);
    // There is nothing to free yet at this point, and cpText is left as the caller gave it.
    if (re == nullptr) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(errcode, msg, sizeof msg);
        WriteLog("%l0 ktpd_kill_thread_regex: PCRE compilation failed at offset %d: %s", static_cast<int>(erroff),
                 reinterpret_cast<char*>(msg));
        return -1;
    }
    // Bounded matching: a pattern from outside must not spin the worker.
    pcre2_match_context* mctx = pcre2_match_context_create(nullptr);
    // Going over either limit makes pcre2_match return a negative code, which is handled below
    // like a line that does not match.
    pcre2_set_match_limit(mctx, 100000);
    pcre2_set_depth_limit(mctx, 1000);
    // Sized for this pattern's groups and used again for each line.
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
    int counted = 0;
    int number = 0;
    walk_slots(server, "%l5 ktpd_kill_thread_regex: Connection: %d", [&](sTHREADDATA* s) {
        ++number;
        std::string line = status_line(number, s, true);
        WriteLog("%l6 ktpd_kill_thread_regex: [%s]", line.c_str());
        int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(line.c_str()), line.size(), 0, 0, md, mctx);
        WriteLog("%l5 ktpd_kill_thread_regex: Return from regex: %d: [%s]", rc, line.c_str());
        // Covers both no match and a match error; true carries the walk on to the next slot.
        if (rc < 0) return true;
        WriteLog("ktpd_kill_thread_regex: %s", line.c_str());
        WriteLog("ktpd_kill_thread_regex: Found process %lu > abort it.", static_cast<unsigned long>(s->process_id));
        // Skipped before the count, so a pattern that hits just the caller's own line ends in
        // "Process ID not found."
        if (s->process_id == getpid()) return true;
        // Counts matching slots, before it is known whether a signal can be sent; the result is 0
        // as soon as one other slot matched.
        ++counted;
        if (!is_live_worker(s->process_id, s)) {
            WriteLog("%l0 Killing process %d failed. Reason: %s", s->process_id, "not a running worker");
        } else if (kill(s->process_id, SIGINT) != 0) {
            WriteLog("%l0 Killing process %d failed. Reason: %s", s->process_id, std::strerror(errno));
        } else {
            strlcpy(s->szCommand, "EXIT", sizeof s->szCommand);
        }
        return true;
    });
    pcre2_match_data_free(md);
    pcre2_match_context_free(mctx);
    pcre2_code_free(re);
    if (counted == 0) {
        std::strcpy(cpText, "Process ID not found.");
        return -1;
    }
    return 0;
}

// Steps through a directory with the name as its only state: an empty cpName gives the first
// entry, any other the one after it, and 0 means the end. Each call opens the directory anew and
// reads up to the given name, so a name removed in between ends the listing early. cpName is
// overwritten and needs room for the longest file name, 256 bytes on Linux; "." and ".." are
// returned as well.
int get_next_file(const char* cpDir, char* cpName) {
    DIR* d = opendir(cpDir);
    if (d == nullptr) {
        std::printf("ERROR: Path not found: [%s]\n", cpDir);
        return 0;
    }
    const std::string want = cpName;
    bool take = want.empty();
    int found = 0;
    dirent* e;
    bool any = false;
    while ((e = readdir(d)) != nullptr) {
        any = true;
        if (take) {
            std::strcpy(cpName, e->d_name);
            found = 1;
            break;
        }
        // Set after the copy step, so the entry that matches is not returned itself but the next
        // one is.
        if (want == e->d_name) take = true;
    }
    if (!any && want.empty()) std::printf("ERROR path not found: %s\n", cpDir);
    closedir(d);
    return found;
}

// Finds the INI file of a data store by its number and turns the backend word in it into a type.
// piType is written on success alone; on failure cpReply, which must hold 1024 bytes, has the
// reason.
int getBackend(int iDataStore, int* piType, char* cpReply) {
    char dir[4096] = "gv_rw_ini:/ktpd_conf/";
    resolve_path(dir, sizeof dir);
    const std::string suffix = std::to_string(iDataStore) + ".ini";
    char name[1024] = {};
    std::string ini;
    while (get_next_file(dir, name)) {
        std::string n = name;
        // Compares everything after the last underscore, so for store 7 the file "x_7.ini" fits
        // while "x_17.ini" does not. Names without an underscore are passed over.
        auto us = n.rfind('_');
        if (us != std::string::npos && n.substr(us + 1) == suffix) {
            ini = std::string(dir) + n;
            break;
        }
    }
    if (ini.empty()) {
        std::snprintf(cpReply, 1024, "INI not found for DS %d", iDataStore);
        WriteLog("%l0 %s", cpReply);
        return -1;
    }
    WriteLog("INI found: %s", ini.c_str());
    char value[15] = {}, msg[1024] = {};
    // A file without a readable backend entry is taken as a disk store; an entry with an unknown
    // word is an error.
    if (i_GetPrivateProfileString(ini.c_str(), "[DISK_STORE]", "backend", value, sizeof value, msg, sizeof msg) == KX_OK) {
        WriteLog("Backend  : %s", value);
        if (const DsStoreKind* kind = ds_store_kind_by_word(value)) {
            *piType = kind->eBackend;
        } else {
            std::snprintf(cpReply, 1024, "Unknown backend used [%s]", value);
            WriteLog("%s", cpReply);
            return -1;
        }
    } else {
        WriteLog("Backend  : disk");
        *piType = DISK;
    }
    return 0;
}

namespace {
// Left by prepareCmd for ktpd_make_exec to run; each call replaces it, so it must be used before
// the next one.
std::vector<std::string> g_exec_argv;

// Splits at white space alone and knows no quotes: an argument that contains a blank becomes two.
std::vector<std::string> split_blanks(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}
}  // namespace

// Puts the argument list together as tool, "-d", store number, options, command, additional words.
// For store 3, an allowed command "Info" and the additional text "a b" it is kx_dedup_interface -d
// 3 info a b. cpCommandOut gets the same as one line, cut to 2048 bytes, for display; what runs is
// the list.
int prepareCmd(const char* cpCommand, int iDataStore, const char* cpOptions, const char* cpAdditional, int iType,
               char* cpCommandOut, char* cpReply) {
    const std::string cmd = cpCommand ? cpCommand : "";
    // Without a data store (UNKNOWN) any command goes to the tool; a store's kind says
    // which it takes.
    if (iType != UNKNOWN) {
        const DsStoreKind* kind = ds_store_kind_by_backend(iType);
        if (kind == nullptr) {
            std::snprintf(cpReply, 1024, "Unknown backend %d", iType);
            return -1;
        }
        bool allowed = false;
        // Upper and lower case are treated alike, as the command is lowered before it goes to the
        // tool. A kind without a command list allows nothing.
        for (const char* const* c = kind->admin_commands; c != nullptr && *c != nullptr && !allowed; ++c)
            allowed = strcasecmp(*c, cmd.c_str()) == 0;
        if (!allowed) {
            std::snprintf(cpReply, 1024, "Command %s not yet implemented for backend %s", cmd.c_str(),
                          kind->admin_label);
            return -1;
        }
    }
    std::string lower = cmd;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    g_exec_argv = {"kx_dedup_interface", "-d", std::to_string(iDataStore)};
    const std::string opts = cpOptions ? cpOptions : "";
    // Options count just for calls without a store; the word "none" stands for no options.
    if (iType == UNKNOWN && !opts.empty() && opts != "none")
        for (auto& w : split_blanks(opts)) g_exec_argv.push_back(w);
    g_exec_argv.push_back(lower);
    for (auto& w : split_blanks(cpAdditional ? cpAdditional : "")) g_exec_argv.push_back(w);
    std::string line;
    for (auto& a : g_exec_argv) line += (line.empty() ? "" : " ") + a;
    strlcpy(cpCommandOut, line.c_str(), 2048);
    return 0;
}

// Handles two request forms, a raw shell line and colon-separated fields, and then runs either
// through the same fork and pipe code. Errors before the start are gathered in status and result,
// so each path ends in the closing reply lines and the client gets an answer in any case.
int ktpd_make_exec(const char* cpRequest, FILE* stream) {
    const std::string request = cpRequest ? cpRequest : "";
    std::string status;
    int result = 0;
    std::vector<char> out;
    try {
        // One byte more than a read may deliver, for the terminator that the log output needs.
        out.resize(131072 + 1);
    } catch (...) {
        status = "Unable to allocate buffer.";
        result = -1;
    }
    auto colon = request.find(':');
    auto blank = request.find(' ');
    // Raw means no colon, or a blank before the first one: "ls -l a:b" is raw, "cmd:3:none:a b" is
    // not.
    const bool raw = colon == std::string::npos || (blank != std::string::npos && blank < colon);
    std::vector<std::string> argv;
    bool use_shell = false;
    if (result == 0 && raw) {
        // Shell lines need the EXEC setting; without an entry the default 0 refuses them.
        long allowed = ini_get_number("KTPD_Server", "EXEC", 0, get_full_path_for_ini_file());
        if (allowed == 0) {
            status = "External executable's start is forbidden";
            result = -1;
        } else {
            use_shell = true;
            argv = {"/bin/sh", "-c", request};
        }
    } else if (result == 0) {
        std::vector<std::string> fields;
        // Splitting comes before decoding, so an encoded colon stays inside its field. Empty
        // fields are dropped and later ones move up; a word such as "none" keeps the place of the
        // options.
        for (const std::string& f : kx::split_fields(request, ':')) {
            if (f.empty()) continue;
            char* d = cm_url_decode(f.c_str(), 0);
            fields.push_back(d ? d : "");
            std::free(d);
        }
        std::string cmd = fields.size() > 0 ? fields[0].substr(0, 255) : "";
        int ds = fields.size() > 1 ? std::atoi(fields[1].c_str()) : 0;
        std::string options = fields.size() > 2 ? fields[2].substr(0, 255) : "";
        std::string additional = fields.size() > 3 ? fields[3].substr(0, 1023) : "";
        char* trimmed = additional.empty() ? nullptr : additional.data();
        if (trimmed) additional = x_AllTrim(trimmed);
        WriteLog("Command:     %s", cmd.c_str());
        WriteLog("DS:          %d", ds);
        WriteLog("Options:     %s", options.c_str());
        WriteLog("Additional:  %s", additional.c_str());
        int type = UNKNOWN;
        char reply[1024] = {};
        // Store 0 means no store: the type stays UNKNOWN and prepareCmd lets any command through.
        if (ds != 0 && getBackend(ds, &type, reply) != 0) {
            status = reply;
            result = -1;
        } else {
            char line[2048] = {};
            if (prepareCmd(cmd.c_str(), ds, options.c_str(), additional.c_str(), type, line, reply) != 0) {
                status = reply;
                result = -1;
            } else {
                argv = g_exec_argv;
                // The tool runs from the installation's binary directory only, never from PATH.
                argv[0] = ktpd_helper_path(kx::glbv_get_or_empty("gv_ro_bin"), argv[0].c_str());
                if (argv[0].empty()) {
                    WriteLog("%l0 ktpd_make_exec: no %s in the binary directory (gv_ro_bin)", g_exec_argv[0].c_str());
                    status = "COM Interface command could not be executed.";
                    result = -1;
                }
            }
        }
    }
    if (result == 0) {
        std::string shown;
        for (auto& a : argv) shown += (shown.empty() ? "" : " ") + a;
        WriteLog("Execute: [%s]", use_shell ? request.c_str() : shown.c_str());
        int pfd[2];
        int efd[2] = {-1, -1};  // closed by a successful exec; carries errno otherwise
        pid_t pid = -1;
        if (pipe2(pfd, O_CLOEXEC) == 0) {
            if (pipe2(efd, O_CLOEXEC) != 0) efd[0] = efd[1] = -1;
            // Built before the fork, so that the child has nothing to allocate between fork and
            // exec.
            std::vector<char*> v = kx::argv_of(argv);
            pid = fork();
            if (pid == 0) {
                // The copy on descriptor 1 does not inherit close-on-exec and survives the exec;
                // the pipe's own descriptors close by themselves. Standard error stays the
                // worker's.
                dup2(pfd[1], 1);
                execv(v[0], v.data());
                const int e = errno;
                if (efd[1] >= 0 && write(efd[1], &e, sizeof e) < 0) _exit(127);
                // _exit rather than exit, so the child does not write out its copy of the worker's
                // buffered output.
                _exit(127);
            }
            // The worker must give up its write ends, or the reads below would wait for an end of
            // file that cannot come.
            close(pfd[1]);
            if (efd[1] >= 0) close(efd[1]);
            if (pid < 0) close(pfd[0]);
            int exec_errno = 0;
            if (pid > 0 && efd[0] >= 0) {
                ssize_t n;
                // Waits until the child has started its program or failed to: a successful exec
                // closes the pipe and read returns 0, a failed one delivers the errno.
                while ((n = read(efd[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
                }
                if (n != static_cast<ssize_t>(sizeof exec_errno)) exec_errno = 0;
            }
            if (efd[0] >= 0) close(efd[0]);
            if (exec_errno != 0) {
                WriteLog("%l0 ktpd_make_exec: cannot start %s: %s", v[0], std::strerror(exec_errno));
                close(pfd[0]);
                // Collects the failed child so that it does not remain as a zombie; setting pid to
                // -1 then leads into the same error branch as a failed fork.
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                pid = -1;
            }
        }
        if (pid < 0) {
            status = "COM Interface command could not be executed.";
            result = -1;
        } else {
            unsigned long total = 0;
            bool read_error = false;
            for (;;) {
                ssize_t n = read(pfd[0], out.data(), 131072);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    read_error = true;
                    break;
                }
                if (n == 0) break;
                out[static_cast<std::size_t>(n)] = '\0';
                WriteLog("%l4 ktpd_make_exec: Answer received, bytes read: [%d].", static_cast<int>(n));
                WriteLog("%l6 [%s]", out.data());
                // A short write to the client is logged, but reading goes on to the end, so the
                // program is not stopped by a full pipe.
                std::size_t w = fWritePipe(out.data(), 1, static_cast<std::size_t>(n), stream);
                if (stream) fflush(stream);
                if (w < static_cast<std::size_t>(n))
                    WriteLog("%l0 Readed: %d, Written: %d", static_cast<int>(n), static_cast<int>(w));
                total += static_cast<unsigned long>(n);
            }
            close(pfd[0]);
            if (read_error) {
                status = "Answer could not be read. Error while reading COM utility STDOUT.";
                result = -1;
            }
            WriteLog("Got %u bytes in answer", static_cast<unsigned>(total));
            int st = 0;
            // Waiting comes after the pipe has been read to its end; the other way round, a
            // program with much output would block on the full pipe and not finish.
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
            // The wait status goes into the message text alone and leaves result unchanged.
            status += " Got exit code " + std::to_string(st) + ".";
            std::vector<char> t(status.begin(), status.end());
            t.push_back('\0');
            status = x_AllTrim(t.data());
        }
    }
    // These lines follow the program's output, which has already been sent, so a client finds the
    // verdict at the end of the stream. Just the error form labels the text with "message=".
    const char* head = result == -1 ? "reply=ERROR\nmessage=" : "reply=OK\n";
    fWritePipe(head, 1, std::strlen(head), stream);
    fWritePipe(status.c_str(), 1, status.size(), stream);
    if (stream) fflush(stream);
    WriteLog("ktpd_make_exec: return %d [%s]", result, status.c_str());
    return result;
}
