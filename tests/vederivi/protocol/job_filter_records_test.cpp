// Job records, list handles and list filters on the wire.
#include <gtest/gtest.h>

#include <cstddef>

#include "job_records_wire.hpp"
#include "record_codec_fixture.hpp"

namespace {

using namespace wire_test;

// Wraps one call in a generic lambda without captures, so the same description can work on records
// of different types and constness. The call may use the names v, r and ver, and its commas are
// protected from the preprocessor by its own parentheses.
#define VISIT(list) [](auto& v, auto& r, [[maybe_unused]] int ver) { list; }

using JobRecords = RecordCodec;

// These descriptions of the wire layout are written apart from the library's framers. The tests
// use them to build expected bytes and to find where a member lies, so a change to a layout has to
// be made on both sides.
const auto kDataJob = VISIT(data_job(v, r, ver));
const auto kCopyJob = VISIT(copy_job(v, r, ver));
const auto kCopyFilter = VISIT(copy_job_list_filter(v, r, ver));
const auto kDataFilter = VISIT(data_job_list_filter(v, r, ver));
const auto kObjectFilter = VISIT(object_list_filter(v, r, ver));

// The eight sizes stand for protocol versions 4 to 11 in order. The list handle, for example,
// takes 8 bytes at version 4, 16 at version 5 and 37 from version 6 on. A new field must change
// the size from the version that introduces it and leave the earlier entries as they are.
TEST_F(JobRecords, EveryRecordAtEveryVersion) {
    every_version("data job", osCltTrnPrv_FrameOSObjectDataJobRecord, osCltTrnPrv_UnframeOSObjectDataJobRecord,
                  kDataJob, Sizes{1563, 8084, 8256, 8896, 8949, 8950, 8950, 12019});
    every_version("copy job", osCltTrnPrv_FrameOSObjectCopyJobRecord, osCltTrnPrv_UnframeOSObjectCopyJobRecord,
                  kCopyJob, Sizes{3301, 9394, 9506, 9742, 9742, 10543, 10543, 11065},
                  [](OSCMN_sObjectCopyJobType& r, int ver) {
                      // Below version 9 the transport is not on the wire and the reader fills in
                      // TCP/IP. The record must hold that value beforehand, or it would differ
                      // from what comes back.
                      if (ver < 9) r.TransportProtocol = OSCMN_JOB_TRANSPORT_TCPIP;
                  });
    every_version("list handle", osCltTrnPrv_FrameOSListHandleRecord, osCltTrnPrv_UnframeOSListHandleRecord,
                  VISIT(list_handle(v, r, ver)), Sizes{8, 16, 37, 37, 37, 37, 37, 37});
    // every(n) stands where other records list their sizes, for a record whose size is the same at
    // each version. Here it is one byte for Match and one for the status.
    every_version("job status filter", osCltTrnPrv_FrameOSJobStatusFilterRecord,
                  osCltTrnPrv_UnframeOSJobStatusFilterRecord, VISIT(job_status_filter(v, r)), every(2));
    // The 260 bytes added at version 11 are the same growth that credentials records show, from
    // 780 to 1040.
    every_version("credentials filter", osCltTrnPrv_FrameOSClientCredentialsFilterRecord,
                  osCltTrnPrv_UnframeOSClientCredentialsFilterRecord, VISIT(credentials_filter(v, r, ver)),
                  Sizes{521, 521, 521, 521, 521, 521, 521, 781});
    // 261 is one Match byte, a 4-byte string length and 256 bytes of text. The tag list filter
    // follows the same plan with 512 bytes of text, which gives 517.
    every_version("address filter", osCltTrnPrv_FrameOSAddressFilterRecord, osCltTrnPrv_UnframeOSAddressFilterRecord,
                  VISIT(address_filter(v, r)), every(261));
    every_version("key filter", osCltTrnPrv_FrameOSKeyFilter, osCltTrnPrv_UnframeOSKeyFilter, VISIT(key_filter(v, r)),
                  every(261));
    every_version("tag list filter", osCltTrnPrv_FrameOSTagListFilter, osCltTrnPrv_UnframeOSTagListFilter,
                  VISIT(tag_list_filter(v, r)), every(517));
    // The store list filter is described by its inner key filter alone and has the same 261 bytes,
    // so it adds neither a size prefix nor any field of its own.
    every_version("store list filter", osCltTrnPrv_FrameOSObjectStoreListFilter,
                  osCltTrnPrv_UnframeOSObjectStoreListFilter, VISIT(key_filter(v, r.KeyFilter)), every(261));
    every_version("object list filter", osCltTrnPrv_FrameOSObjectListFilter, osCltTrnPrv_UnframeOSObjectListFilter,
                  kObjectFilter, Sizes{838, 1359, 1359, 1359, 1359, 1359, 1359, 2144});
    every_version("copy job list filter", osCltTrnPrv_FrameOSCopyJobListFilterRecord,
                  osCltTrnPrv_UnframeOSObjectCopyJobListFilterRecord, kCopyFilter,
                  Sizes{6472, 6472, 6472, 6472, 6472, 6472, 6472, 7517});
    // The step from 3117 to 8121 at version 6 is the UUID array: a 4-byte count and 250 entries of
    // 20 bytes, together 5004.
    every_version("data job list filter", osCltTrnPrv_FrameOSObjectDataJobListFilterRecord,
                  osCltTrnPrv_UnframeOSObjectDataJobListFilterRecord, kDataFilter,
                  Sizes{3117, 3117, 8121, 8121, 8121, 8121, 8121, 8381});
}

// Callers size their buffers with these constants, so they must agree with the table above. A
// suffix names the first version that has the size, and a name without one is the size from
// version 4. The V9 copy job size, for example, also holds for version 10, until version 11
// replaces it.
TEST_F(JobRecords, SizeConstants) {
    EXPECT_EQ(OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V9, 8950u);
    EXPECT_EQ(OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V11, 12019u);
    EXPECT_EQ(OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE, 3301u);
    EXPECT_EQ(OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V9, 10543u);
    EXPECT_EQ(OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V11, 11065u);
    EXPECT_EQ(OSCLTTRN_LIST_HANDLE_RECORD_SIZE_V6, 37u);
    EXPECT_EQ(OSCLTTRN_CLIENT_CREDENTIALS_FILTER_RECORD_SIZE_V11, 781u);
    EXPECT_EQ(OSCLTTRN_OBJECT_LIST_FILTER_RECORD_SIZE_V11, 2144u);
    EXPECT_EQ(OSCLTTRN_OBJECT_COPY_JOB_LIST_FILTER_RECORD_SIZE, 6472u);
    EXPECT_EQ(OSCLTTRN_OBJECT_COPY_JOB_LIST_FILTER_RECORD_SIZE_V11, 7517u);
    EXPECT_EQ(OSCLTTRN_OBJECT_DATA_JOB_LIST_FILTER_RECORD_SIZE_V6, 8121u);
    EXPECT_EQ(OSCLTTRN_OBJECT_DATA_JOB_LIST_FILTER_RECORD_SIZE_V11, 8381u);
}

// Frames one record into a fresh buffer and returns the framer's result. The record's bytes are
// copied to out even when framing fails, so the result must be checked before out is trusted as a
// complete record.
template <class R>
std::int32_t frame_into(const OSCLTTBL_sLogContextType* ctx, Framer<R> framer, const R& r, int ver,
                        std::uint32_t size, Bytes& out) {
    // The 64 spare bytes put the end of the buffer well behind the record, so a failure here comes
    // from the record itself and not from lack of room.
    Bytes buf(kBody + size + 64, 0);
    std::uint8_t* cur = buf.data() + kBody;
    const std::int32_t rc = framer(ctx, static_cast<OSCLTTRN_ProtocolVersionType>(ver),
                                   static_cast<std::uint32_t>(buf.size()), buf.data(), &cur, size, &r);
    out.assign(buf.begin() + kBody, buf.begin() + kBody + size);
    return rc;
}

// Fixes the exact bytes for each form of the handle. Version 4 sends the waypoint id alone,
// version 5 puts the magic before it, and version 6 inserts the order flag between them and
// appends the UUID: 8 + 1 + 8 + 4 + 16 = 37.
TEST_F(JobRecords, ListHandleGolden) {
    auto h = blank<OSCMN_sListHandleType>(0);
    h->Magic = 0x0102030405060708ull;
    h->OrderByUUID = true;
    h->WaypointId = 0x1112131415161718ull;
    // Sixteen different bytes, 0xC0 to 0xCF, so that a shifted or truncated UUID shows up at its
    // first or last position.
    for (int i = 0; i < 16; ++i) h->WaypointUUID.UUID[i] = static_cast<std::uint8_t>(0xC0 + i);
    Bytes b;
    ASSERT_EQ(frame_into(&ctx_, osCltTrnPrv_FrameOSListHandleRecord, *h, 4, 8, b), 0);
    EXPECT_TRUE(b == (Bytes{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}));
    ASSERT_EQ(frame_into(&ctx_, osCltTrnPrv_FrameOSListHandleRecord, *h, 5, 16, b), 0);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[8], 0x11);
    ASSERT_EQ(frame_into(&ctx_, osCltTrnPrv_FrameOSListHandleRecord, *h, 6, 37, b), 0);
    EXPECT_EQ(b[8], 1);
    // The UUID is preceded by its size, 16 as a big-endian 32-bit number, which puts the UUID
    // itself at bytes 21 to 36.
    EXPECT_TRUE(Bytes(b.begin() + 17, b.begin() + 21) == (Bytes{0, 0, 0, 0x10}));
    EXPECT_EQ(b[21], 0xC0);
    EXPECT_EQ(b[36], 0xCF);
}

// Each id array is a 4-byte count followed by all 250 slots of 8 bytes, used or not, so it takes
// 2004 bytes. The count is not a member of the record: the framer derives it from the ids before
// the first zero.
TEST_F(JobRecords, IdArrays) {
    using Filter = OSCMN_sObjectCopyJobListFilterType;
    auto f = blank<Filter>(0);
    Bytes b;
    for (int ver : {10, 11}) {
        const std::uint32_t size = ver == 11 ? 7517 : 6472;
        ASSERT_EQ(frame_into(&ctx_, osCltTrnPrv_FrameOSCopyJobListFilterRecord, *f, ver, size, b), 0);
        // Two empty arrays cover the first 4008 bytes at both versions. The address filter's size
        // prefix follows at 4008, an offset that the table of read checks relies on.
        for (std::size_t i = 0; i < 4 + 2000 + 4 + 2000; ++i) ASSERT_EQ(b[i], 0) << i;
    }
    f->OriginObjectCopyJobIdFilterArray[0] = 5;
    f->OriginObjectCopyJobIdFilterArray[1] = 9;
    ASSERT_EQ(frame_into(&ctx_, osCltTrnPrv_FrameOSCopyJobListFilterRecord, *f, 10, 6472, b), 0);
    // Ids 5 and 9 give the count 2 and lie at offsets 4 and 12. The third slot at 20 is still
    // sent, as zero.
    EXPECT_EQ(get_be(b, 0, 4), 2u);
    EXPECT_EQ(get_be(b, 4, 8), 5u);
    EXPECT_EQ(get_be(b, 12, 8), 9u);
    EXPECT_EQ(get_be(b, 20, 8), 0u);
    // A non-zero id after the first zero is refused, naming its index and value.
    f->OriginObjectCopyJobIdFilterArray[1] = 0;
    // The ids are now 5, 0, 7. A count of 1 would silently drop the 7, so the framer has to refuse
    // the record.
    f->OriginObjectCopyJobIdFilterArray[2] = 7;
    Bytes buf(kBody + 6472, 0);
    std::uint8_t* cur = buf.data() + kBody;
    EXPECT_EQ(osCltTrnPrv_FrameOSCopyJobListFilterRecord(&ctx_, 10, static_cast<std::uint32_t>(buf.size()),
                                                         buf.data(), &cur, 6472, f.get()),
              -9726);
    // A refused record leaves the cursor where it was, so the caller can correct the record and
    // try again from the same place.
    EXPECT_EQ(cur, buf.data() + kBody);
    EXPECT_TRUE(logged("CHECK_OS_JOB_ID_FILTER_ARRAY, filterIdIndex=2, value=7"));
    // 250 ids: the count is 250 and nothing is tested.
    for (std::uint64_t i = 0; i < 250; ++i) f->DestinationObjectCopyJobIdFilterArray[i] = i + 1;
    // Clears the stray 7 left from the refused case. Otherwise the first array would fail again
    // before the full second one is reached.
    f->OriginObjectCopyJobIdFilterArray[2] = 0;
    ASSERT_EQ(frame_into(&ctx_, osCltTrnPrv_FrameOSCopyJobListFilterRecord, *f, 10, 6472, b), 0);
    EXPECT_EQ(get_be(b, 2004, 4), 250u);
    // The second array's count is at 2004 and its ids start at 2008, so the last one, at index
    // 249, lies at 2008 + 1992 = 4000.
    EXPECT_EQ(get_be(b, 2008 + 249 * 8, 8), 250u);
    // JobTransportProtocolFilter never reaches the wire.
    Bytes again;
    f->JobTransportProtocolFilter.Match = true;
    f->JobTransportProtocolFilter.JobTransportProtocolFilter = OSCMN_JOB_TRANSPORT_VAZE;
    ASSERT_EQ(frame_into(&ctx_, osCltTrnPrv_FrameOSCopyJobListFilterRecord, *f, 10, 6472, again), 0);
    // b still holds the bytes framed before the two transport members were set, so equality shows
    // that neither of them changes the record.
    EXPECT_TRUE(again == b);

    // Data-job filter: UUIDs A, blank, B give the count 1, and all three travel.
    auto d = blank<OSCMN_sObjectDataJobListFilterType>(0);
    // Unlike the ids, a UUID after a blank entry is not an error: the count simply stops at the
    // blank.
    d->TeamedDataJobUUIDFilterArray[0].UUID[0] = 0xAA;
    d->TeamedDataJobUUIDFilterArray[2].UUID[15] = 0xBB;
    ASSERT_EQ(frame_into(&ctx_, osCltTrnPrv_FrameOSObjectDataJobListFilterRecord, *d, 6, 8121, b), 0);
    EXPECT_EQ(get_be(b, 2004, 4), 1u);
    EXPECT_EQ(get_be(b, 2008, 4), 16u);
    EXPECT_EQ(b[2012], 0xAA);
    // Each UUID entry is a 4-byte size and 16 bytes. Entry 2 starts at 2008 + 40, and its last
    // byte is at 2067.
    EXPECT_EQ(b[2008 + 2 * 20 + 4 + 15], 0xBB);
    // Version 5 has no room for the UUID array. The UUIDs that are set do not make framing fail,
    // they are just not part of the 3117 bytes.
    ASSERT_EQ(frame_into(&ctx_, osCltTrnPrv_FrameOSObjectDataJobListFilterRecord, *d, 5, 3117, b), 0);
}

TEST_F(JobRecords, FilterWriteRules) {
    // A job status above 6 is refused by the framer after Match went out; Match 2 goes
    // out as it is and only the reader refuses it.
    auto s = blank<OSCMN_sJobStatusFilterType>(0);
    // Assigning 2 to a bool would store 1. Writing the byte directly is the only way to get a 2
    // into the member.
    std::memset(&s->Match, 2, 1);
    s->JobStatusFilter = static_cast<OSCMN_eJobStatusType>(7);
    Bytes buf(kBody + 2, 0);
    std::uint8_t* cur = buf.data() + kBody;
    EXPECT_EQ(osCltTrnPrv_FrameOSJobStatusFilterRecord(&ctx_, 10, kBody + 2, buf.data(), &cur, 2, s.get()), -9728);
    EXPECT_EQ(buf[kBody], 2);
    EXPECT_TRUE(logged("CHECK_OS_JOB_STATUS number=7"));
    s->JobStatusFilter = OSCMN_JOB_STATUS_FROZEN;
    // The cursor is not reset here. It is still at the start because the refused call before did
    // not move it, and the buffer has room for exactly one record.
    ASSERT_EQ(osCltTrnPrv_FrameOSJobStatusFilterRecord(&ctx_, 10, kBody + 2, buf.data(), &cur, 2, s.get()), 0);
    auto back = blank<OSCMN_sJobStatusFilterType>(0);
    // The successful call has moved the cursor past the record, so it must go back before the
    // reader starts.
    cur = buf.data() + kBody;
    EXPECT_EQ(osCltTrnPrv_UnframeOSJobStatusFilterRecord(&ctx_, 10, buf.data(), &cur, 2, kBody + 2, back.get()), -9400);

    // Strings: 255 characters pass, 256 fail; the longest tag list is 511.
    auto k = blank<OSCMN_sKeyFilterType>(0);
    set_text(k->KeyFilter, std::string(255, 'k'));
    Bytes b;
    EXPECT_EQ(frame_into(&ctx_, osCltTrnPrv_FrameOSKeyFilter, *k, 10, 261, b), 0);
    // The field offers 256 bytes, but a text of 256 characters would leave no room for a
    // terminating zero. The size is set by hand to get past the longest valid text, 255.
    k->KeyFilter.StringSize = 256;
    std::memset(k->KeyFilter.String, 'k', 256);
    EXPECT_EQ(frame_into(&ctx_, osCltTrnPrv_FrameOSKeyFilter, *k, 10, 261, b), -9700);
    auto t = blank<OSCMN_sTagListFilterType>(0);
    set_text(t->TagListFilter, std::string(511, 't'));
    EXPECT_EQ(frame_into(&ctx_, osCltTrnPrv_FrameOSTagListFilter, *t, 10, 517, b), 0);
}

// The wire offset of a member of a filled record, and of the size prefix before a nested one.
template <class R, class Visit, class Member>
std::size_t at(Visit visit, int ver, Member member) {
    // The member is found by its address inside this record, so the record must stay alive until
    // wire_offset has returned. The callable receives the record and returns that address.
    const auto r = filled<R>(visit);
    return wire_offset(visit, *r, ver, member(*r));
}

// Each row damages one field of a valid record and names the result code and log line that the
// reader must give. Many rows use the size that is right for another version: 780 is correct for
// credentials at version 9 but refused at version 11, where 1040 is expected, and the other way
// round.
TEST_F(JobRecords, ReadChecksTable) {
    using DJ = OSCMN_sObjectDataJobType;
    using CJ = OSCMN_sObjectCopyJobType;
    using CF = OSCMN_sObjectCopyJobListFilterType;
    using OF = OSCMN_sObjectListFilterType;
    using LH = OSCMN_sListHandleType;
    const auto handle = VISIT(list_handle(v, r, ver));
    struct Case {
        const char* what;
        Outcome outcome;
        std::int32_t code;
        const char* line;
    };
    // A count of 1, the id 1 and two zero ids, 28 bytes in all. The ids from index 3 on keep the
    // values of the filled record, so the first stray id is found there and its value is left out
    // of the expected line.
    const Bytes firstIdThenZeros{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Subtracting 4 from a nested record's offset gives its size prefix. A date period needs 8,
    // because its first date has a prefix of its own: 2 * (4 + 7) = 22 bytes. A UUID member needs
    // nothing, since its offset is already that of the prefix. The fixed offsets follow from the
    // layout: 4008 comes after two id arrays, and 265 is a prefix plus a filter of 261 bytes.
    const Case cases[] = {
        {"data job status 7",
         read_patched<DJ>(osCltTrnPrv_UnframeOSObjectDataJobRecord, kDataJob, 7,
                          at<DJ>(kDataJob, 7, [](auto& r) { return &r.JobStatus; }), {7},
                          offsetof(DJ, JobObjectDataSize)),
         -9728, "CHECK_OS_JOB_STATUS number=7"},
        {"data job credentials 780 at version 11",
         read_patched<DJ>(osCltTrnPrv_UnframeOSObjectDataJobRecord, kDataJob, 11,
                          at<DJ>(kDataJob, 11, [](auto& r) { return &r.JobReceivedFromCredentials; }) - 4, be32(780),
                          offsetof(DJ, JobReceivedFromCredentials)),
         -9712, "CHECK_OS_CLIENT_CREDENTIALS_RECORD_SIZE, OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE=1040, number=780"},
        {"data job date 8",
         read_patched<DJ>(osCltTrnPrv_UnframeOSObjectDataJobRecord, kDataJob, 4,
                          at<DJ>(kDataJob, 4, [](auto& r) { return &r.JobStoppedDateUTC; }) - 4, be32(8),
                          offsetof(DJ, JobObjectDataSize)),
         -9702, "CHECK_OS_DATE_RECORD_SIZE, OSCLTTRN_DATE_RECORD_SIZE=7, number=8"},
        {"data job statistics 5812 at version 7",
         read_patched<DJ>(osCltTrnPrv_UnframeOSObjectDataJobRecord, kDataJob, 7,
                          at<DJ>(kDataJob, 7, [](auto& r) { return &r.JobStatistics; }) - 4, be32(5812),
                          offsetof(DJ, JobStatistics)),
         -9734, "CHECK_OS_JOB_STATISTICS_RECORD_SIZE, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE=6048, number=5812"},
        {"data job pipeline 932 at version 8",
         read_patched<DJ>(osCltTrnPrv_UnframeOSObjectDataJobRecord, kDataJob, 8,
                          at<DJ>(kDataJob, 8, [](auto& r) { return &r.ClientPipelineStatistics; }) - 4, be32(932),
                          offsetof(DJ, ClientPipelineStatistics)),
         -9736,
         "CHECK_OS_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE, OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE=985, "
         "number=932"},
        {"data job checksums flag 2",
         read_patched<DJ>(osCltTrnPrv_UnframeOSObjectDataJobRecord, kDataJob, 4,
                          at<DJ>(kDataJob, 4, [](auto& r) { return &r.PayloadChecksumsDisabled; }), {2}),
         -9400, "CHECK_BOOLEAN number=2"},
        {"data job teaming 27",
         read_patched<DJ>(osCltTrnPrv_UnframeOSObjectDataJobRecord, kDataJob, 6,
                          at<DJ>(kDataJob, 6, [](auto& r) { return &r.DataJobTeaming; }) - 4, be32(27),
                          offsetof(DJ, DataJobTeaming)),
         -9757,
         "CHECK_OS_OBJECT_DATA_JOB_TEAMING_RECORD_SIZE, OSCLTTRN_OBJECT_DATA_JOB_TEAMING_RECORD_SIZE=28, number=27"},
        {"data job transport 5",
         read_patched<DJ>(osCltTrnPrv_UnframeOSObjectDataJobRecord, kDataJob, 9,
                          at<DJ>(kDataJob, 9, [](auto& r) { return &r.TransportProtocol; }), {5}),
         -9774, "CHECK_OS_OBJECT_JOB_TRANSPORT, OSCMN_JOB_TRANSPORT_INTERNAL=4, number=5"},
        {"copy job storage mode 6",
         read_patched<CJ>(osCltTrnPrv_UnframeOSObjectCopyJobRecord, kCopyJob, 4,
                          at<CJ>(kCopyJob, 4, [](auto& r) { return &r.OriginObjectStorageMode; }) - 4, be32(6),
                          offsetof(CJ, OriginObjectStorageMode)),
         -9706,
         "CHECK_OS_OBJECT_STORAGE_MODE_RECORD_SIZE, OSCLTTRN_OBJECT_STORAGE_MODE_RECORD_SIZE=5, number=6"},
        {"copy job extent 17",
         read_patched<CJ>(osCltTrnPrv_UnframeOSObjectCopyJobRecord, kCopyJob, 4,
                          at<CJ>(kCopyJob, 4, [](auto& r) { return &r.OriginObjectExtent; }) - 4, be32(17),
                          offsetof(CJ, OriginObjectExtent)),
         -9740, "CHECK_OS_OBJECT_EXTENT_RECORD_SIZE, OSCLTTRN_OBJECT_EXTENT_RECORD_SIZE=16, number=17"},
        {"copy job destination credentials 1040 at version 9",
         read_patched<CJ>(osCltTrnPrv_UnframeOSObjectCopyJobRecord, kCopyJob, 9,
                          at<CJ>(kCopyJob, 9, [](auto& r) { return &r.DestinationCredentials; }) - 4, be32(1040),
                          offsetof(CJ, DestinationCredentials)),
         -9712, "OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE=780, number=1040"},
        {"copy job statistics 5812 at version 5",
         read_patched<CJ>(osCltTrnPrv_UnframeOSObjectCopyJobRecord, kCopyJob, 5,
                          at<CJ>(kCopyJob, 5, [](auto& r) { return &r.JobStatistics; }) - 4, be32(5812),
                          offsetof(CJ, JobStatistics)),
         -9734, "OSCLTTRN_JOB_STATISTICS_RECORD_SIZE=5740, number=5812"},
        {"copy job origin transport 89",
         read_patched<CJ>(osCltTrnPrv_UnframeOSObjectCopyJobRecord, kCopyJob, 5,
                          at<CJ>(kCopyJob, 5, [](auto& r) { return &r.OriginServerTransportStatistics; }) - 4,
                          be32(89), offsetof(CJ, OriginServerTransportStatistics)),
         -9745, "OSCLTTRN_TRANSPORT_STATISTICS_RECORD_SIZE=88, number=89"},
        {"copy job status 7",
         read_patched<CJ>(osCltTrnPrv_UnframeOSObjectCopyJobRecord, kCopyJob, 4,
                          at<CJ>(kCopyJob, 4, [](auto& r) { return &r.JobStatus; }), {7}),
         -9728, "CHECK_OS_JOB_STATUS number=7"},
        {"copy job cancellation mark 2",
         read_patched<CJ>(osCltTrnPrv_UnframeOSObjectCopyJobRecord, kCopyJob, 6,
                          at<CJ>(kCopyJob, 6, [](auto& r) { return &r.IsMarkedForCancellation; }), {2}),
         -9400, "CHECK_BOOLEAN number=2"},
        {"copy job uuid 15",
         read_patched<CJ>(osCltTrnPrv_UnframeOSObjectCopyJobRecord, kCopyJob, 6,
                          at<CJ>(kCopyJob, 6, [](auto& r) { return &r.TeamedDestinationObjectDataJobUUID; }),
                          be32(15), offsetof(CJ, TeamedDestinationObjectDataJobUUID)),
         -9752, "CHECK_OS_UUID_RECORD_SIZE, OSCMN_UUID_SIZE=16, number=15"},
        {"copy job transport 5",
         read_patched<CJ>(osCltTrnPrv_UnframeOSObjectCopyJobRecord, kCopyJob, 9,
                          at<CJ>(kCopyJob, 9, [](auto& r) { return &r.TransportProtocol; }), {5}),
         -9774, "CHECK_OS_OBJECT_JOB_TRANSPORT, OSCMN_JOB_TRANSPORT_INTERNAL=4, number=5"},
        {"copy job security mode 3",
         read_patched<CJ>(osCltTrnPrv_UnframeOSObjectCopyJobRecord, kCopyJob, 11,
                          at<CJ>(kCopyJob, 11, [](auto& r) { return &r.DestinationObjectStoreSecurityMode; }), {3}),
         -9782, "CHECK_OS_OBJECTSTORE_SECURITY_MODE number=3"},
        {"handle order flag 2",
         read_patched<LH>(osCltTrnPrv_UnframeOSListHandleRecord, handle, 6, 8, {2}, offsetof(LH, WaypointId)), -9400,
         "CHECK_BOOLEAN number=2"},
        {"handle uuid 15",
         read_patched<LH>(osCltTrnPrv_UnframeOSListHandleRecord, handle, 6, 17, be32(15), offsetof(LH, WaypointUUID)),
         -9752, "CHECK_OS_UUID_RECORD_SIZE, OSCMN_UUID_SIZE=16, number=15"},
        {"copy filter count 251",
         read_patched<CF>(osCltTrnPrv_UnframeOSObjectCopyJobListFilterRecord, kCopyFilter, 10, 0, be32(251),
                          offsetof(CF, OriginObjectCopyJobIdFilterArray)),
         -9725, "CHECK_OS_NUM_JOB_IDS_PER_FILTER, OSCMN_MAX_JOB_IDS_PER_FILTER=250, number=251"},
        {"copy filter count 1, id 3 set",
         read_patched<CF>(osCltTrnPrv_UnframeOSObjectCopyJobListFilterRecord, kCopyFilter, 10, 0, firstIdThenZeros,
                          offsetof(CF, DestinationObjectCopyJobIdFilterArray)),
         -9726, "CHECK_OS_JOB_ID_FILTER_ARRAY, filterIdIndex=3, value="},
        {"copy filter address 262",
         read_patched<CF>(osCltTrnPrv_UnframeOSObjectCopyJobListFilterRecord, kCopyFilter, 10, 4008, be32(262),
                          offsetof(CF, OriginServerAddressFilter.AddressFilter)),
         -9723, "CHECK_OS_ADDRESS_FILTER_RECORD_SIZE, OSCLTTRN_ADDRESS_FILTER_RECORD_SIZE=261, number=262"},
        {"copy filter key 260",
         read_patched<CF>(osCltTrnPrv_UnframeOSObjectCopyJobListFilterRecord, kCopyFilter, 10, 4008 + 265, be32(260),
                          offsetof(CF, OriginObjectStoreKeyFilter.KeyFilter)),
         -9713, "CHECK_OS_STORE_KEY_FILTER_RECORD_SIZE, OSCLTTRN_STORE_KEY_FILTER_RECORD_SIZE=261, number=260"},
        {"copy filter status filter 3",
         read_patched<CF>(osCltTrnPrv_UnframeOSObjectCopyJobListFilterRecord, kCopyFilter, 10,
                          at<CF>(kCopyFilter, 10, [](auto& r) { return &r.JobStatusFilter; }) - 4, be32(3)),
         -9727, "CHECK_OS_JOB_STATUS_FILTER_RECORD_SIZE, OSCLTTRN_JOB_STATUS_FILTER_RECORD_SIZE=2, number=3"},
        {"copy filter status 7",
         read_patched<CF>(osCltTrnPrv_UnframeOSObjectCopyJobListFilterRecord, kCopyFilter, 10,
                          at<CF>(kCopyFilter, 10, [](auto& r) { return &r.JobStatusFilter.JobStatusFilter; }), {7}),
         -9728, "CHECK_OS_JOB_STATUS number=7"},
        {"copy filter credentials 521 at version 11",
         read_patched<CF>(osCltTrnPrv_UnframeOSObjectCopyJobListFilterRecord, kCopyFilter, 11,
                          at<CF>(kCopyFilter, 11, [](auto& r) { return &r.DestinationCredentialsFilter; }) - 4,
                          be32(521), offsetof(CF, DestinationCredentialsFilter.CredentialsFilter)),
         -9732,
         "CHECK_OS_CLIENT_CREDENTIALS_FILTER_RECORD_SIZE, OSCLTTRN_CLIENT_CREDENTIALS_FILTER_RECORD_SIZE=781, "
         "number=521"},
        {"object filter tag list 516",
         read_patched<OF>(osCltTrnPrv_UnframeOSObjectListFilter, kObjectFilter, 5, 265, be32(516),
                          offsetof(OF, TagListFilter.TagListFilter)),
         -9730, "CHECK_OS_TAG_LIST_FILTER_RECORD_SIZE, OSCLTTRN_TAG_LIST_FILTER_RECORD_SIZE=517, number=516"},
        {"object filter date period 21",
         read_patched<OF>(osCltTrnPrv_UnframeOSObjectListFilter, kObjectFilter, 5,
                          at<OF>(kObjectFilter, 5, [](auto& r) { return &r.CreatedDatePeriodFilter; }) - 8, be32(21),
                          offsetof(OF, CreatedDatePeriodFilter)),
         -9722, "CHECK_OS_DATE_PERIOD_RECORD_SIZE, OSCLTTRN_DATE_PERIOD_RECORD_SIZE=22, number=21"},
        {"object filter hour 24",
         read_patched<OF>(osCltTrnPrv_UnframeOSObjectListFilter, kObjectFilter, 5,
                          at<OF>(kObjectFilter, 5, [](auto& r) { return &r.ModifiedDatePeriodFilter.EndDate.Hour; }),
                          {24}),
         -9404, "CHECK_HOURS number=24"},
    };
    // The reads have already run while the table was built, so the log holds the lines of all rows
    // by now. The result code, the cursor and the state of the target record are kept per row in
    // its outcome.
    for (const auto& c : cases) {
        EXPECT_EQ(c.outcome.rc, c.code) << c.what;
        // A refused record must not advance the cursor.
        EXPECT_TRUE(c.outcome.cursorKept) << c.what;
        EXPECT_TRUE(c.outcome.untouched) << c.what;
        EXPECT_TRUE(logged(c.line)) << c.what;
    }
}

TEST_F(JobRecords, StoredAsReceived) {
    // Unknown statuses become the translation's code for them, reasons and percentages
    // pass unchecked, and the boundary values of the checked bytes pass.
    struct Case {
        int ver;
        const void* (*member)(const OSCMN_sObjectCopyJobType&);
        Bytes put;
    };
    // This record is only used to build the wire bytes and to find offsets. It stays unchanged
    // while the bytes are patched, so the offsets remain valid.
    const auto rec = filled<OSCMN_sObjectCopyJobType>(kCopyJob);
    Bytes wire = emit(kCopyJob, *rec, 11);
    // Overwrites the bytes of one member in the wire image, bypassing the framer and its checks.
    // The number of bytes given must match the member's width on the wire.
    const auto put = [&](const void* member, const Bytes& bytes) {
        std::memcpy(wire.data() + wire_offset(kCopyJob, *rec, 11, member), bytes.data(), bytes.size());
    };
    put(&rec->JobStatusCode, {0x04, 0xD2});  // 1234: no such status
    put(&rec->JobPercentageComplete, {150});
    put(&rec->LastJobFailedRunReason, {200});
    // 6, 4 and 2 are the highest values accepted for status, transport and security mode. The
    // table of read checks shows 7, 5 and 3 being refused.
    put(&rec->JobStatus, {6});
    put(&rec->TransportProtocol, {4});
    put(&rec->OriginObjectStoreSecurityMode, {2});
    Bytes buf = framed(wire);
    auto back = blank<OSCMN_sObjectCopyJobType>(0);
    std::uint8_t* cur = buf.data() + kBody;
    ASSERT_EQ(osCltTrnPrv_UnframeOSObjectCopyJobRecord(&ctx_, 11, buf.data(), &cur, 11065,
                                                       static_cast<std::uint32_t>(buf.size()), back.get()),
              0);
    // The one value here that is not stored as it came: 1234 is replaced by the general code for
    // an unknown server error.
    EXPECT_EQ(back->JobStatusCode, OSCLT_ERR_UNKNOWN_SERVER_ERROR);
    EXPECT_EQ(back->JobPercentageComplete, 150);
    // Compared as a number, because the reader stores the byte in the enum without checking that
    // it names a reason.
    EXPECT_EQ(static_cast<std::uint32_t>(back->LastJobFailedRunReason), 200u);
    EXPECT_EQ(back->JobStatus, OSCMN_JOB_STATUS_FROZEN);
    EXPECT_EQ(back->TransportProtocol, OSCMN_JOB_TRANSPORT_INTERNAL);
    EXPECT_EQ(back->OriginObjectStoreSecurityMode, OSCMN_SECURITYMODE_SECURE);
    // Below version 11 the security modes keep what the caller had; below 9 the transport is TCP/IP.
    const Bytes w8 = emit(kCopyJob, *rec, 8);
    buf = framed(w8);
    auto old = blank<OSCMN_sObjectCopyJobType>(0);
    // Both members get values that differ from the reader's defaults beforehand. Otherwise a
    // member left alone could not be told from one that was overwritten.
    old->OriginObjectStoreSecurityMode = OSCMN_SECURITYMODE_LEGACY;
    old->TransportProtocol = OSCMN_JOB_TRANSPORT_VAZE;
    cur = buf.data() + kBody;
    ASSERT_EQ(osCltTrnPrv_UnframeOSObjectCopyJobRecord(&ctx_, 8, buf.data(), &cur, 9742,
                                                       static_cast<std::uint32_t>(buf.size()), old.get()),
              0);
    EXPECT_EQ(old->OriginObjectStoreSecurityMode, OSCMN_SECURITYMODE_LEGACY);
    EXPECT_EQ(old->TransportProtocol, OSCMN_JOB_TRANSPORT_TCPIP);
}

TEST_F(JobRecords, PasswordsNeverShown) {
    const std::string secret = "s3cret-hash-value";
    // A password whose size does not match its text, framed and read, in each credentials
    // record the job records carry.
    auto dj = filled<OSCMN_sObjectDataJobType>(kDataJob);
    auto& c = dj->JobReceivedFromCredentials;
    // The rest of the field is cleared first, so the text is exactly 17 characters long while its
    // stated size is 3. The framer must notice the difference and fail without putting the text in
    // the log.
    std::memset(c.PasswordString, 0, sizeof c.PasswordString);
    std::memcpy(c.PasswordString, secret.data(), secret.size());
    c.PasswordStringSize = 3;
    Bytes b;
    EXPECT_EQ(frame_into(&ctx_, osCltTrnPrv_FrameOSObjectDataJobRecord, *dj, 5, 8084, b), -9700);
    const auto cj = filled<OSCMN_sObjectCopyJobType>(kCopyJob);
    for (const void* member : {static_cast<const void*>(&cj->DestinationCredentials.PasswordStringSize),
                               static_cast<const void*>(&cj->JobQueuedFromCredentials.PasswordStringSize)}) {
        Bytes wire = emit(kCopyJob, *cj, 11);
        // On the wire the password is a 4-byte size followed by its text, so the text starts at
        // off + 4. The size is set to 19 for 17 characters.
        const std::size_t off = wire_offset(kCopyJob, *cj, 11, member);
        put_be(wire, off, secret.size() + 2, 4);
        std::memcpy(wire.data() + off + 4, secret.data(), secret.size());
        Bytes buf = framed(wire);
        auto back = blank<OSCMN_sObjectCopyJobType>(0);
        std::uint8_t* cur = buf.data() + kBody;
        EXPECT_EQ(osCltTrnPrv_UnframeOSObjectCopyJobRecord(&ctx_, 11, buf.data(), &cur, 11065,
                                                           static_cast<std::uint32_t>(buf.size()), back.get()),
                  -9700);
    }
    // The masked line has to be there first. It proves that the failures were logged at all, so
    // the missing password below means that it was hidden and not that nothing was written.
    EXPECT_TRUE(logged("String validation failure [******]"));
    EXPECT_FALSE(logged("s3cret"));
    // A credentials filter never carries the password.
    auto f = blank<OSCMN_sCredentialsFilterType>(0);
    f->CredentialsFilter.PasswordStringSize = static_cast<std::uint32_t>(secret.size());
    std::memcpy(f->CredentialsFilter.PasswordString, secret.data(), secret.size());
    // The size and text of the password are consistent here and framing succeeds. The record must
    // still come out without it, so the whole record is searched, not only the password field.
    ASSERT_EQ(frame_into(&ctx_, osCltTrnPrv_FrameOSClientCredentialsFilterRecord, *f, 11, 781, b), 0);
    EXPECT_EQ(std::string(b.begin(), b.end()).find("s3cret"), std::string::npos);
}

}  // namespace

namespace {

using namespace wire_test;

// The appliance's side sends values the library refuses; the library's reader refuses them.
TEST_F(JobRecords, RawModeSendsRefusedValues) {
    auto job = filled<OSCMN_sObjectCopyJobType>(kCopyJob);
    job->JobStatus = static_cast<OSCMN_eJobStatusType>(9);
    // Taken from the layout description, this is where the status byte must appear in the framed
    // record.
    const std::size_t at = wire_offset(kCopyJob, *job, 11, &job->JobStatus);
    Bytes buf(kBody + 11065, 0);
    std::uint8_t* cur = buf.data() + kBody;
    // Without a mode argument the shared codec applies the same check as the library's framer and
    // refuses status 9. The cursor stays at the start and the next call can use it as it is.
    EXPECT_EQ(osclt_codec::frame_record(osclt_layouts::kObjectCopyJob, &ctx_, 11,
                                        static_cast<std::uint32_t>(buf.size()), buf.data(), &cur, 11065, job.get()),
              -9728);
    // Raw mode writes the record without refusing its values, so a simulated server can send what
    // a client must be able to reject.
    ASSERT_EQ(osclt_codec::frame_record(osclt_layouts::kObjectCopyJob, &ctx_, 11,
                                        static_cast<std::uint32_t>(buf.size()), buf.data(), &cur, 11065, job.get(),
                                        osclt_codec::Mode::Raw),
              0);
    EXPECT_EQ(buf[kBody + at], 9);
    auto back = blank<OSCMN_sObjectCopyJobType>(0);
    cur = buf.data() + kBody;
    // Raw mode belongs to the one framing call. The reader keeps its checks and returns the same
    // code that framing gave without Raw.
    EXPECT_EQ(osCltTrnPrv_UnframeOSObjectCopyJobRecord(&ctx_, 11, buf.data(), &cur, 11065,
                                                       static_cast<std::uint32_t>(buf.size()), back.get()),
              -9728);

    auto filter = blank<OSCMN_sObjectDataJobListFilterType>(0);
    // The ids 5, 0, 7 leave a gap, which the framer refuses in its normal mode.
    filter->DataJobIdFilterArray[0] = 5;
    filter->DataJobIdFilterArray[2] = 7;
    Bytes f(kBody + 8121, 0);
    cur = f.data() + kBody;
    ASSERT_EQ(osclt_codec::frame_record(osclt_layouts::kObjectDataJobListFilter, &ctx_, 6,
                                        static_cast<std::uint32_t>(f.size()), f.data(), &cur, 8121, filter.get(),
                                        osclt_codec::Mode::Raw),
              0);
    auto read = blank<OSCMN_sObjectDataJobListFilterType>(0);
    cur = f.data() + kBody;
    // The reader applies the gap rule itself, since it cannot rely on the sender having done so.
    // It names index 2, the first id set after the zero.
    EXPECT_EQ(osCltTrnPrv_UnframeOSObjectDataJobListFilterRecord(&ctx_, 6, f.data(), &cur, 8121,
                                                                 static_cast<std::uint32_t>(f.size()), read.get()),
              -9726);
    EXPECT_TRUE(logged("CHECK_OS_JOB_ID_FILTER_ARRAY, filterIdIndex=2, value=7"));
}

}  // namespace
