// Byte reads of a teamed object: every member seeks; each read is cut at region edges, each
// piece read from its lowest holder while every other member skips the same bytes, so all
// read positions stay in step.
#include <cstring>
#include <memory>

#include "read_routing_private.hpp"

namespace {
constexpr const char* kSrc = "byte_reads.cpp";
using namespace osclt_team;


struct ObjectSeekToReadBytesThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint64_t seekToReadOffset;
    std::uint32_t requestedDataBufferSize;
    std::uint32_t* pAgreedDataBufferSize;
    std::int32_t ErrorCode;
};

struct TeamedObjectSkipBytesThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint64_t skipOffsetBytes;
    std::uint32_t skipDataSizeBytes;
    bool* pResponsePartialData;
    std::int32_t ErrorCode;
};

void* seek_to_read_bytes_thread(void* p) {
    auto* arg = data_worker_arg<ObjectSeekToReadBytesThreadArg>(p);
    if (arg == nullptr) return nullptr;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = arg->pTeamingDataContext;
    OSCLTTRN_sClientTransportDataContextType* transport = ctx->pClientTransportDataContexts[arg->teamMemberIndex];
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(arg->pClientCredentials, transport, &credentials);
    const std::int32_t rc = osCltTrnData_ObjectSeekToReadBytes(transport, &credentials, arg->seekToReadOffset,
                                                               arg->requestedDataBufferSize, arg->pAgreedDataBufferSize);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(&ctx->LogContext, "Failed to Object Seek To Read Bytes for team member %d, error %d.",
                       static_cast<int>(arg->teamMemberIndex), rc);
        TEAM_LOG_FAIL(&ctx->LogContext, rc);
    }
    arg->ErrorCode = rc;
    return nullptr;
}

void* skip_bytes_thread(void* p) {
    auto* arg = data_worker_arg<TeamedObjectSkipBytesThreadArg>(p);
    if (arg == nullptr) return nullptr;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = arg->pTeamingDataContext;
    OSCLTTRN_sClientTransportDataContextType* transport = ctx->pClientTransportDataContexts[arg->teamMemberIndex];
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(arg->pClientCredentials, transport, &credentials);
    const std::int32_t rc = osCltTrnData_TeamedObjectSkipBytes(transport, &credentials, arg->skipOffsetBytes,
                                                               arg->skipDataSizeBytes, arg->pResponsePartialData);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(&ctx->LogContext, "Failed to Skip Bytes for team member %u, error %d.",
                       static_cast<unsigned>(arg->teamMemberIndex), rc);
        TEAM_LOG_FAIL(&ctx->LogContext, rc);
    }
    arg->ErrorCode = rc;
    return nullptr;
}

std::int32_t seek_locked(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                         std::uint64_t seekToReadOffset, std::uint32_t requestedDataBufferSize,
                         std::uint32_t* pAgreedDataBufferSize) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    *pAgreedDataBufferSize = 0;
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
    ctx->HaveCachedRegionInfo = false;
    std::uint32_t agreed[kMembers] = {};
    auto fan = std::make_unique<FanOut<ObjectSeekToReadBytesThreadArg>>();
    const std::uint64_t members = members_with_transport(ctx);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        ObjectSeekToReadBytesThreadArg& arg = fan->arm(i);
        arg.pTeamingDataContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = pClientCredentials;
        arg.seekToReadOffset = seekToReadOffset;
        arg.requestedDataBufferSize = requestedDataBufferSize;
        arg.pAgreedDataBufferSize = &agreed[i];
    }
    const std::int32_t rc = fan->run(log, seek_to_read_bytes_thread, ctx->pSpawnerJoinerTransportErrors);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "SpawnerJoiner failed for Object Seek To Read Bytes Thread, error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    bool any = false;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        merge_keep_lowest(!any, *pAgreedDataBufferSize, agreed[i]);
        any = true;
    }
    if (!any) {
        TEAM_LOG_ERROR(log, "Unexpectedly did not retrieve any results.");
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    return OSCLT_ERR_SUCCESS;
}

const OSCMN_sKeyType kSessionObject{};

std::int32_t read_locked(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                         std::uint64_t offsetBytes, bool* pPartialData, OSCMN_sBufferType* pDataPayload,
                         std::uint32_t containingBufferSize, std::uint64_t* pTotalTimeInGetExtentRegionsCall) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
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
    std::uint32_t amountStillToRead = pDataPayload->BufferSize;
    std::uint8_t* const target = pDataPayload->pBufferLocation;
    *pPartialData = false;
    pDataPayload->BufferSize = 0;
    if (amountStillToRead == 0) return OSCLT_ERR_SUCCESS;

    const std::uint64_t members = members_with_transport(ctx);
    auto fan = std::make_unique<FanOut<TeamedObjectSkipBytesThreadArg>>();
    bool skipPartial[kMembers] = {};
    PendingJoin skips(log, PendingJoin::Kind::Skips);
    std::uint64_t currentOffset = offsetBytes;
    for (;;) {
        OSCLT_sTeamedObjectRegionType region{};
        bool lastRegion = false;
        std::int32_t rc = osCltTeamPrv_FindCachedRegionInfo(ctx, pClientCredentials, &kSessionObject, currentOffset,
                                                            &region, &lastRegion, pTotalTimeInGetExtentRegionsCall);
        if ((rc == OSCLT_CLTERR_READ_HOLE || rc == OSCLT_ERR_PAST_EXTENT) && pDataPayload->BufferSize > 0) {
            *pPartialData = true;
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Ignored error : %d as we already read some data.", rc);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "currentOffset=%lu, amountStillToRead=%u.", currentOffset,
                        amountStillToRead);
            break;
        }
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamPrv_FindCachedRegionInfo returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        std::uint8_t chosen = 0;
        rc = osCltTeamPrv_ChooseServerWithTheData(log, &region, &chosen);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamPrv_ChooseServerWithTheData returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        rc = check_block_aligned(log, ctx, region.TeamedObjectOffset, region.Size);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
        const std::uint64_t block = ctx->ObjectStorageModeOnOpen.FixedBlockSizeUsed;
        const std::uint64_t toRegionEnd = region.TeamedObjectOffset + region.Size - currentOffset;
        const std::uint32_t amountThisTime =
            toRegionEnd < amountStillToRead ? static_cast<std::uint32_t>(toRegionEnd) : amountStillToRead;
        if (fixed_block(ctx) && amountThisTime % block != 0) {
            TEAM_LOG_ERROR(log, "Remaining data in the section is not block aligned. amountToReadThisTime %u with block size %u.",
                           amountThisTime, static_cast<std::uint32_t>(block));
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        // Every other member skips the piece while the holder reads it.
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            fan->voidArgs[i] = nullptr;
            if (!in_set(members, i) || i == chosen) continue;
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                        "Skip ReadBytes: teamMemberIndex=%u, currentOffset=%lu, amountToReadThisTime=%u.", i,
                        currentOffset, amountThisTime);
            TeamedObjectSkipBytesThreadArg& arg = fan->arm(i);
            arg.pTeamingDataContext = ctx;
            arg.teamMemberIndex = static_cast<std::uint8_t>(i);
            arg.pClientCredentials = pClientCredentials;
            arg.skipOffsetBytes = currentOffset;
            arg.skipDataSizeBytes = amountThisTime;
            arg.pResponsePartialData = &skipPartial[i];
        }
        rc = osCltThr_Spawner(log, skip_bytes_thread, kMembers, 0, fan->voidArgs, fan->errorCodes,
                              ctx->pSpawnerJoinerTransportErrors, skips.slot());
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to spawn skips, error : %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                    "Do   ReadBytes: teamMemberIndex=%u, currentOffset=%lu, amountToReadThisTime=%u.",
                    static_cast<unsigned>(chosen), currentOffset, amountThisTime);
        const std::uint64_t done = currentOffset - offsetBytes;
        OSCMN_sBufferType piece{amountThisTime, target + done};
        bool piecePartial = false;
        OSCLTTRN_sClientTransportDataContextType* transport = ctx->pClientTransportDataContexts[chosen];
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        // The room left after the pieces read so far; never wraps, so the transport refuses a
        // piece that would not fit.
        const std::uint32_t room =
            done < containingBufferSize ? containingBufferSize - static_cast<std::uint32_t>(done) : 0;
        rc = osCltTrnData_ObjectReadBytes(transport, &credentials, currentOffset, &piecePartial, &piece, room);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to read bytes from team member %u, error %d.", static_cast<unsigned>(chosen), rc);
            return TEAM_FAIL(log, rc);
        }
        if (piecePartial) {
            TEAM_LOG_ERROR(log, "Unexpectedly got partial data read from team member %u.", static_cast<unsigned>(chosen));
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        rc = skips.join();
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to join skips, error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        pDataPayload->BufferSize += amountThisTime;
        amountStillToRead -= amountThisTime;
        if (amountStillToRead == 0) break;
        currentOffset += amountThisTime;
        if (lastRegion) {
            *pPartialData = true;
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "partialData.");
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "currentOffset=%lu, amountStillToRead=%u.", currentOffset,
                        amountStillToRead);
            break;
        }
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "partial data: %s", *pPartialData ? "true" : "false");
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pDataPayload Size (Bytes): %u", pDataPayload->BufferSize);
    return OSCLT_ERR_SUCCESS;
}

}  // namespace

osclt_team::PendingJoin::~PendingJoin() {
    if (ctx_ == nullptr) return;
    const std::int32_t rc = osCltThr_Joiner(log_, &ctx_);
    if (rc == OSCLT_ERR_SUCCESS) return;
    if (kind_ == Kind::Skips)
        TEAM_LOG_ERROR(log_, "Failed to join skips in 'out' code, error %d.", rc);
    else
        TEAM_LOG_ERROR(log_, "osCltThr_Joiner returned error %d in cleanup code.", rc);
}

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
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCallMetrics metrics(pTeamingDataContext, OSCLTTEAMDATA_API_SEEK_TO_READ_BYTES);
    const OSCLTTBL_sLogContextType* log = &pTeamingDataContext->LogContext;
    if (pClientCredentials == nullptr || pAgreedDataBufferSize == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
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
    if (pClientCredentials == nullptr || pPartialData == nullptr || pDataPayload == nullptr ||
        pTotalTimeInGetExtentRegionsCall == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    clear_transport_errors(pTeamingDataContext);
    return run_locked(pTeamingDataContext, kSrc, __func__, [&] {
        return read_locked(pTeamingDataContext, pClientCredentials, offsetBytes, pPartialData, pDataPayload,
                           containingBufferSize, pTotalTimeInGetExtentRegionsCall);
    });
}
