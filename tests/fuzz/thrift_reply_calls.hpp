// The calls of the Thrift reply harness: each sends one request and reads its reply
// through the generated client, and can write a well-formed successful reply for the
// seeds (the reply's result struct, written field by field with the protocol's writer).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <thrift/protocol/TProtocol.h>

#include "DedupService.h"

namespace thrift_reply_calls {

using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TType;
using q4dedup::DedupServiceClient;

// One service method seen from both ends: run plays the client, success the server's answer. In a
// reply, type announces the success value and success writes its bytes, so a row whose two
// disagree would no longer give a well-formed reply.
struct Call {
    // Spelled exactly as the service method that run calls.
    const char* name;
    // Sends fixed arguments and drops the result. It catches nothing, so whatever the client
    // throws on a bad reply or a failed transport reaches the caller.
    std::function<void(DedupServiceClient&)> run;
    TType type;                                // of the success field; T_VOID: none
    // Writes the bare value only, with no field header or message around it. It is empty in the
    // T_VOID rows, and calling an empty std::function throws std::bad_function_call, so test type
    // or the function first.
    std::function<void(TProtocol&)> success;   // writes the success value
};

// Makes the success writer for a struct result. T cannot be deduced and must be named at the call;
// it needs a default constructor and the generated write method.
template <class T>
std::function<void(TProtocol&)> write_struct() {
    // A fresh default T is built on each call, so the writer holds no state and can be used
    // repeatedly. Optional fields left unset are not written by the generated code.
    return [](TProtocol& p) { T{}.write(&p); };
}

// Gives the one table of calls, built on first use and shared by later callers.
inline const std::vector<Call>& calls() {
    using namespace apache::thrift::protocol;
    // The generated client returns numbers and bools directly, but fills strings, structs and
    // containers through its first argument, hence the local variable in many rows. A new row must
    // follow the signature of its method, and its type must be that of the returned value.
    static const std::vector<Call> table = {
        {"getVersion", [](DedupServiceClient& c) { std::string s; c.getVersion(s); }, T_STRING,
         [](TProtocol& p) { p.writeString("7.2.1"); }},
        {"getServerStatus", [](DedupServiceClient& c) { q4dedup::ServerStatus s; c.getServerStatus(s); }, T_STRUCT,
         write_struct<q4dedup::ServerStatus>()},
        {"startDedup", [](DedupServiceClient& c) { (void)c.startDedup("object"); }, T_I32,
         [](TProtocol& p) { p.writeI32(7); }},
        {"testHashes", [](DedupServiceClient& c) { std::string s; c.testHashes(s, 7, std::string(40, 'h')); },
         T_STRING, [](TProtocol& p) { p.writeBinary(std::string(2, '\1')); }},
        {"append", [](DedupServiceClient& c) { c.append(7, "bytes"); }, T_VOID, nullptr},
        {"recover", [](DedupServiceClient& c) { std::string s; c.recover(s, 7, 4096); }, T_STRING,
         [](TProtocol& p) { p.writeBinary("recovered bytes"); }},
        {"close", [](DedupServiceClient& c) { c.close(7); }, T_VOID, nullptr},
        {"deleteTrash", [](DedupServiceClient& c) { (void)c.deleteTrash(3); }, T_I64,
         [](TProtocol& p) { p.writeI64(12345); }},
        {"startFullGc", [](DedupServiceClient& c) { (void)c.startFullGc(1); }, T_BOOL,
         [](TProtocol& p) { p.writeBool(true); }},
        {"lastGCStats", [](DedupServiceClient& c) { q4dedup::GCStatResult s; c.lastGCStats(s); }, T_STRUCT,
         write_struct<q4dedup::GCStatResult>()},
        {"lastFsckSummary", [](DedupServiceClient& c) { q4dedup::FsckSummary s; c.lastFsckSummary(s); }, T_STRUCT,
         write_struct<q4dedup::FsckSummary>()},
        {"getRepositoryRepairResult",
         [](DedupServiceClient& c) { q4dedup::RepositoryRepairResult s; c.getRepositoryRepairResult(s); }, T_STRUCT,
         write_struct<q4dedup::RepositoryRepairResult>()},
        {"getDdlInfo", [](DedupServiceClient& c) { std::map<std::string, q4dedup::DdlInfo> m; c.getDdlInfo(m); },
         T_MAP,
         [](TProtocol& p) {
             // The header fixes the key type, the value type and the number of pairs. A reader
             // relies on that count: with 2 here and one pair written, it would take the bytes
             // after the map for a second key.
             p.writeMapBegin(T_STRING, T_STRUCT, 1);
             p.writeString("ddl");
             // The value directly follows its key. A struct carries no length; its own write ends
             // it with a stop field, which is how a reader finds the end of the pair.
             q4dedup::DdlInfo{}.write(&p);
             p.writeMapEnd();
         }},
        {"makePhysicalSnapshotBlocking",
         [](DedupServiceClient& c) {
             // Receives the result; the request is a separate, default-built struct passed as the
             // second argument.
             q4dedup::RepositorySnapshot s;
             c.makePhysicalSnapshotBlocking(s, q4dedup::RepositorySnapshotRequest{});
         },
         T_STRUCT, write_struct<q4dedup::RepositorySnapshot>()},
        {"listImages", [](DedupServiceClient& c) { std::vector<std::string> v; c.listImages(v); }, T_LIST,
         [](TProtocol& p) {
             // The count of 2 must equal the number of writeString calls that follow, as list
             // elements carry no marker of their own.
             p.writeListBegin(T_STRING, 2);
             p.writeString("a");
             p.writeString("b");
             p.writeListEnd();
         }},
        {"getObjectMetadata", [](DedupServiceClient& c) { q4dedup::ObjectMetadata m; c.getObjectMetadata(m, "o"); },
         T_STRUCT, write_struct<q4dedup::ObjectMetadata>()},
        {"deleteObjectsByPatterns",
         [](DedupServiceClient& c) {
             // Filled from the reply alone, so its keys need not have anything to do with the
             // pattern sent.
             std::map<std::string, bool> m;
             c.deleteObjectsByPatterns(m, {"a*"});
         },
         T_MAP,
         [](TProtocol& p) {
             // One pair, key first: the string "a1", then its bool. The types named here must
             // match the two write calls below in that order.
             p.writeMapBegin(T_STRING, T_BOOL, 1);
             p.writeString("a1");
             p.writeBool(true);
             p.writeMapEnd();
         }},
        {"kvGet", [](DedupServiceClient& c) { q4dedup::KvGetResult r; c.kvGet(r, "k"); }, T_STRUCT,
         write_struct<q4dedup::KvGetResult>()},
        {"kvListAll", [](DedupServiceClient& c) { q4dedup::KvListResult r; c.kvListAll(r); }, T_STRUCT,
         write_struct<q4dedup::KvListResult>()},
        {"getChunksFromTree",
         [](DedupServiceClient& c) { std::string s; c.getChunksFromTree(s, std::string(20, 'h'), 1, ""); },
         T_STRING, [](TProtocol& p) { p.writeBinary(std::string(64, 'c')); }},
        {"startReplication",
         [](DedupServiceClient& c) {
             // The result comes first and the request second; the request goes out with its
             // default values.
             q4dedup::StartReplicationResult r;
             c.startReplication(r, q4dedup::ReplicationRequest{});
         },
         T_STRUCT, write_struct<q4dedup::StartReplicationResult>()},
        {"listReplicationTasks",
         [](DedupServiceClient& c) { q4dedup::ListReplicationTasksResult r; c.listReplicationTasks(r); }, T_STRUCT,
         write_struct<q4dedup::ListReplicationTasksResult>()},
        {"abortReplication", [](DedupServiceClient& c) { q4dedup::ReplicationProcess r; c.abortReplication(r, "id"); },
         T_STRUCT, write_struct<q4dedup::ReplicationProcess>()},
        {"getConfiguration", [](DedupServiceClient& c) { q4dedup::Configuration r; c.getConfiguration(r); },
         T_STRUCT, write_struct<q4dedup::Configuration>()},
        {"s3ObjectList", [](DedupServiceClient& c) { std::vector<q4dedup::S3FileMeta> v; c.s3ObjectList(v, "o"); },
         T_LIST,
         [](TProtocol& p) {
             // Here the elements are whole structs, so one complete write call, with its closing
             // stop field, makes up the count of 1.
             p.writeListBegin(T_STRUCT, 1);
             q4dedup::S3FileMeta{}.write(&p);
             p.writeListEnd();
         }},
    };
    // The table is a function static, so the reference, and pointers to its rows, stay valid until
    // the program's static objects are destroyed.
    return table;
}

}  // namespace thrift_reply_calls
