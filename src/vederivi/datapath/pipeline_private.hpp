// What every pipeline mode shares: its call slots, the Start and End frames, timing of
// successful calls and the freeing of the context.
#pragma once

#include "chunker_private.hpp"
#include "vederivi/osclt_teaming.h"

namespace pln {

// Call-metric slots of the pipelines.
enum Slot : std::uint32_t {
    kStartLowBWWrite = 0,
    kStartLowBWWriteDataBuf = 1,
    kStartLowBWWriteTrnManBuf = 2,
    kStartLowBWWriteTrnChkBuf = 3,
    kStartHighBWWrite = 4,
    kStartLowBWRead = 5,
    kStartHighBWRead = 6,
    kStartWriteSection = 7,
    kStartReadSection = 8,
    kStartCloneExtent = 9,
    kStartHighBWReadParentExtent = 10,
    kWriteToLowBW = 11,
    kWriteToHighBW = 12,
    kReadFromLowBW = 13,
    kReadFromHighBW = 14,
    kMatchInWriteSection = 15,
    kStoreInWriteSection = 16,
    kGetManifestInReadSection = 17,
    kGetChunksInReadSection = 18,
    kTransmitCloneRequests = 19,
    kCloneParentExtent = 20,
    kReadFromHighBWParentExtent = 21,
    kEndLowBWWrite = 22,
    kEndHighBWWrite = 23,
    kEndLowBWRead = 24,
    kEndHighBWRead = 25,
    kEndWriteSection = 26,
    kEndReadSection = 27,
    kEndCloneExtent = 28,
    kEndHighBWReadParentExtent = 29,
};

constexpr std::uint32_t kBufferSlack = 10240;  // every data buffer is allocated this much larger

using Ctx = OSCLTPLN_sClientPipelineContextType;

// The pipeline statistics record of the context's mode, or null for a mode without one.
OSCLTPLNPRV_sPipelineStatisticsType* mode_stats(Ctx* p);

// Adds a successful call's time to the mode's pipeline time and to the call's slot.
void add_call_time(Ctx* p, Slot slot, chk::Timer& timer);

struct StartArgs {
    const OSCLTTBL_sLogContextType* pLogContext;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCLT_sSessionOptionsType* pSessionOptions;
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    const OSCMN_sObjectStorageModeType* pObjectStorageMode;
    std::uint32_t threadCount;
    std::uint32_t dataBufferSize;
    std::uint64_t startOffset;
};

// The null checks of a Start, in the common order (log context, credentials, options,
// teaming context, storage mode, pipeline handle pointer) or with the teaming context
// second. The handle, when given, is cleared first.
std::int32_t check_start_args(const StartArgs& a, Ctx** pp, bool teamingSecond = false);

// The frame of a byte-stream data call: null checks, the call counted, a request of zero
// bytes answered at once (*done set), requests above maxBytes refused (0: no such test
// here) and then the mode checked. 0 to go on.
std::int32_t byte_call_start(Ctx* p, OSCMN_sBufferType* buffer, bool read, Slot slot,
                             OSCLTPLNPRV_eClientPipelineModeType mode, std::uint32_t maxBytes, bool* done);

// The start of every End: argument checks and the call counted. Returns the context to
// finish, or null when the caller returns *status at once (no context, or one of another
// mode, which is then freed).
Ctx* end_begin(Ctx** pp, bool needOffset, const std::uint64_t* pObjectOffset,
               const OSCMN_sClientPipelineStatisticsType* pStats, const OSCLTPLN_sPipelineAPICallMetricsType* pMetrics,
               Slot slot, OSCLTPLNPRV_eClientPipelineModeType mode, bool* foldAllowed, std::int32_t* status);

// Steps 2 to 6 of every Start: the context allocated, its log copied and labelled, the
// call counted and the context initialised with the mode set. The null checks come
// before (each mode checks its own order). On failure nothing is left allocated.
std::int32_t start_context(const StartArgs& a, OSCLTPLNPRV_eClientPipelineModeType mode, const char* label, Slot slot,
                           Ctx** out);

// Frees the log copy and the context and clears the caller's pointer.
void free_context(Ctx** pp);

// The checks of every End before its own work: 0 and the context, or a status. With a
// status the context (when there is one) must still be torn down by the caller, unless
// *pp came back null.
std::int32_t end_checks(Ctx** pp, bool needOffset, const std::uint64_t* pObjectOffset,
                        const OSCMN_sClientPipelineStatisticsType* pStats,
                        const OSCLTPLN_sPipelineAPICallMetricsType* pMetrics, bool* foldAllowed);

// Step 5 of every End: the call's time and the fold into the session's records.
std::int32_t end_fold(Ctx* p, Slot slot, chk::Timer& timer, std::uint64_t* pObjectOffset,
                      OSCMN_sClientPipelineStatisticsType* pStats, OSCLTPLN_sPipelineAPICallMetricsType* pMetrics);

// The wrong-mode refusal of data and End calls.
std::int32_t wrong_mode(Ctx* p, OSCLTPLNPRV_eClientPipelineModeType expected, const char* func);

// The read of modes 3 and 4: served from the read buffer, which is refilled at its end
// by fill (the bytes at an object offset into dest: 0 and the bytes got, -3208 past the
// end, or a failure; it sets *partial when the store flagged the data short). After a
// whole buffer the next one is fetched ahead on a thread of the pipeline, into a
// second buffer that then takes the first one's place (bytes is swapped). Returns 0,
// -3207 with fewer bytes, -3208 or a failure; the caller has checked the call and adds
// its time.
using Fill = std::int32_t (*)(Ctx* p, std::uint64_t offset, std::uint8_t* dest, std::uint32_t* got, bool* partial);
struct ReadBuffer {
    std::uint8_t*& bytes;
    std::uint32_t& have;  // bytes of the current section or refill
    OSCLTPLNPRV_sPipelineStatisticsType& stats;
    std::uint32_t reportedCapacity;  // printed in the short-refill line
    std::uint64_t capacity;          // bytes of the read buffer, and so of the second one
    void*& ahead;                    // the mode's pReadAhead, made on the first refill
};
std::int32_t buffered_read(Ctx* p, OSCMN_sBufferType* pDataRead, ReadBuffer rb, Fill fill);

// Waits for a fetch under way, then frees the read-ahead and its buffer; null is fine.
// Every End of modes 3 and 4 calls it before freeing what the fill uses.
void drop_read_ahead(void** ahead);

// A heap block of n bytes, zeroed; null when it cannot be had.
std::uint8_t* allocate(std::uint64_t n);

// The same for a byte-stream buffer of the low-bandwidth write: where the system gives
// huge pages on request, aligned to them and asking for them, so that its first fill
// costs a few faults instead of one a page. Its pages stay in for the session: a buffer
// refilled after every section would pay its faults and zeroing again each time.
std::uint8_t* allocate_stream(std::uint64_t n);
// The same for a read buffer of n bytes that the transport fills: from a few hundred KiB
// on it is laid out as a byte-stream buffer, so that its first fill costs a few faults
// instead of one a page, and it is at least a 2 MiB buffer's size. Freed with
// release_read_buffer, which keeps a few such buffers for the next pipeline: the read
// ramp starts a new pipeline with bigger buffers at each step, and fresh memory costs
// its faults at every first fill.
std::uint8_t* allocate_read_buffer(std::uint64_t n);
// Frees (or keeps) a buffer of allocate_read_buffer(n), the same n; null is fine.
void release_read_buffer(std::uint8_t* block, std::uint64_t n);
// Large read buffers kept at most: a pipeline's own and the two fetched ahead, one spare.
constexpr std::size_t kKeptReadBuffers = 4;

}  // namespace pln
