// A team member killed in the middle of a backup: three vederivi_sim processes, one per
// member, a teamed store created through the teaming layer and its object on every member,
// sections written and flushed, then the third process gets SIGKILL. No write may report success after
// that, and a new session on the two survivors must either open degraded and give back
// every byte up to the last good flush, or refuse (or answer read holes) when the dead
// member held the only copy.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "teaming/member_process.hpp"
#include "teaming/section_writer.hpp"
#include "teaming/team_sim_fixture.hpp"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_runtime.h"
#include "vederivi/osclt_services.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi/osclt_transport.h"

extern char** environ;

namespace {

using section_writer::kSection;

constexpr int kMembers = 3;
constexpr int kDead = 2;
constexpr std::uint32_t kFlushEvery = 8;        // sections
constexpr std::uint32_t kSectionsBeforeKill = 16;  // 1 MiB, flushed
constexpr std::uint32_t kSectionsAfterKill = 6;
const std::string kStore = "killstore";
const std::string kObject = "killobject";

using team_sim::key;
using team_sim::set_text;

// The bids' tie-breaking draw is seeded from the client's clock: fixed, the sections land
// the same way on every run. With this seed the dead member alone holds sections 4 to 7
// at D = 0, after sections of member 1.
constexpr std::int64_t kClockSeconds = 1797422403;  // 2026-12-16 12:00:03 UTC
void fixed_clock(OSCLTTIM_sTimeType* t) {
    t->tv_sec = kClockSeconds;
    t->tv_usec = 0;
}

// One simulator process serving one member; its ready line is read from its stdout.
using member_process::MemberProcess;

class MemberKilledE2E : public ::testing::TestWithParam<std::uint64_t>, public section_writer::SectionWriter {
  protected:
    void SetUp() override {
        previousClock = osCltTim_SetClock(&fixed_clock);
        char tmpl[] = "/tmp/vdv_kill_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (int i = 0; i < kMembers; ++i) ASSERT_NO_FATAL_FAILURE(spawn(i));
        team_sim::set_options(options, 2);
        options.TeamMemberUTCSpreadThresholdSeconds = 60;
        team_sim::set_client(creds, "client-7");
        credentials = creds.ClientCredentials;
        logContext = log.ctx();
        ASSERT_EQ(osCltStats_InitStats(log.ctx(), &statsContext), 0);
        std::mt19937 rng(31 + static_cast<unsigned>(GetParam()));
        source.resize(std::size_t{kSection} * (kSectionsBeforeKill + kSectionsAfterKill));
        for (auto& b : source) b = static_cast<std::uint8_t>(rng());
    }
    void TearDown() override {
        if (ctx != nullptr) osCltTeamData_CloseDataSession(&ctx);
        if (statsContext != nullptr) osCltStats_FreeStats(&statsContext);
        for (auto& m : members) member_process::stop(&m);
        osCltTim_SetClock(previousClock);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    void spawn(int i) { member_process::spawn(VEDERIVI_SIM, dir, i, &members[static_cast<std::size_t>(i)]); }
    void kill_member(int i) { member_process::kill_member(&members[static_cast<std::size_t>(i)]); }

    OSCMN_sAddressPortType address(int i, bool data) const {
        OSCMN_sAddressPortType a{};
        const MemberProcess& m = members[static_cast<std::size_t>(i)];
        set_text(a.Address, m.address);
        a.PortNumber = data ? m.dataPort : m.commandPort;
        return a;
    }

    // The teamed store with D copies on all three members and the object in it, through
    // teamed command sessions on member 0.
    void create_store_and_object(std::uint64_t duplication) {
        std::array<std::int32_t, 64> errors{};
        OSCLT_sTeamMemberConnectionStatusType status{};
        OSCLTTEAM_sClientTeamingCmdContextType* cmd = nullptr;
        const OSCMN_sAddressPortType a = address(0, false);
        const OSCMN_sKeyType none{}, sk = key(kStore), ok = key(kObject);
        ASSERT_EQ(osCltTeamCmd_OpenCommandSession(log.ctx(), &a, &creds, &none, true, &options, errors.data(),
                                                  &status, &cmd),
                  0)
            << log.all_text();
        OSCMN_sTeamingPolicyType p{};
        p.IsTeamed = true;
        for (int i = 0; i < kMembers; ++i) {
            auto& e = p.TeamMembers.TeamMemberArray[i];
            e.IsConfigured = true;
            set_text(e.ServerAddress, members[static_cast<std::size_t>(i)].address);
            e.ServerCommandPort = members[static_cast<std::size_t>(i)].commandPort;
            e.ServerDataPort = members[static_cast<std::size_t>(i)].dataPort;
        }
        p.TeamMembers.NumTeamMembers = kMembers;
        p.TeamCapabilities = {true, true, true, true};
        p.BidProperties = {0, 50, 5, 4 * kSection, 0, 0, 0};
        p.RoutingProperties.SegmentDuplication = duplication;
        OSCMN_sStringType description{}, dedupe{};
        set_text(description, "member killed");
        OSCMN_sWritePolicyType write{};
        write.WriteBandwidthMode = OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY;
        OSCMN_sQuotaPolicyType quota{};
        OSCMN_sJobRetentionPolicyType retention{};
        retention.DataJobRetentionDays = 7;
        const OSCMN_sStorageEncryptionPolicyType encryption{};
        const std::int32_t created = osCltTeamCmd_CreateObjectStore(cmd, &creds, &sk, &description, &write, &quota,
                                                                     &retention, &encryption, &p, &dedupe);
        EXPECT_EQ(osCltTeamCmd_CloseCommandSession(&cmd), 0);
        ASSERT_EQ(created, 0) << log.all_text();
        // The object goes to each member over its own transport, with the teaming record a
        // teamed create sends: the simulator leaves a store's capabilities blank, so the
        // teamed create's storage mode check would refuse it.
        OSCMN_sObjectTeamingType teaming{};
        for (int b = 0; b < 16; ++b) {
            teaming.TeamedObjectUUID.UUID[b] = static_cast<std::uint8_t>(0x60 + b);
            teaming.MetaLastModifiedUUID.UUID[b] = static_cast<std::uint8_t>(0x70 + b);
            teaming.DataLastModifiedUUID.UUID[b] = static_cast<std::uint8_t>(0x80 + b);
        }
        teaming.CreationTeamMemberBitMask = teaming.MetaLastModifiedTeamMemberBitMask =
            teaming.DataLastModifiedTeamMemberBitMask = (1u << kMembers) - 1;
        teaming.DataSegmentDuplication = duplication;
        const OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
        const OSCMN_sTagListType tags{};
        const OSCMN_sObjectMetaType meta{};
        for (int i = 0; i < kMembers; ++i) {
            const OSCMN_sAddressPortType m = address(i, false);
            OSCMN_sAddressPortType resolved{};
            OSCLTTRN_sClientTransportCmdContextType* t = nullptr;
            ASSERT_EQ(osCltTrnCmd_OpenCommandSession(log.ctx(), &m, &creds, &options, &t, &resolved), 0);
            OSCMN_sObjectTeamingType own = teaming;
            const std::int32_t rc = osCltTrnCmd_CreateObject(t, &t->clientCredentialsSecureMode, &sk, &ok, &mode,
                                                             &tags, &meta, &own, OSCMNI_TEAM_MEMBER_CHANGE_CREATE, 0);
            EXPECT_EQ(osCltTrnCmd_CloseCommandSession(&t), 0);
            ASSERT_EQ(rc, 0) << "member " << i;
        }
    }

    std::int32_t open_session(bool allowDegraded, bool allowReadHoles) {
        const OSCMN_sAddressPortType a = address(0, true);
        const OSCMN_sKeyType sk = key(kStore), ok = key(kObject);
        options.AllowDegradedOperation = allowDegraded;
        options.AllowReadHoles = allowReadHoles;
        status = OSCLT_sTeamMemberConnectionStatusType{};
        return osCltTeamData_OpenDataSession(log.ctx(), &a, &creds, &sk, &ok, true, &options, statsContext,
                                             transportErrors.data(), &status, &ctx);
    }

    std::int32_t start_job() { return team_sim::start_job(ctx, credentials, kStore, kObject, nullptr, "job-kill"); }
    std::int32_t flush(std::uint64_t offset) { return team_sim::flush(ctx, credentials, offset); }

    // Section `s` of the source: matched, then stored if the match succeeded.
    std::int32_t write_section(std::uint32_t s) {
        Txn t;
        t.id = static_cast<std::uint8_t>(s + 1);
        t.offset = std::uint64_t{s} * kSection;
        t.bytes.assign(source.begin() + static_cast<std::ptrdiff_t>(t.offset),
                       source.begin() + static_cast<std::ptrdiff_t>(t.offset + kSection));
        std::int32_t rc = match(t);
        if (rc == 0) rc = store(t);
        end(t);
        return rc;
    }

    // The members holding each section, from the team's region map.
    std::vector<std::uint64_t> section_holders(std::uint32_t sections) {
        std::vector<std::uint64_t> out(sections);
        std::vector<OSCLT_sTeamedObjectRegionType> regions(4 * sections);
        const OSCMN_sExtentType extent{0, std::uint64_t{sections} * kSection};
        const OSCMN_sKeyType blank{};
        bool partialData = false, partialResults = false;
        OSCMN_sExtentType actual{};
        std::uint32_t n = 0;
        std::uint64_t micros = 0;
        EXPECT_EQ(osCltTeamData_TeamedObjectGetExtentRegions(ctx, &credentials, &extent,
                                                             static_cast<std::uint32_t>(regions.size()), &blank,
                                                             &partialData, &partialResults, &actual, &n,
                                                             regions.data(), &micros),
                  0);
        for (std::uint32_t s = 0; s < sections; ++s)
            for (std::uint32_t r = 0; r < n; ++r)
                if (regions[r].TeamedObjectOffset <= std::uint64_t{s} * kSection &&
                    std::uint64_t{s} * kSection < regions[r].TeamedObjectOffset + regions[r].Size)
                    out[s] = regions[r].TeamMemberHasDataBitmask;
        return out;
    }

    // One byte read of `size` bytes at `offset` after its own seek.
    std::int32_t read_at(std::uint64_t offset, std::uint32_t size, std::vector<std::uint8_t>* out, bool* partial) {
        std::uint32_t agreed = 0;
        std::int32_t rc = osCltTeamData_ObjectSeekToReadBytes(ctx, &credentials, offset, size, &agreed);
        if (rc != 0) return rc;
        out->assign(size, 0);
        OSCMN_sBufferType payload{size, out->data()};
        std::uint64_t micros = 0;
        *partial = false;
        rc = osCltTeamData_ObjectReadBytes(ctx, &credentials, offset, partial, &payload, size, &micros);
        out->resize(rc == 0 ? payload.BufferSize : 0);
        return rc;
    }

    bool equal_to_source(const std::vector<std::uint8_t>& bytes, std::uint64_t offset) const {
        return offset + bytes.size() <= source.size() &&
               std::equal(bytes.begin(), bytes.end(), source.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    OSCLTTIM_fClockType previousClock = nullptr;
    std::filesystem::path dir;
    std::array<MemberProcess, kMembers> members;
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_ERROR};
    OSCLT_sCredentialsInternalType creds{};
    std::array<std::int32_t, 64> transportErrors{};
    OSCLT_sTeamMemberConnectionStatusType status{};
    OSCLTSTATS_sClientStatsContextType* statsContext = nullptr;
    std::vector<std::uint8_t> source;
};

TEST_P(MemberKilledE2E, NothingReportedWrittenAfterTheKillAndFlushedBytesSurvive) {
    const std::uint64_t duplication = GetParam();
    ASSERT_NO_FATAL_FAILURE(create_store_and_object(duplication));

    // The backup up to the kill: every section and every flush succeeds.
    ASSERT_EQ(open_session(false, false), 0) << log.all_text();
    ASSERT_EQ(start_job(), 0) << log.all_text();
    ASSERT_EQ(ctx->DataSegmentDuplication, duplication);
    ASSERT_EQ(set_up(1), 0) << log.all_text();
    std::uint64_t flushed = 0;
    for (std::uint32_t s = 0; s < kSectionsBeforeKill; ++s) {
        ASSERT_EQ(write_section(s), 0) << "section " << s << "\n" << log.all_text();
        if ((s + 1) % kFlushEvery != 0) continue;
        ASSERT_EQ(flush(std::uint64_t{s + 1} * kSection), 0) << log.all_text();
        flushed = std::uint64_t{s + 1} * kSection;
    }
    const std::vector<std::uint64_t> holders = section_holders(kSectionsBeforeKill);
    for (std::uint32_t s = 0; s < kSectionsBeforeKill; ++s)
        ASSERT_EQ(__builtin_popcountll(holders[s]), static_cast<int>(duplication + 1)) << "section " << s;

    ASSERT_NO_FATAL_FAILURE(kill_member(kDead));

    // Every write after the kill fails, and so does the flush that would commit them.
    for (std::uint32_t s = kSectionsBeforeKill; s < kSectionsBeforeKill + kSectionsAfterKill; ++s)
        EXPECT_NE(write_section(s), 0) << "section " << s;
    EXPECT_NE(flush(source.size()), 0);
    osCltTeamData_CloseDataSession(&ctx);
    ctx = nullptr;

    // A new session: the dead member refuses the open unless degraded operation is allowed.
    EXPECT_EQ(open_session(false, false), OSCLT_ERR_SERVER_OFFLINE);
    EXPECT_EQ(ctx, nullptr);
    if (duplication == 0) {
        // Its sections have no other copy: refused for want of redundancy unless the
        // caller accepts read holes.
        EXPECT_EQ(open_session(true, false), OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY);
        EXPECT_EQ(ctx, nullptr);
        ASSERT_EQ(open_session(true, true), 0) << log.all_text();
    } else {
        ASSERT_EQ(open_session(true, false), 0) << log.all_text();
    }
    EXPECT_TRUE(ctx->DegradedMode);
    EXPECT_EQ(status.TransportErrors[kDead], OSCLT_ERR_SERVER_OFFLINE);
    EXPECT_EQ(status.TeamMemberConnectionBitMask, 0b011u);
    ASSERT_EQ(start_job(), 0) << log.all_text();
    EXPECT_EQ(set_up(1), OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_DEGRADED_MODE);

    const std::uint64_t dead = std::uint64_t{1} << kDead;
    if (duplication > 0) {
        // Every flushed byte has a live copy: read back whole, straddling sections.
        std::vector<std::uint8_t> back;
        for (std::uint64_t at = 0; at < flushed;) {
            const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(40000, flushed - at));
            std::vector<std::uint8_t> b;
            bool partial = false;
            ASSERT_EQ(read_at(at, size, &b, &partial), 0) << "offset " << at << "\n" << log.all_text();
            ASSERT_EQ(b.size(), size) << "offset " << at;
            back.insert(back.end(), b.begin(), b.end());
            at += size;
        }
        EXPECT_TRUE(equal_to_source(back, 0));
        return;
    }

    // D = 0: the dead member's sections are read holes; a read starting in one fails, a
    // read running into one from a live section ends short at its start.
    int holes = 0, live = 0, shortReads = 0;
    for (std::uint32_t s = 0; s < kSectionsBeforeKill; ++s) {
        SCOPED_TRACE("section " + std::to_string(s));
        const std::uint64_t offset = std::uint64_t{s} * kSection;
        std::vector<std::uint8_t> b;
        bool partial = false;
        const std::int32_t rc = read_at(offset, kSection, &b, &partial);
        if (holders[s] == dead) {
            ++holes;
            EXPECT_TRUE(rc == OSCLT_CLTERR_READ_HOLE || (rc == 0 && partial && b.size() < kSection)) << rc;
            if (s > 0 && holders[s - 1] != dead) {
                ASSERT_EQ(read_at(offset - 1000, 2000, &b, &partial), 0);
                EXPECT_TRUE(partial);
                EXPECT_EQ(b.size(), 1000u);
                EXPECT_TRUE(equal_to_source(b, offset - 1000));
                ++shortReads;
            }
            continue;
        }
        ++live;
        ASSERT_EQ(rc, 0) << log.all_text();
        EXPECT_EQ(b.size(), kSection);
        EXPECT_TRUE(equal_to_source(b, offset));
    }
    // The bids spread the sections, so both kinds were met.
    EXPECT_GT(holes, 0);
    EXPECT_GT(live, 0);
    EXPECT_GT(shortReads, 0);
}

INSTANTIATE_TEST_SUITE_P(Duplication, MemberKilledE2E, ::testing::Values(std::uint64_t{0}, std::uint64_t{1}),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                             return "D" + std::to_string(info.param);
                         });

}  // namespace
