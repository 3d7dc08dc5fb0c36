// Teaming identities as the appliance answers them: a UUID from the member's seeded
// generator, and its default teaming policy.
#include <vector>

#include "handlers.hpp"
#include "vederivi/osclt_protocol_sim.h"

namespace vederivi_sim {
namespace {

constexpr std::uint32_t kUuidSize = 16;
constexpr std::uint32_t kTeamingPolicySize = 17310;

// The request is the credentials alone.
void expect_bare(Simulator::Impl& sim, Request& r) {
    sim.expect_end(r, 34 + 4 + wire::credentials_size(r.conn.version));
}

void handle_get_uuid(Simulator::Impl& sim, Request& r, Reply& out) {
    expect_bare(sim, r);
    const OSCMN_sTeamingUUIDType uuid = r.member.model.next_uuid();
    out.fields.u32(kUuidSize);
    out.fields.bytes.insert(out.fields.bytes.end(), uuid.UUID, uuid.UUID + kUuidSize);
}

void handle_default_policy(Simulator::Impl& sim, Request& r, Reply& out) {
    expect_bare(sim, r);
    const OSCMN_sTeamingPolicyType policy = r.member.model.default_teaming_policy();
    std::vector<std::uint8_t> buf(kTeamingPolicySize);
    std::uint8_t* cur = buf.data();
    if (osCltTrnPrv_FrameOSTeamingPolicyRecord(nullptr, r.conn.version, kTeamingPolicySize, buf.data(), &cur,
                                               kTeamingPolicySize, &policy) != 0) {
        out.status = translate_local_status_to_protocol(OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
        return;
    }
    out.fields.u32(kTeamingPolicySize);
    out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
}

constexpr OpcodeRow kRows[] = {
    {Port::Command, 64, 6, true, handle_get_uuid, "RPC_TeamedGetUUID"},
    {Port::Command, 65, 6, true, handle_default_policy, "RPC_TeamedGetDefaultTeamingPolicy"},
};

}  // namespace

std::span<const OpcodeRow> teaming_handlers() {
    return kRows;
}

}  // namespace vederivi_sim
