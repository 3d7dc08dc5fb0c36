// Restore read path: the buffered calls, the handle calls and the stubs.
#include "client_fixture.hpp"

using namespace client_test;
using dedup_server::FaultKind;
using q4dedup::DedupClient;

namespace {

constexpr uint64_t kBlock = 262144;

class RestoreTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    data_ = random_bytes(600000, 11);
    ASSERT_TRUE(backup("obj", data_, 1 << 20));
    ASSERT_TRUE(backup("small", "0123456789", 10));
    server_.reset_calls();
  }

  // Opens name for reading on a new connection.
  void open(const char* name) {
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(dedup_start_recv_rpc(name), 0);
  }

  std::string read(uint64_t n) {
    std::string buf(n, '\0');
    buf.resize(dedup_fread_rpc(buf.data(), n));
    return buf;
  }

  std::string data_;
};

}  // namespace

TEST_F(RestoreTest, BufferedReads) {
  open("obj");
  EXPECT_EQ(read(0), "");
  EXPECT_EQ(server_.calls("recover"), 0);
  // One refill of a whole block; the rest stays buffered.
  EXPECT_EQ(read(100), data_.substr(0, 100));
  EXPECT_EQ(server_.calls("recover"), 1);
  EXPECT_EQ(DedupClient.readskip, 100u);
  EXPECT_EQ(DedupClient.readbuffer.size(), kBlock);
  // Drains the buffer, then refills as often as needed.
  EXPECT_EQ(read(kBlock + 1000), data_.substr(100, kBlock + 1000));
  EXPECT_EQ(server_.calls("recover"), 2);
  EXPECT_EQ(dedup_feof(), 0);
  // The rest, then the empty reply that ends the object and its session.
  std::string rest = read(1 << 20);
  EXPECT_EQ(rest, data_.substr(kBlock + 1100));
  EXPECT_EQ(server_.calls("recover"), 4);
  EXPECT_EQ(server_.calls("close"), 1);
  EXPECT_EQ(DedupClient.dedupid, -1);
  EXPECT_EQ(dedup_feof(), 1);
  EXPECT_EQ(read(10), "");
  EXPECT_EQ(server_.calls("recover"), 4);

  // Rewind after the end reads the object anew.
  EXPECT_EQ(dedup_rewind(), 0);
  EXPECT_EQ(server_.calls("startRecover"), 2);
  EXPECT_EQ(server_.calls("rewind"), 0);
  EXPECT_EQ(dedup_feof(), 0);
  EXPECT_EQ(read(50), data_.substr(0, 50));
  // Rewind in the middle goes back through the server session.
  EXPECT_EQ(dedup_rewind(), 0);
  EXPECT_EQ(server_.calls("rewind"), 1);
  EXPECT_EQ(read(50), data_.substr(0, 50));
  EXPECT_EQ(dedup_close(), 0);
}

TEST_F(RestoreTest, ShortRepliesAreReadUntilTheRequestIsFilled) {
  dedup_server::Options o;
  o.max_recover = 70000;
  dedup_server::Server small(o);
  small.start();
  std::string data = random_bytes(300000, 12);
  ASSERT_EQ(dedup_connect("127.0.0.1", small.port()), 0);
  ASSERT_EQ(dedup_start_send("o", 0), 0);
  ASSERT_EQ(dedup_fwrite(data.data(), data.size(), 0), data.size());
  ASSERT_EQ(dedup_flush(), 0);
  ASSERT_EQ(dedup_close(), 0);
  ASSERT_EQ(dedup_connect("127.0.0.1", small.port()), 0);
  ASSERT_EQ(dedup_start_recv_rpc("o"), 0);
  EXPECT_EQ(read(250000), data.substr(0, 250000));
  EXPECT_EQ(small.calls("recover"), 4);
  EXPECT_EQ(dedup_close(), 0);
}

TEST_F(RestoreTest, Skips) {
  struct Row {
    const char* what;
    uint64_t first_read;  // bytes read before the skip (buffer holds kBlock - first_read)
    uint64_t skip;
    int server_skips;
    int result;
  };
  const std::vector<Row> rows = {
      {"inside the buffer", 100, 1000, 0, 0},
      {"exactly the buffer", 100, kBlock - 100, 0, 0},
      {"beyond the buffer", 100, kBlock, 1, 0},
      {"with an empty buffer", 0, 5000, 1, 0},
      {"2^63", 100, uint64_t(1) << 63, 0, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    open("obj");
    server_.reset_calls();
    std::string first = read(r.first_read);
    EXPECT_EQ(dedup_skip(r.skip), r.result);
    EXPECT_EQ(server_.calls("skip"), r.server_skips);
    if (r.result == 0) {
      uint64_t at = r.first_read + r.skip;
      EXPECT_EQ(read(10), data_.substr(at, 10));
    }
    EXPECT_EQ(dedup_close(), 0);
  }
  // Not reading: refused without a call.
  EXPECT_EQ(dedup_skip(1), -1);
  EXPECT_EQ(dedup_rewind(), -1);
  EXPECT_EQ(read(10), "");
}

TEST_F(RestoreTest, StartRecvRefusesAnOpenObject) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_start_send("w", 1), 0);
  lines().clear();
  EXPECT_EQ(dedup_start_recv_rpc("obj"), -1);
  ASSERT_EQ(logged().size(), 1u);
  std::string line = logged()[0];
  EXPECT_EQ(line.substr(line.find(": ")), ": Dedup: startRecv failed openmode 2") << line;
  EXPECT_EQ(server_.calls("startRecover"), 0);
  EXPECT_EQ(dedup_close(), 0);
  // Without a connection too.
  EXPECT_EQ(dedup_start_recv_rpc("obj"), -1);
}

TEST_F(RestoreTest, NextObjectStartsWithAnEmptyBuffer) {
  open("obj");
  EXPECT_EQ(read(10), data_.substr(0, 10));
  EXPECT_EQ(dedup_close(), 0);
  open("small");
  EXPECT_EQ(read(100), "0123456789");
  EXPECT_EQ(dedup_feof(), 1);
  EXPECT_EQ(dedup_close(), 0);
  open("obj");
  EXPECT_EQ(dedup_feof(), 0);
  EXPECT_EQ(read(10), data_.substr(0, 10));
  EXPECT_EQ(dedup_close(), 0);
}

TEST_F(RestoreTest, RecoverFailureAfterBytesFailsTheNextCall) {
  open("obj");
  EXPECT_EQ(read(kBlock - 500), data_.substr(0, kBlock - 500));
  server_.add_fault(fault("recover", FaultKind::ErrorReply));
  lines().clear();
  // The 500 buffered bytes are delivered; the failure shows on the next call.
  EXPECT_EQ(read(1000), data_.substr(kBlock - 500, 500));
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_NE(logged()[0].find(": Failed to recover data from upstream.Exception caught: injected error in recover"),
            std::string::npos)
      << logged()[0];
  EXPECT_EQ(read(1000), "");
  EXPECT_EQ(dedup_feof(), 0);
  EXPECT_EQ(dedup_close(), 0);
}

TEST_F(RestoreTest, DroppedCloseAtTheEndStillDeliversTheBytes) {
  server_.add_fault(fault("close", FaultKind::Drop));
  in_child([&] {
    open("small");
    EXPECT_EQ(read(4096), "0123456789");
    EXPECT_EQ(dedup_feof(), 1);
    // The transport failure closed the transport, as the error model does.
    EXPECT_FALSE(DedupClient.thrift->is_open());
    EXPECT_EQ(read(10), "");
  });
}

TEST_F(RestoreTest, DroppedRecoverClosesTheTransport) {
  server_.add_fault(fault("recover", FaultKind::Drop));
  in_child([&] {
    open("small");
    EXPECT_EQ(read(4096), "");
    EXPECT_EQ(dedup_feof(), 0);
    EXPECT_FALSE(DedupClient.thrift->is_open());
  });
}

TEST_F(RestoreTest, HandleCalls) {
  ASSERT_EQ(connect(), 0);
  int h = dedup_start_recv_h("small");
  ASSERT_GE(h, 0);
  char buf[64];
  uint64_t got = 99;
  EXPECT_EQ(dedup_fread_rpc_h(h, buf, 4, &got), 0);
  EXPECT_EQ(std::string(buf, got), "0123");
  EXPECT_EQ(dedup_skip_h(h, 2), 0);
  EXPECT_EQ(dedup_fread_rpc_h(h, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "6789");
  EXPECT_EQ(dedup_fread_rpc_h(h, buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(dedup_rewind_h(h), 0);
  // A size beyond the i32 field is clamped, not wrapped.
  EXPECT_EQ(dedup_fread_rpc_h(h, buf, uint64_t(1) << 32, &got), 0);
  EXPECT_EQ(std::string(buf, got), "0123456789");
  EXPECT_EQ(dedup_skip_h(h, uint64_t(1) << 63), -1);
  EXPECT_EQ(dedup_start_recv_h("missing"), -1);

  // close_h ends the handle's session; the session's own id is kept unless
  // it is that handle.
  ASSERT_EQ(dedup_start_recv_rpc("obj"), 0);
  int own = DedupClient.dedupid;
  EXPECT_EQ(dedup_fclose_h(h), 0);
  EXPECT_EQ(DedupClient.dedupid, own);
  EXPECT_EQ(dedup_fread_rpc_h(h, buf, sizeof buf, &got), -1);  // SessionNotFound
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(dedup_fclose_h(own), 0);
  EXPECT_EQ(DedupClient.dedupid, -1);
  EXPECT_EQ(dedup_close(), 0);
  // Without a connection close_h has nothing to do.
  EXPECT_EQ(dedup_fclose_h(h), 0);
  EXPECT_EQ(dedup_rewind_h(h), -1);

  // The fixed stubs.
  EXPECT_EQ(dedup_fread(buf, sizeof buf), UINT64_MAX);
  EXPECT_EQ(dedup_start_recv("obj"), -1);
  EXPECT_EQ(dedup_recv_file(100, [](void*, const iovec*, int) -> uint64_t { return 0; }, nullptr), -1);
  EXPECT_EQ(dedup_send_file(1, 1, nullptr, nullptr), -1);
}
