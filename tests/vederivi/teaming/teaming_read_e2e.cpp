// Reads of an object spread over three simulator members, through the teaming layer over
// the real transport. The members are seeded directly with the sections each one stores
// (D + 1 holders per section, a hole everywhere else), a data job is started on each, and
// the bytes read back by byte reads and by section reads must equal the source. The
// members' request streams, as the simulator received them, must show every read and
// skip starting at that member's position.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "teaming/team_sim_fixture.hpp"
#include "vederivi/osclt_datapath.h"
#include "vederivi/osclt_datapath_calls.h"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_teaming.h"
#include "teaming/skip_crew.hpp"
#include "vederivi/osclt_transport.h"
#include "vederivi_sim.hpp"

// The program's allocation functions, so a test can make one allocation of a given size on
// its own thread fail as a short machine would. Every form that the sanitizers would pair
// with malloc-based ones is replaced, so new and delete stay matched.
namespace {
thread_local std::size_t t_failing_size = 0;  // the next allocation of this many bytes fails

void* allocate(std::size_t n) {
    if (n != 0 && n == t_failing_size) {
        t_failing_size = 0;
        return nullptr;
    }
    return std::malloc(n == 0 ? 1 : n);
}
}  // namespace

// These replacements allocate with malloc, so free is their match; GCC, once it inlines
// them, cannot see that and warns at every delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    void* p = allocate(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using vederivi_sim::ApplianceModel;
using vederivi_sim::Simulator;

constexpr int kMembers = 3;
constexpr std::uint32_t kSection = 48 * 1024;
constexpr std::uint32_t kSections = 6;
const std::string kStore = "teamstore";
const std::string kObject = "backup-1";

using team_sim::set_text;

// One member's request as the simulator received it: opcode, and offset and size where
// the request moves the member's read position.
struct Step {
    int opcode;
    std::uint64_t offset;
    std::uint64_t size;
};

std::uint64_t be(const std::vector<std::uint8_t>& b, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

// The positioning requests of one member's data port, each body read from its end.
std::vector<Step> steps(const Simulator& sim, int member) {
    std::vector<Step> out;
    for (const auto& f : sim.received(member)) {
        if (f.port != vederivi_sim::Port::Data || f.body.empty()) continue;
        const auto& b = f.body;
        const int op = b[0];
        switch (op) {
            case 43:  // seek to read bytes: offset, size
            case 47:  // read bytes: offset, count
            case 67:  // skip bytes: offset, size
                out.push_back({op, be(b, b.size() - 12, 8), be(b, b.size() - 4, 4)});
                break;
            case 54:  // seek to read sections: offset first
                out.push_back({op, be(b, b.size() - 24, 8), 0});
                break;
            case 55:  // section manifest: id, reserved, offset, size, align, reserved
                out.push_back({op, be(b, b.size() - 14, 8), be(b, b.size() - 6, 4)});
                break;
            case 66:  // skip section: id, last phase, offset, size
                if (b[b.size() - 13] == 0) out.push_back({op, be(b, b.size() - 12, 8), be(b, b.size() - 4, 4)});
                break;
            default:
                break;
        }
    }
    return out;
}

// Each read and skip starts where the member stands: at the last seek's offset, moved on
// by every read and skip since.
void expect_in_step(const Simulator& sim, int member, std::uint64_t objectSize) {
    std::uint64_t position = 0;
    int moves = 0;
    for (const Step& s : steps(sim, member)) {
        if (s.opcode == 43 || s.opcode == 54) {
            position = s.offset;
            continue;
        }
        EXPECT_EQ(s.offset, position) << "member " << member << " opcode " << s.opcode << " move " << moves;
        position = std::min(s.offset + s.size, std::max(objectSize, s.offset));
        ++moves;
    }
    EXPECT_GT(moves, 0) << "member " << member;
}

class TeamReadTest : public ::testing::TestWithParam<std::uint64_t> {
  protected:
    // checkHashes: each member knows the client, so every request's secure-mode hash is
    // checked against that member's own key (costly: a key derivation per request).
    void start(bool checkHashes) {
        sim = std::make_unique<Simulator>(true);
        std::string error;
        ASSERT_TRUE(team_sim::start_members(*sim, kMembers,
                                            [&](int, vederivi_sim::MemberConfig& m) {
                                                m.secure.key_length = 32;  // a key of its own per member
                                                if (checkHashes) m.clients.push_back({"client-7", "Pa55-w0rd-team"});
                                            },
                                            &error))
            << error;
        client.log = log.ctx();
        team_sim::set_options(options);
        team_sim::set_client(creds, "client-7", "Pa55-w0rd-team");
    }
    void TearDown() override {
        if (session != nullptr) {
            EXPECT_EQ(osCltTeamData_CloseDataSession(&session), 0);
            ctx = nullptr;
        }
        if (client.stats != nullptr) osCltStats_FreeStats(&client.stats);
        if (ctx == nullptr) return;
        osclt_team::end_session_skip_crew(ctx);  // as the close would
        for (auto*& t : ctx->pClientTransportDataContexts)
            if (t != nullptr) osCltTrnData_CloseDataSession(&t);
        osCltThr_DestroyMutex(&ctx->LogContext, &ctx->ModuleEntryMutex);
        std::free(ctx);
    }

    // The store and object on every member, then each section with its chunks on its D + 1
    // holders (sections move round the members) and recorded as a hole on the others.
    // lostSection: a section no member holds any more (every member records a hole there).
    void seed(std::uint64_t duplication, std::uint32_t lostSection = kSections) {
        OSCMN_sObjectStoreType s = team_sim::teamed_store(*sim, kStore, kMembers, 0);
        s.TeamingPolicy.TeamCapabilities.AllowDegradedOperation = true;
        ASSERT_TRUE(team_sim::seed_store(*sim, s));
        ASSERT_TRUE(team_sim::seed_object(*sim, kStore, team_sim::teamed_object(kObject, 0x60, 0b111, duplication)));
        std::mt19937 rng(7 + static_cast<unsigned>(duplication));
        source.resize(std::size_t{kSection} * kSections);
        for (auto& b : source) b = static_cast<std::uint8_t>(rng() % 23);  // some repeats, some not
        for (std::uint32_t sec = 0; sec < kSections; ++sec) {
            const std::uint64_t offset = std::uint64_t{sec} * kSection;
            std::vector<ApplianceModel::ChunkRef> chunks;
            for (std::uint32_t at = 0; at < kSection;) {
                const std::uint32_t n = std::min<std::uint32_t>(kSection - at, 700 + rng() % 6000);
                ApplianceModel::ChunkRef c{};
                ASSERT_EQ(osCltHsh_CalculateHash(log.ctx(), source.data() + offset + at, n, c.sha.data()), 0);
                c.size = n;
                chunks.push_back(c);
                at += n;
            }
            for (int i = 0; i < kMembers; ++i) {
                const bool holder = sec != lostSection &&
                                    static_cast<std::uint64_t>((i - static_cast<int>(sec) % kMembers + kMembers) %
                                                               kMembers) <= duplication;
                if (holder) holders[sec] |= 1u << i;
                auto& model = sim->model(i);
                if (!holder) {
                    ASSERT_EQ(model.record_hole(kStore, kObject, offset, kSection), 0);
                    continue;
                }
                std::uint32_t at = 0;
                for (const auto& c : chunks) {
                    model.put_chunk(c.sha, {source.begin() + static_cast<std::ptrdiff_t>(offset + at),
                                            source.begin() + static_cast<std::ptrdiff_t>(offset + at + c.size)});
                    at += c.size;
                }
                ASSERT_EQ(model.store_section(kStore, kObject, offset, chunks), 0);
            }
        }
        // A member whose copy ends in a hole still has the object's whole size (the model
        // counts only bytes written): one byte inside that hole extends it.
        for (int i = 0; i < kMembers; ++i) {
            const std::uint8_t zero = 0;
            if (sim->model(i).object(kStore, kObject)->DataSize < source.size()) {
                ASSERT_EQ(sim->model(i).write_bytes(kStore, kObject, source.size() - 1, {&zero, 1}), 0);
            }
        }
    }

    // A teamed data session on all members with a data job on the object, as the data open
    // and the job start leave it for reads.
    void open(std::uint64_t duplication) {
        ctx = static_cast<OSCLTTEAM_sClientTeamingDataContextType*>(
            std::calloc(1, sizeof(OSCLTTEAM_sClientTeamingDataContextType)));
        ctx->pOriginalLogContext = log.ctx();
        ctx->LogContext = *log.ctx();
        ctx->HashFileFD = -1;
        ctx->TeamingMode = true;
        ctx->CreationTeamMemberBitMask = 0b111;
        ctx->OnlineTeamMemberBitMask = 0b111;
        ctx->DataSegmentDuplication = duplication;
        ctx->ObjectStorageModeOnOpen.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
        ctx->pSessionOptions = &options;
        ctx->pSpawnerJoinerTransportErrors = client.transportErrors;
        ASSERT_EQ(osCltThr_InitMutex(&ctx->LogContext, &ctx->ModuleEntryMutex), 0);
        for (int i = 0; i < kMembers; ++i) {
            auto*& t = ctx->pClientTransportDataContexts[i];
            ASSERT_EQ(team_sim::open_member_job(log.ctx(), *sim, i, creds, options, kStore, kObject, &t), 0);
            ASSERT_TRUE(t->isSecureModeSession);
        }
        for (int i = 0; i < kMembers; ++i) sim->clear_received(i);
    }

    // The same through the teaming layer's own data open and job start, from member 1.
    void open_session() {
        ASSERT_EQ(osCltStats_InitStats(log.ctx(), &client.stats), 0);
        ASSERT_EQ(team_sim::open_data_session(client, *sim, 1, kStore, kObject, &session), 0);
        ASSERT_EQ(team_sim::start_job(session, creds.ClientCredentials, kStore, kObject), 0);
        ctx = session;
        for (int i = 0; i < kMembers; ++i) sim->clear_received(i);
    }

    // Reads the whole object with byte reads of `buffer` bytes.
    std::vector<std::uint8_t> read_bytes(std::uint32_t buffer) {
        std::uint32_t agreed = 0;
        EXPECT_EQ(osCltTeamData_ObjectSeekToReadBytes(ctx, &creds.ClientCredentials, 0, buffer, &agreed), 0);
        EXPECT_GE(agreed, buffer);
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> b(buffer);
        std::uint64_t time = 0;
        for (bool partial = false; !partial;) {
            OSCMN_sBufferType payload{buffer, b.data()};
            const std::int32_t rc = osCltTeamData_ObjectReadBytes(ctx, &creds.ClientCredentials, out.size(), &partial,
                                                                  &payload, buffer, &time);
            EXPECT_EQ(rc, 0);
            if (rc != 0 || payload.BufferSize == 0) break;
            out.insert(out.end(), b.begin(), b.begin() + payload.BufferSize);
        }
        return out;
    }

    // Reads the whole object section by section, as the low-bandwidth read pipeline does.
    std::vector<std::uint8_t> read_sections() {
        std::uint32_t section = 0, manifestSize = 0, chunkSize = 0;
        std::uint16_t overlap = 0;
        EXPECT_EQ(osCltTeamData_ObjectSeekToReadSections(ctx, &creds.ClientCredentials, 0, false, kSection,
                                                         1u << 20, 1u << 20, 1, &section, &manifestSize, &chunkSize,
                                                         &overlap),
                  0);
        EXPECT_EQ(section, kSection);
        const std::uint32_t maxChunks = kSection / 700 + 1;
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> manifest(maxChunks * 22 + 10240), chunkData(kSection + maxChunks * 23 + 10240);
        std::vector<OSCLT_sChunkManifestType> listed(maxChunks), distinct(maxChunks);
        std::vector<OSCLT_sChunkType> chunks(maxChunks);
        OSCLTPLNPRV_sLowBWPipelineStatisticsType stats{};
        const OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
        for (std::uint8_t id = 0; out.size() < source.size(); ++id) {
            OSCMN_sBufferType data{static_cast<std::uint32_t>(chunkData.size()), chunkData.data()};
            OSCLTCHK_sChunkingContextType* c = nullptr;
            EXPECT_EQ(osCltChk_StartTransaction(log.ctx(), &data, id, nullptr, maxChunks, &mode, &options, nullptr, 0, &c),
                      0);
            std::uint32_t actual = 0, n = 0, count = 0, copied = 0;
            bool partial = false;
            OSCMN_sBufferType mb{static_cast<std::uint32_t>(manifest.size()), manifest.data()};
            const std::int32_t rc = osCltTeamData_ObjectGetSectionManifest(
                ctx, &creds.ClientCredentials, c, id, out.size(), kSection, true, &actual, &n, &partial, &mb, &stats);
            EXPECT_EQ(rc, 0);
            // The members without data in the section skipped it, recorded in the slot of its id.
            EXPECT_EQ(ctx->ManifestSkipperBitmasks[id & 3], 0b111u & ~holders[out.size() / kSection]);
            if (rc == 0) {
                EXPECT_EQ(osCltChk_PopulateClientSectionManifestBuffer(c, maxChunks, listed.data(), &count, false), 0);
            }
            std::uint32_t unique = 0;
            for (std::uint32_t k = 0; k < count; ++k) {
                bool seen = false;
                for (std::uint32_t j = 0; j < unique && !seen; ++j)
                    seen = std::memcmp(distinct[j].Hash.Hash, listed[k].Hash.Hash, 20) == 0;
                if (!seen) distinct[unique++] = listed[k];
            }
            mb = OSCMN_sBufferType{static_cast<std::uint32_t>(manifest.size()), manifest.data()};
            OSCMN_sBufferType cb{static_cast<std::uint32_t>(chunkData.size()), chunkData.data()};
            const std::int32_t rc2 =
                rc != 0 ? rc
                        : osCltTeamData_ObjectGetSectionChunks(ctx, &creds.ClientCredentials, c, id, out.size(), actual,
                                                               unique, distinct.data(), &mb, &cb, &stats);
            EXPECT_EQ(rc2, 0);
            if (rc2 == 0) {
                EXPECT_EQ(osCltChk_PopulateClientSectionChunkDataBuffer(c, maxChunks, chunks.data(), nullptr, &copied), 0);
            }
            for (std::uint32_t k = 0; rc2 == 0 && k < count; ++k)
                for (std::uint32_t j = 0; j < copied; ++j)
                    if (std::memcmp(chunks[j].ChunkManifest.Hash.Hash, listed[k].Hash.Hash, 20) == 0) {
                        out.insert(out.end(), chunks[j].ChunkData.pChunkData,
                                   chunks[j].ChunkData.pChunkData + chunks[j].ChunkData.ChunkDataSize);
                        break;
                    }
            OSCLTCHK_sChunkingAPICallMetricsType metrics{};
            EXPECT_EQ(osCltChk_EndTransaction(&c, &metrics), 0);
            if (rc2 != 0 || count == 0) break;
        }
        return out;
    }

    std::unique_ptr<Simulator> sim;
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_INFO};
    team_sim::DataClient client;
    OSCLT_sSessionOptionsType& options = client.options;
    OSCLT_sCredentialsInternalType& creds = client.creds;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = nullptr;
    OSCLTTEAM_sClientTeamingDataContextType* session = nullptr;  // opened by the teaming layer itself
    std::vector<std::uint8_t> source;
    std::uint32_t holders[kSections] = {};
};

// D = 0: each section on one member; D = 1: on two, so regions have two holders.
TEST_P(TeamReadTest, ByteReadsStraddleRegionsAndKeepEveryMemberInStep) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_NO_FATAL_FAILURE(seed(GetParam()));
    ASSERT_NO_FATAL_FAILURE(open(GetParam()));
    // 40000-byte buffers cut across the 48 KiB regions.
    EXPECT_EQ(read_bytes(40000), source);
    for (int i = 0; i < kMembers; ++i) expect_in_step(*sim, i, source.size());
    EXPECT_TRUE(sim->violations().empty());
}

TEST_P(TeamReadTest, SectionReadsRebuildEverySectionFromItsLowestHolder) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam() == 1));
    ASSERT_NO_FATAL_FAILURE(seed(GetParam()));
    ASSERT_NO_FATAL_FAILURE(open(GetParam()));
    EXPECT_EQ(read_sections(), source);
    for (int i = 0; i < kMembers; ++i) expect_in_step(*sim, i, source.size());
    EXPECT_TRUE(sim->violations().empty());
}

class TeamReadEdgeTest : public TeamReadTest {};

// A degraded team that lost every copy of section 3: reads stop short before it and
// refuse to start in it.
TEST_F(TeamReadEdgeTest, ReadsEndShortAtALostSectionAndRefuseToStartInIt) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_NO_FATAL_FAILURE(seed(0, 3));
    ASSERT_NO_FATAL_FAILURE(open(0));
    ctx->DegradedMode = true;
    std::uint32_t agreed = 0;
    ASSERT_EQ(osCltTeamData_ObjectSeekToReadBytes(ctx, &creds.ClientCredentials, 2 * kSection, kSection, &agreed), 0);
    std::vector<std::uint8_t> b(2 * kSection);
    OSCMN_sBufferType payload{2 * kSection, b.data()};
    bool partial = false;
    std::uint64_t time = 0;
    ASSERT_EQ(osCltTeamData_ObjectReadBytes(ctx, &creds.ClientCredentials, 2 * kSection, &partial, &payload,
                                            2 * kSection, &time),
              0);
    EXPECT_TRUE(partial);
    ASSERT_EQ(payload.BufferSize, kSection);
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + kSection, source.begin() + 2 * kSection));
    payload = OSCMN_sBufferType{kSection, b.data()};
    EXPECT_EQ(osCltTeamData_ObjectReadBytes(ctx, &creds.ClientCredentials, 3 * kSection, &partial, &payload, kSection,
                                            &time),
              OSCLT_CLTERR_READ_HOLE);
    // Section reads: the lost section's first byte is a read hole.
    std::uint32_t section = 0, manifestSize = 0, chunkSize = 0;
    std::uint16_t overlap = 0;
    ASSERT_EQ(osCltTeamData_ObjectSeekToReadSections(ctx, &creds.ClientCredentials, 3 * kSection, false, kSection,
                                                     1u << 20, 1u << 20, 1, &section, &manifestSize, &chunkSize,
                                                     &overlap),
              0);
    const OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
    std::vector<std::uint8_t> manifest(1u << 16), data(2 * kSection);
    OSCMN_sBufferType db{static_cast<std::uint32_t>(data.size()), data.data()};
    OSCLTCHK_sChunkingContextType* c = nullptr;
    ASSERT_EQ(osCltChk_StartTransaction(log.ctx(), &db, 0, nullptr, kSection / 700 + 1, &mode, &options, nullptr, 0, &c),
              0);
    std::uint32_t actual = 0, n = 0;
    OSCMN_sBufferType mb{static_cast<std::uint32_t>(manifest.size()), manifest.data()};
    OSCLTPLNPRV_sLowBWPipelineStatisticsType stats{};
    EXPECT_EQ(osCltTeamData_ObjectGetSectionManifest(ctx, &creds.ClientCredentials, c, 0, 3 * kSection, kSection, true,
                                                     &actual, &n, &partial, &mb, &stats),
              OSCLT_CLTERR_READ_HOLE);
    OSCLTCHK_sChunkingAPICallMetricsType metrics{};
    EXPECT_EQ(osCltChk_EndTransaction(&c, &metrics), 0);
}

// No room to note which member serves each unmatched chunk: the chunk request fails with
// its own text before any member is asked, and the session reads on afterwards.
TEST_F(TeamReadEdgeTest, ChunkRequestWithoutRoomForTheMemberRecordFails) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_NO_FATAL_FAILURE(seed(1));
    ASSERT_NO_FATAL_FAILURE(open(1));
    std::uint32_t section = 0, manifestSize = 0, chunkSize = 0;
    std::uint16_t overlap = 0;
    ASSERT_EQ(osCltTeamData_ObjectSeekToReadSections(ctx, &creds.ClientCredentials, 0, false, kSection, 1u << 20,
                                                     1u << 20, 1, &section, &manifestSize, &chunkSize, &overlap),
              0);
    const OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
    const std::uint32_t maxChunks = kSection / 700 + 1;
    std::vector<std::uint8_t> manifest(maxChunks * 22 + 10240), data(kSection + maxChunks * 23 + 10240);
    std::vector<OSCLT_sChunkManifestType> listed(maxChunks), distinct(maxChunks);
    OSCMN_sBufferType db{static_cast<std::uint32_t>(data.size()), data.data()};
    OSCLTCHK_sChunkingContextType* c = nullptr;
    ASSERT_EQ(osCltChk_StartTransaction(log.ctx(), &db, 0, nullptr, maxChunks, &mode, &options, nullptr, 0, &c), 0);
    std::uint32_t actual = 0, n = 0, count = 0;
    bool partial = false;
    OSCMN_sBufferType mb{static_cast<std::uint32_t>(manifest.size()), manifest.data()};
    OSCLTPLNPRV_sLowBWPipelineStatisticsType stats{};
    ASSERT_EQ(osCltTeamData_ObjectGetSectionManifest(ctx, &creds.ClientCredentials, c, 0, 0, kSection, true, &actual,
                                                     &n, &partial, &mb, &stats),
              0);
    ASSERT_EQ(osCltChk_PopulateClientSectionManifestBuffer(c, maxChunks, listed.data(), &count, false), 0);
    std::uint32_t unique = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        bool seen = false;
        for (std::uint32_t j = 0; j < unique && !seen; ++j)
            seen = std::memcmp(distinct[j].Hash.Hash, listed[k].Hash.Hash, 20) == 0;
        if (!seen) distinct[unique++] = listed[k];
    }
    ASSERT_GT(unique, 1u);
    mb = OSCMN_sBufferType{static_cast<std::uint32_t>(manifest.size()), manifest.data()};
    OSCMN_sBufferType cb{static_cast<std::uint32_t>(data.size()), data.data()};
    for (int i = 0; i < kMembers; ++i) sim->clear_received(i);
    log.clear();
    t_failing_size = unique;  // one byte per unmatched chunk
    EXPECT_EQ(osCltTeamData_ObjectGetSectionChunks(ctx, &creds.ClientCredentials, c, 0, 0, actual, unique,
                                                   distinct.data(), &mb, &cb, &stats),
              OSCLT_CLTERR_MALLOC_FAILURE);
    t_failing_size = 0;
    const std::vector<std::string> lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Unable to allocate memory for recording which team members have the data."),
              lines.end());
    for (int i = 0; i < kMembers; ++i) EXPECT_TRUE(sim->received(i).empty()) << i;
    OSCLTCHK_sChunkingAPICallMetricsType metrics{};
    EXPECT_EQ(osCltChk_EndTransaction(&c, &metrics), 0);
    // The module lock was let go: the whole object still reads back.
    EXPECT_EQ(read_sections(), source);
}

TEST_F(TeamReadEdgeTest, MembersAgreeingOtherSectionLimitsFailTheSeek) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_TRUE(sim->set_property(1, "MaximumRawReadWriteOverlappingSections", "2"));
    ASSERT_NO_FATAL_FAILURE(seed(0));
    ASSERT_NO_FATAL_FAILURE(open(0));
    std::uint32_t section = 0, manifestSize = 0, chunkSize = 0;
    std::uint16_t overlap = 0;
    EXPECT_EQ(osCltTeamData_ObjectSeekToReadSections(ctx, &creds.ClientCredentials, 0, true, kSection, 1u << 20,
                                                     1u << 20, 4, &section, &manifestSize, &chunkSize, &overlap),
              OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(overlap, 0u);
}

// The whole road: the teaming layer's own open and job start, then both kinds of reads.
TEST_F(TeamReadEdgeTest, ReadsThroughTheTeamedDataOpen) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_NO_FATAL_FAILURE(seed(1));
    ASSERT_NO_FATAL_FAILURE(open_session());
    EXPECT_EQ(ctx->DataSegmentDuplication, 1u);
    EXPECT_EQ(read_bytes(40000), source);
    EXPECT_EQ(read_sections(), source);
    for (int i = 0; i < kMembers; ++i) expect_in_step(*sim, i, source.size());
    EXPECT_TRUE(sim->violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Duplication, TeamReadTest, ::testing::Values(std::uint64_t{0}, std::uint64_t{1}));

}  // namespace
