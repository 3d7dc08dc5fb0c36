// Command sessions, server properties, credentials and the session log descriptor of
// the worker's Vederivi adapter. Every line goes through trace; the password is never
// part of one.
#include "ktpd/datastore/vi_client_lib.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/seams.hpp"
#include "common/write_log.hpp"
#include "ktpd/datastore/vi_client_util.hpp"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_runtime.h"

namespace vi_detail {

void set_counted(std::uint32_t& size, char* text, std::size_t capacity, const char* value, std::size_t max_len) {
    std::memset(text, 0, capacity);
    const std::size_t limit = std::min(max_len, capacity - 1);
    const std::size_t n = value != nullptr ? strnlen(value, limit) : 0;
    if (n > 0) std::memcpy(text, value, n);
    size = static_cast<std::uint32_t>(n);
}

OSCMN_sStringType counted(const char* value) {
    OSCMN_sStringType out;
    std::memset(&out, 0, sizeof out);
    set_counted(out.StringSize, out.String, sizeof out.String, value, 255);
    return out;
}

int retry_busy(const std::function<int()>& attempt, const std::function<void(int rc, int attempts)>& refused,
               bool locks_too) {
    std::int64_t pause_s = 2;
    int attempts = 0;
    int rc = attempt();
    while (rc == OSCLT_ERR_MAXIMUM_SESSIONS || (locks_too && rc == OSCLT_ERR_MAXIMUM_LOCKS)) {
        ++attempts;
        refused(rc, attempts);
        // A pause follows every refusal, the last one included: 33 refusals wait 900 s in all.
        kx::sleep_s(pause_s);
        pause_s = std::min<std::int64_t>(pause_s * 2, 30);
        if (attempts >= kViBusyAttempts) break;
        rc = attempt();
    }
    return rc;
}

}  // namespace vi_detail

using vi_detail::counted;
using vi_detail::set_counted;

// ---- texts ----

const char* Ctl_GetBandwidthModeString(int eMode) {
    switch (eMode) {
        case OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY: return "high only";
        case OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY: return "low only";
        case OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH: return "default high";
        case OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW: return "default low";
        default: return "Unknown";
    }
}

const char* Ctl_GetJobStatusString(int eStatus) {
    static const char* const kTexts[] = {"Pending", "Completed", "Running", "Paused",
                                         "Cancelled", "Interrupted", "Frozen"};
    if (eStatus < 0 || eStatus >= static_cast<int>(sizeof kTexts / sizeof kTexts[0])) return "Unknown";
    return kTexts[eStatus];
}

const char* Ctl_ErrorNumToString(int iError) { return osClt_ErrorNumToString(iError); }

const char* Ctl_JobReasonToString(int eReason) {
    return osClt_JobReasonToString(static_cast<OSCMN_eJobReasonType>(eReason));
}

const char* Ctl_ConfigStateToString(int eState) {
    return osClt_ConfigStateToString(static_cast<OSCMN_eConfigStateType>(eState));
}

// ---- credentials and the session log ----

int Ctl_SetCredentials(OSCMN_sCredentialsType* pCred, const char* cpIdentifier, const char* cpPassword) {
    std::memset(pCred, 0, sizeof *pCred);
    set_counted(pCred->VendorStringSize, pCred->VendorString, sizeof pCred->VendorString, "ZUVkelva", 255);
    const char* id = (cpIdentifier != nullptr && cpIdentifier[0] != '\0') ? cpIdentifier : "KTPD_VI_Connector";
    set_counted(pCred->IdentifierStringSize, pCred->IdentifierString, sizeof pCred->IdentifierString, id, 255);
    set_counted(pCred->PasswordStringSize, pCred->PasswordString, sizeof pCred->PasswordString, cpPassword, 255);
    return 0;
}

int Ctl_SetLogDescriptor(OSCLT_sSessionLogDescriptorType* pDesc, const char* cpLogFile, int iLevel,
                         const char* cpIdentifier, std::uint64_t ullMaxSize) {
    std::memset(&pDesc->SessionLogId, 0, sizeof pDesc->SessionLogId);
    char id[OSCLT_MAX_SESSION_LOG_ID_SIZE];
    std::snprintf(id, sizeof id, "(%s-%d)", cpIdentifier != nullptr ? cpIdentifier : "", static_cast<int>(getpid()));
    set_counted(pDesc->SessionLogId.StringSize, pDesc->SessionLogId.String, sizeof pDesc->SessionLogId.String, id, 31);
    set_counted(pDesc->LogFile.StringSize, pDesc->LogFile.String, sizeof pDesc->LogFile.String, cpLogFile, 4095);
    const int level = std::clamp(iLevel, static_cast<int>(OSCLT_LOG_LEVEL_EXTENDED_DEBUG),
                                 static_cast<int>(OSCLT_LOG_LEVEL_ERROR));
    pDesc->LogLevel = osClt_SessionLogLevel(static_cast<OSCLT_eLogLevelType>(level));
    pDesc->MaxLogfileSize = ullMaxSize != 0 ? ullMaxSize : kViDefaultLogSize;
    return 0;
}

// ---- command sessions ----

int Ctl_OpenCmdSession(CTLSessionStruct* pSession, OSCLT_sSessionHandleType* pHandle) {
    OSCMN_sAddressPortType address;
    std::memset(&address, 0, sizeof address);
    address.Address = counted(pSession->szServerAddress);
    address.PortNumber = pSession->uiServerCommandPort != 0 ? pSession->uiServerCommandPort : kViDefaultCommandPort;
    const auto options = std::make_unique<OSCLT_sSessionOptionsType>();
    const int rc = vi_detail::retry_busy(
        [&] {
            return osCltCmd_OpenCommandSession(&pSession->sctSessionLog, options.get(), &address, &pSession->sctCred,
                                               pHandle);
        },
        [](int error, int attempts) {
            trace("%l4 Unable to open command session: %s (%d/%d)", Ctl_ErrorNumToString(error), attempts,
                  kViBusyAttempts);
        },
        false);
    if (rc != 0) trace("%l0 Unable to open command session, error: %s.", Ctl_ErrorNumToString(rc));
    return rc;
}

int Ctl_CloseCmdSession(OSCLT_sSessionHandleType* pHandle) {
    if (osCltCmd_CloseCommandSession(pHandle) != 0) trace("%l0 Unable to close command session.");
    return 0;
}

// ---- server properties ----

namespace {

void print_server_properties(const OSCMN_sServerPropertiesType& p) {
    using ull = unsigned long long;
    trace("ServerProperties: Software Version: %s.", p.SoftwareVersion.String);
    trace("ServerProperties: Serial Number   : %s.", p.SerialNumber.String);
    trace("ServerProperties: Protocol Version: %llu.", static_cast<ull>(p.NegotiatedProtocolVersion));
    trace("ServerProperties: Free data sessions: %llu.", static_cast<ull>(p.FreeDataSessions));
    trace("ServerProperties: Data sessions Limit: %llu.", static_cast<ull>(p.DataSessionsLimit));
    trace("ServerProperties: NumObjectStores: %llu.", static_cast<ull>(p.NumObjectStores));
    trace("ServerProperties: FreeObjectStores: %llu.", static_cast<ull>(p.FreeObjectStores));
    trace("ServerProperties: ObjectLockResourcesUnavailable: %d.", p.ObjectLockResourcesUnavailable ? 1 : 0);
    trace("ServerProperties: IsServerStorageEncrypted: %d.", p.IsServerStorageEncrypted ? 1 : 0);
    trace("ServerProperties: DiskCapacity: %llu.", static_cast<ull>(p.DiskCapacity));
    trace("ServerProperties: DiskSpaceFree: %llu.", static_cast<ull>(p.DiskSpaceFree));
    trace("ServerCapabilities: MaximumJobRetentionPeriod:   %llu.",
          static_cast<ull>(p.ServerCapabilities.MaximumJobRetentionPeriod));
    trace("ServerCapabilities: MaximumJobsPerListIteration: %llu.",
          static_cast<ull>(p.ServerCapabilities.MaximumJobsPerListIteration));
}

// The store's write bandwidth mode by an exact-match listing with room for one store.
int read_store_policy(CTLSessionStruct* pSession, OSCLT_sSessionHandleType* pHandle) {
    std::memset(&pSession->WritePolicy, 0, sizeof pSession->WritePolicy);
    if (strnlen(pSession->szStoreKey, sizeof pSession->szStoreKey) >= 256) return OSCLT_ERR_INTERNAL_ERROR;
    OSCMN_sObjectStoreListFilterType filter;
    std::memset(&filter, 0, sizeof filter);
    filter.KeyFilter.ExactMatchOnly = true;
    filter.KeyFilter.KeyFilter = counted(pSession->szStoreKey);
    const auto store = std::make_unique<OSCMN_sObjectStoreType>();
    const auto list = std::make_unique<OSCLT_sCompoundListHandleType>();
    const auto consistency = std::make_unique<OSCLT_sObjectStoreTeamingListConsistencyStatusType>();
    bool more = false;
    std::uint32_t count = 0;
    const int rc = osCltCmd_ListObjectStores(pHandle, &filter, 1, store.get(), consistency.get(), list.get(), &more,
                                             &count);
    if (rc != 0)
        trace("%l0 Command error with server [%s]: %s.", pSession->szServerAddress, Ctl_ErrorNumToString(rc));
    else if (count > 0)
        pSession->WritePolicy = store->WritePolicy;
    return rc;
}

}  // namespace

int Ctl_GetServerProp(CTLSessionStruct* pSession, OSCMN_sServerPropertiesType* pProps, bool bPrintDetails) {
    OSCLT_sSessionHandleType handle{};
    trace("%l3 Ctl_OpenCmdSession [%s]", pSession->szServerAddress);
    const int open_rc = Ctl_OpenCmdSession(pSession, &handle);
    int rc = 0;
    if (open_rc == 0) {
        trace("%l3 osCltCmd_GetServerProperties [%s]", pSession->szServerAddress);
        const int props_rc = osCltCmd_GetServerProperties(&handle, pProps);
        if (props_rc != 0) {
            trace("%l0 GetServerProperties failed, error: %s.", Ctl_ErrorNumToString(props_rc));
        } else if (bPrintDetails) {
            print_server_properties(*pProps);
        }
        const int store_rc = read_store_policy(pSession, &handle);
        trace("Object store bandwidth mode '%s'",
              Ctl_GetBandwidthModeString(static_cast<int>(pSession->WritePolicy.WriteBandwidthMode)));
        trace("%l4 Ctl_CloseCmdSession [%s]", pSession->szServerAddress);
        Ctl_CloseCmdSession(&handle);
        rc = props_rc != 0 ? props_rc : store_rc;
    } else {
        trace("%l0 Command session error with server [%s]: %s.", pSession->szServerAddress,
              Ctl_ErrorNumToString(open_rc));
        rc = open_rc;
    }
    const auto client = std::make_unique<OSCLT_sClientPropertiesType>();
    const int client_rc = osClt_GetClientProperties(client.get());
    if (client_rc != 0) {
        trace("%l0 Failed to get client properties: %s.", Ctl_ErrorNumToString(client_rc));
    } else {
        trace("%l* Client Software Version: '%s'", client->ClientSoftwareVersion.String);
        trace("Minimum High Bandwidth Data Buffer Size : %u",
              static_cast<unsigned>(client->ClientCapabilities.MinimumHighBandwidthDataBufferSize));
        trace("Maximum High Bandwidth Data Buffer Size : %u",
              static_cast<unsigned>(client->ClientCapabilities.MaximumHighBandwidthDataBufferSize));
        std::memset(pSession->szClientSoftwareVersion, 0, sizeof pSession->szClientSoftwareVersion);
        std::memcpy(pSession->szClientSoftwareVersion, client->ClientSoftwareVersion.String,
                    strnlen(client->ClientSoftwareVersion.String, 255));
    }
    return rc;
}
