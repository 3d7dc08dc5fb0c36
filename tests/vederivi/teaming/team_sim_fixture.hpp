// Teams of in-process simulator members for the end-to-end tests and benchmarks: members
// on 127.0.0.2 up, a teamed store and its objects seeded straight into every member's
// model, the client's credentials and options, and a teamed data session opened on one
// member with a data job started, flushed and finished.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "member_records.hpp"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_services.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi/osclt_transport.h"
#include "vederivi_sim.hpp"

namespace team_sim {

using team_records::set_counted;
using team_records::set_text;
using vederivi_sim::Simulator;

// A counted text field's text.
template <class S>
std::string text(const S& s) {
    return std::string(s.String, s.StringSize);
}

inline OSCMN_sKeyType key(const std::string& k) {
    OSCMN_sKeyType out{};
    set_text(out, k);
    return out;
}

// 2026-12-16 12:00:00 UTC, for the simulator's record stamps and the members' clocks.
constexpr std::int64_t kNoon = 1797422400;
inline std::int64_t noon() { return kNoon; }

// The simulator's clock fixed while the guard lives.
class SimClockGuard {
  public:
    explicit SimClockGuard(vederivi_sim::ClockFn clock = &noon) : previous_(vederivi_sim::set_clock(clock)) {}
    ~SimClockGuard() { vederivi_sim::set_clock(previous_); }
    SimClockGuard(const SimClockGuard&) = delete;
    SimClockGuard& operator=(const SimClockGuard&) = delete;

  private:
    vederivi_sim::ClockFn previous_;
};

using TuneMember = std::function<void(int, vederivi_sim::MemberConfig&)>;

// Adds `members` members on 127.0.0.2 up (serials VSIM-0001 up), each one's settings
// adjusted by `tune`, and starts them.
inline bool start_members(Simulator& sim, int members, const TuneMember& tune, std::string* error) {
    for (int i = 0; i < members; ++i) {
        vederivi_sim::MemberConfig m;
        m.address = "127.0.0." + std::to_string(i + 2);
        m.serial = "VSIM-000" + std::to_string(i + 1);
        if (tune) tune(i, m);
        if (sim.add_member(m) != i) {
            *error = "member " + std::to_string(i) + " not added";
            return false;
        }
    }
    return sim.start(error);
}

// The client's vendor, product and identifier and, when given, its clear-text password.
inline void set_client(OSCLT_sCredentialsInternalType& creds, const std::string& identifier,
                       const std::string& password = {}) {
    auto& c = creds.ClientCredentials;
    set_counted(c.VendorStringSize, c.VendorString, "Kelva");
    set_counted(c.ProductVersionStringSize, c.ProductVersionString, "ktpd 1");
    set_counted(c.IdentifierStringSize, c.IdentifierString, identifier);
    if (!password.empty())
        set_counted(creds.PasswordClearTextStringSize, creds.PasswordClearTextString, password);
}

// The protocol versions the simulator speaks, and the session's worker threads.
inline void set_options(OSCLT_sSessionOptionsType& options, std::uint32_t threads = 1) {
    options.MinProtocolVersion = 4;
    options.MaxProtocolVersion = 11;
    options.ThreadCount = threads;
}

// A teamed policy listing the members of `set` with their addresses and ports.
inline OSCMN_sTeamingPolicyType team_policy(const Simulator& sim, std::uint64_t set) {
    OSCMN_sTeamingPolicyType p{};
    p.IsTeamed = true;
    for (int i = 0; i < sim.member_count() && i < 64; ++i) {
        if ((set >> i & 1) == 0) continue;
        auto& e = p.TeamMembers.TeamMemberArray[i];
        e.IsConfigured = true;
        set_text(e.ServerAddress, sim.address(i));
        e.ServerCommandPort = sim.port(i, vederivi_sim::Port::Command);
        e.ServerDataPort = sim.port(i, vederivi_sim::Port::Data);
        ++p.TeamMembers.NumTeamMembers;
    }
    return p;
}

// The record of a teamed store on the first `members` members, online and configured,
// with the team UUID bytes counting up from `uuidBase`.
inline OSCMN_sObjectStoreType teamed_store(const Simulator& sim, const std::string& storeKey, int members,
                                           std::uint8_t uuidBase) {
    OSCMN_sObjectStoreType s;
    std::memset(&s, 0, sizeof s);
    set_text(s.Key, storeKey);
    const std::uint64_t all = (std::uint64_t{1} << members) - 1;
    s.TeamingPolicy = team_policy(sim, all);
    s.Status.IsOnline = true;
    s.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
    s.ObjectStoreTeaming.CreationTeamMemberBitMask = all;
    s.ObjectStoreTeaming.LastModifiedTeamMemberBitMask = all;
    for (int b = 0; b < 16; ++b)
        s.ObjectStoreTeaming.TeamedObjectStoreUUID.UUID[b] = static_cast<std::uint8_t>(uuidBase + b);
    s.ObjectStoreTeaming.LastModifiedUUID = s.ObjectStoreTeaming.TeamedObjectStoreUUID;
    return s;
}

// The store created (or its record replaced) and bound to the team on each of its
// members, with that member's index.
inline bool seed_store(Simulator& sim, OSCMN_sObjectStoreType s) {
    const std::string storeKey(s.Key.String, s.Key.StringSize);
    for (std::uint32_t i = 0; i < s.TeamingPolicy.TeamMembers.NumTeamMembers; ++i) {
        s.ObjectStoreTeaming.TeamMemberIndex = static_cast<std::uint8_t>(i);
        auto& model = sim.model(static_cast<int>(i));
        const std::int32_t rc = model.store(storeKey) ? model.replace_store(s) : model.create_store(s);
        if (rc != 0 || model.bind_team(storeKey, s.ObjectStoreTeaming) != 0) return false;
    }
    return true;
}

// The record of a teamed variable-block object created, last changed and held by the
// members of `holders`, with `duplication` extra copies of each section and its UUID
// bytes counting up from `uuidBase`.
inline OSCMN_sObjectType teamed_object(const std::string& objectKey, std::uint8_t uuidBase, std::uint64_t holders,
                                       std::uint64_t duplication) {
    OSCMN_sObjectType o;
    std::memset(&o, 0, sizeof o);
    set_text(o.Key, objectKey);
    o.StorageMode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
    o.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
    for (int b = 0; b < 16; ++b) o.ObjectTeaming.TeamedObjectUUID.UUID[b] = static_cast<std::uint8_t>(uuidBase + b);
    o.ObjectTeaming.CreationTeamMemberBitMask = holders;
    o.ObjectTeaming.MetaLastModifiedTeamMemberBitMask = holders;
    o.ObjectTeaming.DataLastModifiedTeamMemberBitMask = holders;
    o.ObjectTeaming.DataSegmentDuplication = duplication;
    return o;
}

// The object created on every member its creation mask names.
inline bool seed_object(Simulator& sim, const std::string& storeKey, const OSCMN_sObjectType& o,
                        std::span<const std::uint8_t> meta = {}) {
    for (int i = 0; i < sim.member_count(); ++i)
        if ((o.ObjectTeaming.CreationTeamMemberBitMask >> i & 1) != 0 &&
            sim.model(i).create_object(storeKey, o, meta) != 0)
            return false;
    return true;
}

// An address and port of member `member`.
inline OSCMN_sAddressPortType member_address(const Simulator& sim, int member, vederivi_sim::Port port) {
    OSCMN_sAddressPortType a{};
    set_text(a.Address, sim.address(member));
    a.PortNumber = sim.port(member, port);
    return a;
}

// A command session opened through member `member`'s command port: teamed with the store
// key, bootstrap with an empty one.
inline std::int32_t open_command_session(const OSCLTTBL_sLogContextType* log, const Simulator& sim, int member,
                                         OSCLT_sCredentialsInternalType& creds,
                                         const OSCLT_sSessionOptionsType& options, const std::string& storeKey,
                                         bool teaming, std::int32_t* transportErrors,
                                         OSCLT_sTeamMemberConnectionStatusType* status,
                                         OSCLTTEAM_sClientTeamingCmdContextType** ctx) {
    const OSCMN_sAddressPortType a = member_address(sim, member, vederivi_sim::Port::Command);
    const OSCMN_sKeyType k = key(storeKey);
    *status = OSCLT_sTeamMemberConnectionStatusType{};
    return osCltTeamCmd_OpenCommandSession(log, &a, &creds, &k, teaming, &options, transportErrors, status, ctx);
}

// What a teamed data session needs from its caller, kept alive as long as the session.
struct DataClient {
    const OSCLTTBL_sLogContextType* log = nullptr;
    OSCLT_sSessionOptionsType options{};
    OSCLT_sCredentialsInternalType creds{};
    std::int32_t transportErrors[64]{};
    OSCLT_sTeamMemberConnectionStatusType status{};
    OSCLTSTATS_sClientStatsContextType* stats = nullptr;
};

// A teamed data session on `object` opened through member `member`'s data port.
inline std::int32_t open_data_session(DataClient& client, const Simulator& sim, int member, const std::string& storeKey,
                                      const std::string& objectKey, OSCLTTEAM_sClientTeamingDataContextType** ctx) {
    const OSCMN_sAddressPortType a = member_address(sim, member, vederivi_sim::Port::Data);
    const OSCMN_sKeyType sk = key(storeKey), ok = key(objectKey);
    client.status = OSCLT_sTeamMemberConnectionStatusType{};
    return osCltTeamData_OpenDataSession(client.log, &a, &client.creds, &sk, &ok, true, &client.options, client.stats,
                                         client.transportErrors, &client.status, ctx);
}

// A data job started on the session's object; the teamed job record and the job id when
// asked for.
inline std::int32_t start_job(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType& creds,
                              const std::string& storeKey, const std::string& objectKey,
                              OSCMN_sObjectDataJobTeamingType* teaming = nullptr, const std::string& reference = {},
                              OSCMN_IdType* jobId = nullptr) {
    const OSCMN_sKeyType sk = key(storeKey), ok = key(objectKey);
    OSCMN_sStringType ref{};
    set_text(ref, reference);
    auto props = std::make_unique<OSCMN_sServerPropertiesType>();
    auto store = std::make_unique<OSCMN_sObjectStoreType>();
    auto object = std::make_unique<OSCMN_sObjectType>();
    std::uint64_t frequency = 0;
    OSCMN_IdType id = 0;
    OSCMN_sObjectDataJobTeamingType own{};
    return osCltTeamData_StartObjectDataJob(ctx, &creds, &sk, &ok, &ref, props.get(), store.get(), object.get(),
                                            &frequency, jobId != nullptr ? jobId : &id,
                                            teaming != nullptr ? teaming : &own);
}

// A data transport of its own on member `member` with a job started on the object, as a
// teamed data open and job start leave each member's.
inline std::int32_t open_member_job(const OSCLTTBL_sLogContextType* log, const Simulator& sim, int member,
                                    OSCLT_sCredentialsInternalType& creds, const OSCLT_sSessionOptionsType& options,
                                    const std::string& storeKey, const std::string& objectKey,
                                    OSCLTTRN_sClientTransportDataContextType** transport) {
    const OSCMN_sAddressPortType a = member_address(sim, member, vederivi_sim::Port::Data);
    OSCMN_sAddressPortType resolved{};
    std::int32_t rc = osCltTrnData_OpenDataSession(log, &a, &creds, &options, nullptr, transport, &resolved);
    if (rc != 0) return rc;
    OSCLTTRN_sClientTransportDataContextType* t = *transport;
    const OSCMN_sKeyType sk = key(storeKey), ok = key(objectKey);
    OSCMN_sStringType ref{};
    OSCMN_sObjectDataJobTeamingType teaming{};
    auto props = std::make_unique<OSCMN_sServerPropertiesType>();
    auto store = std::make_unique<OSCMN_sObjectStoreType>();
    auto object = std::make_unique<OSCMN_sObjectType>();
    std::uint64_t flush = 0;
    OSCMNI_sKeyHashPolicyType keyHash{};
    OSCMN_IdType id{};
    return osCltTrnData_StartObjectDataJob(t, &t->clientCredentialsSecureMode, &sk, &ok, &ref, &teaming, props.get(),
                                           store.get(), object.get(), &flush, &keyHash, &id);
}

// The job flushed at `offset`; the object's size after it when asked for.
inline std::int32_t flush(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType& creds,
                          std::uint64_t offset, std::uint64_t* size = nullptr) {
    OSCMN_sClientPipelineStatisticsType pipeline{};
    std::uint64_t own = 0, stored = 0;
    auto statistics = std::make_unique<OSCMN_sJobStatisticsType>();
    return osCltTeamData_ObjectFlush(ctx, &creds, offset, &pipeline, false, false, size != nullptr ? size : &own,
                                     &stored, statistics.get());
}

// The job finished; its merged record when asked for.
inline std::int32_t finish_job(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType& creds,
                               OSCMN_sObjectDataJobType* record = nullptr) {
    OSCMN_sClientPipelineStatisticsType pipeline{};
    auto own = std::make_unique<OSCMN_sObjectDataJobType>();
    return osCltTeamData_FinishObjectDataJob(ctx, &creds, &pipeline, record != nullptr ? record : own.get());
}

}  // namespace team_sim
