// libFuzzer harness: appliance bytes as the reply to a request, read by the transport
// sessions over a loopback connection.
//
// Byte 0 picks the exchange (modulo 11): 0 command login, 1 data login, 2 command server
// properties, 3 data server properties; from 4 on the data exchanges whose reply carries
// a payload, each given a payload buffer of its own that is exactly as long as the call
// says, so a reader that writes past it shows: 4 read bytes, 5 read parent extent bytes,
// 6 match section (unmatched manifest), 7 get section manifest, 8 get section chunks,
// 9 teamed bid section (matched manifest), 10 scratchpad read. The low 7 bits of byte 1
// are the negotiated version the transport holds (modulo 12 for the logins and
// server-properties exchanges, 4 to 11 for the payload exchanges). The rest is sent as
// the appliance's reply, then the appliance side closes, so every read ends. With bit 7
// of byte 1 set, the reply's first frame gets the digest it should have (an uncompressed
// one; the sizes in its header say where body and payload lie), so mutations get past
// the digest check to the readers behind it.
//
// Seeds (corpus/transport_reply): login replies at versions 10 and 11 with their digests,
// and server-properties replies with a status and with a record; transport_reply_seeds
// writes a reply to each payload exchange, plain, compressed and without payload digest.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "transport_private.hpp"

namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// MD5 of the pieces, one after another, into out[16].
void md5(std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> pieces, std::uint8_t* out) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    unsigned len = 0;
    EVP_DigestInit_ex(md, EVP_md5(), nullptr);
    for (const auto& [p, n] : pieces) EVP_DigestUpdate(md, p, n);
    EVP_DigestFinal_ex(md, out, &len);
    EVP_MD_CTX_free(md);
}

// Writes the digest a reader at `version` expects into an uncompressed first frame:
// below version 5 MD5(H | MD5(H | P)) with H the header from byte 16 and the body;
// from 5 on MD5(body | MD5 of each 64 KiB payload region | header bytes 16 to 31).
// The payload counts only on the data port and without the checksums-off flag.
void fix_digest(std::vector<std::uint8_t>& reply, std::uint8_t version, bool data) {
    if (reply.size() < 32) return;
    const std::uint32_t frameSize = be32(&reply[16]), payloadSize = be32(&reply[20]);
    const std::uint8_t flags = reply[29];
    if ((flags & 2) != 0 || frameSize < 32 + std::uint64_t{payloadSize} || frameSize > reply.size()) return;
    const std::uint32_t bodyEnd = frameSize - payloadSize;
    const std::uint8_t* payload = reply.data() + bodyEnd;
    const std::uint32_t digested = data && (flags & 1) == 0 ? payloadSize : 0;
    if (version < 5) {
        std::uint8_t inner[16];
        md5({{&reply[16], bodyEnd - 16}, {payload, digested}}, inner);
        md5({{&reply[16], bodyEnd - 16}, {inner, 16}}, reply.data());
        return;
    }
    std::vector<std::uint8_t> regions;
    for (std::uint32_t at = 0; at < digested; at += 65536) {
        std::uint8_t d[16];
        md5({{payload + at, std::min<std::uint32_t>(65536, digested - at)}}, d);
        regions.insert(regions.end(), d, d + 16);
    }
    md5({{&reply[32], bodyEnd - 32}, {regions.data(), regions.size()}, {&reply[16], 16}}, reply.data());
}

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

// The payload exchanges, each with its outputs and a payload buffer of `room` bytes.
constexpr std::uint32_t kPayloadRoom = 300000;

void payload_exchange(DataTransport* t, int mode) {
    OSCMNI_sCredentialsSecureModeType creds{};
    std::uint8_t* room = static_cast<std::uint8_t*>(std::malloc(kPayloadRoom));
    OSCMN_sBufferType out{kPayloadRoom, room};
    std::uint8_t manifestBytes[64] = {};
    const OSCMN_sBufferType manifest{sizeof manifestBytes, manifestBytes};
    bool partial = false, more = false;
    std::uint8_t echoed = 0, version = 0;
    std::uint32_t count = 0, actual = 0;
    switch (mode) {
        case 4:
            out.BufferSize = 65536;
            osCltTrnData_ObjectReadBytes(t, &creds, 0, &partial, &out, kPayloadRoom);
            break;
        case 5: {
            OSCMN_sObjectKeyExtentType extent{};
            extent.ObjectExtent.Size = 65536;
            out.BufferSize = 65536;
            osCltTrnData_ObjectReadParentExtentBytes(t, &creds, &extent, &partial, &out, kPayloadRoom);
            break;
        }
        case 6:
            osCltTrnData_ObjectMatchSection(t, &creds, 1, 0, 1 << 20, 2, 1, &manifest, sizeof manifestBytes, &echoed,
                                            &count, &version, &out);
            break;
        case 7:
            osCltTrnData_ObjectGetSectionManifest(t, &creds, 1, 0, 1 << 20, true, &echoed, &actual, &count, &version,
                                                  &partial, &out);
            break;
        case 8:
            osCltTrnData_ObjectGetSectionChunks(t, &creds, 1, 0, 1 << 20, 2, 1, false, &manifest, sizeof manifestBytes,
                                                &echoed, &count, &version, &out);
            break;
        case 9: {
            OSCMNI_sBidSpaceStatisticsType space{};
            osCltTrnData_TeamedObjectBidSection(t, &creds, 1, 0, 1 << 20, 2, 40, 1, &manifest, sizeof manifestBytes,
                                                &space, &echoed, &count, &version, &out);
            break;
        }
        default: {
            OSCMN_sKeyType key{};
            const OSCMNI_sScratchPadPartitionOffsetType offsets[2] = {};
            osCltTrnData_ScratchPadRead(t, &creds, &key, 2, offsets, &out, &count, &more);
            break;
        }
    }
    // What the call says it placed lies in the buffer it was given.
    if (out.BufferSize > kPayloadRoom) std::abort();
    std::free(room);
}

template <class Ctx>
void run(Ctx* t, int mode, std::uint8_t version, const std::uint8_t* reply, std::size_t size) {
    const bool login = mode < 2;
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
    if (mode >= 4) {
        if constexpr (std::is_same_v<Ctx, DataTransport>) {
            t->State = LOGIN_AND_GET_COMPLETE;
            t->ProtocolVersion = version;
            t->ExchangeId = 2;
            payload_exchange(t, mode);
        }
    } else if (login) {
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
    const int mode = data[0] % 11;
    const std::uint8_t v = data[1] & 0x7F;
    const std::uint8_t version = static_cast<std::uint8_t>(mode >= 4 ? 4 + v % 8 : v % 12);
    std::vector<std::uint8_t> reply(data + 2, data + size);
    // A login reply is checked at the version 0 it is framed with until one is agreed.
    if ((data[1] & 0x80) != 0) fix_digest(reply, mode < 2 ? 0 : version, mode % 2 == 1 || mode >= 4);
    if (mode < 4 && mode % 2 == 0) {
        static CmdTransport c;
        c = CmdTransport{};
        c.ProtocolType = RPC_OS_PROTOCOL;
        std::uint8_t* buffer = static_cast<std::uint8_t*>(std::calloc(1, 20000 + 10240));
        c.FrameBuffer = OSCMN_sBufferType{20000, buffer};
        run(&c, mode, version, reply.data(), reply.size());
        std::free(buffer);
    } else {
        static DataTransport d;
        d = DataTransport{};
        d.ProtocolType = RPD_OS_DATAJOB_PROTOCOL;
        std::uint8_t* buffer = static_cast<std::uint8_t*>(std::calloc(1, 500000 + 10240));
        d.FrameBuffer = OSCMN_sBufferType{500000, buffer};
        run(&d, mode, version, reply.data(), reply.size());
        std::free(buffer);
    }
    return 0;
}
