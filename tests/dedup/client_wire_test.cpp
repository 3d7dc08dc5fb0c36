// Client stubs on the wire: the bytes each call sends and how each reply
// ends the call, through the stack the client library uses.
#include <gtest/gtest.h>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include "dedup_wire.hpp"
#include "q4dedup_client.hpp"
#include "test_support.hpp"
#include "wire_bytes.hpp"

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransportException;
using namespace wire;
using test_support::thrown;

namespace {

// Client over a memory buffer: what it sends is taken out, the reply fed in.
struct MemClient {
  // One buffer serves both directions: calls are written into it and replies are read back out of
  // it. The member order matters, because the stack is built on mem and c refers to the client
  // held by s, so mem has to be initialised first and c last.
  std::shared_ptr<TMemoryBuffer> mem = std::make_shared<TMemoryBuffer>();
  q4dedup::ClientStack s = q4dedup::make_client_stack(mem);
  q4dedup::DedupServiceClient& c = *s.client;

  std::string sent() {
    // Takes a copy of the bytes written so far, then empties the buffer. Without the reset a
    // following recv would meet the client's own call ahead of the reply, which is why tests call
    // sent() even when they ignore what it returns.
    std::string out = mem->getBufferAsString();
    mem->resetBuffer();
    return out;
  }
  void reply(const std::string& bytes) {
    // Appends to the buffer, so several replies can be queued and are read in the order they were
    // fed. The bytes must already include the frame length in front.
    mem->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  }
};

// Twenty raw bytes, not forty hex digits, hence the string length 00 00 00 14 in the testHashes
// call below.
const std::string kAbcSha1 = hex("a9993e364706816aba3e25717850c26c9cd0d89d");

}  // namespace

// Covers the send half of the stubs: no reply is fed and no recv runs. Some expectations are
// spelled out byte by byte and others are built with the wire helpers, so the spelled-out ones
// also hold the frame and header layout to fixed numbers.
TEST(ClientWire, CallsSendTheDocumentedBytes) {
  struct Case {
    const char* what;
    std::function<void(q4dedup::DedupServiceClient&)> send;
    std::string bytes;
  };
  // How to read a case: deleteTrash 7 opens with the frame length 0x1f = 31, which does not count
  // itself. It covers 4 bytes of version and type, 4 of name length (0x0b = 11), 11 of name, 4 of
  // sequence id, the field header 08 00 01 (i32, id 1), 4 value bytes and the stop byte 00: 4 + 4
  // + 11 + 4 + 3 + 4 + 1 = 31. Integers are big-endian, so -1 goes out as ff ff ff ff.
  const std::vector<Case> cases = {
      {"getVersion", [](auto& c) { c.send_getVersion(); },
       hex("00 00 00 17 80 01 00 01 00 00 00 0a") + "getVersion" + hex("00 00 00 00 00")},
      {"deleteTrash 7", [](auto& c) { c.send_deleteTrash(7); },
       hex("00 00 00 1f 80 01 00 01 00 00 00 0b") + "deleteTrash" +
           hex("00 00 00 00 08 00 01 00 00 00 07 00")},
      {"deleteTrash -1", [](auto& c) { c.send_deleteTrash(-1); },
       message(CALL, "deleteTrash", hex("08 00 01 ff ff ff ff 00"))},
      {"appendToLogging", [](auto& c) { c.send_appendToLogging(q4dedup::LogMessageLevel::Error, "ok"); },
       hex("00 00 00 2c 80 01 00 01 00 00 00 0f") + "appendToLogging" +
           hex("00 00 00 00 08 00 01 00 00 00 06 0b 00 02 00 00 00 02") + "ok" + hex("00")},
      {"startDedup", [](auto& c) { c.send_startDedup("obj"); },
       hex("00 00 00 21 80 01 00 01 00 00 00 0a") + "startDedup" +
           hex("00 00 00 00 0b 00 01 00 00 00 03") + "obj" + hex("00")},
      {"startDedupWithOverwrite", [](auto& c) { c.send_startDedupWithOverwrite("obj"); },
       message(CALL, "startDedupWithOverwrite", f_str(1, "obj") + stop())},
      {"testHashes", [](auto& c) { c.send_testHashes(7, kAbcSha1); },
       hex("00 00 00 39 80 01 00 01 00 00 00 0a") + "testHashes" +
           hex("00 00 00 00 08 00 01 00 00 00 07 0b 00 02 00 00 00 14") + kAbcSha1 + hex("00")},
      {"append", [](auto& c) { c.send_append(7, "abc"); },
       hex("00 00 00 24 80 01 00 01 00 00 00 06") + "append" +
           hex("00 00 00 00 08 00 01 00 00 00 07 0b 00 02 00 00 00 03") + "abc" + hex("00")},
      // The chunk sender of the backup path writes the same append from bytes in place.
      {"append from bytes", [](auto& c) { q4dedup::send_append_bytes(c, 7, "abc"); },
       hex("00 00 00 24 80 01 00 01 00 00 00 06") + "append" +
           hex("00 00 00 00 08 00 01 00 00 00 07 0b 00 02 00 00 00 03") + "abc" + hex("00")},
      {"append from bytes, empty", [](auto& c) { q4dedup::send_append_bytes(c, -2, ""); },
       message(CALL, "append", f_i32(1, -2) + f_str(2, "") + stop())},
      {"append from bytes, largest chunk", [](auto& c) { q4dedup::send_append_bytes(c, 9, std::string(65536, '\x5a')); },
       message(CALL, "append", f_i32(1, 9) + f_str(2, std::string(65536, '\x5a')) + stop())},
      {"closeKv", [](auto& c) { c.send_closeKv(7, "INFO", "tag"); },
       hex("00 00 00 30 80 01 00 01 00 00 00 07") + "closeKv" +
           hex("00 00 00 00 08 00 01 00 00 00 07 0b 00 02 00 00 00 04") + "INFO" +
           hex("0b 00 03 00 00 00 03") + "tag" + hex("00")},
      {"close", [](auto& c) { c.send_close(7); }, message(CALL, "close", f_i32(1, 7) + stop())},
      {"startRecover", [](auto& c) { c.send_startRecover(""); },
       message(CALL, "startRecover", f_str(1, "") + stop())},
      {"recover", [](auto& c) { c.send_recover(3, 262144); },
       message(CALL, "recover", f_i32(1, 3) + f_i32(2, 262144) + stop())},
      {"skip 2^40", [](auto& c) { c.send_skip(3, int64_t(1) << 40); },
       message(CALL, "skip", f_i32(1, 3) + hex("0a 00 02 00 00 01 00 00 00 00 00") + stop())},
      {"rewind", [](auto& c) { c.send_rewind(3); }, message(CALL, "rewind", f_i32(1, 3) + stop())},
      {"deleteObjectsByPatterns", [](auto& c) { c.send_deleteObjectsByPatterns({"s1", "s2"}); },
       hex("00 00 00 38 80 01 00 01 00 00 00 17") + "deleteObjectsByPatterns" +
           hex("00 00 00 00 0f 00 01 0b 00 00 00 02 00 00 00 02 73 31 00 00 00 02 73 32 00")},
      {"deleteObjectsByPatterns empty", [](auto& c) { c.send_deleteObjectsByPatterns({}); },
       message(CALL, "deleteObjectsByPatterns", hex("0f 00 01 0b 00 00 00 00 00"))},
      {"kvListAll", [](auto& c) { c.send_kvListAll(); },
       hex("00 00 00 16 80 01 00 01 00 00 00 09") + "kvListAll" + hex("00 00 00 00 00")},
      {"objectKvGet", [](auto& c) { c.send_objectKvGet("o", "INFO"); },
       message(CALL, "objectKvGet", f_str(1, "o") + f_str(2, "INFO") + stop())},
      {"getSingleChunkBinary", [](auto& c) { c.send_getSingleChunkBinary(hex("ab cd"), 7); },
       hex("00 00 00 35 80 01 00 01 00 00 00 14") + "getSingleChunkBinary" +
           hex("00 00 00 00 0b 00 01 00 00 00 02 ab cd 0a 00 02 00 00 00 00 00 00 00 07 00")},
      {"startFullGc", [](auto& c) { c.send_startFullGc(5); },
       message(CALL, "startFullGc", f_i32(1, 5) + stop())},
  };
  for (const auto& tc : cases) {
    // A new client for each case: these sends are not followed by a recv, so on a shared client
    // the pending replies would pile up.
    MemClient m;
    tc.send(m.c);
    // The comparison includes the length prefix, so a wrong frame length fails a case just as a
    // wrong field does.
    EXPECT_EQ(m.sent(), tc.bytes) << tc.what;
  }
}

// The blocks share one sequence: send the call, drop its bytes, feed a reply, receive. The result
// travels as field 0 of the result record, and a recv hands it back either as its return value or
// through a reference.
TEST(ClientWire, RepliesDeliverTheirResults) {
  {
    MemClient m;
    m.c.send_getVersion();
    // Called for its reset; the reply must be the first thing in the buffer.
    m.sent();
    // The type byte is now 02 (reply). The length is 0x21 = 33: 22 bytes of header, 7 of field
    // header and string length, 3 for "1.2" and the stop byte.
    m.reply(hex("00 00 00 21 80 01 00 02 00 00 00 0a") + "getVersion" +
            hex("00 00 00 00 0b 00 00 00 00 00 03") + "1.2" + hex("00"));
    std::string v;
    m.c.recv_getVersion(v);
    EXPECT_EQ(v, "1.2");
  }
  {
    MemClient m;
    m.c.send_startDedup("obj");
    m.sent();
    m.reply(hex("00 00 00 1e 80 01 00 02 00 00 00 0a") + "startDedup" +
            hex("00 00 00 00 08 00 00 00 00 00 07 00"));
    EXPECT_EQ(m.c.recv_startDedup(), 7);
  }
  {
    MemClient m;
    m.c.send_testHashes(7, kAbcSha1);
    m.sent();
    // The result is a single byte 80, which is not valid text on its own; it has to come through
    // as raw binary.
    m.reply(hex("00 00 00 1f 80 01 00 02 00 00 00 0a") + "testHashes" +
            hex("00 00 00 00 0b 00 00 00 00 00 01 80 00"));
    std::string bits;
    m.c.recv_testHashes(bits);
    EXPECT_EQ(bits, hex("80"));
  }
  {
    MemClient m;
    m.c.send_getActiveBackupNumber();
    m.sent();
    // The result field has type 0a, an i64, so eight value bytes follow the field header.
    m.reply(hex("00 00 00 2d 80 01 00 02 00 00 00 15") + "getActiveBackupNumber" +
            hex("00 00 00 00 0a 00 00 00 00 00 00 00 00 00 03 00"));
    EXPECT_EQ(m.c.recv_getActiveBackupNumber(), 3);
  }
  {
    MemClient m;
    m.c.send_deleteObjectsByPatterns({"s1"});
    m.sent();
    // Field 0 is a map (0d) from string (0b) to bool (02) with one entry: key length 2, 73 31 for
    // "s1", then 01 for true.
    m.reply(hex("00 00 00 34 80 01 00 02 00 00 00 17") + "deleteObjectsByPatterns" +
            hex("00 00 00 00 0d 00 00 0b 02 00 00 00 01 00 00 00 02 73 31 01 00"));
    // Starts with an entry that the reply does not have, so the comparison also shows that recv
    // replaces the map instead of adding to it.
    std::map<std::string, bool> out{{"old", false}};
    m.c.recv_deleteObjectsByPatterns(out);
    EXPECT_EQ(out, (std::map<std::string, bool>{{"s1", true}}));
  }
  {
    // An empty binary is the end of the object, not a missing result.
    MemClient m;
    m.c.send_recover(1, 10);
    m.sent();
    m.reply(message(REPLY, "recover", f_str(0, "") + stop()));
    // A non-empty start value tells an empty result that was really assigned from an output left
    // untouched.
    std::string out = "stale";
    m.c.recv_recover(out);
    EXPECT_EQ(out, "");
  }
}

TEST(ClientWire, VoidRepliesAndDeclaredExceptions) {
  // A void reply is an empty result record: after the header there is just the stop byte, 4 + 4 +
  // 6 + 4 + 1 = 19 = 0x13.
  const std::string append_reply =
      hex("00 00 00 13 80 01 00 02 00 00 00 06") + "append" + hex("00 00 00 00 00");
  {
    MemClient m;
    m.c.send_append(7, "abc");
    m.sent();
    m.reply(append_reply);
    EXPECT_NO_THROW(m.c.recv_append());
  }
  {
    // A call sent from bytes in place is a call awaiting its reply like any other.
    MemClient m;
    q4dedup::send_append_bytes(m.c, 7, "abc");
    m.sent();
    m.reply(append_reply);
    EXPECT_NO_THROW(m.c.recv_append());
  }
  {
    MemClient m;
    m.c.send_stopService();
    m.sent();
    // The reply carries an i32 in field 0 although the call is void; recv has to skip it rather
    // than fail.
    m.reply(message(REPLY, "stopService", f_i32(0, 1) + stop()));
    EXPECT_NO_THROW(m.c.recv_stopService());
  }
  // Runs a whole appendToLogging exchange with the given result fields. Whatever recv throws
  // leaves the lambda, so the expectations below can wrap the call directly.
  auto logging = [](const std::string& fields) {
    MemClient m;
    m.c.send_appendToLogging(q4dedup::LogMessageLevel::Info, "x");
    m.sent();
    m.reply(message(REPLY, "appendToLogging", fields + stop()));
    m.c.recv_appendToLogging();
  };
  // Declared exceptions are told apart by field id: 1 for TooManyLogMessages, 2 for
  // UnsupportedLogMessageLevel.
  EXPECT_THROW(logging(f_struct(1, stop())), q4dedup::TooManyLogMessages);
  EXPECT_THROW(logging(f_struct(2, stop())), q4dedup::UnsupportedLogMessageLevel);
  // With both set, field 1 wins although field 2 comes first on the wire, so the order of the
  // fields in the reply does not decide which exception is thrown.
  EXPECT_THROW(logging(f_struct(2, stop()) + f_struct(1, stop())), q4dedup::TooManyLogMessages);
  EXPECT_NO_THROW(logging(""));

  {
    MemClient m;
    m.c.send_startDedup("obj");
    m.sent();
    m.reply(message(REPLY, "startDedup", f_struct(6, f_str(1, "full") + stop()) + stop()));
    // The caught exception is kept in e so that its fields can be checked; ASSERT_TRUE stops the
    // test before e is used if nothing of that type was thrown.
    auto e = thrown<q4dedup::Nq8EmergencyStateException>([&] { m.c.recv_startDedup(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "full");
  }
  {
    // Both success and an exception: success wins.
    MemClient m;
    m.c.send_getObjectMetadata("o");
    m.sent();
    // Fields 5 and 6 carry different numbers, 100 and 40, so swapped ids would show up in
    // totalBytes and newBytes below.
    const std::string md = field(I16, 1) + i16(0) + f_i64(3, 2) + f_i64(4, 1) + f_i64(5, 100) +
                           f_i64(6, 40) + f_i32(7, 0) + f_i32(8, 0) + f_str(20, "") + f_i64(21, 0) +
                           stop();
    m.reply(message(REPLY, "getObjectMetadata", f_struct(0, md) + f_struct(1, f_str(1, "o") + stop()) + stop()));
    q4dedup::ObjectMetadata out;
    m.c.recv_getObjectMetadata(out);
    EXPECT_EQ(out.totalBytes, 100);
    EXPECT_EQ(out.newBytes, 40);
  }
  {
    MemClient m;
    m.c.send_startRecover("o");
    m.sent();
    m.reply(message(REPLY, "startRecover", f_struct(2, f_str(1, "o") + stop()) + stop()));
    auto e = thrown<q4dedup::ObjectNotFound>([&] { m.c.recv_startRecover(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->objectId, "o");
  }
}

// Replies with no usable result end non-void calls with MISSING_RESULT.
TEST(ClientWire, MissingResult) {
  struct Case {
    const char* method;
    std::string body;  // result record
    std::function<void(q4dedup::DedupServiceClient&)> call;
  };
  // The bodies fail in three ways: the record is empty, field 0 has a type the method does not
  // return (an i32 for a string, a map for a struct), or a struct arrives under an id the method
  // has no exception for. In the last two the field is skipped, which leaves the same state as an
  // empty record.
  const std::vector<Case> cases = {
      {"getVersion", stop(), [](auto& c) { std::string s; c.recv_getVersion(s); }},
      {"getVersion", f_i32(0, 5) + stop(), [](auto& c) { std::string s; c.recv_getVersion(s); }},
      {"purgePages", f_i64(0, 5) + stop(), [](auto& c) { c.recv_purgePages(); }},
      {"startDedup", f_struct(2, stop()) + stop(), [](auto& c) { c.recv_startDedup(); }},
      {"startRecover", f_struct(4, stop()) + stop(), [](auto& c) { c.recv_startRecover(); }},
      {"testHashes", stop(), [](auto& c) { std::string s; c.recv_testHashes(s); }},
      {"getObjectMetadata", field(MAP, 0) + i8(STRING) + i8(STRING) + i32(0) + stop(),
       [](auto& c) { q4dedup::ObjectMetadata md; c.recv_getObjectMetadata(md); }},
      {"startFullGc", stop(), [](auto& c) { c.recv_startFullGc(); }},
  };
  for (const auto& tc : cases) {
    MemClient m;
    // Nothing is sent first; a recv with no call on record still takes the reply that is there.
    m.reply(message(REPLY, tc.method, tc.body));
    try {
      tc.call(m.c);
      // Reached when recv returns normally, which would hand the caller a result the server did
      // not give.
      ADD_FAILURE() << tc.method;
    } catch (const TApplicationException& e) {
      EXPECT_EQ(e.getType(), TApplicationException::MISSING_RESULT) << tc.method;
      // The text names the method, so it also catches a stub that reports another method's name.
      EXPECT_EQ(std::string(e.what()), std::string(tc.method) + " failed: unknown result");
    }
  }
  // Void methods return on an empty record; unknown fields are skipped whole.
  MemClient m;
  // The unknown field 9 holds a nested record with its own stop byte. Skipping has to run past
  // that inner stop; taking it for the end of the result would leave bytes behind. The second
  // reply goes through the same client and shows that reading continues at the right place.
  m.reply(message(REPLY, "close", f_struct(9, f_str(1, "x") + stop()) + stop()));
  EXPECT_NO_THROW(m.c.recv_close());
  m.reply(message(REPLY, "skip", stop()));
  EXPECT_NO_THROW(m.c.recv_skip());
}

TEST(ClientWire, HeaderVariants) {
  {
    // No version word, and a sequence id that is not 0.
    MemClient m;
    // In this older header form the name length comes first and the type is a single byte after
    // the name. The two forms are told apart by the top bit of the first word: set for a version
    // word such as 80 01, clear for a length such as 00 00 00 0a. The sequence id 42 is accepted
    // as it stands.
    m.reply(frame(str("getVersion") + i8(REPLY) + i32(42) + f_str(0, "v") + stop()));
    std::string v;
    m.c.recv_getVersion(v);
    EXPECT_EQ(v, "v");
  }
  {
    MemClient m;
    // The top bit is set, so the word is read as a version and not as a name length, but 80 02 is
    // not the version the protocol knows.
    m.reply(frame(hex("80 02 00 02") + str("getVersion") + i32(0) + f_str(0, "v") + stop()));
    std::string v;
    auto e = thrown<TProtocolException>([&] { m.c.recv_getVersion(v); });
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->what(), "Bad version identifier");
  }
  {
    MemClient m;
    // A message of type EXCEPTION has an application exception as its body instead of a result
    // record; recv throws it with the server's own text and type.
    m.reply(message(EXCEPTION, "getVersion", app_exception("busy", 1)));
    std::string v;
    auto e = thrown<TApplicationException>([&] { m.c.recv_getVersion(v); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getType(), 1);
    EXPECT_STREQ(e->what(), "busy");
  }
}

// A reply of the wrong name or type fails its call at once and is consumed,
// so the replies of pipelined calls stay in step.
TEST(ClientWire, MismatchedReplyFailsAtOnceAndKeepsStep) {
  MemClient m;
  // Both calls go out before either reply is read, so two replies are pending when the first recv
  // runs.
  m.c.send_append(7, "a");
  m.c.send_append(7, "b");
  m.sent();
  // This reply stands where the first append's belongs and is refused by its name. The second recv
  // can find the good reply only if the refused frame was consumed to its end.
  m.reply(message(REPLY, "close", stop()));
  m.reply(message(REPLY, "append", stop()));
  auto wrong_name = thrown<TApplicationException>([&] { m.c.recv_append(); });
  ASSERT_TRUE(wrong_name);
  EXPECT_EQ(wrong_name->getType(), TApplicationException::WRONG_METHOD_NAME);
  EXPECT_NO_THROW(m.c.recv_append());
  // The refused reply has ended its call just as the good one did; a count of 1 here would shift
  // later replies by one.
  EXPECT_EQ(m.s.protocol->pending_replies(), 0u);

  m.c.send_getVersion();
  m.sent();
  // The name is right, but the message type is CALL where a reply is due.
  m.reply(message(CALL, "getVersion", stop()));
  std::string v;
  auto wrong_type = thrown<TApplicationException>([&] { m.c.recv_getVersion(v); });
  ASSERT_TRUE(wrong_type);
  EXPECT_EQ(wrong_type->getType(), TApplicationException::INVALID_MESSAGE_TYPE);
  // Nothing of the skipped message is left over.
  m.c.send_getVersion();
  m.sent();
  m.reply(message(REPLY, "getVersion", f_str(0, "ok") + stop()));
  m.c.recv_getVersion(v);
  EXPECT_EQ(v, "ok");
}

// Sizes that claim more than the frame holds are refused before allocating.
TEST(ClientWire, OversizedClaimsAreRefused) {
  {
    MemClient m;
    // The claimed length is just below 2^31 and still positive as an i32, so it cannot be turned
    // down as a negative size; it has to be compared with the single stop byte that is left in the
    // frame.
    m.reply(message(REPLY, "recover", field(STRING, 0) + i32(0x7fffff00) + stop()));
    std::string out;
    EXPECT_THROW(m.c.recv_recover(out), TProtocolException);
  }
  {
    MemClient m;
    // The same for a container: 100000 elements are claimed and one byte follows. Trusting the
    // count would size the vector for elements that cannot arrive.
    m.reply(message(REPLY, "listImages", field(LIST, 0) + i8(STRUCT) + i32(100000) + stop()));
    std::vector<std::string> out;
    EXPECT_THROW(m.c.recv_listImages(out), TProtocolException);
  }
  {
    MemClient m;
    m.reply(message(REPLY, "getDdlInfo", field(MAP, 0) + i8(STRING) + i8(STRUCT) + i32(1000) + stop()));
    std::map<std::string, q4dedup::DdlInfo> out;
    EXPECT_THROW(m.c.recv_getDdlInfo(out), TProtocolException);
  }
  {
    // A frame above the cap is refused by the transport.
    auto mem = std::make_shared<TMemoryBuffer>();
    // Builds the stack by hand because MemClient has no parameter for the frame cap.
    auto s = q4dedup::make_client_stack(mem, 1024);
    // The frame holds 22 bytes of header, 7 of field header and length, 2000 of text and a stop
    // byte, 2030 in total against a cap of 1024. The size here is honest, so the error comes from
    // the transport and not from the protocol.
    std::string big = message(REPLY, "getVersion", f_str(0, std::string(2000, 'x')) + stop());
    mem->write(reinterpret_cast<const uint8_t*>(big.data()), static_cast<uint32_t>(big.size()));
    std::string v;
    EXPECT_THROW(s.client->recv_getVersion(v), TTransportException);
  }
  {
    // Honest sizes still pass.
    MemClient m;
    m.reply(message(REPLY, "listImages", field(LIST, 0) + i8(STRING) + i32(2) + str("a") + str("b") + stop()));
    std::vector<std::string> out;
    m.c.recv_listImages(out);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
  }
}

// A call whose reply can no longer come does not shift later replies: a
// failed read ends its call, and a reconnect forgets the calls in flight.
TEST(ClientWire, CallsInFlightEndWithTheirConnection) {
  MemClient m;
  m.c.send_getVersion();
  m.sent();
  std::string v;
  EXPECT_THROW(m.c.recv_getVersion(v), TTransportException);  // nothing arrived
  m.c.send_getRepoLabel();
  m.sent();
  // If the failed getVersion were still on record, this reply would be matched against it and
  // refused for its name.
  m.reply(message(REPLY, "getRepoLabel", f_str(0, "L") + stop()));
  m.c.recv_getRepoLabel(v);
  EXPECT_EQ(v, "L");

  m.c.send_getVersion();
  m.c.send_getVersion();
  m.sent();
  EXPECT_EQ(m.s.protocol->pending_replies(), 2u);
  // Two calls are still unanswered when the transport closes. Their replies belonged to the old
  // connection, so the count has to fall from 2 to 0 before the next call is sent.
  m.s.transport->close();
  m.s.transport->open();
  EXPECT_EQ(m.s.protocol->pending_replies(), 0u);
  m.c.send_getRepoUuid();
  m.sent();
  m.reply(message(REPLY, "getRepoUuid", f_str(0, "U") + stop()));
  m.c.recv_getRepoUuid(v);
  EXPECT_EQ(v, "U");
}

// Replies that arrive together are read ahead through the send holder, small and large
// alike; what was read ahead on a connection never reaches the next one.
TEST(ClientWire, ReadAheadThroughTheSendHolder) {
  auto mem = std::make_shared<TMemoryBuffer>();
  // HeldSendTransport sits between the client stack and the buffer, so reads from mem pass through
  // it as well.
  q4dedup::ClientStack s = q4dedup::make_client_stack(std::make_shared<q4dedup::HeldSendTransport>(mem));
  q4dedup::DedupServiceClient& c = *s.client;
  // The calls' own bytes are dropped and the replies written in one lump.
  auto replies = [&](const std::string& name, const std::vector<std::string>& results) {
    mem->resetBuffer();
    for (const std::string& r : results) {
      const std::string b = message(REPLY, name, f_str(0, r) + stop());
      mem->write(reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size()));
    }
  };
  // The long reply sits between short ones, so reading has to go from buffered bytes to a reply
  // larger than the buffer and back again without losing or repeating a byte.
  const std::vector<std::string> labels = {"L1", std::string(100000, 'x'), "L3", "L4"};  // one past the read-ahead
  // All four calls are sent before the first recv; the replies can then arrive together and be
  // read ahead.
  for (size_t k = 0; k < labels.size(); ++k) c.send_getRepoLabel();
  replies("getRepoLabel", labels);
  for (const std::string& want : labels) {
    std::string v;
    c.recv_getRepoLabel(v);
    EXPECT_EQ(v, want);
  }

  c.send_getRepoLabel();
  c.send_getRepoLabel();
  replies("getRepoLabel", {"old1", "old2"});
  std::string v;
  c.recv_getRepoLabel(v);  // "old2" is read ahead with it
  EXPECT_EQ(v, "old1");
  // At this point "old2" has left mem and sits in the read-ahead, with its call still pending. The
  // reconnect must drop both: leftover bytes would be served to getRepoUuid as its reply, and a
  // leftover call would make the right reply fail its name check.
  s.transport->close();
  s.transport->open();
  c.send_getRepoUuid();
  replies("getRepoUuid", {"U"});
  c.recv_getRepoUuid(v);
  EXPECT_EQ(v, "U");
}
