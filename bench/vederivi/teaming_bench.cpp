// Backup and restore through the teaming layer against in-process simulator members
// (strict checks and request recording off): the same bytes to a team of three with
// D = 0 and D = 1 and to a team of one, in the same run. The backup is section writes
// (each section chunked and hashed by its own chunking transaction, several in flight),
// flushed; the restore is byte reads in a new session. Prints MB/s and the ratios to the
// one-member rates.
// Goals: three members with D = 0 at least 0.7 x the one-member rate both ways; D = 1 at
// least 0.5 x.
//
//   vederivi_teaming_bench [MiB]     (default 256)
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


// Bytes as compressible as ordinary file data, with no section repeating another.
std::vector<std::uint8_t> make_source(std::size_t size) {
    std::vector<std::uint8_t> b(size);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < size; i += 4) {
        const std::uint32_t x = rng();
        for (std::size_t k = 0; k < 4 && i + k < size; ++k)
            b[i + k] = (i / 512) % 3 == 0 ? static_cast<std::uint8_t>(x >> (8 * k)) : static_cast<std::uint8_t>(i / 64);
    }
    return b;
}

struct Result {
    double backupSeconds = 0, restoreSeconds = 0;
    bool ok = false;
};

class TeamRun : public section_writer::SectionWriter {
  public:
    TeamRun(int members, std::uint64_t duplication) : members_(members), duplication_(duplication) {}
    ~TeamRun() {
        if (ctx != nullptr) osCltTeamData_CloseDataSession(&ctx);
        if (client_.stats != nullptr) osCltStats_FreeStats(&client_.stats);
        sim_.stop();
        if (!dir_.empty()) {
            unlink((dir_ + "/session.log").c_str());
            rmdir(dir_.c_str());
        }
    }

    Result run(const std::vector<std::uint8_t>& source) {
        Result r;
        if (!start()) return r;
        const auto t0 = Clock::now();
        if (open() != 0 || set_up(kInFlight) != 0 || backup(source, kInFlight, 1) != 0 || flush(source.size()) != 0) {
            std::fprintf(stderr, "backup failed (see %s/session.log)\n", dir_.c_str());
            dir_.clear();
            return r;
        }
        osCltTeamData_CloseDataSession(&ctx);
        ctx = nullptr;
        const auto t1 = Clock::now();
        std::vector<std::uint8_t> back(source.size());
        if (open() != 0 || !restore(&back)) {
            std::fprintf(stderr, "restore failed (see %s/session.log)\n", dir_.c_str());
            dir_.clear();
            return r;
        }
        const auto t2 = Clock::now();
        if (back != source) {
            std::fprintf(stderr, "restored bytes differ\n");
            return r;
        }
        r.backupSeconds = std::chrono::duration<double>(t1 - t0).count();
        r.restoreSeconds = std::chrono::duration<double>(t2 - t1).count();
        r.ok = true;
        return r;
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
        s.TeamingPolicy.BidProperties = {0, 50, 5, 4 * section_writer::kSection, 0, 0, 0};
        s.TeamingPolicy.RoutingProperties.SegmentDuplication = duplication_;
        const std::uint64_t all = (std::uint64_t{1} << members_) - 1;
        if (!team_sim::seed_store(sim_, s) ||
            !team_sim::seed_object(sim_, kStore, team_sim::teamed_object(kObject, 0x60, all, duplication_))) {
            std::fprintf(stderr, "cannot seed the members\n");
            return false;
        }
        return true;
    }

    // A teamed data session on member 0 with a data job on the object.
    std::int32_t open() {
        const std::int32_t rc = team_sim::open_data_session(client_, sim_, 0, kStore, kObject, &ctx);
        previous = {};
        return rc != 0 ? rc : team_sim::start_job(ctx, credentials, kStore, kObject);
    }

    std::int32_t flush(std::uint64_t offset) { return team_sim::flush(ctx, credentials, offset); }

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
    vederivi_sim::Simulator sim_{false};
    OSCLTTBL_sLogContextType log_{};
    std::string dir_;
    team_sim::DataClient client_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const std::vector<std::uint8_t> source = make_source(mib << 20);
    struct Config {
        const char* name;
        int members;
        std::uint64_t duplication;
        double goal;
        Result result;
    } configs[] = {{"1 member", 1, 0, 0, {}}, {"3 members D=0", 3, 0, 0.7, {}}, {"3 members D=1", 3, 1, 0.5, {}}};
    for (Config& c : configs) {
        TeamRun run(c.members, c.duplication);
        c.result = run.run(source);
        if (!c.result.ok) {
            std::fprintf(stderr, "%s: failed\n", c.name);
            return 1;
        }
    }
    const double mb = static_cast<double>(source.size()) / 1e6;
    const Result& one = configs[0].result;
    std::printf("%zu MiB through the teaming layer\n", mib);
    std::printf("%-16s %12s %8s %12s %8s %6s\n", "team", "backup MB/s", "ratio", "restore MB/s", "ratio", "goal");
    bool met = true;
    for (const Config& c : configs) {
        const double backup = mb / c.result.backupSeconds, restore = mb / c.result.restoreSeconds;
        const double backupRatio = one.backupSeconds / c.result.backupSeconds;
        const double restoreRatio = one.restoreSeconds / c.result.restoreSeconds;
        std::printf("%-16s %12.1f %8.2f %12.1f %8.2f %6.2f\n", c.name, backup, backupRatio, restore, restoreRatio,
                    c.goal);
        met = met && backupRatio >= c.goal && restoreRatio >= c.goal;
    }
    std::printf("goal %s\n", met ? "met" : "NOT met");
    return 0;
}
