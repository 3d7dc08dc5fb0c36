/*
 * Runs the COM utility for one transfer, relays its answer file to the client and keeps what it
 * said in the slot. ktpd_vmq_com_i() builds the arguments, creates the session file, runs the
 * utility and then reads the file piece by piece, writing each piece to the client's stream while
 * collecting a capped copy. That copy is searched for the saveset name and the status text. The
 * abort report comes last because it passes on those parsed fields.
 */
#include "ktpd/io/com_transfer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/text_util.hpp"
#include "common/cm_exec.hpp"
#include "common/glbv.hpp"
#include "ktpd/io/client_stream.hpp"
#include "ktpd/io/transfer_context.hpp"
#include "ktpd/io/com_session_file.hpp"
#include "ktpd/mediaserver/vmq_interface_lib.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"
#include "common/write_log.hpp"

namespace {

ComAbortReport g_com_abort = nullptr;

// Without the worker's report installed an aborted job is only logged.
int report_com_abort(const char* cpCwd, const char* cpTarget, const char* cpSaveset, const char* cpStatus,
                     int iComPid) {
    if (g_com_abort != nullptr) return g_com_abort(cpCwd, cpTarget, cpSaveset, cpStatus, iComPid);
    WriteLog("%l2 ComAbort: %s %s %s %s %d", cpCwd, cpTarget, cpSaveset, cpStatus, iComPid);
    return 0;
}


// The run of characters after key up to the first character of stop.
std::string value_after(const std::string& text, const char* key, const char* stop) {
    // For "savesetname=AB1 x" with a space among the stop characters the result is "AB1". A
    // missing key and an empty value both give "", so callers that must tell them apart search for
    // the key themselves.
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + std::strlen(key);
    const size_t end = text.find_first_of(stop, from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

ComAbortReport set_com_abort_report(ComAbortReport fn) {
    // Handing back the previous report lets a caller restore it; installing nullptr returns to
    // logging only.
    ComAbortReport previous = g_com_abort;
    g_com_abort = fn;
    return previous;
}

int ktpd_vmq_com_i(const VmqSession& vmq, const char* cpMode, const char* cpArg, sTHREADDATA* s) {
    // Cleared first, so that an early return does not leave the saveset name or status of an
    // earlier transfer in the slot.
    s->szComSaveset[0] = '\0';
    s->szComStatus[0] = '\0';
    SetComFlag();
    ktpd_set_working_state(KTPD_NOT_IN_BACKUP);
    WriteLog("ktpd_vmq_com_i: Start...");
    // 2. session id from the login's device name
    std::string first;
    std::string second;
    std::string third;
    const char* f = vmq_strtok(vmq.gc_device_name, ':');
    if (f != nullptr) first = f;
    const char* f2 = f != nullptr ? vmq_strtok(nullptr, ':') : nullptr;
    if (f2 != nullptr) second = f2;
    const char* f3 = f2 != nullptr ? vmq_strtok(nullptr, ':') : nullptr;
    if (f3 != nullptr) third = f3;
    // "COM_OPEN:a:17" gives session 17 from the third field, while "X:17" gives it from the
    // second. A missing field gives "0".
    std::string session = first == "COM_OPEN" ? (f2 != nullptr && f3 != nullptr ? third : "0")
                                              : (f2 != nullptr ? second : "0");
    if (session.size() > 63) session.resize(63);
    // 3. argument vector: each value is one argument, whatever client text it holds.
    const std::string bin = kx::glbv_get_or_empty("gv_ro_bin");
    std::string request = cpArg;
    // The client name is added only when the argument does not already carry an ":A=auth_" part.
    if (std::strstr(cpArg, ":A=auth_") == nullptr) request += std::string(":C=") + s->szFQDNClientName;
    // The directory and the program name are joined without a separator, so gv_ro_bin has to end
    // in a slash.
    std::vector<std::string> args = {bin + "kx_kbc_com", std::to_string(getpid()), cpMode, session, request};
    // This joined text is for the log only; what runs is the vector, so spaces inside a value do
    // not split it.
    std::string shown = "\"" + args[0] + "\"";
    for (size_t i = 1; i < args.size(); ++i) shown += " " + args[i];
    // The utility runs only from the installation's binary directory, never from PATH.
    if (bin.empty() || bin[0] != '/' || access(args[0].c_str(), X_OK) != 0) {
        WriteLog("%l0 ktpd_vmq_com_i: cannot run %s: %s", args[0].c_str(),
                 bin.empty() ? "gv_ro_bin is not set" : kx::errno_text(errno).c_str());
        std::snprintf(s->szComStatus, sizeof s->szComStatus, "COM Interface command could not be executed.");
        return -1;
    }
    // The session file is made by this transfer before the utility runs, so nothing
    // planted at its path is relayed to the client afterwards.
    std::string session_path = kx::glbv_get_or_empty("gv_rw_tmp") + std::to_string(getpid()) + ".tmp";
    if (session_path.size() > 1023) session_path.resize(1023);
    ComSessionFile session_file(session_path);
    std::string why;
    if (!session_file.create(&why)) {
        WriteLog("%l0 ktpd_vmq_com_i: session file: %s", why.c_str());
        std::snprintf(s->szComStatus, sizeof s->szComStatus, "COM session file: %s", why.c_str());
        return -1;
    }
    // 4.
    WriteLog("ktpd_com_interface: calling i_cm_exec(%s)", shown.c_str());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not be changed or resized until the
    // utility has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The slot shows the utility's pid while it runs, so the signal handler can stop it.
    int result = i_cm_execvp_pid(argv[0], argv.data(), &s->comProcessPid);
    const int pid = s->comProcessPid;
    WriteLog("ktpd_com: i_cm_exec() returned %d", result);
    // 5. session file
    FILE* in = session_file.open_answer(&why);
    if (in == nullptr) {
        WriteLog("%l0 ktpd_vmq_com_i: session file: %s", why.c_str());
        WriteLog("%l0 ktpd_vmq_com_i: After fopen came back with NULL: returning %d", -1);
        session_file.remove();
        std::snprintf(s->szComStatus, sizeof s->szComStatus, "COM session file: %s", why.c_str());
        return -1;
    }
    // 6. relay
    std::string answer;
    // fgets() delivers at most 127 characters at a time, so a longer line reaches the client in
    // several pieces, unchanged in content.
    char piece[128];
    while (std::fgets(piece, sizeof piece, in) != nullptr) {
        const size_t n = std::strlen(piece);
        WriteLog("%l3 ktpd_vmq_com_i: read from file %d bytes: %s", static_cast<int>(n), piece);
        // Only the copy stops at 4095 bytes; the relay to the client goes on. A key beyond that
        // point is therefore not found below.
        if (answer.size() < 4095) answer.append(piece, std::min(n, 4095 - answer.size()));
        size_t w = 0;
        if (s->stream != nullptr) {
            w = std::fwrite(piece, 1, n, s->stream);
            // A failed flush counts as nothing written, because fwrite() alone may only have
            // filled the stream's buffer. Without a stream w stays 0 as well, and the relay ends
            // as an error.
            if (w == n && std::fflush(s->stream) != 0) w = 0;
        }
        WriteLog("%l3 ktpd_vmq_com_i: wrote to stream %d bytes: %s", static_cast<int>(w), piece);
        if (w != n) {
            const int err = errno != 0 ? errno : EPIPE;
            WriteLog("%l0 ktpd_vmq_com_i: socket error: (%s)-(%d)", kx::errno_text(err).c_str(), err);
            // This replaces the utility's own result, but the steps below still run, so the slot
            // keeps whatever was collected up to here.
            result = -1;
            break;
        }
    }
    // 7.
    std::fclose(in);
    session_file.remove();
    WriteLog("%l3 ktpd_vmq_com_i: closed and removed session file %s", session_file.path().c_str());
    // 8./9.
    std::snprintf(s->szComReply, sizeof s->szComReply, "%s", answer.c_str());
    // The name ends at a space, '=' or line end, whereas the status text below runs to the end of
    // its line and may hold spaces.
    const std::string saveset = value_after(answer, "savesetname=", "=\n\r ");
    if (!answer.empty() && answer.find("savesetname=") != std::string::npos) {
        std::snprintf(s->szComSaveset, sizeof s->szComSaveset, "%s", saveset.c_str());
        WriteLog("ktpd_com_interface: Got saveset name: [%s]", s->szComSaveset);
    }
    if (answer.find("message=") != std::string::npos) {
        std::snprintf(s->szComStatus, sizeof s->szComStatus, "%s", value_after(answer, "message=", "\n\r").c_str());
        WriteLog("ktpd_com_interface: Got status: [%s]", s->szComStatus);
    }
    // 10.
    if (s->bError != 0) {
        // The flag is cleared before the call, so one abort is reported once. The report's return
        // value does not alter the result of the transfer.
        s->bError = 0;
        report_com_abort(s->szCwd, s->szTarget, s->szComSaveset, s->szComStatus, pid);
    }
    WriteLog("%l3 ktpd_vmq_com_i: returning %d", result);
    return result;
}
