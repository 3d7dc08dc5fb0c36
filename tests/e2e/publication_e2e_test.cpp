// How a disk-store backup publishes its saveset: every file it wrote, and the
// directories that hold them, reach the disk before the rename that publishes it; and
// backups leave no lock or work file behind, however many run and some are killed.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::vector<std::string> cmd(const std::string& verb, const std::string& name) {
    const std::string arg = verb == "BACKUP" ? name + ":info:none:1:DISK-00001" : name + ":0:0:DISK-00001:1:none";
    return {verb, "VMQ:DS@disk1", arg, "backup", "backup", "localhost"};
}

fs::path store_dir(const Installation& inst) { return inst.home() / "storage/disk1/DISK-/DISK-00001"; }

// The lines of an strace log that are calls of one of the names, in order.
std::vector<std::string> calls(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        // "<pid> <call>(...", the pid padded with blanks when several processes run.
        const size_t at = line.find_first_not_of(' ', line.find(' '));
        if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
}

// Index of the first line that starts with the call and holds the text; -1 when none.
long first(const std::vector<std::string>& lines, const std::string& call, const std::string& text, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind(call + "(", 0) == 0 && lines[i].find(text) != std::string::npos) return static_cast<long>(i);
    return -1;
}

TEST(Publication, DataInfoAndSideFilesAndTheirDirectoriesAreSyncedBeforeThePublishingRename) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC and mount namespace (root)";
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace (scripts/install-deps.sh)";
    Installation inst;
    e2e::quiet_logs(inst);
    fs::create_directories(store_dir(inst));
    e2e::write_random(inst.scratch() / "in", 150000, 0x5111C);
    const fs::path wrapper = inst.scratch() / "ktpd_under_strace";
    const fs::path trace = inst.scratch() / "strace.log";
    // -y names each descriptor's file.
    std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/bin/strace -f -qq -y -o '" << trace.string()
                           << "' -e trace=fsync,fdatasync,rename '" << KTPD_HTTP << "' \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    std::vector<std::string> opts = kIso;
    opts.insert(opts.end(), {"--worker", wrapper.string()});
    const e2e::FeResult b = inst.run(opts, cmd("BACKUP", "SY1"), inst.scratch() / "in");
    ASSERT_EQ(b.reply, "OK") << tail(b.err);
    const std::vector<std::string> lines = calls(e2e::slurp(trace));

    const std::string store = store_dir(inst).string(), lis = (inst.home() / "lis").string();
    const std::string work = inst.work().string();
    const long publish = first(lines, "rename", work + "/.part-SY1.commit-new\"");
    ASSERT_GE(publish, 0) << e2e::slurp(trace);
    for (const std::string& file :
         {store + "/.part-SY1.data", store + "/.part-SY1.info", lis + "/.part-SY1.dat", lis + "/.part-SY1.hdr",
          lis + "/.part-SY1.trl", lis + "/.part-SY1.lis", work + "/.part-SY1.commit-new", store, lis}) {
        const long synced = first(lines, "fsync", "<" + file + ">");
        EXPECT_GE(synced, 0) << file << " never synced";
        EXPECT_LT(synced, publish) << file << " synced after the rename that publishes";
    }
    // The journal's directory holds it before anything moves; the moves reach the disk
    // before the backup answers.
    const long journal_dir = first(lines, "fsync", "<" + work + ">", static_cast<size_t>(publish));
    const long data_move = first(lines, "rename", store + "/.part-SY1.data\"");
    const long lis_move = first(lines, "rename", lis + "/.part-SY1.lis\"");
    ASSERT_GE(journal_dir, 0);
    EXPECT_LT(journal_dir, data_move);
    EXPECT_LT(data_move, lis_move);
    for (const std::string& dir : {store, lis})
        EXPECT_GT(first(lines, "fsync", "<" + dir + ">", static_cast<size_t>(lis_move)), lis_move) << dir;

    const e2e::FeResult r = inst.run(kIso, cmd("RESTORE", "SY1"));
    EXPECT_EQ(r.reply, "OK") << tail(r.err);
    EXPECT_TRUE(r.out == e2e::slurp(inst.scratch() / "in"));
}

// Lock and work files under a directory's names (not below it).
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(".lock-", 0) == 0 || n.rfind(".part-", 0) == 0) out.push_back(dir.string() + "/" + n);
    }
    return out;
}

TEST(Publication, HundredBackupsOfDistinctNamesSomeKilledLeaveNoLockOrWorkFile) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC and mount namespace (root)";
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    e2e::quiet_logs(inst);
    fs::create_directories(store_dir(inst));
    e2e::write_random(inst.scratch() / "in", 3000, 0x100);
    const std::string data = e2e::slurp(inst.scratch() / "in");
    // Five at a time, as a front end runs them; one in ten is killed once its work files
    // stand, while it waits for more of its stream.
    constexpr int kAtOnce = 5;
    for (int batch = 0; batch < 100; batch += kAtOnce) {
        struct Run {
            std::string name;
            int feed = -1;
            pid_t fe = -1;
            bool kill = false;
        };
        std::vector<Run> runs;
        for (int i = batch; i < batch + kAtOnce; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "HB%03d", i);
            Run r{name};
            r.kill = i % 10 == 4;
            r.fe = inst.start(kIso, cmd("BACKUP", name), &r.feed, name);
            ASSERT_GT(r.fe, 0);
            ASSERT_EQ(::write(r.feed, data.data(), data.size()), static_cast<ssize_t>(data.size()));
            if (!r.kill) ::close(r.feed);
            runs.push_back(r);
        }
        for (Run& r : runs) {
            if (r.kill) {
                const fs::path work_file = store_dir(inst) / (".part-" + r.name + ".data");
                for (int t = 0; t < 1000 && !fs::exists(work_file); ++t)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_TRUE(fs::exists(work_file)) << r.name;
                const pid_t worker = e2e::worker_of(r.fe);
                ASSERT_GT(worker, 0);
                ASSERT_EQ(::kill(worker, SIGKILL), 0);
                ASSERT_TRUE(e2e::wait_ended(worker));
                ::close(r.feed);
            }
            const e2e::FeResult res = inst.finish(r.fe, r.name);
            if (r.kill)
                EXPECT_NE(res.reply, "OK") << r.name;
            else
                EXPECT_EQ(res.reply, "OK") << r.name << tail(res.err);
        }
    }
    for (const fs::path& dir : {inst.work(), inst.home() / "lis", store_dir(inst)}) {
        const auto left = leftovers(dir);
        EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left.front();
    }
    const e2e::FeResult good = inst.run(kIso, cmd("RESTORE", "HB099"));
    EXPECT_EQ(good.reply, "OK") << tail(good.err);
    EXPECT_TRUE(good.out == data);
    const e2e::FeResult gone = inst.run(kIso, cmd("RESTORE", "HB094"));
    EXPECT_EQ(gone.exit_code, 1) << gone.reply;
    // A saveset that never took its name is missing, in the system's words (the log names it).
    EXPECT_EQ(gone.reply, "553 RETR Failed. No such file or directory");
    EXPECT_TRUE(gone.out.empty());
}

}  // namespace
