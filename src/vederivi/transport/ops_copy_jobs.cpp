// Copy jobs on the command port: queue a copy of an origin extent to a destination
// object, cancel it on either side, and list or count a store's copy jobs on either side.
#include "ops_common.hpp"

using namespace osclt_transport;

namespace {

// Request-side size given to larger_plus_extension for both lists. It decides the buffer when the
// array is small: for an array size of 0 the origin list's reply needs 87 bytes, so 9170 wins.
constexpr std::uint32_t kCopyListFrameSize = 9170;
// Most bytes one returned job can take: its u32 size and the record. run_list sizes the buffer
// without knowing the protocol version, so this must use the largest record that copy_job_size can
// return.
constexpr std::uint32_t kCopyEntryMax = 4 + OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V11;
// Request-side size for the two count calls, which is larger than the 44 bytes they allow for the
// reply.
constexpr std::uint32_t kCopyCountFrameSize = 9123;

// Size of the filter record for a protocol version; it is both written ahead of the record and
// handed to the framer. Versions up to 10 share one size.
std::uint32_t copy_filter_size(std::uint8_t v) {
    return v >= 11 ? OSCLTTRN_OBJECT_COPY_JOB_LIST_FILTER_RECORD_SIZE_V11 : OSCLTTRN_OBJECT_COPY_JOB_LIST_FILTER_RECORD_SIZE;
}
// Size that each job record in a list reply must announce. Versions between two steps take the
// lower one: 8 uses the V7 size, 10 the V9 size, and 4 or below the base size. A new, larger size
// added here must also go into kCopyEntryMax.
std::uint32_t copy_job_size(std::uint8_t v) {
    return v >= 11  ? OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V11
           : v >= 9 ? OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V9
           : v >= 7 ? OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V7
           : v == 6 ? OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V6
           : v == 5 ? OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE_V5
                    : OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE;
}

void log_key(const OSCLTTBL_sLogContextType* ctx, const char* label, const OSCMN_sKeyType* key) {
    TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "%s", label);
    LOG_KEY_TYPE_DEBUG(ctx, key);
}

// The destination half of a copy, grouped for QueueBody. It holds an offset but no size: the only
// size in the request is the origin extent's. It is filled by position, and the two ports and the
// two keys are neighbours of the same type, so a swapped pair would compile.
struct CopyTarget {
    const OSCMN_sAddressType* address;
    std::uint16_t commandPort;
    std::uint16_t dataPort;
    const OSCMNI_sCredentialsSecureModeType* credentials;
    const OSCMN_sKeyType* storeKey;
    const OSCMN_sKeyType* objectKey;
    std::uint64_t offset;
};

// Body that queues one copy job: origin, destination and job reference go out, and the new job's
// id comes back. It copies the CopyTarget struct, but the pointers inside still refer to the
// caller's data.
class QueueBody : public OpBody {
  public:
    QueueBody(const OSCMN_sKeyType* storeKey, const OSCMN_sKeyType* objectKey, const OSCMN_sExtentType* extent,
              const CopyTarget& to, const OSCMN_sStringType* reference, OSCMN_IdType* id)
        : storeKey_(storeKey), objectKey_(objectKey), extent_(extent), to_(to), reference_(reference), id_(id) {}
    // Every pointer is required whatever the protocol version. At version 4, for example, the
    // destination credentials and the job reference must be given although write_request sends
    // neither.
    bool arguments_present() const override {
        return storeKey_ != nullptr && objectKey_ != nullptr && extent_ != nullptr && to_.address != nullptr &&
               to_.credentials != nullptr && to_.storeKey != nullptr && to_.objectKey != nullptr &&
               reference_ != nullptr && id_ != nullptr;
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        log_key(ctx, "pOriginObjectStoreKey:", storeKey_);
        log_key(ctx, "pOriginObjectKey:", objectKey_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pOriginObjectExtent.Offset: %lu, pOriginObjectExtent.Size: %lu",
                   static_cast<unsigned long>(extent_->Offset), static_cast<unsigned long>(extent_->Size));
        // The precision keeps the print inside the address field, whether or not the text is
        // terminated.
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pDestinationServerAddress: %.*s",
                   static_cast<int>(OSCMN_MAX_STRING_SIZE), to_.address->String);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "destinationServerCommandPort: %u",
                   static_cast<unsigned>(to_.commandPort));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "destinationServerDataPort: %u", static_cast<unsigned>(to_.dataPort));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pDestinationCredentials:");
        LOG_CREDENTIALS_SECURE_MODE_TYPE_DEBUG(ctx, to_.credentials);
        log_key(ctx, "pDestinationObjectStoreKey:", to_.storeKey);
        log_key(ctx, "pDestinationObjectKey:", to_.objectKey);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "destinationObjectOffset: %lu", static_cast<unsigned long>(to_.offset));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pJobReference:");
        LOG_STRING_TYPE_DEBUG(ctx, reference_);
    }
    // Clears the id first, since this body does not override reset_outputs, then puts the origin,
    // the destination and the reference. Two fields depend on the version, and a reader must apply
    // the same limits to find the fields after them.
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        *id_ = 0;
        std::int32_t rc = put_string(ctx, cur, storeKey_->StringSize, storeKey_->String);
        if (rc == 0) rc = put_string(ctx, cur, objectKey_->StringSize, objectKey_->String);
        // The origin extent goes out as a sized record, while the destination's offset further
        // down is a plain u64.
        if (rc == 0)
            rc = put_record(ctx, cur, version, OSCLTTRN_OBJECT_EXTENT_RECORD_SIZE,
                            osCltTrnPrv_FrameOSObjectExtentRecord, extent_);
        if (rc == 0) rc = put_string(ctx, cur, to_.address->StringSize, to_.address->String);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, to_.commandPort, 2);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, to_.dataPort, 2);
        // The destination's credentials have a place in the request only from version 9 on,
        // between the ports and the destination store key. Below that the store key follows the
        // data port directly and the credentials are not sent.
        if (rc == 0 && version >= 9)
            rc = put_record(ctx, cur, version, osclt_transport_credentials_size(version),
                            osCltTrnPrv_FrameOSClientCredentialsSecureModeRecord, to_.credentials);
        if (rc == 0) rc = put_string(ctx, cur, to_.storeKey->StringSize, to_.storeKey->String);
        if (rc == 0) rc = put_string(ctx, cur, to_.objectKey->StringSize, to_.objectKey->String);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, to_.offset, 8);
        // The job reference exists from version 5 on. It comes last, so leaving it out shifts no
        // other field.
        if (rc == 0 && version >= 5) rc = put_string(ctx, cur, reference_->StringSize, reference_->String);
        return rc;
    }
    // The id is the whole reply and is read straight into the caller's variable.
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        return osclt_codec::get_uint(ctx, cur, 8, id_);
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "ObjectCopyJobId: %lu", static_cast<unsigned long>(*id_));
    }

  private:
    const OSCMN_sKeyType* storeKey_;
    const OSCMN_sKeyType* objectKey_;
    const OSCMN_sExtentType* extent_;
    // Held by value because the entry function builds it as a temporary, which is gone once the
    // constructor call ends. A reference here would dangle.
    CopyTarget to_;
    const OSCMN_sStringType* reference_;
    OSCMN_IdType* id_;
};

// Serves both cancel calls, whose requests have the same layout. Which side is meant is told to
// the appliance by the opcode in the entry function's row, not by a field in the request.
class CancelBody : public OpBody {
  public:
    CancelBody(const OSCMN_sKeyType* storeKey, OSCMN_IdType id, bool origin)
        : storeKey_(storeKey), id_(id), origin_(origin) {}
    bool arguments_present() const override { return storeKey_ != nullptr; }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        log_key(ctx, origin_ ? "pOriginObjectStoreKey:" : "pDestinationObjectStoreKey:", storeKey_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc,
                   origin_ ? "originObjectCopyJobId: %lu" : "destinationObjectCopyJobId: %lu",
                   static_cast<unsigned long>(id_));
    }
    // The counted store key and the u64 job id. The id is sent as given; no value of it, 0
    // included, is refused here.
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_string(ctx, cur, storeKey_->StringSize, storeKey_->String);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, id_, 8);
        return rc;
    }
    // A cancel returns no data, so there is nothing to unframe and nothing to reset.
    std::int32_t read_reply(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override { return 0; }

  private:
    const OSCMN_sKeyType* storeKey_;
    OSCMN_IdType id_;
    // Chooses the log labels and nothing else. Changing it does not change what gets cancelled, so
    // it must be kept in step with the opcode.
    bool origin_;
};

// The shared opening of list and count requests: the store key and the sized filter record. A
// change here alters the layout of all four calls.
std::int32_t put_key_and_copy_filter(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur,
                                     std::uint8_t version, const OSCMN_sKeyType* key,
                                     const OSCMN_sObjectCopyJobListFilterType* filter) {
    std::int32_t rc = put_string(ctx, cur, key->StringSize, key->String);
    if (rc == 0)
        rc = put_record(ctx, cur, version, copy_filter_size(version), osCltTrnPrv_FrameOSCopyJobListFilterRecord,
                        filter);
    return rc;
}

// Body of both list calls. The sides differ in their log labels and in the end of the reply, where
// only the origin side has a suggested wait period. The list handle is input and output at once:
// the request sends the position to go on from, and the reply replaces it with the next one.
class CopyListBody : public OpBody {
  public:
    CopyListBody(const OSCMN_sKeyType* key, const OSCMN_sObjectCopyJobListFilterType* filter, bool increasing,
                 std::uint32_t arraySize, OSCMN_sObjectCopyJobType* array, OSCMN_sListHandleType* handle,
                 bool* partial, std::uint32_t* count, std::uint32_t* waitPeriod)
        : key_(key), filter_(filter), increasing_(increasing), arraySize_(arraySize), array_(array), handle_(handle),
          partial_(partial), count_(count), wait_(waitPeriod) {}
    // The wait pointer doubles as the side marker, so an origin list must have one and a
    // destination list must pass null.
    bool origin() const { return wait_ != nullptr; }
    // wait_ is left out on purpose, because null is its normal value for a destination list. The
    // origin entry function checks that pointer itself.
    bool arguments_present() const override {
        return key_ != nullptr && filter_ != nullptr && array_ != nullptr && handle_ != nullptr &&
               partial_ != nullptr && count_ != nullptr;
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        log_key(ctx, origin() ? "pOriginObjectStoreKey:" : "pDestinationObjectStoreKey:", key_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "%s",
                   origin() ? "pOriginObjectCopyJobListFilter:" : "pDestinationObjectCopyJobListFilter:");
        LOG_OBJECT_COPY_JOB_LIST_FILTER_TYPE_DEBUG(ctx, filter_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "Increasing order : %s.", increasing_ ? "yes" : "no");
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc,
                   origin() ? "Origin object copy job array size : %u." : "Destination object copy job array size : %u.",
                   arraySize_);
        LOG_LIST_HANDLE_TYPE_DEBUG(ctx, handle_);
    }
    // Key and filter, then from version 5 on the order byte and a zero byte, then the array size
    // and the handle.
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_key_and_copy_filter(ctx, cur, version, key_, filter_);
        // Requests below version 5 have no order byte, so an increasing list cannot be asked for.
        // It is refused rather than sent without the wish. At version 4 a request with increasing_
        // false goes on and simply omits both bytes.
        if (rc == 0 && version < 5 && increasing_) return OSCLT_ERR_INVALID_LIST_INCREASING_ORDER;
        if (rc == 0 && version >= 5) rc = osclt_codec::put_uint(ctx, cur, increasing_ ? 1 : 0, 1);
        if (rc == 0 && version >= 5) rc = osclt_codec::put_uint(ctx, cur, 0, 1);
        // Sends the handle's present value, so it has to run before reset_outputs clears it. The
        // array size tells the appliance how many entries the caller can take.
        if (rc == 0) rc = put_list_tail(ctx, cur, version, arraySize_, handle_);
        return rc;
    }
    // Must come after write_request: it wipes the handle along with the other outputs, and a
    // request written afterwards would carry an empty handle instead of the caller's position.
    void reset_outputs() override {
        // Zeroes the whole array, all arraySize_ entries, so those beyond the returned count are
        // zero and not left over from an earlier call.
        reset_list_outputs(array_, arraySize_, handle_, partial_, count_);
        if (wait_ != nullptr) *wait_ = 0;
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        // Reads the handle, the flag and the count, and bounds the count by the array. If 12
        // entries are announced for an array of 10, it returns an invalid-frame code, the count is
        // not stored and the loop below does not start.
        std::int32_t rc = read_list_head(ctx, cur, version, handle_, partial_, arraySize_, count_);
        // The index cannot pass the array, as the count was bounded above. Each entry repeats its
        // own u32 size, which must match the version's. If a record fails midway the count is
        // already stored, so it may be trusted only when 0 is returned.
        for (std::uint32_t i = 0; rc == 0 && i < *count_; ++i)
            rc = get_record(ctx, cur, version, copy_job_size(version),
                            EOSCLT_MOD_TRANSPORT_OS_OBJECT_COPY_JOB_RECORD_SIZE_FAILURE,
                            "CHECK_OS_OBJECT_COPY_JOB_RECORD_SIZE, OSCLTTRN_OBJECT_COPY_JOB_RECORD_SIZE=%u, number=%u",
                            osCltTrnPrv_UnframeOSObjectCopyJobRecord, &array_[i]);
        // The wait period stands after the last entry, so it can be read only once all records are
        // through. A destination reply ends with the entries, and reading four bytes more would
        // run past its fields.
        if (rc == 0 && wait_ != nullptr) {
            // get_uint needs a 64-bit target while the caller's variable has 32 bits; the four
            // bytes read fit after the cast.
            std::uint64_t wait = 0;
            rc = osclt_codec::get_uint(ctx, cur, 4, &wait);
            if (rc == 0) *wait_ = static_cast<std::uint32_t>(wait);
        }
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc,
                   origin() ? "NumOriginObjectCopyJobsReturned: %u" : "NumDestinationObjectCopyJobsReturned: %u",
                   *count_);
        log_list_tail(ctx, *partial_, handle_);
    }

  private:
    const OSCMN_sKeyType* key_;
    const OSCMN_sObjectCopyJobListFilterType* filter_;
    bool increasing_;
    std::uint32_t arraySize_;
    OSCMN_sObjectCopyJobType* array_;
    // In and out: read by log_arguments and write_request, cleared by reset_outputs, then filled
    // from the reply.
    OSCMN_sListHandleType* handle_;
    bool* partial_;
    std::uint32_t* count_;
    // Null for a destination list; origin() relies on that.
    std::uint32_t* wait_;
};

// Body of both count calls. It needs an explicit side flag, as it has no wait pointer to tell the
// sides apart. As in CancelBody the flag only picks log labels, and the opcode decides which jobs
// are counted.
class CopyCountBody : public OpBody {
  public:
    CopyCountBody(const OSCMN_sKeyType* key, const OSCMN_sObjectCopyJobListFilterType* filter, std::uint64_t* out,
                  bool origin)
        : key_(key), filter_(filter), out_(out), origin_(origin) {}
    bool arguments_present() const override { return key_ != nullptr && filter_ != nullptr && out_ != nullptr; }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        log_key(ctx, origin_ ? "pOriginObjectStoreKey:" : "pDestinationObjectStoreKey:", key_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "%s",
                   origin_ ? "pOriginObjectCopyJobListFilter:" : "pDestinationObjectCopyJobListFilter:");
        LOG_OBJECT_COPY_JOB_LIST_FILTER_TYPE_DEBUG(ctx, filter_);
    }
    // The request ends with the filter: a count has no order, no array size and no handle to go on
    // from.
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        return put_key_and_copy_filter(ctx, cur, version, key_, filter_);
    }
    void reset_outputs() override { *out_ = 0; }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        return osclt_codec::get_uint(ctx, cur, 8, out_);
    }

  private:
    const OSCMN_sKeyType* key_;
    const OSCMN_sObjectCopyJobListFilterType* filter_;
    std::uint64_t* out_;
    bool origin_;
};

// Runs either list call with a frame buffer sized for its array. `fixed` is the part of the reply
// that does not grow with the array; the entries are added to it.
std::int32_t run_list(CmdTransport* t, const char* name, std::uint8_t opcode, std::uint32_t fixed,
                      std::uint32_t arraySize, const OSCMNI_sCredentialsSecureModeType* creds, OpBody& body) {
    // The product is computed in 64 bits because the array size is the caller's and may be as
    // large as 4294967295. With more than 4 bytes per entry that exceeds 17 billion, which in 32
    // bits would wrap to a buffer far too small.
    const std::uint32_t buffer = larger_plus_extension(&t->LogContext, kCopyListFrameSize,
                                                       fixed + std::uint64_t{kCopyEntryMax} * arraySize);
    // 0 means that the size does not fit in 32 bits. The call ends here, before anything is sent.
    if (buffer == 0) return OSCLT_ERR_INTERNAL_ERROR;
    // Built on each call, unlike the constant rows of the queue and cancel functions, because the
    // buffer size depends on the array.
    const OpRow row{name, opcode, 0, buffer, -1};
    return run_exchange(t, row, ExchangeRules{}, creds, body);
}

// Runs either count call. Neither size depends on the caller: the larger of 9123 and 44 is 9123,
// so the buffer is that plus the extension.
std::int32_t run_count(CmdTransport* t, const char* name, std::uint8_t opcode,
                       const OSCMNI_sCredentialsSecureModeType* creds, OpBody& body) {
    const OpRow row{name, opcode, 5, larger_plus_extension(&t->LogContext, kCopyCountFrameSize, 44), -1};
    return run_exchange(t, row, ExchangeRules{}, creds, body);
}

}  // namespace

// Checks only the context here; the other pointers are left to QueueBody::arguments_present.
std::int32_t osCltTrnCmd_QueueObjectCopyJob(
    CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, const OSCMN_sKeyType* pOriginObjectStoreKey,
    const OSCMN_sKeyType* pOriginObjectKey, const OSCMN_sExtentType* pOriginObjectExtent,
    const OSCMN_sAddressType* pDestinationServerAddress, std::uint16_t destinationServerCommandPort,
    std::uint16_t destinationServerDataPort, const OSCMNI_sCredentialsSecureModeType* pDestinationCredentialsSecureMode,
    const OSCMN_sKeyType* pDestinationObjectStoreKey, const OSCMN_sKeyType* pDestinationObjectKey,
    std::uint64_t destinationObjectOffset, const OSCMN_sStringType* pJobReference, OSCMN_IdType* pObjectCopyJobId) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnCmd_QueueObjectCopyJob", 47, 0, 0, -1};
    // The inner braces fill CopyTarget by position: address, command port, data port, credentials,
    // store key, object key, offset.
    QueueBody body(pOriginObjectStoreKey, pOriginObjectKey, pOriginObjectExtent,
                   {pDestinationServerAddress, destinationServerCommandPort, destinationServerDataPort,
                    pDestinationCredentialsSecureMode, pDestinationObjectStoreKey, pDestinationObjectKey,
                    destinationObjectOffset},
                   pJobReference, pObjectCopyJobId);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnCmd_CancelOriginObjectCopyJob(CmdTransport* pContext,
                                                   const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                   const OSCMN_sKeyType* pOriginObjectStoreKey,
                                                   OSCMN_IdType originObjectCopyJobId) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnCmd_CancelOriginObjectCopyJob", 48, 0, 0, -1};
    // The true goes with opcode 48, the origin side's cancel. The function below pairs its own
    // opcode with false.
    CancelBody body(pOriginObjectStoreKey, originObjectCopyJobId, true);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnCmd_CancelDestinationObjectCopyJob(CmdTransport* pContext,
                                                        const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                        const OSCMN_sKeyType* pDestinationObjectStoreKey,
                                                        OSCMN_IdType destinationObjectCopyJobId) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnCmd_CancelDestinationObjectCopyJob", RPC_CancelDestinationObjectCopyJob, 0, 0,
                                -1};
    CancelBody body(pDestinationObjectStoreKey, destinationObjectCopyJobId, false);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnCmd_ListOriginObjectCopyJobs(
    CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, const OSCMN_sKeyType* pOriginObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pOriginObjectCopyJobListFilter, bool increasingOrder,
    std::uint32_t originObjectCopyJobArraySize, OSCMN_sObjectCopyJobType* pOriginObjectCopyJobArray,
    OSCMN_sListHandleType* pListHandle, bool* pPartialData, std::uint32_t* pNumOriginObjectCopyJobsReturned,
    std::uint32_t* pSuggestedWaitPeriodBeforeNextPoll) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Checked here because the body cannot do it: with a null pointer CopyListBody would take
    // itself for a destination list, log the wrong labels and leave the wait period unread.
    if (pSuggestedWaitPeriodBeforeNextPoll == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    CopyListBody body(pOriginObjectStoreKey, pOriginObjectCopyJobListFilter, increasingOrder,
                      originObjectCopyJobArraySize, pOriginObjectCopyJobArray, pListHandle, pPartialData,
                      pNumOriginObjectCopyJobsReturned, pSuggestedWaitPeriodBeforeNextPoll);
    // 87 is 4 more than the destination list passes, which is the width of the wait period that
    // ends an origin reply.
    return run_list(pContext, "osCltTrnCmd_ListOriginObjectCopyJobs", 45, 87, originObjectCopyJobArraySize,
                    pCredentials, body);
}

std::int32_t osCltTrnCmd_ListDestinationObjectCopyJobs(
    CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    const OSCMN_sKeyType* pDestinationObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pDestinationObjectCopyJobListFilter, bool increasingOrder,
    std::uint32_t destinationObjectCopyJobArraySize, OSCMN_sObjectCopyJobType* pDestinationObjectCopyJobArray,
    OSCMN_sListHandleType* pListHandle, bool* pPartialData, std::uint32_t* pNumDestinationObjectCopyJobsReturned) {
    // The check has to come before run_list, which takes the address of the context's log context
    // to size the buffer.
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The closing nullptr makes this a destination list: no wait period is expected in the reply,
    // and the labels name the destination.
    CopyListBody body(pDestinationObjectStoreKey, pDestinationObjectCopyJobListFilter, increasingOrder,
                      destinationObjectCopyJobArraySize, pDestinationObjectCopyJobArray, pListHandle, pPartialData,
                      pNumDestinationObjectCopyJobsReturned, nullptr);
    return run_list(pContext, "osCltTrnCmd_ListDestinationObjectCopyJobs", 46, 83, destinationObjectCopyJobArraySize,
                    pCredentials, body);
}

std::int32_t osCltTrnCmd_ListOriginObjectCopyJobsCount(
    CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, const OSCMN_sKeyType* pOriginObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pOriginObjectCopyJobListFilter, std::uint64_t* pNumOriginObjectCopyJobs) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The flag and opcode 52 both stand for the origin side; the destination count uses false and
    // 53. Each pair has to be changed together.
    CopyCountBody body(pOriginObjectStoreKey, pOriginObjectCopyJobListFilter, pNumOriginObjectCopyJobs, true);
    return run_count(pContext, "osCltTrnCmd_ListOriginObjectCopyJobsCount", 52, pCredentials, body);
}

std::int32_t osCltTrnCmd_ListDestinationObjectCopyJobsCount(
    CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    const OSCMN_sKeyType* pDestinationObjectStoreKey,
    const OSCMN_sObjectCopyJobListFilterType* pDestinationObjectCopyJobListFilter,
    std::uint64_t* pNumDestinationObjectCopyJobs) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    CopyCountBody body(pDestinationObjectStoreKey, pDestinationObjectCopyJobListFilter, pNumDestinationObjectCopyJobs,
                       false);
    return run_count(pContext, "osCltTrnCmd_ListDestinationObjectCopyJobsCount", 53, pCredentials, body);
}
