// The skip-section worker: keeps a member that sits out a section transaction, written or
// read, in step with the others. Its own file, so that either side links it alone.
#include "data_private.hpp"

namespace {
constexpr const char* kSrc = "section_skip.cpp";
}  // namespace

using namespace osclt_team;

void* osCltTeamDataPrv_TeamedObjectSkipSectionThread(void* p) {
    return data_member_call<OSCLTTEAMDATAPRV_sTeamedObjectSkipSectionThreadArg>(
        p, kSrc, __func__, "Failed to Skip Section for team member %u, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const OSCLTTEAMDATAPRV_sTeamedObjectSkipSectionThreadArg& a) {
            return osCltTrnData_TeamedObjectSkipSection(
                t, c, a.sectionTransactionId, a.sectionOffsetBytes, a.sectionSizeBytes,
                a.isLastTransactionPhase, a.pResponseSectionTransactionId, a.pNumberOfSectionsStored,
                a.pLastCompletedSectionTransactionId);
        });
}

