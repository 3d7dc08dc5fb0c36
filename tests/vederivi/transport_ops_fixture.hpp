// Operations against the appliance simulator in strict mode: a one-member simulator, a
// command session on it, and the argument records the operations take.
#pragma once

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
    // A strict one-member simulator offering versions up to `version`, and a command session.
    void open(int version, std::uint64_t pageLimit = 0) {
        sim = std::make_unique<Simulator>(true);
        vederivi_sim::MemberConfig m;
        m.max_version = static_cast<std::uint8_t>(version);
        sim->add_member(m);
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
