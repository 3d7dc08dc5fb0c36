// A scripted appliance on loopback TCP for the transport tests: it accepts one
// connection, reads whole request frames and answers each through a handler. Reply
// frames and their digests are built here from the frame layout, independently of the
// library's frame writer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vederivi/osclt_runtime.h"
#include "wire_writer.hpp"

namespace peer_test {

using wire_test::Bytes;

struct Request {
    Bytes frame;  // header and body as received (body expanded when it came compressed)
    std::uint32_t frameSize() const { return static_cast<std::uint32_t>(wire_test::get_be(frame, 16, 4)); }
    std::uint32_t exchangeId() const { return static_cast<std::uint32_t>(wire_test::get_be(frame, 24, 4)); }
    std::uint8_t flags() const { return frame[29]; }
    std::uint8_t protocol() const { return frame[30]; }
    std::uint8_t version() const { return frame[31]; }
    std::uint8_t opcode() const { return frame[32]; }
    std::size_t wireSize = 0;  // bytes on the wire
};

// What the peer does with one request.
struct Answer {
    Bytes bytes;               // sent as they are
    bool closeAfter = false;   // then closes the connection
    bool closeBefore = false;  // closes without answering
};

inline void md5(const std::vector<std::pair<const std::uint8_t*, std::size_t>>& parts, std::uint8_t out[16]) {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    unsigned len = 0;
    EVP_DigestInit_ex(c, EVP_md5(), nullptr);
    for (const auto& p : parts) EVP_DigestUpdate(c, p.first, p.second);
    EVP_DigestFinal_ex(c, out, &len);
    EVP_MD_CTX_free(c);
}

// Digest of a frame whose last payloadSize bytes are its payload: below version 5
// MD5(H || MD5(H || P)) with H the bytes from 16 to the end of the body; from 5
// MD5(body || MD5 of each 64 KiB region of P || header bytes 16..31).
inline void put_digest(Bytes& f, int digestVersion, std::size_t payloadSize = 0) {
    std::uint8_t d[16];
    const std::size_t bodyEnd = f.size() - payloadSize;
    const std::uint8_t* p = f.data() + bodyEnd;
    if (digestVersion < 5) {
        std::uint8_t inner[16];
        md5({{f.data() + 16, bodyEnd - 16}, {p, payloadSize}}, inner);
        md5({{f.data() + 16, bodyEnd - 16}, {inner, 16}}, d);
    } else {
        Bytes regions;
        for (std::size_t off = 0; off < payloadSize; off += 65536) {
            std::uint8_t r[16];
            md5({{p + off, std::min<std::size_t>(65536, payloadSize - off)}}, r);
            regions.insert(regions.end(), r, r + 16);
        }
        md5({{f.data() + 32, bodyEnd - 32}, {regions.data(), regions.size()}, {f.data() + 16, 16}}, d);
    }
    std::memcpy(f.data(), d, 16);
}

struct ReplySpec {
    std::uint8_t opcode = 0;
    Bytes body;                 // from offset 34: status and fields
    std::uint32_t exchangeId = 0;
    std::uint8_t protocol = 4;
    std::uint8_t headerVersion = 0;
    int digestVersion = 0;      // the version the client checks the digest at
    std::uint8_t flags = 0;
    std::uint8_t responseFlag = 1;
    std::uint32_t payloadSize = 0;         // announced only (when payload is empty)
    Bytes payload;                         // sent after the body, covered by the digest
    std::int64_t frameSizeOverride = -1;   // announced frame size
    bool digest = true;
};

inline Bytes reply_frame(const ReplySpec& s) {
    Bytes f(32, 0);
    f.push_back(s.opcode);
    f.push_back(s.responseFlag);
    f.insert(f.end(), s.body.begin(), s.body.end());
    f.insert(f.end(), s.payload.begin(), s.payload.end());
    wire_test::put_be(f, 16, s.frameSizeOverride >= 0 ? static_cast<std::uint64_t>(s.frameSizeOverride) : f.size(), 4);
    wire_test::put_be(f, 20, s.payload.empty() ? s.payloadSize : s.payload.size(), 4);
    wire_test::put_be(f, 24, s.exchangeId, 4);
    f[29] = s.flags;
    f[30] = s.protocol;
    f[31] = s.headerVersion;
    if (s.digest) put_digest(f, s.digestVersion, s.payload.size());
    return f;
}

class Peer {
  public:
    using Handler = std::function<Answer(const Request&, std::size_t index)>;

    explicit Peer(Handler handler, const char* address = "127.0.0.1") : handler_(std::move(handler)) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(listen_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~Peer() {
        shutdown(listen_, SHUT_RDWR);
        close(listen_);
        {
            std::lock_guard<std::mutex> l(m_);
            if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
        }
        thread_.join();
        if (conn_ >= 0) close(conn_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> l(m_);
        return requests_;
    }
    // True once the client's side was seen closed (the peer read end of stream).
    bool sawClose() const { return sawClose_.load(); }
    // Waits until the client closed the connection or the peer stopped (bounded).
    void waitClosed() const {
        for (int i = 0; i < 2500 && !sawClose_.load() && !stopped_.load(); ++i) usleep(2000);
    }

  private:
    static bool read_all(int fd, std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t r = recv(fd, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    void serve() {
        const int c = accept(listen_, nullptr, nullptr);
        if (c < 0) {
            stopped_ = true;
            return;
        }
        {
            std::lock_guard<std::mutex> l(m_);
            conn_ = c;
        }
        bool clientGone = false;
        for (std::size_t index = 0;; ++index) {
            Request r;
            r.frame.resize(32);
            if (!read_all(c, r.frame.data(), 32)) {
                clientGone = true;
                break;
            }
            const std::uint32_t size = static_cast<std::uint32_t>(wire_test::get_be(r.frame, 16, 4));
            if (size < 32 || size > (8u << 20)) break;
            r.frame.resize(size);
            if (!read_all(c, r.frame.data() + 32, size - 32)) {
                clientGone = true;
                break;
            }
            r.wireSize = size;
            if (r.frame[29] & 2) {
                Bytes body(r.frame.begin() + 32, r.frame.end());
                body.resize(600000);
                std::uint32_t out = 0;
                if (osCltBufferCompress_Decompress(nullptr, body.data(), static_cast<std::uint32_t>(body.size()),
                                                   size - 32, &out) == 0) {
                    r.frame.resize(32);
                    r.frame.insert(r.frame.end(), body.begin(), body.begin() + out);
                }
            }
            {
                std::lock_guard<std::mutex> l(m_);
                requests_.push_back(r);
            }
            const Answer a = handler_(r, index);
            if (a.closeBefore) break;
            if (!a.bytes.empty() && send(c, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL) < 0) break;
            if (a.closeAfter) break;
        }
        if (clientGone) sawClose_ = true;
        stopped_ = true;
        std::lock_guard<std::mutex> l(m_);
        shutdown(c, SHUT_RDWR);
    }

    Handler handler_;
    int listen_ = -1;
    int conn_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex m_;
    std::vector<Request> requests_;
    std::atomic<bool> sawClose_{false};
    std::atomic<bool> stopped_{false};
};

}  // namespace peer_test
