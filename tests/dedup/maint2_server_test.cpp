// Replication between two dedup_server instances through the flat calls:
// the object restores byte for byte on the peer, tasks are listed and can be
// aborted, and the request's flags arrive as sent.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "client_fixture.hpp"
#include "q4dedup_admin.h"

using namespace client_test;

namespace {

std::vector<ReplicationProcessSummary> seen;
void on_task(const ReplicationProcessSummary* s) { seen.push_back(*s); }

// Lists until the task has left the waiting and running states (bounded).
replication_process_state_t wait_task(const std::string& id) {
  for (int i = 0; i < 500; ++i) {
    seen.clear();
    if (dedup_replication_list_tasks(on_task) < 0) return REPPROC_WAITING;
    for (const auto& s : seen) {
      if (id == s.processId && s.state >= REPPROC_FINISHED_OK) return s.state;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return REPPROC_RUNNING;
}

std::string start(int port, const char* oid, int force, int secured) {
  const char* id = dedup_start_replication("127.0.0.1", port, oid, force, secured);
  std::string out = id ? id : "";
  std::free(const_cast<char*>(id));
  return out;
}

class Maint2Server : public ClientTest {};

}  // namespace

TEST_F(Maint2Server, ReplicatesAnObjectThatRestoresOnThePeer) {
  dedup_server::Server peer;
  peer.start();
  const std::string data = random_bytes(300000, 7);
  ASSERT_TRUE(backup("obj", data, 65536));
  ASSERT_EQ(connect(), 0);
  std::string id = start(peer.port(), "obj", 0, 0);
  ASSERT_FALSE(id.empty()) << q4dedup::g_dedupLastError;
  EXPECT_EQ(wait_task(id), REPPROC_FINISHED_OK);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].port, peer.port());
  EXPECT_STREQ(seen[0].hostname, "127.0.0.1");
  EXPECT_EQ(seen[0].stat.objectSizeBytes, data.size());
  EXPECT_EQ(seen[0].stat.progressBytes, data.size());
  EXPECT_GE(seen[0].stat.runtime, 0);
  ASSERT_EQ(dedup_close(), 0);

  // A second copy without force is refused by the peer; with force it lands.
  ASSERT_EQ(connect(), 0);
  std::string again = start(peer.port(), "obj", 0, 0);
  EXPECT_EQ(wait_task(again), REPPROC_ABORTED_BY_USER);
  std::string forced = start(peer.port(), "obj", 2, 0);
  EXPECT_EQ(wait_task(forced), REPPROC_FINISHED_OK);
  // TLS is refused: the peer has none.
  EXPECT_TRUE(start(peer.port(), "obj", 0, -1).empty());
  EXPECT_NE(std::strstr(q4dedup::g_dedupLastError, "Failed to start replication"), nullptr);
  std::vector<std::string> args;
  for (const std::string& a : server_.call_args()) {
    if (a.rfind("startReplication:", 0) == 0) args.push_back(a);
  }
  const std::string prefix = "startReplication:127.0.0.1|" + std::to_string(peer.port()) + "|obj|";
  EXPECT_EQ(args, (std::vector<std::string>{prefix + "false|false", prefix + "false|false", prefix + "true|false",
                                            prefix + "false|true"}));
  ASSERT_EQ(dedup_close(), 0);

  std::string got;
  {
    // Restore from the peer through the same session calls.
    ASSERT_EQ(dedup_connect("127.0.0.1", peer.port()), 0);
    ASSERT_EQ(dedup_start_recv_rpc("obj"), 0);
    std::string buf(65536, '\0');
    for (;;) {
      uint64_t n = dedup_fread_rpc(buf.data(), buf.size());
      got.append(buf.data(), n);
      if (n < buf.size()) break;
    }
    EXPECT_TRUE(dedup_feof());
    ASSERT_EQ(dedup_close(), 0);
  }
  EXPECT_TRUE(got == data) << got.size();
  peer.stop();
}

TEST_F(Maint2Server, AbortStopsARunningTaskAndTheLimitAsksToRetry) {
  dedup_server::Options o;
  o.replication_chunk_delay_ms = 50;
  o.max_replications = 1;
  dedup_server::Server src(o);
  src.start();
  dedup_server::Server peer;
  peer.start();
  const std::string data = random_bytes(400000, 9);
  ASSERT_EQ(dedup_connect("127.0.0.1", src.port()), 0);
  ASSERT_EQ(dedup_start_send("big", 1), 0);
  ASSERT_EQ(dedup_fwrite(data.data(), data.size(), 0), data.size());
  uint64_t dup = 0, fresh = 0;
  ASSERT_EQ(dedup_flush(), 0);
  ASSERT_EQ(dedup_close_stats(&dup, &fresh, nullptr), 0);
  ASSERT_EQ(dedup_connect("127.0.0.1", src.port()), 0);
  std::string id = start(peer.port(), "big", 0, 0);
  ASSERT_FALSE(id.empty()) << q4dedup::g_dedupLastError;
  EXPECT_TRUE(start(peer.port(), "big", 0, 0).empty()) << "past the limit";
  EXPECT_NE(std::strstr(q4dedup::g_dedupLastError, "Failed to start replication"), nullptr);

  // Listed while unfinished: counted as pending or active.
  seen.clear();
  EXPECT_EQ(dedup_replication_list_tasks(on_task), 1);
  EXPECT_EQ(dedup_replication_abort(id.c_str()), 1);
  EXPECT_EQ(wait_task(id), REPPROC_ABORTED_BY_USER);
  EXPECT_EQ(dedup_replication_list_tasks(on_task), 0) << "nothing unfinished";
  std::strcpy(q4dedup::g_dedupLastError, "before");
  EXPECT_EQ(dedup_replication_abort("no-such-task"), 0);
  EXPECT_STREQ(q4dedup::g_dedupLastError, "before");
  EXPECT_EQ(dedup_close(), 0);
  // The aborted copy never closed: the peer holds no object.
  ASSERT_EQ(dedup_connect("127.0.0.1", peer.port()), 0);
  EXPECT_NE(dedup_start_recv_rpc("big"), 0);
  EXPECT_EQ(dedup_close(), 0);
  peer.stop();
  src.stop();
}

TEST_F(Maint2Server, ActiveSessionsOfAServerWithAnOpenBackupAndRestore) {
  ASSERT_TRUE(backup("kept", random_bytes(1000, 3), 1000));
  // A second connection holds one backup and one restore open.
  q4dedup::ClientStack other = q4dedup::make_client_stack("127.0.0.1", port());
  other.transport->open();
  other.client->startDedup("open-backup");
  other.client->startRecover("kept");
  ASSERT_EQ(connect(), 0);
  active_sessions_summary_t s = dedup_active_sessions_summary();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->iBackupsNumber, 1);
  EXPECT_EQ(s->iRestoreNumber, 1);
  EXPECT_EQ(s->iReplicationNumber, 0);
  std::free(s);
  other.transport->close();
}
