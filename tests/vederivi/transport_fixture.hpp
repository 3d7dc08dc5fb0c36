// Test support for the transport sessions: an appliance script answering login,
// server properties and logout on a loopback peer, with per-request overrides, and a
// fixture holding the session log, options and credentials.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "record_visits.hpp"
#include "runtime_log_capture.hpp"
#include "transport_peer.hpp"
#include "transport_private.hpp"

namespace transport_test {

using peer_test::Answer;
using peer_test::Bytes;
using peer_test::ReplySpec;
using peer_test::Request;
using wire_test::WireWriter;

// The table starts at version 4, so version 4 gives 1030 and version 11 gives 1443 from index 7.
// There is no range check: callers must pass 4 to 11.
inline std::uint32_t properties_size(int ver) {
    constexpr std::uint32_t kSizes[] = {1030, 1119, 1419, 1434, 1435, 1437, 1438, 1443};
    return kSizes[ver - 4];
}

// The appliance's side of login, server properties and logout.
struct Appliance {
    // The version the login reply will announce. Tests change it before the client connects.
    int agreed = 11;
    std::uint32_t keyLength = 0;
    std::uint8_t key[64] = {};
    std::uint32_t iterations = 0;
    OSCMN_sServerPropertiesType props{};
    // Stays 0 until a login request arrives, then takes the value of agreed and shapes the later
    // replies.
    int negotiated = 0;
    // Returns an answer to use instead of the normal one.
    std::function<std::optional<Answer>(const Request&, std::size_t, Appliance&)> override;

    Appliance() { fill_properties(11); }
    // Resets the whole structure first, so nothing from an earlier fill at another version
    // remains.
    void fill_properties(int ver) {
        props = OSCMN_sServerPropertiesType{};
        wire_test::Filler f{7};
        wire_test::visit(f, props, ver);
    }
    // Below version 11 the body is only the first 4 bytes. From 11 on, the 72 is the number of
    // bytes that follow it: 4 for the key length, 64 for the key and 4 for the iterations. The key
    // is written in full whatever keyLength says.
    Bytes login_body() const {
        WireWriter w;
        w.u16(0).u8(static_cast<std::uint64_t>(agreed)).u8(0);
        if (agreed >= 11) w.u32(72).u32(keyLength).raw(key, 64).u32(iterations);
        return w.b;
    }
    // The size comes from the table and is not measured, so it must agree with what the visit
    // writes for the same version.
    Bytes properties_body(int ver) {
        wire_test::Writer w;
        w.w.u16(0).u32(properties_size(ver));
        wire_test::visit(w, props, ver);
        return w.w.b;
    }
    // Echoes the opcode, exchange id and protocol of the request so the client can match the
    // reply. A login reply carries version 0 in both places, even though answer() has already set
    // negotiated by then.
    ReplySpec spec_for(const Request& r, Bytes body) const {
        ReplySpec s;
        s.opcode = r.opcode();
        s.body = std::move(body);
        s.exchangeId = r.exchangeId();
        s.protocol = r.protocol();
        s.headerVersion = r.opcode() == 1 ? 0 : static_cast<std::uint8_t>(negotiated);
        s.digestVersion = r.opcode() == 1 ? 0 : negotiated;
        return s;
    }
    // The normal reply to a request.
    ReplySpec normal(const Request& r) {
        if (r.opcode() == 1) return spec_for(r, login_body());
        if (r.opcode() == 35 || r.opcode() == 38) return spec_for(r, properties_body(negotiated));
        // Any other opcode, logout included, is answered with two zero bytes.
        return spec_for(r, Bytes{0, 0});
    }
    // The negotiated version is set before the override runs, so an override that builds on
    // normal() sees the right value. An override returning nothing falls through to the normal
    // reply, which lets it pick out single requests by opcode or index.
    Answer answer(const Request& r, std::size_t index) {
        if (r.opcode() == 1) negotiated = agreed;
        if (override) {
            if (auto a = override(r, index, *this)) return *a;
        }
        return Answer{peer_test::reply_frame(normal(r))};
    }
    // Expected cached capabilities after an open at a version.
    OSCMN_sServerCapabilitiesType capabilities(int ver) const {
        // Works on a copy, so props keeps the values that are sent on the wire.
        OSCMN_sServerCapabilitiesType c = props.ServerCapabilities;
        wire_test::capability_defaults(c, ver);
        return c;
    }
};

class TransportTest : public ::testing::Test {
  protected:
    TransportTest() {
        options.MinProtocolVersion = 4;
        options.MaxProtocolVersion = 11;
        options.ThreadCount = 1;
        options.BodyPayloadCompressionDisabled = true;
        set(creds.ClientCredentials.VendorStringSize, creds.ClientCredentials.VendorString, "Kelva");
        set(creds.ClientCredentials.ProductVersionStringSize, creds.ClientCredentials.ProductVersionString, "ktpd 1");
        set(creds.ClientCredentials.IdentifierStringSize, creds.ClientCredentials.IdentifierString, "client-7");
        set(creds.ClientCredentials.PasswordStringSize, creds.ClientCredentials.PasswordString, kLegacyHash);
        set(creds.PasswordClearTextStringSize, creds.PasswordClearTextString, kClearPassword);
    }
    // Copying at most N - 1 bytes into a cleared array always leaves a terminator. The size is the
    // full length of the value, so the value must be shorter than N for size and text to agree.
    template <std::size_t N>
    static void set(std::uint32_t& size, char (&text)[N], const char* value) {
        std::memset(text, 0, N);
        std::strncpy(text, value, N - 1);
        size = static_cast<std::uint32_t>(std::strlen(value));
    }
    static OSCMN_sAddressPortType address(const char* host, std::uint16_t port) {
        OSCMN_sAddressPortType a{};
        set(a.Address.StringSize, a.Address.String, host);
        a.PortNumber = port;
        return a;
    }
    // The handler captures the fixture by pointer, so the fixture must outlive the peer that calls
    // it. Changes a test makes to appliance later on still take effect.
    peer_test::Peer::Handler handler() {
        return [this](const Request& r, std::size_t i) { return appliance.answer(r, i); };
    }
    std::int32_t open_cmd(std::uint16_t port, CmdTransport** pp, const char* host = "127.0.0.1") {
        const OSCMN_sAddressPortType a = address(host, port);
        // Both open helpers write to the same resolved member, so a second open replaces the
        // address of the first.
        return osCltTrnCmd_OpenCommandSession(log.ctx(), &a, &creds, &options, pp, &resolved);
    }
    std::int32_t open_data(std::uint16_t port, DataTransport** pp, const char* host = "127.0.0.1") {
        const OSCMN_sAddressPortType a = address(host, port);
        return osCltTrnData_OpenDataSession(log.ctx(), &a, &creds, &options, nullptr, pp, &resolved);
    }

    // Neither constant is computed from the other here: changing the clear password does not
    // update the legacy hash.
    static constexpr const char* kLegacyHash = "9F2C44A0B1D3E5F708192A3B4C5D6E7F80917A2B";
    static constexpr const char* kClearPassword = "Pa55-w0rd-tr4nsp0rt";
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_EXTENDED_DEBUG};
    OSCLT_sSessionOptionsType options{};
    OSCLT_sCredentialsInternalType creds{};
    OSCMN_sAddressPortType resolved{};
    Appliance appliance;
};

}  // namespace transport_test
