// Statistics records: transport, callback and scratchpad statistics, the CBT and CA
// statistics, the client pipeline statistics and the job and dedupe statistics.
#include "layout_fields.hpp"
#include "vederivi/osclt_protocol_records.h"
#include "vederivi/osclt_protocol_records_ext.h"

namespace osclt_layouts {
using namespace osclt_codec;
using namespace osclt_codec::rows;
namespace {

using Transport = OSCMN_sTransportStatisticsType;
// Row order in these tables is the order on the wire, and the last argument of each row is the
// field's width there in bytes. These eleven rows have no version gate and add up to 11 * 8 = 88
// bytes. The table goes into the framer and the unframer through one shared layout, so moving,
// adding or resizing a row changes both directions at once and the peer has to agree.
constinit const Field kTransportFields[] = {
    OSCLT_U(Transport, NegotiatedProtocolVersion, 8),
    OSCLT_U(Transport, TotalFrameChecksumGenerationTime, 8),
    OSCLT_U(Transport, TotalFrameChecksumValidationTime, 8),
    OSCLT_U(Transport, TotalBodyPayloadCompressionTime, 8),
    OSCLT_U(Transport, TotalBodyPayloadDecompressionTime, 8),
    OSCLT_U(Transport, TotalFrameSendTime, 8),
    OSCLT_U(Transport, TotalFrameReceiveTime, 8),
    OSCLT_U(Transport, TotalFramedBytes, 8),
    OSCLT_U(Transport, TotalUnframedBytes, 8),
    OSCLT_U(Transport, TotalBytesTransmitted, 8),
    OSCLT_U(Transport, TotalBytesReceived, 8),
};

using Callback = OSCMN_sCallbackStatisticsType;
// Six counters go to every protocol version, and the ten wrapped in versions(..., 7) exist only
// from version 7 on. The gated rows sit in the middle, so they move what follows:
// TransmitCallCount comes after 4 * 8 = 32 bytes up to version 6, but after 14 * 8 = 112 bytes
// from version 7. The counters take 48 bytes before version 7 and 128 from then on, which is why
// this record's layout lists two sizes.
constinit const Field kCallbackFields[] = {
    OSCLT_U(Callback, TotalTimeInThrottleCallback, 8),
    OSCLT_U(Callback, TotalTimeInThrottleSleep, 8),
    OSCLT_U(Callback, WriteCallCount, 8),
    OSCLT_U(Callback, ReadCallCount, 8),
    versions(OSCLT_U(Callback, CloneCallCount, 8), 7),
    versions(OSCLT_U(Callback, OpenParentCallCount, 8), 7),
    versions(OSCLT_U(Callback, CloseParentCallCount, 8), 7),
    versions(OSCLT_U(Callback, ReadParentCallCount, 8), 7),
    versions(OSCLT_U(Callback, FlushCallCount, 8), 7),
    versions(OSCLT_U(Callback, GetExtentRegionsCallCount, 8), 7),
    versions(OSCLT_U(Callback, SeekWriteCallCount, 8), 7),
    versions(OSCLT_U(Callback, SeekReadCallCount, 8), 7),
    versions(OSCLT_U(Callback, SeekCloneCallCount, 8), 7),
    versions(OSCLT_U(Callback, SeekReadParentCallCount, 8), 7),
    OSCLT_U(Callback, TransmitCallCount, 8),
    OSCLT_U(Callback, ReceiveCallCount, 8),
};

using ClientPad = OSCMN_sClientScratchPadStatisticsType;
// Twenty ungated 8-byte counters, 160 bytes in all. There is no version gate here because the
// whole record is gated where it is embedded: the client pipeline record carries it from version 7
// on. A counter added for a later version would need its own gate, and then a size per version in
// the layout.
constinit const Field kClientPadFields[] = {
    OSCLT_U(ClientPad, TotalTimeInPartitionWrite, 8),
    OSCLT_U(ClientPad, TotalTimeInPartitionRead, 8),
    OSCLT_U(ClientPad, TotalTimeInFlush, 8),
    OSCLT_U(ClientPad, TotalWriteRequestTime, 8),
    OSCLT_U(ClientPad, TotalReadRequestTime, 8),
    OSCLT_U(ClientPad, TotalStatRequestTime, 8),
    OSCLT_U(ClientPad, TotalTruncateRequestTime, 8),
    OSCLT_U(ClientPad, TotalSyncRequestTime, 8),
    OSCLT_U(ClientPad, WriteCallCount, 8),
    OSCLT_U(ClientPad, ReadCallCount, 8),
    OSCLT_U(ClientPad, StatCallCount, 8),
    OSCLT_U(ClientPad, FlushCallCount, 8),
    OSCLT_U(ClientPad, BytesWritten, 8),
    OSCLT_U(ClientPad, BytesRead, 8),
    OSCLT_U(ClientPad, BytesOverwritten, 8),
    OSCLT_U(ClientPad, RecordsWritten, 8),
    OSCLT_U(ClientPad, RecordsRead, 8),
    OSCLT_U(ClientPad, TotalRecordProcessingThreadTime, 8),
    OSCLT_U(ClientPad, RecordCompressionTime, 8),
    OSCLT_U(ClientPad, RecordEncryptionTime, 8),
};

// The appliance sends these in an order of its own, not the member order.
using ServerPad = OSCMN_sServerScratchPadStatisticsType;
// Nineteen ungated 8-byte counters, 152 bytes. Do not sort the rows to match the struct: every
// value has the same width, so the total would still be right and a size check could not notice
// that the values had landed in the wrong members. The job record embeds this one from version 7
// on.
constinit const Field kServerPadFields[] = {
    OSCLT_U(ServerPad, ScratchPadTotalMicroseconds, 8),
    OSCLT_U(ServerPad, ScratchPadCloseTotalMicroseconds, 8),
    OSCLT_U(ServerPad, ScratchPadCreateTotalMicroseconds, 8),
    OSCLT_U(ServerPad, ScratchPadLocateTotalMicroseconds, 8),
    OSCLT_U(ServerPad, ScratchPadOpenTotalMicroseconds, 8),
    OSCLT_U(ServerPad, ScratchPadReadTotalMicroseconds, 8),
    OSCLT_U(ServerPad, ScratchPadStatTotalMicroseconds, 8),
    OSCLT_U(ServerPad, ScratchPadSyncTotalMicroseconds, 8),
    OSCLT_U(ServerPad, ScratchPadTruncateTotalMicroseconds, 8),
    OSCLT_U(ServerPad, ScratchPadWriteAppendTotalMicroseconds, 8),
    OSCLT_U(ServerPad, ScratchPadWriteInPlaceTotalMicroseconds, 8),
    OSCLT_U(ServerPad, PhysicalBytesWritten, 8),
    OSCLT_U(ServerPad, PhysicalBytesRead, 8),
    OSCLT_U(ServerPad, LogicalBytesWritten, 8),
    OSCLT_U(ServerPad, LogicalBytesRead, 8),
    OSCLT_U(ServerPad, RecordsWritten, 8),
    OSCLT_U(ServerPad, RecordsRead, 8),
    OSCLT_U(ServerPad, TotalTimeInReading, 8),
    OSCLT_U(ServerPad, TotalTimeInWriting, 8),
};

using CBTMap = OSCMN_sCBTMapStatisticsType;
// ThreadCount is the one 4-byte value among nine 8-byte ones, so the rows add up to 9 * 8 + 4 = 76
// bytes. That is not a multiple of 8, so the wire form cannot be taken as a plain copy of a struct
// with 8-byte alignment. The callback members are reached as nested members, each giving a time
// followed by its call count. Two members of the CBT record use this same table.
constinit const Field kCBTMapFields[] = {
    OSCLT_U(CBTMap, TotalElapsedTime, 8),   OSCLT_U(CBTMap, ThreadCount, 4),
    OSCLT_U(CBTMap, BytesRead, 8),          OSCLT_U(CBTMap, AllocatedBlocks, 8),
    OSCLT_U(CBTMap, OpenCallback.Time, 8),  OSCLT_U(CBTMap, OpenCallback.Calls, 8),
    OSCLT_U(CBTMap, ReadCallback.Time, 8),  OSCLT_U(CBTMap, ReadCallback.Calls, 8),
    OSCLT_U(CBTMap, CloseCallback.Time, 8), OSCLT_U(CBTMap, CloseCallback.Calls, 8),
};

using CBTVolume = OSCMN_sCBTVolumeThreadStatisticsType;
// Six plain counters are followed by seven callbacks with a time and a call count each, so (6 + 7
// * 2) * 8 = 160 bytes. Within each pair the time comes first. Both halves have the same width, so
// a swapped pair would keep the size and silently exchange the two values.
constinit const Field kCBTVolumeFields[] = {
    OSCLT_U(CBTVolume, TotalTime, 8),
    OSCLT_U(CBTVolume, TimeWaitingForBlocks, 8),
    OSCLT_U(CBTVolume, BytesRead, 8),
    OSCLT_U(CBTVolume, BytesWritten, 8),
    OSCLT_U(CBTVolume, BytesUnmapped, 8),
    OSCLT_U(CBTVolume, FindAllocatedExtentTime, 8),
    OSCLT_U(CBTVolume, OpenCallback.Time, 8),
    OSCLT_U(CBTVolume, OpenCallback.Calls, 8),
    OSCLT_U(CBTVolume, ReadCallback.Time, 8),
    OSCLT_U(CBTVolume, ReadCallback.Calls, 8),
    OSCLT_U(CBTVolume, ReadAdviseCallback.Time, 8),
    OSCLT_U(CBTVolume, ReadAdviseCallback.Calls, 8),
    OSCLT_U(CBTVolume, WriteCallback.Time, 8),
    OSCLT_U(CBTVolume, WriteCallback.Calls, 8),
    OSCLT_U(CBTVolume, UnmapCallback.Time, 8),
    OSCLT_U(CBTVolume, UnmapCallback.Calls, 8),
    OSCLT_U(CBTVolume, FlushCallback.Time, 8),
    OSCLT_U(CBTVolume, FlushCallback.Calls, 8),
    OSCLT_U(CBTVolume, CloseCallback.Time, 8),
    OSCLT_U(CBTVolume, CloseCallback.Calls, 8),
};

using CBTHash = OSCMN_sCBTHashThreadStatisticsType;
// Three 8-byte counters and one 4-byte thread count, 3 * 8 + 4 = 28 bytes. In the CBT record the
// object thread statistics follow directly after this record, so a change of width here moves
// everything behind it.
constinit const Field kCBTHashFields[] = {
    OSCLT_U(CBTHash, TotalTime, 8),
    OSCLT_U(CBTHash, TimeWaitingForBlocks, 8),
    OSCLT_U(CBTHash, ChunksHashed, 8),
    OSCLT_U(CBTHash, MaxHashingThreadsUsed, 4),
};

using CBTObject = OSCMN_sCBTObjectThreadStatisticsType;
// Ten 8-byte values, 80 bytes. Parent and child steps alternate, manifest times first and chunk
// times later, with the match time between them. As all widths are equal, only the row order tells
// the values apart.
constinit const Field kCBTObjectFields[] = {
    OSCLT_U(CBTObject, TotalTime, 8),
    OSCLT_U(CBTObject, TimeWaitingForBlocks, 8),
    OSCLT_U(CBTObject, ParentGetSectionManifestTime, 8),
    OSCLT_U(CBTObject, ChildGetSectionManifestTime, 8),
    OSCLT_U(CBTObject, MatchSectionManifestTime, 8),
    OSCLT_U(CBTObject, ParentGetSectionChunksTime, 8),
    OSCLT_U(CBTObject, ChildGetSectionChunksTime, 8),
    OSCLT_U(CBTObject, StoreSectionTime, 8),
    OSCLT_U(CBTObject, ReadBytesTime, 8),
    OSCLT_U(CBTObject, CloneExtentTime, 8),
};

using CBTRandom = OSCMN_sCBTRandomReadStatisticsType;
// The leading flag uses the boolean row kind instead of an unsigned width, and four 8-byte times
// follow it. This is the last record nested in the CBT record.
constinit const Field kCBTRandomFields[] = {
    OSCLT_BOOL(CBTRandom, UsedReadParentExtents),
    OSCLT_U(CBTRandom, SeekToReadBytesTime, 8),
    OSCLT_U(CBTRandom, ReadBytesTime, 8),
    OSCLT_U(CBTRandom, SeekToReadParentExtentsTime, 8),
    OSCLT_U(CBTRandom, ReadParentExtentTime, 8),
};

using CA = OSCMN_sCAStatisticsType;
// The rows read left to right, then down: each source line holds two fields, and the wire order is
// wrapper time, CAS time, filter mask, data type mask, stream count, data identified. The two bit
// masks travel as ordinary 8-byte integers, giving 6 * 8 = 48 bytes for the record.
constinit const Field kCAFields[] = {
    OSCLT_U(CA, TotalTimeInWrapper, 8),       OSCLT_U(CA, TotalTimeInCAS, 8),
    OSCLT_U(CA, EnabledFiltersBitMask, 8),    OSCLT_U(CA, DetectedDataTypesBitMask, 8),
    OSCLT_U(CA, InterleavedStreamCount, 8),   OSCLT_U(CA, DataIdentified, 8),
};

}  // namespace

// A layout ties together the framer's name, the unframer's name, the field table and the record
// size for each protocol version. same_size gives one size for all versions, which fits only a
// table without version gates. constinit makes the compiler reject any initializer that is not
// constant, so these objects are ready before dynamic initialization runs and do not depend on the
// start-up order of other source files. This layout is embedded in both the client pipeline record
// and the job record.
constinit const Layout kTransportStatistics{"osCltTrnPrv_FrameOSTransportStatisticsRecord",
                                        "osCltTrnPrv_UnframeOSTransportStatisticsRecord", kTransportFields,
    same_size(OSCLTTRN_TRANSPORT_STATISTICS_RECORD_SIZE)};
// The eight slots stand for protocol versions 4 to 11 in order, as the _V5 to _V11 constants in
// the client pipeline layout show. The first three, versions 4 to 6, use the base size, and the
// five from version 7 on use the V7 size. This has to match the gates in the field table: a row
// gated at 9, for example, would need a new size from the sixth slot on.
constinit const Layout kCallbackStatistics{"osCltTrnPrv_FrameOSCallbackStatisticsRecord",
                                       "osCltTrnPrv_UnframeOSCallbackStatisticsRecord", kCallbackFields,
    VersionSizes{{OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_CALLBACK_STATISTICS_RECORD_SIZE_V7}}};
// One size serves all versions, since the table has no gates. The layout must stand above the
// client pipeline table, which names it as a nested record.
constinit const Layout kClientScratchPadStatistics{"osCltTrnPrv_FrameOSClientScratchPadStatisticsRecord",
                                               "osCltTrnPrv_UnframeOSClientScratchPadStatisticsRecord",
                                               kClientPadFields,
    same_size(OSCLTTRN_CLIENT_SCRATCHPAD_STATISTICS_RECORD_SIZE)};
// The counterpart for the appliance's scratchpad counters, with a layout and size of its own. It
// is nested in the job record, while the client's scratchpad layout is nested in the pipeline
// record, so the two are not interchangeable.
constinit const Layout kServerScratchPadStatistics{"osCltTrnPrv_FrameOSServerScratchPadStatisticsRecord",
                                               "osCltTrnPrv_UnframeOSServerScratchPadStatisticsRecord",
                                               kServerPadFields,
    same_size(OSCLTTRN_SERVER_SCRATCHPAD_STATISTICS_RECORD_SIZE)};
// Nested twice in the CBT record, once for the allocation map and once for the difference map.
// Changing its size therefore changes the size of the CBT record by double the amount.
constinit const Layout kCBTMapStatistics{"osCltTrnPrv_FrameOSCBTMapStatisticsRecord",
                                     "osCltTrnPrv_UnframeOSCBTMapStatisticsRecord", kCBTMapFields,
    same_size(OSCLTTRN_CBT_MAP_STATISTICS_RECORD_SIZE)};
// The size constant belongs to this record alone, but its bytes also count towards the CBT record
// and, from version 11 on, towards the client pipeline record that contains it. All three
// constants have to move together.
constinit const Layout kCBTVolumeThreadStatistics{"osCltTrnPrv_FrameOSCBTVolumeThreadStatisticsRecord",
                                              "osCltTrnPrv_UnframeOSCBTVolumeThreadStatisticsRecord",
                                              kCBTVolumeFields,
    same_size(OSCLTTRN_CBT_VOLUME_THREAD_STATISTICS_RECORD_SIZE)};
// This size must cover the 28 bytes of the four rows in the table. The CBT record reports a
// mismatch of it with a failure code of its own.
constinit const Layout kCBTHashThreadStatistics{"osCltTrnPrv_FrameOSCBTHashThreadStatisticsRecord",
                                            "osCltTrnPrv_UnframeOSCBTHashThreadStatisticsRecord", kCBTHashFields,
    same_size(OSCLTTRN_CBT_HASH_THREAD_STATISTICS_RECORD_SIZE)};
// Defined ahead of the CBT table because that table refers to it by name. The size is the same for
// all versions, so the ten rows must stay free of version gates as long as same_size is used.
constinit const Layout kCBTObjectThreadStatistics{"osCltTrnPrv_FrameOSCBTObjectThreadStatisticsRecord",
                                              "osCltTrnPrv_UnframeOSCBTObjectThreadStatisticsRecord",
                                              kCBTObjectFields,
    same_size(OSCLTTRN_CBT_OBJECT_THREAD_STATISTICS_RECORD_SIZE)};
// The boolean at the front counts towards this size as well as the four 8-byte times. A further
// flag would need both a row in the table and a larger size constant.
constinit const Layout kCBTRandomReadStatistics{"osCltTrnPrv_FrameOSCBTRandomReadStatisticsRecord",
                                            "osCltTrnPrv_UnframeOSCBTRandomReadStatisticsRecord", kCBTRandomFields,
    same_size(OSCLTTRN_CBT_RANDOM_READ_STATISTICS_RECORD_SIZE)};
// Used as a nested record from version 8 on. That gate is on the row in the client pipeline table
// and not here, so framing this record by itself uses the same size for any version.
constinit const Layout kCAStatistics{"osCltTrnPrv_FrameOSCAStatisticsRecord", "osCltTrnPrv_UnframeOSCAStatisticsRecord",
                                 kCAFields,
    same_size(OSCLTTRN_CA_STATISTICS_RECORD_SIZE)};

namespace {

using CBT = OSCMN_sCBTStatisticsType;
// One slot count, 64, for the three per-object arrays below, so that they cannot drift apart.
// Raising it lengthens the CBT record on the wire by the size of one job ID, one UUID and one run
// time for each extra slot, and so also the pipeline record that embeds it.
constexpr std::uint32_t kSlots = OSCMN_CBT_MAXIMUM_OBJECT_COUNT;
// The fixed header comes first, then three whole arrays one after the other, then six nested
// records. Each repeated row starts at element 0 and takes the number of elements and the distance
// between them, so the last argument must match the element size: 8 for the IDs and run times, the
// struct size for the UUIDs. All 64 slots have a place on the wire whatever ObjectCount says, for
// example 64 * 8 = 512 bytes for the job IDs. The two map rows share one size failure code, so the
// code alone does not tell which map was wrong.
constinit const Field kCBTFields[] = {
    OSCLT_BOOL(CBT, RolledUp),
    OSCLT_U(CBT, JobType, 1),
    OSCLT_U(CBT, JobSubType, 1),
    OSCLT_U(CBT, BackupFormat, 1),
    OSCLT_U(CBT, StreamCount, 4),
    OSCLT_U(CBT, ObjectCount, 4),  // unchecked: readers stop at the 64 slots
    OSCLT_U(CBT, VolumeSize, 8),
    OSCLT_U(CBT, VolumeBlockSize, 4),
    repeated(OSCLT_U(CBT, DataJobIDs[0], 8), kSlots, 8),
    repeated(OSCLT_UUID(CBT, TeamedDataJobUUIDs[0]), kSlots, sizeof(OSCMN_sTeamingUUIDType)),
    repeated(OSCLT_U(CBT, DataJobRunTimes[0], 8), kSlots, 8),
    sized_row("AllocationMapStatistics", offsetof(CBT, AllocationMapStatistics), kCBTMapStatistics,
          OSCLT_SIZE_CHECK(CBT_MAP_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_CBT_MAP_STATISTICS_RECORD_SIZE_FAILURE)),
    sized_row("DifferenceMapStatistics", offsetof(CBT, DifferenceMapStatistics), kCBTMapStatistics,
          OSCLT_SIZE_CHECK(CBT_MAP_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_CBT_MAP_STATISTICS_RECORD_SIZE_FAILURE)),
    sized_row("VolumeThreadStatistics", offsetof(CBT, VolumeThreadStatistics), kCBTVolumeThreadStatistics,
          OSCLT_SIZE_CHECK(CBT_VOLUME_THREAD_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_CBT_VOLUME_THREAD_STATISTICS_RECORD_SIZE_FAILURE)),
    sized_row("HashThreadStatistics", offsetof(CBT, HashThreadStatistics), kCBTHashThreadStatistics,
          OSCLT_SIZE_CHECK(CBT_HASH_THREAD_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_CBT_HASH_THREAD_STATISTICS_RECORD_SIZE_FAILURE)),
    sized_row("ObjectThreadStatistics", offsetof(CBT, ObjectThreadStatistics), kCBTObjectThreadStatistics,
          OSCLT_SIZE_CHECK(CBT_OBJECT_THREAD_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_CBT_OBJECT_THREAD_STATISTICS_RECORD_SIZE_FAILURE)),
    sized_row("RandomReadStatistics", offsetof(CBT, RandomReadStatistics), kCBTRandomReadStatistics,
          OSCLT_SIZE_CHECK(CBT_RANDOM_READ_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_CBT_RANDOM_READ_STATISTICS_RECORD_SIZE_FAILURE)),
};

}  // namespace

// The size is fixed because both the arrays and the nested records have fixed sizes. It is the sum
// over the header, the arrays and the six nested records, with the map record counted twice. A
// change in any of those tables has to reach this constant too, and then the V11 size of the
// client pipeline record.
constinit const Layout kCBTStatistics{"osCltTrnPrv_FrameOSCBTStatisticsRecord", "osCltTrnPrv_UnframeOSCBTStatisticsRecord",
                                  kCBTFields,
    same_size(OSCLTTRN_CBT_STATISTICS_RECORD_SIZE)};

namespace {

using Pipeline = OSCMN_sClientPipelineStatisticsType;
// Rows gated at 5, 6, 7, 8 and 11 are mixed in with ungated ones, so a field's position depends on
// the negotiated version. NumberOfHighBWReadPipelines follows two counters, 16 bytes, up to
// version 5, and three, 24 bytes, from version 6. The one-byte ClientLogLevel comes after nine
// 8-byte and ten 4-byte fields, that is 72 + 40 = 112 bytes, so from version 8 LowBWBytesWritten
// begins at 113 and is no longer on a multiple of 8. Nested records come last, and each has its
// own gate in addition to any gates inside its own table.
constinit const Field kPipelineFields[] = {
    OSCLT_U(Pipeline, NumberOfLowBWWritePipelines, 8),
    OSCLT_U(Pipeline, NumberOfHighBWWritePipelines, 8),
    versions(OSCLT_U(Pipeline, NumberOfLowBWReadPipelines, 8), 6),
    OSCLT_U(Pipeline, NumberOfHighBWReadPipelines, 8),
    versions(OSCLT_U(Pipeline, NumberOfWriteSectionPipelines, 8), 5),
    versions(OSCLT_U(Pipeline, NumberOfReadSectionPipelines, 8), 5),
    versions(OSCLT_U(Pipeline, NumberOfCloneExtentPipelines, 8), 5),
    versions(OSCLT_U(Pipeline, NumberOfLowBWReadParentExtentPipelines, 8), 7),
    versions(OSCLT_U(Pipeline, NumberOfHighBWReadParentExtentPipelines, 8), 7),
    OSCLT_U(Pipeline, LastLowBWWriteDataBufferSize, 4),
    OSCLT_U(Pipeline, LastHighBWWriteDataBufferSize, 4),
    versions(OSCLT_U(Pipeline, LastLowBWReadDataBufferSize, 4), 6),
    OSCLT_U(Pipeline, LastHighBWReadDataBufferSize, 4),
    versions(OSCLT_U(Pipeline, LastWriteSectionDataBufferSize, 4), 5),
    versions(OSCLT_U(Pipeline, LastReadSectionDataBufferSize, 4), 5),
    versions(OSCLT_U(Pipeline, LastCloneExtentCacheSize, 4), 5),
    versions(OSCLT_U(Pipeline, LastLowBWReadParentExtentDataBufferSize, 4), 7),
    versions(OSCLT_U(Pipeline, LastHighBWReadParentExtentDataBufferSize, 4), 7),
    OSCLT_U(Pipeline, ThreadCount, 4),
    versions(OSCLT_U(Pipeline, ClientLogLevel, 1), 8),
    OSCLT_U(Pipeline, LowBWBytesWritten, 8),
    OSCLT_U(Pipeline, HighBWBytesWritten, 8),
    versions(OSCLT_U(Pipeline, LowBWBytesRead, 8), 6),
    OSCLT_U(Pipeline, HighBWBytesRead, 8),
    versions(OSCLT_U(Pipeline, WriteSectionBytesWritten, 8), 5),
    versions(OSCLT_U(Pipeline, ReadSectionBytesRead, 8), 5),
    versions(OSCLT_U(Pipeline, BytesCloned, 8), 5),
    versions(OSCLT_U(Pipeline, LowBWParentBytesRead, 8), 7),
    versions(OSCLT_U(Pipeline, HighBWParentBytesRead, 8), 7),
    OSCLT_U(Pipeline, TotalChunkingTime, 8),
    OSCLT_U(Pipeline, ChunkingCallCount, 8),
    OSCLT_U(Pipeline, TotalHashingTime, 8),
    OSCLT_U(Pipeline, HashingCallCount, 8),
    OSCLT_U(Pipeline, TotalPopulateManifestBufferTime, 8),
    OSCLT_U(Pipeline, TotalMarkNewChunksTime, 8),
    OSCLT_U(Pipeline, TotalChunkCompressionTime, 8),
    versions(OSCLT_U(Pipeline, TotalChunkDecompressionTime, 8), 5),
    versions(OSCLT_U(Pipeline, TotalChunkEncryptionTime, 8), 6),
    versions(OSCLT_U(Pipeline, TotalChunkDecryptionTime, 8), 6),
    OSCLT_U(Pipeline, TotalPopulateChunkBufferTime, 8),
    versions(OSCLT_U(Pipeline, TotalBidSectionManifestTime, 8), 6),
    versions(OSCLT_U(Pipeline, BidSectionManifestCallCount, 8), 6),
    OSCLT_U(Pipeline, TotalMatchSectionManifestTime, 8),
    OSCLT_U(Pipeline, TotalStoreSectionTime, 8),
    versions(OSCLT_U(Pipeline, TotalGetExtentRegionsTime, 8), 6),
    versions(OSCLT_U(Pipeline, TotalGetSectionManifestTime, 8), 5),
    versions(OSCLT_U(Pipeline, TotalGetSectionChunksTime, 8), 5),
    versions(OSCLT_U(Pipeline, TotalReadBytesTime, 8), 7),
    versions(OSCLT_U(Pipeline, TotalWriteBytesTime, 8), 7),
    versions(OSCLT_U(Pipeline, TotalCloneExtentTime, 8), 7),
    versions(OSCLT_U(Pipeline, TotalOpenParentTime, 8), 7),
    versions(OSCLT_U(Pipeline, TotalCloseParentTime, 8), 7),
    versions(OSCLT_U(Pipeline, TotalReadParentExtentTime, 8), 7),
    versions(OSCLT_U(Pipeline, TotalFlushTime, 8), 7),
    versions(OSCLT_U(Pipeline, TotalSeekToWriteBytesTime, 8), 7),
    versions(OSCLT_U(Pipeline, TotalSeekToReadBytesTime, 8), 7),
    versions(OSCLT_U(Pipeline, TotalSeekToWriteSectionsTime, 8), 7),
    versions(OSCLT_U(Pipeline, TotalSeekToReadSectionsTime, 8), 7),
    versions(OSCLT_U(Pipeline, TotalSeekToCloneExtentsTime, 8), 7),
    versions(OSCLT_U(Pipeline, TotalSeekToReadParentExtentsTime, 8), 7),
    OSCLT_U(Pipeline, TotalChunkHashThreadTime, 8),
    OSCLT_U(Pipeline, TotalMatchStoreThreadTime, 8),
    OSCLT_U(Pipeline, NumberOfTransactions, 8),
    OSCLT_U(Pipeline, TotalWriteBytesThreadTime, 8),
    OSCLT_U(Pipeline, TotalReadBytesThreadTime, 8),
    OSCLT_U(Pipeline, TotalTimeInLowBWWritePipeline, 8),
    OSCLT_U(Pipeline, TotalTimeInHighBWWritePipeline, 8),
    versions(OSCLT_U(Pipeline, TotalTimeInLowBWReadPipeline, 8), 6),
    OSCLT_U(Pipeline, TotalTimeInHighBWReadPipeline, 8),
    versions(OSCLT_U(Pipeline, TotalTimeInWriteSectionPipeline, 8), 5),
    versions(OSCLT_U(Pipeline, TotalTimeInReadSectionPipeline, 8), 5),
    versions(OSCLT_U(Pipeline, TotalTimeInCloneExtentPipeline, 8), 5),
    versions(OSCLT_U(Pipeline, TotalTimeInLowBWReadParentExtentPipeline, 8), 7),
    versions(OSCLT_U(Pipeline, TotalTimeInHighBWReadParentExtentPipeline, 8), 7),
    versions(sized_row("CallbackStatistics", offsetof(Pipeline, CallbackStatistics), kCallbackStatistics,
                   OSCLT_SIZE_CHECK(CALLBACK_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_CALLBACK_STATISTICS_RECORD_SIZE_FAILURE)), 5),
    versions(sized_row("TransportStatistics", offsetof(Pipeline, TransportStatistics), kTransportStatistics,
                   OSCLT_SIZE_CHECK(TRANSPORT_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_TRANSPORT_STATISTICS_RECORD_SIZE_FAILURE)), 5),
    versions(sized_row("ScratchPadStatistics", offsetof(Pipeline, ScratchPadStatistics), kClientScratchPadStatistics,
                   OSCLT_SIZE_CHECK(CLIENT_SCRATCHPAD_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_CLIENT_SCRATCHPAD_STATISTICS_RECORD_SIZE_FAILURE)), 7),
    versions(sized_row("CAStatistics", offsetof(Pipeline, CAStatistics), kCAStatistics,
                   OSCLT_SIZE_CHECK(CA_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_CA_STATISTICS_RECORD_SIZE_FAILURE)), 8),
    versions(sized_row("ChangedBlockTrackingStatistics", offsetof(Pipeline, ChangedBlockTrackingStatistics),
                    kCBTStatistics,
                    OSCLT_SIZE_CHECK(CBT_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_CBT_STATISTICS_RECORD_SIZE_FAILURE)), 11),
};

using Extended = OSCMN_sExtendedDedupeStatisticsType;
// The count does not shorten the record: the array row covers all 640 slots, so the fields take 2
// * 8 + 640 * 8 = 5136 bytes even when only a few elements are in use. A reader must therefore use
// NumStatisticsElements to find the filled part and also keep its loop within the array bound.
constinit const Field kExtendedFields[] = {
    OSCLT_U(Extended, SchemaVersion, 8),
    OSCLT_U(Extended, NumStatisticsElements, 8),  // unchecked: readers stop at the 640 slots
    repeated(OSCLT_U(Extended, StatisticsArray[0], 8), OSCMN_MAX_EXTENDED_DEDUPE_STATISTICS_SIZE, 8),
};

}  // namespace

// The slots run from version 4 to version 11, and versions 8, 9 and 10 share one size because no
// row is gated at 9 or 10. The step to V7 has three causes: 19 new 8-byte and two new 4-byte
// fields in the table itself, the scratchpad record that joins at 7, and the nested callback
// record, whose counters grow from 48 to 128 bytes. The step to V11 is the CBT record alone. When
// a nested record changes size, the matching slots here must change with it.
constinit const Layout kClientPipelineStatistics{"osCltTrnPrv_FrameOSClientPipelineStatisticsRecord",
                                             "osCltTrnPrv_UnframeOSClientPipelineStatisticsRecord", kPipelineFields,
    VersionSizes{{OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V5, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V6, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V8, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V8, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V8, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V11}}};
// One fixed size for all versions, covering the full 640-element array. The record makes up most
// of the dedupe record from version 5 on, and through that of the job record as well.
constinit const Layout kExtendedDedupeStatistics{"osCltTrnPrv_FrameOSExtendedDedupeStatisticsRecord",
                                             "osCltTrnPrv_UnframeOSExtendedDedupeStatisticsRecord", kExtendedFields,
    same_size(OSCLTTRN_EXTENDED_DEDUPE_STATISTICS_RECORD_SIZE)};

namespace {

using Dedupe = OSCMN_sDedupeStatisticsType;
// Twenty counters are ungated, 22 arrive with version 5, nine with version 6 and ten with version
// 7, so the plain counters take 160, 336, 408 and 488 bytes. The very first row is gated, which
// means ChunksRead opens the record in version 4 but follows SegmentsRead from version 5 on.
// Members ending in TimesTen are sent as ordinary 8-byte integers, and nothing in this table
// scales them. The nested extended statistics come last and are present from version 5.
constinit const Field kDedupeFields[] = {
    versions(OSCLT_U(Dedupe, SegmentsRead, 8), 5),
    OSCLT_U(Dedupe, ChunksRead, 8),
    versions(OSCLT_U(Dedupe, NewChunksRead, 8), 5),
    versions(OSCLT_U(Dedupe, PipelineBytesRead, 8), 5),
    versions(OSCLT_U(Dedupe, UserBytesRead, 8), 5),
    versions(OSCLT_U(Dedupe, NewChunkDataRead, 8), 5),
    versions(OSCLT_U(Dedupe, ContainerDataRead, 8), 5),
    versions(OSCLT_U(Dedupe, ContainerDataReadCompressionRatioTimesTen, 8), 5),
    versions(OSCLT_U(Dedupe, ItemMetaBytesRead, 8), 5),
    versions(OSCLT_U(Dedupe, ChunkMetaBytesRead, 8), 5),
    OSCLT_U(Dedupe, AverageReadFragmentationTimesTen, 8),
    versions(OSCLT_U(Dedupe, AverageContainerIndexesUsedTimesTen, 8), 5),
    versions(OSCLT_U(Dedupe, AverageContainerIndexCacheHitsTimesTen, 8), 5),
    versions(OSCLT_U(Dedupe, SegmentsWritten, 8), 5),
    OSCLT_U(Dedupe, ChunksWritten, 8),
    OSCLT_U(Dedupe, NewChunksWritten, 8),
    versions(OSCLT_U(Dedupe, NewChunksPreDefrag, 8), 6),
    versions(OSCLT_U(Dedupe, DuplicateChunks, 8), 6),
    versions(OSCLT_U(Dedupe, PipelineBytesWritten, 8), 5),
    versions(OSCLT_U(Dedupe, UserBytesWritten, 8), 5),
    versions(OSCLT_U(Dedupe, NewChunkDataWritten, 8), 5),
    versions(OSCLT_U(Dedupe, ContainerDataWritten, 8), 5),
    versions(OSCLT_U(Dedupe, ContainerDataWrittenCompressionRatioTimesTen, 8), 5),
    versions(OSCLT_U(Dedupe, ItemMetaBytesWritten, 8), 5),
    versions(OSCLT_U(Dedupe, ChunkMetaBytesWritten, 8), 5),
    OSCLT_U(Dedupe, AverageWriteFragmentationTimesTen, 8),
    versions(OSCLT_U(Dedupe, AverageSegmentFragmentationPreDefragTimesTen, 8), 6),
    versions(OSCLT_U(Dedupe, AverageSegmentDistributionPreDefragMeanTimesTen, 8), 6),
    versions(OSCLT_U(Dedupe, AverageMatchCandidatesTimesTen, 8), 5),
    versions(OSCLT_U(Dedupe, AverageMatchCandidatesFilteredTimesTen, 8), 6),
    versions(OSCLT_U(Dedupe, AverageMatchCandidatesUsedTimesTen, 8), 5),
    versions(OSCLT_U(Dedupe, AverageMatchCandidateCacheHitsTimesTen, 8), 5),
    versions(OSCLT_U(Dedupe, RequestBidManifestDataTransferred, 8), 6),
    OSCLT_U(Dedupe, RequestManifestDataTransferred, 8),
    OSCLT_U(Dedupe, RequestChunkDataTransferred, 8),
    OSCLT_U(Dedupe, RequestByteDataTransferred, 8),
    versions(OSCLT_U(Dedupe, ResponseBidManifestDataTransferred, 8), 6),
    OSCLT_U(Dedupe, ResponseManifestDataTransferred, 8),
    OSCLT_U(Dedupe, ResponseChunkDataTransferred, 8),
    OSCLT_U(Dedupe, ResponseByteDataTransferred, 8),
    versions(OSCLT_U(Dedupe, ParentBytesRead, 8), 7),
    OSCLT_U(Dedupe, GetSectionManifestTotalMicroseconds, 8),
    OSCLT_U(Dedupe, GetSectionChunksTotalMicroseconds, 8),
    versions(OSCLT_U(Dedupe, BidKeyManifestTotalMicroseconds, 8), 6),
    OSCLT_U(Dedupe, MatchSectionManifestTotalMicroseconds, 8),
    OSCLT_U(Dedupe, StoreSectionTotalMicroseconds, 8),
    OSCLT_U(Dedupe, ReadBytesTotalMicroseconds, 8),
    OSCLT_U(Dedupe, WriteBytesTotalMicroseconds, 8),
    OSCLT_U(Dedupe, CloneExtentTotalMicroseconds, 8),
    OSCLT_U(Dedupe, CloneItemTotalMicroseconds, 8),
    versions(OSCLT_U(Dedupe, OpenParentTotalMicroseconds, 8), 7),
    versions(OSCLT_U(Dedupe, CloseParentTotalMicroseconds, 8), 7),
    versions(OSCLT_U(Dedupe, ReadParentExtentTotalMicroseconds, 8), 7),
    OSCLT_U(Dedupe, FlushTotalMicroseconds, 8),
    versions(OSCLT_U(Dedupe, SyncWriteBytesTotalMicroseconds, 8), 7),
    versions(OSCLT_U(Dedupe, SyncReadBytesTotalMicroseconds, 8), 7),
    versions(OSCLT_U(Dedupe, SyncWriteSectionsTotalMicroseconds, 8), 7),
    versions(OSCLT_U(Dedupe, SyncReadSectionsTotalMicroseconds, 8), 7),
    versions(OSCLT_U(Dedupe, SyncCloneExtentsTotalMicroseconds, 8), 7),
    versions(OSCLT_U(Dedupe, SyncReadParentExtentsTotalMicroseconds, 8), 7),
    versions(OSCLT_U(Dedupe, MemberManifestTotalMicroseconds, 8), 6),
    versions(sized_row("ExtendedDedupeStatistics", offsetof(Dedupe, ExtendedDedupeStatistics),
                   kExtendedDedupeStatistics,
                   OSCLT_SIZE_CHECK(EXTENDED_DEDUPE_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_EXTENDED_DEDUPE_STATISTICS_RECORD_SIZE_FAILURE)), 5),
};

}  // namespace

// Versions 4, 5 and 6 each have their own size, and versions 7 to 11 share the V7 size because no
// row is gated later. By the field widths, version 4 needs 160 bytes and version 5 needs 336 +
// 5136 = 5472, the jump being mostly the extended statistics. Version 6 adds 9 * 8 = 72 bytes and
// version 7 adds 10 * 8 = 80. The job record contains this one in every version, so its sizes
// follow each of these steps.
constinit const Layout kDedupeStatistics{"osCltTrnPrv_FrameOSDedupeStatisticsRecord",
                                     "osCltTrnPrv_UnframeOSDedupeStatisticsRecord", kDedupeFields,
    VersionSizes{{OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V5, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V6, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_DEDUPE_STATISTICS_RECORD_SIZE_V7}}};

namespace {

using Job = OSCMN_sJobStatisticsType;
// Twelve counters are ungated and nine more come with version 5, which gives 96 and then 168 bytes
// ahead of the nested records. The dedupe record is nested without a gate, so even version 4
// carries it, in its short form. The server's transport statistics join at version 5 and its
// scratchpad statistics at version 7. The transport row uses the same size failure code as the one
// in the client pipeline table, so that code does not say which parent record was being handled.
constinit const Field kJobFields[] = {
    OSCLT_U(Job, RunTimeSeconds, 8),
    OSCLT_U(Job, WriteModeTimeInSeconds, 8),
    OSCLT_U(Job, ReadModeTimeInSeconds, 8),
    versions(OSCLT_U(Job, CloneModeTimeInSeconds, 8), 5),
    OSCLT_U(Job, BytesWritten, 8),
    OSCLT_U(Job, DedupedBytesWritten, 8),
    versions(OSCLT_U(Job, MetaBytesWritten, 8), 5),
    OSCLT_U(Job, DedupeWriteRatioTimesTen, 8),
    OSCLT_U(Job, WriteBytesTransmitted, 8),
    OSCLT_U(Job, WriteBandwidthSavingRatioTimesTen, 8),
    OSCLT_U(Job, BytesRead, 8),
    versions(OSCLT_U(Job, DedupedBytesRead, 8), 5),
    versions(OSCLT_U(Job, DedupeReadRatioTimesTen, 8), 5),
    versions(OSCLT_U(Job, ReadBytesReceived, 8), 5),
    versions(OSCLT_U(Job, ReadBandwidthSavingRatioTimesTen, 8), 5),
    versions(OSCLT_U(Job, BytesCloned, 8), 5),
    OSCLT_U(Job, WriteThroughput, 8),
    OSCLT_U(Job, WriteBandwidth, 8),
    OSCLT_U(Job, ReadThroughput, 8),
    versions(OSCLT_U(Job, ReadBandwidth, 8), 5),
    versions(OSCLT_U(Job, CloneThroughput, 8), 5),
    sized_row("DedupeStatistics", offsetof(Job, DedupeStatistics), kDedupeStatistics,
          OSCLT_SIZE_CHECK(DEDUPE_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_DEDUPE_STATISTICS_RECORD_SIZE_FAILURE)),
    versions(sized_row("ServerTransportStatistics", offsetof(Job, ServerTransportStatistics), kTransportStatistics,
                   OSCLT_SIZE_CHECK(TRANSPORT_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_TRANSPORT_STATISTICS_RECORD_SIZE_FAILURE)), 5),
    versions(sized_row("ServerScratchPadStatistics", offsetof(Job, ServerScratchPadStatistics),
                   kServerScratchPadStatistics,
                   OSCLT_SIZE_CHECK(SERVER_SCRATCHPAD_STATISTICS_RECORD, EOSCLT_MOD_TRANSPORT_OS_SERVER_SCRATCHPAD_STATISTICS_RECORD_SIZE_FAILURE)), 7),
};

}  // namespace

// There is a separate V6 size although no row of the job table is gated at 6: the nested dedupe
// record gains nine counters in that version, and the job record grows by the same 72 bytes. By
// the field widths, version 4 takes 96 + 160 = 256 bytes and version 5 takes 168 + 5472 + 88 =
// 5728. Version 6 takes 5800, and version 7 takes 5800 + 80 + 152 = 6032. Versions 8 to 11 keep
// the V7 size.
constinit const Layout kJobStatistics{"osCltTrnPrv_FrameOSJobStatisticsRecord", "osCltTrnPrv_UnframeOSJobStatisticsRecord",
                                  kJobFields,
    VersionSizes{{OSCLTTRN_JOB_STATISTICS_RECORD_SIZE, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V5, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V6, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V7, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V7}}};

}  // namespace osclt_layouts

using namespace osclt_layouts;

// These definitions sit outside the namespace, and the using directive above lets them name the
// layouts without a prefix. Each record has a framer and an unframer built on the same layout, so
// both directions follow one table. Three things must agree by hand in every line: the function
// name with the string stored in the layout, the struct with the one whose members the table
// describes, and the layout with the record. A new record needs a field table, a layout and both
// lines here.
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSTransportStatisticsRecord, OSCMN_sTransportStatisticsType, kTransportStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSTransportStatisticsRecord, OSCMN_sTransportStatisticsType, kTransportStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSCallbackStatisticsRecord, OSCMN_sCallbackStatisticsType, kCallbackStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSCallbackStatisticsRecord, OSCMN_sCallbackStatisticsType, kCallbackStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSClientScratchPadStatisticsRecord, OSCMN_sClientScratchPadStatisticsType, kClientScratchPadStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSClientScratchPadStatisticsRecord, OSCMN_sClientScratchPadStatisticsType, kClientScratchPadStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSServerScratchPadStatisticsRecord, OSCMN_sServerScratchPadStatisticsType, kServerScratchPadStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSServerScratchPadStatisticsRecord, OSCMN_sServerScratchPadStatisticsType, kServerScratchPadStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSCBTStatisticsRecord, OSCMN_sCBTStatisticsType, kCBTStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSCBTStatisticsRecord, OSCMN_sCBTStatisticsType, kCBTStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSCBTMapStatisticsRecord, OSCMN_sCBTMapStatisticsType, kCBTMapStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSCBTMapStatisticsRecord, OSCMN_sCBTMapStatisticsType, kCBTMapStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSCBTVolumeThreadStatisticsRecord, OSCMN_sCBTVolumeThreadStatisticsType, kCBTVolumeThreadStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSCBTVolumeThreadStatisticsRecord, OSCMN_sCBTVolumeThreadStatisticsType, kCBTVolumeThreadStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSCBTHashThreadStatisticsRecord, OSCMN_sCBTHashThreadStatisticsType, kCBTHashThreadStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSCBTHashThreadStatisticsRecord, OSCMN_sCBTHashThreadStatisticsType, kCBTHashThreadStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSCBTObjectThreadStatisticsRecord, OSCMN_sCBTObjectThreadStatisticsType, kCBTObjectThreadStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSCBTObjectThreadStatisticsRecord, OSCMN_sCBTObjectThreadStatisticsType, kCBTObjectThreadStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSCBTRandomReadStatisticsRecord, OSCMN_sCBTRandomReadStatisticsType, kCBTRandomReadStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSCBTRandomReadStatisticsRecord, OSCMN_sCBTRandomReadStatisticsType, kCBTRandomReadStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSCAStatisticsRecord, OSCMN_sCAStatisticsType, kCAStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSCAStatisticsRecord, OSCMN_sCAStatisticsType, kCAStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSClientPipelineStatisticsRecord, OSCMN_sClientPipelineStatisticsType, kClientPipelineStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSClientPipelineStatisticsRecord, OSCMN_sClientPipelineStatisticsType, kClientPipelineStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSJobStatisticsRecord, OSCMN_sJobStatisticsType, kJobStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSJobStatisticsRecord, OSCMN_sJobStatisticsType, kJobStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSDedupeStatisticsRecord, OSCMN_sDedupeStatisticsType, kDedupeStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSDedupeStatisticsRecord, OSCMN_sDedupeStatisticsType, kDedupeStatistics)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSExtendedDedupeStatisticsRecord, OSCMN_sExtendedDedupeStatisticsType, kExtendedDedupeStatistics)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSExtendedDedupeStatisticsRecord, OSCMN_sExtendedDedupeStatisticsType, kExtendedDedupeStatistics)
