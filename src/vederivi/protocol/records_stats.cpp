// Statistics records: transport, callback and scratchpad statistics, the CBT and CA
// statistics, the client pipeline statistics and the job and dedupe statistics.
#include "layout_fields.h"
#include "vederivi/osclt_protocol_records.h"
#include "vederivi/osclt_protocol_records_ext.h"

namespace osclt_layouts {
using namespace osclt_codec;
namespace {

using Transport = OSCMN_sTransportStatisticsType;
const Field kTransportFields[] = {
    VDV_U64(Transport, NegotiatedProtocolVersion),
    VDV_U64(Transport, TotalFrameChecksumGenerationTime),
    VDV_U64(Transport, TotalFrameChecksumValidationTime),
    VDV_U64(Transport, TotalBodyPayloadCompressionTime),
    VDV_U64(Transport, TotalBodyPayloadDecompressionTime),
    VDV_U64(Transport, TotalFrameSendTime),
    VDV_U64(Transport, TotalFrameReceiveTime),
    VDV_U64(Transport, TotalFramedBytes),
    VDV_U64(Transport, TotalUnframedBytes),
    VDV_U64(Transport, TotalBytesTransmitted),
    VDV_U64(Transport, TotalBytesReceived),
};

using Callback = OSCMN_sCallbackStatisticsType;
const Field kCallbackFields[] = {
    VDV_U64(Callback, TotalTimeInThrottleCallback),
    VDV_U64(Callback, TotalTimeInThrottleSleep),
    VDV_U64(Callback, WriteCallCount),
    VDV_U64(Callback, ReadCallCount),
    since(7, VDV_U64(Callback, CloneCallCount)),
    since(7, VDV_U64(Callback, OpenParentCallCount)),
    since(7, VDV_U64(Callback, CloseParentCallCount)),
    since(7, VDV_U64(Callback, ReadParentCallCount)),
    since(7, VDV_U64(Callback, FlushCallCount)),
    since(7, VDV_U64(Callback, GetExtentRegionsCallCount)),
    since(7, VDV_U64(Callback, SeekWriteCallCount)),
    since(7, VDV_U64(Callback, SeekReadCallCount)),
    since(7, VDV_U64(Callback, SeekCloneCallCount)),
    since(7, VDV_U64(Callback, SeekReadParentCallCount)),
    VDV_U64(Callback, TransmitCallCount),
    VDV_U64(Callback, ReceiveCallCount),
};

using ClientPad = OSCMN_sClientScratchPadStatisticsType;
const Field kClientPadFields[] = {
    VDV_U64(ClientPad, TotalTimeInPartitionWrite),
    VDV_U64(ClientPad, TotalTimeInPartitionRead),
    VDV_U64(ClientPad, TotalTimeInFlush),
    VDV_U64(ClientPad, TotalWriteRequestTime),
    VDV_U64(ClientPad, TotalReadRequestTime),
    VDV_U64(ClientPad, TotalStatRequestTime),
    VDV_U64(ClientPad, TotalTruncateRequestTime),
    VDV_U64(ClientPad, TotalSyncRequestTime),
    VDV_U64(ClientPad, WriteCallCount),
    VDV_U64(ClientPad, ReadCallCount),
    VDV_U64(ClientPad, StatCallCount),
    VDV_U64(ClientPad, FlushCallCount),
    VDV_U64(ClientPad, BytesWritten),
    VDV_U64(ClientPad, BytesRead),
    VDV_U64(ClientPad, BytesOverwritten),
    VDV_U64(ClientPad, RecordsWritten),
    VDV_U64(ClientPad, RecordsRead),
    VDV_U64(ClientPad, TotalRecordProcessingThreadTime),
    VDV_U64(ClientPad, RecordCompressionTime),
    VDV_U64(ClientPad, RecordEncryptionTime),
};

// The appliance sends these in an order of its own, not the member order.
using ServerPad = OSCMN_sServerScratchPadStatisticsType;
const Field kServerPadFields[] = {
    VDV_U64(ServerPad, ScratchPadTotalMicroseconds),
    VDV_U64(ServerPad, ScratchPadCloseTotalMicroseconds),
    VDV_U64(ServerPad, ScratchPadCreateTotalMicroseconds),
    VDV_U64(ServerPad, ScratchPadLocateTotalMicroseconds),
    VDV_U64(ServerPad, ScratchPadOpenTotalMicroseconds),
    VDV_U64(ServerPad, ScratchPadReadTotalMicroseconds),
    VDV_U64(ServerPad, ScratchPadStatTotalMicroseconds),
    VDV_U64(ServerPad, ScratchPadSyncTotalMicroseconds),
    VDV_U64(ServerPad, ScratchPadTruncateTotalMicroseconds),
    VDV_U64(ServerPad, ScratchPadWriteAppendTotalMicroseconds),
    VDV_U64(ServerPad, ScratchPadWriteInPlaceTotalMicroseconds),
    VDV_U64(ServerPad, PhysicalBytesWritten),
    VDV_U64(ServerPad, PhysicalBytesRead),
    VDV_U64(ServerPad, LogicalBytesWritten),
    VDV_U64(ServerPad, LogicalBytesRead),
    VDV_U64(ServerPad, RecordsWritten),
    VDV_U64(ServerPad, RecordsRead),
    VDV_U64(ServerPad, TotalTimeInReading),
    VDV_U64(ServerPad, TotalTimeInWriting),
};

using CBTMap = OSCMN_sCBTMapStatisticsType;
const Field kCBTMapFields[] = {
    VDV_U64(CBTMap, TotalElapsedTime),   VDV_U32(CBTMap, ThreadCount),
    VDV_U64(CBTMap, BytesRead),          VDV_U64(CBTMap, AllocatedBlocks),
    VDV_U64(CBTMap, OpenCallback.Time),  VDV_U64(CBTMap, OpenCallback.Calls),
    VDV_U64(CBTMap, ReadCallback.Time),  VDV_U64(CBTMap, ReadCallback.Calls),
    VDV_U64(CBTMap, CloseCallback.Time), VDV_U64(CBTMap, CloseCallback.Calls),
};

using CBTVolume = OSCMN_sCBTVolumeThreadStatisticsType;
const Field kCBTVolumeFields[] = {
    VDV_U64(CBTVolume, TotalTime),
    VDV_U64(CBTVolume, TimeWaitingForBlocks),
    VDV_U64(CBTVolume, BytesRead),
    VDV_U64(CBTVolume, BytesWritten),
    VDV_U64(CBTVolume, BytesUnmapped),
    VDV_U64(CBTVolume, FindAllocatedExtentTime),
    VDV_U64(CBTVolume, OpenCallback.Time),
    VDV_U64(CBTVolume, OpenCallback.Calls),
    VDV_U64(CBTVolume, ReadCallback.Time),
    VDV_U64(CBTVolume, ReadCallback.Calls),
    VDV_U64(CBTVolume, ReadAdviseCallback.Time),
    VDV_U64(CBTVolume, ReadAdviseCallback.Calls),
    VDV_U64(CBTVolume, WriteCallback.Time),
    VDV_U64(CBTVolume, WriteCallback.Calls),
    VDV_U64(CBTVolume, UnmapCallback.Time),
    VDV_U64(CBTVolume, UnmapCallback.Calls),
    VDV_U64(CBTVolume, FlushCallback.Time),
    VDV_U64(CBTVolume, FlushCallback.Calls),
    VDV_U64(CBTVolume, CloseCallback.Time),
    VDV_U64(CBTVolume, CloseCallback.Calls),
};

using CBTHash = OSCMN_sCBTHashThreadStatisticsType;
const Field kCBTHashFields[] = {
    VDV_U64(CBTHash, TotalTime),
    VDV_U64(CBTHash, TimeWaitingForBlocks),
    VDV_U64(CBTHash, ChunksHashed),
    VDV_U32(CBTHash, MaxHashingThreadsUsed),
};

using CBTObject = OSCMN_sCBTObjectThreadStatisticsType;
const Field kCBTObjectFields[] = {
    VDV_U64(CBTObject, TotalTime),
    VDV_U64(CBTObject, TimeWaitingForBlocks),
    VDV_U64(CBTObject, ParentGetSectionManifestTime),
    VDV_U64(CBTObject, ChildGetSectionManifestTime),
    VDV_U64(CBTObject, MatchSectionManifestTime),
    VDV_U64(CBTObject, ParentGetSectionChunksTime),
    VDV_U64(CBTObject, ChildGetSectionChunksTime),
    VDV_U64(CBTObject, StoreSectionTime),
    VDV_U64(CBTObject, ReadBytesTime),
    VDV_U64(CBTObject, CloneExtentTime),
};

using CBTRandom = OSCMN_sCBTRandomReadStatisticsType;
const Field kCBTRandomFields[] = {
    VDV_BOOL(CBTRandom, UsedReadParentExtents),
    VDV_U64(CBTRandom, SeekToReadBytesTime),
    VDV_U64(CBTRandom, ReadBytesTime),
    VDV_U64(CBTRandom, SeekToReadParentExtentsTime),
    VDV_U64(CBTRandom, ReadParentExtentTime),
};

using CA = OSCMN_sCAStatisticsType;
const Field kCAFields[] = {
    VDV_U64(CA, TotalTimeInWrapper),       VDV_U64(CA, TotalTimeInCAS),
    VDV_U64(CA, EnabledFiltersBitMask),    VDV_U64(CA, DetectedDataTypesBitMask),
    VDV_U64(CA, InterleavedStreamCount),   VDV_U64(CA, DataIdentified),
};

}  // namespace

const Layout kTransportStatistics{"osCltTrnPrv_FrameOSTransportStatisticsRecord",
                                        "osCltTrnPrv_UnframeOSTransportStatisticsRecord", kTransportFields,
    same_size(OSCLTTRN_TRANSPORT_STATISTICS_RECORD_SIZE)};
const Layout kCallbackStatistics{"osCltTrnPrv_FrameOSCallbackStatisticsRecord",
                                       "osCltTrnPrv_UnframeOSCallbackStatisticsRecord", kCallbackFields,
    VersionSizes{{OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE_V7}}};
const Layout kClientScratchPadStatistics{"osCltTrnPrv_FrameOSClientScratchPadStatisticsRecord",
                                               "osCltTrnPrv_UnframeOSClientScratchPadStatisticsRecord",
                                               kClientPadFields,
    same_size(OSCLTTRN_CLIENT_SCRATCHPAD_STATISTICS_RECORD_SIZE)};
const Layout kServerScratchPadStatistics{"osCltTrnPrv_FrameOSServerScratchPadStatisticsRecord",
                                               "osCltTrnPrv_UnframeOSServerScratchPadStatisticsRecord",
                                               kServerPadFields,
    same_size(OSCLTTRN_SERVER_SCRATCHPAD_STATISTICS_RECORD_SIZE)};
const Layout kCBTMapStatistics{"osCltTrnPrv_FrameOSCBTMapStatisticsRecord",
                                     "osCltTrnPrv_UnframeOSCBTMapStatisticsRecord", kCBTMapFields,
    same_size(OSCLTTRN_CBT_MAP_STATISTICS_RECORD_SIZE)};
const Layout kCBTVolumeThreadStatistics{"osCltTrnPrv_FrameOSCBTVolumeThreadStatisticsRecord",
                                              "osCltTrnPrv_UnframeOSCBTVolumeThreadStatisticsRecord",
                                              kCBTVolumeFields,
    same_size(OSCLTTRN_CBT_VOLUME_THREAD_STATISTICS_RECORD_SIZE)};
const Layout kCBTHashThreadStatistics{"osCltTrnPrv_FrameOSCBTHashThreadStatisticsRecord",
                                            "osCltTrnPrv_UnframeOSCBTHashThreadStatisticsRecord", kCBTHashFields,
    same_size(OSCLTTRN_CBT_HASH_THREAD_STATISTICS_RECORD_SIZE)};
const Layout kCBTObjectThreadStatistics{"osCltTrnPrv_FrameOSCBTObjectThreadStatisticsRecord",
                                              "osCltTrnPrv_UnframeOSCBTObjectThreadStatisticsRecord",
                                              kCBTObjectFields,
    same_size(OSCLTTRN_CBT_OBJECT_THREAD_STATISTICS_RECORD_SIZE)};
const Layout kCBTRandomReadStatistics{"osCltTrnPrv_FrameOSCBTRandomReadStatisticsRecord",
                                            "osCltTrnPrv_UnframeOSCBTRandomReadStatisticsRecord", kCBTRandomFields,
    same_size(OSCLTTRN_CBT_RANDOM_READ_STATISTICS_RECORD_SIZE)};
const Layout kCAStatistics{"osCltTrnPrv_FrameOSCAStatisticsRecord", "osCltTrnPrv_UnframeOSCAStatisticsRecord",
                                 kCAFields,
    same_size(OSCLTTRN_CA_STATISTICS_RECORD_SIZE)};

namespace {

using CBT = OSCMN_sCBTStatisticsType;
constexpr std::uint32_t kSlots = OSCMN_CBT_MAXIMUM_OBJECT_COUNT;
const Field kCBTFields[] = {
    VDV_BOOL(CBT, RolledUp),
    VDV_UINT(CBT, JobType, 1),
    VDV_UINT(CBT, JobSubType, 1),
    VDV_UINT(CBT, BackupFormat, 1),
    VDV_U32(CBT, StreamCount),
    VDV_U32(CBT, ObjectCount),  // unchecked: readers stop at the 64 slots
    VDV_U64(CBT, VolumeSize),
    VDV_U32(CBT, VolumeBlockSize),
    repeated(kSlots, 8, VDV_U64(CBT, DataJobIDs[0])),
    repeated(kSlots, sizeof(OSCMN_sTeamingUUIDType), VDV_UUID(CBT, TeamedDataJobUUIDs[0])),
    repeated(kSlots, 8, VDV_U64(CBT, DataJobRunTimes[0])),
    sized("AllocationMapStatistics", offsetof(CBT, AllocationMapStatistics), kCBTMapStatistics,
          VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_CBT_MAP_STATISTICS_RECORD_SIZE_FAILURE,
                         CHECK_OS_CBT_MAP_STATISTICS_RECORD_SIZE, OSCLTTRN_CBT_MAP_STATISTICS_RECORD_SIZE)),
    sized("DifferenceMapStatistics", offsetof(CBT, DifferenceMapStatistics), kCBTMapStatistics,
          VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_CBT_MAP_STATISTICS_RECORD_SIZE_FAILURE,
                         CHECK_OS_CBT_MAP_STATISTICS_RECORD_SIZE, OSCLTTRN_CBT_MAP_STATISTICS_RECORD_SIZE)),
    sized("VolumeThreadStatistics", offsetof(CBT, VolumeThreadStatistics), kCBTVolumeThreadStatistics,
          VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_CBT_VOLUME_THREAD_STATISTICS_RECORD_SIZE_FAILURE,
                         CHECK_OS_CBT_VOLUME_THREAD_STATISTICS_RECORD_SIZE,
                         OSCLTTRN_CBT_VOLUME_THREAD_STATISTICS_RECORD_SIZE)),
    sized("HashThreadStatistics", offsetof(CBT, HashThreadStatistics), kCBTHashThreadStatistics,
          VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_CBT_HASH_THREAD_STATISTICS_RECORD_SIZE_FAILURE,
                         CHECK_OS_CBT_HASH_THREAD_STATISTICS_RECORD_SIZE,
                         OSCLTTRN_CBT_HASH_THREAD_STATISTICS_RECORD_SIZE)),
    sized("ObjectThreadStatistics", offsetof(CBT, ObjectThreadStatistics), kCBTObjectThreadStatistics,
          VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_CBT_OBJECT_THREAD_STATISTICS_RECORD_SIZE_FAILURE,
                         CHECK_OS_CBT_OBJECT_THREAD_STATISTICS_RECORD_SIZE,
                         OSCLTTRN_CBT_OBJECT_THREAD_STATISTICS_RECORD_SIZE)),
    sized("RandomReadStatistics", offsetof(CBT, RandomReadStatistics), kCBTRandomReadStatistics,
          VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_CBT_RANDOM_READ_STATISTICS_RECORD_SIZE_FAILURE,
                         CHECK_OS_CBT_RANDOM_READ_STATISTICS_RECORD_SIZE,
                         OSCLTTRN_CBT_RANDOM_READ_STATISTICS_RECORD_SIZE)),
};

}  // namespace

const Layout kCBTStatistics{"osCltTrnPrv_FrameOSCBTStatisticsRecord", "osCltTrnPrv_UnframeOSCBTStatisticsRecord",
                                  kCBTFields,
    same_size(OSCLTTRN_CBT_STATISTICS_RECORD_SIZE)};

namespace {

using Pipeline = OSCMN_sClientPipelineStatisticsType;
const Field kPipelineFields[] = {
    VDV_U64(Pipeline, NumberOfLowBWWritePipelines),
    VDV_U64(Pipeline, NumberOfHighBWWritePipelines),
    since(6, VDV_U64(Pipeline, NumberOfLowBWReadPipelines)),
    VDV_U64(Pipeline, NumberOfHighBWReadPipelines),
    since(5, VDV_U64(Pipeline, NumberOfWriteSectionPipelines)),
    since(5, VDV_U64(Pipeline, NumberOfReadSectionPipelines)),
    since(5, VDV_U64(Pipeline, NumberOfCloneExtentPipelines)),
    since(7, VDV_U64(Pipeline, NumberOfLowBWReadParentExtentPipelines)),
    since(7, VDV_U64(Pipeline, NumberOfHighBWReadParentExtentPipelines)),
    VDV_U32(Pipeline, LastLowBWWriteDataBufferSize),
    VDV_U32(Pipeline, LastHighBWWriteDataBufferSize),
    since(6, VDV_U32(Pipeline, LastLowBWReadDataBufferSize)),
    VDV_U32(Pipeline, LastHighBWReadDataBufferSize),
    since(5, VDV_U32(Pipeline, LastWriteSectionDataBufferSize)),
    since(5, VDV_U32(Pipeline, LastReadSectionDataBufferSize)),
    since(5, VDV_U32(Pipeline, LastCloneExtentCacheSize)),
    since(7, VDV_U32(Pipeline, LastLowBWReadParentExtentDataBufferSize)),
    since(7, VDV_U32(Pipeline, LastHighBWReadParentExtentDataBufferSize)),
    VDV_U32(Pipeline, ThreadCount),
    since(8, VDV_UINT(Pipeline, ClientLogLevel, 1)),
    VDV_U64(Pipeline, LowBWBytesWritten),
    VDV_U64(Pipeline, HighBWBytesWritten),
    since(6, VDV_U64(Pipeline, LowBWBytesRead)),
    VDV_U64(Pipeline, HighBWBytesRead),
    since(5, VDV_U64(Pipeline, WriteSectionBytesWritten)),
    since(5, VDV_U64(Pipeline, ReadSectionBytesRead)),
    since(5, VDV_U64(Pipeline, BytesCloned)),
    since(7, VDV_U64(Pipeline, LowBWParentBytesRead)),
    since(7, VDV_U64(Pipeline, HighBWParentBytesRead)),
    VDV_U64(Pipeline, TotalChunkingTime),
    VDV_U64(Pipeline, ChunkingCallCount),
    VDV_U64(Pipeline, TotalHashingTime),
    VDV_U64(Pipeline, HashingCallCount),
    VDV_U64(Pipeline, TotalPopulateManifestBufferTime),
    VDV_U64(Pipeline, TotalMarkNewChunksTime),
    VDV_U64(Pipeline, TotalChunkCompressionTime),
    since(5, VDV_U64(Pipeline, TotalChunkDecompressionTime)),
    since(6, VDV_U64(Pipeline, TotalChunkEncryptionTime)),
    since(6, VDV_U64(Pipeline, TotalChunkDecryptionTime)),
    VDV_U64(Pipeline, TotalPopulateChunkBufferTime),
    since(6, VDV_U64(Pipeline, TotalBidSectionManifestTime)),
    since(6, VDV_U64(Pipeline, BidSectionManifestCallCount)),
    VDV_U64(Pipeline, TotalMatchSectionManifestTime),
    VDV_U64(Pipeline, TotalStoreSectionTime),
    since(6, VDV_U64(Pipeline, TotalGetExtentRegionsTime)),
    since(5, VDV_U64(Pipeline, TotalGetSectionManifestTime)),
    since(5, VDV_U64(Pipeline, TotalGetSectionChunksTime)),
    since(7, VDV_U64(Pipeline, TotalReadBytesTime)),
    since(7, VDV_U64(Pipeline, TotalWriteBytesTime)),
    since(7, VDV_U64(Pipeline, TotalCloneExtentTime)),
    since(7, VDV_U64(Pipeline, TotalOpenParentTime)),
    since(7, VDV_U64(Pipeline, TotalCloseParentTime)),
    since(7, VDV_U64(Pipeline, TotalReadParentExtentTime)),
    since(7, VDV_U64(Pipeline, TotalFlushTime)),
    since(7, VDV_U64(Pipeline, TotalSeekToWriteBytesTime)),
    since(7, VDV_U64(Pipeline, TotalSeekToReadBytesTime)),
    since(7, VDV_U64(Pipeline, TotalSeekToWriteSectionsTime)),
    since(7, VDV_U64(Pipeline, TotalSeekToReadSectionsTime)),
    since(7, VDV_U64(Pipeline, TotalSeekToCloneExtentsTime)),
    since(7, VDV_U64(Pipeline, TotalSeekToReadParentExtentsTime)),
    VDV_U64(Pipeline, TotalChunkHashThreadTime),
    VDV_U64(Pipeline, TotalMatchStoreThreadTime),
    VDV_U64(Pipeline, NumberOfTransactions),
    VDV_U64(Pipeline, TotalWriteBytesThreadTime),
    VDV_U64(Pipeline, TotalReadBytesThreadTime),
    VDV_U64(Pipeline, TotalTimeInLowBWWritePipeline),
    VDV_U64(Pipeline, TotalTimeInHighBWWritePipeline),
    since(6, VDV_U64(Pipeline, TotalTimeInLowBWReadPipeline)),
    VDV_U64(Pipeline, TotalTimeInHighBWReadPipeline),
    since(5, VDV_U64(Pipeline, TotalTimeInWriteSectionPipeline)),
    since(5, VDV_U64(Pipeline, TotalTimeInReadSectionPipeline)),
    since(5, VDV_U64(Pipeline, TotalTimeInCloneExtentPipeline)),
    since(7, VDV_U64(Pipeline, TotalTimeInLowBWReadParentExtentPipeline)),
    since(7, VDV_U64(Pipeline, TotalTimeInHighBWReadParentExtentPipeline)),
    since(5, sized("CallbackStatistics", offsetof(Pipeline, CallbackStatistics), kCallbackStatistics,
                   VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_CALLBACK_STATISTICS_RECORD_SIZE_FAILURE,
                                  CHECK_OS_CALLBACK_STATISTICS_RECORD_SIZE, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE))),
    since(5, sized("TransportStatistics", offsetof(Pipeline, TransportStatistics), kTransportStatistics,
                   VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_TRANSPORT_STATISTICS_RECORD_SIZE_FAILURE,
                                  CHECK_OS_TRANSPORT_STATISTICS_RECORD_SIZE,
                                  OSCLTTRN_TRANSPORT_STATISTICS_RECORD_SIZE))),
    since(7, sized("ScratchPadStatistics", offsetof(Pipeline, ScratchPadStatistics), kClientScratchPadStatistics,
                   VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_CLIENT_SCRATCHPAD_STATISTICS_RECORD_SIZE_FAILURE,
                                  CHECK_OS_CLIENT_SCRATCHPAD_STATISTICS_RECORD_SIZE,
                                  OSCLTTRN_CLIENT_SCRATCHPAD_STATISTICS_RECORD_SIZE))),
    since(8, sized("CAStatistics", offsetof(Pipeline, CAStatistics), kCAStatistics,
                   VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_CA_STATISTICS_RECORD_SIZE_FAILURE,
                                  CHECK_OS_CA_STATISTICS_RECORD_SIZE, OSCLTTRN_CA_STATISTICS_RECORD_SIZE))),
    since(11, sized("ChangedBlockTrackingStatistics", offsetof(Pipeline, ChangedBlockTrackingStatistics),
                    kCBTStatistics,
                    VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_CBT_STATISTICS_RECORD_SIZE_FAILURE,
                                   CHECK_OS_CBT_STATISTICS_RECORD_SIZE, OSCLTTRN_CBT_STATISTICS_RECORD_SIZE))),
};

using Extended = OSCMN_sExtendedDedupeStatisticsType;
const Field kExtendedFields[] = {
    VDV_U64(Extended, SchemaVersion),
    VDV_U64(Extended, NumStatisticsElements),  // unchecked: readers stop at the 640 slots
    repeated(OSCMN_MAX_EXTENDED_DEDUPE_STATISTICS_SIZE, 8, VDV_U64(Extended, StatisticsArray[0])),
};

}  // namespace

const Layout kClientPipelineStatistics{"osCltTrnPrv_FrameOSClientPipelineStatisticsRecord",
                                             "osCltTrnPrv_UnframeOSClientPipelineStatisticsRecord", kPipelineFields,
    VersionSizes{{OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V5, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V6, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V8, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V8, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V8, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V11}}};
const Layout kExtendedDedupeStatistics{"osCltTrnPrv_FrameOSExtendedDedupeStatisticsRecord",
                                             "osCltTrnPrv_UnframeOSExtendedDedupeStatisticsRecord", kExtendedFields,
    same_size(OSCLTTRN_EXTENDED_DEDUPE_STATISTICS_RECORD_SIZE)};

namespace {

using Dedupe = OSCMN_sDedupeStatisticsType;
const Field kDedupeFields[] = {
    since(5, VDV_U64(Dedupe, SegmentsRead)),
    VDV_U64(Dedupe, ChunksRead),
    since(5, VDV_U64(Dedupe, NewChunksRead)),
    since(5, VDV_U64(Dedupe, PipelineBytesRead)),
    since(5, VDV_U64(Dedupe, UserBytesRead)),
    since(5, VDV_U64(Dedupe, NewChunkDataRead)),
    since(5, VDV_U64(Dedupe, ContainerDataRead)),
    since(5, VDV_U64(Dedupe, ContainerDataReadCompressionRatioTimesTen)),
    since(5, VDV_U64(Dedupe, ItemMetaBytesRead)),
    since(5, VDV_U64(Dedupe, ChunkMetaBytesRead)),
    VDV_U64(Dedupe, AverageReadFragmentationTimesTen),
    since(5, VDV_U64(Dedupe, AverageContainerIndexesUsedTimesTen)),
    since(5, VDV_U64(Dedupe, AverageContainerIndexCacheHitsTimesTen)),
    since(5, VDV_U64(Dedupe, SegmentsWritten)),
    VDV_U64(Dedupe, ChunksWritten),
    VDV_U64(Dedupe, NewChunksWritten),
    since(6, VDV_U64(Dedupe, NewChunksPreDefrag)),
    since(6, VDV_U64(Dedupe, DuplicateChunks)),
    since(5, VDV_U64(Dedupe, PipelineBytesWritten)),
    since(5, VDV_U64(Dedupe, UserBytesWritten)),
    since(5, VDV_U64(Dedupe, NewChunkDataWritten)),
    since(5, VDV_U64(Dedupe, ContainerDataWritten)),
    since(5, VDV_U64(Dedupe, ContainerDataWrittenCompressionRatioTimesTen)),
    since(5, VDV_U64(Dedupe, ItemMetaBytesWritten)),
    since(5, VDV_U64(Dedupe, ChunkMetaBytesWritten)),
    VDV_U64(Dedupe, AverageWriteFragmentationTimesTen),
    since(6, VDV_U64(Dedupe, AverageSegmentFragmentationPreDefragTimesTen)),
    since(6, VDV_U64(Dedupe, AverageSegmentDistributionPreDefragMeanTimesTen)),
    since(5, VDV_U64(Dedupe, AverageMatchCandidatesTimesTen)),
    since(6, VDV_U64(Dedupe, AverageMatchCandidatesFilteredTimesTen)),
    since(5, VDV_U64(Dedupe, AverageMatchCandidatesUsedTimesTen)),
    since(5, VDV_U64(Dedupe, AverageMatchCandidateCacheHitsTimesTen)),
    since(6, VDV_U64(Dedupe, RequestBidManifestDataTransferred)),
    VDV_U64(Dedupe, RequestManifestDataTransferred),
    VDV_U64(Dedupe, RequestChunkDataTransferred),
    VDV_U64(Dedupe, RequestByteDataTransferred),
    since(6, VDV_U64(Dedupe, ResponseBidManifestDataTransferred)),
    VDV_U64(Dedupe, ResponseManifestDataTransferred),
    VDV_U64(Dedupe, ResponseChunkDataTransferred),
    VDV_U64(Dedupe, ResponseByteDataTransferred),
    since(7, VDV_U64(Dedupe, ParentBytesRead)),
    VDV_U64(Dedupe, GetSectionManifestTotalMicroseconds),
    VDV_U64(Dedupe, GetSectionChunksTotalMicroseconds),
    since(6, VDV_U64(Dedupe, BidKeyManifestTotalMicroseconds)),
    VDV_U64(Dedupe, MatchSectionManifestTotalMicroseconds),
    VDV_U64(Dedupe, StoreSectionTotalMicroseconds),
    VDV_U64(Dedupe, ReadBytesTotalMicroseconds),
    VDV_U64(Dedupe, WriteBytesTotalMicroseconds),
    VDV_U64(Dedupe, CloneExtentTotalMicroseconds),
    VDV_U64(Dedupe, CloneItemTotalMicroseconds),
    since(7, VDV_U64(Dedupe, OpenParentTotalMicroseconds)),
    since(7, VDV_U64(Dedupe, CloseParentTotalMicroseconds)),
    since(7, VDV_U64(Dedupe, ReadParentExtentTotalMicroseconds)),
    VDV_U64(Dedupe, FlushTotalMicroseconds),
    since(7, VDV_U64(Dedupe, SyncWriteBytesTotalMicroseconds)),
    since(7, VDV_U64(Dedupe, SyncReadBytesTotalMicroseconds)),
    since(7, VDV_U64(Dedupe, SyncWriteSectionsTotalMicroseconds)),
    since(7, VDV_U64(Dedupe, SyncReadSectionsTotalMicroseconds)),
    since(7, VDV_U64(Dedupe, SyncCloneExtentsTotalMicroseconds)),
    since(7, VDV_U64(Dedupe, SyncReadParentExtentsTotalMicroseconds)),
    since(6, VDV_U64(Dedupe, MemberManifestTotalMicroseconds)),
    since(5, sized("ExtendedDedupeStatistics", offsetof(Dedupe, ExtendedDedupeStatistics),
                   kExtendedDedupeStatistics,
                   VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_EXTENDED_DEDUPE_STATISTICS_RECORD_SIZE_FAILURE,
                                  CHECK_OS_EXTENDED_DEDUPE_STATISTICS_RECORD_SIZE,
                                  OSCLTTRN_EXTENDED_DEDUPE_STATISTICS_RECORD_SIZE))),
};

}  // namespace

const Layout kDedupeStatistics{"osCltTrnPrv_FrameOSDedupeStatisticsRecord",
                                     "osCltTrnPrv_UnframeOSDedupeStatisticsRecord", kDedupeFields,
    VersionSizes{{OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V5, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V6, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V7}}};

namespace {

using Job = OSCMN_sJobStatisticsType;
const Field kJobFields[] = {
    VDV_U64(Job, RunTimeSeconds),
    VDV_U64(Job, WriteModeTimeInSeconds),
    VDV_U64(Job, ReadModeTimeInSeconds),
    since(5, VDV_U64(Job, CloneModeTimeInSeconds)),
    VDV_U64(Job, BytesWritten),
    VDV_U64(Job, DedupedBytesWritten),
    since(5, VDV_U64(Job, MetaBytesWritten)),
    VDV_U64(Job, DedupeWriteRatioTimesTen),
    VDV_U64(Job, WriteBytesTransmitted),
    VDV_U64(Job, WriteBandwidthSavingRatioTimesTen),
    VDV_U64(Job, BytesRead),
    since(5, VDV_U64(Job, DedupedBytesRead)),
    since(5, VDV_U64(Job, DedupeReadRatioTimesTen)),
    since(5, VDV_U64(Job, ReadBytesReceived)),
    since(5, VDV_U64(Job, ReadBandwidthSavingRatioTimesTen)),
    since(5, VDV_U64(Job, BytesCloned)),
    VDV_U64(Job, WriteThroughput),
    VDV_U64(Job, WriteBandwidth),
    VDV_U64(Job, ReadThroughput),
    since(5, VDV_U64(Job, ReadBandwidth)),
    since(5, VDV_U64(Job, CloneThroughput)),
    sized("DedupeStatistics", offsetof(Job, DedupeStatistics), kDedupeStatistics,
          VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_DEDUPE_STATISTICS_RECORD_SIZE_FAILURE,
                         CHECK_OS_DEDUPE_STATISTICS_RECORD_SIZE, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE)),
    since(5, sized("ServerTransportStatistics", offsetof(Job, ServerTransportStatistics), kTransportStatistics,
                   VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_TRANSPORT_STATISTICS_RECORD_SIZE_FAILURE,
                                  CHECK_OS_TRANSPORT_STATISTICS_RECORD_SIZE,
                                  OSCLTTRN_TRANSPORT_STATISTICS_RECORD_SIZE))),
    since(7, sized("ServerScratchPadStatistics", offsetof(Job, ServerScratchPadStatistics),
                   kServerScratchPadStatistics,
                   VDV_SIZE_CHECK(EOSCLT_MOD_TRANSPORT_OS_SERVER_SCRATCHPAD_STATISTICS_RECORD_SIZE_FAILURE,
                                  CHECK_OS_SERVER_SCRATCHPAD_STATISTICS_RECORD_SIZE,
                                  OSCLTTRN_SERVER_SCRATCHPAD_STATISTICS_RECORD_SIZE))),
};

}  // namespace

const Layout kJobStatistics{"osCltTrnPrv_FrameOSJobStatisticsRecord", "osCltTrnPrv_UnframeOSJobStatisticsRecord",
                                  kJobFields,
    VersionSizes{{OSCLTTRN_JOB_STATISTICS_RECORD_SIZE, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V5, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V6, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V7}}};

}  // namespace osclt_layouts

using namespace osclt_layouts;

VDV_DEFINE_CODEC(TransportStatistics, OSCMN_sTransportStatisticsType, kTransportStatistics)
VDV_DEFINE_CODEC(CallbackStatistics, OSCMN_sCallbackStatisticsType, kCallbackStatistics)
VDV_DEFINE_CODEC(ClientScratchPadStatistics, OSCMN_sClientScratchPadStatisticsType,
                 kClientScratchPadStatistics)
VDV_DEFINE_CODEC(ServerScratchPadStatistics, OSCMN_sServerScratchPadStatisticsType,
                 kServerScratchPadStatistics)
VDV_DEFINE_CODEC(CBTStatistics, OSCMN_sCBTStatisticsType, kCBTStatistics)
VDV_DEFINE_CODEC(CBTMapStatistics, OSCMN_sCBTMapStatisticsType, kCBTMapStatistics)
VDV_DEFINE_CODEC(CBTVolumeThreadStatistics, OSCMN_sCBTVolumeThreadStatisticsType, kCBTVolumeThreadStatistics)
VDV_DEFINE_CODEC(CBTHashThreadStatistics, OSCMN_sCBTHashThreadStatisticsType, kCBTHashThreadStatistics)
VDV_DEFINE_CODEC(CBTObjectThreadStatistics, OSCMN_sCBTObjectThreadStatisticsType, kCBTObjectThreadStatistics)
VDV_DEFINE_CODEC(CBTRandomReadStatistics, OSCMN_sCBTRandomReadStatisticsType, kCBTRandomReadStatistics)
VDV_DEFINE_CODEC(CAStatistics, OSCMN_sCAStatisticsType, kCAStatistics)
VDV_DEFINE_CODEC(ClientPipelineStatistics, OSCMN_sClientPipelineStatisticsType, kClientPipelineStatistics)
VDV_DEFINE_CODEC(JobStatistics, OSCMN_sJobStatisticsType, kJobStatistics)
VDV_DEFINE_CODEC(DedupeStatistics, OSCMN_sDedupeStatisticsType, kDedupeStatistics)
VDV_DEFINE_CODEC(ExtendedDedupeStatistics, OSCMN_sExtendedDedupeStatisticsType, kExtendedDedupeStatistics)
