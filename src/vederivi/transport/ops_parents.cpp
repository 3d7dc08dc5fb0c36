// Parent objects on the data port: open and close a parent of the data session's object
// by key, enter the read-parent-extents mode, and read one extent of an open parent
// straight into the caller's buffer.
#include "ops_common.hpp"

using namespace osclt_transport;

namespace {

// Closing a parent uses this body as it is, with parent_ null: the key goes out and no field of
// the reply is read. Opening one uses the subclass below, which makes parent_ mandatory, so a null
// parent_ here is a valid mode and every use of it has to be guarded.
class ParentKeyBody : public OpBody {
  public:
    ParentKeyBody(const OSCMN_sKeyType* key, OSCMN_sObjectType* parent) : key_(key), parent_(parent) {}
    // Leaves parent_ out of the test because the close call passes null for it on purpose.
    bool arguments_present() const override { return key_ != nullptr; }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pParentObjectKey:");
        LOG_KEY_TYPE_DEBUG(ctx, key_);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        return put_string(ctx, cur, key_->StringSize, key_->String);
    }
    void reset_outputs() override {
        if (parent_ != nullptr) std::memset(static_cast<void*>(parent_), 0, sizeof *parent_);
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        // Without a record to fill, the reply counts as good and the cursor stays where it is.
        if (parent_ == nullptr) return 0;
        // The record size depends on the protocol version, so it is worked out per reply and
        // checked before unframing. A size mismatch skips the unframing and its code becomes the
        // result.
        const std::uint32_t size = object_size(version);
        std::int32_t rc = expect_size(ctx, cur, size, EOSCLT_MOD_TRANSPORT_OS_OBJECT_RECORD_SIZE_FAILURE,
                                      "CHECK_OS_OBJECT_RECORD_SIZE, OSCLTTRN_OBJECT_RECORD_SIZE=%u, number=%u");
        std::uint32_t metaOffset = 0;
        if (rc == 0)
            rc = osCltTrnPrv_UnframeOSObjectRecord(ctx, version, cur.base, &cur.pos, size, cur.limit, parent_,
                                                   &metaOffset);
        // The metadata offset reported by the unframer is dropped, and the pointer is cleared on
        // success and failure alike. A caller therefore gets no metadata pointer from an open and
        // must not expect one in the record.
        parent_->ObjectMeta.pMetaData = nullptr;
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        if (parent_ == nullptr) return;
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pParentObject:");
        LOG_OBJECT_TYPE_DEBUG(ctx, parent_);
    }

  protected:
    const OSCMN_sKeyType* key_;
    OSCMN_sObjectType* parent_;
};

// Request, reply and logging are inherited unchanged; just the argument test is stricter.
class OpenParentBody : public ParentKeyBody {
  public:
    using ParentKeyBody::ParentKeyBody;
    // An open must have somewhere to put the object record. The base test would accept a null
    // parent_ and the returned record would go unread without an error.
    bool arguments_present() const override { return key_ != nullptr && parent_ != nullptr; }
};

// Supplies the request half of the exchange; the pointer for the agreed size is handed to
// AgreedBufferBody, and nothing here touches it again.
class SeekParentsBody : public AgreedBufferBody {
  public:
    SeekParentsBody(bool lowBandwidth, std::uint32_t requested, std::uint32_t* agreed)
        : AgreedBufferBody(agreed), low_(lowBandwidth), requested_(requested) {}
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "useLowBandwidthMode: %s", low_ ? "Yes" : "No");
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "requestedDataBufferSize: %u", requested_);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        // The request is six bytes: the mode flag, a byte that is always zero, and the requested
        // size in four. Low bandwidth with 65536 requested gives 1, 0, then 65536. The first
        // failing put stops the rest and its code is returned.
        std::int32_t rc = osclt_codec::put_uint(ctx, cur, low_ ? 1 : 0, 1);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, 0, 1);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, requested_, 4);
        return rc;
    }

  private:
    bool low_;
    std::uint32_t requested_;
};

// The extent's bytes land directly in the caller's buffer through lent_, while the reply body
// brings just the partial flag and the byte count. payload_ is the caller's own descriptor and has
// its size rewritten as a result.
class ReadParentBytesBody : public OpBody {
  public:
    ReadParentBytesBody(DataTransport* t, const OSCMN_sObjectKeyExtentType* extent, bool* partial,
                        OSCMN_sBufferType* payload, std::uint32_t containing)
        : t_(t), extent_(extent), partial_(partial), payload_(payload), lent_{containing, nullptr} {
        // The constructor runs before arguments_present can turn a null payload away, so it has to
        // test the pointer itself. The capacity in lent_ comes from the containing size, not from
        // payload_->BufferSize.
        if (payload_ != nullptr) lent_.pBufferLocation = payload_->pBufferLocation;
    }
    bool arguments_present() const override {
        // A buffer of size zero may have a null location; a larger one may not.
        return extent_ != nullptr && partial_ != nullptr && payload_ != nullptr &&
               (lent_.BufferSize == 0 || lent_.pBufferLocation != nullptr);
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        // The precision caps the key at the field's width, so a key that fills the field without a
        // terminator is not read past its end.
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc,
                   "pParentObjectKeyExtent : Key : %.*s, KeySize : %u, ExtentOffset: %lu, ExtentSize: %lu",
                   static_cast<int>(OSCMN_MAX_STRING_SIZE), extent_->ObjectKey.String, extent_->ObjectKey.StringSize,
                   static_cast<unsigned long>(extent_->ObjectExtent.Offset),
                   static_cast<unsigned long>(extent_->ObjectExtent.Size));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pDataPayload BufferLocation : %p", lent_.pBufferLocation);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pDataPayload Size (Bytes): %u", payload_->BufferSize);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "containingBufferSize (Bytes): %u", lent_.BufferSize);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        return put_key_extent(ctx, cur, version, extent_);
    }
    const OSCMN_sBufferType* reply_payload() const override { return &lent_; }
    void reset_outputs() override {
        // Clearing the caller's size does not shrink the room for the payload, because lent_ keeps
        // its own copy of location and capacity.
        payload_->BufferSize = 0;
        *partial_ = false;
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::uint64_t count = 0;
        std::int32_t rc = get_bool(ctx, cur, partial_);
        if (rc == 0) rc = get_reserved(ctx, cur);
        if (rc == 0) rc = osclt_codec::get_uint(ctx, cur, 4, &count);
        // The count claimed in the body is checked through the transport before the caller sees
        // it. The size is set last, so a count that fails the check is not published; an accepted
        // count of 4096 makes BufferSize 4096.
        if (rc == 0) rc = check_arrived(ctx, t_, count);
        if (rc == 0) payload_->BufferSize = static_cast<std::uint32_t>(count);
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "partial data: %s", *partial_ ? "Yes" : "No");
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pDataPayload Size (Bytes): %u", payload_->BufferSize);
    }

  private:
    DataTransport* t_;
    const OSCMN_sObjectKeyExtentType* extent_;
    bool* partial_;
    OSCMN_sBufferType* payload_;
    // Must be a member, since reply_payload gives out its address and that has to stay valid after
    // the call returns.
    OSCMN_sBufferType lent_;
};

}  // namespace

std::int32_t osCltTrnData_ObjectOpenParent(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                           const OSCMN_sKeyType* pParentObjectKey, OSCMN_sObjectType* pParentObject) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The row gives the name, the opcode, the first protocol version that has the operation, a
    // buffer size and the API identifier. Opening and closing need version 5; the two extent
    // operations below need 7.
    static constexpr OpRow kRow{"osCltTrnData_ObjectOpenParent", 59, 5, 0, OSCLTTRN_API_OPEN_PARENT};
    OpenParentBody body(pParentObjectKey, pParentObject);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnData_ObjectCloseParent(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                            const OSCMN_sKeyType* pParentObjectKey) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ObjectCloseParent", 60, 5, 0, OSCLTTRN_API_CLOSE_PARENT};
    // The null parent is what turns off reading and logging of an object record.
    ParentKeyBody body(pParentObjectKey, nullptr);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnData_ObjectSeekToReadParentExtents(DataTransport* pContext,
                                                        const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                        bool useLowBandwidthMode,
                                                        std::uint32_t requestedDataBufferSize,
                                                        std::uint32_t* pAgreedDataBufferSize) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ObjectSeekToReadParentExtents", 74, 7, 0,
                                OSCLTTRN_API_SEEK_TO_READ_PARENT_EXTENTS};
    SeekParentsBody body(useLowBandwidthMode, requestedDataBufferSize, pAgreedDataBufferSize);
    // Unlike the other three calls here, which use default rules, this one runs under
    // info_entry(true).
    return run_exchange(pContext, kRow, info_entry(true), pCredentials, body);
}

std::int32_t osCltTrnData_ObjectReadParentExtentBytes(DataTransport* pContext,
                                                      const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                      const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                                                      bool* pPartialData, OSCMN_sBufferType* pDataPayload,
                                                      std::uint32_t containingBufferSize) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ObjectReadParentExtentBytes", 75, 7, 0,
                                OSCLTTRN_API_READ_PARENT_EXTENT_BYTES};
    // The body gets the transport as well, because check_arrived needs it when the reply is read.
    ReadParentBytesBody body(pContext, pParentObjectKeyExtent, pPartialData, pDataPayload, containingBufferSize);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}
