// Object commands on the command port: create an object, replace its tag list and meta
// data, delete it. From version 6 each carries the object's teaming record both ways.
#include "ops_common.hpp"
#include "vederivi/osclt_protocol_records.h"

using namespace osclt_transport;

namespace {

// Each public function builds an operation row and a body object on the stack and hands both to
// run_exchange, which drives the exchange through the OpBody overrides. ObjectBody holds what the
// three operations share: the two keys, the teaming record and the reply handling. The derived
// bodies add their own arguments and fix the field order of the request. The teaming record is
// both input and output, so it has to be written into the request before it is cleared or
// overwritten by the reply. Create and modify size their frame buffer from the meta data before
// the body has checked any argument.
constexpr std::uint32_t kTagListWidth = sizeof(OSCMN_sTagListType::String);
// Largest request before the meta bytes (version 11, with the version-6 fields) and the
// largest reply.
constexpr std::uint32_t kCreateFrameFixed = 2496;
// Smaller than the create figure by 17 bytes, because a modify request has neither the storage
// mode record nor the 8-byte expansion size. A field added to either write_request must be added
// to its constant too, since the buffer size is computed from it.
constexpr std::uint32_t kModifyFrameFixed = 2479;
constexpr std::uint32_t kObjectReplySize = 132;

// Common base of the three bodies. It keeps the caller's pointers without copying or owning what
// they point to, so those objects must outlive the exchange; the public functions meet this by
// keeping the body local to the call.
class ObjectBody : public OpBody {
  public:
    ObjectBody(const OSCMN_sKeyType* storeKey, const OSCMN_sKeyType* objectKey, OSCMN_sObjectTeamingType* teaming,
               OSCMNI_eTeamMemberChangeType change)
        : storeKey_(storeKey), objectKey_(objectKey), teaming_(teaming), change_(change) {}
    // Overwrites the caller's record with a value-initialised one. It dereferences teaming_
    // unchecked, so arguments_present must have succeeded first, and running it ahead of
    // write_request would put an empty record into the request.
    void reset_outputs() override { *teaming_ = OSCMN_sObjectTeamingType{}; }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        // Older versions have no teaming record in the reply, so this succeeds without moving the
        // cursor or touching teaming_.
        if (version < 6) return 0;
        return get_record(ctx, cur, version, OSCLTTRN_OBJECT_TEAMING_RECORD_SIZE,
                          EOSCLT_MOD_TRANSPORT_OS_OBJECT_TEAMING_RECORD_SIZE_FAILURE,
                          "CHECK_OS_OBJECT_TEAMING_RECORD_SIZE, OSCLTTRN_OBJECT_TEAMING_RECORD_SIZE=%u, number=%u",
                          osCltTrnPrv_UnframeOSObjectTeamingRecord, teaming_);
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pObjectTeaming:");
        OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectTeamingType, teaming_);
    }

  protected:
    // The teaming record is required even for versions below 6, which never send it, because
    // reset_outputs and the log methods use it whatever the version.
    bool keys_present() const { return storeKey_ != nullptr && objectKey_ != nullptr && teaming_ != nullptr; }
    // Store key first, then object key, each as a counted string limited to OSCMN_MAX_STRING_SIZE.
    // The first failure is returned and the second key is then not written. Both pointers are
    // dereferenced here, which relies on keys_present.
    std::int32_t put_keys(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur) const {
        std::int32_t rc = put_counted(ctx, cur, storeKey_->StringSize, storeKey_->String, OSCMN_MAX_STRING_SIZE);
        if (rc == 0) rc = put_counted(ctx, cur, objectKey_->StringSize, objectKey_->String, OSCMN_MAX_STRING_SIZE);
        return rc;
    }
    // Callers test for version 6 or later themselves; this method does not, and would write the
    // fields for an older version as well.
    std::int32_t put_teaming(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur,
                             std::uint8_t version) const {
        std::int32_t rc = put_record(ctx, cur, version, OSCLTTRN_OBJECT_TEAMING_RECORD_SIZE,
                                     osCltTrnPrv_FrameOSObjectTeamingRecord, teaming_);
        // The member change travels as a single byte directly behind the record, so its enum
        // values have to fit in 8 bits.
        if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, static_cast<std::uint8_t>(change_), 1);
        return rc;
    }
    void log_keys(const OSCLTTBL_sLogContextType* ctx) const {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pObjectStoreKey:");
        LOG_KEY_TYPE_DEBUG(ctx, storeKey_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pObjectKey:");
        LOG_KEY_TYPE_DEBUG(ctx, objectKey_);
    }
    void log_teaming(const OSCLTTBL_sLogContextType* ctx) const {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pObjectTeaming:");
        OSCLT_LOG_DBG(ctx, rDbgPrv_LogObjectTeamingType, teaming_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "teamMemberChange:");
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "%d", static_cast<int>(change_));
    }

    const OSCMN_sKeyType* storeKey_;
    const OSCMN_sKeyType* objectKey_;
    OSCMN_sObjectTeamingType* teaming_;
    OSCMNI_eTeamMemberChangeType change_;
};

// Meta data bytes are required whenever a size is given.
bool meta_present(const OSCMN_sObjectMetaType* meta) {
    // A size of 0 with a null data pointer is valid and means no meta data; a size of 5 with a
    // null pointer is rejected, as put_tags_and_meta would otherwise copy from null.
    return meta != nullptr && (meta->MetaSize == 0 || meta->pMetaData != nullptr);
}

// Tag list and meta data of create and modify; the meta size is tested against the
// appliance's maximum before a byte of it is written.
std::int32_t put_tags_and_meta(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur,
                               const OSCMN_sTagListType* tags, const OSCMN_sObjectMetaType* meta,
                               std::uint64_t maxMeta) {
    // The limit is the size of the struct's own String member, so it follows that definition if
    // the member is resized.
    std::int32_t rc = put_counted(ctx, cur, tags->StringSize, tags->String, kTagListWidth);
    if (rc != 0) return rc;
    // A size equal to the maximum is accepted. On refusal the tag list is already in the frame, so
    // the caller must treat the error as ending the request.
    if (meta->MetaSize > maxMeta) {
        TRN_LOG_ERROR(ctx, kSrc, "CHECK_OS_OBJECT_META_SIZE, max=%lu, number=%u", static_cast<unsigned long>(maxMeta),
                      meta->MetaSize);
        return EOSCLT_MOD_TRANSPORT_OS_OBJECT_META_SIZE_FAILURE;
    }
    // The size always goes out as 4 bytes, even when it is 0, and the data follows without
    // padding: 3 bytes of meta data take 7 bytes in the frame, none takes 4.
    rc = osclt_codec::put_uint(ctx, cur, meta->MetaSize, 4);
    if (rc == 0 && meta->MetaSize > 0) rc = osclt_codec::put_bytes(ctx, cur, meta->pMetaData, meta->MetaSize);
    return rc;
}

// Adds the storage mode, tag list, meta data and expansion size to the shared fields. maxMeta is
// not sent; it is the limit that put_tags_and_meta enforces.
class CreateObjectBody : public ObjectBody {
  public:
    CreateObjectBody(const OSCMN_sKeyType* storeKey, const OSCMN_sKeyType* objectKey,
                     const OSCMN_sObjectStorageModeType* mode, const OSCMN_sTagListType* tags,
                     const OSCMN_sObjectMetaType* meta, OSCMN_sObjectTeamingType* teaming,
                     OSCMNI_eTeamMemberChangeType change, std::uint64_t expansion, std::uint64_t maxMeta)
        : ObjectBody(storeKey, objectKey, teaming, change), mode_(mode), tags_(tags), meta_(meta),
          expansion_(expansion), maxMeta_(maxMeta) {}
    bool arguments_present() const override {
        return keys_present() && mode_ != nullptr && tags_ != nullptr && meta_present(meta_);
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        log_keys(ctx);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pObjectStorageMode:");
        LOG_STORAGE_MODE_TYPE_DEBUG(ctx, mode_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pObjectTagList:");
        LOG_TAG_LIST_TYPE_DEBUG(ctx, tags_);
        log_teaming(ctx);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "teamedObjectExpansionSize: %lu",
                   static_cast<unsigned long>(expansion_));
    }
    // Field order is part of the protocol: keys, storage mode, tag list, meta data, then from
    // version 6 the teaming record, the change byte and the expansion size. Each step runs only
    // while rc is 0, so the first error is the one returned.
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_keys(ctx, cur);
        if (rc == 0)
            rc = put_record(ctx, cur, version, OSCLTTRN_OBJECT_STORAGE_MODE_RECORD_SIZE,
                            osCltTrnPrv_FrameOSObjectStorageModeRecord, mode_);
        if (rc == 0) rc = put_tags_and_meta(ctx, cur, tags_, meta_, maxMeta_);
        if (rc == 0 && version >= 6) rc = put_teaming(ctx, cur, version);
        // Written as 8 bytes after the teaming fields. For versions below 6 the value is left out
        // and the call does not fail because of it.
        if (rc == 0 && version >= 6) rc = osclt_codec::put_uint(ctx, cur, expansion_, 8);
        return rc;
    }

  private:
    const OSCMN_sObjectStorageModeType* mode_;
    const OSCMN_sTagListType* tags_;
    const OSCMN_sObjectMetaType* meta_;
    std::uint64_t expansion_;
    std::uint64_t maxMeta_;
};

// Same layout as create without the storage mode and the expansion size. The tag list and the meta
// data are both written on each call, so neither can be left out by passing null.
class ModifyMetaBody : public ObjectBody {
  public:
    ModifyMetaBody(const OSCMN_sKeyType* storeKey, const OSCMN_sKeyType* objectKey, const OSCMN_sTagListType* tags,
                   const OSCMN_sObjectMetaType* meta, OSCMN_sObjectTeamingType* teaming,
                   OSCMNI_eTeamMemberChangeType change, std::uint64_t maxMeta)
        : ObjectBody(storeKey, objectKey, teaming, change), tags_(tags), meta_(meta), maxMeta_(maxMeta) {}
    bool arguments_present() const override { return keys_present() && tags_ != nullptr && meta_present(meta_); }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        log_keys(ctx);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "pObjectTagList:");
        LOG_TAG_LIST_TYPE_DEBUG(ctx, tags_);
        log_teaming(ctx);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_keys(ctx, cur);
        if (rc == 0) rc = put_tags_and_meta(ctx, cur, tags_, meta_, maxMeta_);
        if (rc == 0 && version >= 6) rc = put_teaming(ctx, cur, version);
        return rc;
    }

  private:
    const OSCMN_sTagListType* tags_;
    const OSCMN_sObjectMetaType* meta_;
    std::uint64_t maxMeta_;
};

// Needs nothing beyond the shared fields, so it inherits the base constructor and adds no state.
class DeleteObjectBody : public ObjectBody {
  public:
    using ObjectBody::ObjectBody;
    bool arguments_present() const override { return keys_present(); }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        log_keys(ctx);
        log_teaming(ctx);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_keys(ctx, cur);
        if (rc == 0 && version >= 6) rc = put_teaming(ctx, cur, version);
        return rc;
    }
};

// Frame buffer of create and modify: the larger of request and reply plus the extension.
// Meta data over the appliance's maximum, or a buffer past 32 bits, is refused by the
// body before anything is sent; such a call gets the default buffer instead of the
// oversized one, so nothing large is allocated for a request that cannot go out.
std::uint32_t meta_buffer_size(const OSCLTTBL_sLogContextType* ctx, std::uint32_t fixed,
                               const OSCMN_sObjectMetaType* meta, std::uint64_t maxMeta) {
    // This runs before arguments_present, so a null meta pointer must be tolerated here; it counts
    // as size 0 and is rejected later by the body.
    const std::uint64_t m = meta != nullptr ? meta->MetaSize : 0;
    // The sum is formed in 64 bits, so a meta size near the 32-bit limit cannot wrap round to a
    // small buffer.
    const std::uint64_t frame = fixed + m;
    // With the present constants the request always wins: create with 1000 bytes of meta data
    // gives 2496 + 1000 = 3496 against 132. The comparison matters only if the reply grows past
    // the request.
    const std::uint64_t larger = frame > kObjectReplySize ? frame : kObjectReplySize;
    TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "calcFrameSize %d, calcUnframeSize %d. \n", static_cast<int>(frame),
               static_cast<int>(kObjectReplySize));
    // The compression allowance counts in the range test but not in the returned size, so adding
    // it to the result later still fits in 32 bits.
    const std::uint64_t total = larger + OSCLTTRN_FRAMEBUFFER_EXTENSION + OSCLTPRV_BODY_COMPRESSION_OVERHEAD_ALLOWANCE;
    if (m > maxMeta || total > UINT32_MAX) return OSCLTTRN_DEFAULT_PROTOCOL_CMD_FRAMEBUFFER_SIZE;
    return static_cast<std::uint32_t>(larger + OSCLTTRN_FRAMEBUFFER_EXTENSION);
}

}  // namespace

std::int32_t osCltTrnCmd_CreateObject(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                      const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                      const OSCMN_sObjectStorageModeType* pObjectStorageMode,
                                      const OSCMN_sTagListType* pObjectTagList, const OSCMN_sObjectMetaType* pObjectMeta,
                                      OSCMN_sObjectTeamingType* pObjectTeaming,
                                      OSCMNI_eTeamMemberChangeType teamMemberChange,
                                      std::uint64_t teamedObjectExpansionSize) {
    // Has to come first, as the capabilities and the log context are read from pContext before
    // run_exchange is reached.
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Read once and given to both the buffer sizing and the body, so the two apply the same limit
    // within a call.
    const std::uint64_t maxMeta = pContext->ServerCapabilities.MaximumMetadataSizePerObject;
    const OpRow row{"osCltTrnCmd_CreateObject", 41, 0,
                    meta_buffer_size(&pContext->LogContext, kCreateFrameFixed, pObjectMeta, maxMeta), -1};
    CreateObjectBody body(pObjectStoreKey, pObjectKey, pObjectStorageMode, pObjectTagList, pObjectMeta, pObjectTeaming,
                          teamMemberChange, teamedObjectExpansionSize, maxMeta);
    return run_exchange(pContext, row, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnCmd_ModifyObjectMeta(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                          const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                          const OSCMN_sTagListType* pObjectTagList,
                                          const OSCMN_sObjectMetaType* pObjectMeta,
                                          OSCMN_sObjectTeamingType* pObjectTeaming,
                                          OSCMNI_eTeamMemberChangeType teamMemberChange) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // As in create, one reading of the limit serves both the buffer size and the check in the
    // body.
    const std::uint64_t maxMeta = pContext->ServerCapabilities.MaximumMetadataSizePerObject;
    const OpRow row{"osCltTrnCmd_ModifyObjectMeta", 42, 0,
                    meta_buffer_size(&pContext->LogContext, kModifyFrameFixed, pObjectMeta, maxMeta), -1};
    ModifyMetaBody body(pObjectStoreKey, pObjectKey, pObjectTagList, pObjectMeta, pObjectTeaming, teamMemberChange,
                        maxMeta);
    return run_exchange(pContext, row, ExchangeRules{}, pCredentials, body);
}

std::int32_t osCltTrnCmd_DeleteObject(CmdTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                      const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                      OSCMN_sObjectTeamingType* pObjectTeaming,
                                      OSCMNI_eTeamMemberChangeType teamMemberChange) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // A delete request has no meta data and so no size that varies by call, which lets the row be
    // a compile-time constant shared by all calls.
    static constexpr OpRow kRow{"osCltTrnCmd_DeleteObject", 43, 0, 0, -1};
    DeleteObjectBody body(pObjectStoreKey, pObjectKey, pObjectTeaming, teamMemberChange);
    return run_exchange(pContext, kRow, ExchangeRules{}, pCredentials, body);
}
