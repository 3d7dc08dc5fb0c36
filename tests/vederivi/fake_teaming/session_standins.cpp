// TEST STAND-INS for the data-session helpers that are defined with the session open and
// close: the statistics refresh and the parent handlers, reduced to the teaming calls they
// make, so the state machine is tested here without the open and close.
#include "api/state_machine_private.hpp"
#include "vederivi/osclt_teaming.h"

std::int32_t osCltDataPrv_ResetDataStatistics(OSCLT_sClientDataSessionContextType* d,
                                              OSCMN_sClientPipelineStatisticsType* pStats) {
    if (d == nullptr || pStats == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    if (auto rc = osCltTeamData_GetTransportStatistics(d->pTeamingDataContext, &pStats->TransportStatistics); rc != 0)
        return rc;
    if (auto rc = osCltSP_GetStatistics(d->pScratchPadContext, &pStats->ScratchPadStatistics); rc != 0) return rc;
    if (d->pCAStatistics != nullptr) pStats->CAStatistics = *d->pCAStatistics;
    return 0;
}

std::int32_t osCltDataPrv_OpenParent(const OSCLTTBL_sLogContextType*, OSCLT_sClientDataSessionContextType* d,
                                     OSCLTDATAPRV_sGenericEventParamsType* p) {
    return osCltTeamData_ObjectOpenParent(d->pTeamingDataContext, &d->ClientCredentialsInternal.ClientCredentials,
                                          p->OpenParentParams.pParentObjectKey, p->OpenParentParams.pParentObject);
}

std::int32_t osCltDataPrv_CloseParent(const OSCLTTBL_sLogContextType*, OSCLT_sClientDataSessionContextType* d,
                                      OSCLTDATAPRV_sGenericEventParamsType* p) {
    return osCltTeamData_ObjectCloseParent(d->pTeamingDataContext, &d->ClientCredentialsInternal.ClientCredentials,
                                           p->CloseParentParams.pParentObjectKey);
}
