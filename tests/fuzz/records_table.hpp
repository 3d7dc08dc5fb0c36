// The wire records the record fuzz harness reads, one row each: the record's layout table,
// the size of its in-memory record and the first protocol version that carries it.
// A new record joins by one row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vederivi/osclt_protocol_records_ext.h"
#include "vederivi/osclt_protocol_sim.h"

namespace fuzz_records {

// Ties one record's layout to the buffer that must hold it. The harness allocates memSize bytes,
// rounded up to whole max_align_t units, and hands them to unframe_record with layout, so the two
// must describe the same type: a smaller type here would let the reader write past the buffer.
struct Row {
    // Names the seed files, as in date_v4, so two rows with the same name would overwrite each
    // other's seeds.
    const char* name;
    const osclt_codec::Layout* layout;
    std::size_t memSize;
    // The seed writer loops from here up to 11, and version_of raises lower choices to it, so both
    // use a record only at versions that carry it.
    std::uint8_t firstVersion;
};

// The values follow the field order of Row. The layout is given without its namespace, which the
// macro adds, while the type is pasted as written and so needs its own qualifier, as in the
// "object" row.
#define FUZZ_RECORD(name, layout, type, first) Row{name, &osclt_layouts::layout, sizeof(type), first}

// The position of a row is part of the input format: the seed writer stores the row index as the
// first byte. Inserting or moving a row makes saved inputs select other records, and even a row
// added at the end changes what bytes at or above the old count select.
inline const Row kRows[] = {
    FUZZ_RECORD("credentials", kClientCredentials, OSCMN_sCredentialsType, 4),
    FUZZ_RECORD("secure_credentials", kClientCredentialsSecureMode, OSCMNI_sCredentialsSecureModeType, 4),
    FUZZ_RECORD("secure_session", kSecureSession, OSCMNI_sSecureSessionAncilliariesType, 11),
    FUZZ_RECORD("date", kDate, OSCMN_sDateType, 4),
    FUZZ_RECORD("date_period", kDatePeriod, OSCMN_sDatePeriodFilterType, 4),
    FUZZ_RECORD("storage_mode", kObjectStorageMode, OSCMN_sObjectStorageModeType, 4),
    FUZZ_RECORD("encryption_policy", kStorageEncryptionPolicy, OSCMN_sStorageEncryptionPolicyType, 4),
    FUZZ_RECORD("write_policy", kWritePolicy, OSCMN_sWritePolicyType, 4),
    FUZZ_RECORD("retention_policy", kJobRetentionPolicy, OSCMN_sJobRetentionPolicyType, 4),
    FUZZ_RECORD("quota_policy", kQuotaPolicy, OSCMN_sQuotaPolicyType, 4),
    FUZZ_RECORD("extent", kObjectExtent, OSCMN_sExtentType, 4),
    FUZZ_RECORD("throttle_policy", kThrottlePolicy, OSCMN_sThrottlePolicyType, 4),
    FUZZ_RECORD("blackout_policy", kBlackoutPolicy, OSCMN_sBlackoutPolicyType, 4),
    FUZZ_RECORD("server_properties", kServerProperties, OSCMN_sServerPropertiesType, 4),
    FUZZ_RECORD("server_capabilities", kServerCapabilities, OSCMN_sServerCapabilitiesType, 4),
    FUZZ_RECORD("team_members", kTeamMembers, OSCMN_sTeamMembersType, 6),
    FUZZ_RECORD("teaming_policy", kTeamingPolicy, OSCMN_sTeamingPolicyType, 6),
    FUZZ_RECORD("store_teaming", kObjectStoreTeaming, OSCMN_sObjectStoreTeamingType, 6),
    FUZZ_RECORD("object_teaming", kObjectTeaming, OSCMN_sObjectTeamingType, 6),
    FUZZ_RECORD("data_job_teaming", kObjectDataJobTeaming, OSCMN_sObjectDataJobTeamingType, 6),
    FUZZ_RECORD("store", kObjectStore, OSCMN_sObjectStoreType, 4),
    FUZZ_RECORD("store_status", kObjectStoreStatus, OSCMN_sObjectStoreStatusType, 4),
    FUZZ_RECORD("store_capabilities", kObjectStoreCapabilities, OSCMN_sObjectStoreCapabilitiesType, 4),
    FUZZ_RECORD("object", kObject, osclt_layouts::ObjectWithMetaOffset, 4),
    FUZZ_RECORD("transport_stats", kTransportStatistics, OSCMN_sTransportStatisticsType, 4),
    FUZZ_RECORD("callback_stats", kCallbackStatistics, OSCMN_sCallbackStatisticsType, 4),
    FUZZ_RECORD("client_pad_stats", kClientScratchPadStatistics, OSCMN_sClientScratchPadStatisticsType, 4),
    FUZZ_RECORD("server_pad_stats", kServerScratchPadStatistics, OSCMN_sServerScratchPadStatisticsType, 4),
    FUZZ_RECORD("cbt_stats", kCBTStatistics, OSCMN_sCBTStatisticsType, 11),
    FUZZ_RECORD("ca_stats", kCAStatistics, OSCMN_sCAStatisticsType, 8),
    FUZZ_RECORD("pipeline_stats", kClientPipelineStatistics, OSCMN_sClientPipelineStatisticsType, 4),
    FUZZ_RECORD("job_stats", kJobStatistics, OSCMN_sJobStatisticsType, 4),
    FUZZ_RECORD("data_job", kObjectDataJob, OSCMN_sObjectDataJobType, 4),
    FUZZ_RECORD("copy_job", kObjectCopyJob, OSCMN_sObjectCopyJobType, 4),
    FUZZ_RECORD("list_handle", kListHandle, OSCMN_sListHandleType, 4),
    FUZZ_RECORD("store_list_filter", kObjectStoreListFilter, OSCMN_sObjectStoreListFilterType, 4),
    FUZZ_RECORD("object_list_filter", kObjectListFilter, OSCMN_sObjectListFilterType, 4),
    FUZZ_RECORD("copy_job_list_filter", kObjectCopyJobListFilter, OSCMN_sObjectCopyJobListFilterType, 4),
    FUZZ_RECORD("data_job_list_filter", kObjectDataJobListFilter, OSCMN_sObjectDataJobListFilterType, 4),
    FUZZ_RECORD("permissions", kClientPermissions, OSCMN_sClientPermissionsType, 5),
    FUZZ_RECORD("key_hash_policy", kKeyHashPolicy, OSCMNI_sKeyHashPolicyType, 4),
    FUZZ_RECORD("bid_space_stats", kBidSpaceStatistics, OSCMNI_sBidSpaceStatisticsType, 4),
    FUZZ_RECORD("member_region", kTeamMemberObjectRegion, OSCMNI_sTeamMemberObjectRegionType, 4),
};

// Taken from the table, so a new row needs no count kept by hand. With the present 43 rows, bytes
// 2 and 45 both select index 2, "secure_session".
constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];

// The first input byte chooses the record, the second the protocol version.
inline const Row& row_of(std::uint8_t b) { return kRows[b % kRowCount]; }
// Turns any byte into a version the record has, so no input is refused for its version.
inline std::uint8_t version_of(const Row& row, std::uint8_t b) {
    // Gives 4 to 11: byte 13 leaves 5 and yields 9. The seed writer stores v - 4, which comes back
    // here as v, so its offset and its upper limit of 11 must change together with these numbers.
    const auto v = static_cast<std::uint8_t>(4 + b % 8);
    // "secure_session" starts at 11 and so is read at 11 whatever the byte, while "ca_stats"
    // starts at 8 and keeps a 9.
    return v < row.firstVersion ? row.firstVersion : v;
}

}  // namespace fuzz_records
