// Many transfers at once on one device, as a front end runs them: one `frontend_sim
// serve` (one server record, one password daemon for the whole run) and sixteen `run
// --attach` at a time, each the BACKUP of a name of its own and then its RESTORE, on every
// kind of store. Every transfer must succeed, every restore must give back exactly what
// its backup took, and nothing may appear outside the installation and the stores.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vederivi_e2e_util.hpp"
#include "vederivi_sim.hpp"
#include "worker_e2e_support.hpp"

// Loads one installation with concurrent worker runs and checks both the data and what the runs
// leave behind. The parameterised fixture prepares a store first, then the front end, because the
// attached runs join a front end that is already serving; threads then only launch processes and
// wait, and the main thread judges the collected results after joining them. A separate test kills
// a media server and a front end with SIGKILL and starts successors on the same installation. The
// child processes get their environment from environ.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Besides the number of threads, this sets the stream count written into kelva.ini for the media
// server, so the two grow together.
constexpr int kTransfers = 16;

// The stream of each transfer: 512 KiB, or KX_LOAD_KIB KiB.
size_t transfer_bytes() {
    // Unset, non-numeric, zero and negative values fall back to 512, since strtol gives 0 for text
    // without digits. The shift turns KiB into bytes: 512 becomes 524288, and KX_LOAD_KIB=2048
    // gives 2097152.
    const char* env = std::getenv("KX_LOAD_KIB");
    const long kib = env != nullptr ? std::strtol(env, nullptr, 10) : 0;
    return static_cast<size_t>(kib > 0 ? kib : 512) << 10;
}

// Selects the branch of start_store. The pairs reach the same sort of peer in two ways: Thrift by
// address or through a device file, REST with the curl or the async http_type, the appliance with
// a high-only or a low-only store.
enum class Kind { Disk, MediaServer, ThriftName, ThriftDevice, RestCurl, RestAsync, VederiviHigh, VederiviLow };

// The name becomes the suffix of the test's name and appears in the LOAD line, so it must be
// unique and hold only letters, digits and underscores.
struct Row {
    const char* name;
    Kind kind;
};

// Started without fork: the appliance simulator's threads run in this process.
pid_t spawn(const std::vector<std::string>& args, const fs::path& in, const fs::path& out, const fs::path& err) {
    std::vector<char*> argv;
    // posix_spawn wants writable char pointers, so argv points into this copy. The copy must not
    // be resized once the pointers are taken, and it has to live until the call returns.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a path to the program. Failure to start
    // is reported as -1, which callers must not pass to waitpid or kill, where it means any child
    // or every process.
    if (::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Blocks until the child ends and reaps it. An exit gives its own status, a signal gives 128 plus
// its number as in a shell, so SIGKILL (9) gives 137. A pid that is not an unreaped child of this
// process gives -1.
int wait_code(pid_t pid) {
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Lists one level only, without descending. A directory that can't be opened gives an empty set
// instead of an exception, because the error goes into ec.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
    return out;
}

long peak_kib(const std::string& err) {
    // The last report in the text counts, hence rfind. The 13 is the length of "peak memory: ", so
    // strtol starts at the number: "peak memory: 20480 KiB" gives 20480. Without a report the
    // result is -1.
    const auto at = err.rfind("peak memory: ");
    return at == std::string::npos ? -1 : std::strtol(err.c_str() + at + 13, nullptr, 10);
}

// Signal 0 only probes for existence. The pid > 0 test comes first because 0 would address the
// whole process group and -1 every process that may be signalled. A zombie still counts as running
// until its parent reaps it.
bool process_runs(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Both results of one transfer, filled by its thread and read only after the join.
struct Outcome {
    e2e::FeResult backup, restore;
};

// Holds what the transfers share: installation, peers, working directory string, label and front
// end. SetUp gives the test an empty temporary directory and records what exists, start_store sets
// workdir_ and label_, and start_front_end sets serve_ and passd_. From then on transfer and
// attach only read these members, which is why they are const and can run from many threads
// without a lock.
class ConcurrentLoad : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        // The namespaces come first, since the tmpfs mounted below must be visible to this test's
        // processes alone. Without them the test is skipped, not failed.
        if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs private IPC and mount namespaces";
        // A temporary directory of this test alone: whatever appears there afterwards came
        // from its run.
        tmp_ = fs::temp_directory_path();
        // A checkout below the temporary directory stays in sight: its top directory is
        // bound back into the new one.
        const fs::path tree = fs::path(FRONTEND_SIM).lexically_relative(tmp_);
        if (!tree.empty() && *tree.begin() != "..") tree_ = *tree.begin();
        // Opened before the mount, because afterwards the path leads to the new tmpfs. The
        // descriptor still refers to the covered directory, so /proc/self/fd can reach the
        // checkout beneath it.
        const int below = ::open(tmp_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(below, 0) << std::strerror(errno);
        ASSERT_EQ(::mount("tmpfs", tmp_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777"), 0) << std::strerror(errno);
        if (!tree_.empty()) {
            const std::string from = "/proc/self/fd/" + std::to_string(below) + "/" + tree_;
            fs::create_directory(tmp_ / tree_);
            // Without this bind the test programs and whatever else lies in the checkout would
            // vanish behind the tmpfs. MS_REC brings along mounts below it.
            ASSERT_EQ(::mount(from.c_str(), (tmp_ / tree_).c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0)
                << std::strerror(errno);
        }
        ::close(below);
        // Created only after the mount, so that its scratch directory lands in the new temporary
        // directory, where the closing check expects it.
        inst_ = std::make_unique<e2e::Installation>();
        e2e::quiet_logs(*inst_);
        // Both snapshots are taken before a peer or front end starts, so anything those add counts
        // as new.
        root_before_ = names_in("/");
        home_before_ = names_in(inst_->home());
        cwd_ = inst_->scratch() / "cwd";
        data_ = inst_->scratch() / "data";
        fs::create_directories(cwd_);
        fs::create_directories(data_);
        // The children inherit this empty directory, so a file written to a relative path shows up
        // in cwd_ at the end.
        ASSERT_EQ(::chdir(cwd_.c_str()), 0);
    }
    void TearDown() override {
        // GoogleTest runs TearDown after a failed or skipped SetUp too, so serve_ may still be -1.
        // It is also -1 once the test body has stopped the front end itself.
        if (serve_ > 0) {
            ::kill(serve_, SIGTERM);
            wait_code(serve_);
        }
        // The working directory belongs to the whole process; later tests in it should not start
        // inside this test's scratch tree.
        if (::chdir("/") != 0) ADD_FAILURE() << "chdir";
    }

    // The peers of the row's store and the working directory and label of its transfers.
    void start_store(Kind kind) {
        const fs::path home = inst_->home();
        // Replaces the whole dd1.ini, the file behind the device name "dd1" in workdir_. The
        // caller gives the complete text.
        const auto device_file = [&](const std::string& text) {
            std::ofstream(home / "ini/ktpd_conf/dd1.ini", std::ios::trunc) << text;
        };
        fs::create_directories(home / "storage/dd");
        const std::string store = "storage_location=" + (home / "storage/dd").string() + "\nsize=10GB\n";
        label_ = "DISK-00001";
        // Each branch leaves workdir_ ready for the command line. An ASSERT in here only returns
        // from this method, so the test wraps the call in ASSERT_NO_FATAL_FAILURE to stop as well.
        switch (kind) {
            case Kind::Disk:
                fs::create_directories(home / "storage/disk1/DISK-/DISK-00001");
                workdir_ = "VMQ:DS@disk1";
                break;
            case Kind::MediaServer: {
                // Pipes for every transfer at once.
                std::string k = e2e::slurp(home / "kelva.ini");
                // The file must hold this exact text: without a match find gives npos and replace
                // throws std::out_of_range. The line is rewritten from 8 to 16 before the media
                // server is constructed, so that it starts with the new value.
                const std::string key = "Maximal_Number_Of_Parallel_Streams=8";
                k.replace(k.find(key), key.size(), "Maximal_Number_Of_Parallel_Streams=" + std::to_string(kTransfers));
                std::ofstream(home / "kelva.ini", std::ios::trunc) << k;
                vmq_.emplace(*inst_);
                ASSERT_TRUE(vmq_->ready()) << e2e::slurp(inst_->scratch() / "vmq_sim.log");
                workdir_ = "VMQ:vmq1:SHARE:64";
                label_ = "VOL00001";
                break;
            }
            case Kind::ThriftName:
            case Kind::ThriftDevice: {
                fs::create_directories(inst_->scratch() / "thrift_store");
                server_ = std::make_unique<e2e::PeerProcess>(
                    std::vector<std::string>{DEDUP_SERVER, "--dir", (inst_->scratch() / "thrift_store").string()});
                // The port is known only from the running server, so the server starts before the
                // working directory or device file can be put together. An empty string stops the
                // test here.
                const std::string port = server_->read_port();
                ASSERT_FALSE(port.empty());
                if (kind == Kind::ThriftName) {
                    workdir_ = "VMQ:DS@127.0.0.1+" + port;
                } else {
                    device_file("[DISK_STORE]\nhostname=127.0.0.1\nbackend=dedup\nport=" + port + "\n" + store);
                    workdir_ = "VMQ:DS@dd1";
                }
                break;
            }
            case Kind::RestCurl:
            case Kind::RestAsync: {
                server_ = std::make_unique<e2e::PeerProcess>(std::vector<std::string>{DEDUP_REST_SERVER});
                const std::string port = server_->read_port();
                ASSERT_FALSE(port.empty());
                // Both REST rows use the same backend and server, and differ only in http_type.
                device_file("[DISK_STORE]\nhostname=127.0.0.1\nbackend=dedup2\nport=" + port + "\n" + store +
                            "[DEDUP]\nhttp_type=" + (kind == Kind::RestCurl ? "curl" : "async") + "\n");
                workdir_ = "VMQ:DS@dd1";
                break;
            }
            case Kind::VederiviHigh:
            case Kind::VederiviLow: {
                sim_ = std::make_unique<vederivi_sim::Simulator>(true);
                vederivi_sim::MemberConfig m;
                m.address = "127.0.0.1";
                m.keep_received = false;
                // The member is added before the start, and its two ports are read after it.
                // Member 0 is the one just added.
                ASSERT_EQ(sim_->add_member(m), 0);
                std::string error;
                ASSERT_TRUE(sim_->start(&error)) << error;
                vie2e::Appliance a;
                a.command_port = sim_->port(0, vederivi_sim::Port::Command);
                a.data_port = sim_->port(0, vederivi_sim::Port::Data);
                const bool high = kind == Kind::VederiviHigh;
                const std::string name = high ? "vi_high_only" : "vi_low_only";
                vie2e::CommandSession s(a, inst_->scratch() / "admin.log");
                ASSERT_EQ(s.open_result(), 0) << e2e::slurp(inst_->scratch() / "admin.log");
                // The store must exist on the appliance before the transfers, and the device file
                // written next names it. Only the bandwidth mode and the matching store name
                // differ between the two appliance rows.
                ASSERT_EQ(s.create_store(name, high ? OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY : OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY),
                          0);
                vie2e::write_vi_device(*inst_, "vi1", name, a);
                workdir_ = "VMQ:DS@vi1";
                break;
            }
        }
    }

    void start_front_end() {
        const fs::path ready = inst_->scratch() / "serve.ready";
        serve_ = spawn({FRONTEND_SIM, "serve", "--home", inst_->home().string(), "--passd", PASSD_SIM, "--ready",
                        ready.string()},
                       "/dev/null", inst_->scratch() / "serve.out", inst_->scratch() / "serve.err");
        ASSERT_GT(serve_, 0);
        // Waits up to 1000 times 10 ms, ten seconds, for the ready file. Attaching earlier could
        // find no front end to join; on a timeout the assertion prints the server's error output.
        for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(ready)) << e2e::slurp(inst_->scratch() / "serve.err");
        // If the file is missing, the read fails and passd_ stays -1, which process_runs reports
        // as not running. Checking that the daemon runs now gives the later check that it has
        // ended its meaning.
        std::ifstream(inst_->home() / "run/passd_sim.pid") >> passd_;
        ASSERT_TRUE(process_runs(passd_));
    }

    // Runs one command in its own front-end process and waits for it. Several threads call this at
    // once, so the tag must be unique: it names the output files, and a shared name would let runs
    // truncate each other's output.
    e2e::FeResult attach(const std::vector<std::string>& cmd, const fs::path& input, const std::string& compare,
                         const std::string& tag) const {
        std::vector<std::string> args = {FRONTEND_SIM, "run",  "--attach", "--home", inst_->home().string(),
                                         "--worker",   KTPD_HTTP, "--passd", PASSD_SIM};
        // Front-end options have to stand before the "--"; what follows it is the worker's
        // command. A backup passes an empty string and gets no comparison.
        if (!compare.empty()) args.insert(args.end(), {"--compare", compare});
        args.push_back("--");
        args.insert(args.end(), cmd.begin(), cmd.end());
        const fs::path out = inst_->scratch() / (tag + ".out"), err = inst_->scratch() / (tag + ".err");
        const pid_t pid = spawn(args, input, out, err);
        const int code = pid > 0 ? wait_code(pid) : -1;
        return e2e::parse(code, e2e::slurp(out), e2e::slurp(err));
    }

    // Transfer 3 uses the name LOAD3, reads data_/LOAD3, and writes b3.* and r3.* files. The
    // restore starts only when the backup's process has ended, and it runs even after a failed
    // backup; the test checks both afterwards.
    Outcome transfer(int i) const {
        const std::string name = "LOAD" + std::to_string(i);
        const fs::path input = data_ / name;
        Outcome o;
        o.backup = attach({"BACKUP", workdir_, name + ":info:none:1:" + label_, "backup", "backup", "localhost"}, input,
                          "", "b" + std::to_string(i));
        o.restore = attach({"RESTORE", workdir_, name + ":0:0:" + label_ + ":1:none", "backup", "backup", "localhost"},
                           "/dev/null", input.string(), "r" + std::to_string(i));
        return o;
    }

    // Members are destroyed in reverse order, so the simulators and servers declared below go
    // before the installation whose files they use.
    std::unique_ptr<e2e::Installation> inst_;
    fs::path tmp_;
    std::string tree_;  // the checkout's top directory, when it lies below tmp_
    std::set<std::string> root_before_, home_before_;
    fs::path cwd_, data_;
    std::string workdir_, label_;
    std::optional<e2e::VmqSim> vmq_;
    std::unique_ptr<e2e::PeerProcess> server_;
    std::unique_ptr<vederivi_sim::Simulator> sim_;
    pid_t serve_ = -1;
    pid_t passd_ = -1;
};

TEST_P(ConcurrentLoad, SixteenBackupsAndRestoresAtOnceOnOneDevice) {
    ASSERT_NO_FATAL_FAILURE(start_store(GetParam().kind));
    const size_t bytes = transfer_bytes();
    for (int i = 0; i < kTransfers; ++i)
        e2e::write_random(data_ / ("LOAD" + std::to_string(i)), bytes + static_cast<size_t>(i) * 4099, 77 + i);
    ASSERT_NO_FATAL_FAILURE(start_front_end());

    // Sized in advance, so that each thread writes only its own element and the vector never
    // reallocates. No lock is needed, as the elements are read after the joins.
    std::vector<Outcome> outcomes(kTransfers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kTransfers; ++i) threads.emplace_back([&, i] { outcomes[static_cast<size_t>(i)] = transfer(i); });
    for (auto& t : threads) t.join();

    long peak = 0;
    for (int i = 0; i < kTransfers; ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i));
        const Outcome& o = outcomes[static_cast<size_t>(i)];
        EXPECT_EQ(o.backup.exit_code, 0) << e2e::tail(o.backup.err);
        EXPECT_EQ(o.backup.reply, "OK") << e2e::tail(o.backup.err);
        EXPECT_EQ(o.restore.exit_code, 0) << e2e::tail(o.restore.err);
        EXPECT_EQ(o.restore.reply, "OK") << e2e::tail(o.restore.err);
        EXPECT_NE(o.restore.err.find("compare: same"), std::string::npos) << e2e::tail(o.restore.err);
        // A run without a memory report contributes -1 and can't lower the maximum. The check
        // after the loop therefore fails only if no run reported a positive figure.
        peak = std::max({peak, peak_kib(o.backup.err), peak_kib(o.restore.err)});
    }
    std::printf("[   LOAD   ] %s: %d x BACKUP+RESTORE of %zu KiB at once, peak worker memory %ld KiB\n",
                GetParam().name, kTransfers, bytes >> 10, peak);
    EXPECT_GT(peak, 0);

    // The front end ends what it started: its password daemon, its record.
    ::kill(serve_, SIGTERM);
    EXPECT_EQ(wait_code(serve_), 0);
    // The front end has been reaped and its pid may be reused, so TearDown must not signal it
    // again.
    serve_ = -1;
    // The daemon is not this process's own child, so waitpid can't be used; its pid is polled for
    // up to five seconds.
    for (int i = 0; i < 500 && process_runs(passd_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(process_runs(passd_));

    // Nothing outside the installation: not below "/", not in the working directory, not
    // in the temporary directory beside the test's own, and no new entry at the
    // installation's top.
    EXPECT_EQ(names_in("/"), root_before_);
    EXPECT_FALSE(fs::exists("/DISK-"));
    EXPECT_TRUE(names_in(cwd_).empty());
    // The scratch directory is the one entry the test itself puts here, besides the mount point of
    // a checkout bound back in by SetUp.
    std::set<std::string> in_tmp{inst_->scratch().filename().string()};
    if (!tree_.empty()) in_tmp.insert(tree_);
    EXPECT_EQ(names_in(tmp_), in_tmp);
    // Only top-level names are compared, so files added in existing subdirectories such as storage
    // or run don't count.
    EXPECT_EQ(names_in(inst_->home()), home_before_);
}

// Polls for up to ten seconds. The final check also catches a file that appears during the last
// sleep.
bool wait_for_file(const fs::path& p) {
    for (int i = 0; i < 1000 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(p);
}

// A media server or a front end killed outright leaves its segments behind; the next one
// started on the installation takes them over, and a killed front end's password daemon
// ends with it.
TEST(PeersAfterACrash, MediaServerAndFrontEndStartAgainAfterSigkill) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs private IPC and mount namespaces";
    e2e::Installation inst;
    const fs::path s = inst.scratch();
    // The ready file's name is passed in because a killed server can leave its own behind. Waiting
    // for the same name again could succeed before the successor is up.
    const auto vmq = [&](const std::string& ready) {
        return spawn({VMQ_SIM, "serve", "--home", inst.home().string(), "--device", "vmq1", "--label", "VOL00001",
                      "--ready", (s / ready).string()},
                     "/dev/null", s / (ready + ".out"), s / (ready + ".err"));
    };
    const pid_t first = vmq("vmq1.ready");
    ASSERT_TRUE(wait_for_file(s / "vmq1.ready")) << e2e::slurp(s / "vmq1.ready.err");
    ::kill(first, SIGKILL);
    // SIGKILL can't be caught, so the server gets no chance to clean up. Reaping it here ensures
    // it is gone before the second one starts.
    wait_code(first);
    const pid_t second = vmq("vmq2.ready");
    EXPECT_TRUE(wait_for_file(s / "vmq2.ready")) << e2e::slurp(s / "vmq2.ready.err");
    ::kill(second, SIGTERM);
    EXPECT_EQ(wait_code(second), 0) << e2e::slurp(s / "vmq2.ready.err");

    const auto serve = [&](const std::string& ready) {
        return spawn({FRONTEND_SIM, "serve", "--home", inst.home().string(), "--passd", PASSD_SIM, "--dns-auth", "0",
                      "--ready", (s / ready).string()},
                     "/dev/null", s / (ready + ".out"), s / (ready + ".err"));
    };
    const pid_t fe1 = serve("fe1.ready");
    ASSERT_TRUE(wait_for_file(s / "fe1.ready")) << e2e::slurp(s / "fe1.ready.err");
    pid_t passd = -1;
    // Read before the kill, while the file still belongs to the first front end; the second one
    // starts a daemon of its own.
    std::ifstream(inst.home() / "run/passd_sim.pid") >> passd;
    ::kill(fe1, SIGKILL);
    wait_code(fe1);
    // The old daemon has up to five seconds to notice the loss, and the second front end starts
    // only after this check.
    for (int i = 0; i < 500 && process_runs(passd); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(process_runs(passd));
    const pid_t fe2 = serve("fe2.ready");
    ASSERT_TRUE(wait_for_file(s / "fe2.ready")) << e2e::slurp(s / "fe2.ready.err");
    fs::create_directories(inst.home() / "storage/disk1/DISK-/DISK-00001");
    e2e::write_random(s / "in", 200000, 5);
    // A successful backup attached to the second front end shows that it serves runs, not merely
    // that it wrote its ready file. Standard output is not examined, so parse gets an empty string
    // for it.
    const pid_t run = spawn({FRONTEND_SIM, "run", "--attach", "--home", inst.home().string(), "--worker", KTPD_HTTP,
                             "--", "BACKUP", "VMQ:DS@disk1", "AFTER:info:none:1:DISK-00001", "backup", "backup",
                             "localhost"},
                            s / "in", s / "run.out", s / "run.err");
    const int code = wait_code(run);
    const e2e::FeResult r = e2e::parse(code, "", e2e::slurp(s / "run.err"));
    EXPECT_EQ(r.reply, "OK") << e2e::tail(r.err);
    ::kill(fe2, SIGTERM);
    EXPECT_EQ(wait_code(fe2), 0);
}

const Row kRows[] = {
    {"Disk", Kind::Disk},
    {"MediaServer", Kind::MediaServer},
    {"ThriftName", Kind::ThriftName},
    {"ThriftDevice", Kind::ThriftDevice},
    {"RestCurl", Kind::RestCurl},
    {"RestAsync", Kind::RestAsync},
    {"VederiviHigh", Kind::VederiviHigh},
    {"VederiviLow", Kind::VederiviLow},
};

// The lambda makes names such as
// Stores/ConcurrentLoad.SixteenBackupsAndRestoresAtOnceOnOneDevice/Disk, so one store can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Stores, ConcurrentLoad, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
