// Copy jobs, counts and client permissions: refused on teamed sessions, sent to the
// initial member alone on plain ones.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "fake_transport_lists.hpp"
#include "team_session.hpp"

namespace {

using fake_team::Team;
using Session = TeamSession;
// Drives one table of client command wrappers through teamed and plain sessions against a fake
// team. Each row calls its wrapper with a fresh Args, and the tests then look at the status, the
// outputs, the captured log lines and the calls recorded for the initial member. Teamed sessions
// must be refused with nothing sent, while plain ones send exactly one call. Further tests cover
// null arguments, altered list handles, the password hash of a copy job's destination, and the
// masking of passwords in the log. Each test installs its team and list guards before it opens a
// session.
const std::string kStore = "initial";

// The struct starts zeroed, so text shorter than the field stays terminated. The length is not
// checked against the field; the text must fit.
template <class S>
S text_of(const std::string& t) {
    S s{};
    std::memcpy(s.String, t.data(), t.size());
    s.StringSize = static_cast<std::uint32_t>(t.size());
    return s;
}

// The arguments every operation needs, with outputs a test can look at.
struct Args {
    OSCMN_sKeyType store = fake_team::make_key(kStore);
    OSCMN_sKeyType object = fake_team::make_key("obj");
    OSCMN_sExtentType extent{0, 4096};
    OSCMN_sAddressType address = text_of<OSCMN_sAddressType>("10.0.0.9");
    OSCLT_sCredentialsInternalType destination{};
    OSCMN_sStringType reference = text_of<OSCMN_sStringType>("job-ref");
    OSCMN_sStringType identifier = text_of<OSCMN_sStringType>("client-7");
    // Shares the start "Sekrit" with the destination password used further down, so one search of
    // the log finds either.
    OSCMN_sStringType password = text_of<OSCMN_sStringType>("Sekrit-Client-PW");
    OSCMN_sObjectCopyJobListFilterType copyFilter{};
    OSCMN_sObjectDataJobListFilterType jobFilter{};
    OSCMN_sObjectListFilterType objectFilter{};
    OSCMN_sClientPermissionsType permissions{};
    // Two entries, the same number the list calls below pass as their page size; the two must
    // change together.
    OSCMN_sObjectCopyJobType copyJobs[2]{};
    OSCMN_sClientPermissionsType permissionArray[2]{};
    OSCMN_sStringType identifiers[2]{};
    // All zero, which asks a list call for its first page.
    OSCMN_sListHandleType handle{};
    // The outputs from here on start at values a call would not leave by chance, so a test can
    // tell an untouched output from one that was cleared to 0.
    bool partial = true;
    std::uint32_t returned = 99, wait = 0;
    std::uint64_t count = 1234;
    OSCMN_IdType id = 55;
};

// One row of the table. The name must be the wrapper's name without its osCltTeamCmd_ prefix,
// because the tests build the expected log line from it and compare it with the operation the fake
// recorded.
struct Op {
    const char* name;
    bool lists;  // takes the list handle
    std::function<std::int32_t(Session&, Args&)> call;
};

// Points into the session, so it must not be kept longer than the session lives.
const OSCMN_sCredentialsType* creds(Session& s) { return &s.credentials.ClientCredentials; }

// Built on the first call and then shared. Tests pick rows 0, 8, 9 and 12 by index, so a new row
// belongs at the end, or those indexes have to move too.
const std::vector<Op>& ops() {
    static const std::vector<Op> table = {
        {"QueueObjectCopyJob", false,
         [](Session& s, Args& a) {
             // The same store and object keys fill both pairs. a.destination is the login whose
             // password the hash test below fills in.
             return osCltTeamCmd_QueueObjectCopyJob(s.ctx, creds(s), &a.store, &a.object, &a.extent, &a.address, 9387,
                                                    9388, &a.destination, &a.store, &a.object, 0, &a.reference, &a.id);
         }},
        {"CancelDestinationObjectCopyJob", false,
         [](Session& s, Args& a) { return osCltTeamCmd_CancelDestinationObjectCopyJob(s.ctx, creds(s), &a.store, 3); }},
        {"CancelOriginObjectCopyJob", false,
         [](Session& s, Args& a) { return osCltTeamCmd_CancelOriginObjectCopyJob(s.ctx, creds(s), &a.store, 3); }},
        {"ListDestinationObjectCopyJobsCount", false,
         [](Session& s, Args& a) {
             return osCltTeamCmd_ListDestinationObjectCopyJobsCount(s.ctx, creds(s), &a.store, &a.copyFilter, &a.count);
         }},
        {"ListOriginObjectCopyJobsCount", false,
         [](Session& s, Args& a) {
             return osCltTeamCmd_ListOriginObjectCopyJobsCount(s.ctx, creds(s), &a.store, &a.copyFilter, &a.count);
         }},
        {"ListDestinationObjectCopyJobs", true,
         [](Session& s, Args& a) {
             return osCltTeamCmd_ListDestinationObjectCopyJobs(s.ctx, creds(s), &a.store, &a.copyFilter, true, 2,
                                                               a.copyJobs, &a.handle, &a.partial, &a.returned);
         }},
        {"ListOriginObjectCopyJobs", true,
         [](Session& s, Args& a) {
             // The only list call here that also returns a wait value.
             return osCltTeamCmd_ListOriginObjectCopyJobs(s.ctx, creds(s), &a.store, &a.copyFilter, true, 2,
                                                          a.copyJobs, &a.handle, &a.partial, &a.returned, &a.wait);
         }},
        {"ListObjectDataJobsCount", false,
         [](Session& s, Args& a) {
             return osCltTeamCmd_ListObjectDataJobsCount(s.ctx, creds(s), &a.store, &a.jobFilter, &a.count);
         }},
        {"ListObjectsCount", false,
         [](Session& s, Args& a) {
             return osCltTeamCmd_ListObjectsCount(s.ctx, creds(s), &a.store, &a.objectFilter, &a.count);
         }},
        {"CreateClientPermissions", false,
         [](Session& s, Args& a) {
             return osCltTeamCmd_CreateClientPermissions(s.ctx, creds(s), &a.permissions, &a.password);
         }},
        {"ModifyClientPermissions", false,
         [](Session& s, Args& a) { return osCltTeamCmd_ModifyClientPermissions(s.ctx, creds(s), &a.permissions); }},
        {"DeleteClientPermissions", false,
         [](Session& s, Args& a) { return osCltTeamCmd_DeleteClientPermissions(s.ctx, creds(s), &a.identifier); }},
        {"ModifyClientPassword", false,
         [](Session& s, Args& a) {
             return osCltTeamCmd_ModifyClientPassword(s.ctx, creds(s), &a.identifier, &a.password);
         }},
        {"ListClientPermissions", true,
         [](Session& s, Args& a) {
             return osCltTeamCmd_ListClientPermissions(s.ctx, creds(s), 2, a.permissionArray, &a.handle, &a.partial,
                                                       &a.returned);
         }},
        {"AddObjectStoreClientPermission", false,
         [](Session& s, Args& a) {
             return osCltTeamCmd_AddObjectStoreClientPermission(s.ctx, creds(s), &a.store, &a.identifier);
         }},
        {"RemoveObjectStoreClientPermission", false,
         [](Session& s, Args& a) {
             return osCltTeamCmd_RemoveObjectStoreClientPermission(s.ctx, creds(s), &a.store, &a.identifier);
         }},
        {"ListObjectStoreClientPermissions", true,
         [](Session& s, Args& a) {
             return osCltTeamCmd_ListObjectStoreClientPermissions(s.ctx, creds(s), &a.store, 2, a.identifiers,
                                                                  &a.handle, &a.partial, &a.returned);
         }},
        {"SetClientPermissionsChecking", false,
         [](Session& s, Args&) { return osCltTeamCmd_SetClientPermissionsChecking(s.ctx, creds(s), true); }},
    };
    return table;
}

// Looks for the text anywhere within a captured line, so whatever the logger puts before or after
// it does not matter.
bool logged(const Session& s, const std::string& line) {
    for (const auto& l : s.log.lines())
        if (l.find(line) != std::string::npos) return true;
    return false;
}

TEST(TeamInitialMemberOps, RefusedInTeamingModeAndSentToTheInitialMemberOtherwise) {
    // A row added or dropped without thought for the indexed uses below shows up here.
    ASSERT_EQ(ops().size(), 18u);
    Team team(3);
    fake_team::TeamGuard guard(team);
    fake_team::ListsGuard lists(team);
    team.seed_teamed_store(kStore, 0b111);
    // Three kinds of session: teaming with a store name, teaming with an empty store name, and
    // plain. Both teaming ones must be refused.
    Session teamed, bootstrap, plain;
    ASSERT_EQ(teamed.open(team, 0, true, kStore), 0);
    ASSERT_EQ(bootstrap.open(team, 0, true, ""), 0);
    // Opened on member 1 rather than 0, so the address check below can tell the session's initial
    // member from the first one in the team.
    ASSERT_EQ(plain.open(team, 1, false, ""), 0);
    for (const Op& op : ops()) {
        SCOPED_TRACE(op.name);
        for (Session* s : {&teamed, &bootstrap}) {
            // A new Args for each call, since the checks compare with the starting values.
            Args a;
            // A mark no call writes here: it must survive a refusal, which comes before the
            // statuses are cleared.
            s->transportErrors.fill(-7);
            EXPECT_EQ(op.call(*s, a), OSCLT_ERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_MODE);
            EXPECT_TRUE(logged(*s, std::string("osCltTeamCmd_") + op.name + " does not support teaming mode."));
            EXPECT_EQ(a.count, 1234u);  // outputs untouched
            EXPECT_EQ(a.id, 55u);
            EXPECT_EQ(s->transportErrors[0], -7);
        }
        // Holds for every row because the plain session has not made a call yet.
        EXPECT_TRUE(fake_team::initial_member_calls().empty());
    }
    for (const Op& op : ops()) {
        SCOPED_TRACE(op.name);
        Args a;
        // Filled with the mark again so that the zeros checked below prove the call cleared the
        // whole array, not just the initial member's slot.
        plain.transportErrors.fill(-7);
        // The recorded calls pile up over the rows, so each row is measured against the count just
        // before it.
        const auto before = fake_team::initial_member_calls().size();
        ASSERT_EQ(op.call(plain, a), 0);
        const auto calls = fake_team::initial_member_calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().op, op.name);
        EXPECT_EQ(calls.back().address, team.member(1).address);
        for (const std::int32_t e : plain.transportErrors) EXPECT_EQ(e, 0);
        // Only list calls fill the returned count and the handle.
        if (op.lists) {
            EXPECT_EQ(a.returned, 1u);
            EXPECT_EQ(a.handle.WaypointId, 5u);  // the appliance's continuation, with our check value
            EXPECT_EQ(osCltTeamCmdPrv_CheckListHandleMagic(plain.log.ctx(), &a.handle), 0);
        }
    }
    EXPECT_EQ(team.credential_mismatches(), 0);
    // A failing appliance gives its status back; the statuses stay cleared.
    team.member(1).statusByOp[fake_team::kInitialMemberOp] = OSCLT_ERR_OPERATION_NOT_SUPPORTED;
    // The count starts at 1234 again, so the 0 below shows that a failed call clears its output,
    // whereas a refused one leaves it alone.
    Args a;
    // Row 8 is ListObjectsCount, which the log line on the next line belongs to.
    EXPECT_EQ(ops()[8].call(plain, a), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_TRUE(logged(plain, "Failed to get objects count."));
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(plain.transportErrors[1], 0);
}

TEST(TeamInitialMemberOps, NullArgumentsComeBeforeTheModeCheck) {
    Team team(2);
    fake_team::TeamGuard guard(team);
    fake_team::ListsGuard lists(team);
    team.seed_teamed_store(kStore, 0b11);
    Session s;
    ASSERT_EQ(s.open(team, 0, true, kStore), 0);
    OSCMN_sKeyType store = fake_team::make_key(kStore);
    std::uint64_t n = 7;
    // The session is teamed and the filter is null, so either check could refuse. The internal
    // error shows that the null check runs first.
    EXPECT_EQ(osCltTeamCmd_ListObjectsCount(s.ctx, creds(s), &store, nullptr, &n), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(osCltTeamCmd_ListObjectsCount(nullptr, creds(s), &store, nullptr, &n), OSCLT_ERR_INTERNAL_ERROR);
    // Neither call may have touched the output.
    EXPECT_EQ(n, 7u);
}

// A continuation whose handle was altered is refused before anything is sent; the caller's
// handle stays as it was.
TEST(TeamInitialMemberOps, AlteredPlainHandleIsRefusedUnsent) {
    Team team(2);
    fake_team::TeamGuard guard(team);
    fake_team::ListsGuard lists(team);
    Session s;
    // A plain session, because a teamed one would be refused before its handle was looked at.
    ASSERT_EQ(s.open(team, 0, false, ""), 0);
    for (const Op& op : ops()) {
        if (!op.lists) continue;
        SCOPED_TRACE(op.name);
        Args a;
        ASSERT_EQ(op.call(s, a), 0);  // blank: the first page
        ASSERT_EQ(op.call(s, a), 0);  // its handle continues
        // The first page handed out waypoint 5, and the second call must have carried it back to
        // the appliance.
        EXPECT_EQ(fake_team::initial_member_calls().back().handle.WaypointId, 5u);
        const std::size_t sent = fake_team::initial_member_calls().size();
        // A handle whose only non-zero field is OrderByUUID is no blank one either.
        for (auto change : {+[](OSCMN_sListHandleType& h) { h.WaypointUUID.UUID[9] ^= 0x10; },
                            +[](OSCMN_sListHandleType& h) { h = OSCMN_sListHandleType{}; h.OrderByUUID = true; }}) {
            // The first change flips a single bit in a handle that was valid, the second starts
            // from zero and sets one flag. The unary plus turns both lambdas into plain function
            // pointers, giving the braced list one common type.
            change(a.handle);
            // Kept to compare the whole struct byte by byte after the call.
            const OSCMN_sListHandleType altered = a.handle;
            // Neither 0 nor a count a page of two could give, so the reset checked below is
            // visible.
            a.returned = 9;
            EXPECT_EQ(op.call(s, a), OSCLT_ERR_INVALID_LIST_HANDLE);
            EXPECT_EQ(std::memcmp(&a.handle, &altered, sizeof altered), 0);
            EXPECT_EQ(fake_team::initial_member_calls().size(), sent);
            // Matches the two copy job lists; only for these is the returned count expected to be
            // reset on refusal.
            if (std::string(op.name).find("CopyJobs") != std::string::npos) {
                EXPECT_EQ(a.returned, 0u);
            }
        }
    }
}

// The destination's secure-mode hash: PBKDF2 of the clear password, keyed by the key and
// iteration count this session's appliance gave, in upper-case hexadecimal.
std::string pbkdf2_hex(const std::string& password, const std::uint8_t* key, int keyLength, int iterations) {
    // keyLength is both the length of the salt and the number of bytes derived, so it must not
    // exceed 64.
    unsigned char out[64];
    // The session's key goes in as the salt, and the password is what gets stretched.
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), key, keyLength, iterations, EVP_sha256(),
                      keyLength, out);
    std::string hex;
    // Two digits and the terminator; a byte of 10 is written as "0A".
    char b[3];
    for (int i = 0; i < keyLength; ++i) {
        std::snprintf(b, sizeof b, "%02X", out[i]);
        hex += b;
    }
    return hex;
}

// Works out the expected hash independently and compares it with what the fake received. The cases
// vary protocol, secure mode, password and key length, each on a new session whose transport is
// edited after opening.
TEST(TeamInitialMemberOps, CopyJobDestinationCarriesTheSecureModeHash) {
    Team team(1);
    fake_team::TeamGuard guard(team);
    fake_team::ListsGuard lists(team);
    std::uint8_t key[32];
    // Bytes run from 0x40 to 0x9D without repeating, so a key that was cut or shifted would give
    // another hash.
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0x40 + 3 * i);
    // Kept because one case clears the member's hash, which is put back at the end of each round.
    const std::string own = team.member(0).secureHash;
    const std::string expected = pbkdf2_hex("Sekrit-Dest-PW", key, 32, 10000);
    // An empty destination differs from "-": the call is sent, but with no hash in it.
    struct Case {
        const char* name;
        std::int32_t protocol;
        bool ownHash;
        std::string clear;
        std::uint32_t keyLength;
        std::int32_t rc;
        std::string destination;  // the hash sent; "-" nothing sent
    };
    // Only the first case derives a hash. In the last one the stated length of 40 is more than the
    // 32 bytes of key, and the call must fail before anything is sent.
    const Case cases[] = {
        {"hashed with the session's key", 11, true, "Sekrit-Dest-PW", 32, 0, expected},
        {"empty password takes the session's own", 11, true, "", 32, 0, own},
        {"protocol 10", 10, true, "Sekrit-Dest-PW", 32, 0, ""},
        {"session not in secure mode", 11, false, "Sekrit-Dest-PW", 32, 0, ""},
        {"bad key length", 11, true, "Sekrit-Dest-PW", 40, OSCLT_ERR_INTERNAL_ERROR, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        ASSERT_EQ(s.open(team, 0, false, ""), 0);
        // Raised so that the search for secrets at the end covers the detailed lines as well.
        s.ctx->LogContext.LogLevel = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_EXTENDED_DEBUG);
        // The copy job goes out through the initial member's transport, so its protocol, key and
        // iteration count decide the hash.
        OSCLTTRN_sClientTransportCmdContextType* t = s.ctx->pClientTransportCmdContexts[s.ctx->InitialTeamMemberIndex];
        t->ProtocolVersion = c.protocol;
        t->secureSessionAncilliaries.KeyLength = c.keyLength;
        std::memcpy(t->secureSessionAncilliaries.Key, key, sizeof key);
        t->secureSessionAncilliaries.HashingIterations = 10000;
        if (!c.ownHash) {
            // The hash is cleared on both sides, the transport and the fake member, so that the
            // fake still finds them equal.
            t->clientCredentialsSecureMode.PasswordSecureModeHashed = {};
            team.member(0).secureHash.clear();
        }
        Args a;
        a.destination.ClientCredentials.IdentifierStringSize = 4;
        std::memcpy(a.destination.ClientCredentials.IdentifierString, "dest", 4);
        // Size 0 in the empty password case, which selects the session's own hash.
        a.destination.PasswordClearTextStringSize = static_cast<std::uint32_t>(c.clear.size());
        std::memcpy(a.destination.PasswordClearTextString, c.clear.data(), c.clear.size());
        const std::size_t before = fake_team::initial_member_calls().size();
        EXPECT_EQ(ops()[0].call(s, a), c.rc);
        const auto calls = fake_team::initial_member_calls();
        if (c.destination == "-") {
            EXPECT_EQ(calls.size(), before);
            // Args starts the id at 55, so 0 shows that the failed call cleared it.
            EXPECT_EQ(a.id, 0u);
        } else {
            ASSERT_EQ(calls.size(), before + 1);
            // A reference into the local copy of the calls, valid to the end of this block.
            const OSCMN_sStringType& sent = calls.back().destination.PasswordSecureModeHashed;
            EXPECT_EQ(std::string(sent.String, sent.StringSize), c.destination);
            EXPECT_EQ(std::string(calls.back().destination.ClientCredentials.IdentifierString, 4), "dest");
            EXPECT_EQ(a.id, 77u);
        }
        // Neither the clear password nor any hash reaches a line.
        const std::string all = s.log.all_text();
        EXPECT_EQ(all.find("Sekrit"), std::string::npos);
        EXPECT_EQ(all.find(expected), std::string::npos);
        // Searching for an empty string finds it at position 0, so the check would fail for no
        // reason.
        if (!own.empty()) {
            EXPECT_EQ(all.find(own), std::string::npos);
        }
        // Undoes the clearing above; without it the next case would log in with an empty hash.
        team.member(0).secureHash = own;
    }
}

TEST(TeamInitialMemberOps, ClientPasswordsAreMaskedInTheLog) {
    Team team(1);
    fake_team::TeamGuard guard(team);
    fake_team::ListsGuard lists(team);
    Session s;
    ASSERT_EQ(s.open(team, 0, false, ""), 0);
    s.ctx->LogContext.LogLevel = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_EXTENDED_DEBUG);
    Args a;
    // Rows 9 and 12 are the two that take a client password.
    ASSERT_EQ(ops()[9].call(s, a), 0);   // create, with a password
    ASSERT_EQ(ops()[12].call(s, a), 0);  // modify the password
    // Shows that the password argument did reach the log in masked form. Without this, the
    // searches below would also pass if nothing had been logged.
    EXPECT_TRUE(logged(s, "pClientPassword: ******"));
    EXPECT_EQ(s.log.all_text().find("Sekrit"), std::string::npos);
    EXPECT_EQ(s.log.all_text().find(team.member(0).secureHash), std::string::npos);
}

}  // namespace
