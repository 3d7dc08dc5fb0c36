// Record dumps of the working contexts: data session, pipelines and their worker
// threads, chunking and section transactions, bidding, teaming and transport sessions,
// and a team's connection status.
#include <cstdio>

#include "dump_support.hpp"
#include "vederivi/osclt_api.h"
#include "vederivi/osclt_datapath.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi/osclt_transport.h"

using namespace vederivi_dump;

namespace {

// Turns a raw state number into the whole output line, label and full stop included, so the caller
// prints it through a plain %s.
const char* data_session_state_text(std::uint32_t v) {
    // The position in the table is the state number, so the order must match the values stored in
    // CurrentState. For example 0 gives Idle, 5 gives Write Section and 10, the last entry, gives
    // Error. Inserting a text in the middle would shift the ones after it.
    static constexpr const char* kTexts[] = {"CurrentState : Idle.",
                                             "CurrentState : Low BW Write.",
                                             "CurrentState : High BW Write.",
                                             "CurrentState : Low BW Read.",
                                             "CurrentState : High BW Read.",
                                             "CurrentState : Write Section.",
                                             "CurrentState : Read Section.",
                                             "CurrentState : Clone Extent.",
                                             "CurrentState : Low BW Read Parent Extent.",
                                             "CurrentState : High BW Read Parent Extent.",
                                             "CurrentState : Error."};
    // Dividing the two sizes gives the number of entries, here 11, so the bound follows the table
    // when a text is added. The test comes before the indexing: 10 still reads the table, while 11
    // or a garbage value from a damaged record gets the fallback. As v is unsigned, no test for
    // negative values is needed.
    return v < sizeof kTexts / sizeof kTexts[0] ? kTexts[v] : "CurrentState : Invalid.";
}

// Works like data_session_state_text, with a table indexed by the operation number, but returns
// only the text because the caller prints the heading on a line of its own. Number 2 gives the
// chunk operation.
const char* operation_text(std::uint32_t v) {
    static constexpr const char* kTexts[] = {"No operation",
                                             "Start transaction operation",
                                             "Chunk operation",
                                             "Hash chunks operation",
                                             "Populate manifest buffer operation",
                                             "Populate unmatched manifest buffer operation",
                                             "Load server manifest operation",
                                             "Mark new chunks operation",
                                             "Mark new client chunks operation",
                                             "Compress new chunks operation",
                                             "Populate chunk buffer operation",
                                             "Load server chunk data operation"};
    // With 12 entries the last valid number is 11; 12 and above get the fallback text and the
    // table is not read.
    return v < sizeof kTexts / sizeof kTexts[0] ? kTexts[v] : "Invalid last performed operation";
}

// The caller supplies the text for an unknown id, since the write session and the match store
// thread word it differently. Id 1 gives the secondary buffer in both, while id 3 gives whatever
// was passed as invalid.
const char* buffer_id_text(std::uint32_t v, const char* invalid) {
    switch (v) {
        case 0: return "Primary buffer";
        case 1: return "Secondary buffer";
        case 2: return "Max buffers";
        default: return invalid;
    }
}

// The %p conversion expects an object pointer, and a function pointer does not convert to one
// implicitly, hence the reinterpret_cast. It needs a platform where both kinds of pointer can be
// converted, as POSIX systems allow. The address is only printed, and the callback is not called.
const void* fn_address(OSCLTCA_fExternalChunkerCallbackType f) { return reinterpret_cast<const void*>(f); }
// Converts a typed pointer to the const void* that %p expects, because arguments passed through a
// variable argument list are not converted for it. It does not read what the pointer refers to, so
// null is allowed.
const void* address(const void* p) { return p; }

// Prints the label first and the buffer record after it, because the nested dumper is handed only
// the record and not which of several buffers it is. The buffer comes by reference, so the address
// passed on is that of the caller's member and not of a copy.
void labelled_buffer(const Dump& d, const char* label, const OSCMN_sBufferType& b) {
    d.line("%s", label);
    VDUMP_NEST(rDbgPrv_LogBufferType, &b);
}

// Pipeline statistics under a session's label; writes and reads name the first two differently.
void pipeline_stats(const Dump& d, const char* label, bool write, const OSCLTPLNPRV_sPipelineStatisticsType& s) {
    // Both formats take the same arguments in the same order, so the flag changes the wording and
    // not the value. With the label X, BytesProcessedByPipeline of 4096 prints as
    // X.BytesWrittenToPipeline: 4096 for a write and X.BytesReadFromPipeline: 4096 for a read.
    d.line(write ? "%s.BytesWrittenToPipeline: %lu" : "%s.BytesReadFromPipeline: %lu", label,
           s.BytesProcessedByPipeline);
    d.line(write ? "%s.TotalTimeInWritePipeline: %lu" : "%s.TotalTimeInReadPipeline: %lu", label,
           s.TotalTimeInPipeline);
    // From here on the lines are the same for both directions, so the flag is no longer consulted.
    d.line("%s.TotalD2DCommsThreadTime: %lu", label, s.TotalD2DCommsThreadTime);
    d.line("%s.TotalD2DCommsOperatonTime: %lu", label, s.TotalD2DCommsOperatonTime);
}

// Reached from the pipeline dumper when the mode is low bandwidth write. It prints the session's
// own counters, then the three embedded worker thread records, then one chunking transaction per
// buffer, and the statistics last.
void low_bw_write(const Dump& d, const OSCLTPLNPRV_sLowBWWritePipelineContextType& s) {
    d.line("PipelineMode: Low Bandwidth Write Mode");
    d.line("Low Bandwidth Write Pipeline Context:");
    d.line("LowBandwidthWriteSession.WritingToBufferId:");
    // The name goes through %s and is not used as the format itself, and an id outside the known
    // ones still yields a printable line.
    d.line("%s", buffer_id_text(s.WritingToBufferId, "Invalid buffer id"));
    d.line("LowBandwidthWriteSession.SectionTransactionId: %u", s.SectionTransactionId);
    d.line("LowBandwidthWriteSession.MaximumSectionChunks: %u", s.MaximumSectionChunks);
    d.line("LowBandwidthWriteSession.DataBufferChunkedUpToOffset: %u", s.DataBufferChunkedUpToOffset);
    d.line("LowBandwidthWriteSession.DataBufferHashedUpToOffset: %u", s.DataBufferHashedUpToOffset);
    d.line("LowBandwidthWriteSession.ChunkThreadContext:");
    // The thread contexts are members of the session, so their addresses cannot be null here and
    // the null branch in their dumpers is not taken on this path.
    VDUMP_NEST(rDbgPrv_LogClientChunkThreadContextType, &s.ChunkThreadContext);
    d.line("LowBandwidthWriteSession.HashThreadContext:");
    VDUMP_NEST(rDbgPrv_LogClientHashThreadContextType, &s.HashThreadContext);
    d.line("LowBandwidthWriteSession.MatchStoreThreadContext:");
    VDUMP_NEST(rDbgPrv_LogClientMatchStoreThreadContextType, &s.MatchStoreThreadContext);
    d.line("LowBandwidthWriteSession.ExternalChunker: pCallbackContext = %p, fCallbackFunction = %p",
           s.ExternalChunker.pCallbackContext, fn_address(s.ExternalChunker.fCallbackFunction));
    d.line("LowBandwidthWriteSession.VarFixChunkSize: %u", s.VarFixChunkSize);
    // Each slot holds a pointer, unlike the embedded thread contexts above. The address is printed
    // first, so that a slot can be matched with other output even when its record adds nothing.
    for (std::uint32_t i = 0; i < OSCLTPLNPRV_MAX_BUFFERS; ++i) {
        d.line("LowBandwidthWriteSession.pChunkingTransactionContext [%u]: %p", i,
               address(s.pChunkingTransactionContext[i]));
        // A slot may be null: the chunking dumper tests its argument and returns before reading
        // any field, so the loop goes on to the next buffer without a test here.
        VDUMP_NEST(rDbgPrv_LogClientChunkingContextType, s.pChunkingTransactionContext[i]);
    }
    pipeline_stats(d, "LowBandwidthWriteSession.WriteStatistics", true, s.WriteStatistics);
    VDUMP_NEST(rDbgPrv_LogLowBWWritePipelineStatisticsType, &s.LowBandwidthStatistics);
}

// Counterpart of low_bw_write for the other write mode. It has a single worker thread record and
// two data buffers, and no chunking or low bandwidth statistics are printed.
void high_bw_write(const Dump& d, const OSCLTPLNPRV_sHighBWWritePipelineContextType& s) {
    d.line("PipelineMode: High Bandwidth Write Mode");
    d.line("High Bandwidth Write Pipeline Context:");
    // The cast gives %d the int it expects, whatever type the field is declared with.
    d.line("HighBandwidthWriteSession.BufferingMode: %d", static_cast<int>(s.BufferingMode));
    // The id is printed as a bare number here, where low_bw_write prints its name. It can be
    // compared directly with the index shown in the Buffer lines below.
    d.line("HighBandwidthWriteSession.WritingToBufferId: %u", s.WritingToBufferId);
    for (int i = 0; i < 2; ++i) {
        d.line("HighBandwidthWriteSession.Buffer[%d]:", i);
        VDUMP_NEST(rDbgPrv_LogBufferType, &s.Buffer[i]);
    }
    d.line("HighBandwidthWriteSession.WriteThreadContext:");
    VDUMP_NEST(rDbgPrv_LogClientWriteThreadContextType, &s.WriteThreadContext);
    pipeline_stats(d, "HighBandwidthWriteSession.WriteStatistics", true, s.WriteStatistics);
}

// Prints the buffered mode and three labelled buffers before the section counters, so that
// BytesInDataBufferFromPreviousTransportReadBytesCall can be read against the buffer sizes already
// shown.
void low_bw_read(const Dump& d, const OSCLTPLNPRV_sLowBWReadPipelineContextType& s) {
    d.line("PipelineMode: Low Bandwidth Read Mode");
    d.line("Low Bandwidth Read Pipeline Context:");
    d.line("LowBandwidthReadSession.BufferedMode: %s", yes_no_lower(s.BufferedMode));
    labelled_buffer(d, "LowBandwidthReadSession.Buffer:", s.Buffer);
    labelled_buffer(d, "LowBandwidthReadSession.TransportManifestBuffer:", s.TransportManifestBuffer);
    labelled_buffer(d, "LowBandwidthReadSession.TransportChunkDataBuffer:", s.TransportChunkDataBuffer);
    d.line("LowBandwidthReadSession. SectionTransactionId : %u, MaximumSectionChunks : %u, "
           "BytesInDataBufferFromPreviousTransportReadBytesCall : %u",
           s.SectionTransactionId, s.MaximumSectionChunks, s.BytesInDataBufferFromPreviousTransportReadBytesCall);
    // Passing false selects the read wording for the first two statistics lines.
    pipeline_stats(d, "LowBandwidthReadSession.ReadStatistics", false, s.ReadStatistics);
    // The read session keeps its low bandwidth counters in the same record type as the write
    // session, so one dumper serves both despite its name.
    VDUMP_NEST(rDbgPrv_LogLowBWWritePipelineStatisticsType, &s.LowBandwidthStatistics);
}

// Has one buffer where low_bw_read has three, and no section counters. The region time at the end
// is a field of the session itself and not of the common statistics, which is why pipeline_stats
// does not print it.
void high_bw_read(const Dump& d, const OSCLTPLNPRV_sHighBWReadPipelineContextType& s) {
    d.line("PipelineMode: High Bandwidth Read Mode");
    d.line("High Bandwidth Read Pipeline Context:");
    d.line("HighBandwidthReadSession.BufferedMode: %s", yes_no_lower(s.BufferedMode));
    d.line("HighBandwidthReadSession.BytesInDataBufferFromPreviousTransportReadBytesCall: %u",
           s.BytesInDataBufferFromPreviousTransportReadBytesCall);
    labelled_buffer(d, "HighBandwidthReadSession.Buffer:", s.Buffer);
    pipeline_stats(d, "HighBandwidthReadSession.ReadStatistics", false, s.ReadStatistics);
    d.line("TotalGetExtentRegionsTime: %lu", s.TotalGetExtentRegionsTime);
}

// Lists the session counters and then the object key and extent entries gathered so far. The
// statistics are written out here instead of through pipeline_stats because the labels differ and
// one of the time fields is left out.
void clone_extent(const Dump& d, const OSCLTPLNPRV_sCloneExtentPipelineContextType& s) {
    d.line("PipelineMode: Clone Extent Mode");
    d.line("Clone Extent Pipeline Context:");
    d.line("CloneExtentSession.CloneExtentCacheSize: %u", s.CloneExtentCacheSize);
    d.line("CloneExtentSession.CloneStatistics.BytesProcessedByPipeline: %lu", s.CloneStatistics.BytesProcessedByPipeline);
    d.line("CloneExtentSession.CloneStatistics.TotalTimeInReadPipeline: %lu", s.CloneStatistics.TotalTimeInPipeline);
    d.line("CloneExtentSession.CloneStatistics.TotalD2DCommsOperatonTime: %lu",
           s.CloneStatistics.TotalD2DCommsOperatonTime);
    d.line("CloneExtentSession.ObjectKeyExtentArrayIndex: %u", s.ObjectKeyExtentArrayIndex);
    // Without an array there is nothing to list, whatever the index says. The return comes before
    // the loop so that a nonzero index is not used on a null pointer. The counters above have
    // already been printed by then.
    if (s.pObjectKeyExtentArray == nullptr) return;
    // The index is used as the number of filled entries: with 3 the loop prints entries 0, 1 and
    // 2, and with 0 it prints none.
    for (std::uint32_t i = 0; i < s.ObjectKeyExtentArrayIndex; ++i) {
        const auto& e = s.pObjectKeyExtentArray[i];
        d.line("CloneExtentSession.pObjectKeyExtentArray. Entry : %u, ObjectKey : %s, ObjectExtent.Offset : %lu, "
               "ObjectExtent.Size : %lu",
               i, text(e.ObjectKey), e.ObjectExtent.Offset, e.ObjectExtent.Size);
    }
}

// Much the same as high_bw_read for the parent extent session, but without the buffered mode and
// the count of left-over bytes.
void high_bw_read_parent(const Dump& d, const OSCLTPLNPRV_sHighBWReadParentExtentPipelineContextType& s) {
    d.line("PipelineMode: High BW Read Parent Extent Mode");
    d.line("Read Parent Extent Pipeline Context:");
    labelled_buffer(d, "Read Parent Extent Buffer:", s.Buffer);
    pipeline_stats(d, "HighBandwidthReadParentExtentSession.ReadStatistics", false, s.ReadStatistics);
    d.line("TotalGetExtentRegionsTime: %lu", s.TotalGetExtentRegionsTime);
}

// The data and command contexts are separate types that share these field names, so a template
// reads both without a common base. A field used here must exist in both types under the same
// name. The response buffer is passed as a separate pointer because only the data dumper prints
// it.
template <class C>
void transport_common(const Dump& d, const C& c, const OSCMN_sBufferType* pResponse) {
    d.line("State = %d", static_cast<int>(c.State));
    d.line("ProtocolType = %u", c.ProtocolType);
    d.line("ProtocolVersion = %d", c.ProtocolVersion);
    d.line("ExchangeId = %d", c.ExchangeId);
    d.line("PayloadId = %d", c.PayloadId);
    d.line("FrameErrorCounter = %d", c.FrameErrorCounter);
    d.line("FrameType = %d", c.FrameType);
    d.line("FrameBuffer = %p, size  = %u.", static_cast<const void*>(c.FrameBuffer.pBufferLocation),
           c.FrameBuffer.BufferSize);
    // Null means that the caller has no response buffer to show, so the line is left out and no
    // placeholder is printed. The command context dumper relies on this.
    if (pResponse != nullptr)
        d.line("ResponsePayloadBuffer = %p, size  = %u.", static_cast<const void*>(pResponse->pBufferLocation),
               pResponse->BufferSize);
    d.line("BodyAndPayloadCompressionEnabled = %s", yes_no_lower(c.BodyAndPayloadCompressionEnabled));
    d.line("SocketFD = %d", c.SocketFD);
    d.line("IsSecureModeSession = %s", yes_no_lower(c.isSecureModeSession));
    // These are members of the context and are passed by address, so the nested dumpers receive
    // non-null pointers. The current and the original server address go through the same dumper,
    // so only their order tells them apart: current first, original second.
    VDUMP_NEST(rDbgPrv_LogAddressPortType, &c.ServerAddress);
    VDUMP_NEST(rDbgPrv_LogAddressPortType, &c.OriginalServerAddress);
    VDUMP_NEST(rDbgPrv_LogServerCapabilitiesType, &c.ServerCapabilities);
    VDUMP_NEST(rDbgPrv_LogTransportStatisticsType, &c.TransportStatistics);
    VDUMP_NEST(rDbgPrv_LogSecureSessionAncilliariesType, &c.secureSessionAncilliaries);
    VDUMP_NEST(rDbgPrv_LogCredentialsSecureModeType, &c.clientCredentialsSecureMode);
}

}  // namespace

// Top of the data session dump: it prints the session's own fields and hands each larger part to
// that part's dumper. It does not print the pipeline context, which has its own entry point below.
void rDbgPrv_LogClientDataSessionContextType(OSCLT_DUMPER_SOURCE_PARAMS,
                                             const OSCLT_sClientDataSessionContextType* pRecord) {
    // Must come first in each dumper, because the d used by the lines after it and by the nested
    // calls is set up here.
    VDUMP_BEGIN();
    // The check has to come before the reference on the next line, as binding a reference through
    // a null pointer is undefined. When the record is missing, the dumper ends here without
    // printing any field.
    if (d.missing(pRecord, "pClientDataSessionContext is passed as NULL in function ")) return;
    const auto& c = *pRecord;
    VDUMP_NEST(rDbgPrv_LogCredentialsInternalType, &c.ClientCredentialsInternal);
    VDUMP_NEST(rDbgPrv_LogSessionOptionsType, &c.SessionOptions);
    d.line("%s", data_session_state_text(c.CurrentState));
    d.line("CurrentAgreedWriteDataBufferSize : %u.", c.CurrentAgreedDataBufferSize);
    d.line("CurrentAgreedMaximumManifestDataSize : %u.", c.CurrentAgreedMaximumManifestDataSize);
    d.line("CurrentAgreedMaximumChunkDataSize : %u.", c.CurrentAgreedMaximumChunkDataSize);
    d.line("CurrentAgreedMaximumSectionChunks : %u.", c.CurrentAgreedMaximumSectionChunks);
    d.line("NewDataSinceLastFlush : %lu.", c.NewDataSinceLastFlush);
    d.line("RequestedReadBytesPipelineBufferSize : %lu.", c.RequestedReadBytesPipelineBufferSize);
    d.line("CurrentReadBytesPipelineBufferSize : %u.", c.CurrentReadBytesPipelineBufferSize);
    d.line("ReadBytesPipelineStartOffset : %lu.", c.ReadBytesPipelineStartOffset);
    d.line("CurrentReadBytesOffset : %lu.", c.CurrentReadBytesOffset);
    // This part is held by pointer and passed on unchanged, as is pCatMapContext below, so the
    // decision about a null pointer is left to the nested dumper. The parts passed with & are
    // embedded in the session and always exist.
    VDUMP_NEST(rDbgPrv_LogWIPContextType, c.pWIPContext);
    VDUMP_NEST(rDbgPrv_LogStorageModeType, &c.ObjectStorageModeOnOpen);
    VDUMP_NEST(rDbgPrv_LogClientPipelineStatisticsType, &c.ClientPipelineStatistics);
    VDUMP_NEST(rDbgPrv_CatMap_LogCatMapContextType, c.pCatMapContext);
}

// Prints the embedded bid and routing properties first and then the running counters of the bid,
// all straight from the record. Nothing is recomputed.
void rDbgPrv_LogClientBidContextType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLTBID_sClientBidContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pClientBidContext is passed as NULL in function ")) return;
    const auto& b = *pRecord;
    d.line("pClientBidContext RECORD:");
    VDUMP_NEST(rDbgPrv_LogBidPropertiesType, &b.BidProperties);
    VDUMP_NEST(rDbgPrv_LogRoutingPropertiesType, &b.RoutingProperties);
    d.line("BiddingSegmentSizeThreshold = %lu", b.BiddingSegmentSizeThreshold);
    // Masks are printed in hexadecimal without a 0x prefix, so they must not be read as decimal:
    // bits 1 and 3 set give a, and bit 4 alone gives 10.
    d.line("LastBidWinnerTeamMemberBitMask = %lx", b.LastBidWinnerTeamMemberBitMask);
    d.line("LastStickyTeamMemberBitMask= %lx", b.LastStickyTeamMemberBitMask);
    d.line("NumSegmentsSinceLastBid = %u", b.NumSegmentsSinceLastBid);
    d.line("StickyLengthCounter = %lu", b.StickyLengthCounter);
    d.line("Random = %lu", b.Random);
    d.line("TeamedObjectOffset = %lu", b.TeamedObjectOffset);
}

// Called for the thread record embedded in the high bandwidth write session, and it can also be
// called directly, which is why it checks for null itself.
void rDbgPrv_LogClientWriteThreadContextType(OSCLT_DUMPER_SOURCE_PARAMS,
                                             const OSCLTPLNPRV_sWriteThreadContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pClientWriteThreadContext is passed as NULL in function ")) return;
    d.line("pClientWriteThreadContext RECORD:");
    d.line("Wait for write thread to join: %s", yes_no_lower(pRecord->WaitForWriteThreadToJoin));
    d.line("Thread error code = %d", pRecord->ThreadErrorCode);
    d.line("Write offset = %lu", pRecord->WriteOffset);
    // Prints the label and then the nested buffer record, so WriteBufferInfo spans more than one
    // line of output.
    labelled_buffer(d, "WriteBufferInfo:", pRecord->WriteBufferInfo);
    d.line("WriteDataContainingBufferSize = %d", static_cast<int>(pRecord->WriteDataContainingBufferSize));
}

// Describes the section that the thread's record refers to by transaction id, offset and size,
// followed by the buffer it names.
void rDbgPrv_LogClientMatchStoreThreadContextType(OSCLT_DUMPER_SOURCE_PARAMS,
                                                  const OSCLTPLNPRV_sMatchStoreThreadContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pClientMatchStoreThreadContext is passed as NULL in function ")) return;
    d.line("pMatchStoreThreadContext RECORD:");
    d.line("Wait for match store thread to join: %s", yes_no_lower(pRecord->WaitForMatchStoreThreadToJoin));
    d.line("Thread error code = %d", pRecord->ThreadErrorCode);
    d.line("Section transaction Id = %u", pRecord->SectionTransactionId);
    d.line("Section offset = %lu", pRecord->SectionOffset);
    d.line("Section size = %lu", pRecord->SectionSize);
    d.line("MatchStore BufferId:");
    // Uses its own fallback text, so an unknown id in this record can be told from one in the
    // write session's WritingToBufferId.
    d.line("%s", buffer_id_text(pRecord->MatchStoreBufferId, "Invalid match buffer id"));
}

// This record adds only the join flag and the error code; the progress of the hashing itself shows
// in the DataBufferHashedUpToOffset that low_bw_write prints.
void rDbgPrv_LogClientHashThreadContextType(OSCLT_DUMPER_SOURCE_PARAMS,
                                            const OSCLTPLNPRV_sHashThreadContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pClientHashThreadContext is passed as NULL in function ")) return;
    d.line("pHashThreadContext RECORD:");
    d.line("Wait for chunk hash thread to join: %s", yes_no_lower(pRecord->WaitForHashThreadToJoin));
    d.line("Thread error code = %d", pRecord->ThreadErrorCode);
}

// In addition to the join flag and error code it shows the target offset and the end of data flag.
// The overall chunking progress is in the session, as DataBufferChunkedUpToOffset.
void rDbgPrv_LogClientChunkThreadContextType(OSCLT_DUMPER_SOURCE_PARAMS,
                                             const OSCLTPLNPRV_sChunkThreadContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pClientChunkThreadContext is passed as NULL in function ")) return;
    d.line("pChunkThreadContext RECORD:");
    d.line("Wait for chunk hash thread to join: %s", yes_no_lower(pRecord->WaitForChunkThreadToJoin));
    d.line("Thread error code = %d", pRecord->ThreadErrorCode);
    d.line("Chunk target offset = %lu", pRecord->ChunkTargetOffset);
    d.line("isEndOfData: %s", yes_no_lower(pRecord->isEndOfData));
}

// Reached from both the low bandwidth write session and the section transactions. Both hand over a
// pointer that may be null without testing it, so the null check here is what protects them and
// must stay ahead of the first field access.
void rDbgPrv_LogClientChunkingContextType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLTCHK_sChunkingContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pChunkingContext is passed as NULL in function ")) return;
    const auto& c = *pRecord;
    d.line("pChunkingContext RECORD:");
    d.line("ChunkingTransactionId = %u", c.ChunkingTransactionId);
    // Only the size of the byte stream buffer is shown, not its contents or address. It can be
    // compared with ByteStreamBufferOffset a few lines below.
    d.line("ByteStreamBuffer size (Bytes) = %u", c.ByteStreamBuffer.BufferSize);
    d.line("MaximumChunks = %u", c.MaximumChunks);
    d.line("ChunkManifestRecordCount = %u", c.ChunkManifestRecordCount);
    d.line("UnmatchedChunkCount = %u", c.UnmatchedChunkCount);
    d.line("ByteStreamBufferOffset = %u", c.ByteStreamBufferOffset);
    d.line("ChunkHashedCount = %u", c.ChunkHashedCount);
    d.line("LastPerformedOperation:");
    // An operation number beyond the table gives the invalid text, so the heading above is never
    // left without a line under it.
    d.line("%s", operation_text(c.LastPerformedOperation));
    d.line("ExternalChunker: pCallbackContext = %p, fCallbackFunction = %p", c.ExternalChunker.pCallbackContext,
           fn_address(c.ExternalChunker.fCallbackFunction));
    d.line("VarFixChunkSize: %u", c.VarFixChunkSize);
}

// Prints one section slot and, through its pointer, the chunking transaction that belongs to it.
void rDbgPrv_LogSectionTransactionType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLTPLNPRV_sSectionTransactionType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pSectionTransaction is passed as NULL in function ")) return;
    const auto& s = *pRecord;
    // An unused slot is reported as such and its other fields are left out, so leftover values are
    // not mistaken for those of a live section. The raw pipeline dumper skips such slots before
    // calling, so this branch serves other callers.
    if (!s.IsConfigured) {
        d.line("Section Transaction is not configured.");
        return;
    }
    d.line("SectionTransactionId : %u.", s.SectionTransactionId);
    d.line("SectionOffset : %lu, SectionSize : %u.", s.SectionOffset, s.SectionSize);
    d.line("NumChunksInSection : %u, NumUnmatchedChunksInSection : %u.", s.NumChunksInSection,
           s.NumUnmatchedChunksInSection);
    d.line("SectionTransactionContext.pSectionChunkingTransactionContext");
    // The chunking context is held by pointer and may be null; the nested dumper checks it before
    // use.
    VDUMP_NEST(rDbgPrv_LogClientChunkingContextType, s.pSectionChunkingTransactionContext);
}

// Serves both the write sections and the read sections mode, whose sessions have this same record
// type. The caller prints the mode line first, since nothing in this output names the mode.
void rDbgPrv_LogRawReadWritePipelineContextType(OSCLT_DUMPER_SOURCE_PARAMS,
                                                const OSCLTPLNPRV_sRawReadWritePipelineContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pRawReadWritePipelineContext is passed as NULL in function ")) return;
    const auto& r = *pRecord;
    d.line("Raw ReadWrite Pipeline Context:");
    labelled_buffer(d, "RawReadWritePipeline.TransportManifestBuffer:", r.TransportManifestBuffer);
    labelled_buffer(d, "RawReadWritePipeline.TransportChunkDataBuffer:", r.TransportChunkDataBuffer);
    d.line("RawReadWritePipeline. MaximumSectionChunks : %u, MaximumSectionSize : %u", r.MaximumSectionChunks,
           r.MaximumSectionSize);
    d.line("RawReadWritePipeline.NextTransactionOffset : %lu", r.NextTransactionOffset);
    d.line("RawReadWritePipeline. NextSectionTransactionId : %u, NumActiveSectionTransactions : %u, "
           "OverlappingTransactionsMax : %u",
           r.NextSectionTransactionId, r.NumActiveSectionTransactions, r.OverlappingTransactionsMax);
    // Both values are indexes into the slot array walked below, so they can be matched with the
    // slot numbers printed there.
    d.line("RawReadWritePipeline. NextFreeSlotIndex : %u, NextIncompleteSlotIndex : %u", r.NextFreeSlotIndex,
           r.NextIncompleteSlotIndex);
    // Walks the whole fixed array and not just NumActiveSectionTransactions entries, because
    // configured slots need not be the first ones.
    for (std::uint32_t i = 0; i < OSCLTPLNPRV_MAX_SECTION_TRANSACTIONS; ++i) {
        // The number printed is the slot index and so may have gaps: with only slots 0 and 3
        // configured, the output shows 0 and 3. With none configured the loop prints nothing.
        if (!r.SectionTransaction[i].IsConfigured) continue;
        d.line("RawReadWritePipeline.SectionTransaction : %u", i);
        VDUMP_NEST(rDbgPrv_LogSectionTransactionType, &r.SectionTransaction[i]);
    }
    pipeline_stats(d, "RawReadWritePipeline.PipelineStatistics", true, r.PipelineStatistics);
    d.line("RawReadWritePipeline.LowBandwidthStatistics:");
    VDUMP_NEST(rDbgPrv_LogLowBWWritePipelineStatisticsType, &r.LowBandwidthStatistics);
}

// Prints the mode's own session first and then the fields common to all modes. The mode specific
// helpers above are called only from here.
void rDbgPrv_LogClientPipelineContextType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLTPLN_sClientPipelineContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pClientPipelineContext is passed as NULL in function ")) return;
    const auto& p = *pRecord;
    const auto& u = p.SessionUnion;
    d.line("pClientPipelineContext RECORD:");
    // PipelineMode decides which member of SessionUnion is read, and the other members are left
    // alone because their contents mean nothing in this mode. A new mode needs a case here that
    // reads its own member. The cast to an unsigned integer lets a value outside the known modes
    // be compared and fall into the default.
    switch (static_cast<std::uint32_t>(p.PipelineMode)) {
        case OSCLTPLNPRV_LOW_BANDWIDTH_WRITE_MODE: low_bw_write(d, u.LowBandwidthWriteSession); break;
        case OSCLTPLNPRV_HIGH_BANDWIDTH_WRITE_MODE: high_bw_write(d, u.HighBandwidthWriteSession); break;
        case OSCLTPLNPRV_LOW_BANDWIDTH_READ_MODE: low_bw_read(d, u.LowBandwidthReadSession); break;
        case OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE: high_bw_read(d, u.HighBandwidthReadSession); break;
        case OSCLTPLNPRV_WRITE_SECTIONS_MODE:
            d.line("PipelineMode: Write Sections Mode");
            d.line("Write Section Pipeline Context:");
            // The raw dumper prints no mode name, so the two lines before the call are what
            // separates write sections from read sections in the output.
            VDUMP_NEST(rDbgPrv_LogRawReadWritePipelineContextType, &u.WriteSectionSession);
            break;
        case OSCLTPLNPRV_READ_SECTIONS_MODE:
            d.line("PipelineMode: Read Sections Mode");
            d.line("Read Section Pipeline Context:");
            VDUMP_NEST(rDbgPrv_LogRawReadWritePipelineContextType, &u.ReadSectionSession);
            break;
        case OSCLTPLNPRV_CLONE_EXTENT_MODE: clone_extent(d, u.CloneExtentSession); break;
        // This mode prints its name and reads nothing from the union; the common fields below
        // still follow.
        case OSCLTPLNPRV_LOW_BANDWIDTH_READ_PARENT_EXTENT_MODE:
            d.line("PipelineMode: Low Read Parent Extent Mode");
            break;
        case OSCLTPLNPRV_HIGH_BANDWIDTH_READ_PARENT_EXTENT_MODE:
            high_bw_read_parent(d, u.HighBandwidthReadParentExtentSession);
            break;
        // For an unknown mode no member of the union is read, as there is no way to tell which one
        // is valid. The break leaves only the switch, so the common fields are still printed.
        default: d.line("Invalid PipelineMode"); break;
    }
    VDUMP_NEST(rDbgPrv_LogStorageModeType, &p.ObjectStorageMode);
    d.line("ThreadCount = %u", p.ThreadCount);
    d.line("DataBufferSize = %u", p.DataBufferSize);
    d.line("DataBufferOffset = %u", p.DataBufferOffset);
    d.line("DataBufferObjectOffset = %lu", p.DataBufferObjectOffset);
    VDUMP_NEST(rDbgPrv_LogCredentialsType, p.pClientCredentials);
    // Only the address is printed and the teaming record is not followed. Its contents come from
    // the teaming data dumper, which has to be called separately.
    d.line("pTeamingDataContext: %p", address(p.pTeamingDataContext));
}

// Prints the policies, the cached region list, the transport buffers of the connected members and
// the bid masks of each section slot.
void rDbgPrv_LogClientTeamingDataContextType(OSCLT_DUMPER_SOURCE_PARAMS,
                                             const OSCLTTEAM_sClientTeamingDataContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pTeamingDataContext is passed as NULL in function ")) return;
    const auto& t = *pRecord;
    d.line("pTeamingDataContext RECORD:");
    d.line("IsHashFileOpen = %s", yes_no_lower(t.IsHashFileOpen));
    d.line("HashFileFD = %d", t.HashFileFD);
    d.line("TeamingMode = %s", yes_no_lower(t.TeamingMode));
    d.line("InitialTeamMemberIndex = %u", t.InitialTeamMemberIndex);
    VDUMP_NEST(rDbgPrv_LogTeamingPolicyType, &t.TeamingPolicy);
    VDUMP_NEST(rDbgPrv_LogWritePolicyType, &t.WritePolicy);
    VDUMP_NEST(rDbgPrv_LogQuotaPolicyType, &t.QuotaPolicy);
    d.line("DataSegmentDuplication = %lu", t.DataSegmentDuplication);
    d.line("AverageChunkSize = %lu", t.AverageChunkSize);
    d.line("DegradedMode = %s", yes_no_lower(t.DegradedMode));
    d.line("CreationTeamMemberBitMask = %lx", t.CreationTeamMemberBitMask);
    d.line("OnlineTeamMemberBitMask = %lx", t.OnlineTeamMemberBitMask);
    d.line("HaveCachedRegionInfo = %s", yes_no_lower(t.HaveCachedRegionInfo));
    d.line("CachedRegionInfoHitEOD = %s", yes_no_lower(t.CachedRegionInfoHitEOD));
    d.line("RegionInfoCachedForParent = %s", text(t.RegionInfoCachedForParent));
    // The stored count is printed as it stands, before it is limited below, so a count above the
    // capacity of the cache remains visible in the dump.
    d.line("NumCachedRegions = %u", t.NumCachedRegions);
    d.line("ExtentOfCachedRegions: Offset=%lu, Size=%lu.", t.ExtentOfCachedRegions.Offset,
           t.ExtentOfCachedRegions.Size);
    // Limits the count to the capacity of the cached region array, so the list dumper is not told
    // to read past its end. A count of 2 is passed on as 2, while one above the limit is passed on
    // as the limit itself.
    const std::uint32_t regions = t.NumCachedRegions < OSCLTTEAM_MAXNUMREGIONRECORDSTOCACHE
                                      ? t.NumCachedRegions
                                      : OSCLTTEAM_MAXNUMREGIONRECORDSTOCACHE;
    VDUMP_NEST(rDbgPrv_LogTeamedObjectRegionList, t.TeamedObjectCachedRegions, regions);
    d.line("Transport Buffers:");
    for (int i = 0; i < static_cast<int>(OSCMN_MAX_TEAM_MEMBERS); ++i) {
        // A member without a transport context is skipped together with its two buffers. The index
        // printed is the position in the array, so members 0 and 2 alone appear as 0 and 2.
        if (t.pClientTransportDataContexts[i] == nullptr) continue;
        d.line("Team Member Index [%d]", i);
        // The manifest buffer comes first and the chunk data buffer second. Neither has a label,
        // so this order is the only way to tell them apart.
        VDUMP_NEST(rDbgPrv_LogBufferType, &t.TransportManifestBuffers[i]);
        VDUMP_NEST(rDbgPrv_LogBufferType, &t.TransportChunkDataBuffer[i]);
    }
    d.line("Bid Bitmasks:");
    // The two arrays run in parallel, so the same index gives the winner mask and the skipper mask
    // of one slot. Slots are printed even when their masks are zero.
    for (std::uint32_t i = 0; i < OSCLTTEAM_MAX_SECTION_TRANSACTION_SLOTS; ++i) {
        d.line("BidWinnerBitmasks[%u] = %lx", i, t.BidWinnerBitmasks[i]);
        d.line("ManifestSkipperBitmasks[%u] = %lx", i, t.ManifestSkipperBitmasks[i]);
    }
    d.line("MaximumSectionChunks = %u", t.MaximumSectionChunks);
    d.line("MaximumOverlappingSectionTransactions = %u", t.MaximumOverlappingSectionTransactions);
    VDUMP_NEST(rDbgPrv_LogKeyHashPolicyType, &t.KeyHashPolicy);
}

// Command side counterpart of the teaming data dumper. It shows the teamed key and the initial
// member's address, and no policies or buffers.
void rDbgPrv_LogClientTeamingCmdContextType(OSCLT_DUMPER_SOURCE_PARAMS,
                                            const OSCLTTEAM_sClientTeamingCmdContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pTeamingCmdContext is passed as NULL in function ")) return;
    const auto& t = *pRecord;
    d.line("pTeamingCmdContext RECORD:");
    d.line("TeamingMode = %s", yes_no_lower(t.TeamingMode));
    VDUMP_NEST(rDbgPrv_LogKeyType, &t.TeamedObjectStoreKey);
    d.line("InitialTeamMemberIndex = %u", t.InitialTeamMemberIndex);
    VDUMP_NEST(rDbgPrv_LogAddressPortType, &t.InitialTeamMemberAddressPort);
    d.line("FailedBootstrap = %s", yes_no_lower(t.FailedBootstrap));
    // Lists only the indexes whose command context is present. The contexts themselves are not
    // dumped here; that takes a call to the transport command dumper for each.
    for (int i = 0; i < static_cast<int>(OSCMN_MAX_TEAM_MEMBERS); ++i)
        if (t.pClientTransportCmdContexts[i] != nullptr) d.line("Team Member Index [%d]", i);
}

// Adds its heading and the response payload buffer, and leaves the other fields to
// transport_common.
void rDbgPrv_LogClientTransportDataContextType(OSCLT_DUMPER_SOURCE_PARAMS,
                                               const OSCLTTRN_sClientTransportDataContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pTransportDataContext is passed as NULL in function ")) return;
    d.line("pTransportDataContext RECORD:");
    transport_common(d, *pRecord, &pRecord->ResponsePayloadBuffer);
}

void rDbgPrv_LogClientTransportCmdContextType(OSCLT_DUMPER_SOURCE_PARAMS,
                                              const OSCLTTRN_sClientTransportCmdContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pTransportCmdContext is passed as NULL in function ")) return;
    d.line("pTransportCmdContext RECORD:");
    // The null makes transport_common leave out the response buffer line; everything else is
    // printed as for a data context.
    transport_common(d, *pRecord, nullptr);
}

// Prints the two masks, the inconsistency flags and one error line per member position.
void rDbgPrv_LogTeamMemberConnectionStatusType(OSCLT_DUMPER_SOURCE_PARAMS,
                                               const OSCLT_sTeamMemberConnectionStatusType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pTeamMemberBitMask is passed as NULL in function ")) return;
    const auto& s = *pRecord;
    d.line("TeamMemberConnectionStatus RECORD:");
    // Both masks are padded to 16 hexadecimal digits, so the bits line up from one line to the
    // next: a mask of 5 prints as 0000000000000005.
    d.line("TeamMemberConnectionStatus.TeamMemberBitMask = %016lx.", s.TeamMemberBitMask);
    d.line("TeamMemberConnectionStatus.TeamMemberConnectionBitMask = %016lx.", s.TeamMemberConnectionBitMask);
    d.line("TeamMemberConnectionStatus.BitMaskInconsistency = %s", yes_no_lower(s.BitMaskInconsistency));
    d.line("TeamMemberConnectionStatus.TeamMemberUTCInconsistency = %s", yes_no_lower(s.TeamMemberUTCInconsistency));
    // Goes through every position and does not consult the masks, so positions without a
    // connection or an error are listed too. The fixed widths keep the columns aligned: index 3
    // appears as [ 3], and the error number is padded to seven characters before its text.
    for (std::uint32_t i = 0; i < OSCMN_MAX_TEAM_MEMBERS; ++i)
        d.line("TeamMemberConnectionStatus.TransportErrors[%2u] = %7d (%s)", i, s.TransportErrors[i],
               osClt_ErrorNumToString(s.TransportErrors[i]));
}
