// A backup to an appliance that does not complete never costs the earlier saveset of
// its name, and its own bytes are never restored: one row per road (high and low
// bandwidth) and fault (a write refused mid-stream, the appliance dropping every
// connection mid-backup, the worker killed or terminated mid-backup, a data job that
// does not end completed, a second backup of the name while the first runs). Each row first stores a good saveset of the name, runs the
// failing backup, then checks what the appliance kept and what RESTORE returns. Rows
// without an earlier saveset check that the half-written object is refused by name.
// Stores are made by a client call, or from the simulator's configuration as the README
// makes them; on a store that cannot clone, the saveset's object takes a completed
// backup over by an object copy on the appliance, or where it cannot copy either, by a
// low-bandwidth rewrite from the completed work object; where it takes no low-bandwidth
// write either, a backup of a name with a complete saveset is refused before the
// saveset's object is touched. A second table fails each step of the rewrite's take-over
// once refused and once with the worker killed after the appliance did it.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
enum class Made { Created, Configured, ConfiguredCopyOnly, ConfiguredLowBwOnly, ConfiguredWithoutClone };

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
        out.push_back({"ConfiguredLowBwOnly" + r + "WorkerKill", road, Fault::WorkerKill, true,
                       Made::ConfiguredLowBwOnly});
        out.push_back(
            {"ConfiguredWithoutClone" + r, road, Fault::RefusedWrite, true, Made::ConfiguredWithoutClone});
    }
    return out;
}

void PrintTo(const PromiseRow& row, std::ostream* os) { *os << row.name; }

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

// The simulator's configuration as the README writes it, with the clone capability, the
// appliance's object copy and the stores' low-bandwidth writes (write bandwidth mode 0,
// high only) switched off as the store kind says.
std::string sim_config(Made made) {
    if (made == Made::Created) return "";
    const std::string caps = made != Made::Configured ? ", \"capabilities\": {\"SupportCloneExtent\": false}" : "";
    const std::string props = made == Made::ConfiguredWithoutClone || made == Made::ConfiguredLowBwOnly
                                  ? "\"properties\": {\"SupportObjectCopy\": false}, "
                                  : "";
    const bool high_only = made == Made::ConfiguredWithoutClone;
    return "{\"members\": [{\"address\": \"127.0.0.1\", " + props + "\"stores\": [{\"key\": \"vi_high\", "
           "\"write_bandwidth_mode\": " + (high_only ? "0" : "2") + caps + "}, {\"key\": \"vi_low\", "
           "\"write_bandwidth_mode\": " + (high_only ? "0" : "3") + caps + "}]}]}";
}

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
    if (row.made == Made::Configured || row.made == Made::ConfiguredCopyOnly || row.made == Made::ConfiguredLowBwOnly) {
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

// A restore while the appliance cannot say which saveset it holds after a backup stopped
// at its close: refused by the saveset's name, nothing restored, the prepared journal kept.
void expect_not_settled(Installation& inst, const std::string& workdir) {
    const e2e::FeResult refused = vie2e::run(inst, vie2e::restore_cmd(workdir, kName));
    EXPECT_EQ(refused.exit_code, 1) << refused.reply;
    EXPECT_TRUE(e2e::starts_with(refused.reply,
                                 std::string("553 RETR Failed. Saveset [") + kName + "] is not settled yet"))
        << refused.reply;
    EXPECT_TRUE(refused.out.empty()) << refused.out.size();
    EXPECT_TRUE(fs::exists(inst.work() / (".part-" + std::string(kName) + ".commit-prep")));
}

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
        expect_not_settled(inst, workdir);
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

// On a store that can neither clone nor copy but takes low-bandwidth writes, each step of
// the take-over of a completed re-backup fails once: refused by the appliance, and with
// the worker killed once the appliance did it (its reply held back). Before the saveset's
// object loses its mark the earlier saveset stands; from then on the new one, which the
// next restore completes. Either is restored exactly, and no work object is left once a
// restore has completed the take-over. Where the appliance refuses that completion, the
// restore refuses by the saveset's name and the one after it completes it.
namespace {

enum class Step { WorkMark, Unmark, RewriteSeek, RewriteSection, RewriteJobEnd, ObjectMark, WorkRemoval, Journal, Lis };

struct StepCell {
    std::string name;
    Step step;
    bool kill;
    // The first restore's completion of the take-over is refused by the appliance too.
    bool completion_refused = false;
};

// An appliance call (or, with no port, a rename of the listing's publication: strace
// fails it or kills the worker at it).
struct StepCall {
    const char* port;
    int opcode;
    int nth;  // counted from the end of the good backup: the re-backup's own calls first
    bool refused_keeps_good;
    bool killed_keeps_good;
};

StepCall call_of(Step step) {
    switch (step) {
        case Step::WorkMark: return {"command", 42, 1, true, true};      // modify meta: the work object's mark
        case Step::Unmark: return {"command", 42, 2, true, false};       // the saveset's object unmarked
        case Step::RewriteSeek: return {"data", 41, 2, false, false};    // seek to write sections, low bandwidth
        case Step::RewriteSection: return {"data", 44, 2, false, false}; // its first section's manifest
        case Step::RewriteJobEnd: return {"data", 40, 2, false, false};  // the end of its data job
        case Step::ObjectMark: return {"command", 42, 3, false, false};  // the saveset's object marked complete
        case Step::WorkRemoval: return {"command", 43, 1, false, false}; // the work object deleted
        case Step::Journal: return {"", 0, 0, false, false};             // the journal's rename
        case Step::Lis: return {"", 0, 0, false, false};                 // the listing's move after it
    }
    return {};
}

std::vector<StepCell> step_cells() {
    const struct {
        const char* name;
        Step step;
    } steps[] = {{"WorkMark", Step::WorkMark},           {"Unmark", Step::Unmark},
                 {"RewriteSeek", Step::RewriteSeek},     {"RewriteSection", Step::RewriteSection},
                 {"RewriteJobEnd", Step::RewriteJobEnd}, {"ObjectMark", Step::ObjectMark},
                 {"WorkRemoval", Step::WorkRemoval},     {"Journal", Step::Journal},
                 {"Lis", Step::Lis}};
    std::vector<StepCell> out;
    for (const auto& st : steps)
        for (bool kill : {false, true}) out.push_back({std::string(st.name) + (kill ? "Kill" : "Eio"), st.step, kill});
    out.push_back({"RewriteSectionKillThenRefused", Step::RewriteSection, true, true});
    return out;
}

void PrintTo(const StepCell& c, std::ostream* os) { *os << c.name; }

class VederiviRewriteSteps : public ::testing::TestWithParam<StepCell> {};

TEST_P(VederiviRewriteSteps, EachFailingStepLeavesTheGoodOrTheNewSaveset) {
    ::signal(SIGPIPE, SIG_IGN);
    const StepCell& cell = GetParam();
    const StepCall call = call_of(cell.step);
    Installation inst;
    vie2e::quiet_logs(inst);
    vie2e::SimProcess sim(inst.scratch(), sim_config(Made::ConfiguredLowBwOnly));
    ASSERT_TRUE(sim.ready());
    vie2e::write_vi_device(inst, "vip", "vi_high", sim.appliance());
    const std::string workdir = "VMQ:DS@vip";
    const fs::path good_path = inst.scratch() / "good", other_path = inst.scratch() / "other";
    e2e::write_random(good_path, 300000, 0x600D);
    e2e::write_random(other_path, 700000, 0x0743);
    const std::string good = e2e::slurp(good_path), other = e2e::slurp(other_path);
    auto b = vie2e::run(inst, vie2e::backup_cmd(workdir, kName), good_path);
    ASSERT_EQ(b.reply, "OK") << tail(b.err);

    const std::string nth = std::to_string(call.nth);
    const std::string where = std::string(call.port) + " " + std::to_string(call.opcode) + " ";
    bool keeps_good = call.refused_keeps_good;
    const bool local = call.port[0] == '\0';
    if (local) {
        if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace (scripts/install-deps.sh)";
        const fs::path target = cell.step == Step::Journal ? inst.work() / (".part-" + std::string(kName) + ".commit-new")
                                                           : inst.home() / "lis" / (".part-" + std::string(kName) + ".lis");
        const fs::path wrapper = inst.scratch() / "ktpd_under_strace";
        const char* calls = "rename,renameat,renameat2";
        std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/bin/strace -f -qq -o '" << (inst.scratch() / "strace.log").string()
                               << "' -P '" << target.string() << "' -e trace=" << calls << " -e inject=" << calls
                               << ":error=EIO" << (cell.kill ? ":signal=KILL" : "") << " '" << KTPD_HTTP
                               << "' \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        std::vector<std::string> opts = vie2e::kIso;
        opts.insert(opts.end(), {"--worker", wrapper.string()});
        vie2e::FeProcess fe(inst, vie2e::backup_cmd(workdir, kName), other_path, inst.scratch() / "f.out", "f", opts);
        const e2e::FeResult r = fe.finish();
        EXPECT_NE(r.reply, "OK") << tail(r.err);
        if (!cell.kill) {
            EXPECT_NE(r.reply.find("Saveset [" + std::string(kName) + "] is stored, but "), std::string::npos) << r.reply;
        }
    } else if (!cell.kill) {
        ASSERT_EQ(sim.control("fail m0 " + where + "-1000 " + nth), "OK");
        const e2e::FeResult r = vie2e::run(inst, vie2e::backup_cmd(workdir, kName), other_path);
        if (cell.step == Step::WorkRemoval)
            EXPECT_EQ(r.reply, "OK") << tail(r.err);  // a work object left behind fails nothing
        else
            EXPECT_NE(r.reply, "OK") << tail(r.err);
    } else {
        keeps_good = call.killed_keeps_good;
        ASSERT_EQ(sim.control("delay m0 " + where + "500 " + nth), "OK");
        vie2e::FeProcess fe(inst, vie2e::backup_cmd(workdir, kName), other_path, inst.scratch() / "f.out", "f");
        // The call was answered by the appliance (its reply is held back): the worker goes.
        ASSERT_TRUE(sim.wait_dump("\"nth\":" + nth + ",\"times\":1,\"seen\":" + nth)) << sim.control("dump");
        const pid_t worker = e2e::worker_of(fe.pid());
        ASSERT_GT(worker, 0);
        ASSERT_EQ(::kill(worker, SIGKILL), 0);
        ASSERT_TRUE(e2e::wait_ended(worker));
        EXPECT_NE(fe.finish().reply, "OK");
    }
    ASSERT_EQ(sim.control("clear m0"), "OK");

    const std::string& expected = keeps_good ? good : other;
    if (cell.completion_refused) {
        // The appliance cannot say which saveset it holds while it refuses the take-over:
        // the restore refuses by name and leaves the prepared journal for the next one.
        ASSERT_EQ(sim.control("fail m0 " + where + "-1000 1"), "OK");
        expect_not_settled(inst, workdir);
        ASSERT_EQ(sim.control("clear m0"), "OK");
    }
    const e2e::FeResult r = vie2e::run(inst, vie2e::restore_cmd(workdir, kName));
    // A worker killed once the appliance did the step left its prepared journal: the next
    // restore asks the appliance which saveset it holds (finishing a take-over begun) and
    // moves the side files of that one, so it is restored exactly.
    EXPECT_EQ(r.reply, "OK") << tail(r.err);
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes restored; the good saveset has " << good.size()
                                   << ", the new one " << other.size();
    // The appliance holds the saveset complete, its take-over finished by the restore.
    const std::string dump = sim.control("dump");
    const std::string key = "{\"key\":\"" + std::string(kName) + ".data\",\"size\":" + std::to_string(expected.size());
    const size_t at = dump.find(key);
    ASSERT_NE(at, std::string::npos) << dump;
    const size_t tags_end = dump.find("\"}", at);
    ASSERT_NE(tags_end, std::string::npos);
    EXPECT_EQ(dump.substr(tags_end - 9, 9), " Complete") << dump.substr(at, tags_end - at);
    // A work object is left only where the appliance refused its removal: a restore that
    // asked the appliance for a killed backup's saveset removes what that backup left.
    if (!(cell.step == Step::WorkRemoval && !cell.kill)) {
        EXPECT_EQ(dump.find("{\"key\":\".part-"), std::string::npos) << dump;
    }
    EXPECT_FALSE(fs::exists(inst.work() / (".part-" + std::string(kName) + ".commit-prep")));
}

INSTANTIATE_TEST_SUITE_P(Cells, VederiviRewriteSteps, ::testing::ValuesIn(step_cells()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
