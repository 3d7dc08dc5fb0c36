/*
 * Turns media-server requests into integer verdicts, where 0 means the caller can go on. Most
 * wrappers send one request with the caller's message, then pass the reply left in it, with a
 * phase number, to analyze_status, which picks the return value and may run the installed
 * media-change handshake. Login records the device name, tape flag and login state in the shared
 * session, and logout sends nothing unless that state is set. The string helpers at the end are
 * independent of the connection, but the two splitters keep their position in static buffers, so
 * each can work through one string at a time.
 */
#include "ktpd/mediaserver/vmq_session.hpp"

#include <cstring>
#include <string>

#include "common/seams.hpp"
#include "ktpd/mediaserver/vmq_interface_lib.hpp"
#include "common/write_log.hpp"

// Process-wide: the local file of a "COM_" device's transfer.
FILE* gfp_vmq_local_file = nullptr;

namespace {

// Null until a handshake is installed; a medium change then counts as failed.
MediaChangeHandshake g_media_change = nullptr;

// A result of 0 means the medium was changed and the caller may go on; the callers treat other
// values as failure.
int media_change(BCK_MESSAGE* m) {
    if (g_media_change == nullptr) {
        WriteLog("%l0 Ana_stat: end of medium, but no media-change handshake is installed");
        return -1;
    }
    return g_media_change(m, nullptr);
}

constexpr const char kTapemark[] = "1011: Tapemark detected.";
constexpr const char kMoreSaves[] = "2004: Do not write Tape Trailer. There are more active saves.";
constexpr const char kEom2002[] = "2002: End of media reached.";

// The length n is counted by hand at the call sites, so a changed message text needs its number
// changed too.
bool starts(const char* text, const char* prefix, std::size_t n) { return std::strncmp(text, prefix, n) == 0; }

void close_local_file() {
    if (gfp_vmq_local_file != nullptr) {
        std::fclose(gfp_vmq_local_file);
        // Clearing the pointer makes a second call harmless; without it the same FILE would be
        // closed twice.
        gfp_vmq_local_file = nullptr;
    }
}

// Judges the data phases by counting reasons to give up: r drops by one for each, and a nonzero r
// is returned as r - 3. Phase 7 with eHARD_ERROR gives -1 and so -4; phase 10 with eFAILURE
// collects three and gives -6. Phases 10 and 27 to 29 start at -1, so they never reach the media
// change. With r still 0, the result depends on the handshake: 0 if it worked, -3 if not.
int data_phase(BCK_MESSAGE* m, int phase) {
    int r = 0;
    if (phase == 10 || (phase >= 27 && phase <= 29)) {
        close_local_file();
        r = -1;
    }
    if (phase == 6 || phase == 10 || (phase >= 27 && phase <= 29)) {
        if (m == nullptr || m->ReplyCode == eEOD || m->ReplyCode == eFAILURE) --r;
    }
    // The null test has to stay first, since the later operands read through m. A null message
    // therefore also ends in the return below and never reaches the handshake.
    if (m == nullptr || m->ReplyCode == eBROKEN_TRANSFER || m->ReplyCode == eHARD_ERROR || m->ReplyCode == eFAILURE ||
        starts(m->ReplyMsg, "1053", 4))
        --r;
    if (r != 0) return r - 3;
    if (media_change(m) == 0) {
        // Phase 6 restarts its segment count on the new medium, as the quick path in
        // analyze_status does after a good reply.
        if (phase == 6) m->un.ReadWrite.SegmentNumber = 0;
        return 0;
    }
    return -3;
}

// The request must leave its outcome in ReplyCode and ReplyMsg of the same message, because
// analyze_status reads nothing else about it.
int request_and_judge(BCK_MESSAGE* m, void (*request)(BCK_MESSAGE*), int phase) {
    request(m);
    return analyze_status(m, phase, 1);
}

}  // namespace

// Returns the handshake that was installed before, so a caller can put it back later. Passing null
// uninstalls the current one.
MediaChangeHandshake set_media_change_handshake(MediaChangeHandshake fn) {
    MediaChangeHandshake previous = g_media_change;
    g_media_change = fn;
    return previous;
}

// Maps a reply to a return value by phase. Good replies leave early with 0; the rest are logged
// and get the fixed code of their phase group, except where a media change or data_phase decides.
// A null message skips the early exit and the reply logging. iContinue is logged but does not
// affect the result.
int analyze_status(BCK_MESSAGE* pMsg, int iPhase, int iContinue) {
    WriteLog("%l6 Ana_stat: Beginning with phase %d, continue %d", iPhase, iContinue);
    if (pMsg == nullptr) WriteLog("%l2 Ana_stat: pBCK_MESSAGE is NULL");
    // These phases skip the early exit, so even eOK reaches the switch: phase 8 returns -3
    // whatever the reply says.
    bool no_quick = iPhase == 8 || iPhase == 9 || iPhase == 10 || (iPhase >= 24 && iPhase <= 29);
    if (!no_quick && pMsg != nullptr) {
        // The reply text is terminated by force before the string functions below read it.
        pMsg->ReplyMsg[sizeof pMsg->ReplyMsg - 1] = '\0';
        bool quick = pMsg->ReplyCode == eOK;
        // End of set, end of data and a tapemark also count as success, but phase 12 accepts eOK
        // alone. eEOM is kept out even if the text reports a tapemark, so that the phase can still
        // ask for a media change.
        if (!quick && iPhase != 12 && pMsg->ReplyCode != eEOM)
            quick = pMsg->ReplyCode == eEOS || pMsg->ReplyCode == eEOD || std::strcmp(pMsg->ReplyMsg, kTapemark) == 0;
        if (quick) {
            if (iPhase == 6) pMsg->un.ReadWrite.SegmentNumber = 0;
            return 0;
        }
    }
    if (pMsg != nullptr) {
        pMsg->ReplyMsg[sizeof pMsg->ReplyMsg - 1] = '\0';
        const char* t = pMsg->ReplyMsg;
        WriteLog("%l4 Phase = %d: ReplyCode %d", iPhase, pMsg->ReplyCode);
        if (starts(t, kMoreSaves, 61) || starts(t, kEom2002, 27))
            WriteLog("%l2 ReplyMsg = %s", t);
        else if (iPhase == 23 && starts(t, "1016: Failed to read block from tape.", 37))
            WriteLog("** ERROR CRC ** ReplyMsg = %s", t);
        else if (iPhase == 23 && starts(t, "1044: End of data reached.", 26))
            WriteLog("** EOD ** ReplyMsg = %s", t);
        else if (iPhase == 23 && starts(t, "1045: System error.", 19))
            WriteLog("** ERROR ** ReplyMsg = %s", t);
        else if (t[0] != '\0')
            WriteLog("%l0 ReplyMsg = %s", t);
    }
    switch (iPhase) {
        case 1: case 2: case 11: case 12: case 13: case 14: case 17: case 18: case 19: case 20: case 21: case 22:
        case 23: case 30:
            return -1;
        case 3: case 4: case 5: case 16: case 26:
            return -2;
        case 8: case 9: case 15:
            return -3;
        // Here the handshake runs whatever the reply code is, and its outcome alone decides.
        case 24: case 25:
            return media_change(pMsg) == 0 ? 0 : -2;
        case 6: case 7: case 10: case 27: case 28: case 29:
            return data_phase(pMsg, iPhase);
        default:
            WriteLog("%l0 Invalid phase argument to analyze_status");
            return -7;
    }
}

// Returns 0 on success, -1 for a null message, otherwise the verdict of phase 1. pEarlier may be
// null; it is the message of a previous login.
int login_to_VMQ_i(BCK_MESSAGE* pMsg, BCK_MESSAGE* pEarlier) {
    if (pMsg == nullptr) return -1;
    // The precision limits the read to the size of DeviceName, so the field needs no terminator.
    std::snprintf(vmq_session().gc_device_name, sizeof vmq_session().gc_device_name, "%.*s", static_cast<int>(sizeof pMsg->un.Login.DeviceName),
                  pMsg->un.Login.DeviceName);
    WriteLog("%l4 login_to_VMQ_i: device [%s]", vmq_session().gc_device_name);
    // Devices with this prefix need no server connection. The logged-in flag is not set here, so a
    // later logout does not send a request on their account.
    if (std::strncmp(vmq_session().gc_device_name, "COM_", 4) == 0) return 0;
    // Set before the attempt and taken back if the reply is judged a failure.
    vmq_session().bVmqLoggedIn = 1;
    if (login_to_VMQ(pMsg) == nullptr) {
        int r = analyze_status(pMsg, 1, 1);
        if (r != 0) {
            vmq_session().bVmqLoggedIn = 0;
            return r;
        }
    }
    // For a connection that already exists, tape flag and block size come from the earlier
    // message. This must precede the copy of bIsTape into the session.
    if (pEarlier != nullptr && pMsg->ReplyCode == eALREADY_LOGGED_IN) {
        pMsg->bIsTape = pEarlier->bIsTape;
        pMsg->un.Login.BlockSize = pEarlier->un.Login.BlockSize;
    }
    vmq_session().bIsTape = pMsg->bIsTape;
    WriteLog("%l4 login_to_VMQ_i: got bIsTape = %s", vmq_session().bIsTape ? "TRUE" : "FALSE");
    return 0;
}

int logout_from_VMQ_i(BCK_MESSAGE* pMsg) {
    if (!vmq_session().bVmqLoggedIn) return 0;
    logout_from_VMQ(pMsg);
    int r = analyze_status(pMsg, 2, 1);
    // Cleared even when the logout was judged a failure, so a repeated call returns 0 without a
    // request.
    vmq_session().bVmqLoggedIn = 0;
    return r;
}

// Opens a saveset for reading (phase 3) or writing (phase 4) and repeats the request while the
// reply contains "1024:". iVmqRetry counts the repeats, not the attempts: with 2 there are up to
// three requests and 60 seconds of sleep, and the last reply is the one judged.
int open_saveset_in_VMQ(BCK_MESSAGE* pMsg) {
    if (pMsg == nullptr) return -1;
    int budget = pMsg->iVmqRetry;
    // Kept so that each repeat goes out with the same reply code and text as the first request.
    _ReplyCode code = pMsg->ReplyCode;
    char text[sizeof pMsg->ReplyMsg];
    std::memcpy(text, pMsg->ReplyMsg, sizeof text);
    int phase;
    if (pMsg->un.OpenClose.Mode == READ)
        phase = 3;
    else if (pMsg->un.OpenClose.Mode == WRITE)
        phase = 4;
    else {
        WriteLog("%l0 Invalid Mode in open_saveset_in_VMQ!!!");
        return -1;
    }
    for (;;) {
        open_saveset(pMsg);
        pMsg->ReplyMsg[sizeof pMsg->ReplyMsg - 1] = '\0';
        WriteLog("%l3 open_saveset_in_VMQ: ReplyCode %d, ReplyMsg [%s], retry counter %d", pMsg->ReplyCode, pMsg->ReplyMsg,
                 budget);
        if (std::strstr(pMsg->ReplyMsg, "1024:") == nullptr || budget <= 0) break;
        --budget;
        pMsg->ReplyCode = code;
        std::memcpy(pMsg->ReplyMsg, text, sizeof text);
        kx::sleep_s(30);
    }
    return analyze_status(pMsg, phase, 1);
}

int close_saveset_in_VMQ(BCK_MESSAGE* pMsg) { return request_and_judge(pMsg, close_saveset, 5); }
int write_tape_trailer_to_VMQ(BCK_MESSAGE* pMsg) { return request_and_judge(pMsg, write_tape_trailer, 13); }
int init_tape_for_VMQ(BCK_MESSAGE* pMsg) { return request_and_judge(pMsg, init_tape, 11); }
int get_label_from_VMQ(BCK_MESSAGE* pMsg) { return request_and_judge(pMsg, get_label, 12); }
int read_tape_trailer_from_VMQ(BCK_MESSAGE* pMsg) { return request_and_judge(pMsg, api_read_tape_trailer, 14); }
int resume_VMQ(BCK_MESSAGE* pMsg) { return request_and_judge(pMsg, resume, 15); }
int inquire_op_count_from_VMQ(BCK_MESSAGE* pMsg) { return request_and_judge(pMsg, inquire_op_count, 17); }
int inquire_status_from_VMQ(BCK_MESSAGE* pMsg) { return request_and_judge(pMsg, inquire_status, 18); }
int inquire_amount_from_VMQ(BCK_MESSAGE* pMsg) { return request_and_judge(pMsg, inquire_amount, 19); }
int inquire_throughput_from_VMQ(BCK_MESSAGE* pMsg) { return request_and_judge(pMsg, inquire_throughput, 20); }
int dump_tape_from_VMQ(BCK_MESSAGE* pMsg) {
    // The message is read for the log before the request, so it must not be null.
    const _ReadWrite& rw = pMsg->un.ReadWrite;
    WriteLog("%l4 dump_tape_from_VMQ: TapeID %.0f, BlockNumber %d, SegmentNumber %d, NumberOfBytesRead %d, "
             "NumberOfRetries %d, SavesetTrailerInfo [%.1024s]",
             rw.TapeID, rw.BlockNumber, rw.SegmentNumber, rw.NumberOfBytesRead, rw.NumberOfRetries, rw.SavesetTrailerInfo);
    return request_and_judge(pMsg, dump_tape, 21);
}
int fast_dir_from_VMQ(BCK_MESSAGE* pMsg) { return request_and_judge(pMsg, fast_dir, 22); }
int dir_from_VMQ(BCK_MESSAGE* pMsg) {
    dir(pMsg);
    // A failed directory request hands back the raw reply code instead of a phase verdict, so
    // callers must not expect the usual negative values here.
    if (pMsg->ReplyCode != eOK) return pMsg->ReplyCode;
    return analyze_status(pMsg, 23, 1);
}
int open_tape_in_VMQ(BCK_MESSAGE* pMsg) { return request_and_judge(pMsg, open_tape, 30); }
int move_tape_in_VMQ(BCK_MESSAGE* pMsg) { return request_and_judge(pMsg, move_tape, 30); }

// Sends no request and leaves ReplyCode as it was; only the reply text is replaced.
int dismount_VMQ(BCK_MESSAGE* pMsg) {
    WriteLog("dismount_VMQ: Now only returns 0 WITHOUT PHYSICAL DISMOUNT");
    if (pMsg != nullptr) std::snprintf(pMsg->ReplyMsg, sizeof pMsg->ReplyMsg, "%s", "return without physical dismount");
    return 0;
}

// Writes decimal digits without leading zeros: for 1205 nothing is written until the power reaches
// 1000, then 1, 2, 0, 5. Negative values become "0". The buffer must have room for one digit per
// power visited plus the terminator.
void LLtoStr(long long llValue, char* cpOut) {
    if (cpOut == nullptr) return;
    char* p = cpOut;
    bool started = false;
    long long power = 10000000000000000LL;
    long long v = llValue < 0 ? 0 : llValue;
    for (; power >= 1; power /= 10) {
        int digit = static_cast<int>((v / power) % 10);
        if (digit != 0) started = true;
        if (started) *p++ = static_cast<char>('0' + digit);
    }
    if (!started) *p++ = '0';
    *p = '\0';
}

namespace {
constexpr std::size_t kTokSize = 32767;
constexpr std::size_t kRTokSize = 131068;
char g_tok_buf[kTokSize];
std::size_t g_tok_len = 0;
std::size_t g_tok_pos = 0;
bool g_tok_done = true;

char g_rtok_buf[kRTokSize];
long g_rtok_end = -1;  // one past the last character of the field still to return
bool g_rtok_done = true;
}  // namespace

// Splits from left to right; text starts a new string and null continues it. Empty fields are
// kept: "a,,b" gives "a", "", "b", and an empty string gives one empty field before null. Results
// point into the static buffer and are overwritten by the next call with text.
char* vmq_strtok(const char* cpText, char cDelim) {
    if (cpText != nullptr) {
        // Longer text is cut to what fits, unlike vmq_strrtok, which refuses it.
        std::size_t n = strnlen(cpText, kTokSize - 1);
        std::memcpy(g_tok_buf, cpText, n);
        g_tok_buf[n] = '\0';
        g_tok_len = n;
        for (std::size_t i = 0; i < n; ++i)
            if (g_tok_buf[i] == cDelim) g_tok_buf[i] = '\0';
        g_tok_pos = 0;
        g_tok_done = false;
    }
    // A position equal to the length is still valid: it is the empty field after a trailing
    // delimiter, as in "a,".
    if (g_tok_done || g_tok_pos > g_tok_len) {
        g_tok_done = true;
        WriteLog("%l6 vmq_strtok() Returning NULL");
        return nullptr;
    }
    char* field = g_tok_buf + g_tok_pos;
    g_tok_pos += std::strlen(field) + 1;
    WriteLog("%l6 vmq_strtok() Returning [%s]", field);
    return field;
}

// Returns the fields from last to first, after dropping one final newline and all trailing
// delimiters: "a,b,," gives "b", then "a", then null. Empty fields in the middle are kept. It has
// its own buffer, so it can be used alongside vmq_strtok.
char* vmq_strrtok(const char* cpText, char cDelim) {
    if (cpText != nullptr) {
        std::size_t n = std::strlen(cpText);
        if (n >= kRTokSize) {
            WriteLog("%l0 error: vmq_strrtok(): String too long %d (length) > %d (max.) ! Returning NULL!", static_cast<int>(n),
                     static_cast<int>(kRTokSize - 1));
            g_rtok_done = true;
            return nullptr;
        }
        std::memcpy(g_rtok_buf, cpText, n + 1);
        if (n > 0 && g_rtok_buf[n - 1] == '\n') g_rtok_buf[--n] = '\0';
        while (n > 0 && g_rtok_buf[n - 1] == cDelim) g_rtok_buf[--n] = '\0';
        if (n == 0 || (n == 1 && g_rtok_buf[0] == cDelim)) {
            g_rtok_done = true;
            return nullptr;
        }
        // Starting at 1 keeps a leading delimiter as part of the first field: "/a/b" split at '/'
        // gives "b", then "/a".
        for (std::size_t i = 1; i < n; ++i)
            if (g_rtok_buf[i] == cDelim) g_rtok_buf[i] = '\0';
        g_rtok_end = static_cast<long>(n);
        g_rtok_done = false;
    }
    if (g_rtok_done) {
        WriteLog("%l0 error: vmq_strrtok() called but no valid result! Returning NULL!");
        return nullptr;
    }
    // The field ends at g_rtok_end; it starts after the previous end of string, or at 0.
    long start = g_rtok_end;
    while (start > 0 && g_rtok_buf[start - 1] != '\0') --start;
    char* field = g_rtok_buf + start;
    // Reaching index 0 means the first field was just returned. Otherwise start - 1 is the
    // terminator that replaced the delimiter, which is where the preceding field ends.
    if (start == 0)
        g_rtok_done = true;
    else
        g_rtok_end = start - 1;
    return field;
}
