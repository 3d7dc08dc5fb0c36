// What the two ports share: per-port constants and the overloads through which one
// template serves the command and the data transport.
#pragma once

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../runtime/zeroed_pages.hpp"
#include "transport_private.hpp"
#include "vederivi/osclt_dump.h"
#include "vederivi/osclt_services.h"

namespace osclt_transport {

template <class Ctx>
struct Port;

template <>
struct Port<CmdTransport> {
    static constexpr bool kData = false;
    static constexpr const char* kSrc = "objectstoreclient/lib/src/mod_transport/ClientTransportModuleCmdPrivate";
    static constexpr const char* kPublicSrc = "objectstoreclient/lib/src/mod_transport/ClientTransportModuleCmd";
    static constexpr std::uint8_t kGetServerProperties = RPC_GetServerProperties;
    static constexpr std::uint8_t kProtocol = RPC_OS_PROTOCOL;
    static constexpr OSCLTTBL_eLogModuleType kModule = OSCLTTBL_TRANSPORTCOMMAND_MODULE;
    static constexpr const char* kBaseText = "TC";
    static constexpr OSCLT_eLogLevelType kEntryLevel = OSCLT_LOG_LEVEL_DEBUG;
};

template <>
struct Port<DataTransport> {
    static constexpr bool kData = true;
    static constexpr const char* kSrc = "objectstoreclient/lib/src/mod_transport/ClientTransportModuleDataPrivate";
    static constexpr const char* kPublicSrc = "objectstoreclient/lib/src/mod_transport/ClientTransportModuleData";
    static constexpr std::uint8_t kGetServerProperties = RPD_GetServerProperties;
    static constexpr std::uint8_t kProtocol = RPD_OS_DATAJOB_PROTOCOL;
    static constexpr OSCLTTBL_eLogModuleType kModule = OSCLTTBL_TRANSPORTDATA_MODULE;
    static constexpr const char* kBaseText = "TD";
    static constexpr OSCLT_eLogLevelType kEntryLevel = OSCLT_LOG_LEVEL_INFO;
};

inline OSCLTSTATS_sClientStatsContextType* stats_of(CmdTransport*) { return nullptr; }
inline OSCLTSTATS_sClientStatsContextType* stats_of(DataTransport* t) { return t->pClientStatsContext; }

// Write bound of the frame buffer in use.
inline std::uint32_t frame_bound(const CmdTransport* t) { return t->FrameBuffer.BufferSize; }
inline std::uint32_t frame_bound(const DataTransport*) { return OSCLTTRN_MAX_PROTOCOL_DATA_FRAMEBUFFER_SIZE; }

inline std::int32_t read_header_opcode(CmdTransport* t, std::uint32_t* size) {
    return osCltTrnCmdPrv_ReadParseHeaderOpcode(t, size);
}
inline std::int32_t read_header_opcode(DataTransport* t, std::uint32_t* size) {
    return osCltTrnDataPrv_ReadParseHeaderOpcode(t, size);
}
inline OSCLTTRNPRV_StateMachineActionType state_machine(CmdTransport* t, std::int32_t s, std::int32_t section) {
    return osCltTrnCmdPrv_StateMachine(t, s, section);
}
inline OSCLTTRNPRV_StateMachineActionType state_machine(DataTransport* t, std::int32_t s, std::int32_t section) {
    return osCltTrnDataPrv_StateMachine(t, s, section);
}
inline void map_status(CmdTransport* t, OSCLTTRNPRV_eFrameProcess token, std::int32_t* s, std::uint32_t* id) {
    osCltTrnCmdPrv_LogErrorAndCalcReturnStatus(t, token, s, id);
}
inline void map_status(DataTransport* t, OSCLTTRNPRV_eFrameProcess token, std::int32_t* s, std::uint32_t* id) {
    osCltTrnDataPrv_LogErrorAndCalcReturnStatus(t, token, s, id);
}
inline std::int32_t disconnect_handling(CmdTransport* t, std::int32_t s, const char* fn, std::int32_t line) {
    return osCltTrnCmdPrv_StateMachineDisconnectHandling(&t->LogContext, t, s, fn, line);
}
inline std::int32_t disconnect_handling(DataTransport* t, std::int32_t s, const char* fn, std::int32_t line) {
    return osCltTrnDataPrv_StateMachineDisconnectHandling(&t->LogContext, t, s, fn, line);
}

inline std::int32_t cleanup(CmdTransport* t) { return osCltTrnCmdPrv_CleanupClientTransportContext(t); }
inline std::int32_t cleanup(DataTransport* t) { return osCltTrnDataPrv_CleanupClientTransportContext(t); }
// The whole context at EXTENDED_DEBUG (secrets masked by the dumpers).
inline void log_context(const OSCLTTBL_sLogContextType* ctx, const CmdTransport* t) {
    OSCLT_LOG_ED(ctx, rDbgPrv_LogClientTransportCmdContextType, t);
}
inline void log_context(const OSCLTTBL_sLogContextType* ctx, const DataTransport* t) {
    OSCLT_LOG_ED(ctx, rDbgPrv_LogClientTransportDataContextType, t);
}

// Frame buffers may hold credentials: they are wiped before they are freed.
// Zeroed; a data transport's frame buffer takes only the pages its frames reach.
inline std::uint8_t* alloc_frame_buffer(std::uint32_t bufferSize) {
    return osclt_mem::allocate_zeroed(std::size_t{bufferSize} + OSCLTPRV_BODY_COMPRESSION_OVERHEAD_ALLOWANCE);
}
inline void free_frame_buffer(OSCMN_sBufferType& b) {
    if (b.pBufferLocation != nullptr) {
        OPENSSL_cleanse(b.pBufferLocation, std::size_t{b.BufferSize} + OSCLTPRV_BODY_COMPRESSION_OVERHEAD_ALLOWANCE);
        std::free(b.pBufferLocation);
    }
    b.pBufferLocation = nullptr;
    b.BufferSize = 0;
}

// Sends the framed request (and a payload) with the port's statistics context.
template <class Ctx>
std::int32_t send_frame(Ctx* t, std::uint32_t frameSize) {
    const std::int64_t sent =
        osCltTcp_Send(&t->LogContext, t->pInterfaceHandle, t->SocketFD, t->FrameBuffer.pBufferLocation, frameSize,
                      OSCLT_THROTTLE_OFF, stats_of(t), &t->TransportStatistics);
    return sent < 0 ? EOSCLT_MOD_TRANSPORT_TCP_SEND_FAILURE : 0;
}

// Reads the reply up to its opcode: 0 with the reply's frame size, or -9214 (the state
// machine dropped the reply), -9210 (a reader failure it let pass) or -9330 (a reply to
// another opcode).
template <class Ctx>
std::int32_t read_reply_opcode(Ctx* t, std::uint8_t opcode, const char* src, std::uint32_t* replySize) {
    const std::int32_t callStatus = read_header_opcode(t, replySize);
    if (state_machine(t, callStatus, HEADER_OPCODE_SECTION) == DISCONNECT) return EOSCLT_MOD_TRANSPORT_HEADER_DISCONNECT;
    if (callStatus < 0 || callStatus > 255) {
        osCltTbl_Log(&t->LogContext, OSCLT_LOG_LEVEL_ERROR, src, __func__, __LINE__, "opCode out of range, %d", callStatus);
        return EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR;
    }
    return callStatus == opcode ? 0 : EOSCLT_MOD_TRANSPORT_OPERATION_CODE_FAILURE;
}

// Fails a data-port exchange whose reply came in whole but whose check, left to the
// caller, found readerStatus (a reader's code): the state machine, the status mapping
// and the disconnect handling run as they would have inside the exchange, except that
// the exchange id moved on with the reply already.
std::int32_t fail_received(DataTransport* t, const char* operation, std::int32_t readerStatus);

inline osclt_codec::Cursor write_cursor(std::uint8_t* base, std::uint32_t bound, std::uint32_t at) {
    return osclt_codec::Cursor{base, base + at, bound, true};
}
inline osclt_codec::Cursor read_cursor(std::uint8_t* base, std::uint32_t frameSize, std::uint32_t at) {
    return osclt_codec::Cursor{base, base + at, frameSize, false};
}

}  // namespace osclt_transport

#define TRN_LOG_ERROR(ctx, src, ...) osCltTbl_Log((ctx), OSCLT_LOG_LEVEL_ERROR, (src), __func__, __LINE__, __VA_ARGS__)
#define TRN_LOG_AT(ctx, level, src, ...)                                              \
    do {                                                                              \
        if (OSCLT_CHECK_WILL_LOG((ctx), (level)))                                     \
            osCltTbl_Log((ctx), (level), (src), __func__, __LINE__, __VA_ARGS__);     \
    } while (0)
#define TRN_ENTERING(ctx, level, src, name) \
    TRN_LOG_AT(ctx, level, src, "------------------------------ Entering %s -----------------------------", name)
#define TRN_LEAVING(ctx, level, src, name) \
    TRN_LOG_AT(ctx, level, src, "------------------------------ Leaving %s -----------------------------", name)
