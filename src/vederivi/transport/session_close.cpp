// Closing a transport: logout, disconnect, release; the data close also writes the
// per-operation call statistics.
#include <cstdio>
#include <string>

#include "transport_core.hpp"

using namespace osclt_transport;

namespace {

// Ends a command or data transport session: it sends a logout frame, checks the reply, closes the
// socket, then wipes and frees the context. Both session kinds share the templates server_logout
// and close_session, with Port<Ctx> supplying log sources and the data/command switch. Teardown
// runs on past a failed logout, so a non-null context is released on every path and the caller's
// pointer is cleared. Data sessions also log their call counters, which has to happen while the
// context and its log context still exist.
constexpr std::uint32_t kLogoutBodyEnd = 34;
// Two bytes more than the request: a successful reply carries a 2-byte status in its body, and any
// other total length is rejected.
constexpr std::uint32_t kLogoutReplySize = 36;

// Runs one logout request and reply on the open socket. Each failed step breaks out of the
// do/while so that the code after it can log, normalise the status and advance the exchange
// number. The context must be non-null with FrameBuffer already allocated. Neither the socket nor
// the context is released here; close_session does that.
template <class Ctx>
std::int32_t server_logout(Ctx* t) {
    const char* src = Port<Ctx>::kSrc;
    const OSCLTTBL_sLogContextType* ctx = &t->LogContext;
    std::int32_t status = 0;
    // Captured once so that the header and the later increment use the same number. It is
    // unsigned, so adding one at the maximum wraps to 0 without signed overflow.
    const std::uint32_t exchangeID = static_cast<std::uint32_t>(t->ExchangeId);
    bool awaited = false;
    do {
        if (t->State != LOGIN_AND_GET_COMPLETE) {
            TRN_LOG_ERROR(ctx, src, "Client transport state machine is in invalid state : %d.", static_cast<int>(t->State));
            status = EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR;
            break;
        }
        // The log records the offline code, but the caller gets the internal error, which is the
        // upper end of the range let through at the bottom.
        if (t->SocketFD == -1) {
            TRN_LOG_ERROR(ctx, src, "Server is offline.");
            OSCLT_LOG_GOTO(ctx, src, OSCLT_ERR_SERVER_OFFLINE);
            status = EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR;
            break;
        }
        std::uint8_t* base = t->FrameBuffer.pBufferLocation;
        const std::uint32_t bound = frame_bound(t);
        // The body is written first, starting just past the space reserved for the header. The
        // header is filled in afterwards, in front of it.
        osclt_codec::Cursor cur = write_cursor(base, bound, OSCLTTRN_FRAME_HEADER_LENGTH);
        status = osclt_codec::put_uint(ctx, cur, RPC_CommandLogout, 1);
        if (status == 0) status = osclt_codec::put_uint(ctx, cur, OS_PROTOCOL_REQUEST, 1);
        if (status != 0) {
            OSCLT_LOG_GOTO(ctx, src, status);
            status = EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR;
            break;
        }
        std::uint32_t frameSize = kLogoutBodyEnd;
        // Without session options the frame is built for a single thread.
        const std::uint32_t threads = t->pSessionOptions != nullptr ? t->pSessionOptions->ThreadCount : 1;
        if (osCltTrnPrv_FrameHeader(ctx, static_cast<std::uint8_t>(t->ProtocolVersion), threads, bound, base,
                                    &frameSize, nullptr, nullptr, 0, exchangeID, 0,
                                    static_cast<std::uint8_t>(t->ProtocolType & 0xFF), false, false,
                                    &t->TransportStatistics) < 0) {
            status = EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR;
            break;
        }
        if ((status = send_frame(t, frameSize)) != 0) break;
        // From here the exchange number counts as used, even if the reply is missing or bad. A
        // failed send leaves it unchanged.
        awaited = true;
        std::uint32_t replySize = 0;
        if ((status = read_reply_opcode(t, RPC_CommandLogout, src, &replySize)) != 0) break;
        // The reply is decoded from the same buffer that held the request, so nothing of the
        // request may be needed after this point.
        osclt_codec::Cursor in = read_cursor(base, replySize, OSCLTTRN_FRAME_MAIN_BODY_OFFSET);
        std::uint64_t wireStatus = 0;
        if ((status = osclt_codec::get_uint(ctx, in, 2, &wireStatus)) != 0) break;
        status = osCltTrnPrv_TranslateProtocolStatusToLocalWithLogging(ctx, static_cast<std::uint16_t>(wireStatus));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, src, "Server logout protocol status code : %d, local code : %d.",
                   static_cast<int>(wireStatus), status);
        // A server refusal ends here with its translated code; the length check below applies only
        // to successful replies.
        if (status != 0) break;
        if (replySize != kLogoutReplySize) {
            TRN_LOG_ERROR(ctx, src, "CHECK_UNFRAMED_BYTES_VS_FRAME_SIZE frameSize=%u, unframedBytes=%u", replySize,
                          in.used());
            status = EOSCLT_MOD_TRANSPORT_UNFRAMED_BYTES_NOT_EQUAL_TO_FRAME_SIZE;
        }
    } while (false);

    if (status != 0) OSCLT_LOG_GOTO(ctx, src, status);
    // Only success, the server's internal error and codes from HEADER_DISCONNECT up to
    // INTERNAL_ERROR, both included, reach the caller unchanged. Anything else is logged with its
    // real value and then returned as INVALID_FRAME, so the log is the place to find the original
    // code.
    const bool kept = status == 0 || status == OSCLT_ERR_INTERNAL_ERROR_ON_SERVER ||
                      (status <= EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR && status >= EOSCLT_MOD_TRANSPORT_HEADER_DISCONNECT);
    if (!kept) {
        TRN_LOG_ERROR(ctx, src, "returnStatus=%d", status);
        status = EOSCLT_MOD_TRANSPORT_INVALID_FRAME;
    }
    // With exchange 7, a sent logout leaves 8 whether or not the reply was good; if sending failed
    // it stays 7.
    if (awaited) t->ExchangeId = static_cast<std::int32_t>(exchangeID + 1);
    return status;
}

// Pairs the text printed in the statistics with the index used for both APICallCount and
// APICallDuration.
struct CallSlot {
    const char* label;
    OSCLTTRN_eAPICallType slot;
};

// GetExtReg is printed here and again in kLine4 from the same slot, so adding up all the lines
// would count it twice.
constexpr CallSlot kLine1[] = {{"Open", OSCLTTRN_API_OPEN_DATA_SESSION},
                               {"Close", OSCLTTRN_API_CLOSE_DATA_SESSION},
                               {"StartODJ", OSCLTTRN_API_START_OBJECT_DATA_JOB},
                               {"Finish ODJ", OSCLTTRN_API_FINISH_OBJECT_DATA_JOB},
                               {"Flush", OSCLTTRN_API_FLUSH},
                               {"GetExtReg", OSCLTTRN_API_TEAMED_OBJECT_GET_EXTENT_REGIONS}};
constexpr CallSlot kLine2[] = {{"SkWB", OSCLTTRN_API_SEEK_TO_WRITE_BYTES},
                               {"SkRB", OSCLTTRN_API_SEEK_TO_READ_BYTES},
                               {"SkWS", OSCLTTRN_API_SEEK_TO_WRITE_SECTIONS},
                               {"SkRS", OSCLTTRN_API_SEEK_TO_READ_SECTIONS},
                               {"SkCln", OSCLTTRN_API_SEEK_TO_CLONE_EXTENTS},
                               {"SkRdPrnt", OSCLTTRN_API_SEEK_TO_READ_PARENT_EXTENTS}};
// Open and Close in this table are the parent calls; the session's own Open and Close are in
// kLine1.
constexpr CallSlot kLine3[] = {{"Write", OSCLTTRN_API_WRITE_BYTES},
                               {"Read", OSCLTTRN_API_READ_BYTES},
                               {"Match", OSCLTTRN_API_MATCH_SECTION},
                               {"Store", OSCLTTRN_API_STORE_SECTION},
                               {"GetMan", OSCLTTRN_API_GET_SECTION_MANIFEST},
                               {"GetChk", OSCLTTRN_API_GET_SECTION_CHUNKS},
                               {"Clone", OSCLTTRN_API_CLONE_EXTENT},
                               {"RdPrntBytes", OSCLTTRN_API_READ_PARENT_EXTENT_BYTES},
                               {"SkipPrntBytes", OSCLTTRN_API_TEAMED_SKIP_PARENT_EXTENT_BYTES},
                               {"Open", OSCLTTRN_API_OPEN_PARENT},
                               {"Close", OSCLTTRN_API_CLOSE_PARENT}};
constexpr CallSlot kLine4[] = {{"GetUUID", OSCLTTRN_API_TEAMED_GET_UUID},
                               {"TmMdSes", OSCLTTRN_API_TEAMED_MODE_SESSION},
                               {"BidSec", OSCLTTRN_API_TEAMED_OBJECT_BID_SECTION},
                               {"SkipSec ODJ", OSCLTTRN_API_TEAMED_OBJECT_SKIP_SECTION},
                               {"SkipByte", OSCLTTRN_API_TEAMED_OBJECT_SKIP_BYTES},
                               {"GetExtReg", OSCLTTRN_API_TEAMED_OBJECT_GET_EXTENT_REGIONS}};
constexpr CallSlot kLine5[] = {{"SPWrite", OSCLTTRN_API_SCRATCHPAD_WRITE},
                               {"SPRead", OSCLTTRN_API_SCRATCHPAD_READ},
                               {"SPStat", OSCLTTRN_API_SCRATCHPAD_STAT},
                               {"SPSync", OSCLTTRN_API_SCRATCHPAD_SYNC},
                               {"SPTruncate", OSCLTTRN_API_SCRATCHPAD_TRUNCATE}};

// Joins one table into a single log line of label, count and seconds. Durations are kept in
// microseconds: 3 writes taking 1,500,000 give "Write 3 1.500". The array is taken by reference so
// its length is deduced, and entries can be added without a separate count.
template <std::size_t N>
void log_call_line(const DataTransport* t, const CallSlot (&slots)[N]) {
    std::string line;
    for (const CallSlot& s : slots) {
        char pair[96];
        const float seconds = static_cast<float>(t->APICallDuration[s.slot]) / 1000000.0f;
        // The separator depends on line still being empty, so the pair must be formatted before it
        // is appended. snprintf cuts an entry at 95 characters.
        std::snprintf(pair, sizeof pair, "%s%s %lu %.3f", line.empty() ? "" : ", ", s.label,
                      static_cast<unsigned long>(t->APICallCount[s.slot]), static_cast<double>(seconds));
        line += pair;
    }
    TRN_LOG_AT(&t->LogContext, OSCLT_LOG_LEVEL_QUIET, Port<DataTransport>::kPublicSrc, "%s", line.c_str());
}

void log_call_statistics(const DataTransport* t) {
    TRN_LOG_AT(&t->LogContext, OSCLT_LOG_LEVEL_QUIET, Port<DataTransport>::kPublicSrc,
               "------------------------------------------------------------- --------------------");
    log_call_line(t, kLine1);
    log_call_line(t, kLine2);
    log_call_line(t, kLine3);
    log_call_line(t, kLine4);
    log_call_line(t, kLine5);
}

// These overloads let close_session call logout(t) and get the entry point matching its context
// type.
std::int32_t logout(CmdTransport* t) { return osCltTrnCmdPrv_ServerLogout(t); }
std::int32_t logout(DataTransport* t) { return osCltTrnDataPrv_ServerLogout(t); }

// Takes ownership of *pp. Steps run in a fixed order: logout needs the socket and buffer,
// statistics need the live context, and wiping comes last. A logout or allocation error is
// remembered rather than returned early, and a later cleanup error replaces it.
template <class Ctx>
std::int32_t close_session(Ctx** pp, const char* name) {
    constexpr bool kData = Port<Ctx>::kData;
    const char* src = Port<Ctx>::kPublicSrc;
    constexpr OSCLT_eLogLevelType level = Port<Ctx>::kEntryLevel;
    if (pp == nullptr || *pp == nullptr) {
        if (pp == nullptr)
            TRN_LOG_ERROR(nullptr, src, kData ? "ppTransportDataContext is NULL." : "ppTransportCmdContext is NULL.");
        else
            TRN_LOG_ERROR(nullptr, src, kData ? "pTransportDataContext is NULL." : "pTransportCmdContext is NULL.");
        OSCLT_LOG_GOTO(nullptr, src, OSCLT_ERR_INTERNAL_ERROR);
        // A null context is an error, not a no-op, so closing twice through the same pointer
        // reports a failure the second time.
        if (pp != nullptr) *pp = nullptr;
        return osCltTrnPrv_TranslateDisconnectOpstatus(nullptr, OSCLT_ERR_INTERNAL_ERROR);
    }
    Ctx* t = *pp;
    const OSCLTTBL_sLogContextType* ctx = &t->LogContext;
    std::int32_t status = 0;
    OSCLTTIM_sTimeSpanType closeTimer{};
    if constexpr (kData) {
        // Counted before any work, so the statistics printed below include this very close.
        t->APICallCount[OSCLTTRN_API_CLOSE_DATA_SESSION] += 1;
        osCltTim_StartTimer(&closeTimer);
    }
    bool haveBuffer = true;
    // The command side gets a frame buffer just for the logout exchange and frees it below; the
    // data side uses the one already in its context.
    if constexpr (!kData) {
        t->FrameBuffer = OSCMN_sBufferType{};
        t->FrameBuffer.pBufferLocation = alloc_frame_buffer(OSCLTTRN_DEFAULT_PROTOCOL_CMD_FRAMEBUFFER_SIZE);
        if (t->FrameBuffer.pBufferLocation == nullptr) {
            TRN_LOG_ERROR(ctx, src, "Unable to allocate memory for client command transport context buffer.");
            OSCLT_LOG_GOTO(ctx, src, OSCLT_CLTERR_MALLOC_FAILURE);
            status = OSCLT_CLTERR_MALLOC_FAILURE;
            // Without a buffer no logout frame can be built, so that step is skipped while
            // disconnect and release still run.
            haveBuffer = false;
        } else {
            t->FrameBuffer.BufferSize = OSCLTTRN_DEFAULT_PROTOCOL_CMD_FRAMEBUFFER_SIZE;
        }
    }
    if (haveBuffer) {
        TRN_ENTERING(ctx, level, src, name);
        log_context(ctx, t);
        const std::int32_t rc = logout(t);
        if (rc != 0) {
            TRN_LOG_ERROR(ctx, src, "Failed to logout from server.");
            status = rc;
        }
    }
    // The socket is closed even when no logout could be sent.
    if (t->SocketFD >= 0) {
        const std::int32_t rc = osCltTcp_Disconnect(ctx, t->pInterfaceHandle, t->SocketFD);
        // A disconnect failure is only logged; it does not change the returned status.
        if (rc != 0) TRN_LOG_ERROR(ctx, src, "Failed to disconnect, error %d.", rc);
        t->SocketFD = -1;
    }
    if constexpr (kData) {
        // The timer stops before logging so that the Close entry holds this call's duration,
        // covering logout and disconnect but not the cleanup that follows.
        osCltTim_StopTimer(&closeTimer);
        t->APICallDuration[OSCLTTRN_API_CLOSE_DATA_SESSION] += osCltTim_GetElapsedTimeInMicroseconds(&closeTimer);
        log_call_statistics(t);
    } else {
        free_frame_buffer(t->FrameBuffer);
    }
    if (haveBuffer) TRN_LEAVING(ctx, level, src, name);
    const std::int32_t rc = cleanup(t);
    if (rc != 0) {
        TRN_LOG_ERROR(ctx, src, "Failed to clean transport context, error %d.", rc);
        status = rc;
    }
    osCltTbl_CleanTubeLogContext(&t->LogContext);
    // Saved before the wipe because the final translation still needs a log context, and ctx
    // points into the memory about to be freed.
    const OSCLTTBL_sLogContextType* original = t->pOriginalLogContext;
    // OPENSSL_cleanse is used because a plain memset just before delete could be optimised away.
    // Nothing may read the context's fields after this, and any member added with a destructor
    // would run it on wiped bytes.
    OPENSSL_cleanse(t, sizeof *t);
    delete t;
    *pp = nullptr;
    return osCltTrnPrv_TranslateDisconnectOpstatus(original, status);
}

}  // namespace

std::int32_t osCltTrnCmdPrv_ServerLogout(CmdTransport* pTransportCmdContext) { return server_logout(pTransportCmdContext); }
std::int32_t osCltTrnDataPrv_ServerLogout(DataTransport* pTransportDataContext) {
    return server_logout(pTransportDataContext);
}

// The name passed along appears in the entering and leaving log messages, so keep it equal to the
// function's own name.
std::int32_t osCltTrnCmd_CloseCommandSession(CmdTransport** ppClientTransportCmdContext) {
    return close_session(ppClientTransportCmdContext, "osCltTrnCmd_CloseCommandSession");
}
std::int32_t osCltTrnData_CloseDataSession(DataTransport** ppClientTransportDataContext) {
    return close_session(ppClientTransportDataContext, "osCltTrnData_CloseDataSession");
}
