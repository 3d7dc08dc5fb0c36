// Record rules of the interface types: what a record writes, what a read
// accepts and refuses, the enumeration tables and the exception texts.
#include <gtest/gtest.h>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include "dedup_exception_text.hpp"
#include "dedup_types.h"
#include "wire_bytes.hpp"

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TMemoryBuffer;
using namespace wire;

namespace {

// Checks the generated records against bytes built by the helpers in wire, so an error shared by a
// generated writer and its reader still shows. The write helper turns a record into a string and
// read fills a record from one. Both work on the bare struct, with neither message header nor
// frame, so a string ends with the record's stop byte. One test compares written bytes, one feeds
// hand-made input, and two look at the enumeration tables and the exception texts without any
// encoding.
template <typename T>
std::string write(const T& rec) {
  auto mem = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol p(mem);
  rec.write(&p);
  return mem->getBufferAsString();
}

// The record is not reset first, so values set by the caller are still there when decoding starts;
// the history check in ReadRules relies on this. Exceptions from decoding reach the caller, and
// bytes left over after the stop byte go unnoticed.
template <typename T>
void read(T& rec, const std::string& bytes) {
  auto mem = std::make_shared<TMemoryBuffer>();
  mem->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  TBinaryProtocol p(mem);
  rec.read(&p);
}

// Gives the five bytes that follow a list's field header. For example, list_header(STRUCT, 0) is
// 0c 00 00 00 00: element type 12, then a four-byte count.
std::string list_header(int8_t elem, int32_t n) { return i8(elem) + i32(n); }

// Serves both as expected output and, without its last byte, as the start of a longer input in
// ReadRules. A new field that is written by default must be added here in id order, or both uses
// break.
const std::string kObjectMetadataDefaults = field(I16, 1) + i16(0) + f_i64(3, 0) + f_i64(4, 0) +
                                            f_i64(5, 0) + f_i64(6, 0) + f_i32(7, 0) + f_i32(8, 0) +
                                            f_str(20, "") + f_i64(21, 0) + stop();

}  // namespace

TEST(Types, WrittenRecords) {
  q4dedup::KvGetResult kv;
  q4dedup::ObjectRegion region;
  region.relOffset = 16;
  region.length = 8;
  q4dedup::ObjectRegion region32 = region;
  // The setter also raises the field's __isset flag. A plain assignment would store 8 but leave
  // the optional field out of the written bytes.
  region32.__set_length32(8);
  q4dedup::GCStatResult gc;
  // Fields go out by id, not in the order they were set: gcstat has id 1 and so precedes the
  // default fields 2 and 3.
  gc.__set_gcstat(q4dedup::GCStat());
  q4dedup::RepositorySnapshotRequest snap_req;
  q4dedup::RepositorySnapshotRequest snap_req_set;
  snap_req_set.__set_incrementalOffset(5);
  q4dedup::S3SnapshotStatus s3status_snap;
  s3status_snap.__set_snapshot(q4dedup::S3Snapshot());
  s3status_snap.__set_error("e");

  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  // The hex rows can be read by hand. In 0b 00 01 00 00 00 03 61 62 63 00, 0b is a string, 00 01
  // its id, 00 00 00 03 its length, then come "abc" and the stop byte. Pairs of rows with a field
  // set and unset show that an unset optional field leaves no bytes at all.
  const std::vector<Case> cases = {
      {"KvGetResult unset", write(kv), hex("00")},
      {"KvGetResult abc", write([] { q4dedup::KvGetResult k; k.__set_value("abc"); return k; }()),
       hex("0b 00 01 00 00 00 03 61 62 63 00")},
      {"ObjectRegion", write(region),
       hex("0a 00 01 00 00 00 00 00 00 00 10 0a 00 03 00 00 00 00 00 00 00 08 00")},
      {"ObjectRegion length32", write(region32),
       hex("0a 00 01 00 00 00 00 00 00 00 10 08 00 02 00 00 00 08 0a 00 03 00 00 00 00 00 00 00 08 00")},
      {"ObjectMetadata defaults", write(q4dedup::ObjectMetadata()), kObjectMetadataDefaults},
      {"ServerStatus defaults", write(q4dedup::ServerStatus()),
       f_i32(1, 0) + f_i32(2, 0) + f_str(3, "") + f_i32(20, 0) +
           f_struct(21, f_i32(2, 1) + f_i64(3, 0) + stop()) + field(LIST, 40) + list_header(STRUCT, 0) + stop()},
      {"GCStatResult gcstat first", write(gc),
       f_struct(1, f_i32(1, 0) + f_i32(2, 0) + f_i64(3, 0) + f_i64(4, 0) + f_i64(5, 0) + stop()) +
           f_i32(2, 1) + f_i64(3, 0) + stop()},
      {"ObjectNotFound default field written", write(q4dedup::ObjectNotFound()), f_str(1, "") + stop()},
      {"RetryLaterException optional unset", write(q4dedup::RetryLaterException()), stop()},
      {"RepositorySnapshotRequest", write(snap_req), stop()},
      {"RepositorySnapshotRequest set", write(snap_req_set), f_i64(1, 5) + stop()},
      {"FsckIncrementalInfo", write(q4dedup::FsckIncrementalInfo()), f_i32(3, 2) + stop()},
      {"FsckSummary", write(q4dedup::FsckSummary()),
       f_i32(1, 1) + f_i64(2, 0) + f_struct(4, f_i64(1, 0) + stop()) + stop()},
      {"S3Snapshot", write(q4dedup::S3Snapshot()),
       f_str(1, "") + f_i64(2, 0) + f_str(3, "") + field(LIST, 4) + list_header(STRUCT, 0) + stop()},
      {"S3SnapshotStatus", write(q4dedup::S3SnapshotStatus()), f_str(1, "") + stop()},
      {"S3SnapshotStatus with snapshot", write(s3status_snap),
       f_str(1, "") + f_struct(4, write(q4dedup::S3Snapshot())) + f_str(5, "e") + stop()},
      {"S3DownloadObjectsResult", write(q4dedup::S3DownloadObjectsResult()),
       field(MAP, 1) + i8(STRING) + i8(STRUCT) + i32(0) + field(LIST, 2) + list_header(STRUCT, 0) +
           field(LIST, 3) + list_header(STRUCT, 0) + field(LIST, 4) + list_header(STRUCT, 0) + stop()},
      {"Configuration", write(q4dedup::Configuration()), hex("0d 00 01 0b 0d 00 00 00 00 00")},
      {"DataCheckSummary", write(q4dedup::DataCheckSummary()), f_i64(3, 0) + f_i64(20, 0) + stop()},
  };
  // A mismatch doesn't end the loop, so one run reports all differing records by name.
  for (const auto& tc : cases) EXPECT_EQ(tc.got, tc.want) << tc.what;

  // For this record the test fixes which ids are written and in what order, but not their types or
  // values.
  q4dedup::PageHashHeader ph;
  std::string bytes = write(ph);
  std::vector<int> ids;
  // Field ids of the top-level record, read back with a plain protocol.
  auto mem = std::make_shared<TMemoryBuffer>();
  mem->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  TBinaryProtocol p(mem);
  std::string name;
  apache::thrift::protocol::TType type;
  int16_t id;
  p.readStructBegin(name);
  for (;;) {
    p.readFieldBegin(name, type, id);
    // A stop field consists of the type byte alone and carries no id, so the loop must leave
    // before storing one.
    if (type == apache::thrift::protocol::T_STOP) break;
    ids.push_back(id);
    // Consumes the value, nested records included, so that the next readFieldBegin starts at a
    // field header and ids inside nested structs stay out of the list.
    p.skip(type);
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 10, 20, 30}));
}

TEST(Types, ReadRules) {
  // Missing required field: invalid data, without a message.
  q4dedup::DataCorruptionException dc;
  try {
    // The input is a lone stop byte: a well-formed empty record, so the error comes from the check
    // for required fields and not from running out of data.
    read(dc, stop());
    FAIL();
  } catch (const TProtocolException& e) {
    EXPECT_EQ(e.getType(), TProtocolException::INVALID_DATA);
    EXPECT_STREQ(e.what(), "TProtocolException: Invalid data");
  }
  // A known id with another wire type is skipped and leaves the flag clear.
  q4dedup::SessionNotFound snf;
  // Field 1 comes as a string and the unknown field 9 as a struct. The i32 inside that struct also
  // has id 1, so skipping must take in the whole struct and not just its header.
  read(snf, f_str(1, "x") + f_struct(9, f_i32(1, 1) + stop()) + stop());
  EXPECT_EQ(snf.conid, 0);
  EXPECT_FALSE(snf.__isset.conid);
  // Enumerations keep values outside their enumerators.
  q4dedup::S3Status s3;
  read(s3, f_i32(1, 7) + stop());
  EXPECT_EQ(s3.state, 7);
  // The unknown number is also written back unchanged, so passing a record on does not lose it.
  EXPECT_EQ(write(s3), f_i32(1, 7) + stop());
  q4dedup::FsckSummary fs;
  // The 10 stands in field 6 alone, while field 1 holds 1, so the next check also shows which id
  // status is read from.
  read(fs, f_i32(1, 1) + f_i64(2, 0) + f_struct(4, f_i64(1, 0) + stop()) + f_i32(6, 10) + stop());
  EXPECT_EQ(fs.status, 10);
  EXPECT_EQ(q4dedup::_FsckRunStatus_VALUES_TO_NAMES.count(fs.status), 0u);
  // A required field of an embedded record fails the whole record.
  const std::string active_no_snapshot = field(I64, 1) + i64(0) + f_i64(2, 0) + f_i32(3, 0) +
                                         f_bool(4, false) + f_bool(5, false) + f_bool(6, false) + stop();
  q4dedup::ActiveTask at;
  EXPECT_THROW(read(at, active_no_snapshot), TProtocolException);
  q4dedup::ServerStatus st;
  // The outer fields equal the bytes of a default ServerStatus in WrittenRecords, which are
  // complete. The failure therefore has to come from the record in field 51.
  EXPECT_THROW(read(st, f_i32(1, 0) + f_i32(2, 0) + f_str(3, "") + f_i32(20, 0) +
                            f_struct(21, f_i32(2, 1) + f_i64(3, 0) + stop()) + field(LIST, 40) +
                            list_header(STRUCT, 0) + f_struct(51, active_no_snapshot) + stop()),
               TProtocolException);
  // A map key that comes twice keeps one entry, with the later value; lists
  // are replaced, not appended to.
  q4dedup::KvListResult kl;
  // The map body is key type, value type and a count of 2, followed by the pairs k=a and k=b. The
  // count covers pairs sent, not distinct keys.
  read(kl, field(MAP, 1) + i8(STRING) + i8(STRING) + i32(2) + str("k") + str("a") + str("k") + str("b") + stop());
  EXPECT_EQ(kl.items, (std::map<std::string, std::string>{{"k", "b"}}));
  q4dedup::ObjectMetadata md;
  // Starts with five entries so that the outcomes differ: replacing gives the 3 that were sent,
  // appending would give 8.
  md.history.resize(5);
  std::string history = field(LIST, 50) + list_header(STRUCT, 3);
  for (int k = 0; k < 3; ++k) history += f_i32(1, 1) + f_str(2, "u") + stop();
  // Cuts off the one-byte stop and puts it back after the history. With the first stop left in
  // place, reading would end there and the history would never be seen.
  read(md, kObjectMetadataDefaults.substr(0, kObjectMetadataDefaults.size() - 1) + history + stop());
  EXPECT_EQ(md.history.size(), 3u);
  EXPECT_TRUE(md.__isset.history);
  EXPECT_FALSE(md.__isset.replicationRequest);
  // An absent nested record keeps its constructor defaults, so version is 1 although its flag is
  // clear. Code that needs to know whether it was sent must look at the flag.
  EXPECT_EQ(md.replicationRequest.version, 1);
  // A treeHash of another wire type is skipped, and then missing.
  q4dedup::ObjectMetadata bad;
  // Matches kObjectMetadataDefaults except that field 20 is an i64 instead of a string, which
  // leaves the type of that field as the sole cause of the failure.
  std::string wrong_tree = field(I16, 1) + i16(0) + f_i64(3, 0) + f_i64(4, 0) + f_i64(5, 0) +
                           f_i64(6, 0) + f_i32(7, 0) + f_i32(8, 0) + f_i64(20, 0) + f_i64(21, 0) + stop();
  EXPECT_THROW(read(bad, wrong_tree), TProtocolException);
}

TEST(Types, EnumerationTables) {
  const auto& fsck = q4dedup::_FsckRunStatus_VALUES_TO_NAMES;
  EXPECT_STREQ(fsck.at(4), "StoppedAbnormally");
  // The numbering has a gap: 4 has a name and 3 has none. Look values up with find or count, since
  // at() throws for a missing one.
  EXPECT_EQ(fsck.count(3), 0u);
  std::vector<int> levels;
  // The table is ordered by value, so the collected levels can be compared without sorting.
  for (const auto& [v, n] : q4dedup::_LogMessageLevel_VALUES_TO_NAMES) levels.push_back(v);
  EXPECT_EQ(levels, (std::vector<int>{2, 4, 6}));
  EXPECT_STREQ(q4dedup::_S3DataFilesState_VALUES_TO_NAMES.at(1), "uploading");
  EXPECT_STREQ(q4dedup::_GcProcessState_VALUES_TO_NAMES.at(2), "ShutdownRequested");
  EXPECT_EQ(q4dedup::SimulateRecoverResult().overallStatus, 0);
}

TEST(Types, ExceptionDescriptions) {
  q4dedup::ChunkNotFoundException chunk;
  // Sets a field to show that its value does not appear in the description, which stays the base
  // class's default text.
  chunk.pageId = 17;
  EXPECT_TRUE(q4dedup::is_interface_exception(chunk));
  EXPECT_EQ(q4dedup::exception_description(chunk), "Default TException.");
  EXPECT_EQ(q4dedup::exception_description(q4dedup::S3IllegalStateException()), "Default TException.");
  using apache::thrift::transport::TTransportException;
  // No message is given here, so the text is derived from the error type; the "busy" case below
  // has a message, and that is returned as it is.
  EXPECT_EQ(q4dedup::exception_description(TTransportException(TTransportException::TIMED_OUT)),
            "TTransportException: Timed out");
  EXPECT_EQ(q4dedup::exception_description(TProtocolException(TProtocolException::INVALID_DATA)),
            "TProtocolException: Invalid data");
  EXPECT_EQ(q4dedup::exception_description(apache::thrift::TApplicationException("busy")), "busy");
  EXPECT_FALSE(q4dedup::is_interface_exception(std::runtime_error("x")));
  std::string name = q4dedup::exception_type_name(chunk);
  // Looks for the bare type name, leaving open whether a namespace stands before it.
  EXPECT_NE(name.find("ChunkNotFoundException"), std::string::npos);
  // GCC can store a type name with a leading '*', which must not show up in the text.
  EXPECT_NE(name[0], '*');
}
