// The byte pipe to one appliance: address kinds, resolution, connect (TCP, or the
// Fibre Channel link for "VAZE-" identifiers), whole-buffer send and read in timed
// increments that feed the throughput statistics, and disconnect.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "log_lines.hpp"
#include "vederivi/osclt_services.h"
#include "vederivi/osclt_vaze.h"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_tcp/ClientTcp";
// Upper bound for one send call. Each increment is timed and counted separately, so a large buffer
// shows up in the statistics piece by piece.
constexpr std::size_t kSendIncrement = 1048576;
constexpr std::size_t kReadIncrement = 2097152;
// Four hours (4 x 3600), passed as the last argument of the link's send and receive calls. The
// time-outs in the session options are applied to TCP sockets only.
constexpr int kFibreChannelSeconds = 14400;
constexpr int kErrorTextSize = 100;

enum OSCLTTCP_eConnectionInterfaceType : std::uint32_t {
    OSCLT_TCP_INTERFACE_IP = 0,
    OSCLT_TCP_INTERFACE_FC = 1,
};

// State behind the opaque pointer in the interface handle. osCltTcp_Connect allocates it and
// osCltTcp_Disconnect frees it. The log copy and link socket are used for Fibre Channel alone; on
// IP they stay zero. The TCP descriptor is not kept here: Connect returns it, and the caller
// passes it to each later call.
struct OSCLTTCP_sInterfaceContext {
    OSCLTTCP_eConnectionInterfaceType ConnectionInterface;
    OSCLTTBL_sLogContextType LogContext;
    VDVSOCK* pZovOdivOZSocket;
};

// Frees the resolver's list on every way out of the function. Pointers into the list, such as the
// first entry, are valid only while the guard lives. An empty list is skipped because freeaddrinfo
// is not specified for null.
struct AddrInfoGuard {
    addrinfo* list = nullptr;
    ~AddrInfoGuard() {
        if (list != nullptr) freeaddrinfo(list);
    }
};

// Logs the status and hands it back, so an error exit can be written as one return statement.
std::int32_t fail(const OSCLTTBL_sLogContextType* ctx, std::int32_t status) {
    OSCLT_LOG_FAIL(ctx, status);
    return status;
}

const char* family_text(int family) {
    return family == AF_INET ? "IPv4" : family == AF_INET6 ? "IPv6" : "Unknown";
}

// Numeric text of a resolved address; false for another family or a failed conversion.
bool numeric_text(const sockaddr* sa, char* out, std::size_t outSize, int* badFamily) {
    *badFamily = 0;
    // The false result has two causes, told apart by badFamily: non-zero is the family that is not
    // handled, zero means inet_ntop failed. The text holds the bare address, without an IPv6 scope
    // id.
    if (sa->sa_family == AF_INET)
        return inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, out, outSize) != nullptr;
    if (sa->sa_family == AF_INET6)
        return inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, out, outSize) != nullptr;
    *badFamily = sa->sa_family;
    return false;
}

// Clears the whole field first, so no rest of an older, longer address remains behind the new one.
// Text is cut at OSCMN_MAX_STRING_SIZE - 1 characters to leave room for the terminator, and
// StringSize counts the characters without it.
void set_address(OSCMN_sAddressType* out, const char* text) {
    std::memset(out->String, 0, sizeof out->String);
    const std::size_t n = strnlen(text, OSCMN_MAX_STRING_SIZE - 1);
    std::memcpy(out->String, text, n);
    out->StringSize = static_cast<std::uint32_t>(n);
}

// Milliseconds until the deadline. The nanosecond difference may be negative and is simply added:
// 2 s and -500000000 ns give 2000 - 500 = 1500.
std::int64_t ms_left(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t left =
        (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    // Clamped because poll reads a negative time-out as "wait for ever", so a deadline just missed
    // would otherwise hang the caller.
    return left < 0 ? 0 : left;
}

// Counts, for all connections of the process together, polls that ran out as well as sends and
// receives ended by the socket time-out. Relaxed order is enough, as no other data is published
// through it.
std::atomic<std::uint64_t> g_timed_out_waits{0};

// Waits for the socket to become readable. A signal does not end the wait: it is taken
// up again with the time that is left.
int wait_readable(int fd, std::uint32_t timeoutMs) {
    // The deadline is fixed once, on the monotonic clock, so neither repeated signals nor a change
    // of the wall clock can stretch the wait.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000;
    // Carries a full second over: 1500 ms added to 700000000 ns gives 1 s and 1200000000 ns, which
    // becomes 2 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // A limit of 0 means no limit and becomes poll's -1. Otherwise the remaining time is
        // worked out anew on each round.
        const int waitMs = timeoutMs == 0 ? -1 : static_cast<int>(ms_left(deadline));
        const int rc = poll(&p, 1, waitMs);
        // poll also returns here for a hang-up or a socket error. That counts as readable, and the
        // recv that follows reports what happened.
        if (rc > 0) return 0;
        if (rc == 0) {
            g_timed_out_waits.fetch_add(1, std::memory_order_relaxed);
            // poll does not set errno when it times out, so it is set here for the caller's log
            // line.
            errno = ETIMEDOUT;
            return -1;
        }
        if (errno != EINTR) return -1;
    }
}

// A connect interrupted by a signal goes on in the background: wait for it to end and
// take its outcome, instead of taking the signal as a refusal.
int finish_interrupted_connect(int fd) {
    // connect is not called a second time, because the first attempt is still running. The socket
    // turns writable when that attempt ends, well or badly.
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        // No time-out of its own: the wait ends when the kernel finishes or gives up the
        // handshake, which the TCP_SYNCNT option can bring forward.
        const int rc = poll(&p, 1, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        // Writable does not mean connected. SO_ERROR gives the real outcome of the attempt, with 0
        // for success.
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return -1;
        if (error == 0) return 0;
        // Puts the outcome where a plain connect would have left it, so connect_tcp logs the right
        // error on both ways.
        errno = error;
        return -1;
    }
}

std::uint64_t stop_and_elapsed(OSCLTTIM_sTimeSpanType* span) {
    osCltTim_StopTimer(span);
    return osCltTim_GetElapsedTimeInMicroseconds(span);
}

// Shared entry check of Disconnect, Send and Read. A failed Connect and a finished Disconnect both
// leave the context pointer null, so a later call on that handle ends here with an error instead
// of touching freed memory.
OSCLTTCP_sInterfaceContext* interface_of(const OSCLTTBL_sLogContextType* ctx, OSCLT_sInterfaceHandleType* handle) {
    if (handle == nullptr) {
        OSCLT_LOG_ERROR(ctx, "Received NULL interface handle pointer.");
        return nullptr;
    }
    if (handle->pInterfaceContextPointer == nullptr) {
        OSCLT_LOG_ERROR(ctx, "Received NULL interface context pointer.");
        return nullptr;
    }
    return static_cast<OSCLTTCP_sInterfaceContext*>(handle->pInterfaceContextPointer);
}

// Reads the link socket's error code and logs it with its text. It must run before the socket is
// closed or used again.
void log_link_error(const OSCLTTBL_sLogContextType* ctx, VDVSOCK* sock, const char* what) {
    const vdvsock_error_t code = vederivi_get_error(sock);
    char text[kErrorTextSize] = {};
    vederivi_error_text(code, text, kErrorTextSize);
    OSCLT_LOG_ERROR(ctx, "%s ErrorCode: %#X, ErrorString: %s.", what, static_cast<unsigned>(code), text);
}

// osCltTcpPrv_InitialiseInterfaceContext: IP by default; a "VAZE-" address gets its
// own log copy and a link socket.
std::int32_t initialise_interface_context(const OSCLTTBL_sLogContextType* ctx, const OSCMN_sAddressPortType* servAddr,
                                          OSCLTTCP_sInterfaceContext* ic) {
    // A log context is required even for IP addresses. servAddr is used without a check;
    // osCltTcp_Connect has already refused a null one.
    if (ctx == nullptr) {
        OSCLT_LOG_ERROR(ctx, "Unable to initialise the Interface Context: servAddr: %s return: %d",
                        servAddr->Address.String, -1);
        return -1;
    }
    ic->ConnectionInterface = OSCLT_TCP_INTERFACE_IP;
    OSCLT_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, "VEDERIVI_OVER_FIBRE_CHANNEL = %u.\n", 1u);
    if (!osCltRelOps_IsFibreInterface(servAddr->Address.String)) return 0;

    // The identifier is checked before anything is acquired, so a bad one needs no clean-up.
    std::int32_t status = osCltVal_ValidateVaZEIdentifier(ctx, &servAddr->Address);
    bool copied = false;
    if (status != 0) {
        OSCLT_LOG_ERROR(ctx, "Server address: %s failed validation checks.", servAddr->Address.String);
    } else {
        ic->ConnectionInterface = OSCLT_TCP_INTERFACE_FC;
        // The link gets its own log context, because the session text and file extension set below
        // must not show up in the caller's.
        status = osCltTbl_CopyTubeLogContext(&ic->LogContext, ctx);
        if (status != 0) {
            OSCLT_LOG_ERROR(ctx, "Unable to copy log context.");
        } else {
            // Remembers that the copy exists, so the common error exit cleans it only when there
            // is something to clean.
            copied = true;
            char info[OSCLTTBL_SESSION_INFO_SIZE];
            // At most 40 characters of the identifier go into the session text.
            std::snprintf(info, sizeof info, "VAZE : %.40s", servAddr->Address.String);
            osCltTbl_SetTubeLogSessionInfo(&ic->LogContext, OSCLTTBL_VAZE_MODULE, info);
            osCltTbl_AddTubeLogFileNameExtension(&ic->LogContext, ".vaze");
            const int level = osCltTbl_VaZESetLibraryLoggingLevel(
                static_cast<std::int32_t>(ic->LogContext.LogLevel.LogLevels[OSCLTTBL_VAZE_MODULE]));
            // The log function and level are in place before the socket is opened, and
            // vederivi_socket is given the address of the copy inside ic. Disconnect therefore
            // closes the socket before it cleans that copy.
            vederivi_setlogfunc(&osCltTbl_VaZELibraryLog);
            ic->pZovOdivOZSocket = vederivi_socket(2, 1, 0, &ic->LogContext, level);
            if (ic->pZovOdivOZSocket == nullptr) {
                OSCLT_LOG_ERROR(ctx, "Unable to obtain Vederivi over FC socket interface.");
                status = OSCLT_ERR_INTERNAL_ERROR;
            } else {
                // A non-null socket may still carry an error from being opened, so the code is
                // checked before the socket counts as usable.
                const vdvsock_error_t code = vederivi_get_error(ic->pZovOdivOZSocket);
                status = osCltRelOps_map_vaze_err_to_osclt_err(code, OSCLT_ERR_SERVER_OFFLINE);
                if (status != 0) {
                    char text[kErrorTextSize] = {};
                    vederivi_error_text(code, text, kErrorTextSize);
                    OSCLT_LOG_ERROR(ctx, "Vederivi socket opened with error: %u (%s)", static_cast<unsigned>(code),
                                    text);
                    vederivi_close(ic->pZovOdivOZSocket);
                    // Nulled after the close so that no later step can use the closed socket.
                    ic->pZovOdivOZSocket = nullptr;
                } else {
                    char version[kErrorTextSize] = {};
                    vederivi_version(version, kErrorTextSize);
                    OSCLT_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, "VAZE_VERSION: %s.\n", version);
                }
            }
        }
    }
    if (status == 0) return 0;
    if (copied) osCltTbl_CleanTubeLogContext(&ic->LogContext);
    // Failures must be negative, since osCltTcp_Connect hands this value to its caller, where zero
    // or more means connected. A positive status of 7 becomes -1, while -3 stays -3.
    if (status >= 0) status = -1;
    OSCLT_LOG_ERROR(ctx, "Unable to initialise the Interface Context: servAddr: %s return: %d",
                    servAddr->Address.String, status);
    return status;
}

// osCltFc_Connect
std::int32_t connect_fibre(const OSCLTTBL_sLogContextType* ctx, const OSCMN_sAddressPortType* servAddr,
                           OSCLTTCP_sInterfaceContext* ic, OSCMN_sAddressPortType* resolved) {
    char* identifier = new (std::nothrow) char[OSCMN_MAX_STRING_SIZE];
    if (identifier == nullptr) {
        OSCLT_LOG_ERROR(ctx, "Unable to allocate memory for the FC Identifier.");
        return OSCLT_CLTERR_MALLOC_FAILURE;
    }
    // The link library is given a private, writable copy of the identifier. The line after forces
    // a terminator, in case the field is filled to its last byte.
    std::memcpy(identifier, servAddr->Address.String, OSCMN_MAX_STRING_SIZE);
    identifier[OSCMN_MAX_STRING_SIZE - 1] = '\0';
    std::int32_t status = 0;
    if (vederivi_connect(ic->pZovOdivOZSocket, identifier, servAddr->PortNumber) != 0) {
        const vdvsock_error_t code = vederivi_get_error(ic->pZovOdivOZSocket);
        char text[kErrorTextSize] = {};
        vederivi_error_text(code, text, kErrorTextSize);
        OSCLT_LOG_ERROR(ctx, "Connect to ZovOdivOZ Interface failed. ErrorCode: %#X, ErrorString: %s",
                        static_cast<unsigned>(code), text);
        status = osCltRelOps_map_vaze_err_to_osclt_err(code, OSCLT_ERR_SERVER_OFFLINE);
    }
    // Freed before the status is looked at, so success and failure share one delete.
    delete[] identifier;
    // The socket was opened by initialise_interface_context and is closed here when the connect
    // fails. The log copy and ic itself are left to osCltTcp_Connect.
    if (status != 0) {
        OSCLT_LOG_ERROR(ctx, "Unable to connect to the server: servAddr: %s return: %d", servAddr->Address.String,
                        status);
        if (vederivi_close(ic->pZovOdivOZSocket) != 0)
            OSCLT_LOG_ERROR(ctx, "Attempt to close ZovOdivOZ Interface failed.");
        else
            ic->pZovOdivOZSocket = nullptr;
        return status;
    }
    *resolved = *servAddr;
    // The link has no descriptor to return. The caller gets 0, and the fd it passes to later calls
    // is ignored on this path.
    return 0;
}

// Resolves, connects and tunes a TCP socket. Returns the descriptor, which the caller then owns,
// or a negative status with the socket already closed. The resolved address is written on success
// only.
std::int32_t connect_tcp(const OSCLTTBL_sLogContextType* ctx, const OSCMN_sAddressPortType* servAddr,
                         const OSCLT_sSessionOptionsType* options, OSCMN_sAddressPortType* resolved) {
    const char* address = servAddr->Address.String;
    const int port = servAddr->PortNumber;
    // getaddrinfo takes the port as text. The buffer has room for eight digits and the terminator,
    // and the longest TCP port has five digits.
    char service[9];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(servAddr->PortNumber));
    OSCLT_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, "Server Address : %s, len : %u, port : %d.", address,
                 servAddr->Address.StringSize, port);
    addrinfo hints{};
    // Either IP family will do. Fixing the socket type keeps the resolver from listing the same
    // address once for each type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddrInfoGuard res;
    const int gai = getaddrinfo(address, service, &hints, &res.list);
    if (gai != 0 || res.list == nullptr) {
        OSCLT_LOG_ERROR(ctx, "Unable to resolve Server Address : %s, port : %d, error : %d.", address, port, gai);
        return fail(ctx, -1);
    }
    // Only the first result is used, so the resolver's ordering decides between IPv4 and IPv6 for
    // a name that has both. The pointer belongs to res and ends with it.
    const addrinfo* first = res.list;
    const char* fam = family_text(first->ai_family);
    OSCLT_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, "Resolved server address : %s, port : %d, to protocol family : %s (%d).",
                 address, port, fam, first->ai_family);
    const int fd = socket(first->ai_family, first->ai_socktype, 0);
    if (fd < 0) {
        OSCLT_LOG_ERROR(ctx, "Error creating client socket for %s family, address : %s, port : %d, errno : %d.", fam,
                        address, port, errno);
        return fail(ctx, -1);
    }
    // Must come before connect, because it sets how often the kernel repeats the opening SYN. With
    // 0 or no options the system's own count applies. If the option is refused, the error is
    // logged and the connect goes ahead.
    if (options != nullptr && options->SocketConnectRetries != 0) {
        const int retries = static_cast<int>(options->SocketConnectRetries);
        if (setsockopt(fd, IPPROTO_TCP, TCP_SYNCNT, &retries, sizeof retries) != 0)
            OSCLT_LOG_ERROR(ctx,
                            "Error adding TCP_SYNCNT socket option to client socket to %s server address %s, port %d. "
                            "Fd : %d. Errno : %d.",
                            fam, address, port, fd, errno);
        else
            OSCLT_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO,
                         "Added TCP_SYNCNT socket option to client socket to %s server address %s, port %d. Fd : %d. "
                         "Retries : %d.",
                         fam, address, port, fd, retries);
    }
    int rc = connect(fd, first->ai_addr, first->ai_addrlen);
    // A signal during connect is not a refusal; the helper waits for the true result and returns
    // it in the same form.
    if (rc != 0 && errno == EINTR) rc = finish_interrupted_connect(fd);
    if (rc != 0) {
        OSCLT_LOG_ERROR(ctx, "Error connecting client socket to %s server address %s, port %d. Errno : %d.", fam,
                        address, port, errno);
        // Closed after the log line, since close may overwrite the errno being reported.
        close(fd);
        return fail(ctx, -1);
    }
    OSCLT_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, "Connected client socket to %s server address %s, port %d.", fam, address,
                 port);
    const int one = 1;
    // Turns off Nagle's algorithm, so a small message goes out at once instead of waiting for the
    // acknowledgement of earlier data. Failure here, as with the options that follow, is logged
    // and the connection is kept.
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        OSCLT_LOG_ERROR(ctx,
                        "Error adding TCP_NODELAY socket option to client socket to %s server address %s, port %d. Fd "
                        ": %d. Errno : %d.",
                        fam, address, port, fd, errno);
    // Lets the kernel probe an idle connection, so a peer that vanished without closing is noticed
    // in the end.
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0)
        OSCLT_LOG_ERROR(ctx,
                        "Error adding SO_KEEPALIVE socket option to client socket to %s server address %s, port %d. "
                        "Fd : %d. Errno : %d.",
                        fam, address, port, fd, errno);
    // Set after connect, so these time-outs limit sends and receives but not the connection
    // attempt. With 0 the socket blocks without limit.
    if (options != nullptr && options->SocketSndRcvTimeoutMilliseconds != 0) {
        const std::uint32_t ms = options->SocketSndRcvTimeoutMilliseconds;
        timeval tv{};
        tv.tv_sec = ms / 1000;
        // The rest below a second goes into microseconds: 2500 ms become 2 s and 500 x 1000 =
        // 500000 us. The same value serves both directions, and expiry shows up as EAGAIN in Send
        // and Read.
        tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
        const struct {
            int option;
            const char* name;
        } kTimeouts[] = {{SO_SNDTIMEO, "SO_SNDTIMEO"}, {SO_RCVTIMEO, "SO_RCVTIMEO"}};
        for (const auto& t : kTimeouts) {
            if (setsockopt(fd, SOL_SOCKET, t.option, &tv, sizeof tv) != 0)
                OSCLT_LOG_ERROR(ctx,
                                "Error adding %s socket option to client socket to %s server address %s, port %d. Fd "
                                ": %d. Errno : %d.",
                                t.name, fam, address, port, fd, errno);
            else
                OSCLT_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO,
                             "Added %s socket option to client socket to %s server address %s, port %d. Fd : %d. "
                             "Timeout : %u.%06u secs.",
                             t.name, fam, address, port, fd, static_cast<unsigned>(tv.tv_sec),
                             static_cast<unsigned>(tv.tv_usec));
        }
    }
    // INET6_ADDRSTRLEN covers the longest text of both families, terminator included.
    char text[INET6_ADDRSTRLEN] = {};
    int badFamily = 0;
    if (!numeric_text(first->ai_addr, text, sizeof text, &badFamily)) {
        // The connection is up at this point, but the caller will see only an error, so the
        // descriptor has to be closed here.
        close(fd);
        if (badFamily != 0)
            OSCLT_LOG_ERROR(ctx, "Unexpected address family %d", badFamily);
        else
            OSCLT_LOG_ERROR(ctx, "Error converting resolved server address to a string.");
        return fail(ctx, OSCLT_ERR_INTERNAL_ERROR);
    }
    set_address(&resolved->Address, text);
    resolved->PortNumber = servAddr->PortNumber;
    return fd;
}

}  // namespace

// Classifies by the form of the text, without asking the resolver. A host name therefore counts as
// OTHER, even when it would resolve.
std::int32_t osCltTcp_GetAddressType(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sAddressType* pAddress,
                                     OSCLT_eAddressFormatType* pAddressFormat) {
    if (pAddress == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Received NULL pointer for pAddress.");
        return fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (pAddressFormat == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Received NULL pointer for pAddressFormatType.");
        return fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Large enough for either family, as an IPv4 address takes 4 of its 16 bytes. The parsed value
    // is thrown away; only whether it parsed matters.
    in6_addr scratch{};
    if (osCltRelOps_IsFibreInterface(pAddress->String))
        *pAddressFormat = VAZE;
    else if (inet_pton(AF_INET, pAddress->String, &scratch) == 1)
        *pAddressFormat = IPV4;
    else if (inet_pton(AF_INET6, pAddress->String, &scratch) == 1)
        *pAddressFormat = IPV6;
    else
        *pAddressFormat = OTHER;
    return 0;
}

// Turns a name or numeric text into a numeric address of the family asked for. The output is
// written on success only.
std::int32_t osCltTcp_ResolveAddress(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sAddressType* pAddressIn,
                                     OSCLT_eAddressFormatType requiredAddressFormat,
                                     OSCMN_sAddressType* pResolvedAddress) {
    if (pLogContext == nullptr) return -1;
    if (pAddressIn == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "pAddressIn is NULL.");
        return fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (pResolvedAddress == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "pResolvedAddress is NULL.");
        return fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    // A Fibre Channel identifier has no IP address, so it is refused before it reaches the
    // resolver.
    if (osCltRelOps_IsFibreInterface(pAddressIn->String)) {
        OSCLT_LOG_ERROR(pLogContext, "Address passed in for resolving (%s) is a VAZE address.", pAddressIn->String);
        return fail(pLogContext, OSCLT_ERR_INVALID_ADDRESS);
    }
    addrinfo hints{};
    // Only the two IP kinds can be asked for; VAZE and OTHER end in the error branch.
    if (requiredAddressFormat == IPV4) {
        hints.ai_family = AF_INET;
    } else if (requiredAddressFormat == IPV6) {
        hints.ai_family = AF_INET6;
    } else {
        OSCLT_LOG_ERROR(pLogContext, "Invalid addressFormat value (%d).", static_cast<int>(requiredAddressFormat));
        return fail(pLogContext, OSCLT_ERR_INVALID_ADDRESS);
    }
    hints.ai_socktype = SOCK_STREAM;
    AddrInfoGuard res;
    // No service is given, because the port is not part of the result.
    const int gai = getaddrinfo(pAddressIn->String, nullptr, &hints, &res.list);
    if (gai != 0 || res.list == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Unable to resolve Server Address : %s, error : %d.", pAddressIn->String, gai);
        return fail(pLogContext, -1);
    }
    const addrinfo* first = res.list;
    OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "Resolved server address : %s, to protocol family : %s (%d).",
                 pAddressIn->String, family_text(first->ai_family), first->ai_family);
    char text[INET6_ADDRSTRLEN] = {};
    int badFamily = 0;
    if (!numeric_text(first->ai_addr, text, sizeof text, &badFamily)) {
        if (badFamily != 0)
            OSCLT_LOG_ERROR(pLogContext, "Unexpected address family %d", badFamily);
        else
            OSCLT_LOG_ERROR(pLogContext, "Error converting resolved server address to a string.");
        return fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    // text is a local copy, so the stored address does not depend on the resolver's list, which is
    // freed on return.
    set_address(pResolvedAddress, text);
    return 0;
}

// Returns the socket descriptor for IP, 0 for Fibre Channel and a negative status on failure. On
// success the handle owns a new context, and the caller must end the connection with
// osCltTcp_Disconnect. On failure no context remains.
std::int32_t osCltTcp_Connect(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sAddressPortType* pServerAddress,
                              const OSCLT_sSessionOptionsType* pSessionOptions,
                              OSCLT_sInterfaceHandleType* pInterfaceHandle, OSCMN_sAddressPortType* pResolvedAddress) {
    if (pServerAddress == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Received NULL server address input.");
        return -1;
    }
    if (pInterfaceHandle == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Received NULL interface handle pointer.");
        return -1;
    }
    // Cleared before the remaining checks, so an early failure does not leave the handle with an
    // old or undefined pointer. A context still attached from an earlier connect would be lost
    // here, so disconnect first.
    pInterfaceHandle->pInterfaceContextPointer = nullptr;
    if (pResolvedAddress == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Received NULL resolved server address pointer");
        return -1;
    }
    // Value-initialised: the interface starts as IP and the link socket as null.
    auto* ic = new (std::nothrow) OSCLTTCP_sInterfaceContext{};
    if (ic == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Unable to allocate memory for the Connection Interface Context.");
        return -1;
    }
    std::int32_t result = initialise_interface_context(pLogContext, pServerAddress, ic);
    if (result == 0) {
        pInterfaceHandle->pInterfaceContextPointer = ic;
        result = ic->ConnectionInterface == OSCLT_TCP_INTERFACE_FC
                     ? connect_fibre(pLogContext, pServerAddress, ic, pResolvedAddress)
                     : connect_tcp(pLogContext, pServerAddress, pSessionOptions, pResolvedAddress);
        // Descriptor 0 is valid and is also the Fibre Channel success value, so the test includes
        // zero.
        if (result >= 0) return result;
        // Only the link path owns a log copy. connect_tcp has already logged its failure through
        // fail(), so logging here as well would report it twice.
        if (ic->ConnectionInterface == OSCLT_TCP_INTERFACE_FC) {
            osCltTbl_CleanTubeLogContext(&ic->LogContext);
            OSCLT_LOG_FAIL(pLogContext, result);
        }
    } else {
        OSCLT_LOG_FAIL(pLogContext, result);
    }
    delete ic;
    // The handle pointed at ic during the connect, so it must be reset once ic is gone.
    pInterfaceHandle->pInterfaceContextPointer = nullptr;
    return result;
}

// Ends the connection and frees the context even when closing reports an error, so it is called
// once for each successful Connect. The fd matters for IP only.
std::int32_t osCltTcp_Disconnect(const OSCLTTBL_sLogContextType* pLogContext,
                                 OSCLT_sInterfaceHandleType* pInterfaceHandle, int fd) {
    OSCLTTCP_sInterfaceContext* ic = interface_of(pLogContext, pInterfaceHandle);
    if (ic == nullptr) return -1;
    std::int32_t result = 0;
    if (ic->ConnectionInterface == OSCLT_TCP_INTERFACE_FC) {
        const int rc = vederivi_close(ic->pZovOdivOZSocket);
        if (rc != 0) {
            OSCLT_LOG_ERROR(pLogContext, "Attempt to close ZovOdivOZ Interface failed.");
            OSCLT_LOG_ERROR(pLogContext, "Unable to disconnect from the server: Call Status: %d", rc);
            result = -1;
        } else {
            ic->pZovOdivOZSocket = nullptr;
        }
        // Cleaned after the close, since the link socket was opened with this copy as its log
        // context.
        osCltTbl_CleanTubeLogContext(&ic->LogContext);
    } else {
        // Shutdown can fail when the peer has already gone. The result then becomes -1, but close
        // still runs so that the descriptor is not leaked.
        int rc = shutdown(fd, SHUT_RDWR);
        if (rc != 0) {
            OSCLT_LOG_ERROR(pLogContext, "Error %d (errno : %d) shutting down socket : %d", rc, errno, fd);
            result = -1;
        }
        rc = close(fd);
        if (rc != 0) {
            OSCLT_LOG_ERROR(pLogContext, "Error %d (errno : %d) closing socket : %d", rc, errno, fd);
            result = -1;
        }
    }
    // Nulling the handle after the delete makes a second Disconnect end in interface_of with an
    // error instead of a double free.
    delete ic;
    pInterfaceHandle->pInterfaceContextPointer = nullptr;
    return result;
}

// Sends the whole buffer or fails. Success returns len, and a length of 0 returns 0 without a send
// call. After a failure an unknown part of the data may already have gone out, so the message
// cannot simply be repeated on the same connection.
std::int64_t osCltTcp_Send(const OSCLTTBL_sLogContextType* pLogContext, OSCLT_sInterfaceHandleType* pInterfaceHandle,
                           int fd, const void* buf, std::size_t len, std::int32_t /*throttle*/,
                           OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                           OSCMN_sTransportStatisticsType* pTransportStatistics) {
    if (buf == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Received NULL data buffer.");
        return fail(pLogContext, -1);
    }
    OSCLTTCP_sInterfaceContext* ic = interface_of(pLogContext, pInterfaceHandle);
    if (ic == nullptr) return -1;
    // Two timers run: this one spans the whole call for the transport statistics, the inner one
    // times a single increment for the client statistics.
    OSCLTTIM_sTimeSpanType call{};
    osCltTim_StartTimer(&call);
    OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "Expecting to send a total of %d bytes.", static_cast<int>(len));
    const auto* p = static_cast<const std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < len) {
        // A buffer of 2500000 bytes is asked for as 1048576, 1048576 and 402848, provided each
        // send takes all it is offered.
        const std::size_t want = len - done < kSendIncrement ? len - done : kSendIncrement;
        OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "Attempting to send an increment of %d bytes.",
                     static_cast<int>(want));
        OSCLTTIM_sTimeSpanType inc{};
        osCltTim_StartTimer(&inc);
        ssize_t sent;
        int sendErr = 0;
        if (ic->ConnectionInterface == OSCLT_TCP_INTERFACE_FC) {
            sent = vederivi_send(ic->pZovOdivOZSocket, p + done, static_cast<int>(want), 0, kFibreChannelSeconds);
            if (sent < 0) {
                log_link_error(pLogContext, ic->pZovOdivOZSocket, "Attempt to send via ZovOdivOZ Interface failed.");
                // Passes the link's own negative code on instead of a plain -1.
                return fail(pLogContext, static_cast<std::int32_t>(sent));
            }
        } else {
            do {
                // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without
                // it SIGPIPE would by default end the process. A signal that arrives before any
                // byte was taken gives EINTR, and the same piece is tried again.
                sent = send(fd, p + done, want, MSG_NOSIGNAL);
            } while (sent < 0 && errno == EINTR);
            // Saved at once, because the timer and log calls below may change errno before it is
            // examined.
            sendErr = errno;
        }
        const std::uint64_t incTime = stop_and_elapsed(&inc);
        OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "Sent an increment of %d bytes.", static_cast<int>(sent));
        // Zero counts as failure too: want is at least 1 here, and accepting no progress could
        // keep the loop running for ever.
        if (sent <= 0) {
            // The socket's send time-out ran out.
            if (sent < 0 && (sendErr == EAGAIN || sendErr == EWOULDBLOCK))
                g_timed_out_waits.fetch_add(1, std::memory_order_relaxed);
            errno = sendErr;
            OSCLT_LOG_ERROR(pLogContext, "Error sending on socket: %d. Errno : %d.", fd, errno);
            return fail(pLogContext, -1);
        }
        // The context is optional. delta starts at zero, so one increment adds its bytes, its time
        // and one call, and leaves the other counters alone.
        if (pClientStatsContext != nullptr) {
            OSCLTSTATS_sClientThroughputStatisticsType delta{};
            delta.ThroughputStats.WriteBytesTransmitted = static_cast<std::uint64_t>(sent);
            delta.TotalTCPSendTime = incTime;
            delta.TransmitCallCount = 1;
            // A failure to count ends the send with -1, although the bytes of this increment have
            // already left.
            if (osCltStats_SafeIncStats(pClientStatsContext, &delta) != 0) {
                OSCLT_LOG_ERROR(pLogContext, "Error incrementing stats counters");
                return fail(pLogContext, -1);
            }
        }
        // Advances by what was really taken, so a short send just leads to another round from the
        // new offset.
        done += static_cast<std::size_t>(sent);
    }
    OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "Sent a total of %d bytes.", static_cast<int>(done));
    const std::uint64_t total = stop_and_elapsed(&call);
    // Reached only when the whole buffer went out; a failed call adds nothing to this total,
    // though its finished increments are already in the client statistics.
    if (pTransportStatistics != nullptr) pTransportStatistics->TotalFrameSendTime += total;
    return static_cast<std::int64_t>(done);
}

// The counterpart of osCltTcp_Send: fills exactly len bytes or fails, and returns len. After a
// failure the buffer may be partly filled, and the bytes already taken from the stream cannot be
// read again.
std::int64_t osCltTcp_Read(const OSCLTTBL_sLogContextType* pLogContext, OSCLT_sInterfaceHandleType* pInterfaceHandle,
                           int fd, void* buf, std::size_t len, OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                           OSCMN_sTransportStatisticsType* pTransportStatistics,
                           const OSCLT_sSessionOptionsType* pSessionOptions) {
    if (buf == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Received NULL data buffer.");
        return fail(pLogContext, -1);
    }
    OSCLTTCP_sInterfaceContext* ic = interface_of(pLogContext, pInterfaceHandle);
    if (ic == nullptr) return -1;
    const bool fibre = ic->ConnectionInterface == OSCLT_TCP_INTERFACE_FC;
    // Two separate limits: this one covers the wait for the first byte, receiveTimeout each later
    // recv. Without options both are 0, meaning no limit.
    const std::uint32_t limit = pSessionOptions != nullptr ? pSessionOptions->SocketPollTimeoutMilliseconds : 0;
    const std::uint32_t receiveTimeout =
        pSessionOptions != nullptr ? pSessionOptions->SocketSndRcvTimeoutMilliseconds : 0;
    // Without any limit the wait ends exactly when the blocking receive would, so the
    // receive alone does it (one system call less per read).
    if (!fibre && len > 0 && (limit != 0 || receiveTimeout != 0)) {
        // With a poll limit of 0 and a receive time-out set, this waits for the first byte without
        // limit. A slow answer is then not cut off by the receive time-out, which starts to matter
        // once data is there.
        if (wait_readable(fd, limit) != 0) {
            OSCLT_LOG_ERROR(pLogContext, "Error receiving on socket: %d. Errno : %d.", fd, errno);
            return fail(pLogContext, -1);
        }
    }
    // Started after the wait above, so the time spent waiting for the peer to begin is not counted
    // as receive time.
    OSCLTTIM_sTimeSpanType call{};
    osCltTim_StartTimer(&call);
    OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "Expecting to read a total of %d bytes.", static_cast<int>(len));
    auto* p = static_cast<std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < len) {
        // A read of 5000000 bytes is asked for as 2097152, 2097152 and 805696. recv may return
        // less at a time, and then the loop takes more rounds.
        const std::size_t want = len - done < kReadIncrement ? len - done : kReadIncrement;
        OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "Attempting to read an increment of %d bytes.",
                     static_cast<int>(want));
        OSCLTTIM_sTimeSpanType inc{};
        osCltTim_StartTimer(&inc);
        ssize_t got;
        int recvErr = 0;
        if (fibre) {
            got = vederivi_recv(ic->pZovOdivOZSocket, p + done, static_cast<int>(want), 0, kFibreChannelSeconds);
            if (got < 0) {
                log_link_error(pLogContext, ic->pZovOdivOZSocket,
                               "Attempt to receive via ZovOdivOZ Interface failed.");
                return fail(pLogContext, static_cast<std::int32_t>(got));
            }
        } else {
            do {
                got = recv(fd, p + done, want, 0);
            } while (got < 0 && errno == EINTR);
            // Kept for the test and the log line below, as the calls in between may change errno.
            recvErr = errno;
        }
        const std::uint64_t incTime = stop_and_elapsed(&inc);
        OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "Received an increment of %d bytes.", static_cast<int>(got));
        if (got < 0) {
            // The socket's receive time-out ran out.
            if (recvErr == EAGAIN || recvErr == EWOULDBLOCK) g_timed_out_waits.fetch_add(1, std::memory_order_relaxed);
            errno = recvErr;
            OSCLT_LOG_ERROR(pLogContext, "Error receiving on socket: %d. Errno : %d.", fd, errno);
            return fail(pLogContext, -1);
        }
        // want is never 0 here, so a zero result means the peer has closed. Bytes are still
        // missing at this point, hence an error and not a short read.
        if (got == 0) {
            OSCLT_LOG_ERROR(pLogContext, "connection closed by peer, Socket: %d", fd);
            return fail(pLogContext, -1);
        }
        // Same pattern as in osCltTcp_Send, on the read counters: this increment's bytes, its time
        // and one call.
        if (pClientStatsContext != nullptr) {
            OSCLTSTATS_sClientThroughputStatisticsType delta{};
            delta.ThroughputStats.ReadBytesReceived = static_cast<std::uint64_t>(got);
            delta.TotalTCPReadTime = incTime;
            delta.ReceiveCallCount = 1;
            if (osCltStats_SafeIncStats(pClientStatsContext, &delta) != 0) {
                OSCLT_LOG_ERROR(pLogContext, "Error incrementing stats counters");
                return fail(pLogContext, -1);
            }
        }
        done += static_cast<std::size_t>(got);
    }
    OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "Read a total of %d bytes.", static_cast<int>(done));
    const std::uint64_t total = stop_and_elapsed(&call);
    // Adds to the running total instead of replacing it, so one statistics record can cover many
    // reads.
    if (pTransportStatistics != nullptr) pTransportStatistics->TotalFrameReceiveTime += total;
    return static_cast<std::int64_t>(done);
}

// A running total since the process started, never reset here. To watch a period, take the
// difference of two calls.
std::uint64_t osCltTcp_TimedOutWaits() { return g_timed_out_waits.load(std::memory_order_relaxed); }
