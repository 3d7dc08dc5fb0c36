// Failure matrix of the dedup_* interface against a faulty REST peer, and the
// library's initialisation, logging and last-error rules.
#include "http.hpp"
#include "rest_server.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

using namespace kxt;
using Fault = dedup_rest::Fault;

enum class Op {
    StartBackup,      // result of dedup_start_backup
    FinishSmall,      // start, 200 KB, INFO, finish: result of finish
    WriteFullBatch,   // start, one write that flushes two batches: result of the write, then finish must fail too
    FinishAfterBatch, // start, one write that flushes one batch, INFO, finish: result of finish
    SetValue,         // start, a write, set INFO: result of set_value, then finish must fail too
    StartRestore,     // backup "obj", then dedup_start_restore("obj")
    ReadRestore,      // backup, start restore, read 1 MB
    SkipRestore,      // backup, start restore, skip 1 MB
    RewindRestore,    // backup, start restore, rewind
    FinishRestore,    // backup, start restore, finish
};

struct Case {
    const char* name;
    Op op;
    std::vector<Fault> faults;  // installed after any preparing backup
    const char* curl_text;      // last message; "{sid}" is the session id of the operation
    const char* async_text;     // null: same as curl; a trailing '*' matches any rest
    bool server_down = false;
};

Fault status_fault(const char* method, const char* path, int status, const char* body, int skip = 0) {
    Fault f;
    f.method = method;
    f.path_contains = path;
    f.kind = Fault::Kind::Status;
    f.status = status;
    f.body = body;
    f.skip = skip;
    f.times = -1;
    return f;
}

Fault drop_fault(const char* method, const char* path, int skip, int times = 1) {
    Fault f;
    f.method = method;
    f.path_contains = path;
    f.kind = Fault::Kind::Drop;
    f.skip = skip;
    f.times = times;  // libcurl retries a request once when a reused connection dies
    return f;
}

const Case kCases[] = {
    {"ServerDown", Op::StartBackup, {},
     // A failed transfer says why: the libcurl code and text.
     "error in start_http: Unexpected error during backup start: Failed to start backup session for object obj. Error: "
     "[7] *",
     "error in start_http: Unexpected error during backup start: error trying to connect: *", true},
    {"StartBadStatus", Op::StartBackup, {status_fault("POST", "/api/backup", 503, "disk broken")},
     "error in start_http: Unexpected error during backup start: Failed to start backup session for object obj. Error: "
     "disk broken",
     "error in start_http: Unexpected error during backup start: Failed to start backup session for object obj"},
    {"StartNoSpace", Op::StartBackup, {status_fault("POST", "/api/backup", 200, "-2")},
     "error in start_http: Server is in read-only mode: Not enough free space to start new backup sessions", nullptr},
    {"StartIndexFull", Op::StartBackup, {status_fault("POST", "/api/backup", 200, "-3")},
     "error in start_http: Server is in read-only mode: Index is full", nullptr},
    {"StartNegativeSid", Op::StartBackup, {status_fault("POST", "/api/backup", 200, "-1")},
     "error in start_http: Unexpected error during backup start: Invalid sid for object obj. Received as sid: -1", nullptr},
    {"StartNotANumber", Op::StartBackup, {status_fault("POST", "/api/backup", 200, " 7")},
     "error in start_http: Unexpected error during backup start: Failed to parse sid for object obj. Received as sid:  7",
     nullptr},
    {"LastFlushHashTestFails", Op::FinishSmall, {status_fault("PUT", "/hashes", 500, "hash fail")},
     "error in finish_http: Unexpected error on last chunk appending. Error: Failed to test hashes. Error: hash fail",
     nullptr},
    {"LastFlushConnectionDropped", Op::FinishSmall, {drop_fault("PUT", "/append", 1)},
     "error in finish_http: Unexpected error on last chunk appending. Error: Failed to send chunks. Error: [*",
     "error in finish_http: Unexpected error on last chunk appending. Error: error reading response: *"},
    {"LastFlushShortBitmap", Op::FinishSmall, {status_fault("PUT", "/hashes", 200, "")},
     "error in finish_http: Unexpected error on last chunk appending. Error: Failed to test hashes. Error: bitmap of 0 "
     "bytes for 4 records",
     nullptr},
    {"DroppedMidBatch", Op::WriteFullBatch, {drop_fault("PUT", "/append", 3)},
     "error in write_http: Failed to send chunks. Error: [*", "error in write_http: error reading response: *"},
    {"AppendBadStatusMidBatch", Op::WriteFullBatch, {status_fault("PUT", "/append", 507, "full", 2)},
     "error in write_http: Failed to send chunks. Error: full", nullptr},
    // The first batch's chunks are sent while the next batch is cut: their failure is
    // reported by the flush that follows, whether a write's or the finish's.
    {"SendsFailBeforeFinish", Op::FinishAfterBatch, {status_fault("PUT", "/append", 507, "full", 2)},
     "error in finish_http: Unexpected error on last chunk appending. Error: Failed to send chunks. Error: full", nullptr},
    {"SendsDroppedBeforeFinish", Op::FinishAfterBatch, {drop_fault("PUT", "/append", 3)},
     "error in finish_http: Unexpected error on last chunk appending. Error: Failed to send chunks. Error: [*",
     "error in finish_http: Unexpected error on last chunk appending. Error: error reading response: *"},
    {"SetValueBadStatus", Op::SetValue, {status_fault("PUT", "/api/backup/{sid}", 500, "no values")},
     "error in set_value_http: Failed to set info, key: INFO",
     "error in set_value_http: Failed to set info, key: INFO, no values"},
    {"FinishBadStatus", Op::FinishSmall, {status_fault("DELETE", "/api/backup/", 500, "gone")},
     "error in finish_http: Unexpected error on session finish, sid: {sid}", nullptr},
    {"FinishNotAnObjectHeader", Op::FinishSmall, {status_fault("DELETE", "/api/backup/", 200, "{}")},
     "error in finish_http: missing field `id`", nullptr},
    {"RestoreUnknownObject", Op::StartRestore, {status_fault("POST", "/api/restore", 404, "object not found")},
     "error in start_restore: Failed to start restore session for object obj", nullptr},
    {"RestoreNegativeSid", Op::StartRestore, {status_fault("POST", "/api/restore", 200, "-4")},
     "error in start_restore: Failed to start restore session for object obj. Received as sid: -4", nullptr},
    {"ReadBadStatus", Op::ReadRestore, {status_fault("GET", "/read/", 500, "read broke")},
     "error in read_restore: read broke", "error in read_restore: Failed to read from restore session: {sid}, status 500"},
    {"ReadLongerThanAsked", Op::ReadRestore, {status_fault("GET", "/read/", 200, "")},
     "error in read_restore: reply longer than the 524288 bytes asked for",
     "error in read_restore: reply body longer than the 524288 bytes allowed"},
    {"ShortSkip", Op::SkipRestore, {status_fault("PUT", "/skip/", 200, "5")},
     "error in skip_restore: Failed to skip bytes. Error: Server skipped 5 of 1048576 bytes for session: {sid}", nullptr},
    {"SkipBadStatus", Op::SkipRestore, {status_fault("PUT", "/skip/", 500, "nope")},
     "error in skip_restore: Failed to skip bytes. Error: Failed to skip bytes on restore session: {sid}", nullptr},
    {"SkipDropped", Op::SkipRestore, {drop_fault("PUT", "/skip/", 0, -1)},
     "error in skip_restore: Failed to skip bytes. Error: Failed to skip bytes on restore session: {sid}",
     "error in skip_restore: Failed to skip bytes. Error: Failed to skip bytes for session: {sid}"},
    {"RewindBadStatus", Op::RewindRestore, {status_fault("PUT", "/rewind", 500, "nope")},
     "error in rewind_restore: Failed to skip bytes on rewind for session: {sid}",
     "error in rewind_restore: Failed to skip bytes on restore session: {sid}"},
    {"RestoreFinishBadStatus", Op::FinishRestore, {status_fault("DELETE", "/api/restore/", 500, "nope")},
     "error in finish_restore: Failed to close session: {sid}", nullptr},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// `count` chunks of 64 KiB, each cut at its maximum size and no two alike.
std::vector<std::uint8_t> distinct_chunks(std::size_t count) {
    std::vector<std::uint8_t> data(65536u * count);
    for (std::size_t i = 0; i < count; ++i) {
        std::memset(data.data() + i * 65536, static_cast<int>(i % 251 + 1), 65536);
        data[i * 65536] = static_cast<std::uint8_t>(i / 251);
    }
    return data;
}

std::string replace_sid(std::string s, int sid) {
    auto k = s.find("{sid}");
    if (k != std::string::npos) s.replace(k, 5, std::to_string(sid));
    return s;
}

bool text_matches(const std::string& got, const std::string& want) {
    if (!want.empty() && want.back() == '*') return got.compare(0, want.size() - 1, want, 0, want.size() - 1) == 0;
    return got == want;
}

class FailureMatrix : public ::testing::TestWithParam<std::tuple<const char*, Case>> {
protected:
    void SetUp() override {
        server.start();
        transport = std::get<0>(GetParam());
        dedup_init_v4("127.0.0.1", server.port(), transport.c_str(), capture);
    }
    void install(const Case& c, int sid) {
        for (Fault f : c.faults) {
            f.path_contains = replace_sid(f.path_contains, sid);
            if (c.op == Op::ReadRestore && f.kind == Fault::Kind::Status && f.status == 200) f.body.assign(524289, 'x');
            server.add_fault(f);
        }
    }
    dedup_rest::RestServer server;
    std::string transport;
};

TEST_P(FailureMatrix, GivesMinusOneAndTheLastMessage) {
    const Case& c = std::get<1>(GetParam());
    const auto small = random_bytes(200000, 3);
    int rc = 0, sid = 0;
    int next_sid = 1;  // the peer numbers sessions from 1
    auto backup_obj = [&] {
        auto r = backup("obj", small, small.size());
        ASSERT_EQ(r.finish, 0) << dedup_get_last_message();
        ++next_sid;
    };
    if (c.server_down) {
        unsigned short port = server.port();
        server.stop();
        dedup_init_v4("127.0.0.1", port, transport.c_str(), capture);
    }
    switch (c.op) {
    case Op::StartBackup:
        install(c, next_sid);
        rc = dedup_start_backup("obj", "fast", "");
        break;
    case Op::FinishSmall:
    case Op::SetValue:
    case Op::FinishAfterBatch:
    case Op::WriteFullBatch: {
        install(c, next_sid);
        sid = dedup_start_backup("obj", "fast", "");
        ASSERT_EQ(sid, next_sid);
        if (c.op == Op::WriteFullBatch) {
            // 1025 chunks: the second flush finds the first batch's sends failed.
            const auto data = distinct_chunks(1025);
            rc = dedup_write_backup(data.data(), data.size());
        } else if (c.op == Op::FinishAfterBatch) {
            // 513 chunks: one batch is handed to the sends, the write itself succeeds.
            const auto data = distinct_chunks(513);
            ASSERT_EQ(dedup_write_backup(data.data(), data.size()), static_cast<int>(data.size()));
            ASSERT_EQ(dedup_set_value_backup("INFO", "x"), 0);
            rc = dedup_finish_backup_v2(sid, nullptr, nullptr);
        } else {
            ASSERT_EQ(dedup_write_backup(small.data(), small.size()), static_cast<int>(small.size()));
            if (c.op == Op::SetValue) {
                rc = dedup_set_value_backup("INFO", "x");
            } else {
                ASSERT_EQ(dedup_set_value_backup("INFO", "x"), 0);
                rc = dedup_finish_backup_v2(sid, nullptr, nullptr);
            }
        }
        break;
    }
    case Op::StartRestore:
        backup_obj();
        install(c, next_sid);
        rc = dedup_start_restore("obj");
        break;
    default: {
        backup_obj();
        install(c, next_sid);
        sid = dedup_start_restore("obj");
        ASSERT_EQ(sid, next_sid) << dedup_get_last_message();
        std::vector<std::uint8_t> buf(1 << 20);
        if (c.op == Op::ReadRestore) rc = dedup_read_restore(sid, buf.data(), buf.size());
        if (c.op == Op::SkipRestore) rc = dedup_skip_restore(sid, buf.size());
        if (c.op == Op::RewindRestore) rc = dedup_rewind_restore(sid);
        if (c.op == Op::FinishRestore) rc = dedup_finish_restore(sid);
    }
    }
    EXPECT_EQ(rc, -1);
    const char* want = (transport == "async" && c.async_text) ? c.async_text : c.curl_text;
    const std::string expected = replace_sid(want, sid);
    const std::string got = dedup_get_last_message();
    EXPECT_TRUE(text_matches(got, expected)) << "got:  " << got << "\nwant: " << expected;
    // The error line of the failure capture carries the same text without "error in <op>: ".
    const std::string e = got.substr(got.find(": ") + 2);
    EXPECT_TRUE(logged("%l0 Nq8-NG: Unexpected error occur in unwrap_i64. Error: " + e));

    // A backup that lost data can never finish as a success; the server drops the session.
    if (c.op == Op::WriteFullBatch || c.op == Op::SetValue) {
        server.clear_faults();
        EXPECT_EQ(dedup_finish_backup_v2(sid, nullptr, nullptr), -1);
        EXPECT_EQ(std::string(dedup_get_last_message()),
                  "error in finish_http: Backup session aborted after an earlier error, sid: " + std::to_string(sid));
        EXPECT_FALSE(server.has_object("obj"));
    }
    const bool last_flush = (c.op == Op::FinishSmall && std::string(c.name).rfind("LastFlush", 0) == 0) ||
                            c.op == Op::FinishAfterBatch;
    if (last_flush) {
        EXPECT_EQ(server.stats().aborts, 1u);
        EXPECT_EQ(server.stats().finishes, 0u);
    }
    if (last_flush || c.op == Op::WriteFullBatch || c.op == Op::SetValue) {
        EXPECT_EQ(server.open_backup_sessions(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, FailureMatrix,
                         ::testing::Combine(::testing::Values("curl", "async"), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// ---- initialisation, logging and last error ----------------------------------

TEST(Library, TransportNamesAndLogLines) {
    struct C {
        const char* name;
        const char* line;
    } cases[] = {
        {"curl", "%l4 Nq8-NG: Curl client in use"},
        {"async", "%l4 Nq8-NG: Async HTTP client in use"},
        {"Curl", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (auto& c : cases) {
        log_lines().clear();
        dedup_init_v4("h", 1, c.name, capture);
        ASSERT_EQ(log_lines().size(), 1u);
        if (c.line) {
            EXPECT_EQ(log_lines()[0], c.line);
        } else {
            EXPECT_EQ(log_lines()[0].rfind("%l0 Nq8-NG: Invalid HTTP client name", 0), 0u) << log_lines()[0];
        }
    }
}

TEST(Library, LastMessageKeepsTheLatestFailureAndNoCallbackMeansNoLines) {
    EXPECT_STREQ(dedup_get_last_message(), "");
    log_lines().clear();
    dedup_init_v2("127.0.0.1", 1);
    EXPECT_EQ(dedup_eof_restore(5), -1);
    EXPECT_STREQ(dedup_get_last_message(), "error in eof_restore: session 5 not found");
    EXPECT_EQ(dedup_rewind_restore(6), -1);
    EXPECT_STREQ(dedup_get_last_message(), "error in rewind_restore: session 6 not found");
    EXPECT_TRUE(log_lines().empty());
    EXPECT_STREQ(dedup_get_value_restore(7, "INFO"), "");
    EXPECT_STREQ(dedup_get_last_message(), "error in get_value_restore: session 7 not found");
    EXPECT_EQ(dedup_write_backup(reinterpret_cast<const unsigned char*>("x"), 1), -1);
    EXPECT_STREQ(dedup_get_last_message(), "error in write_http: No backup session started");
}

TEST(Library, RestoreEntryPointsLogTheirDebugLines) {
    dedup_init_v4("127.0.0.1", 1, "curl", capture);
    log_lines().clear();
    EXPECT_EQ(dedup_rewind_restore(3), -1);
    EXPECT_TRUE(logged("%l5 Nq8-NG: Rewind is called"));
    EXPECT_FALSE(logged("%l5 Nq8-NG: Rewind is successful"));
    EXPECT_STREQ(dedup_get_value_restore(3, "INFO"), "");
    EXPECT_TRUE(logged("%l5 Nq8-NG: Get value is called"));
    EXPECT_FALSE(logged_containing("Error: session 3 not found") &&
                 logged_containing("unwrap_i64. Error: session 3 not found\n"));
    std::size_t unwrap = 0;
    for (auto& l : log_lines()) unwrap += l.find("unwrap_i64") != std::string::npos;
    EXPECT_EQ(unwrap, 1u);  // the rewind's, not the get value's
}

class Transports : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        server.start();
        dedup_init_v4("127.0.0.1", server.port(), GetParam(), capture);
    }
    dedup_rest::RestServer server;
};

TEST_P(Transports, RestoreBufferSkipRewindAndValues) {
    const auto data = random_bytes(1500000, 8);
    ASSERT_EQ(backup("obj", data, data.size(), "a b%2/\xc3\xa9+").finish, 0) << dedup_get_last_message();
    int sid = dedup_start_restore("obj");
    ASSERT_GE(sid, 0);
    EXPECT_STREQ(dedup_get_value_restore(sid, "INFO"), "a b%2/\xc3\xa9+");
    std::vector<std::uint8_t> buf(1000);
    ASSERT_EQ(dedup_read_restore(sid, buf.data(), 0), 0);
    EXPECT_EQ(server.stats().reads, 0u);
    ASSERT_EQ(dedup_read_restore(sid, buf.data(), 1000), 1000);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin()));
    log_lines().clear();
    ASSERT_EQ(dedup_skip_restore(sid, 0), 0);
    EXPECT_TRUE(logged("%l5 Nq8-NG: Skipped bytes on client: 0"));
    ASSERT_EQ(dedup_skip_restore(sid, 1000), 0);  // inside the buffer: no request
    EXPECT_EQ(server.stats().skips, 0u);
    ASSERT_EQ(dedup_skip_restore(sid, 600000), 0);  // empties the buffer, asks the server for the rest
    EXPECT_EQ(server.stats().skips, 1u);
    EXPECT_TRUE(logged("%l5 Nq8-NG: Skipped bytes on server: " + std::to_string(600000 - (524288 - 2000))));
    ASSERT_EQ(dedup_read_restore(sid, buf.data(), 1000), 1000);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + 602000));
    ASSERT_EQ(dedup_rewind_restore(sid), 0);
    ASSERT_EQ(dedup_read_restore(sid, buf.data(), 1000), 1000);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin()));
    // Past the end: the bytes left, then eof.
    std::vector<std::uint8_t> rest(2000000);
    ASSERT_EQ(dedup_read_restore(sid, rest.data(), rest.size()), static_cast<int>(data.size() - 1000));
    EXPECT_EQ(dedup_eof_restore(sid), 1);
    ASSERT_EQ(dedup_read_restore(sid, rest.data(), 10), 0);
    ASSERT_EQ(dedup_finish_restore(sid), 0);
    EXPECT_TRUE(logged("%l5 Nq8-NG: Finish is successful"));
    EXPECT_EQ(server.open_restore_sessions(), 0u);
    EXPECT_EQ(dedup_get_object_size("obj"), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(dedup_get_object_size("none"), -1);
    EXPECT_STREQ(dedup_get_last_message(), "error in get_object_size: object not found: none");
}

TEST_P(Transports, RequestsReuseConnectionsAndSendNoChunkedOrContinue) {
    const auto data = random_bytes(3000000, 21);
    const auto built = kxd::http::clients_built();
    auto r = backup("obj", data, 100000);
    ASSERT_EQ(r.finish, 0) << dedup_get_last_message();
    auto st = server.stats();
    EXPECT_EQ(st.expect_continue, 0u);
    EXPECT_EQ(st.chunked_bodies, 0u);
    EXPECT_GE(st.appends, 40u);
    // start, hash test, appends and set value share one connection; the finish closes it.
    EXPECT_LE(st.connections, 2u);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(restore_all("obj", back));
    EXPECT_TRUE(back == data);
    if (std::string(GetParam()) == "async") {
        EXPECT_EQ(kxd::http::clients_built(), built + 2);
    }
}

TEST_P(Transports, WrongSidChangesNothingAndZeroWriteTakesNothing) {
    int sid = dedup_start_backup("obj", "", "");
    ASSERT_GE(sid, 0);
    EXPECT_EQ(dedup_write_backup(nullptr, 0), 0);
    EXPECT_EQ(dedup_finish_backup(sid + 1), -1);
    EXPECT_EQ(std::string(dedup_get_last_message()), "error in finish_http: Unexpected sid: " + std::to_string(sid + 1));
    int64_t size = -1, dedup = -1;
    // A failure that was not this session's does not abort it.
    EXPECT_EQ(dedup_finish_backup_v2(sid, &size, &dedup), 0) << dedup_get_last_message();
    EXPECT_EQ(size, 0);
    EXPECT_EQ(server.stats().hash_tests, 0u);  // an empty batch sends nothing
    EXPECT_TRUE(server.has_object("obj"));
}

TEST_P(Transports, AddressWithSchemeAndOddObjectNames) {
    dedup_init_v4("http://127.0.0.1", server.port(), GetParam(), capture);
    const auto data = random_bytes(70000, 2);
    const std::string name = "odd name/../%2e?#&\xc3\xa9";
    ASSERT_EQ(backup(name, data, data.size()).finish, 0) << dedup_get_last_message();
    EXPECT_TRUE(server.has_object(name));
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(restore_all(name, back)) << dedup_get_last_message();
    EXPECT_TRUE(back == data);
    EXPECT_EQ(dedup_get_object_size(name.c_str()), 70000);
}

TEST_P(Transports, TemporaryLogStaysInItsDirectory) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kx_dedup_tmplog_" + std::to_string(::getpid()) + "_" + GetParam());
    std::filesystem::remove_all(dir);
    ::setenv("BACKUP_TMP_LOG_DIR", (dir / "sub").c_str(), 1);
    const auto data = random_bytes(100000, 2);
    auto r = backup("plain", data, data.size());
    ASSERT_EQ(r.finish, 0);
    ASSERT_EQ(backup("../escape", data, data.size()).finish, 0);
    ::unsetenv("BACKUP_TMP_LOG_DIR");
    std::ifstream in(dir / "sub" / "CLIENT-plain");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string sid = std::to_string(r.sid);
    EXPECT_EQ(all, "Session sid: " + sid + " started : X 2\nBytes received for writing: 100000 : X 2\n"
                   "Last flushing started : X 2\nCurrent stats: Total received: 100000, Total written: 100000 : X 2\n"
                   "Last flush executed : X 2\nBackup sid = " + sid +
                   " finished. Final stats: Total received: 100000, Total written: 100000 : X 2\n");
    struct stat stt{};
    ASSERT_EQ(::stat((dir / "sub" / "CLIENT-plain").c_str(), &stt), 0);
    EXPECT_EQ(stt.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir / "escape"));
    EXPECT_FALSE(std::filesystem::exists(dir / "CLIENT-..") );
    std::filesystem::remove_all(dir);
}

// A batch's chunks go out while the caller cuts the next one. When one of them is refused,
// the next flush reports it and leaves the newer batch; the flush after that offers the
// failed batch again, whole, before the newer one. Total written counts each stored chunk once.
TEST_P(Transports, FailedBackgroundSendsAreReportedAndTheBatchIsOfferedAgain) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kx_dedup_resend_" + std::to_string(::getpid()) + "_" + GetParam());
    std::filesystem::remove_all(dir);
    ::setenv("BACKUP_TMP_LOG_DIR", dir.c_str(), 1);
    server.add_fault(status_fault("PUT", "/append", 507, "full", 2));
    const std::size_t k = 65536;
    const auto data = distinct_chunks(1025);
    const int sid = dedup_start_backup("again", "", "");
    ASSERT_GE(sid, 0);
    // Chunks 0 to 1023 are taken; the flush before chunk 1024 finds the first batch's third send refused.
    EXPECT_EQ(dedup_write_backup(data.data(), data.size()), -1);
    EXPECT_STREQ(dedup_get_last_message(), "error in write_http: Failed to send chunks. Error: full");
    EXPECT_TRUE(logged("%l0 Nq8-NG: full"));
    EXPECT_EQ(server.stats().hash_tests, 1u);
    EXPECT_EQ(server.stats().append_bytes, 2 * k);
    server.clear_faults();
    // The rest of the stream: the first batch is tested and sent again, then the second goes out.
    ASSERT_EQ(dedup_write_backup(data.data() + 1024 * k, k), static_cast<int>(k)) << dedup_get_last_message();
    // The session lost a write: finish aborts it, after the second batch's sends.
    EXPECT_EQ(dedup_finish_backup(sid), -1);
    EXPECT_FALSE(server.has_object("again"));
    ::unsetenv("BACKUP_TMP_LOG_DIR");
    const auto st = server.stats();
    EXPECT_EQ(st.hash_tests, 3u);
    EXPECT_EQ(st.append_bytes, 1024 * k);  // each chunk the server lacked, once; none refused
    EXPECT_EQ(server.open_backup_sessions(), 0u);
    std::ifstream in(dir / "CLIENT-again");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool async = std::string(GetParam()) == "async";
    EXPECT_EQ(all, "Session sid: " + std::to_string(sid) + " started : X 2\nBytes received for writing: " +
                       std::to_string(1025 * k) + " : X 2\n" +
                       (async ? "Send chunks error: Failed to send chunks. Error: full : X 2\n" : "") +
                       "Bytes received for writing: " + std::to_string(k) +
                       " : X 2\nCurrent stats: Total received: " + std::to_string(1026 * k) +
                       ", Total written: " + std::to_string(512 * k) + " : X 2\n");
    std::filesystem::remove_all(dir);
}

// The pages of chunks the server stored go back while the next batch is cut. Should the
// server ask again for one of them when a failed batch is offered again, the flush fails
// instead of sending other bytes under its digest, and the object is not kept.
TEST_P(Transports, ChunkStoredThenAskedAgainFailsTheFlushAndSendsNothingElse) {
    server.add_fault(status_fault("PUT", "/append", 507, "full", 40));
    const std::size_t k = 65536;
    const auto data = distinct_chunks(1025);
    const int sid = dedup_start_backup("asked_again", "", "");
    ASSERT_GE(sid, 0);
    EXPECT_EQ(dedup_write_backup(data.data(), data.size()), -1);
    EXPECT_EQ(server.stats().append_bytes, 40 * k);
    server.clear_faults();
    // The new hash test wants every chunk of the batch, the 40 stored ones too.
    Fault all_wanted = status_fault("PUT", "/hashes", 200, "");
    all_wanted.body.assign(512 / 8, '\xff');
    all_wanted.times = 1;
    server.add_fault(all_wanted);
    EXPECT_EQ(dedup_write_backup(data.data() + 1024 * k, k), -1);
    EXPECT_THAT(dedup_get_last_message(),
                ::testing::HasSubstr("the server asks again for chunk 0 of the batch, which it had stored"));
    EXPECT_EQ(dedup_finish_backup(sid), -1);
    EXPECT_FALSE(server.has_object("asked_again"));
    const auto st = server.stats();
    EXPECT_EQ(st.append_bytes, 40 * k);  // nothing sent after the refusal
    EXPECT_EQ(server.open_backup_sessions(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Both, Transports, ::testing::Values("curl", "async"));

}  // namespace

namespace {

using kxt::capture;

// A server that takes the connection and then never answers fails the call within the
// request time-out, on each transport, with a text.
TEST(Library, ServerThatNeverAnswersFailsTheCallWithinTheTimeout) {
    const int lsock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lsock, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lsock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lsock, 8), 0);  // connections wait in the backlog, never served
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(lsock, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int before = dedup_set_request_timeout(1);
    EXPECT_EQ(before, 300);
    for (const char* transport : {"curl", "async"}) {
        SCOPED_TRACE(transport);
        dedup_init_v4("127.0.0.1", ntohs(a.sin_port), transport, capture);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dedup_start_backup("obj", "fast", ""), -1);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_NE(std::string(dedup_get_last_message()).find("no answer from the deduplication server within 1 seconds"),
                  std::string::npos)
            << dedup_get_last_message();
        // The server has stalled once: the next call fails at once, with the same reason.
        const auto again = std::chrono::steady_clock::now();
        EXPECT_EQ(dedup_start_backup("obj2", "fast", ""), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(900));
        EXPECT_NE(std::string(dedup_get_last_message()).find("no answer from the deduplication server within 1 seconds"),
                  std::string::npos)
            << dedup_get_last_message();
    }
    EXPECT_EQ(dedup_set_request_timeout(before), 1);
    ::close(lsock);
}

}  // namespace
