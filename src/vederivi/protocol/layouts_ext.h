// Layout tables of the statistics, job, filter, permission and bidding records, for the
// records that embed them and for the fuzz harness.
#pragma once

#include "vederivi/osclt_protocol.h"

namespace osclt_codec {

extern const Layout kTransportStatisticsLayout;
extern const Layout kCallbackStatisticsLayout;
extern const Layout kClientScratchPadStatisticsLayout;
extern const Layout kServerScratchPadStatisticsLayout;
extern const Layout kCBTMapStatisticsLayout;
extern const Layout kCBTVolumeThreadStatisticsLayout;
extern const Layout kCBTHashThreadStatisticsLayout;
extern const Layout kCBTObjectThreadStatisticsLayout;
extern const Layout kCBTRandomReadStatisticsLayout;
extern const Layout kCBTStatisticsLayout;
extern const Layout kCAStatisticsLayout;
extern const Layout kClientPipelineStatisticsLayout;
extern const Layout kExtendedDedupeStatisticsLayout;
extern const Layout kDedupeStatisticsLayout;
extern const Layout kJobStatisticsLayout;
extern const Layout kClientPermissionsLayout;
extern const Layout kKeyHashPolicyLayout;
extern const Layout kBidSpaceStatisticsLayout;
extern const Layout kTeamMemberObjectRegionLayout;

}  // namespace osclt_codec
