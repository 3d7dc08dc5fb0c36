// Every store kind keeps a good saveset through a backup of its name that fails: the
// server refuses a write, the server is killed, the worker is killed (SIGKILL, SIGTERM),
// the client's connection breaks off mid-stream, or a second backup of the name runs at
// the same time. Each cell stores a good saveset
// first, runs the failing backup, then looks at what the store kept and at what RESTORE
// returns: exactly the good saveset's bytes, or a refusal whose reason names the saveset;
// never OK over other bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "listing_e2e_util.hpp"
#include "rest_server.hpp"
#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using e2e::tail;

namespace {

enum class Store { Disk, MediaServer, Thrift, Rest };
enum class Fault { WriteRefused, ServerKilled, WorkerKilled, WorkerTerminated, ClientCut, TwoAtOnce, CloseRefused };

// What the store may keep of the good saveset after the fault.
enum class Keeps {
    Good,          // the good saveset restores exactly
    GoodOrRefusal  // or the restore refuses with a reason naming the saveset
};

struct Cell {
    const char* name;
    Store store;
    Fault fault;
    Keeps keeps;
};

const std::string kName = "RP1";
const std::vector<std::string> kIso = {"--isolate", "--dns-auth", "0"};
const std::vector<std::string> kShared = {"--dns-auth", "0"};
constexpr size_t kGoodSize = 1u << 20;
constexpr size_t kOtherSize = 4u << 20;
constexpr size_t kFedBeforeFault = 3u << 20;

using e2e::PeerProcess;

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
}

// The files of a directory (not below it) whose names start with prefix, with their bytes.
std::map<std::string, std::string> files_of(const fs::path& dir, const std::string& prefix) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
        if (e.is_regular_file() && n.rfind(prefix, 0) == 0) out[n] = e2e::slurp(e.path());
    }
    return out;
}

// One store kind with its peers: how a transfer names it, and its faults.
class StoreUnderTest {
public:
    StoreUnderTest(Store store, Installation& inst) : store_(store), inst_(inst) {
        fs::create_directories(inst.home() / "storage/disk1/DISK-/DISK-00001");
        const fs::path kelva = inst.home() / "kelva.ini";
        std::string k = e2e::slurp(kelva);
        replace_all(k, "Log_Levels=012345", "Log_Levels=012");
        std::ofstream(kelva, std::ios::trunc) << k;
        e2e::quiet_logs(inst);
        thrift_dir_ = inst.scratch() / "thrift_store";
        fs::create_directories(thrift_dir_);
    }

    // Starts the peers; faults apply to the transfers after this call.
    void start(const std::vector<std::string>& faults = {}) {
        switch (store_) {
            case Store::Disk: break;
            case Store::MediaServer:
                vmq_.reset();
                fs::remove(inst_.scratch() / "vmq_ready");
                vmq_.emplace(inst_, faults);
                ASSERT_TRUE(vmq_->ready());
                break;
            case Store::Thrift:
            case Store::Rest: {
                std::vector<std::string> args = {DEDUP_REST_SERVER};
                if (store_ == Store::Thrift) args = {DEDUP_SERVER, "--dir", thrift_dir_.string()};
                if (!port_.empty()) args.insert(args.end(), {"--port", port_});
                args.insert(args.end(), faults.begin(), faults.end());
                server_.reset();
                server_ = std::make_unique<PeerProcess>(args);
                const std::string port = server_->read_port();
                ASSERT_FALSE(port.empty());
                port_ = port;
                break;
            }
        }
    }
    void kill_server() {
        if (server_) server_->end();
    }
    // The store's server goes, the media server included.
    void stop() {
        kill_server();
        vmq_.reset();
    }

    std::vector<std::string> cmd(const std::string& verb, bool backup) const {
        std::string device;
        switch (store_) {
            case Store::Disk: device = "VMQ:DS@disk1"; break;
            case Store::MediaServer: device = "VMQ:vmq1:SHARE:64"; break;
            case Store::Thrift:
            case Store::Rest: device = "VMQ:DS@127.0.0.1+" + port_; break;
        }
        const std::string label = store_ == Store::MediaServer ? "VOL00001" : "DISK-00001";
        const std::string arg = backup ? kName + ":info:none:1:" + label : kName + ":0:0:" + label + ":1:none";
        return {verb, device, arg, "backup", "backup", "localhost"};
    }
    const std::vector<std::string>& opts() const { return store_ == Store::MediaServer ? kShared : kIso; }

    e2e::FeResult backup(const fs::path& input, const std::vector<std::string>& more = {}) const {
        std::vector<std::string> o = opts();
        o.insert(o.end(), more.begin(), more.end());
        return inst_.run(o, cmd("BACKUP", true), input);
    }
    e2e::FeResult restore() const { return inst_.run(opts(), cmd("RESTORE", false)); }
    pid_t start_backup(int* feed, const std::string& tag) const {
        return inst_.start(opts(), cmd("BACKUP", true), feed, tag);
    }

    // The files of the good saveset that the store keeps where this test can see them:
    // the disk saveset's data and info files, the media server's blocks, and the listing
    // side files.
    std::map<std::string, std::string> kept_files() const {
        std::map<std::string, std::string> files = files_of(inst_.home() / "lis", kName + ".");
        if (store_ == Store::Disk)
            for (auto& [n, bytes] : files_of(inst_.home() / "storage/disk1/DISK-/DISK-00001", kName + "."))
                files["store/" + n] = std::move(bytes);
        std::error_code ec;
        if (store_ == Store::MediaServer)
            for (const auto& e : fs::recursive_directory_iterator(inst_.home() / "vmq/savesets" / kName, ec))
                if (e.is_regular_file()) files["medium/" + e.path().lexically_relative(inst_.home()).string()] =
                                             e2e::slurp(e.path());
        return files;
    }
    // Work files a failed backup of the name may leave, the media server's included.
    std::vector<std::string> part_files() const {
        std::vector<std::string> out;
        for (const fs::path& dir : {inst_.home() / "lis", inst_.home() / "storage/disk1/DISK-/DISK-00001"})
            for (auto& [n, bytes] : files_of(dir, ".part-" + kName)) out.push_back(n);
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(inst_.home() / "vmq/work", ec))
            if (e.is_regular_file()) out.push_back(e.path().string());
        return out;
    }

private:
    Store store_;
    Installation& inst_;
    fs::path thrift_dir_;
    std::string port_;
    std::optional<e2e::VmqSim> vmq_;
    std::unique_ptr<PeerProcess> server_;
};

// Feeds the first part of data to a started backup (once taken, the worker is in its
// data loop) and hands the rest over on finish().
struct RunningBackup {
    const StoreUnderTest& store;
    const Installation& inst;
    const std::string& data;
    std::string tag;
    int feed = -1;
    pid_t fe = -1;

    size_t fed = 0;

    // Feeds up to `first` bytes, fewer when the worker has gone.
    void start(size_t first) {
        fe = store.start_backup(&feed, tag);
        ASSERT_GT(fe, 0);
        while (fed < first) {
            const ssize_t n = ::write(feed, data.data() + fed, first - fed);
            if (n <= 0) break;
            fed += static_cast<size_t>(n);
        }
    }
    e2e::FeResult finish() {
        size_t off = fed;
        while (off < data.size()) {
            const ssize_t n = ::write(feed, data.data() + off, data.size() - off);
            if (n <= 0) break;  // the worker has gone
            off += static_cast<size_t>(n);
        }
        ::close(feed);
        return inst.finish(fe, tag);
    }
};

std::vector<Cell> cells() {
    using F = Fault;
    using S = Store;
    using K = Keeps;
    return {
        {"DiskWriteRefused", S::Disk, F::WriteRefused, K::Good},
        {"DiskWorkerKilled", S::Disk, F::WorkerKilled, K::Good},
        {"DiskWorkerTerminated", S::Disk, F::WorkerTerminated, K::Good},
        {"DiskClientCut", S::Disk, F::ClientCut, K::Good},
        {"DiskTwoAtOnce", S::Disk, F::TwoAtOnce, K::Good},
        // The media server keeps the good saveset on its medium until a write of the name
        // closes without a failure; the good listing and segment files stay with it.
        {"MediaServerWriteRefused", S::MediaServer, F::WriteRefused, K::Good},
        {"MediaServerKilled", S::MediaServer, F::ServerKilled, K::Good},
        {"MediaServerWorkerKilled", S::MediaServer, F::WorkerKilled, K::Good},
        {"MediaServerWorkerTerminated", S::MediaServer, F::WorkerTerminated, K::Good},
        {"MediaServerClientCut", S::MediaServer, F::ClientCut, K::Good},
        {"MediaServerTwoAtOnce", S::MediaServer, F::TwoAtOnce, K::Good},
        {"ThriftWriteRefused", S::Thrift, F::WriteRefused, K::Good},
        {"ThriftServerKilled", S::Thrift, F::ServerKilled, K::Good},
        {"ThriftWorkerKilled", S::Thrift, F::WorkerKilled, K::Good},
        {"ThriftWorkerTerminated", S::Thrift, F::WorkerTerminated, K::Good},
        {"ThriftClientCut", S::Thrift, F::ClientCut, K::Good},
        {"ThriftTwoAtOnce", S::Thrift, F::TwoAtOnce, K::Good},
        {"RestWriteRefused", S::Rest, F::WriteRefused, K::Good},
        // The REST test server keeps its store in memory only: once killed, nothing of
        // the name is left to restore.
        {"RestServerKilled", S::Rest, F::ServerKilled, K::GoodOrRefusal},
        {"RestWorkerKilled", S::Rest, F::WorkerKilled, K::Good},
        {"RestWorkerTerminated", S::Rest, F::WorkerTerminated, K::Good},
        {"RestClientCut", S::Rest, F::ClientCut, K::Good},
        {"RestTwoAtOnce", S::Rest, F::TwoAtOnce, K::Good},
        // The server refuses to finish the session after the side files were prepared:
        // the backup asks it at once which saveset it holds.
        {"RestCloseRefused", S::Rest, F::CloseRefused, K::Good},
    };
}

class RestorePromise : public ::testing::TestWithParam<Cell> {};

TEST_P(RestorePromise, GoodSavesetSurvivesTheFailedBackupOrIsRefusedByName) {
    const Cell& cell = GetParam();
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC and mount namespace (root)";
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    StoreUnderTest store(cell.store, inst);

    // A full disk: a small file system holds the good saveset but not the other one.
    struct Unmount {
        fs::path at;
        ~Unmount() {
            if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount;
    if (cell.store == Store::Disk && cell.fault == Fault::WriteRefused) {
        const fs::path dir = inst.home() / "storage/disk1/DISK-/DISK-00001";
        ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=3m,mode=0755"), 0);
        unmount.at = dir;
    }

    e2e::write_random(inst.scratch() / "good", kGoodSize, 0x600D);
    e2e::write_random(inst.scratch() / "other", kOtherSize, 0x0743);
    const std::string good = e2e::slurp(inst.scratch() / "good");
    const std::string other = e2e::slurp(inst.scratch() / "other");

    // The REST server counts its sessions from 1: the good backup, then the backup whose
    // appends it refuses.
    std::vector<std::string> server_faults;
    if (cell.store == Store::Rest && cell.fault == Fault::WriteRefused)
        server_faults = {"--fault",
                         "method=PUT,path=backup/2/append,skip=20,times=-1,kind=status,status=507,body=store is full"};
    if (cell.fault == Fault::CloseRefused)
        server_faults = {"--fault", "method=DELETE,path=backup/2,times=-1,kind=status,status=500,body=finish refused"};
    ASSERT_NO_FATAL_FAILURE(store.start(server_faults));
    auto b = store.backup(inst.scratch() / "good");
    ASSERT_EQ(b.reply, "OK") << tail(b.err);
    const auto kept_before = store.kept_files();
    // What the store must give back afterwards; a second backup of the name at once
    // leaves the first one's saveset, complete.
    const std::string* expected = &good;

    switch (cell.fault) {
        case Fault::WriteRefused: {
            switch (cell.store) {
                case Store::Disk: break;  // the file system is full
                case Store::MediaServer: ASSERT_NO_FATAL_FAILURE(store.start({"--fault", "fail_write_at=20"})); break;
                case Store::Thrift: ASSERT_NO_FATAL_FAILURE(store.start({"--fault", "testHashes:error::1"})); break;
                case Store::Rest: break;  // from the start
            }
            auto r = store.backup(inst.scratch() / "other");
            EXPECT_EQ(r.exit_code, 1) << r.reply;
            EXPECT_TRUE(e2e::starts_with(r.reply, "553 STOR Failed. ")) << r.reply;
            break;
        }
        case Fault::ServerKilled: {
            const std::vector<std::string> die =
                cell.store == Store::MediaServer ? std::vector<std::string>{"--fault", "die_after=30"}
                                                 : std::vector<std::string>{};
            if (!die.empty()) {
                ASSERT_NO_FATAL_FAILURE(store.start(die));
            }
            RunningBackup run{store, inst, other, "server"};
            ASSERT_NO_FATAL_FAILURE(run.start(kFedBeforeFault));
            store.kill_server();
            auto r = run.finish();
            EXPECT_NE(r.reply, "OK");
            EXPECT_EQ(r.exit_code, 1) << r.reply;
            ASSERT_NO_FATAL_FAILURE(store.start());
            break;
        }
        case Fault::WorkerKilled:
        case Fault::WorkerTerminated: {
            RunningBackup run{store, inst, other, "worker"};
            ASSERT_NO_FATAL_FAILURE(run.start(kFedBeforeFault));
            const pid_t worker = e2e::worker_of(run.fe);
            ASSERT_GT(worker, 0);
            ASSERT_EQ(::kill(worker, cell.fault == Fault::WorkerKilled ? SIGKILL : SIGTERM), 0);
            ASSERT_TRUE(e2e::wait_ended(worker));
            ::close(run.feed);
            EXPECT_NE(inst.finish(run.fe, run.tag).reply, "OK");
            break;
        }
        case Fault::ClientCut: {
            // The worker meets the end of its client connection part-way and fails the backup.
            auto r = store.backup(inst.scratch() / "other", {"--reset-after", std::to_string(kFedBeforeFault)});
            EXPECT_EQ(r.exit_code, 1) << r.reply;
            EXPECT_TRUE(e2e::starts_with(r.reply, "553 STOR Failed. ")) << r.reply;
            break;
        }
        case Fault::CloseRefused: {
            auto r = store.backup(inst.scratch() / "other");
            EXPECT_EQ(r.exit_code, 1) << r.reply;
            EXPECT_NE(r.reply.find("on session finish"), std::string::npos) << r.reply;
            EXPECT_TRUE(store.part_files().empty()) << store.part_files().front();
            EXPECT_FALSE(fs::exists(inst.work() / (".part-" + kName + ".commit-prep")));
            break;
        }
        case Fault::TwoAtOnce: {
            RunningBackup run{store, inst, other, "first"};
            ASSERT_NO_FATAL_FAILURE(run.start(kFedBeforeFault));
            // In a worker slot of its own, as the front end gives each transfer.
            auto second = store.backup(inst.scratch() / "good", {"--counter", "1"});
            EXPECT_EQ(second.exit_code, 1);
            EXPECT_NE(second.reply.find("Saveset [" + kName + "] is being written by another backup"),
                      std::string::npos)
                << second.reply;
            auto r = run.finish();
            EXPECT_EQ(r.reply, "OK") << tail(r.err);
            expected = &other;
            break;
        }
    }

    auto r = store.restore();
    if (cell.keeps == Keeps::Good || r.reply == "OK") {
        EXPECT_EQ(r.reply, "OK") << tail(r.err);
        EXPECT_TRUE(r.out == *expected) << r.out.size() << " bytes restored, " << expected->size() << " stored";
    } else {
        EXPECT_EQ(r.exit_code, 1) << r.reply;
        EXPECT_TRUE(e2e::starts_with(r.reply, "553 RETR Failed. ")) << r.reply;
        EXPECT_NE(r.reply.find(kName), std::string::npos) << r.reply;
    }
    // A data store keeps the good saveset's files, listing side files included, as they
    // were; a media server the good saveset's listing and segment files.
    if (expected == &good && (cell.store == Store::MediaServer || r.reply == "OK")) {
        EXPECT_TRUE(store.kept_files() == kept_before);
    }
    // The failed attempt's listing, with the failure in its trailer, under its work name.
    if (cell.store == Store::MediaServer && (cell.fault == Fault::WriteRefused || cell.fault == Fault::ClientCut)) {
        EXPECT_NE(e2e::slurp(inst.home() / "lis" / (".part-" + kName + ".lis")).find(", Error: "), std::string::npos);
    }

    // A killed backup leaves its work files; the next backup of the name clears them.
    const bool killed = cell.fault == Fault::WorkerKilled || cell.fault == Fault::WorkerTerminated;
    if (killed) {
        auto again = store.backup(inst.scratch() / "good");
        EXPECT_EQ(again.reply, "OK") << tail(again.err);
        EXPECT_TRUE(store.part_files().empty()) << store.part_files().front();
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, RestorePromise, ::testing::ValuesIn(cells()),
                         [](const auto& info) { return std::string(info.param.name); });

// The steps that publish a backup, each failing with EIO or with the worker killed at it
// (strace injects the fault into the one call on the step's file): the durable sync of
// the data, the rename of the journal that publishes, and the moves of the data, info
// and side files after it. On the disk store, before the journal stands the good saveset
// stays, file for file; after it the new one stands, completed by the next restore. The
// other stores hold the new saveset before its side files move, and those follow it.
// The deduplication stores and the media server take the saveset in at their close: a
// kill at the sync of the journal prepared before it leaves the good saveset, and a kill
// after it (before the journal of the moves is begun) the new one, which the next restore
// finds in the store (the media server's by reading the saveset through).
enum class Step { DataSync, Journal, Data, Info, Dat, Hdr, Trl, Lis, Prepared, Closed };

struct PublishCell {
    std::string name;
    Store store;
    Step step;
    bool kill;
    bool compressed = false;  // the worker compresses the blocks it writes
    bool spans = false;       // the new saveset goes over two media
};

std::vector<PublishCell> publish_cells() {
    const struct {
        const char* name;
        Step step;
    } steps[] = {{"DataSync", Step::DataSync}, {"Journal", Step::Journal}, {"Data", Step::Data},
                 {"Info", Step::Info},         {"Dat", Step::Dat},         {"Hdr", Step::Hdr},
                 {"Trl", Step::Trl},           {"Lis", Step::Lis},         {"Prepared", Step::Prepared},
                 {"Closed", Step::Closed}};
    std::vector<PublishCell> out;
    for (Store store : {Store::Disk, Store::MediaServer, Store::Rest, Store::Thrift})
        for (const auto& st : steps)
            for (bool kill : {false, true}) {
                // A failed sync is reported, never a kill point of its own.
                if (st.step == Step::DataSync && kill) continue;
                const bool close_steps = st.step == Step::Prepared || st.step == Step::Closed;
                // Only the stores that commit at their close prepare.
                if (close_steps && store == Store::Disk) continue;
                // The other stores have no data files here, and their side files move
                // as the disk store's do: the journal and the last move.
                if (store != Store::Disk && st.step != Step::Journal && st.step != Step::Lis && !close_steps) continue;
                if (store == Store::Thrift && !close_steps) continue;
                const char* s = store == Store::Disk          ? "Disk"
                                : store == Store::MediaServer ? "MediaServer"
                                : store == Store::Rest        ? "Rest"
                                                              : "Thrift";
                out.push_back({std::string(s) + st.name + (kill ? "Kill" : "Eio"), store, st.step, kill});
                // The media server's saveset of compressed blocks is told by its inflated stream.
                if (store == Store::MediaServer && close_steps && kill)
                    out.push_back({std::string(s) + "Compressed" + st.name + "Kill", store, st.step, kill, true});
                // One over two media is told by its part on the medium it ended on.
                if (store == Store::MediaServer && close_steps && kill)
                    out.push_back({std::string(s) + "TwoMedia" + st.name + "Kill", store, st.step, kill, false, true});
            }
    return out;
}

void PrintTo(const PublishCell& c, std::ostream* os) { *os << c.name; }


class PublishSteps : public ::testing::TestWithParam<PublishCell> {};

TEST_P(PublishSteps, EachFailingStepLeavesTheGoodOrTheNewSaveset) {
    const PublishCell& cell = GetParam();
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC and mount namespace (root)";
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace (scripts/install-deps.sh)";
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    StoreUnderTest store(cell.store, inst);
    ASSERT_NO_FATAL_FAILURE(store.start());
    e2e::write_random(inst.scratch() / "good", 70000, 0x600D);
    e2e::write_random(inst.scratch() / "other", 200000, 0x0743);
    const std::string good = e2e::slurp(inst.scratch() / "good");
    const std::string other = e2e::slurp(inst.scratch() / "other");
    if (cell.compressed) lise2e::set_ktpd_ini(inst, "Compresslevel", "1");
    auto b = store.backup(inst.scratch() / "good");
    ASSERT_EQ(b.reply, "OK") << tail(b.err);
    const auto kept_before = store.kept_files();
    if (cell.compressed) {
        // The medium holds the good saveset as a gzip member behind the blocks' room.
        bool gzip = false;
        for (const auto& [n, bytes] : kept_before)
            gzip = gzip || (n.rfind("medium/", 0) == 0 && bytes.size() > 67 && bytes.compare(64, 3, "\x1f\x8b\x08") == 0);
        EXPECT_TRUE(gzip);
    }

    const fs::path dir = inst.home() / "storage/disk1/DISK-/DISK-00001";
    const fs::path lis = inst.home() / "lis";
    const std::string part = ".part-" + kName;
    fs::path target;
    const char* call = "rename,renameat,renameat2";
    // A rename is picked by the work name it moves (strace matches its first path).
    switch (cell.step) {
        case Step::DataSync: target = dir / (part + ".data"), call = "fsync,fdatasync"; break;
        case Step::Journal: target = inst.work() / (part + ".commit-new"); break;
        case Step::Data: target = dir / (part + ".data"); break;
        case Step::Info: target = dir / (part + ".info"); break;
        case Step::Dat: target = lis / (part + ".dat"); break;
        case Step::Hdr: target = lis / (part + ".hdr"); break;
        case Step::Trl: target = lis / (part + ".trl"); break;
        case Step::Lis: target = lis / (part + ".lis"); break;
        case Step::Prepared: target = inst.work() / (part + ".commit-prep"), call = "fsync"; break;
        case Step::Closed: target = inst.work() / (part + ".commit-new"), call = "open,openat"; break;
    }
    const bool committed = cell.store == Store::Disk ? cell.step != Step::DataSync && cell.step != Step::Journal
                                                     : cell.step != Step::Prepared;
    // The worker, run under strace with the fault on the one call on the step's file.
    const fs::path wrapper = e2e::worker_under_strace(inst, target, call, cell.kill);
    // The new saveset's second block fills the first medium; the operator loads the next.
    if (cell.spans) {
        ASSERT_NO_FATAL_FAILURE(store.start({"--fault", "eom_after=2"}));
    }
    const pid_t loads = cell.spans ? e2e::start_mailbox(inst, "VOL00002,LOAD VOL00002,LOADED,CONTINUE") : -1;
    auto r = store.backup(inst.scratch() / "other", {"--worker", wrapper.string()});
    if (loads > 0) e2e::stop_mailbox(loads);
    EXPECT_NE(r.reply, "OK") << e2e::slurp(inst.scratch() / "strace.log");
    const fs::path drive = inst.home() / "vmq/drive";
    if (cell.spans) {
        // A medium that cannot tell (the new saveset's first, which it goes on from; the
        // new one's last when the server kept the earlier saveset on the first): refused
        // by name, and everything stays.
        std::ofstream(drive, std::ios::trunc) << (committed ? "VOL00001" : "VOL00002") << "\n";
        const auto kept = store.kept_files();
        auto refused = store.restore();
        EXPECT_EQ(refused.exit_code, 1) << refused.reply;
        EXPECT_NE(refused.reply.find("Saveset [" + kName + "] is not settled yet"), std::string::npos) << refused.reply;
        EXPECT_NE(refused.reply.find("medium [VOL00002]"), std::string::npos) << refused.reply;
        EXPECT_TRUE(store.kept_files() == kept);
        EXPECT_TRUE(fs::exists(inst.work() / (part + ".commit-prep")));
        // The medium that tells: the new saveset's last, or the one the earlier lies on.
        std::ofstream(drive, std::ios::trunc) << (committed ? "VOL00002" : "VOL00001") << "\n";
    }
    if (committed && !cell.kill) {
        EXPECT_NE(r.reply.find("Saveset [" + kName + "] is stored, but "), std::string::npos) << r.reply;
    }

    // The new saveset is read from its first medium on, then from its second.
    const pid_t reads = cell.spans && committed ? e2e::start_mailbox(inst, "LOAD VOL00001,CONTINUE,LOAD VOL00002,CONTINUE") : -1;
    auto again = store.restore();
    if (reads > 0) e2e::stop_mailbox(reads);
    EXPECT_EQ(again.reply, "OK") << tail(again.err);
    EXPECT_TRUE(again.out == (committed ? other : good))
        << again.out.size() << " bytes restored; the good saveset has " << good.size() << ", the new one "
        << other.size();
    if (!committed) {
        EXPECT_TRUE(store.kept_files() == kept_before);
    }
    // Nothing of the publication is left once the restore has completed it.
    if (committed) {
        EXPECT_TRUE(store.part_files().empty()) << store.part_files().front();
    }
    EXPECT_FALSE(fs::exists(inst.work() / (part + ".commit")));
    EXPECT_FALSE(fs::exists(inst.work() / (part + ".commit-new")));
}

INSTANTIATE_TEST_SUITE_P(Cells, PublishSteps, ::testing::ValuesIn(publish_cells()),
                         [](const auto& info) { return info.param.name; });

// A backup killed once the store's server holds its saveset, before the journal of its
// side files' moves: a restore while the server is down cannot tell which saveset the
// server holds, so it refuses by name and leaves everything as it is; once the server is
// back, the restore returns the new saveset.
void unreachable_at_completion(Store kind) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC and mount namespace (root)";
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace (scripts/install-deps.sh)";
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    StoreUnderTest store(kind, inst);
    ASSERT_NO_FATAL_FAILURE(store.start());
    e2e::write_random(inst.scratch() / "good", 70000, 0x600D);
    e2e::write_random(inst.scratch() / "other", 200000, 0x0743);
    const std::string other = e2e::slurp(inst.scratch() / "other");
    ASSERT_EQ(store.backup(inst.scratch() / "good").reply, "OK");
    const std::string part = ".part-" + kName;
    const fs::path wrapper = e2e::worker_under_strace(inst, inst.work() / (part + ".commit-new"), "open,openat", true);
    EXPECT_NE(store.backup(inst.scratch() / "other", {"--worker", wrapper.string()}).reply, "OK");
    ASSERT_TRUE(fs::exists(inst.work() / (part + ".commit-prep")));

    store.stop();
    const auto kept = store.kept_files();
    auto refused = store.restore();
    EXPECT_EQ(refused.exit_code, 1) << refused.reply;
    // Without its media server the worker cannot log in, and says so before it looks at
    // the name; a media server that fails every read cannot tell which saveset it holds.
    if (kind == Store::MediaServer) {
        EXPECT_TRUE(e2e::starts_with(refused.reply, "553 RETR Failed. ")) << refused.reply;
        EXPECT_TRUE(store.kept_files() == kept);
        ASSERT_NO_FATAL_FAILURE(store.start({"--fault", "fail_cmd=9"}));
        refused = store.restore();
        EXPECT_EQ(refused.exit_code, 1) << refused.reply;
    }
    EXPECT_TRUE(e2e::starts_with(refused.reply, "553 RETR Failed. Saveset [" + kName + "] is not settled yet"))
        << refused.reply;
    EXPECT_TRUE(refused.out.empty()) << refused.out.size();
    EXPECT_TRUE(store.kept_files() == kept);
    EXPECT_TRUE(fs::exists(inst.work() / (part + ".commit-prep")));

    ASSERT_NO_FATAL_FAILURE(store.start());
    auto r = store.restore();
    EXPECT_EQ(r.reply, "OK") << tail(r.err);
    EXPECT_TRUE(r.out == other) << r.out.size() << " bytes restored, the new saveset has " << other.size();
    EXPECT_TRUE(store.part_files().empty()) << store.part_files().front();
    EXPECT_FALSE(fs::exists(inst.work() / (part + ".commit-prep")));
}

TEST(RestorePromiseAtTheClose, StoreUnreachableAtCompletionRefusesByNameThenRestoresTheNewSaveset) {
    unreachable_at_completion(Store::Thrift);
}

TEST(RestorePromiseAtTheClose, MediaServerUnreachableAtCompletionRefusesByNameThenRestoresTheNewSaveset) {
    unreachable_at_completion(Store::MediaServer);
}

}  // namespace
