// Command operations on copy jobs, data jobs, client permissions and the appliance's
// properties: each checks its arguments in a fixed order, then makes one teaming call.
#include <cstring>

#include "command_ops_private.hpp"

using osclt_api::CallFrame;
using osclt_api::run_cmd;
using namespace osclt_cmdops;

namespace {

const char* yes_no(bool b) {
    // Returns string literals, so the result can go straight to a %s and needs no freeing.
    return b ? "yes" : "no";
}

// The texts that tell the origin side of a copy job from the destination side.
struct CopySide {
    // keyNull and keyBad are the two texts check_key takes: the first goes with a null store key,
    // the second with a key whose text is refused.
    const char* keyNull;
    const char* keyBad;
    // filterNull and filterBad play the same two parts in copy_job_filter, where filterBad is
    // logged beside the validator's own status.
    const char* filterNull;
    const char* filterBad;
    // Needed by list_copy_jobs alone, since counting fills no result array.
    const char* arrayNull;
    const char* arraySize;  // "%u"
    // countNull belongs to list_copy_jobs and its 32-bit count of records returned; listCountNull
    // belongs to count_copy_jobs and its 64-bit total.
    const char* countNull;
    const char* listCountNull;
};
// The helpers below recognise the origin side by the address of this object, not by its contents.
// Pass kOrigin itself by reference: a copy holding the same texts would compare unequal and be
// sent down the destination path.
constexpr CopySide kOrigin{"Invalid parameter : OriginObjectStore Key is NULL.",
                           "Origin object store key validation failed.",
                           "Invalid parameter : OriginObjectCopyJobList Filter is NULL.",
                           "Invalid origin object copy job list filter.",
                           "Invalid parameter : Origin object copy job array handle is NULL.",
                           "Invalid parameter : originObjectCopyJobArraySize is %u.",
                           "Invalid parameter : Number of origin object copy jobs returned pointer is NULL.",
                           "Invalid parameter : Number of origin object copy jobs pointer is NULL."};
// Anything that is not kOrigin is treated as the destination side, so a third CopySide object
// would also reach the destination teaming calls.
constexpr CopySide kDestination{
    "Invalid parameter : DestinationObjectStore Key is NULL.",
    "Destination object store key validation failed.",
    "Invalid parameter : DestinationObjectCopyJobList Filter is NULL.",
    "Invalid destination object copy job list filter.",
    "Invalid parameter : Destination object copy job array handle is NULL.",
    "Invalid parameter : destinationObjectCopyJobArraySize is %u.",
    "Invalid parameter : Number of destination object copy jobs returned pointer is NULL.",
    "Invalid parameter : Number of destination object copy jobs pointer is NULL."};

// Shared by counting and listing, so both refuse a filter in the same way. The validator's status
// reaches the caller unchanged, unlike the credentials and policy checks further down, which
// replace the validator's result with one fixed code.
std::int32_t copy_job_filter(const CallFrame& f, const CopySide& side,
                             const OSCMN_sObjectCopyJobListFilterType* pFilter) {
    if (pFilter == nullptr) return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER, "%s", side.filterNull);
    const std::int32_t status = osCltVal_ValidateObjectCopyJobListFilter(f.log(), pFilter);
    return status == 0 ? status : CMD_FAIL(f, status, "%s", side.filterBad);
}

// Same two steps as copy_job_filter, but with fixed texts, because data jobs have no origin and
// destination variants. The null test guards the validator call, and the validator's status is
// passed on as it is.
std::int32_t data_job_filter(const CallFrame& f, const OSCMN_sObjectDataJobListFilterType* pFilter) {
    if (pFilter == nullptr)
        return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER,
                        "Invalid parameter : ObjectDataJobList Filter is NULL.");
    const std::int32_t status = osCltVal_ValidateObjectDataJobListFilter(f.log(), pFilter);
    return status == 0 ? status : CMD_FAIL(f, status, "Invalid object data job list filter.");
}

// Serves both cancel entry points; side selects the texts and the teaming call. func is the public
// function's name, taken by the caller, because __func__ evaluated in here would name this helper,
// or the lambda's call operator, instead of the function the application called.
std::int32_t cancel_copy_job(OSCLT_sSessionHandleType* h, const char* func, const CopySide& side,
                             const OSCMN_sKeyType* pStoreKey, OSCMN_IdType jobId) {
    return run_cmd(h, __FILE__, func, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pStoreKey);
        // The job ID is logged and passed on as given. No value, zero included, gets special
        // treatment here, so an unknown ID is for the teaming call to answer.
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Object copy job ID : %lu.", static_cast<unsigned long>(jobId));
        OSCMN_sServerCapabilitiesType caps{};
        std::int32_t status = capabilities(f, &caps);
        if (status != 0) return status;
        // The key is judged before the copy capability. On an appliance without object copy, a
        // null key therefore yields OSCLT_CLTERR_NULL_PARAMETER and only a good key gets as far as
        // OSCLT_ERR_OPERATION_NOT_SUPPORTED. Swapping the two steps would change the code callers
        // see.
        if ((status =
                 check_key(f, pStoreKey, side.keyNull, OSCLT_ERR_INVALID_OBJECTSTORE_KEY, side.keyBad)) != 0)
            return status;
        if (!caps.SupportObjectCopy) return CMD_GOTO(f, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        // Both teaming calls take the same arguments, so the side is the whole difference between
        // them.
        status = &side == &kOrigin
                     ? osCltTeamCmd_CancelOriginObjectCopyJob(team(f), creds(f), pStoreKey, jobId)
                     : osCltTeamCmd_CancelDestinationObjectCopyJob(team(f), creds(f), pStoreKey, jobId);
        // pStoreKey can be dereferenced for the message because check_key has already refused
        // null.
        if (status != 0)
            return CMD_FAIL(f, status, "Cancel object copy job :(store : %s) failed with error : %d.",
                            pStoreKey->String, static_cast<int>(status));
        return OSCLT_ERR_SUCCESS;
    });
}

// Counts the jobs that match a filter on one side. Two capabilities are needed and they are tested
// at different points: list counts before the arguments, object copy after them. The total is
// written through pCount by the teaming call and is read back here only after success.
std::int32_t count_copy_jobs(OSCLT_sSessionHandleType* h, const char* func, const CopySide& side,
                             const OSCMN_sKeyType* pStoreKey,
                             const OSCMN_sObjectCopyJobListFilterType* pFilter, std::uint64_t* pCount) {
    // Worked out once outside the lambda, which captures it by reference and uses it for the call
    // and for both message choices.
    const bool origin = &side == &kOrigin;
    return run_cmd(h, __FILE__, func, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pStoreKey);
        LOG_OBJECT_COPY_JOB_LIST_FILTER_TYPE_INFO(f.log(), pFilter);
        OSCMN_sServerCapabilitiesType caps{};
        std::int32_t status = capabilities(f, &caps);
        if (status != 0) return status;
        // Tested ahead of the arguments: if list counts are missing, even a null key gives
        // OSCLT_ERR_OPERATION_NOT_SUPPORTED. If only object copy is missing, the same null key
        // gives OSCLT_CLTERR_NULL_PARAMETER, since that capability is tested further down.
        if (!caps.SupportListCounts) return CMD_GOTO(f, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        // The chain stops at the first nonzero status, so exactly one problem is reported, in the
        // order key, filter, count pointer. Each link assigns status before comparing it, which is
        // why the single return below hands back the right code.
        if ((status = check_key(f, pStoreKey, side.keyNull, OSCLT_ERR_INVALID_OBJECTSTORE_KEY,
                                side.keyBad)) != 0 ||
            (status = copy_job_filter(f, side, pFilter)) != 0 ||
            (status = check_pointer(f, pCount, side.listCountNull)) != 0)
            return status;
        // The last gate before the teaming call. Moving it up beside the other capability test
        // would hide argument errors on appliances without object copy.
        if (!caps.SupportObjectCopy) return CMD_GOTO(f, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        status =
            origin ? osCltTeamCmd_ListOriginObjectCopyJobsCount(team(f), creds(f), pStoreKey, pFilter, pCount)
                   : osCltTeamCmd_ListDestinationObjectCopyJobsCount(team(f), creds(f), pStoreKey, pFilter,
                                                                     pCount);
        // A failure leaves before the count is logged, so *pCount is not read unless the teaming
        // call reported success.
        if (status != 0)
            return CMD_FAIL(
                f, status,
                origin ? "Origin object copy job list count (store : %s) failed with error : %d."
                       : "Destination object copy job list count (store : %s) failed with error : %d.",
                pStoreKey->String, static_cast<int>(status));
        // The cast makes the 64-bit count match %lu; the caller's value is untouched.
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO,
                origin ? "Number of origin object copy jobs : %lu"
                       : "Number of destination object copy jobs : %lu",
                static_cast<unsigned long>(*pCount));
        return OSCLT_ERR_SUCCESS;
    });
}

// Fetches one page of copy jobs for either side. The two sides differ in three ways beyond their
// texts: the origin checks key and filter pointers before it asks for capabilities, it demands a
// pSuggestedWait pointer, and it has its own teaming call. The rest of the check order is common,
// and it decides which error wins when several arguments are wrong.
std::int32_t list_copy_jobs(OSCLT_sSessionHandleType* h, const char* func, const CopySide& side,
                            const OSCMN_sKeyType* pStoreKey,
                            const OSCMN_sObjectCopyJobListFilterType* pFilter, bool increasingOrder,
                            std::uint32_t arraySize, OSCMN_sObjectCopyJobType* pArray,
                            OSCMN_sListHandleType* pListHandle, bool* pPartialData, std::uint32_t* pReturned,
                            std::uint32_t* pSuggestedWait) {
    // Steers the early pointer checks, the wait pointer and the teaming call. Since it rests on
    // the address of side, callers have to pass one of the two constants directly.
    const bool origin = &side == &kOrigin;
    return run_cmd(h, __FILE__, func, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pStoreKey);
        LOG_OBJECT_COPY_JOB_LIST_FILTER_TYPE_INFO(f.log(), pFilter);
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "increasingOrder : %s. Array size : %u.", yes_no(increasingOrder),
                arraySize);
        LOG_LIST_HANDLE_TYPE_INFO(f.log(), pListHandle);
        // Starts at success because the destination side skips the assignments in the next test
        // altogether. For the origin side, a null key is reported even when the capabilities
        // lookup would have failed; for the destination side the failed lookup is what the caller
        // sees.
        std::int32_t status = 0;
        // The origin listing refuses missing key and filter before it asks for anything.
        if (origin && ((status = check_pointer(f, pStoreKey, side.keyNull)) != 0 ||
                       (status = check_pointer(f, pFilter, side.filterNull)) != 0))
            return status;
        OSCMN_sServerCapabilitiesType caps{};
        if ((status = capabilities(f, &caps)) != 0) return status;
        // For the origin side the null branches of check_key and copy_job_filter can no longer be
        // taken, but the destination side meets its first null tests here. Removing them as
        // duplicates would let a null destination key or filter through to code that reads it.
        if ((status = check_key(f, pStoreKey, side.keyNull, OSCLT_ERR_INVALID_OBJECTSTORE_KEY,
                                side.keyBad)) != 0 ||
            (status = copy_job_filter(f, side, pFilter)) != 0 ||
            (status = check_pointer(f, pArray, side.arrayNull)) != 0)
            return status;
        // Concerns only callers that ask for increasing order; with increasingOrder false the
        // capability does not matter. It comes after the array pointer test and before the size
        // test, so a null array is reported ahead of an unsupported order, and an unsupported
        // order ahead of a zero size.
        if (increasingOrder && !caps.SupportListIncreasingOrder)
            return CMD_GOTO(f, OSCLT_ERR_INVALID_LIST_INCREASING_ORDER);
        // Zero is the only size refused here; a size of 1 passes. The null test on the array has
        // already run, so a call with a null array and size 0 reports the null pointer and not the
        // small buffer.
        if (arraySize == 0)
            return CMD_FAIL(f, OSCLT_ERR_LIST_ARRAY_BUFFER_TOO_SMALL,
                            origin ? "Invalid parameter : originObjectCopyJobArraySize is %u."
                                   : "Invalid parameter : destinationObjectCopyJobArraySize is %u.",
                            arraySize);
        // These pointers receive results or carry the listing's position, and the success path
        // below reads all three for its log lines. They must therefore be refused before the
        // teaming call, not after it.
        if ((status = check_pointer(f, pListHandle, "Invalid parameter : Object list handle is NULL.")) !=
                0 ||
            (status = check_pointer(f, pPartialData, "Invalid parameter : Partial data handle is NULL.")) !=
                0 ||
            (status = check_pointer(f, pReturned, side.countNull)) != 0)
            return status;
        // The destination entry point passes nullptr for pSuggestedWait, so this test must stay
        // behind origin; without that condition each destination listing would fail with
        // OSCLT_CLTERR_NULL_PARAMETER.
        if (origin &&
            (status = check_pointer(f, pSuggestedWait,
                                    "Invalid parameter : Suggested wait seconds before next poll pointer "
                                    "is NULL.")) != 0)
            return status;
        // Object copy support is again tested after the arguments, so argument errors take
        // precedence over OSCLT_ERR_OPERATION_NOT_SUPPORTED.
        if (!caps.SupportObjectCopy) return CMD_GOTO(f, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        // The origin call takes one argument more, the suggested wait. In the destination branch
        // pSuggestedWait is left out entirely, so its null value goes no further than this
        // function.
        status = origin ? osCltTeamCmd_ListOriginObjectCopyJobs(
                              team(f), creds(f), pStoreKey, pFilter, increasingOrder, arraySize, pArray,
                              pListHandle, pPartialData, pReturned, pSuggestedWait)
                        : osCltTeamCmd_ListDestinationObjectCopyJobs(team(f), creds(f), pStoreKey, pFilter,
                                                                     increasingOrder, arraySize, pArray,
                                                                     pListHandle, pPartialData, pReturned);
        if (status != 0)
            return CMD_FAIL(f, status,
                            origin ? "Origin object copy job list (store : %s) failed with error : %d."
                                   : "Destination object copy job list (store : %s) failed with error : %d.",
                            pStoreKey->String, static_cast<int>(status));
        // Output values are read only from here on, once the teaming call has succeeded. An empty
        // page is still a success: with 0 records returned, the last branch goes to the DEBUG
        // listing with a count of 0.
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Number of object copy jobs returned : %u.", *pReturned);
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Partial data : %s.", yes_no(*pPartialData));
        // The handle was logged on entry too, so the log shows its state before and after the
        // call, which helps when following a listing over several pages.
        LOG_LIST_HANDLE_TYPE_INFO(f.log(), pListHandle);
        // The condition protects the dereference: on the destination side pSuggestedWait is null.
        if (origin)
            CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Suggested wait seconds before next poll: %u.", *pSuggestedWait);
        // One record is worth seeing at INFO; whole pages only at DEBUG.
        if (*pReturned == 1)
            LOG_OBJECT_COPY_JOB_LIST_TYPE_INFO(f.log(), pArray, 1);
        else
            LOG_OBJECT_COPY_JOB_LIST_TYPE_DEBUG(f.log(), pArray, static_cast<int>(*pReturned));
        return OSCLT_ERR_SUCCESS;
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// Copy jobs
// ---------------------------------------------------------------------------
std::int32_t osCltCmd_QueueObjectCopyJob(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pOriginObjectStoreKey,
    const OSCMN_sKeyType* pOriginObjectKey, const OSCMN_sExtentType* pOriginObjectExtent,
    const OSCMN_sAddressType* pDestinationServerAddress, std::uint16_t destinationServerCommandPort,
    std::uint16_t destinationServerDataPort, const OSCMN_sCredentialsType* pDestinationCredentials,
    const OSCMN_sKeyType* pDestinationObjectStoreKey, const OSCMN_sKeyType* pDestinationObjectKey,
    std::uint64_t destinationObjectOffset, const OSCMN_sStringType* pJobReference,
    OSCMN_IdType* pOriginObjectCopyJobId) {
    // The checks run in a fixed order: origin store, origin object and extent, destination
    // address, credentials, destination store and object, job reference, result pointer, copy
    // capability. When several arguments are wrong, the first in this order decides the code. The
    // credentials are rebuilt into a local record partway through, and the teaming call at the end
    // receives that record in place of the caller's.
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pOriginObjectStoreKey);
        LOG_KEY_TYPE_INFO(f.log(), pOriginObjectKey);
        LOG_ADDRESS_TYPE_INFO(f.log(), pDestinationServerAddress);
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Destination ports : %u, %u. Destination offset : %lu.",
                destinationServerCommandPort, destinationServerDataPort,
                static_cast<unsigned long>(destinationObjectOffset));
        // The arguments are logged before they are checked, so a refused request still leaves its
        // input in the log. Some of these pointers may be null at this stage.
        LOG_CREDENTIALS_TYPE_INFO(f.log(), pDestinationCredentials);
        LOG_KEY_TYPE_INFO(f.log(), pDestinationObjectStoreKey);
        LOG_KEY_TYPE_INFO(f.log(), pDestinationObjectKey);
        LOG_STRING_TYPE_INFO(f.log(), pJobReference);
        OSCMN_sServerCapabilitiesType caps{};
        std::int32_t status = capabilities(f, &caps);
        if (status != 0) return status;
        // The origin object key is tested in two steps: its pointer first, then the extent
        // pointer, and only then its text. With a malformed object key and a null extent, the
        // caller therefore gets OSCLT_CLTERR_NULL_PARAMETER for the extent. By the time check_key
        // sees the object key, its null branch cannot be taken. The server address goes through
        // check_key as well, so it is held to the same text rule as a key but reported as
        // OSCLT_ERR_INVALID_ADDRESS.
        if ((status = check_key(f, pOriginObjectStoreKey, kOrigin.keyNull, OSCLT_ERR_INVALID_OBJECTSTORE_KEY,
                                kOrigin.keyBad)) != 0 ||
            (status = check_pointer(f, pOriginObjectKey, "Invalid parameter : OriginObject Key is NULL.")) !=
                0 ||
            (status = check_pointer(f, pOriginObjectExtent,
                                    "Invalid parameter : pOriginObjectExtent Key is NULL.")) != 0 ||
            (status = check_key(f, pOriginObjectKey, "", OSCLT_ERR_INVALID_OBJECT_KEY,
                                "Origin object key validation failed.")) != 0 ||
            (status = check_key(
                 f, pDestinationServerAddress, "Invalid parameter : DestinationServerAddress is NULL.",
                 OSCLT_ERR_INVALID_ADDRESS, "Destination server address validation failed.")) != 0 ||
            (status = check_pointer(f, pDestinationCredentials,
                                    "Invalid parameter : Destination Credentials is NULL.")) != 0)
            return status;
        // The validator's own status is dropped and any failure becomes
        // OSCLT_ERR_INVALID_CREDENTIALS. The pointer was refused as null just above, which the
        // dereference in the next step also relies on.
        if (osCltVal_ValidateCredentials(f.log(), pDestinationCredentials) != 0)
            return CMD_FAIL(f, OSCLT_ERR_INVALID_CREDENTIALS, "Destination credentials validation failed.");
        // Lives until the lambda returns, so the address of its record stays valid for the whole
        // teaming call.
        DestinationCredentials destination;
        // Building the credentials can itself end the request: non-empty credentials on an
        // appliance without destination credentials support give
        // OSCLT_ERR_OPERATION_NOT_SUPPORTED, ahead of a null destination store key. If the three
        // credential strings are empty, the session's own credentials are filled in and the chain
        // goes on to the destination keys.
        if ((status = build_destination_credentials(f, caps, *pDestinationCredentials, &destination)) != 0 ||
            (status = check_key(f, pDestinationObjectStoreKey, kDestination.keyNull,
                                OSCLT_ERR_INVALID_OBJECTSTORE_KEY, kDestination.keyBad)) != 0 ||
            (status =
                 check_key(f, pDestinationObjectKey, "Invalid parameter : DestinationObject Key is NULL.",
                           OSCLT_ERR_INVALID_OBJECT_KEY, "Destination object key validation failed.")) != 0 ||
            (status = check_string(f, pJobReference, "Invalid parameter : JobReference String is NULL.",
                                   OSCLT_ERR_INVALID_JOB_REFERENCE,
                                   "JobReference string validation failed.")) != 0)
            return status;
        // Reading StringSize relies on check_string having refused a null reference. The
        // capability matters only for a non-empty reference: size 0 passes on each appliance,
        // while size 5 without support ends in OSCLT_ERR_INVALID_JOB_REFERENCE, the same code as a
        // malformed reference.
        if (pJobReference->StringSize != 0 && !caps.SupportJobReference)
            return CMD_GOTO(f, OSCLT_ERR_INVALID_JOB_REFERENCE);
        // The new job's ID comes back through this pointer and is logged after success, so null
        // has to be refused before a job is queued.
        if ((status = check_pointer(f, pOriginObjectCopyJobId,
                                    "Invalid parameter : Origin object copy job ID handle is NULL.")) != 0)
            return status;
        // Tested last, so a caller on an appliance without object copy hears about wrong arguments
        // first.
        if (!caps.SupportObjectCopy) return CMD_GOTO(f, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        // The destination credentials are the rebuilt record, while creds(f) are the session's own
        // and apply to the origin. Ports and offset are passed on as given, with no check in this
        // function.
        status = osCltTeamCmd_QueueObjectCopyJob(
            team(f), creds(f), pOriginObjectStoreKey, pOriginObjectKey, pOriginObjectExtent,
            pDestinationServerAddress, destinationServerCommandPort, destinationServerDataPort,
            &destination.record, pDestinationObjectStoreKey, pDestinationObjectKey, destinationObjectOffset,
            pJobReference, pOriginObjectCopyJobId);
        // Both store keys have passed check_key by now, so their strings can be read for the
        // message.
        if (status != 0)
            return CMD_FAIL(
                f, status,
                "Queue object copy job origin:(store : %s) destination:(store: %s) failed with error : %d.",
                pOriginObjectStoreKey->String, pDestinationObjectStoreKey->String, static_cast<int>(status));
        // The ID is read only after success; on failure the function has already returned without
        // touching it.
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Origin object copy job ID : %lu.",
                static_cast<unsigned long>(*pOriginObjectCopyJobId));
        return OSCLT_ERR_SUCCESS;
    });
}

// __func__ is evaluated here, outside the shared helper, so that the helper gets this function's
// name. The same holds for the other thin entry points that share a helper.
std::int32_t osCltCmd_CancelOriginObjectCopyJob(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                const OSCMN_sKeyType* pOriginObjectStoreKey,
                                                OSCMN_IdType originObjectCopyJobId) {
    return cancel_copy_job(pCommandSessionHandle, __func__, kOrigin, pOriginObjectStoreKey,
                           originObjectCopyJobId);
}

// Passing kDestination is what selects the destination cancel call; the key and ID are forwarded
// in the same places as for the origin.
std::int32_t osCltCmd_CancelDestinationObjectCopyJob(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                     const OSCMN_sKeyType* pDestinationObjectStoreKey,
                                                     OSCMN_IdType destinationObjectCopyJobId) {
    return cancel_copy_job(pCommandSessionHandle, __func__, kDestination, pDestinationObjectStoreKey,
                           destinationObjectCopyJobId);
}

// Needs both list counts and object copy on the appliance; count_copy_jobs tests the first before
// the arguments and the second after them.
std::int32_t osCltCmd_ListOriginObjectCopyJobsCount(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pOriginObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pOriginObjectCopyJobListFilter,
    std::uint64_t* pNumOriginObjectCopyJobs) {
    return count_copy_jobs(pCommandSessionHandle, __func__, kOrigin, pOriginObjectStoreKey,
                           pOriginObjectCopyJobListFilter, pNumOriginObjectCopyJobs);
}

// Follows the same order of checks as the origin count, since count_copy_jobs branches on the side
// only for the teaming call and the texts.
std::int32_t osCltCmd_ListDestinationObjectCopyJobsCount(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pDestinationObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pDestinationObjectCopyJobListFilter,
    std::uint64_t* pNumDestinationObjectCopyJobs) {
    return count_copy_jobs(pCommandSessionHandle, __func__, kDestination, pDestinationObjectStoreKey,
                           pDestinationObjectCopyJobListFilter, pNumDestinationObjectCopyJobs);
}

// The origin listing requires pSuggestedSecondsWaitBeforeNextPoll: a null there is refused, where
// the destination listing has no such parameter at all.
std::int32_t osCltCmd_ListOriginObjectCopyJobs(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pOriginObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pOriginObjectCopyJobListFilter, bool increasingOrder,
    std::uint32_t originObjectCopyJobArraySize, OSCMN_sObjectCopyJobType* pOriginObjectCopyJobArray,
    OSCMN_sListHandleType* pListHandle, bool* pPartialData, std::uint32_t* pNumOriginObjectCopyJobsReturned,
    std::uint32_t* pSuggestedSecondsWaitBeforeNextPoll) {
    return list_copy_jobs(pCommandSessionHandle, __func__, kOrigin, pOriginObjectStoreKey,
                          pOriginObjectCopyJobListFilter, increasingOrder, originObjectCopyJobArraySize,
                          pOriginObjectCopyJobArray, pListHandle, pPartialData,
                          pNumOriginObjectCopyJobsReturned, pSuggestedSecondsWaitBeforeNextPoll);
}

// The closing nullptr fills the suggested wait slot, which list_copy_jobs neither checks nor reads
// for kDestination.
std::int32_t osCltCmd_ListDestinationObjectCopyJobs(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pDestinationObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pDestinationObjectCopyJobListFilter, bool increasingOrder,
    std::uint32_t destinationObjectCopyJobArraySize, OSCMN_sObjectCopyJobType* pDestinationObjectCopyJobArray,
    OSCMN_sListHandleType* pListHandle, bool* pPartialData,
    std::uint32_t* pNumDestinationObjectCopyJobsReturned) {
    return list_copy_jobs(pCommandSessionHandle, __func__, kDestination, pDestinationObjectStoreKey,
                          pDestinationObjectCopyJobListFilter, increasingOrder,
                          destinationObjectCopyJobArraySize, pDestinationObjectCopyJobArray, pListHandle,
                          pPartialData, pNumDestinationObjectCopyJobsReturned, nullptr);
}

// ---------------------------------------------------------------------------
// Data jobs
// ---------------------------------------------------------------------------
std::int32_t osCltCmd_ListObjectDataJobsCount(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pObjectStoreKey,
    const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter, std::uint64_t* pNumObjectDataJobs) {
    // Unlike the copy job count, this one asks only for list counts support and has no object copy
    // test. The order is capability, store key, filter, result pointer.
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pObjectStoreKey);
        LOG_OBJECT_DATA_JOB_LIST_FILTER_TYPE_INFO(f.log(), pObjectDataJobListFilter);
        OSCMN_sServerCapabilitiesType caps{};
        std::int32_t status = capabilities(f, &caps);
        if (status != 0) return status;
        // Comes before the argument checks, so without list counts support even a null filter is
        // answered with OSCLT_ERR_OPERATION_NOT_SUPPORTED.
        if (!caps.SupportListCounts) return CMD_GOTO(f, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        // The text for a malformed key is borrowed from kOrigin, so an edit to that constant also
        // changes what is logged here. The null text is this function's own.
        if ((status = check_key(f, pObjectStoreKey, "Invalid parameter : ObjectStoreKey Key is NULL.",
                                OSCLT_ERR_INVALID_OBJECTSTORE_KEY, kOrigin.keyBad)) != 0 ||
            (status = data_job_filter(f, pObjectDataJobListFilter)) != 0 ||
            (status = check_pointer(f, pNumObjectDataJobs,
                                    "Invalid parameter : Number of object data jobs pointer is NULL.")) != 0)
            return status;
        status = osCltTeamCmd_ListObjectDataJobsCount(team(f), creds(f), pObjectStoreKey,
                                                      pObjectDataJobListFilter, pNumObjectDataJobs);
        if (status != 0)
            return CMD_FAIL(f, status, "List data jobs count (store : %s) failed with error : %d.",
                            pObjectStoreKey->String, static_cast<int>(status));
        // Reached only after a successful call, so the count read here is the one the teaming
        // layer reported.
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Number of object data jobs : %lu",
                static_cast<unsigned long>(*pNumObjectDataJobs));
        return OSCLT_ERR_SUCCESS;
    });
}

std::int32_t osCltCmd_ListObjectDataJobs(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCMN_sKeyType* pOriginObjectStoreKey,
    const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter, bool increasingOrder,
    std::uint32_t objectDataJobArraySize, OSCMN_sObjectDataJobType* pObjectDataJobArray,
    OSCLT_sObjectDataJobTeamingListConsistencyStatusType* pDataJobTeamingListConsistencyStatusArray,
    OSCLT_sCompoundListHandleType* pCompoundListHandle, bool* pPartialData,
    std::uint32_t* pNumObjectDataJobsReturned) {
    // Follows the shape of list_copy_jobs with a compound list handle and a consistency status
    // array in addition. It has no side to choose, no early pointer tests ahead of the
    // capabilities lookup, and no object copy test.
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pOriginObjectStoreKey);
        LOG_OBJECT_DATA_JOB_LIST_FILTER_TYPE_INFO(f.log(), pObjectDataJobListFilter);
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "increasingOrder : %s. objectDataJobArraySize : %u.",
                yes_no(increasingOrder), objectDataJobArraySize);
        LOG_COMPOUND_LIST_HANDLE_TYPE_INFO(f.log(), pCompoundListHandle);
        OSCMN_sServerCapabilitiesType caps{};
        std::int32_t status = capabilities(f, &caps);
        if (status != 0) return status;
        // Key, filter and array are settled before the order and size rules below, so a null array
        // is reported as a null parameter even when the size is also 0.
        if ((status = check_key(f, pOriginObjectStoreKey, kOrigin.keyNull, OSCLT_ERR_INVALID_OBJECTSTORE_KEY,
                                kOrigin.keyBad)) != 0 ||
            (status = data_job_filter(f, pObjectDataJobListFilter)) != 0 ||
            (status = check_pointer(f, pObjectDataJobArray,
                                    "Invalid parameter : Object data job array handle is NULL.")) != 0)
            return status;
        // A request in the default order skips this test, so an appliance without increasing order
        // support can still be listed with increasingOrder false.
        if (increasingOrder && !caps.SupportListIncreasingOrder)
            return CMD_GOTO(f, OSCLT_ERR_INVALID_LIST_INCREASING_ORDER);
        // Size 0 leaves no room for even one record and is refused here, before the teaming call;
        // from 1 upwards the size is passed on as given.
        if (objectDataJobArraySize == 0)
            return CMD_FAIL(f, OSCLT_ERR_LIST_ARRAY_BUFFER_TOO_SMALL,
                            "Invalid parameter : objectDataJobArraySize is %u.", objectDataJobArraySize);
        // All three are read again after success, for the log lines below, so null must be refused
        // before the call.
        if ((status = check_pointer(f, pCompoundListHandle,
                                    "Invalid parameter : Object list handle is NULL.")) != 0 ||
            (status = check_pointer(f, pPartialData, "Invalid parameter : Partial data handle is NULL.")) !=
                0 ||
            (status = check_pointer(
                 f, pNumObjectDataJobsReturned,
                 "Invalid parameter : Number of object data jobs returned pointer is NULL.")) != 0)
            return status;
        status = osCltTeamCmd_ListObjectDataJobs(
            team(f), creds(f), pOriginObjectStoreKey, pObjectDataJobListFilter, increasingOrder,
            objectDataJobArraySize, pObjectDataJobArray, pDataJobTeamingListConsistencyStatusArray,
            pCompoundListHandle, pPartialData, pNumObjectDataJobsReturned);
        if (status != 0)
            return CMD_FAIL(f, status, "List object data jobs (store : %s) failed with error : %d.",
                            pOriginObjectStoreKey->String, static_cast<int>(status));
        // The outputs are read only past the failure return above, since a failed call gives no
        // ground to rely on them.
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Number of object data jobs returned : %u.",
                *pNumObjectDataJobsReturned);
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Partial data : %s.", yes_no(*pPartialData));
        LOG_COMPOUND_LIST_HANDLE_TYPE_INFO(f.log(), pCompoundListHandle);
        // A single record is logged at INFO through the macro for one job, with the array pointer
        // serving as the address of its first element. Other counts, 0 included, go to the DEBUG
        // list macro with the number returned.
        if (*pNumObjectDataJobsReturned == 1)
            LOG_OBJECT_DATA_JOB_TYPE_INFO(f.log(), pObjectDataJobArray);
        else
            LOG_OBJECT_DATA_JOB_LIST_TYPE_DEBUG(f.log(), pObjectDataJobArray,
                                                static_cast<int>(*pNumObjectDataJobsReturned));
        return OSCLT_ERR_SUCCESS;
    });
}

// ---------------------------------------------------------------------------
// Client permissions
// ---------------------------------------------------------------------------
namespace {

// Every permission call needs the appliance to manage client permissions.
std::int32_t permissions_supported(const CallFrame& f) {
    // The record is used for this one flag and then dropped; callers get a status and no
    // capabilities. A failed lookup keeps its own status, so it can be told apart from
    // OSCLT_ERR_OPERATION_NOT_SUPPORTED.
    OSCMN_sServerCapabilitiesType caps{};
    const std::int32_t status = capabilities(f, &caps);
    if (status != 0) return status;
    if (!caps.SupportClientPermissionsManagement) return CMD_GOTO(f, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    return OSCLT_ERR_SUCCESS;
}

// Keeps the code and texts for a client identifier in one place for the delete, password and store
// permission calls. An identifier inside a permissions record is covered by check_permissions
// instead, with a different code.
std::int32_t check_identifier(const CallFrame& f, const OSCMN_sStringType* pClientIdentifier) {
    return check_string(f, pClientIdentifier, "Invalid parameter : ClientIdentifier handle is NULL.",
                        OSCLT_ERR_INVALID_CLIENT_IDENTIFIER, "Client identifier validation failed.");
}

// Looks at the two text members only, the identifier and the description; other members of the
// record are not examined here. Either text failing gives the same
// OSCLT_ERR_INVALID_CLIENT_PERMISSIONS, and the description is not looked at once the identifier
// has failed.
std::int32_t check_permissions(const CallFrame& f, const OSCMN_sClientPermissionsType* p) {
    if (p == nullptr)
        return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER,
                        "Invalid parameter : ClientPermissions handle is NULL.");
    if (!osclt_api::text_ok(f.log(), p->ClientIdentifier.String, p->ClientIdentifier.StringSize,
                            OSCMN_MAX_STRING_SIZE, true) ||
        !osclt_api::text_ok(f.log(), p->Description.String, p->Description.StringSize, OSCMN_MAX_STRING_SIZE,
                            true))
        return CMD_FAIL(f, OSCLT_ERR_INVALID_CLIENT_PERMISSIONS, "Client permissions validation failed.");
    return OSCLT_ERR_SUCCESS;
}

// The password record as it leaves the library: the legacy hash in place of the clear text.
struct HashedPassword {
    // Starts zeroed, so when hash_password skips its work the record has size 0 and no leftover
    // stack contents.
    OSCMN_sStringType copy{};
    HashedPassword() = default;
    // Copying is disabled so that the record cannot be duplicated by accident; the destructor
    // wipes only its own object, and each duplicate would be one more place holding password data.
    HashedPassword(const HashedPassword&) = delete;
    HashedPassword& operator=(const HashedPassword&) = delete;
    // Runs on each way out of the calling lambda, early error returns included, which is why
    // callers keep the object as a local and do no wiping themselves.
    ~HashedPassword() { osclt_api::cleanse(&copy, sizeof copy); }
};

// Hashes when both records are there and fit; otherwise the copy stays zero and the
// checks that follow refuse what is wrong. Nothing past a record's 256 characters is read.
std::int32_t hash_password(const CallFrame& f, const OSCMN_sStringType* pIdentifier,
                           const OSCMN_sStringType* pPassword, HashedPassword* out) {
    // Success here does not mean that a hash was made. With the limit at 256, a password size of
    // 255 goes on to be hashed, while 256 returns success with out still zero. Callers therefore
    // have to run check_password and their identifier check before they send out->copy. Both null
    // tests stand first so that the size tests can read the records.
    if (pIdentifier == nullptr || pPassword == nullptr || pPassword->StringSize >= OSCMN_MAX_STRING_SIZE ||
        pIdentifier->StringSize >= OSCMN_MAX_STRING_SIZE)
        return OSCLT_ERR_SUCCESS;
    // For a moment the copy holds the clear password: the whole record is taken over first and
    // then hashed in place through the pointers passed below. The caller's const record stays
    // unchanged, so check_password can still judge the original text afterwards.
    out->copy = *pPassword;
    const std::int32_t status = osCltCrypt_HashPasswordString(
        f.log(), pIdentifier->StringSize, pIdentifier->String, &out->copy.StringSize, out->copy.String);
    // A failed hash is reported at once, and the callers return on it, so the copy is not sent;
    // the HashedPassword destructor wipes whatever it holds at that point.
    if (status != 0)
        return CMD_FAIL(f, status, "osCltCrypt_HashPasswordString failed, error: %d.",
                        static_cast<int>(status));
    return OSCLT_ERR_SUCCESS;
}

// The clear password of a request: null, or not a well-formed string of 256 (its text
// never reaches the log).
std::int32_t check_password(const CallFrame& f, const OSCMN_sStringType* pPassword) {
    // Null has its own code, apart from OSCLT_ERR_INVALID_CLIENT_PASSWORD for bad text. This is
    // also where a null password skipped by hash_password is finally refused.
    if (pPassword == nullptr)
        return CMD_FAIL(f, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : ClientPassword handle is NULL.");
    // Uses the secret variant of the validator instead of text_ok, which the other strings go
    // through; switching to text_ok would drop the separate handling meant for passwords. The
    // validator's status is replaced by one fixed code.
    if (osCltVal_ValidateStringSecret(f.log(), pPassword->String, pPassword->StringSize,
                                      OSCMN_MAX_STRING_SIZE, true) != 0)
        return CMD_FAIL(f, OSCLT_ERR_INVALID_CLIENT_PASSWORD, "Client password validation failed.");
    return OSCLT_ERR_SUCCESS;
}

// Adding and removing differ only in the teaming call and the failure text, so add selects both
// and the checks are shared. The order is capability, store key, client identifier. func carries
// the public function's name for the same reason as in the copy job helpers.
std::int32_t store_permission(OSCLT_sSessionHandleType* h, const char* func, bool add,
                              const OSCMN_sKeyType* pObjectStoreKey,
                              const OSCMN_sStringType* pClientIdentifier) {
    return run_cmd(h, __FILE__, func, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pObjectStoreKey);
        LOG_STRING_TYPE_INFO(f.log(), pClientIdentifier);
        // Support is settled before the arguments, so on an appliance without permissions
        // management a null key gives OSCLT_ERR_OPERATION_NOT_SUPPORTED. The chain below keeps the
        // first nonzero status and skips the remaining checks.
        std::int32_t status = permissions_supported(f);
        if (status != 0 ||
            (status = check_key(f, pObjectStoreKey, "Invalid parameter : ObjectStoreKey handle is NULL.",
                                OSCLT_ERR_INVALID_OBJECTSTORE_KEY, "Object store key validation failed.")) !=
                0 ||
            (status = check_identifier(f, pClientIdentifier)) != 0)
            return status;
        // Both calls take the same arguments; a change to one argument list has to be made in both
        // branches.
        status = add ? osCltTeamCmd_AddObjectStoreClientPermission(team(f), creds(f), pObjectStoreKey,
                                                                   pClientIdentifier)
                     : osCltTeamCmd_RemoveObjectStoreClientPermission(team(f), creds(f), pObjectStoreKey,
                                                                      pClientIdentifier);
        if (status != 0)
            return CMD_FAIL(f, status,
                            add ? "Add objectstore client permissions failed with error : %d."
                                : "Remove objectstore client permissions failed with error : %d.",
                            static_cast<int>(status));
        return OSCLT_ERR_SUCCESS;
    });
}

}  // namespace

std::int32_t osCltCmd_CreateClientPermissions(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                              const OSCMN_sClientPermissionsType* pClientPermissions,
                                              const OSCMN_sStringType* pClientPassword) {
    // Hashing comes first, then the capability, the permissions record and the clear password. A
    // hash failure is thus reported even on an appliance that does not manage permissions, whereas
    // an absent or oversized input is passed over by hash_password and refused by the later
    // checks.
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        // Only the permissions record is logged on entry; the password gets no line here.
        LOG_CLIENT_PERMISSIONS_TYPE_INFO(f.log(), pClientPermissions);
        // Declared inside the lambda so that its destructor wipes the hash when the lambda
        // returns, after the teaming call has finished with it.
        HashedPassword hashed;
        // The conditional keeps a null permissions record from being used to form a member
        // address. hash_password then sees a null identifier, returns success without hashing, and
        // check_permissions reports the null record.
        std::int32_t status =
            hash_password(f, pClientPermissions == nullptr ? nullptr : &pClientPermissions->ClientIdentifier,
                          pClientPassword, &hashed);
        if (status != 0 || (status = permissions_supported(f)) != 0 ||
            (status = check_permissions(f, pClientPermissions)) != 0 ||
            (status = check_password(f, pClientPassword)) != 0)
            return status;
        // What is sent is hashed.copy and not pClientPassword. Getting here means that
        // check_password and check_permissions have passed on the caller's originals.
        status = osCltTeamCmd_CreateClientPermissions(team(f), creds(f), pClientPermissions, &hashed.copy);
        if (status != 0)
            return CMD_FAIL(f, status, "Create client permissions failed with error : %d.",
                            static_cast<int>(status));
        return OSCLT_ERR_SUCCESS;
    });
}

std::int32_t osCltCmd_ModifyClientPermissions(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                              const OSCMN_sClientPermissionsType* pClientPermissions) {
    // Carries no password, so there is nothing to hash or wipe; changing a password has its own
    // entry point. The capability is tested before the record.
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_CLIENT_PERMISSIONS_TYPE_INFO(f.log(), pClientPermissions);
        std::int32_t status = permissions_supported(f);
        // The short-circuit keeps the result of permissions_supported if it failed, and otherwise
        // replaces it with that of check_permissions.
        if (status != 0 || (status = check_permissions(f, pClientPermissions)) != 0) return status;
        status = osCltTeamCmd_ModifyClientPermissions(team(f), creds(f), pClientPermissions);
        if (status != 0)
            return CMD_FAIL(f, status, "Modify client permissions failed with error : %d.",
                            static_cast<int>(status));
        return OSCLT_ERR_SUCCESS;
    });
}

std::int32_t osCltCmd_DeleteClientPermissions(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                              const OSCMN_sStringType* pClientIdentifier) {
    // The identifier alone names the record to delete. It is checked as free-standing text, so a
    // bad one gives OSCLT_ERR_INVALID_CLIENT_IDENTIFIER and not the code used for a permissions
    // record.
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_STRING_TYPE_INFO(f.log(), pClientIdentifier);
        std::int32_t status = permissions_supported(f);
        if (status != 0 || (status = check_identifier(f, pClientIdentifier)) != 0) return status;
        status = osCltTeamCmd_DeleteClientPermissions(team(f), creds(f), pClientIdentifier);
        if (status != 0)
            return CMD_FAIL(f, status, "Delete client permissions failed with error : %d.",
                            static_cast<int>(status));
        return OSCLT_ERR_SUCCESS;
    });
}

std::int32_t osCltCmd_ModifyClientPassword(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                           const OSCMN_sStringType* pClientIdentifier,
                                           const OSCMN_sStringType* pClientPassword) {
    // Works like the create call with the identifier passed on its own. Since hash_password
    // accepts null for either pointer, no conditional is needed here, and a null identifier is
    // reported later by check_identifier.
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        // The identifier is logged and the password is not; keep it that way when adding log lines
        // here.
        LOG_STRING_TYPE_INFO(f.log(), pClientIdentifier);
        HashedPassword hashed;
        // The identifier goes into the hash together with the password, so the one given here has
        // to match the client whose password is being changed.
        std::int32_t status = hash_password(f, pClientIdentifier, pClientPassword, &hashed);
        // The identifier is checked before the password, so if both are null the message names the
        // identifier. An oversized password has left hashed.copy zeroed by now, and it is
        // check_password that has to stop the request.
        if (status != 0 || (status = permissions_supported(f)) != 0 ||
            (status = check_identifier(f, pClientIdentifier)) != 0 ||
            (status = check_password(f, pClientPassword)) != 0)
            return status;
        // hashed is still in scope here, so the wipe happens only after this call has returned.
        status = osCltTeamCmd_ModifyClientPassword(team(f), creds(f), pClientIdentifier, &hashed.copy);
        if (status != 0)
            return CMD_FAIL(f, status, "Modify client password failed with error : %d.",
                            static_cast<int>(status));
        return OSCLT_ERR_SUCCESS;
    });
}

std::int32_t osCltCmd_ListClientPermissions(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                            std::uint32_t clientPermissionsArraySize,
                                            OSCMN_sClientPermissionsType* pClientPermissionsArray,
                                            OSCMN_sListHandleType* pListHandle, bool* pPartialData,
                                            std::uint32_t* pNumClientPermissionsReturned) {
    // Lists all clients without a filter or a choice of order, so the checks are only the
    // capability, the array and its size, and the output pointers.
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "clientPermissionsArraySize : %u.", clientPermissionsArraySize);
        LOG_LIST_HANDLE_TYPE_INFO(f.log(), pListHandle);
        std::int32_t status = permissions_supported(f);
        if (status != 0 ||
            (status = check_pointer(f, pClientPermissionsArray,
                                    "Invalid parameter : ClientPermissionsArray handle is NULL.")) != 0)
            return status;
        // The array pointer is tested before the size, so null with size 0 counts as a null
        // parameter.
        if (clientPermissionsArraySize == 0)
            return CMD_FAIL(f, OSCLT_ERR_LIST_ARRAY_BUFFER_TOO_SMALL,
                            "Invalid parameter : clientPermissionsArraySize is %u.",
                            clientPermissionsArraySize);
        // The partial data flag and the count are dereferenced for the log after success, and the
        // list handle is handed to the teaming call, so none of them may be null beyond this
        // point.
        if ((status = check_pointer(f, pListHandle, "Invalid parameter : list handle is NULL.")) != 0 ||
            (status = check_pointer(f, pPartialData, "Invalid parameter : Partial data handle is NULL.")) !=
                0 ||
            (status = check_pointer(f, pNumClientPermissionsReturned,
                                    "Invalid parameter : NumClientPermissionsReturned pointer is NULL.")) !=
                0)
            return status;
        status = osCltTeamCmd_ListClientPermissions(team(f), creds(f), clientPermissionsArraySize,
                                                    pClientPermissionsArray, pListHandle, pPartialData,
                                                    pNumClientPermissionsReturned);
        if (status != 0)
            return CMD_FAIL(f, status, "List client permissions failed with error : %d.",
                            static_cast<int>(status));
        // A page with no entries is a success as well and is logged with a count of 0.
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Number of client permissions returned : %u.",
                *pNumClientPermissionsReturned);
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "Partial data : %s.", yes_no(*pPartialData));
        // Whole records go to the log at DEBUG whatever their number; there is no INFO form for a
        // single record as in the job listings.
        LOG_CLIENT_PERMISSIONS_LIST_TYPE_DEBUG(f.log(), pClientPermissionsArray,
                                               static_cast<int>(*pNumClientPermissionsReturned));
        return OSCLT_ERR_SUCCESS;
    });
}

// The literal true selects the add branch of store_permission; the remove call below passes false
// with the arguments otherwise in the same order.
std::int32_t osCltCmd_AddObjectStoreClientPermission(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                     const OSCMN_sKeyType* pObjectStoreKey,
                                                     const OSCMN_sStringType* pClientIdentifier) {
    return store_permission(pCommandSessionHandle, __func__, true, pObjectStoreKey, pClientIdentifier);
}

// Shares its checks with the add call, so both refuse the same keys and identifiers with the same
// codes.
std::int32_t osCltCmd_RemoveObjectStoreClientPermission(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                        const OSCMN_sKeyType* pObjectStoreKey,
                                                        const OSCMN_sStringType* pClientIdentifier) {
    return store_permission(pCommandSessionHandle, __func__, false, pObjectStoreKey, pClientIdentifier);
}

std::int32_t osCltCmd_ListObjectStoreClientPermissions(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                       const OSCMN_sKeyType* pObjectStoreKey,
                                                       std::uint32_t clientIdentifierArraySize,
                                                       OSCMN_sStringType* pClientIdentifierArray,
                                                       OSCMN_sListHandleType* pListHandle, bool* pPartialData,
                                                       std::uint32_t* pNumClientIdentifiersReturned) {
    // Lists the clients of one object store and returns identifiers only, as an array of string
    // records. Compared with the listing of all clients, it adds a store key check between the
    // capability and the array pointer.
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_KEY_TYPE_INFO(f.log(), pObjectStoreKey);
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "clientIdentifierArraySize : %u.", clientIdentifierArraySize);
        LOG_LIST_HANDLE_TYPE_INFO(f.log(), pListHandle);
        std::int32_t status = permissions_supported(f);
        // A bad store key wins over a null array, and both win over a size of 0, which is tested
        // next.
        if (status != 0 ||
            (status = check_key(f, pObjectStoreKey, "Invalid parameter : ObjectStoreKey handle is NULL.",
                                OSCLT_ERR_INVALID_OBJECTSTORE_KEY, "Object store key validation failed.")) !=
                0 ||
            (status = check_pointer(f, pClientIdentifierArray,
                                    "Invalid parameter : ClientIdentifierArray handle is NULL.")) != 0)
            return status;
        if (clientIdentifierArraySize == 0)
            return CMD_FAIL(f, OSCLT_ERR_LIST_ARRAY_BUFFER_TOO_SMALL,
                            "Invalid parameter : clientIdentifierArraySize is %u.",
                            clientIdentifierArraySize);
        // Same three pointers and same order as in the listing of all clients, so the two calls
        // answer alike when several are null.
        if ((status = check_pointer(f, pListHandle, "Invalid parameter : list handle is NULL.")) != 0 ||
            (status = check_pointer(f, pPartialData, "Invalid parameter : Partial data handle is NULL.")) !=
                0 ||
            (status = check_pointer(f, pNumClientIdentifiersReturned,
                                    "Invalid parameter : NumClientIdentifiersReturned pointer is NULL.")) !=
                0)
            return status;
        status = osCltTeamCmd_ListObjectStoreClientPermissions(
            team(f), creds(f), pObjectStoreKey, clientIdentifierArraySize, pClientIdentifierArray,
            pListHandle, pPartialData, pNumClientIdentifiersReturned);
        if (status != 0)
            return CMD_FAIL(f, status, "List objectstore client permissions failed with error : %d.",
                            static_cast<int>(status));
        CMD_LOG(f, OSCLT_LOG_LEVEL_DEBUG, "Client Identifiers Returned : ");
        // Bounded by both the reported count and the caller's array size, so the loop stays inside
        // the array whatever count comes back: with 10 reported and room for 8, it logs entries 0
        // to 7. With 0 reported it logs none.
        for (std::uint32_t i = 0; i < *pNumClientIdentifiersReturned && i < clientIdentifierArraySize; ++i)
            LOG_STRING_TYPE_DEBUG(f.log(), &pClientIdentifierArray[i]);
        return OSCLT_ERR_SUCCESS;
    });
}

std::int32_t osCltCmd_SetClientPermissionsChecking(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                   bool isClientPermissionsCheckingEnabled) {
    // The flag can take either value, so there is no argument to refuse and the capability is the
    // only condition.
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        std::int32_t status = permissions_supported(f);
        if (status != 0) return status;
        // Logged after the capability test, unlike the arguments of the other calls, so a request
        // refused as unsupported leaves no line with the wanted setting.
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "isClientPermissionsCheckingEnabled : %s.",
                yes_no(isClientPermissionsCheckingEnabled));
        status =
            osCltTeamCmd_SetClientPermissionsChecking(team(f), creds(f), isClientPermissionsCheckingEnabled);
        if (status != 0)
            return CMD_FAIL(f, status, "Failed to set client permissions checking : %d",
                            static_cast<int>(status));
        return OSCLT_ERR_SUCCESS;
    });
}

// ---------------------------------------------------------------------------
// Server properties
// ---------------------------------------------------------------------------
std::int32_t osCltCmd_SetServerProperties(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                          const OSCMN_sBlackoutPolicyType* pCopyJobBlackoutPolicy,
                                          const OSCMN_sThrottlePolicyType* pCopyJobThrottlePolicy,
                                          std::uint64_t originCopySessionsLimit,
                                          std::uint64_t dataSessionsLimit) {
    // Sets both policies and both limits in a single call, so a caller who wants to change one
    // value still has to supply the others. The order is capability, the two null tests, blackout
    // policy, throttle policy.
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        LOG_BLACKOUT_WINDOW_POLICY_TYPE_INFO(f.log(), pCopyJobBlackoutPolicy);
        LOG_THROTTLE_WINDOW_POLICY_TYPE_INFO(f.log(), pCopyJobThrottlePolicy);
        CMD_LOG(f, OSCLT_LOG_LEVEL_INFO, "originCopySessionsLimit : %lu. dataSessionsLimit : %lu.",
                static_cast<unsigned long>(originCopySessionsLimit),
                static_cast<unsigned long>(dataSessionsLimit));
        OSCMN_sServerCapabilitiesType caps{};
        std::int32_t status = capabilities(f, &caps);
        if (status != 0) return status;
        // Without this capability the policies are not examined at all, so even null ones lead to
        // OSCLT_ERR_OPERATION_NOT_SUPPORTED.
        if (!caps.SupportModifyServerProperties) return CMD_GOTO(f, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        // Both pointers are tested before either policy is validated: an invalid blackout policy
        // together with a null throttle policy is reported as the null parameter.
        if ((status = check_pointer(f, pCopyJobBlackoutPolicy,
                                    "Invalid parameter : CopyJobBlackoutPolicy is NULL.")) != 0 ||
            (status = check_pointer(f, pCopyJobThrottlePolicy,
                                    "Invalid parameter : CopyJobThrottlePolicy is NULL.")) != 0)
            return status;
        // Each policy has its own fixed code in place of the validator's status, so the caller can
        // tell which of the two was refused. The blackout policy is judged first and hides a fault
        // in the throttle policy.
        if (osCltVal_ValidateBlackoutPolicy(f.log(), pCopyJobBlackoutPolicy) != 0)
            return CMD_FAIL(f, OSCLT_ERR_INVALID_BLACKOUT_POLICY, "Invalid blackout policy.");
        if (osCltVal_ValidateThrottlePolicy(f.log(), pCopyJobThrottlePolicy) != 0)
            return CMD_FAIL(f, OSCLT_ERR_INVALID_THROTTLE_POLICY, "Invalid throttle policy.");
        // The two session limits are handed on as given; only the policies are checked on this
        // side.
        status = osCltTeamCmd_SetServerProperties(team(f), creds(f), pCopyJobBlackoutPolicy,
                                                  pCopyJobThrottlePolicy, originCopySessionsLimit,
                                                  dataSessionsLimit);
        if (status != 0)
            return CMD_FAIL(f, status, "Failed to set server properties: %d", static_cast<int>(status));
        return OSCLT_ERR_SUCCESS;
    });
}

std::int32_t osCltCmd_GetServerProperties(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                          OSCMN_sServerPropertiesType* pServerProperties) {
    // Makes no capabilities lookup and has only one argument to check, the record to be filled in.
    return run_cmd(pCommandSessionHandle, __FILE__, __func__, [&](CallFrame& f) -> std::int32_t {
        std::int32_t status =
            check_pointer(f, pServerProperties, "Invalid parameter : Server properties is NULL.");
        if (status != 0) return status;
        // The appliance learns which library build it is talking to.
        OSCMN_sStringType softwareVersion{};
        // sizeof counts the terminating zero of the literal, so 1 is taken off: a text of 5
        // characters has a sizeof of 6 and gives a StringSize of 5. This holds only while
        // OSCLTPRV_API_VERSION is a string literal or an array; for a pointer, sizeof would give
        // the size of the pointer.
        softwareVersion.StringSize = sizeof OSCLTPRV_API_VERSION - 1;
        // Copies the characters without the terminating zero; the record was zero-initialised, so
        // the rest of String stays zero. The copy is bounded by the literal alone, so the literal
        // has to fit into String.
        std::memcpy(softwareVersion.String, OSCLTPRV_API_VERSION, softwareVersion.StringSize);
        status = osCltTeamCmd_GetServerProperties(team(f), creds(f), &softwareVersion, pServerProperties);
        if (status != 0)
            return CMD_FAIL(f, status, "Failed to get server properties : %d", static_cast<int>(status));
        // Logged only after success, because the record is the teaming call's output and is not
        // filled in before that.
        LOG_SERVER_PROPERTIES_TYPE_INFO(f.log(), pServerProperties);
        return OSCLT_ERR_SUCCESS;
    });
}
