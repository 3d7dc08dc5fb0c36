// Parent-extent reads on a team of three simulator members next to byte reads of the same
// bytes of the session's own object, in the same run: both objects hold the same bytes
// spread the same way (each 1 MiB piece on one member, holes on the others), both are
// read whole in 1 MiB requests through the teaming layer. Prints the throughput ratio.
// Goal: parent-extent reads at least 0.9 x the byte reads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vederivi/osclt_datapath.h"
#include "vederivi/osclt_datapath_calls.h"
#include "vederivi/osclt_teaming.h"
#include "teaming/team_sim_fixture.hpp"
#include "vederivi_sim.hpp"

namespace {

constexpr int kMembers = 3;
// Serves as the spread unit, the request size and the value set for each member's data buffer
// property, so one read covers exactly one member's piece.
constexpr std::uint32_t kPiece = 1u << 20;
// Must stay a multiple of kPiece, since every request is a full kPiece. 24 MiB makes 24 pieces, 8
// on each of the three members.
constexpr std::uint64_t kObjectSize = 24ull << 20;
const char* const kStore = "bench";
const char* const kChild = "child";
const char* const kParent = "parent";

using team_sim::key;

// Three members holding the child and the parent with the same bytes and the same spread,
// and a teamed data session on the child with its job started and the parent open.
struct Team {
    vederivi_sim::Simulator sim{false};
    OSCLTTBL_sLogContextType log{};
    team_sim::DataClient client;
    OSCLTTEAM_sClientTeamingDataContextType* session = nullptr;
    std::string dir;

    // Each step relies on those before it: the members run before they are seeded, and the store
    // and objects exist before the session opens on them. A failure returns at once and leaves
    // what was already built to the destructor. It must also leave text in `error`, because team()
    // takes a non-empty text as the sign not to try again.
    bool open(std::string* error) {
        if (!team_sim::start_members(sim, kMembers, [](int, vederivi_sim::MemberConfig& m) { m.keep_received = false; },
                                     error))
            return false;
        for (int i = 0; i < kMembers; ++i)
            sim.set_property(i, "MaximumHighBandwidthDataBufferSize", std::to_string(kPiece));
        if (!seed()) {
            *error = "seeding failed";
            return false;
        }
        char path[] = "/tmp/vdv_parents_bench_XXXXXX";
        if (mkdtemp(path) == nullptr) {
            *error = "no scratch directory";
            return false;
        }
        // Set only once the directory exists, as the destructor reads a non-empty dir as leave to
        // clean the log context and remove the files.
        dir = path;
        const OSCLT_sSessionLogLevelType levels = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_ERROR);
        osCltTbl_InitTubeLogContext(&log, OSCLTTBL_DATA_MODULE, "B", 1, "bench", (dir + "/session.log").c_str(),
                                    &levels, 1u << 20);
        // The client keeps a pointer into this Team, so the object must not be copied or moved
        // while the session lives.
        client.log = &log;
        team_sim::set_options(client.options);
        // These two follow set_options so that they hold whatever it wrote, and precede the
        // session's opening. Both benchmarks read through this one session and so run under the
        // same settings.
        client.options.PayloadChecksumsDisabled = true;
        client.options.BodyPayloadCompressionDisabled = true;
        team_sim::set_client(client.creds, "bench");
        const OSCMN_sKeyType pk = key(kParent);
        OSCMN_sObjectType parent{};
        if (osCltStats_InitStats(&log, &client.stats) != 0 ||
            team_sim::open_data_session(client, sim, 0, kStore, kChild, &session) != 0 ||
            team_sim::start_job(session, client.creds.ClientCredentials, kStore, kChild) != 0 ||
            osCltTeamData_ObjectOpenParent(session, &client.creds.ClientCredentials, &pk, &parent) != 0) {
            *error = "teamed session failed";
            return false;
        }
        return true;
    }

    // The object's byte at offset i, the same in the child and the parent.
    static std::uint8_t byte_at(std::size_t i) { return static_cast<std::uint8_t>(i * 7 + i / 4093); }

    // Whether `piece` holds the object's last kPiece bytes, those a whole read ends with.
    static bool holds_last_piece(const std::vector<std::uint8_t>& piece) {
        for (std::size_t k = 0; k < kPiece; ++k)
            if (piece[k] != byte_at(kObjectSize - kPiece + k)) return false;
        return true;
    }

    bool seed() {
        if (!team_sim::seed_store(sim, team_sim::teamed_store(sim, kStore, kMembers, 0))) return false;
        std::vector<std::uint8_t> bytes(kObjectSize);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = byte_at(i);
        std::uint8_t uuid = 0x60;
        // The two objects differ in name and in uuid seed, 0x60 for the child and 0x80 for the
        // parent. The mask 0b111 has as many bits set as kMembers and has to be changed along with
        // it.
        for (const char* k : {kChild, kParent}) {
            if (!team_sim::seed_object(sim, kStore, team_sim::teamed_object(k, uuid, 0b111, 0))) return false;
            uuid = static_cast<std::uint8_t>(uuid + 0x20);
            for (int i = 0; i < kMembers; ++i) {
                auto& model = sim.model(i);
                if (model.write_bytes(kStore, k, 0, bytes) != 0) return false;
                // Every member first gets the whole object, then a hole over each piece that is
                // not its own. Piece 5 belongs to member 5 % 3 = 2, so members 0 and 1 record a
                // hole at 5 MiB.
                for (std::uint64_t at = 0; at < kObjectSize; at += kPiece)
                    if (static_cast<int>(at / kPiece) % kMembers != i && model.record_hole(kStore, k, at, kPiece) != 0)
                        return false;
            }
        }
        return true;
    }

    // Also runs on a half-opened team, hence the checks. The session closes while the simulator
    // and the log are still there, and the log file goes before its directory because rmdir needs
    // it empty.
    ~Team() {
        if (session != nullptr) osCltTeamData_CloseDataSession(&session);
        if (client.stats != nullptr) osCltStats_FreeStats(&client.stats);
        sim.stop();
        if (!dir.empty()) {
            osCltTbl_CleanTubeLogContext(&log);
            unlink((dir + "/session.log").c_str());
            rmdir(dir.c_str());
        }
    }
};

Team* g_team = nullptr;
std::string g_error;

// Builds the team on first use and shares it between both benchmarks and their repeated calls.
// Callers ask for it before their timed loop, so the set-up is not measured. After a failure
// g_error stays set, and later calls return null without another attempt.
Team* team() {
    if (g_team == nullptr && g_error.empty()) {
        g_team = new Team;
        if (!g_team->open(&g_error)) {
            delete g_team;
            g_team = nullptr;
        }
    }
    return g_team;
}

void BM_ObjectByteReads(benchmark::State& state) {
    Team* t = team();
    if (t == nullptr) {
        state.SkipWithError(g_error.c_str());
        return;
    }
    std::vector<std::uint8_t> buffer(kPiece);
    std::uint64_t time = 0;
    for (auto _ : state) {
        std::uint32_t agreed = 0;
        if (osCltTeamData_ObjectSeekToReadBytes(t->session, &t->client.creds.ClientCredentials, 0, kPiece, &agreed) != 0) {
            // SkipWithError only marks the run as failed, so the function has to return by itself.
            state.SkipWithError("seek failed");
            return;
        }
        for (std::uint64_t at = 0; at < kObjectSize; at += kPiece) {
            bool partial = false;
            OSCMN_sBufferType payload{kPiece, buffer.data()};
            if (osCltTeamData_ObjectReadBytes(t->session, &t->client.creds.ClientCredentials, at, &partial, &payload, kPiece,
                                              &time) != 0) {
                state.SkipWithError("read failed");
                return;
            }
        }
    }
    // Each request overwrites the same buffer, so after the loop it holds the piece at 23 MiB.
    // Checking it here keeps the comparison out of the measured time.
    if (!t->holds_last_piece(buffer)) state.SkipWithError("the bytes read are not those stored");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_ObjectByteReads)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ParentExtentReads(benchmark::State& state) {
    Team* t = team();
    if (t == nullptr) {
        state.SkipWithError(g_error.c_str());
        return;
    }
    std::vector<std::uint8_t> buffer(kPiece);
    std::uint64_t time = 0;
    for (auto _ : state) {
        std::uint32_t agreed = 0;
        // Takes the place of the byte seek in the other benchmark, once per whole read, so both
        // loops make one seek and 24 reads per iteration.
        if (osCltTeamData_ObjectSeekToReadParentExtents(t->session, &t->client.creds.ClientCredentials, false, kPiece,
                                                        &agreed) != 0) {
            state.SkipWithError("seek failed");
            return;
        }
        for (std::uint64_t at = 0; at < kObjectSize; at += kPiece) {
            bool partial = false;
            // The extent names the parent by key, while the session itself is open on the child.
            const OSCMN_sObjectKeyExtentType extent{key(kParent), {at, kPiece}};
            OSCMN_sBufferType payload{0, buffer.data()};
            if (osCltTeamData_ObjectReadParentExtentBytes(t->session, &t->client.creds.ClientCredentials, &extent, &partial,
                                                          &payload, kPiece, &time) != 0) {
                state.SkipWithError("read failed");
                return;
            }
        }
    }
    if (!t->holds_last_piece(buffer)) state.SkipWithError("the bytes read are not those stored");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_ParentExtentReads)->UseRealTime()->Unit(benchmark::kMillisecond);

std::map<std::string, double> g_rates;

class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // Leaves out aggregates such as mean and median. With repetitions, the last one's rate
            // is the one kept.
            if (r.run_type != Run::RT_Iteration) continue;
            // SetBytesProcessed creates this counter, and UseRealTime bases its rate on wall time.
            const auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) g_rates[r.benchmark_name()] = it->second;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // UseRealTime adds the "/real_time" suffix to the names. A benchmark that was filtered out has
    // no entry and reads as 0, so no ratio is printed.
    const double bytes = g_rates["BM_ObjectByteReads/real_time"], parent = g_rates["BM_ParentExtentReads/real_time"];
    if (bytes > 0 && parent > 0)
        std::printf("parent-extent reads / byte reads of the session's object = %.2f (goal >= 0.90)\n", parent / bytes);
    delete g_team;
    benchmark::Shutdown();
    return 0;
}
