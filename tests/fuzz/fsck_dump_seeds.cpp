// Writes the seeds of the fsck dump harness into the directory given: the dump of an
// empty summary and of one with its optional parts, lists and maps filled, written by
// the protocol's own writer.
#include <fstream>
#include <memory>
#include <string>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "dedup_types.h"

namespace {

void save(const std::string& path, const q4dedup::FsckSummary& s) {
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol p(buffer);
    s.write(&p);
    std::ofstream(path, std::ios::binary) << buffer->getBufferAsString();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    q4dedup::FsckSummary empty;
    save(dir + "/empty", empty);

    q4dedup::FsckSummary full;
    full.startTimestamp = 1700000000;
    full.__set_endTimestamp(1700000600);
    full.__set_statusMsg("done");
    full.__set_status(2);
    q4dedup::DataCheckSummary dc;
    dc.processedBytes = 1 << 20;
    dc.lostBytes = 512;
    full.__set_dcSummary(dc);
    q4dedup::SimulateRecoverResult rc;
    rc.bytesRecovered = 4096;
    rc.__set_failedRegions({q4dedup::ObjectRegion{}});
    full.__set_rcSummary(rc);
    full.__set_rcResults({{"object-a", rc}, {"object-b", q4dedup::SimulateRecoverResult{}}});
    q4dedup::RepositorySnapshot snap;
    snap.maxOffset = 99;
    snap.__set_objects({q4dedup::RepositorySnapshotObject{}});
    full.__set_repoState(snap);
    q4dedup::FsckIncrementalInfo inc;
    inc.__set_limitDataSince(snap);
    inc.__set_limitObjectsSince(1699999999);
    inc.__set_objectCommands({q4dedup::FsckObjectCheckCommand{}});
    full.__set_restartInfo(inc);
    full.fsckRequest.__set_fsckObjectsList({"x", "y"});
    full.fsckRequest.__set_incremental(inc);
    full.__set_lastFullTimestamp(1690000000);
    save(dir + "/full", full);
    return 0;
}
