// Copy jobs, the two counts and client permissions: operations that do not span a team.
// They serve only a session opened outside teaming mode, whose one appliance is the
// initial member; a teamed session (bootstrap included) refuses them.
#include <algorithm>
#include <initializer_list>

#include "teaming_private.hpp"
#include "vederivi/osclt_dump.h"

namespace {
constexpr const char* kSrc = "initial_member_ops.cpp";
using namespace osclt_team;

// Logged in place of a password or its hash. The text is the same six characters every time, so it
// does not reflect the length of what it replaces either.
constexpr const char* kMask = "******";

// Lower-case spelling for the flags a caller passes in. log_list_end writes its own capitalised
// Yes and No, so using one for the other would change the log text.
const char* yes_no(bool b) { return b ? "yes" : "no"; }

// One accepted call: the session's log, the initial member's transport and the request
// credentials carrying the hashed password of that member's login.
struct Initial {
    // Set by the operation itself and already checked for null there, because the log pointer
    // beside it is taken from the same context.
    OSCLTTEAM_sClientTeamingCmdContextType* ctx;
    // Points at the LogContext inside ctx rather than at a copy, so it must not outlive the
    // context.
    const OSCLTTBL_sLogContextType* log;
    // Stays null until admit has accepted the call. Operations therefore read it only after admit
    // has returned success.
    OSCLTTRN_sClientTransportCmdContextType* transport = nullptr;
    // Starts zeroed and is filled by the last step of admit. It is held by value so that its
    // address stays valid for the whole operation, including the request sent from inside a
    // lambda.
    OSCMNI_sCredentialsSecureModeType credentials{};
};

// The steps every operation of the family takes before its request: pointers (checked
// before the mode), the refusal in teaming mode, the entry lines, the cleared statuses.
std::int32_t admit(Initial& in, const char* name, std::initializer_list<const void*> required,
                   const OSCMN_sCredentialsType* pClientCredentials) {
    const OSCLTTBL_sLogContextType* log = in.log;
    // The whole list is tested before anything in it is dereferenced, which is why each operation
    // has to name every pointer it will later read or write. Any object pointer converts to const
    // void*, so credentials, keys, filters and outputs fit in one list. The error does not tell
    // which entry was null.
    for (const void* p : required)
        if (p == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    // Because the pointers come first, a null argument on a teamed session yields the internal
    // error and not this one. Both refusals return before the statuses are cleared, so a refused
    // call leaves those of the preceding call in place.
    if (in.ctx->TeamingMode) {
        TEAM_LOG_ERROR(log, "%s does not support teaming mode.", name);
        return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_MODE);
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s.", name);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pClientCredentials:");
    // Reads through pClientCredentials, which is allowed only because each operation also puts
    // that pointer in its required list.
    LOG_CREDENTIALS_TYPE_DEBUG(log, pClientCredentials);
    // Clears the slots of all kMembers members, not just that of the initial member, so no status
    // from an earlier call can be mistaken for a result of this one.
    std::memset(in.ctx->pSpawnerJoinerTransportErrors, 0, sizeof(std::int32_t) * kMembers);
    // The slot is picked by InitialTeamMemberIndex and is not assumed to be 0. The transport is
    // borrowed from the context, which must hold an open one in that slot, since the later steps
    // work through this pointer.
    in.transport = in.ctx->pClientTransportCmdContexts[in.ctx->InitialTeamMemberIndex];
    // Has to come after the transport is chosen, because the credentials are built for that
    // transport's login. From here on the requests send in.credentials and not the caller's
    // structure.
    member_credentials(pClientCredentials, in.transport, &in.credentials);
    return OSCLT_ERR_SUCCESS;
}

// Common exit for a request that was made and failed: one readable error line, then the unchanged
// code as the return value. The line is passed as an argument to "%s", so a percent sign in it
// would not be read as a format.
std::int32_t failed(const Initial& in, const char* line, std::int32_t rc) {
    TEAM_LOG_ERROR(in.log, "%s", line);
    return TEAM_FAIL(in.log, rc);
}

// Writes the label and the key as two separate entries. The key is handed on for reading, so it
// must already have passed admit's null check.
void log_key(const OSCLTTBL_sLogContextType* log, const char* name, const OSCMN_sKeyType* key) {
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "%s:", name);
    LOG_KEY_TYPE_DEBUG(log, key);
}

// A list call's handle: a continuation must carry its check value, nothing is asked
// otherwise; the caller's handle changes only once the request succeeded.
template <class Send>
std::int32_t with_handle(const Initial& in, OSCMN_sListHandleType* pListHandle, const char* failure, Send send) {
    // Every step below works on this copy. Whichever step fails, the caller still holds exactly
    // the handle it passed in.
    OSCMN_sListHandleType copy = *pListHandle;
    std::int32_t rc;
    // A blank handle starts a new listing and has no check value to verify, so it goes straight to
    // the request. For a listing in two parts, the first call comes in blank and skips this block,
    // and the second brings back the handle stored by the first and is checked here.
    if (!osCltRelOps_IsBlankListHandle(&copy, true)) {
        rc = osCltTeamCmdPrv_CheckListHandleMagic(in.log, &copy);
        // A handle that fails the check ends the call before send runs, so the appliance never
        // sees it. The caller gets the code of the check itself.
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(in.log, "osCltTeamCmdPrv_CheckListHandleMagic returned error %d.", rc);
            return TEAM_FAIL(in.log, rc);
        }
    }
    // The lambda receives the address of the copy and must pass that on to the transport call.
    // Passing pListHandle instead would let a failed request alter the caller's handle.
    rc = send(&copy);
    if (rc != OSCLT_ERR_SUCCESS) return failed(in, failure, rc);
    // The check value is renewed after the request, because the next call verifies the handle in
    // the state the request left it. Renewing it earlier would not cover what the request wrote.
    rc = osCltTeamCmdPrv_UpdateListHandleMagic(in.log, &copy);
    // A failure here is reported although the request itself succeeded. The caller's array and
    // count may then already be filled, but the handle has not moved on.
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(in.log, "osCltTeamCmdPrv_UpdateListHandleMagic returned error %d.", rc);
        return TEAM_FAIL(in.log, rc);
    }
    *pListHandle = copy;
    return OSCLT_ERR_SUCCESS;
}

// Called once with_handle has succeeded, so the handle it logs is the updated one, the same that
// the caller must pass in to continue.
void log_list_end(const OSCLTTBL_sLogContextType* log, bool partial, const OSCMN_sListHandleType* handle) {
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "partial data: %s", partial ? "Yes" : "No");
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "ListHandle");
    LOG_LIST_HANDLE_TYPE_DEBUG(log, handle);
}

// The three counts and the two copy-job counts share one shape.
template <class Filter, class Send>
std::int32_t count_call(OSCLTTEAM_sClientTeamingCmdContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                        const char* name, const OSCMN_sKeyType* pKey, const Filter* pFilter, std::uint64_t* pCount,
                        const char* failure, const char* done, Send send) {
    // The log context sits inside ctx, so without a context there is nowhere to log and the code
    // is returned silently. Every operation in the family starts with this same test.
    if (ctx == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Only the first two fields are given; transport and credentials take their defaults and wait
    // for admit.
    Initial in{ctx, &ctx->LogContext};
    // The filter's type is a template parameter, but here it only matters as an address. A caller
    // that wants no filtering must still pass a filter object, because null is refused.
    std::int32_t rc = admit(in, name, {pClientCredentials, pKey, pFilter, pCount}, pClientCredentials);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // The label is fixed, so the origin and destination copy-job counts also log their key as
    // pObjectStoreKey, whatever the parameter is called in the public function.
    log_key(in.log, "pObjectStoreKey", pKey);
    *pCount = 0;
    // The lambda does not hand the count back; it writes through the pointer it captured. That
    // must be the same pointer as pCount, or the value zeroed above and logged below would not be
    // the one the request filled.
    rc = send(in);
    if (rc != OSCLT_ERR_SUCCESS) return failed(in, failure, rc);
    // Here `done` is itself the format string, so each caller must supply text with exactly one
    // %lu, which the cast matches. "NumObjects: %lu" with a count of 42 logs "NumObjects: 42".
    TEAM_LOG_AT(in.log, OSCLT_LOG_LEVEL_DEBUG, done, static_cast<unsigned long>(*pCount));
    return OSCLT_ERR_SUCCESS;
}
}  // namespace

// Asks the origin appliance, reached through the initial member's transport, to copy an object
// extent to another appliance. Two sets of credentials are involved: in.credentials for this
// session, and `destination`, assembled here from the caller's internal credentials and, where the
// session uses hashed passwords, a hash. The job id is the only output.
std::int32_t osCltTeamCmd_QueueObjectCopyJob(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pOriginObjectStoreKey, const OSCMN_sKeyType* pOriginObjectKey,
    const OSCMN_sExtentType* pOriginObjectExtent, const OSCMN_sAddressType* pDestinationServerAddress,
    std::uint16_t destinationServerCommandPort, std::uint16_t destinationServerDataPort,
    const OSCLT_sCredentialsInternalType* pDestinationCredentialsInternal,
    const OSCMN_sKeyType* pDestinationObjectStoreKey, const OSCMN_sKeyType* pDestinationObjectKey,
    std::uint64_t destinationObjectOffset, const OSCMN_sStringType* pJobReference, OSCMN_IdType* pObjectCopyJobId) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Initial in{pTeamingCmdContext, &pTeamingCmdContext->LogContext};
    const OSCLTTBL_sLogContextType* log = in.log;
    // Ports and the destination offset are plain values and get no check at this level, so zero is
    // passed on as given. The job reference must be a real object even if its string is empty.
    std::int32_t rc = admit(in, "osCltTeamCmd_QueueObjectCopyJob",
                            {pClientCredentials, pOriginObjectStoreKey, pOriginObjectKey, pOriginObjectExtent,
                             pDestinationServerAddress, pDestinationCredentialsInternal, pDestinationObjectStoreKey,
                             pDestinationObjectKey, pJobReference, pObjectCopyJobId},
                            pClientCredentials);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    log_key(log, "pOriginObjectStoreKey", pOriginObjectStoreKey);
    log_key(log, "pOriginObjectKey", pOriginObjectKey);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pOriginObjectExtent.Offset: %lu, pOriginObjectExtent.Size: %lu",
                static_cast<unsigned long>(pOriginObjectExtent->Offset),
                static_cast<unsigned long>(pOriginObjectExtent->Size));
    // The precision limits the output to the stated size, so the address needs no terminating
    // zero, and the cap keeps an oversized StringSize from reading beyond the maximum string
    // length. A size of 9 prints at most 9 characters.
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pDestinationServerAddress: %.*s",
                static_cast<int>(std::min<std::uint32_t>(pDestinationServerAddress->StringSize, OSCMN_MAX_STRING_SIZE)),
                pDestinationServerAddress->String);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "destinationServerCommandPort: %u", destinationServerCommandPort);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "destinationServerDataPort: %u", destinationServerDataPort);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pDestinationCredentials:");
    LOG_CREDENTIALS_INTERNAL_TYPE_DEBUG(log, pDestinationCredentialsInternal);
    log_key(log, "pDestinationObjectStoreKey", pDestinationObjectStoreKey);
    log_key(log, "pDestinationObjectKey", pDestinationObjectKey);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "destinationObjectOffset: %lu",
                static_cast<unsigned long>(destinationObjectOffset));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pJobReference:");
    LOG_STRING_TYPE_DEBUG(log, pJobReference);
    *pObjectCopyJobId = 0;

    // Zeroing first gives the hashed password a size of 0. That is what the request carries unless
    // one of the two branches below fills it, for instance on a session with protocol version 10.
    OSCMNI_sCredentialsSecureModeType destination;
    std::memset(&destination, 0, sizeof destination);
    // Only this part of the internal credentials is taken over as it is. PasswordClearTextString
    // is not copied into `destination`; it serves solely as input to the hash.
    destination.ClientCredentials = pDestinationCredentialsInternal->ClientCredentials;
    // A reference into the transport, not a copy. Its size shows whether this session logged in
    // with a hashed password: 0 means it did not, and then no hash is made for the destination
    // either.
    const OSCMN_sStringType& own = in.transport->clientCredentialsSecureMode.PasswordSecureModeHashed;
    // The destination appliance checks the password in the form the origin session logged in with.
    if (in.transport->ProtocolVersion > 10 && own.StringSize != 0) {
        // The size of the clear text decides where the hash comes from. On protocol 11 with a
        // session hash present, a size of 8 leads to a new hash of those 8 characters, while a
        // size of 0 means that no separate destination password was given and the session's own
        // hash is used.
        if (pDestinationCredentialsInternal->PasswordClearTextStringSize != 0) {
            // The hash is computed with the secure session data of this session's transport, the
            // same session whose hash the other branch reuses. Size and characters are two
            // separate outputs, and both belong to the same string in `destination`.
            rc = osCltCrypt_HashPasswordStringSecureMode(
                log, &in.transport->secureSessionAncilliaries, pDestinationCredentialsInternal->PasswordClearTextStringSize,
                pDestinationCredentialsInternal->PasswordClearTextString,
                &destination.PasswordSecureModeHashed.StringSize, destination.PasswordSecureModeHashed.String);
            // Without the hash the request cannot carry the destination password in the required
            // form, so the call ends here and no job is queued. The caller's job id keeps the 0
            // set earlier.
            if (rc != OSCLT_ERR_SUCCESS)
                return failed(in, "Failed to create a destination credentials Secure Mode hashed password.", rc);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Secure Mode Destination Client Credentials generated.");
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "DestinationClientCredentialsPasswordSecureModeHashed: %s", kMask);
        } else {
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                        "Using this Command Session's Secure Mode Client Credentials Password in Destination "
                        "Credentials: %s",
                        kMask);
            // Takes the session's hash as a whole, size and characters together, so nothing is
            // hashed again. The destination is thus given the same password that this session
            // used.
            destination.PasswordSecureModeHashed = own;
        }
    }
    // The first credentials are those of the session on the origin, while `destination` travels as
    // part of the job's description next to the address and ports. Swapping the two would present
    // each password to the wrong appliance.
    rc = osCltTrnCmd_QueueObjectCopyJob(in.transport, &in.credentials, pOriginObjectStoreKey, pOriginObjectKey,
                                        pOriginObjectExtent, pDestinationServerAddress, destinationServerCommandPort,
                                        destinationServerDataPort, &destination, pDestinationObjectStoreKey,
                                        pDestinationObjectKey, destinationObjectOffset, pJobReference, pObjectCopyJobId);
    // The hashed password lives on the stack only for this request.
    std::memset(&destination, 0, sizeof destination);
    // The status is looked at only after the memset, so a failed request and a successful one both
    // go through it. Returning on the error first would skip it.
    if (rc != OSCLT_ERR_SUCCESS) return failed(in, "Failed to queue object copy job.", rc);
    // The id is read only on success, since after a failure it does not stand for a queued job.
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "ObjectCopyJobId: %lu", static_cast<unsigned long>(*pObjectCopyJobId));
    return OSCLT_ERR_SUCCESS;
}

// Cancels a copy job as seen from the receiving side: the job is named by the destination object
// store and the id the job has there. For a job known by its origin store, the function below is
// the counterpart.
std::int32_t osCltTeamCmd_CancelDestinationObjectCopyJob(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                         const OSCMN_sCredentialsType* pClientCredentials,
                                                         const OSCMN_sKeyType* pDestinationObjectStoreKey,
                                                         OSCMN_IdType destinationObjectCopyJobId) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Initial in{pTeamingCmdContext, &pTeamingCmdContext->LogContext};
    // Only pointers can be refused here. The job id is passed by value and goes to the appliance
    // unexamined, so an unknown id shows up as an error of the request.
    std::int32_t rc = admit(in, "osCltTeamCmd_CancelDestinationObjectCopyJob",
                            {pClientCredentials, pDestinationObjectStoreKey}, pClientCredentials);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    log_key(in.log, "pDestinationObjectStoreKey", pDestinationObjectStoreKey);
    TEAM_LOG_AT(in.log, OSCLT_LOG_LEVEL_DEBUG, "destinationObjectCopyJobId: %lu",
                static_cast<unsigned long>(destinationObjectCopyJobId));
    rc = osCltTrnCmd_CancelDestinationObjectCopyJob(in.transport, &in.credentials, pDestinationObjectStoreKey,
                                                    destinationObjectCopyJobId);
    // Success is returned without a further log line; any other code passes through failed, which
    // logs it and returns it unchanged. The other operations without outputs end in the same way.
    return rc == OSCLT_ERR_SUCCESS ? rc : failed(in, "Failed to cancel destination object copy job.", rc);
}

// Origin-side counterpart of the cancel above. It sends a different request, so an origin store
// key and job id must not be given to the destination variant, or the other way round.
std::int32_t osCltTeamCmd_CancelOriginObjectCopyJob(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                    const OSCMN_sCredentialsType* pClientCredentials,
                                                    const OSCMN_sKeyType* pOriginObjectStoreKey,
                                                    OSCMN_IdType originObjectCopyJobId) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Initial in{pTeamingCmdContext, &pTeamingCmdContext->LogContext};
    // The key has to be in this list because log_key reads it directly afterwards.
    std::int32_t rc =
        admit(in, "osCltTeamCmd_CancelOriginObjectCopyJob", {pClientCredentials, pOriginObjectStoreKey}, pClientCredentials);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    log_key(in.log, "pOriginObjectStoreKey", pOriginObjectStoreKey);
    TEAM_LOG_AT(in.log, OSCLT_LOG_LEVEL_DEBUG, "originObjectCopyJobId: %lu",
                static_cast<unsigned long>(originObjectCopyJobId));
    rc = osCltTrnCmd_CancelOriginObjectCopyJob(in.transport, &in.credentials, pOriginObjectStoreKey,
                                               originObjectCopyJobId);
    return rc == OSCLT_ERR_SUCCESS ? rc : failed(in, "Failed to cancel origin object copy job.", rc);
}

// Counts the jobs arriving in one destination store that match the filter. Everything apart from
// the request is done by count_call, including the null check of the context, so this wrapper must
// not touch pTeamingCmdContext itself.
std::int32_t osCltTeamCmd_ListDestinationObjectCopyJobsCount(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pDestinationObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pObjectCopyJobListFilter, std::uint64_t* pNumObjectCopyJobs) {
    // The lambda captures the parameters by reference. That holds because count_call runs it
    // before returning and does not keep it.
    return count_call(pTeamingCmdContext, pClientCredentials, "osCltTeamCmd_ListDestinationObjectCopyJobsCount",
                      pDestinationObjectStoreKey, pObjectCopyJobListFilter, pNumObjectCopyJobs,
                      "Failed to get destination copy jobs count.", "NumDestinationObjectCopyJobs: %lu",
                      [&](Initial& in) {
                          // The transport and credentials come from the Initial that count_call
                          // owns and passes in, which admit has filled by the time this runs. They
                          // could not be captured, since they do not exist yet where the lambda is
                          // written.
                          return osCltTrnCmd_ListDestinationObjectCopyJobsCount(
                              in.transport, &in.credentials, pDestinationObjectStoreKey, pObjectCopyJobListFilter,
                              pNumObjectCopyJobs);
                      });
}

// The same count for jobs leaving an origin store. It shares the filter type with the destination
// variant but uses its own request and its own log texts, so a log shows which side was asked.
std::int32_t osCltTeamCmd_ListOriginObjectCopyJobsCount(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pOriginObjectStoreKey, const OSCMN_sObjectCopyJobListFilterType* pObjectCopyJobListFilter,
    std::uint64_t* pNumObjectCopyJobs) {
    return count_call(pTeamingCmdContext, pClientCredentials, "osCltTeamCmd_ListOriginObjectCopyJobsCount",
                      pOriginObjectStoreKey, pObjectCopyJobListFilter, pNumObjectCopyJobs,
                      "Failed to get origin copy jobs count.", "NumOriginObjectCopyJobs: %lu", [&](Initial& in) {
                          return osCltTrnCmd_ListOriginObjectCopyJobsCount(in.transport, &in.credentials,
                                                                           pOriginObjectStoreKey,
                                                                           pObjectCopyJobListFilter, pNumObjectCopyJobs);
                      });
}

// Uses a different filter type from the copy-job counts. The compiler deduces it in count_call,
// which is why that function needs no variant for data jobs.
std::int32_t osCltTeamCmd_ListObjectDataJobsCount(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                  const OSCMN_sCredentialsType* pClientCredentials,
                                                  const OSCMN_sKeyType* pObjectStoreKey,
                                                  const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter,
                                                  std::uint64_t* pNumObjectDataJobs) {
    return count_call(pTeamingCmdContext, pClientCredentials, "osCltTeamCmd_ListObjectDataJobsCount", pObjectStoreKey,
                      pObjectDataJobListFilter, pNumObjectDataJobs, "Failed to get data jobs count.",
                      "NumObjectDataJobs: %lu", [&](Initial& in) {
                          return osCltTrnCmd_ListObjectDataJobsCount(in.transport, &in.credentials, pObjectStoreKey,
                                                                     pObjectDataJobListFilter, pNumObjectDataJobs);
                      });
}

// Counts the objects of one store that match the filter. As with the other counts, *pNumObjects is
// set to 0 once the call is admitted, and a call refused before that leaves the caller's value
// alone.
std::int32_t osCltTeamCmd_ListObjectsCount(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                           const OSCMN_sCredentialsType* pClientCredentials,
                                           const OSCMN_sKeyType* pObjectStoreKey,
                                           const OSCMN_sObjectListFilterType* pObjectListFilter,
                                           std::uint64_t* pNumObjects) {
    return count_call(pTeamingCmdContext, pClientCredentials, "osCltTeamCmd_ListObjectsCount", pObjectStoreKey,
                      pObjectListFilter, pNumObjects, "Failed to get objects count.", "NumObjects: %lu",
                      [&](Initial& in) {
                          return osCltTrnCmd_ListObjectsCount(in.transport, &in.credentials, pObjectStoreKey,
                                                              pObjectListFilter, pNumObjects);
                      });
}

// Returns one batch of destination copy jobs per call. To read a longer list, the caller repeats
// the call with the handle it got back, starting from a blank one, and *pPartialData reports
// whether the data was partial. Key, filter and order are passed again on each call, as nothing
// about them is kept here.
std::int32_t osCltTeamCmd_ListDestinationObjectCopyJobs(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pDestinationObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pObjectCopyJobListFilter, bool increasingOrder,
    std::uint32_t objectCopyJobArraySize, OSCMN_sObjectCopyJobType* pObjectCopyJobArray,
    OSCMN_sListHandleType* pListHandle, bool* pPartialData, std::uint32_t* pNumObjectCopyJobsReturned) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Initial in{pTeamingCmdContext, &pTeamingCmdContext->LogContext};
    const OSCLTTBL_sLogContextType* log = in.log;
    // The array pointer is required even when objectCopyJobArraySize is 0, so a caller cannot pass
    // null just because it wants no elements.
    std::int32_t rc = admit(in, "osCltTeamCmd_ListDestinationObjectCopyJobs",
                            {pClientCredentials, pDestinationObjectStoreKey, pObjectCopyJobListFilter,
                             pObjectCopyJobArray, pListHandle, pPartialData, pNumObjectCopyJobsReturned},
                            pClientCredentials);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    log_key(log, "pDestinationObjectStoreKey", pDestinationObjectStoreKey);
    LOG_OBJECT_COPY_JOB_LIST_FILTER_TYPE_DEBUG(log, pObjectCopyJobListFilter);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Increasing order : %s.", yes_no(increasingOrder));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Destination object copy job array size : %u.", objectCopyJobArraySize);
    // Clears the whole array the caller announced, so the size must not exceed what was really
    // allocated: a size of 3 writes 3 full elements. This comes before the handle check, so a
    // rejected handle also leaves an emptied array and a count of 0.
    std::memset(static_cast<void*>(pObjectCopyJobArray), 0, sizeof(*pObjectCopyJobArray) * objectCopyJobArraySize);
    *pNumObjectCopyJobsReturned = 0;
    // The lambda passes on `h`, the working copy, and not pListHandle. All other outputs go
    // straight to the caller's memory and are therefore not rolled back if a later step fails.
    rc = with_handle(in, pListHandle, "Failed to list destination object copy jobs.", [&](OSCMN_sListHandleType* h) {
        return osCltTrnCmd_ListDestinationObjectCopyJobs(in.transport, &in.credentials, pDestinationObjectStoreKey,
                                                         pObjectCopyJobListFilter, increasingOrder,
                                                         objectCopyJobArraySize, pObjectCopyJobArray, h, pPartialData,
                                                         pNumObjectCopyJobsReturned);
    });
    // No log line is needed here, because with_handle has already logged each of its failures.
    // Adding one would report the same error twice.
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "NumDestinationObjectCopyJobsReturned: %u", *pNumObjectCopyJobsReturned);
    // Logs as many elements as the request reported, not the full array, so the cleared remainder
    // does not appear.
    LOG_OBJECT_COPY_JOB_LIST_TYPE_DEBUG(log, pObjectCopyJobArray, *pNumObjectCopyJobsReturned);
    log_list_end(log, *pPartialData, pListHandle);
    return OSCLT_ERR_SUCCESS;
}

// Works like the destination list, with one more output: a suggested wait before the next poll,
// which the transport call supplies. A caller following the progress of its outgoing jobs can use
// it to pace its calls.
std::int32_t osCltTeamCmd_ListOriginObjectCopyJobs(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pOriginObjectStoreKey, const OSCMN_sObjectCopyJobListFilterType* pObjectCopyJobListFilter,
    bool increasingOrder, std::uint32_t objectCopyJobArraySize, OSCMN_sObjectCopyJobType* pObjectCopyJobArray,
    OSCMN_sListHandleType* pListHandle, bool* pPartialData, std::uint32_t* pNumObjectCopyJobsReturned,
    std::uint32_t* pSuggestedWaitPeriodBeforeNextPoll) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Initial in{pTeamingCmdContext, &pTeamingCmdContext->LogContext};
    const OSCLTTBL_sLogContextType* log = in.log;
    // The wait period is a required output too. It is read for the log at the end, so a caller
    // that does not care about it must still provide a variable.
    std::int32_t rc = admit(in, "osCltTeamCmd_ListOriginObjectCopyJobs",
                            {pClientCredentials, pOriginObjectStoreKey, pObjectCopyJobListFilter, pObjectCopyJobArray,
                             pListHandle, pPartialData, pNumObjectCopyJobsReturned, pSuggestedWaitPeriodBeforeNextPoll},
                            pClientCredentials);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    log_key(log, "pOriginObjectStoreKey", pOriginObjectStoreKey);
    LOG_OBJECT_COPY_JOB_LIST_FILTER_TYPE_DEBUG(log, pObjectCopyJobListFilter);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Increasing order : %s.", yes_no(increasingOrder));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Origin object copy job array size : %u.", objectCopyJobArraySize);
    // Array and count are reset, but the wait period and the partial flag are not. Those two are
    // meaningful only after a successful return.
    std::memset(static_cast<void*>(pObjectCopyJobArray), 0, sizeof(*pObjectCopyJobArray) * objectCopyJobArraySize);
    *pNumObjectCopyJobsReturned = 0;
    rc = with_handle(in, pListHandle, "Failed to list origin object copy jobs.", [&](OSCMN_sListHandleType* h) {
        return osCltTrnCmd_ListOriginObjectCopyJobs(in.transport, &in.credentials, pOriginObjectStoreKey,
                                                    pObjectCopyJobListFilter, increasingOrder, objectCopyJobArraySize,
                                                    pObjectCopyJobArray, h, pPartialData, pNumObjectCopyJobsReturned,
                                                    pSuggestedWaitPeriodBeforeNextPoll);
    });
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "NumOriginObjectCopyJobsReturned: %u", *pNumObjectCopyJobsReturned);
    LOG_OBJECT_COPY_JOB_LIST_TYPE_DEBUG(log, pObjectCopyJobArray, *pNumObjectCopyJobsReturned);
    log_list_end(log, *pPartialData, pListHandle);
    // Comes after the part shared with the destination list, because log_list_end covers only the
    // flag and the handle.
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "SuggestedWaitPeriodBeforeNextPoll: %u", *pSuggestedWaitPeriodBeforeNextPoll);
    return OSCLT_ERR_SUCCESS;
}

// Creates the permissions entry of a client together with its password. pClientCredentials
// identify who makes the request, whereas pClientPermissions and pClientPassword describe the
// client being created.
std::int32_t osCltTeamCmd_CreateClientPermissions(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                  const OSCMN_sCredentialsType* pClientCredentials,
                                                  const OSCMN_sClientPermissionsType* pClientPermissions,
                                                  const OSCMN_sStringType* pClientPassword) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Initial in{pTeamingCmdContext, &pTeamingCmdContext->LogContext};
    std::int32_t rc = admit(in, "osCltTeamCmd_CreateClientPermissions",
                            {pClientCredentials, pClientPermissions, pClientPassword}, pClientCredentials);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    LOG_CLIENT_PERMISSIONS_TYPE_DEBUG(in.log, pClientPermissions);
    // The password is logged masked, unlike the identifiers in the neighbouring functions, which
    // are written out. Any new log line for this parameter must use the mask as well.
    TEAM_LOG_AT(in.log, OSCLT_LOG_LEVEL_DEBUG, "pClientPassword: %s", kMask);
    // The new password goes to the transport as the caller gave it. No hashing takes place at this
    // level, in contrast to the destination password of a copy job.
    rc = osCltTrnCmd_CreateClientPermissions(in.transport, &in.credentials, pClientPermissions, pClientPassword);
    return rc == OSCLT_ERR_SUCCESS ? rc : failed(in, "Failed to create client permissions.", rc);
}

// Has no password parameter: changing the permissions of a client and changing its password are
// separate requests, the latter made by osCltTeamCmd_ModifyClientPassword.
std::int32_t osCltTeamCmd_ModifyClientPermissions(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                  const OSCMN_sCredentialsType* pClientCredentials,
                                                  const OSCMN_sClientPermissionsType* pClientPermissions) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Initial in{pTeamingCmdContext, &pTeamingCmdContext->LogContext};
    std::int32_t rc =
        admit(in, "osCltTeamCmd_ModifyClientPermissions", {pClientCredentials, pClientPermissions}, pClientCredentials);
    // Once admit has returned success, in.transport and in.credentials are set and the permissions
    // pointer is known not to be null, which the lines below depend on.
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    LOG_CLIENT_PERMISSIONS_TYPE_DEBUG(in.log, pClientPermissions);
    rc = osCltTrnCmd_ModifyClientPermissions(in.transport, &in.credentials, pClientPermissions);
    return rc == OSCLT_ERR_SUCCESS ? rc : failed(in, "Failed to modify client permissions.", rc);
}

// Needs only the identifier of the client, not its full permissions structure. Whether such a
// client exists is not examined here; the answer comes with the status of the request.
std::int32_t osCltTeamCmd_DeleteClientPermissions(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                  const OSCMN_sCredentialsType* pClientCredentials,
                                                  const OSCMN_sStringType* pClientIdentifier) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Initial in{pTeamingCmdContext, &pTeamingCmdContext->LogContext};
    std::int32_t rc =
        admit(in, "osCltTeamCmd_DeleteClientPermissions", {pClientCredentials, pClientIdentifier}, pClientCredentials);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    LOG_STRING_TYPE_DEBUG(in.log, pClientIdentifier);
    rc = osCltTrnCmd_DeleteClientPermissions(in.transport, &in.credentials, pClientIdentifier);
    return rc == OSCLT_ERR_SUCCESS ? rc : failed(in, "Failed to delete client permissions.", rc);
}

// Sets a new password for the client named by pClientIdentifier, which is a separate argument from
// the credentials making the request. The old password is not asked for as an argument.
std::int32_t osCltTeamCmd_ModifyClientPassword(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                               const OSCMN_sCredentialsType* pClientCredentials,
                                               const OSCMN_sStringType* pClientIdentifier,
                                               const OSCMN_sStringType* pClientPassword) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Initial in{pTeamingCmdContext, &pTeamingCmdContext->LogContext};
    std::int32_t rc = admit(in, "osCltTeamCmd_ModifyClientPassword",
                            {pClientCredentials, pClientIdentifier, pClientPassword}, pClientCredentials);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // The identifier is logged in clear and only the password on the next line is masked, so these
    // two lines must not be swapped for one another.
    LOG_STRING_TYPE_DEBUG(in.log, pClientIdentifier);
    TEAM_LOG_AT(in.log, OSCLT_LOG_LEVEL_DEBUG, "pClientPassword: %s", kMask);
    rc = osCltTrnCmd_ModifyClientPassword(in.transport, &in.credentials, pClientIdentifier, pClientPassword);
    return rc == OSCLT_ERR_SUCCESS ? rc : failed(in, "Failed to modify client password.", rc);
}

// Lists the permissions of clients in batches, using the same handle protocol as the copy-job
// lists. There is no key and no filter, so the handle alone tells one call of a listing from the
// next.
std::int32_t osCltTeamCmd_ListClientPermissions(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                const OSCMN_sCredentialsType* pClientCredentials,
                                                std::uint32_t clientPermissionsArraySize,
                                                OSCMN_sClientPermissionsType* pClientPermissionsArray,
                                                OSCMN_sListHandleType* pListHandle, bool* pPartialData,
                                                std::uint32_t* pNumClientPermissionsReturned) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Initial in{pTeamingCmdContext, &pTeamingCmdContext->LogContext};
    const OSCLTTBL_sLogContextType* log = in.log;
    std::int32_t rc = admit(in, "osCltTeamCmd_ListClientPermissions",
                            {pClientCredentials, pClientPermissionsArray, pListHandle, pPartialData,
                             pNumClientPermissionsReturned},
                            pClientCredentials);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Client Permissions Array Size : %u.", clientPermissionsArraySize);
    // Array and count reach the request as the caller left them, without being cleared first.
    // After an error, including a rejected handle, they may still hold old values and must not be
    // read.
    rc = with_handle(in, pListHandle, "Failed to list client permissions.", [&](OSCMN_sListHandleType* h) {
        return osCltTrnCmd_ListClientPermissions(in.transport, &in.credentials, clientPermissionsArraySize,
                                                 pClientPermissionsArray, h, pPartialData,
                                                 pNumClientPermissionsReturned);
    });
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "NumClientPermissionsReturned: %u", *pNumClientPermissionsReturned);
    // The count is dereferenced only past the status check above, when the request has supplied
    // it.
    LOG_CLIENT_PERMISSIONS_LIST_TYPE_DEBUG(log, pClientPermissionsArray, *pNumClientPermissionsReturned);
    log_list_end(log, *pPartialData, pListHandle);
    return OSCLT_ERR_SUCCESS;
}

// Links a client to one object store: the store is named by its key, the client by its identifier.
// It takes no permissions structure, so it changes the store's client list and leaves the client's
// own entry to the functions above.
std::int32_t osCltTeamCmd_AddObjectStoreClientPermission(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                         const OSCMN_sCredentialsType* pClientCredentials,
                                                         const OSCMN_sKeyType* pObjectStoreKey,
                                                         const OSCMN_sStringType* pClientIdentifier) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Initial in{pTeamingCmdContext, &pTeamingCmdContext->LogContext};
    std::int32_t rc = admit(in, "osCltTeamCmd_AddObjectStoreClientPermission",
                            {pClientCredentials, pObjectStoreKey, pClientIdentifier}, pClientCredentials);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Both arguments are logged before the request goes out, so the debug log also shows them for
    // a request that fails.
    log_key(in.log, "pObjectStoreKey", pObjectStoreKey);
    LOG_STRING_TYPE_DEBUG(in.log, pClientIdentifier);
    rc = osCltTrnCmd_AddObjectStoreClientPermission(in.transport, &in.credentials, pObjectStoreKey, pClientIdentifier);
    return rc == OSCLT_ERR_SUCCESS ? rc : failed(in, "Failed to add objectstore client permission.", rc);
}

// Reverse of the add above, taking the same key and identifier. The client's own entry is not
// addressed here; deleting that is the task of osCltTeamCmd_DeleteClientPermissions.
std::int32_t osCltTeamCmd_RemoveObjectStoreClientPermission(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sStringType* pClientIdentifier) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Initial in{pTeamingCmdContext, &pTeamingCmdContext->LogContext};
    std::int32_t rc = admit(in, "osCltTeamCmd_RemoveObjectStoreClientPermission",
                            {pClientCredentials, pObjectStoreKey, pClientIdentifier}, pClientCredentials);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    log_key(in.log, "pObjectStoreKey", pObjectStoreKey);
    LOG_STRING_TYPE_DEBUG(in.log, pClientIdentifier);
    rc = osCltTrnCmd_RemoveObjectStoreClientPermission(in.transport, &in.credentials, pObjectStoreKey,
                                                       pClientIdentifier);
    return rc == OSCLT_ERR_SUCCESS ? rc : failed(in, "Failed to remove objectstore client permission.", rc);
}

// Lists the clients linked to one store. The result consists of identifiers only, so a caller that
// needs the permissions themselves gets them from osCltTeamCmd_ListClientPermissions.
std::int32_t osCltTeamCmd_ListObjectStoreClientPermissions(
    OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, std::uint32_t clientIdentifierArraySize,
    OSCMN_sStringType* pClientIdentifierArray, OSCMN_sListHandleType* pListHandle, bool* pPartialData,
    std::uint32_t* pNumClientIdentifiersReturned) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Initial in{pTeamingCmdContext, &pTeamingCmdContext->LogContext};
    const OSCLTTBL_sLogContextType* log = in.log;
    std::int32_t rc = admit(in, "osCltTeamCmd_ListObjectStoreClientPermissions",
                            {pClientCredentials, pObjectStoreKey, pClientIdentifierArray, pListHandle, pPartialData,
                             pNumClientIdentifiersReturned},
                            pClientCredentials);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    log_key(log, "pObjectStoreKey", pObjectStoreKey);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Client Identifier Array Size : %u.", clientIdentifierArraySize);
    // The store key is captured and sent with every batch. When continuing, the caller should pass
    // the same key with which the handle was obtained, since this level does not compare the two.
    rc = with_handle(in, pListHandle, "Failed to list objectstore client permissions.", [&](OSCMN_sListHandleType* h) {
        return osCltTrnCmd_ListObjectStoreClientPermissions(in.transport, &in.credentials, pObjectStoreKey,
                                                            clientIdentifierArraySize, pClientIdentifierArray, h,
                                                            pPartialData, pNumClientIdentifiersReturned);
    });
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "NumClientIdentifiersReturned: %u", *pNumClientIdentifiersReturned);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Client Identifiers Returned : ");
    // Identifiers have no list macro like the permissions do, so they are logged one at a time.
    // The loop has no braces, so the macro must remain a single statement, otherwise only its
    // first part would be repeated. With a count of 0 nothing is logged.
    for (std::uint32_t i = 0; i < *pNumClientIdentifiersReturned; ++i) LOG_STRING_TYPE_DEBUG(log, &pClientIdentifierArray[i]);
    log_list_end(log, *pPartialData, pListHandle);
    return OSCLT_ERR_SUCCESS;
}

// Switches the checking of client permissions on or off for the whole appliance connection's
// target, as no store or client is named in the request.
std::int32_t osCltTeamCmd_SetClientPermissionsChecking(OSCLTTEAM_sClientTeamingCmdContextType* pTeamingCmdContext,
                                                       const OSCMN_sCredentialsType* pClientCredentials,
                                                       bool isClientPermissionsCheckingEnabled) {
    if (pTeamingCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Initial in{pTeamingCmdContext, &pTeamingCmdContext->LogContext};
    // The credentials are the only pointer besides the context, so the list has a single entry;
    // the flag is a plain bool and either value is valid.
    std::int32_t rc = admit(in, "osCltTeamCmd_SetClientPermissionsChecking", {pClientCredentials}, pClientCredentials);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    TEAM_LOG_AT(in.log, OSCLT_LOG_LEVEL_DEBUG, "isClientPermissionsCheckingEnabled : %s.",
                yes_no(isClientPermissionsCheckingEnabled));
    rc = osCltTrnCmd_SetClientPermissionsChecking(in.transport, &in.credentials, isClientPermissionsCheckingEnabled);
    return rc == OSCLT_ERR_SUCCESS ? rc : failed(in, "Failed to set client permissions checking.", rc);
}
