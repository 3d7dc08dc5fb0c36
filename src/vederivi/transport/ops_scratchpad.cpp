// Scratchpad on the data port: record batches written and read as payloads, partition
// statistics, sync and truncate. The records are opaque here; only their counts, sizes
// and partition positions travel in the bodies. From version 7.
#include "ops_common.hpp"

using namespace osclt_transport;

namespace {

// Used in all five rows below. Version 7 is also the one where the object key cannot be sent,
// which put_scratch_key handles.
constexpr std::uint8_t kFirstVersion = 7;
// What a read keeps back of the caller's buffer when it announces the largest reply.
constexpr std::uint32_t kReadReserve = 10240;

// Object key of read and stat: from version 8 always sent; at 7 only an empty one goes.
std::int32_t put_scratch_key(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint8_t version,
                             const OSCMN_sKeyType* key) {
    // The key is validated first at every version, so a malformed key gives the string error even
    // where a good one would be refused as unsupported.
    if (osCltVal_ValidateString(ctx, key->String, key->StringSize, OSCMN_MAX_STRING_SIZE) != 0) {
        TRN_LOG_ERROR(ctx, kDataSrc, "String validation failure [%.*s], EOSCLT_MOD_TRANSPORT_OBJECT_STORE_STRING_FAILURE",
                      static_cast<int>(OSCMN_MAX_STRING_SIZE), key->String);
        return EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORE_STRING_FAILURE;
    }
    // At version 7 the request has no place for a key. An empty key writes nothing and succeeds,
    // while a key of length 5 is refused instead of being dropped silently. From version 8 even an
    // empty key is written, so the layout there is constant.
    if (version < 8) return key->StringSize == 0 ? 0 : OSCLT_ERR_OPERATION_NOT_SUPPORTED;
    return put_string(ctx, cur, key->StringSize, key->String);
}

// Writes a four-byte count, then ten bytes for each entry, two for the partition and eight for the
// offset. Three entries take 34 bytes. With n at zero just the count goes out and entries is not
// touched, so it may be null.
std::int32_t put_offsets(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint32_t n,
                         const OSCMNI_sScratchPadPartitionOffsetType* entries) {
    std::int32_t rc = osclt_codec::put_uint(ctx, cur, n, 4);
    for (std::uint32_t i = 0; rc == 0 && i < n; ++i) {
        rc = osclt_codec::put_uint(ctx, cur, entries[i].PartitionId, 2);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, entries[i].Offset, 8);
    }
    return rc;
}

// The count here has two bytes, unlike the four in put_offsets, so the two layouts are not
// interchangeable. Three ids take 2 + 3 * 2 = 8 bytes.
std::int32_t put_ids(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint16_t n,
                     const std::uint16_t* ids) {
    std::int32_t rc = osclt_codec::put_uint(ctx, cur, n, 2);
    // The 16-bit index cannot wrap, because it stops at n and n is itself at most 65535.
    for (std::uint16_t i = 0; rc == 0 && i < n; ++i) rc = osclt_codec::put_uint(ctx, cur, ids[i], 2);
    return rc;
}

// The request body has just the record count and the payload size; the records themselves go out
// through request_payload.
class WriteBody : public OpBody {
  public:
    WriteBody(std::uint32_t count, const OSCMN_sBufferType* records, std::uint32_t containing)
        : count_(count), records_(records), containing_(containing) {}
    bool arguments_present() const override {
        // An empty batch may have a null location. The record count is not compared with the
        // payload, so keeping the two in step is up to the caller.
        return records_ != nullptr && (records_->BufferSize == 0 || records_->pBufferLocation != nullptr);
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "recordCount: %u, payload size: %u, containingBufferSize: %u",
                   count_, records_->BufferSize, containing_);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = osclt_codec::put_uint(ctx, cur, count_, 4);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, records_->BufferSize, 4);
        return rc;
    }
    OSCMN_sBufferType* request_payload(std::uint32_t* containingSize) override {
        // With no bytes to send, the base class answers as it does for operations without a
        // payload.
        if (records_->BufferSize == 0) return OpBody::request_payload(containingSize);
        // The caller's descriptor is const but a modifiable one has to be returned, so a copy is
        // given out. Changes made to the descriptor during the exchange then stay away from the
        // caller's, though both point at the same bytes.
        copy_ = *records_;
        *containingSize = containing_;
        return &copy_;
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override { return 0; }

  private:
    std::uint32_t count_;
    const OSCMN_sBufferType* records_;
    std::uint32_t containing_;
    // A member and not a local, because its address is returned from request_payload.
    OSCMN_sBufferType copy_{};
};

// The records arrive in the caller's buffer through lent_, and the reply body says how many there
// are and how many bytes they take. records_->BufferSize is the capacity on entry and the received
// size on return.
class ReadBody : public OpBody {
  public:
    ReadBody(DataTransport* t, const OSCMN_sKeyType* key, std::uint32_t n,
             const OSCMNI_sScratchPadPartitionOffsetType* entries, OSCMN_sBufferType* records, std::uint32_t* count,
             bool* partial)
        : t_(t), key_(key), n_(n), entries_(entries), records_(records), count_(count), partial_(partial) {
        // Takes the capacity while it is still there, since reset_outputs later sets the caller's
        // size to zero. The null test is needed because the constructor runs before the arguments
        // are checked.
        if (records_ != nullptr) lent_ = *records_;
    }
    // The caller's buffer must exceed what a read keeps back, or the announced largest
    // reply would wrap round to about 4 GB.
    bool arguments_present() const override {
        // The comparison is strict: a buffer of 10240 would announce a largest reply of 0, and
        // 10241 is the smallest accepted. With 10000 the subtraction would give 4294967056. Null
        // entries are fine when n_ is zero.
        return key_ != nullptr && (n_ == 0 || entries_ != nullptr) && records_ != nullptr &&
               records_->pBufferLocation != nullptr && records_->BufferSize > kReadReserve && count_ != nullptr &&
               partial_ != nullptr;
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pObjectKey:");
        LOG_KEY_TYPE_DEBUG(ctx, key_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "partitionOffsetArraySize: %u, buffer size: %u", n_,
                   records_->BufferSize);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_scratch_key(ctx, cur, version, key_);
        if (rc == 0) rc = put_offsets(ctx, cur, n_, entries_);
        // Computed from lent_ and not from records_, so the result does not depend on whether the
        // caller's size has been cleared yet. A buffer of 65536 announces 55296.
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, lent_.BufferSize - kReadReserve, 4);
        return rc;
    }
    // The whole buffer is lent, without taking off the reserve; the reserve lowers just the size
    // announced to the server.
    const OSCMN_sBufferType* reply_payload() const override { return &lent_; }
    void reset_outputs() override { records_->BufferSize = 0; }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::uint64_t reserved = 0, count = 0, size = 0;
        std::int32_t rc = get_bool(ctx, cur, partial_);
        // Read to move the cursor past the byte; its value is not looked at.
        if (rc == 0) rc = osclt_codec::get_uint(ctx, cur, 1, &reserved);
        if (rc == 0) rc = osclt_codec::get_uint(ctx, cur, 4, &count);
        if (rc != 0) return rc;
        *count_ = static_cast<std::uint32_t>(count);
        // The record count is already stored at this point, so it may be set on a call that then
        // fails. The byte size is published last, after check_arrived has accepted it.
        if ((rc = osclt_codec::get_uint(ctx, cur, 4, &size)) != 0) return rc;
        if ((rc = check_arrived(ctx, t_, size)) != 0) return rc;
        records_->BufferSize = static_cast<std::uint32_t>(size);
        return 0;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "NumRecordsReturned: %u, size: %u, partial data: %s", *count_,
                   records_->BufferSize, *partial_ ? "Yes" : "No");
    }

  private:
    DataTransport* t_;
    const OSCMN_sKeyType* key_;
    std::uint32_t n_;
    const OSCMNI_sScratchPadPartitionOffsetType* entries_;
    OSCMN_sBufferType* records_;
    std::uint32_t* count_;
    bool* partial_;
    OSCMN_sBufferType lent_{};
};

// n_ has two roles: the number of partition ids sent and the number of entries that stats_ has
// room for.
class StatBody : public OpBody {
  public:
    StatBody(const OSCMN_sKeyType* key, std::uint16_t n, const std::uint16_t* ids,
             OSCMNI_sScratchPadPartitionStatType* stats, std::uint16_t* count)
        : key_(key), n_(n), ids_(ids), stats_(stats), count_(count) {}
    // The statistics array must be given even when no partitions are named; the id array may then
    // be null.
    bool arguments_present() const override {
        return key_ != nullptr && (n_ == 0 || ids_ != nullptr) && stats_ != nullptr && count_ != nullptr;
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pObjectKey:");
        LOG_KEY_TYPE_DEBUG(ctx, key_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "partitionCount: %u", static_cast<unsigned>(n_));
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_scratch_key(ctx, cur, version, key_);
        if (rc == 0) rc = put_ids(ctx, cur, n_, ids_);
        return rc;
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::uint64_t k = 0;
        // The reply is a two-byte count followed by 30 bytes for each entry: 2 for the id, three
        // fields of 8, and 4 for the block size. Three entries make 92 bytes.
        std::int32_t rc = osclt_codec::get_uint(ctx, cur, 2, &k);
        if (rc != 0) return rc;
        // Never more entries than the caller has room for.
        if (k > n_) {
            TRN_LOG_ERROR(ctx, kDataSrc, "%u partition statistics returned for %u partitions",
                          static_cast<unsigned>(k), static_cast<unsigned>(n_));
            // Nothing of the caller's has been written yet when this returns. For example, 4
            // entries for 3 partitions end here, before the count or the array is touched.
            return EOSCLT_MOD_TRANSPORT_INVALID_FRAME;
        }
        *count_ = static_cast<std::uint16_t>(k);
        // The caller's count is set before the entries are read. If the third of five fails, the
        // count says 5 but two entries are filled, so the result code must be checked first.
        for (std::uint64_t i = 0; rc == 0 && i < k; ++i) {
            OSCMNI_sScratchPadPartitionStatType& s = stats_[i];
            // The fields are gathered in locals and assigned together once all five reads succeed,
            // so an entry is either complete or untouched.
            std::uint64_t id = 0, logical = 0, disk = 0, blocks = 0, blockSize = 0;
            rc = osclt_codec::get_uint(ctx, cur, 2, &id);
            if (rc == 0) rc = osclt_codec::get_uint(ctx, cur, 8, &logical);
            if (rc == 0) rc = osclt_codec::get_uint(ctx, cur, 8, &disk);
            if (rc == 0) rc = osclt_codec::get_uint(ctx, cur, 8, &blocks);
            if (rc == 0) rc = osclt_codec::get_uint(ctx, cur, 4, &blockSize);
            // The values are matched to the structure's members by position, so reordering those
            // members would put values in the wrong place.
            if (rc == 0)
                s = {static_cast<std::uint16_t>(id), logical, disk, blocks, static_cast<std::uint32_t>(blockSize)};
        }
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "NumPartitionStatRecordsReturned: %u",
                   static_cast<unsigned>(*count_));
    }

  private:
    const OSCMN_sKeyType* key_;
    std::uint16_t n_;
    const std::uint16_t* ids_;
    OSCMNI_sScratchPadPartitionStatType* stats_;
    std::uint16_t* count_;
};

// Sync and truncate: a list out, the status alone back.
class ListOnlyBody : public OpBody {
  public:
    // The type of the arguments picks the form: a 16-bit count with ids here, a 32-bit count with
    // offsets below. byOffsets_ records the choice for the methods that follow.
    ListOnlyBody(std::uint16_t nIds, const std::uint16_t* ids) : byOffsets_(false), nIds_(nIds), ids_(ids) {}
    ListOnlyBody(std::uint32_t nOffsets, const OSCMNI_sScratchPadPartitionOffsetType* offsets)
        : byOffsets_(true), nOffsets_(nOffsets), offsets_(offsets) {}
    bool arguments_present() const override {
        // Tests just the list in use. An empty list is valid with a null pointer and is sent as a
        // count of zero.
        return byOffsets_ ? (nOffsets_ == 0 || offsets_ != nullptr) : (nIds_ == 0 || ids_ != nullptr);
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "partitions: %u",
                   byOffsets_ ? nOffsets_ : static_cast<unsigned>(nIds_));
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        // The two forms differ on the wire in the width of the count as well as in the entries, so
        // the flag has to match the operation.
        return byOffsets_ ? put_offsets(ctx, cur, nOffsets_, offsets_) : put_ids(ctx, cur, nIds_, ids_);
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override { return 0; }

  private:
    bool byOffsets_;
    // The defaults cover the form that a constructor does not set, leaving the unused list empty
    // and null.
    std::uint16_t nIds_ = 0;
    const std::uint16_t* ids_ = nullptr;
    std::uint32_t nOffsets_ = 0;
    const OSCMNI_sScratchPadPartitionOffsetType* offsets_ = nullptr;
};

}  // namespace

std::int32_t osCltTrnData_ScratchPadWrite(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                          std::uint32_t recordCount, const OSCMN_sBufferType* pRecordsPayload,
                                          std::uint32_t containingBufferSize) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ScratchPadWrite", 69, kFirstVersion, 0, OSCLTTRN_API_SCRATCHPAD_WRITE};
    // The containing size travels apart from the payload's own size and is not sent in the body;
    // the body hands it over together with the payload.
    WriteBody body(recordCount, pRecordsPayload, containingBufferSize);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnData_ScratchPadRead(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                         const OSCMN_sKeyType* pObjectKey, std::uint32_t partitionOffsetArraySize,
                                         const OSCMNI_sScratchPadPartitionOffsetType* pPartitionOffsetArray,
                                         OSCMN_sBufferType* pRecordsPayload, std::uint32_t* pNumRecordsReturned,
                                         bool* pPartialData) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ScratchPadRead", 70, kFirstVersion, 0, OSCLTTRN_API_SCRATCHPAD_READ};
    // The transport goes into the body for check_arrived, which compares the announced size when
    // the reply is read.
    ReadBody body(pContext, pObjectKey, partitionOffsetArraySize, pPartitionOffsetArray, pRecordsPayload,
                  pNumRecordsReturned, pPartialData);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnData_ScratchPadStat(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                         const OSCMN_sKeyType* pObjectKey, std::uint16_t partitionCount,
                                         const std::uint16_t* pPartitionIdArray,
                                         OSCMNI_sScratchPadPartitionStatType* pStatResponseArray,
                                         std::uint16_t* pNumPartitionStatRecordsReturned) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ScratchPadPartitionStat", 71, kFirstVersion, 0,
                                OSCLTTRN_API_SCRATCHPAD_STAT};
    // There is no separate capacity argument, so the statistics array must have room for
    // partitionCount entries.
    StatBody body(pObjectKey, partitionCount, pPartitionIdArray, pStatResponseArray, pNumPartitionStatRecordsReturned);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnData_ScratchPadSync(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                         std::uint16_t partitionCount, const std::uint16_t* pPartitionIdArray) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ScratchPadSync", 72, kFirstVersion, 0, OSCLTTRN_API_SCRATCHPAD_SYNC};
    // The 16-bit count and id pointer choose the id form, so sync names partitions without
    // offsets.
    ListOnlyBody body(partitionCount, pPartitionIdArray);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnData_ScratchPadTruncate(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                             std::uint32_t partitionOffsetArraySize,
                                             const OSCMNI_sScratchPadPartitionOffsetType* pPartitionOffsetArray) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ScratchPadTruncate", 73, kFirstVersion, 0,
                                OSCLTTRN_API_SCRATCHPAD_TRUNCATE};
    // The 32-bit count and offset pointer choose the other form, so each partition is sent with
    // its own offset.
    ListOnlyBody body(partitionOffsetArraySize, pPartitionOffsetArray);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}
