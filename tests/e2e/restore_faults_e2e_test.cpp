// Restores under faults: whatever happened to a saveset or its backup, a RESTORE either
// gives back exactly the bytes of a completed backup or fails with a reason.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using e2e::tail;
using e2e::VmqSim;

namespace {

const std::vector<std::string> kVmqOpts = {"--dns-auth", "0"};

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size())) text.replace(p, from.size(), to);
}

// Sets the worker's compression level and keeps the logs short.
void configure(const Installation& inst, const std::string& compress_level) {
    fs::create_directories(inst.home() / "storage/disk1/DISK-/DISK-00001");
    const fs::path ini = inst.home() / "ktpd.ini";
    std::string text = e2e::slurp(ini);
    replace_all(text, "Compresslevel=0", "Compresslevel=" + compress_level);
    replace_all(text, "Log_Levels=012345", "Log_Levels=012");
    std::ofstream(ini, std::ios::trunc) << text;
    const fs::path kelva = inst.home() / "kelva.ini";
    std::string k = e2e::slurp(kelva);
    replace_all(k, "Log_Levels=012345", "Log_Levels=012");
    std::ofstream(kelva, std::ios::trunc) << k;
}


// The device with the transfer's block size in KiB (the medium's, as the simulator has it).
std::vector<std::string> vmq_cmd(const std::string& verb, const std::string& arg, int kib = 64) {
    return {verb, "VMQ:vmq1:SHARE:" + std::to_string(kib), arg, "backup", "backup", "localhost"};
}

// Half random, half repeated text: the compressor fills blocks at both rates.
std::string mixed_data(const Installation& inst, size_t size, uint64_t seed) {
    const auto p = inst.scratch() / "random";
    e2e::write_random(p, size / 2, seed);
    std::string data = e2e::slurp(p);
    while (data.size() < size) data += "the same line over and over again\n";
    data.resize(size);
    return data;
}

}  // namespace

// The compressed block buffer holds one block of the medium: every block size must
// round-trip without a read past it, 1 KiB included, where one call of the compressor
// completes many blocks at once.
TEST(RestoreFaultsE2e, CompressedBackupToVmqSimRestoresAtEveryBlockSize) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    for (int kib : {1, 4, 16, 32, 64}) {
        SCOPED_TRACE(kib);
        Installation inst;
        configure(inst, "6");
        VmqSim sim(inst, {"--block-size", std::to_string(kib * 1024)});
        ASSERT_TRUE(sim.ready());
        const std::string data = mixed_data(inst, 300000, 0xC0DE + static_cast<uint64_t>(kib));
        const auto data_path = inst.scratch() / "data";
        std::ofstream(data_path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        auto b = inst.run(kVmqOpts, vmq_cmd("BACKUP", "CB1:info:none:1:VOL00001", kib), data_path);
        auto r = inst.run(kVmqOpts, vmq_cmd("RESTORE", "CB1:0:0:VOL00001:1:none", kib));
        ASSERT_EQ(b.exit_code, 0) << tail(b.err);
        ASSERT_EQ(b.reply, "OK");
        ASSERT_EQ(r.exit_code, 0) << tail(r.err);
        EXPECT_EQ(r.reply, "OK");
        EXPECT_EQ(r.out.size(), data.size());
        EXPECT_TRUE(r.out == data);
    }
}

namespace {

const std::vector<std::string> kIso = {"--isolate", "--dns-auth", "0"};

std::vector<std::string> disk_cmd(const std::string& verb, const std::string& arg) {
    return {verb, "VMQ:DS@disk1", arg, "backup", "backup", "localhost"};
}

void write_data(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Starts a backup of FT1 and feeds it the first MiB of data: once that is taken, the
// worker has opened the saveset and is in its data loop.
pid_t start_backup(const Installation& inst, const std::string& data, int* feed, const std::string& tag) {
    const pid_t fe = inst.start(kIso, disk_cmd("BACKUP", "FT1:info:none:1:DISK-00001"), feed, tag);
    if (fe > 0) {
        EXPECT_EQ(::write(*feed, data.data(), 1u << 20), 1 << 20);
    }
    return fe;
}

}  // namespace

// A killed or refused backup never replaces the saveset of the same name, and a damaged
// saveset is never restored with OK.
TEST(RestoreFaultsE2e, DiskStoreKeepsGoodSavesetsAndRefusesDamagedOnes) {
    ::signal(SIGPIPE, SIG_IGN);
    for (const char* level : {"0", "1"}) {
        SCOPED_TRACE(level);
        Installation inst;
        configure(inst, level);
        const std::string good = mixed_data(inst, 3u << 20, 0xF00D);
        const std::string other = mixed_data(inst, 3u << 20, 0xBAD);
        write_data(inst.scratch() / "good", good);
        write_data(inst.scratch() / "other", other);
        auto b = inst.run(kIso, disk_cmd("BACKUP", "FT1:info:none:1:DISK-00001"), inst.scratch() / "good");
        ASSERT_EQ(b.reply, "OK") << tail(b.err);
        auto restore = [&]() { return inst.run(kIso, disk_cmd("RESTORE", "FT1:0:0:DISK-00001:1:none")); };
        auto expect_exact = [&](const std::string& data) {
            auto r = restore();
            EXPECT_EQ(r.reply, "OK") << tail(r.err);
            EXPECT_TRUE(r.out == data) << r.out.size();
        };
        expect_exact(good);

        for (int sig : {SIGKILL, SIGTERM}) {
            SCOPED_TRACE(sig);
            int feed = -1;
            const pid_t fe = start_backup(inst, other, &feed, "kill");
            ASSERT_GT(fe, 0);
            const pid_t worker = e2e::worker_of(fe);
            ASSERT_EQ(::kill(worker, sig), 0);
            ASSERT_TRUE(e2e::wait_ended(worker));
            ::close(feed);
            EXPECT_NE(inst.finish(fe, "kill").reply, "OK");
            expect_exact(good);
        }

        // A second backup of the name while the first runs is refused; the first completes.
        int feed = -1;
        const pid_t first = start_backup(inst, other, &feed, "first");
        ASSERT_GT(first, 0);
        auto second = inst.run(kIso, disk_cmd("BACKUP", "FT1:info:none:1:DISK-00001"), inst.scratch() / "good");
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_NE(second.reply.find("Saveset [FT1] is being written by another backup"), std::string::npos)
            << second.reply;
        const size_t rest = other.size() - (1u << 20);
        EXPECT_EQ(::write(feed, other.data() + (1u << 20), rest), static_cast<ssize_t>(rest));
        ::close(feed);
        EXPECT_EQ(inst.finish(first, "first").reply, "OK");
        expect_exact(other);

        // Damage to the stored data.
        const fs::path file = inst.home() / "storage/disk1/DISK-/DISK-00001/FT1.data";
        const std::string stored = e2e::slurp(file);
        std::string flipped = stored;
        flipped[stored.size() / 2] = static_cast<char>(flipped[stored.size() / 2] ^ 0x01);
        for (const std::string& damaged : {stored.substr(0, stored.size() - 100), flipped, stored + "x"}) {
            write_data(file, damaged);
            auto r = restore();
            EXPECT_EQ(r.exit_code, 1) << r.reply;
            EXPECT_TRUE(e2e::starts_with(r.reply, "553 RETR Failed. ")) << r.reply;
            // The reason names the saveset it concerns.
            EXPECT_NE(r.reply.find("FT1"), std::string::npos) << r.reply;
        }
    }
}

// A backup killed before its first block or while it closes: the saveset it leaves is
// either refused or, where the backup had completed, restored exactly.
TEST(RestoreFaultsE2e, BackupKilledBeforeItsFirstBlockOrAtItsCloseIsNeverRestoredOverOtherBytes) {
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    configure(inst, "0");
    const std::string data = mixed_data(inst, 1u << 20, 0xC105E);
    struct Point {
        const char* name;
        bool feed_all;  // the whole stream is handed over and ended before the kill
    };
    for (const Point& point : {Point{"KB1", false}, Point{"KC1", true}}) {
        SCOPED_TRACE(point.name);
        const std::string name = point.name;
        int feed = -1;
        const pid_t fe = inst.start(kIso, disk_cmd("BACKUP", name + ":info:none:1:DISK-00001"), &feed, name);
        ASSERT_GT(fe, 0);
        const pid_t worker = e2e::worker_of(fe);
        ASSERT_GT(worker, 0);
        if (point.feed_all) {
            EXPECT_EQ(::write(feed, data.data(), data.size()), static_cast<ssize_t>(data.size()));
            ::close(feed);
            feed = -1;
        }
        ::kill(worker, SIGKILL);
        ASSERT_TRUE(e2e::wait_ended(worker));
        if (feed >= 0) ::close(feed);
        inst.finish(fe, name);
        auto r = inst.run(kIso, disk_cmd("RESTORE", name + ":0:0:DISK-00001:1:none"));
        if (!point.feed_all) {
            EXPECT_NE(r.reply, "OK");
        }
        EXPECT_TRUE(r.reply != "OK" || r.out == data) << r.reply << " " << r.out.size();
        EXPECT_TRUE(r.reply == "OK" || r.exit_code == 1) << r.reply;
    }
}

// The media server keeps the blocks of a failed backup; the listing says it failed.
// Plain and compressed, the media server dying mid-backup leaves nothing that restores.
TEST(RestoreFaultsE2e, MediaServerSavesetOfAFailedBackupIsNotRestored) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    ::signal(SIGPIPE, SIG_IGN);
    for (const char* level : {"0", "6"}) {
        SCOPED_TRACE(level);
        Installation inst;
        configure(inst, level);
        VmqSim sim(inst, {"--fault", "die_after=20"});
        ASSERT_TRUE(sim.ready());
        write_data(inst.scratch() / "data", mixed_data(inst, 4u << 20, 0xFA11));
        auto b = inst.run(kVmqOpts, vmq_cmd("BACKUP", "MF1:info:none:1:VOL00001"), inst.scratch() / "data");
        EXPECT_EQ(b.exit_code, 1);
        fs::remove(inst.scratch() / "vmq_ready");
        VmqSim again(inst);
        ASSERT_TRUE(again.ready());
        auto r = inst.run(kVmqOpts, vmq_cmd("RESTORE", "MF1:0:0:VOL00001:1:none"));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(e2e::starts_with(
            r.reply, "553 RETR Failed. Backup of saveset [MF1] failed: 3016: Reading reply information from VMQ failed"))
            << r.reply;
        EXPECT_TRUE(r.out.empty());
    }
}

// A worker killed mid-exchange may leave a reply in its pipe pair: the transfers after
// it on the same pair each succeed or fail with a reason, and none says OK over bytes
// that cannot be restored.
TEST(RestoreFaultsE2e, TransfersAfterAWorkerKilledMidExchange) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    configure(inst, "0");
    VmqSim sim(inst);
    ASSERT_TRUE(sim.ready());
    const std::string data = mixed_data(inst, 3u << 20, 0x5EED);
    write_data(inst.scratch() / "data", data);
    int feed = -1;
    const pid_t fe = inst.start(kVmqOpts, vmq_cmd("BACKUP", "PK1:info:none:1:VOL00001"), &feed, "killed");
    ASSERT_GT(fe, 0);
    ASSERT_EQ(::write(feed, data.data(), 1u << 20), 1 << 20);
    const pid_t worker = e2e::worker_of(fe);
    ASSERT_EQ(::kill(worker, SIGKILL), 0);
    ASSERT_TRUE(e2e::wait_ended(worker));
    ::close(feed);
    inst.finish(fe, "killed");
    auto b = inst.run(kVmqOpts, vmq_cmd("BACKUP", "PK2:info:none:1:VOL00001"), inst.scratch() / "data");
    auto r1 = inst.run(kVmqOpts, vmq_cmd("RESTORE", "PK2:0:0:VOL00001:1:none"));
    auto r2 = inst.run(kVmqOpts, vmq_cmd("RESTORE", "PK1:0:0:VOL00001:1:none"));
    for (const auto* t : {&b, &r1, &r2}) EXPECT_TRUE(t->reply == "OK" || e2e::starts_with(t->reply, "553 ")) << t->reply;
    if (b.reply == "OK") {
        EXPECT_EQ(r1.reply, "OK");
        EXPECT_TRUE(r1.out == data);
    }
    // PK1's backup never completed: whatever its restore gives, it is not OK over other bytes.
    EXPECT_TRUE(r1.reply != "OK" || r1.out == data);
    EXPECT_TRUE(r2.reply != "OK" || r2.out == data);
}

// A backup that meets a full disk fails with the system's reason, and the completed
// saveset of the same name restores as it was, plain and compressed.
TEST(RestoreFaultsE2e, FullDiskFailsTheBackupAndKeepsTheGoodSaveset) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private mount namespace (root)";
    ::signal(SIGPIPE, SIG_IGN);
    for (const char* level : {"0", "1"}) {
        SCOPED_TRACE(level);
        Installation inst;
        configure(inst, level);
        const fs::path store = inst.home() / "storage/disk1/DISK-/DISK-00001";
        ASSERT_EQ(::mount("tmpfs", store.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0755"), 0);
        struct Unmount {
            fs::path at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{store};
        const std::string good = mixed_data(inst, 600000, 0x600D);
        std::string big = mixed_data(inst, 3u << 20, 0xB16);
        e2e::write_random(inst.scratch() / "noise", big.size(), 0x0B16);
        big = e2e::slurp(inst.scratch() / "noise");  // incompressible: it never fits
        write_data(inst.scratch() / "good", good);
        write_data(inst.scratch() / "big", big);
        const std::vector<std::string> opts = {"--dns-auth", "0"};
        auto b = inst.run(opts, disk_cmd("BACKUP", "FD1:info:none:1:DISK-00001"), inst.scratch() / "good");
        ASSERT_EQ(b.reply, "OK") << tail(b.err);
        auto full = inst.run(opts, disk_cmd("BACKUP", "FD1:info:none:1:DISK-00001"), inst.scratch() / "big");
        EXPECT_EQ(full.exit_code, 1);
        EXPECT_TRUE(e2e::starts_with(full.reply, "553 STOR Failed. ")) << full.reply;
        EXPECT_NE(full.reply.find(std::strerror(ENOSPC)), std::string::npos) << full.reply;
        auto r = inst.run(opts, disk_cmd("RESTORE", "FD1:0:0:DISK-00001:1:none"));
        EXPECT_EQ(r.reply, "OK") << tail(r.err);
        EXPECT_TRUE(r.out == good) << r.out.size();
    }
}

// The media server takes one block of its medium's size per request: a transfer with
// larger blocks fails with that reason instead of leaving a saveset cut at every block.
TEST(RestoreFaultsE2e, BlocksLargerThanTheMediumFailTheBackup) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    configure(inst, "0");
    VmqSim sim(inst, {"--block-size", "4096"});
    ASSERT_TRUE(sim.ready());
    write_data(inst.scratch() / "data", mixed_data(inst, 200000, 0xB10C));
    auto b = inst.run(kVmqOpts, vmq_cmd("BACKUP", "BL1:info:none:1:VOL00001", 64), inst.scratch() / "data");
    EXPECT_EQ(b.exit_code, 1);
    EXPECT_EQ(b.reply, "553 STOR Failed. Block size 65536 of the transfer is larger than the block size 4096 of the medium.");
    auto r = inst.run(kVmqOpts, vmq_cmd("RESTORE", "BL1:0:0:VOL00001:1:none", 64));
    EXPECT_NE(r.reply, "OK");
}
