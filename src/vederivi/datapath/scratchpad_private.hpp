// Scratchpad internals shared by its sources and reachable by its tests: the partition
// cache, the record-size rule, the error rule and the decoding of
// the 40-byte record frame.
#pragma once


#include <atomic>

#include "chunker_private.hpp"
#include "vederivi/osclt_teaming.h"

namespace sp {

using Ctx = OSCLTSP_sScratchPadContextType;
using Partition = OSCLTSP_sPartitionType;
using Record = OSCLTSP_sRecordBufferType;

// The cache entry of a partition; created (record size and size 0) when absent and asked.
std::int32_t osCltSPPrv_BufferGetPartition(Ctx* c, std::uint16_t partitionId, bool create, Partition** out);
std::int32_t osCltSPPrv_BufferRemovePartition(Ctx* c, std::uint16_t partitionId);
std::int32_t osCltSPPrv_SetPartitionRecordSize(Ctx* c, Partition* p, std::uint32_t recordSize);

// Sets the error flag for a result that is neither 0 nor a soft data-session error.
std::int32_t apply_error_rule(Ctx* c, std::int32_t status);

// Decodes the frame at *pos of frames[0, size): 0 with *out (allocated, data of the
// partition's record size) and *pos moved past it; 1 when no frame is left.
std::int32_t osCltSPPrv_UnframeRecord(Ctx* c, const std::uint8_t* frames, std::uint32_t size, std::uint32_t* pos,
                                      Record** out);

void free_record(Record* r);

// Record buffering and the two workers.
Record* osCltSPPrv_BufferFindRecord(Partition* p, std::uint64_t offset);
std::int32_t osCltSPPrv_BufferCreateRecord(Ctx* c, Partition* p, std::uint64_t offset, Record** out);
std::int32_t osCltSPPrv_BufferInsertRecord(Ctx* c, Partition* p, Record* r);
std::int32_t osCltSPPrv_BufferProcessRecord(Ctx* c, Partition* p, Record* r);
std::int32_t osCltSPPrv_FlushTransportBuffer(Ctx* c);
std::int32_t osCltSPPrv_JoinThread(const OSCLTTBL_sLogContextType* log, OSCLTSP_sThreadInfoType* t);
// Ends the slot's kept thread once its task, if any, has returned (the context's end).
void stop_kept_worker(const OSCLTTBL_sLogContextType* log, OSCLTSP_sThreadInfoType* t);
std::int32_t osCltSPPrv_BufferFlush(Ctx* c, Partition* p);
// Joins the processing worker, pushes the transport buffer and joins the transport worker,
// so the server holds every framed record; the messages name the failing step.
std::int32_t sync_workers(Ctx* c, const char* joinProcessText, const char* joinTransportText);
// Takes a record out of the partition's list (false when it is not there).
bool unlink_record(Partition* p, Record* r);
// The 40-byte big-endian frame header of a record.
void put_frame_header(std::uint8_t* at, const OSCMNI_sScratchPadRecordType& h);


// Worker-side counters are added while the caller may copy the statistics.
inline void add_stat(std::uint64_t& field, std::uint64_t v) {
    std::atomic_ref<std::uint64_t>(field).fetch_add(v, std::memory_order_relaxed);
}

}  // namespace sp
