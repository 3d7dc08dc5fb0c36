// Operations against the appliance simulator in strict mode: a one-member simulator, a
// command session on it, and the argument records the operations take.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame_sizes.hpp"
#include "runtime_log_capture.hpp"
#include "transport_private.hpp"
#include "vederivi_sim.hpp"

namespace ops_test {

using vederivi_sim::Simulator;

template <std::size_t N>
void set(std::uint32_t& size, char (&text)[N], const std::string& value) {
    std::memset(text, 0, N);
    std::memcpy(text, value.data(), value.size());
    size = static_cast<std::uint32_t>(value.size());
}

// Credentials of another client: `base` with this identifier, and this vendor and
// password when they are given.
inline OSCMNI_sCredentialsSecureModeType credentials_as(const OSCMNI_sCredentialsSecureModeType& base,
                                                        const std::string& id, const std::string& vendor = {},
                                                        const std::string& password = {}) {
    OSCMNI_sCredentialsSecureModeType c = base;
    set(c.ClientCredentials.IdentifierStringSize, c.ClientCredentials.IdentifierString, id);
    if (!vendor.empty()) set(c.ClientCredentials.VendorStringSize, c.ClientCredentials.VendorString, vendor);
    if (!password.empty()) set(c.ClientCredentials.PasswordStringSize, c.ClientCredentials.PasswordString, password);
    return c;
}

// The simulator's clock for a test: 2023-11-14 22:13:20 UTC, moved by whole days.
class ClockGuard {
  public:
    static constexpr std::int64_t kDay0 = 1700000000;
    ClockGuard() : previous_(vederivi_sim::set_clock(&now)) { seconds() = kDay0; }
    ~ClockGuard() { vederivi_sim::set_clock(previous_); }
    ClockGuard(const ClockGuard&) = delete;
    ClockGuard& operator=(const ClockGuard&) = delete;
    void day(int n) { seconds() = kDay0 + n * 86400; }

  private:
    static std::atomic<std::int64_t>& seconds() {
        static std::atomic<std::int64_t> value{kDay0};
        return value;
    }
    static std::int64_t now() { return seconds().load(); }
    vederivi_sim::ClockFn previous_;
};

inline OSCMN_sKeyType key(const std::string& k) {
    OSCMN_sKeyType out{};
    set(out.StringSize, out.String, k);
    return out;
}

struct StoreArgs {
    OSCMN_sStringType description{};
    OSCMN_sWritePolicyType write{};
    OSCMN_sQuotaPolicyType quota{};
    OSCMN_sJobRetentionPolicyType retention{};
    OSCMN_sStorageEncryptionPolicyType encryption{};
    OSCMN_sTeamingPolicyType teamingPolicy{};
    OSCMN_sStringType dedupe{};
    OSCMN_sObjectStoreTeamingType teaming{};
};

class OpsSimTest : public ::testing::Test {
  protected:
    // A strict simulator of `members` members offering versions up to `version`, and a
    // command session on the first.
    void open(int version, std::uint64_t pageLimit = 0, int members = 1) {
        sim = std::make_unique<Simulator>(true);
        for (int i = 0; i < members; ++i) {
            vederivi_sim::MemberConfig m;
            m.max_version = static_cast<std::uint8_t>(version);
            m.serial = "VSIM-000" + std::to_string(i + 1);
            sim->add_member(m);
        }
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        if (pageLimit != 0) {
            ASSERT_TRUE(sim->set_property(0, "MaximumObjectStoresPerListIteration", std::to_string(pageLimit)));
        }
        options = OSCLT_sSessionOptionsType{};
        options.MinProtocolVersion = 4;
        options.MaxProtocolVersion = 11;
        options.ThreadCount = 1;
        creds = OSCLT_sCredentialsInternalType{};
        auto& c = creds.ClientCredentials;
        set(c.VendorStringSize, c.VendorString, "Kelva");
        set(c.ProductVersionStringSize, c.ProductVersionString, "ktpd 1");
        set(c.IdentifierStringSize, c.IdentifierString, "client-7");
        member.ClientCredentials = c;
        OSCMN_sAddressPortType a{}, redirect{};
        set(a.Address.StringSize, a.Address.String, sim->address(0));
        a.PortNumber = sim->port(0, vederivi_sim::Port::Command);
        ASSERT_EQ(osCltTrnCmd_OpenCommandSession(log_ctx(), &a, &creds, &options, &cmd, &redirect), 0);
    }
    // A data session on the same member, with the command session's credentials.
    void open_data() {
        OSCMN_sAddressPortType a{}, redirect{};
        set(a.Address.StringSize, a.Address.String, sim->address(0));
        a.PortNumber = sim->port(0, vederivi_sim::Port::Data);
        ASSERT_EQ(osCltTrnData_OpenDataSession(log_ctx(), &a, &creds, &options, nullptr, &data, &redirect), 0);
    }
    // A data job on an object of a store, on the data session, with the fixture's
    // credentials or `as`.
    std::int32_t start_job(const std::string& store, const std::string& object,
                           const OSCMNI_sCredentialsSecureModeType* as = nullptr) {
        const OSCMN_sKeyType sk = key(store), ok = key(object);
        OSCMN_sStringType ref{};
        OSCMN_sObjectDataJobTeamingType teaming{};
        OSCMN_sServerPropertiesType props{};
        OSCMN_sObjectStoreType st{};
        OSCMN_sObjectType ob{};
        std::uint64_t flush = 0, id = 0;
        OSCMNI_sKeyHashPolicyType kh{};
        return osCltTrnData_StartObjectDataJob(data, as != nullptr ? as : &member, &sk, &ok, &ref, &teaming, &props,
                                               &st, &ob, &flush, &kh, &id);
    }
    // A store on a member of `version` holding the object `o`, and a data session on it.
    void seed_store_object(int version, const OSCMN_sObjectType& o) {
        open(version);
        StoreArgs s;
        ASSERT_EQ(create("store", s), 0);
        ASSERT_EQ(sim->model(0).create_object("store", o), 0);
        open_data();
    }
    // Reply bytes a session has read so far (header, body and payload, uncompressed).
    std::uint64_t unframed_bytes(vederivi_sim::Port port) {
        OSCMN_sTransportStatisticsType st{};
        if (port == vederivi_sim::Port::Data) {
            osCltTrnData_GetTransportStatistics(data, &st);
        } else {
            osCltTrnCmd_GetTransportStatistics(cmd, &st);
        }
        return st.TotalUnframedBytes;
    }
    // Where the body of the last request with this opcode on that port ended.
    std::uint32_t last_request_end(vederivi_sim::Port port, std::uint8_t op) {
        const auto frames = sim->received(0);
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (it->port == port && it->body[0] == op) return static_cast<std::uint32_t>(32 + it->body.size());
        return 0;
    }
    // One call, its request end and (on success) its reply size against a frame-size row.
    template <class Call>
    std::int32_t sized(const std::vector<simtest::FrameSize>& rows, std::uint8_t op, int v, std::uint32_t payload,
                       Call call) {
        simtest::FrameSize row{};
        for (const auto& r : rows)
            if (r.opcode == op && r.version == v) row = r;
        EXPECT_EQ(row.opcode, op) << "no row";
        const auto port = row.protocol == 5 ? vederivi_sim::Port::Data : vederivi_sim::Port::Command;
        const std::uint64_t before = unframed_bytes(port);
        const std::int32_t rc = call();
        EXPECT_EQ(last_request_end(port, op), row.request_end) << "opcode " << int(op);
        if (rc == 0) {
            EXPECT_EQ(unframed_bytes(port) - before, row.reply_size + payload) << "opcode " << int(op);
        }
        return rc;
    }

    void TearDown() override {
        if (data != nullptr) osCltTrnData_CloseDataSession(&data);
        if (cmd != nullptr) osCltTrnCmd_CloseCommandSession(&cmd);
    }
    std::int32_t create(const std::string& k, StoreArgs& s) {
        const OSCMN_sKeyType kk = key(k);
        return osCltTrnCmd_CreateObjectStore(cmd, &member, &kk, &s.description, &s.write, &s.quota, &s.retention,
                                             &s.encryption, &s.teamingPolicy, &s.dedupe, &s.teaming,
                                             OSCMNI_TEAM_MEMBER_CHANGE_CREATE);
    }
    std::int32_t list(const std::string& prefix, bool exact, std::vector<OSCMN_sObjectStoreType>& array,
                      OSCMN_sListHandleType& handle, bool* partial, std::uint32_t* n) {
        OSCMN_sObjectStoreListFilterType f{};
        f.KeyFilter.ExactMatchOnly = exact;
        f.KeyFilter.KeyFilter = key(prefix);
        return osCltTrnCmd_ListObjectStores(cmd, &member, &f, static_cast<std::uint32_t>(array.size()),
                                            array.data(), &handle, partial, n);
    }
    // Every frame the appliance received, and every reply the client read, against the table.
    void check_sizes(int version, const std::vector<std::uint32_t>& listedPerPage) {
        const auto frames = sim->received(0);
        std::size_t page = 0;
        for (const auto& f : frames) {
            const std::uint8_t op = f.body[0];
            if (op < 36 || op > 39) continue;
            const std::uint32_t stores = op == 36 ? listedPerPage.at(page++) : 0;
            bool found = false;
            for (const auto& row : simtest::store_frame_sizes(stores))
                if (row.opcode == op && row.version == version) {
                    EXPECT_EQ(32 + f.body.size(), row.request_end) << "opcode " << int(op);
                    found = true;
                }
            EXPECT_TRUE(found);
        }
        EXPECT_EQ(page, listedPerPage.size());
    }

    const OSCLTTBL_sLogContextType* log_ctx() const { return verbose ? verbose->ctx() : log.ctx(); }

    RuntimeLogCapture log{OSCLT_LOG_LEVEL_ERROR};
    std::unique_ptr<RuntimeLogCapture> verbose;  // when set, sessions log through it
    std::unique_ptr<Simulator> sim;
    OSCLT_sSessionOptionsType options{};  // the session keeps a pointer to it
    OSCMNI_sCredentialsSecureModeType member{};
    OSCLT_sCredentialsInternalType creds{};
    CmdTransport* cmd = nullptr;
    DataTransport* data = nullptr;
};

}  // namespace ops_test
