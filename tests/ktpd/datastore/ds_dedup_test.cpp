// The DEDUP and DEDUP2 back ends on the real client libraries, against the in-process
// test servers on loopback: the back-end choice, round trips, seeks, reopens, the
// stripped mark and failures with the reasons they carry.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dedup_server.hpp"
#include "ds_test_env.hpp"
#include "ktpd/datastore/ds_dedup.hpp"
#include "ktpd/datastore/ds_valdrift.hpp"
#include "kx_dedup/kx_dedup.h"
#include "rest_server.hpp"

using dstest::dead_port;
using dstest::DsEnv;
using dstest::random_bytes;
using dstest::read_blocks;
using dstest::seek_block;

// In its own file: the client's header and the worker's back-end header both
// name the AFH modes.
void dedup_test_end_session();

namespace {

constexpr int kBlock = 65536;
constexpr int kData = 65472;

// The real clients and both adapters, for the length of a test. A worker runs one
// Thrift session per process, and once a call on it failed (a refused connect, a
// server gone) the library refuses new connects: the session a test leaves behind is
// ended, so the next test starts as a new worker does.
struct RealDedup {
    ~RealDedup() { dedup_test_end_session(); }
    kx::SeamGuard<DsDedupInitCalls> init{ds_set_dedup_init_calls, ds_dedup_real_init_calls()};
    kx::SeamGuard<DsAfhCalls> afh{ds_set_afh_calls, ds_dedup_real_afh_calls()};
    kx::SeamGuard<DsBackendAdapter*> thrift{[](DsBackendAdapter* a) { return ds_set_backend_adapter(DEDUP, a); },
                                            ds_dedup_thrift_adapter()};
    kx::SeamGuard<DsBackendAdapter*> rest{[](DsBackendAdapter* a) { return ds_set_backend_adapter(DEDUP2, a); },
                                          ds_dedup_rest_adapter()};
};

enum class Peer { Thrift, Rest };

// One of the two servers, started in the test process on port 0.
struct Server {
    explicit Server(Peer p) : peer(p) {
        if (peer == Peer::Thrift) {
            thrift = std::make_unique<dedup_server::Server>();
            thrift->start();
        } else {
            rest = std::make_unique<dedup_rest::RestServer>();
            rest->start(0);
        }
    }
    int port() const { return peer == Peer::Thrift ? thrift->port() : rest->port(); }
    std::string device() const { return "127.0.0.1+" + std::to_string(port()); }
    // Chunk bytes the server was sent.
    uint64_t sent() const {
        if (peer == Peer::Rest) return rest->stats().append_bytes;
        return static_cast<uint64_t>(thrift->calls("append"));
    }
    void stop() {
        if (thrift) thrift->stop();
        if (rest) rest->stop();
    }
    int rewinds() const { return peer == Peer::Thrift ? thrift->calls("rewind") : -1; }
    Peer peer;
    std::unique_ptr<dedup_server::Server> thrift;
    std::unique_ptr<dedup_rest::RestServer> rest;
};

BCK_MESSAGE open_request(const char* name, _Mode mode) {
    BCK_MESSAGE m{};
    m.bDSInterface = 1;
    m.Command = eopen_saveset;
    std::strcpy(m.un.OpenClose.SavesetName, name);
    std::strcpy(m.un.OpenClose.TapeLabel, "DEDUP-00001");
    std::strcpy(m.un.OpenClose.SavesetInfo, "client=alpha");
    m.un.OpenClose.Mode = mode;
    m.un.OpenClose.Id = 7;
    return m;
}

// Backs `data` up in whole blocks and a short last one; the close's reply.
BCK_MESSAGE backup(DsTransferState& ds, const char* name, const std::string& data) {
    DSSavesetStruct* p = &ds.saveset.svs;
    p->sSavesetInfo.iInfoFile = 1;
    std::strcpy(p->sSavesetInfo.szSvsFormat, "cpio");
    BCK_MESSAGE m = open_request(name, WRITE);
    EXPECT_EQ(open_saveset_common(ds, &m), 0) << m.ReplyMsg;
    std::vector<char> block(kBlock);
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    for (size_t off = 0; off < data.size(); off += kData) {
        const size_t n = std::min<size_t>(kData, data.size() - off);
        std::memcpy(block.data() + 64, data.data() + off, n);
        BCK_MESSAGE w{};
        w.bDSInterface = 1;
        w.un.ReadWrite.pBuffer = block.data();
        w.un.ReadWrite.NumberOfBytesRead = static_cast<int32_t>(n);
        if (write_data_direct_common(ds, &w) != 0) {
            c = w;
            return c;
        }
    }
    close_saveset_common(ds, &c);
    return c;
}

class DedupBackends : public ::testing::TestWithParam<Peer> {};

TEST_P(DedupBackends, RoundTripSeeksReopenAndRepeatSendsNothing) {
    DsEnv env;
    RealDedup real;
    Server server(GetParam());
    ASSERT_EQ(env.init(server.device()), 0) << env.last->szReplyMsg;
    ASSERT_EQ(env.last->eBackend, GetParam() == Peer::Thrift ? DEDUP : DEDUP2);

    const std::string data = random_bytes(7 * kData + 1234, 1);
    BCK_MESSAGE c = backup(env.state, "SS1", data);
    ASSERT_EQ(c.ReplyCode, eOK) << c.ReplyMsg;
    EXPECT_EQ(c.un.OpenClose.llTotalSize, static_cast<int64_t>(data.size()));
    const uint64_t sent = server.sent();
    EXPECT_GT(sent, 0u);

    // Whole read: the end carries the stripped mark 1 from the object's INFO value.
    BCK_MESSAGE m = open_request("SS1", READ);
    ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
    int code = 0;
    EXPECT_TRUE(read_blocks(env.state, -1, &code) == data);
    EXPECT_EQ(code, eEOD);
    BCK_MESSAGE rc{};
    rc.bDSInterface = 1;
    ASSERT_EQ(close_saveset_common(env.state, &rc), 0) << rc.ReplyMsg;

    // Reopened after a read: starts at offset 0.
    m = open_request("SS1", READ);
    ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
    EXPECT_TRUE(read_blocks(env.state, 3) == data.substr(0, 3 * kData));
    // Backwards rewinds and skips; forwards only skips.
    const int rewinds = server.rewinds();
    ASSERT_EQ(seek_block(env.state, 1), 0);
    EXPECT_TRUE(read_blocks(env.state, 1) == data.substr(kData, kData));
    if (rewinds >= 0) {
        EXPECT_EQ(server.rewinds(), rewinds + 1);
    }
    ASSERT_EQ(seek_block(env.state, 5), 0);
    EXPECT_TRUE(read_blocks(env.state, 1) == data.substr(5 * kData, kData));
    if (rewinds >= 0) {
        EXPECT_EQ(server.rewinds(), rewinds + 1);
    }
    ASSERT_EQ(close_saveset_common(env.state, &rc), 0) << rc.ReplyMsg;

    // The same stream again sends no chunk data.
    c = backup(env.state, "SS2", data);
    ASSERT_EQ(c.ReplyCode, eOK) << c.ReplyMsg;
    EXPECT_EQ(server.sent(), sent);
    EXPECT_EQ(c.un.OpenClose.llTotalSize, static_cast<int64_t>(data.size()));
}

INSTANTIATE_TEST_SUITE_P(Peers, DedupBackends, ::testing::Values(Peer::Thrift, Peer::Rest),
                         [](const auto& info) { return info.param == Peer::Thrift ? "Thrift" : "Rest"; });

// Which back end a device name or a device file gives, with the real probe.
TEST(DedupChoice, ProbeAndFallback) {
    DsEnv env;
    RealDedup real;
    Server thrift(Peer::Thrift), rest(Peer::Rest);
    const int dead = dead_port();
    struct Case {
        std::string device;
        int rc;
        int backend;
        const char* reply;
    };
    env.device("localdd", "[DISK_STORE]\nhostname=127.0.0.1\nbackend=dedup\nport=" + std::to_string(dead) +
                              "\nstorage_location=" + env.store + "\nsize=1GB\n");
    const std::vector<Case> cases = {
        {thrift.device(), 0, DEDUP, "ok"},
        {rest.device(), 0, DEDUP2, "ok"},
        {"127.0.0.1+" + std::to_string(dead), 0, DEDUP2, "ok"},
        {"localdd", -1, DEDUP, "DeDup Thrift connect failed"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.device);
        env.table.assign(kDsChannels, DSInfoStruct{});
        EXPECT_EQ(env.init(tc.device), tc.rc);
        EXPECT_EQ(env.last->eBackend, tc.backend);
        EXPECT_STREQ(env.last->szReplyMsg, tc.reply);
    }
    // Nothing listening: the first call of the REST library fails with its own text.
    env.table.assign(kDsChannels, DSInfoStruct{});
    ASSERT_EQ(env.init("127.0.0.1+" + std::to_string(dead)), 0);
    BCK_MESSAGE m = open_request("SS1", WRITE);
    EXPECT_EQ(open_saveset_common(env.state, &m), -1);
    EXPECT_NE(std::string(m.ReplyMsg), "");
    EXPECT_EQ(std::string(m.ReplyMsg).find("OK"), std::string::npos);
}

// A failed batch gives a short count whose reply is the client's own error line, not
// an earlier or empty text.
TEST(DedupFailures, FailedBatchCarriesTheClientsReason) {
    DsEnv env;
    RealDedup real;
    Server server(Peer::Thrift);
    ASSERT_EQ(env.init(server.device()), 0);
    server.thrift->add_fault({"testHashes", dedup_server::FaultKind::Declared, 0, "", -1});
    std::strcpy(env.state.saveset.svs.szReplyMsg, "stale reason");
    BCK_MESSAGE c = backup(env.state, "SS1", random_bytes(12 << 20, 2));
    EXPECT_EQ(c.ReplyCode, eFAILURE);
    EXPECT_NE(std::string(c.ReplyMsg), "");
    EXPECT_EQ(std::string(c.ReplyMsg).find("stale reason"), std::string::npos);
    EXPECT_EQ(std::string(c.ReplyMsg).find("%l"), std::string::npos);
}

// Error replies on a read, both back ends: never a success over missing bytes.
TEST(DedupFailures, ReadErrorsFailTheRead) {
    for (Peer peer : {Peer::Thrift, Peer::Rest}) {
        SCOPED_TRACE(peer == Peer::Thrift ? "Thrift" : "Rest");
        DsEnv env;
        RealDedup real;
        Server server(peer);
        ASSERT_EQ(env.init(server.device()), 0);
        const std::string data = random_bytes(3 * kData, 3);
        ASSERT_EQ(backup(env.state, "SS1", data).ReplyCode, eOK);
        if (peer == Peer::Thrift)
            server.thrift->add_fault({"recover", dedup_server::FaultKind::ErrorReply, 0, "", -1});
        else
            server.rest->add_fault({"", "read", 0, -1, dedup_rest::Fault::Kind::Status, 500, "read refused", 0});
        BCK_MESSAGE m = open_request("SS1", READ);
        ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
        int code = 0;
        std::string reply;
        read_blocks(env.state, -1, &code, &reply);
        EXPECT_EQ(code, -1);
        EXPECT_NE(reply, "");
        BCK_MESSAGE rc{};
        rc.bDSInterface = 1;
        close_saveset_common(env.state, &rc);
    }
}

// The server gone in the middle of a backup and of a restore: a failure with a
// reason, never a success over missing bytes.
struct GoneCase {
    Peer peer;
    bool restore;
};

class ServerGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(ServerGone, MidStreamFailsWithAReason) {
    const GoneCase tc = GetParam();
    const std::string data = random_bytes(10 << 20, 6);
    DsEnv env;
    RealDedup real;
    Server server(tc.peer);
    ASSERT_EQ(env.init(server.device()), 0);
    if (!tc.restore) {
        env.state.saveset.svs.sSavesetInfo.iInfoFile = 1;
        BCK_MESSAGE m = open_request("SS2", WRITE);
        ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
        server.stop();
        std::vector<char> block(kBlock, 'x');
        bool failed = false;
        std::string reply;
        for (size_t off = 0; off < data.size() && !failed; off += kData) {
            std::memcpy(block.data() + 64, data.data() + off, std::min<size_t>(kData, data.size() - off));
            BCK_MESSAGE w{};
            w.bDSInterface = 1;
            w.un.ReadWrite.pBuffer = block.data();
            failed = write_data_direct_common(env.state, &w) != 0;
            if (failed) reply = w.ReplyMsg;
        }
        BCK_MESSAGE c{};
        c.bDSInterface = 1;
        if (close_saveset_common(env.state, &c) != 0) {
            if (!failed) reply = c.ReplyMsg;
            failed = true;
        }
        EXPECT_TRUE(failed);
        EXPECT_NE(reply, "");
        return;
    }
    ASSERT_EQ(backup(env.state, "SS1", data).ReplyCode, eOK);
    BCK_MESSAGE m = open_request("SS1", READ);
    ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
    EXPECT_TRUE(read_blocks(env.state, 1) == data.substr(0, kData));
    server.stop();
    int code = 0;
    std::string reply;
    const std::string rest = read_blocks(env.state, -1, &code, &reply);
    EXPECT_EQ(code, -1);
    EXPECT_NE(reply, "");
    EXPECT_LT(rest.size(), data.size() - kData);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerGone,
                         ::testing::Values(GoneCase{Peer::Thrift, false}, GoneCase{Peer::Thrift, true},
                                           GoneCase{Peer::Rest, false}, GoneCase{Peer::Rest, true}),
                         [](const auto& info) {
                             return std::string(info.param.peer == Peer::Thrift ? "Thrift" : "Rest") +
                                    (info.param.restore ? "Restore" : "Backup");
                         });

// Stores an object straight through the client library, with the given INFO value
// (none for null).
void store_object(Peer peer, const std::string& name, const std::string& data, const char* info) {
    if (peer == Peer::Thrift) {
        ASSERT_EQ(ktpd_valdrift_open_object(name.c_str(), 0), 0);
        ASSERT_EQ(ktpd_valdrift_fwrite(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
        ASSERT_EQ(ktpd_valdrift_flush(), 0);
        int64_t dup = 0, fresh = 0;
        ASSERT_EQ(ktpd_valdrift_fini(&dup, &fresh, info), 0);
        return;
    }
    const int sid = dedup_start_backup(name.c_str(), "fast", "");
    ASSERT_GE(sid, 0) << dedup_get_last_message();
    ASSERT_EQ(dedup_write_backup(reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              static_cast<int>(data.size()));
    if (info != nullptr) {
        ASSERT_EQ(dedup_set_value_backup("INFO", info), 0);
    }
    int64_t size = 0, dedup = 0;
    ASSERT_EQ(dedup_finish_backup_v2(sid, &size, &dedup), 0) << dedup_get_last_message();
}

// The stripped mark at the end of a read comes from the object's INFO value, which a
// completed backup ends with the size it wrote.
TEST(DedupStrippedMark, ComesFromInfo) {
    struct Case {
        Peer peer;
        const char* info;
        int code;
    };
    const std::vector<Case> cases = {
        {Peer::Thrift, "ZUVkelva SAVESET_NAME:T IS_STRIPPED:0 STOP_TIME:x", eEOS},
        {Peer::Thrift, "ZUVkelva IS_STRIPPED:1", eEOD},
        {Peer::Thrift, "ZUVkelva STOP_TIME:x", eEOD},
        {Peer::Rest, "ZUVkelva SAVESET_NAME:T IS_STRIPPED:0 STOP_TIME:x", eEOS},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.peer == Peer::Thrift ? "Thrift " : "Rest ") + tc.info);
        DsEnv env;
        RealDedup real;
        Server server(tc.peer);
        ASSERT_EQ(env.init(server.device()), 0);
        const std::string data = random_bytes(kData + 99, 5);
        const std::string info = std::string(tc.info) + " SAVESET_SIZE:" + std::to_string(data.size());
        store_object(tc.peer, "T.data", data, info.c_str());
        env.state.saveset.svs.sSavesetInfo.iInfoFile = 1;
        BCK_MESSAGE m = open_request("T", READ);
        ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
        int code = 0;
        EXPECT_TRUE(read_blocks(env.state, -1, &code) == data);
        EXPECT_EQ(code, tc.code);
        BCK_MESSAGE c{};
        c.bDSInterface = 1;
        EXPECT_EQ(close_saveset_common(env.state, &c), 0) << c.ReplyMsg;
    }
}

// Only a completed backup restores, and only with the bytes it wrote: an object whose
// INFO value does not end with the size its backup recorded, or whose data is not that
// size, is refused with a reason that names the saveset.
TEST(DedupRestorePromise, ObjectsOfUnfinishedBackupsAreRefused) {
    const size_t size = 3 * kData + 99;
    struct Case {
        const char* what;
        const char* info;         // null: none
        long long recorded;       // appended as SAVESET_SIZE when >= 0
        bool open_refused;        // else a read fails
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"no INFO value", nullptr, -1, true, "Saveset [T] is incomplete: its backup did not complete"},
        {"open tags only", "ZUVkelva START_TIME:x SAVESET_NAME:T", -1, true,
         "Saveset [T] is incomplete: its backup did not complete"},
        {"size not last", "ZUVkelva SAVESET_SIZE:1 STOP_TIME:x", -1, true, "Saveset [T] is incomplete"},
        {"size not a number", "ZUVkelva SAVESET_SIZE:12x", -1, true, "Saveset [T] is incomplete"},
        {"object longer than recorded", "ZUVkelva IS_STRIPPED:1", static_cast<long long>(size) - kData, false,
         "Saveset [T] holds more than the"},
        {"object shorter than recorded", "ZUVkelva IS_STRIPPED:1", static_cast<long long>(size) + 1, false,
         "Saveset [T] ends before the"},
    };
    for (Peer peer : {Peer::Thrift, Peer::Rest}) {
        for (const auto& tc : cases) {
            SCOPED_TRACE(std::string(peer == Peer::Thrift ? "Thrift " : "Rest ") + tc.what);
            DsEnv env;
            RealDedup real;
            Server server(peer);
            ASSERT_EQ(env.init(server.device()), 0);
            const std::string data = random_bytes(size, 9);
            std::string info = tc.info != nullptr ? tc.info : "";
            if (tc.recorded >= 0) info += " SAVESET_SIZE:" + std::to_string(tc.recorded);
            store_object(peer, "T.data", data, tc.info != nullptr ? info.c_str() : nullptr);
            env.state.saveset.svs.sSavesetInfo.iInfoFile = 1;
            BCK_MESSAGE m = open_request("T", READ);
            std::string reply;
            if (tc.open_refused) {
                EXPECT_EQ(open_saveset_common(env.state, &m), -1);
                reply = m.ReplyMsg;
            } else {
                ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
                int code = 0;
                const std::string got = read_blocks(env.state, -1, &code, &reply);
                EXPECT_EQ(code, -1);
                EXPECT_LE(got.size(), static_cast<size_t>(tc.recorded));
                BCK_MESSAGE c{};
                c.bDSInterface = 1;
                close_saveset_common(env.state, &c);
            }
            EXPECT_NE(reply.find(tc.reason), std::string::npos) << reply;
        }
    }
}

// A re-backup that fails (a refused batch, or a failure the caller reports before the
// close) never ends its object: the good one of the name restores as it was.
TEST(DedupRestorePromise, FailedBackupKeepsTheGoodObject) {
    for (Peer peer : {Peer::Thrift, Peer::Rest}) {
        for (bool refused : {true, false}) {
            SCOPED_TRACE(std::string(peer == Peer::Thrift ? "Thrift " : "Rest ") + (refused ? "refused" : "failed"));
            DsEnv env;
            RealDedup real;
            Server server(peer);
            ASSERT_EQ(env.init(server.device()), 0);
            const std::string good = random_bytes(2 * kData + 7, 11);
            ASSERT_EQ(backup(env.state, "SS1", good).ReplyCode, eOK);
            const std::string other = random_bytes(8 << 20, 12);
            if (refused) {
                if (peer == Peer::Thrift)
                    server.thrift->add_fault({"testHashes", dedup_server::FaultKind::ErrorReply, 0, "", -1});
                else
                    server.rest->add_fault({"PUT", "/append", 3, -1, dedup_rest::Fault::Kind::Status, 507, "full", 0});
                BCK_MESSAGE c = backup(env.state, "SS1", other);
                EXPECT_EQ(c.ReplyCode, eFAILURE);
                // As the backup writer does once a write failed.
                ds_fail_saveset(env.state);
                BCK_MESSAGE close{};
                close.bDSInterface = 1;
                close_saveset_common(env.state, &close);
            } else {
                env.state.saveset.svs.sSavesetInfo.iInfoFile = 1;
                BCK_MESSAGE m = open_request("SS1", WRITE);
                ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
                std::vector<char> block(kBlock, 'x');
                for (int i = 0; i < 60; ++i) {
                    BCK_MESSAGE w{};
                    w.bDSInterface = 1;
                    w.un.ReadWrite.pBuffer = block.data();
                    ASSERT_EQ(write_data_direct_common(env.state, &w), 0) << w.ReplyMsg;
                }
                ds_fail_saveset(env.state);
                BCK_MESSAGE close{};
                close.bDSInterface = 1;
                close_saveset_common(env.state, &close);
            }
            if (server.thrift) server.thrift->clear_faults();
            if (server.rest) server.rest->clear_faults();
            BCK_MESSAGE m = open_request("SS1", READ);
            ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
            EXPECT_TRUE(read_blocks(env.state, -1) == good);
            BCK_MESSAGE rc{};
            rc.bDSInterface = 1;
            close_saveset_common(env.state, &rc);
        }
    }
}

}  // namespace
