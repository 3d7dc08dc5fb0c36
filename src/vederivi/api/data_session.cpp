// Data sessions: open (plain or teamed) and close with the statistics report.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api_private.hpp"
#include "state_machine_private.hpp"
#include "vederivi/osclt_api_extents.h"
#include "vederivi/osclt_teaming.h"

using namespace osclt_api;

namespace {

// Spelled out because open_data_session runs as a helper in this namespace: __func__ there would
// put the helper's name in the log, while entry, failure and exit lines should all carry the name
// of the shared internal open.
constexpr char kOpenName[] = "osCltDataPrv_OpenObjectDataSessionInternal";

// Builds a printable copy of a key for log messages. The length comes from StringSize, not from a
// terminator, and is capped at OSCMN_MAX_KEY_SIZE so that an oversized count cannot read past the
// key. A null key gives an empty string.
std::string key_text(const OSCMN_sKeyType* pKey) {
    if (pKey == nullptr) return std::string();
    return std::string(pKey->String, std::min<std::uint32_t>(pKey->StringSize, OSCMN_MAX_KEY_SIZE));
}

// Turns a microsecond counter into seconds for the report, so 2500000 becomes 2.5.
double seconds(std::uint64_t microseconds) { return static_cast<double>(microseconds) / 1000000.0; }

// What an open has made so far, for the clean-up of a failed open.
struct DataOpenState {
    // Applied inside open_data_session but restored by the function that owns this struct, after
    // any undo, so the clean-up still runs under the caller's signal options.
    SignalMask mask;
    // Owned by this struct until the open succeeds. After that the caller's session handle is the
    // only way to reach it, and the close frees it.
    OSCLT_sSessionOpaqueHandleType* opaque = nullptr;
    OSCLT_sClientDataSessionContextType* context = nullptr;
    // The mutex is embedded in the context, so unlike the other resources it has no pointer to
    // test for null. This flag tells the undo whether there is a mutex to destroy.
    bool mutexReady = false;
    OSCMN_sServerCapabilitiesType capabilities{};  // step 14's record (zero before it)
    // Started once the session log works and stopped by the function that owns this struct, so the
    // measured time covers failed opens as well as good ones.
    OSCLTTIM_sTimeSpanType timer{};
};

// Undoes a failed open, each step only where something was made. The credentials (clear
// password and hashed copy) are wiped on this path too.
void undo_data_open(DataOpenState& st, const OSCMN_sAddressPortType* pServerAddress,
                    OSCLT_sSessionHandleType* pDataSessionHandle) {
    // Failures below are logged and then dropped. The function returns nothing, so the caller
    // still reports the error that made the open fail and not a later clean-up error.
    OSCLT_sClientDataSessionContextType* context = st.context;
    if (context != nullptr) {
        // Points into the context itself, so it is usable only until the log context is cleaned
        // and the context freed at the end of this block.
        const OSCLTTBL_sLogContextType* log = &context->LogContext;
        if (context->pTeamingDataContext != nullptr) {
            const std::int32_t s = osCltTeamData_CloseDataSession(&context->pTeamingDataContext);
            if (s != 0) {
                const std::string address = address_text(pServerAddress);
                API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Error closing data session to server : %s (port : %u)). Error: %d.",
                        address.c_str(), pServerAddress != nullptr ? pServerAddress->PortNumber : 0u, s);
            }
        }
        if (context->pClientStatsContext != nullptr) {
            const std::int32_t s = osCltStats_FreeStats(&context->pClientStatsContext);
            if (s != 0) API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Unable to destory stats: %d", s);
        }
        if (context->pScratchPadContext != nullptr) {
            const std::int32_t s = osCltSP_FreeScratchPadContext(&context->pScratchPadContext);
            if (s != 0) API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Unable to destory scratchPad context: %d", s);
        }
        if (context->pWIPContext != nullptr) {
            const std::int32_t s = osCltWIP_FreeWIPContext(&context->pWIPContext);
            if (s != 0) API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Unable to destory WIP context: %d", s);
        }
        if (context->pActiveParentList != nullptr) {
            // The element count must be the one the list was allocated with. The open sizes the
            // array from this same capabilities record, which is why the record is kept in the
            // state struct and not in a local of the open.
            const std::int32_t s =
                osCltDataPrv_FreeActiveParentsList(context, st.capabilities.MaximumOpenParentsPerCloneSession);
            if (s != 0) API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Unable to destory active parents list: %d", s);
            context->pActiveParentList = nullptr;
        }
        if (context->pCatMapContext != nullptr) {
            const std::int32_t s = osCltCatMap_FreeCatMap(&context->pCatMapContext);
            if (s != 0) API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Unable to destory catMap: %d", s);
        }
        if (st.mutexReady) {
            const std::int32_t s = osCltThr_DestroyMutex(log, &context->LibEntryMutex);
            if (s != 0) API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Unable to destroy mutex: %d", s);
        }
        // Has to come before the context is freed, because the credentials are stored inside it
        // and could not be reached afterwards.
        cleanse_credentials(&context->ClientCredentialsInternal);
        // Comes after the last message of the undo, since each step above logs through this
        // context.
        osCltTbl_CleanTubeLogContext(&context->LogContext);
        std::free(context);
        st.context = nullptr;
    }
    if (st.opaque != nullptr) {
        std::memset(st.opaque, 0, sizeof *st.opaque);
        std::free(st.opaque);
        st.opaque = nullptr;
    }
    // Stands outside both tests because the open can fail before anything is allocated, or after
    // the handle was already linked to the opaque block. In either case the caller ends up with a
    // null pointer and not one to freed memory.
    if (pDataSessionHandle != nullptr) pDataSessionHandle->pSessionHandlePointer = nullptr;
}

// Does the real work of an open in a fixed order: signal mask, memory, log, credentials, argument
// checks, connection, capability checks, job start, then the helper contexts. Every failure
// returns at once and leaves whatever was made in st. Nothing is released here; the caller passes
// st to undo_data_open when the result is not 0. A resource added to this sequence therefore needs
// a matching step in the undo and in the close.
std::int32_t open_data_session(DataOpenState& st, const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor,
                               const OSCLT_sSessionOptionsType* pSessionOptions,
                               const OSCMN_sAddressPortType* pServerAddressDataPort,
                               const OSCMN_sCredentialsType* pClientCredentials, const OSCMN_sKeyType* pObjectStoreKey,
                               const OSCMN_sKeyType* pObjectKey, const OSCMN_sStringType* pJobReference,
                               OSCLT_sSessionHandleType* pDataSessionHandle,
                               OSCMN_sServerPropertiesType* pServerProperties, OSCMN_sObjectStoreType* pObjectStore,
                               OSCMN_sObjectType* pObject, std::uint64_t* pObjectDataJobId, bool teamed,
                               OSCLT_sTeamMemberConnectionStatusType* pTeamMemberConnectionStatus,
                               OSCMN_sObjectDataJobTeamingType* pObjectDataJobTeaming) {
    const char* const func = kOpenName;
    // Runs first because the next step reads pSessionOptions, and no session log exists yet to
    // report through.
    std::int32_t status = check_log_descriptor(pSessionLogDescriptor, pSessionOptions, false, __FILE__, func);
    if (status != 0) return status;
    // Uses the caller's options directly, since the validated copy in the context does not exist
    // yet. The close applies the mask from that copy instead.
    status = st.mask.apply(nullptr, pSessionOptions->MaskOutSignals);
    if (status != 0) return status;
    st.opaque = static_cast<OSCLT_sSessionOpaqueHandleType*>(std::calloc(1, sizeof(OSCLT_sSessionOpaqueHandleType)));
    // The log argument is null here and in the next failure because the session log lives in the
    // context, which has not been set up.
    if (st.opaque == nullptr)
        return fail_line(nullptr, __FILE__, func, __LINE__, OSCLT_CLTERR_MALLOC_FAILURE,
                         "Unable to allocate memory for opaque handle.");
    // The undo and the log test after the open rely on calloc: a pointer that is still null means
    // that its part was never made.
    st.context =
        static_cast<OSCLT_sClientDataSessionContextType*>(std::calloc(1, sizeof(OSCLT_sClientDataSessionContextType)));
    if (st.context == nullptr)
        return fail_line(nullptr, __FILE__, func, __LINE__, OSCLT_CLTERR_MALLOC_FAILURE,
                         "Unable to allocate memory for session context.");
    OSCLT_sClientDataSessionContextType* ctx = st.context;
    std::uint32_t sessionID = 0;
    // The ID is drawn before the log is set up because init_session_log takes it as an argument.
    // It is stored in the opaque block only near the end of the open.
    status = next_data_session_id(nullptr, &sessionID);
    if (status != 0) return status;
    status = init_session_log(&ctx->LogContext, OSCLTTBL_DATA_MODULE, "D", sessionID, pSessionLogDescriptor, __FILE__,
                              func);
    if (status != 0) return status;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    ++ctx->APICallCount[kCallOpen];
    osCltTim_StartTimer(&st.timer);
    log_entry_no_session(log, __FILE__, func, teamed);

    // Fills the internal credentials before anything about them is logged. The log call below
    // prints this internal copy and not the caller's structure.
    status = take_credentials(log, pClientCredentials, &ctx->ClientCredentialsInternal, __FILE__, func);
    if (status != 0) return status;
    LOG_LOG_CONTEXT_TYPE_INFO(log, log);
    API_LOG(log, OSCLT_LOG_LEVEL_INFO, "pSessionOptions : ");
    LOG_SESSION_OPTIONS_TYPE_INFO(log, pSessionOptions);
    // Parameters are logged before they are checked, so that a rejected call still shows what it
    // was given. That is why each optional print needs its own null test here.
    if (pServerAddressDataPort != nullptr) LOG_ADDRESS_PORT_TYPE_INFO(log, pServerAddressDataPort);
    LOG_CREDENTIALS_TYPE_INFO(log, &ctx->ClientCredentialsInternal.ClientCredentials);
    if (pObjectStoreKey != nullptr) {
        API_LOG(log, OSCLT_LOG_LEVEL_INFO, "pObjectStoreKey : ");
        LOG_KEY_TYPE_INFO(log, pObjectStoreKey);
    }
    if (pObjectKey != nullptr) {
        API_LOG(log, OSCLT_LOG_LEVEL_INFO, "pObjectKey : ");
        LOG_KEY_TYPE_INFO(log, pObjectKey);
    }
    if (pJobReference != nullptr) {
        API_LOG(log, OSCLT_LOG_LEVEL_INFO, "pJobReference : ");
        LOG_STRING_TYPE_INFO(log, pJobReference);
    }
    // The checked options are written to the context, and the rest of the session reads them from
    // there. Later changes to the caller's structure have no effect on those reads.
    status = osCltVal_ValidateSessionOptions(log, pSessionOptions, &ctx->SessionOptions, OSCLTPRV_DATA_SESSION_TYPE);
    if (status != 0) return API_GOTO(log, status);

    // From here to the session handle test, all arguments are checked before the mutex, statistics
    // or connection exist. A bad argument therefore costs no network traffic and leaves little to
    // undo. Each null test must stay in front of the first read through its pointer.
    status = check_server_address(log, pServerAddressDataPort, __FILE__, func);
    if (status != 0) return status;
    status = check_credentials(log, pClientCredentials, __FILE__, func);
    if (status != 0) return status;
    if (pObjectStoreKey == nullptr) return API_NULL_PARAM(log, "ObjectStore Key");
    if (!text_ok(log, pObjectStoreKey->String, pObjectStoreKey->StringSize, OSCMN_MAX_KEY_SIZE, false))
        return API_FAIL(log, OSCLT_ERR_INVALID_OBJECTSTORE_KEY, "Object store key validation failed.");
    if (pObjectKey == nullptr) return API_NULL_PARAM(log, "Object Key");
    if (!text_ok(log, pObjectKey->String, pObjectKey->StringSize, OSCMN_MAX_KEY_SIZE, false))
        return API_FAIL(log, OSCLT_ERR_INVALID_OBJECT_KEY, "Object key validation failed.");
    if (pJobReference == nullptr) return API_NULL_PARAM(log, "JobReference string");
    if (!text_ok(log, pJobReference->String, pJobReference->StringSize, OSCMN_MAX_STRING_SIZE, true))
        return API_FAIL(log, OSCLT_ERR_INVALID_JOB_REFERENCE, "JobReference string validation failed.");
    if (pObjectStore == nullptr) return API_NULL_PARAM(log, "ObjectStore pointer");
    if (pObject == nullptr) return API_NULL_PARAM(log, "Object pointer");
    if (pServerProperties == nullptr) return API_NULL_PARAM(log, "ServerProperties pointer");
    if (pObjectDataJobId == nullptr) return API_NULL_PARAM(log, "Object data job id pointer");
    // The plain open has no such parameter, nor the teaming one below. It passes the addresses of
    // its own locals, so both tests hold for either kind of session.
    if (pTeamMemberConnectionStatus == nullptr) return API_NULL_PARAM(log, "TeamMember Connection Status pointer");
    if (pObjectDataJobTeaming == nullptr) return API_NULL_PARAM(log, "Object DataJob Teaming pointer");
    if (pDataSessionHandle == nullptr)
        return API_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Data session handle is NULL.");

    status = osCltThr_InitMutex(log, &ctx->LibEntryMutex);
    if (status != 0) return API_FAIL(log, status, "Unable to initialise mutex: %d", status);
    // Set only after the initialisation succeeded, so that the undo never destroys a mutex that
    // was not created.
    st.mutexReady = true;
    // Must precede the connection, which receives the statistics context as an argument.
    status = osCltStats_InitStats(log, &ctx->pClientStatsContext);
    if (status != 0) return API_FAIL(log, status, "Unable to initialise stats: %d", status);
    const std::string address = address_text(pServerAddressDataPort);
    // The connection is also given the TransportErrors array inside the opaque block, so that
    // block has to be allocated before this call and outlive the connection.
    status = osCltTeamData_OpenDataSession(log, pServerAddressDataPort, &ctx->ClientCredentialsInternal,
                                           pObjectStoreKey, pObjectKey, teamed, &ctx->SessionOptions,
                                           ctx->pClientStatsContext, st.opaque->TransportErrors,
                                           pTeamMemberConnectionStatus, &ctx->pTeamingDataContext);
    if (status != 0)
        return API_FAIL(log, status, "Unable to open data session to server : %s (port : %u)). Error: %d.",
                        address.c_str(), pServerAddressDataPort->PortNumber, status);
    // The clear password is dropped as soon as the connection is open. The job start below and the
    // job finish in the close use the same internal credentials after this point, so neither can
    // depend on a clear password being there.
    cleanse_clear_password(&ctx->ClientCredentialsInternal);

    // Needs the open connection, because the record is read through the teaming context. It goes
    // into st so that the undo can size the parents list even if a later step fails.
    status = osCltTeamData_GetCachedServerCapabilities(ctx->pTeamingDataContext, &st.capabilities);
    if (status != 0) return API_GOTO(log, status);
    const OSCMN_sServerCapabilitiesType& caps = st.capabilities;
    // The capability tests read the caller's credentials, whose password size is unaffected by the
    // wipe of the internal copy just above.
    const OSCMN_sCredentialsType& c = *pClientCredentials;
    // An identifier or password that the server cannot handle ends the open, whereas an
    // unsupported product version is only mentioned in the log. In each case a size of 0 means
    // that nothing was supplied and passes.
    if (!caps.SupportClientPermissions && c.IdentifierStringSize != 0) return API_GOTO(log, OSCLT_ERR_INVALID_CREDENTIALS);
    if (!caps.SupportClientCredentialsProductVersion && c.ProductVersionStringSize != 0) {
        // Built by length, with the size capped at the maximum string size, so the %s below gets
        // terminated text whatever follows the characters in the caller's buffer.
        const std::string version(c.ProductVersionString,
                                  std::min<std::uint32_t>(c.ProductVersionStringSize, OSCMN_MAX_STRING_SIZE));
        API_LOG(log, OSCLT_LOG_LEVEL_INFO,
                "Client Credentials ProductVersion string has been supplied (%s) but this capability is not supported "
                "by the server. If transferred to server, value will be ignored.",
                version.c_str());
    }
    if (!caps.SupportClientCredentialsPassword && c.PasswordStringSize != 0)
        return API_GOTO(log, OSCLT_ERR_INVALID_CREDENTIALS);
    // An empty job reference is accepted by any server. Only a non-empty one needs the capability,
    // so a size of 0 passes and a size of 5 fails when support is absent.
    if (!caps.SupportJobReference && pJobReference->StringSize != 0)
        return API_GOTO(log, OSCLT_ERR_INVALID_JOB_REFERENCE);

    // Links handle, opaque block and context before the job starts. If a later step fails, the
    // undo frees both blocks and clears the pointer in the handle again.
    pDataSessionHandle->pSessionHandlePointer = st.opaque;
    st.opaque->pSessionContextPointer = ctx;

    // Besides the caller's output records, this fills DefaultImplicitFlushFrequency in the
    // context, which is used below when the options leave the frequency at 0.
    status = osCltTeamData_StartObjectDataJob(ctx->pTeamingDataContext, &ctx->ClientCredentialsInternal.ClientCredentials,
                                              pObjectStoreKey, pObjectKey, pJobReference, pServerProperties,
                                              pObjectStore, pObject, &ctx->DefaultImplicitFlushFrequency,
                                              pObjectDataJobId, pObjectDataJobTeaming);
    if (status != 0) {
        const std::string object = key_text(pObjectKey), store = key_text(pObjectStoreKey);
        return API_FAIL(log, status, "Unable to start object data job to object: %s (server : %s, objectstore : %s). Error: %d.",
                        object.c_str(), address.c_str(), store.c_str(), status);
    }
    // Must follow the job start: the two scratchpad bit masks come from the object record that the
    // start was given to fill.
    status = osCltSP_InitScratchPadContext(log, &ctx->ClientCredentialsInternal.ClientCredentials,
                                           ctx->pTeamingDataContext, caps.SupportScratchPad, pObjectKey,
                                           pObject->VariableBlockScratchPadBitMask, pObject->FixedBlockScratchPadBitMask,
                                           false, &ctx->pScratchPadContext);
    if (status != 0) return API_FAIL(log, status, "Unable to initalize scratchpad context. Error: %d.", status);
    status = osCltWIP_InitWIPContext(log, &ctx->pWIPContext);
    if (status != 0) return API_FAIL(log, status, "Unable to initalize WIP context. Error: %d.", status);
    if (caps.SupportScratchPadOpenParent) {
        API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Initialising list for  %" PRIu64 " Parents ",
                caps.MaximumOpenParentsPerCloneSession);
        if (ctx->pActiveParentList != nullptr) {
            API_LOG(log, OSCLT_LOG_LEVEL_INFO, "ActiveParents List already initialised");
            API_GOTO(log, 0);
        } else {
            // Allocated zeroed, with one entry for each parent the server allows to be open. Any
            // code that frees the list has to pass this same maximum.
            ctx->pActiveParentList = static_cast<OSCLTDATAPRV_sParentObjectType*>(
                std::calloc(caps.MaximumOpenParentsPerCloneSession, sizeof(OSCLTDATAPRV_sParentObjectType)));
            // For a maximum of 0, calloc may return null without having failed, so null counts as
            // an allocation error only when at least one entry was requested.
            if (ctx->pActiveParentList == nullptr && caps.MaximumOpenParentsPerCloneSession != 0) {
                API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Unable to allocate memory for Active Parents list.");
                return API_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Unable to initalize active Parents list. Error: %d.",
                                OSCLT_CLTERR_MALLOC_FAILURE);
            }
        }
    }
    status = osCltCatMap_InitCatMap(log, &ctx->pCatMapContext);
    if (status != 0) return API_FAIL(log, status, "Unable to initalize catmap context. Error: %d.", status);
    // The close takes the session ID for its messages from here.
    st.opaque->SessionID = sessionID;
    // The descriptors are written into the opaque block, so they can be found from the session
    // handle without going through the context.
    status = osCltTeamData_GetTransportFDs(ctx->pTeamingDataContext, st.opaque->TransportSocketFDs);
    if (status != 0) return API_FAIL(log, status, "Unable to Get Transport FDs. Error: %d.", status);

    // The session starts idle. The state machine that the close drives reads and changes this
    // field from here on.
    ctx->CurrentState = OSCLTDATAPRV_IDLE_STATE;
    // The close passes this same type constant to check_handle. Setting it late means that a
    // handle carries the type only after all the steps that can fail have succeeded.
    st.opaque->SessionType = OSCLTPRV_DATA_SESSION_TYPE;
    // Zero means that the caller left the choice to the server. With a server default of 1000, an
    // option of 0 becomes 1000, while an option of 500 stays 500.
    if (ctx->SessionOptions.ImplicitFlushFrequency == 0) {
        ctx->SessionOptions.ImplicitFlushFrequency = ctx->DefaultImplicitFlushFrequency;
        API_LOG(log, OSCLT_LOG_LEVEL_INFO, "ImplicitFlushFrequency 0 set to server default: %" PRIu64,
                ctx->DefaultImplicitFlushFrequency);
    }
    // Depends on two earlier steps: the WIP context must exist, and the object record must have
    // been passed through the job start that fills it.
    ctx->pWIPContext->ObjectSize = pObject->DataSize;
    ctx->ObjectStorageModeOnOpen = pObject->StorageMode;

    const std::string object = key_text(pObjectKey), store = key_text(pObjectStoreKey);
    // Each kind of session logs the identifiers its caller gets back. The plain open returns a job
    // ID, and the teamed open returns a team UUID and member mask while its job ID is thrown away.
    if (!teamed) {
        API_LOG(log, OSCLT_LOG_LEVEL_INFO,
                "Open data session (ID : %u) success. Object : %s (Objectstore : %s, Server : %s (port : %u)).",
                sessionID, object.c_str(), store.c_str(), address.c_str(), pServerAddressDataPort->PortNumber);
        LOG_SERVER_PROPERTIES_TYPE_INFO(log, pServerProperties);
        LOG_OBJECTSTORE_TYPE_INFO(log, pObjectStore);
        LOG_OBJECT_TYPE_INFO(log, pObject);
        API_LOG(log, OSCLT_LOG_LEVEL_INFO, "ObjectDataJobId: %" PRIu64 ".", *pObjectDataJobId);
    } else {
        API_LOG(log, OSCLT_LOG_LEVEL_INFO,
                "Open teamed data session (ID : %u) success. Object : %s (Objectstore : %s, Server : %s (port : %u)).",
                sessionID, object.c_str(), store.c_str(), address.c_str(), pServerAddressDataPort->PortNumber);
        LOG_TEAMING_UUID_TYPE_INFO(log, &pObjectDataJobTeaming->TeamedDataJobUUID);
        API_LOG(log, OSCLT_LOG_LEVEL_INFO, "JobTeamMemberBitMask = %016" PRIx64, pObjectDataJobTeaming->JobTeamMemberBitMask);
    }
    API_LOG(log, OSCLT_LOG_LEVEL_TRACE, "WIP ObjectOffset : %" PRIu64 ". WIP ObjectSize : %" PRIu64 ".",
            ctx->pWIPContext->ObjectOffset, ctx->pWIPContext->ObjectSize);
    return 0;
}

}  // namespace

// Shared by the plain and the teamed open. It runs open_data_session, turns an exception into a
// status, books the elapsed time, and then either keeps the new session or undoes it. The signal
// mask is restored last on both paths.
std::int32_t osCltDataPrv_OpenObjectDataSessionInternal(
    const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor, const OSCLT_sSessionOptionsType* pSessionOptions,
    const OSCMN_sAddressPortType* pServerAddressDataPort, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey, const OSCMN_sStringType* pJobReference,
    OSCLT_sSessionHandleType* pDataSessionHandle, OSCMN_sServerPropertiesType* pServerProperties,
    OSCMN_sObjectStoreType* pObjectStore, OSCMN_sObjectType* pObject, std::uint64_t* pObjectDataJobId, bool teamed,
    OSCLT_sTeamMemberConnectionStatusType* pTeamMemberConnectionStatus,
    OSCMN_sObjectDataJobTeamingType* pObjectDataJobTeaming) {
    DataOpenState st;
    std::int32_t status;
    // The open builds std::string objects for its messages, and those can throw when memory runs
    // out. Catching here keeps the exception from the caller and sends it through the same undo as
    // an ordinary error status.
    try {
        status = open_data_session(st, pSessionLogDescriptor, pSessionOptions, pServerAddressDataPort,
                                   pClientCredentials, pObjectStoreKey, pObjectKey, pJobReference, pDataSessionHandle,
                                   pServerProperties, pObjectStore, pObject, pObjectDataJobId, teamed,
                                   pTeamMemberConnectionStatus, pObjectDataJobTeaming);
    } catch (...) {
        status = exception_status(st.context != nullptr ? &st.context->LogContext : nullptr, kOpenName);
    }
    const OSCLTTBL_sLogContextType* log = st.context != nullptr ? &st.context->LogContext : nullptr;
    // The Magic value tells a context with a working log from one that is still as calloc left it.
    // The timer is started only after the log has been set up, so without the mark there is no
    // time to book.
    if (st.context != nullptr && log->Magic == OSCLT_LOG_MAGIC) {
        osCltTim_StopTimer(&st.timer);
        st.context->APICallDuration[kCallOpen] += osCltTim_GetElapsedTimeInMicroseconds(&st.timer);
    }
    // Must come before the undo, which frees the context that holds the log.
    log_exit(log, __FILE__, kOpenName, status);
    if (status != 0) {
        undo_data_open(st, pServerAddressDataPort, pDataSessionHandle);
        // The log went away with the context, so the mask is restored with a null log here. On
        // success the context lives on and its log can be used.
        return st.mask.restore(nullptr, status);
    }
    return st.mask.restore(log, status);
}

std::int32_t osCltData_OpenObjectDataSession(const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor,
                                             const OSCLT_sSessionOptionsType* pSessionOptions,
                                             const OSCMN_sAddressPortType* pServerAddressDataPort,
                                             const OSCMN_sCredentialsType* pClientCredentials,
                                             const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                             const OSCMN_sStringType* pJobReference,
                                             OSCLT_sSessionHandleType* pDataSessionHandle,
                                             OSCMN_sServerPropertiesType* pServerProperties,
                                             OSCMN_sObjectStoreType* pObjectStore, OSCMN_sObjectType* pObject,
                                             std::uint64_t* pObjectDataJobId) {
    // The shared open insists on non-null teaming outputs. These locals satisfy it, and their
    // contents are dropped because a plain session has no use for them.
    OSCLT_sTeamMemberConnectionStatusType status{};
    OSCMN_sObjectDataJobTeamingType teaming{};
    return osCltDataPrv_OpenObjectDataSessionInternal(pSessionLogDescriptor, pSessionOptions, pServerAddressDataPort,
                                                      pClientCredentials, pObjectStoreKey, pObjectKey, pJobReference,
                                                      pDataSessionHandle, pServerProperties, pObjectStore, pObject,
                                                      pObjectDataJobId, false, &status, &teaming);
}

std::int32_t osCltData_OpenTeamedObjectDataSession(
    const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor, const OSCLT_sSessionOptionsType* pSessionOptions,
    const OSCMN_sAddressPortType* pServerAddressDataPort, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey, const OSCMN_sStringType* pJobReference,
    OSCLT_sSessionHandleType* pDataSessionHandle, OSCLT_sTeamMemberConnectionStatusType* pTeamMemberConnectionStatus,
    OSCMN_sServerPropertiesType* pServerProperties, OSCMN_sObjectStoreType* pObjectStore, OSCMN_sObjectType* pObject,
    OSCMN_sObjectDataJobTeamingType* pObjectDataJobTeaming) {
    // Receives the job ID that the shared open requires. It is not passed on, since a teamed
    // caller identifies the job by the contents of pObjectDataJobTeaming.
    std::uint64_t jobId = 0;
    return osCltDataPrv_OpenObjectDataSessionInternal(pSessionLogDescriptor, pSessionOptions, pServerAddressDataPort,
                                                      pClientCredentials, pObjectStoreKey, pObjectKey, pJobReference,
                                                      pDataSessionHandle, pServerProperties, pObjectStore, pObject,
                                                      &jobId, true, pTeamMemberConnectionStatus, pObjectDataJobTeaming);
}

// ---------------------------------------------------------------------------
// Close
// ---------------------------------------------------------------------------
namespace {

// One "Name count seconds" entry of the statistics lines.
std::string entry(const char* pName, std::uint64_t count, std::uint64_t microseconds) {
    // The longest name passed in has 35 characters, a 64-bit count takes up to 20 and a duration
    // up to 18, so with two spaces the text needs at most 75 characters. snprintf would cut longer
    // text and not overrun. For example, "Chunk", 3 and 1500000 give "Chunk 3 1.500".
    char text[128];
    std::snprintf(text, sizeof text, "%s %" PRIu64 " %.3f", pName, count, seconds(microseconds));
    return text;
}

// Entries first..first+n-1 of one counter table, joined by ", ".
std::string entries(const char* const* pNames, const std::uint64_t* pCounts, const std::uint64_t* pDurations,
                    std::uint32_t first, std::uint32_t n) {
    std::string line;
    // The three tables are read with the same index, so a name belongs to the counter at its
    // position. With first 3 and n 5 the loop covers 3 to 7. The caller must keep first + n within
    // all three arrays, as nothing is checked here, and n of 0 gives an empty string.
    for (std::uint32_t i = first; i < first + n; ++i) {
        if (!line.empty()) line += ", ";
        line += entry(pNames[i], pCounts[i], pDurations[i]);
    }
    return line;
}

// Prints the chunking, pipeline and data API counters at the quiet level. It only reads the
// context, so it can run after the session's helper contexts are gone, but it must run before the
// context and its log are released.
void write_api_statistics(const OSCLT_sClientDataSessionContextType* ctx) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // Leaves before any text is built, because every entry below costs string work that would be
    // wasted if nothing were written.
    if (!OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_QUIET)) return;
    constexpr OSCLT_eLogLevelType q = OSCLT_LOG_LEVEL_QUIET;

    // The order is fixed by the counter indices in the metrics record. Inserting or moving a name
    // shifts each label after it onto the wrong counter.
    static const char* const kChunkNames[16] = {
        "StartTransaction", "StartTransactionManBuf", "Chunk", "HashChunks", "HashChunksThreadsTotal",
        "HashChunksThreadsSumOfMax", "LoadClientSectionManifest", "LoadServerSectionManifest",
        "LoadClientSectionChunkData", "LoadServerSectionChunkData", "PopulateClientSectionManifestBuffer",
        "PopulateServerSectionManifestBuffer", "PopulateClientSectionChunkData", "PopulateServerSectionChunkData",
        "GetChunkOffsetGivenChunkHash", "EndTransaction"};
    const OSCLTCHK_sChunkingAPICallMetricsType& chk = ctx->PipelineAPICallMetrics.ChunkingAPICallMetrics;
    API_LOG(log, q, "------------------- CHUNKING API STATISTICS --------------- --------------------");
    // The threading mode goes in front of HashChunks, the fourth entry of the first line.
    const std::string head = entries(kChunkNames, chk.APICallCount, chk.APICallDuration, 0, 3);
    const std::string tail = entries(kChunkNames, chk.APICallCount, chk.APICallDuration, 3, 5);
    API_LOG(log, q, "%s, %s %s", head.c_str(), osCltThr_GetThreadingModeString(), tail.c_str());
    API_LOG(log, q, "%s", entries(kChunkNames, chk.APICallCount, chk.APICallDuration, 8, 4).c_str());
    API_LOG(log, q, "%s", entries(kChunkNames, chk.APICallCount, chk.APICallDuration, 12, 4).c_str());

    // Again ordered by counter index, with 30 names numbered 0 to 29.
    static const char* const kPipelineNames[OSCLTPLN_API_CALL_METRICS] = {
        "StartLowBWWrite", "StartLowBWWriteDataBuf", "StartLowBWWriteTrnManBuf", "StartLowBWWriteTrnChkBuf",
        "StartHighBWWrite", "StartLowBWRead", "StartHighBWRead", "StartWriteSection", "StartReadSection",
        "StartCloneExtent", "StartHighBWReadParentExtent", "WriteToLowBW", "WriteToHighBW", "ReadFromLowBW",
        "ReadFromHighBW", "MatchInWriteSection", "StoreInWriteSection", "GetManifestInReadSection",
        "GetChunksInReadSection", "TransmitCloneRequests", "CloneParentExtent", "ReadFromHighBWParentExtent",
        "EndLowBWWrite", "EndHighBWWrite", "EndLowBWRead", "EndHighBWRead", "EndWriteSection", "EndReadSection",
        "EndCloneExtent", "EndHighBWReadParentExtent"};
    // Each pair is the first index and the number of entries on one log line. Every pair starts
    // where the one before it ended: {4, 3} covers 4 to 6 and {7, 4} goes on from 7. The last
    // pair, {26, 4}, ends at 29. A new counter needs a name above and room in a pair here.
    static const std::uint32_t kPipelineLines[8][2] = {{0, 4},  {4, 3},  {7, 4},  {11, 4},
                                                       {15, 4}, {19, 3}, {22, 4}, {26, 4}};
    const OSCLTPLN_sPipelineAPICallMetricsType& pln = ctx->PipelineAPICallMetrics;
    API_LOG(log, q, "------------------- PIPELINE API STATISTICS --------------- --------------------");
    for (const auto& l : kPipelineLines)
        API_LOG(log, q, "%s", entries(kPipelineNames, pln.APICallCount, pln.APICallDuration, l[0], l[1]).c_str());

    // Unlike the tables above, the data API lines use literal indices. Together they cover slots 0
    // to 30, so a further slot stays unprinted until it is added to one of the formats.
    const std::uint64_t* n = ctx->APICallCount;
    const std::uint64_t* d = ctx->APICallDuration;
    API_LOG(log, q, "----------------------- DATA API STATISTICS --------------- --------------------");
    // Open and Close here are the calls on the session itself, in slots 0 and 1. The Flush,
    // GetStat and GetExtReg values sit in slots 21 to 23, far from their neighbours on this line.
    API_LOG(log, q, "Open %" PRIu64 " %.3f, Close %" PRIu64 " %.3f, Flush %" PRIu64 " %.3f, GetStat %" PRIu64
                    " %.3f, GetExtReg %" PRIu64 " %.3f",
            n[0], seconds(d[0]), n[1], seconds(d[1]), n[21], seconds(d[21]), n[22], seconds(d[22]), n[23],
            seconds(d[23]));
    API_LOG(log, q,
            "SkWBL %" PRIu64 " %.3f [I %.3f S %.3f], SkWBH %" PRIu64 " %.3f [I %.3f S %.3f], SkRBL %" PRIu64
            " %.3f, SkRBH %" PRIu64 " %.3f, SkWS %" PRIu64 " %.3f, SkRS %" PRIu64 " %.3f, SkCln %" PRIu64
            " %.3f, SkRdPrntBL %" PRIu64 " %.3f, SkRdPrntBH %" PRIu64 " %.3f",
            n[2], seconds(d[2]), seconds(d[26]), seconds(d[28]), n[3], seconds(d[3]), seconds(d[27]), seconds(d[29]),
            n[4], seconds(d[4]), n[5], seconds(d[5]), n[6], seconds(d[6]), n[7], seconds(d[7]), n[8], seconds(d[8]),
            n[9], seconds(d[9]), n[10], seconds(d[10]));
    // Runs straight through slots 11 to 20. Open and Close at the end of this line are slots 19
    // and 20, separate from the session's own Open and Close in the first line.
    API_LOG(log, q,
            "Write %" PRIu64 " %.3f, Read %" PRIu64 " %.3f, Match %" PRIu64 " %.3f, Store %" PRIu64
            " %.3f, GetMan %" PRIu64 " %.3f, GetChk %" PRIu64 " %.3f, Clone %" PRIu64 " %.3f, ReadParent %" PRIu64
            " %.3f, Open %" PRIu64 " %.3f, Close %" PRIu64 " %.3f",
            n[11], seconds(d[11]), n[12], seconds(d[12]), n[13], seconds(d[13]), n[14], seconds(d[14]), n[15],
            seconds(d[15]), n[16], seconds(d[16]), n[17], seconds(d[17]), n[18], seconds(d[18]), n[19],
            seconds(d[19]), n[20], seconds(d[20]));
    API_LOG(log, q, "InsertWIP %" PRIu64 " %.3f, CheckWIP %" PRIu64 " %.3f, ", n[24], seconds(d[24]), n[25],
            seconds(d[25]));
    API_LOG(log, q, "CheckParentWIP %" PRIu64 " %.3f, ", n[30], seconds(d[30]));
}

// Prints the client's counters and then the job's own statistics, all at the info level, while the
// API counters are written at the quiet level. The time fields are printed as raw numbers and do
// not go through seconds().
void write_throughput_statistics(const OSCLTTBL_sLogContextType* log, const OSCLTSTATS_sClientThroughputStatisticsType& t,
                                 const OSCMN_sObjectDataJobType* pJob) {
    constexpr OSCLT_eLogLevelType i = OSCLT_LOG_LEVEL_INFO;
    API_LOG(log, i, "------------------------- START THROUGHPUT STATISTICS --------------------");
    API_LOG(log, i,
            "ClientThroughputStatistics: BytesWritten %" PRIu64 ", WriteBytesTransmitted %" PRIu64 ", BytesRead %" PRIu64
            ", ReadBytesReceived %" PRIu64 ", BytesCloned %" PRIu64 " ",
            t.ThroughputStats.BytesWritten, t.ThroughputStats.WriteBytesTransmitted, t.ThroughputStats.BytesRead,
            t.ThroughputStats.ReadBytesReceived, t.ThroughputStats.BytesCloned);
    API_LOG(log, i,
            "ClientThroughputStatistics: TotalTimeInCallback %" PRIu64 ", TotalSleepTime %" PRIu64
            ", TotalTCPSendTime %" PRIu64 ", TotalTCPReadTime %" PRIu64 " ",
            t.TotalTimeInCallback, t.TotalSleepTime, t.TotalTCPSendTime, t.TotalTCPReadTime);
    API_LOG(log, i,
            "ClientThroughputStatistics: WriteCallCount %" PRIu64 ", ReadCallCount %" PRIu64 ", CloneCallCount %" PRIu64
            ", OpenParentCallCount %" PRIu64 ", CloseParentCallCount %" PRIu64 " ",
            t.WriteCallCount, t.ReadCallCount, t.CloneCallCount, t.OpenParentCallCount, t.CloseParentCallCount);
    API_LOG(log, i,
            "ClientThroughputStatistics: ReadParentCallCount %" PRIu64 ", FlushCallCount %" PRIu64
            ", GetExtentRegionsCallCount %" PRIu64 " ",
            t.ReadParentCallCount, t.FlushCallCount, t.GetExtentRegionsCallCount);
    API_LOG(log, i,
            "ClientThroughputStatistics: SeekWriteCallCount %" PRIu64 ", SeekReadCallCount %" PRIu64
            ", SeekCloneCallCount %" PRIu64 ", SeekReadParentCallCount %" PRIu64 " ",
            t.SeekWriteCallCount, t.SeekReadCallCount, t.SeekCloneCallCount, t.SeekReadParentCallCount);
    API_LOG(log, i, "ClientThroughputStatistics: TransmitCallCount %" PRIu64 ", ReceiveCallCount %" PRIu64 " ",
            t.TransmitCallCount, t.ReceiveCallCount);
    // These two records come from the job structure and not from t, so the function has to be
    // called after the job finish has been given that structure to fill.
    LOG_OBJECT_JOB_STATISTICS_TYPE_INFO(log, &pJob->JobStatistics);
    LOG_PIPELINE_STATISTICS_TYPE_INFO(log, &pJob->ClientPipelineStatistics);
    API_LOG(log, i, "------------------------- END THROUGHPUT STATISTICS --------------------");
}

}  // namespace

// Ends the job, reports the statistics and frees everything the open made. Until the signal mask
// is in place, an error returns early with the session untouched, and the caller can try again
// with the same handle. After that point the session is consumed: the handle is cleared even when
// the returned status is an error.
std::int32_t osCltData_CloseObjectDataSession(OSCLT_sSessionHandleType* pDataSessionHandle,
                                              OSCMN_sObjectDataJobType* pObjectDataJob) {
    OSCLT_sSessionOpaqueHandleType* opaque = nullptr;
    void* pContext = nullptr;
    std::int32_t status = check_handle(pDataSessionHandle, OSCLTPRV_DATA_SESSION_TYPE, kDataShortTexts, __FILE__,
                                       __func__, &opaque, &pContext);
    if (status != 0) return status;
    auto* ctx = static_cast<OSCLT_sClientDataSessionContextType*>(pContext);
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // Tested before anything is torn down, so a null job pointer leaves the session open and
    // usable.
    if (pObjectDataJob == nullptr)
        return API_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : Object data job pointer is NULL.");
    SignalMask mask;
    status = mask.apply(log, ctx->SessionOptions.MaskOutSignals);
    if (status != 0) {
        log_exit(log, __FILE__, __func__, status);
        return status;
    }
    // Counted only after the early returns, so a rejected close does not show up in the
    // statistics.
    ++ctx->APICallCount[kCallClose];
    OSCLTTIM_sTimeSpanType timer{};
    osCltTim_StartTimer(&timer);
    log_entry(log, __FILE__, __func__, opaque);
    LOG_DATA_SESSION_CONTEXT_TYPE_EXTENDED_DEBUG(log, ctx);

    // From here every step runs whatever the earlier ones returned; the last failure wins.
    std::int32_t s = 0;
    try {
        OSCMN_sServerCapabilitiesType caps{};
        // Fetched up front because the maximum number of open parents is needed further down to
        // free the parents list, and the record is read through the teaming context, which is
        // closed later in this sequence.
        s = osCltTeamData_GetCachedServerCapabilities(ctx->pTeamingDataContext, &caps);
        if (s != 0) {
            caps = OSCMN_sServerCapabilitiesType{};
            status = API_FAIL(log, s, "Unable to get cached server capabilities. Error : %d", s);
        }
        OSCLTDATAPRV_sGenericEventParamsType params;
        std::memset(&params, 0, sizeof params);
        // A session in the error state is not moved to idle first. It still gets the close event
        // below, so that event has to be accepted from both states.
        if (ctx->CurrentState != OSCLTDATAPRV_ERROR_STATE) {
            params.MoveToIdleParams.DoNotCheckpoint = false;
            s = osCltDataPrv_ObjectDataSessionStateMachine(log, ctx, OSCLTDATAPRV_MOVE_TO_IDLE, &params);
            if (s != 0) status = API_FAIL(log, s, "Unable to transit to 'Idle' state. Error : %d", s);
        }
        // The same parameter block serves both events, so it is cleared again to keep values of
        // the first event from reaching the second.
        std::memset(&params, 0, sizeof params);
        s = osCltDataPrv_ObjectDataSessionStateMachine(log, ctx, OSCLTDATAPRV_CLOSE_OBJECT_DATA_SESSION, &params);
        if (s != 0) status = API_FAIL(log, s, "Unable to end data session. Error : %d", s);
        // By now the state machine should have ended any pipeline. One that remains is logged as
        // an error and ended here, but the close itself fails only if that ending fails.
        if (ctx->pClientPipelineContext != nullptr) {
            API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Pipeline context not freed. Ending pipeline Type: %d",
                    static_cast<int>(ctx->pClientPipelineContext->PipelineMode));
            s = osCltDataPrv_EndClientPipeline(ctx);
            if (s != 0) status = API_FAIL(log, s, "Unable to end pipeline. Error : %d", s);
        }
        // Records still buffered in the scratchpad belong to the job: they reach the store
        // before the job is finished, not after (the context's free would flush them late).
        if (ctx->pScratchPadContext != nullptr && !osCltSP_IsInErrorState(ctx->pScratchPadContext)) {
            s = osCltSP_Flush(ctx->pScratchPadContext);
            if (s != 0) status = API_FAIL(log, s, "Unable to flush ScratchPad context. Error: %d.", s);
        }
        // Sends the pipeline totals gathered in the context and fills the caller's job record,
        // which the throughput report and the final log lines read.
        s = osCltTeamData_FinishObjectDataJob(ctx->pTeamingDataContext, &ctx->ClientCredentialsInternal.ClientCredentials,
                                              &ctx->ClientPipelineStatistics, pObjectDataJob);
        if (s != 0) status = API_FAIL(log, s, "Unable to finish the object data job. Error : %d", s);
        OSCLTSTATS_sClientThroughputStatisticsType throughput{};
        // The counters have to be copied out before the statistics context is freed. The local
        // copy starts at zero.
        s = osCltStats_GetStats(ctx->pClientStatsContext, &throughput);
        if (s != 0) status = API_FAIL(log, s, "Unable to get stats : %d", s);
        write_throughput_statistics(log, throughput, pObjectDataJob);

        // Must precede the closing of the teaming context, which the scratchpad was given when it
        // was initialised and through which its free may still flush.
        s = osCltSP_FreeScratchPadContext(&ctx->pScratchPadContext);
        if (s != 0) status = API_FAIL(log, s, "Unable to close ScratchPad context. Error: %d.", s);
        if (ctx->pWIPContext != nullptr) {
            s = osCltWIP_FreeWIPContext(&ctx->pWIPContext);
            if (s != 0) status = API_FAIL(log, s, "Unable to free WIP context. Error : %d", s);
        }
        if (ctx->pActiveParentList != nullptr) {
            s = osCltDataPrv_FreeActiveParentsList(ctx, caps.MaximumOpenParentsPerCloneSession);
            if (s != 0) status = API_FAIL(log, s, "Unable to free ActiveParentList. Error : %d", s);
            // The free function receives the context and not the address of this pointer, so the
            // pointer is reset here explicitly.
            ctx->pActiveParentList = nullptr;
        }
        s = osCltCatMap_FreeCatMap(&ctx->pCatMapContext);
        if (s != 0) status = API_FAIL(log, s, "Unable to close catmap context. Error: %d.", s);
        s = osCltTeamData_CloseDataSession(&ctx->pTeamingDataContext);
        if (s != 0) status = API_FAIL(log, s, "Unable to close the data session (ID : %u). Error : %d", opaque->SessionID, s);
        // Follows the closing of the connection, because the connection was handed this statistics
        // context when it was opened and must not outlive it.
        s = osCltStats_FreeStats(&ctx->pClientStatsContext);
        if (s != 0) status = API_FAIL(log, s, "Unable to destory stats: %d", s);
        s = osCltThr_DestroyMutex(log, &ctx->LibEntryMutex);
        if (s != 0) status = API_FAIL(log, s, "Unable to destory mutex: %d", s);
    } catch (...) {
        status = exception_status(log, __func__);
    }
    osCltTim_StopTimer(&timer);
    // The time is added before the report is written so that the close appears in its own
    // statistics. If it took 250000 microseconds, the data API line shows "Close 1 0.250".
    ctx->APICallDuration[kCallClose] += osCltTim_GetElapsedTimeInMicroseconds(&timer);
    write_api_statistics(ctx);
    API_LOG(log, OSCLT_LOG_LEVEL_INFO, "pObjectDataJob:");
    LOG_OBJECT_DATA_JOB_TYPE_INFO(log, pObjectDataJob);
    if (status == 0) API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Closed data session (ID : %u) successfully.", opaque->SessionID);
    log_exit(log, __FILE__, __func__, status);

    // These pipeline buffers hang off the context and are not released by the steps above, so they
    // go just before it. Freeing a null location does nothing, which covers buffers that were
    // never allocated.
    OSCLTPLN_sClientLowBWPipelineBuffersType& buffers = ctx->ClientLowBWPipelineBuffers;
    for (auto& b : buffers.ByteStreamBuffer) std::free(b.pBufferLocation);
    std::free(buffers.TransportManifestBuffer.pBufferLocation);
    std::free(buffers.TransportChunkDataBuffer.pBufferLocation);
    // The order of the last steps matters. The credentials and the log context are both stored
    // inside ctx, so they are wiped and cleaned while it still exists, and nothing may be logged
    // through it afterwards.
    cleanse_credentials(&ctx->ClientCredentialsInternal);
    osCltTbl_CleanTubeLogContext(&ctx->LogContext);
    std::free(ctx);
    std::memset(opaque, 0, sizeof *opaque);
    std::free(opaque);
    // The handle structure belongs to the caller and is not freed. With its pointer cleared, a
    // second close finds null there and not the address of released memory.
    pDataSessionHandle->pSessionHandlePointer = nullptr;
    // Restored with a null log, because the session log was released together with the context.
    return mask.restore(nullptr, status);
}
