// Extent clones and verification on the data port: the seek that positions for cloning,
// the clone of parent extents into one child extent, and the appliance's checksum of an
// extent of the session's object. No payloads.
#include "ops_common.hpp"

using namespace osclt_transport;

namespace {

// Body of the seek that goes before cloning. It takes its three arguments by value, so it has no
// pointer to check, and it has no outputs to clear or fill.
class SeekCloneBody : public OpBody {
  public:
    SeekCloneBody(std::uint64_t offset, bool truncate, std::uint32_t cached)
        : offset_(offset), truncate_(truncate), cached_(cached) {}
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc,
                   "seekToCloneOffset: %lu, truncate: %s, maximumCachedParentObjectExtents: %u",
                   static_cast<unsigned long>(offset_), truncate_ ? "Yes" : "No", cached_);
    }
    // Puts 14 bytes: the u64 offset, the truncate flag as one byte, a zero byte and the u32 cache
    // limit. Once a put fails, the later ones are skipped and its code is returned.
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = osclt_codec::put_uint(ctx, cur, offset_, 8);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, truncate_ ? 1 : 0, 1);
        // A zero byte between the flag and the cache limit. Without it the limit would start one
        // byte early.
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, 0, 1);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, cached_, 4);
        return rc;
    }
    // This reply has no fields of its own to read, so the outcome is whatever code the exchange
    // itself returns.
    std::int32_t read_reply(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override { return 0; }

  private:
    std::uint64_t offset_;
    bool truncate_;
    std::uint32_t cached_;
};

// The caller's five output pointers for a clone, grouped so that CloneBody can check and pass them
// as one. The entry function fills the struct by position, and the three bool pointers stand next
// to each other, so a swap among them would still compile.
struct CloneOut {
    bool* parentPartial;
    bool* parentPastExtent;
    bool* parentNotOpen;
    std::uint64_t* bytesCloned;
    OSCMN_sObjectKeyExtentType* bad;
    // All five must be given: reset_outputs, read_reply and log_outputs write or read through them
    // with no null check of their own.
    bool present() const {
        return parentPartial != nullptr && parentPastExtent != nullptr && parentNotOpen != nullptr &&
               bytesCloned != nullptr && bad != nullptr;
    }
};

// Body of the clone call. The request names each parent by key and extent but gives the child as
// an extent alone, without a key. The reply carries three flags, a byte count and one parent
// record. The body only borrows the caller's pointers, so they must stay valid until the exchange
// returns.
class CloneBody : public OpBody {
  public:
    CloneBody(std::uint32_t n, const OSCMN_sObjectKeyExtentType* parents, const OSCMN_sExtentType* child,
              const CloneOut& out)
        : n_(n), parents_(parents), child_(child), out_(out) {}
    // The parent array must be non-null even when the count is 0. This has to pass before any
    // other method runs, since log_arguments already reads through child_.
    bool arguments_present() const override { return parents_ != nullptr && child_ != nullptr && out_.present(); }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc,
                   "numParentObjectKeyExtentRecords: %u, child extent offset: %lu, size: %lu", n_,
                   static_cast<unsigned long>(child_->Offset), static_cast<unsigned long>(child_->Size));
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        // The count goes ahead of the records so that the reader knows how many follow. With a
        // count of 0 the loop puts nothing and the child extent comes right after it.
        std::int32_t rc = osclt_codec::put_uint(ctx, cur, n_, 4);
        // Each parent goes out as a u32 280, its counted key and its sized extent. The first
        // failure ends the loop, and the child is then not written either.
        for (std::uint32_t i = 0; rc == 0 && i < n_; ++i) rc = put_key_extent(ctx, cur, version, &parents_[i]);
        if (rc == 0)
            rc = put_record(ctx, cur, version, OSCLTTRN_OBJECT_EXTENT_RECORD_SIZE,
                            osCltTrnPrv_FrameOSObjectExtentRecord, child_);
        return rc;
    }
    // Clears the flags, the byte count and the whole parent record, so an output the reply never
    // gets to reads as false, 0 or empty rather than as the caller's old data.
    void reset_outputs() override {
        *out_.parentPartial = *out_.parentPastExtent = *out_.parentNotOpen = false;
        *out_.bytesCloned = 0;
        *out_.bad = OSCMN_sObjectKeyExtentType{};
    }
    // Reads in wire order: three flag bytes, a reserved byte and the u64 byte count, 12 bytes
    // together, then the parent record. That record is read whatever the flags say. Values are
    // stored as they are read, so after a failure the outputs may be partly filled; they count
    // only when 0 is returned.
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        std::int32_t rc = get_bool(ctx, cur, out_.parentPartial);
        if (rc == 0) rc = get_bool(ctx, cur, out_.parentPastExtent);
        if (rc == 0) rc = get_bool(ctx, cur, out_.parentNotOpen);
        if (rc == 0) rc = get_reserved(ctx, cur);
        if (rc == 0) rc = osclt_codec::get_uint(ctx, cur, 8, out_.bytesCloned);
        // This checks only the record's u32 size, which must be 280. The key and the extent inside
        // it are read field by field below, mirroring what put_key_extent writes.
        if (rc == 0)
            rc = expect_size(ctx, cur, OSCLTTRN_OBJECT_KEY_EXTENT_RECORD_SIZE,
                             EOSCLT_MOD_TRANSPORT_OS_OBJECT_KEY_EXTENT_RECORD_SIZE_FAILURE,
                             "CHECK_OS_OBJECT_KEY_EXTENT_RECORD_SIZE, OSCLTTRN_OBJECT_KEY_EXTENT_RECORD_SIZE=%u, "
                             "number=%u");
        OSCMN_sKeyType& key = out_.bad->ObjectKey;
        // get_uint delivers into 64 bits, hence the local. Only four bytes are read, so the
        // narrowing to StringSize loses nothing.
        std::uint64_t keySize = 0;
        if (rc == 0) rc = osclt_codec::get_uint(ctx, cur, 4, &keySize);
        if (rc == 0) {
            key.StringSize = static_cast<std::uint32_t>(keySize);
            // The key field has a fixed width: all OSCMN_MAX_STRING_SIZE bytes are read however
            // short the key is. Reading just StringSize bytes would leave the cursor inside the
            // padding and the extent's size would be misread.
            rc = osclt_codec::get_bytes(ctx, cur, key.String, OSCMN_MAX_STRING_SIZE);
        }
        // The key's length comes from the wire, so it is checked together with the text before the
        // reply is accepted. This has to wait until both have been read.
        if (rc == 0 && osCltVal_ValidateString(ctx, key.String, key.StringSize, OSCMN_MAX_STRING_SIZE) != 0) {
            // The precision limits the print to the field's width, because a key that failed
            // validation may have no terminator.
            TRN_LOG_ERROR(ctx, kDataSrc,
                          "String validation failure [%.*s], EOSCLT_MOD_TRANSPORT_OBJECT_STORE_STRING_FAILURE",
                          static_cast<int>(OSCMN_MAX_STRING_SIZE), key.String);
            rc = EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORE_STRING_FAILURE;
        }
        // The extent inside the parent record has a u32 size of its own, which get_record checks
        // before it calls the unframer.
        if (rc == 0)
            rc = get_record(ctx, cur, version, OSCLTTRN_OBJECT_EXTENT_RECORD_SIZE,
                            EOSCLT_MOD_TRANSPORT_OS_OBJECT_EXTENT_RECORD_SIZE_FAILURE,
                            "CHECK_OS_OBJECT_EXTENT_RECORD_SIZE, OSCLTTRN_OBJECT_EXTENT_RECORD_SIZE=%u, number=%u",
                            osCltTrnPrv_UnframeOSObjectExtentRecord, &out_.bad->ObjectExtent);
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc,
                   "ParentPartialData: %s, ParentPastExtent: %s, ParentNotOpen: %s, BytesCloned: %lu",
                   *out_.parentPartial ? "Yes" : "No", *out_.parentPastExtent ? "Yes" : "No",
                   *out_.parentNotOpen ? "Yes" : "No", static_cast<unsigned long>(*out_.bytesCloned));
    }

  private:
    std::uint32_t n_;
    const OSCMN_sObjectKeyExtentType* parents_;
    const OSCMN_sExtentType* child_;
    CloneOut out_;
};

// Body of the checksum call. Unlike the child extent of a clone, its extent goes out as a bare
// offset and size with no record size in front, so the request is 8 + 8 + 1 = 17 bytes.
class VerifyBody : public OpBody {
  public:
    VerifyBody(const OSCMN_sExtentType* extent, OSCMN_eChecksumAlgorithmType algorithm, OSCMN_sVerifyChecksumType* out)
        : extent_(extent), algorithm_(algorithm), out_(out) {}
    // The invalid algorithm is turned away here in the same way as a missing pointer. Other values
    // are not checked in this body.
    bool arguments_present() const override {
        return extent_ != nullptr && algorithm_ != OSCMN_CHECKSUM_ALGORITHM_INVALID && out_ != nullptr;
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pVerifyExtent offset: %lu, size: %lu, Algorithm: %u",
                   static_cast<unsigned long>(extent_->Offset), static_cast<unsigned long>(extent_->Size),
                   static_cast<unsigned>(algorithm_));
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = osclt_codec::put_uint(ctx, cur, extent_->Offset, 8);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, extent_->Size, 8);
        // The algorithm travels as a single byte, so an enumerator above 255 would not survive the
        // cast.
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, static_cast<std::uint8_t>(algorithm_), 1);
        return rc;
    }
    void reset_outputs() override { *out_ = OSCMN_sVerifyChecksumType{}; }
    // The reply holds two sizes. The first is that of the checksum field and must be exactly
    // OSCMN_VERIFY_CHECKSUM_SIZE; the second, after the bytes, says how many of them count.
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = expect_size(ctx, cur, OSCMN_VERIFY_CHECKSUM_SIZE,
                                      EOSCLT_MOD_TRANSPORT_OS_VERIFY_CHECKSUM_RECORD_SIZE_FAILURE,
                                      "CHECK_OS_VERIFY_CHECKSUM_RECORD_SIZE, OSCMN_VERIFY_CHECKSUM_SIZE=%u, number=%u");
        // The full field is copied even for a shorter checksum, which keeps the cursor in place
        // for the size that follows.
        if (rc == 0) rc = osclt_codec::get_bytes(ctx, cur, out_->VerifyChecksum, OSCMN_VERIFY_CHECKSUM_SIZE);
        std::uint64_t size = 0;
        if (rc == 0) rc = osclt_codec::get_uint(ctx, cur, 4, &size);
        if (rc != 0) return rc;
        // A size past the array would send a caller reading the checksum beyond it.
        if (size > OSCMN_VERIFY_CHECKSUM_SIZE) {
            TRN_LOG_ERROR(ctx, kDataSrc, "VerifyChecksumSize %u over %u", static_cast<unsigned>(size),
                          OSCMN_VERIFY_CHECKSUM_SIZE);
            return EOSCLT_MOD_TRANSPORT_INVALID_FRAME;
        }
        // Stored only after the bound check, so a rejected reply leaves the size as reset_outputs
        // set it. A size equal to the bound is accepted, and so is 0.
        out_->VerifyChecksumSize = static_cast<std::uint32_t>(size);
        return 0;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "VerifyChecksumSize: %u", out_->VerifyChecksumSize);
    }

  private:
    const OSCMN_sExtentType* extent_;
    OSCMN_eChecksumAlgorithmType algorithm_;
    OSCMN_sVerifyChecksumType* out_;
};

}  // namespace

std::int32_t osCltTrnData_ObjectSeekToCloneExtents(DataTransport* pContext,
                                                   const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                   std::uint64_t seekToCloneOffset, bool truncate,
                                                   std::uint32_t maximumCachedParentObjectExtents) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ObjectSeekToCloneExtents", 57, 5, 0, OSCLTTRN_API_SEEK_TO_CLONE_EXTENTS};
    SeekCloneBody body(seekToCloneOffset, truncate, maximumCachedParentObjectExtents);
    // This call passes info_entry() where the clone and verify calls pass default rules; its body
    // likewise logs the arguments at INFO where theirs log at DEBUG.
    return run_exchange(pContext, kRow, info_entry(), pCredentials, body);
}

std::int32_t osCltTrnData_ObjectCloneExtent(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                            std::uint32_t numParentObjectKeyExtentRecords,
                                            const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtentArray,
                                            const OSCMN_sExtentType* pChildObjectExtent, bool* pParentPartialData,
                                            bool* pParentPastExtent, bool* pParentNotOpen,
                                            std::uint64_t* pBytesCloned,
                                            OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ObjectCloneExtent", 58, 5, 0, OSCLTTRN_API_CLONE_EXTENT};
    // The braces fill CloneOut in the order of its fields, so this list and the struct must change
    // together.
    CloneBody body(numParentObjectKeyExtentRecords, pParentObjectKeyExtentArray, pChildObjectExtent,
                   {pParentPartialData, pParentPastExtent, pParentNotOpen, pBytesCloned, pBadParentObjectKeyExtent});
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

// There is no key among the arguments: the request says which extent to check but not of which
// object.
std::int32_t osCltTrnData_VerifyExtent(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                       const OSCMN_sExtentType* pVerifyExtent, OSCMN_eChecksumAlgorithmType algorithm,
                                       OSCMN_sVerifyChecksumType* pExtentChecksum) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_VerifyExtent", 78, 10, 0, OSCLTTRN_API_VERIFY_EXTENT};
    VerifyBody body(pVerifyExtent, algorithm, pExtentChecksum);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}
