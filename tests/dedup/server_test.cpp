// The dedup_server test peer, started in-process, driven through the client
// stack the worker uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include <openssl/evp.h>
#include <thrift/TApplicationException.h>
#include <thrift/transport/TTransportException.h>

#include "dedup_server.hpp"
#include "dedup_wire.hpp"
#include "server_faults.hpp"
#include "test_support.hpp"
#include "wire_bytes.hpp"

using apache::thrift::TApplicationException;
using apache::thrift::transport::TTransportException;
using test_support::connect;
using test_support::fault;
using test_support::thrown;

namespace {

std::string sha1(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Stores the chunks as one object through testHashes and pipelined appends.
void backup(q4dedup::DedupServiceClient& c, const std::string& name,
            const std::vector<std::string>& chunks, bool overwrite = false) {
  int32_t id = overwrite ? c.startDedupWithOverwrite(name) : c.startDedup(name);
  std::string digests;
  for (const auto& ch : chunks) digests += sha1(ch);
  std::string bits;
  c.testHashes(bits, id, digests);
  ASSERT_EQ(bits.size(), (chunks.size() + 7) / 8);
  size_t sent = 0;
  for (size_t j = 0; j < chunks.size(); ++j) {
    if (static_cast<uint8_t>(bits[j / 8]) & (0x80 >> (j % 8))) {
      c.send_append(id, chunks[j]);
      ++sent;
    }
  }
  for (size_t j = 0; j < sent; ++j) c.recv_append();
  c.close(id);
}

std::string restore(q4dedup::DedupServiceClient& c, const std::string& name) {
  int32_t id = c.startRecover(name);
  std::string all, part;
  for (;;) {
    c.recover(part, id, 262144);
    if (part.empty()) break;
    all += part;
  }
  c.close(id);
  return all;
}

struct ServerFixture : ::testing::Test {
  void SetUp() override { server.start(); }
  dedup_server::Server server;
};

}  // namespace

TEST_F(ServerFixture, EveryDataPathMethod) {
  auto s = connect(server.port());
  auto& c = *s.client;
  std::string text;
  c.getVersion(text);
  EXPECT_FALSE(text.empty());
  c.getRepoLabel(text);
  EXPECT_EQ(text, "testrepo");
  c.getRepoUuid(text);
  EXPECT_EQ(text.size(), 36u);
  c.getRepoPath(text);
  EXPECT_FALSE(text.empty());
  c.appendToLogging(q4dedup::LogMessageLevel::Info, "hello");
  EXPECT_EQ(server.log_lines(), std::vector<std::string>{"4:hello"});
  EXPECT_THROW(c.appendToLogging(3, "x"),
               q4dedup::UnsupportedLogMessageLevel);
  EXPECT_EQ(c.purgePages(), 0);
  EXPECT_EQ(c.deleteTrash(7), 0);
  c.flushData();
  c.cleanup();

  const std::string a = random_bytes(3000, 1), b = random_bytes(5000, 2), d = random_bytes(700, 3);
  // Two writers in step: the counts of active sessions see both kinds.
  int32_t w = c.startDedup("obj");
  EXPECT_EQ(c.getActiveBackupNumber(), 1);
  std::string bits;
  c.testHashes(bits, w, sha1(a) + sha1(b) + sha1(a));
  EXPECT_EQ(bits, wire::hex("e0"));  // a repeated in one batch is still sent twice
  c.send_append(w, a);
  c.send_append(w, b);
  c.send_append(w, a);
  c.recv_append();
  c.recv_append();
  c.recv_append();
  c.closeKv(w, "INFO", "tag");
  EXPECT_EQ(c.getActiveBackupNumber(), 0);

  q4dedup::ObjectMetadata md;
  c.getObjectMetadata(md, "obj");
  EXPECT_EQ(md.totalBytes, 11000);
  EXPECT_EQ(md.newBytes, 11000);
  EXPECT_EQ(md.totalChunks, 3);

  w = c.startDedup("obj2");
  c.testHashes(bits, w, sha1(a) + sha1(d));
  EXPECT_EQ(bits, wire::hex("40"));
  c.append(w, d);
  c.close(w);
  c.getObjectMetadata(md, "obj2");
  EXPECT_EQ(md.totalBytes - md.newBytes, 3000);
  EXPECT_EQ(md.newBytes, 700);

  // Same name without overwrite: refused at close; with overwrite: replaced.
  w = c.startDedup("obj2");
  EXPECT_THROW(c.close(w), q4dedup::ObjectExistsException);
  backup(c, "obj2", {d}, /*overwrite=*/true);
  EXPECT_EQ(restore(c, "obj2"), d);

  // Restore with a short read, skip and rewind.
  int32_t r = c.startRecover("obj");
  EXPECT_EQ(c.getActiveRestoreNumber(), 1);
  std::string part;
  c.recover(part, r, 10);
  EXPECT_EQ(part, a.substr(0, 10));
  c.skip(r, 2990 + 100);
  c.recover(part, r, 6000);
  EXPECT_EQ(part, b.substr(100) + a.substr(0, 1100));
  c.rewind(r);
  c.recover(part, r, 262144);
  EXPECT_EQ(part, a + b + a);
  c.recover(part, r, 262144);
  EXPECT_EQ(part, "");
  c.close(r);
  EXPECT_THROW(c.recover(part, r, 1), q4dedup::SessionNotFound);
  EXPECT_THROW(c.skip(r, 1), q4dedup::SessionNotFound);
  EXPECT_THROW(c.rewind(r), q4dedup::SessionNotFound);
  EXPECT_THROW(c.startRecover("missing"), q4dedup::ObjectNotFound);

  q4dedup::KvGetResult got;
  c.objectKvGet(got, "obj", "INFO");
  EXPECT_EQ(got.value, "tag");
  c.objectKvSet1("obj", "k", std::string("\0v", 2));
  q4dedup::KvListResult list;
  c.objectKvListAll(list, "obj");
  EXPECT_EQ(list.items, (std::map<std::string, std::string>{{"INFO", "tag"}, {"k", std::string("\0v", 2)}}));

  c.kvSet1("rk", "rv");
  got = {};
  c.kvGet(got, "rk");
  EXPECT_TRUE(got.__isset.value);
  EXPECT_EQ(got.value, "rv");
  c.kvListAll(list);
  EXPECT_EQ(list.items, (std::map<std::string, std::string>{{"rk", "rv"}}));
  got = {};
  c.kvClear(got, "rk");
  got = {};
  c.kvGet(got, "rk");
  EXPECT_FALSE(got.__isset.value);

  std::string chunk;
  c.getSingleChunkBinary(chunk, sha1(b), 0);
  EXPECT_EQ(chunk, b);
  c.getObjectMetadata(md, "obj");
  c.getChunksFromTree(chunk, md.treeHash, md.treePageId, "");
  EXPECT_EQ(chunk, sha1(a) + sha1(b) + sha1(a));

  md.ctime = 1234;
  c.putObjectMetadata("obj", md);
  c.getObjectMetadata(md, "obj");
  EXPECT_EQ(md.ctime, 1234);

  q4dedup::ServerStatus status;
  c.getServerStatus(status);
  ASSERT_EQ(status.repositories.size(), 1u);
  EXPECT_EQ(status.repositories[0].stat.objectsCount, 2);

  std::map<std::string, bool> deleted;
  c.deleteObjectsByPatterns(deleted, {"obj2*", "nothing"});
  EXPECT_EQ(deleted, (std::map<std::string, bool>{{"nothing", false}, {"obj2", true}}));
  c.deleteObject("obj");
  EXPECT_THROW(c.deleteObject("obj"), q4dedup::ObjectNotFound);
  EXPECT_THROW(c.getObjectMetadata(md, "obj"), q4dedup::ObjectNotFound);
}

TEST_F(ServerFixture, ChunkThatDoesNotMatchItsDigestIsRefused) {
  auto s = connect(server.port());
  auto& c = *s.client;
  int32_t w = c.startDedup("x");
  std::string bits;
  c.testHashes(bits, w, sha1("good"));
  auto refused = thrown<TApplicationException>([&] { c.append(w, "evil"); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->getType(), TApplicationException::UNKNOWN);
  // The session still waits for its chunk, so it cannot be closed as complete.
  EXPECT_THROW(c.close(w), TApplicationException);
  EXPECT_THROW(c.startRecover("x"), q4dedup::ObjectNotFound);

  // Sent back to back before any reply is read, each append is still
  // answered in order and checked against its own bytes: the refused one
  // leaves its chunk awaited, and the next append supplies it.
  auto s2 = connect(server.port());
  auto& c2 = *s2.client;
  const std::vector<std::string> chunks = {random_bytes(5000, 1), random_bytes(7000, 2), random_bytes(3000, 3)};
  int32_t id = c2.startDedup("y");
  c2.testHashes(bits, id, sha1(chunks[0]) + sha1(chunks[1]) + sha1(chunks[2]));
  for (const std::string& data : {chunks[0], std::string("evil"), chunks[1], chunks[2]}) c2.send_append(id, data);
  EXPECT_NO_THROW(c2.recv_append());
  EXPECT_THROW(c2.recv_append(), TApplicationException);
  EXPECT_NO_THROW(c2.recv_append());
  EXPECT_NO_THROW(c2.recv_append());
  c2.close(id);
  EXPECT_EQ(restore(c2, "y"), chunks[0] + chunks[1] + chunks[2]);
}

// Appends laid out otherwise than the client lays them out (the chunk before
// the session, an unknown field after it) are read field by field and checked
// like the client's own.
TEST_F(ServerFixture, AppendsInAnyLayoutAreCheckedAlike) {
  auto s = connect(server.port());
  auto& c = *s.client;
  const std::vector<std::string> chunks = {random_bytes(5000, 4), random_bytes(6000, 5), random_bytes(7000, 6),
                                           random_bytes(100, 7)};
  int32_t id = c.startDedup("z");
  std::string bits;
  c.testHashes(bits, id, sha1(chunks[0]) + sha1(chunks[1]) + sha1(chunks[2]) + sha1(chunks[3]));
  using wire::f_i32;
  using wire::f_str;
  using wire::stop;
  const std::string frames =
      wire::message(wire::CALL, "append", f_i32(1, id) + f_str(2, chunks[0]) + stop()) +
      wire::message(wire::CALL, "append", f_str(2, chunks[1]) + f_i32(1, id) + stop()) +
      wire::message(wire::CALL, "append", f_i32(1, id) + f_str(2, chunks[2]) + f_i32(9, 7) + stop()) +
      // The client's layout whose chunk is not the awaited one.
      wire::message(wire::CALL, "append", f_i32(1, id) + f_str(2, chunks[2]) + stop()) +
      wire::message(wire::CALL, "append", f_i32(1, id) + f_str(2, chunks[3]) + stop());
  s.endpoint->write(reinterpret_cast<const uint8_t*>(frames.data()), static_cast<uint32_t>(frames.size()));
  s.endpoint->flush();
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(c.recv_append()) << i;
  EXPECT_THROW(c.recv_append(), TApplicationException);
  EXPECT_NO_THROW(c.recv_append());
  c.close(id);
  EXPECT_EQ(restore(c, "z"), chunks[0] + chunks[1] + chunks[2] + chunks[3]);
}

TEST_F(ServerFixture, PipelinedBatchOf512Appends) {
  auto s = connect(server.port());
  auto& c = *s.client;
  std::vector<std::string> chunks;
  std::string all;
  for (unsigned i = 0; i < 512; ++i) {
    chunks.push_back(random_bytes(100 + i, i + 10));
    all += chunks.back();
  }
  backup(c, "big", chunks);
  EXPECT_EQ(restore(c, "big"), all);
  q4dedup::ObjectMetadata md;
  c.getObjectMetadata(md, "big");
  EXPECT_EQ(md.totalChunks, 512);
}

// The store keeps chunks in large blocks: empty and one-byte chunks, chunks
// larger than a block, and a run that fills several blocks all read back.
TEST_F(ServerFixture, ChunksOfAnySizeReadBackAcrossStorageBlocks) {
  auto s = connect(server.port());
  auto& c = *s.client;
  std::vector<std::string> chunks = {std::string(), random_bytes(1, 1), random_bytes(5 << 20, 2),
                                     random_bytes(9 << 20, 3)};
  for (unsigned i = 0; i < 400; ++i) chunks.push_back(random_bytes(65536 - i, 100 + i));
  std::string all;
  for (const std::string& ch : chunks) all += ch;
  backup(c, "sizes", chunks);
  const std::string back = restore(c, "sizes");
  ASSERT_EQ(back.size(), all.size());
  EXPECT_TRUE(back == all);
  // The same chunks again are all known: nothing is asked for.
  int32_t id = c.startDedup("again");
  std::string digests, bits;
  for (const std::string& ch : chunks) digests += sha1(ch);
  c.testHashes(bits, id, digests);
  EXPECT_EQ(bits, std::string(bits.size(), '\0'));
  c.close(id);
}

TEST_F(ServerFixture, RepliesBeforeAFaultOfAPipelinedRunArrive) {
  // Appends sent back to back: the replies to those before the one a fault
  // hits still arrive, in order, ahead of what the fault does.
  const std::string raw = wire::message(wire::REPLY, "append", wire::stop());
  auto at_third = [](dedup_server::Fault f) {
    f.skip = 2;
    return f;
  };
  struct Row {
    const char* what;
    dedup_server::Fault fault;
    bool third_arrives;  // the reply to the third append
  };
  const std::vector<Row> rows = {
      {"dropped", at_third(fault("append", dedup_server::FaultKind::Drop)), false},
      {"raw reply", at_third(fault("append", dedup_server::FaultKind::RawReply, 0, raw)), true},
  };
  unsigned seed = 40;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // New chunks each time: every one is missing, so every one is sent.
    std::vector<std::string> chunks;
    for (size_t n : {5000, 6000, 7000}) chunks.push_back(random_bytes(n, seed++));
    server.add_fault(r.fault);
    auto s = connect(server.port());
    auto& c = *s.client;
    int32_t id = c.startDedup(std::string("held ") + r.what);
    std::string bits;
    c.testHashes(bits, id, sha1(chunks[0]) + sha1(chunks[1]) + sha1(chunks[2]));
    for (const std::string& data : chunks) c.send_append(id, data);
    EXPECT_NO_THROW(c.recv_append());
    EXPECT_NO_THROW(c.recv_append());
    if (r.third_arrives) {
      EXPECT_NO_THROW(c.recv_append());
    } else {
      auto ended = thrown<TTransportException>([&] { c.recv_append(); });
      ASSERT_TRUE(ended);
      EXPECT_EQ(ended->getType(), TTransportException::END_OF_FILE);
    }
    server.clear_faults();
  }
}

TEST_F(ServerFixture, ConcurrentConnections) {
  std::vector<std::thread> threads;
  std::vector<std::string> got(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto s = connect(server.port());
      std::string data = random_bytes(20000, 100 + t);
      backup(*s.client, "obj" + std::to_string(t), {data.substr(0, 9000), data.substr(9000)});
      got[t] = restore(*s.client, "obj" + std::to_string(t)) == data ? "ok" : "bad";
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(got, (std::vector<std::string>{"ok", "ok", "ok", "ok"}));
  EXPECT_EQ(server.connections(), 4);
}

// A connection carries far more than one message budget: the budget starts
// anew with every message.
TEST(Server, LongConnectionOutlivesTheMessageBudget) {
  dedup_server::Options o;
  o.max_frame_size = 64 * 1024;
  dedup_server::Server server(o);
  server.start();
  auto s = connect(server.port(), 10000, 64 * 1024);
  std::vector<std::string> chunks;
  std::string all;
  for (unsigned i = 0; i < 40; ++i) {
    chunks.push_back(random_bytes(30000, i));
    all += chunks.back();
  }
  backup(*s.client, "long", chunks);
  int32_t id = s.client->startRecover("long");
  std::string part, back;
  for (;;) {
    s.client->recover(part, id, 32768);
    if (part.empty()) break;
    back += part;
  }
  EXPECT_EQ(back, all);
}

TEST(Server, DirectoryStoreSurvivesARestart) {
  auto dir = std::filesystem::temp_directory_path() /
             ("dedup_server_test_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  dedup_server::Options o;
  o.dir = dir.string();
  const std::string data = random_bytes(10000, 5);
  {
    dedup_server::Server server(o);
    server.start();
    auto s = connect(server.port());
    backup(*s.client, "../escape/name", {data.substr(0, 4000), data.substr(4000)});
    s.client->kvSet1("k", "v");
  }
  {
    dedup_server::Server server(o);
    server.start();
    auto s = connect(server.port());
    EXPECT_EQ(restore(*s.client, "../escape/name"), data);
    q4dedup::KvGetResult got;
    s.client->kvGet(got, "k");
    EXPECT_EQ(got.value, "v");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "escape"));
  std::filesystem::remove_all(dir);
}

TEST_F(ServerFixture, FaultKnobs) {
  using dedup_server::FaultKind;
  auto s = connect(server.port());
  auto& c = *s.client;
  std::string text;

  server.add_fault(fault("startDedup", FaultKind::Declared));
  EXPECT_THROW(c.startDedup("x"), q4dedup::TooManySessionsException);
  server.add_fault(fault("close", FaultKind::Declared));
  EXPECT_THROW(c.close(1), q4dedup::SessionNotFound);

  server.add_fault(fault("getVersion", FaultKind::ErrorReply));
  auto error = thrown<TApplicationException>([&] { c.getVersion(text); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->getType(), TApplicationException::UNKNOWN);
  EXPECT_STREQ(error->what(), "injected error in getVersion");
  c.getVersion(text);  // the fault hit once; the connection is fine

  // Raw bytes: a reply for another method fails the call at once, a proper
  // one is taken as the result.
  server.add_fault(fault("getVersion", FaultKind::RawReply, 0,
                         wire::message(wire::REPLY, "getRepoLabel", wire::f_str(0, "x") + wire::stop())));
  auto wrong_name = thrown<TApplicationException>([&] { c.getVersion(text); });
  ASSERT_TRUE(wrong_name);
  EXPECT_EQ(wrong_name->getType(), TApplicationException::WRONG_METHOD_NAME);
  server.add_fault(fault("getVersion", FaultKind::RawReply, 0,
                         wire::message(wire::REPLY, "getVersion", wire::f_str(0, "9.9") + wire::stop())));
  c.getVersion(text);
  EXPECT_EQ(text, "9.9");

  // A delay within the receive time-out is only slower.
  server.add_fault(fault("getRepoLabel", FaultKind::Delay, 50));
  c.getRepoLabel(text);
  EXPECT_EQ(text, "testrepo");

  // A delay beyond it times the call out.
  auto impatient = connect(server.port(), 100);
  server.add_fault(fault("getRepoPath", FaultKind::Delay, 700));
  auto timed_out = thrown<TTransportException>([&] { impatient.client->getRepoPath(text); });
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->getType(), TTransportException::TIMED_OUT);

  // A dropped connection ends the call with the end of the stream.
  server.add_fault(fault("getVersion", FaultKind::Drop));
  auto dropped = thrown<TTransportException>([&] { c.getVersion(text); });
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->getType(), TTransportException::END_OF_FILE);
  auto again = connect(server.port());
  again.client->getVersion(text);
  EXPECT_EQ(text, "1.0");
}
