// Byte mode on the data port: the two seeks that agree a data buffer size, and the write
// and read that move an object's bytes as the request's or the reply's payload, straight
// from and into the caller's memory.
#include "ops_common.hpp"

using namespace osclt_transport;

namespace {

// Serves both seeks, with forWrite_ choosing the layout. The agreed pointer goes to the base
// class, and this class adds the argument log and the request fields.
class SeekBytesBody : public AgreedBufferBody {
  public:
    // truncate is sent (with a reserved byte) by the write seek only.
    SeekBytesBody(bool forWrite, std::uint64_t offset, bool truncate, std::uint32_t requested, std::uint32_t* agreed)
        : AgreedBufferBody(agreed), forWrite_(forWrite), offset_(offset), truncate_(truncate), requested_(requested) {}
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, forWrite_ ? "seekToWriteOffset: %lu" : "seekToReadOffset: %lu",
                   static_cast<unsigned long>(offset_));
        if (forWrite_) TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "truncate: %s", truncate_ ? "Yes" : "No");
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "requestedDataBufferSize: %u", requested_);
    }
    // A write seek takes 8 + 1 + 1 + 4 = 14 bytes and a read seek 8 + 4 = 12. Truncating at offset
    // 4096 with a requested size of 65536 writes 4096, 1, 0 and 65536. The first put that fails
    // stops the rest.
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = osclt_codec::put_uint(ctx, cur, offset_, 8);
        if (rc == 0 && forWrite_) rc = osclt_codec::put_uint(ctx, cur, truncate_ ? 1 : 0, 1);
        if (rc == 0 && forWrite_) rc = osclt_codec::put_uint(ctx, cur, 0, 1);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, requested_, 4);
        return rc;
    }

  private:
    bool forWrite_;
    std::uint64_t offset_;
    bool truncate_;
    std::uint32_t requested_;
};

// The request body carries just the offset and the count; the bytes themselves follow the frame as
// a separate payload.
class WriteBytesBody : public OpBody {
  public:
    WriteBytesBody(std::uint64_t offset, const OSCMN_sBufferType* payload, std::uint32_t containing)
        : offset_(offset), in_(payload), containing_(containing) {}
    // An empty write may come with a null location. Once this has passed, the other methods use
    // in_ without testing it.
    bool arguments_present() const override {
        return in_ != nullptr && (in_->BufferSize == 0 || in_->pBufferLocation != nullptr);
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "offsetBytes: %lu", static_cast<unsigned long>(offset_));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pDataPayload Size (Bytes): %u", in_->BufferSize);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "containingBufferSize (Bytes): %u", containing_);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = osclt_codec::put_uint(ctx, cur, offset_, 8);
        // This is the caller's count, written before the header is framed. For 1000 bytes the
        // field says 1000, even if compression then makes the payload that is sent shorter.
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, in_->BufferSize, 4);
        return rc;
    }
    // The frame header service may compress the bytes in place; the caller's record keeps
    // its count, so the engine works on a copy of it.
    OSCMN_sBufferType* request_payload(std::uint32_t* containingSize) override {
        if (in_->BufferSize == 0) return OpBody::request_payload(containingSize);
        // Copies the record, not the bytes, so in-place compression still changes the caller's
        // memory. The returned pointer refers to a member, so the body must live until the
        // exchange ends.
        payload_ = *in_;
        *containingSize = containing_;
        return &payload_;
    }
    // The reply holds nothing after its status. As the cursor is not moved, exchange refuses a
    // reply with further bytes.
    std::int32_t read_reply(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override { return 0; }

  private:
    std::uint64_t offset_;
    const OSCMN_sBufferType* in_;
    std::uint32_t containing_;
    OSCMN_sBufferType payload_{};
};

// payload_->BufferSize has two roles: on entry it is the number of bytes to ask for, and after
// success the number received. The full capacity is kept apart in lent_. Asking for 4096 bytes
// with a containing size of 8192 sends 4096 and lends 8192.
class ReadBytesBody : public OpBody {
  public:
    ReadBytesBody(DataTransport* t, std::uint64_t offset, bool* partial, OSCMN_sBufferType* payload,
                  std::uint32_t containing)
        : t_(t), offset_(offset), partial_(partial), payload_(payload), lent_{containing, nullptr} {
        // The constructor runs before arguments_present, so a null payload has to be tolerated
        // here and is refused there.
        if (payload_ != nullptr) lent_.pBufferLocation = payload_->pBufferLocation;
    }
    bool arguments_present() const override {
        // The location is tested against the containing size, not the requested count, because the
        // containing size is what is lent for receiving. partial_ is needed too, since
        // reset_outputs writes through it.
        return partial_ != nullptr && payload_ != nullptr &&
               (lent_.BufferSize == 0 || lent_.pBufferLocation != nullptr);
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "offsetBytes: %lu", static_cast<unsigned long>(offset_));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pDataPayload Size (Bytes): %u", payload_->BufferSize);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "containingBufferSize (Bytes): %u", lent_.BufferSize);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = osclt_codec::put_uint(ctx, cur, offset_, 8);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, payload_->BufferSize, 4);
        return rc;
    }
    // exchange copies this record into the context before sending, so it must be complete once
    // construction ends.
    const OSCMN_sBufferType* reply_payload() const override { return &lent_; }
    void reset_outputs() override {
        // From here the requested count is lost. If the reply's fields cannot be read, the caller
        // finds 0 bytes and not the size it asked for.
        payload_->BufferSize = 0;
        *partial_ = false;
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::uint64_t count = 0;
        std::int32_t rc = get_bool(ctx, cur, partial_);
        if (rc != 0) return rc;
        if ((rc = osclt_codec::get_uint(ctx, cur, 4, &count)) != 0) return rc;
        // The count goes to the caller once check_arrived has accepted it against the context. The
        // flag in *partial_ is already stored by then, so it can be set on a call that fails.
        if ((rc = check_arrived(ctx, t_, count)) != 0) return rc;
        payload_->BufferSize = static_cast<std::uint32_t>(count);
        return 0;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "partial data: %s", *partial_ ? "Yes" : "No");
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pDataPayload Size (Bytes): %u", payload_->BufferSize);
    }

  private:
    DataTransport* t_;
    std::uint64_t offset_;
    bool* partial_;
    OSCMN_sBufferType* payload_;
    OSCMN_sBufferType lent_;
};

}  // namespace

std::int32_t osCltTrnData_ObjectSeekToWriteBytes(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                 std::uint64_t seekToWriteOffset, bool truncate,
                                                 std::uint32_t requestedDataBufferSize,
                                                 std::uint32_t* pAgreedDataBufferSize) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ObjectSeekToWriteBytes", 42, 0, 0, OSCLTTRN_API_SEEK_TO_WRITE_BYTES};
    SeekBytesBody body(true, seekToWriteOffset, truncate, requestedDataBufferSize, pAgreedDataBufferSize);
    return run_exchange(pContext, kRow, info_entry(true), pCredentials, body);
}

std::int32_t osCltTrnData_ObjectSeekToReadBytes(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                std::uint64_t seekToReadOffset, std::uint32_t requestedDataBufferSize,
                                                std::uint32_t* pAgreedDataBufferSize) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ObjectSeekToReadBytes", 43, 0, 0, OSCLTTRN_API_SEEK_TO_READ_BYTES};
    // The truncate argument is a placeholder here, since a read seek neither logs nor sends it.
    SeekBytesBody body(false, seekToReadOffset, false, requestedDataBufferSize, pAgreedDataBufferSize);
    return run_exchange(pContext, kRow, info_entry(true), pCredentials, body);
}

// The bytes behind pDataPayload may be compressed in place, so do not count on them being
// unchanged afterwards, although the record is const.
std::int32_t osCltTrnData_ObjectWriteBytes(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                           std::uint64_t offset, const OSCMN_sBufferType* pDataPayload,
                                           std::uint32_t containingBufferSize) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ObjectWriteBytes", 46, 0, 0, OSCLTTRN_API_WRITE_BYTES};
    WriteBytesBody body(offset, pDataPayload, containingBufferSize);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

// Set pDataPayload->BufferSize again before each call. A short read leaves the smaller count there
// and a failed one may leave 0, and the next request would ask for just that much.
std::int32_t osCltTrnData_ObjectReadBytes(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                          std::uint64_t offset, bool* pPartialData, OSCMN_sBufferType* pDataPayload,
                                          std::uint32_t containingBufferSize) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ObjectReadBytes", 47, 0, 0, OSCLTTRN_API_READ_BYTES};
    ReadBytesBody body(pContext, offset, pPartialData, pDataPayload, containingBufferSize);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}
