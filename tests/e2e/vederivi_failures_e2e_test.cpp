// Transfers to an appliance that fails them: down, without the store, without free
// space, a data job that does not end completed, and the appliance killed during a
// backup and during a restore. The appliance is the simulator program, steered through
// its control socket. Each case ends with the failure reply and its reason and exit code
// 1; no failed backup leaves its object marked complete, and a failed restore never
// hands out the whole saveset.
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vederivi_e2e_util.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using vie2e::tail;

namespace {

constexpr const char* kStore = "vi_store";

enum class Step { Backup, Restore };
enum class Kill { No, OnceTheDataJobRuns, OnceOutputFlows };

struct FailureRow {
    const char* name;
    Step step;
    const char* store;                   // the device's store
    std::vector<std::string> controls;   // control commands before the failing transfer
    Kill kill;
    const char* reason;                  // text the reply carries after the prefix
};

std::vector<FailureRow> rows() {
    return {
        {"ApplianceDown", Step::Backup, kStore, {"offline m0"}, Kill::No,
         "Command error with VOZ VezevIriv server [127.0.0.1]: "},
        {"UnknownStore", Step::Backup, "no_such_store", {}, Kill::No, "OSCLT_ERR_"},
        {"NoFreeSpace", Step::Backup, kStore, {"set m0 DiskSpaceFree 0"}, Kill::No, "Not enough free space on media"},
        {"DataJobNotCompleted", Step::Backup, kStore, {"jobend m0 4"}, Kill::No, "Cancelled"},
        {"KilledMidBackup", Step::Backup, kStore, {}, Kill::OnceTheDataJobRuns, "OSCLT_"},
        {"KilledMidRestore", Step::Restore, kStore, {}, Kill::OnceOutputFlows, "OSCLT_"},
    };
}

void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

class VederiviFailures : public ::testing::TestWithParam<FailureRow> {};

TEST_P(VederiviFailures, FailWithTheReasonAndExitCodeOne) {
    ::signal(SIGPIPE, SIG_IGN);
    const FailureRow& row = GetParam();
    Installation inst;
    vie2e::quiet_logs(inst);
    vie2e::SimProcess sim(inst.scratch());
    ASSERT_TRUE(sim.ready());
    {
        vie2e::CommandSession s(sim.appliance(), inst.scratch() / "admin.log");
        ASSERT_EQ(s.open_result(), 0);
        ASSERT_EQ(s.create_store(kStore, OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH), 0);
    }
    vie2e::write_vi_device(inst, "vif", row.store, sim.appliance());
    const std::string workdir = "VMQ:DS@vif";
    // The restore's object must outgrow what the client library reads ahead.
    const size_t size = row.step == Step::Restore ? 8u << 20 : 4u << 20;
    const fs::path data_path = inst.scratch() / "data";
    e2e::write_random(data_path, size, 0xFA11);
    const std::string data = e2e::slurp(data_path);

    if (row.step == Step::Restore) {
        auto b = vie2e::run(inst, vie2e::backup_cmd(workdir, "FLR"), data_path);
        ASSERT_EQ(b.exit_code, 0) << tail(b.err);
        ASSERT_EQ(b.reply, "OK");
    }
    for (const auto& c : row.controls) ASSERT_EQ(sim.control(c).rfind("OK", 0), 0u) << c;

    e2e::FeResult r;
    if (row.step == Step::Backup) {
        vie2e::FeProcess fe(inst, vie2e::backup_cmd(workdir, "FLB"), {}, inst.scratch() / "t.out", "t");
        size_t off = 0;
        if (row.kill == Kill::OnceTheDataJobRuns) {
            off = 1u << 20;
            fe.write_input(data.data(), off);
            // A data job in the running state (2): the data session is open.
            ASSERT_TRUE(sim.wait_dump("\"status\":2")) << sim.control("dump");
            sim.kill_now();
        }
        fe.write_input(data.data() + off, data.size() - off);
        fe.close_input();
        r = fe.finish();
    } else {
        vie2e::FeProcess fe(inst, vie2e::restore_cmd(workdir, "FLR"), "/dev/null", {}, "t");
        std::string out;
        ASSERT_TRUE(fe.read_output(&out, 256u << 10));
        sim.kill_now();
        r = fe.finish(out);
        EXPECT_LT(r.out.size(), data.size());
    }

    EXPECT_EQ(r.exit_code, 1) << tail(r.err);
    const std::string prefix = row.step == Step::Backup ? "553 STOR Failed. " : "553 RETR Failed. ";
    EXPECT_TRUE(e2e::starts_with(r.reply, prefix)) << r.reply;
    EXPECT_NE(r.reply.find(row.reason, prefix.size()), std::string::npos) << r.reply;
    if (sim.alive() && row.step == Step::Backup) {
        ASSERT_EQ(sim.control("online m0").rfind("OK", 0), 0u);
        const std::string dump = sim.control("dump");
        ASSERT_EQ(dump.rfind("OK", 0), 0u) << dump;
        EXPECT_EQ(dump.find(" Complete\""), std::string::npos) << dump;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VederiviFailures, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
