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
#include "vederivi_sim.hpp"

namespace {

constexpr int kMembers = 3;
constexpr std::uint32_t kPiece = 1u << 20;
constexpr std::uint64_t kObjectSize = 24ull << 20;
const char* const kStore = "bench";
const char* const kChild = "child";
const char* const kParent = "parent";

template <class S>
void set_text(S& s, const std::string& t) {
    std::memset(s.String, 0, sizeof s.String);
    std::memcpy(s.String, t.data(), t.size());
    s.StringSize = static_cast<std::uint32_t>(t.size());
}
template <std::size_t N>
void set_counted(std::uint32_t& size, char (&out)[N], const std::string& t) {
    std::memset(out, 0, N);
    std::memcpy(out, t.data(), t.size());
    size = static_cast<std::uint32_t>(t.size());
}
OSCMN_sKeyType key(const std::string& k) {
    OSCMN_sKeyType out{};
    set_text(out, k);
    return out;
}

// Three members holding the child and the parent with the same bytes and the same spread,
// and a teamed data session on the child with its job started and the parent open.
struct Team {
    vederivi_sim::Simulator sim{false};
    OSCLTTBL_sLogContextType log{};
    OSCLT_sSessionOptionsType options{};
    OSCLT_sCredentialsInternalType creds{};
    std::int32_t transportErrors[64]{};
    OSCLTSTATS_sClientStatsContextType* stats = nullptr;
    OSCLTTEAM_sClientTeamingDataContextType* session = nullptr;
    std::string dir;

    bool open(std::string* error) {
        for (int i = 0; i < kMembers; ++i) {
            vederivi_sim::MemberConfig m;
            m.address = "127.0.0." + std::to_string(i + 2);
            m.serial = "VSIM-000" + std::to_string(i + 1);
            m.keep_received = false;
            sim.add_member(m);
        }
        if (!sim.start(error)) return false;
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
        dir = path;
        const OSCLT_sSessionLogLevelType levels = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_ERROR);
        osCltTbl_InitTubeLogContext(&log, OSCLTTBL_DATA_MODULE, "B", 1, "bench", (dir + "/session.log").c_str(),
                                    &levels, 1u << 20);
        options.MinProtocolVersion = 4;
        options.MaxProtocolVersion = 11;
        options.ThreadCount = 1;
        options.PayloadChecksumsDisabled = true;
        options.BodyPayloadCompressionDisabled = true;
        auto& c = creds.ClientCredentials;
        set_counted(c.VendorStringSize, c.VendorString, "Kelva");
        set_counted(c.IdentifierStringSize, c.IdentifierString, "bench");
        OSCMN_sAddressPortType a{};
        set_text(a.Address, sim.address(0));
        a.PortNumber = sim.port(0, vederivi_sim::Port::Data);
        const OSCMN_sKeyType sk = key(kStore), ok = key(kChild), pk = key(kParent);
        OSCLT_sTeamMemberConnectionStatusType status{};
        OSCMN_sStringType ref{};
        OSCMN_sServerPropertiesType props{};
        OSCMN_sObjectStoreType store{};
        OSCMN_sObjectType object{}, parent{};
        std::uint64_t flush = 0;
        OSCMN_IdType id = 0;
        OSCMN_sObjectDataJobTeamingType teaming{};
        if (osCltStats_InitStats(&log, &stats) != 0 ||
            osCltTeamData_OpenDataSession(&log, &a, &creds, &sk, &ok, true, &options, stats, transportErrors, &status,
                                          &session) != 0 ||
            osCltTeamData_StartObjectDataJob(session, &creds.ClientCredentials, &sk, &ok, &ref, &props, &store, &object,
                                             &flush, &id, &teaming) != 0 ||
            osCltTeamData_ObjectOpenParent(session, &creds.ClientCredentials, &pk, &parent) != 0) {
            *error = "teamed session failed";
            return false;
        }
        return true;
    }

    bool seed() {
        OSCMN_sObjectStoreType s;
        std::memset(&s, 0, sizeof s);
        set_text(s.Key, kStore);
        s.TeamingPolicy.IsTeamed = true;
        for (int i = 0; i < kMembers; ++i) {
            auto& e = s.TeamingPolicy.TeamMembers.TeamMemberArray[i];
            e.IsConfigured = true;
            set_text(e.ServerAddress, sim.address(i));
            e.ServerCommandPort = sim.port(i, vederivi_sim::Port::Command);
            e.ServerDataPort = sim.port(i, vederivi_sim::Port::Data);
        }
        s.TeamingPolicy.TeamMembers.NumTeamMembers = kMembers;
        s.Status.IsOnline = true;
        s.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
        s.ObjectStoreTeaming.CreationTeamMemberBitMask = 0b111;
        s.ObjectStoreTeaming.LastModifiedTeamMemberBitMask = 0b111;
        for (int b = 0; b < 16; ++b) s.ObjectStoreTeaming.TeamedObjectStoreUUID.UUID[b] = static_cast<std::uint8_t>(b);
        s.ObjectStoreTeaming.LastModifiedUUID = s.ObjectStoreTeaming.TeamedObjectStoreUUID;
        std::vector<std::uint8_t> bytes(kObjectSize);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
        for (int i = 0; i < kMembers; ++i) {
            auto& model = sim.model(i);
            s.ObjectStoreTeaming.TeamMemberIndex = static_cast<std::uint8_t>(i);
            if (model.create_store(s) != 0 || model.bind_team(kStore, s.ObjectStoreTeaming) != 0) return false;
            std::uint8_t uuid = 0x60;
            for (const char* k : {kChild, kParent}) {
                OSCMN_sObjectType o;
                std::memset(&o, 0, sizeof o);
                set_text(o.Key, k);
                o.StorageMode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
                o.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
                for (int b = 0; b < 16; ++b) o.ObjectTeaming.TeamedObjectUUID.UUID[b] = static_cast<std::uint8_t>(uuid + b);
                uuid = static_cast<std::uint8_t>(uuid + 0x20);
                o.ObjectTeaming.CreationTeamMemberBitMask = 0b111;
                o.ObjectTeaming.MetaLastModifiedTeamMemberBitMask = 0b111;
                o.ObjectTeaming.DataLastModifiedTeamMemberBitMask = 0b111;
                if (model.create_object(kStore, o) != 0 || model.write_bytes(kStore, k, 0, bytes) != 0) return false;
                for (std::uint64_t at = 0; at < kObjectSize; at += kPiece)
                    if (static_cast<int>(at / kPiece) % kMembers != i && model.record_hole(kStore, k, at, kPiece) != 0)
                        return false;
            }
        }
        return true;
    }

    ~Team() {
        if (session != nullptr) osCltTeamData_CloseDataSession(&session);
        if (stats != nullptr) osCltStats_FreeStats(&stats);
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
        if (osCltTeamData_ObjectSeekToReadBytes(t->session, &t->creds.ClientCredentials, 0, kPiece, &agreed) != 0) {
            state.SkipWithError("seek failed");
            return;
        }
        for (std::uint64_t at = 0; at < kObjectSize; at += kPiece) {
            bool partial = false;
            OSCMN_sBufferType payload{kPiece, buffer.data()};
            if (osCltTeamData_ObjectReadBytes(t->session, &t->creds.ClientCredentials, at, &partial, &payload, kPiece,
                                              &time) != 0) {
                state.SkipWithError("read failed");
                return;
            }
        }
    }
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
        if (osCltTeamData_ObjectSeekToReadParentExtents(t->session, &t->creds.ClientCredentials, false, kPiece,
                                                        &agreed) != 0) {
            state.SkipWithError("seek failed");
            return;
        }
        for (std::uint64_t at = 0; at < kObjectSize; at += kPiece) {
            bool partial = false;
            const OSCMN_sObjectKeyExtentType extent{key(kParent), {at, kPiece}};
            OSCMN_sBufferType payload{0, buffer.data()};
            if (osCltTeamData_ObjectReadParentExtentBytes(t->session, &t->creds.ClientCredentials, &extent, &partial,
                                                          &payload, kPiece, &time) != 0) {
                state.SkipWithError("read failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_ParentExtentReads)->UseRealTime()->Unit(benchmark::kMillisecond);

std::map<std::string, double> g_rates;

class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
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
    const double bytes = g_rates["BM_ObjectByteReads/real_time"], parent = g_rates["BM_ParentExtentReads/real_time"];
    if (bytes > 0 && parent > 0)
        std::printf("parent-extent reads / byte reads of the session's object = %.2f (goal >= 0.90)\n", parent / bytes);
    delete g_team;
    benchmark::Shutdown();
    return 0;
}
