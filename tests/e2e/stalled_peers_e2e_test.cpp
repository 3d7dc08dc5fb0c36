// Every peer stopped (SIGSTOP) in the middle of a backup and of a restore, with the
// road's bound on a wait set small: the transfer ends within that bound once (not once
// per call that follows), with a reply that names the peer and the wait.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vederivi_e2e_util.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using e2e::tail;

namespace {

// Each row of the table at the end names a peer and a transfer direction, and one parameterised
// test body runs them all. The switch in that body starts the row's peer, writes the wait bound
// into the ini file and section used for that peer, and leaves behind the work directory, the
// medium label and the process id to stop. From there on the code is common: get the transfer
// moving, stop the peer, start the clock, collect the worker's result. The peer has to be stopped
// in mid-transfer, so a restore first makes its saveset with a complete backup while the peer
// still answers.
constexpr int kBound = 3;  // seconds
// A second wait of the bound would end the transfer later than this.
constexpr auto kLimit = std::chrono::milliseconds(2 * kBound * 1000 - 500);

// RestCurl and RestAsync start the same server and differ in http_type; VederiviHigh and
// VederiviLow use the same store and differ in the "+" after the device name.
enum class Peer { MediaServer, Thrift, RestCurl, RestAsync, VederiviHigh, VederiviLow };
enum class Step { Backup, Restore };

struct StallRow {
    const char* name;
    Peer peer;
    Step step;
    // Holds the text only up to the peer's name, because the test appends " within 3 seconds"
    // built from kBound.
    const char* wait;  // what the reply says of the wait
};

// googletest finds this by argument-dependent lookup and prints the row's name instead of the
// bytes of the struct.
void PrintTo(const StallRow& row, std::ostream* os) { *os << row.name; }

// Puts the line directly below the section's header, or appends a new section if there is none.
// The file is read completely before it is opened again with trunc, which empties it.
void add_line(const fs::path& ini, const std::string& section, const std::string& line) {
    std::string text = e2e::slurp(ini);
    const std::string head = "[" + section + "]\n";
    const auto at = text.find(head);
    if (at == std::string::npos)
        text += "\n" + head + line + "\n";
    else
        text.insert(at + head.size(), line + "\n");
    std::ofstream(ini, std::ios::trunc) << text;
}

// A stopped peer goes on once the case is over, so that it can be ended.
struct Stopped {
    pid_t pid = -1;
    void stop(pid_t p) {
        pid = p;
        ::kill(pid, SIGSTOP);
    }
    ~Stopped() {
        // The pid stays -1 if the test returns before stop(), and kill(-1, ...) would signal every
        // process this one may signal.
        if (pid > 0) ::kill(pid, SIGCONT);
    }
};

class StalledPeer : public ::testing::TestWithParam<StallRow> {};

TEST_P(StalledPeer, TransferEndsWithinTheBoundOnceAndSaysWhy) {
    ::signal(SIGPIPE, SIG_IGN);
    const StallRow& row = GetParam();
    const bool media = row.peer == Peer::MediaServer;
    // The namespace is entered only for the media-server rows, and before the simulator and the
    // worker are started, so that both inherit it.
    if (media && !e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    vie2e::quiet_logs(inst);
    const std::string bound = std::to_string(kBound);
    const fs::path ktpd_ini = inst.home() / "ktpd.ini";

    std::unique_ptr<e2e::VmqSim> vmq;
    std::unique_ptr<e2e::PeerProcess> dedup;
    std::unique_ptr<vie2e::SimProcess> vi;
    // The disk label serves the deduplication and appliance rows; the media-server case replaces
    // it. Backup and restore must name the same one.
    std::string workdir, label = "DISK-00001";
    pid_t peer = -1;
    switch (row.peer) {
        case Peer::MediaServer:
            add_line(inst.home() / "kelva.ini", "VMQ_Server", "Answer_Timeout=" + bound);
            vmq = std::make_unique<e2e::VmqSim>(inst);
            ASSERT_TRUE(vmq->ready());
            peer = vmq->pid();
            workdir = "VMQ:vmq1";
            label = "VOL00001";
            break;
        case Peer::Thrift:
        case Peer::RestCurl:
        case Peer::RestAsync: {
            const bool rest = row.peer != Peer::Thrift;
            // The two REST rows and the Thrift row read their bound from different keys of the
            // same section.
            add_line(ktpd_ini, "KTPD_Thread", std::string(rest ? "DEDUP2_TIMEOUT=" : "DEDUP_TIMEOUT=") + bound);
            dedup = std::make_unique<e2e::PeerProcess>(
                std::vector<std::string>{rest ? DEDUP_REST_SERVER : DEDUP_SERVER});
            // The port is known only once the server runs, so the device's ini file is written
            // after this.
            const std::string port = dedup->read_port();
            ASSERT_FALSE(port.empty());
            peer = dedup->pid();
            fs::create_directories(inst.home() / "storage/dd");
            std::ofstream(inst.home() / "ini/ktpd_conf/dd1.ini", std::ios::trunc)
                << "[DISK_STORE]\nhostname=127.0.0.1\nbackend=" << (rest ? "dedup2" : "dedup") << "\nport=" << port
                << "\nstorage_location=" << (inst.home() / "storage/dd").string() << "\nsize=10GB\n"
                << "[DEDUP]\nhttp_type=" << (row.peer == Peer::RestCurl ? "curl" : "async") << "\n";
            workdir = "VMQ:DS@dd1";
            break;
        }
        case Peer::VederiviHigh:
        case Peer::VederiviLow: {
            add_line(ktpd_ini, "KTPD_Thread", "VEDERIVI_TIMEOUT=" + bound);
            vi = std::make_unique<vie2e::SimProcess>(inst.scratch());
            ASSERT_TRUE(vi->ready());
            peer = vi->pid();
            {
                // The store must exist before the device file refers to it. The inner block ends
                // the admin session's lifetime before any transfer starts.
                vie2e::CommandSession s(vi->appliance(), inst.scratch() / "admin.log");
                ASSERT_EQ(s.open_result(), 0);
                ASSERT_EQ(s.create_store("vi_store", OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH), 0);
            }
            vie2e::write_vi_device(inst, "vis", "vi_store", vi->appliance());
            workdir = row.peer == Peer::VederiviLow ? "VMQ:DS@vis+" : "VMQ:DS@vis";
            break;
        }
    }
    const std::vector<std::string> opts = media ? std::vector<std::string>{"--dns-auth", "0"} : vie2e::kIso;
    const auto cmd = [&](const char* verb, const std::string& arg) {
        return std::vector<std::string>{verb, workdir, arg, "backup", "backup", "localhost"};
    };
    // More than the peer's client reads ahead, so that the restore still needs it.
    const fs::path data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 8u << 20, 0x57A1);
    const std::string data = e2e::slurp(data_path);
    // Declared after the owners of the peer processes, so it is destroyed before them: the peer
    // gets SIGCONT first, and a stopped process would not act on a SIGTERM until then.
    Stopped stopped;
    e2e::FeResult r;
    std::chrono::steady_clock::time_point from;
    if (row.step == Step::Backup) {
        vie2e::FeProcess fe(inst, cmd("BACKUP", "STL:info:none:1:" + label), {}, inst.scratch() / "t.out", "t", opts);
        // 1 MiB of the 8 MiB goes in while the peer still answers, so the stop hits a running
        // backup and not its start.
        ASSERT_TRUE(fe.write_input(data.data(), 1u << 20));
        stopped.stop(peer);
        // The result of the write below is ignored because the worker may leave before taking the
        // remaining 7 MiB; with SIGPIPE ignored, a broken pipe is an error return and does not end
        // the test process.
        from = std::chrono::steady_clock::now();
        // Until the worker has gone: it takes no more input while the peer is stopped.
        fe.write_input(data.data() + (1u << 20), data.size() - (1u << 20));
        r = fe.finish();
    } else {
        vie2e::FeProcess b(inst, cmd("BACKUP", "STL:info:none:1:" + label), data_path, inst.scratch() / "b.out", "b",
                           opts);
        const e2e::FeResult backup = b.finish();
        ASSERT_EQ(backup.exit_code, 0) << tail(backup.err);
        ASSERT_EQ(backup.reply, "OK");
        vie2e::FeProcess fe(inst, cmd("RESTORE", "STL:0:0:" + label + ":1:none"), "/dev/null", {}, "t", opts);
        std::string out;
        // Reading 256 KiB proves that data is already flowing before the peer is stopped.
        ASSERT_TRUE(fe.read_output(&out, 256u << 10));
        stopped.stop(peer);
        from = std::chrono::steady_clock::now();
        r = fe.finish(out);
        // A complete 8 MiB would mean the restore had not needed the peer any more, and the case
        // would have tested no wait.
        EXPECT_LT(r.out.size(), data.size());
    }
    const auto took = std::chrono::steady_clock::now() - from;
    EXPECT_LT(took, kLimit) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(r.exit_code, 1) << tail(r.err);
    const std::string prefix = row.step == Step::Backup ? "553 STOR Failed. " : "553 RETR Failed. ";
    EXPECT_TRUE(e2e::starts_with(r.reply, prefix)) << r.reply;
    // For a media-server row this looks for "no answer from the media server within 3 seconds"
    // anywhere in the reply, so other text may surround it.
    EXPECT_NE(r.reply.find(std::string(row.wait) + " within " + bound + " seconds"), std::string::npos) << r.reply;
}

constexpr const char* kMedia = "no answer from the media server";
constexpr const char* kDedup = "no answer from the deduplication server";
constexpr const char* kAppliance = "no answer from the appliance";

// Six peers in two directions give twelve rows. The names become part of the test names, so they
// must be unique and use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Peers, StalledPeer,
    ::testing::Values(StallRow{"MediaServerBackup", Peer::MediaServer, Step::Backup, kMedia},
                      StallRow{"MediaServerRestore", Peer::MediaServer, Step::Restore, kMedia},
                      StallRow{"ThriftBackup", Peer::Thrift, Step::Backup, kDedup},
                      StallRow{"ThriftRestore", Peer::Thrift, Step::Restore, kDedup},
                      StallRow{"RestCurlBackup", Peer::RestCurl, Step::Backup, kDedup},
                      StallRow{"RestCurlRestore", Peer::RestCurl, Step::Restore, kDedup},
                      StallRow{"RestAsyncBackup", Peer::RestAsync, Step::Backup, kDedup},
                      StallRow{"RestAsyncRestore", Peer::RestAsync, Step::Restore, kDedup},
                      StallRow{"VederiviHighBackup", Peer::VederiviHigh, Step::Backup, kAppliance},
                      StallRow{"VederiviHighRestore", Peer::VederiviHigh, Step::Restore, kAppliance},
                      StallRow{"VederiviLowBackup", Peer::VederiviLow, Step::Backup, kAppliance},
                      StallRow{"VederiviLowRestore", Peer::VederiviLow, Step::Restore, kAppliance}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
