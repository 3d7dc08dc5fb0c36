// Object and data-job listings on the command port: a page of objects (with their meta
// data in one block), a page of data jobs, and the two counts.
#include <vector>

#include "ops_common.hpp"
#include "vederivi/osclt_protocol_records.h"

using namespace osclt_transport;

namespace {

// Requests at their largest (version 11) and the replies without entries.
constexpr std::uint32_t kListObjectsFrameSize = 3801;
// Four bytes more than kListJobsReplyFixed, 87 against 83: the length field in front of the meta
// block, which only the object listing has.
constexpr std::uint32_t kListObjectsReplyFixed = 87;
// The record at its largest plus four bytes for the size checked ahead of it. One figure serves
// whatever version the session has, because the buffer is sized before run_exchange and without
// looking at the version.
constexpr std::uint32_t kObjectEntryMax = 4 + OSCLTTRN_OBJECT_RECORD_SIZE_V7;
// The list requests exceed the matching count requests by their paging fields. For jobs that is
// 10034 - 9987 = 47 bytes: two single bytes, four of array size and 41 left for the list handle.
// For objects it is 3801 - 3750 = 51: two flags, two four-byte sizes and again 41. A field added
// to write_request has to be added to these figures too.
constexpr std::uint32_t kListJobsFrameSize = 10034;
constexpr std::uint32_t kListJobsReplyFixed = 83;
constexpr std::uint32_t kJobEntryMax = 4 + OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V11;
constexpr std::uint32_t kObjectsCountFrameSize = 3750;
constexpr std::uint32_t kJobsCountFrameSize = 9987;
// Eight of these bytes are the count that CountBody reads.
constexpr std::uint32_t kCountReplySize = 44;

// The tests have to run from the highest version down, since v >= 5 also holds at 11. Version 10
// gets the V5 size, version 4 the base size.
std::uint32_t object_list_filter_size(std::uint8_t v) {
    return v >= 11  ? OSCLTTRN_OBJECT_LIST_FILTER_RECORD_SIZE_V11
           : v >= 5 ? OSCLTTRN_OBJECT_LIST_FILTER_RECORD_SIZE_V5
                    : OSCLTTRN_OBJECT_LIST_FILTER_RECORD_SIZE;
}
// The middle step is at 6 here and not at 5. A session at version 5 therefore sends the base form
// of the job filter but the V5 form of the object filter.
std::uint32_t job_list_filter_size(std::uint8_t v) {
    return v >= 11  ? OSCLTTRN_OBJECT_DATA_JOB_LIST_FILTER_RECORD_SIZE_V11
           : v >= 6 ? OSCLTTRN_OBJECT_DATA_JOB_LIST_FILTER_RECORD_SIZE_V6
                    : OSCLTTRN_OBJECT_DATA_JOB_LIST_FILTER_RECORD_SIZE;
}
const char* yes_no(bool b) { return b ? "yes" : "no"; }

// Store key, then the filter record of the session's version.
template <class Filter>
std::int32_t put_key_and_filter(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint8_t version,
                                const OSCMN_sKeyType* key, std::uint32_t filterSize,
                                std::int32_t (*framer)(const OSCLTTBL_sLogContextType*, OSCLTTRN_ProtocolVersionType,
                                                       std::uint32_t, std::uint8_t*, std::uint8_t**, std::uint32_t,
                                                       const Filter*),
                                const Filter* filter) {
    // The Filter parameter ties the framer to the filter, so pairing one kind with the framer of
    // the other does not compile. filterSize is a bare number without that protection and has to
    // come from the size function of the same kind.
    std::int32_t rc = put_string(ctx, cur, key->StringSize, key->String);
    if (rc == 0) rc = put_record(ctx, cur, version, filterSize, framer, filter);
    return rc;
}

// Refused at version 4, where the appliance lists in one order only.
std::int32_t check_order(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version, bool increasingOrder) {
    // Only the combination of a version below 5 and increasing order fails; false passes at each
    // version. The check is made while framing, because write_request is given the version and
    // arguments_present is not.
    if (version < 5 && increasingOrder) {
        TRN_LOG_ERROR(ctx, kSrc, "Increasing order is not supported at protocol version %u",
                      static_cast<unsigned>(version));
        return OSCLT_ERR_INVALID_LIST_INCREASING_ORDER;
    }
    return 0;
}

// The label is passed as an argument to "%s" and not as the format itself, so a percent sign in it
// would be printed as it is.
void log_store_key(const OSCLTTBL_sLogContextType* ctx, const char* label, const OSCMN_sKeyType* key) {
    TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "%s", label);
    LOG_KEY_TYPE_DEBUG(ctx, key);
}

// Fetches one page of objects, with their meta data copied as one block into the caller's buffer.
// State crosses the hooks: write_request saves the buffer's capacity and sends the handle,
// reset_outputs clears both in the caller's memory, and read_reply fills them again. The hooks
// must run in that order. The array, buffer and handle belong to the caller, and the pMetaData
// pointers lead into that buffer, so they are valid only as long as it is.
class ListObjectsBody : public OpBody {
  public:
    ListObjectsBody(const OSCMN_sKeyType* key, const OSCMN_sObjectListFilterType* filter, bool includeMeta,
                    bool increasingOrder, std::uint32_t arraySize, OSCMN_sObjectType* array, OSCMN_sBufferType* meta,
                    OSCMN_sListHandleType* handle, bool* partial, std::uint32_t* count)
        : key_(key), filter_(filter), includeMeta_(includeMeta), increasing_(increasingOrder), arraySize_(arraySize),
          array_(array), meta_(meta), handle_(handle), partial_(partial), count_(count) {}
    // The order of the tests matters: meta_ is checked before its BufferSize is read. A null
    // location is accepted with a size of 0, because read_reply then takes an empty block only and
    // copies nothing. meta_ itself is needed even without meta data, since its BufferSize is
    // written in either case.
    bool arguments_present() const override {
        return key_ != nullptr && filter_ != nullptr && array_ != nullptr && meta_ != nullptr &&
               (meta_->BufferSize == 0 || meta_->pBufferLocation != nullptr) && handle_ != nullptr &&
               partial_ != nullptr && count_ != nullptr;
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        log_store_key(ctx, "pObjectStoreKey:", key_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pObjectListFilter:");
        LOG_OBJECT_LIST_FILTER_TYPE_DEBUG(ctx, filter_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "Include meta : %s.", yes_no(includeMeta_));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "Increasing order : %s.", yes_no(increasing_));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "Object array size : %u.", arraySize_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "Meta buffer size : %u.", meta_->BufferSize);
        LOG_LIST_HANDLE_TYPE_DEBUG(ctx, handle_);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        // BufferSize is the capacity on the way in and the delivered size on the way out, so it is
        // saved before reset_outputs sets it to 0. Taken later, it would be 0 and read_reply would
        // refuse a block that is not empty.
        capacity_ = meta_->BufferSize;
        std::int32_t rc = put_key_and_filter(ctx, cur, version, key_, object_list_filter_size(version),
                                             osCltTrnPrv_FrameOSObjectListFilter, filter_);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, includeMeta_ ? 1 : 0, 1);
        // The order byte below goes out at version 4 as well, unlike in the data-job request.
        // After this check it can only be 0 there.
        if (rc == 0) rc = check_order(ctx, version, increasing_);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, increasing_ ? 1 : 0, 1);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, arraySize_, 4);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, capacity_, 4);
        if (rc == 0)
            rc = put_record(ctx, cur, version, list_handle_size(version), osCltTrnPrv_FrameOSListHandleRecord,
                            handle_);
        return rc;
    }
    void reset_outputs() override {
        reset_list_outputs(array_, arraySize_, handle_, partial_, count_);
        // From here on the field holds a delivered size, and a failure before the block is read
        // leaves it at 0. A caller fetching another page has to set its capacity again first.
        meta_->BufferSize = 0;
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        // The loops below index array_ up to the count read here and have no limit of their own.
        // The count has to lie within arraySize_, which is passed along for that reason.
        std::int32_t rc = read_list_head(ctx, cur, version, handle_, partial_, arraySize_, count_);
        if (rc != 0) return rc;
        const std::uint32_t r = object_size(version);
        // The offsets are kept aside because the meta block comes after the last record: no
        // pointer can be set until the block has been copied and checked.
        offsets_.assign(*count_, 0);
        std::uint64_t total = 0;
        for (std::uint32_t i = 0; i < *count_; ++i) {
            rc = expect_size(ctx, cur, r, EOSCLT_MOD_TRANSPORT_OS_OBJECT_RECORD_SIZE_FAILURE,
                             "CHECK_OS_OBJECT_RECORD_SIZE, OSCLTTRN_OBJECT_RECORD_SIZE=%u, number=%u");
            if (rc == 0)
                rc = osCltTrnPrv_UnframeOSObjectRecord(ctx, version, cur.base, &cur.pos, r, cur.limit, &array_[i],
                                                       &offsets_[i]);
            if (rc != 0) return rc;
            // Stays null until the block has passed its checks, so an error on the way, or a
            // listing without meta data, does not leave the caller with a pointer from an earlier
            // use of the array.
            array_[i].ObjectMeta.pMetaData = nullptr;
            // The sum is kept in 64 bits so that it cannot wrap. Two sizes of 2147483648 make
            // 4294967296, which 32 bits would turn into 0, and an empty block would then seem to
            // match.
            total += array_[i].ObjectMeta.MetaSize;
        }
        std::uint64_t blockSize = 0;
        if ((rc = osclt_codec::get_uint(ctx, cur, 4, &blockSize)) != 0) return rc;
        // The block is copied into the caller's memory: never more than it holds, and never
        // past the frame.
        if (blockSize > capacity_) {
            TRN_LOG_ERROR(ctx, kSrc, "Meta block of %u bytes over the meta buffer size %u",
                          static_cast<unsigned>(blockSize), capacity_);
            return EOSCLT_MOD_TRANSPORT_INVALID_FRAME;
        }
        // The size is at most capacity_ here, which has 32 bits itself, so the cast loses nothing.
        const auto b = static_cast<std::uint32_t>(blockSize);
        if (!cur.room(b)) return EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR;
        meta_->BufferSize = b;
        // An empty block can come with a null location, and memcpy must not be given a null
        // pointer even for zero bytes.
        if (b > 0) std::memcpy(meta_->pBufferLocation, cur.pos, b);
        cur.pos += b;
        // The block against the sizes the records announce, then each pointer inside it.
        if (version >= 5) {
            // From version 5 the match is exact. Objects with sizes 10, 0 and 20 give a total of
            // 30, so the block must have 30 bytes if meta data was asked for and 0 if not.
            if (b != (includeMeta_ ? total : 0)) {
                TRN_LOG_ERROR(ctx, kSrc, "Meta buffer size %u, individual meta sizes total %lu", b,
                              static_cast<unsigned long>(total));
                return OSCLT_ERR_INTERNAL_ERROR;
            }
        } else if (includeMeta_) {
            // Version 4 may deliver more than the sizes add up to. With a total of 30, a block of
            // 64 bytes is accepted and one of 29 is refused.
            if (b < total) {
                TRN_LOG_ERROR(ctx, kSrc, "Meta buffer size %u, individual meta sizes total %lu", b,
                              static_cast<unsigned long>(total));
                return OSCLT_ERR_INTERNAL_ERROR;
            }
            // Reports the 30 bytes of that example and not the 64 copied. total is no larger than
            // b at this point, so it fits into 32 bits.
            meta_->BufferSize = static_cast<std::uint32_t>(total);
        } else {
            // At version 4 a block that was not asked for is no error. It has been copied, but the
            // caller is told of 0 bytes and the pointers stay null.
            meta_->BufferSize = 0;
        }
        if (includeMeta_) {
            for (std::uint32_t i = 0; i < *count_; ++i) {
                OSCMN_sObjectMetaType& m = array_[i].ObjectMeta;
                // An object without meta data keeps its null pointer, and its offset is not looked
                // at.
                if (m.MetaSize == 0) continue;
                // Each pointer lands inside the block delivered.
                if (std::uint64_t{offsets_[i]} + m.MetaSize > b) {
                    TRN_LOG_ERROR(ctx, kSrc, "Meta data of object %u at %u, %u bytes, outside the block of %u", i,
                                  offsets_[i], m.MetaSize, b);
                    return EOSCLT_MOD_TRANSPORT_INVALID_FRAME;
                }
                // The limit tested above is b, the bytes really copied, and not BufferSize, which
                // version 4 may have lowered. In a block of 30, offset 10 with size 20 just fits
                // and offset 11 does not. The sum is made in 64 bits because offset 4294967290
                // with size 10 would wrap to 4 in 32 bits and pass.
                m.pMetaData = static_cast<std::uint8_t*>(meta_->pBufferLocation) + offsets_[i];
            }
        }
        return 0;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "NumObjectsReturned: %u", *count_);
        // A single object is worth a line at debug level; a longer page is logged only at extended
        // debug. The level is tested before the loop, so that a long array is not walked for
        // nothing. A count of 0 takes the second branch and prints no object.
        if (*count_ == 1) {
            LOG_OBJECT_TYPE_DEBUG(ctx, array_);
        } else if (OSCLT_CHECK_WILL_LOG(ctx, OSCLT_LOG_LEVEL_EXTENDED_DEBUG)) {
            for (std::uint32_t i = 0; i < *count_; ++i) LOG_OBJECT_TYPE_EXTENDED_DEBUG(ctx, &array_[i]);
        }
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "Meta buffer size : %u.", meta_->BufferSize);
        log_list_tail(ctx, *partial_, handle_);
    }

  private:
    const OSCMN_sKeyType* key_;
    const OSCMN_sObjectListFilterType* filter_;
    bool includeMeta_;
    bool increasing_;
    std::uint32_t arraySize_;
    OSCMN_sObjectType* array_;
    OSCMN_sBufferType* meta_;
    OSCMN_sListHandleType* handle_;
    bool* partial_;
    std::uint32_t* count_;
    // Set by write_request and read by read_reply. It is the only record of the caller's capacity
    // once reset_outputs has run.
    std::uint32_t capacity_ = 0;
    // Indexed like array_. The values count from the start of the meta block, not from the start
    // of the frame.
    std::vector<std::uint32_t> offsets_;
};

// Fetches one page of data jobs by the same scheme as ListObjectsBody, without the meta block. The
// handle is sent, cleared and then read back from the reply, so write_request has to run before
// reset_outputs here too. The entries are complete in themselves and hold no pointers set up by
// this class.
class ListDataJobsBody : public OpBody {
  public:
    ListDataJobsBody(const OSCMN_sKeyType* key, const OSCMN_sObjectDataJobListFilterType* filter,
                     bool increasingOrder, std::uint32_t arraySize, OSCMN_sObjectDataJobType* array,
                     OSCMN_sListHandleType* handle, bool* partial, std::uint32_t* count)
        : key_(key), filter_(filter), increasing_(increasingOrder), arraySize_(arraySize), array_(array),
          handle_(handle), partial_(partial), count_(count) {}
    bool arguments_present() const override {
        return key_ != nullptr && filter_ != nullptr && array_ != nullptr && handle_ != nullptr &&
               partial_ != nullptr && count_ != nullptr;
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        log_store_key(ctx, "pObjectStoreKey:", key_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pObjectDataJobListFilter:");
        LOG_OBJECT_DATA_JOB_LIST_FILTER_TYPE_DEBUG(ctx, filter_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "Increasing order : %s.", yes_no(increasing_));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "Object data job array size : %u.", arraySize_);
        LOG_LIST_HANDLE_TYPE_DEBUG(ctx, handle_);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_key_and_filter(ctx, cur, version, key_, job_list_filter_size(version),
                                             osCltTrnPrv_FrameOSObjectDataJobListFilterRecord, filter_);
        // Below version 5 no order byte is sent at all. Without this check a request for
        // increasing order would go out looking just like one that did not ask for it.
        if (rc == 0) rc = check_order(ctx, version, increasing_);
        if (rc == 0 && version >= 5) rc = osclt_codec::put_uint(ctx, cur, increasing_ ? 1 : 0, 1);
        // A constant zero byte that no argument controls. It has to stay, because the fields
        // behind it would otherwise move up by one.
        if (rc == 0 && version >= 5) rc = osclt_codec::put_uint(ctx, cur, 0, 1);
        // Array size and handle go out together here. ListObjectsBody writes them one by one
        // because the meta capacity stands between them.
        if (rc == 0) rc = put_list_tail(ctx, cur, version, arraySize_, handle_);
        return rc;
    }
    void reset_outputs() override {
        reset_list_outputs(array_, arraySize_, handle_, partial_, count_);
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        std::int32_t rc = read_list_head(ctx, cur, version, handle_, partial_, arraySize_, count_);
        const std::uint32_t d = data_job_size(version);
        // rc is part of the loop condition, so a failed list head means that the count is not
        // used. If the third of five records fails, the first two entries are already filled and
        // the error is returned.
        for (std::uint32_t i = 0; rc == 0 && i < *count_; ++i) {
            rc = get_record(ctx, cur, version, d, EOSCLT_MOD_TRANSPORT_OS_OBJECT_DATA_JOB_RECORD_SIZE_FAILURE,
                            "CHECK_OS_OBJECT_DATA_JOB_RECORD_SIZE, OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE=%u, number=%u",
                            osCltTrnPrv_UnframeOSObjectDataJobRecord, &array_[i]);
        }
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "NumObjectDataJobsReturned: %u", *count_);
        // Jobs are logged at debug level whatever their number, while a page of several objects
        // needs extended debug.
        for (std::uint32_t i = 0; i < *count_; ++i) OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectDataJobType, &array_[i]);
        log_list_tail(ctx, *partial_, handle_);
    }

  private:
    const OSCMN_sKeyType* key_;
    const OSCMN_sObjectDataJobListFilterType* filter_;
    bool increasing_;
    std::uint32_t arraySize_;
    OSCMN_sObjectDataJobType* array_;
    OSCMN_sListHandleType* handle_;
    bool* partial_;
    std::uint32_t* count_;
};

// A count of the store's objects or data jobs that match a filter.
template <class Filter>
class CountBody : public OpBody {
  public:
    using Framer = std::int32_t (*)(const OSCLTTBL_sLogContextType*, OSCLTTRN_ProtocolVersionType, std::uint32_t,
                                    std::uint8_t*, std::uint8_t**, std::uint32_t, const Filter*);
    using Dumper = void (*)(const OSCLTTBL_sLogContextType*, const Filter*);
    // What differs between the two counts comes in as function pointers and labels, while the
    // template parameter keeps filter, framer and dump to one type. The label pointers are stored
    // as they are, so the text has to outlive the body; string literals do.
    CountBody(const OSCMN_sKeyType* key, const Filter* filter, std::uint64_t* out, Framer framer,
              std::uint32_t (*filterSize)(std::uint8_t), const char* keyLabel, const char* filterLabel,
              const char* outLabel, Dumper dump)
        : key_(key), filter_(filter), out_(out), framer_(framer), filterSize_(filterSize), keyLabel_(keyLabel),
          filterLabel_(filterLabel), outLabel_(outLabel), dump_(dump) {}
    bool arguments_present() const override { return key_ != nullptr && filter_ != nullptr && out_ != nullptr; }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        log_store_key(ctx, keyLabel_, key_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "%s", filterLabel_);
        dump_(ctx, filter_);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        // The size function is called here and not by the constructor, because the version first
        // becomes known in this call. Key and filter are framed by the same helper as in the
        // listings, with no order, page size or handle behind them.
        return put_key_and_filter(ctx, cur, version, key_, filterSize_(version), framer_, filter_);
    }
    void reset_outputs() override { *out_ = 0; }
    // The version has no name because the reply is read alike at each version, as one eight-byte
    // number.
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        return osclt_codec::get_uint(ctx, cur, 8, out_);
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "%s: %lu", outLabel_, static_cast<unsigned long>(*out_));
    }

  private:
    const OSCMN_sKeyType* key_;
    const Filter* filter_;
    std::uint64_t* out_;
    Framer framer_;
    std::uint32_t (*filterSize_)(std::uint8_t);
    const char* keyLabel_;
    const char* filterLabel_;
    const char* outLabel_;
    Dumper dump_;
};

// A wrapper with the signature of Dumper, so that the logging call can be passed to CountBody as a
// function pointer. dump_job_filter does the same for the other filter.
void dump_object_filter(const OSCLTTBL_sLogContextType* ctx, const OSCMN_sObjectListFilterType* f) {
    LOG_OBJECT_LIST_FILTER_TYPE_DEBUG(ctx, f);
}
void dump_job_filter(const OSCLTTBL_sLogContextType* ctx, const OSCMN_sObjectDataJobListFilterType* f) {
    LOG_OBJECT_DATA_JOB_LIST_FILTER_TYPE_DEBUG(ctx, f);
}

}  // namespace

// Works out a buffer size from the largest request and from the largest reply that the caller's
// array and meta buffer allow, then hands the exchange to ListObjectsBody. Larger arrays therefore
// cost a larger buffer even if few objects match the filter.
std::int32_t osCltTrnCmd_ListObjects(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                     const OSCMN_sKeyType* pObjectStoreKey,
                                     const OSCMN_sObjectListFilterType* pObjectListFilter, bool includeMeta,
                                     bool increasingOrder, std::uint32_t objectArraySize, OSCMN_sObjectType* pObjectArray,
                                     OSCMN_sBufferType* pObjectMetaBuffer, OSCMN_sListHandleType* pListHandle,
                                     bool* pPartialData, std::uint32_t* pNumObjectsReturned) {
    // This has to come first, because the log context is reached through pContext while the buffer
    // is being sized, before run_exchange is called.
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // A null meta buffer is counted as 0 bytes so that the sizing can go on. arguments_present
    // then returns false for it.
    const std::uint64_t capacity = pObjectMetaBuffer != nullptr ? pObjectMetaBuffer->BufferSize : 0;
    // Widening one factor puts the whole sum into 64 bits. If an entry took 1000 bytes, 5000000
    // objects would need 5000000000, more than the 4294967295 that 32 bits can hold, and a wrapped
    // product would ask for far too small a buffer.
    const std::uint32_t buffer =
        larger_plus_extension(&pContext->LogContext, kListObjectsFrameSize,
                              kListObjectsReplyFixed + std::uint64_t{kObjectEntryMax} * objectArraySize + capacity);
    // A size of 0 ends the call before the body exists, so the caller's outputs have not been
    // cleared at this point.
    if (buffer == 0) return OSCLT_ERR_INTERNAL_ERROR;
    const OpRow row{"osCltTrnCmd_ListObjects", 40, 0, buffer, -1};
    ListObjectsBody body(pObjectStoreKey, pObjectListFilter, includeMeta, increasingOrder, objectArraySize,
                         pObjectArray, pObjectMetaBuffer, pListHandle, pPartialData, pNumObjectsReturned);
    return run_exchange(pContext, row, ExchangeRules{}, pCredentials, body);
}

// Follows the same steps as the object listing, but no meta buffer enters the size. The outputs
// are meaningful only after a return of 0, since the page may have been decoded in part.
std::int32_t osCltTrnCmd_ListObjectDataJobs(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                            const OSCMN_sKeyType* pObjectStoreKey,
                                            const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter,
                                            bool increasingOrder, std::uint32_t objectDataJobArraySize,
                                            OSCMN_sObjectDataJobType* pObjectDataJobArray,
                                            OSCMN_sListHandleType* pListHandle, bool* pPartialData,
                                            std::uint32_t* pNumObjectDataJobsReturned) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // With an array size of 0 the reply comes to 83 bytes, far below the request's 10034, so the
    // request sets the size. The product is made in 64 bits for the same reason as in the object
    // listing.
    const std::uint32_t buffer =
        larger_plus_extension(&pContext->LogContext, kListJobsFrameSize,
                              kListJobsReplyFixed + std::uint64_t{kJobEntryMax} * objectDataJobArraySize);
    if (buffer == 0) return OSCLT_ERR_INTERNAL_ERROR;
    const OpRow row{"osCltTrnCmd_ListObjectDataJobs", 44, 0, buffer, -1};
    ListDataJobsBody body(pObjectStoreKey, pObjectDataJobListFilter, increasingOrder, objectDataJobArraySize,
                          pObjectDataJobArray, pListHandle, pPartialData, pNumObjectDataJobsReturned);
    return run_exchange(pContext, row, ExchangeRules{}, pCredentials, body);
}

// The sizes do not depend on the arguments: a request of up to 3750 bytes stands against a reply
// of 44. There is no array to fill and no handle, so one call gives the whole answer.
std::int32_t osCltTrnCmd_ListObjectsCount(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                          const OSCMN_sKeyType* pObjectStoreKey,
                                          const OSCMN_sObjectListFilterType* pObjectListFilter,
                                          std::uint64_t* pNumObjects) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OpRow row{"osCltTrnCmd_ListObjectsCount", 50, 5,
                    larger_plus_extension(&pContext->LogContext, kObjectsCountFrameSize, kCountReplySize), -1};
    // The compiler checks the framer and the dump function against the filter type. The size
    // function takes only a version, so choosing the one for objects is up to this line.
    CountBody<OSCMN_sObjectListFilterType> body(pObjectStoreKey, pObjectListFilter, pNumObjects,
                                                osCltTrnPrv_FrameOSObjectListFilter, object_list_filter_size,
                                                "pObjectStoreKey:", "pObjectListFilter:", "NumObjects",
                                                dump_object_filter);
    return run_exchange(pContext, row, ExchangeRules{}, pCredentials, body);
}

// The data-job twin of the object count, differing in the filter type, the request size and the
// functions and labels given to CountBody.
std::int32_t osCltTrnCmd_ListObjectDataJobsCount(CmdTransport* pContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                 const OSCMN_sKeyType* pObjectStoreKey,
                                                 const OSCMN_sObjectDataJobListFilterType* pObjectDataJobListFilter,
                                                 std::uint64_t* pNumObjectDataJobs) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    const OpRow row{"osCltTrnCmd_ListObjectDataJobsCount", 51, 5,
                    larger_plus_extension(&pContext->LogContext, kJobsCountFrameSize, kCountReplySize), -1};
    // The labels are log text only. The store key is sent in the same way as in the object count,
    // whatever its label says.
    CountBody<OSCMN_sObjectDataJobListFilterType> body(
        pObjectStoreKey, pObjectDataJobListFilter, pNumObjectDataJobs,
        osCltTrnPrv_FrameOSObjectDataJobListFilterRecord, job_list_filter_size, "pOriginObjectStoreKey:",
        "pObjectDataJobListFilter:", "NumObjectDataJobs", dump_job_filter);
    return run_exchange(pContext, row, ExchangeRules{}, pCredentials, body);
}
