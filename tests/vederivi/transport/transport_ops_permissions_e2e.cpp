// Client permissions and server properties against the appliance simulator in strict
// mode: records created, listed, changed and deleted, store client lists, the checking
// switch with rights enforced, frame sizes from the table, and no password in the log.
#include <functional>
#include <tuple>

#include "transport_ops_fixture.hpp"

namespace {

using ops_test::key;
using ops_test::set;
using ops_test::StoreArgs;

// Forty characters long. The tests cut it at 39 to build a second password that differs in the
// last place alone, so one search for the shared prefix finds either of them in a log.
constexpr const char* kPassword = "5F467B46D8DEF4913F85CCCCF3030A13BBF10E18";

// The struct starts zeroed and set fills size and text together, so the two agree. The malformed
// password test breaks that agreement by hand afterwards.
OSCMN_sStringType text(const std::string& s) {
    OSCMN_sStringType out{};
    set(out.StringSize, out.String, s);
    return out;
}

// Every record made here may create stores; the right to manage permissions is the caller's
// choice. CanSetServerProperties stays false from the zeroed struct, so a test that needs that
// right, or needs a client without store creation, changes the field after the call.
OSCMN_sClientPermissionsType permissions(const std::string& id, bool manage) {
    OSCMN_sClientPermissionsType p{};
    p.ClientIdentifier = text(id);
    p.Description = text("backup client " + id);
    p.CanCreateObjectStores = true;
    p.CanManageClientPermissions = manage;
    return p;
}

class PermissionOpsTest : public ops_test::OpsSimTest {
  protected:
    // Runs call under the base class's frame size check, with the permission size table and a
    // payload of 0. k is 1 for the two listings (operations 56 and 61), whose replies carry one
    // entry, and 0 for the rest. The base method must be named with its class because this
    // template hides it; an unqualified call would look for a match here and fail to compile.
    template <class Call>
    std::int32_t sized(std::uint8_t op, int v, std::uint32_t k, Call call) {
        return OpsSimTest::sized(simtest::permission_frame_sizes(k), op, v, 0, call);
    }
};

TEST_F(PermissionOpsTest, PermissionsListsAndCheckingAtEveryVersion) {
    // Version 4 takes the short path that ends in continue; versions 5 to 11 run the whole
    // sequence. Each pass opens its own session and closes it again.
    for (int v = 4; v <= 11; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        // The capture begins before the session is opened, so the password search at the end of
        // the pass also covers what is logged while connecting.
        verbose = std::make_unique<RuntimeLogCapture>(OSCLT_LOG_LEVEL_EXTENDED_DEBUG);
        open(v);
        StoreArgs s;
        ASSERT_EQ(create("store", s), 0);
        const OSCMN_sClientPermissionsType admin = permissions("client-7", true);
        const OSCMN_sClientPermissionsType other = permissions("other", false);
        const OSCMN_sStringType password = text(kPassword);
        if (v == 4) {
            // The number of frames the simulator has received so far. If it is unchanged after the
            // two calls, the version was refused on the client side and nothing went out.
            const std::size_t sent = sim->received(0).size();
            EXPECT_EQ(osCltTrnCmd_CreateClientPermissions(cmd, &member, &admin, &password),
                      OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(osCltTrnCmd_SetClientPermissionsChecking(cmd, &member, true), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(sim->received(0).size(), sent);
            osCltTrnCmd_CloseCommandSession(&cmd);
            continue;
        }
        // This assertion can fail without any protocol violation, for instance on a plain error
        // code, so the message tests for an empty list before it calls front().
        ASSERT_EQ(sized(57, v, 0, [&] { return osCltTrnCmd_CreateClientPermissions(cmd, &member, &admin, &password); }),
                  0)
            << (sim->violations().empty() ? "" : sim->violations().front().what);
        ASSERT_EQ(osCltTrnCmd_CreateClientPermissions(cmd, &member, &other, &password), 0);
        // The identifier alone decides: a second create for "other" is refused even though the
        // record and password are identical to the first.
        EXPECT_EQ(osCltTrnCmd_CreateClientPermissions(cmd, &member, &other, &password),
                  OSCLT_ERR_DUPLICATE_CLIENT_IDENTIFIER);
        // Keeps the first 39 characters and replaces the final 1 with 9, so the new password has
        // the same length and still differs from the old one.
        const OSCMN_sStringType otherId = text("other"), newPassword = text(std::string(kPassword).substr(0, 39) + "9");
        ASSERT_EQ(sized(59, v, 0, [&] { return osCltTrnCmd_ModifyClientPassword(cmd, &member, &otherId, &newPassword); }),
                  0);
        // Reads the simulator's own state instead of trusting the return code, which proves that
        // the new password arrived whole.
        EXPECT_EQ(*sim->model(0).client_password("other"), std::string(kPassword).substr(0, 39) + "9");

        // Two pages of one record each.
        OSCMN_sClientPermissionsType page[1] = {};
        OSCMN_sListHandleType handle{};
        bool partial = false;
        std::uint32_t n = 0;
        // Limits the server to one record per reply. With two records stored, the listing has to
        // be split, whatever room the caller offers.
        ASSERT_TRUE(sim->set_property(0, "MaximumClientsPermissionsPerListIteration", "1"));
        ASSERT_EQ(sized(56, v, 1,
                        [&] { return osCltTrnCmd_ListClientPermissions(cmd, &member, 1, page, &handle, &partial, &n); }),
                  0);
        EXPECT_EQ(n, 1u);
        // One of two records has been delivered, so partial must be true and the handle now marks
        // where to go on.
        EXPECT_TRUE(partial);
        EXPECT_EQ(std::string(page[0].ClientIdentifier.String), "client-7");
        EXPECT_TRUE(page[0].CanManageClientPermissions);
        // The handle goes back unchanged from the first call; clearing it here would start the
        // listing again at "client-7". This page holds the last record, so partial turns false.
        ASSERT_EQ(osCltTrnCmd_ListClientPermissions(cmd, &member, 1, page, &handle, &partial, &n), 0);
        EXPECT_EQ(std::string(page[0].ClientIdentifier.String), "other");
        EXPECT_FALSE(partial);

        // The store's clients.
        const OSCMN_sKeyType sk = key("store");
        ASSERT_EQ(sized(62, v, 0, [&] { return osCltTrnCmd_AddObjectStoreClientPermission(cmd, &member, &sk, &otherId); }),
                  0);
        OSCMN_sStringType ids[2] = {};
        // The handle still belongs to the finished permissions listing. It is zeroed so that the
        // store's client list starts from its beginning.
        handle = {};
        ASSERT_EQ(sized(61, v, 1,
                        [&] {
                            return osCltTrnCmd_ListObjectStoreClientPermissions(cmd, &member, &sk, 2, ids, &handle,
                                                                                &partial, &n);
                        }),
                  0);
        // The array has room for two, but "other" is the single client added to this store, so one
        // entry comes back.
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(std::string(ids[0].String), "other");
        ASSERT_EQ(sized(63, v, 0,
                        [&] { return osCltTrnCmd_RemoveObjectStoreClientPermission(cmd, &member, &sk, &otherId); }),
                  0);

        // Checking on: this client manages permissions; "other" may not.
        ASSERT_EQ(sized(55, v, 0, [&] { return osCltTrnCmd_SetClientPermissionsChecking(cmd, &member, true); }), 0);
        // Switching on what is already on is reported as an error of its own, so a caller cannot
        // treat the call as repeatable.
        EXPECT_EQ(osCltTrnCmd_SetClientPermissionsChecking(cmd, &member, true), OSCLT_ERR_PERMISSIONS_CHECKING_ENABLED);
        // Modify sends a complete record, so the change starts from a copy of the stored one and
        // the remaining fields keep their values.
        OSCMN_sClientPermissionsType changed = other;
        changed.CanSetServerProperties = true;
        ASSERT_EQ(sized(58, v, 0, [&] { return osCltTrnCmd_ModifyClientPermissions(cmd, &member, &changed); }), 0);
        // Other credentials on the same command session: the caller is identified by what each
        // command carries, not by the connection.
        const OSCMNI_sCredentialsSecureModeType otherCreds = ops_test::credentials_as(member, "other");
        // "other" lacks the right to manage permissions, and that holds for its own record too.
        EXPECT_EQ(osCltTrnCmd_DeleteClientPermissions(cmd, &otherCreds, &otherId), OSCLT_ERR_INVALID_CLIENT_PERMISSIONS);
        OSCMN_sBlackoutPolicyType blackout{};
        OSCMN_sThrottlePolicyType throttle{};
        // Succeeds with checking on because the modify call above has just given "other" this
        // right. The value 17 is then looked up in the simulator as the data session limit.
        ASSERT_EQ(sized(54, v, 0,
                        [&] { return osCltTrnCmd_SetServerProperties(cmd, &otherCreds, &blackout, &throttle, 3, 17); }),
                  0);
        EXPECT_EQ(sim->properties(0).DataSessionsLimit, 17u);
        ASSERT_EQ(sized(60, v, 0, [&] { return osCltTrnCmd_DeleteClientPermissions(cmd, &member, &otherId); }), 0);
        EXPECT_FALSE(sim->model(0).client("other").has_value());
        // The refusals above are ordinary replies. A descriptor of -1 would mean that one of them
        // had cost the connection.
        EXPECT_NE(cmd->SocketFD, -1);
        // The streamed text is evaluated only when the check fails, and then the list has at least
        // one entry, so front() needs no guard here.
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnCmd_CloseCommandSession(&cmd);

        // Everything was logged at the finest level, yet no password text.
        const std::string all = verbose->all_text();
        // Shows that the password parameter did reach the log by name. Without this, the two
        // searches below would also pass on a log that never mentioned the parameter.
        EXPECT_NE(all.find("pClientPassword:"), std::string::npos);
        EXPECT_EQ(all.find(kPassword), std::string::npos);
        // The stricter search: the 39 characters are common to the original and the changed
        // password, so this catches both, as well as a copy missing its last character.
        EXPECT_EQ(all.find(std::string(kPassword).substr(0, 39)), std::string::npos);
        verbose.reset();
    }
}

// With checking on, every command and the data job start check the caller: its
// permissions record (none: -1603), the right the command needs and the store's client
// list (missing: -1605). Each row runs as one caller; the connection stays throughout.
TEST_F(PermissionOpsTest, CheckingEnforcesRightsAndStoreLists) {
    open(11);
    // The rows that start a data job need the data connection beside the command connection.
    open_data();
    StoreArgs s;
    ASSERT_EQ(create("store", s), 0);
    ASSERT_EQ(create("other-store", s), 0);
    OSCMN_sObjectType seeded{};
    seeded.Key = key("seeded");
    // Placed directly in the simulator's model, so the object exists before any client writes one.
    // The data job and delete rows refer to it.
    ASSERT_EQ(sim->model(0).create_object("store", seeded), 0);
    const OSCMN_sStringType password = text(kPassword);
    // client-7 (the fixture's caller) may do everything and is on both lists; "user" has
    // no rights and is on "store" only; "maker" may create stores and is on no list.
    OSCMN_sClientPermissionsType admin = permissions("client-7", true);
    admin.CanSetServerProperties = true;
    OSCMN_sClientPermissionsType user = permissions("user", false);
    // The helper grants store creation by default; it is withdrawn here to leave "user" without
    // any right.
    user.CanCreateObjectStores = false;
    const OSCMN_sClientPermissionsType maker = permissions("maker", false);
    // The list type is spelled out because maker is const and the other two are not. A bare braced
    // list would hold two different pointer types and could not be deduced.
    for (const OSCMN_sClientPermissionsType* p : std::initializer_list<const OSCMN_sClientPermissionsType*>{&admin, &user, &maker})
        ASSERT_EQ(osCltTrnCmd_CreateClientPermissions(cmd, &member, p, &password), 0);
    const OSCMN_sKeyType sk = key("store"), osk = key("other-store"), obj = key("seeded");
    for (const char* id : {"client-7", "user"}) {
        const OSCMN_sStringType cid = text(id);
        ASSERT_EQ(osCltTrnCmd_AddObjectStoreClientPermission(cmd, &member, &sk, &cid), 0);
    }
    const OSCMN_sStringType adminId = text("client-7");
    ASSERT_EQ(osCltTrnCmd_AddObjectStoreClientPermission(cmd, &member, &osk, &adminId), 0);
    // Switched on once the records and lists are in place. From here on a caller without a record
    // is refused, and client-7 itself had none when this setup began.
    ASSERT_EQ(osCltTrnCmd_SetClientPermissionsChecking(cmd, &member, true), 0);

    // These arguments are shared by the rows, whose lambdas capture them by reference. They must
    // therefore outlive the loop that runs the table.
    std::uint64_t count = 0;
    OSCMN_sObjectListFilterType objects{};
    OSCMN_sObjectDataJobListFilterType jobs{};
    OSCMN_sObjectCopyJobListFilterType copies{};
    OSCMN_sObjectTeamingType teaming{};
    OSCMN_sObjectStoreTeamingType storeTeaming{};
    OSCMN_sTeamingUUIDType uuid{};
    const OSCMN_sObjectStorageModeType mode{};
    const OSCMN_sTagListType tags{};
    const OSCMN_sObjectMetaType meta{};
    OSCMN_sBlackoutPolicyType blackout{};
    OSCMN_sThrottlePolicyType throttle{};
    struct Row {
        const char* caller;
        const char* what;
        // Takes the credentials as a parameter so that the loop can supply the caller named in the
        // row. The lambdas' auto& binds to the const object.
        std::function<std::int32_t(const OSCMNI_sCredentialsSecureModeType&)> call;
        std::int32_t expected;
    };
    const OSCMN_sKeyType newStore = key("new-store"), newObject = key("new-object");
    // The order of the rows matters because they share one simulator state. "new-object" is
    // created by the second row and deleted by the last, and "new-store" must be created by
    // "maker" before the row that tries to modify it. Moving a row can change the result of
    // another.
    const std::vector<Row> rows = {
        {"user", "count objects of its store", [&](auto& c) { return osCltTrnCmd_ListObjectsCount(cmd, &c, &sk, &objects, &count); }, 0},
        {"user", "create an object in its store",
         [&](auto& c) {
             return osCltTrnCmd_CreateObject(cmd, &c, &sk, &newObject, &mode, &tags, &meta, &teaming,
                                             OSCMNI_TEAM_MEMBER_CHANGE_CREATE, 0);
         },
         0},
        {"user", "count objects of a store it is not on",
         [&](auto& c) { return osCltTrnCmd_ListObjectsCount(cmd, &c, &osk, &objects, &count); },
         OSCLT_ERR_INVALID_CLIENT_PERMISSIONS},
        {"maker", "count data jobs of a store it is not on",
         [&](auto& c) { return osCltTrnCmd_ListObjectDataJobsCount(cmd, &c, &sk, &jobs, &count); },
         OSCLT_ERR_INVALID_CLIENT_PERMISSIONS},
        {"maker", "count copy jobs of a store it is not on",
         [&](auto& c) { return osCltTrnCmd_ListOriginObjectCopyJobsCount(cmd, &c, &sk, &copies, &count); },
         OSCLT_ERR_INVALID_CLIENT_PERMISSIONS},
        {"maker", "delete an object of a store it is not on",
         [&](auto& c) { return osCltTrnCmd_DeleteObject(cmd, &c, &sk, &obj, &teaming, OSCMNI_TEAM_MEMBER_CHANGE_DELETE); },
         OSCLT_ERR_INVALID_CLIENT_PERMISSIONS},
        {"maker", "start a data job in a store it is not on",
         [&](auto& c) { return start_job("store", "seeded", &c); },
         OSCLT_ERR_INVALID_CLIENT_PERMISSIONS},
        {"maker", "open a teamed mode session on a store it is not on",
         [&](auto& c) {
             OSCMN_sObjectStoreType record{};
             return osCltTrnCmd_TeamedModeSession(cmd, &c, &sk, 0, &uuid, &record);
         },
         OSCLT_ERR_INVALID_CLIENT_PERMISSIONS},
        {"user", "start a data job in its store",
         [&](auto& c) { return start_job("store", "seeded", &c); },
         0},
        {"user", "create a store without the right",
         [&](auto& c) {
             // Refused before "new-store" exists, which leaves the name free for "maker" to create
             // below.
             return osCltTrnCmd_CreateObjectStore(cmd, &c, &newStore, &s.description, &s.write, &s.quota, &s.retention,
                                                  &s.encryption, &s.teamingPolicy, &s.dedupe, &storeTeaming,
                                                  OSCMNI_TEAM_MEMBER_CHANGE_CREATE);
         },
         OSCLT_ERR_INVALID_CLIENT_PERMISSIONS},
        {"user", "delete its store without the right",
         [&](auto& c) { return osCltTrnCmd_DeleteObjectStore(cmd, &c, &sk, &storeTeaming, OSCMNI_TEAM_MEMBER_CHANGE_DELETE); },
         OSCLT_ERR_INVALID_CLIENT_PERMISSIONS},
        {"maker", "create a store with the right",
         [&](auto& c) {
             // A new store has no client list to consult, so the right to create stores is enough,
             // although "maker" is on no list.
             return osCltTrnCmd_CreateObjectStore(cmd, &c, &newStore, &s.description, &s.write, &s.quota, &s.retention,
                                                  &s.encryption, &s.teamingPolicy, &s.dedupe, &storeTeaming,
                                                  OSCMNI_TEAM_MEMBER_CHANGE_CREATE);
         },
         0},
        {"maker", "modify a store it is not on",
         [&](auto& c) {
             // "maker" created this store two steps earlier in its own name, yet creating a store
             // does not put the creator on its list.
             return osCltTrnCmd_ModifyObjectStore(cmd, &c, &newStore, &s.description, &s.write, &s.quota, &s.retention,
                                                  OSCMN_SECURE_ERASE_NOPASSCOUNT, &s.teamingPolicy, &storeTeaming,
                                                  OSCMNI_TEAM_MEMBER_CHANGE_MODIFY);
         },
         OSCLT_ERR_INVALID_CLIENT_PERMISSIONS},
        {"user", "set server properties without the right",
         [&](auto& c) { return osCltTrnCmd_SetServerProperties(cmd, &c, &blackout, &throttle, 3, 17); },
         OSCLT_ERR_INVALID_CLIENT_PERMISSIONS},
        {"maker", "create client permissions without the right",
         [&](auto& c) {
             const OSCMN_sClientPermissionsType p = permissions("third", false);
             return osCltTrnCmd_CreateClientPermissions(cmd, &c, &p, &password);
         },
         OSCLT_ERR_INVALID_CLIENT_PERMISSIONS},
        {"ghost", "count objects as an unknown client",
         [&](auto& c) { return osCltTrnCmd_ListObjectsCount(cmd, &c, &sk, &objects, &count); },
         OSCLT_ERR_INVALID_CLIENT_IDENTIFIER},
        {"ghost", "draw a teaming UUID as an unknown client",
         [&](auto& c) { return osCltTrnCmd_TeamedGetUUID(cmd, &c, &uuid); }, OSCLT_ERR_INVALID_CLIENT_IDENTIFIER},
        {"ghost", "list client permissions as an unknown client",
         [&](auto& c) {
             OSCMN_sClientPermissionsType page[1] = {};
             OSCMN_sListHandleType handle{};
             bool partial = false;
             std::uint32_t n = 0;
             return osCltTrnCmd_ListClientPermissions(cmd, &c, 1, page, &handle, &partial, &n);
         },
         OSCLT_ERR_INVALID_CLIENT_IDENTIFIER},
        {"client-7", "set server properties with the right",
         [&](auto& c) { return osCltTrnCmd_SetServerProperties(cmd, &c, &blackout, &throttle, 3, 17); }, 0},
        {"client-7", "delete an object of its store",
         [&](auto& c) { return osCltTrnCmd_DeleteObject(cmd, &c, &sk, &newObject, &teaming, OSCMNI_TEAM_MEMBER_CHANGE_DELETE); },
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.caller) + ": " + row.what);
        // A non-fatal check, so one wrong row does not hide the results of those after it.
        EXPECT_EQ(row.call(ops_test::credentials_as(member, row.caller)), row.expected);
    }
    // Still found in its store, so neither the refused object delete by "maker" nor the refused
    // store delete by "user" had any effect.
    EXPECT_TRUE(sim->model(0).object("store", "seeded").has_value());
    EXPECT_TRUE(sim->model(0).store("other-store").has_value());

    // A listing shows a caller only the stores it is on.
    for (const auto& [caller, listed] : std::vector<std::pair<const char*, std::uint32_t>>{{"user", 1}, {"maker", 0}, {"client-7", 2}}) {
        SCOPED_TRACE(caller);
        const OSCMNI_sCredentialsSecureModeType c = ops_test::credentials_as(member, caller);
        // Room for all three stores, so a smaller count comes from the client lists and not from a
        // full array.
        std::vector<OSCMN_sObjectStoreType> array(3);
        OSCMN_sObjectStoreListFilterType f{};
        OSCMN_sListHandleType handle{};
        bool partial = false;
        // Starts at a value no caller expects, so the 0 for "maker" has to be written by the call.
        std::uint32_t n = 9;
        ASSERT_EQ(osCltTrnCmd_ListObjectStores(cmd, &c, &f, 3, array.data(), &handle, &partial, &n), 0);
        EXPECT_EQ(n, listed);
    }
    // The server properties show each caller its own rights.
    for (const auto& [caller, create, manage] : std::vector<std::tuple<const char*, bool, bool>>{
             {"user", false, false}, {"maker", true, false}, {"client-7", true, true}}) {
        SCOPED_TRACE(caller);
        const OSCMNI_sCredentialsSecureModeType c = ops_test::credentials_as(member, caller);
        OSCMN_sServerPropertiesType props{};
        const OSCMN_sStringType version = text("ktpd 1");
        ASSERT_EQ(osCltTrnCmd_GetServerProperties(cmd, &c, &version, 0, &props), 0);
        EXPECT_EQ(props.CanClientCreateObjectStores, create);
        EXPECT_EQ(props.CanClientManageClientPermissions, manage);
        // The switch applies to the whole server, so callers without any right see it as on too.
        EXPECT_TRUE(props.IsClientPermissionsCheckingEnabled);
    }
    EXPECT_NE(cmd->SocketFD, -1);
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;

    // Checking off again: the rows refused above pass.
    ASSERT_EQ(osCltTrnCmd_SetClientPermissionsChecking(cmd, &member, false), 0);
    const OSCMNI_sCredentialsSecureModeType ghost = ops_test::credentials_as(member, "ghost");
    // "ghost" has no record and is not on this store's list, so success here shows that both
    // checks are off.
    EXPECT_EQ(osCltTrnCmd_ListObjectsCount(cmd, &ghost, &osk, &objects, &count), 0);
    EXPECT_EQ(osCltTrnCmd_TeamedGetUUID(cmd, &ghost, &uuid), 0);
}

// A password that fails validation is refused before anything is sent, without its text.
TEST_F(PermissionOpsTest, MalformedPasswordIsRefusedUnsent) {
    verbose = std::make_unique<RuntimeLogCapture>(OSCLT_LOG_LEVEL_EXTENDED_DEBUG);
    open(11);
    const OSCMN_sClientPermissionsType p = permissions("x", false);
    OSCMN_sStringType bad = text("SECRETSECRET");
    bad.StringSize = 5;  // does not match the text
    const std::size_t sent = sim->received(0).size();
    EXPECT_EQ(osCltTrnCmd_CreateClientPermissions(cmd, &member, &p, &bad), OSCLT_ERR_SERVER_OFFLINE);
    // The return code alone does not tell whether a frame went out; the unchanged count does.
    EXPECT_EQ(sim->received(0).size(), sent);
    EXPECT_EQ(verbose->all_text().find("SECRET"), std::string::npos);
}

}  // namespace
