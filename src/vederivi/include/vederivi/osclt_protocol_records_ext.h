// The statistics, job, list-filter, permission and bidding records: their layout tables,
// the codecs of those that travel only inside other records, and the second direction of
// those the library itself only reads or only writes (the appliance simulator writes what
// the library reads, and reads what it writes). Same signatures and rules as
// osclt_protocol_records.h; raw mode as osclt_protocol_sim.h says.
#pragma once

#include "vederivi/osclt_protocol_records.h"
#include "vederivi/osclt_protocol_sim.h"

namespace osclt_layouts {

// Statistics
extern const Layout kTransportStatistics;         // OSCMN_sTransportStatisticsType
// The short name Layout is visible here because osclt_protocol_sim.h brings it into this same
// namespace with a using-declaration, so that include has to stay. Every table has this one type,
// so the declaration itself does not tie a table to its struct. Only the comment at the end of the
// line does, and it must be kept right when a struct is renamed or a table is added.
extern const Layout kCallbackStatistics;          // OSCMN_sCallbackStatisticsType
extern const Layout kClientScratchPadStatistics;  // OSCMN_sClientScratchPadStatisticsType
// Client and server scratch pads have separate structs, tables and codec pairs; a field added to
// one does not appear in the other.
extern const Layout kServerScratchPadStatistics;  // OSCMN_sServerScratchPadStatisticsType
// Six tables carry the CBT prefix, from this one to kCBTStatistics. Each has its own framer and
// unframer below, so each can also be framed or read by itself, for instance in a test.
extern const Layout kCBTMapStatistics;            // OSCMN_sCBTMapStatisticsType
extern const Layout kCBTVolumeThreadStatistics;   // OSCMN_sCBTVolumeThreadStatisticsType
extern const Layout kCBTHashThreadStatistics;     // OSCMN_sCBTHashThreadStatisticsType
extern const Layout kCBTObjectThreadStatistics;   // OSCMN_sCBTObjectThreadStatisticsType
extern const Layout kCBTRandomReadStatistics;     // OSCMN_sCBTRandomReadStatisticsType
extern const Layout kCBTStatistics;               // OSCMN_sCBTStatisticsType
extern const Layout kCAStatistics;                // OSCMN_sCAStatisticsType
// The codecs of this table are split: the framer is in osclt_protocol_records.h, the unframer
// below.
extern const Layout kClientPipelineStatistics;    // OSCMN_sClientPipelineStatisticsType
extern const Layout kExtendedDedupeStatistics;    // OSCMN_sExtendedDedupeStatisticsType
extern const Layout kDedupeStatistics;            // OSCMN_sDedupeStatisticsType
// Split the other way round from the pipeline statistics: the unframer is in
// osclt_protocol_records.h and the framer below.
extern const Layout kJobStatistics;               // OSCMN_sJobStatisticsType

// Permissions, bidding and regions
extern const Layout kClientPermissions;      // OSCMN_sClientPermissionsType
// This table and the next two serve an unframer in osclt_protocol_records.h and a framer below. A
// change to one of them alters what the library expects and what the simulator sends together, so
// a test that uses both sides cannot notice a departure from the real wire form.
extern const Layout kKeyHashPolicy;          // OSCMNI_sKeyHashPolicyType
extern const Layout kBidSpaceStatistics;     // OSCMNI_sBidSpaceStatisticsType
extern const Layout kTeamMemberObjectRegion; // OSCMNI_sTeamMemberObjectRegionType

// Jobs
extern const Layout kObjectDataJob;  // OSCMN_sObjectDataJobType
// As for the data job above, the library's unframer and the simulator's framer share this table.
extern const Layout kObjectCopyJob;  // OSCMN_sObjectCopyJobType

// Lists and filters
extern const Layout kListHandle;               // OSCMN_sListHandleType
// This and the next four tables describe filters whose framer and unframer are both declared
// below. The four list filters after them have only their unframers below, because the library
// calls their framers from osclt_protocol_records.h.
extern const Layout kJobStatusFilter;          // OSCMN_sJobStatusFilterType
extern const Layout kClientCredentialsFilter;  // OSCMN_sCredentialsFilterType
extern const Layout kAddressFilter;            // OSCMN_sAddressFilterType
extern const Layout kTagListFilter;            // OSCMN_sTagListFilterType
extern const Layout kKeyFilter;                // OSCMN_sKeyFilterType
extern const Layout kObjectStoreListFilter;    // OSCMN_sObjectStoreListFilterType
extern const Layout kObjectListFilter;         // OSCMN_sObjectListFilterType
// The framer that goes with this table is osCltTrnPrv_FrameOSCopyJobListFilterRecord, without
// "Object" in its name.
extern const Layout kObjectCopyJobListFilter;  // OSCMN_sObjectCopyJobListFilterType
extern const Layout kObjectDataJobListFilter;  // OSCMN_sObjectDataJobListFilterType

}  // namespace osclt_layouts

// Statistics
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSTransportStatisticsRecord, OSCMN_sTransportStatisticsType);
// Neither direction of the transport statistics is in osclt_protocol_records.h; the same holds for
// the records down to the CA statistics, and for both dedupe records.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSTransportStatisticsRecord, OSCMN_sTransportStatisticsType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSCallbackStatisticsRecord, OSCMN_sCallbackStatisticsType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSCallbackStatisticsRecord, OSCMN_sCallbackStatisticsType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSClientScratchPadStatisticsRecord, OSCMN_sClientScratchPadStatisticsType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSClientScratchPadStatisticsRecord,
                          OSCMN_sClientScratchPadStatisticsType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSServerScratchPadStatisticsRecord, OSCMN_sServerScratchPadStatisticsType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSServerScratchPadStatisticsRecord,
                          OSCMN_sServerScratchPadStatisticsType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSCBTStatisticsRecord, OSCMN_sCBTStatisticsType);
// The struct type is part of a C++ function's signature. A definition written with another struct
// than the one declared here is a separate overload, and callers of this declaration then fail at
// link time, not when the definition is compiled.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSCBTStatisticsRecord, OSCMN_sCBTStatisticsType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSCBTMapStatisticsRecord, OSCMN_sCBTMapStatisticsType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSCBTMapStatisticsRecord, OSCMN_sCBTMapStatisticsType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSCBTVolumeThreadStatisticsRecord, OSCMN_sCBTVolumeThreadStatisticsType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSCBTVolumeThreadStatisticsRecord, OSCMN_sCBTVolumeThreadStatisticsType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSCBTHashThreadStatisticsRecord, OSCMN_sCBTHashThreadStatisticsType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSCBTHashThreadStatisticsRecord, OSCMN_sCBTHashThreadStatisticsType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSCBTObjectThreadStatisticsRecord, OSCMN_sCBTObjectThreadStatisticsType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSCBTObjectThreadStatisticsRecord, OSCMN_sCBTObjectThreadStatisticsType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSCBTRandomReadStatisticsRecord, OSCMN_sCBTRandomReadStatisticsType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSCBTRandomReadStatisticsRecord, OSCMN_sCBTRandomReadStatisticsType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSCAStatisticsRecord, OSCMN_sCAStatisticsType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSCAStatisticsRecord, OSCMN_sCAStatisticsType);
// Lets the simulator read the pipeline statistics that the library writes.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSClientPipelineStatisticsRecord, OSCMN_sClientPipelineStatisticsType);
// Lets the simulator write the job statistics that the library reads. The signature has no mode
// argument, so a value the library would refuse cannot be requested here; that takes
// osclt_codec::frame_record with kJobStatistics and Mode::Raw.
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSJobStatisticsRecord, OSCMN_sJobStatisticsType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSDedupeStatisticsRecord, OSCMN_sDedupeStatisticsType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSDedupeStatisticsRecord, OSCMN_sDedupeStatisticsType);
// The extended dedupe statistics are a record of their own and not a variant of the one above: a
// caller picks the codec by struct type, and no flag selects between them.
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSExtendedDedupeStatisticsRecord, OSCMN_sExtendedDedupeStatisticsType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSExtendedDedupeStatisticsRecord, OSCMN_sExtendedDedupeStatisticsType);

// Bidding and regions (written by the appliance)
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSKeyHashPolicyRecord, OSCMNI_sKeyHashPolicyType);
// Framing takes the struct as const, so a simulator can keep one filled record and frame it again
// for each reply.
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSBidSpaceStatisticsRecord, OSCMNI_sBidSpaceStatisticsType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSTeamMemberObjectRegionRecord, OSCMNI_sTeamMemberObjectRegionType);

// Jobs (written by the appliance)
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSObjectDataJobRecord, OSCMN_sObjectDataJobType);
// The reader of these bytes is osCltTrnPrv_UnframeOSObjectCopyJobRecord in
// osclt_protocol_records.h.
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSObjectCopyJobRecord, OSCMN_sObjectCopyJobType);

// Filters (read by the appliance)
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSObjectStoreListFilter, OSCMN_sObjectStoreListFilterType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSObjectListFilter, OSCMN_sObjectListFilterType);
// Reads what osCltTrnPrv_FrameOSCopyJobListFilterRecord writes, in spite of the different name.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSObjectCopyJobListFilterRecord, OSCMN_sObjectCopyJobListFilterType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSObjectDataJobListFilterRecord, OSCMN_sObjectDataJobListFilterType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSJobStatusFilterRecord, OSCMN_sJobStatusFilterType);
// From the job status filter on, each filter has both directions side by side, so a test can frame
// a filter and read it back using this header alone.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSJobStatusFilterRecord, OSCMN_sJobStatusFilterType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSClientCredentialsFilterRecord, OSCMN_sCredentialsFilterType);
// Works on OSCMN_sCredentialsFilterType and the table kClientCredentialsFilter, not on the
// credentials record OSCMN_sCredentialsType.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSClientCredentialsFilterRecord, OSCMN_sCredentialsFilterType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSAddressFilterRecord, OSCMN_sAddressFilterType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSAddressFilterRecord, OSCMN_sAddressFilterType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSTagListFilter, OSCMN_sTagListFilterType);
// The tag list and key filter codecs, like those of the object store and object list filters, have
// no "Record" at the end of their names. The macro uses the name exactly as given, so the
// definitions must leave it out too.
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSTagListFilter, OSCMN_sTagListFilterType);
OSCLTTRN_DECLARE_FRAMER(osCltTrnPrv_FrameOSKeyFilter, OSCMN_sKeyFilterType);
OSCLTTRN_DECLARE_UNFRAMER(osCltTrnPrv_UnframeOSKeyFilter, OSCMN_sKeyFilterType);
