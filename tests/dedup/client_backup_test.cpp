// Backup write path: chunking, batches, statistics and the end of a session,
// against the in-process dedup_server (which checks every appended chunk's
// SHA-1 against the digest it was announced with).
#include <cstring>
#include <functional>

#include <thrift/Thrift.h>

#include "client_fixture.hpp"
#include "wire_bytes.hpp"

using namespace client_test;
using dedup_server::FaultKind;
using q4dedup::DedupClient;

namespace {

// Chunk lengths of a stream by the boundary rule, with a plain window of
// its own: a chunk ends after a byte when it holds 2048 bytes or more and
// the fingerprint of its last 64 bytes ends in 0xabc, or at 65536 bytes.
std::vector<size_t> reference_chunks(const std::string& data) {
  std::vector<size_t> out;
  size_t start = 0;
  while (start < data.size()) {
    q4dedup::window w(q4dedup::Q4DedupChunker::kPolynomial, 64);
    size_t len = 0;
    size_t i = start;
    for (; i < data.size(); ++i) {
      ++len;
      uint64_t fp = len > 1984 ? w.slide8(static_cast<uint8_t>(data[i])) : 0;
      if ((len >= 2048 && (fp & 0xfff) == 0xabc) || len == 65536) break;
    }
    if (i == data.size()) {
      out.push_back(data.size() - start);
      break;
    }
    out.push_back(len);
    start += len;
  }
  return out;
}

// The complete chunks of the pending batch.
std::vector<size_t> pending_chunks() {
  std::vector<size_t> out;
  for (int i = 0; i < DedupClient.currentChunk; ++i) out.push_back(DedupClient.chunks[i].size());
  return out;
}

std::string pending_digests_by_content() {
  std::string out;
  for (int i = 0; i < DedupClient.currentChunk; ++i) out += sha1(std::string(DedupClient.chunks[i]));
  return out;
}

// Random blocks, each repeated, and a zero run: most chunks occur twice.
std::string duplicate_heavy() {
  std::string block = random_bytes(100000, 5);
  std::string out;
  for (int i = 0; i < 8; ++i) out += block + random_bytes(3000, 10 + i) + block;
  return out + std::string(200000, '\0');
}

DedupStat stats() {
  DedupStat s{};
  dedup_get_stats(&s);
  return s;
}

}  // namespace

TEST_F(ClientTest, BackupThenRestoreIsByteIdentical) {
  struct Case {
    const char* what;
    std::string data;
  };
  const std::vector<Case> cases = {{"random", random_bytes(1500000, 1)}, {"duplicate-heavy", duplicate_heavy()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.reset_calls();
    DedupStat before = stats();
    ASSERT_TRUE(backup(c.what, c.data, 7777));
    EXPECT_EQ(server_.calls("startDedupWithOverwrite"), 1);
    DedupStat first = stats();
    EXPECT_EQ(first.newbytes + first.dupbytes - before.newbytes - before.dupbytes, c.data.size());
    for (size_t step : {size_t(1), size_t(100), size_t(262144), size_t(1) << 20}) {
      SCOPED_TRACE(step);
      std::string back = restore(c.what, step);
      EXPECT_TRUE(back == c.data) << "restored " << back.size() << " of " << c.data.size() << " bytes";
    }

    // The same stream again: every chunk is known, none is sent.
    server_.reset_calls();
    ASSERT_TRUE(backup(c.what, c.data, 1 << 20));
    EXPECT_EQ(server_.calls("append"), 0);
    DedupStat second = stats();
    EXPECT_EQ(second.newblocks, first.newblocks);
    EXPECT_EQ(second.newbytes, first.newbytes);
    EXPECT_EQ(second.dupbytes - first.dupbytes, c.data.size());
    EXPECT_EQ(second.dupblocks - first.dupblocks, reference_chunks(c.data).size());
  }
}

TEST_F(ClientTest, ChunkBoundaries) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_start_send("zeros", 1), 0);
  // A zero stream never matches: chunks of exactly 65536 bytes.
  std::string zeros(200000, '\0');
  ASSERT_EQ(dedup_fwrite(zeros.data(), zeros.size(), 0), zeros.size());
  EXPECT_EQ(pending_chunks(), (std::vector<size_t>{65536, 65536, 65536}));
  DedupClient.collect_digests();  // digests are made beside the cutting
  EXPECT_EQ(DedupClient.shaidBuffer, sha1(std::string(65536, '\0')) + sha1(std::string(65536, '\0')) +
                                         sha1(std::string(65536, '\0')));
  EXPECT_EQ(DedupClient.chunks[3].size(), 200000u - 3 * 65536);
  ASSERT_EQ(dedup_flush(), 0);

  // Random data in one call and in 1-byte calls: the same chunks as the
  // rule gives, the same digests and the same counters.
  std::string data = random_bytes(300000, 2);
  std::vector<size_t> expected = reference_chunks(data);
  expected.pop_back();  // the last chunk stays open until the flush
  for (size_t x : expected) {
    EXPECT_GE(x, 2048u);
    EXPECT_LE(x, 65536u);
  }
  // Where the calls start: one call, 1-byte calls, mixed sizes, and calls
  // that start 0, 1, 62, 63 or 64 bytes before the last byte of a chunk, so
  // that its window starts on either side of the call's start.
  auto cycle = [&](std::vector<size_t> sizes) {
    std::vector<size_t> cuts;
    for (size_t off = 0, k = 0; off < data.size(); off += sizes[k++ % sizes.size()]) cuts.push_back(off);
    return cuts;
  };
  std::vector<size_t> near_boundaries{0};
  size_t end = 0, d = 0;
  for (size_t x : expected) {
    end += x;
    size_t back = std::vector<size_t>{1, 2, 63, 64, 65}[d++ % 5];
    near_boundaries.push_back(end - back);
  }
  const std::vector<std::vector<size_t>> cuts = {{0}, cycle({1}), cycle({1, 63, 64, 100, 5000, 70000}), near_boundaries};
  constexpr int kPasses = 4;
  std::string digests[kPasses];
  uint64_t counted[kPasses];
  for (int pass = 0; pass < kPasses; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(dedup_start_send("pieces", 1), 0);
    for (size_t k = 0; k < cuts[pass].size(); ++k) {
      size_t off = cuts[pass][k];
      size_t n = (k + 1 < cuts[pass].size() ? cuts[pass][k + 1] : data.size()) - off;
      ASSERT_EQ(dedup_fwrite(data.data() + off, n, 0), n);
    }
    EXPECT_EQ(pending_chunks(), expected);
    DedupClient.collect_digests();
    digests[pass] = DedupClient.shaidBuffer;
    EXPECT_EQ(digests[pass], pending_digests_by_content());
    DedupStat before = stats();
    ASSERT_EQ(dedup_flush(), 0);
    DedupStat after = stats();
    counted[pass] = (after.newblocks + after.dupblocks) - (before.newblocks + before.dupblocks);
  }
  for (int pass = 1; pass < kPasses; ++pass) EXPECT_EQ(digests[pass], digests[0]);
  for (uint64_t c : counted) EXPECT_EQ(c, expected.size() + 1);

  // Nothing to send: no call.
  server_.reset_calls();
  EXPECT_EQ(dedup_flush(), 0);
  EXPECT_EQ(dedup_fwrite("x", 0, 0), 0u);
  EXPECT_EQ(dedup_flush(), 0);
  EXPECT_EQ(server_.calls("testHashes"), 0);
  EXPECT_EQ(dedup_close(), 0);
}

TEST_F(ClientTest, FullBatchIsSentByTheNextByte) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_start_send("batch", 1), 0);
  // force closes each call's chunk: 512 complete chunks, nothing sent yet.
  for (int i = 0; i < 512; ++i) {
    std::string chunk = "chunk " + std::to_string(i);
    ASSERT_EQ(dedup_fwrite(chunk.data(), chunk.size(), 1), chunk.size());
  }
  EXPECT_EQ(DedupClient.currentChunk, 512);
  server_.reset_calls();
  ASSERT_EQ(dedup_fwrite("y", 1, 0), 1u);
  EXPECT_EQ(server_.calls("testHashes"), 1);
  EXPECT_EQ(DedupClient.currentChunk, 0);
  EXPECT_EQ(DedupClient.chunks[0], "y");
  // The appends go out in the background; the flush asks about "y" behind
  // them and waits for every reply.
  ASSERT_EQ(dedup_flush(), 0);
  EXPECT_EQ(server_.calls("testHashes"), 2);
  EXPECT_EQ(server_.calls("append"), 513);
  EXPECT_EQ(dedup_close(), 0);
  EXPECT_EQ(restore("batch", 4096).substr(0, 15), "chunk 0chunk 1c");
}

// The helpers are woken for groups of chunks; the digests of a batch are whole and in
// order whether it ends on, before or after a group's end, batch after batch.
TEST_F(ClientTest, DigestsOfEveryBatchSize) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_start_send("sizes", 1), 0);
  unsigned seed = 100;
  for (int n : {1, 15, 16, 17, 48, 511, 512}) {
    SCOPED_TRACE(n);
    std::string expected;
    for (int i = 0; i < n; ++i) {
      // Shorter than the least content-defined chunk: each call makes exactly one.
      std::string chunk = random_bytes(64 + static_cast<size_t>(i * 997 % 1900), seed++);
      expected += sha1(chunk);
      ASSERT_EQ(dedup_fwrite(chunk.data(), chunk.size(), 1), chunk.size());
    }
    DedupClient.collect_digests();
    EXPECT_EQ(DedupClient.shaidBuffer, expected);
    ASSERT_EQ(dedup_flush(), 0);  // the server checks every chunk against its digest
  }
  EXPECT_EQ(dedup_close(), 0);
}

TEST_F(ClientTest, BatchReplies) {
  // Chunks 0..6 of an 8-chunk batch are stored first, so the server's own
  // replies cover each case.
  std::vector<std::string> eight;
  for (int i = 0; i < 8; ++i) eight.push_back(random_bytes(2000, 100 + i));
  auto write_forced = [](const std::vector<std::string>& chunks) {
    for (const auto& c : chunks) ASSERT_EQ(dedup_fwrite(c.data(), c.size(), 1), c.size());
  };
  struct Row {
    const char* what;
    std::vector<std::string> known;  // stored before the batch
    std::vector<std::string> batch;
    std::string reply;
    int appends;
    uint64_t newbytes, dupblocks;
  };
  std::string thousand = random_bytes(1000, 99);
  const std::vector<Row> rows = {
      {"one new 1000-byte chunk", {}, {thousand}, "\x80", 1, 1000, 0},
      {"8 known chunks", eight, eight, std::string(1, '\0'), 0, 0, 8},
      {"chunk 7 new", {eight.begin(), eight.begin() + 7},
       {eight[0], eight[1], eight[2], eight[3], eight[4], eight[5], eight[6], random_bytes(2000, 200)},
       "\x01", 1, 2000, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(connect(), 0);
    if (!r.known.empty()) {
      ASSERT_EQ(dedup_start_send("known", 1), 0);
      write_forced(r.known);
      ASSERT_EQ(dedup_flush(), 0);
      ASSERT_EQ(dedup_close(), 0);
      ASSERT_EQ(connect(), 0);
    }
    ASSERT_EQ(dedup_start_send("row", 1), 0);
    write_forced(r.batch);
    server_.reset_calls();
    DedupStat before = stats();
    ASSERT_EQ(dedup_flush(), 0);
    EXPECT_EQ(DedupClient.bitset, r.reply);
    EXPECT_EQ(server_.calls("append"), r.appends);
    DedupStat after = stats();
    EXPECT_EQ(after.newbytes - before.newbytes, r.newbytes);
    EXPECT_EQ(after.newblocks - before.newblocks, static_cast<uint64_t>(r.appends));
    EXPECT_EQ(after.dupblocks - before.dupblocks, r.dupblocks);
    ASSERT_EQ(dedup_close(), 0);
  }
}

TEST_F(ClientTest, ShortBitsetFailsTheFlushWithoutAppends) {
  using namespace wire;
  // Nine chunks need two bytes; the reply carries one.
  server_.add_fault(fault("testHashes", FaultKind::RawReply, 0,
                          message(REPLY, "testHashes", field(STRING, 0) + str("\xff") + stop())));
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_start_send("short", 1), 0);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(dedup_fwrite("abcdefgh" + i % 8, 1, 1), 1u);
  server_.reset_calls();
  EXPECT_EQ(dedup_flush(), -1);
  EXPECT_EQ(server_.calls("append"), 0);
  EXPECT_EQ(DedupClient.currentChunk, 9);  // the batch stays pending
  std::string err = q4dedup::g_dedupLastError;
  EXPECT_NE(err.find("TProtocolException"), std::string::npos) << err;
  EXPECT_NE(err.find("error while flushing to upstream"), std::string::npos) << err;
  EXPECT_TRUE(DedupClient.thrift->is_open());
  // The connection is still in step: the next call gets its own reply.
  char label[64];
  EXPECT_EQ(dedup_repo_label(label, sizeof label), 0);
  // An object whose flush failed is dropped, not ended.
  EXPECT_EQ(dedup_close(), -1);
  EXPECT_EQ(server_.calls("close"), 0);
  EXPECT_FALSE(DedupClient.thrift);
}

TEST_F(ClientTest, FailureMidBatchGivesAShortCount) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_start_send("short", 1), 0);
  for (int i = 0; i < 511; ++i) ASSERT_EQ(dedup_fwrite(&i, sizeof i, 1), sizeof i);
  server_.add_fault(fault("testHashes", FaultKind::Declared, 0, "", -1));
  // Chunk 511 ends at 65536 zero bytes; the flush before byte 65537 fails.
  std::string zeros(65536 + 100, '\0');
  EXPECT_EQ(dedup_fwrite(zeros.data(), zeros.size(), 0), 65536u);
  // Full on entry: nothing of the call is taken.
  EXPECT_EQ(dedup_fwrite("z", 1, 0), 0u);
  server_.clear_faults();
  EXPECT_EQ(dedup_flush(), 0);
  // The object lost a batch on the way: it is never ended, whatever came after.
  server_.reset_calls();
  EXPECT_EQ(dedup_close(), -1);
  EXPECT_EQ(server_.calls("close"), 0);
  EXPECT_NE(std::string(q4dedup::g_dedupLastError).find("the object was not completed"), std::string::npos);
}

// A rewrite of an object that fails, or that its caller drops, never replaces the
// object: the session is left without close, and the server keeps what it had.
TEST_F(ClientTest, FailedOrDroppedRewriteKeepsTheObject) {
  const std::string good = random_bytes(3000000, 21);
  ASSERT_TRUE(backup("kept", good, 65536, "good"));
  struct Row {
    const char* what;
    bool fail_a_batch;  // else the caller drops the object
  };
  for (Row r : {Row{"a batch fails", true}, Row{"the caller drops it", false}}) {
    SCOPED_TRACE(r.what);
    if (r.fail_a_batch) server_.add_fault(fault("testHashes", FaultKind::ErrorReply));
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(dedup_start_send("kept", 1), 0);
    const std::string other = random_bytes(4000000, 22);
    const size_t taken = dedup_fwrite(other.data(), other.size(), 0);
    server_.reset_calls();
    if (r.fail_a_batch) {
      EXPECT_LT(taken, other.size());
      EXPECT_EQ(dedup_close_stats(nullptr, nullptr, "bad"), -1);
    } else {
      EXPECT_EQ(taken, other.size());
      EXPECT_EQ(dedup_abort_send(), 0);
    }
    EXPECT_EQ(server_.calls("close"), 0);
    EXPECT_EQ(server_.calls("closeKv"), 0);
    EXPECT_FALSE(DedupClient.thrift);
    server_.clear_faults();
    EXPECT_TRUE(restore("kept", 1 << 20) == good);
  }
  // Nothing of a dropped object goes with the next one.
  ASSERT_TRUE(backup("next", "fresh", 100));
  EXPECT_EQ(restore("next", 100), "fresh");
}

// Fills a batch with 512 forced chunks and hands it on with the first chunk
// of the next; its appends go out in the background. Chunks of another tag
// are new to the server.
void hand_on_a_full_batch(q4dedup::DedupClientStruct& session, const std::string& tag) {
  for (int i = 0; i < 512; ++i) {
    std::string chunk = tag + " chunk " + std::to_string(i);
    ASSERT_EQ(session.fwrite(chunk.data(), chunk.size(), true), chunk.size());
  }
  ASSERT_EQ(session.fwrite("y", 1, true), 1u);
}

TEST_F(ClientTest, FailedBackgroundAppendsFailTheNextCall) {
  // The last append of the first batch fails while the caller goes on; the
  // failure reaches the next call that waits for that batch, whichever it
  // is. A call with a batch to ask about sends its question behind the
  // appends, before their replies are read. The server then refuses to close
  // the incomplete object, which leaves a session unusable: each case has one
  // of its own.
  using Session = q4dedup::DedupClientStruct;
  struct Row {
    const char* what;
    std::function<bool(Session&)> call;  // true when it failed as it must
    int questions;                       // testHashes calls the server got
  };
  const std::vector<Row> rows = {
      {"the first byte after the next full batch",
       [](Session& s) {
         for (int i = 1; i < 512; ++i) {
           if (s.fwrite("x", 1, true) != 1) return false;
         }
         return s.fwrite("z", 1, false) == 0;  // nothing of the call is taken
       },
       2},
      {"flush", [](Session& s) { return s.flush() == -1; }, 2},
      {"close", [](Session& s) { return s.close(nullptr, nullptr, nullptr) == -1; }, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    dedup_server::Fault f = fault("append", FaultKind::ErrorReply);
    f.skip = 511;
    server_.add_fault(f);
    Session session;
    ASSERT_EQ(session.connect("127.0.0.1", port()), 0);
    ASSERT_EQ(session.startSend("lost", true), 0);
    server_.reset_calls();
    hand_on_a_full_batch(session, r.what);
    q4dedup::g_dedupLastError[0] = '\0';
    EXPECT_TRUE(r.call(session));
    std::string err = q4dedup::g_dedupLastError;
    EXPECT_NE(err.find("[TApplicationException - "), std::string::npos) << err;
    EXPECT_NE(err.find("error while flushing to upstream"), std::string::npos) << err;
    EXPECT_EQ(server_.calls("testHashes"), r.questions);
    EXPECT_EQ(server_.calls("append"), 512);
    EXPECT_EQ(server_.calls("close"), 0);
    // Every reply behind the refused one was read: the next call gets its own.
    if (session.thrift) {
      EXPECT_EQ(session.appendToLogging(q4dedup::LogMessageLevel::Info, "in step"), 0);
    }
    // The object lost chunks: it cannot be continued, and it is never ended
    // as complete (a failed close has already dropped it).
    if (std::string(r.what) != "close") {
      EXPECT_EQ(session.fwrite("w", 1, true), 0u);
      EXPECT_EQ(session.flush(), -1);
      EXPECT_EQ(server_.calls("testHashes"), r.questions);
      EXPECT_EQ(session.close(nullptr, nullptr, nullptr), -1);
      err = q4dedup::g_dedupLastError;
      EXPECT_NE(err.find("the object was not completed"), std::string::npos) << err;
    }
    EXPECT_EQ(server_.calls("close"), 0);
    EXPECT_FALSE(session.thrift);
    server_.clear_faults();
  }
  // The next object starts clean.
  std::string data = random_bytes(4000000, 8);
  ASSERT_TRUE(backup("after", data, 65536));
  EXPECT_TRUE(restore("after", 1 << 20) == data);
}

TEST_F(ClientTest, SessionEndsWithItsBatchInFlight) {
  // A session of its own, destroyed while the server still holds the
  // appends: it waits for them, and they all arrive whole.
  server_.add_fault(fault("append", FaultKind::Delay, 100, "", 1));
  {
    q4dedup::DedupClientStruct session;
    ASSERT_EQ(session.connect("127.0.0.1", port()), 0);
    ASSERT_EQ(session.startSend("dropped", true), 0);
    server_.reset_calls();
    // Chunks large enough that the appends are still being sent when it
    // ends: a number, then zeros, where no chunk boundary falls.
    for (uint64_t i = 0; i < 600; ++i) {
      std::string chunk(16384, '\0');
      std::memcpy(chunk.data(), &i, sizeof i);
      ASSERT_EQ(session.fwrite(chunk.data(), chunk.size(), true), chunk.size());
    }
    EXPECT_EQ(server_.calls("testHashes"), 1);
  }
  EXPECT_EQ(server_.calls("append"), 512);
}

TEST_F(ClientTest, StartSendBeginsWithAnEmptyBatch) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_start_send("first", 1), 0);
  std::string left = random_bytes(70000, 3);
  ASSERT_EQ(dedup_fwrite(left.data(), left.size(), 0), left.size());  // never flushed
  ASSERT_EQ(dedup_start_send("second", 1), 0);
  ASSERT_EQ(dedup_fwrite("xyz", 3, 0), 3u);
  ASSERT_EQ(dedup_flush(), 0);
  ASSERT_EQ(dedup_close(), 0);
  EXPECT_EQ(restore("second", 100), "xyz");
}

TEST_F(ClientTest, CloseCalls) {
  std::string data = random_bytes(50000, 4);
  // Tags go with closeKv under "INFO"; the metadata gives the byte counts.
  struct Row {
    const char* tags;
    int closeKv, close;
  };
  for (Row r : {Row{nullptr, 0, 1}, Row{"t=1", 1, 0}}) {
    server_.reset_calls();
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(dedup_start_send("tagged", 1), 0);
    ASSERT_EQ(dedup_fwrite(data.data(), data.size(), 0), data.size());
    ASSERT_EQ(dedup_flush(), 0);
    uint64_t dup = 7, fresh = 7;
    ASSERT_EQ(dedup_close_stats(&dup, &fresh, r.tags), 0);
    EXPECT_EQ(server_.calls("closeKv"), r.closeKv);
    EXPECT_EQ(server_.calls("close"), r.close);
    EXPECT_EQ(server_.calls("getObjectMetadata"), 1);
    bool first = r.tags == nullptr;
    EXPECT_EQ(dup, first ? 0u : data.size());
    EXPECT_EQ(fresh, first ? data.size() : 0u);
    EXPECT_FALSE(DedupClient.thrift);
    EXPECT_EQ(DedupClient.openmode, q4dedup::UNDEFINED);
  }
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_start_recv_rpc("tagged"), 0);
  char info[16] = {};
  EXPECT_EQ(dedup_object_kv_get_info(info, sizeof info), 3);
  EXPECT_STREQ(info, "t=1");

  // After a restore: close only, never the metadata, whatever is asked.
  char buf[100];
  ASSERT_EQ(dedup_fread_rpc(buf, sizeof buf), sizeof buf);
  server_.reset_calls();
  uint64_t dup = 7, fresh = 7;
  EXPECT_EQ(dedup_close_stats(&dup, &fresh, "tags"), 0);
  EXPECT_EQ(server_.calls(), (std::map<std::string, int>{{"close", 1}}));
  EXPECT_EQ(dup, 7u);

  // A null out pointer skips the metadata.
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_start_send("tagged", 1), 0);
  server_.reset_calls();
  EXPECT_EQ(dedup_close_stats(&dup, nullptr, nullptr), 0);
  EXPECT_EQ(server_.calls(), (std::map<std::string, int>{{"close", 1}}));

  // Delete refuses while an object is open, and works once it is closed.
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_start_send("other", 1), 0);
  server_.reset_calls();
  EXPECT_EQ(dedup_delete("tagged"), -1);
  EXPECT_EQ(server_.calls("deleteObject"), 0);
  ASSERT_EQ(dedup_close(), 0);
  ASSERT_EQ(connect(), 0);
  EXPECT_EQ(dedup_delete("tagged"), 0);
  EXPECT_EQ(dedup_delete("tagged"), -1);  // ObjectNotFound
  EXPECT_EQ(dedup_close(), 0);

  // Writing outside a write session takes nothing.
  EXPECT_EQ(dedup_fwrite("abc", 3, 0), 0u);
}

TEST_F(ClientTest, PrintStats) {
  DedupStat saved = DedupClient.stat;
  struct Case {
    DedupStat stat;
    std::string printed;
  };
  for (const Case& c : {Case{{3, 1, 100, 300}, "DeDup Stats: Blocks: 4/3 (Total/New) Bytes: 400/300 (Total/New) "
                                               "Dedup Ratio: 25.000000%\n"},
                        Case{{0, 0, 0, 0}, ""}}) {
    DedupClient.stat = c.stat;
    testing::internal::CaptureStdout();
    dedup_printstats();
    std::string out = testing::internal::GetCapturedStdout();
    if (c.printed.empty()) {
      EXPECT_EQ(out.rfind("DeDup Stats: Blocks: 0/0 (Total/New) Bytes: 0/0 (Total/New) Dedup Ratio: ", 0), 0u);
      EXPECT_NE(out.find("nan%\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, c.printed);
    }
  }
  DedupClient.stat = saved;
}
