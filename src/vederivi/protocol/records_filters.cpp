// List handle, the leaf filters and the list filters with their 250-entry id and UUID
// arrays.
#include <cstring>

#include "layout_fields.hpp"
#include "vederivi/osclt_protocol_records_ext.h"

namespace osclt_layouts {
namespace {

using namespace osclt_codec;
using namespace osclt_codec::rows;

// Fixes both the types and the wire: it is the array bound in IdArray's member-pointer parameter,
// the limit of the loops and the factor in wire_size. An id array of another length does not match
// the template and fails to compile.
constexpr std::uint32_t kMaxIds = OSCMN_MAX_JOB_IDS_PER_FILTER;

// The row has no offset and no widths, because the hooks get the whole record and report their own
// wire size.
constexpr Field custom_row(const char* name, const CustomField& hooks) {
    Field f{name, Kind::Custom, 0, 0, 0};
    // Only the address is kept, so hooks need static storage, as IdArray's kHooks and kUuidCount
    // have.
    f.custom = &hooks;
    return f;
}

// Sets the mask for the four count bytes and leaves the rest of the mask as it was. It serves both
// sorts of count because each is four bytes wide and comes first in its field.
void mark_count(OSCLTTRN_ProtocolVersionType, std::uint8_t* mask) { std::memset(mask, 1, 4); }

// An id array: the count of leading non-zero ids, then all 250 ids. Every id from the
// count on must be 0, in both directions; a count above 250 is refused on reading. The
// count is not stored: writing gives the count of the ids held.
template <class R, OSCMN_IdType (R::*Ids)[kMaxIds], const char* Framer, const char* Unframer>
struct IdArray {
    // Sends the whole array after the count, so the length does not depend on how many ids are
    // held: {7, 9, 0, ...} gives count 2, then 7, 9 and 248 zeros. With {7, 0, 9, 0, ...} the
    // count stops at 1 and the 9 lies behind it, which the array check refuses outside raw mode.
    static std::int32_t frame(const OSCLTTBL_sLogContextType* ctx, OSCLTTRN_ProtocolVersionType, Cursor& cur,
                              const void* pRecord) {
        const auto& ids = static_cast<const R*>(pRecord)->*Ids;
        // The loop tests the bound before the id, so a full array ends at 250 without reading
        // ids[250].
        std::uint32_t count = 0;
        while (count < kMaxIds && ids[count] != 0) ++count;
        std::int32_t rc = put_uint(ctx, cur, count, 4);
        // Runs after the count has been put, so a refusal here can leave a begun record behind;
        // callers have to go by the result code.
        if (rc == 0 && cur.mode != Mode::Raw) rc = check_job_id_filter_array(ctx, Framer, ids, count);
        // rc is part of the loop condition, so the first failed write ends the loop and its code
        // is the one returned.
        for (std::uint32_t i = 0; rc == 0 && i < kMaxIds; ++i) rc = put_uint(ctx, cur, ids[i], 8);
        return rc;
    }
    // Mirrors frame. The ids go straight into the record before the array check runs, so after a
    // non-zero result the record may hold refused or partly read ids. The count serves the checks
    // and is then dropped; a later frame works it out again from the ids.
    static std::int32_t unframe(const OSCLTTBL_sLogContextType* ctx, OSCLTTRN_ProtocolVersionType, Cursor& cur,
                                void* pRecord) {
        auto& ids = static_cast<R*>(pRecord)->*Ids;
        // Eight bytes wide because get_uint delivers through a 64-bit pointer, although the wire
        // carries four.
        std::uint64_t count = 0;
        std::int32_t rc = get_uint(ctx, cur, 4, &count);
        // The count is judged before the ids are touched: when the check refuses one, such as 251,
        // the loop below does not run and no id is stored.
        if (rc == 0) rc = run_check(ctx, Unframer, cur, Check::NumJobIdsPerFilter, count);
        // Reads all 250 places whatever the count says, which keeps the cursor in step with
        // wire_size for the row that follows.
        for (std::uint32_t i = 0; rc == 0 && i < kMaxIds; ++i) rc = get_uint(ctx, cur, 8, &ids[i]);
        // The bound is tested again so that the narrowing cast and the index passed on stay within
        // the array whatever run_check did with the count. In raw mode the ids are taken as they
        // come.
        if (rc == 0 && cur.mode != Mode::Raw && count <= kMaxIds)
            rc = check_job_id_filter_array(ctx, Unframer, ids, static_cast<std::uint32_t>(count));
        return rc;
    }
    // 4 + 8 * 250 = 2004 bytes at every version. It has to change together with the loops in frame
    // and unframe.
    static std::uint32_t wire_size(OSCLTTRN_ProtocolVersionType) { return 4 + 8 * kMaxIds; }
    // A static constexpr data member is implicitly inline, so each instantiation has one kHooks
    // object whose address a Field can keep.
    static constexpr CustomField kHooks{frame, unframe, wire_size, mark_count};
};

// The count before the UUID array of the data-job list filter: the index of the first
// all-zero UUID, 250 when there is none. The UUIDs after a blank one still travel.
using DataJobFilter = OSCMN_sObjectDataJobListFilterType;
// With UUIDs A, B, blank, C the count is 2. Only the number is written here; the UUIDs themselves
// belong to the repeated row after this one in kDataJobListFilterFields. Unlike in IdArray::frame,
// nothing tests what lies behind the count.
std::int32_t frame_uuid_count(const OSCLTTBL_sLogContextType* ctx, OSCLTTRN_ProtocolVersionType, Cursor& cur,
                              const void* pRecord) {
    const auto& uuids = static_cast<const DataJobFilter*>(pRecord)->TeamedDataJobUUIDFilterArray;
    static constexpr std::uint8_t kBlank[OSCMN_UUID_SIZE] = {};
    std::uint32_t count = 0;
    while (count < kMaxIds && std::memcmp(uuids[count].UUID, kBlank, OSCMN_UUID_SIZE) != 0) ++count;
    return put_uint(ctx, cur, count, 4);
}
// Reads the four bytes to move the cursor on to the UUIDs and drops the value, which has no member
// in the record; hence the unnamed pointer. Without this read the UUID row would start four bytes
// early.
std::int32_t unframe_uuid_count(const OSCLTTBL_sLogContextType* ctx, OSCLTTRN_ProtocolVersionType, Cursor& cur,
                                void*) {
    std::uint64_t count = 0;
    return get_uint(ctx, cur, 4, &count);
}
// Covers the count alone; the UUID bytes are accounted for by their own row.
std::uint32_t uuid_count_size(OSCLTTRN_ProtocolVersionType) { return 4; }
constexpr CustomField kUuidCount{frame_uuid_count, unframe_uuid_count, uuid_count_size, mark_count};

// These are named arrays because a string literal cannot be a template argument, and IdArray takes
// the names as such. The layouts further down use the same arrays, so hooks and layout carry the
// same name. The framer's name lacks the "Object" that the unframer's has; both follow the
// functions defined at the end.
constexpr char kCopyFilterFramer[] = "osCltTrnPrv_FrameOSCopyJobListFilterRecord";
constexpr char kCopyFilterUnframer[] = "osCltTrnPrv_UnframeOSObjectCopyJobListFilterRecord";
constexpr char kDataFilterFramer[] = "osCltTrnPrv_FrameOSObjectDataJobListFilterRecord";
constexpr char kDataFilterUnframer[] = "osCltTrnPrv_UnframeOSObjectDataJobListFilterRecord";

using Handle = OSCMN_sListHandleType;
// Up to version 4 only the eight-byte waypoint id travels. Version 5 puts Magic in front, 16
// bytes. Version 6 adds the flag between them and the UUID at the end, 8 + 1 + 8 bytes plus the
// UUID. The id thus starts at byte 0, 8 or 9, depending on the version.
constinit const Field kListHandleFields[] = {
    versions(OSCLT_U(Handle, Magic, 8), 5),
    versions(OSCLT_BOOL(Handle, OrderByUUID), 6),
    OSCLT_U(Handle, WaypointId, 8),
    versions(OSCLT_UUID(Handle, WaypointUUID), 6),
};

using StatusFilter = OSCMN_sJobStatusFilterType;
// Two bytes. Rows do not depend on each other's values, so the status is checked whether Match is
// set or not.
constinit const Field kJobStatusFilterFields[] = {
    OSCLT_BOOL(StatusFilter, Match),
    OSCLT_U(StatusFilter, JobStatusFilter, 1, Check::JobStatus),
};

// The password of the embedded credentials never travels in a filter.
using CredFilter = OSCMN_sCredentialsFilterType;
// The offsets reach into the embedded CredentialsFilter member instead of nesting
// kClientCredentials, because that layout would bring the password along from version 5. No row
// here fills the password member on reading.
constinit const Field kCredentialsFilterFields[] = {
    OSCLT_BOOL(CredFilter, ExactMatchOnly),
    string_row("VendorString", offsetof(CredFilter, CredentialsFilter.VendorStringSize), OSCMN_MAX_STRING_SIZE),
    versions(string_row("ProductVersionString", offsetof(CredFilter, CredentialsFilter.ProductVersionStringSize),
                        OSCMN_MAX_STRING_SIZE),
             11),
    string_row("IdentifierString", offsetof(CredFilter, CredentialsFilter.IdentifierStringSize),
               OSCMN_MAX_STRING_SIZE),
};

// The string's capacity comes from sizeof of its String buffer, so resizing that buffer in the
// record type changes the wire form, and the size constant has to follow.
constinit const Field kAddressFilterFields[] = {
    OSCLT_BOOL(OSCMN_sAddressFilterType, ExactMatchOnly),
    OSCLT_STR(OSCMN_sAddressFilterType, AddressFilter),
};

constinit const Field kKeyFilterFields[] = {
    OSCLT_BOOL(OSCMN_sKeyFilterType, ExactMatchOnly),
    OSCLT_STR(OSCMN_sKeyFilterType, KeyFilter),
};

constinit const Field kTagListFilterFields[] = {
    OSCLT_BOOL(OSCMN_sTagListFilterType, AllMatchOnly),
    OSCLT_STR(OSCMN_sTagListFilterType, TagListFilter),
};

}  // namespace

// The slots are for versions before 5 and then 5 to 11. The three shapes of the field table give
// two steps, at 5 for Magic and at 6 for the flag and the UUID.
constinit const Layout kListHandle{"osCltTrnPrv_FrameOSListHandleRecord", "osCltTrnPrv_UnframeOSListHandleRecord",
                                   kListHandleFields,
                                   VersionSizes{{OSCLTTRN_LIST_HANDLE_RECORD_SIZE, OSCLTTRN_LIST_HANDLE_RECORD_SIZE_V5,
                                                 OSCLTTRN_LIST_HANDLE_RECORD_SIZE_V6, OSCLTTRN_LIST_HANDLE_RECORD_SIZE_V6,
                                                 OSCLTTRN_LIST_HANDLE_RECORD_SIZE_V6, OSCLTTRN_LIST_HANDLE_RECORD_SIZE_V6,
                                                 OSCLTTRN_LIST_HANDLE_RECORD_SIZE_V6,
                                                 OSCLTTRN_LIST_HANDLE_RECORD_SIZE_V6}}};
constinit const Layout kJobStatusFilter{"osCltTrnPrv_FrameOSJobStatusFilterRecord",
                                        "osCltTrnPrv_UnframeOSJobStatusFilterRecord", kJobStatusFilterFields,
                                        same_size(OSCLTTRN_JOB_STATUS_FILTER_RECORD_SIZE)};
// One step only, at 11 for the product version. There is none at 5 as in kClientCredentials,
// because the password has no row.
constinit const Layout kClientCredentialsFilter{
    "osCltTrnPrv_FrameOSClientCredentialsFilterRecord", "osCltTrnPrv_UnframeOSClientCredentialsFilterRecord",
    kCredentialsFilterFields,
    VersionSizes{{OSCLTTRN_CLIENT_CREDENTIALS_FILTER_RECORD_SIZE, OSCLTTRN_CLIENT_CREDENTIALS_FILTER_RECORD_SIZE,
                  OSCLTTRN_CLIENT_CREDENTIALS_FILTER_RECORD_SIZE, OSCLTTRN_CLIENT_CREDENTIALS_FILTER_RECORD_SIZE,
                  OSCLTTRN_CLIENT_CREDENTIALS_FILTER_RECORD_SIZE, OSCLTTRN_CLIENT_CREDENTIALS_FILTER_RECORD_SIZE,
                  OSCLTTRN_CLIENT_CREDENTIALS_FILTER_RECORD_SIZE, OSCLTTRN_CLIENT_CREDENTIALS_FILTER_RECORD_SIZE_V11}}};
constinit const Layout kAddressFilter{"osCltTrnPrv_FrameOSAddressFilterRecord",
                                      "osCltTrnPrv_UnframeOSAddressFilterRecord", kAddressFilterFields,
                                      same_size(OSCLTTRN_ADDRESS_FILTER_RECORD_SIZE)};
// Embedded behind a size prefix in the object and job filters, but without one in
// kObjectStoreListFilter, so a change of size reaches all of them.
constinit const Layout kKeyFilter{"osCltTrnPrv_FrameOSKeyFilter", "osCltTrnPrv_UnframeOSKeyFilter", kKeyFilterFields,
                                  same_size(OSCLTTRN_STORE_KEY_FILTER_RECORD_SIZE)};
constinit const Layout kTagListFilter{"osCltTrnPrv_FrameOSTagListFilter", "osCltTrnPrv_UnframeOSTagListFilter",
                                      kTagListFilterFields, same_size(OSCLTTRN_TAG_LIST_FILTER_RECORD_SIZE)};

namespace {

// Gives the check the name CHECK_OS_STORE_KEY_FILTER_RECORD_SIZE. As the list filters share this
// constant, a wrong prefix carries the same code wherever a key filter is embedded.
constexpr SizeCheck kKeyFilterSize =
    OSCLT_SIZE_CHECK(STORE_KEY_FILTER_RECORD, EOSCLT_MOD_TRANSPORT_OS_STORE_KEY_FILTER_RECORD_SIZE_FAILURE);
// Serves both tag lists of the object filter, so the code alone does not tell which of the two
// prefixes was wrong.
constexpr SizeCheck kTagListFilterSize =
    OSCLT_SIZE_CHECK(TAG_LIST_FILTER_RECORD, EOSCLT_MOD_TRANSPORT_OS_TAG_LIST_FILTER_RECORD_SIZE_FAILURE);
constexpr SizeCheck kAddressFilterSize =
    OSCLT_SIZE_CHECK(ADDRESS_FILTER_RECORD, EOSCLT_MOD_TRANSPORT_OS_ADDRESS_FILTER_RECORD_SIZE_FAILURE);
constexpr SizeCheck kDatePeriodSize =
    OSCLT_SIZE_CHECK(DATE_PERIOD_RECORD, EOSCLT_MOD_TRANSPORT_OS_DATE_PERIOD_RECORD_SIZE_FAILURE);
// The text names the constant without a version suffix, although the embedded layout has a larger
// size at version 11.
constexpr SizeCheck kCredentialsFilterSize = OSCLT_SIZE_CHECK(
    CLIENT_CREDENTIALS_FILTER_RECORD, EOSCLT_MOD_TRANSPORT_OS_CLIENT_CREDENTIALS_FILTER_RECORD_SIZE_FAILURE);
constexpr SizeCheck kJobStatusFilterSize =
    OSCLT_SIZE_CHECK(JOB_STATUS_FILTER_RECORD, EOSCLT_MOD_TRANSPORT_OS_JOB_STATUS_FILTER_RECORD_SIZE_FAILURE);

// Nested without a size prefix: on the wire this record is just the key filter's bytes.
constinit const Field kObjectStoreListFilterFields[] = {
    OSCLT_NESTED(OSCMN_sObjectStoreListFilterType, KeyFilter, kKeyFilter),
};

using ObjectFilter = OSCMN_sObjectListFilterType;
// From version 5 the negative tag list goes in at third place and moves the date periods back;
// from 11 the credentials are added at the end. Nothing on the wire names a field, so both sides
// rely on this order.
constinit const Field kObjectListFilterFields[] = {
    OSCLT_SIZED(ObjectFilter, KeyFilter, kKeyFilter, kKeyFilterSize),
    OSCLT_SIZED(ObjectFilter, TagListFilter, kTagListFilter, kTagListFilterSize),
    versions(OSCLT_SIZED(ObjectFilter, NegativeTagListFilter, kTagListFilter, kTagListFilterSize), 5),
    OSCLT_SIZED(ObjectFilter, CreatedDatePeriodFilter, kDatePeriod, kDatePeriodSize),
    OSCLT_SIZED(ObjectFilter, ModifiedDatePeriodFilter, kDatePeriod, kDatePeriodSize),
    versions(OSCLT_SIZED(ObjectFilter, CreatedByCredentialsFilter, kClientCredentialsFilter, kCredentialsFilterSize),
             11),
};

// JobTransportProtocolFilter of the two job filters never travels.
using CopyFilter = OSCMN_sObjectCopyJobListFilterType;
using OriginIds = IdArray<CopyFilter, &CopyFilter::OriginObjectCopyJobIdFilterArray, kCopyFilterFramer,
                          kCopyFilterUnframer>;
using DestinationIds = IdArray<CopyFilter, &CopyFilter::DestinationObjectCopyJobIdFilterArray, kCopyFilterFramer,
                               kCopyFilterUnframer>;
// Opens with two id arrays of 2004 bytes each, so the first size-prefixed filter starts at byte
// 4008. The member pointer makes OriginIds and DestinationIds separate types, each with its own
// hooks, although they share the two function names.
constinit const Field kCopyJobListFilterFields[] = {
    custom_row("OriginObjectCopyJobIdFilterArray", OriginIds::kHooks),
    custom_row("DestinationObjectCopyJobIdFilterArray", DestinationIds::kHooks),
    OSCLT_SIZED(CopyFilter, OriginServerAddressFilter, kAddressFilter, kAddressFilterSize),
    OSCLT_SIZED(CopyFilter, OriginObjectStoreKeyFilter, kKeyFilter, kKeyFilterSize),
    OSCLT_SIZED(CopyFilter, OriginObjectKeyFilter, kKeyFilter, kKeyFilterSize),
    OSCLT_SIZED(CopyFilter, DestinationServerAddressFilter, kAddressFilter, kAddressFilterSize),
    OSCLT_SIZED(CopyFilter, DestinationObjectStoreKeyFilter, kKeyFilter, kKeyFilterSize),
    OSCLT_SIZED(CopyFilter, DestinationObjectKeyFilter, kKeyFilter, kKeyFilterSize),
    OSCLT_SIZED(CopyFilter, JobQueuedDatePeriodFilter, kDatePeriod, kDatePeriodSize),
    OSCLT_SIZED(CopyFilter, JobStartedDatePeriodFilter, kDatePeriod, kDatePeriodSize),
    OSCLT_SIZED(CopyFilter, JobStoppedDatePeriodFilter, kDatePeriod, kDatePeriodSize),
    OSCLT_SIZED(CopyFilter, JobQueuedFromCredentialsFilter, kClientCredentialsFilter, kCredentialsFilterSize),
    OSCLT_SIZED(CopyFilter, JobQueuedFromAddressFilter, kAddressFilter, kAddressFilterSize),
    OSCLT_SIZED(CopyFilter, JobStatusFilter, kJobStatusFilter, kJobStatusFilterSize),
    versions(OSCLT_SIZED(CopyFilter, DestinationCredentialsFilter, kClientCredentialsFilter, kCredentialsFilterSize),
             11),
};

using DataIds = IdArray<DataJobFilter, &DataJobFilter::DataJobIdFilterArray, kDataFilterFramer, kDataFilterUnframer>;
// The UUID count and the UUIDs are separate rows with the same gate, 6. They must stay next to
// each other and change gates together, or a reader would take count bytes for part of a UUID. The
// array row has the offset of element 0 and steps through memory by the size of one UUID struct,
// 250 times.
constinit const Field kDataJobListFilterFields[] = {
    custom_row("DataJobIdFilterArray", DataIds::kHooks),
    versions(custom_row("TeamedDataJobUUIDFilterArray count", kUuidCount), 6),
    versions(repeated(OSCLT_UUID(DataJobFilter, TeamedDataJobUUIDFilterArray[0]), kMaxIds,
                      sizeof(OSCMN_sTeamingUUIDType)),
             6),
    OSCLT_SIZED(DataJobFilter, ObjectKeyFilter, kKeyFilter, kKeyFilterSize),
    OSCLT_SIZED(DataJobFilter, JobStartedDatePeriodFilter, kDatePeriod, kDatePeriodSize),
    OSCLT_SIZED(DataJobFilter, JobStoppedDatePeriodFilter, kDatePeriod, kDatePeriodSize),
    OSCLT_SIZED(DataJobFilter, JobReceivedFromCredentialsFilter, kClientCredentialsFilter, kCredentialsFilterSize),
    OSCLT_SIZED(DataJobFilter, JobReceivedFromAddressFilter, kAddressFilter, kAddressFilterSize),
    OSCLT_SIZED(DataJobFilter, JobStatusFilter, kJobStatusFilter, kJobStatusFilterSize),
};

}  // namespace

constinit const Layout kObjectStoreListFilter{"osCltTrnPrv_FrameOSObjectStoreListFilter",
                                              "osCltTrnPrv_UnframeOSObjectStoreListFilter",
                                              kObjectStoreListFilterFields,
                                              same_size(OSCLTTRN_OBJECTSTORE_LIST_FILTER_RECORD_SIZE)};
// The step at 5 is NegativeTagListFilter, the one at 11 is CreatedByCredentialsFilter with its
// prefix.
constinit const Layout kObjectListFilter{
    "osCltTrnPrv_FrameOSObjectListFilter", "osCltTrnPrv_UnframeOSObjectListFilter", kObjectListFilterFields,
    VersionSizes{{OSCLTTRN_OBJECT_LIST_FILTER_RECORD_SIZE, OSCLTTRN_OBJECT_LIST_FILTER_RECORD_SIZE_V5,
                  OSCLTTRN_OBJECT_LIST_FILTER_RECORD_SIZE_V5, OSCLTTRN_OBJECT_LIST_FILTER_RECORD_SIZE_V5,
                  OSCLTTRN_OBJECT_LIST_FILTER_RECORD_SIZE_V5, OSCLTTRN_OBJECT_LIST_FILTER_RECORD_SIZE_V5,
                  OSCLTTRN_OBJECT_LIST_FILTER_RECORD_SIZE_V5, OSCLTTRN_OBJECT_LIST_FILTER_RECORD_SIZE_V11}}};
// The step at 11 has two sources: the gated DestinationCredentialsFilter row, and the product
// version inside JobQueuedFromCredentialsFilter, whose own row has no gate.
constinit const Layout kObjectCopyJobListFilter{
    kCopyFilterFramer, kCopyFilterUnframer, kCopyJobListFilterFields,
    VersionSizes{{OSCLTTRN_OBJECT_COPY_JOB_LIST_FILTER_RECORD_SIZE, OSCLTTRN_OBJECT_COPY_JOB_LIST_FILTER_RECORD_SIZE,
                  OSCLTTRN_OBJECT_COPY_JOB_LIST_FILTER_RECORD_SIZE, OSCLTTRN_OBJECT_COPY_JOB_LIST_FILTER_RECORD_SIZE,
                  OSCLTTRN_OBJECT_COPY_JOB_LIST_FILTER_RECORD_SIZE, OSCLTTRN_OBJECT_COPY_JOB_LIST_FILTER_RECORD_SIZE,
                  OSCLTTRN_OBJECT_COPY_JOB_LIST_FILTER_RECORD_SIZE,
                  OSCLTTRN_OBJECT_COPY_JOB_LIST_FILTER_RECORD_SIZE_V11}}};
// The first two slots share the base size because the UUID rows start at 6, not 5. No row of this
// record is gated at 11; that step comes from the product version inside
// JobReceivedFromCredentialsFilter.
constinit const Layout kObjectDataJobListFilter{
    kDataFilterFramer, kDataFilterUnframer, kDataJobListFilterFields,
    VersionSizes{{OSCLTTRN_OBJECT_DATA_JOB_LIST_FILTER_RECORD_SIZE, OSCLTTRN_OBJECT_DATA_JOB_LIST_FILTER_RECORD_SIZE,
                  OSCLTTRN_OBJECT_DATA_JOB_LIST_FILTER_RECORD_SIZE_V6,
                  OSCLTTRN_OBJECT_DATA_JOB_LIST_FILTER_RECORD_SIZE_V6,
                  OSCLTTRN_OBJECT_DATA_JOB_LIST_FILTER_RECORD_SIZE_V6,
                  OSCLTTRN_OBJECT_DATA_JOB_LIST_FILTER_RECORD_SIZE_V6,
                  OSCLTTRN_OBJECT_DATA_JOB_LIST_FILTER_RECORD_SIZE_V6,
                  OSCLTTRN_OBJECT_DATA_JOB_LIST_FILTER_RECORD_SIZE_V11}}};

}  // namespace osclt_layouts

using namespace osclt_layouts;

// Each function name here also stands as text in its layout. The macros do not compare the two, so
// a renamed codec needs its layout string changed as well.
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSListHandleRecord, OSCMN_sListHandleType, kListHandle)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSListHandleRecord, OSCMN_sListHandleType, kListHandle)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSJobStatusFilterRecord, OSCMN_sJobStatusFilterType, kJobStatusFilter)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSJobStatusFilterRecord, OSCMN_sJobStatusFilterType, kJobStatusFilter)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSClientCredentialsFilterRecord, OSCMN_sCredentialsFilterType,
                    kClientCredentialsFilter)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSClientCredentialsFilterRecord, OSCMN_sCredentialsFilterType,
                      kClientCredentialsFilter)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSAddressFilterRecord, OSCMN_sAddressFilterType, kAddressFilter)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSAddressFilterRecord, OSCMN_sAddressFilterType, kAddressFilter)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSTagListFilter, OSCMN_sTagListFilterType, kTagListFilter)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSTagListFilter, OSCMN_sTagListFilterType, kTagListFilter)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSKeyFilter, OSCMN_sKeyFilterType, kKeyFilter)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSKeyFilter, OSCMN_sKeyFilterType, kKeyFilter)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSObjectStoreListFilter, OSCMN_sObjectStoreListFilterType,
                    kObjectStoreListFilter)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSObjectStoreListFilter, OSCMN_sObjectStoreListFilterType,
                      kObjectStoreListFilter)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSObjectListFilter, OSCMN_sObjectListFilterType, kObjectListFilter)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSObjectListFilter, OSCMN_sObjectListFilterType, kObjectListFilter)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSCopyJobListFilterRecord, OSCMN_sObjectCopyJobListFilterType,
                    kObjectCopyJobListFilter)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSObjectCopyJobListFilterRecord, OSCMN_sObjectCopyJobListFilterType,
                      kObjectCopyJobListFilter)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSObjectDataJobListFilterRecord, OSCMN_sObjectDataJobListFilterType,
                    kObjectDataJobListFilter)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSObjectDataJobListFilterRecord, OSCMN_sObjectDataJobListFilterType,
                      kObjectDataJobListFilter)
