// A backup to an appliance that does not complete never costs the earlier saveset of
// its name, and its own bytes are never restored: one row per road (high and low
// bandwidth) and fault (a write refused mid-stream, the appliance dropping every
// connection mid-backup, the worker killed or terminated mid-backup, a data job that
// does not end completed, a second backup of the name while the first runs). Each row first stores a good saveset of the name, runs the
// failing backup, then checks what the appliance kept and what RESTORE returns. Rows
// without an earlier saveset check that the half-written object is refused by name.
// Stores are made by a client call, or from the simulator's configuration as the README
// makes them; on a store that cannot clone, the saveset's object takes a completed
// backup over by an object copy on the appliance, and where it can neither clone nor
// copy, a backup of a name with a complete saveset is refused before the saveset's
// object is touched.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vederivi_e2e_util.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using vie2e::tail;

namespace {

constexpr const char* kName = "RPV";

enum class Road { High, Low };
enum class Fault { RefusedWrite, ApplianceDown, WorkerKill, WorkerTerm, JobNotCompleted, TwoAtOnce };
enum class Made { Created, Configured, ConfiguredCopyOnly, ConfiguredWithoutClone };

struct PromiseRow {
    std::string name;
    Road road;
    Fault fault;
    bool earlier;  // a complete saveset of the name is stored first
    Made made = Made::Created;
};

std::vector<PromiseRow> rows() {
    std::vector<PromiseRow> out;
    const struct {
        const char* name;
        Fault fault;
    } faults[] = {{"RefusedWrite", Fault::RefusedWrite},
                  {"ApplianceDown", Fault::ApplianceDown},
                  {"WorkerKill", Fault::WorkerKill},
                  {"WorkerTerm", Fault::WorkerTerm},
                  {"JobNotCompleted", Fault::JobNotCompleted},
                  {"TwoAtOnce", Fault::TwoAtOnce}};
    for (Road road : {Road::High, Road::Low})
        for (const auto& f : faults)
            out.push_back({std::string(road == Road::High ? "High" : "Low") + f.name, road, f.fault, true});
    // Without an earlier saveset the failed backup's own object is what a restore meets.
    out.push_back({"HighWorkerKillFirstBackup", Road::High, Fault::WorkerKill, false});
    out.push_back({"LowRefusedWriteFirstBackup", Road::Low, Fault::RefusedWrite, false});
    for (Road road : {Road::High, Road::Low}) {
        const std::string r = road == Road::High ? "High" : "Low";
        out.push_back({"Configured" + r + "WorkerKill", road, Fault::WorkerKill, true, Made::Configured});
        out.push_back({"ConfiguredCopyOnly" + r + "WorkerKill", road, Fault::WorkerKill, true,
                       Made::ConfiguredCopyOnly});
        out.push_back(
            {"ConfiguredWithoutClone" + r, road, Fault::RefusedWrite, true, Made::ConfiguredWithoutClone});
    }
    return out;
}

void PrintTo(const PromiseRow& row, std::ostream* os) { *os << row.name; }

// The simulator's configuration as the README writes it, with the clone capability and
// the appliance's object copy switched off where `made` says so; none for stores a
// client call creates.
std::string sim_config(Made made) {
    if (made == Made::Created) return "";
    const std::string caps = made == Made::ConfiguredWithoutClone || made == Made::ConfiguredCopyOnly
                                 ? ", \"capabilities\": {\"SupportCloneExtent\": false}"
                                 : "";
    const std::string props =
        made == Made::ConfiguredWithoutClone ? "\"properties\": {\"SupportObjectCopy\": false}, " : "";
    return "{\"members\": [{\"address\": \"127.0.0.1\", " + props + "\"stores\": [{\"key\": \"vi_high\", "
           "\"write_bandwidth_mode\": 2" + caps + "}, {\"key\": \"vi_low\", \"write_bandwidth_mode\": 3" + caps + "}]}]}";
}

// The road's store on the running simulator (created by a client call where `made` says
// so) and the device "vip" that names it; the work directory a transfer names.
void set_up_store(Installation& inst, vie2e::SimProcess& sim, Road road, Made made, std::string* workdir) {
    const char* store = road == Road::High ? "vi_high" : "vi_low";
    if (made == Made::Created) {
        vie2e::CommandSession s(sim.appliance(), inst.scratch() / "admin.log");
        ASSERT_EQ(s.open_result(), 0);
        ASSERT_EQ(s.create_store(store, road == Road::High ? OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY
                                                           : OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY),
                  0);
    }
    vie2e::write_vi_device(inst, "vip", store, sim.appliance());
    // A store of both modes takes the road from the device name, as in the README.
    *workdir = made != Made::Created && road == Road::Low ? "VMQ:DS@vip+" : "VMQ:DS@vip";
}

class VederiviRestorePromise : public ::testing::TestWithParam<PromiseRow> {};

TEST_P(VederiviRestorePromise, RestoreGivesTheEarlierSavesetOrRefusesByName) {
    ::signal(SIGPIPE, SIG_IGN);
    const PromiseRow& row = GetParam();
    Installation inst;
    vie2e::quiet_logs(inst);
    vie2e::SimProcess sim(inst.scratch(), sim_config(row.made));
    ASSERT_TRUE(sim.ready());
    const char* store = row.road == Road::High ? "vi_high" : "vi_low";
    std::string workdir;
    ASSERT_NO_FATAL_FAILURE(set_up_store(inst, sim, row.road, row.made, &workdir));

    const fs::path good_path = inst.scratch() / "good";
    const fs::path other_path = inst.scratch() / "other";
    e2e::write_random(good_path, 2u << 20, 0x600D);
    // Large enough that a write is refused with later bytes still to come.
    e2e::write_random(other_path, 5u << 20, 0xBAD);
    const std::string good = e2e::slurp(good_path);
    const std::string other = e2e::slurp(other_path);
    // Two backups at once: the second is refused and the first completes.
    const bool two = row.fault == Fault::TwoAtOnce;
    const std::string& expected = two ? other : good;

    if (row.earlier) {
        auto b = vie2e::run(inst, vie2e::backup_cmd(workdir, kName), good_path);
        ASSERT_EQ(b.reply, "OK") << tail(b.err);
        const std::string kept = "{\"key\":\"" + std::string(kName) + ".data\",\"size\":" + std::to_string(good.size());
        ASSERT_NE(sim.control("dump").find(kept), std::string::npos);
    }

    if (row.made == Made::ConfiguredWithoutClone) {
        const e2e::FeResult r = vie2e::run(inst, vie2e::backup_cmd(workdir, kName), other_path);
        EXPECT_EQ(r.exit_code, 1) << r.reply;
        EXPECT_TRUE(e2e::starts_with(r.reply, "553 STOR Failed. ")) << r.reply;
        EXPECT_NE(r.reply.find(std::string("Saveset [") + kName + "] is not backed up again on store [" + store +
                               "]: the store lacks clone extents"),
                  std::string::npos)
            << r.reply;
    }
    switch (row.made == Made::ConfiguredWithoutClone ? Fault::TwoAtOnce : row.fault) {
        case Fault::RefusedWrite:
            // High bandwidth: the second 2 MiB write; low bandwidth: the first stored section.
            ASSERT_EQ(sim.control(row.road == Road::High ? "fail m0 data 46 -3209 2" : "fail m0 data 45 -3209 1"), "OK");
            break;
        case Fault::JobNotCompleted:
            ASSERT_EQ(sim.control("jobend m0 4"), "OK");
            break;
        default:
            break;
    }

    if (row.made != Made::ConfiguredWithoutClone) {
        vie2e::FeProcess fe(inst, vie2e::backup_cmd(workdir, kName), {}, inst.scratch() / "f.out", "f");
        size_t off = 0;
        if (row.fault == Fault::ApplianceDown || row.fault == Fault::WorkerKill || row.fault == Fault::WorkerTerm ||
            two) {
            off = 2u << 20;
            ASSERT_TRUE(fe.write_input(other.data(), off));
            // The failing backup's data job runs (the earlier one's has completed).
            ASSERT_TRUE(sim.wait_dump("\"status\":2")) << sim.control("dump");
            if (two) {
                // In a worker slot of its own, as the front end gives each transfer.
                std::vector<std::string> opts = vie2e::kIso;
                opts.insert(opts.end(), {"--counter", "1"});
                const e2e::FeResult second = inst.run(opts, vie2e::backup_cmd(workdir, kName), good_path);
                EXPECT_EQ(second.exit_code, 1) << second.reply;
                EXPECT_NE(second.reply.find(std::string("Saveset [") + kName + "] is being written by another backup"),
                          std::string::npos)
                    << second.reply;
            } else if (row.fault == Fault::ApplianceDown) {
                ASSERT_EQ(sim.control("offline m0"), "OK");
            } else {
                const pid_t worker = e2e::worker_of(fe.pid());
                ASSERT_GT(worker, 0);
                ASSERT_EQ(::kill(worker, row.fault == Fault::WorkerKill ? SIGKILL : SIGTERM), 0);
                ASSERT_TRUE(e2e::wait_ended(worker));
            }
        }
        fe.write_input(other.data() + off, other.size() - off);
        fe.close_input();
        const e2e::FeResult r = fe.finish();
        if (two)
            EXPECT_EQ(r.reply, "OK") << tail(r.err);
        else
            EXPECT_NE(r.reply, "OK") << tail(r.err);
    }
    ASSERT_EQ(sim.control("online m0"), "OK");
    ASSERT_EQ(sim.control("clear m0"), "OK");
    ASSERT_EQ(sim.control("jobend m0 1"), "OK");

    const std::string dump = sim.control("dump");
    if (row.earlier) {
        // The earlier saveset's object (or the one completed backup's) holds its bytes and
        // its complete mark.
        const std::string key =
            "{\"key\":\"" + std::string(kName) + ".data\",\"size\":" + std::to_string(expected.size());
        const size_t at = dump.find(key);
        ASSERT_NE(at, std::string::npos) << dump;
        const size_t tags_end = dump.find("\"}", at);
        ASSERT_NE(tags_end, std::string::npos);
        EXPECT_EQ(dump.substr(tags_end - 9, 9), " Complete") << dump.substr(at, tags_end - at);
    } else {
        EXPECT_EQ(dump.find(" Complete\""), std::string::npos) << dump;
    }

    const e2e::FeResult r = vie2e::run(inst, vie2e::restore_cmd(workdir, kName));
    if (row.earlier) {
        EXPECT_EQ(r.reply, "OK") << tail(r.err);
        EXPECT_EQ(r.out.size(), expected.size());
        EXPECT_TRUE(r.out == expected);
    } else {
        EXPECT_EQ(r.exit_code, 1) << r.reply;
        EXPECT_TRUE(e2e::starts_with(r.reply, "553 RETR Failed. ")) << r.reply;
        EXPECT_NE(r.reply.find(std::string("[") + kName + "]"), std::string::npos) << r.reply;
        EXPECT_TRUE(r.out.empty()) << r.out.size();
    }
    // A store made from the configuration keeps the saveset the way a created one does,
    // so the next backup of the name, left alone, replaces it.
    if (row.made == Made::Configured || row.made == Made::ConfiguredCopyOnly) {
        const e2e::FeResult b = vie2e::run(inst, vie2e::backup_cmd(workdir, kName), other_path);
        EXPECT_EQ(b.reply, "OK") << tail(b.err);
        const e2e::FeResult again = vie2e::run(inst, vie2e::restore_cmd(workdir, kName));
        EXPECT_EQ(again.reply, "OK") << tail(again.err);
        EXPECT_TRUE(again.out == other);
        EXPECT_EQ(sim.control("dump").find("{\"key\":\".part-"), std::string::npos) << sim.control("dump");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, VederiviRestorePromise, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

// A backup killed once the appliance holds its saveset (the complete mark written, and
// the work object taken over), before the journal of its side files' moves is begun:
// the next restore asks the appliance and returns the new saveset. While the appliance
// is offline it refuses by name and leaves everything for a later try.
struct CloseRow {
    std::string name;
    Road road;
    Made made;
    bool offline_first;
};

void PrintTo(const CloseRow& row, std::ostream* os) { *os << row.name; }

class VederiviKillAtTheClose : public ::testing::TestWithParam<CloseRow> {};

TEST_P(VederiviKillAtTheClose, TheNextRestoreReturnsTheNewSaveset) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace (scripts/install-deps.sh)";
    ::signal(SIGPIPE, SIG_IGN);
    const CloseRow& row = GetParam();
    Installation inst;
    vie2e::quiet_logs(inst);
    vie2e::SimProcess sim(inst.scratch(), sim_config(row.made));
    ASSERT_TRUE(sim.ready());
    std::string workdir;
    ASSERT_NO_FATAL_FAILURE(set_up_store(inst, sim, row.road, row.made, &workdir));
    e2e::write_random(inst.scratch() / "good", 300000, 0x600D);
    e2e::write_random(inst.scratch() / "other", 700000, 0xBAD);
    const std::string other = e2e::slurp(inst.scratch() / "other");
    ASSERT_EQ(vie2e::run(inst, vie2e::backup_cmd(workdir, kName), inst.scratch() / "good").reply, "OK");

    const std::string part = std::string(".part-") + kName;
    std::vector<std::string> opts = vie2e::kIso;
    opts.insert(opts.end(), {"--worker", e2e::worker_under_strace(inst, inst.work() / (part + ".commit-new"),
                                                                  "open,openat", true)
                                             .string()});
    EXPECT_NE(inst.run(opts, vie2e::backup_cmd(workdir, kName), inst.scratch() / "other").reply, "OK");
    ASSERT_TRUE(fs::exists(inst.work() / (part + ".commit-prep")));

    if (row.offline_first) {
        ASSERT_EQ(sim.control("offline m0"), "OK");
        const e2e::FeResult refused = vie2e::run(inst, vie2e::restore_cmd(workdir, kName));
        EXPECT_EQ(refused.exit_code, 1) << refused.reply;
        EXPECT_TRUE(e2e::starts_with(refused.reply, std::string("553 RETR Failed. Saveset [") + kName +
                                                        "] is not settled yet"))
            << refused.reply;
        EXPECT_TRUE(refused.out.empty()) << refused.out.size();
        EXPECT_TRUE(fs::exists(inst.work() / (part + ".commit-prep")));
        ASSERT_EQ(sim.control("online m0"), "OK");
    }
    const e2e::FeResult r = vie2e::run(inst, vie2e::restore_cmd(workdir, kName));
    EXPECT_EQ(r.reply, "OK") << tail(r.err);
    EXPECT_TRUE(r.out == other) << r.out.size() << " bytes restored, the new saveset has " << other.size();
    EXPECT_FALSE(fs::exists(inst.work() / (part + ".commit-prep")));
    for (const auto& e : fs::directory_iterator(inst.home() / "lis"))
        EXPECT_NE(e.path().filename().string().rfind(".part-", 0), 0u) << e.path();
    EXPECT_EQ(sim.control("dump").find("{\"key\":\".part-"), std::string::npos) << sim.control("dump");
}

INSTANTIATE_TEST_SUITE_P(Rows, VederiviKillAtTheClose,
                         ::testing::Values(CloseRow{"CreatedHigh", Road::High, Made::Created, false},
                                           CloseRow{"ConfiguredCopyOnlyLowOffline", Road::Low,
                                                    Made::ConfiguredCopyOnly, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
