// Wire field lists of the statistics, job, list and filter, permission and bidding
// records, typed from their wire tables (see record_check.hpp for the visitor calls).
#pragma once

#include "record_visitors.hpp"
#include "vederivi/oscmn_types.h"

namespace wire_test {

// Records these lists embed.
template <class V, class R>
void credentials(V& v, R& r, int ver) {
    // Each string takes 260 bytes. The product version goes between vendor and identifier, so from
    // ver 11 the identifier starts at offset 520 instead of 260. Appending it at the end would be
    // a different layout.
    v.str(r.VendorStringSize, r.VendorString);
    if (ver >= 11) v.str(r.ProductVersionStringSize, r.ProductVersionString);
    v.str(r.IdentifierStringSize, r.IdentifierString);
    if (ver >= 5) v.str(r.PasswordStringSize, r.PasswordString);
}
// Two strings below ver 5 (2 * 260 = 520), three from ver 5 (780), four from ver 11 (1040). The
// thresholds must match the gates in credentials(), because callers put this value in the prefix
// before they call it.
inline std::uint32_t credentials_size(int ver) { return ver >= 11 ? 1040 : ver >= 5 ? 780 : 520; }

// The bare seven bytes: five single-byte fields and a two-byte year. The second argument is the
// top of a field's range, such as 59 for seconds; the year is passed without one.
template <class V, class R>
void date(V& v, R& r) {
    v.u8(r.Second, 59);
    v.u8(r.Minute, 59);
    v.u8(r.Hour, 23);
    v.u8(r.DayOfMonth, 31);
    v.u8(r.Month, 12);
    v.u16(r.Year);
}
// The form for a date inside another record. The length 7 goes first, so the date takes 4 + 7 = 11
// bytes in its parent.
template <class V, class R>
void sized_date(V& v, R& r) {
    v.prefix(7);
    date(v, r);
}
// Both dates keep their own prefix, which makes 2 * 11 = 22 bytes. The period's own prefix is left
// to sized_date_period().
template <class V, class R>
void date_period(V& v, R& r) {
    sized_date(v, r.StartDate);
    sized_date(v, r.EndDate);
}

// Statistics
template <class V, class R>
void transport_stats(V& v, R& r) {
    // Eleven 8-byte values in every ver, hence the fixed prefix of 88 in the job and pipeline
    // lists that embed this record. A counter added here changes all of those prefixes and the
    // totals built on them.
    v.u64(r.NegotiatedProtocolVersion);
    v.u64(r.TotalFrameChecksumGenerationTime);
    v.u64(r.TotalFrameChecksumValidationTime);
    v.u64(r.TotalBodyPayloadCompressionTime);
    v.u64(r.TotalBodyPayloadDecompressionTime);
    v.u64(r.TotalFrameSendTime);
    v.u64(r.TotalFrameReceiveTime);
    v.u64(r.TotalFramedBytes);
    v.u64(r.TotalUnframedBytes);
    v.u64(r.TotalBytesTransmitted);
    v.u64(r.TotalBytesReceived);
}

// Six counters (48 bytes) below ver 7 and sixteen (128 bytes) from it. The ten newer ones go in
// the middle, so TransmitCallCount moves from offset 32 to 112.
template <class V, class R>
void callback_stats(V& v, R& r, int ver) {
    v.u64(r.TotalTimeInThrottleCallback);
    v.u64(r.TotalTimeInThrottleSleep);
    v.u64(r.WriteCallCount);
    v.u64(r.ReadCallCount);
    if (ver >= 7) {
        v.u64(r.CloneCallCount);
        v.u64(r.OpenParentCallCount);
        v.u64(r.CloseParentCallCount);
        v.u64(r.ReadParentCallCount);
        v.u64(r.FlushCallCount);
        v.u64(r.GetExtentRegionsCallCount);
        v.u64(r.SeekWriteCallCount);
        v.u64(r.SeekReadCallCount);
        v.u64(r.SeekCloneCallCount);
        v.u64(r.SeekReadParentCallCount);
    }
    v.u64(r.TransmitCallCount);
    v.u64(r.ReceiveCallCount);
}

// Twenty 8-byte counters, 160 bytes. There is no ver here because pipeline_stats() decides whether
// the record is present at all.
template <class V, class R>
void client_pad_stats(V& v, R& r) {
    v.u64(r.TotalTimeInPartitionWrite);
    v.u64(r.TotalTimeInPartitionRead);
    v.u64(r.TotalTimeInFlush);
    v.u64(r.TotalWriteRequestTime);
    v.u64(r.TotalReadRequestTime);
    v.u64(r.TotalStatRequestTime);
    v.u64(r.TotalTruncateRequestTime);
    v.u64(r.TotalSyncRequestTime);
    v.u64(r.WriteCallCount);
    v.u64(r.ReadCallCount);
    v.u64(r.StatCallCount);
    v.u64(r.FlushCallCount);
    v.u64(r.BytesWritten);
    v.u64(r.BytesRead);
    v.u64(r.BytesOverwritten);
    v.u64(r.RecordsWritten);
    v.u64(r.RecordsRead);
    v.u64(r.TotalRecordProcessingThreadTime);
    v.u64(r.RecordCompressionTime);
    v.u64(r.RecordEncryptionTime);
}

// Nineteen 8-byte counters, 152 bytes. This is a separate layout from client_pad_stats() and is
// embedded by job_stats(), so the two lists can't be swapped.
template <class V, class R>
void server_pad_stats(V& v, R& r) {
    v.u64(r.ScratchPadTotalMicroseconds);
    v.u64(r.ScratchPadCloseTotalMicroseconds);
    v.u64(r.ScratchPadCreateTotalMicroseconds);
    v.u64(r.ScratchPadLocateTotalMicroseconds);
    v.u64(r.ScratchPadOpenTotalMicroseconds);
    v.u64(r.ScratchPadReadTotalMicroseconds);
    v.u64(r.ScratchPadStatTotalMicroseconds);
    v.u64(r.ScratchPadSyncTotalMicroseconds);
    v.u64(r.ScratchPadTruncateTotalMicroseconds);
    v.u64(r.ScratchPadWriteAppendTotalMicroseconds);
    v.u64(r.ScratchPadWriteInPlaceTotalMicroseconds);
    v.u64(r.PhysicalBytesWritten);
    v.u64(r.PhysicalBytesRead);
    v.u64(r.LogicalBytesWritten);
    v.u64(r.LogicalBytesRead);
    v.u64(r.RecordsWritten);
    v.u64(r.RecordsRead);
    v.u64(r.TotalTimeInReading);
    v.u64(r.TotalTimeInWriting);
}

// Sixteen bytes written inline with no prefix of their own, so they count directly towards the
// length of the enclosing record.
template <class V, class C>
void call_pair(V& v, C& c) {
    v.u64(c.Time);
    v.u64(c.Calls);
}

// 8 + 4 + 8 + 8 = 28 bytes, then three pairs of 16, gives 76. Fields are packed: BytesRead starts
// at offset 12, right after the 4-byte thread count, with no padding.
template <class V, class R>
void cbt_map_stats(V& v, R& r) {
    v.u64(r.TotalElapsedTime);
    v.u32(r.ThreadCount);
    v.u64(r.BytesRead);
    v.u64(r.AllocatedBlocks);
    call_pair(v, r.OpenCallback);
    call_pair(v, r.ReadCallback);
    call_pair(v, r.CloseCallback);
}

// Six counters and seven pairs: 6 * 8 + 7 * 16 = 160 bytes, the prefix cbt_stats() writes before
// it.
template <class V, class R>
void cbt_volume_stats(V& v, R& r) {
    v.u64(r.TotalTime);
    v.u64(r.TimeWaitingForBlocks);
    v.u64(r.BytesRead);
    v.u64(r.BytesWritten);
    v.u64(r.BytesUnmapped);
    v.u64(r.FindAllocatedExtentTime);
    call_pair(v, r.OpenCallback);
    call_pair(v, r.ReadCallback);
    call_pair(v, r.ReadAdviseCallback);
    call_pair(v, r.WriteCallback);
    call_pair(v, r.UnmapCallback);
    call_pair(v, r.FlushCallback);
    call_pair(v, r.CloseCallback);
}

// 3 * 8 + 4 = 28 bytes. The last field is 4 bytes wide and nothing pads it to 8.
template <class V, class R>
void cbt_hash_stats(V& v, R& r) {
    v.u64(r.TotalTime);
    v.u64(r.TimeWaitingForBlocks);
    v.u64(r.ChunksHashed);
    v.u32(r.MaxHashingThreadsUsed);
}

// Ten 8-byte counters, 80 bytes.
template <class V, class R>
void cbt_object_stats(V& v, R& r) {
    v.u64(r.TotalTime);
    v.u64(r.TimeWaitingForBlocks);
    v.u64(r.ParentGetSectionManifestTime);
    v.u64(r.ChildGetSectionManifestTime);
    v.u64(r.MatchSectionManifestTime);
    v.u64(r.ParentGetSectionChunksTime);
    v.u64(r.ChildGetSectionChunksTime);
    v.u64(r.StoreSectionTime);
    v.u64(r.ReadBytesTime);
    v.u64(r.CloneExtentTime);
}

// The flag takes a single byte, so the record is 1 + 4 * 8 = 33 bytes and its counters start at
// offset 1.
template <class V, class R>
void cbt_random_stats(V& v, R& r) {
    v.boolean(r.UsedReadParentExtents);
    v.u64(r.SeekToReadBytesTime);
    v.u64(r.ReadBytesTime);
    v.u64(r.SeekToReadParentExtentsTime);
    v.u64(r.ReadParentExtentTime);
}

// The 2805 bytes announced by pipeline_stats() are 24 for the fields up to VolumeBlockSize, 2304
// for the three arrays and 477 for the six nested records with their prefixes.
template <class V, class R>
void cbt_stats(V& v, R& r) {
    v.boolean(r.RolledUp);
    v.u8(r.JobType);
    v.u8(r.JobSubType);
    v.u8(r.BackupFormat);
    v.u32(r.StreamCount);
    v.u32(r.ObjectCount);
    v.u64(r.VolumeSize);
    v.u32(r.VolumeBlockSize);
    // The arrays follow one another whole, not interleaved by job, and have no count in front.
    // Every element goes out, used or not. An id, a UUID and a time take 8 + 20 + 8 = 36 bytes, so
    // 2304 bytes hold 64 of each when the arrays are equally long. The loops take their lengths
    // from the record, so resizing an array also changes the enclosing 2805.
    for (auto& id : r.DataJobIDs) v.u64(id);
    for (auto& u : r.TeamedDataJobUUIDs) v.uuid(u);
    for (auto& t : r.DataJobRunTimes) v.u64(t);
    // From here each nested record has its byte length in front. The lengths add up to 76 + 76 +
    // 160 + 28 + 80 + 33 = 453, and six 4-byte prefixes bring that to 477.
    v.prefix(76);
    cbt_map_stats(v, r.AllocationMapStatistics);
    v.prefix(76);
    cbt_map_stats(v, r.DifferenceMapStatistics);
    v.prefix(160);
    cbt_volume_stats(v, r.VolumeThreadStatistics);
    v.prefix(28);
    cbt_hash_stats(v, r.HashThreadStatistics);
    v.prefix(80);
    cbt_object_stats(v, r.ObjectThreadStatistics);
    v.prefix(33);
    cbt_random_stats(v, r.RandomReadStatistics);
}

// Six 8-byte values, 48 bytes.
template <class V, class R>
void ca_stats(V& v, R& r) {
    v.u64(r.TotalTimeInWrapper);
    v.u64(r.TotalTimeInCAS);
    v.u64(r.EnabledFiltersBitMask);
    v.u64(r.DetectedDataTypesBitMask);
    v.u64(r.InterleavedStreamCount);
    v.u64(r.DataIdentified);
}

// The total of pipeline_stats() for each ver, nested prefixes included. Below ver 5 it is 24 * 8 +
// 4 * 4 = 208. Ver 8 adds a log level byte and a prefixed 48-byte record to 932: 932 + 1 + 4 + 48
// = 985. Vers 9 and 10 share that size, since nothing here is gated on them.
inline std::uint32_t pipeline_size(int ver) {
    return ver >= 11 ? 3794 : ver >= 8 ? 985 : ver == 7 ? 932 : ver == 6 ? 528 : ver == 5 ? 460 : 208;
}

// The order of the calls is the wire order. Newer counters are inserted next to related ones
// instead of at the end, so a field's offset depends on ver. Any change here must be matched in
// pipeline_size().
template <class V, class R>
void pipeline_stats(V& v, R& r, int ver) {
    v.u64(r.NumberOfLowBWWritePipelines);
    v.u64(r.NumberOfHighBWWritePipelines);
    // This ver 6 field comes before the ver 5 group below, so the gates don't rise through the
    // list and can't be merged into one block per ver.
    if (ver >= 6) v.u64(r.NumberOfLowBWReadPipelines);
    v.u64(r.NumberOfHighBWReadPipelines);
    if (ver >= 5) {
        v.u64(r.NumberOfWriteSectionPipelines);
        v.u64(r.NumberOfReadSectionPipelines);
        v.u64(r.NumberOfCloneExtentPipelines);
    }
    if (ver >= 7) {
        v.u64(r.NumberOfLowBWReadParentExtentPipelines);
        v.u64(r.NumberOfHighBWReadParentExtentPipelines);
    }
    // The buffer sizes are 4 bytes wide and follow the same sequence of pipeline kinds as the
    // counts above. The byte totals and the pipeline times further down repeat that sequence.
    v.u32(r.LastLowBWWriteDataBufferSize);
    v.u32(r.LastHighBWWriteDataBufferSize);
    if (ver >= 6) v.u32(r.LastLowBWReadDataBufferSize);
    v.u32(r.LastHighBWReadDataBufferSize);
    if (ver >= 5) {
        v.u32(r.LastWriteSectionDataBufferSize);
        v.u32(r.LastReadSectionDataBufferSize);
        v.u32(r.LastCloneExtentCacheSize);
    }
    if (ver >= 7) {
        v.u32(r.LastLowBWReadParentExtentDataBufferSize);
        v.u32(r.LastHighBWReadParentExtentDataBufferSize);
    }
    v.u32(r.ThreadCount);
    // One byte between a 4-byte and an 8-byte field: from ver 8 everything after it moves by one,
    // and no padding restores the alignment.
    if (ver >= 8) v.u8(r.ClientLogLevel);
    v.u64(r.LowBWBytesWritten);
    v.u64(r.HighBWBytesWritten);
    if (ver >= 6) v.u64(r.LowBWBytesRead);
    v.u64(r.HighBWBytesRead);
    if (ver >= 5) {
        v.u64(r.WriteSectionBytesWritten);
        v.u64(r.ReadSectionBytesRead);
        v.u64(r.BytesCloned);
    }
    if (ver >= 7) {
        v.u64(r.LowBWParentBytesRead);
        v.u64(r.HighBWParentBytesRead);
    }
    v.u64(r.TotalChunkingTime);
    v.u64(r.ChunkingCallCount);
    v.u64(r.TotalHashingTime);
    v.u64(r.HashingCallCount);
    v.u64(r.TotalPopulateManifestBufferTime);
    v.u64(r.TotalMarkNewChunksTime);
    v.u64(r.TotalChunkCompressionTime);
    if (ver >= 5) v.u64(r.TotalChunkDecompressionTime);
    if (ver >= 6) {
        v.u64(r.TotalChunkEncryptionTime);
        v.u64(r.TotalChunkDecryptionTime);
    }
    v.u64(r.TotalPopulateChunkBufferTime);
    // The bid counters go ahead of the match and store times that older vers already have, so
    // those move by 16 bytes at ver 6.
    if (ver >= 6) {
        v.u64(r.TotalBidSectionManifestTime);
        v.u64(r.BidSectionManifestCallCount);
    }
    v.u64(r.TotalMatchSectionManifestTime);
    v.u64(r.TotalStoreSectionTime);
    if (ver >= 6) v.u64(r.TotalGetExtentRegionsTime);
    if (ver >= 5) {
        v.u64(r.TotalGetSectionManifestTime);
        v.u64(r.TotalGetSectionChunksTime);
    }
    if (ver >= 7) {
        v.u64(r.TotalReadBytesTime);
        v.u64(r.TotalWriteBytesTime);
        v.u64(r.TotalCloneExtentTime);
        v.u64(r.TotalOpenParentTime);
        v.u64(r.TotalCloseParentTime);
        v.u64(r.TotalReadParentExtentTime);
        v.u64(r.TotalFlushTime);
        v.u64(r.TotalSeekToWriteBytesTime);
        v.u64(r.TotalSeekToReadBytesTime);
        v.u64(r.TotalSeekToWriteSectionsTime);
        v.u64(r.TotalSeekToReadSectionsTime);
        v.u64(r.TotalSeekToCloneExtentsTime);
        v.u64(r.TotalSeekToReadParentExtentsTime);
    }
    v.u64(r.TotalChunkHashThreadTime);
    v.u64(r.TotalMatchStoreThreadTime);
    v.u64(r.NumberOfTransactions);
    v.u64(r.TotalWriteBytesThreadTime);
    v.u64(r.TotalReadBytesThreadTime);
    v.u64(r.TotalTimeInLowBWWritePipeline);
    v.u64(r.TotalTimeInHighBWWritePipeline);
    if (ver >= 6) v.u64(r.TotalTimeInLowBWReadPipeline);
    v.u64(r.TotalTimeInHighBWReadPipeline);
    if (ver >= 5) {
        v.u64(r.TotalTimeInWriteSectionPipeline);
        v.u64(r.TotalTimeInReadSectionPipeline);
        v.u64(r.TotalTimeInCloneExtentPipeline);
    }
    if (ver >= 7) {
        v.u64(r.TotalTimeInLowBWReadParentExtentPipeline);
        v.u64(r.TotalTimeInHighBWReadParentExtentPipeline);
    }
    // The nested records come after all of this record's own counters. The callback length has to
    // follow the ver 7 gate in callback_stats(): 6 * 8 = 48 before it, 16 * 8 = 128 from it.
    if (ver >= 5) {
        v.prefix(ver >= 7 ? 128 : 48);
        callback_stats(v, r.CallbackStatistics, ver);
        v.prefix(88);
        transport_stats(v, r.TransportStatistics);
    }
    if (ver >= 7) {
        v.prefix(160);
        client_pad_stats(v, r.ScratchPadStatistics);
    }
    if (ver >= 8) {
        v.prefix(48);
        ca_stats(v, r.CAStatistics);
    }
    // The prefix and its record add 4 + 2805 = 2809 bytes, which takes the total from 985 to 3794.
    if (ver >= 11) {
        v.prefix(2805);
        cbt_stats(v, r.ChangedBlockTrackingStatistics);
    }
}

// Two 8-byte fields come before the array, so 5136 bytes leave room for (5136 - 16) / 8 = 640
// elements. The loop writes the whole array whatever NumStatisticsElements holds, which keeps the
// length fixed.
template <class V, class R>
void extended_dedupe_stats(V& v, R& r) {
    v.u64(r.SchemaVersion);
    v.u64(r.NumStatisticsElements);
    for (auto& x : r.StatisticsArray) v.u64(x);
}

// Below ver 5 there are 20 counters, 160 bytes. Ver 5 has 42 counters and the prefixed extension:
// 336 + 4 + 5136 = 5476. Ver 6 adds nine counters (72 bytes) and ver 7 ten more (80 bytes).
inline std::uint32_t dedupe_size(int ver) { return ver >= 7 ? 5628 : ver == 6 ? 5548 : ver == 5 ? 5476 : 160; }

// As in pipeline_stats(), the gates are spread through the list to keep the wire order, and a
// change in any of them must also go into dedupe_size().
template <class V, class R>
void dedupe_stats(V& v, R& r, int ver) {
    if (ver >= 5) v.u64(r.SegmentsRead);
    v.u64(r.ChunksRead);
    if (ver >= 5) {
        v.u64(r.NewChunksRead);
        v.u64(r.PipelineBytesRead);
        v.u64(r.UserBytesRead);
        v.u64(r.NewChunkDataRead);
        v.u64(r.ContainerDataRead);
        v.u64(r.ContainerDataReadCompressionRatioTimesTen);
        v.u64(r.ItemMetaBytesRead);
        v.u64(r.ChunkMetaBytesRead);
    }
    v.u64(r.AverageReadFragmentationTimesTen);
    if (ver >= 5) {
        v.u64(r.AverageContainerIndexesUsedTimesTen);
        v.u64(r.AverageContainerIndexCacheHitsTimesTen);
        v.u64(r.SegmentsWritten);
    }
    v.u64(r.ChunksWritten);
    v.u64(r.NewChunksWritten);
    if (ver >= 6) {
        v.u64(r.NewChunksPreDefrag);
        v.u64(r.DuplicateChunks);
    }
    if (ver >= 5) {
        v.u64(r.PipelineBytesWritten);
        v.u64(r.UserBytesWritten);
        v.u64(r.NewChunkDataWritten);
        v.u64(r.ContainerDataWritten);
        v.u64(r.ContainerDataWrittenCompressionRatioTimesTen);
        v.u64(r.ItemMetaBytesWritten);
        v.u64(r.ChunkMetaBytesWritten);
    }
    v.u64(r.AverageWriteFragmentationTimesTen);
    if (ver >= 6) {
        v.u64(r.AverageSegmentFragmentationPreDefragTimesTen);
        v.u64(r.AverageSegmentDistributionPreDefragMeanTimesTen);
    }
    // The three gates up to the used and cache-hit averages can't be joined: the ver 6 filtered
    // average lies between ver 5 fields.
    if (ver >= 5) v.u64(r.AverageMatchCandidatesTimesTen);
    if (ver >= 6) v.u64(r.AverageMatchCandidatesFilteredTimesTen);
    if (ver >= 5) {
        v.u64(r.AverageMatchCandidatesUsedTimesTen);
        v.u64(r.AverageMatchCandidateCacheHitsTimesTen);
    }
    // From ver 6 the bid amount leads the request group, and likewise the response group below,
    // pushing the older amounts back by 8 bytes each time.
    if (ver >= 6) v.u64(r.RequestBidManifestDataTransferred);
    v.u64(r.RequestManifestDataTransferred);
    v.u64(r.RequestChunkDataTransferred);
    v.u64(r.RequestByteDataTransferred);
    if (ver >= 6) v.u64(r.ResponseBidManifestDataTransferred);
    v.u64(r.ResponseManifestDataTransferred);
    v.u64(r.ResponseChunkDataTransferred);
    v.u64(r.ResponseByteDataTransferred);
    if (ver >= 7) v.u64(r.ParentBytesRead);
    v.u64(r.GetSectionManifestTotalMicroseconds);
    v.u64(r.GetSectionChunksTotalMicroseconds);
    if (ver >= 6) v.u64(r.BidKeyManifestTotalMicroseconds);
    v.u64(r.MatchSectionManifestTotalMicroseconds);
    v.u64(r.StoreSectionTotalMicroseconds);
    v.u64(r.ReadBytesTotalMicroseconds);
    v.u64(r.WriteBytesTotalMicroseconds);
    v.u64(r.CloneExtentTotalMicroseconds);
    v.u64(r.CloneItemTotalMicroseconds);
    if (ver >= 7) {
        v.u64(r.OpenParentTotalMicroseconds);
        v.u64(r.CloseParentTotalMicroseconds);
        v.u64(r.ReadParentExtentTotalMicroseconds);
    }
    v.u64(r.FlushTotalMicroseconds);
    if (ver >= 7) {
        v.u64(r.SyncWriteBytesTotalMicroseconds);
        v.u64(r.SyncReadBytesTotalMicroseconds);
        v.u64(r.SyncWriteSectionsTotalMicroseconds);
        v.u64(r.SyncReadSectionsTotalMicroseconds);
        v.u64(r.SyncCloneExtentsTotalMicroseconds);
        v.u64(r.SyncReadParentExtentsTotalMicroseconds);
    }
    // A ver 6 field placed after the ver 7 block above, so it follows FlushTotalMicroseconds
    // directly in ver 6 but comes 48 bytes later from ver 7.
    if (ver >= 6) v.u64(r.MemberManifestTotalMicroseconds);
    if (ver >= 5) {
        v.prefix(5136);
        extended_dedupe_stats(v, r.ExtendedDedupeStatistics);
    }
}

// The nested dedupe record makes up most of this. Below ver 5: 12 * 8 + 4 + 160 = 260. From ver 7:
// 21 * 8 = 168, plus 4 + 5628 for dedupe, 4 + 88 for transport and 4 + 152 for the scratch pad,
// gives 6048.
inline std::uint32_t job_stats_size(int ver) { return ver >= 7 ? 6048 : ver == 6 ? 5812 : ver == 5 ? 5740 : 260; }

template <class V, class R>
void job_stats(V& v, R& r, int ver) {
    v.u64(r.RunTimeSeconds);
    v.u64(r.WriteModeTimeInSeconds);
    v.u64(r.ReadModeTimeInSeconds);
    // Inserted as the fourth field, which moves BytesWritten from offset 24 to 32 from ver 5 on.
    if (ver >= 5) v.u64(r.CloneModeTimeInSeconds);
    v.u64(r.BytesWritten);
    v.u64(r.DedupedBytesWritten);
    if (ver >= 5) v.u64(r.MetaBytesWritten);
    v.u64(r.DedupeWriteRatioTimesTen);
    v.u64(r.WriteBytesTransmitted);
    v.u64(r.WriteBandwidthSavingRatioTimesTen);
    v.u64(r.BytesRead);
    if (ver >= 5) {
        v.u64(r.DedupedBytesRead);
        v.u64(r.DedupeReadRatioTimesTen);
        v.u64(r.ReadBytesReceived);
        v.u64(r.ReadBandwidthSavingRatioTimesTen);
        v.u64(r.BytesCloned);
    }
    v.u64(r.WriteThroughput);
    v.u64(r.WriteBandwidth);
    v.u64(r.ReadThroughput);
    if (ver >= 5) {
        v.u64(r.ReadBandwidth);
        v.u64(r.CloneThroughput);
    }
    // The length is computed because the nested record grows with ver. Both calls must get the
    // same ver, or the prefix would disagree with the bytes that follow it.
    v.prefix(dedupe_size(ver));
    dedupe_stats(v, r.DedupeStatistics, ver);
    if (ver >= 5) {
        v.prefix(88);
        transport_stats(v, r.ServerTransportStatistics);
    }
    if (ver >= 7) {
        v.prefix(152);
        server_pad_stats(v, r.ServerScratchPadStatistics);
    }
}

// Permissions, bidding and regions
template <class V, class R>
void permissions(V& v, R& r) {
    // These strings are passed without a size field, unlike the credential strings, whose records
    // keep a size next to the text.
    v.str(r.ClientIdentifier);
    v.str(r.Description);
    v.boolean(r.CanCreateObjectStores);
    v.boolean(r.CanSetServerProperties);
    v.boolean(r.CanManageClientPermissions);
}

// Two 4-byte values, 8 bytes in all, with no prefix written here.
template <class V, class R>
void key_hash_policy(V& v, R& r) {
    v.u32(r.SparseIndexSparseness);
    v.u32(r.NumberOfKeyHashBytes);
}

// Six 8-byte values, 48 bytes, the same in every ver.
template <class V, class R>
void bid_space_stats(V& v, R& r) {
    v.u64(r.ServerDiskCapacity);
    v.u64(r.ServerDiskSpaceFree);
    v.u64(r.ServerUserDataStored);
    v.u64(r.ServerSizeOnDisk);
    v.u64(r.ObjectStoreUserDataStored);
    v.u64(r.ObjectStoreSizeOnDisk);
}

// 4 * 8 + 1 = 33 bytes, with the flag last.
template <class V, class R>
void member_region(V& v, R& r) {
    v.u64(r.TeamMemberBitmask);
    v.u64(r.TeamedObjectOffset);
    v.u64(r.Size);
    v.u64(r.ChangeCount);
    v.boolean(r.HasData);
}

// Lists and filters
template <class V, class R>
void list_handle(V& v, R& r, int ver) {
    // Below ver 5 the handle is only the 8-byte WaypointId. Ver 5 puts Magic before it (16 bytes).
    // Ver 6 puts a flag between the two and a 20-byte UUID at the end: 8 + 1 + 8 + 20 = 37.
    if (ver >= 5) v.u64(r.Magic);
    if (ver >= 6) v.boolean(r.OrderByUUID);
    v.u64(r.WaypointId);
    if (ver >= 6) v.uuid(r.WaypointUUID);
}

// Two bytes, which is why callers write a prefix of 2. The status has the same upper bound of 6 as
// JobStatus in the job records.
template <class V, class R>
void job_status_filter(V& v, R& r) {
    v.boolean(r.Match);
    v.u8(r.JobStatusFilter, 6);
}

// One flag byte and the strings: 1 + 2 * 260 = 521, or 1 + 3 * 260 = 781 from ver 11. No password
// is counted in any ver, so this can't be derived from credentials_size() by adding one.
inline std::uint32_t credentials_filter_size(int ver) { return ver >= 11 ? 781 : 521; }
template <class V, class R>
void credentials_filter(V& v, R& r, int ver) {
    // The embedded credentials are listed field by field, with no inner prefix, because
    // credentials() would also write a password from ver 5.
    v.boolean(r.ExactMatchOnly);
    v.str(r.CredentialsFilter.VendorStringSize, r.CredentialsFilter.VendorString);
    if (ver >= 11) v.str(r.CredentialsFilter.ProductVersionStringSize, r.CredentialsFilter.ProductVersionString);
    v.str(r.CredentialsFilter.IdentifierStringSize, r.CredentialsFilter.IdentifierString);
}

// One flag byte and a 260-byte string make the 261 used as the prefix in sized_address_filter().
template <class V, class R>
void address_filter(V& v, R& r) {
    v.boolean(r.ExactMatchOnly);
    v.str(r.AddressFilter);
}

template <class V, class R>
void key_filter(V& v, R& r) {
    v.boolean(r.ExactMatchOnly);
    v.str(r.KeyFilter);
}

// The string takes 516 bytes here, so with the flag the record is 517 bytes, not the 261 of the
// key and address filters.
template <class V, class R>
void tag_list_filter(V& v, R& r) {
    v.boolean(r.AllMatchOnly);
    v.str(r.TagListFilter);
}

template <class V, class R>
void sized_key_filter(V& v, R& r) {
    v.prefix(261);
    key_filter(v, r);
}
template <class V, class R>
void sized_address_filter(V& v, R& r) {
    v.prefix(261);
    address_filter(v, r);
}
// The 22 counts the two inner date prefixes but not this outer one, so the whole field takes 26
// bytes.
template <class V, class R>
void sized_date_period(V& v, R& r) {
    v.prefix(22);
    date_period(v, r);
}
// The length and the list must be given the same ver, since the product version string is present
// only from ver 11.
template <class V, class R>
void sized_credentials_filter(V& v, R& r, int ver) {
    v.prefix(credentials_filter_size(ver));
    credentials_filter(v, r, ver);
}

template <class V, class R>
void object_list_filter(V& v, R& r, int ver) {
    sized_key_filter(v, r.KeyFilter);
    v.prefix(517);
    tag_list_filter(v, r.TagListFilter);
    // The second tag filter takes 4 + 517 = 521 bytes in the middle of the record, so both date
    // periods start that much later from ver 5.
    if (ver >= 5) {
        v.prefix(517);
        tag_list_filter(v, r.NegativeTagListFilter);
    }
    sized_date_period(v, r.CreatedDatePeriodFilter);
    sized_date_period(v, r.ModifiedDatePeriodFilter);
    if (ver >= 11) sized_credentials_filter(v, r.CreatedByCredentialsFilter, ver);
}

// The count of leading non-zero ids, then all 250.
template <class V, class A>
void id_array(V& v, A& ids) {
    // The bound is tested before the element is read, so a full array stops at 250 without reading
    // past the end. Counting ends at the first zero: ids 7, 9, 0, 5 give 2, although the 5 is
    // still written below.
    std::uint32_t count = 0;
    while (count < 250 && ids[count] != 0) ++count;
    // Here the prefix is a number of elements, not a byte length. It is taken before the ids are
    // visited, so the record must already hold them.
    v.prefix(count);
    for (auto& id : ids) v.u64(id);
}

// Both id arrays are written at full length, so the record's size depends on ver alone and not on
// how many ids are set.
template <class V, class R>
void copy_job_list_filter(V& v, R& r, int ver) {
    id_array(v, r.OriginObjectCopyJobIdFilterArray);
    id_array(v, r.DestinationObjectCopyJobIdFilterArray);
    sized_address_filter(v, r.OriginServerAddressFilter);
    sized_key_filter(v, r.OriginObjectStoreKeyFilter);
    sized_key_filter(v, r.OriginObjectKeyFilter);
    sized_address_filter(v, r.DestinationServerAddressFilter);
    sized_key_filter(v, r.DestinationObjectStoreKeyFilter);
    sized_key_filter(v, r.DestinationObjectKeyFilter);
    sized_date_period(v, r.JobQueuedDatePeriodFilter);
    sized_date_period(v, r.JobStartedDatePeriodFilter);
    sized_date_period(v, r.JobStoppedDatePeriodFilter);
    sized_credentials_filter(v, r.JobQueuedFromCredentialsFilter, ver);
    sized_address_filter(v, r.JobQueuedFromAddressFilter);
    v.prefix(2);
    job_status_filter(v, r.JobStatusFilter);
    // Appended last, and only from ver 11, so the nested length here is always 781.
    if (ver >= 11) sized_credentials_filter(v, r.DestinationCredentialsFilter, ver);
}

template <class V, class R>
void data_job_list_filter(V& v, R& r, int ver) {
    id_array(v, r.DataJobIdFilterArray);
    if (ver >= 6) {
        // The same leading count as id_array(), with an all-zero UUID as the end mark. An array
        // that starts with a zero UUID gives 0, yet all its entries are still written.
        std::uint32_t count = 0;
        // Only the 16 UUID bytes are compared, although a UUID takes 20 bytes on the wire.
        static const std::uint8_t blank[16] = {};
        while (count < 250 && std::memcmp(r.TeamedDataJobUUIDFilterArray[count].UUID, blank, 16) != 0) ++count;
        v.prefix(count);
        for (auto& u : r.TeamedDataJobUUIDFilterArray) v.uuid(u);
    }
    sized_key_filter(v, r.ObjectKeyFilter);
    sized_date_period(v, r.JobStartedDatePeriodFilter);
    sized_date_period(v, r.JobStoppedDatePeriodFilter);
    sized_credentials_filter(v, r.JobReceivedFromCredentialsFilter, ver);
    sized_address_filter(v, r.JobReceivedFromAddressFilter);
    v.prefix(2);
    job_status_filter(v, r.JobStatusFilter);
}

// Jobs
template <class V, class R>
void data_job(V& v, R& r, int ver) {
    // Nested records get their prefix here, just before their list. Where the length varies, the
    // size function takes the same ver as the list, so the two must be changed together.
    v.u64(r.DataJobId);
    v.str(r.ObjectKey);
    if (ver >= 5) {
        v.str(r.JobReference);
        v.str(r.DebugInfo);
    }
    v.prefix(credentials_size(ver));
    credentials(v, r.JobReceivedFromCredentials, ver);
    v.str(r.JobReceivedFromAddress);
    sized_date(v, r.JobStartedDateUTC);
    sized_date(v, r.JobStoppedDateUTC);
    v.u8(r.JobStatus, 6);
    status(v, r.JobStatusCode);
    v.u64(r.JobObjectDataSize);
    if (ver >= 5) v.u64(r.JobObjectDataStored);
    v.prefix(job_stats_size(ver));
    job_stats(v, r.JobStatistics, ver);
    v.prefix(pipeline_size(ver));
    pipeline_stats(v, r.ClientPipelineStatistics, ver);
    v.u8(r.JobCancellationReason);
    v.boolean(r.PayloadChecksumsDisabled);
    if (ver >= 5) v.boolean(r.BodyAndPayloadCompressionEnabled);
    // The teaming record is written out in place: a 20-byte UUID and an 8-byte mask give the 28.
    if (ver >= 6) {
        v.prefix(28);
        v.uuid(r.DataJobTeaming.TeamedDataJobUUID);
        v.u64(r.DataJobTeaming.JobTeamMemberBitMask);
    }
    if (ver >= 9) v.u8(r.TransportProtocol, 4);
}

template <class V, class R>
void copy_job(V& v, R& r, int ver) {
    v.u64(r.OriginObjectCopyJobId);
    v.u64(r.DestinationObjectCopyJobId);
    v.str(r.OriginServerAddress);
    v.str(r.OriginServerSerialNumber);
    v.str(r.OriginObjectStoreKey);
    v.str(r.OriginObjectKey);
    v.u64(r.OriginObjectDataSize);
    sized_date(v, r.OriginObjectLastModifiedDateUTC);
    // One byte for the mode and 4 for the block size, packed with no padding, hence 5. The extent
    // after it is two 8-byte values, hence 16.
    v.prefix(5);
    v.u8(r.OriginObjectStorageMode.DedupeMode, 2);
    v.u32(r.OriginObjectStorageMode.FixedBlockSizeUsed);
    v.prefix(16);
    v.u64(r.OriginObjectExtent.Offset);
    v.u64(r.OriginObjectExtent.Size);
    v.str(r.DestinationServerAddress);
    v.str(r.DestinationServerSerialNumber);
    v.u16(r.DestinationServerCommandPort);
    v.u16(r.DestinationServerDataPort);
    // Present from ver 9, while the product version inside starts at ver 11: vers 9 and 10 write
    // 780 bytes here, later ones 1040. JobQueuedFromCredentials below is written in every ver.
    if (ver >= 9) {
        v.prefix(credentials_size(ver));
        credentials(v, r.DestinationCredentials, ver);
    }
    v.str(r.DestinationObjectStoreKey);
    v.str(r.DestinationObjectKey);
    v.u64(r.DestinationObjectOffset);
    if (ver >= 5) v.str(r.JobReference);
    v.prefix(credentials_size(ver));
    credentials(v, r.JobQueuedFromCredentials, ver);
    v.str(r.JobQueuedFromAddress);
    sized_date(v, r.JobQueuedDateUTC);
    sized_date(v, r.JobStartedDateUTC);
    sized_date(v, r.JobStoppedDateUTC);
    v.u8(r.JobStatus, 6);
    status(v, r.JobStatusCode);
    v.u64(r.JobObjectDataSize);
    v.u64(r.JobBytesCopied);
    v.u8(r.JobPercentageComplete);
    v.prefix(job_stats_size(ver));
    job_stats(v, r.JobStatistics, ver);
    // The origin side's transport counters are a record of their own, in addition to the server
    // transport record that job_stats() nests from the same ver.
    if (ver >= 5) {
        v.prefix(88);
        transport_stats(v, r.OriginServerTransportStatistics);
    }
    v.u8(r.LastJobPauseCancelReason);
    v.u8(r.LastJobFailedRunReason);
    v.u64(r.NumberOfFailedRunAttemptsSinceLastRun);
    sized_date(v, r.LastFailedRunAttemptDateUTC);
    sized_date(v, r.NextRunAttemptDateUTC);
    v.boolean(r.IsMarkedForCancellation);
    sized_date(v, r.EstimatedCompletionDateUTC);
    if (ver >= 5) v.boolean(r.BodyAndPayloadCompressionEnabled);
    // Unlike the teaming record in data_job(), these two UUIDs are plain fields, so no record
    // length goes in front of them.
    if (ver >= 6) {
        v.uuid(r.TeamedOriginObjectDataJobUUID);
        v.uuid(r.TeamedDestinationObjectDataJobUUID);
    }
    if (ver >= 9) {
        v.u8(r.TransportProtocol, 4);
        v.u64(r.OriginWIPOffset);
        v.u64(r.DestinationWIPOffset);
    }
    // Each ver from 5 up that adds to the tail of this record does so after the earlier additions,
    // so the older tail fields keep their order.
    if (ver >= 11) {
        v.u8(r.OriginObjectStoreSecurityMode, 2);
        v.u8(r.DestinationObjectStoreSecurityMode, 2);
    }
}

}  // namespace wire_test
