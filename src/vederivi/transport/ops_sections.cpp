// Section mode on the data port: the seeks that agree section limits, match and store of
// one section on the write side, manifest and chunk reads on the read side. Manifests and
// chunk data travel as payloads straight from and into the caller's memory.
#include "ops_common.hpp"

using namespace osclt_transport;

namespace {

// A reply payload's size as the body states it, which must not claim bytes that never
// arrived in the caller's memory.
std::int32_t get_payload_size(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, const DataTransport* t,
                              OSCMN_sBufferType* out) {
    // The body gives the size as 4 bytes, so the later cast to 32 bits loses nothing. BufferSize
    // is written only after both the decode and check_arrived succeed; on failure the caller's
    // descriptor keeps the value it had before the call.
    std::uint64_t size = 0;
    std::int32_t rc = osclt_codec::get_uint(ctx, cur, 4, &size);
    if (rc == 0) rc = check_arrived(ctx, t, size);
    if (rc == 0) out->BufferSize = static_cast<std::uint32_t>(size);
    return rc;
}

// Borrowed pointers to the caller's four outputs of a seek. The entry points fill this by
// position, and the first three members share one type, so reordering them here would swap agreed
// limits without a compile error.
struct Agreed {
    std::uint32_t* sectionSize;
    std::uint32_t* manifestSize;
    std::uint32_t* chunkDataSize;
    std::uint16_t* overlapping;
    // All four must be there, because reset_outputs, read_reply and log_outputs of the seek body
    // dereference them without further checks.
    bool present() const {
        return sectionSize != nullptr && manifestSize != nullptr && chunkDataSize != nullptr && overlapping != nullptr;
    }
};

// The limits the caller asks for, in the order they go on the wire. Like Agreed it is filled by
// position, so member order and the braced lists in both seek entry points must change together.
struct Requested {
    std::uint32_t sectionSize;
    std::uint32_t manifestSize;
    std::uint32_t chunkDataSize;
    std::uint16_t overlapping;
};

// One body serves both seek directions; forWrite_ selects the log wording, the version needed for
// raw mode and the flag bytes between the offset and the limits. The four requested limits and the
// four agreed ones have the same layout either way.
class SeekSectionsBody : public OpBody {
  public:
    // The entry points pass braced temporaries for req and out, so both are stored by value;
    // keeping references would leave them dangling once the constructor returns.
    SeekSectionsBody(bool forWrite, std::uint64_t offset, bool truncate, bool raw, const Requested& req,
                     const Agreed& out)
        : forWrite_(forWrite), offset_(offset), truncate_(truncate), raw_(raw), req_(req), out_(out) {}
    // Only the output pointers can be missing here; everything else is a plain value. This has to
    // hold before reset_outputs or read_reply runs.
    bool arguments_present() const override { return out_.present(); }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, forWrite_ ? "seekToWriteOffset: %lu" : "seekToReadOffset: %lu",
                   static_cast<unsigned long>(offset_));
        // Truncation is logged for write seeks only, since the read request has no field for it.
        if (forWrite_) TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "truncate: %s", truncate_ ? "Yes" : "No");
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, forWrite_ ? "isForRawWrite: %s" : "isForRawRead: %s",
                   raw_ ? "Yes" : "No");
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc,
                   "requestedSectionSize: %u, requestedMaximumManifestDataSize: %u, requestedMaximumChunkDataSize: %u, "
                   "requestedMaximumOverlappingSectionTransactions: %u",
                   req_.sectionSize, req_.manifestSize, req_.chunkDataSize, static_cast<unsigned>(req_.overlapping));
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        // Raw mode exists from version 5 for writing, from 6 for reading (where version 5
        // has no field for it).
        if (raw_ && version < (forWrite_ ? 5 : 6)) return OSCLT_ERR_OPERATION_NOT_SUPPORTED;
        // The raw check above comes before the first put, so a refused request leaves the cursor
        // untouched. A raw read at version 5 is refused (5 < 6), while a raw write at version 5
        // goes through.
        std::int32_t rc = osclt_codec::put_uint(ctx, cur, offset_, 8);
        if (forWrite_) {
            // A write seek sends both flags at every version. The body is then 8 + 1 + 1 + 4 + 4 +
            // 4 + 2 = 24 bytes.
            if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, truncate_ ? 1 : 0, 1);
            if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, raw_ ? 1 : 0, 1);
        } else if (version >= 6) {
            // From version 6 a read seek sends the raw flag and a zero byte, 24 bytes in all as
            // for writing. At version 5 both are left out and the limits follow the offset
            // directly, giving 22 bytes; sending the flags there would shift every limit by two
            // bytes.
            if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, raw_ ? 1 : 0, 1);
            if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, 0, 1);
        }
        // Each put runs only while rc is 0, so the first failure skips the rest and is the code
        // returned. The order is that of the agreed limits in the reply.
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, req_.sectionSize, 4);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, req_.manifestSize, 4);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, req_.chunkDataSize, 4);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, req_.overlapping, 2);
        return rc;
    }
    // Clears all four results, so a failure before the reply is read does not leave the caller
    // with stale limits that look agreed.
    void reset_outputs() override {
        *out_.sectionSize = *out_.manifestSize = *out_.chunkDataSize = 0;
        *out_.overlapping = 0;
    }
    // Reads 4 + 4 + 4 + 2 = 14 bytes straight into the caller's variables. If a later field fails,
    // the earlier ones already hold reply values, so the outputs mean something only when the
    // result is 0.
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = get_into(ctx, cur, 4, out_.sectionSize);
        if (rc == 0) rc = get_into(ctx, cur, 4, out_.manifestSize);
        if (rc == 0) rc = get_into(ctx, cur, 4, out_.chunkDataSize);
        if (rc == 0) rc = get_into(ctx, cur, 2, out_.overlapping);
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc,
                   "AgreedSectionSize: %u, AgreedMaximumManifestDataSize: %u, AgreedMaximumChunkDataSize: %u, "
                   "AgreedMaximumOverlappingSectionTransactions: %u",
                   *out_.sectionSize, *out_.manifestSize, *out_.chunkDataSize,
                   static_cast<unsigned>(*out_.overlapping));
    }

  private:
    bool forWrite_;
    std::uint64_t offset_;
    // Sent and logged only when forWrite_ is set; the read entry point passes false.
    bool truncate_;
    bool raw_;
    Requested req_;
    // Holds pointers, not results: the caller's variables must stay valid for as long as the
    // exchange uses this body.
    Agreed out_;
};

// What the per-section operations share: the transaction id as payload id, the section
// it names, a request payload sent from the caller's memory and a reply payload lent to
// the reply reader.
class SectionBody : public OpBody {
  public:
    // sendPayload and replyPayload may each be null here: a manifest read sends no payload and a
    // store expects none back. Operations that do need one reject null in their own
    // arguments_present.
    SectionBody(DataTransport* t, std::uint8_t txn, std::uint64_t offset, std::uint32_t size,
                const OSCMN_sBufferType* sendPayload, std::uint32_t containing, OSCMN_sBufferType* replyPayload)
        : t_(t), txn_(txn), offset_(offset), size_(size), send_(sendPayload), containing_(containing),
          reply_(replyPayload) {
        // Takes a copy of the descriptor now, while BufferSize still holds the capacity the caller
        // offered. reset_outputs later sets the caller's BufferSize to 0, after which the capacity
        // is known only from lent_.
        if (reply_ != nullptr) lent_ = *reply_;
    }
    // The id goes out twice, here as payload id and again through put_section. Both come from
    // txn_, so they cannot disagree.
    std::uint8_t payload_id() const override { return txn_; }
    // A null or empty payload is left to the base class, and containingSize is then not set here.
    // With bytes to send, the result points into this object, so it is valid only while the body
    // lives.
    OSCMN_sBufferType* request_payload(std::uint32_t* containingSize) override {
        if (send_ == nullptr || send_->BufferSize == 0) return OpBody::request_payload(containingSize);
        // send_ is const but the result is not, so a copy of the descriptor is handed out. Changes
        // to its fields do not reach the caller's descriptor, though the copy still points at the
        // caller's payload bytes. It is refreshed on every call.
        copy_ = *send_;
        *containingSize = containing_;
        return &copy_;
    }
    // Returns the saved descriptor and not reply_, whose BufferSize is 0 after the reset and would
    // offer no room for the reply. Null means that the operation expects no reply payload.
    const OSCMN_sBufferType* reply_payload() const override { return reply_ != nullptr ? &lent_ : nullptr; }

  protected:
    // A buffer needs a location only if its size is above 0: size 0 with a null location passes,
    // size 4096 with a null location fails. A null descriptor passes too, so bodies that
    // dereference send_ or reply_ must test those separately.
    bool payloads_present() const {
        return (send_ == nullptr || send_->BufferSize == 0 || send_->pBufferLocation != nullptr) &&
               (reply_ == nullptr || reply_->BufferSize == 0 || reply_->pBufferLocation != nullptr);
    }
    // Every section request starts with this head, so each derived write_request calls it before
    // putting its own fields.
    std::int32_t put_section(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur) const {
        return put_section_head(ctx, cur, txn_, offset_, size_);
    }
    DataTransport* t_;
    std::uint8_t txn_;
    std::uint64_t offset_;
    std::uint32_t size_;
    const OSCMN_sBufferType* send_;
    // Passed on through request_payload next to a non-empty payload; it is neither checked here
    // against the payload's BufferSize nor written into the request body.
    std::uint32_t containing_;
    // The caller's own descriptor, which goes both ways: capacity on entry, size of the received
    // payload on success. Null for a store.
    OSCMN_sBufferType* reply_;
    // Descriptor as it stood at construction, kept for its capacity. Logs that print a capacity
    // must use this one, not reply_.
    OSCMN_sBufferType lent_{};
    OSCMN_sBufferType copy_{};
};

// Match on the write side and chunk reads on the read side trade a manifest for a
// payload alike: a chunk count, a data version and a flag out; the echoed id, a count
// and a data version back with the payload.
class ManifestExchangeBody : public SectionBody {
  public:
    // The neutral parameter names cover both uses. For a match, chunks is the number in the
    // section and count receives the unmatched ones; for a chunk read, chunks is the unmatched
    // number and count receives how many were returned.
    ManifestExchangeBody(DataTransport* t, std::uint8_t txn, std::uint64_t offset, std::uint32_t size,
                         std::uint32_t chunks, std::uint8_t manifestVersion, bool flag,
                         const OSCMN_sBufferType* manifest, std::uint32_t containing, std::uint8_t* echoed,
                         std::uint32_t* count, std::uint8_t* dataVersion, OSCMN_sBufferType* replyPayload)
        : SectionBody(t, txn, offset, size, manifest, containing, replyPayload), chunks_(chunks),
          version_(manifestVersion), flag_(flag), echoed_(echoed), count_(count), dataVersion_(dataVersion) {}
    // send_ must be non-null even with no manifest to send, because write_request reads its
    // BufferSize; an empty manifest is a descriptor of size 0. payloads_present adds the check on
    // the buffer locations.
    bool arguments_present() const override {
        return send_ != nullptr && echoed_ != nullptr && count_ != nullptr && dataVersion_ != nullptr &&
               reply_ != nullptr && payloads_present();
    }
    // After the section head come 4 + 1 + 1 + 4 = 10 bytes. The manifest itself is not among them,
    // only its size: the bytes travel as the request payload. An empty manifest sends size 0 here
    // and leaves request_payload to the base class.
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_section(ctx, cur);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, chunks_, 4);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, version_, 1);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, flag_ ? 1 : 0, 1);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, send_->BufferSize, 4);
        return rc;
    }
    void reset_outputs() override {
        *echoed_ = 0;
        *count_ = 0;
        *dataVersion_ = 0;
        // From here until read_reply succeeds the caller's descriptor reports no data. The
        // capacity is not lost, since the constructor saved it in lent_.
        reply_->BufferSize = 0;
    }
    // The echoed id is handed to the caller as received and is not compared with txn_ here. The
    // payload size comes last and has to pass check_arrived, so a size larger than what arrived
    // fails the operation and leaves BufferSize at the reset value.
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = get_into(ctx, cur, 1, echoed_);
        // Reserved fields must be consumed even though nothing keeps their value; skipping this
        // call would make the count start at the wrong byte.
        if (rc == 0) rc = get_reserved(ctx, cur);
        if (rc == 0) rc = get_into(ctx, cur, 4, count_);
        if (rc == 0) rc = get_into(ctx, cur, 1, dataVersion_);
        if (rc == 0) rc = get_reserved(ctx, cur);
        if (rc == 0) rc = get_payload_size(ctx, cur, t_, reply_);
        return rc;
    }

  protected:
    std::uint32_t chunks_;
    // Data version of the manifest being sent. The version of what comes back is separate and goes
    // through dataVersion_.
    std::uint8_t version_;
    // For a chunk read this asks for all chunks; a match passes false, so its request carries 0 in
    // this byte.
    bool flag_;
    std::uint8_t* echoed_;
    std::uint32_t* count_;
    std::uint8_t* dataVersion_;
};

// Adds only logging to the shared exchange and fixes the flag to false. What comes back is a
// manifest of the unmatched chunks, written into the caller's unmatchedManifest buffer.
class MatchSectionBody : public ManifestExchangeBody {
  public:
    MatchSectionBody(DataTransport* t, std::uint8_t txn, std::uint64_t offset, std::uint32_t size,
                     std::uint32_t chunks, std::uint8_t manifestVersion, const OSCMN_sBufferType* manifest,
                     std::uint32_t containing, std::uint8_t* echoed, std::uint32_t* unmatched,
                     std::uint8_t* unmatchedVersion, OSCMN_sBufferType* unmatchedManifest)
        : ManifestExchangeBody(t, txn, offset, size, chunks, manifestVersion, false, manifest, containing, echoed,
                               unmatched, unmatchedVersion, unmatchedManifest) {}
    // Reads send_->BufferSize, so it may run only once arguments_present has returned true.
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc,
                   "sectionTransactionId: %u, sectionOffsetBytes: %lu, sectionSizeBytes: %u, numSectionChunks: %u, "
                   "manifestDataVersion: %u, manifest size: %u",
                   static_cast<unsigned>(txn_), static_cast<unsigned long>(offset_), size_, chunks_,
                   static_cast<unsigned>(version_), send_->BufferSize);
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc,
                   "ResponseSectionTransactionId: %u, NumUnmatchedChunks: %u, ManifestDataVersion: %u, size: %u",
                   static_cast<unsigned>(*echoed_), *count_, static_cast<unsigned>(*dataVersion_),
                   reply_->BufferSize);
    }
};

// Filled by position from the store entry point and sent in this order. All three members have the
// same type, so a swap would compile and send the wrong counts.
struct StoreCounts {
    std::uint32_t sectionChunks;
    std::uint32_t unmatchedInSection;
    std::uint32_t unmatchedInPayload;
};

// Sends chunk data as the request payload and gets its whole answer in the reply body: the base
// receives a null reply descriptor, which makes reply_payload return null.
class StoreSectionBody : public SectionBody {
  public:
    StoreSectionBody(DataTransport* t, std::uint8_t txn, std::uint64_t offset, std::uint32_t size,
                     const StoreCounts& counts, std::uint8_t chunkVersion, bool allProvided,
                     const OSCMN_sBufferType* chunkData, std::uint32_t containing, std::uint8_t* echoed,
                     std::uint8_t* stored, std::uint8_t* lastCompleted)
        : SectionBody(t, txn, offset, size, chunkData, containing, nullptr), counts_(counts),
          version_(chunkVersion), allProvided_(allProvided), echoed_(echoed), stored_(stored),
          lastCompleted_(lastCompleted) {}
    // reply_ is null for a store, so payloads_present effectively tests only the chunk data: size
    // 0 needs no location, any other size does.
    bool arguments_present() const override {
        return send_ != nullptr && echoed_ != nullptr && stored_ != nullptr && lastCompleted_ != nullptr &&
               payloads_present();
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc,
                   "sectionTransactionId: %u, sectionOffsetBytes: %lu, sectionSizeBytes: %u, numSectionChunks: %u, "
                   "numUnmatchedChunksInSection: %u, numUnmatchedChunksInPayload: %u, chunkDataVersion: %u, "
                   "allChunksProvided: %s, chunk data size: %u",
                   static_cast<unsigned>(txn_), static_cast<unsigned long>(offset_), size_, counts_.sectionChunks,
                   counts_.unmatchedInSection, counts_.unmatchedInPayload, static_cast<unsigned>(version_),
                   allProvided_ ? "Yes" : "No", send_->BufferSize);
    }
    // After the section head come 4 + 4 + 4 + 1 + 1 + 4 = 18 bytes. The last field is the size of
    // the chunk data, whose bytes go separately through request_payload.
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_section(ctx, cur);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, counts_.sectionChunks, 4);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, counts_.unmatchedInSection, 4);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, counts_.unmatchedInPayload, 4);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, version_, 1);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, allProvided_ ? 1 : 0, 1);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, send_->BufferSize, 4);
        return rc;
    }
    // With the outputs at 0, a store that fails before its reply is decoded reports no sections
    // stored.
    void reset_outputs() override { *echoed_ = *stored_ = *lastCompleted_ = 0; }
    // The reply names two transactions: the echoed one and the last completed one. They are
    // separate outputs, and a caller must not take the echo alone as proof that the section was
    // stored; stored_ carries that count.
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        return get_store_outcome(ctx, cur, echoed_, stored_, lastCompleted_);
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc,
                   "ResponseSectionTransactionId: %u, NumberOfSectionsStored: %u, LastCompletedSectionTransactionId: %u",
                   static_cast<unsigned>(*echoed_), static_cast<unsigned>(*stored_),
                   static_cast<unsigned>(*lastCompleted_));
    }

  private:
    // A copy, because the entry point passes a braced temporary.
    StoreCounts counts_;
    std::uint8_t version_;
    bool allProvided_;
    std::uint8_t* echoed_;
    std::uint8_t* stored_;
    std::uint8_t* lastCompleted_;
};

// The reverse of a store: nothing is sent beside the request body, and the manifest comes back as
// payload into the caller's buffer. The base gets a null send descriptor, so request_payload falls
// through to the base class.
class GetManifestBody : public SectionBody {
  public:
    GetManifestBody(DataTransport* t, std::uint8_t txn, std::uint64_t offset, std::uint32_t size, bool align,
                    std::uint8_t* echoed, std::uint32_t* actualSize, std::uint32_t* chunks,
                    std::uint8_t* manifestVersion, bool* partial, OSCMN_sBufferType* manifest)
        : SectionBody(t, txn, offset, size, nullptr, 0, manifest), align_(align), echoed_(echoed),
          actualSize_(actualSize), chunks_(chunks), version_(manifestVersion), partial_(partial) {}
    // send_ is null by design and is not tested. reply_ is required, since reset_outputs and
    // read_reply write its BufferSize.
    bool arguments_present() const override {
        return echoed_ != nullptr && actualSize_ != nullptr && chunks_ != nullptr && version_ != nullptr &&
               partial_ != nullptr && reply_ != nullptr && payloads_present();
    }
    // The capacity is taken from lent_, so the line is right whether it is logged before or after
    // reset_outputs clears the caller's descriptor.
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc,
                   "sectionTransactionId: %u, sectionOffsetBytes: %lu, sectionSizeBytes: %u, "
                   "alignSectionEndToChunkBoundary: %s, capacity: %u",
                   static_cast<unsigned>(txn_), static_cast<unsigned long>(offset_), size_, align_ ? "Yes" : "No",
                   lent_.BufferSize);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_section(ctx, cur);
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, align_ ? 1 : 0, 1);
        // A zero byte follows the align flag, so the request adds two bytes to the section head.
        // The capacity of the manifest buffer is not part of this body.
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, 0, 1);
        return rc;
    }
    void reset_outputs() override {
        *echoed_ = 0;
        *actualSize_ = *chunks_ = 0;
        *version_ = 0;
        *partial_ = false;
        // Clears the reported size only; pBufferLocation stays as the caller set it, and lent_
        // still holds the capacity.
        reply_->BufferSize = 0;
    }
    // Field order matters, since each read moves the cursor on. There is one reserved field, after
    // the echoed id; the version is followed directly by the partial flag, unlike the manifest
    // exchange, where a second reserved field stands in that place.
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        std::int32_t rc = get_into(ctx, cur, 1, echoed_);
        if (rc == 0) rc = get_reserved(ctx, cur);
        if (rc == 0) rc = get_into(ctx, cur, 4, actualSize_);
        if (rc == 0) rc = get_into(ctx, cur, 4, chunks_);
        if (rc == 0) rc = get_into(ctx, cur, 1, version_);
        if (rc == 0) rc = get_bool(ctx, cur, partial_);
        if (rc != 0) return rc;
        return get_payload_size(ctx, cur, t_, reply_);
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc,
                   "ResponseSectionTransactionId: %u, ActualSectionSize: %u, NumSectionChunks: %u, "
                   "ManifestDataVersion: %u, partial data: %s, size: %u",
                   static_cast<unsigned>(*echoed_), *actualSize_, *chunks_, static_cast<unsigned>(*version_),
                   *partial_ ? "Yes" : "No", reply_->BufferSize);
    }

  private:
    bool align_;
    std::uint8_t* echoed_;
    // The section size stated by the reply, kept apart from the size_ that was requested, so
    // callers should use this one to place the next section.
    std::uint32_t* actualSize_;
    std::uint32_t* chunks_;
    // An output pointer here, whereas ManifestExchangeBody and StoreSectionBody use the same name
    // for a version value they send.
    std::uint8_t* version_;
    bool* partial_;
};

// Sends the manifest of the chunks wanted and receives their data. The base fields take on the
// read meaning: chunks_ is the number of unmatched chunks, flag_ asks for all chunks, and count_
// receives the number returned.
class GetChunksBody : public ManifestExchangeBody {
  public:
    GetChunksBody(DataTransport* t, std::uint8_t txn, std::uint64_t offset, std::uint32_t size,
                  std::uint32_t unmatched, std::uint8_t manifestVersion, bool all, const OSCMN_sBufferType* manifest,
                  std::uint32_t containing, std::uint8_t* echoed, std::uint32_t* returned, std::uint8_t* chunkVersion,
                  OSCMN_sBufferType* chunkData)
        : ManifestExchangeBody(t, txn, offset, size, unmatched, manifestVersion, all, manifest, containing, echoed,
                               returned, chunkVersion, chunkData) {}
    // Shows two sizes from different descriptors: the manifest being sent, from send_, and the
    // room for chunk data, from lent_.
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc,
                   "sectionTransactionId: %u, sectionOffsetBytes: %lu, sectionSizeBytes: %u, numUnmatchedChunks: %u, "
                   "manifestDataVersion: %u, allChunksRequested: %s, manifest size: %u, capacity: %u",
                   static_cast<unsigned>(txn_), static_cast<unsigned long>(offset_), size_, chunks_,
                   static_cast<unsigned>(version_), flag_ ? "Yes" : "No", send_->BufferSize, lent_.BufferSize);
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kDataSrc,
                   "ResponseSectionTransactionId: %u, NumChunksReturned: %u, ChunkDataVersion: %u, size: %u",
                   static_cast<unsigned>(*echoed_), *count_, static_cast<unsigned>(*dataVersion_),
                   reply_->BufferSize);
    }
};

}  // namespace

// Agrees the limits for writing in sections. Null output pointers are not tested here but through
// the body's arguments_present; only the context is checked up front.
std::int32_t osCltTrnData_ObjectSeekToWriteSections(
    DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint64_t seekToWriteOffset,
    bool truncate, bool isForRawWrite, std::uint32_t requestedSectionSize,
    std::uint32_t requestedMaximumManifestDataSize, std::uint32_t requestedMaximumChunkDataSize,
    std::uint16_t requestedMaximumOverlappingSectionTransactions, std::uint32_t* pAgreedSectionSize,
    std::uint32_t* pAgreedMaximumManifestDataSize, std::uint32_t* pAgreedMaximumChunkDataSize,
    std::uint16_t* pAgreedMaximumOverlappingSectionTransactions) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ObjectSeekToWriteSections", 41, 0, 0, OSCLTTRN_API_SEEK_TO_WRITE_SECTIONS};
    // The leading true selects the write layout. Both braced lists are positional and must follow
    // the member order of Requested and Agreed.
    SeekSectionsBody body(true, seekToWriteOffset, truncate, isForRawWrite,
                          {requestedSectionSize, requestedMaximumManifestDataSize, requestedMaximumChunkDataSize,
                           requestedMaximumOverlappingSectionTransactions},
                          {pAgreedSectionSize, pAgreedMaximumManifestDataSize, pAgreedMaximumChunkDataSize,
                           pAgreedMaximumOverlappingSectionTransactions});
    // Both seeks use info_entry(), in keeping with their INFO level argument logs; the per-section
    // operations log at DEBUG and pass default ExchangeRules. The body lives on this stack frame,
    // so nothing may keep a pointer into it after the return.
    return run_exchange(pContext, kRow, info_entry(), pCredentials, body);
}

// Read counterpart of the write seek. It takes no truncate argument, and a raw read needs version
// 6, where a raw write needs only 5.
std::int32_t osCltTrnData_ObjectSeekToReadSections(
    DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint64_t seekToReadOffset,
    bool isForRawRead, std::uint32_t requestedSectionSize, std::uint32_t requestedMaximumManifestDataSize,
    std::uint32_t requestedMaximumChunkDataSize, std::uint16_t requestedMaximumOverlappingSectionTransactions,
    std::uint32_t* pAgreedSectionSize, std::uint32_t* pAgreedMaximumManifestDataSize,
    std::uint32_t* pAgreedMaximumChunkDataSize, std::uint16_t* pAgreedMaximumOverlappingSectionTransactions) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ObjectSeekToReadSections", 54, 5, 0, OSCLTTRN_API_SEEK_TO_READ_SECTIONS};
    SeekSectionsBody body(false, seekToReadOffset, false, isForRawRead,
                          {requestedSectionSize, requestedMaximumManifestDataSize, requestedMaximumChunkDataSize,
                           requestedMaximumOverlappingSectionTransactions},
                          {pAgreedSectionSize, pAgreedMaximumManifestDataSize, pAgreedMaximumChunkDataSize,
                           pAgreedMaximumOverlappingSectionTransactions});
    return run_exchange(pContext, kRow, info_entry(), pCredentials, body);
}

// pUnmatchedManifest goes both ways: its BufferSize is the capacity on entry and the size of the
// returned manifest afterwards. pSectionManifest is only read.
std::int32_t osCltTrnData_ObjectMatchSection(
    DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint8_t sectionTransactionId,
    std::uint64_t sectionOffset, std::uint32_t sectionSize, std::uint32_t numSectionChunks,
    std::uint8_t manifestDataVersion, const OSCMN_sBufferType* pSectionManifest,
    std::uint32_t sectionManifestContainingBufferSize, std::uint8_t* pEchoedSectionTransactionId,
    std::uint32_t* pNumUnmatchedChunks, std::uint8_t* pUnmatchedManifestDataVersion,
    OSCMN_sBufferType* pUnmatchedManifest) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_MatchSection", 44, 0, 0, OSCLTTRN_API_MATCH_SECTION};
    MatchSectionBody body(pContext, sectionTransactionId, sectionOffset, sectionSize, numSectionChunks,
                          manifestDataVersion, pSectionManifest, sectionManifestContainingBufferSize,
                          pEchoedSectionTransactionId, pNumUnmatchedChunks, pUnmatchedManifestDataVersion,
                          pUnmatchedManifest);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

// Chunk data is taken from the caller's memory without being copied in this code, so pChunkData
// and its buffer must stay unchanged until the call returns.
std::int32_t osCltTrnData_ObjectStoreSection(
    DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint8_t sectionTransactionId,
    std::uint64_t sectionOffset, std::uint32_t sectionSize, std::uint32_t numSectionChunks,
    std::uint32_t numUnmatchedChunksInSection, std::uint32_t numUnmatchedChunksInPayload,
    std::uint8_t chunkDataVersion, bool allChunksProvided, const OSCMN_sBufferType* pChunkData,
    std::uint32_t chunkDataContainingBufferSize, std::uint8_t* pEchoedSectionTransactionId,
    std::uint8_t* pNumberOfSectionsStored, std::uint8_t* pLastCompletedSectionTransactionId) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_StoreSection", 45, 0, 0, OSCLTTRN_API_STORE_SECTION};
    StoreSectionBody body(pContext, sectionTransactionId, sectionOffset, sectionSize,
                          {numSectionChunks, numUnmatchedChunksInSection, numUnmatchedChunksInPayload},
                          chunkDataVersion, allChunksProvided, pChunkData, chunkDataContainingBufferSize,
                          pEchoedSectionTransactionId, pNumberOfSectionsStored, pLastCompletedSectionTransactionId);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

// pManifestPayload must carry the capacity in BufferSize on every call. With 65536 offered and
// 1200 bytes received, it reads 1200 afterwards; reusing it without restoring 65536 would offer
// only 1200 bytes to the next reply. After a failure it can read 0.
std::int32_t osCltTrnData_ObjectGetSectionManifest(
    DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint8_t sectionTransactionId,
    std::uint64_t sectionOffset, std::uint32_t sectionSize, bool alignSectionEndToChunkBoundary,
    std::uint8_t* pEchoedSectionTransactionId, std::uint32_t* pActualSectionSize, std::uint32_t* pNumSectionChunks,
    std::uint8_t* pManifestDataVersion, bool* pPartialData, OSCMN_sBufferType* pManifestPayload) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ObjectGetSectionManifest", 55, 5, 0, OSCLTTRN_API_GET_SECTION_MANIFEST};
    GetManifestBody body(pContext, sectionTransactionId, sectionOffset, sectionSize, alignSectionEndToChunkBoundary,
                         pEchoedSectionTransactionId, pActualSectionSize, pNumSectionChunks, pManifestDataVersion,
                         pPartialData, pManifestPayload);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}

// pUnmatchedManifest must be non-null even when all chunks are requested; a descriptor of size 0
// is enough. pChunkDataPayload has its BufferSize overwritten with the received size, so restore
// the capacity before using it for another section.
std::int32_t osCltTrnData_ObjectGetSectionChunks(
    DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint8_t sectionTransactionId,
    std::uint64_t sectionOffset, std::uint32_t sectionSize, std::uint32_t numUnmatchedChunks,
    std::uint8_t manifestDataVersion, bool allChunksRequested, const OSCMN_sBufferType* pUnmatchedManifest,
    std::uint32_t unmatchedManifestContainingBufferSize, std::uint8_t* pEchoedSectionTransactionId,
    std::uint32_t* pNumChunksReturned, std::uint8_t* pChunkDataVersion, OSCMN_sBufferType* pChunkDataPayload) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ObjectGetSectionChunks", 56, 5, 0, OSCLTTRN_API_GET_SECTION_CHUNKS};
    GetChunksBody body(pContext, sectionTransactionId, sectionOffset, sectionSize, numUnmatchedChunks,
                       manifestDataVersion, allChunksRequested, pUnmatchedManifest,
                       unmatchedManifestContainingBufferSize, pEchoedSectionTransactionId, pNumChunksReturned,
                       pChunkDataVersion, pChunkDataPayload);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}
