#include <sys/resource.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store_backends.hpp"
#include "../datastore/vi_worker_log.hpp"

using iotest::Env;
using iotest::fake;
using iotest::random_bytes;
using iotest::VmqEnv;
using kx::glbv_get;

namespace {

constexpr int kB = iotest::kVmqBlock;
constexpr int kF = iotest::kVmqPayload;

// Header and trailer files filled after the backup, and recorded on the segment file's
// first line as a filler must record them for a restore to send them.
void fill_side_files(VmqEnv& env, const std::string& name, const std::string& hdr, const std::string& trl) {
    kxtest::write_file(env.lis_dir + name + ".hdr", hdr);
    kxtest::write_file(env.lis_dir + name + ".trl", trl);
    std::string dat = env.lis(name, ".dat");
    const size_t from = dat.find(" HDRSIZE: ");
    ASSERT_NE(from, std::string::npos) << dat;
    dat.replace(from, dat.find('\n') - from,
                " HDRSIZE: " + std::to_string(hdr.size()) + " HDRSUM: " + std::to_string(iotest::adler(hdr)) +
                    " TRLSIZE: " + std::to_string(trl.size()) + " TRLSUM: " + std::to_string(iotest::adler(trl)));
    kxtest::write_file(env.lis_dir + name + ".dat", dat);
}

}  // namespace

TEST(BackupRestore, StreamEndingInZeroIsPaddedWithFFAndKeepsItsZero) {
    VmqEnv env;
    std::string data = random_bytes(5000, 3);
    data.back() = '\0';
    ASSERT_EQ(env.backup("SV1:info:none:1:V", data), 0) << env.error();
    ASSERT_EQ(fake().blocks.size(), 2u);
    EXPECT_EQ(fake().blocks[1].substr(64 + 5000 - kF), std::string(2 * kF - 5000, '\xFF'));
    std::string out;
    ASSERT_EQ(env.restore("SV1", &out), 0) << env.error();
    EXPECT_TRUE(iotest::same_bytes(out, data));
}

TEST(BackupRestore, ListingAndSegmentFilesFollowTheSegments) {
    VmqEnv env(3);
    const std::string data = random_bytes(10 * kF + 17, 5);
    ASSERT_EQ(env.backup("SV2:info:mtf:1:V", data), 0) << env.error();
    ASSERT_EQ(fake().blocks.size(), 11u);
    const std::string F = std::to_string(kF);
    EXPECT_EQ(env.lis("SV2", ".dat"), "SAVESET: SV2 TAPEID: 1 SEGMENT: 1 BLOCKSIZE: 4096 HDRSIZE: 0 HDRSUM: 1 TRLSIZE: 0 TRLSUM: 1\n1:0:1:V:3\n1:" + std::to_string(3 * kF) +
                                          ":2:V:3\n1:" + std::to_string(6 * kF) + ":3:V:3\n1:" +
                                          std::to_string(9 * kF) + ":4:V:2\n");
    const std::string lis = env.lis("SV2", ".lis");
    EXPECT_EQ(lis.rfind("Tape ID: 1, Tape Label: V Format: mtf Version: ", 0), 0u) << lis;
    EXPECT_NE(lis.find("Total: " + std::to_string(data.size()) + ","), std::string::npos) << lis;
    std::string out;
    ASSERT_EQ(env.restore("SV2:0:0:1:1:mtf", &out), 0) << env.error();
    EXPECT_TRUE(iotest::same_bytes(out, data));
}

TEST(BackupRestore, NewMediumTakesTheAnnouncedLabel) {
    VmqEnv env(2);
    fake().second_tape_from_segment = 2;
    const std::string data = random_bytes(5 * kF, 6);
    ASSERT_EQ(env.backup("SV3:info:none:1:V", data), 0) << env.error();
    const std::string dat = env.lis("SV3", ".dat");
    EXPECT_NE(dat.find("\n2:" + std::to_string(2 * kF) + ":2:"), std::string::npos) << dat;
    EXPECT_NE(env.lis("SV3", ".lis").find("\nTape ID: 2, Tape Label: "), std::string::npos);
}

// Selected byte ranges: inside one block, across blocks, and across segments.
TEST(SelectiveRestore, RangesGiveExactlyThoseBytes) {
    VmqEnv env(3);
    const std::string data = random_bytes(12 * kF, 7);
    ASSERT_EQ(env.backup("SV4:info:none:1:V", data), 0) << env.error();
    struct Range {
        int segment;
        size_t start;
        size_t end;  // relative to the segment start
    };
    const std::vector<std::vector<Range>> tables = {
        {{1, 100, 200}},
        {{1, kF - 10, kF + 10}},
        {{1, 5, 6}, {1, 2 * kF + 7, 3 * kF - 1}},
        {{1, 0, 3 * kF}},
        {{2, 10, 2 * kF + 20}},
        {{1, 100, 200}, {2, kF + 3, kF + 300}, {4, 0, 50}},
    };
    for (const auto& table : tables) {
        SCOPED_TRACE(table.size());
        std::string sel = "SEL header line\n";
        std::string expect;
        for (const Range& r : table) {
            sel += "\"/item\" f " + std::to_string(r.segment) + " 000" + std::to_string(r.start) + " " +
                   std::to_string(r.end) + "\n";
            const size_t base = static_cast<size_t>(r.segment - 1) * 3 * kF;
            expect += data.substr(base + r.start, r.end - r.start);
        }
        kxtest::write_file(env.lis_dir + "SV4.sel", sel);
        std::string out;
        ASSERT_EQ(env.restore("SV4:0:s:1:1:none", &out), 0) << env.error();
        EXPECT_TRUE(iotest::same_bytes(out, expect));
        // One checksum over the whole restore, not the last chunk only.
        EXPECT_EQ(static_cast<unsigned long>(env.slot->lChkSum), iotest::adler(expect));
    }
}

TEST(SelectiveRestore, HeaderAndTrailerFilesFrameTheData) {
    VmqEnv env;
    const std::string data = random_bytes(3 * kF, 8);
    ASSERT_EQ(env.backup("SV5:info:none:1:V", data), 0) << env.error();
    fill_side_files(env, "SV5", "HEAD", "TAIL");
    kxtest::write_file(env.lis_dir + "SV5.sel", "h\n\"/x\" f 1 10 20\n");
    std::string out;
    ASSERT_EQ(env.restore("SV5:0:s:1:1:none", &out), 0) << env.error();
    EXPECT_TRUE(iotest::same_bytes(out, "HEAD" + data.substr(10, 10) + "TAIL"));
}

TEST(SelectiveRestore, BadSelectionFilesFailWithTheirTexts) {
    VmqEnv env;
    ASSERT_EQ(env.backup("SV6:info:none:1:V", random_bytes(1000, 9)), 0);
    struct Case {
        const char* sel;
        const char* text;
    } cases[] = {
        {"h\n", "Error: Invalid SEL line detected: line length is 0"},
        {"h\n\"/x\" f 1 1x 20\n", "Error: invalid line detected: offset1 [1x] invalid"},
        {"h\n\"/x\" f 1 10 12a\n", "Error: invalid line detected: offset2 [12a] invalid"},
    };
    for (const Case& c : cases) {
        kxtest::write_file(env.lis_dir + "SV6.sel", c.sel);
        std::string out;
        EXPECT_EQ(env.restore("SV6:0:s:1:1:none", &out), -1);
        EXPECT_STREQ(env.error(), c.text);
    }
    std::string out;
    EXPECT_EQ(env.restore("SV6:0:sf:1:1:none", &out), -1);
    EXPECT_STREQ(env.error(), "Invalid option combination - sf (sel and full restore)");
    EXPECT_EQ(env.restore("SV6:0:pt:1:1:none", &out), -1);
    EXPECT_STREQ(env.error(), "Invalid option combination - pt (plain and tree restore)");
}

TEST(OffsetRestore, OffsetAndLengthGiveThatRange) {
    VmqEnv env;
    const std::string data = random_bytes(20 * kF, 10);
    ASSERT_EQ(env.backup("SV7:info:none:1:V", data), 0) << env.error();
    const size_t cases[][2] = {{0, 10}, {kF - 1, 2}, {5 * kF + 3, 4 * kF}, {19 * kF, kF}};
    for (const auto& c : cases) {
        std::string out;
        const std::string arg = "SV7:" + std::to_string(c[0]) + ":f:1:1:none::" + std::to_string(c[1]);
        ASSERT_EQ(env.restore(arg, &out), 0) << env.error();
        EXPECT_TRUE(iotest::same_bytes(out, data.substr(c[0], c[1]))) << c[0] << " " << c[1];
    }
}

TEST(BackupFailures, WriteFailureEndsTheBackupAndTheListingSaysSo) {
    VmqEnv env;
    fake().fail_write_at = 2;
    const int r = env.backup("SV8:info:none:1:V", random_bytes(10 * kF, 11));
    EXPECT_LT(r, 0);
    EXPECT_STREQ(env.slot->szReply, "1099: Write of block failed.");
    EXPECT_NE(env.lis("SV8", ".lis").find(", Error: 1099: Write of block failed."), std::string::npos)
        << env.lis("SV8", ".lis");
    EXPECT_EQ(fake().closes, 1);
}

TEST(BackupFailures, InterruptWritesThePaddedBlockInHandAndFails) {
    VmqEnv env;
    fake().interrupt_at = 3;
    const std::string data = random_bytes(10 * kF, 12);
    const int r = env.backup("SV9:info:none:1:V", data);
    EXPECT_EQ(r, -1);
    const std::string e = env.error();
    EXPECT_EQ(e.substr(e.size() - 38), "520 Operation aborted by Kelva Server.");
    // Blocks 0 to 3 went out whole; the block read ahead is the padded last one.
    ASSERT_EQ(fake().blocks.size(), 5u);
    EXPECT_EQ(glbv_get("gv_vmq_eom_vmq1"), "READY");
}

TEST(BackupFailures, SideFileThatCannotBeCreatedClosesTheSaveset) {
    VmqEnv env;
    std::filesystem::create_directories(env.lis_dir + "SV11.hdr");
    const int r = env.backup("SV11:info:none:1:V", random_bytes(100, 13));
    EXPECT_NE(r, 0);
    EXPECT_STREQ(env.error(), "Fopen Error - Cannot Open the Head file for write");
    EXPECT_EQ(fake().closes, 1);
}

// A listing directory that holds one page: the second side file that gets data cannot
// be written, and the backup fails with the system's reason.
TEST(BackupFailures, SideFileThatCannotBeWrittenFailsTheBackup) {
    VmqEnv env;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", env.lis_dir.c_str(), "tmpfs", 0, "size=4k") != 0)
        GTEST_SKIP() << "needs a private mount namespace (root)";
    struct Unmount {
        std::string dir;
        ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
    } unmount{env.lis_dir};
    const int r = env.backup("SV14:info:none:1:V", random_bytes(200000, 15));
    EXPECT_NE(r, 0);
    const std::string error = env.error();
    EXPECT_EQ(error.rfind("Cannot write the ", 0), 0u) << error;
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
}

TEST(BackupFailures, TapeTrailerRepliesDecideTheResult) {
    {
        VmqEnv env;
        fake().trailer_reply = "2004: Do not write Tape Trailer. There are more active saves.";
        EXPECT_EQ(env.backup("SV12:info:none:1:V", random_bytes(100, 14)), 0);
    }
    {
        VmqEnv env;
        fake().trailer_reply = "1077: Trailer write failed.";
        EXPECT_EQ(env.backup("SV12:info:none:1:V", random_bytes(100, 14)), -1);
        EXPECT_STREQ(env.error(), "1077: Trailer write failed.");  // no blank before the first reason
    }
}

TEST(BackupArguments, FieldsAndInterpreters) {
    {
        VmqEnv env;
        EXPECT_EQ(env.backup("SV13:info", "x"), -1);
        EXPECT_EQ(fake().opens, 0);
    }
    {
        VmqEnv env;
        ASSERT_EQ(env.backup("SV14:info:PLAIN:1:V", random_bytes(100, 15)), 0) << env.error();
        EXPECT_FALSE(std::filesystem::exists(env.lis_dir + "SV14.lis"));
        EXPECT_FALSE(std::filesystem::exists(env.lis_dir + "SV14.dat"));
    }
    {
        VmqEnv env;
        ASSERT_EQ(env.backup("SV15:info:cpio:7:VOL00001", random_bytes(100, 15)), 0) << env.error();
        // The media server's real tape 1 corrects the label given for tape 7.
        EXPECT_STREQ(env.ctx->media.gc_tape_label, "VOL00001");
        EXPECT_EQ(glbv_get("gv_vmq_lbl_vmq1"), "VOL00001");
    }
}

TEST(BackupArguments, LabelCorrection) {
    struct Case {
        const char* in;
        int id;
        const char* out;
    } cases[] = {{"VOL0000001", 7, "VOL0000007"}, {"ABCD", 7, "ABCD"}, {"ABCDE", 123456, "123456"}, {"X12345", 0, "X00000"}};
    for (const Case& c : cases) {
        char label[128];
        std::snprintf(label, sizeof label, "%s", c.in);
        substitute_last5(label, c.id);
        EXPECT_STREQ(label, c.out);
    }
}

TEST(RestoreFailures, ShortWriteToTheClientFailsTheRestore) {
    VmqEnv env;
    ASSERT_EQ(env.backup("SV16:info:none:1:V", random_bytes(20 * kF, 16)), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    env.slot->stream = ::fdopen(fds[1], "wb");
    const int r = ktpd_vmq_retr_i(*env.ctx, env.slot.get(), "SV16", env.err.data());
    std::fclose(env.slot->stream);
    EXPECT_NE(r, 0);
    EXPECT_NE(std::string(env.error()), "");
    EXPECT_EQ(glbv_get("gv_vmq_eom_vmq1"), "READY");
}

// The disk data store: plain blocks are not padded; whole, offset and selective restores.
TEST(DiskStore, BackupAndRestoreThroughDisk1) {
    Env env;
    env.disk1();
    const std::string data = random_bytes(3 * 65472 + 1234, 17);
    ASSERT_EQ(env.backup("SVD:info:none:1:DISK-00001", data), 0) << env.error();
    EXPECT_EQ(static_cast<unsigned long>(env.slot->lChkSum), iotest::adler(data));
    EXPECT_EQ(kxtest::read_file(env.ds.store + "/DISK-/DISK-00001/SVD.data"), data);
    std::string out;
    ASSERT_EQ(env.restore("SVD:0:0:DISK-00001:1:none", &out), 0) << env.error();
    EXPECT_TRUE(iotest::same_bytes(out, data));
    EXPECT_EQ(static_cast<unsigned long>(env.slot->lChkSum), iotest::adler(data));

    kxtest::write_file(env.lis_dir + "SVD.sel", "h\n\"/a\" f 1 10 20\n\"/b\" f 1 65000 70000\n\"/c\" f 1 196000 196500\n");
    ASSERT_EQ(env.restore("SVD:0:s:DISK-00001:1:none", &out), 0) << env.error();
    EXPECT_TRUE(iotest::same_bytes(out, data.substr(10, 10) + data.substr(65000, 5000) + data.substr(196000, 500)));
}

// A client that stops taking the data part-way through a disk-store restore, which sends
// several blocks in one write: the restore fails and says after how many bytes, and the
// client holds exactly the stream's first bytes up to there, none lost or out of order.
// The client's side is a file that cannot grow past the limit (in a child process).
TEST(RestoreFailures, ClientThatStopsTakingBlocksGetsAnExactPrefix) {
    Env env;
    env.disk1();
    const size_t F = 65472;
    const std::string data = random_bytes(40 * F + 77, 23);
    ASSERT_EQ(env.backup("SVW:info:none:1:DISK-00001", data), 0) << env.error();
    const std::string out = env.lis_dir + "client.out";
    for (const size_t limit : {size_t{1}, 5 * F, 10 * F + 1000, 39 * F}) {
        SCOPED_TRACE(limit);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            env.slot->stream = std::fopen(out.c_str(), "wb");
            const rlimit cap{limit, limit};
            if (env.slot->stream == nullptr || ::setrlimit(RLIMIT_FSIZE, &cap) != 0) ::_exit(2);
            const int r = ktpd_vmq_retr_i(*env.ctx, env.slot.get(), "SVW:0:0:DISK-00001:1:none", env.err.data());
            const std::string said = "Write to client failed after " + std::to_string(limit) + " bytes";
            ::_exit(r != 0 && std::strstr(env.error(), said.c_str()) != nullptr ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(iotest::same_bytes(kxtest::read_file(out), data.substr(0, limit)));
    }
}

// A client gone before the first byte: the short write is logged in the words the
// restore reader has always used for it.
TEST(RestoreFailures, ClientGoneLogsTheShortWrite) {
    vi_test::worker_log_path();
    Env env;
    env.disk1();
    const std::string data = random_bytes(20 * 65472, 29);
    ASSERT_EQ(env.backup("SVG:info:none:1:DISK-00001", data), 0) << env.error();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const auto old = std::signal(SIGPIPE, SIG_IGN);
    env.slot->stream = ::fdopen(fds[1], "wb");
    ASSERT_NE(env.slot->stream, nullptr);
    const vi_test::LogMark log;
    EXPECT_NE(ktpd_vmq_retr_i(*env.ctx, env.slot.get(), "SVG:0:0:DISK-00001:1:none", env.err.data()), 0);
    std::fclose(env.slot->stream);
    env.slot->stream = nullptr;
    std::signal(SIGPIPE, old);
    EXPECT_TRUE(log.has("Wrote 0 items from ")) << log.text().substr(0, 2000);
}

// A client that takes the header and the data but not the trailer: the restore fails and
// says so. The client's side is a file that cannot grow past the bytes before the
// trailer (in a child process, since the limit holds for every file it writes).
TEST(RestoreFailures, ClientThatDoesNotTakeTheTrailerFailsTheRestore) {
    VmqEnv env;
    ASSERT_EQ(env.backup("SV17:info:none:1:V", random_bytes(3 * kF, 17)), 0) << env.error();
    fill_side_files(env, "SV17", "HEAD", "TAIL");
    kxtest::write_file(env.lis_dir + "SV17.sel", "h\n\"/x\" f 1 10 20\n");
    const std::string out = env.lis_dir + "client.out";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        env.slot->stream = std::fopen(out.c_str(), "wb");
        const rlimit limit{14, 14};  // "HEAD" and the ten selected bytes
        if (env.slot->stream == nullptr || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        const int r = ktpd_vmq_retr_i(*env.ctx, env.slot.get(), "SV17:0:s:1:1:none", env.err.data());
        const bool said = std::strstr(env.error(), "Cannot write the trailer to the client") != nullptr;
        ::_exit(r != 0 && said ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(kxtest::read_file(out).substr(0, 4), "HEAD");
}

// One context carried from restore to restore, as the worker's transfer context carries
// it: each restore starts it afresh, so the ranges, memorized position, sub-selection
// file and block slots a selective or offset restore leaves never show in the next one,
// on the media server (segments of three blocks) or the disk data store.
namespace {

void restore_in_one_context(Env& env, bool disk) {
    const std::string name = disk ? "SVE" : "SVC";
    const std::string medium = disk ? "DISK-00001" : "1";
    const std::string data = random_bytes(12 * static_cast<size_t>(kF), 21);
    ASSERT_EQ(env.backup(name + ":info:none:1:" + medium, data), 0) << env.error();
    // From 10 to one block further plus 20, in the second segment of the media server's
    // and in the disk store's only segment.
    const size_t base = disk ? 0 : 3 * static_cast<size_t>(kF);
    kxtest::write_file(env.lis_dir + name + ".sel",
                       "h\n\"/a\" f " + std::string(disk ? "1" : "2") + " 10 " + std::to_string(kF + 20) + "\n");
    const std::string selected = data.substr(base + 10, static_cast<size_t>(kF) + 10);
    const size_t off = static_cast<size_t>(kF) + 3;
    const struct {
        std::string arg;
        std::string want;
    } cases[] = {
        {name + ":0:s:" + medium + ":1:none", selected},
        {name + ":0:0:" + medium + ":1:none", data},
        {name + ":" + std::to_string(off) + ":f:" + medium + ":1:none::100", data.substr(off, 100)},
        {name + ":0:s:" + medium + ":1:none", selected},
        {name + ":0:0:" + medium + ":1:none", data},
    };
    const std::string path = env.ds.cfg.dir / "restored.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        env.slot->stream = std::fopen(path.c_str(), "wb");
        const int r = ktpd_vmq_retr_i(*env.ctx, env.slot.get(), c.arg.c_str(), env.err.data());
        std::fclose(env.slot->stream);
        env.slot->stream = nullptr;
        ASSERT_EQ(r, 0) << env.error();
        EXPECT_TRUE(iotest::same_bytes(kxtest::read_file(path), c.want));
        EXPECT_EQ(static_cast<unsigned long>(env.slot->lChkSum), iotest::adler(c.want));
    }
}

}  // namespace

TEST(RestoreContextReuse, EachRestoreStartsItAfresh) {
    {
        SCOPED_TRACE("media server");
        VmqEnv env(3);
        restore_in_one_context(env, false);
    }
    {
        SCOPED_TRACE("disk store");
        Env env;
        env.disk1();
        restore_in_one_context(env, true);
    }
}

// A range with the "f" option is found wherever it lies in a saveset of several
// segments: in the first, in a middle one, across a border and in the last.
TEST(OffsetRestore, RangesInEverySegmentOfTheSavesetGiveThoseBytes) {
    VmqEnv env(3);  // a new segment every 3 blocks
    const std::string data = random_bytes(11 * kF + 500, 14);
    ASSERT_EQ(env.backup("SV12:info:none:1:V", data), 0) << env.error();
    ASSERT_EQ(fake().blocks.size(), 12u);
    const size_t cases[][2] = {
        {10, 100},                 // first block of the first segment
        {2 * kF + 3, 100},         // last block of the first segment
        {3 * kF - 20, 40},         // across the first segment border
        {3 * kF + 5, 100},         // first block of the second segment
        {5 * kF + 9, 30},          // last block of the second segment
        {8 * kF + 1, 50},          // deep in the third of four segments
        {8 * kF - 1, 2 * kF},      // from the third segment into the fourth
        {11 * kF + 400, 100},      // up to the end of the saveset
    };
    for (const auto& c : cases) {
        std::string out;
        const std::string arg = "SV12:" + std::to_string(c[0]) + ":f:1:1:none::" + std::to_string(c[1]);
        EXPECT_EQ(env.restore(arg, &out), 0) << env.error() << " at " << c[0];
        EXPECT_TRUE(iotest::same_bytes(out, data.substr(c[0], c[1]))) << c[0] << " " << c[1];
    }
}
