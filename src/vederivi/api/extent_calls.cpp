// Questions a data session answers without moving object data: checksums and team regions
// of an extent, the session's throughput totals (with the caller's throttling callback),
// and the sizes of scratchpad partitions. Also the steps the section, parent and clone
// calls share.
#include <algorithm>

#include "api/extent_calls_private.hpp"
#include "vederivi/osclt_api_extents.h"
#include "vederivi/osclt_datapath_calls.h"
#include "vederivi/osclt_dump.h"
#include "vederivi/osclt_teaming.h"

namespace extent_calls {

// The delta is added to the session's running totals, so it must hold increments and not new
// totals. The region query, for instance, passes a zeroed struct with GetExtentRegionsCallCount =
// 1. By the time this is called the work is done, yet a nonzero status here still becomes that
// call's result.
std::int32_t add_delta(Session* d, const OSCLTSTATS_sClientThroughputStatisticsType& delta) {
    if (auto rc = osCltStats_SafeIncStats(d->pClientStatsContext, &delta); rc != 0)
        return API_FAIL(&d->LogContext, rc, "Unable to update stats counters. Error : %d", rc);
    return 0;
}

// The client's refusal ends the check, so the server's part is asked only after the client accepts
// the mode. Nothing is logged here, which leaves the log line to the caller.
std::int32_t check_mode_support(Session* d, OSCLTDATAPRV_eDataSessionStateType mode) {
    if (auto rc = osCltDataPrv_SupportClientDataSessionModesForStorageMode(d, mode); rc != 0) return rc;
    return osCltDataPrv_SupportServerDataSessionModesForStorageMode(d, mode);
}

// Hands the seek's own status back on every path, so a caller can return the result directly.
// Cleaning up must not replace the reason the seek failed.
std::int32_t seek_failed(Session* d, const OSCLTTBL_sLogContextType* log, std::int32_t status) {
    // In the error state the pipeline stays for the close, which ends it without a
    // checkpoint: one here would make doubtful data durable.
    if (d->CurrentState == OSCLTDATAPRV_ERROR_STATE) return status;
    // The state is set directly and not through a MOVE_TO_IDLE event as move_to_idle does, and it
    // is already idle when the pipeline is ended below.
    d->CurrentState = OSCLTDATAPRV_IDLE_STATE;
    if (d->pClientPipelineContext != nullptr) {
        // A failure to end the pipeline is logged and then dropped, because the caller needs the
        // status of the seek and not that of the cleanup.
        if (auto rc = osCltDataPrv_EndClientPipeline(d); rc != 0)
            API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Unable to end pipeline. Error : %d", rc);
    }
    return status;
}

// The answer comes from the session's teaming context and lands in a struct the caller owns. The
// caller must look at the status before it reads a capability flag, as osCltData_VerifyExtent
// does.
std::int32_t server_capabilities(Session* d, OSCMN_sServerCapabilitiesType* caps) {
    return osCltTeamData_GetCachedServerCapabilities(d->pTeamingDataContext, caps);
}

bool parent_key_ok(const OSCLTTBL_sLogContextType* log, const OSCMN_sKeyType& key) {
    return osclt_api::text_ok(log, key.String, key.StringSize, OSCMN_MAX_KEY_SIZE, false);
}

// The offset is tested before the size, so when both are off only the offset is reported. With a
// block of 4096, offset 8192 passes (8192 % 4096 = 0), but size 6000 leaves 1904 and is refused. A
// size of 0 counts as aligned.
std::int32_t check_parent_extent_alignment(const Session* d, const OSCLTTBL_sLogContextType* log,
                                           std::uint64_t offset, std::uint64_t size) {
    const std::uint32_t block = fixed_block(d);
    // fixed_block gives 0 for a session without fixed-block dedupe, where any offset and size will
    // do. This return also keeps the zero from becoming the divisor of the remainders below.
    if (block == 0) return 0;
    if (offset % block != 0)
        return API_FAIL(log, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS,
                        "Parent extent offset not fixed block aligned : %lu.",
                        static_cast<unsigned long>(offset));
    if (size % block != 0)
        return API_FAIL(log, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS,
                        "Parent extent size not fixed block aligned : %lu.",
                        static_cast<unsigned long>(size));
    return 0;
}

// Writes *ppSession only when the handle check succeeds, so the caller may use the session only
// after a 0. The caller passes its own __func__, which lets the check's log lines name the public
// call and not this helper.
std::int32_t session_before_frame(OSCLT_sSessionHandleType* pHandle, const char* pFunc, Session** ppSession) {
    OSCLT_sSessionOpaqueHandleType* opaque = nullptr;
    void* context = nullptr;
    if (auto rc = osclt_api::check_handle(pHandle, OSCLTPRV_DATA_SESSION_TYPE, osclt_api::kDataCallTexts,
                                          __FILE__, pFunc, &opaque, &context);
        rc != 0)
        return rc;
    *ppSession = static_cast<Session*>(context);
    return 0;
}

// The order of the tests matters: sizes must agree and lie within the key capacity before a
// character is read, which keeps std::equal inside both arrays. Two empty keys compare equal, so a
// search through parent entries has to rule out unused ones with in_use, which takes size 0 as
// unused.
bool same_key(const OSCMN_sKeyType& a, const OSCMN_sKeyType& b) {
    return a.StringSize == b.StringSize && a.StringSize <= OSCMN_MAX_KEY_SIZE &&
           std::equal(a.String, a.String + a.StringSize, b.String);
}

// Whether a parent holds WIP data the caller has not checked; marks it checked when not.
std::int32_t check_wip_parent(Session* d, const OSCLTTBL_sLogContextType* log, std::uint64_t index) {
    bool isWIP = false;
    // OPERATION_NOT_SUPPORTED from this check is no failure. It goes past both tests below and the
    // parent is marked checked, just like a parent that reports no WIP data.
    const std::int32_t rc = osCltWIP_CheckIfWIPParentObject(d, index, &isWIP);
    if (rc != 0 && rc != OSCLT_ERR_OPERATION_NOT_SUPPORTED)
        return API_FAIL(log, rc, "Unable to validate if the object is WIP enabled . Error : %d", rc);
    // The same code that passes when the check itself returns it is the refusal here. The parent's
    // WIPChecked flag stays as it was, so asking again gives the same refusal while the parent
    // still holds WIP data.
    if (rc == 0 && isWIP)
        return API_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED,
                        "Object contains WIP but WIP has not been checked.");
    // The index must name an entry of the active parent list whose pWIPContext is set, since the
    // flag is written through that pointer.
    d->pActiveParentList[index].pWIPContext->WIPChecked = true;
    return 0;
}

}  // namespace extent_calls

namespace {

using namespace osclt_api;
using namespace extent_calls;

}  // namespace

// Works in two stages. The handle and the server capability are checked on the bare session, then
// run_data opens the call frame in which the arguments are checked and the VERIFY_EXTENT event is
// sent. An unsupported store is therefore reported ahead of a null or invalid argument.
int osCltData_VerifyExtent(OSCLT_sSessionHandleType* pDataSessionHandle,
                           const OSCMN_sExtentType* pObjectExtent, OSCMN_eChecksumAlgorithmType algorithm,
                           OSCMN_sVerifyChecksumType* pChecksum) {
    Session* session = nullptr;
    if (auto rc = session_before_frame(pDataSessionHandle, __func__, &session); rc != 0) return rc;
    // Asked before the entry lock: a store without the feature refuses at once.
    OSCMN_sServerCapabilitiesType caps{};
    // No call frame exists yet, so the session's own log context is used in place of f.log().
    if (auto rc = server_capabilities(session, &caps); rc != 0) return API_GOTO(&session->LogContext, rc);
    if (!caps.SupportVerifyExtent) return API_GOTO(&session->LogContext, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    return run_data(
        pDataSessionHandle, kCallVerifyExtent, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
            Session* d = f.data();
            const auto* log = f.log();
            if (pObjectExtent == nullptr) return API_NULL_PARAM(log, "pObjectExtent");
            if (pChecksum == nullptr)
                return API_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                                "Invalid parameter : pChecksum is invalid.");
            // MD5 and SHA1 are the two algorithms let through. This and the null checks come
            // before the result is cleared, so a call refused here leaves the caller's checksum
            // struct as it was.
            if (algorithm != OSCMN_CHECKSUM_ALGORITHM_MD5 && algorithm != OSCMN_CHECKSUM_ALGORITHM_SHA1)
                return API_FAIL(log, OSCLT_ERR_INVALID_CHECKSUM_ALGORITHM,
                                "Invalid parameter : algorithm is invalid.");
            *pChecksum = OSCMN_sVerifyChecksumType{};
            // The event carries pointers to the caller's extent and checksum and not copies of
            // them. The result is thus delivered through pChecksum itself, and nothing has to be
            // copied back after the event.
            OSCLTDATAPRV_sGenericEventParamsType p{};
            p.VerifyExtentParams.pObjectExtent = pObjectExtent;
            p.VerifyExtentParams.Algorithm = algorithm;
            p.VerifyExtentParams.pChecksum = pChecksum;
            if (auto rc = send_event(d, OSCLTDATAPRV_VERIFY_EXTENT, &p); rc != 0) return API_GOTO(log, rc);
            return 0;
        });
}

// All output pointers are required, and they go straight into the event parameters. The call can
// return OSCLT_ERR_PARTIAL_DATA with its outputs filled, so a caller should not discard the
// regions on that status.
int osCltData_TeamedObjectGetExtentRegions(OSCLT_sSessionHandleType* pDataSessionHandle,
                                           const OSCMN_sExtentType* pObjectExtent,
                                           std::uint32_t teamedObjectRegionArraySize,
                                           OSCLT_sTeamedObjectRegionType* pTeamedObjectRegionArray,
                                           std::uint32_t* pNumTeamedObjectRegionRecordsReturned,
                                           bool* pPartialResults, OSCMN_sExtentType* pActualObjectExtent) {
    return run_data(
        pDataSessionHandle, kCallGetExtentRegions, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
            Session* d = f.data();
            const auto* log = f.log();
            if (pObjectExtent == nullptr) return API_NULL_PARAM(log, "pObjectExtent");
            if (pActualObjectExtent == nullptr) return API_NULL_PARAM(log, "pActualObjectExtent");
            if (teamedObjectRegionArraySize == 0)
                return API_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                                "Invalid parameter : teamedObjectRegionArraySize is zero.");
            if (pTeamedObjectRegionArray == nullptr) return API_NULL_PARAM(log, "pTeamedObjectRegionArray");
            if (pNumTeamedObjectRegionRecordsReturned == nullptr)
                return API_NULL_PARAM(log, "pNumTeamedObjectRegionRecordsReturned");
            if (pPartialResults == nullptr)
                return API_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                                "Invalid parameter : Partial results handle is NULL.");
            // The key has size 0, so the request names no parent, yet the parameter still gets a
            // valid address and not null. Both this key and partialData are locals whose addresses
            // go into the event, so they must outlive send_event.
            const OSCMN_sKeyType ownObject{};
            // Two flags with different effects: partialData stays inside this call and turns into
            // an error status, while *pPartialResults goes to the caller and leaves the status
            // alone.
            bool partialData = false;
            OSCLTDATAPRV_sGenericEventParamsType p{};
            auto& r = p.TeamedObjectGetExtentRegionsParams;
            r.pObjectExtent = pObjectExtent;
            r.TeamedObjectRegionArraySize = teamedObjectRegionArraySize;
            r.pParentObjectKey = &ownObject;
            r.pPartialData = &partialData;
            r.pPartialResults = pPartialResults;
            r.pActualObjectExtent = pActualObjectExtent;
            r.pTeamedObjectRegionArray = pTeamedObjectRegionArray;
            r.pNumTeamedObjectRegionRecordsReturned = pNumTeamedObjectRegionRecordsReturned;
            // A failed event returns before the statistics step, so only queries that were
            // answered are counted.
            if (auto rc = send_event(d, OSCLTDATAPRV_TEAMED_OBJECT_GET_EXTENT_REGIONS, &p); rc != 0)
                return API_FAIL(log, rc, "Unable to get teamed object extent regions. Error : %d", rc);
            // Truncation does not end the call. The status is kept aside while the results are
            // logged and the call is counted, and it is returned at the end.
            std::int32_t status = 0;
            if (partialData) {
                API_LOG(log, OSCLT_LOG_LEVEL_ERROR,
                        "Truncated requested teamed object extent regions to EOD. Error : %d",
                        OSCLT_ERR_PARTIAL_DATA);
                status = API_GOTO(log, OSCLT_ERR_PARTIAL_DATA);
            }
            // The casts make the arguments match %lu whatever type the platform uses for 64-bit
            // integers.
            API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Actual object extent : offset %lu, size %lu.",
                    static_cast<unsigned long>(pActualObjectExtent->Offset),
                    static_cast<unsigned long>(pActualObjectExtent->Size));
            API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Teamed object regions returned : %u.",
                    *pNumTeamedObjectRegionRecordsReturned);
            API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Partial results : %s.", *pPartialResults ? "yes" : "no");
            OSCLTSTATS_sClientThroughputStatisticsType delta{};
            delta.GetExtentRegionsCallCount = 1;
            // A failure to count the call takes precedence: a pending OSCLT_ERR_PARTIAL_DATA in
            // status is then lost and the statistics error is returned.
            if (auto rc = add_delta(d, delta); rc != 0) return rc;
            return status;
        });
}

// Reads the totals first, then sets the callback, and copies the totals out last. If reading fails
// the callback is not touched, and if setting the callback fails the caller's struct is not
// written.
int osCltData_GetClientThroughputStatistics(
    OSCLT_sSessionHandleType* pDataSessionHandle,
    OSCLT_sClientThroughputStatisticsType* pClientThroughputStatistics,
    OSCLT_fClientThroughputStatisticsCallbackType pfCallbackFunction, void* pCallbackContext) {
    return run_data(pDataSessionHandle, kCallGetStats, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        Session* d = f.data();
        const auto* log = f.log();
        if (pClientThroughputStatistics == nullptr)
            return API_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                            "Invalid parameter : Client Session Statistics pointer is NULL.");
        // A context without a callback is refused, whereas a callback without a context is
        // accepted. Both may be null, for a caller who wants no callback.
        if (pCallbackContext != nullptr && pfCallbackFunction == nullptr)
            return API_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER_EXPECTED,
                            "Invalid parameter : Callback Context pointer is not NULL.");
        OSCLTSTATS_sClientThroughputStatisticsType totals{};
        if (auto rc = osCltStats_GetStats(d->pClientStatsContext, &totals); rc != 0)
            return API_FAIL(log, rc, "Unable to get stats : %d", rc);
        // There is no branch that skips this for a null callback. A caller who polls the totals
        // must therefore pass, on each call, the callback it wants the session to have.
        if (auto rc = osCltStats_UpdateCallback(d->pClientStatsContext, pfCallbackFunction, pCallbackContext);
            rc != 0)
            return API_FAIL(log, rc, "Unable to update callback: %d", rc);
        *pClientThroughputStatistics = totals.ThroughputStats;
        // The caller gets just the ThroughputStats part, meaning the byte counts. The times and
        // call counts logged further down come from the outer struct and appear only in the debug
        // log.
        const auto& t = totals.ThroughputStats;
        API_LOG(log, OSCLT_LOG_LEVEL_DEBUG,
                "ClientThroughputStatistics: BytesWritten %lu, WriteBytesTransmitted %lu, BytesRead %lu, "
                "ReadBytesReceived %lu, BytesCloned %lu ",
                static_cast<unsigned long>(t.BytesWritten),
                static_cast<unsigned long>(t.WriteBytesTransmitted), static_cast<unsigned long>(t.BytesRead),
                static_cast<unsigned long>(t.ReadBytesReceived), static_cast<unsigned long>(t.BytesCloned));
        API_LOG(
            log, OSCLT_LOG_LEVEL_DEBUG,
            "ClientThroughputStatistics: TotalTimeInCallback %lu, TotalSleepTime %lu, TotalTCPSendTime %lu, "
            "TotalTCPReadTime %lu ",
            static_cast<unsigned long>(totals.TotalTimeInCallback),
            static_cast<unsigned long>(totals.TotalSleepTime),
            static_cast<unsigned long>(totals.TotalTCPSendTime),
            static_cast<unsigned long>(totals.TotalTCPReadTime));
        API_LOG(log, OSCLT_LOG_LEVEL_DEBUG,
                "ClientThroughputStatistics: WriteCallCount %lu, ReadCallCount %lu, CloneCallCount %lu, "
                "OpenParentCallCount %lu, CloseParentCallCount %lu ",
                static_cast<unsigned long>(totals.WriteCallCount),
                static_cast<unsigned long>(totals.ReadCallCount),
                static_cast<unsigned long>(totals.CloneCallCount),
                static_cast<unsigned long>(totals.OpenParentCallCount),
                static_cast<unsigned long>(totals.CloseParentCallCount));
        API_LOG(log, OSCLT_LOG_LEVEL_DEBUG,
                "ClientThroughputStatistics: ReadParentCallCount %lu, FlushCallCount %lu, "
                "GetExtentRegionsCallCount %lu ",
                static_cast<unsigned long>(totals.ReadParentCallCount),
                static_cast<unsigned long>(totals.FlushCallCount),
                static_cast<unsigned long>(totals.GetExtentRegionsCallCount));
        API_LOG(log, OSCLT_LOG_LEVEL_DEBUG,
                "ClientThroughputStatistics: SeekWriteCallCount %lu, SeekReadCallCount %lu, "
                "SeekCloneCallCount %lu, "
                "SeekReadParentCallCount %lu ",
                static_cast<unsigned long>(totals.SeekWriteCallCount),
                static_cast<unsigned long>(totals.SeekReadCallCount),
                static_cast<unsigned long>(totals.SeekCloneCallCount),
                static_cast<unsigned long>(totals.SeekReadParentCallCount));
        API_LOG(log, OSCLT_LOG_LEVEL_DEBUG,
                "ClientThroughputStatistics: TransmitCallCount %lu, ReceiveCallCount %lu ",
                static_cast<unsigned long>(totals.TransmitCallCount),
                static_cast<unsigned long>(totals.ReceiveCallCount));
        return 0;
    });
}

// The scratchpad context is tested ahead of the arguments, so a session without one reports that
// whatever else is wrong. These checks all run before run_data opens the call frame.
int osCltData_SP_PartitionStat(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint16_t partitionCount,
                               std::uint16_t* pPartitionIdArray,
                               OSCMNI_sScratchPadPartitionStatType* pPartitionStatArray,
                               std::uint16_t* pNumPartitionStatRecordsReturned) {
    Session* session = nullptr;
    if (auto rc = session_before_frame(pDataSessionHandle, __func__, &session); rc != 0) return rc;
    // The checks ahead of the frame log through the session, as f.log() exists only inside the
    // lambda.
    const auto* early = &session->LogContext;
    if (session->pScratchPadContext == nullptr)
        return API_FAIL(early, OSCLT_CLTERR_NULL_PARAMETER, "Scratchpad context pointer is NULL");
    if (pPartitionIdArray == nullptr)
        return API_FAIL(early, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pPartitionIdArray is null.");
    if (pPartitionStatArray == nullptr)
        return API_FAIL(early, OSCLT_CLTERR_NULL_PARAMETER,
                        "Invalid parameter : pPartitionStatArray is null.");
    if (pNumPartitionStatRecordsReturned == nullptr)
        return API_FAIL(early, OSCLT_CLTERR_NULL_PARAMETER,
                        "Invalid parameter : pNumPartitionStatRecordsReturned is null.");
    return run_data(
        pDataSessionHandle, kCallPartitionStat, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
            Session* d = f.data();
            const auto* log = f.log();
            API_LOG(log, OSCLT_LOG_LEVEL_DEBUG,
                    "------------------------------ Entering osCltData_SP_PartitionStat "
                    "-----------------------------");
            // The partition count goes on as given, zero included, and the caller must size both
            // arrays to suit it. The number of records filled comes back through the last pointer.
            if (auto rc = osCltSP_PartitionStat(d->pScratchPadContext, partitionCount, pPartitionIdArray,
                                                pPartitionStatArray, pNumPartitionStatRecordsReturned);
                rc != 0)
                return API_FAIL(log, rc, "Unable to Stat partitions. Error : %d", rc);
            return 0;
        });
}
