// A small client of the appliance written for the tests: raw loopback sockets, frame
// headers and bodies laid out byte by byte, digests computed here with OpenSSL's MD5.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "../tools/peer_test_support.hpp"
#include "vederivi/osclt_services.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

inline void put(Bytes& b, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline std::uint64_t get(const Bytes& b, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return v;
}
// u32 size, then the whole field of n bytes.
inline void put_counted(Bytes& b, const std::string& text, std::size_t n = 256) {
    put(b, text.size(), 4);
    Bytes field(n, 0);
    std::memcpy(field.data(), text.data(), text.size());
    b.insert(b.end(), field.begin(), field.end());
}

inline Bytes md5(const Bytes& a, const Bytes& b = {}) {
    Bytes out(16);
    unsigned len = 0;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, EVP_md5(), nullptr);
    EVP_DigestUpdate(c, a.data(), a.size());
    EVP_DigestUpdate(c, b.data(), b.size());
    EVP_DigestFinal_ex(c, out.data(), &len);
    EVP_MD_CTX_free(c);
    return out;
}

// Digest of a frame without payload: below version 5 MD5(H || MD5(H)) with H = bytes 16
// to the end; from 5 MD5(body || header bytes 16..31).
inline Bytes digest_of(const Bytes& frame, std::uint8_t version) {
    const Bytes h(frame.begin() + 16, frame.end());
    if (version < 5) return md5(h, md5(h));
    return md5(Bytes(frame.begin() + 32, frame.end()), Bytes(frame.begin() + 16, frame.begin() + 32));
}

// A whole request frame around body (opcode, flag, fields).
inline Bytes frame(std::uint8_t protocol, std::uint8_t version, std::uint32_t exchange, const Bytes& body,
                   std::uint8_t flags = 0) {
    Bytes f(16, 0);
    put(f, 32 + body.size(), 4);
    put(f, 0, 4);
    put(f, exchange, 4);
    f.push_back(0);
    f.push_back(flags);
    f.push_back(protocol);
    f.push_back(version);
    f.insert(f.end(), body.begin(), body.end());
    const Bytes d = digest_of(f, version);
    std::copy(d.begin(), d.end(), f.begin());
    return f;
}

// A request with a payload. Digest by version and flag bit 0 (payload not digested):
// below 5 inner = MD5(H || P), digest = MD5(H || inner) with H = bytes 16 to the body's
// end; from 5 MD5(body || MD5 of each 64 KiB payload region || header bytes 16..31);
// from 8 with bit 0 sixteen zeros.
inline Bytes frame_with_payload(std::uint8_t protocol, std::uint8_t version, std::uint32_t exchange,
                                const Bytes& body, const Bytes& payload, std::uint8_t flags) {
    Bytes f(16, 0);
    put(f, 32 + body.size() + payload.size(), 4);
    put(f, payload.size(), 4);
    put(f, exchange, 4);
    f.push_back(0);
    f.push_back(flags);
    f.push_back(protocol);
    f.push_back(version);
    f.insert(f.end(), body.begin(), body.end());
    const Bytes p = (flags & 1) != 0 ? Bytes{} : payload;
    Bytes d(16, 0);
    if (version < 5) {
        Bytes hp(f.begin() + 16, f.end());
        const Bytes h = hp;
        hp.insert(hp.end(), p.begin(), p.end());
        d = md5(h, md5(hp));
    } else if (version < 8 || (flags & 1) == 0) {
        Bytes tail;
        for (std::size_t at = 0; at < p.size(); at += 65536)
            for (std::uint8_t b : md5(Bytes(p.begin() + at, p.begin() + std::min(p.size(), at + 65536))))
                tail.push_back(b);
        tail.insert(tail.end(), f.begin() + 16, f.begin() + 32);
        d = md5(Bytes(f.begin() + 32, f.end()), tail);
    }
    std::copy(d.begin(), d.end(), f.begin());
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

inline Bytes login_body(std::uint8_t maxVersion, std::uint8_t minVersion) {
    Bytes b(102 - 32, 0);
    const std::uint8_t head[] = {1, 0, maxVersion, 0, minVersion, 0};
    std::copy(std::begin(head), std::end(head), b.begin());
    return b;
}

struct Credentials {
    std::string vendor = "Kelva";
    std::string product = "RHEL_x64_1912.40-3.1.0-479_4.1.3";
    std::string identifier = "alice";
    std::string password_hash;         // legacy hash text (versions 5 and later)
    std::string secure_password_hash;  // version 11
};

// The credentials record behind its u32 size: 520, 780 or 1304 bytes by version.
inline void put_credentials(Bytes& b, std::uint8_t version, const Credentials& c) {
    if (version < 5) {
        put(b, 520, 4);
        put_counted(b, c.vendor);
        put_counted(b, c.identifier);
    } else if (version < 11) {
        put(b, 780, 4);
        put_counted(b, c.vendor);
        put_counted(b, c.identifier);
        put_counted(b, c.password_hash);
    } else {
        put(b, 1304, 4);
        put(b, 1040, 4);
        put_counted(b, c.vendor);
        put_counted(b, c.product);
        put_counted(b, c.identifier);
        put_counted(b, c.password_hash);
        put_counted(b, c.secure_password_hash);
    }
}

inline Bytes properties_body(std::uint8_t opcode, std::uint8_t version, const Credentials& c) {
    Bytes b{opcode, 0};
    put_credentials(b, version, c);
    put_counted(b, "RHEL_x64_1912.40-3.1.0-479_4.1.3");
    // Hooks 0 and 2 set to 1 and 0xab: 15 signs and two 16-digit values, 47 characters.
    const std::string hooks = "+-+------------"
                              "0000000000000001"
                              "00000000000000ab";
    EXPECT_EQ(hooks.size(), 47u);
    put_counted(b, hooks);
    if (version >= 6) {
        put_counted(b, "127.0.0.1");
        put(b, 9387, 2);
    }
    if (version >= 9) put(b, 0, 8);
    return b;
}

inline std::string hex_upper(const std::uint8_t* p, std::size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

inline std::string legacy_hash(const std::string& password, const std::string& identifier) {
    const OSCLTCRYPT_sLegacyHashConstantType k = osCltCrypt_GetLegacyHashConstant();
    Bytes in(password.begin(), password.end());
    in.insert(in.end(), identifier.begin(), identifier.end());
    in.insert(in.end(), k.Bytes, k.Bytes + sizeof k.Bytes);
    std::uint8_t d[20];
    unsigned len = 0;
    EVP_Digest(in.data(), in.size(), d, &len, EVP_sha1(), nullptr);
    return hex_upper(d, 20);
}

struct Reply {
    Bytes frame;  // header and body
    Bytes payload;
    bool closed = false;  // the peer closed before a whole frame came
};

class Conn {
  public:
    Conn(const std::string& address, std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Conn() {
        if (fd_ >= 0) close(fd_);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void send_bytes(const Bytes& b) {
        ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
    }

    Reply read_reply() {
        Reply r;
        r.frame.resize(32);
        if (!recv_all(r.frame.data(), 32)) {
            r.closed = true;
            return r;
        }
        const std::uint32_t size = static_cast<std::uint32_t>(get(r.frame, 16, 4));
        const std::uint32_t payload = static_cast<std::uint32_t>(get(r.frame, 20, 4));
        r.frame.resize(size - payload);
        r.payload.resize(payload);
        if (!recv_all(r.frame.data() + 32, size - payload - 32) || !recv_all(r.payload.data(), payload))
            r.closed = true;
        return r;
    }

    Reply exchange(const Bytes& request) {
        send_bytes(request);
        return read_reply();
    }

    // True when the peer has closed or reset the connection within a second.
    bool peer_closed() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) return false;
        char c;
        return recv(fd_, &c, 1, 0) <= 0;
    }

  private:
    bool recv_all(std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t r = recv(fd_, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    int fd_ = -1;
};

// Login and server properties at version 9; returns the properties reply.
inline Reply open_v9(Conn& c, std::uint8_t protocol, const Credentials& cred = {}) {
    c.exchange(frame(protocol, 0, 0, login_body(9, 9)));
    return c.exchange(frame(protocol, 9, 1, properties_body(protocol == 4 ? 35 : 38, 9, cred)));
}

// The serial number of a server-properties reply (its second string).
inline std::string serial_of(const Reply& r) {
    return std::string(reinterpret_cast<const char*>(&r.frame.at(40 + 264)), get(r.frame, 40 + 260, 4));
}

}  // namespace simtest
