// Scratchpad internals shared by its sources and reachable by its tests: the partition
// cache, the record-size rule, the error rule and the decoding of
// the 40-byte record frame.
#pragma once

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

}  // namespace sp
