// Session, connection, log callback and error model of the client library.
#include <cctype>
#include <typeinfo>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TTransportException.h>

#include "client_fixture.hpp"
#include "dedup_types.h"
#include "wire_bytes.hpp"

using namespace client_test;
using dedup_server::FaultKind;

namespace {

// "q4dedup_x.cpp:123" -> "@": the tests check what follows the location.
std::string unplace(const std::string& text) {
  std::string out = text;
  // Replaces each location by one character, so "q4dedup_x.cpp:123: text" becomes "@: text" and
  // the expected texts survive line shifts in the library. The next search starts behind the '@'
  // just written.
  for (size_t at = out.find("q4dedup_"); at != std::string::npos; at = out.find("q4dedup_", at + 1)) {
    size_t dot = out.find(".cpp:", at);
    if (dot == std::string::npos) break;
    // Skips the five characters of ".cpp:" to reach the first digit of the line number.
    size_t end = dot + 5;
    while (end < out.size() && isdigit(static_cast<unsigned char>(out[end]))) ++end;
    out.replace(at, end - at, 1, '@');
  }
  return out;
}

// The library puts typeid names into its error texts. These names depend on the compiler, so
// expected texts are built from the same typeid instead of being spelled out.
template <typename E>
std::string type_of() {
  return typeid(E).name();
}

std::string last_error() { return unplace(q4dedup::g_dedupLastError); }

std::vector<std::string> error_lines() {
  std::vector<std::string> out;
  for (const auto& l : logged()) out.push_back(unplace(l));
  return out;
}

// A reply whose result record holds one exception field.
std::string raw_exception(const std::string& method, int16_t id, const std::string& body) {
  using namespace wire;
  // The field id selects which of the method's declared exceptions the client decodes, so it must
  // match the method. body has to bring its own stop byte; the one added here ends the enclosing
  // result record.
  return message(REPLY, method, f_struct(id, body) + stop());
}

// A port where nothing listens.
int closed_port() {
  // Port 0 lets the system choose a free port, which is bound in listen and can only be read back
  // after it. Closing the socket leaves that port without a listener.
  apache::thrift::transport::TServerSocket s("127.0.0.1", 0);
  s.listen();
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(s.getSocketFD(), reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  s.close();
  return port;
}

}  // namespace

// Each row plants one server fault, makes the call that meets it, and compares the last-error
// text, the single log line and the state of the transport. Rows run in child processes because a
// failed call can leave an object open or the transport closed, which would spoil the next row.
TEST_F(ClientTest, ErrorModelOverServerOutcomes) {
  using namespace wire;
  struct Row {
    const char* what;
    std::string method;
    FaultKind kind;
    std::string raw;
    std::function<int()> call;  // sets up and makes the failing call
    std::string error;          // last-error text, location replaced by @
    std::string line;           // log line ("" for a prefix check below)
    bool closed;                // the transport is closed afterwards
  };
  // The written bytes give the flush a chunk whose hash it must ask the server about; the fault
  // sits on that testHashes request. Results of the setup calls are not checked here, but a setup
  // failure would add a second log line or change the text.
  auto flush_one_chunk = [this] {
    connect();
    dedup_start_send("o", 0);
    dedup_fwrite("abc", 3, 0);
    return dedup_flush();
  };
  auto start_recv = [this] {
    connect();
    return dedup_start_recv_rpc("o");
  };
  auto start_send = [this] {
    connect();
    return dedup_start_send("o", 0);
  };
  auto label = [this] {
    connect();
    char buf[64];
    return dedup_repo_label(buf, sizeof buf);
  };
  // Server texts are cleaned before use: each control character becomes one '?', so "o\nx" turns
  // into "o?x" and a trailing 0x7f into '?'. A "%d" must come through unchanged, which shows that
  // server text is never taken as a format string.
  const std::vector<Row> rows = {
      {"SessionNotFound", "testHashes", FaultKind::RawReply,
       raw_exception("testHashes", 1, f_i32(1, 5) + stop()), flush_one_chunk,
       "@ [" + type_of<q4dedup::SessionNotFound>() + "] error while flushing to upstream",
       "@: Dedup server detected a session not found problem", false},
      {"ChunkNotFound", "startRecover", FaultKind::RawReply,
       raw_exception("startRecover", 3, f_str(1, "h") + f_i32(2, 17) + stop()), start_recv,
       "@ [" + type_of<q4dedup::ChunkNotFoundException>() + " - 17] error while starting receive",
       "@: Dedup server detected a data problem. pageId=17", false},
      {"ObjectNotFound", "startRecover", FaultKind::RawReply,
       raw_exception("startRecover", 2, f_str(1, "o\nx") + stop()), start_recv,
       "@ [" + type_of<q4dedup::ObjectNotFound>() + " - o?x] error while starting receive",
       "@: Object not found: o?x", false},
      {"TooManySessions", "startDedup", FaultKind::RawReply, raw_exception("startDedup", 1, stop()),
       start_send, "@ [" + type_of<q4dedup::TooManySessionsException>() + "] error while starting send with upstream",
       "@: Dedup server detected a session problem", false},
      {"Nq8EmergencyState", "startDedup", FaultKind::RawReply,
       raw_exception("startDedup", 6, f_str(1, "disk full %d") + stop()), start_send,
       "@ [" + type_of<q4dedup::Nq8EmergencyStateException>() + "] error while starting send with upstream",
       "@: Nq8 emergency state. disk full %d", false},
      {"ObjectExists", "close", FaultKind::RawReply, raw_exception("close", 2, f_str(1, "o") + stop()),
       [this] {
         // Nothing is written to the object, so the close request is the one that meets the fault.
         connect();
         dedup_start_send("o", 0);
         return dedup_close();
       },
       "@ [" + type_of<q4dedup::ObjectExistsException>() + "] Failure in dedup_close()",
       "@: Dedup server detected object exists problem", false},
      {"error reply", "getRepoLabel", FaultKind::ErrorReply, "", label,
       "@ [TApplicationException - injected error in getRepoLabel] Failed to query for repository label",
       "@: Failed to query for repository label: injected error in getRepoLabel", false},
      {"error reply with control characters and %d", "getRepoLabel", FaultKind::RawReply,
       message(EXCEPTION, "getRepoLabel", app_exception("bad\r\nline %d\x7f", 0)), label,
       "@ [TApplicationException - bad??line %d?] Failed to query for repository label",
       "@: Failed to query for repository label: bad??line %d?", false},
      {"dropped connection", "getRepoLabel", FaultKind::Drop, "", label, "", "transport-level error: ", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    server_.clear_faults();
    // The fault has to be planted before the fork. The child works on a copy of server_, and a
    // fault added there would not reach the server that answers.
    server_.add_fault(fault(r.method, r.kind, 0, r.raw));
    in_child([&] {
      EXPECT_EQ(r.call(), -1);
      auto got = error_lines();
      // Exactly one line also proves that the setup calls logged nothing. A failed ASSERT leaves
      // only this lambda; in_child then still turns the failure into the child's exit status.
      ASSERT_EQ(got.size(), 1u);
      if (r.error.empty()) {
        // Transport texts are the library's: the line and the error text
        // carry the same one.
        auto at = got[0].find(r.line);
        ASSERT_NE(at, std::string::npos) << got[0];
        std::string description = got[0].substr(at + r.line.size());
        EXPECT_EQ(last_error(), "@ [TTransportException - " + description + "] Failed to query for repository label");
      } else {
        EXPECT_EQ(last_error(), r.error);
        EXPECT_EQ(got[0], r.line);
      }
      // Even after a transport failure the session keeps its transport object, merely closed. That
      // is why connect refuses below: it goes by the object being there, not by its being open.
      ASSERT_TRUE(q4dedup::DedupClient.thrift);
      EXPECT_EQ(q4dedup::DedupClient.thrift->is_open(), !r.closed);
      // A closed transport is never replaced.
      if (r.closed) {
        EXPECT_EQ(connect(), -1);
      }
    });
  }
}

// The planted delay of 400 is far longer than the 50 ms the client waits for a reply, so the
// receive times out while the server is still working. The result is a line of its own, different
// from that of a dropped connection, but the transport is closed all the same.
TEST_F(ClientTest, TimeOutIsReportedAndClosesTheTransport) {
  server_.add_fault(fault("getRepoLabel", FaultKind::Delay, 400));
  in_child([&] {
    q4dedup::ClientTimeouts t;
    t.connect_ms = 2000;
    t.send_ms = 2000;
    t.recv_ms = 50;
    // Changes only the child's copy of the settings; the parent keeps the fixture's timeouts.
    q4dedup::set_client_timeouts(t);
    ASSERT_EQ(connect(), 0);
    char buf[64];
    EXPECT_EQ(dedup_repo_label(buf, sizeof buf), -1);
    auto got = error_lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("@: upstream server ran into timeout: ", 0), 0u) << got[0];
    EXPECT_EQ(last_error().rfind("@ [TTransportException - ", 0), 0u);
    EXPECT_FALSE(q4dedup::DedupClient.thrift->is_open());
    // _exit skips destructors and exit handlers, so the child does not tear down the server object
    // it inherited from the parent.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
}

// Calls the capture functions directly, without a server, so that exception types can be covered
// that are hard to provoke through a call.
TEST_F(ClientTest, ErrorCaptureTable) {
  // Each row: the exception, the log line and the last-error text, for the
  // call site "f.cpp", 12 and the message "doing".
  struct Row {
    // Rows hold the base type, and ThriftException gets a base reference as well, so it has to
    // find the concrete type at run time.
    std::shared_ptr<apache::thrift::TException> e;
    std::string line;   // "" when it is the last-error text
    std::string error;  // "" when it is the step-1 text
  };
  // The default last-error text. Applied to a reference, typeid gives the type of the object
  // actually passed, not std::exception.
  auto step1 = [](const std::exception& e) { return "f.cpp:12 [" + std::string(typeid(e).name()) + "] doing"; };
  q4dedup::ChunkNotFoundException chunk;
  chunk.pageId = 17;
  q4dedup::ObjectNotFound missing;
  missing.objectId = "obj";
  q4dedup::Nq8EmergencyStateException nq8;
  nq8.message = "m1";
  q4dedup::CouldNotStartSnapshotException snap;
  snap.message = "m2";
  q4dedup::S3IllegalStateException s3;
  s3.message = "m3";
  // Where a detail from the exception appears differs by type. The page id 17 and the object id go
  // into both texts, while "m1", "m2" and "m3" show only in the log line and the last-error text
  // stays at its default.
  const std::vector<Row> rows = {
      {std::make_shared<q4dedup::ObjectExistsException>(), "f.cpp:12: Dedup server detected object exists problem", ""},
      {std::make_shared<q4dedup::PageFileNotFoundException>(), "f.cpp:12: Dedup server detected page not found problem", ""},
      {std::make_shared<q4dedup::UnsupportedLogMessageLevel>(), "f.cpp:12: Dedup server detected unsupported log message level problem", ""},
      {std::make_shared<q4dedup::ReplicationSessionNotFoundException>(), "f.cpp:12: Dedup server detected replication session not found exception problem", ""},
      {std::make_shared<q4dedup::TooManySessionsException>(), "f.cpp:12: Dedup server detected a session problem", ""},
      {std::make_shared<q4dedup::TooManyLogMessages>(), "f.cpp:12: Dedup server detected too many log messages problem", ""},
      {std::make_shared<q4dedup::SessionNotFound>(), "f.cpp:12: Dedup server detected a session not found problem", ""},
      {std::make_shared<q4dedup::Issue246Exception>(), "f.cpp:12: Dedup server detected a issue236problem", ""},
      {std::make_shared<q4dedup::RetryLaterException>(), "f.cpp:12: Dedup server detected a retry later problem", ""},
      {std::make_shared<q4dedup::DataCorruptionException>(), "f.cpp:12: Dedup server detected a data corruption problem", ""},
      {std::make_shared<q4dedup::ChunkNotFoundException>(chunk), "f.cpp:12: Dedup server detected a data problem. pageId=17",
        "f.cpp:12 [" + type_of<q4dedup::ChunkNotFoundException>() + " - 17] doing"},
      {std::make_shared<q4dedup::ObjectNotFound>(missing), "f.cpp:12: Object not found: obj", "f.cpp:12 [" + type_of<q4dedup::ObjectNotFound>() + " - obj] doing"},
      {std::make_shared<q4dedup::Nq8EmergencyStateException>(nq8), "f.cpp:12: Nq8 emergency state. m1", ""},
      {std::make_shared<q4dedup::CouldNotStartSnapshotException>(snap), "f.cpp:12: Could not start/stop snapshot of repository - m2", ""},
      {std::make_shared<q4dedup::ServerInShutdownException>(), "f.cpp:12: Server in shutdown", ""},
      {std::make_shared<q4dedup::S3IllegalStateException>(s3), "f.cpp:12: s3 exception - m3", ""},
      {std::make_shared<apache::thrift::TApplicationException>(apache::thrift::TApplicationException::MISSING_RESULT, "x failed"), "f.cpp:12: doing: x failed", "f.cpp:12 [TApplicationException - x failed] doing"},
      {std::make_shared<apache::thrift::protocol::TProtocolException>(apache::thrift::protocol::TProtocolException::SIZE_LIMIT), "", ""},
  };
  for (const Row& row : rows) {
    // Resolves the empty columns in order: an empty error means the default text, then an empty
    // line means that error text. The protocol exception leaves both empty, so its line and its
    // error are both the default text.
    std::string expected_error = row.error.empty() ? step1(*row.e) : row.error;
    // The last row's line is its last-error text.
    std::string expected_line = row.line.empty() ? expected_error : row.line;
    lines().clear();
    q4dedup::ThriftException(*row.e, "f.cpp", 12, "doing");
    EXPECT_EQ(q4dedup::g_dedupLastError, expected_error);
    ASSERT_EQ(logged().size(), 1u) << expected_line;
    EXPECT_EQ(logged()[0], expected_line);
  }

  lines().clear();
  // For other standard exceptions the what() text goes into both places, but the type name only
  // into the last-error text.
  q4dedup::StdException(std::runtime_error("boom"), "f.cpp", 12, "doing");
  EXPECT_EQ(q4dedup::g_dedupLastError, "f.cpp:12 [" + type_of<std::runtime_error>() + " - boom] doing");
  EXPECT_EQ(logged(), std::vector<std::string>{"f.cpp:12: doing. Exception caught: boom"});

  lines().clear();
  // Without an exception object there is nothing to describe, and no log line is written either:
  // the last-error text is the only trace.
  q4dedup::Exception("f.cpp", 12, "doing");
  EXPECT_STREQ(q4dedup::g_dedupLastError, "f.cpp:12 doing Unknown exception caught");
  EXPECT_TRUE(lines().empty());

  // Bounds: error texts end at 2047 characters.
  std::string longmsg(3000, 'm');
  q4dedup::Exception("f.cpp", 12, longmsg.c_str());
  // The limit covers the whole text, including the leading "f.cpp:12 ", so fewer than 2047 of the
  // 3000 characters of the message are kept.
  EXPECT_EQ(std::string(q4dedup::g_dedupLastError).size(), 2047u);
}

TEST_F(ClientTest, NoErrorKeepsTheTextAndDropsTheLine) {
  server_.add_fault(fault("getRepoLabel", FaultKind::ErrorReply));
  ASSERT_EQ(connect(), 0);
  // Silences the log line only: the call still returns -1 and still sets the last-error text. The
  // setting is process-wide, so it is switched off again below, and TearDown does so too in case
  // an assertion ends the test early.
  dedup_no_error(1);
  char buf[64];
  EXPECT_EQ(dedup_repo_label(buf, sizeof buf), -1);
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(last_error(),
            "@ [TApplicationException - injected error in getRepoLabel] Failed to query for repository label");
  dedup_no_error(0);
}

TEST_F(ClientTest, LogCutsAndLevelNames) {
  std::string big(2000, 'x');
  q4dedup::log(DEDUP_INFO, "%s", big.c_str());
  ASSERT_EQ(lines().size(), 1u);
  // A formatted line is cut to 1022 characters without any mark, so the end of a longer message is
  // lost.
  EXPECT_EQ(lines()[0].text, big.substr(0, 1022));

  struct Case {
    int level;
    const char* printed;
  };
  // Names shorter than five letters are padded, which is why INFO is followed by two spaces. A
  // level outside -1 to 2 is still printed, under the name LEVELERR.
  for (Case c : {Case{-1, "DEBUG m\n"}, Case{0, "INFO  m\n"}, Case{1, "ERROR m\n"}, Case{2, "ARROR m\n"},
                 Case{7, "LEVELERR m\n"}}) {
    testing::internal::CaptureStderr();
    q4dedup::default_log_hdl(static_cast<dedup_loglevel_t>(c.level), "m");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
  }

  lines().clear();
  // Returns the handler that was active, here the one installed by SetUp. It must be kept and set
  // again, or the checks after it would see no lines.
  dedup_log_handler_t* old = dedup_disable_log();
  EXPECT_EQ(old, &capture);
  dedup_log(DEDUP_ERROR, "hidden");
  q4dedup::log(DEDUP_ERROR, "hidden");
  EXPECT_TRUE(lines().empty());
  dedup_set_log_handler(old);
  // dedup_log takes a finished message and passes "%d" on as it is, whereas q4dedup::log above
  // treats its text as a format.
  dedup_log(DEDUP_ERROR, "shown %d");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].text, "shown %d");
}

// A second connect is refused without a log line or a change to the last-error text, so the return
// value is the only sign. The existing connection stays usable.
TEST_F(ClientTest, SecondConnectMakesNoTraffic) {
  ASSERT_EQ(connect(), 0);
  std::string before = q4dedup::g_dedupLastError;
  EXPECT_EQ(connect(), -1);
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(q4dedup::g_dedupLastError, before);
  char buf[64];
  EXPECT_EQ(dedup_repo_label(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "testrepo");
  // Counted after a completed call, because a connect can succeed on the client before the server
  // has accepted it.
  EXPECT_EQ(server_.connections(), 1);
  // A successful close drops the connection; the next connect is a new one.
  EXPECT_EQ(dedup_close(), 0);
  EXPECT_EQ(connect(), 0);
  EXPECT_EQ(dedup_repo_label(buf, sizeof buf), 0);
  EXPECT_EQ(server_.connections(), 2);
  // No object was opened in either session, so dedup_close dropped the connection without sending
  // a close request.
  EXPECT_EQ(server_.calls("close"), 0);
}

// After a failed connect neither another connect nor dedup_close brings the session back; both
// return -1 for the rest of the process. The test therefore needs a child.
TEST_F(ClientTest, FailedConnectRefusesLaterConnects) {
  in_child([&] {
    EXPECT_EQ(dedup_connect("127.0.0.1", closed_port()), -1);
    auto got = error_lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("@: transport-level error: ", 0), 0u) << got[0];
    EXPECT_NE(last_error().find("] error while connecting with upstream"), std::string::npos);
    EXPECT_EQ(connect(), -1);
    EXPECT_EQ(dedup_close(), -1);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  // The child's second connect named the running server, yet no connection arrived there: the
  // refusal is decided on the client side.
  EXPECT_EQ(server_.connections(), 0);
}
