// libFuzzer harness: appliance bytes as the reply to a login or a server-properties
// request, read by the transport sessions over a loopback connection.
//
// Byte 0 picks the exchange: 0 command login, 1 data login, 2 command server
// properties, 3 data server properties. Byte 1 is the negotiated version the transport
// holds for the server-properties exchanges (taken modulo 12). The rest is sent as the
// appliance's reply, then the appliance side closes, so every read ends.
//
// Seeds (corpus/transport_reply): login replies at versions 10 and 11 with their digests,
// and server-properties replies with a status and with a record.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>

#include "transport_private.hpp"

namespace {

struct Loopback {
    int listener = -1;
    std::uint16_t port = 0;
    Loopback() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        listen(listener, 8);
    }
};

// A session log at ERROR level in a scratch file of bounded size: the connection layer
// needs a valid log context.
const OSCLTTBL_sLogContextType* session_log() {
    // The scratch directory goes with the process.
    static const struct ScratchDir {
        char path[32] = "/tmp/vdv_fuzz_XXXXXX";
        bool made = mkdtemp(path) != nullptr;
        ~ScratchDir() {
            std::error_code ec;
            if (made) std::filesystem::remove_all(path, ec);
        }
    } scratch;
    static OSCLTTBL_sLogContextType log = [] {
        OSCLTTBL_sLogContextType l{};
        const std::string path = std::string(scratch.made ? scratch.path : "/tmp") + "/session.log";
        const OSCLT_sSessionLogLevelType levels = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_ERROR);
        osCltTbl_InitTubeLogContext(&l, OSCLTTBL_TRANSPORTCOMMAND_MODULE, "F", 1, "fuzz", path.c_str(), &levels,
                                    1u << 20);
        return l;
    }();
    return &log;
}

template <class Ctx>
void run(Ctx* t, bool login, std::uint8_t version, const std::uint8_t* reply, std::size_t size) {
    static Loopback loop;
    static OSCLT_sSessionOptionsType options = [] {
        OSCLT_sSessionOptionsType o{};
        o.MinProtocolVersion = 4;
        o.MaxProtocolVersion = 11;
        o.ThreadCount = 1;
        return o;
    }();
    OSCMN_sAddressPortType address{};
    std::strcpy(address.Address.String, "127.0.0.1");
    address.Address.StringSize = 9;
    address.PortNumber = loop.port;
    OSCLT_sInterfaceHandleType handle{};
    OSCMN_sAddressPortType resolved{};
    t->LogContext = *session_log();
    const int fd = osCltTcp_Connect(session_log(), &address, &options, &handle, &resolved);
    if (fd < 0) return;
    const int server = accept(loop.listener, nullptr, nullptr);
    if (size > 0) send(server, reply, size, MSG_NOSIGNAL);
    shutdown(server, SHUT_WR);

    t->pInterfaceHandle = &handle;
    t->SocketFD = fd;
    t->pSessionOptions = &options;
    t->FrameType = 1;
    OSCMNI_sCredentialsSecureModeType creds{};
    OSCMN_sStringType softwareVersion{};
    OSCMN_sServerPropertiesType props{};
    if (login) {
        t->State = PENDING_LOGIN;
        if constexpr (std::is_same_v<Ctx, CmdTransport>)
            osCltTrnCmdPrv_ServerLogin(t);
        else
            osCltTrnDataPrv_ServerLogin(t);
    } else {
        t->State = LOGIN_AND_GET_COMPLETE;
        t->ProtocolVersion = version;
        t->ExchangeId = 2;
        if constexpr (std::is_same_v<Ctx, CmdTransport>)
            osCltTrnCmd_GetServerProperties(t, &creds, &softwareVersion, 0, &props);
        else
            osCltTrnData_GetServerProperties(t, &creds, &softwareVersion, &props);
    }
    if (t->SocketFD != -1) osCltTcp_Disconnect(session_log(), &handle, t->SocketFD);
    close(server);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t mode = data[0] % 4;
    const std::uint8_t version = data[1] % 12;
    const bool login = mode < 2;
    if (mode % 2 == 0) {
        static CmdTransport c;
        c = CmdTransport{};
        c.ProtocolType = RPC_OS_PROTOCOL;
        std::uint8_t* buffer = static_cast<std::uint8_t*>(std::calloc(1, 20000 + 10240));
        c.FrameBuffer = OSCMN_sBufferType{20000, buffer};
        run(&c, login, version, data + 2, size - 2);
        std::free(buffer);
    } else {
        static DataTransport d;
        d = DataTransport{};
        d.ProtocolType = RPD_OS_DATAJOB_PROTOCOL;
        std::uint8_t* buffer = static_cast<std::uint8_t*>(std::calloc(1, 500000 + 10240));
        d.FrameBuffer = OSCMN_sBufferType{500000, buffer};
        run(&d, login, version, data + 2, size - 2);
        std::free(buffer);
    }
    return 0;
}
