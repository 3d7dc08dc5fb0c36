// Members, their listening ports, one thread per connection, the request reader and the
// opcode table that answers each request.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "handlers.hpp"
#include "simulator_impl.hpp"
#include "vederivi/osclt_protocol_sim.h"
#include "vederivi/osclt_services.h"
#include "wire.hpp"

namespace vederivi_sim {

namespace {

// Both hooks belong to the process, so every simulator in it shares them. They are atomic because
// connection threads read them while another thread may swap them.
std::atomic<ClockFn> g_clock{nullptr};
std::atomic<SleepFn> g_sleep{nullptr};

// Gives whole seconds since the epoch, without any member's skew; callers add that themselves. The
// hook is loaded once into c, so a swap to null between the test and the call cannot lead to a
// call through null.
std::int64_t now_seconds() {
    const ClockFn c = g_clock.load();
    return c != nullptr ? c() : static_cast<std::int64_t>(std::time(nullptr));
}

// With a hook set, no real time need pass, which lets a delay fault run at whatever speed the hook
// chooses.
void sleep_ms(std::uint32_t ms) {
    const SleepFn s = g_sleep.load();
    if (s != nullptr)
        s(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Loops because a stream socket may hand over fewer bytes than asked for. Returns false when the
// peer closes (recv gives 0) or on an error other than EINTR; bytes read until then stay in buf.
// With n at 0 it returns true without touching the socket.
bool recv_all(int fd, std::uint8_t* buf, std::size_t n) {
    while (n > 0) {
        const ssize_t r = recv(fd, buf, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return; without it the process would
// get SIGPIPE. A short send moves buf on and tries the rest.
bool send_all(int fd, const std::uint8_t* buf, std::size_t n) {
    while (n > 0) {
        const ssize_t r = send(fd, buf, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Sends a frame and its payload with one system call where the socket takes them.
bool send_two(int fd, const std::uint8_t* a, std::size_t na, const std::uint8_t* b, std::size_t nb) {
    // The casts only satisfy iovec, which has no const form; sendmsg reads from these buffers.
    iovec v[2] = {{const_cast<std::uint8_t*>(a), na}, {const_cast<std::uint8_t*>(b), nb}};
    int first = 0;
    while (first < 2) {
        msghdr m{};
        m.msg_iov = v + first;
        m.msg_iovlen = static_cast<std::size_t>(2 - first);
        const ssize_t r = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        auto left = static_cast<std::size_t>(r);
        // Steps over the buffers that went out whole, then trims the one cut in the middle. With a
        // frame of 48 bytes, a payload of 100 and r = 60, left drops to 12, first becomes 1, and
        // the payload goes on at byte 12 with 88 to send. The >= also steps over an empty payload,
        // which would otherwise keep the loop going with nothing to send.
        while (first < 2 && left >= v[first].iov_len) {
            left -= v[first].iov_len;
            ++first;
        }
        if (first < 2) {
            v[first].iov_base = static_cast<std::uint8_t*>(v[first].iov_base) + left;
            v[first].iov_len -= left;
        }
    }
    return true;
}

// Model bytes of a reply at least this large go out through a pipe (vmsplice, then
// splice): the kernel takes their pages instead of copying them, as an appliance sends
// from its store without a copy. Smaller ones cost less to copy than to splice.
constexpr std::size_t kSpliceMinimum = std::size_t{64} << 10;

// Sends a frame, then bytes that stay where they are: their pages go to the socket, so
// they must not change until the client has read them (ObjectBytes::lend). False when
// the connection broke. A pipe that cannot be had falls back to an ordinary send.
bool send_spliced(Connection& c, const std::uint8_t* frame, std::size_t frameSize, std::span<const std::uint8_t> bytes) {
    // The pipe is made on the first large reply and kept on the connection, so later replies pay
    // no setup. A failed pipe2 leaves both ends at -1, and the next large reply tries again.
    // connection_main closes it.
    if (c.splice_pipe[0] < 0) {
        if (pipe2(c.splice_pipe, O_CLOEXEC) != 0) {
            c.splice_pipe[0] = c.splice_pipe[1] = -1;
            return send_two(c.fd, frame, frameSize, bytes.data(), bytes.size());
        }
        // A larger pipe moves more pages a call; the default size still works.
        (void)fcntl(c.splice_pipe[1], F_SETPIPE_SZ, 1 << 20);
    }
    // A socket the client closed raises SIGPIPE on a splice, which has no MSG_NOSIGNAL:
    // it is blocked here and taken back if it came, leaving the process's handling as it was.
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // pthread_sigmask changes this thread's mask alone, so other connections keep theirs while
    // this one is sending.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was already pending is somebody else's. Remembering it keeps the clean-up at
    // the end from swallowing a signal that this send did not raise.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    bool ok = true;
    std::size_t frameSent = 0;
    while (ok && frameSent < frameSize) {
        // MSG_MORE tells the kernel that payload follows, so the short frame can share a segment
        // with the first payload bytes and need not leave as a small packet.
        const ssize_t r = send(c.fd, frame + frameSent, frameSize - frameSent, MSG_NOSIGNAL | MSG_MORE);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) ok = false;
        else frameSent += static_cast<std::size_t>(r);
    }
    std::size_t at = 0;
    while (ok && at < bytes.size()) {
        iovec v{const_cast<std::uint8_t*>(bytes.data() + at), bytes.size() - at};
        // vmsplice takes at most what the pipe has room for, so one pass of the outer loop lends
        // one pipeful. The inner loop then drains the pipe completely, which keeps the byte order
        // and gives the next pass an empty pipe.
        const ssize_t lent = vmsplice(c.splice_pipe[1], &v, 1, 0);
        if (lent < 0 && errno == EINTR) continue;
        if (lent <= 0) {
            // Nothing is in the pipe: the rest goes out as an ordinary send.
            ok = send_all(c.fd, bytes.data() + at, bytes.size() - at);
            break;
        }
        std::size_t left = static_cast<std::size_t>(lent);
        while (ok && left > 0) {
            // True while bytes beyond this pipeful remain. For 2.5 MiB through a pipe that takes 1
            // MiB a time, the first two passes ask the kernel to wait for more and the last lets
            // the tail go out at once.
            const bool more = at + static_cast<std::size_t>(lent) < bytes.size();
            const ssize_t r = splice(c.splice_pipe[0], nullptr, c.fd, nullptr, left, more ? SPLICE_F_MORE : 0);
            if (r < 0 && errno == EINTR) continue;
            // A failure here can leave bytes in the pipe. They must not reach a later reply:
            // send_reply marks the connection as closing on false, and connection_main then closes
            // the pipe with it.
            if (r <= 0) ok = false;
            else left -= static_cast<std::size_t>(r);
        }
        at += static_cast<std::size_t>(lent);
    }
    // A blocked SIGPIPE stays pending and would be delivered as soon as the old mask returns. It
    // is taken off the queue first, with a zero timeout so that the call cannot block.
    if (!ok && !wasPending) {
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            const timespec none{0, 0};
            sigtimedwait(&pipeSignal, nullptr, &none);
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

// Reads a big-endian number, as the frame header stores its sizes: 00 00 01 2C gives 300. The
// bytes are widened to unsigned 32 bits before the shift, since a first byte of 0x80 or more
// shifted by 24 would not fit a signed int.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The protocol number a frame must carry on each port. serve_one checks requests against it and
// the replies are framed with it.
std::uint8_t port_protocol(Port port) {
    return port == Port::Command ? RPC_OS_PROTOCOL : RPD_OS_DATAJOB_PROTOCOL;
}

bool loopback(const std::string& address, in_addr* out) {
    return inet_pton(AF_INET, address.c_str(), out) == 1 && (ntohl(out->s_addr) >> 24) == 127;
}

// Returns a listening socket and puts the port it really got in *bound, or returns -1 with *error
// filled and nothing left open.
int listen_on(const std::string& address, std::uint16_t port, std::uint16_t* bound, std::string* error) {
    in_addr a{};
    if (!loopback(address, &a)) {
        *error = "not a loopback address: " + address;
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    const int one = 1;
    // Set on the listener and on the probe alike. Linux lets two sockets share an address and port
    // when both carry this option and neither is listening, which is what allows the second bind
    // below.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = a;
    sa.sin_port = htons(port);
    socklen_t len = sizeof sa;
    // A socket bound to a port by number keeps it when it stops listening (offline);
    // one bound to port 0 would give it back for any other process to take. So a free
    // port is found on a probe socket, then bound by number while the probe holds it.
    int probe = -1;
    if (port == 0) {
        probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // After getsockname, sa no longer holds port 0 but the number the kernel chose, so the
        // bind of fd below names that port explicitly.
        if (probe < 0 || setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            *error = address + ":0: " + std::strerror(errno);
            if (probe >= 0) close(probe);
            close(fd);
            return -1;
        }
    }
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd, 64) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
    // Saved before the probe is closed, as close may overwrite errno and the message would then
    // name the wrong error.
    const int saved = errno;
    if (probe >= 0) close(probe);
    if (!ok) {
        *error = address + ":" + std::to_string(port) + ": " + std::strerror(saved);
        close(fd);
        return -1;
    }
    *bound = ntohs(sa.sin_port);
    return fd;
}

}  // namespace

// Hands back the previous hook so that a caller can restore it afterwards. Passing null returns to
// the system clock.
ClockFn set_clock(ClockFn clock) {
    return g_clock.exchange(clock);
}
// Works as set_clock does; null returns to a real sleep.
SleepFn set_sleep(SleepFn sleep) {
    return g_sleep.exchange(sleep);
}

// ---------------------------------------------------------------------------
// Credentials: both hashes computed here with OpenSSL, as the client must compute them.
// ---------------------------------------------------------------------------
namespace {

// Holds a hash as text and overwrites it on destruction, so every way out of the credential check
// wipes it. OPENSSL_cleanse is used because a compiler may drop a plain memset of memory that is
// about to be freed.
struct Wiped {
    std::string text;
    ~Wiped() {
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
};

// SHA-1 over password, identifier and the library's legacy constant, upper-case hex.
void legacy_hash(const std::string& password, const std::string& identifier, Wiped* out) {
    // An empty password gives an empty text, which same_secret matches against a client that sent
    // a password of size 0.
    out->text.clear();
    if (password.empty()) return;
    const OSCLTCRYPT_sLegacyHashConstantType k = osCltCrypt_GetLegacyHashConstant();
    // The unique_ptr frees the digest context on every path, including when a step in the chain
    // below fails and the rest are skipped.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (md && EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) == 1 &&
        EVP_DigestUpdate(md.get(), password.data(), password.size()) == 1 &&
        EVP_DigestUpdate(md.get(), identifier.data(), identifier.size()) == 1 &&
        EVP_DigestUpdate(md.get(), k.Bytes, sizeof k.Bytes) == 1 &&
        EVP_DigestFinal_ex(md.get(), digest, &len) == 1)
        out->text = wire::hex_upper(digest, len);
    OPENSSL_cleanse(digest, sizeof digest);
}

// PBKDF2-HMAC of the password keyed by this member's secure-session key.
bool secure_hash(const std::string& password, const SecureMode& secure, Wiped* out) {
    // As with the legacy hash, an empty password succeeds with an empty text, so the client must
    // send an empty hash too.
    out->text.clear();
    if (password.empty()) return true;
    // The key length picks the digest, and the derived hash is as long as the key: a 48-byte key
    // means SHA-384 and 48 derived bytes, sent as 96 hex digits. Other lengths, or zero
    // iterations, make the check fail; set_secure can configure such values to hand to a client.
    const EVP_MD* md = secure.key_length == 32   ? EVP_sha256()
                       : secure.key_length == 48 ? EVP_sha384()
                       : secure.key_length == 64 ? EVP_sha512()
                                                 : nullptr;
    if (md == nullptr || secure.iterations == 0) return false;
    // 64 bytes hold the longest of the three results, that of SHA-512.
    std::uint8_t derived[64];
    const bool ok =
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), secure.key.data(),
                          static_cast<int>(secure.key_length), static_cast<int>(secure.iterations), md,
                          static_cast<int>(secure.key_length), derived) == 1;
    if (ok) out->text = wire::hex_upper(derived, secure.key_length);
    OPENSSL_cleanse(derived, sizeof derived);
    return ok;
}

// The sizes are compared first, so the memory compare reads no further into field than the
// expected text is long. CRYPTO_memcmp takes the same time wherever the first difference lies.
bool same_secret(const std::string& expected, std::uint32_t size, const char* field) {
    return size == expected.size() && CRYPTO_memcmp(expected.data(), field, size) == 0;
}

}  // namespace

bool Simulator::Impl::credentials_ok(Member& m, std::uint8_t version,
                                     const OSCMNI_sCredentialsSecureModeType& c) {
    // Works on copies so that m.mutex is not held during the hashing, which PBKDF2 makes slow on
    // purpose. The settings are read anew for each request, so a set_secure call takes effect on
    // sessions that are already logged in.
    std::vector<ClientEntry> clients;
    SecureMode secure;
    {
        std::lock_guard lock(m.mutex);
        clients = m.config.clients;
        secure = m.config.secure;
    }
    // A member configured without clients accepts any credentials.
    if (clients.empty()) return true;
    const OSCMN_sCredentialsType& cc = c.ClientCredentials;
    const std::string identifier =
        counted_text(cc.IdentifierStringSize, cc.IdentifierString, sizeof cc.IdentifierString);
    const auto it = std::find_if(clients.begin(), clients.end(),
                                 [&](const ClientEntry& e) { return e.identifier == identifier; });
    // Below version 5 a known identifier is enough. From version 5 the legacy hash must match;
    // from version 11, with a key configured, the secure hash must match and the legacy one may be
    // left out.
    bool ok = it != clients.end();
    if (ok && version >= 5) {
        Wiped legacy;
        legacy_hash(it->password, identifier, &legacy);
        const bool secureMode = version >= 11 && secure.key_length != 0;
        const bool legacyOk = same_secret(legacy.text, cc.PasswordStringSize, cc.PasswordString);
        if (!secureMode) {
            ok = legacyOk;
        } else {
            // In secure mode the secure hash decides; a legacy hash, if sent, must still match.
            Wiped hashed;
            ok = secure_hash(it->password, secure, &hashed) &&
                 same_secret(hashed.text, c.PasswordSecureModeHashed.StringSize,
                             c.PasswordSecureModeHashed.String) &&
                 (cc.PasswordStringSize == 0 || legacyOk);
        }
    }
    // The copied passwords are wiped after their last use; it points into this vector, so this
    // cannot move further up.
    for (auto& e : clients) OPENSSL_cleanse(e.password.data(), e.password.size());
    return ok;
}

// ---------------------------------------------------------------------------
// Opcode table. Each row names the port, the opcode, the first version that may carry
// it, whether the request starts with the credentials, and its handler.
// ---------------------------------------------------------------------------
namespace {

constexpr std::uint8_t kLogin = 1;
constexpr std::uint8_t kLogout = 3;
constexpr std::uint8_t kCommandServerProperties = 35;
constexpr std::uint8_t kDataServerProperties = 38;
constexpr std::uint16_t kStatusInternalError = 1;
constexpr std::uint16_t kStatusInvalidFrame = 2;

// Agrees a protocol version, takes a session slot and, from version 11, hands out the session key.
// A refused login leaves logged_in and version as they were and does not close the connection, so
// the client may try again on it.
void handle_login(Simulator::Impl& sim, Request& r, Reply& out) {
    std::uint64_t offeredMax = 0, reserved1 = 0, offeredMin = 0, reserved2 = 0;
    if (!r.in.uint(1, &offeredMax) || !r.in.uint(1, &reserved1) || !r.in.uint(1, &offeredMin) ||
        !r.in.uint(1, &reserved2)) {
        sim.violate(r, "login body shorter than its version bytes");
        out.status = kStatusInvalidFrame;
        return;
    }
    if (reserved1 != 0 || reserved2 != 0) sim.violate(r, "login reserved version byte not 0");
    // Walks the 64 bytes of account and password. Stopping at the first byte that is not zero
    // leaves the reader short of the end, so expect_end below reports as well, unless that byte
    // was the last one.
    for (int i = 0; i < 64 && r.in.room(1); ++i) {
        std::uint64_t b = 0;
        r.in.uint(1, &b);
        if (b != 0) {
            sim.violate(r, "login account or password field not zero");
            break;
        }
    }
    // 32 header bytes, opcode and request flag, 4 version bytes and the 64 bytes above make 102.
    sim.expect_end(r, 102);
    std::uint8_t minV, maxV;
    SecureMode secure;
    std::uint64_t limit;
    {
        std::lock_guard lock(r.member.mutex);
        minV = r.member.config.min_version;
        maxV = r.member.config.max_version;
        secure = r.member.config.secure;
        const auto& caps = r.member.config.properties.ServerCapabilities;
        limit = r.conn.port == Port::Command ? caps.MaximumCommandSessions : caps.MaximumDataSessions;
    }
    // The highest version both sides know, which must reach the higher of the two minimums. A
    // client offering 5 to 9 against a member with 7 to 11 gets min(9, 11) = 9, and 9 >= max(5,
    // 7). A member starting at 10 would refuse it.
    const std::uint8_t agreed = static_cast<std::uint8_t>(std::min<std::uint64_t>(offeredMax, maxV));
    if (agreed < std::max<std::uint64_t>(offeredMin, minV)) {
        out.status = translate_local_status_to_protocol(OSCLT_ERR_PROTOCOL_VERSION_NEGOTIATION_FAILURE);
        return;
    }
    // Command and data sessions are counted apart, each against its own limit.
    auto& sessions = r.member.sessions[r.conn.port == Port::Command ? 0 : 1];
    // Adding first and undoing it when over the limit keeps two logins at once from both taking
    // the last slot. With a limit of 2, the third login reads 2, is refused and puts the count
    // back to 2.
    if (sessions.fetch_add(1) >= limit) {
        sessions.fetch_sub(1);
        out.status = translate_local_status_to_protocol(OSCLT_ERR_MAXIMUM_SESSIONS);
        return;
    }
    // Marks that this connection owns a slot. release_session gives one back only where this is
    // set, so a refused login never lowers the count.
    r.conn.counted = true;
    out.fields.u8(agreed);
    out.fields.u8(0);
    if (agreed >= 11) {
        // Sent as configured, checks off, so a member can hand out refused values.
        OSCMNI_sSecureSessionAncilliariesType rec{};
        rec.KeyLength = secure.key_length;
        std::memcpy(rec.Key, secure.key.data(), sizeof rec.Key);
        rec.HashingIterations = secure.iterations;
        std::vector<std::uint8_t> buf(OSCLTTRN_SECURE_SESSION_RECORD_SIZE);
        std::uint8_t* cur = buf.data();
        osclt_codec::frame_record(osclt_layouts::kSecureSession, nullptr, agreed,
                                  static_cast<std::uint32_t>(buf.size()), buf.data(), &cur,
                                  OSCLTTRN_SECURE_SESSION_RECORD_SIZE, &rec, osclt_codec::Mode::Raw);
        // The key passes through two temporary copies, rec and buf. Each is wiped as soon as its
        // content has moved on, since freed memory would keep it.
        OPENSSL_cleanse(rec.Key, sizeof rec.Key);
        out.fields.u32(OSCLTTRN_SECURE_SESSION_RECORD_SIZE);
        out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
        OPENSSL_cleanse(buf.data(), buf.size());
    }
    r.conn.version = agreed;
    r.conn.logged_in = true;
}

// The hooks text: 15 '+' or '-', then 16 lower-case hex digits for each '+'.
bool hooks_well_formed(const std::string& text) {
    // The flags fix the length before the digits are looked at: fifteen '-' must be exactly 15
    // characters, and one '+' among them makes it 15 + 16 = 31. Upper-case digits are refused.
    if (text.size() < 15) return false;
    std::size_t expected = 15;
    for (int i = 0; i < 15; ++i) {
        if (text[i] == '+')
            expected += 16;
        else if (text[i] != '-')
            return false;
    }
    if (text.size() != expected) return false;
    return text.find_first_not_of("0123456789abcdef", 15) == std::string::npos;
}

// Checks the fields that the agreed version brings and then answers with the member's properties.
// The checks only record violations; the reply is built all the same, and serve_one turns it into
// a refusal in strict mode.
void handle_server_properties(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint32_t size = 0;
    std::string field;
    if (!r.in.counted(OSCMN_MAX_STRING_SIZE, &size, &field)) {
        sim.violate(r, "server properties: software version missing");
    } else if (!wire::valid_counted(size, field)) {
        sim.violate(r, "server properties: software version string malformed");
    }
    if (!r.in.counted(OSCMN_MAX_STRING_SIZE, &size, &field)) {
        sim.violate(r, "server properties: hooks string missing");
    } else if (!wire::valid_counted(size, field) || !hooks_well_formed(field.substr(0, size))) {
        sim.violate(r, "server properties: hooks string malformed");
    }
    if (v >= 6) {
        std::uint64_t port = 0;
        if (!r.in.counted(OSCMN_MAX_ADDRESS_SIZE, &size, &field) || !r.in.uint(2, &port))
            sim.violate(r, "server properties: address and port missing");
        else if (!wire::valid_counted(size, field))
            sim.violate(r, "server properties: address string malformed");
    }
    if (v >= 9) {
        std::uint64_t mask = 0;
        if (!r.in.uint(8, &mask)) sim.violate(r, "server properties: connection bitmask missing");
    }
    // Frame offset where the body must end: 34 for header, opcode and flag, 4 for the credentials
    // size, the credentials, then two strings of 4 + 256 bytes. Version 6 adds 262 (4 + 256 for
    // the address, 2 for the port) and version 9 the 8-byte mask. Beyond the credentials that is
    // 558 at version 5 and 828 at version 9.
    const std::uint32_t end =
        34 + 4 + wire::credentials_size(v) + 2 * (4 + 256) + (v >= 6 ? 262 : 0) + (v >= 9 ? 8 : 0);
    sim.expect_end(r, end);

    OSCMN_sServerPropertiesType props = sim.properties_now(r.member);
    props.NegotiatedProtocolVersion = v;
    // While permissions are checked the rights shown are the caller's own.
    if (const auto caller = checked_caller(r)) {
        props.CanClientCreateObjectStores = caller->CanCreateObjectStores;
        props.CanClientSetServerProperties = caller->CanSetServerProperties;
        props.CanClientManageClientPermissions = caller->CanManageClientPermissions;
    }
    const std::uint32_t recordSize = wire::server_properties_size(v);
    std::vector<std::uint8_t> buf(recordSize);
    std::uint8_t* cur = buf.data();
    // On failure the reply carries just the status, as nothing has been added to its fields yet.
    if (osCltTrnPrv_FrameOSServerPropertiesRecord(nullptr, v, recordSize, buf.data(), &cur, recordSize,
                                                  &props) != 0) {
        out.status = kStatusInternalError;
        return;
    }
    out.fields.u32(recordSize);
    out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
    // From here on serve_one accepts other opcodes on this connection without a violation.
    r.conn.properties_sent = true;
}

// May run twice for one connection, at logout and again when its thread ends. Clearing counted
// makes the second call do nothing, so the slot is given back once.
void release_session(Member& m, Connection& c) {
    if (c.counted) m.sessions[c.port == Port::Command ? 0 : 1].fetch_sub(1);
    c.counted = false;
}

// The slot is free at once, even if the client keeps the connection open. Requests after this are
// recorded as violations.
void handle_logout(Simulator::Impl& sim, Request& r, Reply&) {
    sim.expect_end(r, 34);
    r.conn.logged_out = true;
    release_session(r.member, r.conn);
}

// A first version of 0 means no lower limit, which login needs because no version is agreed before
// it. Login and logout carry no credentials record; their bodies have other layouts.
constexpr OpcodeRow kOpcodes[] = {
    {Port::Command, kLogin, 0, false, handle_login, "RPC_CommandLogin"},
    {Port::Command, kLogout, 4, false, handle_logout, "RPC_CommandLogout"},
    {Port::Command, kCommandServerProperties, 4, true, handle_server_properties, "RPC_GetServerProperties"},
    {Port::Data, kLogin, 0, false, handle_login, "RPD_DataLogin"},
    {Port::Data, kLogout, 4, false, handle_logout, "RPD_DataLogout"},
    {Port::Data, kDataServerProperties, 4, true, handle_server_properties, "RPD_GetServerProperties"},
};

// Looks in the table above first and then in those of the other handler groups, in the order
// listed. The first row with both port and opcode wins, so the same opcode number may mean
// different things on the two ports.
const OpcodeRow* find_row(Port port, std::uint8_t opcode) {
    for (const OpcodeRow& row : kOpcodes)
        if (row.port == port && row.opcode == opcode) return &row;
    for (const std::span<const OpcodeRow> table : {store_handlers(), object_handlers(), teaming_handlers(),
                                                   listing_handlers(), data_handlers(), section_handlers(),
                                                   scratchpad_handlers(), parent_handlers(), teamed_data_handlers(),
                                                   permission_handlers(), copy_handlers()})
        for (const OpcodeRow& row : table)
            if (row.port == port && row.opcode == opcode) return &row;
    return nullptr;
}

// Needed because the two ports use different numbers for this request.
bool is_server_properties(Port port, std::uint8_t opcode) {
    return opcode == (port == Port::Command ? kCommandServerProperties : kDataServerProperties);
}

}  // namespace

// ---------------------------------------------------------------------------
// Simulator::Impl
// ---------------------------------------------------------------------------
void Simulator::Impl::violate(Request& r, const std::string& what) {
    violate(r.member, r.conn.port, r.opcode, r.exchange_id, what);
    r.broken = true;
}

void Simulator::Impl::violate(Member& m, Port port, int opcode, std::uint32_t exchangeId,
                              const std::string& what) {
    // The list is shared by all members and has its own mutex, so a violation can be added without
    // holding a member's lock.
    std::lock_guard lock(violations_mutex);
    violations.push_back({m.config_name, port, opcode, exchangeId, what});
}

// Wants the reader to have consumed the whole body and the body to have the length its version
// prescribes. end is an offset in the frame, counted from the start of the 32-byte header.
void Simulator::Impl::expect_end(Request& r, std::uint32_t end) {
    if (r.in.pos != r.in.size || r.in.size != end)
        violate(r, "body ends at " + std::to_string(r.in.size) + ", expected " + std::to_string(end));
}

// The properties as of this moment: the configured ones with the clock fields and the store count
// filled in. It takes m.mutex itself, so callers must not hold it.
OSCMN_sServerPropertiesType Simulator::Impl::properties_now(Member& m) {
    std::lock_guard lock(m.mutex);
    OSCMN_sServerPropertiesType p = m.config.properties;
    const std::int64_t t = now_seconds() + m.skew.load();
    p.SystemTimeUTC = date_of(t);
    const std::time_t lt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&lt, &tm);
    // tm_gmtoff is the local zone's distance from UTC in seconds, 3600 for one hour east. Adding
    // it lets date_of, given the shifted time, yield the local wall clock.
    p.SystemTimeLocal = date_of(t + tm.tm_gmtoff);
    p.NumObjectStores = m.model.stores().size();
    return p;
}

namespace {

// Applies the faults that change a reply's body or payload before it is framed.
void mutate_body(const Fault& f, std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& payload) {
    // For the faults that take a byte count, a value of 0 or less means one byte.
    const std::size_t n = f.value > 0 ? static_cast<std::size_t>(f.value) : 1;
    switch (f.kind) {
        case FaultKind::Opcode:
            body[0] =
                f.value != 0 ? static_cast<std::uint8_t>(f.value) : static_cast<std::uint8_t>(body[0] + 1);
            break;
        case FaultKind::ResponseFlag:
            body[1] = static_cast<std::uint8_t>(f.value);
            break;
        case FaultKind::StrayPayload:
            payload.assign(n, 0xA5);
            break;
        case FaultKind::BodyCut:
            // A cut longer than the body empties it: from 6 bytes, a cut of 4 leaves 2 and a cut
            // of 10 leaves none. send_reply then puts the opcode back, since the frame needs it.
            body.resize(body.size() > n ? body.size() - n : 0);
            break;
        case FaultKind::BodyGrow:
            body.insert(body.end(), n, 0);
            break;
        case FaultKind::ByteOverwrite:
            // The offset counts from the start of the frame, so 34 hits body[2], the first status
            // byte. Offsets inside the header or past the body change nothing.
            if (f.offset >= 32 && f.offset - 32 < body.size())
                body[f.offset - 32] = static_cast<std::uint8_t>(f.value);
            break;
        default:
            break;
    }
}

}  // namespace

// Frames the reply, applies the fault, if any, and sends it. Failures are not returned but show as
// c.closing, which serve_one checks afterwards. Faults on content are applied before framing, so
// the digest covers them; faults on the frame itself come after.
void Simulator::Impl::send_reply(Request& r, Reply& reply, const Fault* fault) {
    Connection& c = r.conn;
    std::vector<std::uint8_t> body{r.opcode, OS_PROTOCOL_RESPONSE};
    wire::Writer w;
    w.u16(reply.status);
    body.insert(body.end(), w.bytes.begin(), w.bytes.end());
    // A reply that failed carries its status alone; fields a handler had already written are
    // dropped here.
    if (reply.status == 0) body.insert(body.end(), reply.fields.bytes.begin(), reply.fields.bytes.end());
    std::vector<std::uint8_t> payload = std::move(reply.payload);

    // A login reply carries version 0; later replies the agreed version.
    const std::uint8_t version = r.opcode == kLogin ? 0 : c.version;
    std::uint8_t protocol = port_protocol(c.port);
    std::uint32_t exchange = r.exchange_id;
    const bool checksumsDisabled =
        (r.flags & OSCLTTRNPRV_FRAME_HEADER_FLAGS_PAYLOAD_CHECKSUMS_DISABLED_BIT_MASK) != 0;
    bool compress = (r.flags & OSCLTTRNPRV_FRAME_HEADER_FLAGS_BODY_AND_PAYLOAD_COMPRESSED_BIT_MASK) != 0;
    // Model bytes go out from where they are, unless the frame changes them.
    std::span<const std::uint8_t> shared = reply.shared;
    // A fault may rewrite the payload and compression produces new bytes, so both need a private
    // copy. The model's own bytes must stay as they are.
    if (!shared.empty() && (fault != nullptr || compress)) {
        payload.assign(shared.begin(), shared.end());
        shared = {};
    }
    // Nothing refers to the model's memory any more, so its lock is given up before framing and
    // sending. A slow client, or a delay fault, then does not keep others from the model.
    if (shared.empty() && reply.hold.owns_lock()) reply.hold.unlock();
    if (fault != nullptr) {
        mutate_body(*fault, body, payload);
        // Faults on the bytes rewrite or break the digest of an uncompressed frame.
        if (fault->kind != FaultKind::Delay && fault->kind != FaultKind::CloseAfter) compress = false;
        if (fault->kind == FaultKind::ExchangeId)
            exchange = fault->value != 0 ? static_cast<std::uint32_t>(fault->value) : exchange + 1;
        if (fault->kind == FaultKind::Protocol)
            protocol = fault->value != 0 ? static_cast<std::uint8_t>(fault->value)
                                         : static_cast<std::uint8_t>(protocol + 1);
    }
    if (body.empty()) body.push_back(r.opcode);  // the frame writer needs the opcode byte
    wire::Framed framed;
    // Shared bytes are framed in place, with ready-made digests when the reply brings them.
    // Compression needs no place in that branch, since compressed replies were turned into a
    // private payload above.
    const bool framedOk =
        shared.empty()
            ? wire::frame_reply(version, protocol, exchange, checksumsDisabled, compress, body, std::move(payload),
                                work_pool(), &framed)
            : wire::frame_reply_over(version, protocol, exchange, checksumsDisabled, body, shared, work_pool(), &framed,
                                     reply.digests.empty() ? nullptr : &reply.digests);
    if (!framedOk) {
        c.closing = true;
        return;
    }
    if (fault != nullptr) {
        switch (fault->kind) {
            case FaultKind::DigestFlip:
                // Flips one bit among the 16 bytes ahead of the frame size, after the digest was
                // made, so the rest of the frame is intact and only the digest check can fail.
                framed.frame[3] ^= 0x10;
                break;
            case FaultKind::Version:
                framed.frame[31] = fault->value != 0 ? static_cast<std::uint8_t>(fault->value)
                                                     : static_cast<std::uint8_t>(version + 1);
                // The digest is made again over the changed header; otherwise the client would see
                // a bad digest and not get as far as the wrong version.
                wire::redigest(version, checksumsDisabled, framed, work_pool());
                break;
            case FaultKind::FlagBits:
                framed.frame[29] |= static_cast<std::uint8_t>(fault->value != 0 ? fault->value : 1);
                // The new flags may include the one that disables payload checksums, so the digest
                // is remade by the flags as they now stand in the frame.
                wire::redigest(version,
                               (framed.frame[29] &
                                OSCLTTRNPRV_FRAME_HEADER_FLAGS_PAYLOAD_CHECKSUMS_DISABLED_BIT_MASK) != 0,
                               framed, work_pool());
                break;
            case FaultKind::Delay:
                sleep_ms(static_cast<std::uint32_t>(fault->value));
                break;
            case FaultKind::CloseBefore:
                c.closing = true;
                return;
            case FaultKind::CloseInside: {
                // Half of frame and payload together: a reply with a payload is cut
                // inside it.
                const std::size_t half = (framed.frame.size() + framed.payload.size()) / 2;
                // With a frame of 48 bytes and a payload of 1000, half is 524: the whole frame
                // goes out and then 476 payload bytes. Without a payload, 24 bytes of the frame go
                // out.
                const std::size_t inFrame = std::min(half, framed.frame.size());
                if (send_all(c.fd, framed.frame.data(), inFrame) && half > inFrame)
                    send_all(c.fd, framed.payload.data(), half - inFrame);
                c.closing = true;
                return;
            }
            default:
                break;
        }
    }
    const std::span<const std::uint8_t> out = shared.empty() ? std::span<const std::uint8_t>(framed.payload) : shared;
    // Splicing lends pages instead of copying them, so it also needs lent, the owner that keeps
    // the bytes in place after the send returns.
    const bool spliced = !shared.empty() && shared.size() >= kSpliceMinimum && reply.lent != nullptr;
    // A large read in order: the next bytes are digested while this reply goes out, as
    // the model stays locked (`hold`) until both are done, so they cannot change meanwhile.
    std::unique_ptr<WorkPool::Started> ahead;
    std::atomic<bool> aheadOk{true};
    if (spliced && fault == nullptr && version >= 5 && !checksumsDisabled && reply.hold.owns_lock() &&
        reply.ahead_bytes.size() >= kSpliceMinimum) {
        const std::span<const std::uint8_t> next = reply.ahead_bytes;
        std::vector<std::uint8_t>& digests = reply.ahead.digests;
        // One slot of 16 bytes for each region. The tasks write to separate slots, so they need no
        // lock among themselves; the vector must not be resized while they run.
        digests.assign(std::size_t{wire::region_count(next.size())} * 16, 0);
        ahead = work_pool().start(wire::region_count(next.size()), [next, &digests, &aheadOk](std::size_t i) {
            if (!wire::payload_region_digest(next.data(), next.size(), i, digests.data()))
                aheadOk.store(false, std::memory_order_relaxed);
        });
    }
    if (!(spliced ? send_spliced(c, framed.frame.data(), framed.frame.size(), shared)
                  : send_two(c.fd, framed.frame.data(), framed.frame.size(), out.data(), out.size())))
        c.closing = true;
    if (ahead) {
        // The tasks refer to aheadOk, to reply.ahead and to model bytes guarded by hold. They must
        // have ended before any of these is moved, unlocked or goes out of scope, even when the
        // send failed.
        work_pool().wait(*ahead);
        if (!c.closing && aheadOk.load()) c.read_ahead = std::move(reply.ahead);
    }
    // The kernel may still be reading the lent pages when splice returns. The connection keeps
    // them until the next request header arrives or the connection ends.
    if (spliced) c.lent = std::move(reply.lent);
    if (reply.hold.owns_lock()) reply.hold.unlock();
    if (fault != nullptr && fault->kind == FaultKind::CloseAfter) c.closing = true;
    // Gives the payload's memory back to the connection, where serve_one picks it up for the next
    // reply.
    c.reply_buffer = std::move(framed.payload);
}

// Picks the first fault in the list that matches and is due. Each matching fault passed on the way
// counts the request too. With nth = 2 and times = 3 a fault fires on its 2nd, 3rd and 4th match;
// times = 0 keeps it firing from nth on, and nth = 0 counts as 1.
bool Simulator::Impl::take_fault(Member& m, Port port, std::uint8_t opcode, Fault* out) {
    std::lock_guard lock(m.mutex);
    for (Fault& f : m.faults) {
        if ((f.port != Port::Any && f.port != port) || (f.opcode >= 0 && f.opcode != opcode)) continue;
        ++f.seen;
        const std::uint32_t nth = std::max<std::uint32_t>(f.nth, 1);
        if (f.seen >= nth && (f.times == 0 || f.seen < nth + f.times)) {
            *out = f;
            return true;
        }
    }
    return false;
}

// Scripts are used up in the order they were added, one for each request on that port, whatever
// its opcode.
bool Simulator::Impl::take_script(Member& m, Port port, Script* out) {
    std::lock_guard lock(m.mutex);
    auto& q = m.scripts[static_cast<int>(port)];
    if (q.empty()) return false;
    *out = std::move(q.front());
    q.pop_front();
    return true;
}

// Sends scripted bytes in place of a real answer. A whole frame goes out untouched, so it may be
// malformed in any way; otherwise the bytes are a body, which gets a valid header and digest here.
void Simulator::Impl::serve_script(Request& r, const Script& s) {
    Connection& c = r.conn;
    if (s.whole_frame) {
        if (!send_all(c.fd, s.bytes.data(), s.bytes.size())) c.closing = true;
        return;
    }
    // A scripted login that agrees a version moves the session on as a real one would.
    if (r.opcode == kLogin && s.bytes.size() >= 6 && s.bytes[0] == kLogin && s.bytes[2] == 0 &&
        s.bytes[3] == 0) {
        // In a login body, bytes 2 and 3 are the status and byte 4 the agreed version. No session
        // slot is taken, and counted stays as it is, so the end of the connection does not give
        // back a slot for this login.
        c.version = s.bytes[4];
        c.logged_in = true;
    }
    const std::uint8_t version = r.opcode == kLogin ? 0 : c.version;
    std::vector<std::uint8_t> body = s.bytes;
    if (body.empty()) body.push_back(r.opcode);
    wire::Framed framed;
    if (!wire::frame_reply(version, port_protocol(c.port), r.exchange_id, false, false, body, {}, work_pool(), &framed) ||
        !send_all(c.fd, framed.frame.data(), framed.frame.size()))
        c.closing = true;
}

// Receives a payload and digests its regions at the same time. Returns false when the connection
// broke; region_digests_ok tells separately whether the digests could be computed.
bool Simulator::Impl::recv_digesting(Connection& c, std::span<std::uint8_t> payload) {
    constexpr std::size_t kRegion = OSCMNI_MT_CHECKSUM_REGION_SIZE;
    // Rounded up, so that a short last region gets a digest too: a payload of two and a half
    // regions needs 3 digests, 48 bytes and 4 calls on the pool.
    const std::size_t regions = (payload.size() + kRegion - 1) / kRegion;
    c.region_digests.resize(regions * 16);
    c.region_digests_ok = true;
    // Bytes received so far; kFailed once the connection broke.
    constexpr std::uint32_t kFailed = UINT32_MAX;
    std::atomic<std::uint32_t> received{0};
    std::atomic<bool> digestsOk{true};
    // Call 0 receives; call k + 1 digests region k once it is in.
    work_pool().run(regions + 1, [&](std::size_t i) {
        if (i == 0) {
            std::size_t at = 0;
            while (at < payload.size()) {
                const std::size_t n = std::min(kRegion, payload.size() - at);
                if (!recv_all(c.fd, payload.data() + at, n)) {
                    // kFailed is larger than any offset a digesting call waits for, so storing it
                    // ends all of their waits. Without it and the notify, they would sleep forever
                    // after a broken connection.
                    received.store(kFailed, std::memory_order_release);
                    received.notify_all();
                    return;
                }
                at += n;
                // The release store pairs with the acquire loads below: a call that sees this
                // count also sees the payload bytes received before it.
                received.store(static_cast<std::uint32_t>(at), std::memory_order_release);
                received.notify_all();
            }
            return;
        }
        const std::size_t from = (i - 1) * kRegion;
        const std::size_t to = std::min(payload.size(), from + kRegion);
        std::uint32_t seen = received.load(std::memory_order_acquire);
        // wait returns once the value differs from seen, which may still be short of this region's
        // end, so the count is loaded and tested again.
        while (seen < to) {
            received.wait(seen, std::memory_order_acquire);
            seen = received.load(std::memory_order_acquire);
        }
        if (seen == kFailed) return;
        if (!wire::region_digest(payload.data() + from, to - from, c.region_digests.data() + 16 * (i - 1)))
            digestsOk.store(false, std::memory_order_relaxed);
    });
    c.region_digests_ok = digestsOk.load();
    return received.load() != kFailed;
}

// Reads one request frame and answers it. Returns false when the connection ends.
bool Simulator::Impl::serve_one(Member& m, Connection& c) {
    // A frame is a 32-byte header, then the body, then the payload. The steps run in order: sizes,
    // receipt, expansion, digest, session rules, scripts and faults, and last the handler. False
    // ends the connection.
    std::uint8_t header[32];
    if (!recv_all(c.fd, header, sizeof header)) return false;
    // One exchange at a time: a client that sends again has read the last reply.
    c.lent.reset();
    const std::uint32_t frameSize = be32(header + 16);
    const std::uint32_t payloadSize = be32(header + 20);
    const std::uint32_t exchangeId = be32(header + 24);
    const std::uint8_t flags = header[29];
    std::uint32_t maxBody, maxPayload;
    bool strictMode, keep;
    {
        std::lock_guard lock(m.mutex);
        maxBody = m.config.max_body_size;
        maxPayload = m.config.max_payload_size;
        keep = m.config.keep_received;
        strictMode = strict;
    }
    // Signed 64-bit arithmetic keeps a bad header from wrapping round: a frame size of 100 with a
    // payload of 200 gives -132 and is refused, where unsigned 32-bit arithmetic would give a huge
    // body. The least body is 2 bytes, opcode and request flag.
    const std::int64_t bodySize = std::int64_t{frameSize} - payloadSize - 32;
    // Checked before anything is allocated from these sizes. The connection ends without a reply,
    // as the start of the next frame cannot be known.
    if (bodySize < 2 || bodySize > maxBody || payloadSize > maxPayload) {
        violate(m, c.port, -1, exchangeId,
                "frame size " + std::to_string(frameSize) + " with payload " + std::to_string(payloadSize) +
                    " outside the limits");
        return false;
    }
    const bool compressed =
        (flags & OSCLTTRNPRV_FRAME_HEADER_FLAGS_BODY_AND_PAYLOAD_COMPRESSED_BIT_MASK) != 0;
    // Only a compressed body needs room to expand into.
    std::vector<std::uint8_t>& frame = c.frame_buffer;
    frame.resize(32 + static_cast<std::size_t>(compressed ? maxBody : bodySize) +
                 (compressed ? OSCLTPRV_BODY_COMPRESSION_OVERHEAD_ALLOWANCE : 0));
    std::memcpy(frame.data(), header, 32);
    // Grown only: shrinking and growing again would clear the bytes every time.
    if (c.payload_buffer.size() < payloadSize) c.payload_buffer.resize(payloadSize);
    const std::span<std::uint8_t> payload(c.payload_buffer.data(), payloadSize);
    // A large payload digested by region is digested on the pool as its regions come in
    // (a section's chunks); a smaller one arrives sooner than the pool is woken region by
    // region for it, and is digested once it is in.
    constexpr std::uint32_t kDigestWhileReceiving = 8u << 20;
    const bool byRegion = payloadSize >= kDigestWhileReceiving && wire::payload_digested_by_region(header, payloadSize);
    if (!recv_all(c.fd, frame.data() + 32, static_cast<std::size_t>(bodySize)) ||
        !(byRegion ? recv_digesting(c, payload) : recv_all(c.fd, payload.data(), payload.size())))
        return false;

    // Recorded without marking a request as broken, since none exists yet; strict mode therefore
    // does not refuse the request on this ground.
    if ((flags & ~3u) != 0) violate(m, c.port, -1, exchangeId, "illegal flag bits");
    if (payloadSize > 0 && c.port == Port::Command)
        violate(m, c.port, -1, exchangeId, "payload on the command port");
    std::uint32_t body = static_cast<std::uint32_t>(bodySize);
    if (compressed) {
        if (header[31] < 5) {
            violate(m, c.port, -1, exchangeId, "compressed frame below version 5");
            return false;
        }
        std::uint32_t expanded = 0;
        // expand_body works within frame and reports the new length. The opcode and the request
        // flag are read from the result below, so fewer than 2 bytes is refused.
        if (!wire::expand_body(frame, body, work_pool(), &expanded) || expanded < 2) {
            violate(m, c.port, -1, exchangeId, "body does not decompress");
            return false;
        }
        body = expanded;
    }
    const std::uint32_t bodyEnd = 32 + body;
    const std::uint8_t opcode = frame[32];
    // The digest is checked over the expanded body but over the payload as it was received, still
    // compressed. After region-wise receipt the regions' digests are at hand, and the payload is
    // not read again.
    const bool digestOk = byRegion ? c.region_digests_ok && wire::request_digest_ok(frame.data(), bodyEnd, c.region_digests)
                                   : wire::request_digest_ok(frame.data(), bodyEnd, payload.data(), payloadSize,
                                                             work_pool());
    // A compressed payload is expanded region by region on the pool, into memory kept
    // for it from one request to the next.
    std::span<const std::uint8_t> requestPayload = payload;
    if (compressed && !payload.empty() &&
        !wire::expand_payload(payload.data(), payloadSize, maxPayload, work_pool(), &c.expand_buffer,
                              &requestPayload)) {
        violate(m, c.port, opcode, exchangeId, "payload does not decompress");
        return false;
    }
    if (keep) {
        std::lock_guard lock(m.mutex);
        // Keeps the header as it came beside the expanded body and payload. The bytes are copied,
        // because the connection's buffers are used again by the next request.
        ReceivedFrame rf{c.port,
                         c.number,
                         {},
                         {frame.begin() + 32, frame.begin() + bodyEnd},
                         {requestPayload.begin(), requestPayload.end()}};
        std::memcpy(rf.header.data(), header, 32);
        // The oldest frame gives way, so a long run holds at most kMaxReceived frames for a
        // member.
        if (m.received.size() >= kMaxReceived) m.received.pop_front();
        m.received.push_back(std::move(rf));
    }

    Request r{m, c, opcode, exchangeId, flags, wire::Reader{frame.data(), bodyEnd}, requestPayload, {}, false};
    Reply reply;
    reply.payload = std::move(c.reply_buffer);  // its memory again, for a reply payload
    reply.payload.clear();
    // The checks of the frame itself, in the order the fields come.
    if (c.expected_exchange != exchangeId)
        violate(r, "exchange id " + std::to_string(exchangeId) + ", expected " +
                       std::to_string(c.expected_exchange));
    // Follows the id that was received, not the one expected, so one gap is reported once: with 5
    // expected and 7 received, the next request should carry 8.
    c.expected_exchange = exchangeId + 1;
    if (header[30] != port_protocol(c.port)) {
        violate(r, "protocol " + std::to_string(header[30]) + " on the " + port_name(c.port) + " port");
        reply.status = translate_local_status_to_protocol(OSCLT_ERR_PROTOCOL_NOT_SUPPORTED_ON_PORT);
        // A frame for the wrong protocol, or with a bad digest below, is answered with a status
        // and the connection goes on. The frame was read completely, so the next one starts where
        // it should.
        send_reply(r, reply, nullptr);
        return !c.closing;
    }
    if (!digestOk) {
        violate(r, "digest does not match");
        reply.status = kStatusInvalidFrame;
        send_reply(r, reply, nullptr);
        return !c.closing;
    }
    if (frame[33] != OS_PROTOCOL_REQUEST) violate(r, "request flag not 0");
    if (c.port == Port::Command && header[31] < 8 &&
        (flags & OSCLTTRNPRV_FRAME_HEADER_FLAGS_PAYLOAD_CHECKSUMS_DISABLED_BIT_MASK) != 0)
        violate(r, "command request with checksums disabled below version 8");
    // Until a login succeeds, requests must carry version 0, the login itself included.
    const std::uint8_t wantVersion = c.logged_in ? c.version : 0;
    if (header[31] != wantVersion)
        violate(r,
                "header version " + std::to_string(header[31]) + ", expected " + std::to_string(wantVersion));
    if (!c.logged_in && opcode != kLogin) violate(r, "request before login");
    if (c.logged_in && opcode == kLogin) violate(r, "second login");
    if (c.logged_out) violate(r, "request after logout");
    if (c.logged_in && !c.properties_sent && opcode != kLogin && opcode != kLogout &&
        !is_server_properties(c.port, opcode))
        violate(r, "request before the server properties");
    // Outside strict mode the violations are only recorded and the request is served as well as it
    // can be.
    if (strictMode && r.broken) {
        reply.status = kStatusInvalidFrame;
        send_reply(r, reply, nullptr);
        return !c.closing;
    }

    Script script;
    // A script replaces the whole answer: no handler runs, the model stays as it is, and the fault
    // counters do not move.
    if (take_script(m, c.port, &script)) {
        serve_script(r, script);
        return !c.closing;
    }
    Fault fault;
    const bool faulted = take_fault(m, c.port, opcode, &fault);
    // A status fault stops the request before its handler, so the model does not change. With the
    // other faults the handler runs and keeps its effect; only the reply is altered or lost.
    if (faulted && fault.kind == FaultKind::Status) {
        reply.status = translate_local_status_to_protocol(static_cast<std::int32_t>(fault.value));
        send_reply(r, reply, nullptr);
        return !c.closing;
    }

    const OpcodeRow* row = find_row(c.port, opcode);
    // Before login c.version is 0, so a row with a first version is answered as not supported,
    // even where the violations above were only recorded.
    if (row == nullptr || (row->first_version > 0 && c.version < row->first_version)) {
        reply.status = translate_local_status_to_protocol(OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    } else {
        bool credentialsOk = true;
        if (row->credentials) {
            std::uint64_t size = 0;
            const std::uint32_t want = wire::credentials_size(c.version);
            // The size in front of the record must be exactly what the agreed version prescribes,
            // so the decoder below is not started on a record of another length.
            if (!r.in.uint(4, &size) || size != want) {
                violate(r, "credentials record size " + std::to_string(size) + ", expected " +
                               std::to_string(want));
                credentialsOk = false;
                reply.status = kStatusInvalidFrame;
            } else {
                std::uint8_t* cur = frame.data() + r.in.pos;
                if (osCltTrnPrv_UnframeOSClientCredentialsSecureModeRecord(
                        nullptr, c.version, frame.data(), &cur, want, bodyEnd, &r.credentials) != 0) {
                    violate(r, "credentials record malformed");
                    credentialsOk = false;
                    reply.status = kStatusInvalidFrame;
                } else {
                    // The decoder moved its own pointer. The reader is set to the same place, so
                    // the handler starts at the first field after the credentials.
                    r.in.pos = static_cast<std::uint32_t>(cur - frame.data());
                    if (!credentials_ok(m, c.version, r.credentials)) {
                        credentialsOk = false;
                        reply.status = translate_local_status_to_protocol(OSCLT_ERR_INVALID_CREDENTIALS);
                    }
                }
            }
        }
        if (credentialsOk) row->handler(*this, r, reply);
        // Catches violations that the handler itself found. The status makes send_reply drop the
        // fields, but what the handler did to the model is not undone here. A status the handler
        // set itself is kept.
        if (strictMode && r.broken && reply.status == 0) reply.status = kStatusInvalidFrame;
    }
    OPENSSL_cleanse(&r.credentials, sizeof r.credentials);
    send_reply(r, reply, faulted ? &fault : nullptr);
    return !c.closing;
}

// Runs on the connection's own thread until the client goes, a reply asks for closing, or the
// simulator stops. The socket is shut down but not closed: reap closes it after the join, so its
// number cannot be given to another file while reap may still shut it down.
void Simulator::Impl::connection_main(Member& m, Connection& c) {
    while (!stopping.load() && serve_one(m, c)) {
    }
    release_session(m, c);
    shutdown(c.fd, SHUT_RDWR);
    c.lent.reset();
    for (int& fd : c.splice_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    // Set last. reap takes this as the sign that joining the thread will not wait for a client.
    c.done.store(true);
}

// Joins the threads that have ended and closes their sockets. With all set it first shuts the
// sockets down, which wakes threads blocked in recv, and then waits for whatever they are still
// doing.
void Simulator::Impl::reap(Member& m, bool all) {
    std::list<Connection> finished;
    {
        std::lock_guard lock(m.conn_mutex);
        for (auto it = m.connections.begin(); it != m.connections.end();) {
            if (all) shutdown(it->fd, SHUT_RDWR);
            if (all || it->done.load()) {
                auto next = std::next(it);
                // Moving list nodes with splice leaves each Connection at its address, and its
                // running thread holds a reference to it. The joins happen after the lock is
                // released, as they may take long.
                finished.splice(finished.end(), m.connections, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (Connection& c : finished) {
        if (c.thread.joinable()) c.thread.join();
        close(c.fd);
    }
}

// Waits on both listeners and on the wake pipe, which close_ports writes to when this thread must
// end.
void Simulator::Impl::accept_main(Member& m) {
    while (true) {
        pollfd fds[3] = {{m.listen_fd[0], POLLIN, 0}, {m.listen_fd[1], POLLIN, 0}, {m.wake[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[2].revents != 0) return;
        // Finished connections are collected when something arrives at a listener, so threads that
        // have ended may stay unjoined while no client connects.
        reap(m, false);
        for (int p = 0; p < 2; ++p) {
            if ((fds[p].revents & POLLIN) == 0) continue;
            const int fd = accept4(m.listen_fd[p], nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int one = 1;
            // Sends small replies at once instead of letting the kernel hold them back for more
            // data, which would slow a protocol of single requests and replies.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Held until c.thread is set, so nobody who goes through the list under this lock
            // finds an entry without its thread. The references stay valid, as a list does not
            // move its elements when it grows.
            std::lock_guard lock(m.conn_mutex);
            Connection& c = m.connections.emplace_back();
            c.fd = fd;
            c.port = p == 0 ? Port::Command : Port::Data;
            c.number = ++m.connection_count;
            c.thread = std::thread([this, &m, &c] { connection_main(m, c); });
        }
    }
}

bool Simulator::Impl::open_ports(Member& m, std::string* error) {
    std::uint16_t ports[2];
    std::string address;
    {
        std::lock_guard lock(m.mutex);
        ports[0] = m.config.command_port;
        ports[1] = m.config.data_port;
        address = m.config.address;
    }
    for (int p = 0; p < 2; ++p) {
        // Back from offline: the sockets still hold the ports and only listen again.
        if (m.listen_fd[p] >= 0) {
            if (listen(m.listen_fd[p], 64) == 0) continue;
            *error = address + ":" + std::to_string(ports[p]) + ": " + std::strerror(errno);
            close(m.listen_fd[0]);
            close(m.listen_fd[1]);
            m.listen_fd[0] = m.listen_fd[1] = -1;
            return false;
        }
        std::uint16_t bound = 0;
        m.listen_fd[p] = listen_on(address, ports[p], &bound, error);
        if (m.listen_fd[p] < 0) {
            if (p == 1) close(m.listen_fd[0]);
            m.listen_fd[0] = m.listen_fd[1] = -1;
            return false;
        }
        // A configured port of 0 is replaced by the real number, so port() and ready_text() show
        // it and a later reopening asks for the same one.
        std::lock_guard lock(m.mutex);
        // Once bound, the member keeps its ports across offline and online.
        (p == 0 ? m.config.command_port : m.config.data_port) = bound;
    }
    if (pipe2(m.wake, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        close(m.listen_fd[0]);
        close(m.listen_fd[1]);
        m.listen_fd[0] = m.listen_fd[1] = -1;
        return false;
    }
    m.online = true;
    // Started last, because the thread polls both listeners and the wake pipe from its first step.
    m.acceptor = std::thread([this, &m] { accept_main(m); });
    return true;
}

// Takes a member offline. Callers hold m.steer_mutex. With keepPorts the listeners stay bound for
// a later open_ports; without it they are closed.
void Simulator::Impl::close_ports(Member& m, bool keepPorts) {
    if (m.online) {
        const char b = 1;
        if (write(m.wake[1], &b, 1) != 1) {
        }
        // The acceptor ends before the connections are reaped; otherwise it could add one after
        // reap had emptied the list. The wake pipe is closed after that, since the acceptor polls
        // it.
        if (m.acceptor.joinable()) m.acceptor.join();
        // Offline: the listeners stop listening (new connections are refused, queued
        // ones reset) but stay bound, so nothing else can take the ports meanwhile.
        for (int& fd : m.listen_fd)
            if (keepPorts && fd >= 0 && shutdown(fd, SHUT_RD) != 0) {
                close(fd);
                fd = -1;
            }
        close(m.wake[0]);
        close(m.wake[1]);
        m.online = false;
        reap(m, true);
    }
    // The closing below also covers a member that went offline earlier and still holds its bound
    // sockets.
    if (keepPorts) return;
    for (int& fd : m.listen_fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// ---------------------------------------------------------------------------
// Simulator
// ---------------------------------------------------------------------------
// The pool's threads and the thread that uses them fit on the CPUs the simulator may
// run on: with more, the digests a reply's sender starts for the next range take the
// CPU from that sender, and the reply stalls in the middle.
static unsigned pool_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned cpus =
        sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : wire::kWorkerThreads;
    // One CPU is left for the thread that uses the pool: 4 CPUs give 3 threads, if kWorkerThreads
    // allows that many. The lower bound of 2 leaves one pool thread even on a single CPU. The CPUs
    // are those this process may use, which can be fewer than the machine has.
    return std::clamp(cpus, 2u, wire::kWorkerThreads) - 1;
}

// The pool is made on first use and shared by all members and connections. The lock keeps two
// first users from making two pools; it is released before the pool is put to work.
WorkPool& Simulator::Impl::work_pool() {
    std::lock_guard lock(pool_mutex);
    if (!pool) pool = std::make_unique<WorkPool>(pool_threads());
    return *pool;
}

Simulator::Simulator(bool strict) : impl_(std::make_unique<Impl>()) {
    impl_->strict = strict;
}

Simulator::~Simulator() {
    stop();
}

// Returns the index by which the other methods name the member. Names default to "m0", "m1" and so
// on.
int Simulator::add_member(MemberConfig config) {
    auto m = std::make_unique<Member>();
    const int index = static_cast<int>(impl_->members.size());
    if (config.name.empty()) config.name = "m" + std::to_string(index);
    if (config.secure.key_length != 0 && config.random_key) {
        // No key in the configuration: draw one rather than ship a fixed key.
        if (RAND_bytes(config.secure.key.data(), static_cast<int>(config.secure.key.size())) != 1)
            config.secure.key_length = 0;
    }
    // Comes after the name and the key are settled, as the defaults are derived from the
    // configuration.
    if (!config.properties_set) config.properties = default_properties(config);
    m->config_name = config.name;
    m->skew.store(config.clock_skew_seconds);
    // The member stamps its stores, objects and jobs with its own (skewed) clock.
    Member* mp = m.get();
    // The model reads the skew from an atomic, so it can stamp times whether or not m.mutex is
    // held. The raw pointer stays good while the list of members grows, since the members are held
    // by unique_ptr.
    m->model.set_now([mp] { return now_seconds() + mp->skew.load(); });
    // Appliances draw their teaming UUIDs apart: jobs started on different members of a
    // team must never share one. The first member keeps the model's own sequence.
    if (index > 0) m->model.seed_uuids(ApplianceModel::kDefaultUuidSeed + static_cast<std::uint64_t>(index));
    m->config = std::move(config);
    impl_->members.push_back(std::move(m));
    return index;
}

// Opens the members that are not online yet, so it can be called again after adding one. If one
// cannot open its ports, all are stopped and *error says why; error may be null.
bool Simulator::start(std::string* error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    impl_->stopping.store(false);
    for (auto& m : impl_->members) {
        std::unique_lock lock(m->steer_mutex);
        if (m->online) continue;
        if (!impl_->open_ports(*m, error)) {
            // stop() locks the steer_mutex of every member, this one included, and would block on
            // it if it were still held here.
            lock.unlock();
            stop();
            return false;
        }
    }
    return true;
}

void Simulator::stop() {
    // Set before the sockets are shut down, so a connection thread that finishes its request sees
    // it and does not start another.
    impl_->stopping.store(true);
    impl_->stop_control();
    for (auto& m : impl_->members) {
        std::lock_guard lock(m->steer_mutex);
        impl_->close_ports(*m, false);
    }
}

int Simulator::member_count() const {
    return static_cast<int>(impl_->members.size());
}

// Names come before numbers: a member named "1" is found by that name even when it is not at index
// 1. The number must fill the whole text, so "2x" gives -1, as do an empty text and an index out
// of range.
int Simulator::member_index(const std::string& nameOrIndex) const {
    for (std::size_t i = 0; i < impl_->members.size(); ++i)
        if (impl_->members[i]->config_name == nameOrIndex) return static_cast<int>(i);
    char* end = nullptr;
    const long v = std::strtol(nameOrIndex.c_str(), &end, 10);
    if (!nameOrIndex.empty() && *end == '\0' && v >= 0 && v < member_count()) return static_cast<int>(v);
    return -1;
}

std::string Simulator::address(int member) const {
    // at() throws std::out_of_range for an index that add_member did not return; the other methods
    // that take a member rely on it too.
    Member& m = *impl_->members.at(static_cast<std::size_t>(member));
    std::lock_guard lock(m.mutex);
    return m.config.address;
}

// For a member configured with port 0 the real number is known only after open_ports has bound it.
std::uint16_t Simulator::port(int member, Port port) const {
    Member& m = *impl_->members.at(static_cast<std::size_t>(member));
    std::lock_guard lock(m.mutex);
    return port == Port::Data ? m.config.data_port : m.config.command_port;
}

std::string Simulator::name(int member) const {
    return impl_->members.at(static_cast<std::size_t>(member))->config_name;
}

std::string Simulator::ready_text() const {
    std::string out;
    for (int i = 0; i < member_count(); ++i)
        out += name(i) + " " + address(i) + " " + std::to_string(port(i, Port::Command)) + " " +
               std::to_string(port(i, Port::Data)) + "\n";
    return out;
}

// Going offline ends the member's connections and waits for their threads, yet keeps the ports
// bound. Going online can fail, and the reason is then dropped; asking for the state the member
// already has returns true.
bool Simulator::set_online(int member, bool online) {
    Member& m = *impl_->members.at(static_cast<std::size_t>(member));
    std::lock_guard lock(m.steer_mutex);
    if (!online) {
        impl_->close_ports(m, true);
        return true;
    }
    if (m.online) return true;
    std::string error;
    return impl_->open_ports(m, &error);
}

void Simulator::add_fault(int member, const Fault& fault) {
    Member& m = *impl_->members.at(static_cast<std::size_t>(member));
    std::lock_guard lock(m.mutex);
    Fault f = fault;
    // A Fault that was already in use elsewhere starts counting from zero here. The list keeps its
    // order, and take_fault prefers the earlier entry when two are due.
    f.seen = 0;
    m.faults.push_back(f);
}

void Simulator::clear_faults(int member) {
    Member& m = *impl_->members.at(static_cast<std::size_t>(member));
    std::lock_guard lock(m.mutex);
    m.faults.clear();
}

void Simulator::script_reply(int member, Port port, std::vector<std::uint8_t> bytes, bool frame) {
    Member& m = *impl_->members.at(static_cast<std::size_t>(member));
    std::lock_guard lock(m.mutex);
    // The stored flag is the opposite of the parameter: frame = true asks for the bytes to be
    // framed as a body, while whole_frame means they are already a complete frame.
    m.scripts[port == Port::Data ? 1 : 0].push_back({std::move(bytes), !frame});
}

void Simulator::set_serial(int member, const std::string& serial) {
    set_property(member, "SerialNumber", serial);
}

void Simulator::set_skew(int member, std::int64_t seconds) {
    Member& m = *impl_->members.at(static_cast<std::size_t>(member));
    std::lock_guard lock(m.mutex);
    // The skew is stored twice: the atomic is what the clocks read, the configuration keeps the
    // setting.
    m.config.clock_skew_seconds = seconds;
    m.skew.store(seconds);
}

bool Simulator::set_property(int member, const std::string& name, const std::string& value) {
    Member& m = *impl_->members.at(static_cast<std::size_t>(member));
    std::lock_guard lock(m.mutex);
    // The qualified name is needed: inside the class, set_property would find this member function
    // and not the free one.
    const bool ok = vederivi_sim::set_property(m.config.properties, name, value);
    // The serial number is kept in the configuration as well, and both must agree. It changes only
    // when the property was accepted.
    if (ok && name == "SerialNumber") m.config.serial = value;
    return ok;
}

void Simulator::set_secure(int member, const SecureMode& secure) {
    Member& m = *impl_->members.at(static_cast<std::size_t>(member));
    std::lock_guard lock(m.mutex);
    m.config.secure = secure;
    // The capability a client reads must agree with the key that logins hand out, so both change
    // under one lock.
    m.config.properties.ServerCapabilities.SupportSecureSessionMode = secure.key_length != 0;
}

void Simulator::set_job_end_status(int member, OSCMN_eJobStatusType status) {
    Member& m = *impl_->members.at(static_cast<std::size_t>(member));
    std::lock_guard lock(m.mutex);
    m.config.job_end_status = status;
}

OSCMN_sServerPropertiesType Simulator::properties(int member) const {
    // No lock is taken here, because properties_now locks m.mutex itself and the mutex cannot be
    // locked twice by one thread.
    return impl_->properties_now(*impl_->members.at(static_cast<std::size_t>(member)));
}

std::vector<Violation> Simulator::violations() const {
    std::lock_guard lock(impl_->violations_mutex);
    // Returns a copy, so the caller can go through it while connections add more.
    return impl_->violations;
}

void Simulator::clear_violations() {
    std::lock_guard lock(impl_->violations_mutex);
    impl_->violations.clear();
}

std::vector<ReceivedFrame> Simulator::received(int member) const {
    Member& m = *impl_->members.at(static_cast<std::size_t>(member));
    std::lock_guard lock(m.mutex);
    // Copied under the lock for the same reason; the list itself may drop its oldest frames as
    // requests arrive.
    return {m.received.begin(), m.received.end()};
}

void Simulator::clear_received(int member) {
    Member& m = *impl_->members.at(static_cast<std::size_t>(member));
    std::lock_guard lock(m.mutex);
    m.received.clear();
}

ApplianceModel& Simulator::model(int member) {
    return impl_->members.at(static_cast<std::size_t>(member))->model;
}

}  // namespace vederivi_sim
