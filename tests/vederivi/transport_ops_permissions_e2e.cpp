// Client permissions and server properties against the appliance simulator in strict
// mode: records created, listed, changed and deleted, store client lists, the checking
// switch with rights enforced, frame sizes from the table, and no password in the log.
#include "transport_ops_fixture.hpp"

namespace {

using ops_test::key;
using ops_test::set;
using ops_test::StoreArgs;

// Forty hex digits. The test makes its second password by swapping the last digit for 9, so both
// share their first 39 characters, and one search for that prefix in the log covers the two.
constexpr const char* kPassword = "5F467B46D8DEF4913F85CCCCF3030A13BBF10E18";

// Length and characters are filled together through set, so the two agree. The malformed-password
// test breaks exactly this pairing by hand afterwards.
OSCMN_sStringType text(const std::string& s) {
    OSCMN_sStringType out{};
    set(out.StringSize, out.String, s);
    return out;
}

// Rights not named here stay false through the value initialization. The test relies on that for
// CanSetServerProperties, which it grants later on a copy.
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
    // Looks up the expected frame sizes for k and leaves the comparison to the base class. The
    // tests pass k = 1 for the list calls, which return one record, and 0 for the others. Because
    // this name hides the base overload, the inner call has to be qualified.
    template <class Call>
    std::int32_t sized(std::uint8_t op, int v, std::uint32_t k, Call call) {
        return OpsSimTest::sized(simtest::permission_frame_sizes(k), op, v, 0, call);
    }
};

TEST_F(PermissionOpsTest, PermissionsListsAndCheckingAtEveryVersion) {
    // Version 4 takes the refusal branch and ends early, while 5 to 11 run the whole sequence.
    // Each pass opens its own session and creates its own store.
    for (int v = 4; v <= 11; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        // The capture starts before the session is opened, so the log lines of the opening are
        // searched for the password as well.
        verbose = std::make_unique<RuntimeLogCapture>(OSCLT_LOG_LEVEL_EXTENDED_DEBUG);
        open(v);
        StoreArgs s;
        ASSERT_EQ(create("store", s), 0);
        const OSCMN_sClientPermissionsType admin = permissions("client-7", true);
        const OSCMN_sClientPermissionsType other = permissions("other", false);
        const OSCMN_sStringType password = text(kPassword);
        if (v == 4) {
            // The frame count is taken after the opening and the store creation, so an equal count
            // later proves that neither refused call sent a frame.
            const std::size_t sent = sim->received(0).size();
            EXPECT_EQ(osCltTrnCmd_CreateClientPermissions(cmd, &member, &admin, &password),
                      OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(osCltTrnCmd_SetClientPermissionsChecking(cmd, &member, true), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(sim->received(0).size(), sent);
            osCltTrnCmd_CloseCommandSession(&cmd);
            continue;
        }
        // The helper hands back the result of the call itself, so 0 means success here. The
        // failure message shows the first protocol violation the simulator noted, and checks for
        // an empty list before it calls front().
        ASSERT_EQ(sized(57, v, 0, [&] { return osCltTrnCmd_CreateClientPermissions(cmd, &member, &admin, &password); }),
                  0)
            << (sim->violations().empty() ? "" : sim->violations().front().what);
        // A second record is needed for the paging below. Creating it again must be refused as a
        // duplicate and leave the session usable.
        ASSERT_EQ(osCltTrnCmd_CreateClientPermissions(cmd, &member, &other, &password), 0);
        EXPECT_EQ(osCltTrnCmd_CreateClientPermissions(cmd, &member, &other, &password),
                  OSCLT_ERR_DUPLICATE_CLIENT_IDENTIFIER);
        const OSCMN_sStringType otherId = text("other"), newPassword = text(std::string(kPassword).substr(0, 39) + "9");
        ASSERT_EQ(sized(59, v, 0, [&] { return osCltTrnCmd_ModifyClientPassword(cmd, &member, &otherId, &newPassword); }),
                  0);
        // Reading the password from the simulator's model shows that the new text arrived whole,
        // which a zero return code alone would not prove.
        EXPECT_EQ(*sim->model(0).client_password("other"), std::string(kPassword).substr(0, 39) + "9");

        // Two pages of one record each.
        OSCMN_sClientPermissionsType page[1] = {};
        OSCMN_sListHandleType handle{};
        bool partial = false;
        std::uint32_t n = 0;
        // With two records and one allowed in each reply, listing takes two calls: the first gives
        // client-7 with partial true, the second gives other with partial false.
        ASSERT_TRUE(sim->set_property(0, "MaximumClientsPermissionsPerListIteration", "1"));
        ASSERT_EQ(sized(56, v, 1,
                        [&] { return osCltTrnCmd_ListClientPermissions(cmd, &member, 1, page, &handle, &partial, &n); }),
                  0);
        EXPECT_EQ(n, 1u);
        EXPECT_TRUE(partial);
        EXPECT_EQ(std::string(page[0].ClientIdentifier.String), "client-7");
        EXPECT_TRUE(page[0].CanManageClientPermissions);
        // The handle goes back just as the first call left it, since it carries the position in
        // the listing. Clearing it here would start again at client-7.
        ASSERT_EQ(osCltTrnCmd_ListClientPermissions(cmd, &member, 1, page, &handle, &partial, &n), 0);
        EXPECT_EQ(std::string(page[0].ClientIdentifier.String), "other");
        EXPECT_FALSE(partial);

        // The store's clients.
        const OSCMN_sKeyType sk = key("store");
        ASSERT_EQ(sized(62, v, 0, [&] { return osCltTrnCmd_AddObjectStoreClientPermission(cmd, &member, &sk, &otherId); }),
                  0);
        OSCMN_sStringType ids[2] = {};
        // The handle still belongs to the finished permission listing, so it is cleared before a
        // different listing begins.
        handle = {};
        ASSERT_EQ(sized(61, v, 1,
                        [&] {
                            return osCltTrnCmd_ListObjectStoreClientPermissions(cmd, &member, &sk, 2, ids, &handle,
                                                                                &partial, &n);
                        }),
                  0);
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(std::string(ids[0].String), "other");
        ASSERT_EQ(sized(63, v, 0,
                        [&] { return osCltTrnCmd_RemoveObjectStoreClientPermission(cmd, &member, &sk, &otherId); }),
                  0);

        // Checking on: this client manages permissions; "other" may not.
        ASSERT_EQ(sized(55, v, 0, [&] { return osCltTrnCmd_SetClientPermissionsChecking(cmd, &member, true); }), 0);
        EXPECT_EQ(osCltTrnCmd_SetClientPermissionsChecking(cmd, &member, true), OSCLT_ERR_PERMISSIONS_CHECKING_ENABLED);
        // The copy gains the right to set server properties but still lacks the right to manage
        // permissions. That is why the delete below is refused and the property change succeeds.
        OSCMN_sClientPermissionsType changed = other;
        changed.CanSetServerProperties = true;
        ASSERT_EQ(sized(58, v, 0, [&] { return osCltTrnCmd_ModifyClientPermissions(cmd, &member, &changed); }), 0);
        // Only the client identifier differs from member, and the same session is used. The two
        // outcomes therefore show that rights follow the credentials in each command and not the
        // connection.
        OSCMNI_sCredentialsSecureModeType otherCreds = member;
        set(otherCreds.ClientCredentials.IdentifierStringSize, otherCreds.ClientCredentials.IdentifierString, "other");
        EXPECT_EQ(osCltTrnCmd_DeleteClientPermissions(cmd, &otherCreds, &otherId), OSCLT_ERR_INVALID_CLIENT_PERMISSIONS);
        OSCMN_sBlackoutPolicyType blackout{};
        OSCMN_sThrottlePolicyType throttle{};
        ASSERT_EQ(sized(54, v, 0,
                        [&] { return osCltTrnCmd_SetServerProperties(cmd, &otherCreds, &blackout, &throttle, 3, 17); }),
                  0);
        EXPECT_EQ(sim->properties(0).DataSessionsLimit, 17u);
        ASSERT_EQ(sized(60, v, 0, [&] { return osCltTrnCmd_DeleteClientPermissions(cmd, &member, &otherId); }), 0);
        EXPECT_FALSE(sim->model(0).client("other").has_value());
        // Several commands were refused on this session, and none of those refusals may close the
        // socket.
        EXPECT_NE(cmd->SocketFD, -1);
        // The streamed message is evaluated only when the expectation fails, so front() is reached
        // only with a violation present.
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnCmd_CloseCommandSession(&cmd);

        // Everything was logged at the finest level, yet no password text.
        const std::string all = verbose->all_text();
        // The field label has to be in the log. Without this check the two searches below would
        // also pass if the command had not been logged at all.
        EXPECT_NE(all.find("pClientPassword:"), std::string::npos);
        EXPECT_EQ(all.find(kPassword), std::string::npos);
        EXPECT_EQ(all.find(std::string(kPassword).substr(0, 39)), std::string::npos);
        verbose.reset();
    }
}

// A password that fails validation is refused before anything is sent, without its text.
TEST_F(PermissionOpsTest, MalformedPasswordIsRefusedUnsent) {
    verbose = std::make_unique<RuntimeLogCapture>(OSCLT_LOG_LEVEL_EXTENDED_DEBUG);
    open(11);
    const OSCMN_sClientPermissionsType p = permissions("x", false);
    // The text has twelve characters but the size is then set to 5, so the pair contradicts
    // itself.
    OSCMN_sStringType bad = text("SECRETSECRET");
    bad.StringSize = 5;  // does not match the text
    const std::size_t sent = sim->received(0).size();
    // The caller sees the code for an offline server here, so the unchanged frame count is what
    // shows that the command was stopped before sending.
    EXPECT_EQ(osCltTrnCmd_CreateClientPermissions(cmd, &member, &p, &bad), OSCLT_ERR_SERVER_OFFLINE);
    EXPECT_EQ(sim->received(0).size(), sent);
    EXPECT_EQ(verbose->all_text().find("SECRET"), std::string::npos);
}

}  // namespace
