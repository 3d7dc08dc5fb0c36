// Wire field lists of the statistics, job, list and filter, permission and bidding
// records, typed from their wire tables (see record_visitors.hpp for the visitor calls).
#pragma once

#include "record_visitors.hpp"
#include "vederivi/oscmn_types.h"

namespace wire_test {

// Records these lists embed.
template <class V, class R>
void credentials(V& v, R& r, int ver) {
    v.text(r.VendorStringSize, r.VendorString, 256);
    if (ver >= 11) v.text(r.ProductVersionStringSize, r.ProductVersionString, 256);
    v.text(r.IdentifierStringSize, r.IdentifierString, 256);
    if (ver >= 5) v.text(r.PasswordStringSize, r.PasswordString, 256);
}
inline std::uint32_t credentials_size(int ver) { return ver >= 11 ? 1040 : ver >= 5 ? 780 : 520; }

template <class V, class R>
void date(V& v, R& r) {
    v.num(r.Second, 1, 59);
    v.num(r.Minute, 1, 59);
    v.num(r.Hour, 1, 23);
    v.num(r.DayOfMonth, 1, 31);
    v.num(r.Month, 1, 12);
    v.num(r.Year, 2);
}
template <class V, class R>
void sized_date(V& v, R& r) {
    v.prefix(7);
    date(v, r);
}
template <class V, class R>
void date_period(V& v, R& r) {
    sized_date(v, r.StartDate);
    sized_date(v, r.EndDate);
}

// Statistics
template <class V, class R>
void transport_stats(V& v, R& r) {
    v.num(r.NegotiatedProtocolVersion, 8);
    v.num(r.TotalFrameChecksumGenerationTime, 8);
    v.num(r.TotalFrameChecksumValidationTime, 8);
    v.num(r.TotalBodyPayloadCompressionTime, 8);
    v.num(r.TotalBodyPayloadDecompressionTime, 8);
    v.num(r.TotalFrameSendTime, 8);
    v.num(r.TotalFrameReceiveTime, 8);
    v.num(r.TotalFramedBytes, 8);
    v.num(r.TotalUnframedBytes, 8);
    v.num(r.TotalBytesTransmitted, 8);
    v.num(r.TotalBytesReceived, 8);
}

template <class V, class R>
void callback_stats(V& v, R& r, int ver) {
    v.num(r.TotalTimeInThrottleCallback, 8);
    v.num(r.TotalTimeInThrottleSleep, 8);
    v.num(r.WriteCallCount, 8);
    v.num(r.ReadCallCount, 8);
    if (ver >= 7) {
        v.num(r.CloneCallCount, 8);
        v.num(r.OpenParentCallCount, 8);
        v.num(r.CloseParentCallCount, 8);
        v.num(r.ReadParentCallCount, 8);
        v.num(r.FlushCallCount, 8);
        v.num(r.GetExtentRegionsCallCount, 8);
        v.num(r.SeekWriteCallCount, 8);
        v.num(r.SeekReadCallCount, 8);
        v.num(r.SeekCloneCallCount, 8);
        v.num(r.SeekReadParentCallCount, 8);
    }
    v.num(r.TransmitCallCount, 8);
    v.num(r.ReceiveCallCount, 8);
}

template <class V, class R>
void client_pad_stats(V& v, R& r) {
    v.num(r.TotalTimeInPartitionWrite, 8);
    v.num(r.TotalTimeInPartitionRead, 8);
    v.num(r.TotalTimeInFlush, 8);
    v.num(r.TotalWriteRequestTime, 8);
    v.num(r.TotalReadRequestTime, 8);
    v.num(r.TotalStatRequestTime, 8);
    v.num(r.TotalTruncateRequestTime, 8);
    v.num(r.TotalSyncRequestTime, 8);
    v.num(r.WriteCallCount, 8);
    v.num(r.ReadCallCount, 8);
    v.num(r.StatCallCount, 8);
    v.num(r.FlushCallCount, 8);
    v.num(r.BytesWritten, 8);
    v.num(r.BytesRead, 8);
    v.num(r.BytesOverwritten, 8);
    v.num(r.RecordsWritten, 8);
    v.num(r.RecordsRead, 8);
    v.num(r.TotalRecordProcessingThreadTime, 8);
    v.num(r.RecordCompressionTime, 8);
    v.num(r.RecordEncryptionTime, 8);
}

template <class V, class R>
void server_pad_stats(V& v, R& r) {
    v.num(r.ScratchPadTotalMicroseconds, 8);
    v.num(r.ScratchPadCloseTotalMicroseconds, 8);
    v.num(r.ScratchPadCreateTotalMicroseconds, 8);
    v.num(r.ScratchPadLocateTotalMicroseconds, 8);
    v.num(r.ScratchPadOpenTotalMicroseconds, 8);
    v.num(r.ScratchPadReadTotalMicroseconds, 8);
    v.num(r.ScratchPadStatTotalMicroseconds, 8);
    v.num(r.ScratchPadSyncTotalMicroseconds, 8);
    v.num(r.ScratchPadTruncateTotalMicroseconds, 8);
    v.num(r.ScratchPadWriteAppendTotalMicroseconds, 8);
    v.num(r.ScratchPadWriteInPlaceTotalMicroseconds, 8);
    v.num(r.PhysicalBytesWritten, 8);
    v.num(r.PhysicalBytesRead, 8);
    v.num(r.LogicalBytesWritten, 8);
    v.num(r.LogicalBytesRead, 8);
    v.num(r.RecordsWritten, 8);
    v.num(r.RecordsRead, 8);
    v.num(r.TotalTimeInReading, 8);
    v.num(r.TotalTimeInWriting, 8);
}

template <class V, class C>
void call_pair(V& v, C& c) {
    v.num(c.Time, 8);
    v.num(c.Calls, 8);
}

template <class V, class R>
void cbt_map_stats(V& v, R& r) {
    v.num(r.TotalElapsedTime, 8);
    v.num(r.ThreadCount, 4);
    v.num(r.BytesRead, 8);
    v.num(r.AllocatedBlocks, 8);
    call_pair(v, r.OpenCallback);
    call_pair(v, r.ReadCallback);
    call_pair(v, r.CloseCallback);
}

template <class V, class R>
void cbt_volume_stats(V& v, R& r) {
    v.num(r.TotalTime, 8);
    v.num(r.TimeWaitingForBlocks, 8);
    v.num(r.BytesRead, 8);
    v.num(r.BytesWritten, 8);
    v.num(r.BytesUnmapped, 8);
    v.num(r.FindAllocatedExtentTime, 8);
    call_pair(v, r.OpenCallback);
    call_pair(v, r.ReadCallback);
    call_pair(v, r.ReadAdviseCallback);
    call_pair(v, r.WriteCallback);
    call_pair(v, r.UnmapCallback);
    call_pair(v, r.FlushCallback);
    call_pair(v, r.CloseCallback);
}

template <class V, class R>
void cbt_hash_stats(V& v, R& r) {
    v.num(r.TotalTime, 8);
    v.num(r.TimeWaitingForBlocks, 8);
    v.num(r.ChunksHashed, 8);
    v.num(r.MaxHashingThreadsUsed, 4);
}

template <class V, class R>
void cbt_object_stats(V& v, R& r) {
    v.num(r.TotalTime, 8);
    v.num(r.TimeWaitingForBlocks, 8);
    v.num(r.ParentGetSectionManifestTime, 8);
    v.num(r.ChildGetSectionManifestTime, 8);
    v.num(r.MatchSectionManifestTime, 8);
    v.num(r.ParentGetSectionChunksTime, 8);
    v.num(r.ChildGetSectionChunksTime, 8);
    v.num(r.StoreSectionTime, 8);
    v.num(r.ReadBytesTime, 8);
    v.num(r.CloneExtentTime, 8);
}

template <class V, class R>
void cbt_random_stats(V& v, R& r) {
    v.flag(r.UsedReadParentExtents);
    v.num(r.SeekToReadBytesTime, 8);
    v.num(r.ReadBytesTime, 8);
    v.num(r.SeekToReadParentExtentsTime, 8);
    v.num(r.ReadParentExtentTime, 8);
}

template <class V, class R>
void cbt_stats(V& v, R& r) {
    v.flag(r.RolledUp);
    v.num(r.JobType, 1);
    v.num(r.JobSubType, 1);
    v.num(r.BackupFormat, 1);
    v.num(r.StreamCount, 4);
    v.num(r.ObjectCount, 4);
    v.num(r.VolumeSize, 8);
    v.num(r.VolumeBlockSize, 4);
    for (auto& id : r.DataJobIDs) v.num(id, 8);
    for (auto& u : r.TeamedDataJobUUIDs) v.uuid(u);
    for (auto& t : r.DataJobRunTimes) v.num(t, 8);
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

template <class V, class R>
void ca_stats(V& v, R& r) {
    v.num(r.TotalTimeInWrapper, 8);
    v.num(r.TotalTimeInCAS, 8);
    v.num(r.EnabledFiltersBitMask, 8);
    v.num(r.DetectedDataTypesBitMask, 8);
    v.num(r.InterleavedStreamCount, 8);
    v.num(r.DataIdentified, 8);
}

inline std::uint32_t pipeline_size(int ver) {
    return ver >= 11 ? 3794 : ver >= 8 ? 985 : ver == 7 ? 932 : ver == 6 ? 528 : ver == 5 ? 460 : 208;
}

template <class V, class R>
void pipeline_stats(V& v, R& r, int ver) {
    v.num(r.NumberOfLowBWWritePipelines, 8);
    v.num(r.NumberOfHighBWWritePipelines, 8);
    if (ver >= 6) v.num(r.NumberOfLowBWReadPipelines, 8);
    v.num(r.NumberOfHighBWReadPipelines, 8);
    if (ver >= 5) {
        v.num(r.NumberOfWriteSectionPipelines, 8);
        v.num(r.NumberOfReadSectionPipelines, 8);
        v.num(r.NumberOfCloneExtentPipelines, 8);
    }
    if (ver >= 7) {
        v.num(r.NumberOfLowBWReadParentExtentPipelines, 8);
        v.num(r.NumberOfHighBWReadParentExtentPipelines, 8);
    }
    v.num(r.LastLowBWWriteDataBufferSize, 4);
    v.num(r.LastHighBWWriteDataBufferSize, 4);
    if (ver >= 6) v.num(r.LastLowBWReadDataBufferSize, 4);
    v.num(r.LastHighBWReadDataBufferSize, 4);
    if (ver >= 5) {
        v.num(r.LastWriteSectionDataBufferSize, 4);
        v.num(r.LastReadSectionDataBufferSize, 4);
        v.num(r.LastCloneExtentCacheSize, 4);
    }
    if (ver >= 7) {
        v.num(r.LastLowBWReadParentExtentDataBufferSize, 4);
        v.num(r.LastHighBWReadParentExtentDataBufferSize, 4);
    }
    v.num(r.ThreadCount, 4);
    if (ver >= 8) v.num(r.ClientLogLevel, 1);
    v.num(r.LowBWBytesWritten, 8);
    v.num(r.HighBWBytesWritten, 8);
    if (ver >= 6) v.num(r.LowBWBytesRead, 8);
    v.num(r.HighBWBytesRead, 8);
    if (ver >= 5) {
        v.num(r.WriteSectionBytesWritten, 8);
        v.num(r.ReadSectionBytesRead, 8);
        v.num(r.BytesCloned, 8);
    }
    if (ver >= 7) {
        v.num(r.LowBWParentBytesRead, 8);
        v.num(r.HighBWParentBytesRead, 8);
    }
    v.num(r.TotalChunkingTime, 8);
    v.num(r.ChunkingCallCount, 8);
    v.num(r.TotalHashingTime, 8);
    v.num(r.HashingCallCount, 8);
    v.num(r.TotalPopulateManifestBufferTime, 8);
    v.num(r.TotalMarkNewChunksTime, 8);
    v.num(r.TotalChunkCompressionTime, 8);
    if (ver >= 5) v.num(r.TotalChunkDecompressionTime, 8);
    if (ver >= 6) {
        v.num(r.TotalChunkEncryptionTime, 8);
        v.num(r.TotalChunkDecryptionTime, 8);
    }
    v.num(r.TotalPopulateChunkBufferTime, 8);
    if (ver >= 6) {
        v.num(r.TotalBidSectionManifestTime, 8);
        v.num(r.BidSectionManifestCallCount, 8);
    }
    v.num(r.TotalMatchSectionManifestTime, 8);
    v.num(r.TotalStoreSectionTime, 8);
    if (ver >= 6) v.num(r.TotalGetExtentRegionsTime, 8);
    if (ver >= 5) {
        v.num(r.TotalGetSectionManifestTime, 8);
        v.num(r.TotalGetSectionChunksTime, 8);
    }
    if (ver >= 7) {
        v.num(r.TotalReadBytesTime, 8);
        v.num(r.TotalWriteBytesTime, 8);
        v.num(r.TotalCloneExtentTime, 8);
        v.num(r.TotalOpenParentTime, 8);
        v.num(r.TotalCloseParentTime, 8);
        v.num(r.TotalReadParentExtentTime, 8);
        v.num(r.TotalFlushTime, 8);
        v.num(r.TotalSeekToWriteBytesTime, 8);
        v.num(r.TotalSeekToReadBytesTime, 8);
        v.num(r.TotalSeekToWriteSectionsTime, 8);
        v.num(r.TotalSeekToReadSectionsTime, 8);
        v.num(r.TotalSeekToCloneExtentsTime, 8);
        v.num(r.TotalSeekToReadParentExtentsTime, 8);
    }
    v.num(r.TotalChunkHashThreadTime, 8);
    v.num(r.TotalMatchStoreThreadTime, 8);
    v.num(r.NumberOfTransactions, 8);
    v.num(r.TotalWriteBytesThreadTime, 8);
    v.num(r.TotalReadBytesThreadTime, 8);
    v.num(r.TotalTimeInLowBWWritePipeline, 8);
    v.num(r.TotalTimeInHighBWWritePipeline, 8);
    if (ver >= 6) v.num(r.TotalTimeInLowBWReadPipeline, 8);
    v.num(r.TotalTimeInHighBWReadPipeline, 8);
    if (ver >= 5) {
        v.num(r.TotalTimeInWriteSectionPipeline, 8);
        v.num(r.TotalTimeInReadSectionPipeline, 8);
        v.num(r.TotalTimeInCloneExtentPipeline, 8);
    }
    if (ver >= 7) {
        v.num(r.TotalTimeInLowBWReadParentExtentPipeline, 8);
        v.num(r.TotalTimeInHighBWReadParentExtentPipeline, 8);
    }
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
    if (ver >= 11) {
        v.prefix(2805);
        cbt_stats(v, r.ChangedBlockTrackingStatistics);
    }
}

template <class V, class R>
void extended_dedupe_stats(V& v, R& r) {
    v.num(r.SchemaVersion, 8);
    v.num(r.NumStatisticsElements, 8);
    for (auto& x : r.StatisticsArray) v.num(x, 8);
}

inline std::uint32_t dedupe_size(int ver) { return ver >= 7 ? 5628 : ver == 6 ? 5548 : ver == 5 ? 5476 : 160; }

template <class V, class R>
void dedupe_stats(V& v, R& r, int ver) {
    if (ver >= 5) v.num(r.SegmentsRead, 8);
    v.num(r.ChunksRead, 8);
    if (ver >= 5) {
        v.num(r.NewChunksRead, 8);
        v.num(r.PipelineBytesRead, 8);
        v.num(r.UserBytesRead, 8);
        v.num(r.NewChunkDataRead, 8);
        v.num(r.ContainerDataRead, 8);
        v.num(r.ContainerDataReadCompressionRatioTimesTen, 8);
        v.num(r.ItemMetaBytesRead, 8);
        v.num(r.ChunkMetaBytesRead, 8);
    }
    v.num(r.AverageReadFragmentationTimesTen, 8);
    if (ver >= 5) {
        v.num(r.AverageContainerIndexesUsedTimesTen, 8);
        v.num(r.AverageContainerIndexCacheHitsTimesTen, 8);
        v.num(r.SegmentsWritten, 8);
    }
    v.num(r.ChunksWritten, 8);
    v.num(r.NewChunksWritten, 8);
    if (ver >= 6) {
        v.num(r.NewChunksPreDefrag, 8);
        v.num(r.DuplicateChunks, 8);
    }
    if (ver >= 5) {
        v.num(r.PipelineBytesWritten, 8);
        v.num(r.UserBytesWritten, 8);
        v.num(r.NewChunkDataWritten, 8);
        v.num(r.ContainerDataWritten, 8);
        v.num(r.ContainerDataWrittenCompressionRatioTimesTen, 8);
        v.num(r.ItemMetaBytesWritten, 8);
        v.num(r.ChunkMetaBytesWritten, 8);
    }
    v.num(r.AverageWriteFragmentationTimesTen, 8);
    if (ver >= 6) {
        v.num(r.AverageSegmentFragmentationPreDefragTimesTen, 8);
        v.num(r.AverageSegmentDistributionPreDefragMeanTimesTen, 8);
    }
    if (ver >= 5) v.num(r.AverageMatchCandidatesTimesTen, 8);
    if (ver >= 6) v.num(r.AverageMatchCandidatesFilteredTimesTen, 8);
    if (ver >= 5) {
        v.num(r.AverageMatchCandidatesUsedTimesTen, 8);
        v.num(r.AverageMatchCandidateCacheHitsTimesTen, 8);
    }
    if (ver >= 6) v.num(r.RequestBidManifestDataTransferred, 8);
    v.num(r.RequestManifestDataTransferred, 8);
    v.num(r.RequestChunkDataTransferred, 8);
    v.num(r.RequestByteDataTransferred, 8);
    if (ver >= 6) v.num(r.ResponseBidManifestDataTransferred, 8);
    v.num(r.ResponseManifestDataTransferred, 8);
    v.num(r.ResponseChunkDataTransferred, 8);
    v.num(r.ResponseByteDataTransferred, 8);
    if (ver >= 7) v.num(r.ParentBytesRead, 8);
    v.num(r.GetSectionManifestTotalMicroseconds, 8);
    v.num(r.GetSectionChunksTotalMicroseconds, 8);
    if (ver >= 6) v.num(r.BidKeyManifestTotalMicroseconds, 8);
    v.num(r.MatchSectionManifestTotalMicroseconds, 8);
    v.num(r.StoreSectionTotalMicroseconds, 8);
    v.num(r.ReadBytesTotalMicroseconds, 8);
    v.num(r.WriteBytesTotalMicroseconds, 8);
    v.num(r.CloneExtentTotalMicroseconds, 8);
    v.num(r.CloneItemTotalMicroseconds, 8);
    if (ver >= 7) {
        v.num(r.OpenParentTotalMicroseconds, 8);
        v.num(r.CloseParentTotalMicroseconds, 8);
        v.num(r.ReadParentExtentTotalMicroseconds, 8);
    }
    v.num(r.FlushTotalMicroseconds, 8);
    if (ver >= 7) {
        v.num(r.SyncWriteBytesTotalMicroseconds, 8);
        v.num(r.SyncReadBytesTotalMicroseconds, 8);
        v.num(r.SyncWriteSectionsTotalMicroseconds, 8);
        v.num(r.SyncReadSectionsTotalMicroseconds, 8);
        v.num(r.SyncCloneExtentsTotalMicroseconds, 8);
        v.num(r.SyncReadParentExtentsTotalMicroseconds, 8);
    }
    if (ver >= 6) v.num(r.MemberManifestTotalMicroseconds, 8);
    if (ver >= 5) {
        v.prefix(5136);
        extended_dedupe_stats(v, r.ExtendedDedupeStatistics);
    }
}

inline std::uint32_t job_stats_size(int ver) { return ver >= 7 ? 6048 : ver == 6 ? 5812 : ver == 5 ? 5740 : 260; }

template <class V, class R>
void job_stats(V& v, R& r, int ver) {
    v.num(r.RunTimeSeconds, 8);
    v.num(r.WriteModeTimeInSeconds, 8);
    v.num(r.ReadModeTimeInSeconds, 8);
    if (ver >= 5) v.num(r.CloneModeTimeInSeconds, 8);
    v.num(r.BytesWritten, 8);
    v.num(r.DedupedBytesWritten, 8);
    if (ver >= 5) v.num(r.MetaBytesWritten, 8);
    v.num(r.DedupeWriteRatioTimesTen, 8);
    v.num(r.WriteBytesTransmitted, 8);
    v.num(r.WriteBandwidthSavingRatioTimesTen, 8);
    v.num(r.BytesRead, 8);
    if (ver >= 5) {
        v.num(r.DedupedBytesRead, 8);
        v.num(r.DedupeReadRatioTimesTen, 8);
        v.num(r.ReadBytesReceived, 8);
        v.num(r.ReadBandwidthSavingRatioTimesTen, 8);
        v.num(r.BytesCloned, 8);
    }
    v.num(r.WriteThroughput, 8);
    v.num(r.WriteBandwidth, 8);
    v.num(r.ReadThroughput, 8);
    if (ver >= 5) {
        v.num(r.ReadBandwidth, 8);
        v.num(r.CloneThroughput, 8);
    }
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
    v.text(r.ClientIdentifier, 256);
    v.text(r.Description, 256);
    v.flag(r.CanCreateObjectStores);
    v.flag(r.CanSetServerProperties);
    v.flag(r.CanManageClientPermissions);
}

template <class V, class R>
void key_hash_policy(V& v, R& r) {
    v.num(r.SparseIndexSparseness, 4);
    v.num(r.NumberOfKeyHashBytes, 4);
}

template <class V, class R>
void bid_space_stats(V& v, R& r) {
    v.num(r.ServerDiskCapacity, 8);
    v.num(r.ServerDiskSpaceFree, 8);
    v.num(r.ServerUserDataStored, 8);
    v.num(r.ServerSizeOnDisk, 8);
    v.num(r.ObjectStoreUserDataStored, 8);
    v.num(r.ObjectStoreSizeOnDisk, 8);
}

template <class V, class R>
void member_region(V& v, R& r) {
    v.num(r.TeamMemberBitmask, 8);
    v.num(r.TeamedObjectOffset, 8);
    v.num(r.Size, 8);
    v.num(r.ChangeCount, 8);
    v.flag(r.HasData);
}

// Lists and filters
template <class V, class R>
void list_handle(V& v, R& r, int ver) {
    if (ver >= 5) v.num(r.Magic, 8);
    if (ver >= 6) v.flag(r.OrderByUUID);
    v.num(r.WaypointId, 8);
    if (ver >= 6) v.uuid(r.WaypointUUID);
}

template <class V, class R>
void job_status_filter(V& v, R& r) {
    v.flag(r.Match);
    v.num(r.JobStatusFilter, 1, 6);
}

inline std::uint32_t credentials_filter_size(int ver) { return ver >= 11 ? 781 : 521; }
template <class V, class R>
void credentials_filter(V& v, R& r, int ver) {
    v.flag(r.ExactMatchOnly);
    v.text(r.CredentialsFilter.VendorStringSize, r.CredentialsFilter.VendorString, 256);
    if (ver >= 11) v.text(r.CredentialsFilter.ProductVersionStringSize, r.CredentialsFilter.ProductVersionString, 256);
    v.text(r.CredentialsFilter.IdentifierStringSize, r.CredentialsFilter.IdentifierString, 256);
}

template <class V, class R>
void address_filter(V& v, R& r) {
    v.flag(r.ExactMatchOnly);
    v.text(r.AddressFilter, 256);
}

template <class V, class R>
void key_filter(V& v, R& r) {
    v.flag(r.ExactMatchOnly);
    v.text(r.KeyFilter, 256);
}

template <class V, class R>
void tag_list_filter(V& v, R& r) {
    v.flag(r.AllMatchOnly);
    v.text(r.TagListFilter, 512);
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
template <class V, class R>
void sized_date_period(V& v, R& r) {
    v.prefix(22);
    date_period(v, r);
}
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
    std::uint32_t count = 0;
    while (count < 250 && ids[count] != 0) ++count;
    v.prefix(count);
    for (auto& id : ids) v.num(id, 8);
}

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
    if (ver >= 11) sized_credentials_filter(v, r.DestinationCredentialsFilter, ver);
}

template <class V, class R>
void data_job_list_filter(V& v, R& r, int ver) {
    id_array(v, r.DataJobIdFilterArray);
    if (ver >= 6) {
        std::uint32_t count = 0;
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
    v.num(r.DataJobId, 8);
    v.text(r.ObjectKey, 256);
    if (ver >= 5) {
        v.text(r.JobReference, 256);
        v.text(r.DebugInfo, 256);
    }
    v.prefix(credentials_size(ver));
    credentials(v, r.JobReceivedFromCredentials, ver);
    v.text(r.JobReceivedFromAddress, 256);
    sized_date(v, r.JobStartedDateUTC);
    sized_date(v, r.JobStoppedDateUTC);
    v.num(r.JobStatus, 1, 6);
    v.status(r.JobStatusCode);
    v.num(r.JobObjectDataSize, 8);
    if (ver >= 5) v.num(r.JobObjectDataStored, 8);
    v.prefix(job_stats_size(ver));
    job_stats(v, r.JobStatistics, ver);
    v.prefix(pipeline_size(ver));
    pipeline_stats(v, r.ClientPipelineStatistics, ver);
    v.num(r.JobCancellationReason, 1);
    v.flag(r.PayloadChecksumsDisabled);
    if (ver >= 5) v.flag(r.BodyAndPayloadCompressionEnabled);
    if (ver >= 6) {
        v.prefix(28);
        v.uuid(r.DataJobTeaming.TeamedDataJobUUID);
        v.num(r.DataJobTeaming.JobTeamMemberBitMask, 8);
    }
    if (ver >= 9) v.num(r.TransportProtocol, 1, 4);
}

template <class V, class R>
void copy_job(V& v, R& r, int ver) {
    v.num(r.OriginObjectCopyJobId, 8);
    v.num(r.DestinationObjectCopyJobId, 8);
    v.text(r.OriginServerAddress, 256);
    v.text(r.OriginServerSerialNumber, 256);
    v.text(r.OriginObjectStoreKey, 256);
    v.text(r.OriginObjectKey, 256);
    v.num(r.OriginObjectDataSize, 8);
    sized_date(v, r.OriginObjectLastModifiedDateUTC);
    v.prefix(5);
    v.num(r.OriginObjectStorageMode.DedupeMode, 1, 2);
    v.num(r.OriginObjectStorageMode.FixedBlockSizeUsed, 4);
    v.prefix(16);
    v.num(r.OriginObjectExtent.Offset, 8);
    v.num(r.OriginObjectExtent.Size, 8);
    v.text(r.DestinationServerAddress, 256);
    v.text(r.DestinationServerSerialNumber, 256);
    v.num(r.DestinationServerCommandPort, 2);
    v.num(r.DestinationServerDataPort, 2);
    if (ver >= 9) {
        v.prefix(credentials_size(ver));
        credentials(v, r.DestinationCredentials, ver);
    }
    v.text(r.DestinationObjectStoreKey, 256);
    v.text(r.DestinationObjectKey, 256);
    v.num(r.DestinationObjectOffset, 8);
    if (ver >= 5) v.text(r.JobReference, 256);
    v.prefix(credentials_size(ver));
    credentials(v, r.JobQueuedFromCredentials, ver);
    v.text(r.JobQueuedFromAddress, 256);
    sized_date(v, r.JobQueuedDateUTC);
    sized_date(v, r.JobStartedDateUTC);
    sized_date(v, r.JobStoppedDateUTC);
    v.num(r.JobStatus, 1, 6);
    v.status(r.JobStatusCode);
    v.num(r.JobObjectDataSize, 8);
    v.num(r.JobBytesCopied, 8);
    v.num(r.JobPercentageComplete, 1);
    v.prefix(job_stats_size(ver));
    job_stats(v, r.JobStatistics, ver);
    if (ver >= 5) {
        v.prefix(88);
        transport_stats(v, r.OriginServerTransportStatistics);
    }
    v.num(r.LastJobPauseCancelReason, 1);
    v.num(r.LastJobFailedRunReason, 1);
    v.num(r.NumberOfFailedRunAttemptsSinceLastRun, 8);
    sized_date(v, r.LastFailedRunAttemptDateUTC);
    sized_date(v, r.NextRunAttemptDateUTC);
    v.flag(r.IsMarkedForCancellation);
    sized_date(v, r.EstimatedCompletionDateUTC);
    if (ver >= 5) v.flag(r.BodyAndPayloadCompressionEnabled);
    if (ver >= 6) {
        v.uuid(r.TeamedOriginObjectDataJobUUID);
        v.uuid(r.TeamedDestinationObjectDataJobUUID);
    }
    if (ver >= 9) {
        v.num(r.TransportProtocol, 1, 4);
        v.num(r.OriginWIPOffset, 8);
        v.num(r.DestinationWIPOffset, 8);
    }
    if (ver >= 11) {
        v.num(r.OriginObjectStoreSecurityMode, 1, 2);
        v.num(r.DestinationObjectStoreSecurityMode, 1, 2);
    }
}

}  // namespace wire_test
