// Command sessions: open (plain or teamed) and close.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api_private.hpp"
#include "vederivi/osclt_teaming.h"

using namespace osclt_api;

namespace {

// What a failed open undoes, each only if it was made; the clear password and the hashed
// copy are wiped on every path. Clean-up failures are logged only.
void undo_command_open(OSCLT_sSessionOpaqueHandleType* opaque, OSCLT_sClientCmdSessionContextType* context,
                       bool mutexReady, const OSCMN_sAddressPortType* pServerAddress,
                       OSCLT_sSessionHandleType* pCommandSessionHandle) {
    // The catmap and the teaming session were made last and go first. The log pointer leads into
    // the context itself, so the steps that may log come before the log context is cleaned and the
    // memory freed.
    if (context != nullptr) {
        const OSCLTTBL_sLogContextType* log = &context->LogContext;
        // A non-null pointer is the sign that the catmap was made. This works because the context
        // comes from calloc, so a member not reached by the open is still null.
        if (context->pCatMapContext != nullptr) {
            const std::int32_t s = osCltCatMap_FreeCatMap(&context->pCatMapContext);
            if (s != 0) API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Unable to close catmap context. Error: %d.", s);
        }
        if (context->pTeamingCmdContext != nullptr) {
            const std::int32_t s = osCltTeamCmd_CloseCommandSession(&context->pTeamingCmdContext);
            if (s != 0) {
                const std::string address = address_text(pServerAddress);
                API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Error closing command session to server : %s (port : %u)). Error: %d.",
                        address.c_str(), pServerAddress != nullptr ? pServerAddress->PortNumber : 0u, s);
            }
        }
        // The mutex is held by value and has no null state to test, so a separate flag tells
        // whether it was initialised.
        if (mutexReady) {
            const std::int32_t s = osCltThr_DestroyMutex(log, &context->LibEntryMutex);
            if (s != 0) API_LOG(log, OSCLT_LOG_LEVEL_ERROR, "Unable to destroy mutex: %d", s);
        }
        // The open wipes the clear password only after a successful connection. A failure before
        // that point leaves it in the record, so the whole record is wiped here.
        cleanse_credentials(&context->ClientCredentialsInternal);
        osCltTbl_CleanTubeLogContext(&context->LogContext);
        std::free(context);
    }
    // This stands outside the context branch because the opaque handle is allocated first: when
    // the context allocation fails there is an opaque handle and no context.
    if (opaque != nullptr) {
        std::memset(opaque, 0, sizeof *opaque);
        std::free(opaque);
    }
    // The open can fail after it has filled the caller's handle, when the transport descriptors
    // cannot be read, so the pointer to the freed memory is taken back. The null test matters
    // because a null handle is itself one of the failures that lead here.
    if (pCommandSessionHandle != nullptr) pCommandSessionHandle->pSessionHandlePointer = nullptr;
}

}  // namespace

// A plain open goes through the same path as a teamed one. The internal open refuses a null key or
// status even when teamed is false, so an empty key and a local status stand in; the status is
// dropped on return.
std::int32_t osCltCmd_OpenCommandSession(const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor,
                                         const OSCLT_sSessionOptionsType* pSessionOptions,
                                         const OSCMN_sAddressPortType* pServerAddressCommandPort,
                                         const OSCMN_sCredentialsType* pClientCredentials,
                                         OSCLT_sSessionHandleType* pCommandSessionHandle) {
    const OSCMN_sKeyType blankKey{};
    OSCLT_sTeamMemberConnectionStatusType status{};
    return osCltCmd_OpenCommandSessionInternal(pSessionLogDescriptor, pSessionOptions, pServerAddressCommandPort,
                                               pClientCredentials, false, &blankKey, &status, pCommandSessionHandle);
}

// The key and the status are passed on untested. A null in either is refused by the internal open,
// once the session log exists to record it.
std::int32_t osCltCmd_OpenTeamedCommandSession(const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor,
                                               const OSCLT_sSessionOptionsType* pSessionOptions,
                                               const OSCMN_sAddressPortType* pServerAddressCommandPort,
                                               const OSCMN_sCredentialsType* pClientCredentials,
                                               const OSCMN_sKeyType* pTeamedObjectStoreKey,
                                               OSCLT_sSessionHandleType* pCommandSessionHandle,
                                               OSCLT_sTeamMemberConnectionStatusType* pTeamMemberConnectionStatus) {
    return osCltCmd_OpenCommandSessionInternal(pSessionLogDescriptor, pSessionOptions, pServerAddressCommandPort,
                                               pClientCredentials, true, pTeamedObjectStoreKey,
                                               pTeamMemberConnectionStatus, pCommandSessionHandle);
}

namespace {

// Runs the steps of an open and returns at the first failure without cleaning up. What has been
// made so far is reported through opaque, context and mutexReady, which belong to the caller and
// are handed to undo_command_open. A new resource must be visible there too, or a later failure
// would leak it.
std::int32_t open_command_session(const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor,
                                  const OSCLT_sSessionOptionsType* pSessionOptions,
                                  const OSCMN_sAddressPortType* pServerAddressCommandPort,
                                  const OSCMN_sCredentialsType* pClientCredentials, bool teamed,
                                  const OSCMN_sKeyType* pTeamedObjectStoreKey,
                                  OSCLT_sTeamMemberConnectionStatusType* pTeamMemberConnectionStatus,
                                  OSCLT_sSessionHandleType* pCommandSessionHandle, SignalMask& mask,
                                  OSCLT_sSessionOpaqueHandleType*& opaque,
                                  OSCLT_sClientCmdSessionContextType*& context, bool& mutexReady) {
    // A fixed text instead of __func__, so that log lines carry the name of the internal open and
    // not of this helper.
    const char* const func = "osCltCmd_OpenCommandSessionInternal";
    std::int32_t status = check_log_descriptor(pSessionLogDescriptor, pSessionOptions, true, __FILE__, func);
    if (status != 0) return status;

    // The mask object belongs to the caller of this helper, so the signals are restored after the
    // clean-up and not when this function returns. The log is null because no context exists yet.
    status = mask.apply(nullptr, pSessionOptions->MaskOutSignals);
    if (status != 0) return status;
    opaque = static_cast<OSCLT_sSessionOpaqueHandleType*>(std::calloc(1, sizeof(OSCLT_sSessionOpaqueHandleType)));
    if (opaque == nullptr)
        return fail_line(nullptr, __FILE__, func, __LINE__, OSCLT_CLTERR_MALLOC_FAILURE,
                         "Unable to allocate memory for session opaque handle.");
    // Zeroed memory is part of the contract with undo_command_open, which reads a null catmap or
    // teaming pointer as never made.
    context = static_cast<OSCLT_sClientCmdSessionContextType*>(std::calloc(1, sizeof(OSCLT_sClientCmdSessionContextType)));
    if (context == nullptr)
        return fail_line(nullptr, __FILE__, func, __LINE__, OSCLT_CLTERR_MALLOC_FAILURE,
                         "Unable to allocate memory for session context.");
    // The number is needed before the log can be set up, since it is part of the log's identity.
    // It is kept in a local and stored in the opaque handle near the end.
    std::uint32_t sessionID = 0;
    status = next_cmd_session_id(nullptr, &sessionID);
    if (status != 0) return status;
    status = init_session_log(&context->LogContext, OSCLTTBL_COMMAND_MODULE, "C", sessionID, pSessionLogDescriptor,
                              __FILE__, func);
    if (status != 0) return status;
    // Points into the context, so it is valid only as long as the context is.
    const OSCLTTBL_sLogContextType* log = &context->LogContext;
    log_entry_no_session(log, __FILE__, func, teamed);

    // The record is filled before the credentials are checked further down, so that the log lines
    // below can print the session's own copy, which holds the hashed password, and not the
    // caller's clear text.
    status = take_credentials(log, pClientCredentials, &context->ClientCredentialsInternal, __FILE__, func);
    if (status != 0) return status;
    LOG_LOG_CONTEXT_TYPE_INFO(log, log);
    API_LOG(log, OSCLT_LOG_LEVEL_INFO, "pSessionOptions : ");
    LOG_SESSION_OPTIONS_TYPE_INFO(log, pSessionOptions);
    if (pServerAddressCommandPort != nullptr) LOG_ADDRESS_PORT_TYPE_INFO(log, pServerAddressCommandPort);
    LOG_CREDENTIALS_TYPE_INFO(log, &context->ClientCredentialsInternal.ClientCredentials);
    API_LOG(log, OSCLT_LOG_LEVEL_INFO, "teamed : %s.", teamed ? "yes" : "no");
    if (teamed && pTeamedObjectStoreKey != nullptr) {
        API_LOG(log, OSCLT_LOG_LEVEL_INFO, "pTeamedObjectStoreKey : ");
        LOG_KEY_TYPE_INFO(log, pTeamedObjectStoreKey);
    }
    // The validated options are written into the context. The teaming layer is opened with that
    // copy, and close later takes its signal mask from it.
    status = osCltVal_ValidateSessionOptions(log, pSessionOptions, &context->SessionOptions, OSCLTPRV_CMD_SESSION_TYPE);
    if (status != 0) return API_GOTO(log, status);

    // The argument checks follow the logging, so a refused call still leaves its arguments in the
    // log. Their order decides the error when several are wrong: address, credentials, key,
    // status, handle.
    status = check_server_address(log, pServerAddressCommandPort, __FILE__, func);
    if (status != 0) return status;
    status = check_credentials(log, pClientCredentials, __FILE__, func);
    if (status != 0) return status;
    if (pTeamedObjectStoreKey == nullptr) return API_NULL_PARAM(log, "Teamed ObjectStore Key");
    if (pTeamMemberConnectionStatus == nullptr) return API_NULL_PARAM(log, "TeamMember Connection Status handle");
    if (pCommandSessionHandle == nullptr) return API_NULL_PARAM(log, "Command session handle");

    status = osCltThr_InitMutex(log, &context->LibEntryMutex);
    if (status != 0) return API_FAIL(log, status, "Unable to initialise mutex: %d", status);
    // Set only after the initialisation has succeeded, so a failed one is not followed by a
    // destroy.
    mutexReady = true;
    // This call still has the clear password available in the internal record; the next step after
    // success removes it.
    status = osCltTeamCmd_OpenCommandSession(log, pServerAddressCommandPort, &context->ClientCredentialsInternal,
                                             pTeamedObjectStoreKey, teamed, &context->SessionOptions,
                                             opaque->TransportErrors, pTeamMemberConnectionStatus,
                                             &context->pTeamingCmdContext);
    if (status != 0) {
        const std::string address = address_text(pServerAddressCommandPort);
        return API_FAIL(log, status, "Unable to open command session to server : %s (port : %u). Error: %d.",
                        address.c_str(), pServerAddressCommandPort->PortNumber, status);
    }
    cleanse_clear_password(&context->ClientCredentialsInternal);

    // The capabilities can be read only once connected, so the credential checks that depend on
    // them come this late. A refusal below therefore ends a connection already made, through
    // undo_command_open.
    OSCMN_sServerCapabilitiesType capabilities{};
    status = osCltTeamCmd_GetCachedServerCapabilities(context->pTeamingCmdContext, &capabilities);
    if (status != 0) return API_GOTO(log, status);
    const OSCMN_sCredentialsType& c = *pClientCredentials;
    // An identifier of 5 characters on an appliance without client permissions fails the open; an
    // empty identifier passes on either kind. The password test below follows the same pattern.
    if (!capabilities.SupportClientPermissions && c.IdentifierStringSize != 0)
        return API_FAIL(log, OSCLT_ERR_INVALID_CREDENTIALS, "Client permissions not supported.");
    // Unlike the identifier and the password, an unsupported product version does not fail the
    // open and is only logged.
    if (!capabilities.SupportClientCredentialsProductVersion && c.ProductVersionStringSize != 0) {
        // The copy is built from the counted size, capped at the maximum, so it does not depend on
        // a terminating zero in the caller's field.
        const std::string version(c.ProductVersionString,
                                  std::min<std::uint32_t>(c.ProductVersionStringSize, OSCMN_MAX_STRING_SIZE));
        API_LOG(log, OSCLT_LOG_LEVEL_INFO,
                "ProductVersion string has been supplied (%s) but this capability is not supported by the server. If "
                "transferred to server, value will be ignored.",
                version.c_str());
    }
    if (!capabilities.SupportClientCredentialsPassword && c.PasswordStringSize != 0)
        return API_FAIL(log, OSCLT_ERR_INVALID_CREDENTIALS, "Client permissions password not supported.");
    status = osCltCatMap_InitCatMap(log, &context->pCatMapContext);
    if (status != 0) return API_FAIL(log, status, "Unable to initalize catmap context. Error: %d.", status);

    // The caller's handle is filled only now, with the connection and the catmap in place. One
    // step that can fail is still to come, and undo_command_open clears the handle again in that
    // case.
    pCommandSessionHandle->pSessionHandlePointer = opaque;
    opaque->pSessionContextPointer = context;
    opaque->SessionID = sessionID;
    // Stores a copy of the descriptors where the caller can reach it. Operations that may change
    // the connections later rewrite it through refresh_transport_fds.
    status = osCltTeamCmd_GetTransportFDs(context->pTeamingCmdContext, opaque->TransportSocketFDs);
    if (status != 0) return API_FAIL(log, status, "Unable to Get Transport FDs. Error: %d.", status);
    opaque->SessionType = OSCLTPRV_CMD_SESSION_TYPE;

    const std::string address = address_text(pServerAddressCommandPort);
    if (teamed) {
        API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Open teamed command session (ID : %u) success. Server : %s (port : %u).",
                sessionID, address.c_str(), pServerAddressCommandPort->PortNumber);
        LOG_TEAM_MEMBER_CONNECTION_STATUS_TYPE_INFO(log, pTeamMemberConnectionStatus);
    } else {
        API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Open command session (ID : %u) success. Server : %s (port : %u).",
                sessionID, address.c_str(), pServerAddressCommandPort->PortNumber);
    }
    return 0;
}

}  // namespace

// Owns what the open makes, outside the try block, so that the clean-up knows how far it got
// whether the helper returned or threw.
std::int32_t osCltCmd_OpenCommandSessionInternal(const OSCLT_sSessionLogDescriptorType* pSessionLogDescriptor,
                                                 const OSCLT_sSessionOptionsType* pSessionOptions,
                                                 const OSCMN_sAddressPortType* pServerAddressCommandPort,
                                                 const OSCMN_sCredentialsType* pClientCredentials, bool teamed,
                                                 const OSCMN_sKeyType* pTeamedObjectStoreKey,
                                                 OSCLT_sTeamMemberConnectionStatusType* pTeamMemberConnectionStatus,
                                                 OSCLT_sSessionHandleType* pCommandSessionHandle) {
    SignalMask mask;
    OSCLT_sSessionOpaqueHandleType* opaque = nullptr;
    OSCLT_sClientCmdSessionContextType* context = nullptr;
    bool mutexReady = false;
    std::int32_t status;
    // The helper builds std::string values, which can throw on lack of memory. The exception is
    // turned into a status here so that it does not leave the library call and skip the clean-up.
    try {
        status = open_command_session(pSessionLogDescriptor, pSessionOptions, pServerAddressCommandPort,
                                      pClientCredentials, teamed, pTeamedObjectStoreKey, pTeamMemberConnectionStatus,
                                      pCommandSessionHandle, mask, opaque, context, mutexReady);
    } catch (...) {
        status = exception_status(context != nullptr ? &context->LogContext : nullptr, __func__);
    }
    // The exit line has to be written before the clean-up, which frees the context that holds the
    // log.
    const OSCLTTBL_sLogContextType* log = context != nullptr ? &context->LogContext : nullptr;
    log_exit(log, __FILE__, "osCltCmd_OpenCommandSessionInternal", status);
    if (status != 0) {
        // Before the context exists there is nothing of the session to undo but the handle.
        undo_command_open(opaque, context, mutexReady, pServerAddressCommandPort, pCommandSessionHandle);
        // The context is gone by now, so the log passed is null; on success below it still lives
        // and can be used.
        return mask.restore(nullptr, status);
    }
    return mask.restore(log, status);
}

// Ends a session in the reverse order of its making. Once the signal mask is applied, the session
// is freed even when a step fails, so a caller must not retry the close after such an error.
std::int32_t osCltCmd_CloseCommandSession(OSCLT_sSessionHandleType* pCommandSessionHandle) {
    OSCLT_sSessionOpaqueHandleType* opaque = nullptr;
    void* pContext = nullptr;
    std::int32_t status = check_handle(pCommandSessionHandle, OSCLTPRV_CMD_SESSION_TYPE, kCmdCloseTexts, __FILE__,
                                       __func__, &opaque, &pContext);
    if (status != 0) return status;
    auto* context = static_cast<OSCLT_sClientCmdSessionContextType*>(pContext);
    const OSCLTTBL_sLogContextType* log = &context->LogContext;
    SignalMask mask;
    status = mask.apply(log, context->SessionOptions.MaskOutSignals);
    // Nothing has been taken down yet at this point: the handle is left as it was and the session
    // stays open.
    if (status != 0) {
        log_exit(log, __FILE__, __func__, status);
        return status;
    }
    log_entry(log, __FILE__, __func__, opaque);
    LOG_CMD_SESSION_CONTEXT_TYPE_INFO(log, context);

    // Each result goes into s, and status changes only on failure, so one failing step does not
    // keep the next from running. With several failures the last one is returned: if the catmap
    // and the mutex both fail, the caller gets the mutex error.
    std::int32_t s = osCltCatMap_FreeCatMap(&context->pCatMapContext);
    if (s != 0) status = API_FAIL(log, s, "Unable to close catmap context. Error: %d.", s);
    s = osCltTeamCmd_CloseCommandSession(&context->pTeamingCmdContext);
    if (s != 0) status = API_FAIL(log, s, "Unable to close the command session (ID : %u). Error : %d", opaque->SessionID, s);
    s = osCltThr_DestroyMutex(log, &context->LibEntryMutex);
    if (s != 0) status = API_FAIL(log, s, "Unable to destory mutex: %d", s);
    if (status == 0) API_LOG(log, OSCLT_LOG_LEVEL_INFO, "Closed command session (ID : %u) successfully.", opaque->SessionID);
    // Written here because the next steps clean the log context and free the memory it lives in.
    // The session ID above is likewise read before the opaque handle is zeroed.
    log_exit(log, __FILE__, __func__, status);

    cleanse_credentials(&context->ClientCredentialsInternal);
    osCltTbl_CleanTubeLogContext(&context->LogContext);
    std::free(context);
    std::memset(opaque, 0, sizeof *opaque);
    std::free(opaque);
    // Nulls the caller's pointer so that the handle no longer leads to the freed memory.
    pCommandSessionHandle->pSessionHandlePointer = nullptr;
    return mask.restore(nullptr, status);
}
