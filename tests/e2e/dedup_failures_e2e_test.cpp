// Transfers to a deduplication server that fails under them: the server ended by its
// pid while a delay holds a call mid-transfer (during a backup, during a restore, at
// the close), and error replies on a batch, a read and the close. The servers run as
// processes; each case must end with the failure reply, the server's or the client
// library's reason and exit code 1, and a restore never hands out its bytes as a success.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using e2e::tail;

namespace {

const std::vector<std::string> kIso = {"--isolate", "--dns-auth", "0"};


using e2e::PeerProcess;

enum class Step { Backup, Restore };

struct FailureRow {
    const char* name;
    bool rest;                        // the REST server (else the Thrift server)
    Step step;                        // the transfer that fails
    std::vector<std::string> faults;  // the server's fault options
    bool end_server;                  // end the server once a delay holds a call
    const char* reason;               // text the failure reply carries
};

// Long enough that only the end of the server lets the held call go.
const std::string kHoldMs = "30000";

std::vector<FailureRow> rows() {
    const std::string hold = ",kind=delay,delay=" + kHoldMs;
    return {
        {"ThriftEndedDuringBackup", false, Step::Backup, {"--fault", "append:delay:" + kHoldMs + ":10"}, true,
         "transport-level error"},
        {"ThriftEndedDuringRestore", false, Step::Restore, {"--fault", "recover:delay:" + kHoldMs + ":2"}, true,
         "Failed to recover data from upstream"},
        {"ThriftEndedAtClose", false, Step::Backup, {"--fault", "closeKv:delay:" + kHoldMs}, true,
         "transport-level error"},
        {"ThriftErrorOnBatch", false, Step::Backup, {"--fault", "append:error"}, false, "injected error in append"},
        {"ThriftErrorOnRead", false, Step::Restore, {"--fault", "recover:error::2"}, false,
         "injected error in recover"},
        {"ThriftErrorOnClose", false, Step::Backup, {"--fault", "closeKv:error"}, false,
         "injected error in closeKv"},
        {"RestEndedDuringBackup", true, Step::Backup, {"--fault", "method=PUT,path=/append,skip=2" + hold}, true,
         "error reading response"},
        {"RestEndedDuringRestore", true, Step::Restore, {"--fault", "method=GET,path=/read/,skip=2" + hold}, true,
         "error in read_restore"},
        {"RestEndedAtClose", true, Step::Backup, {"--fault", "method=DELETE,path=/api/backup/" + hold}, true,
         "error in finish_http"},
        {"RestErrorOnBatch", true, Step::Backup,
         {"--fault", "method=PUT,path=/append,times=-1,kind=status,status=507,body=store is full"}, false,
         "store is full"},
        {"RestErrorOnRead", true, Step::Restore,
         {"--fault", "method=GET,path=/read/,skip=2,times=-1,kind=status,status=500,body=chunk is damaged"}, false,
         "status 500"},
        {"RestErrorOnClose", true, Step::Backup,
         {"--fault", "method=DELETE,path=/api/backup/,times=-1,kind=status,status=500,body=cannot finish"}, false,
         "error in finish_http"},
    };
}

class DedupFailures : public ::testing::TestWithParam<FailureRow> {};

TEST_P(DedupFailures, FailWithTheReasonAndExitCodeOne) {
    ::signal(SIGPIPE, SIG_IGN);
    const FailureRow& row = GetParam();
    Installation inst;
    const fs::path data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 4u << 20, 0xFA11);
    const std::string data = e2e::slurp(data_path);

    std::vector<std::string> args = {row.rest ? DEDUP_REST_SERVER : DEDUP_SERVER, "--report-holds"};
    args.insert(args.end(), row.faults.begin(), row.faults.end());
    PeerProcess server(args);
    const std::string port = server.read_port();
    ASSERT_FALSE(port.empty());
    // A remote name: the Thrift server answers the probe, the REST server makes the
    // worker fall back to the REST library.
    const std::string workdir = "VMQ:DS@127.0.0.1+" + port;
    const auto cmd = [&](const char* verb, const std::string& arg) {
        return std::vector<std::string>{verb, workdir, arg, "backup", "backup", "localhost"};
    };

    if (row.step == Step::Restore) {
        auto b = inst.run(kIso, cmd("BACKUP", "FLR:info:none:1:DISK-00001"), data_path);
        ASSERT_EQ(b.exit_code, 0) << tail(b.err);
        ASSERT_EQ(b.reply, "OK");
    }
    int feed = -1;
    const bool backup = row.step == Step::Backup;
    const pid_t fe = backup ? inst.start(kIso, cmd("BACKUP", "FLB:info:none:1:DISK-00001"), &feed, "t")
                            : inst.start(kIso, cmd("RESTORE", "FLR:0:0:DISK-00001:1:none"), &feed, "t");
    ASSERT_GT(fe, 0);
    std::thread writer([&] {
        size_t off = 0;
        while (backup && off < data.size()) {
            const ssize_t n = ::write(feed, data.data() + off, data.size() - off);
            if (n <= 0) break;  // the worker has gone
            off += static_cast<size_t>(n);
        }
        ::close(feed);
    });
    bool held = true;
    if (row.end_server) {
        held = server.wait_held();
        server.end();
    }
    writer.join();
    const e2e::FeResult r = inst.finish(fe, "t");
    ASSERT_TRUE(held) << tail(r.err);

    EXPECT_EQ(r.exit_code, 1) << tail(r.err);
    const std::string prefix = backup ? "553 STOR Failed. " : "553 RETR Failed. ";
    EXPECT_TRUE(e2e::starts_with(r.reply, prefix)) << r.reply;
    EXPECT_NE(r.reply.find(row.reason), std::string::npos) << r.reply;
    if (!backup) {
        EXPECT_LT(r.out.size(), data.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DedupFailures, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
