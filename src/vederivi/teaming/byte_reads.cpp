// Byte reads of a teamed object: every member seeks; each read is cut at region edges, each
// piece read from its lowest holder while every other member skips the same bytes, so all
// read positions stay in step.
#include <cstring>
#include <memory>

#include "read_routing_private.hpp"

namespace {
constexpr const char* kSrc = "byte_reads.cpp";
using namespace osclt_team;


// One block per member, handed to seek_to_read_bytes_thread as void*. The type named in
// data_member_call must match the type of the block, since a cast from void* checks nothing.
struct ObjectSeekToReadBytesThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint64_t seekToReadOffset;
    std::uint32_t requestedDataBufferSize;
    // Needs a slot per member, because the workers write it while their siblings run.
    std::uint32_t* pAgreedDataBufferSize;
    std::int32_t ErrorCode;
};

// SkipBytes::arm sets the offset, the size and the partial-data pointer. The context, member index
// and credentials must be filled in outside arm before the worker starts.
struct TeamedObjectSkipBytesThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint64_t skipOffsetBytes;
    std::uint32_t skipDataSizeBytes;
    // The worker writes through this pointer, so the flag behind it must live until the skip is
    // joined.
    bool* pResponsePartialData;
    std::int32_t ErrorCode;
};

// The lambda captures nothing, so all inputs travel in the argument block. A new transport
// parameter needs a struct field and a line in seek_locked that fills it.
void* seek_to_read_bytes_thread(void* p) {
    return data_member_call<ObjectSeekToReadBytesThreadArg>(
        p, kSrc, __func__, "Failed to Object Seek To Read Bytes for team member %d, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const ObjectSeekToReadBytesThreadArg& a) {
            return osCltTrnData_ObjectSeekToReadBytes(t, c, a.seekToReadOffset, a.requestedDataBufferSize,
                                                      a.pAgreedDataBufferSize);
        });
}

void* skip_bytes_thread(void* p) {
    return data_member_call<TeamedObjectSkipBytesThreadArg>(
        p, kSrc, __func__, "Failed to Skip Bytes for team member %u, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const TeamedObjectSkipBytesThreadArg& a) {
            return osCltTrnData_TeamedObjectSkipBytes(t, c, a.skipOffsetBytes, a.skipDataSizeBytes,
                                                      a.pResponsePartialData);
        });
}

// Called from inside run_locked. The agreed size starts at 0, so a failure before a member answers
// does not leave the caller's old number standing.
std::int32_t seek_locked(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                         std::uint64_t seekToReadOffset, std::uint32_t requestedDataBufferSize,
                         std::uint32_t* pAgreedDataBufferSize) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    *pAgreedDataBufferSize = 0;
    // Without teaming there is one transport to ask, so its answer goes straight into the caller's
    // variable and no argument blocks are built.
    if (!ctx->TeamingMode) {
        OSCLTTRN_sClientTransportDataContextType* transport = ctx->pClientTransportDataContexts[ctx->InitialTeamMemberIndex];
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        const std::int32_t rc = osCltTrnData_ObjectSeekToReadBytes(transport, &credentials, seekToReadOffset,
                                                                   requestedDataBufferSize, pAgreedDataBufferSize);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to seek to read bytes.");
            return TEAM_FAIL(log, rc);
        }
        return OSCLT_ERR_SUCCESS;
    }
    // A seek moves the read position, so region info cached before it must not steer the next
    // read. It is dropped before the members are asked, and so stays dropped if the seek fails.
    ctx->HaveCachedRegionInfo = false;
    // The members get the same offset and requested size, as later skips and reads rely on equal
    // positions. What differs is the slot for the agreed size.
    return seek_smallest_agreed<ObjectSeekToReadBytesThreadArg>(
        ctx, pClientCredentials, seek_to_read_bytes_thread,
        "SpawnerJoiner failed for Object Seek To Read Bytes Thread, error %d.", pAgreedDataBufferSize,
        [&](ObjectSeekToReadBytesThreadArg& arg, std::uint32_t* agreed) {
            arg.seekToReadOffset = seekToReadOffset;
            arg.requestedDataBufferSize = requestedDataBufferSize;
            arg.pAgreedDataBufferSize = agreed;
        });
}

// The byte-read call takes no object key, while routed_read wants the address of one. This
// constant fills that parameter.
const OSCMN_sKeyType kSessionObject{};

// What byte reads give the routed read: skips of bytes, reads of bytes.
struct SkipBytes {
    using SkipArg = TeamedObjectSkipBytesThreadArg;
    static constexpr OSCLTTHREAD_FUNCTION skipWorker = skip_bytes_thread;
    // read_locked fills these three by position, so keep their order in step with its braces. They
    // are borrowed pointers that the struct does not free.
    const OSCLTTBL_sLogContextType* log;
    const OSCMN_sCredentialsType* pClientCredentials;
    OSCLTTEAM_sClientTeamingDataContextType* ctx;

    // Byte reads keep no note of the region picked, so this hook has nothing to do.
    void chosen(const OSCLT_sTeamedObjectRegionType&, std::uint8_t, std::uint64_t, std::uint32_t, std::uint32_t) {}
    // Readies one member's skip over bytes that another member reads. Offset and size must match
    // that piece: for 4096 bytes at 8192, the skipping member gets 8192 and 4096 and ends at
    // 12288, level with the reader.
    void arm(SkipArg& arg, std::uint32_t member, std::uint64_t offset, std::uint32_t size, bool* partial) {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                    "Skip ReadBytes: teamMemberIndex=%u, currentOffset=%lu, amountToReadThisTime=%u.", member, offset,
                    size);
        arg.skipOffsetBytes = offset;
        arg.skipDataSizeBytes = size;
        arg.pResponsePartialData = partial;
    }
    // Reads one piece from its holder. On entry piece->BufferSize is the amount wanted. It is
    // logged before the call, which gets piece as writable.
    std::int32_t read(std::uint8_t holder, std::uint64_t offset, OSCMN_sBufferType* piece, std::uint32_t room,
                      bool* partial) {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                    "Do   ReadBytes: teamMemberIndex=%u, currentOffset=%lu, amountToReadThisTime=%u.",
                    static_cast<unsigned>(holder), offset, piece->BufferSize);
        OSCLTTRN_sClientTransportDataContextType* transport = ctx->pClientTransportDataContexts[holder];
        OSCMNI_sCredentialsSecureModeType credentials;
        // Credentials are derived per transport, so they are rebuilt for the holder of each piece
        // and not kept in the struct.
        member_credentials(pClientCredentials, transport, &credentials);
        return osCltTrnData_ObjectReadBytes(transport, &credentials, offset, partial, piece, room);
    }
};

std::int32_t read_locked(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                         std::uint64_t offsetBytes, bool* pPartialData, OSCMN_sBufferType* pDataPayload,
                         std::uint32_t containingBufferSize, std::uint64_t* pTotalTimeInGetExtentRegionsCall) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // No regions are looked up on this branch, so pTotalTimeInGetExtentRegionsCall keeps the value
    // the caller gave it.
    if (!ctx->TeamingMode) {
        OSCLTTRN_sClientTransportDataContextType* transport = ctx->pClientTransportDataContexts[ctx->InitialTeamMemberIndex];
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        const std::int32_t rc = osCltTrnData_ObjectReadBytes(transport, &credentials, offsetBytes, pPartialData,
                                                             pDataPayload, containingBufferSize);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to read bytes.");
            return TEAM_FAIL(log, rc);
        }
        return OSCLT_ERR_SUCCESS;
    }
    SkipBytes ops{log, pClientCredentials, ctx};
    // The wanted length is passed by value beside the payload, so it stays known even if
    // BufferSize changes during the read.
    const std::int32_t rc = routed_read(ctx, pClientCredentials, &kSessionObject, offsetBytes, pDataPayload->BufferSize,
                                        pPartialData, pDataPayload, containingBufferSize,
                                        pTotalTimeInGetExtentRegionsCall, ops);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "partial data: %s", *pPartialData ? "true" : "false");
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pDataPayload Size (Bytes): %u", pDataPayload->BufferSize);
    return OSCLT_ERR_SUCCESS;
}

}  // namespace

// Covers early exits: if join() was not reached, the wait happens here, so the workers do not
// outlive the data they use. A destructor can't return the error, so it is logged, and kind_ just
// picks the wording.
osclt_team::PendingJoin::~PendingJoin() {
    if (ctx_ == nullptr) return;
    const std::int32_t rc = osCltThr_Joiner(log_, &ctx_);
    if (rc == OSCLT_ERR_SUCCESS) return;
    if (kind_ == Kind::Skips)
        TEAM_LOG_ERROR(log_, "Failed to join skips in 'out' code, error %d.", rc);
    else
        TEAM_LOG_ERROR(log_, "osCltThr_Joiner returned error %d in cleanup code.", rc);
}

// Takes over the wait from the destructor and hands the error to the caller. ctx_ is not tested
// for null here, so call it once, while a join is pending.
std::int32_t osclt_team::PendingJoin::join() {
    const std::int32_t rc = osCltThr_Joiner(log_, &ctx_);
    // A failed join leaves the context in place; it is owed no second wait.
    ctx_ = nullptr;
    return rc;
}

std::int32_t osCltTeamData_ObjectSeekToReadBytes(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                 const OSCMN_sCredentialsType* pClientCredentials,
                                                 std::uint64_t seekToReadOffset, std::uint32_t requestedDataBufferSize,
                                                 std::uint32_t* pAgreedDataBufferSize) {
    // The log context lives inside the teaming context, so with a null pointer there is nothing to
    // log to and the bare code is returned.
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Built before the argument checks, so its lifetime also spans calls that are rejected below.
    DataCallMetrics metrics(pTeamingDataContext, OSCLTTEAMDATA_API_SEEK_TO_READ_BYTES);
    const OSCLTTBL_sLogContextType* log = &pTeamingDataContext->LogContext;
    if (pClientCredentials == nullptr || pAgreedDataBufferSize == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    // Codes left by an earlier fan-out must not be taken for this call's. A call rejected above
    // leaves them as they were.
    clear_transport_errors(pTeamingDataContext);
    return run_locked(pTeamingDataContext, kSrc, __func__, [&] {
        return seek_locked(pTeamingDataContext, pClientCredentials, seekToReadOffset, requestedDataBufferSize,
                           pAgreedDataBufferSize);
    });
}

std::int32_t osCltTeamData_ObjectReadBytes(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                           const OSCMN_sCredentialsType* pClientCredentials, std::uint64_t offsetBytes,
                                           bool* pPartialData, OSCMN_sBufferType* pDataPayload,
                                           std::uint32_t containingBufferSize,
                                           std::uint64_t* pTotalTimeInGetExtentRegionsCall) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCallMetrics metrics(pTeamingDataContext, OSCLTTEAMDATA_API_READ_BYTES);
    const OSCLTTBL_sLogContextType* log = &pTeamingDataContext->LogContext;
    // The time counter is required in both modes, even though the single-transport branch does not
    // write it.
    if (pClientCredentials == nullptr || pPartialData == nullptr || pDataPayload == nullptr ||
        pTotalTimeInGetExtentRegionsCall == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    clear_transport_errors(pTeamingDataContext);
    return run_locked(pTeamingDataContext, kSrc, __func__, [&] {
        return read_locked(pTeamingDataContext, pClientCredentials, offsetBytes, pPartialData, pDataPayload,
                           containingBufferSize, pTotalTimeInGetExtentRegionsCall);
    });
}
