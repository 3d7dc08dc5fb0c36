// Ends the process-wide Thrift session a dedup test left behind.
#include "q4dedup_client.hpp"

void dedup_test_end_session() {
    q4dedup::DedupClientStruct& c = q4dedup::DedupClient;
    if (c.thrift) {
        c.thrift->close();
        c.thrift.reset();
    }
    c.openmode = q4dedup::UNDEFINED;
    c.dedupid = -1;
}
