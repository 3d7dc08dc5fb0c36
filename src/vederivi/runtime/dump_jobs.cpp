// Record dumps of jobs, job and object lists, the data-job list filter, the copy-job
// throttle and blackout policies and the server properties.
#include <cstdio>
#include <cstring>

#include "dump_support.hpp"

using namespace vederivi_dump;

namespace {

// Day names by index, in the order in which week_line walks a window array, so element 0 of that
// array is printed as Sunday and element 6 as Saturday. Reordering the names would relabel the
// windows without moving them.
constexpr const char* kWeekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Writes three lines for one address: the caller's label, the text and the stored size. The last
// two carry the fixed prefix "Address.", so only the label line just before them tells a reader
// which address they belong to, and the three must stay together. The label goes through "%s", so
// a percent sign in it would not be read as a conversion.
void address_lines(const Dump& d, const char* label, const OSCMN_sAddressType& a) {
    d.line("%s", label);
    d.line("Address.String = %s", text(a));
    d.line("Address.StringSize = %u", a.StringSize);
}

// Seven weekday entries, Sunday first, on one line of at most 1023 characters; the
// entry that would not fit ends the line, which is still written.
template <class Window, class Format>
void week_line(const Dump& d, const Window* week, Format format) {
    // Leaves before any formatting when the lines would not be logged. The week pointer is not
    // tested here; the callers do that first, and they must supply seven elements.
    if (!d.on()) return;
    char line[1024] = {};
    std::size_t used = 0;
    for (int day = 0; day < 7; ++day) {
        // The callback gets the free tail of the buffer and must return what snprintf returns: the
        // length the whole entry needs, even when it was cut. The checks below depend on that; a
        // callback that returned only the characters written would hide a cut entry.
        const int n = format(line + used, sizeof line - used, kWeekdays[day], week[day]);
        // A negative count is an encoding error from snprintf. Adding it after the cast to size_t
        // would wrap the running length, so the loop stops first.
        if (n < 0) break;
        used += static_cast<std::size_t>(n);
        // Stops once an entry has been cut, because the next round would compute an offset past
        // the buffer and a room that wraps. With 1000 characters used, room is 24; an entry
        // needing 60 leaves 23 characters in place, used becomes 1060, which is above 1023, and
        // the line goes out with that partial entry. A total of exactly 1023 still fits, and the
        // next entry then gets room for the terminator alone.
        if (used > sizeof line - 1) break;
    }
    // Guarantees a terminator for the "%s" below even if the loop ended on a failed format call,
    // after which the tail of the buffer cannot be relied on.
    line[sizeof line - 1] = '\0';
    d.line("%s", line);
}

// True when each byte of the UUID is zero; the first nonzero byte ends the scan with false. The
// job list filter dump uses this as the end mark of its UUID array.
bool blank_uuid(const OSCMN_sTeamingUUIDType& u) {
    for (auto b : u.UUID)
        if (b != 0) return false;
    return true;
}

}  // namespace

// The list dumps here share one shape: each() receives the array, its count, the text for a null
// array and the dump function for one record. The layout of a record is therefore defined once, in
// the function passed last, and a change there shows both in single dumps and in lists. The count
// is the caller's word for how many elements can be read.
void rDbgPrv_LogObjectList(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectType* pObject, int maxObjects) {
    VDUMP_BEGIN();
    each(d, pObject, maxObjects, "pObject is passed as NULL in function.", rDbgPrv_LogObjectType);
}

void rDbgPrv_LogObjectStoreList(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectStoreType* pObjectStore,
                                int maxObjStores) {
    VDUMP_BEGIN();
    each(d, pObjectStore, maxObjStores, "pObjectStore is passed as NULL in function.", rDbgPrv_LogObjectStoreType);
}

void rDbgPrv_LogObjectCopyJobList(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectCopyJobType* pObjectCopyJobs,
                                  int maxCopyJobs) {
    VDUMP_BEGIN();
    each(d, pObjectCopyJobs, maxCopyJobs, "pObjectCopyJobs is passed as NULL in function.",
         rDbgPrv_LogObjectCopyJobType);
}

void rDbgPrv_LogObjectDataJobList(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectDataJobType* pObjectDataJobs,
                                  int maxDataJobs) {
    VDUMP_BEGIN();
    each(d, pObjectDataJobs, maxDataJobs, "pObjectDataJobs is passed as NULL in function.",
         rDbgPrv_LogObjectDataJobType);
}

// Writes one copy job in a fixed order: origin, destination, who queued it and when, then state,
// progress, failures and teaming. The null test comes before the reference is bound, so everything
// after it can use the record freely. Nested structures are passed as addresses inside that record
// and so are not null. The printf-style conversions have to follow the field types: a member whose
// width or sign changes needs its conversion changed too.
void rDbgPrv_LogObjectCopyJobType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectCopyJobType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectCopyJobRecord is passed as NULL in function.")) return;
    const auto& j = *pRecord;
    d.line("ObjectCopyJobRecord.OriginObjectCopyJobId = %lu.", j.OriginObjectCopyJobId);
    d.line("ObjectCopyJobRecord.DestinationObjectCopyJobId = %lu.", j.DestinationObjectCopyJobId);
    address_lines(d, "ObjectCopyJobRecord.OriginServerAddress", j.OriginServerAddress);
    d.line("ObjectCopyJobRecord.OriginServerSerialNumber");
    d.line("OriginServerSerialNumber.String = %s", text(j.OriginServerSerialNumber));
    d.line("OriginServerSerialNumber.StringSize = %u", j.OriginServerSerialNumber.StringSize);
    // A heading line comes before the nested dump because the same key dump serves four fields of
    // this record, the store key and object key of both the origin and the destination. Without
    // the headings the four blocks could be told apart only by their order.
    d.line("ObjectCopyJobRecord.OriginObjectStoreKey");
    VDUMP_NEST(rDbgPrv_LogKeyType, &j.OriginObjectStoreKey);
    d.line("ObjectCopyJobRecord.OriginObjectKey");
    VDUMP_NEST(rDbgPrv_LogKeyType, &j.OriginObjectKey);
    d.line("ObjectCopyJobRecord.OriginObjectDataSize = %lu.", j.OriginObjectDataSize);
    dated(d, "ObjectCopyJobRecord.OriginObjectLastModifiedDateUTC", j.OriginObjectLastModifiedDateUTC);
    d.line("ObjectCopyJobRecord.OriginObjectExtent.Offset: %lu.", j.OriginObjectExtent.Offset);
    d.line("ObjectCopyJobRecord.OriginObjectExtent.Size: %lu.", j.OriginObjectExtent.Size);
    address_lines(d, "ObjectCopyJobRecord.DestinationServerAddress", j.DestinationServerAddress);
    d.line("ObjectCopyJobRecord.DestinationServerSerialNumber");
    d.line("DestinationServerSerialNumber.String = %s", text(j.DestinationServerSerialNumber));
    d.line("DestinationServerSerialNumber.StringSize = %u", j.DestinationServerSerialNumber.StringSize);
    d.line("ObjectCopyJobRecord.DestinationServerCommandPort = %u.", j.DestinationServerCommandPort);
    d.line("ObjectCopyJobRecord.DestinationServerDataPort = %u.", j.DestinationServerDataPort);
    d.line("ObjectCopyJobRecord.DestinationCredentials");
    // Credentials are handed to their own dump function instead of being formatted here, so what
    // the log shows of them is decided there, for this field as well as for
    // JobQueuedFromCredentials.
    VDUMP_NEST(rDbgPrv_LogCredentialsType, &j.DestinationCredentials);
    d.line("ObjectCopyJobRecord.DestinationObjectStoreKey");
    VDUMP_NEST(rDbgPrv_LogKeyType, &j.DestinationObjectStoreKey);
    d.line("ObjectCopyJobRecord.DestinationObjectKey");
    VDUMP_NEST(rDbgPrv_LogKeyType, &j.DestinationObjectKey);
    d.line("ObjectCopyJobRecord.DestinationObjectOffset: %lu.", j.DestinationObjectOffset);
    d.line("ObjectCopyJobRecord.JobReference = %s (%u)", text(j.JobReference), j.JobReference.StringSize);
    d.line("ObjectCopyJobRecord.JobQueuedFromCredentials");
    VDUMP_NEST(rDbgPrv_LogCredentialsType, &j.JobQueuedFromCredentials);
    address_lines(d, "ObjectCopyJobRecord.JobQueuedFromAddress", j.JobQueuedFromAddress);
    dated(d, "ObjectCopyJobRecord.JobQueuedDateUTC", j.JobQueuedDateUTC);
    dated(d, "ObjectCopyJobRecord.JobStartedDateUTC", j.JobStartedDateUTC);
    dated(d, "ObjectCopyJobRecord.JobStoppedDateUTC", j.JobStoppedDateUTC);
    d.line("ObjectCopyJobRecord.JobStatus");
    VDUMP_NEST(rDbgPrv_LogJobStatusType, &j.JobStatus);
    // The status is written twice over: the nested dump above handles JobStatus, and this line
    // gives the separate JobStatusCode as a signed number, so a negative code keeps its sign.
    d.line("ObjectCopyJobRecord.JobStatusCode: %d.", j.JobStatusCode);
    d.line("ObjectCopyJobRecord.JobObjectDataSize: %lu.", j.JobObjectDataSize);
    d.line("ObjectCopyJobRecord.JobBytesCopied: %lu.", j.JobBytesCopied);
    d.line("ObjectCopyJobRecord.JobPercentageComplete: %u.", j.JobPercentageComplete);
    d.line("ObjectCopyJobRecord.JobStatistics");
    VDUMP_NEST(rDbgPrv_LogJobStatisticsType, &j.JobStatistics);
    d.line("ObjectCopyJobRecord.OriginServerTransportStatistics");
    VDUMP_NEST(rDbgPrv_LogTransportStatisticsType, &j.OriginServerTransportStatistics);
    d.line("ObjectCopyJobRecord.LastJobPauseCancelReason");
    VDUMP_NEST(rDbgPrv_LogJobReasonType, &j.LastJobPauseCancelReason);
    d.line("ObjectCopyJobRecord.LastJobFailedRunReason");
    VDUMP_NEST(rDbgPrv_LogJobReasonType, &j.LastJobFailedRunReason);
    d.line("ObjectCopyJobRecord.NumberOfFailedRunAttemptsSinceLastRun: %lu", j.NumberOfFailedRunAttemptsSinceLastRun);
    dated(d, "ObjectCopyJobRecord.LastFailedRunAttemptDateUTC", j.LastFailedRunAttemptDateUTC);
    dated(d, "ObjectCopyJobRecord.NextRunAttemptDateUTC", j.NextRunAttemptDateUTC);
    // This flag goes through yes_no_upper while the compression flag below goes through yes_no.
    // Swapping the helpers would change the logged text, which matters to anyone who searches the
    // logs for it.
    d.line("ObjectCopyJobRecord.IsMarkedForCancellation: %s", yes_no_upper(j.IsMarkedForCancellation));
    dated(d, "ObjectCopyJobRecord.EstimatedCompletionDateUTC", j.EstimatedCompletionDateUTC);
    d.line("ObjectCopyJobRecord.BodyAndPayloadCompressionEnabled: %s", yes_no(j.BodyAndPayloadCompressionEnabled));
    d.line("ObjectCopyJobRecord.TeamedOriginObjectDataJobUUID = %s", uuid(j.TeamedOriginObjectDataJobUUID));
    d.line("ObjectCopyJobRecord.TeamedDestinationObjectDataJobUUID = %s", uuid(j.TeamedDestinationObjectDataJobUUID));
}

// Counterpart of the copy job dump for a data job, with the same null test and the same pairing of
// heading line and nested dump. It writes to the log only and leaves the record unchanged, as the
// const pointer requires.
void rDbgPrv_LogObjectDataJobType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectDataJobType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectDataJobRecord is passed as NULL in function.")) return;
    const auto& j = *pRecord;
    d.line("ObjectDataJobRecord.DataJobId = %lu.", j.DataJobId);
    d.line("ObjectDataJobRecord.ObjectKey");
    VDUMP_NEST(rDbgPrv_LogKeyType, &j.ObjectKey);
    d.line("ObjectDataJobRecord.JobReference : %s (%u)", text(j.JobReference), j.JobReference.StringSize);
    d.line("ObjectDataJobRecord.DebugInfo : %s (%u)", text(j.DebugInfo), j.DebugInfo.StringSize);
    d.line("ObjectDataJobRecord.JobReceivedFromCredentials");
    VDUMP_NEST(rDbgPrv_LogCredentialsType, &j.JobReceivedFromCredentials);
    address_lines(d, "ObjectDataJobRecord.JobReceivedFromAddress", j.JobReceivedFromAddress);
    dated(d, "ObjectDataJobRecord.JobStartedDateUTC", j.JobStartedDateUTC);
    dated(d, "ObjectDataJobRecord.JobStoppedDateUTC", j.JobStoppedDateUTC);
    d.line("ObjectDataJobRecord.JobStatus");
    VDUMP_NEST(rDbgPrv_LogJobStatusType, &j.JobStatus);
    d.line("ObjectDataJobRecord.JobStatusCode: %d.", j.JobStatusCode);
    d.line("ObjectDataJobRecord.JobObjectDataSize: %lu.", j.JobObjectDataSize);
    d.line("ObjectDataJobRecord.JobObjectDataStored: %lu.", j.JobObjectDataStored);
    d.line("ObjectDataJobRecord.JobStatistics");
    VDUMP_NEST(rDbgPrv_LogJobStatisticsType, &j.JobStatistics);
    d.line("ObjectDataJobRecord.ClientPipelineStatistics");
    VDUMP_NEST(rDbgPrv_LogClientPipelineStatisticsType, &j.ClientPipelineStatistics);
    d.line("ObjectDataJobRecord.JobCancellationReason");
    VDUMP_NEST(rDbgPrv_LogJobReasonType, &j.JobCancellationReason);
    d.line("ObjectDataJobRecord.PayloadChecksumsDisabled: %s", yes_no(j.PayloadChecksumsDisabled));
    d.line("ObjectDataJobRecord.BodyAndPayloadCompressionEnabled: %s", yes_no(j.BodyAndPayloadCompressionEnabled));
    // The teaming block is the one nested dump in this function without a heading line of its own;
    // it closes the record, directly after the compression flag.
    VDUMP_NEST(rDbgPrv_LogObjectDataJobTeamingType, &j.DataJobTeaming);
}

// Prints a week of throttle windows as one line. The parameter is a bare pointer that carries no
// length, and week_line reads elements 0 to 6, so a caller has to pass the start of a full week.
// With two-digit times, three-letter flag texts and a 20-digit rate in each entry, the seven
// entries come to 722 characters, which fits the 1023 available.
void rDbgPrv_LogThrottleWindowArrayType(OSCLT_DUMPER_SOURCE_PARAMS,
                                        const OSCMN_sThrottleWindowType* pThrottleWindowArrayRecord) {
    VDUMP_BEGIN();
    if (d.missing(pThrottleWindowArrayRecord, "pThrottleWindowArrayRecord is passed as NULL in function ")) return;
    week_line(d, pThrottleWindowArrayRecord,
              [](char* out, std::size_t room, const char* day, const OSCMN_sThrottleWindowType& w) {
                  // Returns snprintf's own count, as week_line expects. The times are padded with
                  // spaces to two places, so a window from 9:05 to 17:30 is written as " 9: 5,
                  // 17:30".
                  return std::snprintf(out, room,
                                       "[%s, Active : %s, BandwidthThrottleBytesPerSecond : %lu, Window : %2d:%2d, "
                                       "%2d:%2d] ",
                                       day, yes_no(w.IsThrottleWindowEnabled), w.BandwidthThrottleBytesPerSecond,
                                       w.ThrottleWindowStartTimeHoursLocal, w.ThrottleWindowStartTimeMinutesLocal,
                                       w.ThrottleWindowFinishTimeHoursLocal, w.ThrottleWindowFinishTimeMinutesLocal);
              });
}

// Prints the general rate, then the primary and the secondary week. The two week lines have the
// same format and no heading, so their order is what identifies them: primary first.
void rDbgPrv_LogThrottlePolicyTypeRecord(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sThrottlePolicyType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pThrottlePolicyRecord is passed as NULL in function ")) return;
    d.line(" Throttle Policy : GeneralBandwidthThrottleBytesPerSecond-[%lu]",
           pRecord->GeneralBandwidthThrottleBytesPerSecond);
    VDUMP_NEST(rDbgPrv_LogThrottleWindowArrayType, pRecord->PrimaryWeekdayThrottleWindowArray);
    VDUMP_NEST(rDbgPrv_LogThrottleWindowArrayType, pRecord->SecondaryWeekdayThrottleWindowArray);
}

// Same scheme as the throttle windows, without the rate, and with the same need for seven readable
// elements. With two-digit times and three-letter flag texts the whole week takes 330 characters.
void rDbgPrv_LogBlackoutWindowArrayType(OSCLT_DUMPER_SOURCE_PARAMS,
                                        const OSCMN_sBlackoutWindowType* pBlackoutWindowArrayRecord) {
    VDUMP_BEGIN();
    if (d.missing(pBlackoutWindowArrayRecord, "pBlackoutWindowArrayRecord is passed as NULL in function ")) return;
    week_line(d, pBlackoutWindowArrayRecord,
              [](char* out, std::size_t room, const char* day, const OSCMN_sBlackoutWindowType& w) {
                  return std::snprintf(out, room, "[%s, Active : %s, Window : %2d:%2d, %2d:%2d] ", day,
                                       yes_no(w.IsBlackoutWindowEnabled), w.BlackoutWindowStartTimeHoursLocal,
                                       w.BlackoutWindowStartTimeMinutesLocal, w.BlackoutWindowFinishTimeHoursLocal,
                                       w.BlackoutWindowFinishTimeMinutesLocal);
              });
}

// The override flag comes first, since it is held beside the windows and not in them; the primary
// and then the secondary week follow, again told apart only by that order.
void rDbgPrv_LogBlackoutPolicyTypeRecord(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sBlackoutPolicyType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pBlackoutPolicyRecord is passed as NULL in function ")) return;
    d.line(" Blackout Policy : BlackoutNowOverrideInPlace-[%s]", yes_no(pRecord->IsBlackoutNowOverrideInPlace));
    VDUMP_NEST(rDbgPrv_LogBlackoutWindowArrayType, pRecord->PrimaryWeekdayBlackoutWindowArray);
    VDUMP_NEST(rDbgPrv_LogBlackoutWindowArrayType, pRecord->SecondaryWeekdayBlackoutWindowArray);
}

// Prints the server's identity, session and store limits, times, disk space, client rights and, at
// the end, capabilities and copy-job policies. For the policies control goes down from here to the
// policy dump, then to the window array dump twice, and then to week_line.
void rDbgPrv_LogServerPropertiesType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sServerPropertiesType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pServerProperties is passed as NULL in function ")) return;
    const auto& p = *pRecord;
    d.line("ServerProperties RECORD:");
    d.line("SoftwareVersion:");
    VDUMP_NEST(rDbgPrv_LogStringType, &p.SoftwareVersion);
    d.line("SerialNumber:");
    VDUMP_NEST(rDbgPrv_LogStringType, &p.SerialNumber);
    d.line("ManagementAddress:");
    VDUMP_NEST(rDbgPrv_LogStringType, &p.ManagementAddress);
    d.line("NegotiatedProtocolVersion = %lu", p.NegotiatedProtocolVersion);
    d.line("FreeCommandSessions = %lu", p.FreeCommandSessions);
    d.line("FreeOriginCopySessions = %lu", p.FreeOriginCopySessions);
    d.line("OriginCopySessionsLimit = %lu", p.OriginCopySessionsLimit);
    d.line("FreeDataSessions = %lu", p.FreeDataSessions);
    d.line("DataSessionsLimit = %lu", p.DataSessionsLimit);
    // Written as 1 or 0, like IsCurrentlyInCopyJobBlackout further down, while the other flags
    // printed here use yes_no. The conditional gives "%d" a plain int whatever type the member
    // has.
    d.line("ObjectLockResourcesUnavailable = %d", p.ObjectLockResourcesUnavailable ? 1 : 0);
    d.line("NumObjectStores = %lu", p.NumObjectStores);
    d.line("FreeObjectStores = %lu", p.FreeObjectStores);
    d.line("FreeDedupeStores = %lu", p.FreeDedupeStores);
    dated(d, "SystemTimeUTC = ", p.SystemTimeUTC);
    dated(d, "SystemTimeLocal = ", p.SystemTimeLocal);
    d.line("DiskCapacity = %lu", p.DiskCapacity);
    d.line("DiskSpaceFree = %lu", p.DiskSpaceFree);
    d.line("CanClientCreateObjectStores : %s", yes_no(p.CanClientCreateObjectStores));
    d.line("CanClientSetServerProperties : %s", yes_no(p.CanClientSetServerProperties));
    d.line("CanClientManageClientPermissions : %s", yes_no(p.CanClientManageClientPermissions));
    VDUMP_NEST(rDbgPrv_LogServerCapabilitiesType, &p.ServerCapabilities);
    // Neither policy gets a heading here because each policy dump starts with a line that names
    // it, " Blackout Policy" or " Throttle Policy".
    VDUMP_NEST(rDbgPrv_LogBlackoutPolicyTypeRecord, &p.CopyJobBlackoutPolicy);
    VDUMP_NEST(rDbgPrv_LogThrottlePolicyTypeRecord, &p.CopyJobThrottlePolicy);
    // This flag and the rate on the next line are taken from the record as stored. They are not
    // worked out from the windows printed above, so the log can be used to compare the two.
    d.line("IsCurrentlyInCopyJobBlackout = %d", p.IsCurrentlyInCopyJobBlackout ? 1 : 0);
    d.line("CurrentCopyJobThrottleBytesPerSecond = %lu", p.CurrentCopyJobThrottleBytesPerSecond);
    d.line("IsClientPermissionsCheckingEnabled : %s", yes_no(p.IsClientPermissionsCheckingEnabled));
    d.line("IsServerStorageEncrypted : %s", yes_no(p.IsServerStorageEncrypted));
}

// Prints the criteria of a data job filter one after another. The two arrays have no stored count:
// a zero job ID or an all-zero UUID marks the end, and the array size limits the walk when they
// are full.
void rDbgPrv_LogObjectDataJobListFilterType(OSCLT_DUMPER_SOURCE_PARAMS,
                                            const OSCMN_sObjectDataJobListFilterType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectDataJobListFilter is passed as NULL in function.")) return;
    const auto& f = *pRecord;
    // Cast to int so that it compares with the signed loop index without a sign mismatch.
    const int kMax = static_cast<int>(OSCMN_MAX_JOB_IDS_PER_FILTER);
    d.line("DataJobIdFilterArray: ");
    // The bound is tested before the element is read, so a full array is never read past its end.
    // With the IDs 7, 9, 0, 12 the loop prints entries 0 and 1 and stops at the zero; the 12 is
    // not shown. If the first entry is zero, the heading stands alone.
    for (int i = 0; i < kMax && f.DataJobIdFilterArray[i] != 0; ++i)
        d.line("DataJobIdFilterArray[%d] : %lu", i, f.DataJobIdFilterArray[i]);
    d.line("TeamedDataJobUUIDFilterArray: ");
    // Same walk as above with blank_uuid as the end test, so entries behind the first all-zero
    // UUID are not printed.
    for (int i = 0; i < kMax && !blank_uuid(f.TeamedDataJobUUIDFilterArray[i]); ++i)
        d.line("TeamedDataJobUUIDFilterArray[%d] : %s", i, uuid(f.TeamedDataJobUUIDFilterArray[i]));
    d.line("ObjectKeyFilter : %s ExactMatch : %s", text(f.ObjectKeyFilter.KeyFilter),
           true_false(f.ObjectKeyFilter.ExactMatchOnly));
    dated(d, "JobStartedDatePeriodFilter: StartDate", f.JobStartedDatePeriodFilter.StartDate);
    dated(d, "JobStartedDatePeriodFilter: EndDate", f.JobStartedDatePeriodFilter.EndDate);
    dated(d, "JobStoppedDatePeriodFilter: StartDate", f.JobStoppedDatePeriodFilter.StartDate);
    dated(d, "JobStoppedDatePeriodFilter: EndDate", f.JobStoppedDatePeriodFilter.EndDate);
    // This line ends with "ClientCredentials:" and the nested dump supplies the rest, so nothing
    // should be logged between the two. The status filter below is split in the same way, while
    // the address filter fits on one line.
    d.line("JobReceivedFromCredentialsFilter: ExactMatch: %s ClientCredentials:",
           true_false(f.JobReceivedFromCredentialsFilter.ExactMatchOnly));
    VDUMP_NEST(rDbgPrv_LogCredentialsType, &f.JobReceivedFromCredentialsFilter.CredentialsFilter);
    d.line("JobReceivedFromAddressFilter: ExactMatch: %s Address: %s",
           true_false(f.JobReceivedFromAddressFilter.ExactMatchOnly), text(f.JobReceivedFromAddressFilter.AddressFilter));
    d.line("JobStatusFilter: Match: %s Status: ", true_false(f.JobStatusFilter.Match));
    VDUMP_NEST(rDbgPrv_LogJobStatusType, &f.JobStatusFilter.JobStatusFilter);
}
