// Backup and restore through the teaming layer against in-process simulator members
// (strict checks and request recording off): the same bytes to a team of three with
// D = 0 and D = 1 and to a team of one, in the same run. The backup is section writes
// (each section chunked and hashed by its own chunking transaction, several in flight),
// flushed; the restore is byte reads in a new session. Prints MB/s and the ratios to the
// one-member rates.
// The machine is shared, so the teams stay up and both backups and restores run in
// interleaved rounds (each backup round new bytes into a new object): each team's best
// round is compared, and the median same-round ratio is shown beside it, with the
// process CPU time of a restore (client and simulators together). The team map's region
// count and the read pieces it cuts the buffers into say how many read requests (each
// with a skip on every other member) a restore costs.
// Goals: three members with D = 0 at least 0.7 x the one-member rate both ways; D = 1 at
// least 0.5 x.
//
// A restore's read requests follow the team map, whose regions follow the sticky length
// of the write routing (the third argument; by default the tests' 256 KiB) and the
// section size (the fourth).
//
//   vederivi_teaming_bench [MiB] [rounds] [sticky KiB] [section KiB]   (default 256, 3, 256, 1024)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "teaming/section_writer.hpp"
#include "teaming/team_sim_fixture.hpp"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_services.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi_sim.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kStore = "benchstore";
const std::string kObject = "benchobject";
constexpr std::uint32_t kReadBuffer = 1u << 20;
constexpr std::uint16_t kInFlight = 4;
// Backup sections as large as the members' request limit below allows; the worker's
// low-bandwidth sections are larger still. Tiny sections time request latency instead.
constexpr std::uint32_t kBackupSection = 1u << 20;


// Bytes as compressible as ordinary file data, with no section repeating another.
std::vector<std::uint8_t> make_source(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> b(size);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < size; i += 4) {
        const std::uint32_t x = rng();
        for (std::size_t k = 0; k < 4 && i + k < size; ++k)
            b[i + k] = (i / 512) % 3 == 0 ? static_cast<std::uint8_t>(x >> (8 * k)) : static_cast<std::uint8_t>(i / 64);
    }
    return b;
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Timed {
    double seconds = 0, cpuSeconds = 0;
};

// What the team map shows of the restored object: its regions and the read pieces a
// restore in buffers of kReadBuffer bytes is cut into (one per region a buffer meets).
struct MapShape {
    std::uint64_t regions = 0, pieces = 0;
};

class TeamRun : public section_writer::SectionWriter {
  public:
    TeamRun(int members, std::uint64_t duplication, std::uint64_t stickyLength)
        : members_(members), duplication_(duplication), stickyLength_(stickyLength) {}
    ~TeamRun() {
        if (ctx != nullptr) osCltTeamData_CloseDataSession(&ctx);
        if (client_.stats != nullptr) osCltStats_FreeStats(&client_.stats);
        sim_.stop();
        if (!dir_.empty()) {
            unlink((dir_ + "/session.log").c_str());
            rmdir(dir_.c_str());
        }
    }

    // Backs `source` up into a new object `round` (seeding the members first for round
    // 0); false (with a line) on failure. Round 0's object is the one the restores read.
    bool backup_all(const std::vector<std::uint8_t>& source, int round, double* seconds) {
        if (round == 0 && !start()) return false;
        object_ = kObject + std::to_string(round);
        const std::uint64_t all = (std::uint64_t{1} << members_) - 1;
        if (!team_sim::seed_object(sim_, kStore,
                                   team_sim::teamed_object(object_, static_cast<std::uint8_t>(0x60 + 0x10 * round), all,
                                                           duplication_))) {
            std::fprintf(stderr, "cannot seed the members\n");
            return false;
        }
        expected.clear();
        const auto t0 = Clock::now();
        if (open() != 0 || set_up(kInFlight, nullptr, sectionSize) != 0 || backup(source, kInFlight, 1) != 0 ||
            flush(source.size()) != 0) {
            std::fprintf(stderr, "backup failed (see %s/session.log)\n", dir_.c_str());
            dir_.clear();
            return false;
        }
        close();
        *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        object_ = kObject + "0";
        return true;
    }

    // One restore in a new session into `back` (overwritten first), checked against `source`.
    bool restore_once(const std::vector<std::uint8_t>& source, std::vector<std::uint8_t>* back, Timed* r) {
        std::fill(back->begin(), back->end(), std::uint8_t{0});
        const double c0 = cpu_seconds();
        const auto t0 = Clock::now();
        const bool ok = open() == 0 && restore(back);
        r->seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        r->cpuSeconds = cpu_seconds() - c0;
        close();
        if (!ok) {
            std::fprintf(stderr, "restore failed (see %s/session.log)\n", dir_.c_str());
            dir_.clear();
            return false;
        }
        if (*back != source) {
            std::fprintf(stderr, "restored bytes differ\n");
            return false;
        }
        return true;
    }

    // The team map of the whole object, asked in the windows the region cache asks for.
    bool shape(std::uint64_t size, MapShape* out) {
        if (open() != 0) return false;
        std::vector<OSCLT_sTeamedObjectRegionType> regions(OSCLTTEAM_MAXNUMREGIONRECORDSTOCACHE);
        std::vector<std::uint64_t> starts;
        bool ok = true;
        for (std::uint64_t at = 0; ok && at < size;) {
            const OSCMN_sExtentType extent{at, 100u << 20};
            const OSCMN_sKeyType blank{};
            bool partialData = false, partialResults = false;
            OSCMN_sExtentType actual{};
            std::uint32_t n = 0;
            std::uint64_t micros = 0;
            ok = osCltTeamData_TeamedObjectGetExtentRegions(ctx, &credentials, &extent,
                                                            static_cast<std::uint32_t>(regions.size()), &blank,
                                                            &partialData, &partialResults, &actual, &n,
                                                            regions.data(), &micros) == 0 &&
                 n > 0;
            for (std::uint32_t i = 0; ok && i < n; ++i) starts.push_back(regions[i].TeamedObjectOffset);
            at += actual.Size;
        }
        close();
        if (!ok) return false;
        // As the cache holds them: a region cut at a window's end counts in both windows,
        // as a restore reads it in two pieces.
        out->regions = starts.size();
        // Every buffer starts a piece, and so does every region start inside a buffer.
        out->pieces = (size + kReadBuffer - 1) / kReadBuffer;
        for (std::uint64_t start : starts) out->pieces += start % kReadBuffer != 0 && start < size;
        return true;
    }

  private:
    bool start() {
        std::string error;
        if (!team_sim::start_members(sim_, members_,
                                     [](int, vederivi_sim::MemberConfig& m) {
                                         m.keep_received = false;
                                         // the simulator clears a buffer of this size per request
                                         m.max_payload_size = 2u << 20;
                                     },
                                     &error)) {
            std::fprintf(stderr, "simulator: %s\n", error.c_str());
            return false;
        }
        char path[] = "/tmp/vdv_teaming_bench_XXXXXX";
        if (mkdtemp(path) == nullptr) return false;
        dir_ = path;
        const OSCLT_sSessionLogLevelType levels = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_ERROR);
        osCltTbl_InitTubeLogContext(&log_, OSCLTTBL_DATA_MODULE, "B", 1, "bench", (dir_ + "/session.log").c_str(),
                                    &levels, 1u << 20);
        logContext = &log_;
        team_sim::set_options(options);
        // The simulator makes room for a whole compressed body on every compressed request,
        // a cost of its own that would hide the teaming layer's.
        options.BodyPayloadCompressionDisabled = true;
        options.TeamMemberUTCSpreadThresholdSeconds = 60;
        client_.log = &log_;
        client_.options = options;
        team_sim::set_client(client_.creds, "bench");
        credentials = client_.creds.ClientCredentials;
        if (osCltStats_InitStats(&log_, &client_.stats) != 0) return false;

        OSCMN_sObjectStoreType s = team_sim::teamed_store(sim_, kStore, members_, 0x30);
        s.TeamingPolicy.TeamCapabilities = {true, true, true, true};
        s.TeamingPolicy.BidProperties = {0, 50, 5, stickyLength_, 0, 0, 0};
        s.TeamingPolicy.RoutingProperties.SegmentDuplication = duplication_;
        if (!team_sim::seed_store(sim_, s)) {
            std::fprintf(stderr, "cannot seed the members\n");
            return false;
        }
        return true;
    }

    // A teamed data session on member 0 with a data job on the object.
    std::int32_t open() {
        const std::int32_t rc = team_sim::open_data_session(client_, sim_, 0, kStore, object_, &ctx);
        previous = {};
        return rc != 0 ? rc : team_sim::start_job(ctx, credentials, kStore, object_);
    }

    std::int32_t flush(std::uint64_t offset) { return team_sim::flush(ctx, credentials, offset); }

    void close() {
        if (ctx != nullptr) osCltTeamData_CloseDataSession(&ctx);
        ctx = nullptr;
    }

    bool restore(std::vector<std::uint8_t>* out) {
        std::uint32_t agreed = 0;
        if (osCltTeamData_ObjectSeekToReadBytes(ctx, &credentials, 0, kReadBuffer, &agreed) != 0) return false;
        std::uint64_t at = 0, micros = 0;
        for (bool partial = false; at < out->size() && !partial;) {
            const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadBuffer, out->size() - at));
            OSCMN_sBufferType payload{size, out->data() + at};
            if (osCltTeamData_ObjectReadBytes(ctx, &credentials, at, &partial, &payload, size, &micros) != 0 ||
                payload.BufferSize == 0)
                return false;
            at += payload.BufferSize;
        }
        return at == out->size();
    }

    int members_;
    std::uint64_t duplication_;
    std::uint64_t stickyLength_;
    vederivi_sim::Simulator sim_{false};
    OSCLTTBL_sLogContextType log_{};
    std::string dir_;
    std::string object_;
    team_sim::DataClient client_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    const std::uint64_t sticky = argc > 3 ? std::strtoull(argv[3], nullptr, 10) << 10 : 4 * section_writer::kSection;
    const std::uint32_t section =
        argc > 4 ? static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10) << 10) : kBackupSection;
    struct Config {
        const char* name;
        int members;
        std::uint64_t duplication;
        double goal;
        std::unique_ptr<TeamRun> team;
        std::vector<Timed> backups, restores;
        MapShape shape;
    } configs[] = {{"1 member", 1, 0, 0, {}, {}, {}, {}},
                   {"3 members D=0", 3, 0, 0.7, {}, {}, {}, {}},
                   {"3 members D=1", 3, 1, 0.5, {}, {}, {}, {}}};
    for (Config& c : configs) {
        c.team = std::make_unique<TeamRun>(c.members, c.duplication, sticky);
        c.team->sectionSize = section;
        // a section's unmatched chunks, compressed or not, go in one store request
        c.team->chunkDataSize = std::max(section_writer::kChunkData, section + section / 4);
    }
    // Every round backs new bytes up to each team in turn, so no round is a repeat.
    std::vector<std::uint8_t> first;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::uint8_t> source = make_source(mib << 20, 7 + static_cast<unsigned>(round));
        for (Config& c : configs) {
            Timed t;
            if (!c.team->backup_all(source, round, &t.seconds) ||
                (round == 0 && !c.team->shape(source.size(), &c.shape))) {
                std::fprintf(stderr, "%s: failed\n", c.name);
                return 1;
            }
            c.backups.push_back(t);
        }
        if (round == 0) first = std::move(source);
    }
    const std::vector<std::uint8_t>& source = first;
    std::vector<std::uint8_t> back(source.size());
    std::fprintf(stderr, "backed up; restoring\n");
    for (int round = 0; round < rounds; ++round) {
        for (Config& c : configs) {
            Timed r;
            if (!c.team->restore_once(source, &back, &r)) {
                std::fprintf(stderr, "%s: failed\n", c.name);
                return 1;
            }
            c.restores.push_back(r);
        }
    }
    const double mb = static_cast<double>(source.size()) / 1e6;
    auto best = [](const std::vector<Timed>& v) {
        return std::min_element(v.begin(), v.end(), [](const Timed& a, const Timed& b) { return a.seconds < b.seconds; })
            ->seconds;
    };
    auto median_cpu = [](std::vector<Timed> v) {
        std::sort(v.begin(), v.end(), [](const Timed& a, const Timed& b) { return a.cpuSeconds < b.cpuSeconds; });
        return v[v.size() / 2].cpuSeconds;
    };
    // Same-round ratios, so a load change between rounds moves both sides of one ratio.
    auto median_ratio = [](const std::vector<Timed>& one, const std::vector<Timed>& team) {
        std::vector<double> r;
        for (std::size_t i = 0; i < team.size(); ++i) r.push_back(one[i].seconds / team[i].seconds);
        std::sort(r.begin(), r.end());
        return r[r.size() / 2];
    };
    const Config& one = configs[0];
    std::printf("%zu MiB through the teaming layer, %d rounds, sections of %u KiB, reads of %u KiB, sticky length "
                "%llu KiB\n",
                mib, rounds, section >> 10, kReadBuffer >> 10, static_cast<unsigned long long>(sticky >> 10));
    std::printf("%-14s %8s %6s %6s | %8s %6s %6s %7s %6s | %7s %7s\n", "team", "backup", "ratio", "median", "restore",
                "ratio", "median", "cpu s", "ratio", "regions", "pieces");
    std::printf("%-14s %8s %6s %6s | %8s %6s %6s %7s %6s |\n", "", "MB/s best", "", "ratio", "MB/s best", "", "ratio",
                "median", "");
    bool met = true;
    for (const Config& c : configs) {
        const double backupRatio = best(one.backups) / best(c.backups);
        const double restoreRatio = best(one.restores) / best(c.restores);
        std::printf("%-14s %8.1f %6.2f %6.2f | %8.1f %6.2f %6.2f %7.2f %6.2f | %7llu %7llu\n", c.name,
                    mb / best(c.backups), backupRatio, median_ratio(one.backups, c.backups), mb / best(c.restores),
                    restoreRatio, median_ratio(one.restores, c.restores), median_cpu(c.restores),
                    median_cpu(one.restores) / median_cpu(c.restores),
                    static_cast<unsigned long long>(c.shape.regions), static_cast<unsigned long long>(c.shape.pieces));
        met = met && backupRatio >= c.goal && restoreRatio >= c.goal;
    }
    std::printf("goal (3 members D=0 >= 0.70, D=1 >= 0.50 both ways, best rounds) %s\n", met ? "met" : "NOT met");
    return 0;
}
