// Credentials, the session log descriptor, command sessions, server properties, object
// create and change, and data sessions of the worker's Vederivi adapter. Every line goes
// through trace; the password is never part of one.
#include "ktpd/datastore/vi_client_lib.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/seams.hpp"
#include "common/write_log.hpp"
#include "ktpd/datastore/vi_client_util.hpp"
#include "vederivi/osclt_api_extents.h"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_runtime.h"

namespace vi_detail {

// Clears the whole buffer before copying, so the text ends in a NUL and no byte of an earlier
// value survives. At most capacity - 1 bytes are taken: with capacity 256 and max_len 255, a
// 300-character value is cut to 255 and size becomes 255. Null gives an empty string of size 0.
// The cut is silent, so a caller for whom a shortened name would mean another object has to check
// the length first.
void set_counted(std::uint32_t& size, char* text, std::size_t capacity, const char* value, std::size_t max_len) {
    std::memset(text, 0, capacity);
    const std::size_t limit = std::min(max_len, capacity - 1);
    const std::size_t n = value != nullptr ? strnlen(value, limit) : 0;
    if (n > 0) std::memcpy(text, value, n);
    size = static_cast<std::uint32_t>(n);
}

// The result is returned by value and holds its own copy of the text, so it stays valid after the
// caller's pointer is gone. Null becomes an empty string, and anything beyond 255 characters is
// dropped.
OSCMN_sStringType counted(const char* value) {
    OSCMN_sStringType out;
    std::memset(&out, 0, sizeof out);
    set_counted(out.StringSize, out.String, sizeof out.String, value, 255);
    return out;
}

// The appliance's data port, for a data session.
OSCMN_sAddressPortType data_port_address(const CTLSessionStruct* pSession) {
    OSCMN_sAddressPortType address;
    std::memset(&address, 0, sizeof address);
    address.Address = counted(pSession->szServerAddress);
    // Port 0 in the session means that none was configured, and the default takes its place.
    address.PortNumber = pSession->uiServerDataPort != 0 ? pSession->uiServerDataPort : kViDefaultDataPort;
    return address;
}

// Calls attempt until it returns something other than a busy code or the refusals reach
// kViBusyAttempts. An error that is not a busy code comes back at once, without a pause and
// without a call to refused. When the limit is reached, the last busy code is the result, so the
// caller sees why it gave up. locks_too adds the lock limit to the codes worth waiting for.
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
        // The pause doubles up to a ceiling: 2, 4, 8, 16, then 30 because 32 is capped, and 30
        // from there on.
        pause_s = std::min<std::int64_t>(pause_s * 2, 30);
        // Tested after the count and the pause but before the next try, so attempt runs at most
        // kViBusyAttempts times, the first call included.
        if (attempts >= kViBusyAttempts) break;
        rc = attempt();
    }
    return rc;
}

}  // namespace vi_detail

using vi_detail::counted;
using vi_detail::set_counted;

namespace {

// Every wait on the appliance, for its answer or for room to send, ends within the bound.
void bound_waits(OSCLT_sSessionOptionsType& options) {
    // The bound comes in seconds while both options take milliseconds: a bound of 60 would be
    // stored as 60000.
    const auto ms = static_cast<std::uint32_t>(Ctl_WaitBoundSeconds() * 1000);
    options.SocketSndRcvTimeoutMilliseconds = ms;
    options.SocketPollTimeoutMilliseconds = ms;
}

}  // namespace

// ---- credentials and the session log ----

int Ctl_SetCredentials(OSCMN_sCredentialsType* pCred, const char* cpIdentifier, const char* cpPassword) {
    std::memset(pCred, 0, sizeof *pCred);
    set_counted(pCred->VendorStringSize, pCred->VendorString, sizeof pCred->VendorString, "ZUVkelva", 255);
    // A null and an empty identifier are treated alike, so the appliance is given a non-empty
    // client name either way.
    const char* id = (cpIdentifier != nullptr && cpIdentifier[0] != '\0') ? cpIdentifier : "KTPD_VI_Connector";
    set_counted(pCred->IdentifierStringSize, pCred->IdentifierString, sizeof pCred->IdentifierString, id, 255);
    // A null password is stored as an empty one of size 0; no error is raised here, and the
    // function returns 0 in every case.
    set_counted(pCred->PasswordStringSize, pCred->PasswordString, sizeof pCred->PasswordString, cpPassword, 255);
    return 0;
}

// Fills the id, file, level and size limit of the descriptor. Other fields it may have are left as
// the caller set them, since only the id is cleared as a whole.
int Ctl_SetLogDescriptor(OSCLT_sSessionLogDescriptorType* pDesc, const char* cpLogFile, int iLevel,
                         const char* cpIdentifier, std::uint64_t ullMaxSize) {
    std::memset(&pDesc->SessionLogId, 0, sizeof pDesc->SessionLogId);
    char id[OSCLT_MAX_SESSION_LOG_ID_SIZE];
    // The process id keeps the log ids of parallel workers apart: identifier "ktpd" in process
    // 4711 gives "(ktpd-4711)". The id is cut to 31 characters below, so the identifier has to be
    // short for the process id to remain in it.
    std::snprintf(id, sizeof id, "(%s-%d)", cpIdentifier != nullptr ? cpIdentifier : "", static_cast<int>(getpid()));
    set_counted(pDesc->SessionLogId.StringSize, pDesc->SessionLogId.String, sizeof pDesc->SessionLogId.String, id, 31);
    set_counted(pDesc->LogFile.StringSize, pDesc->LogFile.String, sizeof pDesc->LogFile.String, cpLogFile, 4095);
    // The extended debug level is the lower end of the range and the error level the upper one, so
    // a smaller number logs more. Clamping comes before the cast, which keeps an out-of-range
    // setting from becoming an enum value the library does not define.
    const int level = std::clamp(iLevel, static_cast<int>(OSCLT_LOG_LEVEL_EXTENDED_DEBUG),
                                 static_cast<int>(OSCLT_LOG_LEVEL_ERROR));
    pDesc->LogLevel = osClt_SessionLogLevel(static_cast<OSCLT_eLogLevelType>(level));
    // A size of 0 asks for the default limit, not for an unlimited or empty log.
    pDesc->MaxLogfileSize = ullMaxSize != 0 ? ullMaxSize : kViDefaultLogSize;
    return 0;
}

// ---- command sessions ----

int Ctl_OpenCmdSession(CTLSessionStruct* pSession, OSCLT_sSessionHandleType* pHandle) {
    // A stalled appliance is answered for here, before any network call, so the caller goes
    // through neither the wait bound nor the retry pauses. The handle is untouched on this path
    // and there is nothing to close.
    if (Ctl_ApplianceStalled()) {
        trace("%l0 Unable to open command session, error: %s.", Ctl_ErrorNumToString(OSCLT_ERR_SERVER_OFFLINE));
        return OSCLT_ERR_SERVER_OFFLINE;
    }
    OSCMN_sAddressPortType address;
    std::memset(&address, 0, sizeof address);
    address.Address = counted(pSession->szServerAddress);
    address.PortNumber = pSession->uiServerCommandPort != 0 ? pSession->uiServerCommandPort : kViDefaultCommandPort;
    // make_unique value-initializes the options, so what bound_waits does not set keeps its
    // initial value instead of being indeterminate.
    const auto options = std::make_unique<OSCLT_sSessionOptionsType>();
    bound_waits(*options);
    // Only the session limit is waited out here, because the last argument is false; a lock
    // refusal ends the attempt at once. Each refusal is logged with its number, and the final
    // error once more after the loop.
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

// A failed close is logged and then dropped: the result is 0 either way, so it can't replace the
// status of the command that ran in the session.
int Ctl_CloseCmdSession(OSCLT_sSessionHandleType* pHandle) {
    if (osCltCmd_CloseCommandSession(pHandle) != 0) trace("%l0 Unable to close command session.");
    return 0;
}

// ---- server properties ----

namespace {

// Meant for properties that were fetched successfully, since it prints the fields without checking
// them. The casts to unsigned long long make each argument match %llu whatever the width of the
// field.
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
    // Cleared before anything can fail, so a failed or empty listing leaves a zeroed policy and
    // not the one of an earlier call.
    std::memset(&pSession->WritePolicy, 0, sizeof pSession->WritePolicy);
    // counted() keeps 255 characters. A longer key would be cut, and the exact match would then
    // look for a different store, so the call is refused instead.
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
    // Three outcomes: an error is logged and returned, a match copies its policy into the session,
    // and an empty listing returns 0 with the policy still zeroed. A return of 0 is therefore no
    // proof that the store exists.
    if (rc != 0)
        trace("%l0 Command error with server [%s]: %s.", pSession->szServerAddress, Ctl_ErrorNumToString(rc));
    else if (count > 0)
        pSession->WritePolicy = store->WritePolicy;
    return rc;
}

}  // namespace

// Fetches the server properties and the store's write policy in one command session, then the
// properties of the client library. The policy stays in pSession, where Ctl_OpenObject reads it to
// choose the bandwidth of a write, so this call belongs before the first open for writing. pProps
// is only worth reading when the result is 0.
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
        // Runs even when the properties request failed, because the policy is a separate command
        // and later writes depend on it.
        const int store_rc = read_store_policy(pSession, &handle);
        trace("Object store bandwidth mode '%s'",
              Ctl_GetBandwidthModeString(static_cast<int>(pSession->WritePolicy.WriteBandwidthMode)));
        trace("%l4 Ctl_CloseCmdSession [%s]", pSession->szServerAddress);
        Ctl_CloseCmdSession(&handle);
        // With two failures the properties error wins; the store error is returned only if the
        // properties were read.
        rc = props_rc != 0 ? props_rc : store_rc;
    } else {
        trace("%l0 Command session error with server [%s]: %s.", pSession->szServerAddress,
              Ctl_ErrorNumToString(open_rc));
        rc = open_rc;
    }
    // The client properties describe the local library and need no session, so they are read even
    // when the appliance could not be reached. A failure here is logged and leaves rc alone.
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
        // Clearing first removes the tail of a longer earlier version string. At most 255 bytes
        // are copied, so the NUL that ends the text comes from the clearing.
        std::memset(pSession->szClientSoftwareVersion, 0, sizeof pSession->szClientSoftwareVersion);
        std::memcpy(pSession->szClientSoftwareVersion, client->ClientSoftwareVersion.String,
                    strnlen(client->ClientSoftwareVersion.String, 255));
    }
    return rc;
}

// ---- objects ----

namespace {

// Tags, storage keys and the metadata document of one create or change, freed with the object.
struct ObjectRequest {
    OSCMN_sKeyType store;
    OSCMN_sKeyType object;
    OSCMN_sTagListType tags;
    OSCMN_sObjectMetaType meta;
    // Owned by this object and released with free(). meta.pMetaData points into the same memory,
    // so meta may be used only while the request lives.
    char* document = nullptr;

    // Builds everything the command needs before a session is opened, so no appliance session is
    // held during the formatting. The names go through counted() and are cut at 255 characters;
    // callers check the store name before they get here.
    ObjectRequest(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject, const char* cpTags,
                  bool bComplete, const char* cpMeta, std::size_t uMetaSize)
        : store(counted(cpStore)), object(counted(cpObject)) {
        std::memset(&tags, 0, sizeof tags);
        // Null or empty tags leave the list zeroed, which is an empty list and not an error.
        if (cpTags != nullptr && cpTags[0] != '\0') vi_format_taglist(&tags, cpTags, bComplete);
        // document has to be a NUL-terminated string after this call, because strlen() reads it
        // next to find the size. For a document of 100 characters MetaSize becomes 101.
        Ctl_CreateMetadata(pSession, cpMeta, uMetaSize, &document);
        // The terminating NUL travels with the document.
        meta.MetaSize = static_cast<std::uint32_t>(std::strlen(document) + 1);
        meta.pMetaData = reinterpret_cast<std::uint8_t*>(document);
    }
    ~ObjectRequest() { std::free(document); }
    // Two copies would hold the same document pointer and free it twice, so copying is ruled out.
    ObjectRequest(const ObjectRequest&) = delete;
    ObjectRequest& operator=(const ObjectRequest&) = delete;
};

// A name of 255 characters passes and one of 256 is refused, which matches what counted() can
// hold. strnlen() stops at 256, so a very long string is not scanned to its end. Null counts as
// short enough and becomes an empty name later.
bool store_name_too_long(const char* cpStore) { return cpStore != nullptr && strnlen(cpStore, 256) >= 256; }

// The command session of an object's create or change (both log a failed open the same way).
int open_object_session(CTLSessionStruct* pSession, OSCLT_sSessionHandleType* pHandle) {
    trace("Ctl_OpenCmdSession [%s]", pSession->szServerAddress);
    const int rc = Ctl_OpenCmdSession(pSession, pHandle);
    if (rc != 0)
        trace("%l0 CreateObject: Command session error with server [%s]: %s.", pSession->szServerAddress,
              Ctl_ErrorNumToString(rc));
    return rc;
}

void close_object_session(CTLSessionStruct* pSession, OSCLT_sSessionHandleType* pHandle) {
    trace("Ctl_CloseCmdSession [%s]", pSession->szServerAddress);
    Ctl_CloseCmdSession(pHandle);
}

}  // namespace

// Opens its own command session, sends one create and closes the session again on success and
// failure alike. The result is that of the create, since the close does not report errors.
int Ctl_CreateObject(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject, const char* cpTags,
                     const char* cpMeta, std::size_t uMetaSize) {
    if (store_name_too_long(cpStore)) return OSCLT_ERR_INTERNAL_ERROR;
    ObjectRequest request(pSession, cpStore, cpObject, cpTags, false, cpMeta, uMetaSize);
    OSCMN_sObjectStorageModeType mode;
    std::memset(&mode, 0, sizeof mode);
    mode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
    trace("Ctl_CreateObject with meta size [%d]", static_cast<int>(request.meta.MetaSize));
    OSCLT_sSessionHandleType handle{};
    if (const int open_rc = open_object_session(pSession, &handle); open_rc != 0) return open_rc;
    const int rc = osCltCmd_CreateObject(&handle, &request.store, &request.object, &mode, &request.tags, &request.meta);
    // An object that already exists gets a plain message without the %l0 mark of the other
    // failures. The code is still returned, so the caller decides whether a duplicate is a
    // problem.
    if (rc == OSCLT_ERR_DUPLICATE_OBJECT_KEY)
        trace("Object '%s' in store '%s' does already exist: %s.", request.object.String, request.store.String,
              Ctl_ErrorNumToString(rc));
    else if (rc != 0)
        trace("%l0 Creating object '%s' in store '%s' failed with error: %s.", request.object.String,
              request.store.String, Ctl_ErrorNumToString(rc));
    close_object_session(pSession, &handle);
    if (rc == 0) trace("Created object '%s' in store '%s'.", request.object.String, request.store.String);
    return rc;
}

// Takes the same path as Ctl_CreateObject but for an existing object, with the tags and the
// metadata document sent together. bComplete is passed on to the tag formatting, where a create
// passes false.
int Ctl_ModifyObjectMeta(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject, const char* cpTags,
                         bool bComplete, const char* cpMeta, std::size_t uMetaSize) {
    // Null pointers are swapped for empty strings because %s must not be given null. The line
    // comes before the length check, so a refused call is visible in the log too.
    trace("%l3 Ctl_ModifyObjectMeta: server [%s], store [%s], object [%s], tags [%s], %s", pSession->szServerAddress,
          cpStore != nullptr ? cpStore : "", cpObject != nullptr ? cpObject : "", cpTags != nullptr ? cpTags : "",
          bComplete ? "complete" : "incomplete");
    if (store_name_too_long(cpStore)) return OSCLT_ERR_INTERNAL_ERROR;
    ObjectRequest request(pSession, cpStore, cpObject, cpTags, bComplete, cpMeta, uMetaSize);
    trace("%l3 Ctl_ModifyObjectMeta with meta size %d, data [%s]", static_cast<int>(request.meta.MetaSize),
          request.document);
    OSCLT_sSessionHandleType handle{};
    if (const int open_rc = open_object_session(pSession, &handle); open_rc != 0) return open_rc;
    const int rc = osCltCmd_ModifyObjectMeta(&handle, &request.store, &request.object, &request.tags, &request.meta);
    if (rc != 0)
        trace("%l0 Modifying object '%s' in store '%s' failed with error: %s.", request.object.String,
              request.store.String, Ctl_ErrorNumToString(rc));
    else
        trace("Modified object '%s' in store '%s' with new meta/tags.", request.object.String, request.store.String);
    close_object_session(pSession, &handle);
    return rc;
}

// ---- data sessions ----

namespace {

const char* bandwidth_word(bool low) { return low ? "low" : "high"; }

// The store's write policy has the last word over the device's request.
bool reconcile_bandwidth(OSCMN_eWriteBandwidthModeType store_mode, bool low) {
    // Fetched once up front because the messages below name the store's mode next to the bandwidth
    // that was settled on.
    const char* store_text = Ctl_GetBandwidthModeString(static_cast<int>(store_mode));
    switch (store_mode) {
        case OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY:
            if (low) {
                low = false;
                trace("Object store bandwidth mode '%s' does not allow the required bandwidth 'low' switch to '%s'",
                      store_text, bandwidth_word(low));
            }
            break;
        case OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY:
            if (!low) {
                low = true;
                trace("Object store bandwidth mode '%s' does not allow the required bandwidth 'high' switch to '%s'",
                      store_text, bandwidth_word(low));
            }
            break;
        // In the two default modes the request is not consulted at all: low = true comes back as
        // false here, and low = false comes back as true in the next case.
        case OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH:
            low = false;
            trace("Use object store bandwidth default mode '%s'", bandwidth_word(low));
            break;
        case OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW:
            low = true;
            trace("Use object store bandwidth default mode '%s'", bandwidth_word(low));
            break;
        // A mode that no case names leaves the device's request as it was.
        default:
            break;
    }
    return low;
}

}  // namespace

// Opens a data session and positions it, so that after a 0 the handle is ready for Ctl_WriteData
// or Ctl_ReadData and ends with Ctl_CloseObject. If the open fails, there is no session. If only
// the seek fails, the error is returned while the session is still open, and the handle still has
// to be closed.
int Ctl_OpenObject(CTLSessionStruct* pSession, const char* cpStore, const char* cpObject, bool bWrite,
                   const char* cpJobReference, std::uint64_t ullOffset, OSCLT_sSessionHandleType* pHandle,
                   OSCMN_IdType* pJobId, OSCMN_sObjectType* pObject) {
    using ull = unsigned long long;
    if (store_name_too_long(cpStore)) return OSCLT_ERR_INTERNAL_ERROR;
    bool low = pSession->useLowBandwidthMode;
    const auto options = std::make_unique<OSCLT_sSessionOptionsType>();
    bound_waits(*options);
    // This is the policy that Ctl_GetServerProp stored in the session; it is not fetched again
    // here.
    const OSCMN_eWriteBandwidthModeType store_mode = pSession->WritePolicy.WriteBandwidthMode;
    const char* store_mode_text = Ctl_GetBandwidthModeString(static_cast<int>(store_mode));
    if (bWrite) {
        trace("Object store bandwidth mode '%s' - required bandwidth '%s'", store_mode_text, bandwidth_word(low));
        // The session's own low-only setting goes first and skips the store's policy. The
        // bandwidth must be settled before the open, because the compression and checksum options
        // derived from it are handed over with the open call.
        if (pSession->bLowBandwidthOnly) {
            low = true;
            trace("Object store bandwidth mode '%s' - the write goes at bandwidth 'low'", store_mode_text);
        } else {
            low = reconcile_bandwidth(store_mode, low);
        }
        // High bandwidth sends raw data over a fast link: compression and checksums only cost time.
        options->BodyPayloadCompressionDisabled = !low;
        options->PayloadChecksumsDisabled = !low;
        trace("%l* Ctl_OpenObject: Bandwidth mode '%s' -> set BodyPayloadCompressionDisabled/PayloadChecksumsDisabled=%d",
              bandwidth_word(low), low ? 0 : 1);
    }

    OSCMN_sAddressPortType address = vi_detail::data_port_address(pSession);
    const OSCMN_sStringType reference = counted(cpJobReference);
    const OSCMN_sKeyType store = counted(cpStore);
    const OSCMN_sKeyType object = counted(cpObject);
    const auto store_record = std::make_unique<OSCMN_sObjectStoreType>();
    const auto local_object = std::make_unique<OSCMN_sObjectType>();
    // The caller may pass null when it does not want the record. The open call and the size trace
    // below still need one, so a local record stands in.
    OSCMN_sObjectType* object_record = pObject != nullptr ? pObject : local_object.get();

    trace("%l4 Ctl_OpenObject: Open data session to [%s]", pSession->szServerAddress);
    // Here the lock limit is waited out as well as the session limit, since opening an object can
    // run into either of them.
    const int open_rc = vi_detail::retry_busy(
        [&] {
            return osCltData_OpenObjectDataSession(&pSession->sctSessionLog, options.get(), &address,
                                                   &pSession->sctCred, &store, &object, &reference, pHandle,
                                                   &pSession->sctServerProperties, store_record.get(), object_record,
                                                   pJobId);
        },
        [&](int error, int attempts) {
            trace("%l4 Unable to open data session to object '%s' in store '%s': %s (%d/%d)", object.String,
                  store.String, Ctl_ErrorNumToString(error), attempts, kViBusyAttempts);
        },
        true);
    if (open_rc != 0) {
        trace("%l0 Unable to open data session to object '%s' in store '%s', error : %s.", object.String, store.String,
              Ctl_ErrorNumToString(open_rc));
        return open_rc;
    }
    // An unexpected store state is only reported; the open has succeeded and the work goes on.
    if (store_record->ConfigState != OSCMN_CONFIG_STATE_CONFIGURED)
        trace("Warning: Store config state: (%d) %s", static_cast<int>(store_record->ConfigState),
              Ctl_ConfigStateToString(static_cast<int>(store_record->ConfigState)));
    trace("Object Key %s -> object.DataSize %llu", object.String, static_cast<ull>(object_record->DataSize));

    int rc = 0;
    if (bWrite) {
        // Buffer size and bandwidth flag both follow from low and have to be changed together, as
        // must the options set before the open.
        const std::uint32_t buffer = low ? kViLowBandwidthBuffer : kViHighBandwidthBuffer;
        trace("Object store bandwidth mode '%s' - required bandwidth '%s'", store_mode_text, bandwidth_word(low));
        trace("SeekToWriteBytes() for object '%s' in store '%s' with '%s' bandwidth and buffer size %llu.",
              object.String, store.String, bandwidth_word(low), static_cast<ull>(buffer));
        // The third argument is the one Ctl_RewriteObject uses to cut its target at the seek
        // offset, so a write session does not merely overlay existing data.
        rc = osCltData_SeekToWriteBytes(pHandle, ullOffset, true, low, buffer);
        if (rc != 0) {
            trace("%l0 Unable to seek to write bytes to object '%s' in store '%s', error : %s.", object.String,
                  store.String, Ctl_ErrorNumToString(rc));
            // The extra line puts the store's mode next to the bandwidth that was used, which are
            // the two values needed to explain this refusal.
            if (rc == OSCLT_ERR_INVALID_BANDWIDTH_MODE)
                trace("%l0 Got unexpected error '%s' with object store bandwidth mode '%s' <-> bandwidth mode '%s' !?!",
                      Ctl_ErrorNumToString(rc), store_mode_text, bandwidth_word(low));
        }
    } else {
        trace("SeekToReadBytes(%llu) for object '%s' in store '%s'.", static_cast<ull>(ullOffset), object.String,
              store.String);
        // Reads use the high-bandwidth buffer whatever low says; the bandwidth choice concerns
        // writes alone.
        rc = osCltData_SeekToReadBytes(pHandle, ullOffset, false, kViHighBandwidthBuffer);
        if (rc != 0)
            trace("%l0 Unable to seek to read bytes to object '%s' in store '%s', error : %s.", object.String,
                  store.String, Ctl_ErrorNumToString(rc));
    }
    return rc;
}

// The library's buffer type serves reads and writes and so holds a non-const pointer, hence the
// const_cast. A 0 means that the library took the bytes, not that they are stored: cached data may
// go out only at the close.
int Ctl_WriteData(OSCLT_sSessionHandleType* pHandle, const void* pBuffer, std::uint32_t uSize) {
    OSCMN_sBufferType buffer;
    buffer.BufferSize = uSize;
    buffer.pBufferLocation = static_cast<std::uint8_t*>(const_cast<void*>(pBuffer));
    const int rc = osCltData_WriteBytes(pHandle, &buffer);
    if (rc != 0)
        trace("%l0 Unable to write data of '%u' bytes in object,error : %s.", static_cast<unsigned>(uSize),
              Ctl_ErrorNumToString(rc));
    return rc;
}

// puSize carries the requested size in and the delivered size out. Asking for 1000 bytes with 300
// left can return OSCLT_ERR_PARTIAL_DATA with *puSize = 300, and a read past the end returns
// OSCLT_ERR_PAST_EXTENT with 0. Both codes are passed on, so the caller has to look at the size as
// well as the code. Any other error sets the size to 0.
int Ctl_ReadData(OSCLT_sSessionHandleType* pHandle, void* pBuffer, std::uint32_t* puSize) {
    // Kept aside because *puSize is overwritten before the messages below print the requested
    // size.
    const std::uint32_t asked = *puSize;
    trace("%l5 Ctl_ReadData: Read data '%llu' bytes from object", static_cast<unsigned long long>(asked));
    OSCMN_sBufferType buffer;
    buffer.BufferSize = asked;
    buffer.pBufferLocation = static_cast<std::uint8_t*>(pBuffer);
    const int rc = osCltData_ReadBytes(pHandle, &buffer);
    if (rc == 0) {
        *puSize = buffer.BufferSize;
    } else if (rc == OSCLT_ERR_PAST_EXTENT || rc == OSCLT_ERR_PARTIAL_DATA) {
        *puSize = rc == OSCLT_ERR_PAST_EXTENT ? 0 : buffer.BufferSize;
        trace("%l2 Note: Read data '%u' bytes from object, got: %s.", static_cast<unsigned>(asked),
              Ctl_ErrorNumToString(rc));
    } else {
        trace("%l0 Unable to read data '%u' bytes from object, error: %s.", static_cast<unsigned>(asked),
              Ctl_ErrorNumToString(rc));
        *puSize = 0;
    }
    return rc;
}

// The result covers the close call itself. How the data job ended, and the reason if it was
// cancelled, goes to the log only. For a stalled appliance no close is sent at all and the offline
// error comes back.
int Ctl_CloseObject(OSCLT_sSessionHandleType* pHandle) {
    if (Ctl_ApplianceStalled()) {
        trace("%l0 Unable to close data session, error: %s.", Ctl_ErrorNumToString(OSCLT_ERR_SERVER_OFFLINE));
        return OSCLT_ERR_SERVER_OFFLINE;
    }
    const auto job = std::make_unique<OSCMN_sObjectDataJobType>();
    const int rc = osCltData_CloseObjectDataSession(pHandle, job.get());
    if (rc != 0) {
        trace("%l0 Unable to close data session, error: %s.", Ctl_ErrorNumToString(rc));
        return rc;
    }
    trace("Ctl_CloseObject: (%d) %s.", static_cast<int>(job->JobStatus),
          Ctl_GetJobStatusString(static_cast<int>(job->JobStatus)));
    if (job->JobStatus == OSCMN_JOB_STATUS_CANCELLED)
        trace("Ctl_CloseObject: JobCancellationReason: (%d) %s.", static_cast<int>(job->JobCancellationReason),
              Ctl_JobReasonToString(static_cast<int>(job->JobCancellationReason)));
    return 0;
}

namespace {

// A data session of its own on an object of the store, for a copy between two objects;
// the object's record comes back.
int open_copy_session(CTLSessionStruct* pSession, const OSCMN_sKeyType& store, const OSCMN_sKeyType& object,
                      const OSCMN_sStringType& reference, const OSCLT_sSessionOptionsType* options,
                      OSCLT_sSessionHandleType* handle, OSCMN_sObjectType* object_record) {
    OSCMN_sAddressPortType address = vi_detail::data_port_address(pSession);
    const auto store_record = std::make_unique<OSCMN_sObjectStoreType>();
    // The open call fills in a job id, but a copy has no use for it and lets it go with the
    // function.
    OSCMN_IdType job_id = 0;
    const int rc = vi_detail::retry_busy(
        [&] {
            return osCltData_OpenObjectDataSession(&pSession->sctSessionLog, options, &address, &pSession->sctCred,
                                                   &store, &object, &reference, handle,
                                                   &pSession->sctServerProperties, store_record.get(), object_record,
                                                   &job_id);
        },
        [&](int error, int attempts) {
            trace("%l4 Unable to open data session to object '%s' in store '%s': %s (%d/%d)", object.String,
                  store.String, Ctl_ErrorNumToString(error), attempts, kViBusyAttempts);
        },
        true);
    if (rc != 0)
        trace("%l0 Unable to open data session to object '%s' in store '%s', error : %s.", object.String, store.String,
              Ctl_ErrorNumToString(rc));
    return rc;
}

// Closes a copy's data session: the close sends what is still cached, and its job tells
// whether all of it landed. rc is the copy's status so far; the status after the close.
int close_copy_session(OSCLT_sSessionHandleType* handle, int rc, const char* what) {
    const auto job = std::make_unique<OSCMN_sObjectDataJobType>();
    const int close_rc = osCltData_CloseObjectDataSession(handle, job.get());
    // The first error is the one worth keeping: a failed close replaces only a status of 0.
    if (close_rc != 0) {
        trace("%l0 Unable to close data session, error: %s.", Ctl_ErrorNumToString(close_rc));
        if (rc == 0) rc = close_rc;
    } else if (rc == 0 && job->JobStatus != OSCMN_JOB_STATUS_COMPLETED) {
        trace("%l0 %s: data job ended (%d) %s.", what, static_cast<int>(job->JobStatus),
              Ctl_GetJobStatusString(static_cast<int>(job->JobStatus)));
        // Turns a copy that looked good into a failure. With rc 0 and a cancelled job the result
        // is OSCLT_ERR_INTERNAL_ERROR, while an earlier OSCLT_ERR_PAST_EXTENT would be kept as it
        // is.
        rc = OSCLT_ERR_INTERNAL_ERROR;
    }
    return rc;
}

}  // namespace

// Has the appliance fill cpTo from the first ullSize bytes of cpFrom, so the data does not pass
// through this process. The session is opened on the target, and the source is attached to it as
// parent. Both objects must be in the same store.
int Ctl_CloneObject(CTLSessionStruct* pSession, const char* cpStore, const char* cpFrom, const char* cpTo,
                    std::uint64_t ullSize) {
    using ull = unsigned long long;
    if (store_name_too_long(cpStore)) return OSCLT_ERR_INTERNAL_ERROR;
    const auto options = std::make_unique<OSCLT_sSessionOptionsType>();
    const OSCMN_sStringType reference = counted(cpFrom);
    const OSCMN_sKeyType store = counted(cpStore);
    const OSCMN_sKeyType from = counted(cpFrom);
    const OSCMN_sKeyType to = counted(cpTo);
    const auto object_record = std::make_unique<OSCMN_sObjectType>();
    OSCLT_sSessionHandleType handle{};
    trace("Ctl_CloneObject: clone %llu bytes of object '%s' over object '%s' in store '%s'", static_cast<ull>(ullSize),
          from.String, to.String, store.String);
    int rc = open_copy_session(pSession, store, to, reference, options.get(), &handle, object_record.get());
    // No session exists at this point, so there is nothing to close; from here on each path ends
    // in close_copy_session.
    if (rc != 0) return rc;
    const auto parent = std::make_unique<OSCMN_sObjectType>();
    rc = osCltData_OpenParent(&handle, &from, parent.get());
    // Checked before the seek touches the target: a source of 4096 bytes can't supply a clone of
    // 8192 and ends as OSCLT_ERR_PAST_EXTENT.
    if (rc == 0 && parent->DataSize < ullSize) rc = OSCLT_ERR_PAST_EXTENT;
    if (rc == 0) rc = osCltData_SeekToCloneExtents(&handle, 0, true, 1);
    // A size of 0 has no extent to clone; the seek alone is then the whole operation.
    if (rc == 0 && ullSize > 0) {
        OSCMN_sObjectKeyExtentType extent;
        std::memset(&extent, 0, sizeof extent);
        // One extent from offset 0 describes the complete range, so a single call is enough and no
        // loop is needed.
        extent.ObjectKey = from;
        extent.ObjectExtent.Offset = 0;
        extent.ObjectExtent.Size = ullSize;
        OSCMN_sObjectKeyExtentType bad;
        std::memset(&bad, 0, sizeof bad);
        std::uint64_t cloned = 0;
        rc = osCltData_CloneExtent(&handle, &extent, &cloned, &bad);
    }
    if (rc != 0)
        trace("%l0 Unable to clone object '%s' over object '%s' in store '%s', error : %s.", from.String, to.String,
              store.String, Ctl_ErrorNumToString(rc));
    return close_copy_session(&handle, rc, "Ctl_CloneObject");
}

// Unlike Ctl_CloneObject, this reads the bytes into the process and writes them out again, with
// one session on the source and another on the target. The order protects the target: it is opened
// and cut only after the source has been opened, found long enough and positioned for reading.
int Ctl_RewriteObject(CTLSessionStruct* pSession, const char* cpStore, const char* cpFrom, const char* cpTo,
                      std::uint64_t ullSize) {
    using ull = unsigned long long;
    if (store_name_too_long(cpStore)) return OSCLT_ERR_INTERNAL_ERROR;
    const OSCMN_sStringType reference = counted(cpFrom);
    const OSCMN_sKeyType store = counted(cpStore);
    const OSCMN_sKeyType from = counted(cpFrom);
    const OSCMN_sKeyType to = counted(cpTo);
    const auto read_options = std::make_unique<OSCLT_sSessionOptionsType>();
    const auto write_options = std::make_unique<OSCLT_sSessionOptionsType>();
    bound_waits(*read_options);
    bound_waits(*write_options);
    const auto from_record = std::make_unique<OSCMN_sObjectType>();
    const auto to_record = std::make_unique<OSCMN_sObjectType>();
    OSCLT_sSessionHandleType reader{}, writer{};
    trace("Ctl_RewriteObject: rewrite %llu bytes of object '%s' over object '%s' in store '%s' at low bandwidth",
          static_cast<ull>(ullSize), from.String, to.String, store.String);
    int rc = open_copy_session(pSession, store, from, reference, read_options.get(), &reader, from_record.get());
    if (rc != 0) return rc;
    if (from_record->DataSize < ullSize) rc = OSCLT_ERR_PAST_EXTENT;
    if (rc == 0) rc = osCltData_SeekToReadBytes(&reader, 0, false, kViHighBandwidthBuffer);
    // Records that the writer session was opened, which rc can no longer tell once a later step
    // has failed. Without it, the end would close a session that never existed or leave one open.
    bool writing = false;
    if (rc == 0) {
        rc = open_copy_session(pSession, store, to, reference, write_options.get(), &writer, to_record.get());
        writing = rc == 0;
    }
    // Cut to nothing first: every byte the object keeps is one this rewrite wrote.
    if (rc == 0) rc = osCltData_SeekToWriteBytes(&writer, 0, true, true, kViLowBandwidthBuffer);
    // No larger than the job needs, and empty after an error, when the loop does not run. For
    // ullSize 0 the loop is skipped too and the target stays cut to nothing.
    std::vector<std::uint8_t> bytes(rc == 0 ? std::min<std::uint64_t>(ullSize, kViHighBandwidthBuffer) : 0);
    for (std::uint64_t done = 0; rc == 0 && done < ullSize;) {
        OSCMN_sBufferType buffer;
        // The last round asks only for the remainder. If the buffer held 4 MiB, a job of 10 MiB
        // would ask for 4, 4 and 2 MiB. The result never exceeds the buffer's length.
        buffer.BufferSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes.size(), ullSize - done));
        buffer.pBufferLocation = bytes.data();
        rc = osCltData_ReadBytes(&reader, &buffer);
        // A short read that delivered something is progress: the bytes are written and the next
        // round asks for the rest. A partial read with no bytes keeps its error and ends the loop.
        if (rc == OSCLT_ERR_PARTIAL_DATA && buffer.BufferSize > 0) rc = 0;
        // A successful read of 0 bytes would leave done unchanged and repeat forever, so it is
        // treated as the end of the source.
        if (rc == 0 && buffer.BufferSize == 0) rc = OSCLT_ERR_PAST_EXTENT;
        // The read has put the delivered length into buffer.BufferSize, so the same struct writes
        // exactly those bytes, and done advances by that number.
        if (rc == 0) rc = osCltData_WriteBytes(&writer, &buffer);
        done += buffer.BufferSize;
    }
    if (rc != 0)
        trace("%l0 Unable to rewrite object '%s' over object '%s' in store '%s', error : %s.", from.String, to.String,
              store.String, Ctl_ErrorNumToString(rc));
    // The writer's close decides the result, because its job tells whether the cached bytes
    // arrived; it can turn a 0 into an error.
    if (writing) rc = close_copy_session(&writer, rc, "Ctl_RewriteObject");
    const auto job = std::make_unique<OSCMN_sObjectDataJobType>();
    // Failing to close the reader costs nothing that was copied, so it is logged and does not
    // change rc. The reader is closed on every path after its open succeeded.
    if (const int r = osCltData_CloseObjectDataSession(&reader, job.get()); r != 0)
        trace("%l1 Unable to close data session, error: %s.", Ctl_ErrorNumToString(r));
    return rc;
}
