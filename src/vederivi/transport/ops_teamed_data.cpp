// Teamed data on the data port: a section's bid, the skips that keep members that sit out
// a step in line, and a member's regions of an extent of the teamed object.
#include "ops_common.hpp"

using namespace osclt_transport;

namespace {

// Says where the parts of a bid's reply go; the pointers belong to the caller. manifest carries
// input as well: at the start its BufferSize and pBufferLocation describe the room for the matched
// manifest, and afterwards BufferSize is the length that was received.
struct BidOut {
    OSCMNI_sBidSpaceStatisticsType* space;
    std::uint8_t* echoed;
    std::uint32_t* matched;
    std::uint8_t* version;
    OSCMN_sBufferType* manifest;
    // Tests the pointers themselves. The buffer behind manifest is tested through lent_ in
    // BidBody::arguments_present.
    bool present() const {
        return space != nullptr && echoed != nullptr && matched != nullptr && version != nullptr && manifest != nullptr;
    }
};

// Sends a section's key manifest as payload and takes the matched manifest back as payload, with
// the numbers that describe them in the body. Three buffer descriptions must be kept apart: send_
// is the caller's input, copy_ is the changeable copy handed to the exchange, and lent_ remembers
// the output room as it was before the reset.
class BidBody : public OpBody {
  public:
    BidBody(DataTransport* t, std::uint8_t txn, std::uint64_t offset, std::uint32_t size, std::uint32_t keyChunks,
            std::uint32_t keyHashBytes, std::uint8_t manifestVersion, const OSCMN_sBufferType* manifest,
            std::uint32_t containing, const BidOut& out)
        : t_(t), txn_(txn), offset_(offset), size_(size), keyChunks_(keyChunks), keyHashBytes_(keyHashBytes),
          version_(manifestVersion), send_(manifest), containing_(containing), out_(out) {
        // Has to happen in the constructor, before reset_outputs sets the caller's BufferSize to
        // 0. With a 4096-byte buffer, lent_ goes on saying 4096 while out_.manifest says 0. The
        // null test is needed because arguments_present has not yet had the chance to refuse a
        // null manifest.
        if (out_.manifest != nullptr) lent_ = *out_.manifest;
    }
    bool arguments_present() const override {
        // In both directions a size of 0 may come with a null location, but any other size may
        // not. When out_.manifest is null, lent_ is still empty and passes its own test, so it is
        // out_.present() that refuses the call.
        return send_ != nullptr && (send_->BufferSize == 0 || send_->pBufferLocation != nullptr) && out_.present() &&
               (lent_.BufferSize == 0 || lent_.pBufferLocation != nullptr);
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "SectionTransactionId: %u", static_cast<unsigned>(txn_));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "sectionOffsetBytes: %lu", static_cast<unsigned long>(offset_));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "sectionSizeBytes: %u", size_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "numSectionKeyChunks: %u", keyChunks_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "numKeyHashBytes: %u", keyHashBytes_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "manifestDataVersion: %u", static_cast<unsigned>(version_));
        // Reads through send_, so logging is allowed only after arguments_present has returned
        // true.
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "sectionManifestPayload Size (Bytes): %u", send_->BufferSize);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "sectionManifestContainingBufferSize (Bytes): %u",
                   containing_);
    }
    // After the section head come 4 + 4 + 1 + 1 + 4 = 14 bytes. The layout is the same at each
    // version, so the version parameter is left unnamed.
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_section_head(ctx, cur, txn_, offset_, size_);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, keyChunks_, 4);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, keyHashBytes_, 4);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, version_, 1);
        // A zero byte between the manifest version and the size. Without it the size would start
        // one byte early.
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, 0, 1);
        // Announces the length of the payload. The manifest bytes are not framed here;
        // request_payload hands them over.
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, send_->BufferSize, 4);
        return rc;
    }
    OSCMN_sBufferType* request_payload(std::uint32_t* containingSize) override {
        // With nothing to send, the base class decides both the result and *containingSize, and
        // neither copy_ nor containing_ is used.
        if (send_->BufferSize == 0) return OpBody::request_payload(containingSize);
        // send_ is const but the return type is not, so a copy of the description is handed out
        // and changes to it do not reach the caller's structure. Its pBufferLocation still points
        // at the caller's bytes. It is a member because the returned pointer must stay valid after
        // this method ends.
        copy_ = *send_;
        *containingSize = containing_;
        return &copy_;
    }
    // The payload goes under the same transaction id that write_request puts in the section head.
    std::uint8_t payload_id() const override { return txn_; }
    // Hands out lent_ and not out_.manifest, whose BufferSize is 0 after reset_outputs and would
    // no longer tell how much room there is.
    const OSCMN_sBufferType* reply_payload() const override { return &lent_; }
    void reset_outputs() override {
        *out_.space = OSCMNI_sBidSpaceStatisticsType{};
        *out_.echoed = 0;
        *out_.matched = 0;
        *out_.version = 0;
        // Only the size is cleared. pBufferLocation stays, so the caller's description still
        // points at its buffer when read_reply sets the new size.
        out_.manifest->BufferSize = 0;
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        // The reply is read in a fixed order, and each step runs only if the one before it
        // succeeded. After a failure, the outputs not yet reached keep the values from
        // reset_outputs.
        std::int32_t rc = get_record(ctx, cur, version, OSCLTTRN_BID_SPACE_STATISTICS_RECORD_SIZE,
                                     EOSCLT_MOD_TRANSPORT_OS_BID_SPACE_STATISTICS_RECORD_SIZE_FAILURE,
                                     "CHECK_OS_BID_SPACE_STATISTICS_RECORD_SIZE, "
                                     "OSCLTTRN_BID_SPACE_STATISTICS_RECORD_SIZE=%u, number=%u",
                                     osCltTrnPrv_UnframeOSBidSpaceStatisticsRecord, out_.space);
        if (rc == 0) rc = get_into(ctx, cur, 1, out_.echoed);
        // Must stay although nothing is kept from it: the matched count lies behind this reserved
        // field, as the payload size lies behind the second one.
        if (rc == 0) rc = get_reserved(ctx, cur);
        if (rc == 0) rc = get_into(ctx, cur, 4, out_.matched);
        if (rc == 0) rc = get_into(ctx, cur, 1, out_.version);
        if (rc == 0) rc = get_reserved(ctx, cur);
        std::uint64_t size = 0;
        // Read into a local and not into the caller's structure, so that BufferSize shows no
        // length that check_arrived has not accepted.
        if (rc == 0) rc = osclt_codec::get_uint(ctx, cur, 4, &size);
        // The reason the body keeps t_: the announced size is checked together with the transport.
        // If this fails, BufferSize stays at the 0 set by reset_outputs.
        if (rc == 0) rc = check_arrived(ctx, t_, size);
        // The field is four bytes wide, so the value is at most 4294967295 and the cast loses
        // nothing.
        if (rc == 0) out_.manifest->BufferSize = static_cast<std::uint32_t>(size);
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        OSCLT_LOG_DBG(ctx, rDbgPrv_LogBidSpaceStatisticsType, out_.space);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "ResponseSectionTransactionId: %u",
                   static_cast<unsigned>(*out_.echoed));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "NumMatchedKeyChunks: %u", *out_.matched);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "manifestDataVersion: %u",
                   static_cast<unsigned>(*out_.version));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "MatchedChunkManifestPayload Size (Bytes): %u",
                   out_.manifest->BufferSize);
    }

  private:
    DataTransport* t_;
    std::uint8_t txn_;
    std::uint64_t offset_;
    std::uint32_t size_;
    std::uint32_t keyChunks_;
    std::uint32_t keyHashBytes_;
    std::uint8_t version_;
    const OSCMN_sBufferType* send_;
    std::uint32_t containing_;
    BidOut out_;
    // Starts empty and stays so when the caller passes no manifest description; otherwise it is
    // set once, in the constructor.
    OSCMN_sBufferType lent_{};
    OSCMN_sBufferType copy_{};
};

// Reports a section by its range alone. Neither payload method for sending or receiving is
// overridden, so the base class's behaviour applies to both, and the reply consists of the three
// numbers that get_store_outcome reads.
class SkipSectionBody : public OpBody {
  public:
    SkipSectionBody(std::uint8_t txn, std::uint64_t offset, std::uint32_t size, bool last, std::uint8_t* echoed,
                    std::uint8_t* stored, std::uint8_t* lastCompleted)
        : txn_(txn), offset_(offset), size_(size), last_(last), echoed_(echoed), stored_(stored),
          lastCompleted_(lastCompleted) {}
    // Only the outputs are pointers. The transaction id, the range and the flag are plain values
    // that go out as given.
    bool arguments_present() const override {
        return echoed_ != nullptr && stored_ != nullptr && lastCompleted_ != nullptr;
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "SectionTransactionId: %u", static_cast<unsigned>(txn_));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "sectionOffsetBytes: %lu", static_cast<unsigned long>(offset_));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "sectionSizeBytes: %u", size_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "isLastTransactionPhase: %s", last_ ? "YES" : "NO");
    }
    // The fields take 1 + 1 + 8 + 4 = 14 bytes: the id at 0, the last-phase flag at 1, the offset
    // at 2 and the size at 10. The flag sits between the id and the offset, so the order of these
    // calls must not change.
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = osclt_codec::put_uint(ctx, cur, txn_, 1);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, last_ ? 1 : 0, 1);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, offset_, 8);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, size_, 4);
        return rc;
    }
    std::uint8_t payload_id() const override { return txn_; }
    // Clears the echoed id only. The other two outputs keep the caller's values until
    // get_store_outcome sets them, so after a failure they must not be taken for an answer.
    void reset_outputs() override { *echoed_ = 0; }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        return get_store_outcome(ctx, cur, echoed_, stored_, lastCompleted_);
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "ResponseSectionTransactionId: %u",
                   static_cast<unsigned>(*echoed_));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pNumberOfSectionsStored: %u", static_cast<unsigned>(*stored_));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pLastCompletedSectionTransactionId: %u",
                   static_cast<unsigned>(*lastCompleted_));
    }

  private:
    std::uint8_t txn_;
    std::uint64_t offset_;
    std::uint32_t size_;
    bool last_;
    std::uint8_t* echoed_;
    std::uint8_t* stored_;
    std::uint8_t* lastCompleted_;
};

// Skip Bytes and Skip Parent Extent Bytes: the range out, a partial-data flag back.
class SkipBytesBody : public OpBody {
  public:
    // The Skip Bytes form. parent_ is not mentioned because its default of false already selects
    // this form.
    SkipBytesBody(std::uint64_t offset, std::uint32_t size, bool* partial)
        : offset_(offset), size_(size), extent_(nullptr), partial_(partial) {}
    // The Skip Parent Extent form. offset_ and size_ are set to 0 but not used, because parent_
    // sends both logging and framing to extent_.
    SkipBytesBody(const OSCMN_sObjectKeyExtentType* extent, bool* partial)
        : offset_(0), size_(0), extent_(extent), partial_(partial), parent_(true) {}
    // Looks at parent_, not at extent_, to tell the two forms apart. A null extent in the parent
    // form is thus refused, where a test on extent_ would take it for a skip of 0 bytes at offset
    // 0.
    bool arguments_present() const override { return partial_ != nullptr && (!parent_ || extent_ != nullptr); }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        if (parent_) {
            // The precision limits the key text to OSCMN_MAX_STRING_SIZE characters; StringSize is
            // printed beside it but does not bound it.
            TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc,
                       "pParentObjectKeyExtent : Key : %.*s, KeySize : %u, ExtentOffset: %lu, ExtentSize: %lu",
                       static_cast<int>(OSCMN_MAX_STRING_SIZE), extent_->ObjectKey.String,
                       extent_->ObjectKey.StringSize, static_cast<unsigned long>(extent_->ObjectExtent.Offset),
                       static_cast<unsigned long>(extent_->ObjectExtent.Size));
        } else {
            TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "skipOffsetBytes: %lu", static_cast<unsigned long>(offset_));
            TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "skipDataSizeBytes: %u", size_);
        }
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        // The forms differ only in what they send: the parent's key and extent here, or 8 + 4 = 12
        // bytes of offset and size below.
        if (parent_) return put_key_extent(ctx, cur, version, extent_);
        std::int32_t rc = osclt_codec::put_uint(ctx, cur, offset_, 8);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, size_, 4);
        return rc;
    }
    // Skip Bytes keeps the caller's flag until the reply's is read.
    void reset_outputs() override {
        // After this, a parent skip whose reply never gets read leaves the flag at false.
        if (parent_) *partial_ = false;
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        // Both forms are answered alike, with the flag and then a reserved field. An error in the
        // reserved field is still returned, although *partial_ has been set by then.
        std::int32_t rc = get_bool(ctx, cur, partial_);
        if (rc == 0) rc = get_reserved(ctx, cur);
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "partial data: %s", *partial_ ? "Yes" : "No");
    }

  private:
    std::uint64_t offset_;
    std::uint32_t size_;
    const OSCMN_sObjectKeyExtentType* extent_;
    bool* partial_;
    bool parent_ = false;
};

// Says where the parts of the regions reply go. The struct does not hold the length of regions, so
// that array must have room for the array size given to RegionsBody. count tells how many of its
// entries the reply filled.
struct RegionsOut {
    bool* blankParent;
    bool* partialData;
    bool* partialResults;
    OSCMN_sExtentType* actual;
    std::uint32_t* count;
    OSCMNI_sTeamMemberObjectRegionType* regions;
    bool present() const {
        return blankParent != nullptr && partialData != nullptr && partialResults != nullptr && actual != nullptr &&
               count != nullptr && regions != nullptr;
    }
};

// Asks which regions a member holds in an extent and unpacks them into a fixed array of the
// caller's. The array size does three jobs: it is sent with the request, it sets how much
// reset_outputs clears, and it limits the count that read_reply accepts.
class RegionsBody : public OpBody {
  public:
    RegionsBody(const OSCMN_sExtentType* extent, std::uint32_t arraySize, const OSCMN_sKeyType* parent,
                const RegionsOut& out)
        : extent_(extent), arraySize_(arraySize), parent_(parent), out_(out) {}
    // parent_ is required even below version 7, where write_request does not send it. An array
    // size of 0 is let through, but regions must be non-null all the same.
    bool arguments_present() const override { return extent_ != nullptr && parent_ != nullptr && out_.present(); }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pTeamedObjectExtent.Offset: %lu, pTeamedObjectExtent.Size: %lu",
                   static_cast<unsigned long>(extent_->Offset), static_cast<unsigned long>(extent_->Size));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "teamedObjectRegionsArraySize:%u", arraySize_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pParentObjectKey:");
        LOG_KEY_TYPE_DEBUG(ctx, parent_);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_record(ctx, cur, version, OSCLTTRN_OBJECT_EXTENT_RECORD_SIZE,
                                     osCltTrnPrv_FrameOSObjectExtentRecord, extent_);
        // Tells the other side how many regions fit in one reply. read_reply still checks the
        // count that comes back and does not depend on this being respected.
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, arraySize_, 4);
        // The parent key was added at the end of the request, so an older version sends the same
        // bytes without it.
        if (rc == 0 && version >= 7) rc = put_string(ctx, cur, parent_->StringSize, parent_->String);
        return rc;
    }
    // Clears each output before the reply is read. For blankParent this decides the result below
    // version 7: the reply has no such flag there, so the caller gets the false set here.
    void reset_outputs() override {
        *out_.blankParent = *out_.partialData = *out_.partialResults = false;
        *out_.count = 0;
        *out_.actual = OSCMN_sExtentType{};
        // Clears the whole array, not just the part a reply will fill, so entries beyond the
        // returned count read as zero. The product is computed as size_t, because sizeof is, and
        // an array size of 0 clears nothing.
        std::memset(static_cast<void*>(out_.regions), 0, sizeof(OSCMNI_sTeamMemberObjectRegionType) * arraySize_);
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        // From version 7 the reply opens with the blank-parent flag; at version 6 the partial-data
        // flag comes first. Reading the flag at the wrong version would put each later field one
        // place out.
        std::int32_t rc = version >= 7 ? get_bool(ctx, cur, out_.blankParent) : 0;
        if (rc == 0) rc = get_bool(ctx, cur, out_.partialData);
        if (rc == 0) rc = get_bool(ctx, cur, out_.partialResults);
        if (rc == 0)
            rc = get_record(ctx, cur, version, OSCLTTRN_OBJECT_EXTENT_RECORD_SIZE,
                            EOSCLT_MOD_TRANSPORT_OS_OBJECT_EXTENT_RECORD_SIZE_FAILURE,
                            "CHECK_OS_OBJECT_EXTENT_RECORD_SIZE, OSCLTTRN_OBJECT_EXTENT_RECORD_SIZE=%u, number=%u",
                            osCltTrnPrv_UnframeOSObjectExtentRecord, out_.actual);
        if (rc == 0) rc = get_into(ctx, cur, 4, out_.count);
        // *out_.count is not tested unless it was read successfully.
        if (rc != 0) return rc;
        // This is what keeps the loop below inside the caller's array. With room for 16 regions, a
        // count of 16 is accepted and a count of 17 returns an internal error before a single
        // region is written.
        if (*out_.count > arraySize_) {
            TRN_LOG_ERROR(ctx, kDataSrc, "Unexpected NumTeamMemberObjectRegions (%u) value. Max value : %u.",
                          *out_.count, arraySize_);
            return OSCLT_ERR_INTERNAL_ERROR;
        }
        // Stops at the first record that fails and returns its error; the regions before it are
        // already in the array. A count of 0 leaves the array cleared and succeeds.
        for (std::uint32_t i = 0; rc == 0 && i < *out_.count; ++i)
            rc = get_record(ctx, cur, version, OSCLTTRN_TEAMED_OBJECT_REGION_RECORD_SIZE,
                            EOSCLT_MOD_TRANSPORT_OS_TEAMED_OBJECT_REGION_RECORD_SIZE_FAILURE,
                            "CHECK_OS_TEAMED_OBJECT_REGION_RECORD_SIZE, OSCLTTRN_TEAMED_OBJECT_REGION_RECORD_SIZE=%u, "
                            "number=%u",
                            osCltTrnPrv_UnframeOSTeamMemberObjectRegionRecord, &out_.regions[i]);
        return rc;
    }
    // Logs how many regions came back but not the regions themselves.
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pPartialData: %s", *out_.partialData ? "yes" : "no");
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pPartialResults: %s", *out_.partialResults ? "yes" : "no");
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc, "pNumTeamMemberObjectRegions: %u", *out_.count);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc,
                   "pActualTeamedObjectExtent.Offset: %lu, pActualTeamedObjectExtent.Size: %lu",
                   static_cast<unsigned long>(out_.actual->Offset), static_cast<unsigned long>(out_.actual->Size));
    }

  private:
    const OSCMN_sExtentType* extent_;
    std::uint32_t arraySize_;
    const OSCMN_sKeyType* parent_;
    RegionsOut out_;
};

}  // namespace

// pMatchedManifest is input and output. On entry its BufferSize is the room at pBufferLocation,
// and on return it is the length of the matched manifest, or 0 if none was accepted. A caller that
// uses the same structure again has to set BufferSize back to the full room first.
std::int32_t osCltTrnData_TeamedObjectBidSection(
    DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint8_t sectionTransactionId,
    std::uint64_t sectionOffset, std::uint32_t sectionSize, std::uint32_t numKeyChunks, std::uint32_t numKeyHashBytes,
    std::uint8_t manifestDataVersion, const OSCMN_sBufferType* pKeyManifest,
    std::uint32_t keyManifestContainingBufferSize, OSCMNI_sBidSpaceStatisticsType* pBidSpaceStatistics,
    std::uint8_t* pEchoedSectionTransactionId, std::uint32_t* pNumMatchedKeyChunks,
    std::uint8_t* pMatchedManifestDataVersion, OSCMN_sBufferType* pMatchedManifest) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_TeamedObjectBidSection", 65, 6, 0, OSCLTTRN_API_TEAMED_OBJECT_BID_SECTION};
    // The braces fill BidOut by position: statistics, echoed id, matched count, manifest version,
    // manifest. BidBody copies the struct, so the temporary may end with this statement.
    BidBody body(pContext, sectionTransactionId, sectionOffset, sectionSize, numKeyChunks, numKeyHashBytes,
                 manifestDataVersion, pKeyManifest, keyManifestContainingBufferSize,
                 {pBidSpaceStatistics, pEchoedSectionTransactionId, pNumMatchedKeyChunks, pMatchedManifestDataVersion,
                  pMatchedManifest});
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

// The two store outputs are not cleared ahead of the reply, so they mean something only when the
// result is 0.
std::int32_t osCltTrnData_TeamedObjectSkipSection(DataTransport* pContext,
                                                  const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                  std::uint8_t sectionTransactionId, std::uint64_t sectionOffset,
                                                  std::uint32_t sectionSize, bool isLastTransactionPhase,
                                                  std::uint8_t* pEchoedSectionTransactionId,
                                                  std::uint8_t* pNumberOfSectionsStored,
                                                  std::uint8_t* pLastCompletedSectionTransactionId) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_TeamedObjectSkipSection", 66, 6, 0,
                                OSCLTTRN_API_TEAMED_OBJECT_SKIP_SECTION};
    SkipSectionBody body(sectionTransactionId, sectionOffset, sectionSize, isLastTransactionPhase,
                         pEchoedSectionTransactionId, pNumberOfSectionsStored, pLastCompletedSectionTransactionId);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

// *pPartialData keeps the caller's value until the reply is read, so it should be looked at only
// after a result of 0.
std::int32_t osCltTrnData_TeamedObjectSkipBytes(DataTransport* pContext,
                                                const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                std::uint64_t skipOffset, std::uint32_t skipSize, bool* pPartialData) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_TeamedObjectSkipBytes", 67, 6, 0, OSCLTTRN_API_TEAMED_OBJECT_SKIP_BYTES};
    // Three arguments select the constructor for an offset and a size; the parent command below
    // passes two and gets the other form.
    SkipBytesBody body(skipOffset, skipSize, pPartialData);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

// Names the skipped range by the parent's key and extent where Skip Bytes gives an offset and a
// size. Both go through SkipBytesBody and read the same reply.
std::int32_t osCltTrnData_TeamedObjectSkipParentExtentBytes(DataTransport* pContext,
                                                            const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                            const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                                                            bool* pPartialData) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_TeamedObjectSkipParentExtentBytes", 76, 7, 0,
                                OSCLTTRN_API_TEAMED_SKIP_PARENT_EXTENT_BYTES};
    SkipBytesBody body(pParentObjectKeyExtent, pPartialData);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

// pRegionArray must have room for regionArraySize entries, since that many are cleared before the
// reply is read. pParentObjectKey has to be given at each version, but it is sent only from
// version 7, and below that *pBlankParent comes back false.
std::int32_t osCltTrnData_TeamedObjectGetExtentRegions(
    DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, const OSCMN_sExtentType* pExtent,
    std::uint32_t regionArraySize, const OSCMN_sKeyType* pParentObjectKey, bool* pBlankParent, bool* pPartialData,
    bool* pPartialResults, OSCMN_sExtentType* pActualExtent, std::uint32_t* pNumRegions,
    OSCMNI_sTeamMemberObjectRegionType* pRegionArray) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_TeamedObjectGetExtentRegions", 68, 6, 0,
                                OSCLTTRN_API_TEAMED_OBJECT_GET_EXTENT_REGIONS};
    RegionsBody body(pExtent, regionArraySize, pParentObjectKey,
                     {pBlankParent, pPartialData, pPartialResults, pActualExtent, pNumRegions, pRegionArray});
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}
