// The object data job and object copy job records the appliance sends about its jobs.
#include "layout_fields.hpp"
#include "vederivi/osclt_protocol_records_ext.h"

namespace osclt_layouts {
namespace {

using namespace osclt_codec;
using namespace osclt_codec::rows;

// The job's status code: the appliance's u16 protocol status on the wire, the library's
// error code in memory.
constexpr Field status_code_row(const char* name, std::uint32_t offset) {
    // The 4 is the member's width in memory and the 2 its width on the wire, so a code grows from
    // two bytes to four when a record is read. The offset is relative to the caller's struct,
    // which is why both job tables can share this helper by passing offsetof for their own type.
    Field f = uint_row(name, offset, 4, 2);
    // The map makes the row translate the value as well as change its width. A plain integer row
    // would store the appliance's status number where callers expect a library error code.
    f.map = Map::JobStatusCode;
    return f;
}

// Each size check pairs a nested record's size with the error code that belongs to that record, so
// a failure can be told apart by the record that caused it. This one serves three rows: the
// sender's credentials in the data job, and the destination and queuing credentials in the copy
// job.
constexpr SizeCheck kCredentialsSize =
    OSCLT_SIZE_CHECK(CLIENT_CREDENTIALS_RECORD, EOSCLT_MOD_TRANSPORT_OS_CLIENT_CREDENTIALS_RECORD_SIZE_FAILURE);
// Shared by two date rows in the data job and seven in the copy job, so a bad date size gives the
// same error whichever date it was.
constexpr SizeCheck kDateSize = OSCLT_SIZE_CHECK(DATE_RECORD, EOSCLT_MOD_TRANSPORT_OS_DATE_RECORD_SIZE_FAILURE);
constexpr SizeCheck kJobStatisticsSize =
    OSCLT_SIZE_CHECK(JOB_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_JOB_STATISTICS_RECORD_SIZE_FAILURE);
// Used by a single copy job row, which exists from version 5 on.
constexpr SizeCheck kTransportStatisticsSize = OSCLT_SIZE_CHECK(
    TRANSPORT_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_TRANSPORT_STATISTICS_RECORD_SIZE_FAILURE);

using DataJob = OSCMN_sObjectDataJobType;
// A row gives the member's place in memory but no wire position, so the wire position follows from
// the order of the rows. A new member therefore goes where the protocol has it, even in the
// middle: JobReference and DebugInfo arrived with version 5 yet come before the credentials. The
// number given to versions() is the first protocol version that carries the row, and unmarked rows
// belong to all versions.
constinit const Field kObjectDataJobFields[] = {
    OSCLT_U(DataJob, DataJobId, 8),
    OSCLT_STR(DataJob, ObjectKey),
    versions(OSCLT_STR(DataJob, JobReference), 5),
    versions(OSCLT_STR(DataJob, DebugInfo), 5),
    OSCLT_SIZED(DataJob, JobReceivedFromCredentials, kClientCredentials, kCredentialsSize),
    OSCLT_STR(DataJob, JobReceivedFromAddress),
    OSCLT_SIZED(DataJob, JobStartedDateUTC, kDate, kDateSize),
    OSCLT_SIZED(DataJob, JobStoppedDateUTC, kDate, kDateSize),
    OSCLT_U(DataJob, JobStatus, 1, Check::JobStatus),
    status_code_row("JobStatusCode", offsetof(DataJob, JobStatusCode)),
    OSCLT_U(DataJob, JobObjectDataSize, 8),
    versions(OSCLT_U(DataJob, JobObjectDataStored, 8), 5),
    OSCLT_SIZED(DataJob, JobStatistics, kJobStatistics, kJobStatisticsSize),
    OSCLT_SIZED(DataJob, ClientPipelineStatistics, kClientPipelineStatistics,
                OSCLT_SIZE_CHECK(CLIENT_PIPELINE_STATISTICS_RECORD,
                                 EOSCLT_MOD_TRANSPORT_OS_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_FAILURE)),
    OSCLT_U(DataJob, JobCancellationReason, 1),  // any reason is stored
    OSCLT_BOOL(DataJob, PayloadChecksumsDisabled),
    versions(OSCLT_BOOL(DataJob, BodyAndPayloadCompressionEnabled), 5),
    versions(OSCLT_SIZED(DataJob, DataJobTeaming, kObjectDataJobTeaming,
                         OSCLT_SIZE_CHECK(OBJECT_DATA_JOB_TEAMING_RECORD,
                                          EOSCLT_MOD_TRANSPORT_OS_OBJECT_DATA_JOB_TEAMING_RECORD_SIZE_FAILURE)),
             6),
    versions(OSCLT_U(DataJob, TransportProtocol, 1, Check::ObjectJobTransport), 9),
};

using CopyJob = OSCMN_sObjectCopyJobType;
// Row order is wire order here too, so at version 9 DestinationCredentials moves everything after
// it. TransportProtocol has two rows whose version ranges must not overlap. At version 8 the
// default row fills the 4-byte member with TCP/IP and takes nothing from the wire; at version 9
// the other row reads one byte and checks it. A gap between the ranges would leave the member
// unset, and an overlap would handle it twice.
constinit const Field kObjectCopyJobFields[] = {
    OSCLT_U(CopyJob, OriginObjectCopyJobId, 8),
    OSCLT_U(CopyJob, DestinationObjectCopyJobId, 8),
    OSCLT_STR(CopyJob, OriginServerAddress),
    OSCLT_STR(CopyJob, OriginServerSerialNumber),
    OSCLT_STR(CopyJob, OriginObjectStoreKey),
    OSCLT_STR(CopyJob, OriginObjectKey),
    OSCLT_U(CopyJob, OriginObjectDataSize, 8),
    OSCLT_SIZED(CopyJob, OriginObjectLastModifiedDateUTC, kDate, kDateSize),
    OSCLT_SIZED(CopyJob, OriginObjectStorageMode, kObjectStorageMode,
                OSCLT_SIZE_CHECK(OBJECT_STORAGE_MODE_RECORD,
                                 EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORAGE_MODE_RECORD_SIZE_FAILURE)),
    OSCLT_SIZED(CopyJob, OriginObjectExtent, kObjectExtent,
                OSCLT_SIZE_CHECK(OBJECT_EXTENT_RECORD, EOSCLT_MOD_TRANSPORT_OS_OBJECT_EXTENT_RECORD_SIZE_FAILURE)),
    OSCLT_STR(CopyJob, DestinationServerAddress),
    OSCLT_STR(CopyJob, DestinationServerSerialNumber),
    OSCLT_U(CopyJob, DestinationServerCommandPort, 2),
    OSCLT_U(CopyJob, DestinationServerDataPort, 2),
    versions(OSCLT_SIZED(CopyJob, DestinationCredentials, kClientCredentials, kCredentialsSize), 9),
    OSCLT_STR(CopyJob, DestinationObjectStoreKey),
    OSCLT_STR(CopyJob, DestinationObjectKey),
    OSCLT_U(CopyJob, DestinationObjectOffset, 8),
    versions(OSCLT_STR(CopyJob, JobReference), 5),
    OSCLT_SIZED(CopyJob, JobQueuedFromCredentials, kClientCredentials, kCredentialsSize),
    OSCLT_STR(CopyJob, JobQueuedFromAddress),
    OSCLT_SIZED(CopyJob, JobQueuedDateUTC, kDate, kDateSize),
    OSCLT_SIZED(CopyJob, JobStartedDateUTC, kDate, kDateSize),
    OSCLT_SIZED(CopyJob, JobStoppedDateUTC, kDate, kDateSize),
    OSCLT_U(CopyJob, JobStatus, 1, Check::JobStatus),
    status_code_row("JobStatusCode", offsetof(CopyJob, JobStatusCode)),
    OSCLT_U(CopyJob, JobObjectDataSize, 8),
    OSCLT_U(CopyJob, JobBytesCopied, 8),
    OSCLT_U(CopyJob, JobPercentageComplete, 1),
    OSCLT_SIZED(CopyJob, JobStatistics, kJobStatistics, kJobStatisticsSize),
    versions(OSCLT_SIZED(CopyJob, OriginServerTransportStatistics, kTransportStatistics, kTransportStatisticsSize),
             5),
    OSCLT_U(CopyJob, LastJobPauseCancelReason, 1),  // any reason is stored
    OSCLT_U(CopyJob, LastJobFailedRunReason, 1),
    OSCLT_U(CopyJob, NumberOfFailedRunAttemptsSinceLastRun, 8),
    OSCLT_SIZED(CopyJob, LastFailedRunAttemptDateUTC, kDate, kDateSize),
    OSCLT_SIZED(CopyJob, NextRunAttemptDateUTC, kDate, kDateSize),
    OSCLT_BOOL(CopyJob, IsMarkedForCancellation),
    OSCLT_SIZED(CopyJob, EstimatedCompletionDateUTC, kDate, kDateSize),
    versions(OSCLT_BOOL(CopyJob, BodyAndPayloadCompressionEnabled), 5),
    versions(OSCLT_UUID(CopyJob, TeamedOriginObjectDataJobUUID), 6),
    versions(OSCLT_UUID(CopyJob, TeamedDestinationObjectDataJobUUID), 6),
    versions(OSCLT_U(CopyJob, TransportProtocol, 1, Check::ObjectJobTransport), 9),
    // Appliances before version 9 copy over TCP/IP only.
    versions(default_row("TransportProtocol", offsetof(CopyJob, TransportProtocol), 4, OSCMN_JOB_TRANSPORT_TCPIP), 0,
             8),
    versions(OSCLT_U(CopyJob, OriginWIPOffset, 8), 9),
    versions(OSCLT_U(CopyJob, DestinationWIPOffset, 8), 9),
    versions(OSCLT_U(CopyJob, OriginObjectStoreSecurityMode, 1, Check::ObjectStoreSecurityMode), 11),
    versions(OSCLT_U(CopyJob, DestinationObjectStoreSecurityMode, 1, Check::ObjectStoreSecurityMode), 11),
};

}  // namespace

// The eight sizes stand for protocol versions 4 to 11 in that order, the unsuffixed constant being
// version 4. Version 10 repeats the V9 constant because the list is positional: leaving the entry
// out would shift the V11 size into the slot for version 10. When a versioned row is added above,
// the sizes from that version on have to agree with it.
constinit const Layout kObjectDataJob{
    "osCltTrnPrv_FrameOSObjectDataJobRecord", "osCltTrnPrv_UnframeOSObjectDataJobRecord", kObjectDataJobFields,
    VersionSizes{{OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE, OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V5,
                  OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V6, OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V7,
                  OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V8, OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V9,
                  OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V9, OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V11}}};
// Positions mean the same as in the data job layout. Two sizes are repeated here: version 8 uses
// the V7 constant and version 10 uses the V9 one, which fits the rows, as none of them starts at 8
// or 10.
constinit const Layout kObjectCopyJob{
    "osCltTrnPrv_FrameOSObjectCopyJobRecord", "osCltTrnPrv_UnframeOSObjectCopyJobRecord", kObjectCopyJobFields,
    VersionSizes{{OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE, OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V5,
                  OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V6, OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V7,
                  OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V7, OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V9,
                  OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V9, OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V11}}};

}  // namespace osclt_layouts

using namespace osclt_layouts;

// These macros stand outside the namespace, so the functions get global names, and the using
// directive above lets them name the layouts unqualified. The layouts hold the same function names
// as text, so a rename has to be made in both places.
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSObjectDataJobRecord, OSCMN_sObjectDataJobType, kObjectDataJob)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSObjectDataJobRecord, OSCMN_sObjectDataJobType, kObjectDataJob)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSObjectCopyJobRecord, OSCMN_sObjectCopyJobType, kObjectCopyJob)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSObjectCopyJobRecord, OSCMN_sObjectCopyJobType, kObjectCopyJob)
