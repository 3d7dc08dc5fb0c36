// The command transport calls the teaming layer makes, answered in-process without a wire.
#include "fake_transport.hpp"

#include <cstring>

#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_transport.h"

std::int32_t osCltTrnCmd_CloseCommandSession(OSCLTTRN_sClientTransportCmdContextType** ppClientTransportCmdContext) {
    if (ppClientTransportCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    delete *ppClientTransportCmdContext;
    *ppClientTransportCmdContext = nullptr;
    return OSCLT_ERR_SUCCESS;
}
