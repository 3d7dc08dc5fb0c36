// The request exchange every operation runs, and the server-properties operation on it.
#include "transport_core.hpp"
#include "vederivi/osclt_protocol_records.h"

using namespace osclt_transport;

namespace {

constexpr std::uint32_t kBodyStart = OSCLTTRN_FRAME_HEADER_LENGTH;

void log_credentials(const OSCLTTBL_sLogContextType* ctx, const char* src, const ExchangeRules& rules,
                     const OSCMNI_sCredentialsSecureModeType* creds) {
    if (rules.credentialsLabel) TRN_LOG_AT(ctx, rules.entryLevel, src, "pClientCredentials:");
    LOG_LEVEL_CHECK(ctx, rules.entryLevel, rDbgPrv_LogCredentialsSecureModeType, creds);
}

// The open's own mapping on the command port: fewer codes pass unchanged.
void open_mapping(const OSCLTTBL_sLogContextType* ctx, const char* src, OSCLTTRNPRV_eFrameProcess token,
                  std::int32_t* status) {
    // Codes in the kept set reach the caller unchanged. Any other failure is reduced to the phase
    // it happened in: an internal error while the request was being built or sent, an invalid
    // frame once the reply was awaited.
    const std::int32_t s = *status;
    if (s == 0) return;
    TRN_LOG_ERROR(ctx, src, "returnStatus=%d", s);
    const bool kept = s == OSCLT_ERR_INTERNAL_ERROR_ON_SERVER || s == OSCLT_ERR_INVALID_CREDENTIALS ||
                      (s <= EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR && s >= EOSCLT_MOD_TRANSPORT_HEADER_DISCONNECT);
    if (!kept) *status = token == OS_FRAMING ? EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR : EOSCLT_MOD_TRANSPORT_INVALID_FRAME;
}

// Runs one operation from request to reply. The row and rules hold its fixed properties, and the
// body supplies the parts that differ. Body calls come in this order: arguments_present,
// log_arguments, reply_payload, write_request, request_payload, payload_id, reset_outputs,
// read_reply, log_outputs. The two payload calls are for the data port, and log_arguments depends
// on the rules. The loop runs once; a break jumps to the shared tail, which stops the timer, maps
// the status and frees the buffer.
template <class Ctx>
std::int32_t exchange(Ctx* t, const OpRow& row, const ExchangeRules& rules, const OSCMNI_sCredentialsSecureModeType* creds,
                      OpBody& body) {
    constexpr bool kData = Port<Ctx>::kData;
    if (t == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const char* src = Port<Ctx>::kPublicSrc;
    const OSCLTTBL_sLogContextType* ctx = &t->LogContext;
    OSCLTTIM_sTimeSpanType callTimer{};
    // A row with slot -1 is not counted, and the range test keeps the slot inside the API arrays.
    // The count rises before the other checks, so refused calls are included. The timer stops
    // before status mapping and disconnect handling, whose time is left out.
    const bool counted = kData && row.apiSlot >= 0 && row.apiSlot < static_cast<std::int32_t>(OSCLTTRN_API_MAXIMUM);
    if constexpr (kData) {
        if (counted) {
            t->APICallCount[row.apiSlot] += 1;
            osCltTim_StartTimer(&callTimer);
        }
    }
    std::int32_t status = 0;
    std::uint32_t exchangeID = 0;
    OSCLTTRNPRV_eFrameProcess token = OS_FRAMING;
    // When the buffer is allocated per request, the record is cleared first, so that a break
    // before the allocation leaves free_frame_buffer an empty record and not a stale pointer.
    const bool ownBuffer = !kData && !rules.useCallerBuffer;
    if (ownBuffer) t->FrameBuffer = OSCMN_sBufferType{};
    bool entered = false;

    do {
        // This has to come before the logging, because log_arguments and the later body calls
        // dereference the caller's pointers without testing them again.
        if (creds == nullptr || !body.arguments_present()) {
            status = OSCLT_ERR_INTERNAL_ERROR;
            break;
        }
        if (rules.logEntry) {
            entered = true;
            TRN_ENTERING(ctx, rules.entryLevel, src, row.name);
            log_context(ctx, t);
            log_credentials(ctx, src, rules, creds);
            body.log_arguments(ctx);
        }
        // Just the low byte of the stored version counts: 0x0107 is handled as 7. With
        // firstVersion 9 that request is refused before anything is sent, while a firstVersion of
        // 0 sets no minimum.
        const std::uint8_t version = static_cast<std::uint8_t>(t->ProtocolVersion & 0xFF);
        if (row.firstVersion != 0 && version < row.firstVersion) {
            status = OSCLT_ERR_OPERATION_NOT_SUPPORTED;
            break;
        }
        if (ownBuffer) {
            const std::uint32_t size = row.cmdBufferSize != 0 ? row.cmdBufferSize : OSCLTTRN_DEFAULT_PROTOCOL_CMD_FRAMEBUFFER_SIZE;
            t->FrameBuffer.pBufferLocation = alloc_frame_buffer(size);
            if (t->FrameBuffer.pBufferLocation == nullptr) {
                TRN_LOG_ERROR(ctx, src, "Unable to allocate memory for client command transport context buffer.");
                status = OSCLT_CLTERR_MALLOC_FAILURE;
                break;
            }
            t->FrameBuffer.BufferSize = size;
        }
        exchangeID = static_cast<std::uint32_t>(t->ExchangeId);
        const bool badState = rules.anyStateButPendingLogin ? t->State == PENDING_LOGIN : t->State != LOGIN_AND_GET_COMPLETE;
        if (badState) {
            TRN_LOG_ERROR(ctx, src, "Client transport state machine is in invalid state : %d.", static_cast<int>(t->State));
            status = EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR;
            break;
        }
        if (t->SocketFD == -1) {
            TRN_LOG_ERROR(ctx, src, "Server is offline.");
            status = rules.offlineStatus;
            break;
        }

        if constexpr (kData) {
            // Lends the caller's memory to the context, so that payload bytes can be received
            // directly into it. This copies the pointer and size, not the bytes. The tail clears
            // the record again, so the context does not keep a pointer into caller memory after
            // the call.
            if (const OSCMN_sBufferType* lent = body.reply_payload()) t->ResponsePayloadBuffer = *lent;
        }
        std::uint8_t* base = t->FrameBuffer.pBufferLocation;
        const std::uint32_t bound = frame_bound(t);
        // The body is written first, behind the space reserved for the header. The header is
        // framed last because it needs the final body size.
        osclt_codec::Cursor cur = write_cursor(base, bound, kBodyStart);
        const std::uint32_t credSize = osclt_transport_credentials_size(version);
        status = osclt_codec::put_uint(ctx, cur, row.opcode, 1);
        if (status == 0) status = osclt_codec::put_uint(ctx, cur, OS_PROTOCOL_REQUEST, 1);
        if (status == 0) status = osclt_codec::put_uint(ctx, cur, credSize, 4);
        if (status == 0)
            status = osCltTrnPrv_FrameOSClientCredentialsSecureModeRecord(ctx, version, bound, base, &cur.pos, credSize,
                                                                          creds);
        if (status == 0) status = body.write_request(ctx, version, cur);
        if (status != 0) break;

        // Passed to osCltTrnPrv_FrameHeader by address. send_frame must use the value as it stands
        // after that call, not cur.used().
        std::uint32_t frameSize = cur.used();
        const bool option = t->pSessionOptions != nullptr && t->pSessionOptions->PayloadChecksumsDisabled;
        // The session option takes effect on the data port at any version, but on the command port
        // from version 8. At version 7 with the option set, a data request drops payload checksums
        // and a command request keeps them. neverDisableChecksums overrides the option on both.
        const bool checksumsOff = !rules.neverDisableChecksums && option && (kData || version >= 8);
        const std::uint32_t threads = t->pSessionOptions != nullptr ? t->pSessionOptions->ThreadCount : 1;
        std::uint32_t containing = 0;
        OSCMN_sBufferType* payload = kData ? body.request_payload(&containing) : nullptr;
        // A separate variable, because the header call may change it. The send below must use this
        // value and not payload->BufferSize. It is 0 without a payload, which also keeps that send
        // from dereferencing null.
        std::uint32_t payloadSize = payload != nullptr ? payload->BufferSize : 0;
        if (osCltTrnPrv_FrameHeader(ctx, version, threads, bound, base, &frameSize,
                                    payload != nullptr ? payload->pBufferLocation : nullptr,
                                    payload != nullptr ? &payloadSize : nullptr, containing, exchangeID,
                                    body.payload_id(), static_cast<std::uint8_t>(t->ProtocolType & 0xFF), checksumsOff,
                                    t->BodyAndPayloadCompressionEnabled, &t->TransportStatistics) < 0) {
            status = EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR;
            break;
        }
        if (send_frame(t, frameSize) != 0 ||
            (payloadSize > 0 &&
             osCltTcp_Send(ctx, t->pInterfaceHandle, t->SocketFD, payload->pBufferLocation, payloadSize,
                           OSCLT_THROTTLE_OFF, stats_of(t), &t->TransportStatistics) < 0)) {
            status = EOSCLT_MOD_TRANSPORT_TCP_SEND_FAILURE;
            break;
        }
        // Outputs are cleared after sending, so a request that fails earlier leaves the caller's
        // values alone. This cannot move up either: ReadBytesBody takes the count to request from
        // payload_->BufferSize, which its reset_outputs sets to 0.
        body.reset_outputs();
        token = OS_UNFRAMING;
        std::uint32_t replySize = 0;
        if ((status = read_reply_opcode(t, row.opcode, src, &replySize)) != 0) break;
        osclt_codec::Cursor in = read_cursor(base, replySize, OSCLTTRN_FRAME_MAIN_BODY_OFFSET);
        std::uint64_t wireStatus = 0;
        status = osclt_codec::get_uint(ctx, in, 2, &wireStatus);
        if (status != 0) break;
        status = osCltTrnPrv_TranslateProtocolStatusToLocalWithLogging(ctx, static_cast<std::uint16_t>(wireStatus));
        if (status != 0) break;
        status = body.read_reply(ctx, version, in);
        if (status != 0) break;
        // The body must consume the reply exactly. If it leaves four bytes unread, used() is
        // replySize - 4 and the call fails. By then read_reply has already filled the outputs, so
        // callers must go by the status and not by the values.
        if (in.used() != replySize) {
            TRN_LOG_ERROR(ctx, src, "CHECK_UNFRAMED_BYTES_VS_FRAME_SIZE frameSize=%u, unframedBytes=%u", replySize,
                          in.used());
            status = EOSCLT_MOD_TRANSPORT_UNFRAMED_BYTES_NOT_EQUAL_TO_FRAME_SIZE;
            break;
        }
        body.log_outputs(ctx);
    } while (false);

    if (status != 0) OSCLT_LOG_GOTO(ctx, src, status);
    if constexpr (kData) {
        t->ResponsePayloadBuffer = OSCMN_sBufferType{};
        if (counted) {
            osCltTim_StopTimer(&callTimer);
            t->APICallDuration[row.apiSlot] += osCltTim_GetElapsedTimeInMicroseconds(&callTimer);
        }
    }
    if (rules.openMapping) {
        open_mapping(ctx, src, token, &status);
        // The number is used up once the request has gone out, even if the reply then fails: 41
        // becomes 42. A failure before or during sending leaves it at 41 for the next attempt.
        if (token == OS_UNFRAMING) t->ExchangeId = static_cast<std::int32_t>(exchangeID + 1);
    } else {
        map_status(t, token, &status, &exchangeID);
    }
    if (rules.disconnectHandling) status = disconnect_handling(t, status, row.name, __LINE__);
    if (ownBuffer) free_frame_buffer(t->FrameBuffer);
    if (entered) TRN_LEAVING(ctx, rules.entryLevel, src, row.name);
    return status;
}

}  // namespace

namespace osclt_transport {

// Writes a 4-byte size and then the whole array of OSCMN_MAX_STRING_SIZE bytes, however short the
// text is. text must therefore point to an array of that full length, not to a plain short
// literal. Whatever the validator returns, a failure is reported as the one string failure code.
std::int32_t put_string(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint32_t size,
                        const char* text) {
    if (osCltVal_ValidateString(ctx, text, size, OSCMN_MAX_STRING_SIZE) != 0) {
        TRN_LOG_ERROR(ctx, Port<CmdTransport>::kPublicSrc,
                      "String validation failure [%s], EOSCLT_MOD_TRANSPORT_OBJECT_STORE_STRING_FAILURE", text);
        return EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORE_STRING_FAILURE;
    }
    std::int32_t rc = osclt_codec::put_uint(ctx, cur, size, 4);
    if (rc == 0) rc = osclt_codec::put_bytes(ctx, cur, text, OSCMN_MAX_STRING_SIZE);
    return rc;
}

// Ends a data port operation whose reply could not be read. It repeats the tail of exchange in the
// same order: log the status, map it as an unframing failure, then apply disconnect handling. The
// state machine is asked first, because its DISCONNECT verdict replaces the reader's status.
std::int32_t fail_received(DataTransport* t, const char* operation, std::int32_t readerStatus) {
    std::int32_t status = readerStatus;
    if (state_machine(t, readerStatus, HEADER_OPCODE_SECTION) == DISCONNECT) status = EOSCLT_MOD_TRANSPORT_HEADER_DISCONNECT;
    OSCLT_LOG_GOTO(&t->LogContext, Port<DataTransport>::kPublicSrc, status);
    map_status(t, OS_UNFRAMING, &status, nullptr);
    return disconnect_handling(t, status, operation, __LINE__);
}

// The template is local to this file, so these two overloads are how code elsewhere reaches it,
// one for each context type.
std::int32_t run_exchange(CmdTransport* t, const OpRow& row, const ExchangeRules& rules,
                          const OSCMNI_sCredentialsSecureModeType* creds, OpBody& body) {
    return exchange(t, row, rules, creds, body);
}
std::int32_t run_exchange(DataTransport* t, const OpRow& row, const ExchangeRules& rules,
                          const OSCMNI_sCredentialsSecureModeType* creds, OpBody& body) {
    return exchange(t, row, rules, creds, body);
}

// The layout grows with the version. Version 5 sends the software version and the hooks; 6 to 8
// add the address and a 2-byte port; 9 and above also add the 8-byte mask. New fields belong at
// the end behind their own version test, or older layouts shift.
std::int32_t ServerPropertiesBody::write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                                                 osclt_codec::Cursor& cur) {
    std::int32_t rc = put_string(ctx, cur, softwareVersion_->StringSize, softwareVersion_->String);
    OSCMN_sStringType hooks{};
    // Without options the hooks string stays empty but is still written, so that the fields after
    // it keep their places.
    if (options_ != nullptr) osclt_transport_hooks_string(options_->Hooks, &hooks);
    if (rc == 0) rc = put_string(ctx, cur, hooks.StringSize, hooks.String);
    if (rc == 0 && version >= 6)
        rc = put_string(ctx, cur, serverAddress_->Address.StringSize, serverAddress_->Address.String);
    if (rc == 0 && version >= 6) rc = osclt_codec::put_uint(ctx, cur, serverAddress_->PortNumber, 2);
    if (rc == 0 && version >= 9) rc = osclt_codec::put_uint(ctx, cur, connectionBitMask_, 8);
    return rc;
}

void ServerPropertiesBody::reset_outputs() { *out_ = OSCMN_sServerPropertiesType{}; }

std::int32_t ServerPropertiesBody::read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                                              osclt_codec::Cursor& cur) {
    std::uint64_t size = 0;
    std::int32_t rc = osclt_codec::get_uint(ctx, cur, 4, &size);
    if (rc != 0) return rc;
    const std::uint32_t expected = osclt_transport_server_properties_size(version);
    // The size must match the version's record exactly; a larger record is refused as well. The
    // check comes before the record reader, which is then given the expected size and moves
    // cur.pos, on which exchange bases its count of bytes read.
    if (size != expected) {
        TRN_LOG_ERROR(ctx, Port<CmdTransport>::kPublicSrc,
                      "CHECK_OS_SERVER_PROPERTIES_RECORD_SIZE, OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE=%u, number=%u",
                      expected, static_cast<unsigned>(size));
        return EOSCLT_MOD_TRANSPORT_OS_SERVER_PROPERTIES_RECORD_SIZE_FAILURE;
    }
    return osCltTrnPrv_UnframeOSServerPropertiesRecord(ctx, version, cur.base, &cur.pos, expected, cur.limit, out_);
}

void ServerPropertiesBody::log_arguments(const OSCLTTBL_sLogContextType* ctx) const {
    LOG_STRING_TYPE_DEBUG(ctx, softwareVersion_);
    if (logBitMask_)
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, Port<CmdTransport>::kPublicSrc, "ConnectionBitMask: %lx",
                   static_cast<unsigned long>(connectionBitMask_));
}

void ServerPropertiesBody::log_outputs(const OSCLTTBL_sLogContextType* ctx) const {
    LOG_SERVER_PROPERTIES_TYPE_DEBUG(ctx, out_);
}

}  // namespace osclt_transport

std::int32_t osCltTrnCmd_GetServerProperties(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                             const OSCMN_sStringType* pSoftwareVersion, std::uint64_t connectionBitMask,
                                             OSCMN_sServerPropertiesType* pServerProperties) {
    // Needed although exchange tests for null too: the body is built from the context's fields
    // before exchange is reached.
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnCmd_GetServerProperties", RPC_GetServerProperties, 0, 0, -1};
    ServerPropertiesBody body(pSoftwareVersion, &pContext->ServerAddress, pContext->pSessionOptions, connectionBitMask,
                              pServerProperties, true);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnData_GetServerProperties(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                              const OSCMN_sStringType* pSoftwareVersion,
                                              OSCMN_sServerPropertiesType* pServerProperties) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_GetServerProperties", RPD_GetServerProperties, 0, 0,
                                OSCLTTRN_API_GET_SERVER_PROPERTIES};
    ExchangeRules rules;
    // This call may run before LOGIN_AND_GET_COMPLETE is reached, as long as the state has left
    // PENDING_LOGIN. With disconnect handling off, the mapped status goes straight back to the
    // caller.
    rules.anyStateButPendingLogin = true;
    rules.disconnectHandling = false;
    ServerPropertiesBody body(pSoftwareVersion, &pContext->ServerAddress, pContext->pSessionOptions, 0,
                              pServerProperties, false);
    return run_exchange(pContext, kRow, rules, pCredentials, body);
}
