// The skip-section worker: keeps a member that sits out a section transaction, written or
// read, in step with the others. Its own file, so that either side links it alone.
#include "data_private.hpp"

namespace {
constexpr const char* kSrc = "section_skip.cpp";
}  // namespace

using namespace osclt_team;

void* osCltTeamDataPrv_TeamedObjectSkipSectionThread(void* p) {
    auto* arg = data_worker_arg<OSCLTTEAMDATAPRV_sTeamedObjectSkipSectionThreadArg>(p);
    if (arg == nullptr) return nullptr;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = arg->pTeamingDataContext;
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(arg->pClientCredentials, slot(ctx, arg->teamMemberIndex), &credentials);
    const std::int32_t rc = osCltTrnData_TeamedObjectSkipSection(
        slot(ctx, arg->teamMemberIndex), &credentials, arg->sectionTransactionId, arg->sectionOffsetBytes,
        arg->sectionSizeBytes, arg->isLastTransactionPhase, arg->pResponseSectionTransactionId,
        arg->pNumberOfSectionsStored, arg->pLastCompletedSectionTransactionId);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(&ctx->LogContext, "Failed to Skip Section for team member %u, error %d.",
                       static_cast<unsigned>(arg->teamMemberIndex), rc);
        TEAM_LOG_FAIL(&ctx->LogContext, rc);
    }
    arg->ErrorCode = rc;
    return nullptr;
}

