// Fuzzes the wire-record readers: the first two bytes choose the record and the protocol
// version, the rest is the received frame body. A record that reads back is written
// again and must give the bytes read, except where reading may drop what they held
// (reserved bytes, discarded padding, unchecked bools, translated statuses).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "records_table.hpp"

namespace {

// An invalid log context: failure lines go to the system-log sink, here a no-op.
OSCLTTBL_sLogContextType* quiet_context() {
    static OSCLTTBL_sLogContextType ctx{};
    return &ctx;
}

void drop_line(int, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    osCltTbl_SetSyslogSink(drop_line);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const fuzz_records::Row& row = fuzz_records::row_of(data[0]);
    const std::uint8_t version = fuzz_records::version_of(row, data[1]);
    const osclt_codec::Layout& layout = *row.layout;
    const std::uint32_t recordSize = osclt_codec::record_size(layout, version);

    std::vector<std::uint8_t> frame(OSCLTTRN_FRAME_MAIN_BODY_OFFSET, 0);
    frame.insert(frame.end(), data + 2, data + size);
    std::vector<std::max_align_t> record((row.memSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) + 1);
    std::uint8_t* cursor = frame.data() + OSCLTTRN_FRAME_MAIN_BODY_OFFSET;
    const std::int32_t rc = osclt_codec::unframe_record(layout, quiet_context(), version, frame.data(), &cursor,
                                                        recordSize, static_cast<std::uint32_t>(frame.size()),
                                                        record.data());
    if (rc != 0) {
        if (cursor != frame.data() + OSCLTTRN_FRAME_MAIN_BODY_OFFSET) std::abort();  // moved on failure
        return 0;
    }
    if (cursor != frame.data() + OSCLTTRN_FRAME_MAIN_BODY_OFFSET + recordSize) std::abort();

    std::vector<std::uint8_t> again(OSCLTTRN_FRAME_MAIN_BODY_OFFSET + recordSize, 0);
    std::uint8_t* out = again.data() + OSCLTTRN_FRAME_MAIN_BODY_OFFSET;
    std::int32_t written = osclt_codec::frame_record(layout, quiet_context(), version,
                                                     static_cast<std::uint32_t>(again.size()), again.data(), &out,
                                                     recordSize, record.data());
    // The one asymmetry the wire allows: a reader takes ids before an id array's count
    // without testing them, so a zero among them leaves later ids a writer refuses.
    if (written == EOSCLT_MOD_TRANSPORT_OS_OBJECT_JOB_ID_FILTER_ARRAY_FAILURE)
        written = osclt_codec::frame_record(layout, quiet_context(), version, static_cast<std::uint32_t>(again.size()),
                                            again.data(), &out, recordSize, record.data(), osclt_codec::Mode::Raw);
    if (written != 0) std::abort();  // what was read must be writable
    std::vector<std::uint8_t> dropped;
    osclt_codec::dropped_bytes(layout, version, dropped);
    if (dropped.size() != recordSize) std::abort();
    for (std::uint32_t i = 0; i < recordSize; ++i) {
        const std::size_t at = OSCLTTRN_FRAME_MAIN_BODY_OFFSET + i;
        if (dropped[i] == 0 && again[at] != frame[at]) std::abort();
    }
    return 0;
}
