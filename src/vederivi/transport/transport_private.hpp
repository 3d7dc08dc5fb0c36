// Inside of the transport sessions: the context helpers, the reply reader, the state
// machine with its status mapping and disconnect handling, login, logout and the open's
// server-properties exchange, and the request exchange every operation runs.
#pragma once

#include <cstdint>

#include "vederivi/osclt_protocol.h"
#include "vederivi/osclt_transport.h"

using CmdTransport = OSCLTTRN_sClientTransportCmdContextType;
using DataTransport = OSCLTTRN_sClientTransportDataContextType;

enum OSCLTTRNPRV_StateMachineActionType : std::int32_t {
    CONTINUE = 0,
    DISCONNECT = 1,
    IGNORED = 2,
};

constexpr std::int32_t HEADER_OPCODE_SECTION = 1;
constexpr std::int32_t BODY_SECTION = 2;

enum OSCLTTRNPRV_eFrameProcess : std::int32_t {
    OS_UNFRAMING = 0,
    OS_FRAMING = 1,
};

constexpr std::uint8_t RPC_ReservedFirst = 0;
constexpr std::uint8_t RPC_CommandLogin = 1;
constexpr std::uint8_t RPC_CommandLogout = 3;
constexpr std::uint8_t RPC_CancelDestinationObjectCopyJob = 49;
constexpr std::uint8_t RPC_RemoveObjectStoreClientPermission = 63;
constexpr std::uint8_t RPC_TeamedModeSession = 66;
constexpr std::uint8_t RPC_ReservedLast = 67;
constexpr std::uint8_t RPD_ReservedFirst = 0;
constexpr std::uint8_t RPD_DataLogin = 1;
constexpr std::uint8_t RPD_DataLogout = 3;
constexpr std::uint8_t RPD_ObjectReadBytes = 47;
constexpr std::uint8_t RPD_FinishObjectCopyJob = 53;
constexpr std::uint8_t RPD_ObjectCloseParent = 60;
constexpr std::uint8_t RPD_TeamedObjectGetExtentRegions = 68;
constexpr std::uint8_t RPD_TeamedObjectSkipParentExtentBytes = 76;
constexpr std::uint8_t RPD_ObjectVerifyExtent = 78;
constexpr std::uint8_t RPD_ReservedLast = 79;

constexpr std::uint32_t OSCLTTRN_DEFAULT_PROTOCOL_CMD_FRAMEBUFFER_SIZE = 20000;
constexpr std::uint32_t OSCLTTRN_FRAMEBUFFER_EXTENSION = 10000;
constexpr std::uint32_t OSCLTTRN_DATA_FRAME_SIZE_LIMIT = OSCLTTRN_MAX_PROTOCOL_DATA_FRAMEBUFFER_SIZE + 6112;
constexpr std::uint32_t OSCMNI_MIN_SECURE_SESSION_HASH_ITERATIONS = 10000;

// Context set-up and release.
std::int32_t osCltTrnCmdPrv_InitialiseClientTransportContext(const OSCLTTBL_sLogContextType* pLogContext,
                                                             const OSCMN_sAddressPortType* pServerAddress,
                                                             const OSCLT_sSessionOptionsType* pSessionOptions,
                                                             CmdTransport* pTransportCmdContext);
std::int32_t osCltTrnDataPrv_InitialiseClientTransportContext(const OSCLTTBL_sLogContextType* pLogContext,
                                                              const OSCMN_sAddressPortType* pServerAddress,
                                                              const OSCLT_sSessionOptionsType* pSessionOptions,
                                                              OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                                                              DataTransport* pTransportDataContext);
std::int32_t osCltTrnCmdPrv_CleanupClientTransportContext(CmdTransport* pTransportCmdContext);
std::int32_t osCltTrnDataPrv_CleanupClientTransportContext(DataTransport* pTransportDataContext);

// Reply reader: the reply's opcode, or a negative code.
std::int32_t osCltTrnCmdPrv_ReadParseHeaderOpcode(CmdTransport* pTransportCmdContext,
                                                  std::uint32_t* returnedFrameHeaderBodySize);
std::int32_t osCltTrnDataPrv_ReadParseHeaderOpcode(DataTransport* pTransportDataContext,
                                                   std::uint32_t* returnedFrameHeaderBodySize);

OSCLTTRNPRV_StateMachineActionType osCltTrnCmdPrv_StateMachine(CmdTransport* pTransportCmdContext,
                                                               std::int32_t opStatus, std::int32_t section);
OSCLTTRNPRV_StateMachineActionType osCltTrnDataPrv_StateMachine(DataTransport* pTransportDataContext,
                                                                std::int32_t opStatus, std::int32_t section);

void osCltTrnCmdPrv_LogErrorAndCalcReturnStatus(CmdTransport* pTransportCmdContext, OSCLTTRNPRV_eFrameProcess token,
                                                std::int32_t* returnStatus, std::uint32_t* exchangeID);
void osCltTrnDataPrv_LogErrorAndCalcReturnStatus(DataTransport* pTransportDataContext,
                                                 OSCLTTRNPRV_eFrameProcess token, std::int32_t* returnStatus,
                                                 std::uint32_t* exchangeID);

std::int32_t osCltTrnCmdPrv_StateMachineDisconnectHandling(const OSCLTTBL_sLogContextType* pLogContext,
                                                           CmdTransport* pTransportCmdContext, std::int32_t opStatus,
                                                           const char* function, std::int32_t line);
std::int32_t osCltTrnDataPrv_StateMachineDisconnectHandling(const OSCLTTBL_sLogContextType* pLogContext,
                                                            DataTransport* pTransportDataContext,
                                                            std::int32_t opStatus, const char* function,
                                                            std::int32_t line);

// Login, logout and the open's server-properties exchange.
std::int32_t osCltTrnCmdPrv_ServerLogin(CmdTransport* pTransportCmdContext);
std::int32_t osCltTrnDataPrv_ServerLogin(DataTransport* pTransportDataContext);
std::int32_t osCltTrnCmdPrv_ServerLogout(CmdTransport* pTransportCmdContext);
std::int32_t osCltTrnDataPrv_ServerLogout(DataTransport* pTransportDataContext);
std::int32_t osCltTrnCmdPrv_GetServerProperties(CmdTransport* pTransportCmdContext,
                                                const OSCMNI_sCredentialsSecureModeType* pClientCredentialsSecureMode,
                                                const OSCMN_sStringType* pSoftwareVersion,
                                                OSCMN_sServerPropertiesType* pServerProperties);
std::int32_t osCltTrnDataPrv_GetServerProperties(DataTransport* pTransportDataContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pClientCredentialsSecureMode,
                                                 const OSCMN_sStringType* pSoftwareVersion,
                                                 OSCMN_sServerPropertiesType* pServerProperties);

// Socket of the most recently opened transport of each port (tests only).
std::int32_t getWhiteboxCmdSocket();
std::int32_t getWhiteboxDataSocket();
void resetWhiteboxCmdSocket();
void resetWhiteboxDataSocket();
void osclt_transport_record_socket(bool data, std::int32_t socketFD);

// The hooks text a server-properties request carries for the session's test hooks.
void osclt_transport_hooks_string(const std::uint64_t (&hooks)[OSCLT_NUM_HOOKS], OSCMN_sStringType* pOut);
// Size of the server-properties record at a negotiated version.
std::uint32_t osclt_transport_server_properties_size(std::uint8_t version);
// Size of the credentials record that starts every request body at a version.
std::uint32_t osclt_transport_credentials_size(std::uint8_t version);

// ---------------------------------------------------------------------------
// The request exchange. An operation is one row (its constants) and one body (its
// request fields, the reset of its outputs and its reply fields); the engine does the
// rest: argument and version tests, frame buffer, state, credentials, framing, sending,
// reading, status, closing test, status mapping and disconnect handling.
// ---------------------------------------------------------------------------
namespace osclt_transport {

struct OpRow {
    const char* name;              // function name for the log lines
    std::uint8_t opcode;
    std::uint8_t firstVersion;     // version gate (0: none)
    std::uint32_t cmdBufferSize;   // command port: 0 for the default 20000
    std::int32_t apiSlot;          // data port: call-counter slot (-1: none)
};

// How far an exchange departs from the common one (the open's and the public data
// server-properties exchanges).
struct ExchangeRules {
    bool anyStateButPendingLogin = false;  // else LOGIN_AND_GET_COMPLETE is required
    std::int32_t offlineStatus = OSCLT_ERR_SERVER_OFFLINE;
    bool disconnectHandling = true;
    bool openMapping = false;           // the command open's own result mapping
    bool useCallerBuffer = false;       // command port: the buffer is already set
    bool neverDisableChecksums = false;
    bool logEntry = true;
    // Level of the entering and leaving lines and of the credentials dump; a few data
    // operations (jobs, seeks, teamed mode) log them at INFO.
    OSCLT_eLogLevelType entryLevel = OSCLT_LOG_LEVEL_DEBUG;
    bool credentialsLabel = false;  // "pClientCredentials:" before the credentials dump
};

// The rules of a data operation that logs its entry at INFO.
inline ExchangeRules info_entry(bool credentialsLabel = false) {
    ExchangeRules rules;
    rules.entryLevel = OSCLT_LOG_LEVEL_INFO;
    rules.credentialsLabel = credentialsLabel;
    return rules;
}

struct OpBody {
    virtual ~OpBody() = default;
    // Pointer arguments the operation needs; false gives -1000.
    virtual bool arguments_present() const { return true; }
    virtual void log_arguments(const OSCLTTBL_sLogContextType*) const {}
    virtual std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                                       osclt_codec::Cursor& cur) = 0;
    // Data port: a payload sent from the caller's memory after the frame (nullptr: none),
    // with the size of the memory that holds it (room for compressing it in place).
    virtual OSCMN_sBufferType* request_payload(std::uint32_t* containingSize) {
        *containingSize = 0;
        return nullptr;
    }
    virtual std::uint8_t payload_id() const { return 0; }
    // Data port: the caller's buffer lent to the reply reader for a reply payload.
    virtual const OSCMN_sBufferType* reply_payload() const { return nullptr; }
    virtual void reset_outputs() {}
    virtual std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                                    osclt_codec::Cursor& cur) = 0;
    virtual void log_outputs(const OSCLTTBL_sLogContextType*) const {}
};

// A counted string of 256 bytes after its validation (-9700 when it is malformed).
std::int32_t put_string(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint32_t size,
                        const char* text);

std::int32_t run_exchange(CmdTransport* t, const OpRow& row, const ExchangeRules& rules,
                          const OSCMNI_sCredentialsSecureModeType* creds, OpBody& body);
std::int32_t run_exchange(DataTransport* t, const OpRow& row, const ExchangeRules& rules,
                          const OSCMNI_sCredentialsSecureModeType* creds, OpBody& body);

// The server-properties request and reply, shared by the open and the public calls.
class ServerPropertiesBody : public OpBody {
  public:
    ServerPropertiesBody(const OSCMN_sStringType* softwareVersion, const OSCMN_sAddressPortType* serverAddress,
                         const OSCLT_sSessionOptionsType* options, std::uint64_t connectionBitMask,
                         OSCMN_sServerPropertiesType* out, bool logBitMask)
        : softwareVersion_(softwareVersion), serverAddress_(serverAddress), options_(options),
          connectionBitMask_(connectionBitMask), out_(out), logBitMask_(logBitMask) {}
    bool arguments_present() const override { return softwareVersion_ != nullptr && out_ != nullptr; }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override;
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override;
    void reset_outputs() override;
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override;
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override;

  private:
    const OSCMN_sStringType* softwareVersion_;
    const OSCMN_sAddressPortType* serverAddress_;
    const OSCLT_sSessionOptionsType* options_;
    std::uint64_t connectionBitMask_;
    OSCMN_sServerPropertiesType* out_;
    bool logBitMask_;
};

}  // namespace osclt_transport
