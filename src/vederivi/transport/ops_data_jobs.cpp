// Data jobs on the data port: the start that opens a job on an object and returns what
// the data path needs about appliance, store and object; the flush; the finish.
#include "ops_common.hpp"
#include "vederivi/osclt_protocol_records.h"

using namespace osclt_transport;

namespace {

// Carries one job start through its hooks: the request is framed from the caller's pointers and
// the reply is decoded straight into the caller's records. The hooks depend on an order.
// write_request must run before reset_outputs, because the teaming record is both sent and
// cleared, and reset_outputs before read_reply, because lower protocol versions leave some outputs
// unread. Nothing pointed to is copied when the body is built, so the pointers must stay valid
// until the exchange is over.
class StartJobBody : public OpBody {
  public:
    StartJobBody(const OSCMN_sKeyType* storeKey, const OSCMN_sKeyType* objectKey, const OSCMN_sStringType* reference,
                 OSCMN_sObjectDataJobTeamingType* teaming, OSCMN_sServerPropertiesType* properties,
                 OSCMN_sObjectStoreType* store, OSCMN_sObjectType* object, std::uint64_t* flushFrequency,
                 OSCMNI_sKeyHashPolicyType* keyHash, OSCMN_IdType* jobId)
        : storeKey_(storeKey), objectKey_(objectKey), reference_(reference), teaming_(teaming),
          properties_(properties), store_(store), object_(object), flushFrequency_(flushFrequency), keyHash_(keyHash),
          jobId_(jobId) {}
    // Each pointer is required whatever the version, because the version is not passed in here and
    // the other hooks dereference without checking. A session at version 5 still needs storage for
    // the key hash policy, which reset_outputs clears although nothing is read into it before
    // version 6.
    bool arguments_present() const override {
        return storeKey_ != nullptr && objectKey_ != nullptr && reference_ != nullptr && teaming_ != nullptr &&
               properties_ != nullptr && store_ != nullptr && object_ != nullptr && flushFrequency_ != nullptr &&
               keyHash_ != nullptr && jobId_ != nullptr;
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "pObjectStoreKey:");
        LOG_KEY_TYPE_INFO(ctx, storeKey_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "pObjectKey:");
        LOG_KEY_TYPE_INFO(ctx, objectKey_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "pJobReference:");
        LOG_STRING_TYPE_INFO(ctx, reference_);
    }
    // The request grows with the version: version 4 sends the two keys, version 5 adds the
    // reference, version 6 adds the teaming record. Each step runs only while rc is 0, so the
    // first failure is the one returned and nothing is written after it.
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        std::int32_t rc = put_string(ctx, cur, storeKey_->StringSize, storeKey_->String);
        if (rc == 0) rc = put_string(ctx, cur, objectKey_->StringSize, objectKey_->String);
        if (rc == 0 && version >= 5) rc = put_string(ctx, cur, reference_->StringSize, reference_->String);
        // Below version 6 this record stays off the wire, yet reset_outputs clears it all the
        // same. A caller at version 5 therefore gets back an empty record and not the one it
        // passed in.
        if (rc == 0 && version >= 6)
            rc = put_record(ctx, cur, version, OSCLTTRN_OBJECT_DATA_JOB_TEAMING_RECORD_SIZE,
                            osCltTrnPrv_FrameOSObjectDataJobTeamingRecord, teaming_);
        return rc;
    }
    // After this, an output the reply does not carry reads as zero and not as whatever the
    // caller's memory held. read_reply relies on that and writes no defaults of its own.
    void reset_outputs() override {
        // sizeof is taken of the record, not of the pointer. The cast to void* keeps compilers
        // from warning about memset on a class type.
        std::memset(static_cast<void*>(properties_), 0, sizeof *properties_);
        std::memset(static_cast<void*>(store_), 0, sizeof *store_);
        std::memset(static_cast<void*>(object_), 0, sizeof *object_);
        *flushFrequency_ = 0;
        *keyHash_ = OSCMNI_sKeyHashPolicyType{};
        *jobId_ = 0;
        *teaming_ = OSCMN_sObjectDataJobTeamingType{};
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        // Version 4 has its own layout without the server properties, store and object records, so
        // the branch has to come before anything is taken from the cursor.
        if (version < 5) return read_v4(ctx, version, cur);
        // The expected size of a record follows from the session's version. get_record receives it
        // together with the error code and message for a mismatch, so that each record reports its
        // own failure.
        const std::uint32_t props = osclt_transport_server_properties_size(version);
        std::int32_t rc = get_record(
            ctx, cur, version, props, EOSCLT_MOD_TRANSPORT_OS_SERVER_PROPERTIES_RECORD_SIZE_FAILURE,
            "CHECK_OS_SERVER_PROPERTIES_RECORD_SIZE, OSCLTTRN_SERVER_PROPERTIES_RECORD_SIZE=%u, number=%u",
            osCltTrnPrv_UnframeOSServerPropertiesRecord, properties_);
        if (rc == 0)
            rc = get_record(ctx, cur, version, object_store_size(version),
                            EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORE_RECORD_SIZE_FAILURE,
                            "CHECK_OS_OBJECT_STORE_RECORD_SIZE, OSCLTTRN_OBJECT_STORE_RECORD_SIZE=%u, number=%u",
                            osCltTrnPrv_UnframeOSObjectStoreRecord, store_);
        // The object takes two calls where the other records take one: its unframer has an extra
        // output, the meta offset, which get_record has no parameter for. Both calls must be given
        // the same object_size(version).
        if (rc == 0)
            rc = expect_size(ctx, cur, object_size(version), EOSCLT_MOD_TRANSPORT_OS_OBJECT_RECORD_SIZE_FAILURE,
                             "CHECK_OS_OBJECT_RECORD_SIZE, OSCLTTRN_OBJECT_RECORD_SIZE=%u, number=%u");
        // The object listing uses this offset to find an object's meta data in the block behind
        // the records. This reply is read with no such block, so the value is dropped.
        std::uint32_t metaOffset = 0;
        if (rc == 0)
            rc = osCltTrnPrv_UnframeOSObjectRecord(ctx, version, cur.base, &cur.pos, object_size(version), cur.limit,
                                                   object_, &metaOffset);
        if (rc != 0) return rc;
        // There are no meta bytes here to point at. MetaSize is left as the record gave it, so a
        // nonzero MetaSize does not mean that the pointer can be followed.
        object_->ObjectMeta.pMetaData = nullptr;
        if ((rc = osclt_codec::get_uint(ctx, cur, 8, flushFrequency_)) != 0) return rc;
        // From version 6 the policy sits between the flush frequency and the job id. If it were
        // skipped, the eight bytes read as the job id would come from the start of the policy
        // instead.
        if (version >= 6)
            rc = get_record(ctx, cur, version, OSCLTTRN_KEY_HASH_POLICY_RECORD_SIZE,
                            EOSCLT_MOD_TRANSPORT_OS_KEY_HASH_POLICY_RECORD_SIZE_FAILURE,
                            "CHECK_OS_KEY_HASH_POLICY_SIZE, OSCLTTRN_KEY_HASH_POLICY_RECORD_SIZE=%u, number=%u",
                            osCltTrnPrv_UnframeOSKeyHashPolicyRecord, keyHash_);
        if (rc == 0) rc = osclt_codec::get_uint(ctx, cur, 8, jobId_);
        // Last in the reply, and decoded over the record the request was framed from. At version 5
        // the reply ends with the job id: three records, eight bytes of flush frequency, eight
        // bytes of id.
        if (rc == 0 && version >= 6)
            rc = get_record(ctx, cur, version, OSCLTTRN_OBJECT_DATA_JOB_TEAMING_RECORD_SIZE,
                            EOSCLT_MOD_TRANSPORT_OS_OBJECT_DATA_JOB_TEAMING_RECORD_SIZE_FAILURE,
                            "CHECK_OS_OBJECT_DATA_JOB_TEAMING_RECORD_SIZE, "
                            "OSCLTTRN_OBJECT_DATA_JOB_TEAMING_RECORD_SIZE=%u, number=%u",
                            osCltTrnPrv_UnframeOSObjectDataJobTeamingRecord, teaming_);
        return rc;
    }
    // Prints what the output pointers hold after read_reply. At version 4 most of the printed
    // fields are the zeros of reset_outputs, not values from the appliance. The key hash policy
    // and the teaming record are not printed.
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        LOG_SERVER_PROPERTIES_TYPE_INFO(ctx, properties_);
        OSCLT_LOG_INF(ctx, rDbgPrv_LogObjectStoreType, store_);
        LOG_OBJECT_TYPE_INFO(ctx, object_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "DefaultImplicitFlushFrequency: %lu",
                   static_cast<unsigned long>(*flushFrequency_));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "ObjectDataJobId: %lu", static_cast<unsigned long>(*jobId_));
    }

  private:
    // Version 4 answers with the object's size, the store's write policy, the object's
    // storage mode and the job id only.
    std::int32_t read_v4(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version, osclt_codec::Cursor& cur) {
        // Goes straight into the size field of the object record. Server properties, flush
        // frequency, key hash policy and teaming keep their zeros, so at version 4 a flush
        // frequency of 0 means that none was sent.
        std::int32_t rc = osclt_codec::get_uint(ctx, cur, 8, &object_->DataSize);
        // This record and the next are parts of larger ones. They are unframed into the matching
        // members of the store and the object, so the caller finds them there without extra
        // parameters.
        if (rc == 0)
            rc = get_record(ctx, cur, version, OSCLTTRN_WRITE_POLICY_RECORD_SIZE,
                            EOSCLT_MOD_TRANSPORT_OS_WRITE_POLICY_RECORD_FAILURE,
                            "CHECK_OS_WRITE_POLICY_RECORD_SIZE, OSCLTTRN_WRITE_POLICY_RECORD_SIZE=%u, number=%u",
                            osCltTrnPrv_UnframeOSWritePolicyRecord, &store_->WritePolicy);
        if (rc == 0)
            rc = get_record(ctx, cur, version, OSCLTTRN_OBJECT_STORAGE_MODE_RECORD_SIZE,
                            EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORAGE_MODE_RECORD_SIZE_FAILURE,
                            "CHECK_OS_OBJECT_STORAGE_MODE_RECORD_SIZE, "
                            "OSCLTTRN_OBJECT_STORAGE_MODE_RECORD_SIZE=%u, number=%u",
                            osCltTrnPrv_UnframeOSObjectStorageModeRecord, &object_->StorageMode);
        if (rc == 0) rc = osclt_codec::get_uint(ctx, cur, 8, jobId_);
        return rc;
    }

    // These pointers are borrowed and not freed here. The const ones feed the request, the others
    // receive the reply, and teaming_ does both.
    const OSCMN_sKeyType* storeKey_;
    const OSCMN_sKeyType* objectKey_;
    const OSCMN_sStringType* reference_;
    OSCMN_sObjectDataJobTeamingType* teaming_;
    OSCMN_sServerPropertiesType* properties_;
    OSCMN_sObjectStoreType* store_;
    OSCMN_sObjectType* object_;
    std::uint64_t* flushFrequency_;
    OSCMNI_sKeyHashPolicyType* keyHash_;
    OSCMN_IdType* jobId_;
};

// Used by both the flush and the finish, so that the two frame the statistics alike. The size and
// the framer are handed over separately, so they have to agree on the record layout for the given
// version.
std::int32_t put_pipeline_statistics(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur,
                                     std::uint8_t version, const OSCMN_sClientPipelineStatisticsType* stats) {
    return put_record(ctx, cur, version, pipeline_statistics_size(version),
                      osCltTrnPrv_FrameOSClientPipelineStatisticsRecord, stats);
}

// Ends a job with one record each way: the client's pipeline statistics go out and the record of
// the job comes back. The version adds or removes no fields here, it only picks the sizes of the
// two records. The request body carries no job id.
class FinishJobBody : public OpBody {
  public:
    FinishJobBody(const OSCMN_sClientPipelineStatisticsType* stats, OSCMN_sObjectDataJobType* job)
        : stats_(stats), job_(job) {}
    bool arguments_present() const override { return stats_ != nullptr && job_ != nullptr; }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        LOG_PIPELINE_STATISTICS_TYPE_INFO(ctx, stats_);
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        return put_pipeline_statistics(ctx, cur, version, stats_);
    }
    // Clears the job record only. The statistics are input and are left alone, so framing does not
    // depend on running before this, as it does in StartJobBody.
    void reset_outputs() override { std::memset(static_cast<void*>(job_), 0, sizeof *job_); }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        // The data-job listing reads its entries with the same size function and unframer, so a
        // change to the layout of this record has to hold for both replies.
        return get_record(ctx, cur, version, data_job_size(version),
                          EOSCLT_MOD_TRANSPORT_OS_OBJECT_DATA_JOB_RECORD_SIZE_FAILURE,
                          "CHECK_OS_OBJECT_DATA_JOB_RECORD_SIZE, OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE=%u, number=%u",
                          osCltTrnPrv_UnframeOSObjectDataJobRecord, job_);
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        LOG_OBJECT_DATA_JOB_TYPE_INFO(ctx, job_);
    }

  private:
    const OSCMN_sClientPipelineStatisticsType* stats_;
    OSCMN_sObjectDataJobType* job_;
};

// Sends a write offset with the client's statistics and reads back the object's sizes and the
// job's statistics. The offset and the flags are held by value, the records and outputs by
// pointer. As in the other bodies, reset_outputs has to run before read_reply, which does not fill
// each output at each version.
class FlushBody : public OpBody {
  public:
    FlushBody(std::uint64_t writeOffset, const OSCMN_sClientPipelineStatisticsType* stats, bool checkpointOnly,
              bool keepOutstanding, std::uint64_t* dataSize, std::uint64_t* dataStored,
              OSCMN_sJobStatisticsType* jobStats)
        : writeOffset_(writeOffset), stats_(stats), checkpointOnly_(checkpointOnly), keepOutstanding_(keepOutstanding),
          dataSize_(dataSize), dataStored_(dataStored), jobStats_(jobStats) {}
    // The offset and the two flags are plain values with nothing to check: an offset of 0 and
    // flags of false are accepted as given.
    bool arguments_present() const override {
        return stats_ != nullptr && dataSize_ != nullptr && dataStored_ != nullptr && jobStats_ != nullptr;
    }
    void log_arguments(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "writeOffset: %lu", static_cast<unsigned long>(writeOffset_));
        LOG_PIPELINE_STATISTICS_TYPE_INFO(ctx, stats_);
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "checkpointOnly: %s", checkpointOnly_ ? "Yes" : "No");
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "keepOutstandingTransactions: %s",
                   keepOutstanding_ ? "Yes" : "No");
    }
    std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                               osclt_codec::Cursor& cur) override {
        std::int32_t rc = osclt_codec::put_uint(ctx, cur, writeOffset_, 8);
        if (rc == 0) rc = put_pipeline_statistics(ctx, cur, version, stats_);
        // The flags travel as one byte each, 1 or 0, from version 5 on. At version 4 the request
        // ends after the statistics, so the flags show up in the log but are not part of the
        // request.
        if (rc == 0 && version >= 5) rc = osclt_codec::put_uint(ctx, cur, checkpointOnly_ ? 1 : 0, 1);
        if (rc == 0 && version >= 5) rc = osclt_codec::put_uint(ctx, cur, keepOutstanding_ ? 1 : 0, 1);
        return rc;
    }
    void reset_outputs() override {
        *dataSize_ = 0;
        *dataStored_ = 0;
        std::memset(static_cast<void*>(jobStats_), 0, sizeof *jobStats_);
    }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t version,
                            osclt_codec::Cursor& cur) override {
        std::int32_t rc = osclt_codec::get_uint(ctx, cur, 8, dataSize_);
        // Versions 4 and 5 go straight from the data size to the statistics. dataStored_ then
        // keeps its zero, which the caller cannot tell from a stored amount of 0 without knowing
        // the version.
        if (rc == 0 && version >= 6) rc = osclt_codec::get_uint(ctx, cur, 8, dataStored_);
        // Where this record starts depends on the step above: 8 bytes into the body at version 5,
        // 16 bytes at version 6.
        if (rc == 0)
            rc = get_record(ctx, cur, version, job_statistics_size(version),
                            EOSCLT_MOD_TRANSPORT_OS_JOB_STATISTICS_RECORD_SIZE_FAILURE,
                            "CHECK_OS_JOB_STATISTICS_RECORD_SIZE, OSCLTTRN_JOB_STATISTICS_RECORD_SIZE=%u, number=%u",
                            osCltTrnPrv_UnframeOSJobStatisticsRecord, jobStats_);
        return rc;
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "ObjectDataSize: %lu", static_cast<unsigned long>(*dataSize_));
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "ObjectDataStored: %lu",
                   static_cast<unsigned long>(*dataStored_));
    }

  private:
    std::uint64_t writeOffset_;
    const OSCMN_sClientPipelineStatisticsType* stats_;
    bool checkpointOnly_;
    bool keepOutstanding_;
    std::uint64_t* dataSize_;
    std::uint64_t* dataStored_;
    OSCMN_sJobStatisticsType* jobStats_;
};

}  // namespace

// Only the context is checked here. The other pointers go into the body unread, and a null among
// them makes arguments_present return false. How much is filled in depends on the session's
// version, so a caller has to accept zeroed outputs along with a successful return.
std::int32_t osCltTrnData_StartObjectDataJob(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                             const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                             const OSCMN_sStringType* pJobReference,
                                             OSCMN_sObjectDataJobTeamingType* pObjectDataJobTeaming,
                                             OSCMN_sServerPropertiesType* pServerProperties,
                                             OSCMN_sObjectStoreType* pObjectStore, OSCMN_sObjectType* pObject,
                                             std::uint64_t* pDefaultImplicitFlushFrequency,
                                             OSCMNI_sKeyHashPolicyType* pKeyHashPolicy,
                                             OSCMN_IdType* pObjectDataJobId) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The row can be a compile-time constant because nothing in it depends on the call. The
    // listings build theirs at run time, with a computed buffer size in the place where this one
    // has 0.
    static constexpr OpRow kRow{"osCltTrnData_StartObjectDataJob", 39, 0, 0, OSCLTTRN_API_START_OBJECT_DATA_JOB};
    // The teaming record goes out and the appliance's comes back into the same record.
    StartJobBody body(pObjectStoreKey, pObjectKey, pJobReference, pObjectDataJobTeaming, pServerProperties,
                      pObjectStore, pObject, pDefaultImplicitFlushFrequency, pKeyHashPolicy, pObjectDataJobId);
    return run_exchange(pContext, kRow, info_entry(), pCredentials, body);
}

// pObjectDataJob is worth reading only after a return of 0. The body clears it before decoding, so
// a failed exchange can leave it empty or partly filled.
std::int32_t osCltTrnData_FinishObjectDataJob(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                              const OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                              OSCMN_sObjectDataJobType* pObjectDataJob) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_FinishObjectDataJob", 40, 0, 0, OSCLTTRN_API_FINISH_OBJECT_DATA_JOB};
    FinishJobBody body(pClientPipelineStatistics, pObjectDataJob);
    return run_exchange(pContext, kRow, info_entry(), pCredentials, body);
}

// The write offset is passed on as given and is not compared with anything here. As with the
// finish, the outputs count only after a return of 0.
std::int32_t osCltTrnData_ObjectFlush(DataTransport* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                      std::uint64_t writeOffset,
                                      const OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                      bool checkpointOnly, bool keepOutstandingTransactions,
                                      std::uint64_t* pObjectDataSize, std::uint64_t* pObjectDataStored,
                                      OSCMN_sJobStatisticsType* pJobStatistics) {
    if (pContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    static constexpr OpRow kRow{"osCltTrnData_ObjectFlush", 48, 0, 0, OSCLTTRN_API_FLUSH};
    // The two flags are neighbours of the same type, and so are the two size pointers. Swapping
    // either pair would still compile, so the order has to be kept in step with the constructor by
    // hand.
    FlushBody body(writeOffset, pClientPipelineStatistics, checkpointOnly, keepOutstandingTransactions,
                   pObjectDataSize, pObjectDataStored, pJobStatistics);
    return run_exchange(pContext, kRow, info_entry(), pCredentials, body);
}
