// Record dumps of the statistics records: pipeline, changed-block tracking, content
// analysis, scratchpad, transport, callback, dedupe and job statistics.
#include <cstdio>

#include "dump_support.hpp"
#include "vederivi/osclt_datapath.h"

using namespace vederivi_dump;

namespace {

using LowBW = OSCLTPLNPRV_sLowBWPipelineStatisticsType;
using ClientSP = OSCMN_sClientScratchPadStatisticsType;
using ServerSP = OSCMN_sServerScratchPadStatisticsType;
using Transport = OSCMN_sTransportStatisticsType;
using Callback = OSCMN_sCallbackStatisticsType;
using Pipeline = OSCMN_sClientPipelineStatisticsType;
using Dedupe = OSCMN_sDedupeStatisticsType;
using Job = OSCMN_sJobStatisticsType;
using CA = OSCMN_sCAStatisticsType;

// The loop in rDbgPrv_LogLowBWWritePipelineStatisticsType walks this table, so row order is output
// order. Each row pairs a printed name with a pointer to a 64-bit member, and a counter with no
// row is left out of the dump. The first nine times are each followed by their call count.
// TotalGetExtentRegionsTime and TotalChunkHashThreadTime have no count beside them.
constexpr U64Field<LowBW> kLowBW[] = {
    VDUMP_FIELD(LowBW, TotalChunkingTime), VDUMP_FIELD(LowBW, ChunkingCallCount),
    VDUMP_FIELD(LowBW, TotalHashingTime), VDUMP_FIELD(LowBW, HashingCallCount),
    VDUMP_FIELD(LowBW, TotalPopulateManifestBufferTime), VDUMP_FIELD(LowBW, PopulateManifestBufferCallCount),
    VDUMP_FIELD(LowBW, TotalMarkNewChunksTime), VDUMP_FIELD(LowBW, MarkNewChunksCallCount),
    VDUMP_FIELD(LowBW, TotalChunkCompressionTime), VDUMP_FIELD(LowBW, CompressionCallCount),
    VDUMP_FIELD(LowBW, TotalPopulateChunkBufferTime), VDUMP_FIELD(LowBW, PopulateChunkBufferCallCount),
    VDUMP_FIELD(LowBW, TotalBidSectionManifestTime), VDUMP_FIELD(LowBW, BidSectionManifestCallCount),
    VDUMP_FIELD(LowBW, TotalMatchSectionManifestTime), VDUMP_FIELD(LowBW, MatchSectionManifestCallCount),
    VDUMP_FIELD(LowBW, TotalStoreSectionTime), VDUMP_FIELD(LowBW, StoreSectionCallCount),
    VDUMP_FIELD(LowBW, TotalGetExtentRegionsTime), VDUMP_FIELD(LowBW, TotalGetSectionManifestTime),
    VDUMP_FIELD(LowBW, GetSectionManifestCallCount), VDUMP_FIELD(LowBW, TotalGetSectionChunksTime),
    VDUMP_FIELD(LowBW, GetSectionChunksCallCount), VDUMP_FIELD(LowBW, TotalChunkHashThreadTime),
    VDUMP_FIELD(LowBW, NumberOfTransactionsStarted), VDUMP_FIELD(LowBW, NumberOfTransactionsEnded),
};
// Rows cover only the 64-bit members of the client record. Times, call counts and byte totals
// share one table because they have the same width, so the unit of a printed value can be told
// only from its name.
constexpr U64Field<ClientSP> kClientScratchPad[] = {
    VDUMP_FIELD(ClientSP, TotalTimeInPartitionWrite), VDUMP_FIELD(ClientSP, TotalTimeInPartitionRead),
    VDUMP_FIELD(ClientSP, TotalTimeInFlush), VDUMP_FIELD(ClientSP, TotalWriteRequestTime),
    VDUMP_FIELD(ClientSP, TotalReadRequestTime), VDUMP_FIELD(ClientSP, TotalStatRequestTime),
    VDUMP_FIELD(ClientSP, TotalTruncateRequestTime), VDUMP_FIELD(ClientSP, TotalSyncRequestTime),
    VDUMP_FIELD(ClientSP, WriteCallCount), VDUMP_FIELD(ClientSP, ReadCallCount), VDUMP_FIELD(ClientSP, StatCallCount),
    VDUMP_FIELD(ClientSP, FlushCallCount), VDUMP_FIELD(ClientSP, BytesWritten), VDUMP_FIELD(ClientSP, BytesRead),
    VDUMP_FIELD(ClientSP, BytesOverwritten), VDUMP_FIELD(ClientSP, RecordsWritten),
    VDUMP_FIELD(ClientSP, RecordsRead), VDUMP_FIELD(ClientSP, TotalRecordProcessingThreadTime),
    VDUMP_FIELD(ClientSP, RecordCompressionTime), VDUMP_FIELD(ClientSP, RecordEncryptionTime),
};
// Besides times and byte totals this table carries NegotiatedProtocolVersion, which is not an
// amount and should not be summed or averaged with the rest. The table serves two places: the
// transport record inside the client pipeline record and the server transport record inside the
// job record.
constexpr U64Field<Transport> kTransport[] = {
    VDUMP_FIELD(Transport, NegotiatedProtocolVersion), VDUMP_FIELD(Transport, TotalFrameChecksumGenerationTime),
    VDUMP_FIELD(Transport, TotalFrameChecksumValidationTime), VDUMP_FIELD(Transport, TotalBodyPayloadCompressionTime),
    VDUMP_FIELD(Transport, TotalBodyPayloadDecompressionTime), VDUMP_FIELD(Transport, TotalFrameSendTime),
    VDUMP_FIELD(Transport, TotalFrameReceiveTime), VDUMP_FIELD(Transport, TotalFramedBytes),
    VDUMP_FIELD(Transport, TotalUnframedBytes), VDUMP_FIELD(Transport, TotalBytesTransmitted),
    VDUMP_FIELD(Transport, TotalBytesReceived),
};
// The two throttle times come first and every later row is a call count. The seek variants have
// rows of their own, so a seek is not folded into the count of the matching read, write or clone.
constexpr U64Field<Callback> kCallback[] = {
    VDUMP_FIELD(Callback, TotalTimeInThrottleCallback), VDUMP_FIELD(Callback, TotalTimeInThrottleSleep),
    VDUMP_FIELD(Callback, WriteCallCount), VDUMP_FIELD(Callback, ReadCallCount),
    VDUMP_FIELD(Callback, CloneCallCount), VDUMP_FIELD(Callback, OpenParentCallCount),
    VDUMP_FIELD(Callback, CloseParentCallCount), VDUMP_FIELD(Callback, ReadParentCallCount),
    VDUMP_FIELD(Callback, FlushCallCount), VDUMP_FIELD(Callback, GetExtentRegionsCallCount),
    VDUMP_FIELD(Callback, SeekWriteCallCount), VDUMP_FIELD(Callback, SeekReadCallCount),
    VDUMP_FIELD(Callback, SeekCloneCallCount), VDUMP_FIELD(Callback, SeekReadParentCallCount),
    VDUMP_FIELD(Callback, TransmitCallCount), VDUMP_FIELD(Callback, ReceiveCallCount),
};
// The client pipeline record needs three tables, printed one after the other: this one,
// kPipelineSizes and kPipelineTimes. The nine kinds of pipeline keep the same order here, in the
// sizes, in the byte totals and in the TotalTimeIn rows, which lets a reader match them by
// position. A new kind belongs at the same place in all four runs.
constexpr U64Field<Pipeline> kPipelineCounts[] = {
    VDUMP_FIELD(Pipeline, NumberOfLowBWWritePipelines), VDUMP_FIELD(Pipeline, NumberOfHighBWWritePipelines),
    VDUMP_FIELD(Pipeline, NumberOfLowBWReadPipelines), VDUMP_FIELD(Pipeline, NumberOfHighBWReadPipelines),
    VDUMP_FIELD(Pipeline, NumberOfWriteSectionPipelines), VDUMP_FIELD(Pipeline, NumberOfReadSectionPipelines),
    VDUMP_FIELD(Pipeline, NumberOfCloneExtentPipelines),
    VDUMP_FIELD(Pipeline, NumberOfLowBWReadParentExtentPipelines),
    VDUMP_FIELD(Pipeline, NumberOfHighBWReadParentExtentPipelines),
};
// These members are 32 bits wide, and a pointer to a 32-bit member cannot be stored in a U64Field,
// hence the separate table built with VDUMP_FIELD32. ThreadCount sits at the end because of its
// width, although it is a count and not a buffer size.
constexpr U32Field<Pipeline> kPipelineSizes[] = {
    VDUMP_FIELD32(Pipeline, LastLowBWWriteDataBufferSize), VDUMP_FIELD32(Pipeline, LastHighBWWriteDataBufferSize),
    VDUMP_FIELD32(Pipeline, LastLowBWReadDataBufferSize), VDUMP_FIELD32(Pipeline, LastHighBWReadDataBufferSize),
    VDUMP_FIELD32(Pipeline, LastWriteSectionDataBufferSize), VDUMP_FIELD32(Pipeline, LastReadSectionDataBufferSize),
    VDUMP_FIELD32(Pipeline, LastCloneExtentCacheSize),
    VDUMP_FIELD32(Pipeline, LastLowBWReadParentExtentDataBufferSize),
    VDUMP_FIELD32(Pipeline, LastHighBWReadParentExtentDataBufferSize), VDUMP_FIELD32(Pipeline, ThreadCount),
};
// Despite the table's name, not every row is a time: the first nine are byte totals, and a few
// call counts and NumberOfTransactions are mixed in. What the rows share is the 64-bit width.
constexpr U64Field<Pipeline> kPipelineTimes[] = {
    VDUMP_FIELD(Pipeline, LowBWBytesWritten), VDUMP_FIELD(Pipeline, HighBWBytesWritten),
    VDUMP_FIELD(Pipeline, LowBWBytesRead), VDUMP_FIELD(Pipeline, HighBWBytesRead),
    VDUMP_FIELD(Pipeline, WriteSectionBytesWritten), VDUMP_FIELD(Pipeline, ReadSectionBytesRead),
    VDUMP_FIELD(Pipeline, BytesCloned), VDUMP_FIELD(Pipeline, LowBWParentBytesRead),
    VDUMP_FIELD(Pipeline, HighBWParentBytesRead), VDUMP_FIELD(Pipeline, TotalChunkingTime),
    VDUMP_FIELD(Pipeline, ChunkingCallCount), VDUMP_FIELD(Pipeline, TotalHashingTime),
    VDUMP_FIELD(Pipeline, HashingCallCount), VDUMP_FIELD(Pipeline, TotalPopulateManifestBufferTime),
    VDUMP_FIELD(Pipeline, TotalMarkNewChunksTime), VDUMP_FIELD(Pipeline, TotalChunkCompressionTime),
    VDUMP_FIELD(Pipeline, TotalChunkDecompressionTime), VDUMP_FIELD(Pipeline, TotalChunkEncryptionTime),
    VDUMP_FIELD(Pipeline, TotalChunkDecryptionTime), VDUMP_FIELD(Pipeline, TotalPopulateChunkBufferTime),
    VDUMP_FIELD(Pipeline, TotalBidSectionManifestTime), VDUMP_FIELD(Pipeline, BidSectionManifestCallCount),
    VDUMP_FIELD(Pipeline, TotalMatchSectionManifestTime), VDUMP_FIELD(Pipeline, TotalStoreSectionTime),
    VDUMP_FIELD(Pipeline, TotalGetExtentRegionsTime), VDUMP_FIELD(Pipeline, TotalGetSectionManifestTime),
    VDUMP_FIELD(Pipeline, TotalGetSectionChunksTime), VDUMP_FIELD(Pipeline, TotalReadBytesTime),
    VDUMP_FIELD(Pipeline, TotalWriteBytesTime), VDUMP_FIELD(Pipeline, TotalCloneExtentTime),
    VDUMP_FIELD(Pipeline, TotalOpenParentTime), VDUMP_FIELD(Pipeline, TotalCloseParentTime),
    VDUMP_FIELD(Pipeline, TotalReadParentExtentTime), VDUMP_FIELD(Pipeline, TotalFlushTime),
    VDUMP_FIELD(Pipeline, TotalSeekToWriteBytesTime), VDUMP_FIELD(Pipeline, TotalSeekToReadBytesTime),
    VDUMP_FIELD(Pipeline, TotalSeekToWriteSectionsTime), VDUMP_FIELD(Pipeline, TotalSeekToReadSectionsTime),
    VDUMP_FIELD(Pipeline, TotalSeekToCloneExtentsTime), VDUMP_FIELD(Pipeline, TotalSeekToReadParentExtentsTime),
    VDUMP_FIELD(Pipeline, TotalChunkHashThreadTime), VDUMP_FIELD(Pipeline, TotalMatchStoreThreadTime),
    VDUMP_FIELD(Pipeline, NumberOfTransactions), VDUMP_FIELD(Pipeline, TotalWriteBytesThreadTime),
    VDUMP_FIELD(Pipeline, TotalReadBytesThreadTime), VDUMP_FIELD(Pipeline, TotalTimeInLowBWWritePipeline),
    VDUMP_FIELD(Pipeline, TotalTimeInHighBWWritePipeline), VDUMP_FIELD(Pipeline, TotalTimeInLowBWReadPipeline),
    VDUMP_FIELD(Pipeline, TotalTimeInHighBWReadPipeline), VDUMP_FIELD(Pipeline, TotalTimeInWriteSectionPipeline),
    VDUMP_FIELD(Pipeline, TotalTimeInReadSectionPipeline), VDUMP_FIELD(Pipeline, TotalTimeInCloneExtentPipeline),
    VDUMP_FIELD(Pipeline, TotalTimeInLowBWReadParentExtentPipeline),
    VDUMP_FIELD(Pipeline, TotalTimeInHighBWReadParentExtentPipeline),
};
// Values whose names end in TimesTen are printed exactly as stored, without dividing, so a ratio
// of 2.5 held that way appears as 25. ExtendedDedupeStatistics has no row because it is a record
// and not a 64-bit counter; rDbgPrv_LogDedupeStatisticsType dumps it separately after this table.
constexpr U64Field<Dedupe> kDedupe[] = {
    VDUMP_FIELD(Dedupe, SegmentsRead), VDUMP_FIELD(Dedupe, ChunksRead), VDUMP_FIELD(Dedupe, NewChunksRead),
    VDUMP_FIELD(Dedupe, PipelineBytesRead), VDUMP_FIELD(Dedupe, UserBytesRead), VDUMP_FIELD(Dedupe, NewChunkDataRead),
    VDUMP_FIELD(Dedupe, ContainerDataRead), VDUMP_FIELD(Dedupe, ContainerDataReadCompressionRatioTimesTen),
    VDUMP_FIELD(Dedupe, ItemMetaBytesRead), VDUMP_FIELD(Dedupe, ChunkMetaBytesRead),
    VDUMP_FIELD(Dedupe, AverageReadFragmentationTimesTen), VDUMP_FIELD(Dedupe, AverageContainerIndexesUsedTimesTen),
    VDUMP_FIELD(Dedupe, AverageContainerIndexCacheHitsTimesTen), VDUMP_FIELD(Dedupe, SegmentsWritten),
    VDUMP_FIELD(Dedupe, ChunksWritten), VDUMP_FIELD(Dedupe, NewChunksWritten),
    VDUMP_FIELD(Dedupe, NewChunksPreDefrag), VDUMP_FIELD(Dedupe, DuplicateChunks),
    VDUMP_FIELD(Dedupe, PipelineBytesWritten), VDUMP_FIELD(Dedupe, UserBytesWritten),
    VDUMP_FIELD(Dedupe, NewChunkDataWritten), VDUMP_FIELD(Dedupe, ContainerDataWritten),
    VDUMP_FIELD(Dedupe, ContainerDataWrittenCompressionRatioTimesTen), VDUMP_FIELD(Dedupe, ItemMetaBytesWritten),
    VDUMP_FIELD(Dedupe, ChunkMetaBytesWritten), VDUMP_FIELD(Dedupe, AverageWriteFragmentationTimesTen),
    VDUMP_FIELD(Dedupe, AverageSegmentFragmentationPreDefragTimesTen),
    VDUMP_FIELD(Dedupe, AverageSegmentDistributionPreDefragMeanTimesTen),
    VDUMP_FIELD(Dedupe, AverageMatchCandidatesTimesTen), VDUMP_FIELD(Dedupe, AverageMatchCandidatesFilteredTimesTen),
    VDUMP_FIELD(Dedupe, AverageMatchCandidatesUsedTimesTen),
    VDUMP_FIELD(Dedupe, AverageMatchCandidateCacheHitsTimesTen),
    VDUMP_FIELD(Dedupe, RequestBidManifestDataTransferred), VDUMP_FIELD(Dedupe, RequestManifestDataTransferred),
    VDUMP_FIELD(Dedupe, RequestChunkDataTransferred), VDUMP_FIELD(Dedupe, RequestByteDataTransferred),
    VDUMP_FIELD(Dedupe, ResponseBidManifestDataTransferred), VDUMP_FIELD(Dedupe, ResponseManifestDataTransferred),
    VDUMP_FIELD(Dedupe, ResponseChunkDataTransferred), VDUMP_FIELD(Dedupe, ResponseByteDataTransferred),
    VDUMP_FIELD(Dedupe, ParentBytesRead), VDUMP_FIELD(Dedupe, GetSectionManifestTotalMicroseconds),
    VDUMP_FIELD(Dedupe, GetSectionChunksTotalMicroseconds), VDUMP_FIELD(Dedupe, BidKeyManifestTotalMicroseconds),
    VDUMP_FIELD(Dedupe, MatchSectionManifestTotalMicroseconds), VDUMP_FIELD(Dedupe, StoreSectionTotalMicroseconds),
    VDUMP_FIELD(Dedupe, ReadBytesTotalMicroseconds), VDUMP_FIELD(Dedupe, WriteBytesTotalMicroseconds),
    VDUMP_FIELD(Dedupe, CloneExtentTotalMicroseconds), VDUMP_FIELD(Dedupe, CloneItemTotalMicroseconds),
    VDUMP_FIELD(Dedupe, OpenParentTotalMicroseconds), VDUMP_FIELD(Dedupe, CloseParentTotalMicroseconds),
    VDUMP_FIELD(Dedupe, ReadParentExtentTotalMicroseconds), VDUMP_FIELD(Dedupe, FlushTotalMicroseconds),
    VDUMP_FIELD(Dedupe, SyncWriteBytesTotalMicroseconds), VDUMP_FIELD(Dedupe, SyncReadBytesTotalMicroseconds),
    VDUMP_FIELD(Dedupe, SyncWriteSectionsTotalMicroseconds), VDUMP_FIELD(Dedupe, SyncReadSectionsTotalMicroseconds),
    VDUMP_FIELD(Dedupe, SyncCloneExtentsTotalMicroseconds),
    VDUMP_FIELD(Dedupe, SyncReadParentExtentsTotalMicroseconds), VDUMP_FIELD(Dedupe, MemberManifestTotalMicroseconds),
};
// Only the job's own counters are listed. Its dedupe, server transport and server scratchpad
// records are nested structures, which rDbgPrv_LogJobStatisticsType hands to their own dumpers.
// The TimesTen ratios are printed unscaled here too.
constexpr U64Field<Job> kJob[] = {
    VDUMP_FIELD(Job, RunTimeSeconds), VDUMP_FIELD(Job, WriteModeTimeInSeconds),
    VDUMP_FIELD(Job, ReadModeTimeInSeconds), VDUMP_FIELD(Job, CloneModeTimeInSeconds), VDUMP_FIELD(Job, BytesWritten),
    VDUMP_FIELD(Job, DedupedBytesWritten), VDUMP_FIELD(Job, MetaBytesWritten),
    VDUMP_FIELD(Job, DedupeWriteRatioTimesTen), VDUMP_FIELD(Job, WriteBytesTransmitted),
    VDUMP_FIELD(Job, WriteBandwidthSavingRatioTimesTen), VDUMP_FIELD(Job, BytesRead),
    VDUMP_FIELD(Job, DedupedBytesRead), VDUMP_FIELD(Job, DedupeReadRatioTimesTen),
    VDUMP_FIELD(Job, ReadBytesReceived), VDUMP_FIELD(Job, ReadBandwidthSavingRatioTimesTen),
    VDUMP_FIELD(Job, BytesCloned), VDUMP_FIELD(Job, WriteThroughput), VDUMP_FIELD(Job, WriteBandwidth),
    VDUMP_FIELD(Job, ReadThroughput), VDUMP_FIELD(Job, ReadBandwidth), VDUMP_FIELD(Job, CloneThroughput),
};

// Printed in this order, not the declared one.
constexpr U64Field<ServerSP> kServerScratchPad[] = {
    VDUMP_FIELD(ServerSP, TotalTimeInWriting), VDUMP_FIELD(ServerSP, TotalTimeInReading),
    VDUMP_FIELD(ServerSP, ScratchPadCloseTotalMicroseconds), VDUMP_FIELD(ServerSP, ScratchPadCreateTotalMicroseconds),
    VDUMP_FIELD(ServerSP, ScratchPadOpenTotalMicroseconds), VDUMP_FIELD(ServerSP, ScratchPadLocateTotalMicroseconds),
    VDUMP_FIELD(ServerSP, ScratchPadReadTotalMicroseconds), VDUMP_FIELD(ServerSP, ScratchPadStatTotalMicroseconds),
    VDUMP_FIELD(ServerSP, ScratchPadSyncTotalMicroseconds), VDUMP_FIELD(ServerSP, ScratchPadTruncateTotalMicroseconds),
    VDUMP_FIELD(ServerSP, ScratchPadWriteAppendTotalMicroseconds),
    VDUMP_FIELD(ServerSP, ScratchPadWriteInPlaceTotalMicroseconds), VDUMP_FIELD(ServerSP, ScratchPadTotalMicroseconds),
    VDUMP_FIELD(ServerSP, PhysicalBytesWritten), VDUMP_FIELD(ServerSP, PhysicalBytesRead),
    VDUMP_FIELD(ServerSP, LogicalBytesWritten), VDUMP_FIELD(ServerSP, LogicalBytesRead),
    VDUMP_FIELD(ServerSP, RecordsWritten), VDUMP_FIELD(ServerSP, RecordsRead)};

// Prints one time and call count pair under a two-part path. With path "AllocationMapStatistics",
// name "OpenCallback" and Time 5, the first line reads
// "ChangedBlockTrackingStatistics.AllocationMapStatistics.OpenCallback.Time = 5." No average is
// worked out, so a Calls value of zero needs no special case.
void call_stats(const Dump& d, const char* path, const char* name, const OSCMN_sCBTCallStatisticsType& c) {
    d.line("ChangedBlockTrackingStatistics.%s.%s.Time = %lu.", path, name, c.Time);
    d.line("ChangedBlockTrackingStatistics.%s.%s.Calls = %lu.", path, name, c.Calls);
}

// One body serves both the allocation map and the difference map, which have the same type; path
// is the only thing that tells their lines apart. It is passed on to call_stats so that the
// callback lines get the same prefix as the totals.
void map_stats(const Dump& d, const char* path, const OSCMN_sCBTMapStatisticsType& m) {
    d.line("ChangedBlockTrackingStatistics.%s.TotalElapsedTime = %lu.", path, m.TotalElapsedTime);
    // ThreadCount takes %u while its neighbours take %lu. The format has to follow the width of
    // the member, so changing a field's type means changing its format as well.
    d.line("ChangedBlockTrackingStatistics.%s.ThreadCount = %u.", path, m.ThreadCount);
    d.line("ChangedBlockTrackingStatistics.%s.BytesRead = %lu.", path, m.BytesRead);
    d.line("ChangedBlockTrackingStatistics.%s.AllocatedBlocks = %lu.", path, m.AllocatedBlocks);
    call_stats(d, path, "OpenCallback", m.OpenCallback);
    call_stats(d, path, "ReadCallback", m.ReadCallback);
    call_stats(d, path, "CloseCallback", m.CloseCallback);
}

}  // namespace

// Unlike the table-driven dumpers further down, this one does not go through counters: it writes a
// heading and then bare "name = value" lines. Those lines carry no record prefix, so only the
// heading ties them to this record.
void rDbgPrv_LogLowBWWritePipelineStatisticsType(OSCLT_DUMPER_SOURCE_PARAMS, const LowBW* pRecord) {
    VDUMP_BEGIN();
    // VDUMP_BEGIN has to come first because d is used from here on. A true result from missing
    // means there is no record to read, and returning at once keeps pRecord from being
    // dereferenced below.
    if (d.missing(pRecord, "pLowBandwidthStatistics is passed as NULL in function ")) return;
    d.line("pLowBandwidthStatistics RECORD:");
    // The ->* operator applies the row's member pointer to this record, so adding a row to kLowBW
    // is enough to print another counter and the loop needs no change.
    for (const auto& f : kLowBW) d.line("%s = %lu", f.name, pRecord->*f.member);
}

// Dumps the changed-block record in a fixed order: job header, per-object arrays, the two maps,
// then volume, hash and object threads, and last the random read figures. Much of it is spelled
// out by hand because the parts mix 32-bit values, flags, arrays and nested call statistics, which
// a single U64Field table cannot hold.
void rDbgPrv_LogCBTStatisticsType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sCBTStatisticsType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pCBTStatistics is passed as NULL in function.")) return;
    const auto& s = *pRecord;
    // A record with no job type is reduced to one line, in place of a long run of zeros. The
    // decision rests on JobType alone; the other fields are not examined, so the words "all 0" are
    // not the result of a check.
    if (s.JobType == OSCMN_CBT_JOB_TYPE_NONE) {
        d.line("ChangedBlockTrackingStatistics = all 0 (not a CBT job)");
        return;
    }
    d.line("ChangedBlockTrackingStatistics.RolledUp = %s.", true_false(s.RolledUp));
    // The casts give %d a plain int whatever type the field is declared with. The output is the
    // bare number, not a symbolic name.
    d.line("ChangedBlockTrackingStatistics.JobType = %d.", static_cast<int>(s.JobType));
    d.line("ChangedBlockTrackingStatistics.JobSubType = %d.", static_cast<int>(s.JobSubType));
    d.line("ChangedBlockTrackingStatistics.BackupFormat = %d.", static_cast<int>(s.BackupFormat));
    d.line("ChangedBlockTrackingStatistics.StreamCount = %u.", s.StreamCount);
    // This prints the count as received, before it is limited. A count of 100 is therefore shown
    // as 100 here, while the loops below list only 64 entries per array.
    d.line("ChangedBlockTrackingStatistics.ObjectCount = %u.", s.ObjectCount);
    d.line("ChangedBlockTrackingStatistics.VolumeSize = %lu.", s.VolumeSize);
    d.line("ChangedBlockTrackingStatistics.VolumeBlockSize = %u.", s.VolumeBlockSize);
    // The count comes from the appliance: never past the 64 entries of each array.
    const std::uint32_t n = s.ObjectCount < OSCMN_CBT_MAXIMUM_OBJECT_COUNT ? s.ObjectCount : OSCMN_CBT_MAXIMUM_OBJECT_COUNT;
    // Three separate passes group the output by array: all the job IDs, then all the UUIDs, then
    // all the run times. With ObjectCount 3 each pass prints entries 0 to 2, and with 0 none of
    // them prints anything. All three must use n and not s.ObjectCount, or a large count would
    // read past the arrays.
    for (std::uint32_t i = 0; i < n; ++i)
        d.line("ChangedBlockTrackingStatistics.DataJobIDs[%u] = %lu.", i, s.DataJobIDs[i]);
    for (std::uint32_t i = 0; i < n; ++i)
        d.line("ChangedBlockTrackingStatistics.TeamedDataJobUUIDs[%u] = %s.", i, uuid(s.TeamedDataJobUUIDs[i]));
    for (std::uint32_t i = 0; i < n; ++i)
        d.line("ChangedBlockTrackingStatistics.DataJobRunTimes[%u] = %lu.", i, s.DataJobRunTimes[i]);

    // The path strings repeat the member names by hand, and nothing checks that they agree.
    // Swapping one of them would label one map's figures as the other's.
    map_stats(d, "AllocationMapStatistics", s.AllocationMapStatistics);
    map_stats(d, "DifferenceMapStatistics", s.DifferenceMapStatistics);

    const auto& v = s.VolumeThreadStatistics;
    // The same path goes into the direct lines and into call_stats, which keeps the thread totals
    // and their callback lines under one prefix.
    const char* vp = "VolumeThreadStatistics";
    d.line("ChangedBlockTrackingStatistics.%s.TotalTime = %lu.", vp, v.TotalTime);
    d.line("ChangedBlockTrackingStatistics.%s.TimeWaitingForBlocks = %lu.", vp, v.TimeWaitingForBlocks);
    d.line("ChangedBlockTrackingStatistics.%s.BytesRead = %lu.", vp, v.BytesRead);
    d.line("ChangedBlockTrackingStatistics.%s.BytesWritten = %lu.", vp, v.BytesWritten);
    d.line("ChangedBlockTrackingStatistics.%s.BytesUnmapped = %lu.", vp, v.BytesUnmapped);
    d.line("ChangedBlockTrackingStatistics.%s.FindAllocatedExtentTime = %lu.", vp, v.FindAllocatedExtentTime);
    call_stats(d, vp, "OpenCallback", v.OpenCallback);
    call_stats(d, vp, "ReadCallback", v.ReadCallback);
    call_stats(d, vp, "ReadAdviseCallback", v.ReadAdviseCallback);
    call_stats(d, vp, "WriteCallback", v.WriteCallback);
    call_stats(d, vp, "UnmapCallback", v.UnmapCallback);
    call_stats(d, vp, "FlushCallback", v.FlushCallback);
    call_stats(d, vp, "CloseCallback", v.CloseCallback);

    // This part has no callback statistics, so the path is written into each format instead of
    // being passed as an argument. MaxHashingThreadsUsed is the one 32-bit value here and takes
    // %u.
    const auto& h = s.HashThreadStatistics;
    d.line("ChangedBlockTrackingStatistics.HashThreadStatistics.TotalTime = %lu.", h.TotalTime);
    d.line("ChangedBlockTrackingStatistics.HashThreadStatistics.TimeWaitingForBlocks = %lu.", h.TimeWaitingForBlocks);
    d.line("ChangedBlockTrackingStatistics.HashThreadStatistics.ChunksHashed = %lu.", h.ChunksHashed);
    d.line("ChangedBlockTrackingStatistics.HashThreadStatistics.MaxHashingThreadsUsed = %u.", h.MaxHashingThreadsUsed);

    using O = OSCMN_sCBTObjectThreadStatisticsType;
    // Four labels differ from the field names (Parent.. is "Full..", Child.. has no prefix).
    static constexpr U64Field<O> kObject[] = {
        {"TotalTime", &O::TotalTime},
        {"TimeWaitingForBlocks", &O::TimeWaitingForBlocks},
        {"FullGetSectionManifestTime", &O::ParentGetSectionManifestTime},
        {"GetSectionManifestTime", &O::ChildGetSectionManifestTime},
        {"MatchSectionManifestTime", &O::MatchSectionManifestTime},
        {"FullGetSectionChunksTime", &O::ParentGetSectionChunksTime},
        {"GetSectionChunksTime", &O::ChildGetSectionChunksTime},
        {"StoreSectionTime", &O::StoreSectionTime},
        {"ReadBytesTime", &O::ReadBytesTime},
        {"CloneExtentTime", &O::CloneExtentTime}};
    // The labels come from the first column of kObject, not from the field names. Anyone searching
    // a dump for ParentGetSectionManifestTime has to look for FullGetSectionManifestTime, and for
    // ChildGetSectionManifestTime the label is plain GetSectionManifestTime.
    counters(d, "ChangedBlockTrackingStatistics.ObjectThreadStatistics", s.ObjectThreadStatistics, kObject);

    const auto& r = s.RandomReadStatistics;
    // The flag is turned into text by true_false and so cannot be a row of a 64-bit table. The
    // four times after it are printed whatever its value is.
    d.line("ChangedBlockTrackingStatistics.RandomReadStatistics.UsedReadParentExtents = %s.",
           true_false(r.UsedReadParentExtents));
    d.line("ChangedBlockTrackingStatistics.RandomReadStatistics.SeekToReadBytesTime = %lu.", r.SeekToReadBytesTime);
    d.line("ChangedBlockTrackingStatistics.RandomReadStatistics.ReadBytesTime = %lu.", r.ReadBytesTime);
    d.line("ChangedBlockTrackingStatistics.RandomReadStatistics.SeekToReadParentExtentsTime = %lu.",
           r.SeekToReadParentExtentsTime);
    d.line("ChangedBlockTrackingStatistics.RandomReadStatistics.ReadParentExtentTime = %lu.", r.ReadParentExtentTime);
}

// Written line by line because the two bit masks need hexadecimal while the other values are
// decimal, a choice a plain counter table has no column for.
void rDbgPrv_LogCAStatisticsType(OSCLT_DUMPER_SOURCE_PARAMS, const CA* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pCAStatistics is passed as NULL in function.")) return;
    d.line("CAStatistics.TotalTimeInWrapper = %lu.", pRecord->TotalTimeInWrapper);
    d.line("CAStatistics.TotalTimeInCAS = %lu.", pRecord->TotalTimeInCAS);
    // %lx adds no 0x prefix, so a mask can be mistaken for a decimal number: a value of 26 prints
    // as 1a, and 16 prints as 10. The same holds for the next line.
    d.line("CAStatistics.EnabledFiltersBitMask = %lx.", pRecord->EnabledFiltersBitMask);
    d.line("CAStatistics.DetectedDataTypesBitMask = %lx.", pRecord->DetectedDataTypesBitMask);
    d.line("CAStatistics.InterleavedStreamCount = %lu.", pRecord->InterleavedStreamCount);
    d.line("CAStatistics.DataIdentified = %lu.", pRecord->DataIdentified);
}

// The order of the lines comes from kServerScratchPad and not from the structure, so moving
// members in the structure leaves the dump unchanged, while moving rows alters it.
void rDbgPrv_LogServerScratchPadStatisticsType(OSCLT_DUMPER_SOURCE_PARAMS, const ServerSP* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pServerScratchPadStatistics is passed as NULL in function.")) return;
    counters(d, "ServerScratchPadStatistics", *pRecord, kServerScratchPad);
}

// The prefix here is "ScratchPadStatistics" with no mention of the client. The server variant does
// carry "Server" in its prefix, and that is how lines of the two records are told apart.
void rDbgPrv_LogClientScratchPadStatisticsType(OSCLT_DUMPER_SOURCE_PARAMS, const ClientSP* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pScratchPadStatistics is passed as NULL in function.")) return;
    counters(d, "ScratchPadStatistics", *pRecord, kClientScratchPad);
}

// The prefix is the same for every caller. A client pipeline dump and a job dump both produce
// "TransportStatistics" lines, so the heading the caller prints just before the call is what shows
// whose figures they are.
void rDbgPrv_LogTransportStatisticsType(OSCLT_DUMPER_SOURCE_PARAMS, const Transport* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pTransportStatistics is passed as NULL in function.")) return;
    counters(d, "TransportStatistics", *pRecord, kTransport);
}

void rDbgPrv_LogCallbackStatisticsType(OSCLT_DUMPER_SOURCE_PARAMS, const Callback* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pCallbackStatistics is passed as NULL in function.")) return;
    counters(d, "CallbackStatistics", *pRecord, kCallback);
}

// Prints its own counters from the three tables first and then descends into five embedded
// records, each by way of the dumper that also serves that record on its own. A counter added to
// one of those dumpers therefore shows up here without further change.
void rDbgPrv_LogClientPipelineStatisticsType(OSCLT_DUMPER_SOURCE_PARAMS, const Pipeline* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pClientPipelineStatistics is passed as NULL in function.")) return;
    const auto& s = *pRecord;
    counters(d, "ClientPipelineStatistics", s, kPipelineCounts);
    counters(d, "ClientPipelineStatistics", s, kPipelineSizes);
    counters(d, "ClientPipelineStatistics", s, kPipelineTimes);
    // The heading must come before the nested call, because the nested lines start with their own
    // record's prefix and do not mention the pipeline. The same pairing is repeated for the four
    // records below.
    d.line("ClientPipelineStatistics.CallbackStatistics");
    // The argument is the address of a member inside a record already known to be non-null, so the
    // null message of the nested dumper cannot arise from this call.
    VDUMP_NEST(rDbgPrv_LogCallbackStatisticsType, &s.CallbackStatistics);
    d.line("ClientPipelineStatistics.TransportStatistics");
    VDUMP_NEST(rDbgPrv_LogTransportStatisticsType, &s.TransportStatistics);
    d.line("ClientPipelineStatistics.ScratchPadStatistics");
    VDUMP_NEST(rDbgPrv_LogClientScratchPadStatisticsType, &s.ScratchPadStatistics);
    d.line("ClientPipelineStatistics.CAStatistics");
    VDUMP_NEST(rDbgPrv_LogCAStatisticsType, &s.CAStatistics);
    d.line("ClientPipelineStatistics.ChangedBlockTrackingStatistics");
    // When the job type is none, the heading above is followed by just the single "not a CBT job"
    // line.
    VDUMP_NEST(rDbgPrv_LogCBTStatisticsType, &s.ChangedBlockTrackingStatistics);
}

// Prints a variable number of values as index and value pairs, packed 20 to a line to keep the
// dump short. NumStatisticsElements is first shown as received and only afterwards limited for the
// loop.
void rDbgPrv_LogExtendedDedupeStatisticsType(OSCLT_DUMPER_SOURCE_PARAMS,
                                             const OSCMN_sExtendedDedupeStatisticsType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pExtendedDedupeStatistics is passed as NULL in function.")) return;
    const auto& s = *pRecord;
    d.line("ExtendedDedupeStatistics.SchemaVersion = %lu.", s.SchemaVersion);
    d.line("ExtendedDedupeStatistics.NumStatisticsElements = %lu.", s.NumStatisticsElements);
    // Formatting up to 640 values takes far more work than the two lines above, so it is skipped
    // when d reports that it is off.
    if (!d.on()) return;
    // The count comes from the appliance: never past the 640 values of the array.
    const std::uint64_t n = s.NumStatisticsElements < OSCMN_MAX_EXTENDED_DEDUPE_STATISTICS_SIZE
                                ? s.NumStatisticsElements
                                : OSCMN_MAX_EXTENDED_DEDUPE_STATISTICS_SIZE;
    // Sized for a full line of 20 entries. The longest entry has a three-digit index, a space, a
    // 20-digit value, a comma and a space, 26 characters in all, so 20 entries need 520 plus the
    // terminator. Raising the number per line beyond 30 would call for a larger buffer.
    char buf[800];
    std::size_t used = 0;
    buf[0] = '\0';
    for (std::uint32_t i = 0; i < n; ++i) {
        // Each entry is appended at offset used, over the terminator of the one before. With
        // values 7 and 9 the buffer grows from "0 7, " to "0 7, 1 9, " and used goes from 5 to 10.
        const int w = std::snprintf(buf + used, sizeof buf - used, "%u %lu, ", i, s.StatisticsArray[i]);
        // snprintf returns the length it wanted to write, without the terminator, or a negative
        // number on error. A result equal to the space left already means the text was cut, hence
        // >= and not >. Stopping here keeps used from passing the end of buf, which would make the
        // unsigned subtraction wrap to a huge size.
        if (w < 0 || static_cast<std::size_t>(w) >= sizeof buf - used) break;
        used += static_cast<std::size_t>(w);
        // The index starts at 0, so the test uses i + 1: lines go out after entries 19, 39, 59 and
        // so on. Resetting used makes the next entry start again at the beginning of the buffer.
        if ((i + 1) % 20 == 0) {
            d.line("ExtendedDedupeStatistics.StatisticsArray : %s", buf);
            used = 0;
            buf[0] = '\0';
        }
    }
    // Writes the last, partly filled line. With 45 elements the loop prints two full lines and
    // this one prints entries 40 to 44. With 40 elements, or with none, used is 0 and no empty
    // line is added.
    if (used > 0) d.line("ExtendedDedupeStatistics.StatisticsArray : %s", buf);
}

void rDbgPrv_LogDedupeStatisticsType(OSCLT_DUMPER_SOURCE_PARAMS, const Dedupe* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pDedupeStatistics is passed as NULL in function.")) return;
    counters(d, "DedupeStatistics", *pRecord, kDedupe);
    // No heading is printed before this nested record, unlike those in the pipeline and job dumps.
    // Its lines begin with "ExtendedDedupeStatistics", which already marks where it starts.
    VDUMP_NEST(rDbgPrv_LogExtendedDedupeStatisticsType, &pRecord->ExtendedDedupeStatistics);
}

// The outermost dumper on the server side. It prints the job counters, then the dedupe record,
// which in turn dumps the extended statistics, and then the server's transport and scratchpad
// records.
void rDbgPrv_LogJobStatisticsType(OSCLT_DUMPER_SOURCE_PARAMS, const Job* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pJobStatistics is passed as NULL in function.")) return;
    counters(d, "JobStatistics", *pRecord, kJob);
    d.line("JobStatistics.DedupeStatistics");
    VDUMP_NEST(rDbgPrv_LogDedupeStatisticsType, &pRecord->DedupeStatistics);
    d.line("JobStatistics.ServerTransportStatistics");
    // This heading is the only place where the output says the figures belong to the server, since
    // the transport dumper uses the same prefix for both sides.
    VDUMP_NEST(rDbgPrv_LogTransportStatisticsType, &pRecord->ServerTransportStatistics);
    d.line("JobStatistics.ServerScratchPadStatistics");
    VDUMP_NEST(rDbgPrv_LogServerScratchPadStatisticsType, &pRecord->ServerScratchPadStatistics);
}
