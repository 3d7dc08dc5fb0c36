#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "ds_test_env.hpp"
#include "ktpd/datastore/ds_disk.hpp"
#include "common/seams.hpp"
#include "vi_worker_log.hpp"

using dstest::DsEnv;

namespace {

constexpr int kBlock = 65536;
constexpr int kData = 65472;

// The info file's time format, written independently of the code under test.
std::string local_time(std::int64_t epoch) {
    std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

BCK_MESSAGE open_request(const char* name, const char* label, _Mode mode, double id = 7) {
    BCK_MESSAGE m{};
    m.bDSInterface = 1;
    m.Command = eopen_saveset;
    std::strcpy(m.un.OpenClose.SavesetName, name);
    std::strcpy(m.un.OpenClose.TapeLabel, label);
    std::strcpy(m.un.OpenClose.SavesetInfo, "client=alpha");
    m.un.OpenClose.Mode = mode;
    m.un.OpenClose.Id = id;
    return m;
}

std::string pattern(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) & 0xFF);
    return s;
}

// One backup through the switch: open, blocks, close, trailer. Returns the data written.
std::string backup(DsTransferState& ds, const char* name, const char* label, int info_file, const std::vector<int>& sizes,
                   const char* format = "cpio") {
    DSSavesetStruct* p = &ds.saveset.svs;
    p->sSavesetInfo.iInfoFile = info_file;
    std::strcpy(p->sSavesetInfo.szVersion, "9.1.0");
    std::strcpy(p->sSavesetInfo.szSvsFormat, format);
    BCK_MESSAGE m = open_request(name, label, WRITE);
    EXPECT_EQ(open_saveset_common(ds, &m), 0) << m.ReplyMsg;
    EXPECT_EQ(m.ReplyCode, eOK);
    EXPECT_EQ(m.un.OpenClose.BlockSize, kBlock);
    std::string all;
    std::vector<char> block(kBlock);
    int n = 0;
    for (int size : sizes) {
        std::string data = pattern(static_cast<size_t>(size == 0 ? kData : size), n++);
        std::memcpy(block.data() + 64, data.data(), data.size());
        BCK_MESSAGE w{};
        w.bDSInterface = 1;
        w.un.ReadWrite.pBuffer = block.data();
        w.un.ReadWrite.NumberOfBytesRead = size;
        EXPECT_EQ(write_data_direct_common(ds, &w), 0) << w.ReplyMsg;
        EXPECT_EQ(w.ReplyCode, eOK);
        EXPECT_EQ(w.un.ReadWrite.TapeID, 7);
        all += data;
    }
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    EXPECT_EQ(close_saveset_common(ds, &c), 0) << c.ReplyMsg;
    BCK_MESSAGE t{};
    t.bDSInterface = 1;
    EXPECT_EQ(write_tape_trailer_common(ds, &t), 0);
    EXPECT_EQ(t.ReplyCode, eOK) << t.ReplyMsg;
    return all;
}

struct ReadResult {
    std::string data;
    std::vector<_ReplyCode> codes;
};

ReadResult restore(DsTransferState& ds, const char* name, const char* label, int info_file) {
    ReadResult r;
    DSSavesetStruct* p = &ds.saveset.svs;
    p->sSavesetInfo.iInfoFile = info_file;
    BCK_MESSAGE m = open_request(name, label, READ);
    EXPECT_EQ(open_saveset_common(ds, &m), 0) << m.ReplyMsg;
    std::vector<char> block(kBlock);
    for (int i = 0; i < 1000; ++i) {
        BCK_MESSAGE rq{};
        rq.bDSInterface = 1;
        rq.un.ReadWrite.pBuffer = block.data();
        EXPECT_EQ(read_data_common(ds, &rq), 0) << rq.ReplyMsg;
        r.codes.push_back(rq.ReplyCode);
        if (rq.un.ReadWrite.NumberOfBytesRead > 0)
            r.data.append(block.data() + 64, static_cast<size_t>(rq.un.ReadWrite.NumberOfBytesRead - 64));
        if (rq.ReplyCode != eOK) break;
    }
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    EXPECT_EQ(close_saveset_common(ds, &c), 0);
    return r;
}

}  // namespace

TEST(DsDisk, BackupAndRestoreOnANormalStoreWithInfoFile) {
    DsEnv env;
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    kx::FakeClock clock(1765800000);
    std::filesystem::create_directories(env.store + "/DISK-/DISK-00001");
    std::string data = backup(env.state, "SV1", "DISK-00001", 1, {0, 0, 1000});
    const std::string dir = env.store + "/DISK-/DISK-00001/";
    EXPECT_EQ(kxtest::read_file(dir + "SV1.data"), data);
    const std::string t = local_time(1765800000);
    EXPECT_EQ(kxtest::read_file(dir + "SV1.info"),
              "START_TIME=" + t + "\nVERSION=9.1.0\nSAVESET_NAME=SV1\nSAVESET_INFO=client=alpha\n"
              "SAVESET_FORMAT=cpio\nIS_STRIPPED=1\nSTOP_TIME=" + t + "\nSAVESET_SIZE=" +
              std::to_string(2 * kData + 1000) + "\n");

    ReadResult r = restore(env.state, "SV1", "DISK-00001", 1);
    EXPECT_EQ(r.data, data);
    // The short last block meets the end; the info file says the data is stripped.
    ASSERT_EQ(r.codes.size(), 3u);
    EXPECT_EQ(r.codes[0], eOK);
    EXPECT_EQ(r.codes[2], eEOD);
}

TEST(DsDisk, ShortLabelIsFoundAndSeekPositionsOnWholeBlocks) {
    DsEnv env;
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    std::filesystem::create_directories(env.store + "/DISK-/DISK-00002");
    std::string data = backup(env.state, "SV2", "DISK-00002", 0, {0, 0, 0, 0, 0});
    EXPECT_FALSE(std::filesystem::exists(env.store + "/DISK-/DISK-00002/SV2.info"));

    DSSavesetStruct* p = &env.state.saveset.svs;
    p->sSavesetInfo.iInfoFile = 0;
    BCK_MESSAGE m = open_request("SV2", "", READ);
    ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
    EXPECT_STREQ(m.un.OpenClose.TapeLabel, "DISK-00002");
    BCK_MESSAGE mv{};
    mv.bDSInterface = 1;
    mv.un.MoveTape.biBytesToSkip = 3ull * kBlock + 100;
    ASSERT_EQ(move_tape_common(env.state, &mv), 0);
    EXPECT_EQ(p->strIOBuffer.llBytesToSeek, 3LL * kData);
    EXPECT_EQ(p->strIOBuffer.llBlock, 3);
    std::vector<char> block(kBlock);
    BCK_MESSAGE rq{};
    rq.bDSInterface = 1;
    rq.un.ReadWrite.pBuffer = block.data();
    ASSERT_EQ(read_data_common(env.state, &rq), 0);
    EXPECT_EQ(rq.un.ReadWrite.NumberOfBytesRead, kBlock);
    EXPECT_EQ(rq.un.ReadWrite.BlockNumber, 4);
    EXPECT_EQ(std::string(block.data() + 64, kData), data.substr(3 * kData, kData));

    // A second open of the same saveset reuses the file at offset 0; the block count stays.
    BCK_MESSAGE m2 = open_request("SV2", "", READ);
    ASSERT_EQ(open_saveset_common(env.state, &m2), 0);
    EXPECT_EQ(p->strIOBuffer.llBlock, 4);
    ASSERT_EQ(read_data_common(env.state, &rq), 0);
    EXPECT_EQ(std::string(block.data() + 64, kData), data.substr(0, kData));

    // Reading to the end: a 0-byte read is the end; no info file means "stripped".
    int guard = 0;
    do {
        ASSERT_EQ(read_data_common(env.state, &rq), 0);
    } while (rq.ReplyCode == eOK && ++guard < 10);
    EXPECT_EQ(rq.ReplyCode, eEOD);
    EXPECT_EQ(rq.un.ReadWrite.NumberOfBytesRead, 0);
}

TEST(DsDisk, PlainStoreUsesDateDirectories) {
    DsEnv env;
    env.disk_device("plain1", "500GB", "Storage_Type=plain\n");
    ASSERT_EQ(env.init("plain1"), 0);
    ASSERT_EQ(env.last->bPlainDs, 1);
    std::filesystem::create_directories(env.store + "/_data_");
    const char* name = "AB20261216123456@host1";
    std::string data = backup(env.state, name, "DISK-00001", 1, {0, 10});
    EXPECT_EQ(kxtest::read_file(env.store + "/_data_/20261216/" + name + ".data"), data);
    EXPECT_TRUE(std::filesystem::exists(env.store + "/_data_/20261216/" + std::string(name) + ".info"));
    // The second backup of the day: mkdir fails, the backup goes on.
    std::string data2 = backup(env.state, "AB20261216999@host1", "DISK-00001", 0, {10});
    EXPECT_EQ(kxtest::read_file(env.store + "/_data_/20261216/AB20261216999@host1"), data2);
    // No date in the name: directly below _data_.
    std::string data3 = backup(env.state, "nodate", "DISK-00001", 0, {10});
    EXPECT_EQ(kxtest::read_file(env.store + "/_data_/nodate"), data3);

    EXPECT_EQ(restore(env.state, name, "DISK-00001", 1).data, data);
    EXPECT_EQ(restore(env.state, "nodate", "DISK-00001", 0).data, data3);
}

TEST(DsDisk, FullStoreRefusesOpenAndStopsWriting) {
    DsEnv env;
    env.disk_device("small", "100KB");
    ASSERT_EQ(env.init("small"), 0);
    std::filesystem::create_directories(env.store + "/DISK-/DISK-00001");
    kxtest::write_file(env.store + "/DISK-/DISK-00001/old", std::string(60 * 1024, 'o'));

    DSSavesetStruct* p = &env.state.saveset.svs;
    p->sSavesetInfo.iInfoFile = 0;
    BCK_MESSAGE m = open_request("SV3", "DISK-00001", WRITE);
    ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
    EXPECT_EQ(env.last->llMediaSize, 40 * 1024);
    std::vector<char> block(kBlock, 'z');
    BCK_MESSAGE w{};
    w.bDSInterface = 1;
    w.un.ReadWrite.pBuffer = block.data();
    w.un.ReadWrite.NumberOfBytesRead = 30 * 1024;
    EXPECT_EQ(write_data_direct_common(env.state, &w), 0);
    // This one uses up the budget; the fresh measure after flushing finds nothing left.
    EXPECT_EQ(write_data_direct_common(env.state, &w), -1);
    EXPECT_EQ(w.ReplyCode, eFAILURE);
    EXPECT_STREQ(w.ReplyMsg, "All available space of media is used, stop writing to media.");
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    close_saveset_common(env.state, &c);

    kxtest::write_file(env.store + "/DISK-/DISK-00001/old2", std::string(60 * 1024, 'o'));
    BCK_MESSAGE m2 = open_request("SV4", "DISK-00001", WRITE);
    EXPECT_EQ(open_saveset_common(env.state, &m2), -1);
    EXPECT_EQ(m2.ReplyCode, eFAILURE);
    EXPECT_STREQ(m2.ReplyMsg, "Not enough free space on media");
}

TEST(DsDisk, FailuresGiveTheirTexts) {
    vi_test::worker_log_path();
    DsEnv env;
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    DSSavesetStruct* p = &env.state.saveset.svs;
    p->sSavesetInfo.iInfoFile = 1;
    // No label directory for a short label.
    BCK_MESSAGE m = open_request("SV5", "", READ);
    EXPECT_EQ(open_saveset_common(env.state, &m), -1);
    EXPECT_STREQ(m.ReplyMsg, "Error while opening saveset data file: Search for media label failed.");
    // The label directory does not exist: the reply is the system's bare text, the log
    // line names the saveset and the file.
    vi_test::LogMark log;
    BCK_MESSAGE m2 = open_request("SV5", "DISK-00077", WRITE);
    EXPECT_EQ(open_saveset_common(env.state, &m2), -1);
    EXPECT_EQ(std::string(m2.ReplyMsg), std::strerror(ENOENT));
    EXPECT_TRUE(log.has(std::string(std::strerror(ENOENT)) + " (saveset [SV5], file [" + env.store +
                        "/DISK-/DISK-00077/.lock-SV5])"))
        << log.text();
    // Names that would leave the store.
    for (const char* bad : {"../x", "a/b", "..", ""}) {
        BCK_MESSAGE b = open_request(bad, "DISK-00001", WRITE);
        EXPECT_EQ(open_saveset_common(env.state, &b), -1) << bad;
    }
    BCK_MESSAGE b2 = open_request("ok", "../../etc", WRITE);
    EXPECT_EQ(open_saveset_common(env.state, &b2), -1);

    // The file changed behind the writer's back: status 5.
    std::filesystem::create_directories(env.store + "/DISK-/DISK-00001");
    p->sSavesetInfo.iInfoFile = 0;
    BCK_MESSAGE m3 = open_request("SV6", "DISK-00001", WRITE);
    ASSERT_EQ(open_saveset_common(env.state, &m3), 0);
    std::vector<char> block(kBlock, 'q');
    BCK_MESSAGE w{};
    w.bDSInterface = 1;
    w.un.ReadWrite.pBuffer = block.data();
    w.un.ReadWrite.NumberOfBytesRead = 100;
    ASSERT_EQ(write_data_direct_common(env.state, &w), 0);
    std::fflush(p->fSavesetHandle);
    {
        FILE* f = std::fopen(p->szFullDataFilePath, "ab");
        std::fputs("extra", f);
        std::fclose(f);
    }
    EXPECT_EQ(DS_Close_Saveset(env.state), 5);
    EXPECT_STREQ(p->szReplyMsg,
                 ("File size 105 <> 100 for [" + env.store + "/DISK-/DISK-00001/.part-SV6]").c_str());

    // Trailer: an info file was expected but none is open.
    p->sSavesetInfo.iInfoFile = 1;
    BCK_MESSAGE t{};
    t.bDSInterface = 1;
    EXPECT_EQ(write_tape_trailer_common(env.state, &t), 0);
    EXPECT_EQ(t.ReplyCode, eFAILURE);
    EXPECT_STREQ(t.ReplyMsg, "Saveset info file is not opened");
    p->sSavesetInfo.iInfoFile = 0;
    EXPECT_EQ(DS_Write_Saveset_Trailer(env.state), 0);
}

namespace {

// Stands in for a deduplication or Vederivi back end.
class FakeBackend : public DsBackendAdapter {
public:
    int open_saveset(DsTransferState& ds, const char* tags) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        object = p->szFullDataFilePath;
        open_tags = tags;
        pos = 0;
        return fail_open ? (std::strcpy(p->szReplyMsg, "object refused"), -1) : 0;
    }
    int write_data(DsTransferState&, const char* b, int n) override {
        stored.append(b, static_cast<size_t>(n));
        return n;
    }
    int read_data(DsTransferState&, char* b, int n) override {
        size_t k = std::min(static_cast<size_t>(n), stored.size() - pos);
        std::memcpy(b, stored.data() + pos, k);
        pos += k;
        return static_cast<int>(k);
    }
    int move_cursor(DsTransferState&, int64_t off) override {
        pos = static_cast<size_t>(off);
        return 0;
    }
    int feof(DsTransferState&) override { return pos >= stored.size(); }
    int is_stripped(DsTransferState&) override { return 0; }
    int close_saveset(DsTransferState& ds, const char* tags) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        close_tags = tags;
        p->llTotalSize = static_cast<int64_t>(stored.size());
        p->llStoredSize = 42;
        return 0;
    }
    DsHeld holds_saveset(DsTransferState& ds, const char* tags) override {
        asked_object = ds.saveset.svs.szFullDataFilePath;
        asked_tags = tags;
        if (held == DsHeld::Unknown) std::strcpy(ds.saveset.svs.szReplyMsg, "server down");
        return held;
    }
    std::string object, open_tags, close_tags, stored, asked_object, asked_tags;
    size_t pos = 0;
    bool fail_open = false;
    DsHeld held = DsHeld::Unknown;
};

}  // namespace

TEST(DsSwitch, ObjectStoreBranchesGoThroughTheAdapter) {
    DsEnv env;
    ASSERT_EQ(env.init("backup1+11000"), 0);
    ASSERT_EQ(env.last->eBackend, DEDUP);
    DSSavesetStruct* p = &env.state.saveset.svs;
    p->sSavesetInfo.iInfoFile = 1;
    std::strcpy(p->sSavesetInfo.szVersion, "9.1.0");
    std::strcpy(p->sSavesetInfo.szSvsFormat, "MTF");
    // Without an adapter the layer says so.
    BCK_MESSAGE m = open_request("OBJ1", "DISK-00001", WRITE);
    EXPECT_EQ(open_saveset_common(env.state, &m), -1);
    EXPECT_STREQ(m.ReplyMsg, "DataStore backend not available in this worker");

    FakeBackend fake;
    kx::SeamGuard<DsBackendAdapter*> adapter([](DsBackendAdapter* a) { return ds_set_backend_adapter(DEDUP, a); },
                                             &fake);
    kx::FakeClock clock(1765800000);
    const std::string t = local_time(1765800000);
    m = open_request("OBJ1", "DISK-00001", WRITE);
    ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
    EXPECT_NE(fake.object.find("OBJ1.data"), std::string::npos);
    EXPECT_EQ(fake.open_tags, "ZUVkelva START_TIME:" + t +
                                  " VERSION:9.1.0 SAVESET_NAME:OBJ1 SAVESET_INFO:client=alpha SAVESET_FORMAT:MTF");
    std::vector<char> block(kBlock, 'd');
    BCK_MESSAGE w{};
    w.bDSInterface = 1;
    w.un.ReadWrite.pBuffer = block.data();
    ASSERT_EQ(write_data_direct_common(env.state, &w), 0);
    EXPECT_EQ(fake.stored.size(), static_cast<size_t>(kData));
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    ASSERT_EQ(close_saveset_common(env.state, &c), 0);
    EXPECT_EQ(c.un.OpenClose.llTotalSize, kData);
    EXPECT_EQ(c.un.OpenClose.llStoredSize, 42);
    EXPECT_EQ(fake.close_tags, "ZUVkelva START_TIME:" + t +
                                   " VERSION:9.1.0 SAVESET_NAME:OBJ1 SAVESET_INFO:client=alpha SAVESET_FORMAT:MTF"
                                   " IS_STRIPPED:1 STOP_TIME:" + t + " SAVESET_SIZE:0");

    // Read back: the end with the adapter's stripped mark 0 is the end of a saveset.
    m = open_request("OBJ1", "DISK-00001", READ);
    ASSERT_EQ(open_saveset_common(env.state, &m), 0);
    BCK_MESSAGE rq{};
    rq.bDSInterface = 1;
    rq.un.ReadWrite.pBuffer = block.data();
    ASSERT_EQ(read_data_common(env.state, &rq), 0);
    EXPECT_EQ(rq.ReplyCode, eEOS);
    EXPECT_EQ(rq.un.ReadWrite.NumberOfBytesRead, kBlock);
}

// A backup to a store that takes the saveset in at its close, stopped right after the
// close: the name's next taker asks the store, and the side files follow its answer.
// The listing is completed with the trailer recorded before the close where the one
// written after it is missing or cut.
TEST(DsPrepared, ABackupStoppedAtItsCloseIsSettledByWhatTheStoreHolds) {
    const std::string head = "Total: 7, Throughput: 1.000, Dedup: ", tail = ", Checksum: adler32:99";
    const std::string fallback = head.substr(0, head.size() - 2) + " -1" + tail;
    const std::string body = "Tape ID: 1, Tape Label: DISK-00001\nitem one";
    const struct {
        const char* name;
        DsHeld held;
        std::string after_close;  // what the backup wrote of its trailer before it stopped
        std::string lis;          // the listing then under the name ("" the earlier one)
    } cases[] = {
        {"trailer missing", DsHeld::New, "", body + "\n" + fallback + "\n"},
        {"trailer cut", DsHeld::New, "\n" + head + "12/3", body + "\n" + fallback + "\n"},
        {"trailer whole", DsHeld::New, "\n" + head + "12/3" + tail + "\n", body + "\n" + head + "12/3" + tail + "\n"},
        {"earlier object", DsHeld::Other, "", ""},
        {"store down", DsHeld::Unknown, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DsEnv env;
        ASSERT_EQ(env.init("backup1+11000"), 0);
        FakeBackend fake;
        kx::SeamGuard<DsBackendAdapter*> adapter(
            [](DsBackendAdapter* a) { return ds_set_backend_adapter(DEDUP, a); }, &fake);
        DSSavesetStruct* p = &env.state.saveset.svs;
        p->sSavesetInfo.iInfoFile = 1;
        const std::string dir = env.cfg.dir / "lis/";
        std::filesystem::create_directories(dir);
        std::vector<kx::FileMove> moves;
        for (const char* ext : {".dat", ".hdr", ".trl", ".lis"}) {
            kxtest::write_file(dir + "PRP1" + ext, std::string("earlier") + ext);
            kxtest::write_file(dir + ".part-PRP1" + ext, std::string("new") + ext);
            moves.push_back({dir + ".part-PRP1" + ext, dir + "PRP1" + ext});
        }
        kxtest::write_file(dir + ".part-PRP1.lis", body);
        BCK_MESSAGE m = open_request("PRP1", "DISK-00001", WRITE);
        ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
        DsPreparedListing lis{dir + ".part-PRP1.lis", static_cast<int64_t>(body.size()), fallback, head, tail};
        char why[1024] = "";
        ASSERT_EQ(ds_prepare_saveset(env.state, moves, lis, why, sizeof why), 0) << why;
        const std::string prepared = env.cfg.work_dir + ".part-PRP1.commit-prep";
        ASSERT_TRUE(std::filesystem::exists(prepared));
        BCK_MESSAGE close{};
        close.bDSInterface = 1;
        ASSERT_EQ(close_saveset_common(env.state, &close), 0);
        {
            std::FILE* f = std::fopen((dir + ".part-PRP1.lis").c_str(), "ab");
            std::fputs(c.after_close.c_str(), f);
            std::fclose(f);
        }
        // The worker stops here: its lock goes with it, the journal stays.
        ds_end_saveset(env.state);

        fake.held = c.held;
        const bool done = ds_complete_saveset("PRP1", &env.state, why, sizeof why);
        EXPECT_EQ(fake.asked_object, fake.object);
        // The store is asked for the tags it was closed with, the stop time included.
        EXPECT_EQ(fake.asked_tags, fake.close_tags);
        EXPECT_NE(fake.close_tags.find(" STOP_TIME:"), std::string::npos);
        if (c.held == DsHeld::Unknown) {
            EXPECT_FALSE(done);
            EXPECT_NE(std::string(why).find("Saveset [PRP1] is not settled yet"), std::string::npos) << why;
            EXPECT_NE(std::string(why).find("server down"), std::string::npos) << why;
            EXPECT_TRUE(std::filesystem::exists(prepared));
            EXPECT_EQ(kxtest::read_file(dir + "PRP1.dat"), "earlier.dat");
            EXPECT_EQ(kxtest::read_file(dir + ".part-PRP1.dat"), "new.dat");
            // Once the store answers, the next try settles it.
            fake.held = DsHeld::New;
            EXPECT_TRUE(ds_complete_saveset("PRP1", &env.state, why, sizeof why)) << why;
            EXPECT_EQ(kxtest::read_file(dir + "PRP1.lis"), body + "\n" + fallback + "\n");
        } else {
            EXPECT_TRUE(done) << why;
        }
        EXPECT_FALSE(std::filesystem::exists(prepared));
        const bool now_new = c.held != DsHeld::Other;
        for (const char* ext : {".dat", ".hdr", ".trl"})
            EXPECT_EQ(kxtest::read_file(dir + "PRP1" + ext), std::string(now_new ? "new" : "earlier") + ext);
        if (c.held == DsHeld::New) {
            EXPECT_EQ(kxtest::read_file(dir + "PRP1.lis"), c.lis);
        }
        if (c.held == DsHeld::Other) {
            EXPECT_EQ(kxtest::read_file(dir + "PRP1.lis"), "earlier.lis");
        }
        for (const char* ext : {".dat", ".hdr", ".trl", ".lis"})
            EXPECT_FALSE(std::filesystem::exists(dir + ".part-PRP1" + ext)) << ext;
        // The saveset's next backup finds nothing left to settle.
        m = open_request("PRP1", "DISK-00001", WRITE);
        EXPECT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
        ds_end_saveset(env.state);
    }
}

// The media server's saveset, read back as whole blocks behind their 64-byte room, the
// last filled up to the block size.
struct FakeMedium {
    static inline std::vector<std::string> blocks;
    static inline size_t next = 0;
    static inline bool open_fails = false;
    static inline size_t read_fails_at = SIZE_MAX;
    static inline bool goes_on = false;  // the saveset continues on another medium
    static inline double tape = 0;       // the medium the blocks' replies name (0: none)
    static inline int closes = 0;
    static void hold(const std::string& stream, size_t payload, char fill) {
        blocks.clear();
        for (size_t at = 0; at < stream.size() || blocks.empty(); at += payload) {
            std::string b(64, '\0');
            b += stream.substr(at, payload);
            b.resize(64 + payload, fill);
            blocks.push_back(b);
        }
        next = 0;
        closes = 0;
    }
    static DsVmqCalls calls() {
        DsVmqCalls v;
        v.open_saveset_in_VMQ = [](BCK_MESSAGE* r) {
            r->ReplyCode = open_fails ? eFAILURE : eOK;
            std::snprintf(r->ReplyMsg, sizeof r->ReplyMsg, "%s", open_fails ? "1031: Saveset not found." : "");
            next = 0;
            return 0;
        };
        v.read_data = [](BCK_MESSAGE* r) { r->Command = eread_data; };
        v.get_back_message = [](BCK_MESSAGE* r) {
            r->un.ReadWrite.NumberOfBytesRead = 0;
            if (next == read_fails_at) {
                r->ReplyCode = eFAILURE;
                std::snprintf(r->ReplyMsg, sizeof r->ReplyMsg, "%s", "1016: Failed to read block from tape.");
                return;
            }
            if (next >= blocks.size()) {
                r->ReplyCode = goes_on ? eEOM : eEOS;
                return;
            }
            const std::string& b = blocks[next++];
            std::memcpy(r->un.ReadWrite.pBuffer, b.data(), b.size());
            r->un.ReadWrite.NumberOfBytesRead = static_cast<int32_t>(b.size());
            r->un.ReadWrite.TapeID = tape;
            r->ReplyCode = eOK;
        };
        v.close_saveset_in_VMQ = [](BCK_MESSAGE* r) {
            ++closes;
            r->ReplyCode = eOK;
            return 0;
        };
        return v;
    }
};

// Adler-32 as its definition gives it, independently of the worker's.
unsigned long plain_adler32(const std::string& s) {
    unsigned long a = 1, b = 0;
    for (unsigned char c : s) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

std::string trailer_for(const std::string& stream) {
    return "Total: " + std::to_string(stream.size()) +
           ", Last File Offset: 0, Last Dir Offset: 0, Number of directories: 0, Number of files: 0, Throughput: "
           "1.000, Dedup: -1, Checksum: adler32:" + std::to_string(plain_adler32(stream));
}

// A stream as a compressing backup writes it: one gzip member (zlib's own writer).
std::string gzipped(const std::string& s) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, s.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
    z.avail_in = static_cast<uInt>(s.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Which saveset the media server holds is told by its stream, read through: its length
// and adler32 against what the new listing and the earlier one recorded, inflated first
// when its blocks hold a compressed stream. Streams that end in fill-like bytes keep
// them; a read that fails cannot tell.
TEST(DsPrepared, TheMediaServersSavesetIsToldByItsStream) {
    const std::string dir = ::testing::TempDir() + "ds_vmq_held/";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The new stream inflates to more than the inflater's buffer out of one block.
    std::string earlier(5000, 'e'), ours(200000, 'n');
    for (size_t i = 0; i < ours.size(); ++i) ours[i] = static_cast<char>(i * 7);
    ours.append(40, '\0');  // the new stream ends in zero bytes, its last block is filled with them
    std::string same_length = ours;
    same_length[10] ^= 1;
    // The new stream with a few bytes more is not the new stream.
    const std::string longer = ours + "tail";
    const std::string ours_z = gzipped(ours), earlier_z = gzipped(earlier), longer_z = gzipped(longer);
    const std::string cut_z = ours_z.substr(0, ours_z.size() - 3), trailing_z = ours_z + "x";
    std::string flipped_z = ours_z;
    flipped_z[flipped_z.size() / 2] ^= 0x10;
    kxtest::write_file(dir + "M1.lis", "Tape ID: 1\nitem\n" + trailer_for(earlier) + "\n");
    DsPreparedRecord prep;
    prep.device = kDsMediaServerDevice;
    prep.lis.path = dir + ".part-M1.lis";
    prep.lis.trailer = trailer_for(ours);
    prep.moves = {{dir + ".part-M1.lis", dir + "M1.lis"}};
    const struct {
        const char* name;
        const std::string* holds;
        char fill;
        bool open_fails;
        size_t read_fails_at;
        bool goes_on;
        DsHeld want;
        const char* reason;
    } cases[] = {
        {"the new stream", &ours, '\0', false, SIZE_MAX, false, DsHeld::New, ""},
        {"the new stream, filled with 0xFF", &ours, '\xFF', false, SIZE_MAX, false, DsHeld::New, ""},
        {"the earlier stream", &earlier, '\0', false, SIZE_MAX, false, DsHeld::Other, ""},
        {"a stream of the new length that differs", &same_length, '\0', false, SIZE_MAX, false, DsHeld::Unknown,
         "neither"},
        {"the new stream and more", &longer, '\0', false, SIZE_MAX, false, DsHeld::Unknown, "neither"},
        // A prepared backup never spans media: one that goes on elsewhere is another.
        {"a saveset that goes on over another medium", &ours, '\0', false, SIZE_MAX, true, DsHeld::Other, ""},
        // Compressed blocks: the payloads hold a gzip member and the last one's fill.
        {"the new stream, compressed", &ours_z, '\0', false, SIZE_MAX, false, DsHeld::New, ""},
        {"the new stream, compressed, filled with 0xFF", &ours_z, '\xFF', false, SIZE_MAX, false, DsHeld::New, ""},
        {"the earlier stream, compressed", &earlier_z, '\0', false, SIZE_MAX, false, DsHeld::Other, ""},
        {"a compressed stream of the new one and more", &longer_z, '\0', false, SIZE_MAX, false, DsHeld::Unknown,
         "neither"},
        {"a compressed new stream cut short", &cut_z, '\0', false, SIZE_MAX, false, DsHeld::Unknown, "neither"},
        {"a compressed new stream with more than fill behind it", &trailing_z, '\0', false, SIZE_MAX, false,
         DsHeld::Unknown, "neither"},
        {"a compressed new stream with a byte changed", &flipped_z, '\0', false, SIZE_MAX, false, DsHeld::Unknown,
         "neither"},
        {"the saveset cannot be opened", &ours, '\0', true, SIZE_MAX, false, DsHeld::Unknown, "1031: Saveset not found."},
        {"a read fails", &ours, '\0', false, 1, false, DsHeld::Unknown, "1016: Failed to read block"},
    };
    kx::SeamGuard<DsVmqCalls> vmq(ds_set_vmq_calls, FakeMedium::calls());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMedium::hold(*c.holds, 1000, c.fill);
        FakeMedium::open_fails = c.open_fails;
        FakeMedium::read_fails_at = c.read_fails_at;
        FakeMedium::goes_on = c.goes_on;
        std::string reason;
        EXPECT_EQ(ds_vmq_holds_saveset("M1", prep, &reason), c.want) << reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // What it opened it closes again.
        EXPECT_EQ(FakeMedium::closes, c.open_fails ? 0 : 1);
    }
    FakeMedium::open_fails = false;
    FakeMedium::read_fails_at = SIZE_MAX;
    FakeMedium::goes_on = false;
    // An earlier saveset that ends in the block where the new stream ends, before it.
    const std::string close_earlier(7010, 'c');
    kxtest::write_file(dir + "M1.lis", "Tape ID: 1\nitem\n" + trailer_for(close_earlier) + "\n");
    for (const std::string* holds : std::initializer_list<const std::string*>{&close_earlier, &ours}) {
        FakeMedium::hold(*holds, 1000, '\0');
        std::string reason;
        EXPECT_EQ(ds_vmq_holds_saveset("M1", prep, &reason), holds == &ours ? DsHeld::New : DsHeld::Other) << reason;
    }
}

TEST(DsPrepared, AMediaServerSavesetOverMoreThanOneMediumIsToldByItsLastMediumsPart) {
    const std::string dir = ::testing::TempDir() + "ds_vmq_spanned/";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The new stream's last 2500 bytes went to medium 7; the earlier saveset lies whole on
    // one medium.
    std::string stream(12500, '\0');
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>(i * 13 + 1);
    const std::string part = stream.substr(10000), earlier(3000, 'e');
    // What the loaded medium gives back: the part's blocks, the last filled up.
    std::string payloads = part;
    payloads.resize(3000, '\0');
    std::string changed = part;
    changed[100] ^= 1;
    const std::string more = part + std::string(1000, 'm');
    kxtest::write_file(dir + "S1.lis", "Tape ID: 3\nitem\n" + trailer_for(earlier) + "\n");
    DsPreparedRecord prep;
    prep.device = kDsMediaServerDevice;
    prep.object = prep.tags = "S1";
    prep.lis.path = dir + ".part-S1.lis";
    prep.lis.trailer = trailer_for(stream);
    prep.lis.spanned = true;
    prep.lis.medium_id = 7;
    prep.lis.medium_label = "TAPE 07";
    prep.lis.part_bytes = payloads.size();
    prep.lis.part_sum = static_cast<uint32_t>(plain_adler32(payloads));
    prep.moves = {{dir + ".part-S1.lis", dir + "S1.lis"}};
    const struct {
        const char* name;
        const std::string* holds;
        double tape;
        bool goes_on;
        uint64_t part_bytes;
        DsHeld want;
        const char* reason;
    } cases[] = {
        {"the part on the medium it ended on", &part, 7, false, payloads.size(), DsHeld::New, ""},
        {"the part, blocks naming no medium", &part, 0, false, payloads.size(), DsHeld::New, ""},
        {"the earlier saveset, whole on the loaded medium", &earlier, 3, false, payloads.size(), DsHeld::Other, ""},
        {"a first medium whose part goes on elsewhere", &part, 5, true, payloads.size(), DsHeld::Unknown,
         "goes on over another medium; its last backup ended on medium [TAPE 07] (id 7)"},
        {"the same bytes on another medium", &part, 5, false, payloads.size(), DsHeld::Unknown,
         "is not the one its last backup ended on, medium [TAPE 07] (id 7)"},
        {"the part with a byte changed", &changed, 7, false, payloads.size(), DsHeld::Unknown, "neither"},
        {"the part and a block more", &more, 7, false, payloads.size(), DsHeld::Unknown, "neither"},
        // The last block filled its medium: no part is recorded, and only the whole stream
        // on the loaded medium tells the new saveset.
        {"no part recorded, the loaded medium's part", &part, 7, false, 0, DsHeld::Unknown, "neither"},
        {"no part recorded, the whole stream", &stream, 7, false, 0, DsHeld::New, ""},
    };
    kx::SeamGuard<DsVmqCalls> vmq(ds_set_vmq_calls, FakeMedium::calls());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMedium::hold(*c.holds, 1000, '\0');
        FakeMedium::tape = c.tape;
        FakeMedium::goes_on = c.goes_on;
        prep.lis.part_bytes = c.part_bytes;
        std::string reason;
        EXPECT_EQ(ds_vmq_holds_saveset("S1", prep, &reason), c.want) << reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(FakeMedium::closes, 1);
    }
    FakeMedium::tape = 0;
    FakeMedium::goes_on = false;
    prep.lis.part_bytes = payloads.size();
    // The journal keeps the medium and the part for whoever next takes the name.
    static DsPreparedRecord asked;
    asked = {};
    const std::string path = ds_prepared_of(dir, "S1");
    ASSERT_EQ(ds_write_prepared(path, prep), 0);
    DsEnv env;
    const DsAsk ask{&env.state, nullptr, [](const char*, const DsPreparedRecord& p, std::string* why) {
                        asked = p;
                        *why = "asked";
                        return DsHeld::Unknown;
                    }};
    char why[1024] = "";
    EXPECT_FALSE(ds_complete_prepared(dir, "S1", false, ask, why, sizeof why));
    EXPECT_NE(std::string(why).find("Saveset [S1] is not settled yet"), std::string::npos) << why;
    EXPECT_TRUE(asked.lis.spanned);
    EXPECT_EQ(asked.lis.medium_id, 7u);
    EXPECT_EQ(asked.lis.medium_label, "TAPE 07");
    EXPECT_EQ(asked.lis.part_bytes, payloads.size());
    EXPECT_EQ(asked.lis.part_sum, prep.lis.part_sum);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(DsPrepared, TagsAStoreGivesBackNameTheSavesetOnlyWhenTheyAreItsOwn) {
    const std::string ours = "ZUVkelva START_TIME:2026-12-28 06:00:01 VERSION:9.1.0 SAVESET_NAME:A IS_STRIPPED:1 "
                             "STOP_TIME:2026-12-28 06:00:02 SAVESET_SIZE:10";
    EXPECT_TRUE(ds_same_close_tags(ours.c_str(), ours.c_str()));
    EXPECT_TRUE(ds_same_close_tags((ours + " \n").c_str(), ours.c_str()));
    // A store that cuts long tags keeps their start with the start time.
    EXPECT_TRUE(ds_same_close_tags(ours.substr(0, 60).c_str(), ours.c_str()));
    EXPECT_FALSE(ds_same_close_tags(ours.substr(0, 30).c_str(), ours.c_str()));
    EXPECT_FALSE(ds_same_close_tags("", ours.c_str()));
    std::string other = ours;
    other.replace(other.find("06:00:01"), 8, "05:59:58");
    EXPECT_FALSE(ds_same_close_tags(other.c_str(), ours.c_str()));
    other = ours;
    other.replace(other.find("SIZE:10"), 7, "SIZE:11");
    EXPECT_FALSE(ds_same_close_tags(other.c_str(), ours.c_str()));
}

TEST(DsSwitch, MediaServerRequestsGoToTheMediaServerClient) {
    DsEnv env;
    BCK_MESSAGE m{};
    m.bDSInterface = 0;
    EXPECT_EQ(open_saveset_common(env.state, &m), -1);
    EXPECT_EQ(m.ReplyCode, eFAILURE);
    static int calls = 0;
    calls = 0;
    DsVmqCalls v;
    v.open_saveset_in_VMQ = [](BCK_MESSAGE* r) {
        calls++;
        r->ReplyCode = eOK;
        return 0;
    };
    v.close_saveset_in_VMQ = [](BCK_MESSAGE* r) {
        calls += 10;
        EXPECT_EQ(r->un.OpenClose.llTotalSize, 0);
        return 0;
    };
    v.get_back_message = [](BCK_MESSAGE* r) { r->ReplyCode = eEOM; };
    kx::SeamGuard<DsVmqCalls> vmq(ds_set_vmq_calls, v);
    EXPECT_EQ(open_saveset_common(env.state, &m), 0);
    m.un.OpenClose.llTotalSize = 99;
    EXPECT_EQ(close_saveset_common(env.state, &m), 0);
    EXPECT_EQ(calls, 11);
    EXPECT_EQ(get_back_message_common(env.state, &m), 0);
    EXPECT_EQ(m.ReplyCode, eEOM);
    m.bDSInterface = 1;
    EXPECT_EQ(get_back_message_common(env.state, &m), 1);
}

TEST(DsDisk, ShortWriteOnAFullDeviceFailsWithTheSystemText) {
    DsEnv env("vbufsize=0\n");
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    ASSERT_EQ(env.last->lVbufsize, 0);
    const std::string label_dir = env.store + "/DISK-/DISK-00001";
    std::filesystem::create_directories(label_dir);
    // A label directory on a file system smaller than one block, in a mount namespace of
    // the test's own.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", label_dir.c_str(), "tmpfs", 0, "size=32k") != 0)
        GTEST_SKIP() << "needs a private mount namespace (root)";
    struct Unmount {
        std::string dir;
        ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
    } unmount{label_dir};
    DSSavesetStruct* p = &env.state.saveset.svs;
    p->sSavesetInfo.iInfoFile = 0;
    BCK_MESSAGE m = open_request("SVF", "DISK-00001", WRITE);
    ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
    std::vector<char> block(kBlock, 'f');
    BCK_MESSAGE w{};
    w.bDSInterface = 1;
    w.un.ReadWrite.pBuffer = block.data();
    EXPECT_EQ(write_data_direct_common(env.state, &w), -1);
    EXPECT_EQ(w.ReplyCode, eFAILURE);
    EXPECT_EQ(std::string(w.ReplyMsg), std::strerror(ENOSPC));
    EXPECT_EQ(p->sSavesetInfo.ullSavesetSize, 0u);
}

// The data file's stdio buffer is replaced when a channel with another buffer size opens
// the next saveset, while the last restore's read handle is still kept for reuse.
TEST(DsDisk, BufferSizeChangesBetweenSavesets) {
    DsEnv env;
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    ASSERT_EQ(env.last->lVbufsize, 2097152);
    std::filesystem::create_directories(env.store + "/DISK-/DISK-00001");
    const std::string one = backup(env.state, "SVB1", "DISK-00001", 1, {0, 0, 0, 700});
    EXPECT_EQ(restore(env.state, "SVB1", "DISK-00001", 1).data, one);
    ASSERT_NE(env.state.saveset.svs.fSavesetHandle, nullptr);

    kxtest::write_file(env.cfg.ktpd, "[KTPD_Server]\nktpd_conf=" + env.conf_dir + "\n[KTPD_Thread]\nvbufsize=1000\n");
    ASSERT_EQ(env.init("disk1"), 0);
    ASSERT_EQ(env.last->lVbufsize, 1000);
    const std::string two = backup(env.state, "SVB2", "DISK-00001", 1, {0, 300, 0});
    EXPECT_EQ(kxtest::read_file(env.store + "/DISK-/DISK-00001/SVB2.data"), two);
    EXPECT_EQ(restore(env.state, "SVB2", "DISK-00001", 1).data, two);
    EXPECT_EQ(restore(env.state, "SVB1", "DISK-00001", 1).data, one);
}

namespace {

// Opens a saveset for reading and reads to its end; returns the reply of the first
// failing step, "" when every step succeeded.
std::string restore_failure(DsTransferState& ds, const char* name, int info_file, long long seek = -1) {
    DSSavesetStruct* p = &ds.saveset.svs;
    p->sSavesetInfo.iInfoFile = info_file;
    BCK_MESSAGE m = open_request(name, "DISK-00001", READ);
    if (open_saveset_common(ds, &m) != 0) return m.ReplyMsg;
    if (seek >= 0) {
        BCK_MESSAGE mv{};
        mv.bDSInterface = 1;
        mv.un.MoveTape.biBytesToSkip = static_cast<uint64_t>(seek);
        if (move_tape_common(ds, &mv) != 0 || mv.ReplyCode != eOK) return mv.ReplyMsg;
    }
    std::vector<char> block(kBlock);
    for (int i = 0; i < 1000; ++i) {
        BCK_MESSAGE rq{};
        rq.bDSInterface = 1;
        rq.un.ReadWrite.pBuffer = block.data();
        if (read_data_common(ds, &rq) != 0 || rq.ReplyCode == eFAILURE) return rq.ReplyMsg;
        if (rq.ReplyCode != eOK) break;
    }
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    close_saveset_common(ds, &c);
    return "";
}

}  // namespace

// Whatever happened to a saveset after (or during) its backup, a restore gives the bytes
// of the completed backup or fails with a reason.
TEST(DsDiskIntegrity, DamagedOrUnfinishedSavesetsFailTheRestore) {
    DsEnv env;
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    const std::string dir = env.store + "/DISK-/DISK-00001/";
    std::filesystem::create_directories(dir);
    const std::string data = backup(env.state, "SV1", "DISK-00001", 1, {0, 0, 1000});
    const std::string info = kxtest::read_file(dir + "SV1.info");
    const std::string size = std::to_string(data.size());
    const std::string no_end = info.substr(0, info.find("STOP_TIME="));
    struct Case {
        const char* what;
        std::string data, info;
        long long seek;
        std::string reply;
    } cases[] = {
        {"intact", data, info, -1, ""},
        {"truncated", data.substr(0, 70000), info, -1, "Saveset [SV1] holds 70000 bytes, its backup recorded " + size},
        {"grown", data + "x", info, -1, "Saveset [SV1] holds " + std::to_string(data.size() + 1) + " bytes, its backup recorded " + size},
        {"never completed", data, no_end, -1, "Saveset [SV1] is incomplete: its backup did not complete"},
        {"seek past the end", data, info, 3LL * kBlock,
         "Position " + std::to_string(3 * kData) + " lies beyond the recorded size " + size + " of saveset [SV1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is the restore of a worker of its own: no read handle is kept.
        restore_failure(env.state, "NONE", 1);
        kxtest::write_file(dir + "SV1.data", c.data);
        kxtest::write_file(dir + "SV1.info", c.info);
        EXPECT_EQ(restore_failure(env.state, "SV1", 1, c.seek), c.reply);
    }
}

TEST(DsDiskIntegrity, AFailedBackupLeavesTheEarlierSavesetInPlace) {
    DsEnv env;
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    const std::string dir = env.store + "/DISK-/DISK-00001/";
    std::filesystem::create_directories(dir);
    for (int info_file : {1, 0}) {
        SCOPED_TRACE(info_file);
        const std::string data = backup(env.state, "SV2", "DISK-00001", info_file, {0, 500});
        const std::string data_name = dir + (info_file ? "SV2.data" : "SV2");
        // A second backup of the name fails part-way: the writer discards it.
        BCK_MESSAGE m = open_request("SV2", "DISK-00001", WRITE);
        ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
        std::vector<char> block(kBlock, 'n');
        BCK_MESSAGE w{};
        w.bDSInterface = 1;
        w.un.ReadWrite.pBuffer = block.data();
        ASSERT_EQ(write_data_direct_common(env.state, &w), 0);
        ds_discard_saveset(env.state);
        BCK_MESSAGE t{};
        t.bDSInterface = 1;
        write_tape_trailer_common(env.state, &t);
        EXPECT_EQ(kxtest::read_file(data_name), data);
        EXPECT_EQ(restore_failure(env.state, "SV2", info_file), "");
        // Only the saveset's own files (and its lock) are in the directory.
        for (const auto& e : std::filesystem::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
    }
}

// Client text with line feeds stays on its own line of the info file: it cannot add the
// end line that marks a backup as completed.
TEST(DsDiskIntegrity, ControlCharactersInInfoValuesAreEscaped) {
    DsEnv env;
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    const std::string dir = env.store + "/DISK-/DISK-00001/";
    std::filesystem::create_directories(dir);
    DSSavesetStruct* p = &env.state.saveset.svs;
    p->sSavesetInfo.iInfoFile = 1;
    std::strcpy(p->sSavesetInfo.szVersion, "9.1.0");
    std::strcpy(p->sSavesetInfo.szSvsFormat, "cpio");
    BCK_MESSAGE m = open_request("SV5", "DISK-00001", WRITE);
    std::strcpy(m.un.OpenClose.SavesetInfo, "a\nSAVESET_SIZE=0\r\x7f");
    ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
    const std::string info = kxtest::read_file(p->szFullInfoFilePath);
    EXPECT_NE(info.find("\nSAVESET_INFO=a\\x0ASAVESET_SIZE=0\\x0D\\x7F\n"), std::string::npos) << info;
    EXPECT_EQ(info.find("\nSAVESET_SIZE="), std::string::npos) << info;
    ds_discard_saveset(env.state);
}

TEST(DsDiskIntegrity, NamesAndLinksCannotReachAnotherSavesetsFiles) {
    DsEnv env;
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    const std::string dir = env.store + "/DISK-/DISK-00001/";
    std::filesystem::create_directories(dir);
    const std::string data = backup(env.state, "SV3", "DISK-00001", 1, {0});
    const std::string info = kxtest::read_file(dir + "SV3.info");
    DSSavesetStruct* p = &env.state.saveset.svs;
    p->sSavesetInfo.iInfoFile = 0;
    for (const char* bad : {"SV3.data", "SV3.info", ".part-SV3.data", ".lock-SV3"}) {
        BCK_MESSAGE m = open_request(bad, "DISK-00001", WRITE);
        EXPECT_EQ(open_saveset_common(env.state, &m), -1) << bad;
        EXPECT_STREQ(m.ReplyMsg, "Invalid saveset name or media label") << bad;
    }
    // Another backup of the name holds its lock.
    const int fd = ::open((dir + ".lock-SV3").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    p->sSavesetInfo.iInfoFile = 1;
    BCK_MESSAGE busy = open_request("SV3", "DISK-00001", WRITE);
    EXPECT_EQ(open_saveset_common(env.state, &busy), -1);
    EXPECT_STREQ(busy.ReplyMsg, "Saveset [SV3] is being written by another backup");
    ::close(fd);
    EXPECT_EQ(kxtest::read_file(dir + "SV3.data"), data);
    EXPECT_EQ(kxtest::read_file(dir + "SV3.info"), info);
    // Links planted at the work names are replaced, never written through.
    const std::string outside = env.store + "/outside";
    kxtest::write_file(outside, "keep");
    std::filesystem::create_symlink(outside, dir + ".part-SV4.data");
    std::filesystem::create_hard_link(outside, dir + ".part-SV4.info");
    const std::string data4 = backup(env.state, "SV4", "DISK-00001", 1, {300});
    EXPECT_EQ(kxtest::read_file(outside), "keep");
    EXPECT_EQ(kxtest::read_file(dir + "SV4.data"), data4);
}

// One lock per saveset name in the installation's work directory, on either road: while
// a backup of a name holds it, a second one is refused with a reason, to the media
// server as to a data store. A link planted at the lock's name is removed, never followed.
TEST(DsNameLock, SecondBackupOfANameIsRefusedOnEveryRoad) {
    DsEnv env;
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    std::filesystem::create_directories(env.store + "/DISK-/DISK-00001");
    const std::string lock = env.cfg.work_dir + ".lock-NL1";
    const std::string victim = env.cfg.dir / "victim";
    kxtest::write_file(victim, "keep");
    std::filesystem::create_symlink(victim, lock);

    // Another process's hold on the lock, as flock sees it.
    auto held_elsewhere = [&]() {
        const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    };
    env.state.saveset.svs.sSavesetInfo.iInfoFile = 1;
    BCK_MESSAGE m = open_request("NL1", "DISK-00001", WRITE);
    ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(kxtest::read_file(victim), "keep");
    EXPECT_TRUE(held_elsewhere());
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    EXPECT_EQ(close_saveset_common(env.state, &c), 0) << c.ReplyMsg;
    BCK_MESSAGE t{};
    t.bDSInterface = 1;
    EXPECT_EQ(write_tape_trailer_common(env.state, &t), 0);
    EXPECT_FALSE(held_elsewhere());
    // Its owner removed the lock file while it held it.
    EXPECT_FALSE(std::filesystem::exists(lock));

    const int other = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    for (int road : {1, 0}) {
        SCOPED_TRACE(road == 1 ? "data store" : "media server");
        BCK_MESSAGE again = open_request("NL1", "DISK-00001", WRITE);
        again.bDSInterface = road;
        EXPECT_EQ(open_saveset_common(env.state, &again), -1);
        EXPECT_EQ(again.ReplyCode, eFAILURE);
        EXPECT_STREQ(again.ReplyMsg, "Saveset [NL1] is being written by another backup");
    }
    // A restore of the name takes no lock.
    BCK_MESSAGE read = open_request("NL1", "DISK-00001", READ);
    EXPECT_EQ(open_saveset_common(env.state, &read), 0) << read.ReplyMsg;
    ::close(other);
}

// Other workers of the device share its entry of the channel table: their set-up writes
// it (here after the device file changed under them), and a stray writer may leave
// anything there. A transfer that is already set up goes on as it began.
TEST(DsSharedChannel, OtherWorkersWritingTheEntryLeaveARunningTransferAlone) {
    DsEnv env;
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    DSInfoStruct& shared = env.table[0];
    std::filesystem::create_directories(env.store + "/DISK-/DISK-00001");
    const auto second_worker = [&](const std::string& device_text) {
        env.device("disk1", device_text);
        DsChannelState other;
        DSInfoStruct* ch = nullptr;
        return DSInitialize(other, &ch, env.table.data(), "disk1");
    };
    const auto scramble = [&](int round) {
        shared.eBackend = static_cast<_Backend>(1 + round % 3);
        shared.szMediaDir[0] = '\0';
        shared.bPlainDs = 1;
        shared.llMediaSize = 0;
        shared.iNoPadding = round & 1;
        shared.lVbufsize = 1;
    };
    EXPECT_EQ(second_worker("[DISK_STORE]\nhostname=127.0.0.1\nbackend=dedup2\nport=1\nstorage_location=" + env.store +
                            "\nsize=1GB\n"),
              0);
    EXPECT_EQ(shared.eBackend, DEDUP2);

    DSSavesetStruct* p = &env.state.saveset.svs;
    p->sSavesetInfo.iInfoFile = 1;
    std::strcpy(p->sSavesetInfo.szVersion, "9.1.0");
    std::strcpy(p->sSavesetInfo.szSvsFormat, "cpio");
    BCK_MESSAGE m = open_request("SV1", "DISK-00001", WRITE);
    ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
    std::string data;
    std::vector<char> block(kBlock);
    for (int i = 0; i < 4; ++i) {
        scramble(i);
        const std::string part = pattern(kData, i);
        std::memcpy(block.data() + 64, part.data(), part.size());
        BCK_MESSAGE w{};
        w.bDSInterface = 1;
        w.un.ReadWrite.pBuffer = block.data();
        w.un.ReadWrite.NumberOfBytesRead = kData;
        ASSERT_EQ(write_data_direct_common(env.state, &w), 0) << w.ReplyMsg;
        ASSERT_EQ(w.ReplyCode, eOK) << w.ReplyMsg;
        data += part;
    }
    // A worker whose set-up fails leaves its reason in the entry.
    EXPECT_EQ(second_worker("[DISK_STORE]\nstorage_location=/nonexistent-kx\nsize=1KB\n"), -1);
    EXPECT_NE(std::string(shared.szReplyMsg).find("/nonexistent-kx"), std::string::npos);
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    ASSERT_EQ(close_saveset_common(env.state, &c), 0) << c.ReplyMsg;
    BCK_MESSAGE t{};
    t.bDSInterface = 1;
    ASSERT_EQ(write_tape_trailer_common(env.state, &t), 0);
    ASSERT_EQ(t.ReplyCode, eOK) << t.ReplyMsg;
    EXPECT_EQ(kxtest::read_file(env.store + "/DISK-/DISK-00001/SV1.data"), data);

    scramble(5);
    EXPECT_EQ(restore(env.state, "SV1", "DISK-00001", 1).data, data);
}

// A channel without a storage location (here: one a stray writer emptied before the
// set-up of a remote name left it so) never writes below "/": the open is refused.
TEST(DsSharedChannel, AStoreOfFilesWithoutItsDirectoryIsRefused) {
    DsEnv env;
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    env.state.channel.entry->szMediaDir[0] = '\0';
    BCK_MESSAGE m = open_request("SV2", "DISK-00001", WRITE);
    EXPECT_NE(open_saveset_common(env.state, &m), 0);
    EXPECT_STREQ(m.ReplyMsg, "No storage location for media [disk1]");
}
