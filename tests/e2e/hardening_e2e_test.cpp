// Client text that names files or becomes arguments, tried as an attacker would, and the
// failure roads: every refusal and failure names its cause, and nothing outside the
// installation is created, changed, read into a reply or removed.
#include <fcntl.h>
#include <signal.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listing_e2e_util.hpp"

using e2e::Installation;
using e2e::VmqSim;
using namespace lise2e;

namespace {

const char kPlanted[] = "PLANTED-SECRET";

// Every entry under root but the skipped subtree: kind and content (or link target).
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        // The harness's own files (worker output, simulator state) are not the worker's doing.
        const std::string leaf = p.filename().string();
        if (p.parent_path() == root && (leaf.rfind("fe.", 0) == 0 || leaf.rfind("vmq", 0) == 0)) continue;
        if (p == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const auto st = it->symlink_status();
        if (fs::is_symlink(st))
            out[p.string()] = "L" + fs::read_symlink(p).string();
        else if (fs::is_regular_file(st))
            out[p.string()] = "F" + e2e::slurp(p);
        else
            out[p.string()] = "D";
    }
    return out;
}

struct Road {
    std::vector<std::string> opts;
    std::string cwd;
    std::string label;
};

// The attack table on one road: names, labels and restore ids on BACKUP, selective and
// whole RESTORE and SITE LIST.
void attack(const Installation& inst, const Road& road) {
    const fs::path outside = inst.scratch() / "outside";
    fs::create_directories(outside);
    const fs::path input = outside / "input.bin";
    e2e::write_random(input, 3000, 9);
    // Files of the name LINK in the listing directory lead outside.
    for (const char* suffix : {".lis", ".dat", ".hdr", ".trl", ".sel"}) {
        std::ofstream(outside / (std::string("planted") + suffix)) << kPlanted << "\n";
        fs::create_symlink(outside / (std::string("planted") + suffix), inst.home() / "lis" / (std::string("LINK@v") + suffix));
    }
    const auto before = snapshot(inst.scratch(), inst.home());

    const std::string abs = (outside / "EVIL").string();
    // Each carries the "@" a listing request's name needs, so that every road gets as far
    // as its name check.
    const std::vector<std::string> names = {"../../outside/EVIL@v", "sub/EVIL@v", abs + "@v", ".EVIL@v",
                                            std::string(300, 'E') + "@v", "LINK@v"};
    struct Run {
        std::vector<std::string> cmd;
        bool backup;
    };
    std::vector<Run> runs;
    auto retr = [&](const std::string& arg) {
        runs.push_back({{"RESTORE", road.cwd, arg, "backup", "backup", "localhost"}, false});
    };
    for (const std::string& n : names) {
        runs.push_back({{"BACKUP", road.cwd, n + ":info:cpio:1:" + road.label, "backup", "backup", "localhost"}, true});
        retr(n + ":0:s:" + road.label + ":1:cpio");
        retr(n + ":0:0:" + road.label + ":1:cpio");
        runs.push_back({{"SITE", "LIST", road.cwd, "backup", "backup", n + ":0:x:" + road.label + ":1:cpio"}, false});
    }
    for (const std::string& bad : {std::string("../../outside/LBL"), abs}) {
        runs.push_back({{"BACKUP", road.cwd, "SAFE1:info:cpio:1:" + bad, "backup", "backup", "localhost"}, true});
        retr("SAFE1:0:0:" + bad + ":1:cpio");
        retr("SAFE1:0:s:" + road.label + ":1:cpio:x:0:restore_id=" + bad);
        // A restore reads its argument further than a backup does: a restore id far out is still seen.
        retr("SAFE1:0:s:" + road.label + ":1:cpio:x:0:" + std::string(2100, 'i') + ",restore_id=" + bad);
    }
    for (const Run& run : runs) {
        const std::string shown = run.cmd[0] + " " + run.cmd[2] + " " + run.cmd[5];
        auto r = inst.run(road.opts, run.cmd, run.backup ? input : fs::path());
        const bool site = run.cmd[0] == "SITE";
        EXPECT_NE((site ? r.out : r.reply).find("Refused "), std::string::npos) << shown << "\n" << r.out << r.reply;
        if (!site) {
            EXPECT_NE(r.exit_code, 0) << shown;
        }
        EXPECT_EQ(r.out.find(kPlanted), std::string::npos) << shown;
    }
    EXPECT_EQ(before, snapshot(inst.scratch(), inst.home()));
}

}  // namespace

TEST(NameAttackE2e, DiskStoreRefusesEveryNameThatLeavesItsDirectory) {
    Installation inst;
    prepare_disk1(inst);
    attack(inst, {kIso, kDisk1, "DISK-00001"});
}

TEST(NameAttackE2e, MediaServerRefusesEveryNameThatLeavesItsDirectory) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    VmqSim sim(inst, {});
    ASSERT_TRUE(sim.ready());
    attack(inst, {{"--dns-auth", "0"}, "VMQ:vmq1", "VOL00001"});
}

// A COM job: the utility does the work and its answer is relayed to the client, on a
// BACKUP as on a RESTORE; the client's text reaches it as one argument.
TEST(ComModeE2e, BackupAndRestoreRelayTheAnswerAndClientTextStaysOneArgument) {
    Installation inst;
    std::ofstream(inst.home() / "stubs.conf", std::ios::app) << "com_reply=savesetname=COM_SV1 message=job done\n";
    const fs::path input = inst.scratch() / "in.bin";
    e2e::write_random(input, 100, 1);
    const std::string arg = "COM_SV1:x -A auth_write \"-Z injected\" 'q' --flag";
    auto b = inst.run(kIso, {"BACKUP", "COM_OPENJOB:job7", arg, "backup", "backup", "localhost"}, input);
    EXPECT_EQ(b.exit_code, 0) << tail(b.err);
    EXPECT_EQ(b.reply, "OK");
    EXPECT_NE(b.err.find("client< reply=OK\r\n"), std::string::npos) << tail(b.err);
    EXPECT_NE(b.err.find("client< savesetname=COM_SV1 message=job done\r\n"), std::string::npos) << tail(b.err);
    auto r = inst.run(kIso, {"RESTORE", "COM_OPENJOB:job7", "COM_SV1:0:A=auth_read", "backup", "backup", "localhost"});
    EXPECT_EQ(r.exit_code, 0) << tail(r.err);
    EXPECT_EQ(r.reply, "OK");
    EXPECT_EQ(r.out, "reply=OK\r\nsavesetname=COM_SV1 message=job done\r\n");

    const std::string argv = e2e::slurp(inst.home() / "run/kx_kbc_com.argv");
    const std::string backup_call = "\nSTOR\njob7\n" + arg + ":C=";
    EXPECT_NE(argv.find(backup_call), std::string::npos) << argv;
    EXPECT_NE(argv.find("\nRETR\njob7\nCOM_SV1:0:A=auth_read\n\n"), std::string::npos) << argv;
}

// Failure roads: each reply names its cause and none says OK.
TEST(FailureRoadE2e, EveryFailureNamesItsCause) {
    Installation inst;
    prepare_disk1(inst);
    struct Case {
        const char* name;
        std::string conf;           // appended to stubs.conf
        bool remove_utility;
        std::vector<std::string> opts;
        std::vector<std::string> cmd;
        std::string reply;          // how the final reply begins
    };
    const std::vector<std::string> auth = {"--isolate", "--dns-auth", "0", "--authorization", "1", "--client-ip",
                                           "192.0.2.7"};
    const std::vector<Case> cases = {
        {"UnknownSavesetOnTheDiskStore", "", false, kIso,
         {"RESTORE", kDisk1, "NOPE:0:0:DISK-00001:1:cpio", "backup", "backup", "localhost"}, "553 RETR Failed. "},
        {"ComJobFailsWithItsStatus", "com_exit=3\ncom_reply=message=tape offline\n", false, kIso,
         {"RESTORE", "COM_OPENJOB:j", "COM_SV9:0:A=auth_read", "backup", "backup", "localhost"},
         "553 RETR Failed. tape offline"},
        {"AuthorizationUtilityEndsNonZero", "com_exit=1\n", false, auth,
         {"BACKUP", ".", "authfile", "u", "p", "localhost"},
         "553 STOR Failed. Authorization failed. COM utility ended with exit code "},
        {"ComUtilityMissing", "", true, kIso,
         {"RESTORE", "COM_OPENJOB:j", "COM_SV9:0:A=auth_read", "backup", "backup", "localhost"},
         "553 RETR Failed. COM Interface command could not be executed."},
    };
    for (const Case& c : cases) {
        if (!c.conf.empty()) std::ofstream(inst.home() / "stubs.conf", std::ios::app) << c.conf;
        if (c.remove_utility) fs::remove(inst.home() / "bin/kx_kbc_com");
        auto r = inst.run(c.opts, c.cmd);
        EXPECT_NE(r.exit_code, 0) << c.name;
        EXPECT_NE(r.reply, "OK") << c.name;
        EXPECT_TRUE(e2e::starts_with(r.reply, c.reply)) << c.name << ": " << r.reply << "\n" << tail(r.err);
        EXPECT_NE(r.reply.find("Failed. "), std::string::npos) << c.name;
        EXPECT_GT(r.reply.size(), r.reply.find("Failed. ") + 8) << c.name << ": no reason in [" << r.reply << "]";
        std::ofstream(inst.home() / "stubs.conf", std::ios::app) << "com_exit=0\ncom_reply=\n";
    }
    // The administration tool missing from the binary directory: a text, never OK.
    fs::remove(inst.home() / "bin/kx_dedup_interface");
    std::ofstream(inst.home() / "ini/ktpd_conf/store_3.ini") << "[DISK_STORE]\nbackend=dedup\n";
    auto x = inst.run({"--isolate", "--dns-auth", "0"}, {"EXEC", "list:3:none:"});
    EXPECT_EQ(x.out, "reply=PENDING\nreply=ERROR\nmessage=COM Interface command could not be executed.");
}

// Through the media server a saveset with no segment file and no tape id from the client
// has no first tape: the reply says so.
TEST(FailureRoadE2e, UnknownSavesetOnTheMediaServerNamesTheMissingFirstTape) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    VmqSim sim(inst, {});
    ASSERT_TRUE(sim.ready());
    auto r = inst.run({"--dns-auth", "0"}, {"RESTORE", "VMQ:vmq1", "NOPE:0:0:0:0:cpio", "backup", "backup", "localhost"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(e2e::starts_with(r.reply, "553 RETR Failed. No first tape known for saveset [NOPE]: no segment file ["))
        << r.reply;
}

// A medium whose block size is above what one block buffer holds is refused by name.
TEST(FailureRoadE2e, BlockSizeAboveTheBufferIsRefused) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    VmqSim sim(inst, {"--block-size", "1048576"});
    ASSERT_TRUE(sim.ready());
    const fs::path input = inst.scratch() / "in.bin";
    e2e::write_random(input, 1000, 2);
    auto b = inst.run({"--dns-auth", "0"}, {"BACKUP", "VMQ:vmq1:SHARE:1024", "BIG1:info:none:1:VOL00001", "backup", "backup",
                                            "localhost"}, input);
    EXPECT_NE(b.exit_code, 0);
    EXPECT_EQ(b.reply, "553 STOR Failed. Invalid block size 1048576") << tail(b.err);
}

// A counter past the last slot: the worker ends with exit code 1 and posts its semaphore
// exactly once, so the front end is never left waiting.
TEST(SafeBranchE2e, CounterAboveTheLastSlotEndsWithOneAndOnePost) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace (root)";
    Installation inst;
    const char* name = "/KTPDHTTPSEM_6120";
    sem_unlink(name);
    sem_t* sem = sem_open(name, O_CREAT | O_EXCL, 0600, 0);
    ASSERT_NE(sem, SEM_FAILED);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("KELVA_INI", (inst.home() / "root.ini").c_str(), 1);
        setenv("KELVA_ROOT", inst.home().c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(KTPD_HTTP, KTPD_HTTP, "SYST", "6120", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(sem_trywait(sem), 0);
    EXPECT_NE(sem_trywait(sem), 0);
    sem_close(sem);
    sem_unlink(name);
    std::string logs;
    for (const auto& e : fs::directory_iterator(inst.home() / "log")) logs += e2e::slurp(e.path());
    EXPECT_NE(logs.find("KTPD: Counter 6120 outside the shared memory slots"), std::string::npos);
}

namespace {

// Percent-encoding of every byte but letters and digits, as a front end writes a device path.
std::string url_encoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

// The access and secret keys of a "VI://" device name never stay in the worker's argument
// area, where any process listing shows them. The name rides in the argument of a pipe
// restore, which holds the worker (waiting for the pipe's writer) while it is looked at.
TEST(ArgvSecretsE2e, ViKeysAreGoneFromTheProcessArguments) {
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    const std::string device =
        "vi1+" + url_encoded("VI://ACCESSKEY4242:SECRETKEY4242@127.0.0.1:9387:9388/store1") + "+";
    int feed = -1;
    const pid_t fe = inst.start(kIso, {"RESTORE", "PIPE:timeout=30:" + device, "vkpipe", "backup", "backup", "localhost"},
                                &feed, "vikeys");
    ASSERT_GT(fe, 0);
    const pid_t worker = e2e::worker_of(fe);
    ASSERT_GT(worker, 0);
    // The worker's pipe appears once its start-up is done.
    for (int i = 0; i < 2000 && !fs::exists(inst.work() / "vkpipe"); ++i) ::usleep(5000);
    EXPECT_TRUE(fs::exists(inst.work() / "vkpipe"));
    std::string cmdline = e2e::slurp("/proc/" + std::to_string(worker) + "/cmdline");
    for (auto& c : cmdline)
        if (c == '\0') c = ' ';
    EXPECT_NE(cmdline.find("RESTORE PIPE:timeout=30:vi1+"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("ACCESSKEY4242"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("SECRETKEY4242"), std::string::npos) << cmdline;
    ::kill(worker, SIGKILL);
    EXPECT_TRUE(e2e::wait_ended(worker));
    ::close(feed);
    inst.finish(fe, "vikeys");
}

// The DUMP option's file goes to the worker's log directory, never to the current (work)
// directory, and a link planted in its place is not followed.
TEST(DumpFileE2e, GoesToTheLogDirectoryAndNeverThroughALink) {
    Installation inst;
    prepare_disk1(inst);
    const fs::path input = inst.scratch() / "in.bin";
    e2e::write_random(input, 5000, 3);
    auto b = inst.run(kIso, {"BACKUP", kDisk1, "DMP1:info:none:1:DISK-00001:64:DUMP", "backup", "backup", "localhost"},
                      input);
    EXPECT_EQ(b.reply, "OK") << tail(b.err);
    EXPECT_TRUE(fs::is_regular_file(inst.home() / "log/ktpd.dmp"));
    EXPECT_FALSE(fs::exists(inst.work() / "ktpd.dmp"));

    fs::remove(inst.home() / "log/ktpd.dmp");
    std::ofstream(inst.scratch() / "target") << kPlanted;
    fs::create_symlink(inst.scratch() / "target", inst.home() / "log/ktpd.dmp");
    auto again = inst.run(kIso, {"BACKUP", kDisk1, "DMP2:info:none:1:DISK-00001:64:DUMP", "backup", "backup", "localhost"},
                          input);
    EXPECT_EQ(again.reply, "OK") << tail(again.err);
    EXPECT_EQ(e2e::slurp(inst.scratch() / "target"), kPlanted);
    EXPECT_TRUE(fs::is_symlink(inst.home() / "log/ktpd.dmp"));
}

// Line ends and other control characters in client text never start a line of their own
// in the worker's log, nor in the reply.
TEST(LogLinesE2e, ControlCharactersInClientTextAreEscaped) {
    Installation inst;
    prepare_disk1(inst);
    auto r = inst.run(kIso, {"BACKUP", kDisk1, "EV\nFORGED-LINE\r:info:none:1:DISK-00001", "backup", "backup",
                             "client\nFORGED-CLIENT"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.reply.find('\n'), std::string::npos) << r.reply;
    EXPECT_NE(r.reply.find("EV\\x0AFORGED-LINE\\x0D"), std::string::npos) << r.reply;
    auto rr = inst.run(kIso, {"RESTORE", kDisk1, "EV\nFORGED-NAME:0\nFORGED-OFFSET:0:DISK-00001:1:none:x:y\nFORGED-INFO",
                              "backup", "backup", "localhost"});
    EXPECT_EQ(rr.exit_code, 1);
    EXPECT_EQ(rr.reply.find('\n'), std::string::npos) << rr.reply;
    std::size_t logs = 0;
    for (const auto& e : fs::directory_iterator(inst.home() / "log")) {
        ++logs;
        std::istringstream in(e2e::slurp(e.path()));
        for (std::string line; std::getline(in, line);) {
            EXPECT_NE(line.rfind("FORGED-", 0), 0u) << e.path() << ": " << line;
        }
    }
    EXPECT_GT(logs, 0u);
}

// A hard link planted in the listing directory under a saveset's listing name, or under
// the work name a data-store backup writes it as, shares its file with one outside: that
// file is never truncated or rewritten. The backup writes a file of its own and puts it
// in the link's place.
TEST(ListingFilesE2e, HardLinkPlantedAtAListingNameIsNotWrittenThrough) {
    Installation inst;
    prepare_disk1(inst);
    const fs::path outside = inst.scratch() / "outside.lis";
    std::ofstream(outside) << kPlanted;
    fs::create_hard_link(outside, inst.home() / "lis/HL1.lis");
    fs::create_hard_link(outside, inst.home() / "lis/.part-HL1.lis");
    const fs::path input = inst.scratch() / "in.bin";
    e2e::write_random(input, 5000, 4);
    auto b = inst.run(kIso, {"BACKUP", kDisk1, "HL1:info:cpio:1:DISK-00001", "backup", "backup", "localhost"}, input);
    EXPECT_EQ(b.reply, "OK") << e2e::tail(b.err);
    EXPECT_EQ(e2e::slurp(outside), kPlanted);
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
    EXPECT_NE(e2e::slurp(inst.home() / "lis/HL1.lis").find("Tape ID: 1"), std::string::npos);
}
