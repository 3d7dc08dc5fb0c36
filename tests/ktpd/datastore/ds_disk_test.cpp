#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "ds_test_env.hpp"
#include "common/seams.hpp"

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
std::string backup(const char* name, const char* label, int info_file, const std::vector<int>& sizes,
                   const char* format = "cpio") {
    DSSavesetStruct* p = DSSavesetStructPtr();
    p->sSavesetInfo.iInfoFile = info_file;
    std::strcpy(p->sSavesetInfo.szVersion, "9.1.0");
    std::strcpy(p->sSavesetInfo.szSvsFormat, format);
    BCK_MESSAGE m = open_request(name, label, WRITE);
    EXPECT_EQ(open_saveset_common(&m), 0) << m.ReplyMsg;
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
        EXPECT_EQ(write_data_direct_common(&w), 0) << w.ReplyMsg;
        EXPECT_EQ(w.ReplyCode, eOK);
        EXPECT_EQ(w.un.ReadWrite.TapeID, 7);
        all += data;
    }
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    EXPECT_EQ(close_saveset_common(&c), 0) << c.ReplyMsg;
    BCK_MESSAGE t{};
    t.bDSInterface = 1;
    EXPECT_EQ(write_tape_trailer_common(&t), 0);
    EXPECT_EQ(t.ReplyCode, eOK) << t.ReplyMsg;
    return all;
}

struct ReadResult {
    std::string data;
    std::vector<_ReplyCode> codes;
};

ReadResult restore(const char* name, const char* label, int info_file) {
    ReadResult r;
    DSSavesetStruct* p = DSSavesetStructPtr();
    p->sSavesetInfo.iInfoFile = info_file;
    BCK_MESSAGE m = open_request(name, label, READ);
    EXPECT_EQ(open_saveset_common(&m), 0) << m.ReplyMsg;
    std::vector<char> block(kBlock);
    for (int i = 0; i < 1000; ++i) {
        BCK_MESSAGE rq{};
        rq.bDSInterface = 1;
        rq.un.ReadWrite.pBuffer = block.data();
        EXPECT_EQ(read_data_common(&rq), 0) << rq.ReplyMsg;
        r.codes.push_back(rq.ReplyCode);
        if (rq.un.ReadWrite.NumberOfBytesRead > 0)
            r.data.append(block.data() + 64, static_cast<size_t>(rq.un.ReadWrite.NumberOfBytesRead - 64));
        if (rq.ReplyCode != eOK) break;
    }
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    EXPECT_EQ(close_saveset_common(&c), 0);
    return r;
}

}  // namespace

TEST(DsDisk, BackupAndRestoreOnANormalStoreWithInfoFile) {
    DsEnv env;
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    kx::FakeClock clock(1765800000);
    std::filesystem::create_directories(env.store + "/DISK-/DISK-00001");
    std::string data = backup("SV1", "DISK-00001", 1, {0, 0, 1000});
    const std::string dir = env.store + "/DISK-/DISK-00001/";
    EXPECT_EQ(kxtest::read_file(dir + "SV1.data"), data);
    const std::string t = local_time(1765800000);
    EXPECT_EQ(kxtest::read_file(dir + "SV1.info"),
              "START_TIME=" + t + "\nVERSION=9.1.0\nSAVESET_NAME=SV1\nSAVESET_INFO=client=alpha\n"
              "SAVESET_FORMAT=cpio\nIS_STRIPPED=1\nSTOP_TIME=" + t + "\nSAVESET_SIZE=" +
              std::to_string(2 * kData + 1000) + "\n");

    ReadResult r = restore("SV1", "DISK-00001", 1);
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
    std::string data = backup("SV2", "DISK-00002", 0, {0, 0, 0, 0, 0});
    EXPECT_FALSE(std::filesystem::exists(env.store + "/DISK-/DISK-00002/SV2.info"));

    DSSavesetStruct* p = DSSavesetStructPtr();
    p->sSavesetInfo.iInfoFile = 0;
    BCK_MESSAGE m = open_request("SV2", "", READ);
    ASSERT_EQ(open_saveset_common(&m), 0) << m.ReplyMsg;
    EXPECT_STREQ(m.un.OpenClose.TapeLabel, "DISK-00002");
    BCK_MESSAGE mv{};
    mv.bDSInterface = 1;
    mv.un.MoveTape.biBytesToSkip = 3ull * kBlock + 100;
    ASSERT_EQ(move_tape_common(&mv), 0);
    EXPECT_EQ(p->strIOBuffer.llBytesToSeek, 3LL * kData);
    EXPECT_EQ(p->strIOBuffer.llBlock, 3);
    std::vector<char> block(kBlock);
    BCK_MESSAGE rq{};
    rq.bDSInterface = 1;
    rq.un.ReadWrite.pBuffer = block.data();
    ASSERT_EQ(read_data_common(&rq), 0);
    EXPECT_EQ(rq.un.ReadWrite.NumberOfBytesRead, kBlock);
    EXPECT_EQ(rq.un.ReadWrite.BlockNumber, 4);
    EXPECT_EQ(std::string(block.data() + 64, kData), data.substr(3 * kData, kData));

    // A second open of the same saveset reuses the file at offset 0; the block count stays.
    BCK_MESSAGE m2 = open_request("SV2", "", READ);
    ASSERT_EQ(open_saveset_common(&m2), 0);
    EXPECT_EQ(p->strIOBuffer.llBlock, 4);
    ASSERT_EQ(read_data_common(&rq), 0);
    EXPECT_EQ(std::string(block.data() + 64, kData), data.substr(0, kData));

    // Reading to the end: a 0-byte read is the end; no info file means "stripped".
    int guard = 0;
    do {
        ASSERT_EQ(read_data_common(&rq), 0);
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
    std::string data = backup(name, "DISK-00001", 1, {0, 10});
    EXPECT_EQ(kxtest::read_file(env.store + "/_data_/20261216/" + name + ".data"), data);
    EXPECT_TRUE(std::filesystem::exists(env.store + "/_data_/20261216/" + std::string(name) + ".info"));
    // The second backup of the day: mkdir fails, the backup goes on.
    std::string data2 = backup("AB20261216999@host1", "DISK-00001", 0, {10});
    EXPECT_EQ(kxtest::read_file(env.store + "/_data_/20261216/AB20261216999@host1"), data2);
    // No date in the name: directly below _data_.
    std::string data3 = backup("nodate", "DISK-00001", 0, {10});
    EXPECT_EQ(kxtest::read_file(env.store + "/_data_/nodate"), data3);

    EXPECT_EQ(restore(name, "DISK-00001", 1).data, data);
    EXPECT_EQ(restore("nodate", "DISK-00001", 0).data, data3);
}

TEST(DsDisk, FullStoreRefusesOpenAndStopsWriting) {
    DsEnv env;
    env.disk_device("small", "100KB");
    ASSERT_EQ(env.init("small"), 0);
    std::filesystem::create_directories(env.store + "/DISK-/DISK-00001");
    kxtest::write_file(env.store + "/DISK-/DISK-00001/old", std::string(60 * 1024, 'o'));

    DSSavesetStruct* p = DSSavesetStructPtr();
    p->sSavesetInfo.iInfoFile = 0;
    BCK_MESSAGE m = open_request("SV3", "DISK-00001", WRITE);
    ASSERT_EQ(open_saveset_common(&m), 0) << m.ReplyMsg;
    EXPECT_EQ(env.last->llMediaSize, 40 * 1024);
    std::vector<char> block(kBlock, 'z');
    BCK_MESSAGE w{};
    w.bDSInterface = 1;
    w.un.ReadWrite.pBuffer = block.data();
    w.un.ReadWrite.NumberOfBytesRead = 30 * 1024;
    EXPECT_EQ(write_data_direct_common(&w), 0);
    // This one uses up the budget; the fresh measure after flushing finds nothing left.
    EXPECT_EQ(write_data_direct_common(&w), -1);
    EXPECT_EQ(w.ReplyCode, eFAILURE);
    EXPECT_STREQ(w.ReplyMsg, "All available space of media is used, stop writing to media.");
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    close_saveset_common(&c);

    kxtest::write_file(env.store + "/DISK-/DISK-00001/old2", std::string(60 * 1024, 'o'));
    BCK_MESSAGE m2 = open_request("SV4", "DISK-00001", WRITE);
    EXPECT_EQ(open_saveset_common(&m2), -1);
    EXPECT_EQ(m2.ReplyCode, eFAILURE);
    EXPECT_STREQ(m2.ReplyMsg, "Not enough free space on media");
}

TEST(DsDisk, FailuresGiveTheirTexts) {
    DsEnv env;
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    DSSavesetStruct* p = DSSavesetStructPtr();
    p->sSavesetInfo.iInfoFile = 1;
    // No label directory for a short label.
    BCK_MESSAGE m = open_request("SV5", "", READ);
    EXPECT_EQ(open_saveset_common(&m), -1);
    EXPECT_STREQ(m.ReplyMsg, "Error while opening saveset data file: Search for media label failed.");
    // The label directory does not exist: the system's text.
    BCK_MESSAGE m2 = open_request("SV5", "DISK-00077", WRITE);
    EXPECT_EQ(open_saveset_common(&m2), -1);
    EXPECT_STREQ(m2.ReplyMsg, std::strerror(ENOENT));
    // Names that would leave the store.
    for (const char* bad : {"../x", "a/b", "..", ""}) {
        BCK_MESSAGE b = open_request(bad, "DISK-00001", WRITE);
        EXPECT_EQ(open_saveset_common(&b), -1) << bad;
    }
    BCK_MESSAGE b2 = open_request("ok", "../../etc", WRITE);
    EXPECT_EQ(open_saveset_common(&b2), -1);

    // The file changed behind the writer's back: status 5.
    std::filesystem::create_directories(env.store + "/DISK-/DISK-00001");
    p->sSavesetInfo.iInfoFile = 0;
    BCK_MESSAGE m3 = open_request("SV6", "DISK-00001", WRITE);
    ASSERT_EQ(open_saveset_common(&m3), 0);
    std::vector<char> block(kBlock, 'q');
    BCK_MESSAGE w{};
    w.bDSInterface = 1;
    w.un.ReadWrite.pBuffer = block.data();
    w.un.ReadWrite.NumberOfBytesRead = 100;
    ASSERT_EQ(write_data_direct_common(&w), 0);
    std::fflush(p->fSavesetHandle);
    {
        FILE* f = std::fopen((env.store + "/DISK-/DISK-00001/SV6").c_str(), "ab");
        std::fputs("extra", f);
        std::fclose(f);
    }
    EXPECT_EQ(DS_Close_Saveset(p), 5);
    EXPECT_STREQ(p->szReplyMsg,
                 ("File size 105 <> 100 for [" + env.store + "/DISK-/DISK-00001/SV6]").c_str());

    // Trailer: an info file was expected but none is open.
    p->sSavesetInfo.iInfoFile = 1;
    BCK_MESSAGE t{};
    t.bDSInterface = 1;
    EXPECT_EQ(write_tape_trailer_common(&t), 0);
    EXPECT_EQ(t.ReplyCode, eFAILURE);
    EXPECT_STREQ(t.ReplyMsg, "Saveset info file is not opened");
    p->sSavesetInfo.iInfoFile = 0;
    EXPECT_EQ(DS_Write_Saveset_Trailer(p), 0);
}

namespace {

// Stands in for a deduplication or Vederivi back end.
class FakeBackend : public DsBackendAdapter {
public:
    int open_saveset(__DS_SAVESET_STRUCT* p, const char* tags) override {
        object = p->szFullDataFilePath;
        open_tags = tags;
        pos = 0;
        return fail_open ? (std::strcpy(p->szReplyMsg, "object refused"), -1) : 0;
    }
    int write_data(__DS_SAVESET_STRUCT*, const char* b, int n) override {
        stored.append(b, static_cast<size_t>(n));
        return n;
    }
    int read_data(__DS_SAVESET_STRUCT*, char* b, int n) override {
        size_t k = std::min(static_cast<size_t>(n), stored.size() - pos);
        std::memcpy(b, stored.data() + pos, k);
        pos += k;
        return static_cast<int>(k);
    }
    int move_cursor(__DS_SAVESET_STRUCT*, int64_t off) override {
        pos = static_cast<size_t>(off);
        return 0;
    }
    int feof(__DS_SAVESET_STRUCT*) override { return pos >= stored.size(); }
    int is_stripped(__DS_SAVESET_STRUCT*) override { return 0; }
    int close_saveset(__DS_SAVESET_STRUCT* p, const char* tags) override {
        close_tags = tags;
        p->llTotalSize = static_cast<int64_t>(stored.size());
        p->llStoredSize = 42;
        return 0;
    }
    std::string object, open_tags, close_tags, stored;
    size_t pos = 0;
    bool fail_open = false;
};

}  // namespace

TEST(DsSwitch, ObjectStoreBranchesGoThroughTheAdapter) {
    DsEnv env;
    ASSERT_EQ(env.init("backup1+11000"), 0);
    ASSERT_EQ(env.last->eBackend, DEDUP);
    DSSavesetStruct* p = DSSavesetStructPtr();
    p->sSavesetInfo.iInfoFile = 1;
    std::strcpy(p->sSavesetInfo.szVersion, "9.1.0");
    std::strcpy(p->sSavesetInfo.szSvsFormat, "MTF");
    // Without an adapter the layer says so.
    BCK_MESSAGE m = open_request("OBJ1", "DISK-00001", WRITE);
    EXPECT_EQ(open_saveset_common(&m), -1);
    EXPECT_STREQ(m.ReplyMsg, "DataStore backend not available in this worker");

    FakeBackend fake;
    kx::SeamGuard<DsBackendAdapter*> adapter([](DsBackendAdapter* a) { return ds_set_backend_adapter(DEDUP, a); },
                                             &fake);
    kx::FakeClock clock(1765800000);
    const std::string t = local_time(1765800000);
    m = open_request("OBJ1", "DISK-00001", WRITE);
    ASSERT_EQ(open_saveset_common(&m), 0) << m.ReplyMsg;
    EXPECT_NE(fake.object.find("OBJ1.data"), std::string::npos);
    EXPECT_EQ(fake.open_tags, "ZUVkelva START_TIME:" + t +
                                  " VERSION:9.1.0 SAVESET_NAME:OBJ1 SAVESET_INFO:client=alpha SAVESET_FORMAT:MTF");
    std::vector<char> block(kBlock, 'd');
    BCK_MESSAGE w{};
    w.bDSInterface = 1;
    w.un.ReadWrite.pBuffer = block.data();
    ASSERT_EQ(write_data_direct_common(&w), 0);
    EXPECT_EQ(fake.stored.size(), static_cast<size_t>(kData));
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    ASSERT_EQ(close_saveset_common(&c), 0);
    EXPECT_EQ(c.un.OpenClose.llTotalSize, kData);
    EXPECT_EQ(c.un.OpenClose.llStoredSize, 42);
    EXPECT_EQ(fake.close_tags, "ZUVkelva START_TIME:" + t +
                                   " VERSION:9.1.0 SAVESET_NAME:OBJ1 SAVESET_INFO:client=alpha SAVESET_FORMAT:MTF"
                                   " IS_STRIPPED:1 STOP_TIME:" + t + " SAVESET_SIZE:0");

    // Read back: the end with the adapter's stripped mark 0 is the end of a saveset.
    m = open_request("OBJ1", "DISK-00001", READ);
    ASSERT_EQ(open_saveset_common(&m), 0);
    BCK_MESSAGE rq{};
    rq.bDSInterface = 1;
    rq.un.ReadWrite.pBuffer = block.data();
    ASSERT_EQ(read_data_common(&rq), 0);
    EXPECT_EQ(rq.ReplyCode, eEOS);
    EXPECT_EQ(rq.un.ReadWrite.NumberOfBytesRead, kBlock);
}

TEST(DsSwitch, MediaServerRequestsGoToTheMediaServerClient) {
    DsEnv env;
    BCK_MESSAGE m{};
    m.bDSInterface = 0;
    EXPECT_EQ(open_saveset_common(&m), -1);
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
    EXPECT_EQ(open_saveset_common(&m), 0);
    m.un.OpenClose.llTotalSize = 99;
    EXPECT_EQ(close_saveset_common(&m), 0);
    EXPECT_EQ(calls, 11);
    EXPECT_EQ(get_back_message_common(&m), 0);
    EXPECT_EQ(m.ReplyCode, eEOM);
    m.bDSInterface = 1;
    EXPECT_EQ(get_back_message_common(&m), 1);
}

TEST(DsDisk, ShortWriteOnAFullDeviceFailsWithTheSystemText) {
    DsEnv env("vbufsize=0\n");
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    ASSERT_EQ(env.last->lVbufsize, 0);
    std::filesystem::create_directories(env.store + "/DISK-/DISK-00001");
    std::filesystem::create_symlink("/dev/full", env.store + "/DISK-/DISK-00001/SVF");
    DSSavesetStruct* p = DSSavesetStructPtr();
    p->sSavesetInfo.iInfoFile = 0;
    BCK_MESSAGE m = open_request("SVF", "DISK-00001", WRITE);
    ASSERT_EQ(open_saveset_common(&m), 0) << m.ReplyMsg;
    std::vector<char> block(kBlock, 'f');
    BCK_MESSAGE w{};
    w.bDSInterface = 1;
    w.un.ReadWrite.pBuffer = block.data();
    EXPECT_EQ(write_data_direct_common(&w), -1);
    EXPECT_EQ(w.ReplyCode, eFAILURE);
    EXPECT_STREQ(w.ReplyMsg, std::strerror(ENOSPC));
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
    const std::string one = backup("SVB1", "DISK-00001", 1, {0, 0, 0, 700});
    EXPECT_EQ(restore("SVB1", "DISK-00001", 1).data, one);
    ASSERT_NE(DSSavesetStructPtr()->fSavesetHandle, nullptr);

    kxtest::write_file(env.cfg.ktpd, "[KTPD_Server]\nktpd_conf=" + env.conf_dir + "\n[KTPD_Thread]\nvbufsize=1000\n");
    ASSERT_EQ(env.init("disk1"), 0);
    ASSERT_EQ(env.last->lVbufsize, 1000);
    const std::string two = backup("SVB2", "DISK-00001", 1, {0, 300, 0});
    EXPECT_EQ(kxtest::read_file(env.store + "/DISK-/DISK-00001/SVB2.data"), two);
    EXPECT_EQ(restore("SVB2", "DISK-00001", 1).data, two);
    EXPECT_EQ(restore("SVB1", "DISK-00001", 1).data, one);
}
