// The VI_VEDERIVI_STORE back end on the real client library against the in-process
// appliance simulator: credentials from the device file and from "VI://" names, the
// session log settings, the store's write policy against a "+" device, saveset round
// trips with the end-of-data flag, retries, free space and the close of a job that did
// not complete.
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/password_cipher.hpp"
#include "common/seams.hpp"
#include "common/write_log.hpp"
#include "ds_test_env.hpp"
#include "ktpd/datastore/ds_disk.hpp"
#include "ktpd/datastore/ds_vederivi.hpp"
#include "ktpd/datastore/vi_client_lib.hpp"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_runtime.h"
#include "vederivi_sim.hpp"

using dstest::dead_port;
using dstest::DsEnv;
using dstest::random_bytes;
using dstest::read_blocks;
using dstest::seek_block;
using vederivi_sim::Port;

namespace {

constexpr int kBlock = 65536;
constexpr int kData = 65472;
const std::string kStore = "vistore";

std::string counted(std::uint32_t size, const char* text) { return std::string(text, size); }

// The stored form of a secret, as an administrator's tool writes it.
std::string encrypted(const std::string& plain, const std::string& pass_phrase) {
    char out[1024] = "";
    EXPECT_EQ(kbc_encrypt_password(out, plain.c_str(), sizeof out, pass_phrase.c_str()), 0);
    return out;
}

// A worker configuration with a log directory, the simulator with one member on
// 127.0.0.1, and the adapter installed.
class ViFixture {
public:
    explicit ViFixture(std::vector<vederivi_sim::ClientEntry> clients = {}, const std::string& logging = "") {
        log_dir = env.cfg.dir / "log";
        std::filesystem::create_directories(log_dir);
        kxtest::write_file(env.cfg.ktpd, "[KTPD_Server]\nktpd_conf=" + env.conf_dir +
                                             "\n[KTPD_Thread]\n[KTPD_Logging]\nLog_Directory=" + log_dir + "\n" +
                                             logging);
        sim = std::make_unique<vederivi_sim::Simulator>(true);
        vederivi_sim::MemberConfig m;
        m.address = "127.0.0.1";
        m.clients = std::move(clients);
        EXPECT_EQ(sim->add_member(m), 0);
        std::string error;
        EXPECT_TRUE(sim->start(&error)) << error;
    }
    ~ViFixture() { sim->stop(); }

    // A store as a client's create call makes it: it can clone extents.
    void store(const std::string& name, OSCMN_eWriteBandwidthModeType mode = OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH,
               bool clones = true) {
        OSCMN_sObjectStoreType s;
        std::memset(&s, 0, sizeof s);
        s.Capabilities.SupportCloneExtent = clones;
        s.Capabilities.SupportStorageModeVariableBlockDedupe = true;
        s.Capabilities.SupportStorageModeFixedBlockDedupe = true;
        s.Capabilities.SupportStorageModeNoDedupe = true;
        s.Key.StringSize = static_cast<std::uint32_t>(name.size());
        std::memcpy(s.Key.String, name.data(), name.size());
        s.Status.IsOnline = true;
        s.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
        s.WritePolicy.WriteBandwidthMode = mode;
        ASSERT_EQ(sim->model(0).create_store(s), 0);
    }
    int command_port() const { return sim->port(0, Port::Command); }
    int data_port() const { return sim->port(0, Port::Data); }
    // The device file of a store on the appliance at 127.0.0.1: its [VEDERIVI] section
    // ends with the extra lines.
    std::string device_file(const std::string& store_name, const std::string& ports, const std::string& extra) const {
        return "[DISK_STORE]\nhostname=127.0.0.1\nbackend=vederivi_store\nstorage_location=" + env.store +
               "\nsize=1GB\n[VEDERIVI]\nhostname=127.0.0.1\nvederivi_store=" + store_name + "\n" + ports + extra;
    }
    // The same on this simulator.
    std::string section(const std::string& store_name = kStore, const std::string& extra = "") const {
        return device_file(store_name,
                           "command_port=" + std::to_string(command_port()) +
                               "\ndata_port=" + std::to_string(data_port()) + "\n",
                           extra);
    }
    // A "VI://" device name on this simulator.
    std::string vi_name(const std::string& keys, const std::string& store_name = kStore) const {
        const std::string path = "VI://" + keys + "@127.0.0.1:" + std::to_string(command_port()) + ":" +
                                 std::to_string(data_port()) + "/" + store_name;
        return "vi+" + dstest::url_encode(path) + "+";
    }
    // A fresh channel table and process state, then the channel of the device.
    int init(const std::string& device) {
        DSResetProcessState(env.state);
        env.table.assign(kDsChannels, DSInfoStruct{});
        return env.init(device);
    }
    std::optional<OSCMN_sObjectType> object(const std::string& name) const {
        return sim->model(0).object(kStore, name);
    }
    std::string tags(const std::string& name) const {
        auto o = object(name);
        return o ? counted(o->TagList.StringSize, o->TagList.String) : "";
    }
    std::string meta(const std::string& name) const {
        std::vector<std::uint8_t> out;
        sim->model(0).meta(kStore, name, &out);
        return std::string(out.begin(), out.end());
    }
    // An object as an earlier backup (or anything else) left it.
    void seed(const std::string& name, const std::string& tags, const std::string& meta_doc, const std::string& data) {
        OSCMN_sObjectType o{};
        o.Key.StringSize = static_cast<std::uint32_t>(name.size());
        std::memcpy(o.Key.String, name.data(), name.size());
        o.TagList.StringSize = static_cast<std::uint32_t>(tags.size());
        std::memcpy(o.TagList.String, tags.data(), tags.size());
        o.StorageMode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
        const std::vector<std::uint8_t> m(meta_doc.begin(), meta_doc.end() + 1);
        ASSERT_EQ(sim->model(0).create_object(kStore, o, m), 0);
        const std::vector<std::uint8_t> d(data.begin(), data.end());
        ASSERT_EQ(sim->model(0).write_bytes(kStore, name, 0, d), 0);
    }
    std::string bytes(const std::string& name) const {
        auto o = object(name);
        std::vector<std::uint8_t> out;
        if (o) sim->model(0).read_bytes(kStore, name, 0, o->DataSize, &out);
        return std::string(out.begin(), out.end());
    }

    DsEnv env;
    kx::SeamGuard<DsBackendAdapter*> adapter{
        [](DsBackendAdapter* a) { return ds_set_backend_adapter(VI_VEDERIVI_STORE, a); }, ds_vederivi_adapter()};
    kx::FakeClock clock;
    std::unique_ptr<vederivi_sim::Simulator> sim;
    std::string log_dir;
};

CTLSessionStruct* session(DsTransferState& ds) { return ds.saveset.svs.psctCtlSession; }

// Opens the saveset; the reply text on a failure.
int open_saveset(DsTransferState& ds, const char* name, _Mode mode, std::string* reply = nullptr) {
    DSSavesetStruct* p = &ds.saveset.svs;
    p->sSavesetInfo.iInfoFile = 1;
    std::strcpy(p->sSavesetInfo.szSvsFormat, "cpio");
    BCK_MESSAGE m{};
    m.bDSInterface = 1;
    m.Command = eopen_saveset;
    std::strcpy(m.un.OpenClose.SavesetName, name);
    std::strcpy(m.un.OpenClose.TapeLabel, "VI-00001");
    std::strcpy(m.un.OpenClose.SavesetInfo, "client=alpha");
    m.un.OpenClose.Mode = mode;
    m.un.OpenClose.Id = 7;
    const int rc = open_saveset_common(ds, &m);
    if (reply != nullptr) *reply = m.ReplyMsg;
    return rc;
}

// Writes `data` in whole blocks and a short last one; 0, or -1 with the reply text.
int write_all(DsTransferState& ds, const std::string& data, std::string* reply = nullptr) {
    std::vector<char> block(kBlock);
    for (size_t off = 0; off < data.size(); off += kData) {
        const size_t n = std::min<size_t>(kData, data.size() - off);
        std::memcpy(block.data() + 64, data.data() + off, n);
        BCK_MESSAGE w{};
        w.bDSInterface = 1;
        w.un.ReadWrite.pBuffer = block.data();
        w.un.ReadWrite.NumberOfBytesRead = static_cast<int32_t>(n);
        if (write_data_direct_common(ds, &w) != 0) {
            if (reply != nullptr) *reply = w.ReplyMsg;
            return -1;
        }
    }
    return 0;
}

BCK_MESSAGE close_saveset(DsTransferState& ds) {
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    close_saveset_common(ds, &c);
    return c;
}

// The end of a backup as the backup writer makes it: the close, then the saveset trailer;
// the first failure's reply.
BCK_MESSAGE end_backup(DsTransferState& ds) {
    BCK_MESSAGE c = close_saveset(ds);
    BCK_MESSAGE t{};
    t.bDSInterface = 1;
    write_tape_trailer_common(ds, &t);
    if (c.ReplyCode == eOK && t.ReplyCode != eOK) {
        c.ReplyCode = t.ReplyCode;
        std::memcpy(c.ReplyMsg, t.ReplyMsg, sizeof c.ReplyMsg);
    }
    return c;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every byte of every file below a directory.
std::string all_files(const std::string& dir) {
    std::string out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out += kxtest::read_file(e.path().string());
    return out;
}

}  // namespace

// Identifier and password from the device file and from "VI://" names: the simulator
// admits a session only with the identifier and password it was given for it.
TEST(VederiviCredentials, FromDeviceFileAndName) {
    const std::string enc = encrypted("s3cret-B", kStore);
    const std::string bad_enc(300, 'a');
    ViFixture f({{"AK-quoted", "plain-A"},
                 {"AK2", "s3cret-B"},
                 {"AK3", "s3cret-B"},
                 {"KTPD_VI_Connector", ""},
                 {"AK5", ""},
                 {"AK6", "plain-6"},
                 {"AK7", "s3cret-B"},
                 {"AK9", "other"}});
    f.store(kStore);
    struct Case {
        std::string device;  // a file's name, or a "VI://" name
        std::string lines;   // of the device file's [VEDERIVI] section
        int rc;
        std::string reply;  // prefix of the reply of a failed open
        std::string identifier, password;
    };
    const std::string command_error = "Command error with VOZ VezevIriv server [127.0.0.1]: ";
    const std::vector<Case> cases = {
        {"d1", "access_key=\"AK-quoted\"\nsecret_key=plain-A\n", 0, "", "AK-quoted", "plain-A"},
        {"d2", "access_key=AK2\nsecret_key={" + enc + "}\n", 0, "", "AK2", "s3cret-B"},
        {"d3", "access_key=AK3\nsecret_key=\"{" + enc + "}\"\n", 0, "", "AK3", "s3cret-B"},
        {"d4", "secret_key=plain-A\n", 0, "", "KTPD_VI_Connector", ""},
        {"d5", "access_key=AK5\n", 0, "", "AK5", ""},
        {"d8", "access_key=AK2\nsecret_key={" + bad_enc + "}\n", -1, "decrypt_passwd failed", "", ""},
        {"d9", "access_key=AK9\nsecret_key=plain-9\n", -1, command_error, "", ""},
        {f.vi_name("AK6:plain-6"), "", 0, "", "AK6", "plain-6"},
        {f.vi_name("AK7:{" + enc + "}"), "", 0, "", "AK7", "s3cret-B"},
        {f.vi_name("AK7:{" + bad_enc + "}"), "", -1, "decrypt_passwd failed", "", ""},
    };
    // The worker's log lines, which go to standard error while no log file is open.
    ::testing::internal::CaptureStderr();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.device);
        if (tc.device.find('+') == std::string::npos) f.env.device(tc.device, f.section(kStore, tc.lines));
        ASSERT_EQ(f.init(tc.device), 0) << f.env.last->szReplyMsg;
        std::string reply;
        const int rc = open_saveset(f.env.state, "SS1", WRITE, &reply);
        EXPECT_EQ(rc, tc.rc) << reply;
        if (rc != 0) {
            EXPECT_EQ(reply.substr(0, tc.reply.size()), tc.reply);
            continue;
        }
        const OSCMN_sCredentialsType& cred = session(f.env.state)->sctCred;
        EXPECT_EQ(counted(cred.VendorStringSize, cred.VendorString), "ZUVkelva");
        EXPECT_EQ(counted(cred.IdentifierStringSize, cred.IdentifierString), tc.identifier);
        EXPECT_EQ(counted(cred.PasswordStringSize, cred.PasswordString), tc.password);
        BCK_MESSAGE c = end_backup(f.env.state);
        EXPECT_EQ(c.ReplyCode, eOK) << c.ReplyMsg;
        // The clear password does not outlive the saveset.
        EXPECT_EQ(session(f.env.state)->sctCred.PasswordStringSize, 0u);
        EXPECT_EQ(std::string(session(f.env.state)->sctCred.PasswordString, sizeof cred.PasswordString),
                  std::string(sizeof cred.PasswordString, '\0'));
    }
    // Neither the worker's log nor the library's session logs hold a secret in any form.
    const std::string worker_log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(worker_log.find("Vederivi identifier (Client) [AK-quoted]"), std::string::npos);
    const std::string logs = all_files(f.log_dir);
    EXPECT_FALSE(logs.empty());
    for (const std::string& secret : {std::string("plain-A"), std::string("s3cret-B"), std::string("plain-6"),
                                     dstest::url_encode("plain-6"), std::string("plain-9"), enc}) {
        EXPECT_EQ(worker_log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    }
}

// Level and size of the library's session log: [VEDERIVI] first, else the worker's own.
TEST(VederiviLogSettings, LevelAndSizeRules) {
    ViFixture f({}, "Log_Size=100\nLog_Max_Files=3\n");
    f.store(kStore);
    struct Case {
        std::string vederivi;  // extra lines of [VEDERIVI]
        std::string worker;    // the device file's [KTPD_Logging] Log_Levels ("": none)
        OSCLT_eLogLevelType level;
        std::uint64_t size;
    };
    const std::uint64_t worker_size = 100ull * 1024 * 3;
    const int dead = dead_port();
    const std::vector<Case> cases = {
        {"Log_Levels=9\n", "", OSCLT_LOG_LEVEL_EXTENDED_DEBUG, worker_size},
        {"Log_Levels=6\n", "", OSCLT_LOG_LEVEL_EXTENDED_DEBUG, worker_size},
        {"Log_Levels=5\n", "", OSCLT_LOG_LEVEL_DEBUG, worker_size},
        {"Log_Levels=4\n", "", OSCLT_LOG_LEVEL_TRACE, worker_size},
        {"Log_Levels=3\n", "", OSCLT_LOG_LEVEL_INFO, worker_size},
        {"Log_Levels=2\n", "", OSCLT_LOG_LEVEL_QUIET, worker_size},
        {"Log_Levels=1\n", "", OSCLT_LOG_LEVEL_ERROR, worker_size},
        {"Log_Levels=0\n", "", OSCLT_LOG_LEVEL_ERROR, worker_size},
        {"Log_Levels=-3\n", "", OSCLT_LOG_LEVEL_ERROR, worker_size},
        {"", "6", OSCLT_LOG_LEVEL_EXTENDED_DEBUG, worker_size},
        {"", "5", OSCLT_LOG_LEVEL_DEBUG, worker_size},
        {"", "4", OSCLT_LOG_LEVEL_TRACE, worker_size},
        {"", "3", OSCLT_LOG_LEVEL_INFO, worker_size},
        {"", "2", OSCLT_LOG_LEVEL_QUIET, worker_size},
        {"", "1", OSCLT_LOG_LEVEL_ERROR, worker_size},
        // The worker's levels are a set: "25" enables 5 but not 6.
        {"", "25", OSCLT_LOG_LEVEL_DEBUG, worker_size},
        {"Log_Levels=2\n", "6", OSCLT_LOG_LEVEL_QUIET, worker_size},
        {"Log_Levels=3\nLog_Size=0\n", "", OSCLT_LOG_LEVEL_INFO, 104857600},
        {"Log_Levels=3\nLog_Size=2048\n", "", OSCLT_LOG_LEVEL_INFO, 2097152},
    };
    // Today's local date on the worker's clock.
    const std::time_t now = static_cast<std::time_t>(kx::clock_now());
    std::tm tm{};
    localtime_r(&now, &tm);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &tm);
    const std::string log_file = f.log_dir + "/ktpd_vi_" + day + ".log";
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.vederivi + "/" + tc.worker);
        // The settings are made before the appliance is asked: one that does not answer
        // keeps each case short.
        std::string text = f.device_file(kStore, "command_port=" + std::to_string(dead) + "\n", tc.vederivi);
        if (!tc.worker.empty()) text += "[KTPD_Logging]\nLog_Levels=" + tc.worker + "\n";
        f.env.device("logdev", text);
        ASSERT_EQ(f.init("logdev"), 0) << f.env.last->szReplyMsg;
        EXPECT_EQ(open_saveset(f.env.state, "SS1", WRITE), -1);
        const OSCLT_sSessionLogDescriptorType& d = session(f.env.state)->sctSessionLog;
        const OSCLT_sSessionLogLevelType want = osClt_SessionLogLevel(tc.level);
        EXPECT_EQ(std::memcmp(&d.LogLevel, &want, sizeof want), 0);
        EXPECT_EQ(d.MaxLogfileSize, tc.size);
        EXPECT_EQ(counted(d.LogFile.StringSize, d.LogFile.String), log_file);
        EXPECT_EQ(std::string(session(f.env.state)->szLogFile), log_file);
        EXPECT_EQ(counted(d.SessionLogId.StringSize, d.SessionLogId.String).rfind("(DATA-", 0), 0u);
    }
    // The library writes the session log there.
    f.env.device("livedev", f.section(kStore, "Log_Levels=3\n"));
    ASSERT_EQ(f.init("livedev"), 0);
    std::string reply;
    ASSERT_EQ(open_saveset(f.env.state, "SS1", WRITE, &reply), 0) << reply;
    EXPECT_EQ(close_saveset(f.env.state).ReplyCode, eOK);
    EXPECT_TRUE(std::filesystem::exists(log_file));
}

// The store's write policy decides the bandwidth; high bandwidth turns compression and
// payload checksums off and uses 2 MiB buffers, low bandwidth 20 MiB with both on.
TEST(VederiviBandwidth, StorePolicyAndPlusDevice) {
    ViFixture f;
    const char* stores[4] = {"st_high", "st_low", "st_dhigh", "st_dlow"};
    for (int mode = 0; mode < 4; ++mode) {
        f.store(stores[mode], static_cast<OSCMN_eWriteBandwidthModeType>(mode));
        f.env.device(std::string("bw") + std::to_string(mode), f.section(stores[mode]));
    }
    struct Case {
        int mode;
        bool plus;
        bool low;
    };
    const std::vector<Case> cases = {
        {0, false, false}, {0, true, false}, {1, false, true}, {1, true, true},
        {2, false, false}, {2, true, false}, {3, false, true}, {3, true, true},
    };
    const std::string data = random_bytes(2 * kData + 99, 3);
    for (const auto& tc : cases) {
        const std::string device = "bw" + std::to_string(tc.mode) + (tc.plus ? "+" : "");
        SCOPED_TRACE(device);
        ASSERT_EQ(f.init(device), 0) << f.env.last->szReplyMsg;
        std::string reply;
        ASSERT_EQ(open_saveset(f.env.state, "SSBW", WRITE, &reply), 0) << reply;
        const OSCLT_sSessionHandleType& h = session(f.env.state)->sctDataSessionHandle;
        ASSERT_NE(h.pSessionHandlePointer, nullptr);
        const auto* ctx =
            static_cast<const OSCLT_sClientDataSessionContextType*>(h.pSessionHandlePointer->pSessionContextPointer);
        EXPECT_EQ(ctx->CurrentState, tc.low ? OSCLTDATAPRV_LOW_BW_WRITE_STATE : OSCLTDATAPRV_HIGH_BW_WRITE_STATE);
        EXPECT_EQ(ctx->CurrentAgreedDataBufferSize, tc.low ? 20u * 1024 * 1024 : 2u * 1024 * 1024);
        EXPECT_EQ(ctx->SessionOptions.BodyPayloadCompressionDisabled, !tc.low);
        EXPECT_EQ(ctx->SessionOptions.PayloadChecksumsDisabled, !tc.low);
        ASSERT_EQ(write_all(f.env.state, data, &reply), 0) << reply;
        BCK_MESSAGE c = close_saveset(f.env.state);
        ASSERT_EQ(c.ReplyCode, eOK) << c.ReplyMsg;
        std::vector<std::uint8_t> stored;
        ASSERT_EQ(f.sim->model(0).read_bytes(stores[tc.mode], "SSBW.data", 0, data.size() + 1, &stored), 0);
        EXPECT_TRUE(std::string(stored.begin(), stored.end()) == data);
    }
}

// Backup, whole read to the end, seeks, and a second backup onto the same object.
TEST(VederiviSaveset, RoundTripEndOfDataSeekAndSecondBackup) {
    ViFixture f;
    f.store(kStore);
    f.env.device("videv", f.section());
    ASSERT_EQ(f.init("videv"), 0) << f.env.last->szReplyMsg;

    const std::string first = random_bytes(5 * kData + 100, 1);
    std::string reply;
    ASSERT_EQ(open_saveset(f.env.state, "SS1", WRITE, &reply), 0) << reply;
    EXPECT_TRUE(ends_with(f.tags("SS1.data"), " Incomplete")) << f.tags("SS1.data");
    EXPECT_NE(f.meta("SS1.data").find("\"kelva_saveset\""), std::string::npos) << f.meta("SS1.data");
    ASSERT_EQ(write_all(f.env.state, first, &reply), 0) << reply;
    const OSCMN_IdType job = session(f.env.state)->uiDataJobID;
    BCK_MESSAGE c = end_backup(f.env.state);
    ASSERT_EQ(c.ReplyCode, eOK) << c.ReplyMsg;
    // The tag text as the close built it: its first blank is encoded, the marker's is not.
    const std::string tags = f.tags("SS1.data");
    EXPECT_EQ(tags.rfind("ZUVkelva+START_TIME#3a", 0), 0u) << tags;
    EXPECT_TRUE(ends_with(tags, "+SAVESET_SIZE#3a" + std::to_string(first.size()) + " Complete")) << tags;
    EXPECT_NE(f.meta("SS1.data").find("\"kelva_saveset done\""), std::string::npos);
    EXPECT_TRUE(f.bytes("SS1.data") == first);
    // The sizes are the data job's.
    for (const auto& j : f.sim->model(0).data_jobs(kStore))
        if (j.DataJobId == job) {
            EXPECT_EQ(c.un.OpenClose.llTotalSize, static_cast<int64_t>(j.JobStatistics.BytesWritten));
            EXPECT_EQ(c.un.OpenClose.llStoredSize, static_cast<int64_t>(j.JobStatistics.DedupedBytesWritten));
        }

    // Seeks forwards and backwards, then a read to the end, whose last block carries the
    // end of data; a seek clears it.
    ASSERT_EQ(open_saveset(f.env.state, "SS1", READ, &reply), 0) << reply;
    int code = 0;
    EXPECT_TRUE(read_blocks(f.env.state, 1, &code) == first.substr(0, kData));
    EXPECT_EQ(code, eOK);
    ASSERT_EQ(seek_block(f.env.state, 3), 0);
    EXPECT_TRUE(read_blocks(f.env.state, 1, &code) == first.substr(3 * kData, kData));
    EXPECT_EQ(code, eOK);
    ASSERT_EQ(seek_block(f.env.state, 1), 0);
    EXPECT_EQ(DS_feof(f.env.state), 0);
    EXPECT_TRUE(read_blocks(f.env.state, -1, &code) == first.substr(kData));
    EXPECT_EQ(code, eEOD);
    EXPECT_NE(DS_feof(f.env.state), 0);
    ASSERT_EQ(seek_block(f.env.state, 2), 0);
    EXPECT_EQ(DS_feof(f.env.state), 0);
    EXPECT_TRUE(read_blocks(f.env.state, 1) == first.substr(2 * kData, kData));
    EXPECT_EQ(DS_feof(f.env.state), 0);
    c = close_saveset(f.env.state);
    ASSERT_EQ(c.ReplyCode, eOK) << c.ReplyMsg;

    // A second backup of the name writes a work object while it runs (the saveset stays
    // complete), then the saveset holds the new bytes only.
    const std::string second = random_bytes(2 * kData + 7, 2);
    ASSERT_EQ(f.init("videv"), 0);
    ASSERT_EQ(open_saveset(f.env.state, "SS1", WRITE, &reply), 0) << reply;
    EXPECT_TRUE(ends_with(f.tags("SS1.data"), " Complete"));
    EXPECT_TRUE(f.object(".part-SS1.data").has_value());
    ASSERT_EQ(write_all(f.env.state, second, &reply), 0) << reply;
    c = end_backup(f.env.state);
    ASSERT_EQ(c.ReplyCode, eOK) << c.ReplyMsg;
    EXPECT_TRUE(f.bytes("SS1.data") == second);
    EXPECT_TRUE(ends_with(f.tags("SS1.data"), " Complete"));
    EXPECT_NE(f.meta("SS1.data").find("\"kelva_saveset done\""), std::string::npos);
    EXPECT_FALSE(f.object(".part-SS1.data").has_value());
}

// A backup whose data job does not end completed fails its close with -1000 and the
// job's status text, and its object is not marked complete.
TEST(VederiviClose, JobNotCompletedLeavesObjectIncomplete) {
    ViFixture f;
    f.store(kStore);
    f.env.device("videv", f.section());
    constexpr int kFinishJob = 40;
    struct Case {
        const char* object;
        OSCMN_eJobStatusType end_status;  // of a job whose close the appliance takes
        bool close_fails;
        const char* reply;
    };
    const std::vector<Case> cases = {
        {"SSJ1", OSCMN_JOB_STATUS_CANCELLED, false, "Cancelled"},
        {"SSJ2", OSCMN_JOB_STATUS_INTERRUPTED, false, "Interrupted"},
        {"SSJ3", OSCMN_JOB_STATUS_COMPLETED, true, "Running"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.object);
        ASSERT_EQ(f.init("videv"), 0);
        std::string reply;
        ASSERT_EQ(open_saveset(f.env.state, tc.object, WRITE, &reply), 0) << reply;
        ASSERT_EQ(write_all(f.env.state, random_bytes(kData + 5, 4), &reply), 0) << reply;
        f.sim->set_job_end_status(0, tc.end_status);
        if (tc.close_fails) {
            vederivi_sim::Fault fault;
            fault.port = Port::Data;
            fault.opcode = kFinishJob;
            fault.value = OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
            f.sim->add_fault(0, fault);
        }
        DSSavesetStruct* p = &f.env.state.saveset.svs;
        EXPECT_EQ(DS_Close_Saveset(f.env.state), -1000);
        // The job's state first, then which job of which saveset it is.
        const std::string said = p->szReplyMsg;
        EXPECT_EQ(said.rfind(std::string(tc.reply) + ": data job ", 0), 0u) << said;
        EXPECT_NE(said.find(" of saveset [" + std::string(tc.object) + "]"), std::string::npos) << said;
        f.sim->clear_faults(0);
        f.sim->set_job_end_status(0, OSCMN_JOB_STATUS_COMPLETED);
        const std::string object = std::string(tc.object) + ".data";
        EXPECT_TRUE(ends_with(f.tags(object), " Incomplete")) << f.tags(object);
        EXPECT_EQ(f.meta(object).find("kelva_saveset done"), std::string::npos);
    }
}

// Busy data opens are retried on the worker's clock; free space is checked at the open
// and measured again when the budget runs out; an appliance that does not answer fails
// the open with its command error.
TEST(VederiviOpen, RetriesFreeSpaceAndUnreachableAppliance) {
    ViFixture f;
    f.store(kStore);
    f.env.device("videv", f.section());
    constexpr int kStartJob = 39;

    // Three refusals for want of an object lock, then the session.
    ASSERT_EQ(f.init("videv"), 0);
    vederivi_sim::Fault busy;
    busy.port = Port::Data;
    busy.opcode = kStartJob;
    busy.times = 3;
    busy.value = OSCLT_ERR_MAXIMUM_LOCKS;
    f.sim->add_fault(0, busy);
    std::string reply;
    const std::int64_t slept = f.clock.slept_ms();
    ASSERT_EQ(open_saveset(f.env.state, "SSR", WRITE, &reply), 0) << reply;
    EXPECT_EQ(f.clock.slept_ms() - slept, (2 + 4 + 8) * 1000);
    f.sim->clear_faults(0);

    // The budget: the channel takes the free space at the open and again when it runs out.
    DSInfoStruct* ch = f.env.last;
    EXPECT_EQ(ch->llMediaSize, static_cast<int64_t>(f.sim->properties(0).DiskSpaceFree));
    ch->llMediaSize = 1;
    ASSERT_TRUE(f.sim->set_property(0, "DiskSpaceFree", "123456789"));
    ASSERT_EQ(write_all(f.env.state, random_bytes(kData, 5), &reply), 0) << reply;
    EXPECT_EQ(ch->llMediaSize, 123456789);
    ch->llMediaSize = 1;
    ASSERT_TRUE(f.sim->set_property(0, "DiskSpaceFree", "0"));
    EXPECT_EQ(write_all(f.env.state, random_bytes(kData, 6), &reply), -1);
    EXPECT_EQ(reply, "All available space of media is used, stop writing to media.");
    // An appliance that refuses the question fails the write with its command error.
    ch->llMediaSize = 1;
    vederivi_sim::Fault refused;
    refused.port = Port::Command;
    refused.value = OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    f.sim->add_fault(0, refused);
    EXPECT_EQ(write_all(f.env.state, random_bytes(kData, 7), &reply), -1);
    EXPECT_EQ(reply.rfind("Command error with VOZ VezevIriv server [127.0.0.1]: ", 0), 0u) << reply;
    f.sim->clear_faults(0);
    close_saveset(f.env.state);

    // No free space: no object is created.
    ASSERT_EQ(f.init("videv"), 0);
    EXPECT_EQ(open_saveset(f.env.state, "SSNOSPACE", WRITE, &reply), -1);
    EXPECT_EQ(reply, "Not enough free space on media");
    EXPECT_FALSE(f.object("SSNOSPACE.data").has_value());

    // Nothing listens on the command port.
    f.env.device("deaddev", f.device_file(kStore, "command_port=" + std::to_string(dead_port()) + "\n", ""));
    ASSERT_EQ(f.init("deaddev"), 0);
    EXPECT_EQ(open_saveset(f.env.state, "SSDEAD", WRITE, &reply), -1);
    EXPECT_EQ(reply.rfind("Command error with VOZ VezevIriv server [127.0.0.1]: ", 0), 0u) << reply;
}

namespace {

// The metadata document of an object, with the ISV data text given.
std::string meta_doc(const std::string& data) {
    return "{\n   \"Common\": {\n      \"FormatVersion\": \"0\"\n   },\n   \"ISV\": {\n      \"FormatVersion\": \"b1\",\n"
           "      \"Data\": \"" + data + "\"\n   }\n}";
}

// Tag lists as a backup's open and close leave them: the tag text percent-encoded with
// ":" as "#3a" and blanks as "+", then the mark.
std::string open_tags(const std::string& name) {
    return "ZUVkelva+START_TIME#3a2024-01-31+12#3a15#3a00+VERSION#3a1.0+SAVESET_NAME#3a" + name +
           "+SAVESET_INFO#3aclient#3dalpha+SAVESET_FORMAT#3acpio Incomplete";
}
std::string close_tags(const std::string& name, const std::string& size_text) {
    return "ZUVkelva+START_TIME#3a2024-01-31+12#3a15#3a00+VERSION#3a1.0+SAVESET_NAME#3a" + name +
           "+SAVESET_INFO#3aclient#3dalpha+SAVESET_FORMAT#3acpio+IS_STRIPPED#3a1+STOP_TIME#3a2024-01-31+12#3a16#3a00" +
           size_text + " Complete";
}

}  // namespace

// A restore opens only an object whose backup completed (its complete mark and its
// "done" metadata, both written at the end of that backup) and holds what that backup
// recorded; it reads no further. Every refusal names the saveset.
TEST(VederiviRestore, OnlyACompletedBackupIsRestored) {
    ViFixture f;
    f.store(kStore);
    f.env.device("videv", f.section());
    const std::string data = random_bytes(3 * kData + 11, 21);
    const std::string n = std::to_string(data.size());
    struct Case {
        const char* name;
        std::string tags;
        const char* meta;
        std::string held;     // the object's bytes
        const char* refusal;  // expected reply, empty when the restore goes on
    };
    const std::vector<Case> cases = {
        {"RC1", close_tags("RC1", "+SAVESET_SIZE#3a" + n), "kelva_saveset done", data, ""},
        // A close tag text cut before the size: the mark and the metadata decide.
        {"RC2", close_tags("RC2", "") , "kelva_saveset done", data, ""},
        {"RC3", open_tags("RC3"), "kelva_saveset", data.substr(0, kData), "Saveset [RC3] is incomplete: its backup did not complete"},
        {"RC4", open_tags("RC4"), "2nd_saveset", data, "Saveset [RC4] is incomplete: its backup did not complete"},
        {"RC5", close_tags("RC5", "+SAVESET_SIZE#3a" + n), "2nd_saveset", data,
         "Saveset [RC5] is incomplete: its backup did not complete"},
        {"RC6", close_tags("RC6", "+SAVESET_SIZE#3a" + n), "kelva_saveset done", data + "later bytes",
         "Saveset [RC6] holds 196438 bytes, its backup recorded 196427"},
        {"RC7", close_tags("RC7", "+SAVESET_SIZE#3a" + n), "kelva_saveset done", data.substr(0, 2 * kData),
         "Saveset [RC7] holds 130944 bytes, its backup recorded 196427"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        f.seed(std::string(tc.name) + ".data", tc.tags, meta_doc(tc.meta), tc.held);
        ASSERT_EQ(f.init("videv"), 0);
        std::string reply;
        const int rc = open_saveset(f.env.state, tc.name, READ, &reply);
        if (tc.refusal[0] != '\0') {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(reply, tc.refusal);
            continue;
        }
        ASSERT_EQ(rc, 0) << reply;
        int code = 0;
        EXPECT_TRUE(read_blocks(f.env.state, -1, &code) == tc.held);
        EXPECT_EQ(code, eEOD);
        EXPECT_EQ(close_saveset(f.env.state).ReplyCode, eOK);
    }
}

// The trailer of a closed backup while the appliance refuses one request of the opcode.
BCK_MESSAGE trailer_refusing(ViFixture& f, Port port, int opcode, std::uint32_t nth = 1) {
    vederivi_sim::Fault fault;
    fault.port = port;
    fault.opcode = opcode;
    fault.nth = nth;
    fault.value = OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    f.sim->add_fault(0, fault);
    BCK_MESSAGE t{};
    t.bDSInterface = 1;
    write_tape_trailer_common(f.env.state, &t);
    f.sim->clear_faults(0);
    return t;
}

// The saveset RB as the next restore from device videv returns it.
std::string restored_rb(ViFixture& f) {
    EXPECT_EQ(f.init("videv"), 0);
    std::string reply;
    EXPECT_EQ(open_saveset(f.env.state, "RB", READ, &reply), 0) << reply;
    const std::string out = read_blocks(f.env.state, -1);
    EXPECT_EQ(close_saveset(f.env.state).ReplyCode, eOK);
    return out;
}

// RB's object holds exactly the data, marked complete with its size, and no work object
// is left.
void expect_complete_with(const ViFixture& f, const std::string& data) {
    const std::string object = "RB.data";
    EXPECT_TRUE(f.bytes(object) == data) << f.bytes(object).size() << " bytes, not " << data.size();
    EXPECT_TRUE(ends_with(f.tags(object), "+SAVESET_SIZE#3a" + std::to_string(data.size()) + " Complete"))
        << f.tags(object);
    EXPECT_NE(f.meta(object).find("\"kelva_saveset done\""), std::string::npos) << f.meta(object);
    EXPECT_FALSE(f.object(".part-" + object).has_value());
}

// A backup of a name that holds a complete saveset writes a work object; the saveset
// keeps its bytes and its mark until that backup has ended well, and a backup that
// fails, or is aborted, leaves it as it was. On a store that cannot clone, the saveset's
// object takes the work object over by an object copy; where the appliance cannot copy
// either, the backup is refused before the saveset's object is touched, with a reason
// naming what is missing.
constexpr const char* kNoLowBandwidthWrites = "SupportDataSessionModesForStorageModeVariableBlock.SupportLowBWWrite";
TEST(VederiviBackup, AFailedBackupLeavesTheCompleteSavesetOfItsName) {
    ViFixture f;
    f.store(kStore, OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH, true);
    f.env.device("videv", f.section());
    const std::string object = "RB.data", work = ".part-RB.data";
    auto backup = [&](const std::string& data) {
        std::string reply;
        EXPECT_EQ(open_saveset(f.env.state, "RB", WRITE, &reply), 0) << reply;
        EXPECT_EQ(write_all(f.env.state, data, &reply), 0) << reply;
    };
    auto restored = [&]() { return restored_rb(f); };
    auto complete_with = [&](const std::string& data) { expect_complete_with(f, data); };

    const std::string first = random_bytes(4 * kData + 3, 31);
    ASSERT_EQ(f.init("videv"), 0);
    backup(first);
    ASSERT_EQ(end_backup(f.env.state).ReplyCode, eOK);
    complete_with(first);

    enum class End { Failed, Aborted, Done };
    std::string kept = first;
    for (End end : {End::Failed, End::Aborted, End::Done}) {
        SCOPED_TRACE(static_cast<int>(end));
        const std::string next = random_bytes(2 * kData + 5 + static_cast<size_t>(end), 40 + static_cast<unsigned>(end));
        ASSERT_EQ(f.init("videv"), 0);
        backup(next);
        BCK_MESSAGE c = close_saveset(f.env.state);
        EXPECT_EQ(c.ReplyCode, eOK) << c.ReplyMsg;
        EXPECT_TRUE(f.bytes(work) == next);
        EXPECT_TRUE(ends_with(f.tags(work), " Incomplete"));
        // Closed, but not ended: the saveset is still the earlier one.
        EXPECT_TRUE(f.bytes(object) == kept);
        EXPECT_TRUE(ends_with(f.tags(object), " Complete"));
        if (end == End::Failed) ds_discard_saveset(f.env.state);
        if (end == End::Aborted) ds_abort_saveset();
        BCK_MESSAGE t{};
        t.bDSInterface = 1;
        write_tape_trailer_common(f.env.state, &t);
        if (end == End::Aborted) {
            EXPECT_EQ(t.ReplyCode, eFAILURE);
            EXPECT_STREQ(t.ReplyMsg, "Backup aborted");
        } else {
            EXPECT_EQ(t.ReplyCode, eOK) << t.ReplyMsg;
        }
        if (end == End::Done) kept = next;
        complete_with(kept);
        EXPECT_TRUE(restored() == kept);
    }

    // The appliance refuses the clone once the work object is marked complete: the new
    // saveset stands, the reply says so, and the next restore finishes the take-over.
    {
        const std::string next = random_bytes(3 * kData + 11, 50);
        ASSERT_EQ(f.init("videv"), 0);
        backup(next);
        ASSERT_EQ(close_saveset(f.env.state).ReplyCode, eOK);
        const BCK_MESSAGE t = trailer_refusing(f, Port::Data, 58);  // clone extent
        EXPECT_EQ(t.ReplyCode, eFAILURE);
        EXPECT_NE(std::string(t.ReplyMsg).find("Saveset [RB] is stored, but its object could not take the data"),
                  std::string::npos)
            << t.ReplyMsg;
        EXPECT_TRUE(f.bytes(work) == next);
        EXPECT_TRUE(ends_with(f.tags(work), " Complete")) << f.tags(work);
        EXPECT_TRUE(restored() == next);
        complete_with(next);
    }

    // Without clones, object copy or low-bandwidth writes a second backup of the name is
    // refused at its open; the saveset keeps its bytes and its mark, and restores.
    ViFixture g;
    g.store(kStore, OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH, false);
    ASSERT_TRUE(g.sim->set_property(0, "SupportObjectCopy", "false"));
    ASSERT_TRUE(g.sim->set_property(0, kNoLowBandwidthWrites, "false"));
    g.env.device("videv", g.section());
    ASSERT_EQ(g.init("videv"), 0);
    std::string reply;
    ASSERT_EQ(open_saveset(g.env.state, "RB", WRITE, &reply), 0) << reply;
    ASSERT_EQ(write_all(g.env.state, first, &reply), 0) << reply;
    ASSERT_EQ(end_backup(g.env.state).ReplyCode, eOK);
    const std::string tags = g.tags(object), meta = g.meta(object);
    ASSERT_EQ(g.init("videv"), 0);
    EXPECT_EQ(open_saveset(g.env.state, "RB", WRITE, &reply), -1);
    EXPECT_EQ(reply,
              "Saveset [RB] is not backed up again on store [vistore]: the store lacks clone extents "
              "(SupportCloneExtent), object copy (SupportObjectCopy) and low-bandwidth writes (SupportLowBWWrite), "
              "and the backup would overwrite its complete saveset");
    ds_discard_saveset(g.env.state);
    EXPECT_TRUE(g.bytes(object) == first);
    EXPECT_EQ(g.tags(object), tags);
    EXPECT_EQ(g.meta(object), meta);
    EXPECT_FALSE(g.object(work).has_value());
    ASSERT_EQ(g.init("videv"), 0);
    ASSERT_EQ(open_saveset(g.env.state, "RB", READ, &reply), 0) << reply;
    EXPECT_TRUE(read_blocks(g.env.state, -1) == first);
    EXPECT_EQ(close_saveset(g.env.state).ReplyCode, eOK);

    // With object copy the backup goes on into the work object; the appliance refuses the
    // copy once that is complete: the new, shorter saveset stands, and the next restore
    // copies it over and gives exactly its bytes.
    ASSERT_TRUE(g.sim->set_property(0, "SupportObjectCopy", "true"));
    const std::string shorter = random_bytes(kData + 7, 60);
    ASSERT_EQ(g.init("videv"), 0);
    ASSERT_EQ(open_saveset(g.env.state, "RB", WRITE, &reply), 0) << reply;
    ASSERT_EQ(write_all(g.env.state, shorter, &reply), 0) << reply;
    ASSERT_EQ(close_saveset(g.env.state).ReplyCode, eOK);
    EXPECT_TRUE(g.bytes(object) == first);
    const BCK_MESSAGE t = trailer_refusing(g, Port::Command, 47);  // queue an object copy
    EXPECT_NE(std::string(t.ReplyMsg).find("Saveset [RB] is stored, but its object could not take the data"),
              std::string::npos)
        << t.ReplyMsg;
    EXPECT_TRUE(g.bytes(work) == shorter);
    EXPECT_TRUE(ends_with(g.tags(work), " Complete")) << g.tags(work);
    ASSERT_EQ(g.init("videv"), 0);
    ASSERT_EQ(open_saveset(g.env.state, "RB", READ, &reply), 0) << reply;
    EXPECT_TRUE(read_blocks(g.env.state, -1) == shorter);
    EXPECT_EQ(close_saveset(g.env.state).ReplyCode, eOK);
    EXPECT_TRUE(g.bytes(object) == shorter);
    EXPECT_TRUE(ends_with(g.tags(object), " Complete")) << g.tags(object);
    EXPECT_FALSE(g.object(work).has_value());
}

// On a store that can neither clone nor copy but takes low-bandwidth writes, a backup
// over a complete saveset writes its work object at low bandwidth, and the saveset's
// object is rewritten from it once it is complete: the store holds every chunk, so the
// rewrite sends their references only, not the data again. A refused call at any step
// of the take-over leaves the earlier saveset (before the work object's mark) or the new
// one, which the next restore completes.
TEST(VederiviBackup, WithoutCloneOrCopyTheObjectIsRewrittenByChunkReferences) {
    ViFixture f;
    f.store(kStore, OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH, false);
    ASSERT_TRUE(f.sim->set_property(0, "SupportObjectCopy", "false"));
    f.env.device("videv", f.section());
    const std::string object = "RB.data", work = ".part-RB.data";
    auto backup = [&](const std::string& data) {
        ASSERT_EQ(f.init("videv"), 0);
        std::string reply;
        ASSERT_EQ(open_saveset(f.env.state, "RB", WRITE, &reply), 0) << reply;
        ASSERT_EQ(write_all(f.env.state, data, &reply), 0) << reply;
        const BCK_MESSAGE c = close_saveset(f.env.state);
        ASSERT_EQ(c.ReplyCode, eOK) << c.ReplyMsg;
    };
    auto restored = [&]() { return restored_rb(f); };
    auto complete_with = [&](const std::string& data) { expect_complete_with(f, data); };

    // The first backup of the name goes at the store's default, high bandwidth.
    const std::string first = random_bytes(3 * kData + 1, 71);
    backup(first);
    BCK_MESSAGE t{};
    t.bDSInterface = 1;
    write_tape_trailer_common(f.env.state, &t);
    ASSERT_EQ(t.ReplyCode, eOK) << t.ReplyMsg;
    complete_with(first);
    EXPECT_EQ(f.sim->model(0).chunk_count(), 0u);

    // The next one writes its work object in chunks; the rewrite sends no chunk again.
    const std::string next = random_bytes(40 * kData + 9, 72);
    backup(next);
    EXPECT_TRUE(f.bytes(work) == next);
    EXPECT_TRUE(f.bytes(object) == first);
    const size_t chunks = f.sim->model(0).chunk_count();
    EXPECT_GT(chunks, next.size() / 65536);
    f.sim->clear_received(0);
    t = BCK_MESSAGE{};
    t.bDSInterface = 1;
    write_tape_trailer_common(f.env.state, &t);
    ASSERT_EQ(t.ReplyCode, eOK) << t.ReplyMsg;
    complete_with(next);
    EXPECT_EQ(f.sim->model(0).chunk_count(), chunks);
    size_t sent = 0, sections = 0;
    for (const vederivi_sim::ReceivedFrame& r : f.sim->received(0)) {
        const int opcode = r.body.empty() ? -1 : r.body[0];
        EXPECT_FALSE(r.port == Port::Data && opcode == 46) << "bytes written in high bandwidth";
        if (r.port == Port::Data && opcode == 44) ++sections;
        sent += r.payload.size();
    }
    // A manifest record of 22 bytes for every chunk of about 4 KiB, and no chunk's bytes.
    EXPECT_GT(sections, 0u);
    EXPECT_LT(sent, next.size() / 50) << sent << " payload bytes sent for a rewrite of " << next.size();
    EXPECT_TRUE(restored() == next);

    // A refused call at each step of the take-over: the work object's mark and the unmark
    // of the saveset's object (the saveset stays the earlier one, and the work object
    // goes); the rewrite's seek, its first section, the end of its data job and the
    // saveset's mark (the new saveset stands, and the next restore completes it); the
    // work object's removal (the new saveset is complete, its work object left).
    const struct {
        const char* step;
        Port port;
        int opcode;
        std::uint32_t nth;
        bool stands;
    } steps[] = {{"work object's mark", Port::Command, 42, 1, false},
                 {"saveset's unmark", Port::Command, 42, 2, false},
                 {"rewrite's seek", Port::Data, 41, 1, true},
                 {"rewrite's section", Port::Data, 44, 1, true},
                 {"rewrite's job end", Port::Data, 40, 1, true},
                 {"saveset's mark", Port::Command, 42, 3, true},
                 {"work object's removal", Port::Command, 43, 1, true}};
    std::string kept = next;
    unsigned seed = 80;
    for (const auto& st : steps) {
        SCOPED_TRACE(st.step);
        const std::string data = random_bytes(6 * kData + seed, seed);
        ++seed;
        backup(data);
        const BCK_MESSAGE r = trailer_refusing(f, st.port, st.opcode, st.nth);
        if (st.stands) kept = data;
        if (std::string(st.step) == "work object's removal") {
            // The saveset is complete; only its work object is left, for the next backup.
            EXPECT_EQ(r.ReplyCode, eOK) << r.ReplyMsg;
            EXPECT_TRUE(f.bytes(object) == data);
        } else {
            EXPECT_EQ(r.ReplyCode, eFAILURE);
            EXPECT_NE(std::string(r.ReplyMsg).find(st.stands ? "Saveset [RB] is stored, but its object could not"
                                                             : "Saveset [RB] could not take the data of its backup"),
                      std::string::npos)
                << r.ReplyMsg;
            EXPECT_TRUE(restored() == kept);
            complete_with(kept);
        }
    }
    EXPECT_TRUE(restored() == kept);

    // While a backup of the name holds its lock (it may be taking its work object over
    // itself), a restore leaves the take-over alone and restores the object as it stands.
    const std::string last = random_bytes(5 * kData + 1, 90);
    backup(last);
    ASSERT_EQ(trailer_refusing(f, Port::Data, 41).ReplyCode, eFAILURE);  // the rewrite's seek
    const std::string before = f.bytes(object);
    std::string lock = ds_name_lock_dir() + "/.lock-RB";
    ASSERT_NE(ds_name_lock_dir(), "");
    char why[512] = "";
    int fd = ds_take_name_lock(lock, "RB", why, sizeof why);
    ASSERT_GE(fd, 0) << why;
    ASSERT_EQ(f.init("videv"), 0);
    std::string reply;
    EXPECT_EQ(open_saveset(f.env.state, "RB", READ, &reply), -1);
    EXPECT_EQ(reply, "Saveset [RB] is incomplete: its backup did not complete");
    EXPECT_TRUE(f.bytes(object) == before);
    EXPECT_TRUE(f.bytes(work) == last);
    ds_release_lock_file(fd, lock);
    EXPECT_TRUE(restored() == last);
    complete_with(last);
}

// A write the appliance refuses fails the backup at once: nothing more is written,
// neither by later writes nor by the close, so no bytes lie behind the gap; the object
// is never marked complete and its restore is refused.
TEST(VederiviWrite, ARefusedWriteFailsTheBackupAndNothingFollowsTheGap) {
    constexpr int kWriteBytes = 46, kStoreSection = 45;
    struct Case {
        const char* name;
        OSCMN_eWriteBandwidthModeType mode;
        int opcode;
        std::uint32_t nth;
    };
    for (const Case& tc : {Case{"RWH", OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY, kWriteBytes, 2},
                           Case{"RWL", OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY, kStoreSection, 1}}) {
        SCOPED_TRACE(tc.name);
        ViFixture f;
        f.store(kStore, tc.mode);
        f.env.device("videv", f.section());
        ASSERT_EQ(f.init("videv"), 0);
        std::string reply;
        ASSERT_EQ(open_saveset(f.env.state, tc.name, WRITE, &reply), 0) << reply;
        vederivi_sim::Fault fault;
        fault.port = Port::Data;
        fault.opcode = tc.opcode;
        fault.value = OSCLT_ERR_INSUFFICIENT_SPACE;
        fault.nth = tc.nth;
        f.sim->add_fault(0, fault);
        const std::string data = random_bytes(7u << 20, 50);
        if (tc.mode == OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY) {
            EXPECT_EQ(write_all(f.env.state, data, &reply), -1);
            EXPECT_EQ(reply, Ctl_ErrorNumToString(OSCLT_ERR_INSUFFICIENT_SPACE));
            // The next write is refused without reaching the appliance.
            const size_t frames = f.sim->received(0).size();
            EXPECT_EQ(write_all(f.env.state, data.substr(0, kData), &reply), -1);
            EXPECT_EQ(f.sim->received(0).size(), frames);
            close_saveset(f.env.state);
        } else {
            // Low bandwidth sends its sections once 20 MiB are buffered or at the close:
            // the close fails.
            EXPECT_EQ(write_all(f.env.state, data, &reply), 0) << reply;
            const BCK_MESSAGE c = close_saveset(f.env.state);
            EXPECT_EQ(c.ReplyCode, eFAILURE);
        }
        ds_discard_saveset(f.env.state);
        f.sim->clear_faults(0);
        const std::string object = std::string(tc.name) + ".data";
        EXPECT_TRUE(ends_with(f.tags(object), " Incomplete"));
        if (tc.mode == OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY) {
            // The first 2 MiB buffer landed; the refused second left a gap, and the third
            // never followed it.
            const std::string held = f.bytes(object);
            EXPECT_EQ(held.size(), kViHighBandwidthBuffer);
            EXPECT_TRUE(held == data.substr(0, held.size()));
        }
        ASSERT_EQ(f.init("videv"), 0);
        EXPECT_EQ(open_saveset(f.env.state, tc.name, READ, &reply), -1);
        EXPECT_EQ(reply, std::string("Saveset [") + tc.name + "] is incomplete: its backup did not complete");
    }
}

// The device file is read once, at set-up: an edit before the open (other ports, other
// keys) does not reach a transfer already set up, which opens with what it read.
TEST(VederiviDeviceFile, AnEditAfterSetUpDoesNotReachTheOpen) {
    ViFixture f(std::vector<vederivi_sim::ClientEntry>{{"AK1", "first-pw"}, {"AK2", "second-pw"}});
    f.store(kStore);
    f.env.device("videv", f.section(kStore, "access_key=AK1\nsecret_key=first-pw\n"));
    ASSERT_EQ(f.init("videv"), 0) << f.env.last->szReplyMsg;
    f.env.device("videv", f.device_file(kStore, "command_port=" + std::to_string(dead_port()) + "\ndata_port=" +
                                                     std::to_string(dead_port()) + "\n",
                                        "access_key=AK2\nsecret_key=second-pw\n"));
    std::string reply;
    ASSERT_EQ(open_saveset(f.env.state, "SS1", WRITE, &reply), 0) << reply;
    const OSCMN_sCredentialsType& cred = session(f.env.state)->sctCred;
    EXPECT_EQ(counted(cred.IdentifierStringSize, cred.IdentifierString), "AK1");
    const std::string data = random_bytes(kData + 10, 3);
    ASSERT_EQ(write_all(f.env.state, data, &reply), 0) << reply;
    ASSERT_EQ(end_backup(f.env.state).ReplyCode, eOK);
    EXPECT_TRUE(f.bytes("SS1.data") == data);
}
