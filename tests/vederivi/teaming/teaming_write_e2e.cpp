// Section writes over the real transport to a team of three simulator members, each with
// its own secure-mode key and a client password it checks on every request: random
// streams chunked by the chunking transaction land complete on exactly
// DataSegmentDuplication + 1 members and as holes on the others, and every member sees the
// same section transactions in the same order.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "teaming/section_writer.hpp"
#include "teaming/team_sim_fixture.hpp"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_services.h"
#include "vederivi/osclt_transport.h"
#include "vederivi_sim.hpp"

namespace {

using section_writer::kSection;
using section_writer::Settings;
using vederivi_sim::Simulator;

const std::string kStoreKey = "store";
const std::string kObjectKey = "obj";
const std::string kPassword = "Pa55-w0rd-e2e";

using team_sim::set_counted;
using team_sim::set_text;

// Joins the shared section writer to real connections. start brings up the simulator and fills
// what the writer base works with (credentials, options, logContext, ctx); the test then calls
// set_up and backup from that base, and the methods here compare what each member's model holds
// and received. start has to come first, because simulator and transports do not exist before it.
class TeamWriteSimTest : public ::testing::Test, public section_writer::SectionWriter {
  protected:
    // checkKeys: every member draws its own secure-mode key and checks the client's
    // hash on every request (costly in the simulator, so one case does it).
    void start(const Settings& s, bool checkKeys) {
        sim = std::make_unique<Simulator>(true);
        std::string error;
        ASSERT_TRUE(team_sim::start_members(*sim, 3,
                                            [&](int, vederivi_sim::MemberConfig& m) {
                                                // the simulator clears a buffer of this size per request
                                                m.max_payload_size = 1u << 20;
                                                if (checkKeys) {
                                                    m.secure.key_length = 32;
                                                    m.clients.push_back({"client-7", kPassword});
                                                }
                                            },
                                            &error))
            << error;
        for (int i = 0; i < 3; ++i) {
            // The capacities are 10, 20 and 30 trillion for members 0, 1 and 2, so no two members
            // are alike in this.
            ASSERT_EQ(sim->control("set " + std::to_string(i) + " DiskCapacity " + std::to_string((i + 1) * 10000000000000ULL))
                          .substr(0, 2),
                      "OK");
            // Store and object go straight into each member's model and must exist before the jobs
            // below are opened on them. Only their keys are set: the team exists in the writer's
            // context, not in these records.
            OSCMN_sObjectStoreType store{};
            set_text(store.Key, kStoreKey);
            ASSERT_EQ(sim->model(i).create_store(store), 0);
            OSCMN_sObjectType object{};
            set_text(object.Key, kObjectKey);
            ASSERT_EQ(sim->model(i).create_object(kStoreKey, object), 0);
        }
        team_sim::set_client(creds, "client-7", kPassword);
        auto& c = creds.ClientCredentials;
        // Puts the clear password in place for the hash call, which gets buffer and size by
        // pointer and so can replace both. The identifier is an input too, so set_client has to
        // run before this.
        set_counted(c.PasswordStringSize, c.PasswordString, kPassword);
        ASSERT_EQ(osCltCrypt_HashPasswordString(log.ctx(), c.IdentifierStringSize, c.IdentifierString,
                                                &c.PasswordStringSize, c.PasswordString),
                  0);
        // Copied after the hash call, so that the writer base gets the same bytes the jobs below
        // are opened with.
        credentials = c;
        team_sim::set_options(options, 2);

        std::vector<OSCLTTRN_sClientTransportDataContextType*> slots;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(team_sim::open_member_job(log.ctx(), *sim, i, creds, options, kStoreKey, kObjectKey, &transports[i]),
                      0);
            slots.push_back(transports[i]);
        }
        // The members' keys differ, so one member's hash would not pass at another.
        if (checkKeys) {
            ASSERT_NE(std::memcmp(&transports[0]->clientCredentialsSecureMode.PasswordSecureModeHashed,
                              &transports[1]->clientCredentialsSecureMode.PasswordSecureModeHashed,
                              sizeof(OSCMN_sStringType)),
                  0);
        }
        logContext = log.ctx();
        ctx = section_writer::make_context(log.ctx(), s, slots, &options, errors.data());
    }
    void TearDown() override {
        // TearDown also runs when start stopped halfway, hence the null tests. The context goes
        // before the transports it was built on, and t is a reference so that the close call gets
        // the address of the array slot itself.
        if (ctx != nullptr) section_writer::free_context(ctx);
        for (auto*& t : transports)
            if (t != nullptr) osCltTrnData_CloseDataSession(&t);
    }
    // Every section: complete and equal to the source on exactly `copies` members, a hole
    // on the others.
    void expect_sections_held(const std::vector<std::uint8_t>& data, std::uint64_t copies) {
        // The stream is walked in steps of kSection. With 6 * kSection + 700 bytes there are seven
        // sections, the last of 700 bytes; with duplication 1 each must be counted on two members
        // and be a hole on the third.
        std::vector<std::vector<vederivi_sim::ApplianceModel::Region>> regions(3);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(sim->model(i).regions(kStoreKey, kObjectKey, &regions[i]), 0);
        for (std::uint64_t at = 0; at < data.size(); at += kSection) {
            const std::uint64_t size = std::min<std::uint64_t>(kSection, data.size() - at);
            std::uint64_t holders = 0;
            for (int i = 0; i < 3; ++i) {
                const vederivi_sim::ApplianceModel::Region* r = nullptr;
                for (const auto& g : regions[i])
                    if (g.offset <= at && at < g.offset + g.size) r = &g;
                ASSERT_NE(r, nullptr) << "member " << i << " section " << at;
                // A hole must be a region of precisely this section, neither merged with a
                // neighbour nor cut short. Regions with data may have other bounds; for them the
                // bytes read back decide.
                if (!r->hasData) {
                    EXPECT_EQ(r->offset, at) << "member " << i;
                    EXPECT_EQ(r->size, size) << "member " << i;
                    continue;
                }
                ++holders;
                std::vector<std::uint8_t> back;
                ASSERT_EQ(sim->model(i).read_bytes(kStoreKey, kObjectKey, at, size, &back), 0);
                // The size is compared first, which keeps std::equal from running past the end of
                // data when too much came back.
                EXPECT_TRUE(back.size() == size &&
                            std::equal(back.begin(), back.end(), data.begin() + static_cast<std::ptrdiff_t>(at)))
                    << "member " << i << " section " << at;
            }
            EXPECT_EQ(holders, copies) << "section " << at;
        }
    }
    // The section transaction ids a member received, in order (match or skip, then store or skip).
    std::vector<std::string> transaction_ids(int i) {
        std::vector<std::string> out;
        // The body is tested for content before its first byte is read. One header byte serves as
        // the id, so the case that starts at 252 has just 252 to 255 before the numbers wrap.
        for (const auto& f : sim->received(i))
            if (f.port == vederivi_sim::Port::Data && !f.body.empty() &&
                (f.body[0] == 44 || f.body[0] == 45 || f.body[0] == 66))
                out.push_back(std::to_string(f.header[28]));
        return out;
    }

    RuntimeLogCapture log{OSCLT_LOG_LEVEL_ERROR};
    std::unique_ptr<Simulator> sim;
    OSCLT_sCredentialsInternalType creds{};
    OSCLTTRN_sClientTransportDataContextType* transports[3] = {};
    std::array<std::int32_t, 64> errors{};
};

// The same size and seed give the same bytes on each run. With 6 * kSection + 700 bytes the first
// half of section 1 is copied over that of section 5, and section 8 is out of range; a stream of
// kSection + 100 bytes gets no repeat.
std::vector<std::uint8_t> stream(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(size);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    // Sections 5, 8 ... repeat half of the section four before.
    for (std::size_t at = 5 * kSection; at + kSection / 2 <= size; at += 3 * kSection)
        std::copy_n(v.begin() + static_cast<std::ptrdiff_t>(at - 4 * kSection), kSection / 2,
                    v.begin() + static_cast<std::ptrdiff_t>(at));
    return v;
}

struct Case {
    const char* name;
    Settings settings;
    std::uint16_t inFlight;
    // Also seeds the stream, so changing it changes the data as well as the ids.
    std::uint8_t firstId;
    std::size_t bytes;
    bool checkKeys;
};

class TeamWriteCases : public TeamWriteSimTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TeamWriteCases, SectionsLandOnTheCopiesAndHolesElsewhere) {
    const Case& c = GetParam();
    start(c.settings, c.checkKeys);
    ASSERT_EQ(set_up(c.inFlight), 0) << log.all_text();
    const auto data = stream(c.bytes, c.firstId);
    ASSERT_EQ(backup(data, c.inFlight, c.firstId), 0) << log.all_text();
    expect_sections_held(data, c.settings.duplication + 1);
    std::vector<std::string> ids;
    // Each entry starts with two characters that are not part of the id; cutting them leaves the
    // decimal form that transaction_ids builds. Comparing each member with this one list proves
    // equal order across members too.
    for (const auto& e : expected) ids.push_back(e.substr(2));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(transaction_ids(i), ids) << "member " << i;
    const auto violations = sim->violations();
    // front() is evaluated just when the check fails, so it is not called on an empty list.
    EXPECT_TRUE(violations.empty()) << violations.front().what;
}

INSTANTIATE_TEST_SUITE_P(
    Copies, TeamWriteCases,
    ::testing::Values(Case{"d0_bid_every_section", {0, 0, 0, 3}, 1, 1, 6 * kSection + 700, false},
                      Case{"d1_last_winners_wrapping_ids", {1, 1, 3, 3}, 3, 252, 6 * kSection + 3000, false},
                      Case{"d1_policy_apart_from_copies", {1, 2, 0, 3}, 2, 90, 6 * kSection, false},
                      Case{"d2_every_member_keys_checked", {2, 2, 0, 3}, 1, 7, kSection + 100, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
