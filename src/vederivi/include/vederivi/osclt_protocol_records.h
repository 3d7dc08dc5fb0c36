// Record framers and unframers of the wire protocol that the transport sessions call.
// Every framer writes its record big-endian at *pFrameBufferBodyPtr, below
// frameBufferSize, and moves the pointer past it; every unframer reads the record from
// there, below frameSize. Both check the bytes moved against recordSize.
#pragma once

#include <cstdint>

#include "vederivi/osclt_datapath_types.h"
#include "vederivi/osclt_protocol.h"
#include "vederivi/osclt_record_sizes.h"
#include "vederivi/oscmn_types.h"

// Declares the functions that turn record structs into wire bytes and back, through two macros, so
// that the prototypes made by one macro differ only in name and record type. A caller hands the
// same body pointer from call to call: a 40-byte record framed at offset 100 leaves it at offset
// 140, where the next record goes. The framer takes its record as const, while the unframer fills
// the one it is given. A record with one direction here has the opposite one in
// osclt_protocol_records_ext.h or osclt_protocol_sim.h. Both reuse these macros, so a changed
// parameter list reaches all three headers.
#define OSCLTTRN_DECLARE_FRAMER(name, type)                                                                  \
    std::int32_t name(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTRN_ProtocolVersionType protocolVersion, \
                      std::uint32_t frameBufferSize, std::uint8_t* pFrameBufferArray,                        \
                      std::uint8_t** pFrameBufferBodyPtr, std::uint32_t recordSize, const type* pRecord)

// The sizes stand in the other order from the framer: recordSize first, then the limit. Both are
// std::uint32_t, so a call that swaps them still compiles, but then one record's size bounds the
// read and the whole frame's size is compared with the bytes moved. The array is not const
// although the record is read from it, so a caller needs a writable pointer.
#define OSCLTTRN_DECLARE_UNFRAMER(name, type)                                                                \
    std::int32_t name(const OSCLTTBL_sLogContextType* pLogContext, OSCLTTRN_ProtocolVersionType protocolVersion, \
                      std::uint8_t* pFrameBufferArray, std::uint8_t** pFrameBufferBodyPtr,                   \
                      std::uint32_t recordSize, std::uint32_t frameSize, type* pRecord)

// Credentials and secure session
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSClientCredentialsSecureModeRecord, OSCMNI_sCredentialsSecureModeType);
// The library writes the credentials record above and reads this one; the two opposite codecs are
// in osclt_protocol_sim.h.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSSecureSessionRecord, OSCMNI_sSecureSessionAncilliariesType);

// Server properties and policies
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSServerPropertiesRecord, OSCMN_sServerPropertiesType);
// The unframers of the four blackout and throttle records are in the last group of this header,
// not beside their framers. Both directions work from one layout table, here kBlackoutPolicy, so
// the wire form is changed in the table and not in each codec.
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSBlackoutPolicyRecord, OSCMN_sBlackoutPolicyType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSBlackoutWindowRecord, OSCMN_sBlackoutWindowType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSThrottlePolicyRecord, OSCMN_sThrottlePolicyType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSThrottleWindowRecord, OSCMN_sThrottleWindowType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSClientPermissionsRecord, OSCMN_sClientPermissionsType);
// The layout table of this pair, kClientPermissions, is declared in osclt_protocol_records_ext.h,
// while those of the policies around it are in osclt_protocol_sim.h.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSClientPermissionsRecord, OSCMN_sClientPermissionsType);

// Small store and object policies
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSWritePolicyRecord, OSCMN_sWritePolicyType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSWritePolicyRecord, OSCMN_sWritePolicyType);
// The quota, job retention and storage encryption framers have their unframers in the last group
// of this header.
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSQuotaPolicyRecord, OSCMN_sQuotaPolicyType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSJobRetentionPolicyRecord, OSCMN_sJobRetentionPolicyType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSStorageEncryptionPolicyRecord, OSCMN_sStorageEncryptionPolicyType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSObjectStorageModeRecord, OSCMN_sObjectStorageModeType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSObjectStorageModeRecord, OSCMN_sObjectStorageModeType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSObjectExtentRecord, OSCMN_sExtentType);
// The names differ by layer: the codecs say ObjectExtent, the struct is OSCMN_sExtentType and the
// table is kObjectExtent. Search for all three before changing the record.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSObjectExtentRecord, OSCMN_sExtentType);

// Teaming
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSTeamingPolicyRecord, OSCMN_sTeamingPolicyType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSTeamingPolicyRecord, OSCMN_sTeamingPolicyType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSObjectStoreTeamingRecord, OSCMN_sObjectStoreTeamingType);
// Policy, store, object and data job teaming are four records with a struct and a table each. The
// typed pRecord is what ties a codec to its level, so avoid casts at the call.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSObjectStoreTeamingRecord, OSCMN_sObjectStoreTeamingType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSObjectTeamingRecord, OSCMN_sObjectTeamingType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSObjectTeamingRecord, OSCMN_sObjectTeamingType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSObjectDataJobTeamingRecord, OSCMN_sObjectDataJobTeamingType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSObjectDataJobTeamingRecord, OSCMN_sObjectDataJobTeamingType);
// This record and the next two are only read by the library. The appliance writes them, and the
// framers for that are in osclt_protocol_records_ext.h.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSKeyHashPolicyRecord, OSCMNI_sKeyHashPolicyType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSBidSpaceStatisticsRecord, OSCMNI_sBidSpaceStatisticsType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSTeamMemberObjectRegionRecord, OSCMNI_sTeamMemberObjectRegionType);

// Stores, objects and jobs
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSObjectStoreRecord, OSCMN_sObjectStoreType);
// The framers of both job records are in osclt_protocol_records_ext.h, but the one of the object
// store record above is in osclt_protocol_sim.h.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSObjectDataJobRecord, OSCMN_sObjectDataJobType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSObjectCopyJobRecord, OSCMN_sObjectCopyJobType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSJobStatisticsRecord, OSCMN_sJobStatisticsType);
// The one framer in this group: pipeline statistics go out to the appliance, while the job
// statistics above come in. The opposite direction of both is in osclt_protocol_records_ext.h.
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSClientPipelineStatisticsRecord, OSCMN_sClientPipelineStatisticsType);
// The object record carries the offset of its meta data in the reply; pMetaData is not touched.
std::int32_t osCltTrnPrv_UnframeOSObjectRecord(const OSCLTTBL_sLogContextType* pLogContext,
                                               OSCLTTRN_ProtocolVersionType protocolVersion,
                                               std::uint8_t* pFrameBufferArray, std::uint8_t** pFrameBufferBodyPtr,
                                               std::uint32_t recordSize, std::uint32_t frameSize,
                                               OSCMN_sObjectType* pRecord, std::uint32_t* pMetaDataOffset);

// Lists and filters
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSListHandleRecord, OSCMN_sListHandleType);
// The library both writes and reads list handles, unlike the filters below, which it only writes.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSListHandleRecord, OSCMN_sListHandleType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSObjectStoreListFilter, OSCMN_sObjectStoreListFilterType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSObjectListFilter, OSCMN_sObjectListFilterType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSObjectDataJobListFilterRecord, OSCMN_sObjectDataJobListFilterType);
// This name leaves out the "Object" that the struct, the table kObjectCopyJobListFilter and the
// unframer osCltTrnPrv_UnframeOSObjectCopyJobListFilterRecord carry, so a search for the
// unframer's name with "Frame" put in does not find it.
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSCopyJobListFilterRecord, OSCMN_sObjectCopyJobListFilterType);

// The codecs of records that travel inside others (and the directions nothing above the
// codecs calls), with the same signatures.
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSClientCredentialsRecord, OSCMN_sCredentialsType);
// A different record from the secure mode credentials at the top, with its own struct and its own
// table, kClientCredentials.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSClientCredentialsRecord, OSCMN_sCredentialsType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSDateRecord, OSCMN_sDateType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSDateRecord, OSCMN_sDateType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSDatePeriodRecord, OSCMN_sDatePeriodFilterType);
// The struct is named as a filter, OSCMN_sDatePeriodFilterType, but the codecs and the table
// kDatePeriod are not.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSDatePeriodRecord, OSCMN_sDatePeriodFilterType);
// This and the next six unframers are the reading direction of the policy and window framers
// declared further up.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSStorageEncryptionPolicyRecord, OSCMN_sStorageEncryptionPolicyType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSJobRetentionPolicyRecord, OSCMN_sJobRetentionPolicyType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSQuotaPolicyRecord, OSCMN_sQuotaPolicyType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSThrottleWindowRecord, OSCMN_sThrottleWindowType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSThrottlePolicyRecord, OSCMN_sThrottlePolicyType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSBlackoutWindowRecord, OSCMN_sBlackoutWindowType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSBlackoutPolicyRecord, OSCMN_sBlackoutPolicyType);
// Its framer is in osclt_protocol_sim.h. Server, team and object store capabilities are three
// separate records with similar names.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSServerCapabilitiesRecord, OSCMN_sServerCapabilitiesType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSTeamMemberRecord, OSCMN_sTeamMemberType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSTeamMemberRecord, OSCMN_sTeamMemberType);
// One letter apart from the TeamMember codecs above; the struct type of pRecord tells the two
// records apart at a call.
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSTeamMembersRecord, OSCMN_sTeamMembersType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSTeamMembersRecord, OSCMN_sTeamMembersType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSTeamCapabilitiesRecord, OSCMN_sTeamCapabilitiesType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSTeamCapabilitiesRecord, OSCMN_sTeamCapabilitiesType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSBidPropertiesRecord, OSCMN_sBidPropertiesType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSBidPropertiesRecord, OSCMN_sBidPropertiesType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSRoutingPropertiesRecord, OSCMN_sRoutingPropertiesType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSRoutingPropertiesRecord, OSCMN_sRoutingPropertiesType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSObjectStoreStatusRecord, OSCMN_sObjectStoreStatusType);
// The plain name Capabilities stands for the object store's record: the struct is
// OSCMN_sObjectStoreCapabilitiesType and the table kObjectStoreCapabilities.
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSCapabilitiesRecord, OSCMN_sObjectStoreCapabilitiesType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSCapabilitiesRecord, OSCMN_sObjectStoreCapabilitiesType);
