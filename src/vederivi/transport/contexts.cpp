// Transport contexts: initialisation, cleanup, accessors, the sockets recorded for
// white-box tests, and the small tables the requests are built from.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "transport_core.hpp"

using namespace osclt_transport;

namespace {

// Opens on parallel threads write these, so they are atomic.
std::atomic<int> whiteboxTestCmdSocketFD{-1};
std::atomic<int> whiteboxTestDataSocketFD{-1};

// Sets the fields both ports share and allocates the interface handle. The caller deals with
// FrameBuffer first, because the two ports treat it differently. pServerAddress is dereferenced
// and must not be null. Errors are logged through pLogContext, since t->LogContext is not set
// here.
template <class Ctx>
std::int32_t initialise_common(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sAddressPortType* pServerAddress,
                               const OSCLT_sSessionOptionsType* pSessionOptions, Ctx* t) {
    // On failure the function returns with this pointer null and no other field touched. A handle
    // already in the context would be overwritten, not deleted, so clean up before initialising
    // again.
    t->pInterfaceHandle = new (std::nothrow) OSCLT_sInterfaceHandleType{};
    if (t->pInterfaceHandle == nullptr) {
        TRN_LOG_ERROR(pLogContext, Port<Ctx>::kSrc, "Unable to allocate memory for interface handle.");
        return OSCLT_CLTERR_MALLOC_FAILURE;
    }
    t->pInterfaceHandle->pInterfaceContextPointer = nullptr;
    t->State = PENDING_LOGIN;
    t->ProtocolType = Port<Ctx>::kProtocol;
    t->ProtocolVersion = 0;
    t->ExchangeId = 0;
    t->FrameErrorCounter = 0;
    t->FrameType = 1;
    t->SocketFD = -1;
    t->ServerAddress = *pServerAddress;
    t->OriginalServerAddress = *pServerAddress;
    // The pointer is kept, not a copy. Requests made later read checksum, thread and hook settings
    // through it, so the options must outlive the context. exchange accepts null here.
    t->pSessionOptions = pSessionOptions;
    return 0;
}

// Runs the context getters below: copy is called once both the context and the output are known
// not to be null. Neither the state nor the socket is checked, so a getter also works before login
// and returns what initialisation stored, such as version 0.
template <class Ctx, class Out, class Copy>
std::int32_t accessor(Ctx* t, Out* out, const char* name, Copy copy) {
    if (t == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const char* src = Port<Ctx>::kPublicSrc;
    TRN_ENTERING(&t->LogContext, OSCLT_LOG_LEVEL_DEBUG, src, name);
    std::int32_t status = 0;
    // A null output does not return at once, so the leaving message still pairs with the entering
    // one.
    if (out == nullptr) {
        status = OSCLT_ERR_INTERNAL_ERROR;
        OSCLT_LOG_GOTO(&t->LogContext, src, status);
    } else {
        copy(*t, *out);
    }
    TRN_LEAVING(&t->LogContext, OSCLT_LOG_LEVEL_DEBUG, src, name);
    return status;
}

}  // namespace

std::int32_t osCltTrnCmdPrv_InitialiseClientTransportContext(const OSCLTTBL_sLogContextType* pLogContext,
                                                             const OSCMN_sAddressPortType* pServerAddress,
                                                             const OSCLT_sSessionOptionsType* pSessionOptions,
                                                             CmdTransport* pTransportCmdContext) {
    // The command port holds no buffer between requests. exchange allocates one for the request
    // and frees it at the end, unless the rules say that the caller's buffer is used.
    pTransportCmdContext->FrameBuffer = OSCMN_sBufferType{};
    return initialise_common(pLogContext, pServerAddress, pSessionOptions, pTransportCmdContext);
}

// Allocates the one frame buffer that the data port keeps and reuses from request to request, then
// does the shared part. If the shared part fails, the buffer stays attached to the context until
// the data cleanup function releases it.
std::int32_t osCltTrnDataPrv_InitialiseClientTransportContext(const OSCLTTBL_sLogContextType* pLogContext,
                                                              const OSCMN_sAddressPortType* pServerAddress,
                                                              const OSCLT_sSessionOptionsType* pSessionOptions,
                                                              OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                                                              DataTransport* pTransportDataContext) {
    auto* t = pTransportDataContext;
    t->FrameBuffer.pBufferLocation = alloc_frame_buffer(OSCLTTRN_MAX_PROTOCOL_DATA_FRAMEBUFFER_SIZE);
    if (t->FrameBuffer.pBufferLocation == nullptr) {
        TRN_LOG_ERROR(pLogContext, Port<DataTransport>::kSrc,
                      "Unable to allocate memory for client command transport context buffer.");
        return OSCLT_CLTERR_MALLOC_FAILURE;
    }
    t->FrameBuffer.BufferSize = OSCLTTRN_MAX_PROTOCOL_DATA_FRAMEBUFFER_SIZE;
    const std::int32_t status = initialise_common(pLogContext, pServerAddress, pSessionOptions, t);
    t->pClientStatsContext = pClientStatsContext;
    return status;
}

// Deleting null does nothing and the pointer is cleared, so a second call has no further effect.
// The context itself stays with the caller.
std::int32_t osCltTrnCmdPrv_CleanupClientTransportContext(CmdTransport* pTransportCmdContext) {
    if (pTransportCmdContext == nullptr) return 0;
    delete pTransportCmdContext->pInterfaceHandle;
    pTransportCmdContext->pInterfaceHandle = nullptr;
    return 0;
}

std::int32_t osCltTrnDataPrv_CleanupClientTransportContext(DataTransport* pTransportDataContext) {
    if (pTransportDataContext == nullptr) return 0;
    free_frame_buffer(pTransportDataContext->FrameBuffer);
    delete pTransportDataContext->pInterfaceHandle;
    pTransportDataContext->pInterfaceHandle = nullptr;
    return 0;
}

// ---- Accessors ----
std::int32_t osCltTrnCmd_GetTransportStatistics(CmdTransport* pContext,
                                                OSCMN_sTransportStatisticsType* pTransportStatistics) {
    return accessor(pContext, pTransportStatistics, "osCltTrnCmd_GetTransportStatistics",
                    [](const CmdTransport& t, OSCMN_sTransportStatisticsType& o) { o = t.TransportStatistics; });
}
std::int32_t osCltTrnData_GetTransportStatistics(DataTransport* pContext,
                                                 OSCMN_sTransportStatisticsType* pTransportStatistics) {
    return accessor(pContext, pTransportStatistics, "osCltTrnData_GetTransportStatistics",
                    [](const DataTransport& t, OSCMN_sTransportStatisticsType& o) { o = t.TransportStatistics; });
}
std::int32_t osCltTrnCmd_GetCachedServerCapabilities(CmdTransport* pContext,
                                                     OSCMN_sServerCapabilitiesType* pServerCapabilities) {
    return accessor(pContext, pServerCapabilities, "osCltTrnCmd_GetCachedServerCapabilities",
                    [](const CmdTransport& t, OSCMN_sServerCapabilitiesType& o) { o = t.ServerCapabilities; });
}
std::int32_t osCltTrnData_GetCachedServerCapabilities(DataTransport* pContext,
                                                      OSCMN_sServerCapabilitiesType* pServerCapabilities) {
    return accessor(pContext, pServerCapabilities, "osCltTrnData_GetCachedServerCapabilities",
                    [](const DataTransport& t, OSCMN_sServerCapabilitiesType& o) { o = t.ServerCapabilities; });
}
std::int32_t osCltTrnCmd_GetProtocolVersion(CmdTransport* pContext, std::int32_t* pProtocolVersion) {
    return accessor(pContext, pProtocolVersion, "osCltTrnCmd_GetProtocolVersion",
                    [](const CmdTransport& t, std::int32_t& o) { o = t.ProtocolVersion; });
}
std::int32_t osCltTrnData_GetProtocolVersion(DataTransport* pContext, std::int32_t* pProtocolVersion) {
    return accessor(pContext, pProtocolVersion, "osCltTrnData_GetProtocolVersion",
                    [](const DataTransport& t, std::int32_t& o) { o = t.ProtocolVersion; });
}
std::int32_t osCltTrnCmd_GetFD(CmdTransport* pContext, std::int32_t* pFD) {
    // Without a connection this yields -1 together with status 0, so callers must test the value
    // as well.
    return accessor(pContext, pFD, "osCltTrnCmd_GetFD", [](const CmdTransport& t, std::int32_t& o) { o = t.SocketFD; });
}
std::int32_t osCltTrnData_GetFD(DataTransport* pContext, std::int32_t* pFD) {
    return accessor(pContext, pFD, "osCltTrnData_GetFD", [](const DataTransport& t, std::int32_t& o) { o = t.SocketFD; });
}

// ---- White-box sockets ----
std::int32_t getWhiteboxCmdSocket() { return whiteboxTestCmdSocketFD.load(); }
// There is one slot per port for the whole process, not per context, so this is the socket
// recorded last.
std::int32_t getWhiteboxDataSocket() { return whiteboxTestDataSocketFD.load(); }
void resetWhiteboxCmdSocket() { whiteboxTestCmdSocketFD.store(-1); }
void resetWhiteboxDataSocket() { whiteboxTestDataSocketFD.store(-1); }
// Both arms are lvalues of one type, so the conditional selects the atomic itself and the store
// reaches the global.
void osclt_transport_record_socket(bool data, std::int32_t socketFD) {
    (data ? whiteboxTestDataSocketFD : whiteboxTestCmdSocketFD).store(socketFD);
}

// ---- Request tables ----
void osclt_transport_hooks_string(const std::uint64_t (&hooks)[OSCLT_NUM_HOOKS], OSCMN_sStringType* pOut) {
    *pOut = OSCMN_sStringType{};
    // The text is one sign per hook, then 16 hex digits for each hook that is not zero. Three
    // hooks of 0, 0x1f and 0, for example, would give -+- followed by 000000000000001f, a length
    // of 3 + 16 = 19.
    std::size_t len = 0;
    for (std::uint64_t h : hooks) pOut->String[len++] = h != 0 ? '+' : '-';
    for (std::uint64_t h : hooks) {
        if (h == 0) continue;
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016" PRIx64, h);
        // Stops one byte short of the array. As *pOut was cleared first, the text stays
        // zero-terminated. Digits that do not fit are dropped.
        for (std::size_t i = 0; i < 16 && len < OSCMN_MAX_STRING_SIZE - 1; ++i) pOut->String[len++] = digits[i];
    }
    pOut->StringSize = static_cast<std::uint32_t>(len);
}

std::uint32_t osclt_transport_server_properties_size(std::uint8_t version) {
    constexpr std::uint32_t kSizes[] = {
        OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE,     OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V5,
        OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V6,  OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V7,
        OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V8,  OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V9,
        OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V10, OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE_V11};
    // The first entry is for version 4, so effective version 7 reads index 3, the V7 size. The
    // eight entries need effective_version to return 4 to 11.
    return kSizes[osclt_codec::effective_version(version) - 4];
}

// Tests the raw version, without effective_version: 4 and below take the first size, 5 to 10 the
// V5 size, 11 and above the V11 size. exchange both writes this as the length field and passes it
// to the credentials framer, so the two agree.
std::uint32_t osclt_transport_credentials_size(std::uint8_t version) {
    return version < 5    ? OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE
           : version < 11 ? OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V5
                          : OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V11;
}
