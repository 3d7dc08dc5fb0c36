// Repository texts, object metadata, key/value entries and the server log.
#include <cstring>

#include "client_fixture.hpp"
#include "test_support.hpp"
#include "wire_bytes.hpp"

using namespace client_test;
using dedup_server::FaultKind;

// Runs in two parts: first with a session, then after dedup_close, where each call must give its
// own failure value without a request reaching the server.
TEST_F(ClientTest, RepositoryTexts) {
  ASSERT_EQ(connect(), 0);
  char buf[256];
  // "testrepo": 8 characters need 9 bytes; the bytes behind stay as they were.
  std::memset(buf, 'Z', sizeof buf);
  // A size of 8 has room for the characters but not for the terminator. The call must then fail
  // without a partial copy, so all 16 bytes looked at are still 'Z'.
  EXPECT_EQ(dedup_repo_label(buf, 8), -1);
  EXPECT_EQ(std::string(buf, 16), std::string(16, 'Z'));
  EXPECT_EQ(dedup_repo_label(buf, 9), 0);
  // The explicit length 10 keeps the embedded terminator in the expected string. The tenth byte is
  // still 'Z', so the call writes the text and one terminator and does not pad the rest of the
  // buffer.
  EXPECT_EQ(std::string(buf, 10), std::string("testrepo\0Z", 10));
  EXPECT_EQ(dedup_repo_version(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "1.0");
  EXPECT_EQ(dedup_repo_uuid(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(dedup_repo_path(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, ":memory:");
  EXPECT_TRUE(lines().empty());  // a text that does not fit is no error line
  EXPECT_EQ(dedup_close(), 0);

  // Without a connection nothing is asked.
  server_.reset_calls();
  // The failure value differs by call: -1 for most, but 0 for dedup_get_fsize, whose result is
  // unsigned. Its callers therefore cannot tell a missing connection from an object of size 0.
  EXPECT_EQ(dedup_repo_label(buf, sizeof buf), -1);
  EXPECT_EQ(dedup_kv_set("k", "v"), -1);
  EXPECT_EQ(dedup_get_fsize("x"), 0u);
  EXPECT_EQ(dedup_serverlog_append(DEDUP_INFO, "m"), -1);
  EXPECT_TRUE(server_.calls().empty());
}

// "m" carries nearly all optional fields and "m2" only a git id. Reading both into the same record
// shows that fields absent from the second reply are reset, not left over from the first.
TEST_F(ClientTest, ObjectMetadata) {
  std::string data = random_bytes(100000, 21);
  ASSERT_TRUE(backup("m", data, 1 << 20));
  ASSERT_TRUE(backup("m2", data.substr(0, 40000), 1 << 20));
  {
    // Extra fields through the raw client, as another writer would store them.
    auto raw = test_support::connect(port());
    q4dedup::ObjectMetadata md;
    // Twelve records are stored but the C record reports ten, so the last two are dropped. The
    // checks on index 9 look at the last one kept.
    for (int i = 0; i < 12; ++i) {
      q4dedup::ProvenanceRecord p;
      p.uuid = "uuid-" + std::to_string(i) + std::string(60, 'u');
      p.__set_hostname("host-" + std::to_string(i));
      p.__set_timestamp(1000 + i);
      p.__set_port(i);
      md.history.push_back(p);
    }
    // push_back fills the list without marking the optional field as present, and Thrift leaves
    // unmarked fields out of the message. The __set_ methods used for the other fields set that
    // mark themselves.
    md.__isset.history = true;
    q4dedup::ReplicationRequest rr;
    rr.hostname = "h";
    rr.port = 7;
    md.__set_replicationRequest(rr);
    md.__set_softwareVersion(std::string(40, 'v'));
    md.__set_lastFullFsck(99);
    raw.client->putObjectMetadata("m", md);
    q4dedup::ObjectMetadata with_id;
    with_id.__set_softwareGitId("abc123");
    raw.client->putObjectMetadata("m2", with_id);
  }
  ASSERT_EQ(connect(), 0);
  ObjectMetadata md;
  // A recognisable pattern instead of zeros shows which bytes the call writes: the text fields
  // must end up zero-padded, while treePageId must still hold the pattern.
  std::memset(&md, 0x5a, sizeof md);
  ASSERT_EQ(dedup_object_get_metadata(&md, "m"), 0);
  EXPECT_EQ(md.dstat.newbytes + md.dstat.dupbytes, data.size());
  EXPECT_STREQ(md.softwareGitId, "-unknown-");
  // The stored version has 40 characters and the field 32 bytes, so 31 characters and a terminator
  // remain.
  EXPECT_EQ(std::string(md.softwareVersion, 32), std::string(31, 'v') + '\0');
  EXPECT_EQ(std::string(md.replicationSource, 64), "h:7" + std::string(61, '\0'));
  EXPECT_EQ(md.repIsSet, 1);
  EXPECT_EQ(md.lastFullFsck, 99);
  EXPECT_EQ(md.versionId, 1);
  EXPECT_EQ(md.historyLength, 10u);
  // The stored uuid has 66 characters. In 56 bytes that leaves the 6 of "uuid-9", 49 of the 60 'u'
  // and the terminator.
  EXPECT_EQ(std::string(md.history[9].uuid, 56), "uuid-9" + std::string(49, 'u') + '\0');
  EXPECT_STREQ(md.history[9].hostname, "host-9");
  EXPECT_EQ(md.history[9].timestamp, 1009);
  EXPECT_EQ(md.history[9].port, 9);
  EXPECT_EQ(md.treePageId, 0x5a5a5a5a5a5a5a5a);  // not this call's to fill

  ASSERT_EQ(dedup_object_get_metadata(&md, "m2"), 0);
  EXPECT_STREQ(md.softwareGitId, "abc123");
  EXPECT_EQ(md.repIsSet, 0);
  EXPECT_EQ(md.historyLength, 0u);
  EXPECT_EQ(dedup_get_fsize("m2"), 40000u);

  // A failed call leaves the record as it was.
  ObjectMetadata before = md;
  EXPECT_EQ(dedup_object_get_metadata(&md, "missing"), -1);
  EXPECT_EQ(std::memcmp(&before, &md, sizeof md), 0);
  EXPECT_EQ(dedup_get_fsize("missing"), 0u);
  EXPECT_EQ(dedup_close(), 0);
}

// Checks the hex conversion directly first, then through the two put calls, which turn their hex
// argument into the binary treeHash.
TEST_F(ClientTest, PutMetadataAndHexDigits) {
  struct Row {
    const char* text;
    int result;
    std::string bytes;  // of a 20-byte target that starts zero-filled
  };
  const std::string forty = "00112233445566778899aabbccddeeffAABBCCDD";
  const std::vector<Row> rows = {
      {"0aFf", 2, wire::hex("0a ff") + std::string(18, '\0')},
      {"abc", 1, wire::hex("ab") + std::string(19, '\0')},  // an odd last digit is ignored
      {"", 0, std::string(20, '\0')},
      {"0g", -1, ""},
      {"zz", -1, ""},
  };
  for (const Row& r : rows) {
    unsigned char out[20] = {};
    EXPECT_EQ(q4dedup::hex2bin(r.text, out, sizeof out), r.result) << r.text;
    // For a rejected text only the result counts. What the target holds then is not part of the
    // contract tested here.
    if (r.result >= 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 20), r.bytes) << r.text;
    }
  }
  // 41 digits: the first 40, and nothing past the 20 bytes.
  unsigned char out[21];
  // The target is one byte longer than the size passed, so out[20] acts as a guard that shows a
  // write past the end.
  std::memset(out, 0x77, sizeof out);
  EXPECT_EQ(q4dedup::hex2bin((forty + "1").c_str(), out, 20), 20);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 20), wire::hex(forty.c_str()));
  EXPECT_EQ(out[20], 0x77);

  ASSERT_EQ(connect(), 0);
  EXPECT_EQ(dedup_object_put_metadata("p", (forty + "1").c_str(), 77), 0);
  q4dedup::ObjectMetadata sent = server_.last_put_metadata();
  EXPECT_EQ(sent.treeHash, wire::hex(forty.c_str()));
  EXPECT_EQ(sent.treePageId, 77);
  EXPECT_EQ(sent.totalBytes + sent.newBytes + sent.totalChunks + sent.newChunks, 0);
  EXPECT_EQ(dedup_object_put_metadata_long("p", "ab", 5, 1000, 400, 10, 4), 0);
  sent = server_.last_put_metadata();
  // "ab" converts to a single byte, yet the hash is sent with all 20 bytes, the other 19 zero. The
  // hash length on the wire does not depend on the number of digits.
  EXPECT_EQ(sent.treeHash, wire::hex("ab") + std::string(19, '\0'));
  EXPECT_EQ(sent.totalBytes, 1000);
  EXPECT_EQ(sent.newBytes, 400);
  EXPECT_EQ(sent.totalChunks, 10);
  EXPECT_EQ(sent.newChunks, 4);
  server_.reset_calls();
  // The digits are checked before the request is made: 'x' is no hex digit, so the server sees no
  // call. The reset above is needed because both earlier puts were counted.
  EXPECT_EQ(dedup_object_put_metadata("p", "xyz", 1), -1);
  EXPECT_EQ(server_.calls("putObjectMetadata"), 0);
  EXPECT_EQ(dedup_close(), 0);
}

namespace {
// The list callback has no argument for caller data, so the entries are gathered in this variable.
// Clear it before each listing.
std::vector<std::string> listed;
void print_entry(const char* key, int key_length, const char* value, int value_length) {
  listed.push_back(std::string(key, key_length) + "=" + std::string(value, value_length));
}
}  // namespace

TEST_F(ClientTest, KeyValueCalls) {
  // backup opens and closes its own session, so the test has to connect again afterwards. The
  // object must exist for the per-object entries further down.
  ASSERT_TRUE(backup("o", "object data", 100));
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_kv_set("b", "0123456789"), 0);
  ASSERT_EQ(dedup_kv_set("ab", "2"), 0);
  ASSERT_EQ(dedup_kv_set("a", "1"), 0);
  ASSERT_EQ(dedup_kv_set("\xc3\xa9", "3"), 0);

  struct Row {
    int size;
    int result;
    std::string buffer;  // of a 12-byte buffer filled with '#'
  };
  // The result is the number of bytes copied, not the length of the value. With size 4 the
  // ten-byte value gives 4 and "0123"; with size 12 it gives 10 and no terminator, so the last two
  // '#' stay.
  for (Row r : {Row{-5, 0, std::string(12, '#')}, Row{0, 0, std::string(12, '#')},
                Row{4, 4, "0123" + std::string(8, '#')}, Row{12, 10, "0123456789##"}}) {
    char buf[12];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(dedup_kv_get("b", buf, r.size), r.result) << r.size;
    EXPECT_EQ(std::string(buf, sizeof buf), r.buffer) << r.size;
  }
  char buf[12];
  EXPECT_EQ(dedup_kv_get("none", buf, sizeof buf), 0);

  listed.clear();
  ASSERT_EQ(dedup_kv_list_all(print_entry), 0);
  // Keys come back in unsigned byte order, not in the order they were set: "a" before its
  // extension "ab", and the key starting with 0xc3 after "b".
  EXPECT_EQ(listed, (std::vector<std::string>{"a=1", "ab=2", "b=0123456789", "\xc3\xa9=3"}));
  EXPECT_EQ(dedup_kv_clear("a"), 0);
  EXPECT_EQ(dedup_kv_get("a", buf, sizeof buf), 0);

  ASSERT_EQ(dedup_object_kv_set("o", "k2", "v2"), 0);
  ASSERT_EQ(dedup_object_kv_set("o", "k1", "v1"), 0);
  EXPECT_EQ(dedup_object_kv_get("o", "k2", buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "v2");
  listed.clear();
  ASSERT_EQ(dedup_object_kv_list_all("o", print_entry), 0);
  // Only the two entries of "o" are listed, although the repository still holds "ab", "b" and the
  // non-ASCII key: object entries and repository entries are kept apart.
  EXPECT_EQ(listed, (std::vector<std::string>{"k1=v1", "k2=v2"}));

  // A failing listing calls nothing back.
  server_.add_fault(fault("kvListAll", FaultKind::ErrorReply));
  listed.clear();
  EXPECT_EQ(dedup_kv_list_all(print_entry), -1);
  EXPECT_TRUE(listed.empty());
  EXPECT_NE(std::string(q4dedup::g_dedupLastError).find("] Failed to list keys"), std::string::npos);
  EXPECT_EQ(dedup_object_kv_set("missing", "k", "v"), -1);  // ObjectNotFound on the server
  EXPECT_EQ(dedup_close(), 0);
}

TEST_F(ClientTest, ServerLog) {
  ASSERT_EQ(connect(), 0);
  EXPECT_EQ(dedup_serverlog_append(DEDUP_DEBUG, "d"), 0);
  EXPECT_EQ(dedup_serverlog_append(DEDUP_INFO, "i"), 0);
  EXPECT_EQ(dedup_serverlog_append(DEDUP_ERROR, "e"), 0);
  EXPECT_EQ(dedup_serverlog_append(DEDUP_ASSERTFAIL, "a"), 0);
  // The server has its own level numbers: debug becomes 2, info 4, and both error and assertfail
  // become 6, so the last two cannot be told apart in its log.
  EXPECT_EQ(server_.log_lines(), (std::vector<std::string>{"2:d", "4:i", "6:e", "6:a"}));
  server_.reset_calls();
  // Both bad arguments are refused before a request is made, but only the unknown level logs an
  // error; the null message fails silently, hence exactly one line below.
  EXPECT_EQ(dedup_serverlog_append(static_cast<dedup_loglevel_t>(7), "x"), -1);
  EXPECT_EQ(dedup_serverlog_append(DEDUP_INFO, nullptr), -1);
  EXPECT_EQ(server_.calls("appendToLogging"), 0);
  EXPECT_EQ(logged(), std::vector<std::string>{"Unknown log level: 7"});
  EXPECT_EQ(dedup_close(), 0);
}
