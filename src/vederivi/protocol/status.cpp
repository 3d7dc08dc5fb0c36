// Translation of the appliance's protocol statuses and of disconnect statuses into the
// library's codes, and the label a transport puts on its session-log lines.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vederivi/osclt_protocol.h"

namespace {

// Source name passed with the log lines of the functions below, so it shows in the log in place of
// the real path.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_transport/ClientCommonTransportModulePrivate";

// A run of consecutive statuses mapping to consecutive library codes.
struct StatusRun {
    // Both ends are inclusive, so a single status has first equal to last.
    std::uint16_t first;
    std::uint16_t last;
    // The code for first; the codes go down by one as the statuses go up by one.
    std::int32_t firstCode;
};

// The status ranges ascend and don't overlap, so a status matches at most one run. Gaps are
// deliberate in effect: 2619 lies between two runs and becomes the unknown-server error. Extending
// a run's last value takes in the next lower library codes, so those must exist in the same order.
constexpr StatusRun kRuns[] = {
    {0, 0, OSCLT_ERR_SUCCESS},
    {1, 1, OSCLT_ERR_INTERNAL_ERROR_ON_SERVER},
    {2, 2, EOSCLT_MOD_TRANSPORT_INVALID_FRAME},
    {3, 3, EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR},
    {101, 101, OSCLT_ERR_PERMISSION_DENIED},
    {306, 306, OSCLT_ERR_SERVER_OFFLINE},
    {307, 307, OSCLT_ERR_INVALID_ADDRESS},
    {308, 308, OSCLT_ERR_MAXIMUM_SESSIONS},
    {309, 310, OSCLT_ERR_PROTOCOL_NOT_SUPPORTED_ON_PORT},
    {311, 311, OSCLT_ERR_ACCOUNT_DENIED},
    {316, 316, OSCLT_ERR_OPERATION_NOT_SUPPORTED},
    {2000, 2006, OSCLT_ERR_INVALID_CREDENTIALS},
    {2030, 2033, OSCLT_ERR_INVALID_BLACKOUT_POLICY},
    {2060, 2066, OSCLT_ERR_PERMISSIONS_CHECKING_ENABLED},
    {2100, 2105, OSCLT_ERR_INVALID_LIST_HANDLE},
    {2200, 2215, OSCLT_ERR_INVALID_OBJECTSTORE_KEY},
    {2300, 2306, OSCLT_ERR_INVALID_OBJECT_KEY},
    {2307, 2309, OSCLT_ERR_OBJECT_NOT_OPERATIONAL},
    {2310, 2310, OSCLT_ERR_INVALID_META_BUFFER},
    {2311, 2311, OSCLT_ERR_INVALID_OBJECT_TEAMING},
    {2400, 2403, OSCLT_ERR_INVALID_JOB_ID_FILTER},
    {2404, 2405, OSCLT_ERR_INVALID_OBJECT_COPYJOB_EXTENT},
    {2406, 2406, OSCLT_ERR_INVALID_JOB_REFERENCE},
    {2450, 2451, OSCLT_ERR_INVALID_JOB_UUID_FILTER},
    {2500, 2502, OSCLT_ERR_INVALID_OBJECT_COPYJOB_ID},
    {2503, 2503, OSCLT_ERR_SERVER_SERIAL_NUMBER_CHANGED},
    {2504, 2504, OSCLT_ERR_OBJECTSTORE_ORIGIN_SAME_AS_DESTINATION},
    {2505, 2513, OSCLT_ERR_OBJECT_STORAGE_MODE_MISMATCH},
    {2514, 2514, OSCLT_ERR_INVALID_COPYJOB_SECURITY_MODE_PAIRING},
    {2600, 2609, OSCLT_ERR_OBJECT_WRITE_LOCK_FAILED},
    {2610, 2612, OSCLT_ERR_DEDUPE_ERROR},
    {2613, 2617, OSCLT_ERR_PIPELINE_EXTENT_MISMATCH},
    {2618, 2618, OSCLT_ERR_OBJECT_LOCK_RELEASE_REQUEST},
    {2620, 2635, OSCLT_ERR_NOT_IN_WRITE_SECTIONS_MODE},
    {2650, 2653, OSCLT_ERR_SCRATCHPAD_INVALID_NUMBER_OF_PARTITIONS},
};

bool will_debug(const OSCLTTBL_sLogContextType* ctx) { return OSCLT_CHECK_WILL_LOG(ctx, OSCLT_LOG_LEVEL_DEBUG); }

}  // namespace

// Finds the run that holds the status and counts down from its first code. Status 2003 lies in
// 2000 to 2006, three past the start, and gives OSCLT_ERR_INVALID_CREDENTIALS - 3.
std::int32_t osCltTrnPrv_TranslateProtocolStatusToLocal(std::uint16_t statusCode) {
    for (const auto& run : kRuns)
        if (statusCode >= run.first && statusCode <= run.last)
            return run.firstCode - static_cast<std::int32_t>(statusCode - run.first);
    return OSCLT_ERR_UNKNOWN_SERVER_ERROR;
}

// The inverse of the translation above, over the same table. OSCLT_ERR_INVALID_CREDENTIALS - 3
// falls between that code and its lastCode, six lower, and gives 2000 + 3 = 2003. If two runs
// covered the same code, the earlier one would win.
std::uint16_t translate_local_status_to_protocol(std::int32_t localStatus) {
    // No run contains 9999, so translating it back gives the unknown-server error.
    constexpr std::uint16_t kUnknownServerStatusCode = 9999;
    for (const auto& run : kRuns) {
        // Codes fall along a run, so the last status has the lowest code, and the test below has
        // firstCode as its upper bound.
        const std::int32_t lastCode = run.firstCode - static_cast<std::int32_t>(run.last - run.first);
        if (localStatus <= run.firstCode && localStatus >= lastCode)
            return static_cast<std::uint16_t>(run.first + (run.firstCode - localStatus));
    }
    return kUnknownServerStatusCode;
}

// Logs only failures; status 0 comes back without a line.
std::int32_t osCltTrnPrv_TranslateProtocolStatusToLocalWithLogging(const OSCLTTBL_sLogContextType* pLogContext,
                                                                   std::uint16_t statusCode) {
    const std::int32_t code = osCltTrnPrv_TranslateProtocolStatusToLocal(statusCode);
    if (code != 0)
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Protocol status %d mapped to local status %d", static_cast<int>(statusCode), code);
    return code;
}

// Other values, 0 among them, are returned as they came.
std::int32_t osCltTrnPrv_TranslateDisconnectOpstatus(const OSCLTTBL_sLogContextType* pLogContext,
                                                     std::int32_t opStatus) {
    std::int32_t result = opStatus;
    // Covers five consecutive codes, HEADER_DISCONNECT up to HEADER_DISCONNECT + 4. It's tested
    // first so that such a code becomes server offline even if it also lies in the module's range
    // below.
    if (opStatus <= EOSCLT_MOD_TRANSPORT_HEADER_DISCONNECT + 4 && opStatus >= EOSCLT_MOD_TRANSPORT_HEADER_DISCONNECT) {
        result = OSCLT_ERR_SERVER_OFFLINE;
    } else if ((opStatus > EOSCLT_MOD_TRANSPORT_LAST_ERROR && opStatus < EOSCLT_MOD_TRANSPORT_FIRST_ERROR) ||
               opStatus > 0) {
        // Reached by positive values and by codes strictly between the module's last and first
        // errors. Both bounds are excluded, so those two codes themselves pass through.
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "!!! Unexpected disconnect status=%d",
                     opStatus);
        result = OSCLT_ERR_INTERNAL_ERROR;
    }
    if (will_debug(pLogContext))
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_DEBUG, kSrc, __func__, __LINE__, "Using disconnect status=%d", result);
    return result;
}

// Builds "base : socket : address : index" in 32 bytes, so at most 31 characters. Missing parts
// become Skt, Addr or Ix, which keeps the positions readable. Once a piece is cut or no room is
// left, the later pieces are skipped.
void osCltTrnPrv_SetTubeLogSessionInfo(OSCLTTBL_sLogContextType* pLogContext, OSCLTTBL_eLogModuleType clientModule,
                                       const char* baseString, bool socketFdValid, std::int32_t socketFD,
                                       bool serverAddressValid, const OSCMN_sAddressPortType* pServerAddress,
                                       bool teamMemberIndexValid, std::uint8_t teamMemberIndex) {
    constexpr std::size_t kSize = 32;
    char label[kSize] = {};
    std::size_t used = 0;
    // Appends one piece with the room left; reports whether it fitted whole.
    auto add = [&](const char* fmt, auto... args) {
        const std::size_t room = kSize - used;
        const int n = std::snprintf(label + used, room, fmt, args...);
        if (n < 0) return false;
        // snprintf returns the length it wanted, so n >= room means the text was cut. used then
        // points at the terminator.
        if (static_cast<std::size_t>(n) >= room) {
            used = kSize - 1;
            return false;
        }
        used += static_cast<std::size_t>(n);
        return true;
    };
    bool fitted = add("%s", baseString != nullptr ? baseString : "");
    // Two bytes are the least that can hold one more character and the terminator.
    if (fitted && kSize - used >= 2)
        fitted = socketFdValid ? add(" : %3d", static_cast<int>(socketFD)) : add(" : %s", "Skt");
    else
        fitted = false;
    if (fitted && kSize - used >= 2) {
        if (serverAddressValid && pServerAddress != nullptr) {
            const char* address = pServerAddress->Address.String;
            const std::size_t len = strnlen(address, sizeof pServerAddress->Address.String);
            const std::size_t room = kSize - used;
            // Separator and terminator take 4 bytes, so room - 4 characters of address fit. With 9
            // used, room is 23 and a 25-character address skips its first 6, keeping the 19 at the
            // end. That fills the label, and the index is left out.
            if (len + 3 >= room && room >= 4) address += len - std::min(len, room - 4);
            fitted = add(" : %.40s", address);
        } else {
            fitted = add(" : %s", "Addr");
        }
    } else {
        fitted = false;
    }
    // Nothing follows the index, so whether it fitted doesn't matter.
    if (fitted && kSize - used >= 2)
        (void)(teamMemberIndexValid ? add(" : %2d", static_cast<int>(teamMemberIndex)) : add(" : %s", "Ix"));
    osCltTbl_SetTubeLogSessionInfo(pLogContext, clientModule, label);
}
