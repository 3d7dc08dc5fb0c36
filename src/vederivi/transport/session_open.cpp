// Opening a transport: connect, login with version negotiation, the secure-mode hash,
// the server-properties exchange and the cached capabilities.
#include <new>

#include "transport_core.hpp"
#include "vederivi/osclt_protocol_records.h"

using namespace osclt_transport;

namespace {

// Sent to the server in the properties exchange. open_session takes its length as sizeof minus 1,
// so the text can change freely as long as it fits the String array it is copied into.
constexpr char kSoftwareVersion[] = "RHEL_x64_1912.40-3.1.0-479_4.1.3";
constexpr const char* kMask = "******";
// Size of the whole login frame, header included. The body is six one-byte fields plus 64 zero
// bytes, 70 in all, which leaves 32 of the 102 for what comes before it. The value is not derived
// from the cursor, so it has to change together with the fields.
constexpr std::uint32_t kLoginBodyEnd = 102;

// Runs the login exchange: writes the request after the header space, frames and sends it, then
// parses the reply out of the same buffer. The caller must have connected the socket and provided
// a frame buffer, and the state must still be PENDING_LOGIN. On success ProtocolVersion holds the
// agreed version, and from version 11 on secureSessionAncilliaries is filled too. Passing the
// login result to the state machine is left to the caller.
template <class Ctx>
std::int32_t server_login(Ctx* t) {
    const char* src = Port<Ctx>::kSrc;
    const OSCLTTBL_sLogContextType* ctx = &t->LogContext;
    std::int32_t status = 0;
    const std::uint32_t exchangeID = static_cast<std::uint32_t>(t->ExchangeId);
    // Turns true once the request has gone out. From then on the exchange id counts as used, even
    // if the reply is missing or bad.
    bool awaited = false;
    // A single pass: each break leads to the status filter below, so no failure returns directly.
    do {
        if (t->State != PENDING_LOGIN) {
            TRN_LOG_ERROR(ctx, src, "Client transport state machine is in invalid state : %d.", static_cast<int>(t->State));
            status = EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR;
            break;
        }
        if (t->SocketFD == -1) {
            TRN_LOG_ERROR(ctx, src, "Server is offline.");
            status = EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR;
            break;
        }
        std::uint8_t* base = t->FrameBuffer.pBufferLocation;
        const std::uint32_t bound = frame_bound(t);
        const OSCLT_sSessionOptionsType* opts = t->pSessionOptions;
        // Writing starts past the header, because osCltTrnPrv_FrameHeader runs only after the body
        // is in place.
        osclt_codec::Cursor cur = write_cursor(base, bound, OSCLTTRN_FRAME_HEADER_LENGTH);
        // The login carries no real account or password, only zeros in their place. Credentials
        // are first handed over in the server-properties exchange, once the login has been
        // accepted.
        const std::uint8_t zeros[64] = {};
        // The client offers a version range, maximum first, with a zero byte after each bound. The
        // server answers with one version, which is checked against the same two bounds below.
        const std::uint64_t fields[] = {RPC_CommandLogin, OS_PROTOCOL_REQUEST, opts->MaxProtocolVersion, 0,
                                        opts->MinProtocolVersion, 0};
        // The first failed write sticks in status and skips the remaining ones, so a single check
        // after the zeros covers the whole body.
        for (std::uint64_t f : fields)
            if (status == 0) status = osclt_codec::put_uint(ctx, cur, f, 1);
        if (status == 0) status = osclt_codec::put_bytes(ctx, cur, zeros, sizeof zeros);  // account and password
        if (status != 0) {
            OSCLT_LOG_GOTO(ctx, src, status);
            status = EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR;
            break;
        }
        std::uint32_t frameSize = kLoginBodyEnd;
        if (osCltTrnPrv_FrameHeader(ctx, 0, opts->ThreadCount, bound, base, &frameSize, nullptr, nullptr, 0, exchangeID,
                                    0, static_cast<std::uint8_t>(t->ProtocolType & 0xFF), false, false,
                                    &t->TransportStatistics) < 0) {
            status = EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR;
            break;
        }
        if ((status = send_frame(t, frameSize)) != 0) break;
        awaited = true;
        std::uint32_t replySize = 0;
        if ((status = read_reply_opcode(t, RPC_CommandLogin, src, &replySize)) != 0) break;
        // The read limit is the size of the reply, not of the buffer, so bytes left over from the
        // request cannot be read as part of the answer.
        osclt_codec::Cursor in = read_cursor(base, replySize, OSCLTTRN_FRAME_MAIN_BODY_OFFSET);
        std::uint64_t wireStatus = 0, agreed = 0, reserved = 0;
        // The reply body opens with a two-byte status. It is translated to a local code first, and
        // the version fields are read only when that code is 0.
        if ((status = osclt_codec::get_uint(ctx, in, 2, &wireStatus)) != 0) break;
        status = osCltTrnPrv_TranslateProtocolStatusToLocalWithLogging(ctx, static_cast<std::uint16_t>(wireStatus));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, src, "Server login protocol status code : %d, local code : %d.",
                   static_cast<int>(wireStatus), status);
        if (status != 0) {
            TRN_LOG_ERROR(ctx, src, "Failed to login to server. Protocol status code : %d, local code : %d.",
                          static_cast<int>(wireStatus), status);
            break;
        }
        if ((status = osclt_codec::get_uint(ctx, in, 1, &agreed)) != 0) break;
        if ((status = osclt_codec::get_uint(ctx, in, 1, &reserved)) != 0) break;
        if (reserved != 0) {
            TRN_LOG_ERROR(ctx, src, "CHECK_RESERVED number=%u", static_cast<unsigned>(reserved));
            status = EOSCLT_MOD_TRANSPORT_RESERVED_FAILURE;
            break;
        }
        // The reply's layout depends on the agreed version: at 10 it ends after the reserved byte,
        // at 11 a four-byte size and the secure session record follow. The size must equal the
        // client's own constant, so a record of another length is refused rather than partly read.
        if (agreed >= 11) {
            std::uint64_t recordSize = 0;
            if ((status = osclt_codec::get_uint(ctx, in, 4, &recordSize)) != 0) break;
            if (recordSize != OSCLTTRN_SECURE_SESSION_RECORD_SIZE) {
                TRN_LOG_ERROR(ctx, src,
                              "CHECK_OS_SECURE_SESSION_RECORD_SIZE, OSCLTTRN_SECURE_SESSION_RECORD_SIZE=%u, number=%u",
                              OSCLTTRN_SECURE_SESSION_RECORD_SIZE, static_cast<unsigned>(recordSize));
                status = EOSCLT_MOD_TRANSPORT_OS_SECURE_SESSION_RECORD_SIZE_FAILURE;
                break;
            }
            // The record reader moves this same cursor through in.pos. The byte count check that
            // follows depends on that.
            status = osCltTrnPrv_UnframeOSSecureSessionRecord(ctx, static_cast<std::uint8_t>(agreed), base, &in.pos,
                                                              OSCLTTRN_SECURE_SESSION_RECORD_SIZE, replySize,
                                                              &t->secureSessionAncilliaries);
            if (status != 0) {
                TRN_LOG_ERROR(ctx, src, "osCltTrnPrv_UnframeOSSecureSessionRecord failed. returnStatus : %d.", status);
                break;
            }
        }
        // Each byte of the reply must be accounted for. Trailing data fails the login just as a
        // short reply does, so a new reply field has to be read above this point.
        if (in.used() != replySize) {
            TRN_LOG_ERROR(ctx, src, "CHECK_UNFRAMED_BYTES_VS_FRAME_SIZE frameSize=%u, unframedBytes=%u", replySize,
                          in.used());
            status = EOSCLT_MOD_TRANSPORT_UNFRAMED_BYTES_NOT_EQUAL_TO_FRAME_SIZE;
            break;
        }
        // Both bounds are inclusive: with a minimum of 5 and a maximum of 11, a reply of 4 or 12
        // fails. The test comes after parsing, so a malformed reply is reported as such before its
        // version is judged.
        if (agreed < opts->MinProtocolVersion || agreed > opts->MaxProtocolVersion) {
            status = OSCLT_ERR_PROTOCOL_VERSION_NEGOTIATION_FAILURE;
            break;
        }
        // Stored only after all checks have passed, so a failed login leaves the field as it was.
        t->ProtocolVersion = static_cast<std::int32_t>(agreed);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, src, "Negotiated Data Protocol Version %u", static_cast<unsigned>(agreed));
        if constexpr (!Port<Ctx>::kData) LOG_SECURE_SESSION_ANCILLIARIES_TYPE_DEBUG(ctx, &t->secureSessionAncilliaries);
    } while (false);

    if (status != 0) OSCLT_LOG_GOTO(ctx, src, status);
    // Only the listed codes reach the caller unchanged. The others, such as a reserved byte
    // failure or a wrong opcode, are logged with their own value and then become
    // EOSCLT_MOD_TRANSPORT_INVALID_FRAME. A new status that callers should tell apart must be
    // added to this list.
    switch (status) {
        case 0:
        case OSCLT_ERR_INTERNAL_ERROR_ON_SERVER:
        case OSCLT_ERR_PROTOCOL_NOT_SUPPORTED_ON_PORT:
        case OSCLT_ERR_PROTOCOL_VERSION_NEGOTIATION_FAILURE:
        case OSCLT_ERR_MAXIMUM_SESSIONS:
        case OSCLT_ERR_ACCOUNT_DENIED:
        case EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR:
        case EOSCLT_MOD_TRANSPORT_INVALID_FRAME:
        case EOSCLT_MOD_TRANSPORT_TCP_SEND_FAILURE:
        case EOSCLT_MOD_TRANSPORT_TCP_READ_FAILURE:
        case EOSCLT_MOD_TRANSPORT_HEADER_DISCONNECT:
            break;
        default:
            TRN_LOG_ERROR(ctx, src, "returnStatus=%d", status);
            status = EOSCLT_MOD_TRANSPORT_INVALID_FRAME;
    }
    // A failure before or during the send keeps the old id; after a completed send the next
    // exchange gets the following one, for example 8 after 7.
    if (awaited) t->ExchangeId = static_cast<std::int32_t>(exchangeID + 1);
    return status;
}

// Sets up the server-properties exchange and leaves the work to run_exchange, which fills props
// through the body object. The ports differ in opcode, offline status, mapping and checksum rules,
// all chosen here from kData.
template <class Ctx>
std::int32_t open_server_properties(Ctx* t, const OSCMNI_sCredentialsSecureModeType* creds, const OSCMN_sStringType* sv,
                                    OSCMN_sServerPropertiesType* props, const char* name) {
    constexpr bool kData = Port<Ctx>::kData;
    if (t == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OpRow row{name, Port<Ctx>::kGetServerProperties, 0, 0, -1};
    ExchangeRules rules;
    rules.anyStateButPendingLogin = true;
    rules.offlineStatus = kData ? OSCLT_ERR_SERVER_OFFLINE : EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR;
    // Turned off because open_session does this itself: judge_step translates the status and the
    // failure path there closes the socket.
    rules.disconnectHandling = false;
    rules.openMapping = !kData;
    // open_session has a frame buffer in place before the login, and this exchange reuses it.
    rules.useCallerBuffer = true;
    rules.neverDisableChecksums = !kData;
    ServerPropertiesBody body(sv, &t->ServerAddress, t->pSessionOptions, 0, props, false);
    const std::int32_t status = run_exchange(t, row, rules, creds, body);
    if (status == 0) {
        const char* src = Port<Ctx>::kSrc;
        if (t->BodyAndPayloadCompressionEnabled)
            TRN_LOG_AT(&t->LogContext, OSCLT_LOG_LEVEL_INFO, src, "BodyAndPayloadCompressionEnabled on session");
        if (kData && t->pSessionOptions != nullptr && t->pSessionOptions->PayloadChecksumsDisabled)
            TRN_LOG_AT(&t->LogContext, OSCLT_LOG_LEVEL_INFO, src, "PayloadChecksumsDisabled on session");
    }
    return status;
}

// These overloads let open_session call one name for both ports, with the type of the context
// pointer picking the function. The command version takes the statistics argument only to keep the
// signatures alike and ignores it.
std::int32_t initialise(const OSCLTTBL_sLogContextType* log, const OSCMN_sAddressPortType* addr,
                        const OSCLT_sSessionOptionsType* opts, OSCLTSTATS_sClientStatsContextType*, CmdTransport* t) {
    return osCltTrnCmdPrv_InitialiseClientTransportContext(log, addr, opts, t);
}
std::int32_t initialise(const OSCLTTBL_sLogContextType* log, const OSCMN_sAddressPortType* addr,
                        const OSCLT_sSessionOptionsType* opts, OSCLTSTATS_sClientStatsContextType* stats,
                        DataTransport* t) {
    return osCltTrnDataPrv_InitialiseClientTransportContext(log, addr, opts, stats, t);
}
std::int32_t login(CmdTransport* t) { return osCltTrnCmdPrv_ServerLogin(t); }
std::int32_t login(DataTransport* t) { return osCltTrnDataPrv_ServerLogin(t); }
std::int32_t open_properties(CmdTransport* t, const OSCMNI_sCredentialsSecureModeType* c, const OSCMN_sStringType* s,
                             OSCMN_sServerPropertiesType* p) {
    return osCltTrnCmdPrv_GetServerProperties(t, c, s, p);
}
std::int32_t open_properties(DataTransport* t, const OSCMNI_sCredentialsSecureModeType* c, const OSCMN_sStringType* s,
                             OSCMN_sServerPropertiesType* p) {
    return osCltTrnDataPrv_GetServerProperties(t, c, s, p);
}

// What the state machine makes of a login or server-properties status inside the open:
// 0 to go on, else the status the open ends with. Any nonzero status ends the open: a
// refused login must not be followed by credentials, nor a failed properties exchange
// by a session without capabilities.
template <class Ctx>
std::int32_t judge_step(Ctx* t, std::int32_t status) {
    const char* src = Port<Ctx>::kSrc;
    // The state machine is told of the status here, so this must run once per step, on success as
    // well as on failure. An action outside the three named ones ends the open with an internal
    // error even when status is 0.
    switch (state_machine(t, status, BODY_SECTION)) {
        case DISCONNECT: return osCltTrnPrv_TranslateDisconnectOpstatus(&t->LogContext, status);
        case CONTINUE: return status;
        case IGNORED:
            TRN_LOG_ERROR(&t->LogContext, src, "Client transport state machine is in IGNORE state");
            return status;
        default:
            TRN_LOG_ERROR(&t->LogContext, src, "Client transport state machine is in INVALID state");
            return OSCLT_ERR_INTERNAL_ERROR;
    }
}

template <class Ctx>
void log_entry(const OSCLTTBL_sLogContextType* ctx, const OSCMN_sAddressPortType* addr,
               const OSCLT_sCredentialsInternalType* creds, const OSCLT_sSessionOptionsType* opts, const char* name) {
    constexpr OSCLT_eLogLevelType level = Port<Ctx>::kEntryLevel;
    const char* src = Port<Ctx>::kPublicSrc;
    // Returns early so that the three argument dumps cost nothing when the level is off. The level
    // is INFO for a data open and DEBUG for a command open.
    if (!osCltTbl_CheckWillLog(ctx, level)) return;
    TRN_ENTERING(ctx, level, src, name);
    TRN_LOG_AT(ctx, level, src, "pServerAddress:");
    LOG_LEVEL_CHECK(ctx, level, rDbgPrv_LogAddressPortType, addr);
    TRN_LOG_AT(ctx, level, src, "pClientCredentialsInternal:");
    LOG_LEVEL_CHECK(ctx, level, rDbgPrv_LogCredentialsInternalType, creds);
    TRN_LOG_AT(ctx, level, src, "pSessionOptions:");
    LOG_LEVEL_CHECK(ctx, level, rDbgPrv_LogSessionOptionsType, opts);
}

// Opens a session in a fixed order: copy the log context, initialise, connect, log in, hash the
// password if the server offers a key, then exchange properties. On success the caller owns the
// context returned in *pp. On failure after allocation, the context is disconnected, cleaned,
// wiped and deleted here, and *pp is null.
template <class Ctx>
std::int32_t open_session(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sAddressPortType* pServerAddress,
                          const OSCLT_sCredentialsInternalType* pCreds, const OSCLT_sSessionOptionsType* pOptions,
                          OSCLTSTATS_sClientStatsContextType* pStats, Ctx** pp, OSCMN_sAddressPortType* pResolved,
                          const char* name) {
    constexpr bool kData = Port<Ctx>::kData;
    const char* src = Port<Ctx>::kPublicSrc;
    constexpr OSCLT_eLogLevelType level = Port<Ctx>::kEntryLevel;
    // A command open without a log context returns at once and does not touch *pp. A data open
    // goes on to the next check, which sets *pp to null.
    if (pLogContext == nullptr && !kData) return OSCLT_ERR_INTERNAL_ERROR;
    if (pLogContext == nullptr || pServerAddress == nullptr || pCreds == nullptr || pOptions == nullptr ||
        pp == nullptr || pResolved == nullptr) {
        OSCLT_LOG_GOTO(pLogContext, src, OSCLT_ERR_INTERNAL_ERROR);
        if (pp != nullptr) *pp = nullptr;
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    *pp = nullptr;
    // Working copy of the credentials on the stack. It must be wiped on each way out, which is why
    // the allocation failure below cleanses it before returning.
    OSCMNI_sCredentialsSecureModeType local{};
    local.ClientCredentials = pCreds->ClientCredentials;
    auto* t = new (std::nothrow) Ctx{};
    if (t == nullptr) {
        OPENSSL_cleanse(&local, sizeof local);
        TRN_LOG_ERROR(pLogContext, src,
                      kData ? "Unable to allocate memory for data transport context."
                            : "Unable to allocate memory for cmd transport context.");
        OSCLT_LOG_GOTO(pLogContext, src, OSCLT_CLTERR_MALLOC_FAILURE);
        return OSCLT_CLTERR_MALLOC_FAILURE;
    }
    OSCLTTIM_sTimeSpanType openTimer{};
    // The call is counted before the outcome is known, so failed opens count as well. Only a
    // failed allocation goes uncounted, since the counters live in the context.
    if constexpr (kData) {
        t->APICallCount[OSCLTTRN_API_OPEN_DATA_SESSION] += 1;
        osCltTim_StartTimer(&openTimer);
    }
    *pResolved = OSCMN_sAddressPortType{};
    t->pOriginalLogContext = pLogContext;
    std::int32_t status = 0;
    // Tells the failure path whether the context's own log copy is usable and needs cleaning, or
    // whether the caller's must serve instead.
    bool logCopied = false;
    OSCMN_sServerPropertiesType props{};
    do {
        if (osCltTbl_CopyTubeLogContext(&t->LogContext, pLogContext) != 0) {
            TRN_LOG_ERROR(pLogContext, src, "Unable to copy log context.");
            status = OSCLT_ERR_INTERNAL_ERROR;
            break;
        }
        logCopied = true;
        // Points into the context, so the session details set again after the connect also apply
        // to later messages logged through ctx.
        const OSCLTTBL_sLogContextType* ctx = &t->LogContext;
        osCltTrnPrv_SetTubeLogSessionInfo(&t->LogContext, Port<Ctx>::kModule, Port<Ctx>::kBaseText, false, 0, true,
                                          pServerAddress, false, 0);
        log_entry<Ctx>(ctx, pServerAddress, pCreds, pOptions, name);
        OSCMN_sStringType softwareVersion{};
        // The terminating NUL is not counted: the text has 32 characters and sizeof gives 33.
        softwareVersion.StringSize = sizeof kSoftwareVersion - 1;
        std::memcpy(softwareVersion.String, kSoftwareVersion, sizeof kSoftwareVersion - 1);

        status = initialise(ctx, pServerAddress, pOptions, pStats, t);
        if (status != 0) {
            TRN_LOG_ERROR(ctx, src, "Failed to initialise transport context.");
            break;
        }
        // Only the command port gets its buffer here, and it is released again at the end of the
        // open. The data port's login depends on initialise having supplied one.
        if constexpr (!kData) {
            t->FrameBuffer.pBufferLocation = alloc_frame_buffer(OSCLTTRN_DEFAULT_PROTOCOL_CMD_FRAMEBUFFER_SIZE);
            if (t->FrameBuffer.pBufferLocation == nullptr) {
                TRN_LOG_ERROR(ctx, src, "Unable to allocate memory for client command transport context buffer.");
                status = OSCLT_CLTERR_MALLOC_FAILURE;
                break;
            }
            // Set only once the memory exists. frame_bound uses it as the write limit, and
            // free_frame_buffer uses it to work out how many bytes to wipe.
            t->FrameBuffer.BufferSize = OSCLTTRN_DEFAULT_PROTOCOL_CMD_FRAMEBUFFER_SIZE;
        }
        const std::int32_t fd = osCltTcp_Connect(ctx, pServerAddress, t->pSessionOptions, t->pInterfaceHandle, pResolved);
        if (fd < 0) {
            TRN_LOG_ERROR(ctx, src, "Failed to connect to server : %s.", pServerAddress->Address.String);
            // Only -1 is turned into the offline status. Other negative results are already status
            // codes and are passed on as they are.
            status = fd == -1 ? OSCLT_ERR_SERVER_OFFLINE : fd;
            break;
        }
        t->ServerAddress = *pResolved;
        osclt_transport_record_socket(kData, fd);
        osCltTrnPrv_SetTubeLogSessionInfo(&t->LogContext, Port<Ctx>::kModule, Port<Ctx>::kBaseText, true, fd, true,
                                          pServerAddress, false, 0);
        // Must precede the login, which refuses to run while the descriptor is -1. From here on
        // the failure path also knows which socket to close.
        t->SocketFD = fd;

        status = login(t);
        if (status != 0) {
            TRN_LOG_ERROR(ctx, src, "Failed to login to server : %s. Operation Status : %d.", pResolved->Address.String,
                          status);
            status = judge_step(t, status);
            break;
        }
        // Reports the successful login to the state machine. The properties exchange excludes the
        // pending-login state, so this has to come first; the returned action is not used.
        state_machine(t, status, BODY_SECTION);
        // Compression needs both the caller's consent and a high enough version: 4 leaves it off,
        // 5 turns it on. It is decided before the properties exchange, the first one after the
        // login.
        if (!pOptions->BodyPayloadCompressionDisabled && t->ProtocolVersion > 4) {
            t->BodyAndPayloadCompressionEnabled = true;
            TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, src, "BodyAndPayloadCompressionEnabled");
        }
        const OSCMNI_sSecureSessionAncilliariesType& secure = t->secureSessionAncilliaries;
        // A key length of 0 means the server offered no secure mode. The open then goes on with no
        // hashed password in local, and isSecureModeSession is not set.
        if (secure.KeyLength != 0) {
            if (!kData && secure.HashingIterations < OSCMNI_MIN_SECURE_SESSION_HASH_ITERATIONS) {
                TRN_LOG_ERROR(ctx, src,
                              "Invalid Hashing Iteration value in SecureSessionAncilliaries - Min : %u, Actual : %u.",
                              OSCMNI_MIN_SECURE_SESSION_HASH_ITERATIONS, secure.HashingIterations);
                status = OSCLT_ERR_INTERNAL_ERROR;
                break;
            }
            // The hash goes into local first and reaches the context only on success, so a failed
            // hash leaves nothing half made in clientCredentialsSecureMode.
            status = osCltCrypt_HashPasswordStringSecureMode(
                ctx, &secure, pCreds->PasswordClearTextStringSize, pCreds->PasswordClearTextString,
                &local.PasswordSecureModeHashed.StringSize, local.PasswordSecureModeHashed.String);
            if (status != 0) {
                TRN_LOG_ERROR(ctx, src, "Failed to create a Secure Mode hashed password.");
                break;
            }
            t->clientCredentialsSecureMode = local;
            TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, src, "Secure Mode Client Credentials generated.");
            // Logs a fixed mask, so the hash itself stays out of the log.
            TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, src, "ClientCredentialsPasswordSecureModeHashed: %s", kMask);
        } else {
            TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, src, "Server does not support Secure Mode sessions.");
        }

        status = open_properties(t, &local, &softwareVersion, &props);
        if (status != 0)
            TRN_LOG_ERROR(ctx, src, "Failed to get server property for server : %s.", pResolved->Address.String);
        if (secure.KeyLength != 0) t->isSecureModeSession = true;
        // Called for success too, because the state machine must see the outcome of this step
        // before the session is handed out.
        status = judge_step(t, status);
        if (status != 0) break;

        // Capabilities are copied out now because props is wiped as soon as the loop ends.
        t->ServerCapabilities = props.ServerCapabilities;
        t->TransportStatistics.NegotiatedProtocolVersion = static_cast<std::uint64_t>(t->ProtocolVersion);
        log_context(ctx, t);
    } while (false);

    // Placed ahead of the status check so that success and failure both wipe the credentials and
    // the properties. OPENSSL_cleanse is used because a plain memset on memory not read again may
    // be optimised away.
    OPENSSL_cleanse(&local, sizeof local);
    OPENSSL_cleanse(&props, sizeof props);
    if constexpr (kData) {
        // Stopped before any teardown, so the recorded duration of a failed open leaves out the
        // disconnect and cleanup.
        osCltTim_StopTimer(&openTimer);
        t->APICallDuration[OSCLTTRN_API_OPEN_DATA_SESSION] += osCltTim_GetElapsedTimeInMicroseconds(&openTimer);
    } else {
        // Also done on success: an open command session leaves here with a null buffer and a size
        // of 0, so later exchanges cannot count on this one.
        free_frame_buffer(t->FrameBuffer);
    }
    if (status == 0) {
        *pp = t;
        TRN_LEAVING(pLogContext, level, src, name);
        return 0;
    }
    OSCLT_LOG_GOTO(logCopied ? &t->LogContext : pLogContext, src, status);
    if (t->SocketFD != -1) {
        // A failed disconnect or cleanup is only logged. The caller still gets the status that
        // ended the open, and the descriptor is reset so that cleanup does not meet a closed one.
        const std::int32_t rc = osCltTcp_Disconnect(&t->LogContext, t->pInterfaceHandle, t->SocketFD);
        if (rc != 0) TRN_LOG_ERROR(&t->LogContext, src, "Failed to disconnect, error %d.", rc);
        t->SocketFD = -1;
    }
    const std::int32_t rc = cleanup(t);
    if (rc != 0) TRN_LOG_ERROR(&t->LogContext, src, "Failed to clean transport context, error %d.", rc);
    // Comes after the last message logged through the context's copy; the leaving message below
    // goes to the caller's log context.
    if (logCopied) osCltTbl_CleanTubeLogContext(&t->LogContext);
    // The context may hold the hashed password, so its bytes are wiped before the memory is
    // released. delete then sees only zeros, so whatever a member owns must be freed by the
    // cleanup above.
    OPENSSL_cleanse(t, sizeof *t);
    delete t;
    *pp = nullptr;
    TRN_LEAVING(pLogContext, level, src, name);
    return status;
}

}  // namespace

std::int32_t osCltTrnCmdPrv_ServerLogin(CmdTransport* pTransportCmdContext) { return server_login(pTransportCmdContext); }
std::int32_t osCltTrnDataPrv_ServerLogin(DataTransport* pTransportDataContext) {
    return server_login(pTransportDataContext);
}

std::int32_t osCltTrnCmdPrv_GetServerProperties(CmdTransport* t, const OSCMNI_sCredentialsSecureModeType* creds,
                                                const OSCMN_sStringType* sv, OSCMN_sServerPropertiesType* props) {
    return open_server_properties(t, creds, sv, props, "osCltTrnCmdPrv_GetServerProperties");
}
std::int32_t osCltTrnDataPrv_GetServerProperties(DataTransport* t, const OSCMNI_sCredentialsSecureModeType* creds,
                                                 const OSCMN_sStringType* sv, OSCMN_sServerPropertiesType* props) {
    return open_server_properties(t, creds, sv, props, "osCltTrnDataPrv_GetServerProperties");
}

std::int32_t osCltTrnCmd_OpenCommandSession(const OSCLTTBL_sLogContextType* pLogContext,
                                            const OSCMN_sAddressPortType* pServerAddress,
                                            const OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                            const OSCLT_sSessionOptionsType* pSessionOptions,
                                            CmdTransport** ppClientTransportCmdContext,
                                            OSCMN_sAddressPortType* pResolvedServerAddress) {
    // The null stands for the statistics context, which the command overload of initialise
    // ignores.
    return open_session(pLogContext, pServerAddress, pClientCredentialsInternal, pSessionOptions, nullptr,
                        ppClientTransportCmdContext, pResolvedServerAddress, "osCltTrnCmd_OpenCommandSession");
}

std::int32_t osCltTrnData_OpenDataSession(const OSCLTTBL_sLogContextType* pLogContext,
                                          const OSCMN_sAddressPortType* pServerAddress,
                                          const OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                          const OSCLT_sSessionOptionsType* pSessionOptions,
                                          OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                                          DataTransport** ppClientTransportDataContext,
                                          OSCMN_sAddressPortType* pResolvedServerAddress) {
    return open_session(pLogContext, pServerAddress, pClientCredentialsInternal, pSessionOptions, pClientStatsContext,
                        ppClientTransportDataContext, pResolvedServerAddress, "osCltTrnData_OpenDataSession");
}
