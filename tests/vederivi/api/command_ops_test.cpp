// Command operations through the public calls against the simulator: the argument checks
// of each call in their order (nothing is sent when one fails), list paging, the version
// text sent with every properties request, copy-job destination credentials, and the
// teamed forms that differ.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api_sim_fixture.hpp"
#include "vederivi/osclt_protocol.h"

namespace {

using api_sim::key;
using api_sim::set_counted;
using api_sim::set_text;
using vederivi_sim::Port;

// Drives the public command calls against a simulated appliance and checks what they refuse, in
// which order, and what they send. Each call gets a record of valid arguments and a table of rows
// that break it; check_order applies the rows from one position to the end and expects the code of
// the first. The fixture keeps one open session and the simulator properties changed so far, and
// reopens the session when a row needs other capabilities. After the tables, the tests make calls
// that pass the checks and look at results, paging handles, received frames and the simulator's
// model. Separate fixtures repeat selected calls over a team of three.
constexpr std::int32_t kNull = OSCLT_CLTERR_NULL_PARAMETER;
constexpr std::int32_t kUnsupported = OSCLT_ERR_OPERATION_NOT_SUPPORTED;

// Settings of the simulator a row needs, as property name and text value.
using Props = std::map<std::string, std::string>;

// One check of a call: what breaks it (on arguments that pass every check) and the code.
template <class A>
struct Row {
    // Names the row in the failure trace, so a wrong code can be tied to its check.
    const char* what;
    // A plain function pointer, so the lambdas in the tables capture nothing and work through the
    // record and the property map alone. Breakers of later rows run on the same record afterwards;
    // a new one must leave the damage of the rows before it in place.
    void (*breakIt)(A&, Props&);
    // The code expected when this row is the first one broken and the checks before it pass.
    std::int32_t code;
};

// Works on any counted string record. The claimed size passes the array by 44 while the bytes stay
// as they were, so a call has to refuse the record from its size alone.
template <class S>
void malformed(S& s) {
    s.StringSize = sizeof s.String + 44;  // longer than the record holds
}
// Leaves size 0 and zero bytes. That is consistent in itself, so calls refuse it only where an
// empty text is not allowed: a store key must not be empty, while a list filter or a job reference
// may be.
template <class S>
void emptied(S& s) {
    std::memset(&s, 0, sizeof s);
}
// Records the change in the row's map; apply hands it to the simulator later. The name has to
// appear in defaults() as well, or the value cannot be put back afterwards.
void off(Props& p, const char* capability) {
    p[capability] = "false";
}

// Counts matches at every start position, overlapping ones included, since the search resumes one
// byte after the last match: aa occurs twice in aaa. The end test comes before the step, so the
// iterator does not move past the end.
std::size_t count_of(const std::vector<std::uint8_t>& bytes, const std::string& text) {
    std::size_t n = 0;
    for (auto it = bytes.begin();; ++it) {
        it = std::search(it, bytes.end(), text.begin(), text.end());
        if (it == bytes.end()) return n;
        ++n;
    }
}

class CommandOpsTest : public api_sim::ApiSimTest {
  protected:
    // The simulator has to run and hold its seeded store and object before the session opens,
    // because opening connects to it and reads the capabilities.
    void SetUp() override {
        ApiSimTest::SetUp();
        start();
        seed_plain();
        ASSERT_EQ(open_cmd(&cmd), 0);
    }

    // The capabilities are read once at open: a row that changes them reopens the session.
    void apply(const Props& props) {
        // Rows that need the same properties share the open session; the reopening below is paid
        // for only when the set changes.
        if (props == applied_) return;
        ASSERT_EQ(osCltCmd_CloseCommandSession(&cmd), 0);
        // Old changes go back to their defaults before the new ones are set. In the other order, a
        // property named in both sets would end at its default instead of the new value. The
        // lookup throws for a name that defaults() does not list.
        for (const auto& [name, value] : applied_)
            ASSERT_TRUE(sim->set_property(0, name, defaults().at(name)));
        for (const auto& [name, value] : props) ASSERT_TRUE(sim->set_property(0, name, value)) << name;
        // Stored before reopening, so that the record matches the simulator even if the open
        // fails.
        applied_ = props;
        ASSERT_EQ(open_cmd(&cmd), 0);
    }
    // The values apply() puts back, built once on first use. A row that changes a property not
    // listed here needs an entry added, with the value the simulator starts with.
    static const Props& defaults() {
        static const Props d = [] {
            Props p;
            for (const char* c :
                 {"SupportUserDataSizeQuotas", "SupportDedupedDataSizeOnDiskQuotas",
                  "SupportPerStoreEncryptedStorage", "SupportSecureErase", "SupportTeaming",
                  "SupportListCounts", "SupportNegativeTaglistFilter", "SupportListIncreasingOrder",
                  "SupportObjectCopy", "SupportObjectCopyDestinationCredentials", "SupportJobReference",
                  "SupportClientPermissionsManagement", "SupportModifyServerProperties"})
                p[c] = "true";
            p["MaximumMetadataSizePerObject"] = "1048576";
            return p;
        }();
        return d;
    }

    // Counts what member 0 received on its command port since its list was last cleared. Frames on
    // the data port are left out. Tests compare two readings around a call, so frames from opening
    // the session do not matter.
    std::size_t command_frames() const {
        std::size_t n = 0;
        for (const auto& f : sim->received(0)) n += f.port == Port::Command ? 1 : 0;
        return n;
    }

    // Row k breaks checks k..end at once: only check k's code may come back, which shows
    // that it is made before every later one. Nothing reaches the appliance.
    template <class A, class Call>
    void check_order(const std::vector<Row<A>>& rows, Call call) {
        for (std::size_t k = 0; k < rows.size(); ++k) {
            SCOPED_TRACE(rows[k].what);
            // A fresh record for each round; damage from the round before would otherwise trip an
            // earlier check.
            A a;
            Props props;
            for (std::size_t j = k; j < rows.size(); ++j) rows[j].breakIt(a, props);
            apply(props);
            // Read after apply, because reopening the session sends command frames of its own that
            // would be counted against the call.
            const std::size_t before = command_frames();
            EXPECT_EQ(call(a), rows[k].code);
            EXPECT_EQ(command_frames(), before) << "a request went out";
        }
        // Puts the default capabilities back, so that the calls following a table run against an
        // appliance that supports everything listed.
        apply({});
    }

    // The properties that currently differ from the defaults. It must match the simulator, as
    // apply uses it both to skip needless reopening and to know what to restore.
    Props applied_;
};

// ---------------------------------------------------------------------------
// Argument records of the calls, valid until a row breaks them
// ---------------------------------------------------------------------------
struct StoreArgs {
    // Names a store the seeded simulator does not hold: create can succeed with it, delete reports
    // it as not found, and the modify test has to switch to the seeded key.
    OSCMN_sKeyType k = key("newstore");
    OSCMN_sStringType description = key("a store");
    // Low bandwidth only is the one mode the tests accept for a teamed store, so the default fits
    // both plain and teamed records.
    OSCMN_sWritePolicyType write{OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY};
    OSCMN_sQuotaPolicyType quota{};
    OSCMN_sJobRetentionPolicyType retention{};
    OSCMN_sStorageEncryptionPolicyType encryption{};
    OSCMN_sTeamingPolicyType teaming{};
    OSCMN_sStringType dedupe{};
    // A count other than 0 makes modify depend on the secure-erase capability, which lets a later
    // row fail by switching off the capability alone.
    OSCMN_eSecureEraseOverwriteCountType erase = OSCMN_SECURE_ERASE_THREEPASS;
    // The calls receive these pointers, so a breaker can null a pointer or damage the value behind
    // it. They point into this very record; a copied record would still point at the members of
    // its source until they are set again.
    const OSCMN_sKeyType* pKey = &k;
    const OSCMN_sStringType* pDescription = &description;
    const OSCMN_sWritePolicyType* pWrite = &write;
    const OSCMN_sQuotaPolicyType* pQuota = &quota;
    const OSCMN_sJobRetentionPolicyType* pRetention = &retention;
    const OSCMN_sStorageEncryptionPolicyType* pEncryption = &encryption;
    const OSCMN_sTeamingPolicyType* pTeaming = &teaming;
    const OSCMN_sStringType* pDedupe = &dedupe;
};

// Rows shared by create and modify, in their common order.
const Row<StoreArgs> kStoreKeyNull{"store key null", [](StoreArgs& a, Props&) { a.pKey = nullptr; }, kNull};
// An empty key counts as an invalid key and has its own code, unlike the null pointer before it.
const Row<StoreArgs> kStoreKeyEmpty{"store key empty", [](StoreArgs& a, Props&) { emptied(a.k); },
                                    OSCLT_ERR_INVALID_OBJECTSTORE_KEY};
const Row<StoreArgs> kDescriptionNull{"description null",
                                      [](StoreArgs& a, Props&) { a.pDescription = nullptr; }, kNull};
const Row<StoreArgs> kDescriptionBad{"description malformed",
                                     [](StoreArgs& a, Props&) { malformed(a.description); },
                                     OSCLT_ERR_INVALID_DESCRIPTION};
const Row<StoreArgs> kWriteNull{"write policy null", [](StoreArgs& a, Props&) { a.pWrite = nullptr; }, kNull};
const Row<StoreArgs> kQuotaNull{"quota policy null", [](StoreArgs& a, Props&) { a.pQuota = nullptr; }, kNull};
// Two things make this fail together: a limit other than 0 and the capability switched off. The
// quota record itself stays well formed.
const Row<StoreArgs> kQuotaUnsupported{"deduped-size quota unsupported",
                                       [](StoreArgs& a, Props& p) {
                                           a.quota.DedupedDataSizeOnDiskLimit = 1 << 20;
                                           off(p, "SupportDedupedDataSizeOnDiskQuotas");
                                       },
                                       OSCLT_ERR_INVALID_QUOTA_POLICY};
const Row<StoreArgs> kRetentionNull{"retention policy null",
                                    [](StoreArgs& a, Props&) { a.pRetention = nullptr; }, kNull};
const Row<StoreArgs> kTeamingNull{"teaming policy null", [](StoreArgs& a, Props&) { a.pTeaming = nullptr; },
                                  kNull};
// The cast stores a number the call has to refuse as a mode, with the same code as a known mode
// that does not fit a teamed store.
const Row<StoreArgs> kBandwidthUnknown{
    "bandwidth mode 4",
    [](StoreArgs& a, Props&) { a.write.WriteBandwidthMode = static_cast<OSCMN_eWriteBandwidthModeType>(4); },
    OSCLT_ERR_INVALID_WRITE_POLICY};
const Row<StoreArgs> kBandwidthTeamed{"teamed store not low-bandwidth only",
                                      [](StoreArgs& a, Props&) {
                                          a.teaming.IsTeamed = true;
                                          // Replaces the mode only if it is still the valid
                                          // default. When the row before has already stored mode
                                          // 4, that value stays, so that row really tests an
                                          // unknown mode.
                                          if (a.write.WriteBandwidthMode == OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY)
                                              a.write.WriteBandwidthMode =
                                                  OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW;
                                      },
                                      OSCLT_ERR_INVALID_WRITE_POLICY};
// IsTeamed stays false while the member count says 3, a contradiction in the policy itself. If the
// row before has set IsTeamed as well, its write policy code must come back first.
const Row<StoreArgs> kTeamingBad{"teaming policy with members but not teamed",
                                 [](StoreArgs& a, Props&) { a.teaming.TeamMembers.NumTeamMembers = 3; },
                                 OSCLT_ERR_INVALID_TEAMING_POLICY};

// Pointer and content of an argument are checked together before the next argument, with one
// exception: the teaming policy's pointer is checked before the bandwidth mode, but its content
// after it, since the teamed bandwidth rule needs the policy first.
TEST_F(CommandOpsTest, CreateObjectStoreChecksInOrder) {
    auto call = [this](StoreArgs& a) {
        return osCltCmd_CreateObjectStore(&cmd, a.pKey, a.pDescription, a.pWrite, a.pQuota, a.pRetention,
                                          a.pEncryption, a.pTeaming, a.pDedupe);
    };
    check_order<StoreArgs>(
        {kStoreKeyNull,
         kStoreKeyEmpty,
         kDescriptionNull,
         kDescriptionBad,
         kWriteNull,
         kQuotaNull,
         kQuotaUnsupported,
         kRetentionNull,
         {"encryption policy null", [](StoreArgs& a, Props&) { a.pEncryption = nullptr; }, kNull},
         {"encryption unsupported",
          [](StoreArgs& a, Props& p) {
              // Asking for encryption is what makes the capability matter; the default record
              // leaves it off.
              a.encryption.IsStoreEncrypted = true;
              off(p, "SupportPerStoreEncryptedStorage");
          },
          OSCLT_ERR_INVALID_STORAGE_ENCRYPTION_POLICY},
         kTeamingNull,
         kBandwidthUnknown,
         kBandwidthTeamed,
         kTeamingBad,
         {"dedupe store name null", [](StoreArgs& a, Props&) { a.pDedupe = nullptr; }, kNull},
         {"dedupe store name malformed", [](StoreArgs& a, Props&) { malformed(a.dedupe); },
          OSCLT_ERR_INVALID_DEDUPE_STORE_NAME},
         {"dedupe store name of one character", [](StoreArgs& a, Props&) { a.dedupe = key("d"); },
          OSCLT_ERR_INVALID_DEDUPE_STORE_NAME}},
        call);

    StoreArgs ok;
    // The untouched record must get through. Without this, a call that refused everything with the
    // right codes would pass the table.
    ASSERT_EQ(call(ok), 0);
    ASSERT_TRUE(sim->model(0).store("newstore").has_value());
    // The descriptors were handed back again after the store operation.
    EXPECT_GE(cmd.pSessionHandlePointer->TransportSocketFDs[0], 0);
    // A refusal of the appliance comes back as it is.
    StoreArgs again;
    // The same key a second time passes the local checks, so this code can come from the appliance
    // alone.
    EXPECT_EQ(call(again), OSCLT_ERR_DUPLICATE_OBJECTSTORE_KEY);
}

// Follows the order of create up to the bandwidth rows. Modify has no encryption or dedupe
// argument; its secure-erase checks stand between the bandwidth mode and the content of the
// teaming policy. In the round for the missing capability the count is already 2, so the
// capability must be looked at before the count.
TEST_F(CommandOpsTest, ModifyObjectStoreChecksInOrder) {
    auto call = [this](StoreArgs& a) {
        return osCltCmd_ModifyObjectStore(&cmd, a.pKey, a.pDescription, a.pWrite, a.pQuota, a.pRetention,
                                          a.erase, a.pTeaming);
    };
    check_order<StoreArgs>(
        {kStoreKeyNull,
         kStoreKeyEmpty,
         kDescriptionNull,
         kDescriptionBad,
         kWriteNull,
         kQuotaNull,
         kQuotaUnsupported,
         kRetentionNull,
         kTeamingNull,
         kBandwidthUnknown,
         kBandwidthTeamed,
         {"secure erase unsupported", [](StoreArgs&, Props& p) { off(p, "SupportSecureErase"); },
          kUnsupported},
         {"secure erase count 2",
          [](StoreArgs& a, Props&) { a.erase = static_cast<OSCMN_eSecureEraseOverwriteCountType>(2); },
          OSCLT_ERR_INVALID_SECURE_ERASE_OVERWRITE_COUNT},
         kTeamingBad},
        call);

    StoreArgs ok;
    // Modify needs a store that exists, and the default key of the record is not seeded.
    ok.k = key(api_sim::kStore);
    EXPECT_EQ(call(ok), 0);
    // Count 0 needs no secure erase on the appliance.
    apply({{"SupportSecureErase", "false"}});
    // With the capability still off, a count of 0 has to pass where the default three-pass count
    // would be refused.
    ok.erase = OSCMN_SECURE_ERASE_NOPASSCOUNT;
    EXPECT_EQ(call(ok), 0);
}

TEST_F(CommandOpsTest, DeleteObjectStoreChecksInOrder) {
    auto call = [this](StoreArgs& a) { return osCltCmd_DeleteObjectStore(&cmd, a.pKey); };
    check_order<StoreArgs>({kStoreKeyNull,
                            kStoreKeyEmpty,
                            {"store key malformed", [](StoreArgs& a, Props&) { malformed(a.k); },
                             OSCLT_ERR_INVALID_OBJECTSTORE_KEY}},
                           call);
    StoreArgs unknown;
    // The key is well formed, so it passes the local checks; the refusal reports that no such
    // store exists.
    EXPECT_EQ(call(unknown), OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);
}

// Serves both the expand and the contract call. The all-zero members and policy describe a store
// that is not teamed and pass the format checks, which lets the tables reach the rows behind them.
struct TeamStoreArgs {
    OSCMN_sKeyType k = key(api_sim::kStore);
    OSCMN_sTeamMembersType members{};
    OSCMN_sTeamingPolicyType policy{};
    const OSCMN_sKeyType* pKey = &k;
    const OSCMN_sTeamMembersType* pMembers = &members;
    const OSCMN_sTeamingPolicyType* pPolicy = &policy;
};

// Both calls check pointers first, then the teaming capability, then the content of the team
// records. Contract takes the current members as an extra argument, checked before the policy both
// as a pointer and as content.
TEST_F(CommandOpsTest, TeamedStoreChangesCheckInOrder) {
    const Row<TeamStoreArgs> keyNull{"store key null", [](TeamStoreArgs& a, Props&) { a.pKey = nullptr; },
                                     kNull};
    const Row<TeamStoreArgs> keyBad{"store key malformed", [](TeamStoreArgs& a, Props&) { malformed(a.k); },
                                    OSCLT_ERR_INVALID_OBJECTSTORE_KEY};
    const Row<TeamStoreArgs> policyNull{"policy null", [](TeamStoreArgs& a, Props&) { a.pPolicy = nullptr; },
                                        kNull};
    const Row<TeamStoreArgs> noTeaming{
        "teaming unsupported", [](TeamStoreArgs&, Props& p) { off(p, "SupportTeaming"); }, kUnsupported};
    // Two members are claimed in a policy that is not teamed, which makes the record contradict
    // itself.
    const Row<TeamStoreArgs> policyBad{
        "policy malformed", [](TeamStoreArgs& a, Props&) { a.policy.TeamMembers.NumTeamMembers = 2; },
        OSCLT_ERR_INVALID_TEAMING_POLICY};
    auto expand = [this](TeamStoreArgs& a) {
        return osCltCmd_TeamedExpandObjectStore(&cmd, a.pKey, a.pPolicy);
    };
    check_order<TeamStoreArgs>({keyNull, keyBad, policyNull, noTeaming, policyBad}, expand);
    auto contract = [this](TeamStoreArgs& a) {
        return osCltCmd_TeamedContractObjectStore(&cmd, a.pKey, a.pMembers, a.pPolicy, false);
    };
    check_order<TeamStoreArgs>(
        {keyNull,
         keyBad,
         {"current members null", [](TeamStoreArgs& a, Props&) { a.pMembers = nullptr; }, kNull},
         policyNull,
         noTeaming,
         {"current members malformed", [](TeamStoreArgs& a, Props&) { a.members.NumTeamMembers = 2; },
          OSCLT_ERR_INVALID_TEAMING_POLICY},
         policyBad},
        contract);
    // Past the checks, outside teaming mode the teaming layer refuses both.
    TeamStoreArgs ok;
    // The same valid record goes to both calls. Neither reaches the point of changing the store,
    // so the second call does not depend on the first.
    EXPECT_EQ(expand(ok), OSCLT_ERR_OPERATION_SUPPORTED_ONLY_IN_TEAMING_MODE);
    EXPECT_EQ(contract(ok), OSCLT_ERR_OPERATION_SUPPORTED_ONLY_IN_TEAMING_MODE);
}

// The table runs on a session that sees the seeded store; the paging part then adds a second store
// so that a page of one entry cannot hold the whole result.
TEST_F(CommandOpsTest, ListObjectStoresChecksInOrderAndPages) {
    struct A {
        OSCMN_sObjectStoreListFilterType filter{};
        // Holds as many entries as size claims. Tests may lower size below that, but must not
        // raise it above.
        std::vector<OSCMN_sObjectStoreType> array = std::vector<OSCMN_sObjectStoreType>(2);
        std::uint32_t size = 2;
        // All zeros asks for a new listing. After a call it holds the position from which the next
        // page continues.
        OSCLT_sCompoundListHandleType handle{};
        bool partial = false;
        std::uint32_t n = 0;
        const OSCMN_sObjectStoreListFilterType* pFilter = &filter;
        OSCMN_sObjectStoreType* pArray = array.data();
        OSCLT_sCompoundListHandleType* pHandle = &handle;
        bool* pPartial = &partial;
        std::uint32_t* pN = &n;
    };
    auto call = [this](A& a) {
        return osCltCmd_ListObjectStores(&cmd, a.pFilter, a.size, a.pArray, nullptr, a.pHandle, a.pPartial,
                                         a.pN);
    };
    // The filter comes first as pointer and content, then the output arguments from left to right.
    // The array pointer is checked before its size, so a null array with size 0 reports the null.
    check_order<A>({{"filter null", [](A& a, Props&) { a.pFilter = nullptr; }, kNull},
                    {"filter key malformed", [](A& a, Props&) { malformed(a.filter.KeyFilter.KeyFilter); },
                     OSCLT_ERR_INVALID_OBJECTSTORE_KEY_FILTER},
                    {"array null", [](A& a, Props&) { a.pArray = nullptr; }, kNull},
                    {"array size 0", [](A& a, Props&) { a.size = 0; }, OSCLT_ERR_LIST_ARRAY_BUFFER_TOO_SMALL},
                    {"handle null", [](A& a, Props&) { a.pHandle = nullptr; }, kNull},
                    {"partial flag null", [](A& a, Props&) { a.pPartial = nullptr; }, kNull},
                    {"count null", [](A& a, Props&) { a.pN = nullptr; }, kNull}},
                   call);

    // A first page with more to come; the same handle with its waypoint changed is refused
    // before anything is sent.
    OSCMN_sObjectStoreType extra;
    std::memset(&extra, 0, sizeof extra);
    set_text(extra.Key, "store-b");
    // Goes straight into the simulator's model, past the library, so the listing has two stores
    // without another create call.
    ASSERT_EQ(sim->model(0).create_store(extra), 0);
    A b;  // all-zero filter and handle: a new listing
    // One entry per page against two stores: the first page comes back full and partial is set.
    b.size = 1;
    ASSERT_EQ(call(b), 0);
    ASSERT_EQ(b.n, 1u);
    ASSERT_TRUE(b.partial);
    // Kept for comparison. The test does not assume which of the two stores comes first, just that
    // the second page brings the other one.
    const std::string firstKey(b.array[0].Key.String, b.array[0].Key.StringSize);
    // Copying duplicates the values and the vectors, but the raw pointers still lead into b. The
    // five lines below turn them to the copy's own members; without them the second page would
    // overwrite b's results and its handle, which is needed again further down.
    A next = b;  // the handle as returned continues with the other store
    next.pFilter = &next.filter;
    next.pArray = next.array.data();
    next.pHandle = &next.handle;
    next.pPartial = &next.partial;
    next.pN = &next.n;
    ASSERT_EQ(call(next), 0);
    ASSERT_EQ(next.n, 1u);
    EXPECT_FALSE(next.partial);
    EXPECT_NE(std::string(next.array[0].Key.String, next.array[0].Key.StringSize), firstKey);
    // b still holds the handle of the first page, because the continuation used its own. A plain
    // session keeps its position in entry 0 of the compound handle.
    b.handle.TeamMemberListHandles[0].WaypointId += 1;
    const std::size_t before = command_frames();
    EXPECT_EQ(call(b), OSCLT_ERR_INVALID_LIST_HANDLE);
    // No new frame shows that the changed handle is recognised on the client side, not by the
    // appliance.
    EXPECT_EQ(command_frames(), before);
}

// ---------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------
struct ObjectArgs {
    OSCMN_sKeyType store = key(api_sim::kStore);
    // Not among the seeded objects: create succeeds with it, while tests of existing objects put
    // the seeded key here.
    OSCMN_sKeyType object = key("newobject");
    OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
    OSCMN_sTagListType tags{};
    std::vector<std::uint8_t> metaBytes = std::vector<std::uint8_t>(64, 0x5a);
    // Declared after metaBytes on purpose. Members are initialised in the order of declaration, so
    // the buffer has to exist before its address is taken.
    OSCMN_sObjectMetaType meta{16, metaBytes.data()};
    // Bit 1 alone is set, which stands for one team member; a mask of 0 is what the expand and
    // contract calls refuse.
    std::uint64_t mask = 0b10;
    const OSCMN_sKeyType* pStore = &store;
    const OSCMN_sKeyType* pObject = &object;
    const OSCMN_sObjectStorageModeType* pMode = &mode;
    const OSCMN_sTagListType* pTags = &tags;
    const OSCMN_sObjectMetaType* pMeta = &meta;
};

const Row<ObjectArgs> kObjStoreNull{"store key null", [](ObjectArgs& a, Props&) { a.pStore = nullptr; },
                                    kNull};
const Row<ObjectArgs> kObjStoreEmpty{"store key empty", [](ObjectArgs& a, Props&) { emptied(a.store); },
                                     OSCLT_ERR_INVALID_OBJECTSTORE_KEY};
const Row<ObjectArgs> kObjKeyNull{"object key null", [](ObjectArgs& a, Props&) { a.pObject = nullptr; },
                                  kNull};
const Row<ObjectArgs> kObjKeyBad{"object key malformed", [](ObjectArgs& a, Props&) { malformed(a.object); },
                                 OSCLT_ERR_INVALID_OBJECT_KEY};
const Row<ObjectArgs> kTagsNull{"tag list null", [](ObjectArgs& a, Props&) { a.pTags = nullptr; }, kNull};
const Row<ObjectArgs> kTagsBad{"tag list malformed", [](ObjectArgs& a, Props&) { malformed(a.tags); },
                               OSCLT_ERR_INVALID_TAGLIST};
const Row<ObjectArgs> kMetaNull{"meta null", [](ObjectArgs& a, Props&) { a.pMeta = nullptr; }, kNull};
// The size stays 16, so the record promises bytes that are not there. It is reported with the null
// code, not as invalid metadata.
const Row<ObjectArgs> kMetaBufferNull{"meta size without bytes",
                                      [](ObjectArgs& a, Props&) { a.meta.pMetaData = nullptr; }, kNull};
// The limit is a property of the appliance, read when the session opens. Lowering it to 15 against
// 16 bytes puts the record one byte over without needing a large buffer.
const Row<ObjectArgs> kMetaTooBig{"meta one byte over the limit",
                                  [](ObjectArgs& a, Props& p) {
                                      p["MaximumMetadataSizePerObject"] = "15";
                                      a.meta.MetaSize = 16;
                                  },
                                  OSCLT_ERR_INVALID_META};

// The storage mode sits between the object key and the tag list. Metadata is looked at last:
// pointer, then its buffer, then the size against the appliance's limit.
TEST_F(CommandOpsTest, CreateObjectChecksInOrder) {
    auto call = [this](ObjectArgs& a) {
        return osCltCmd_CreateObject(&cmd, a.pStore, a.pObject, a.pMode, a.pTags, a.pMeta);
    };
    check_order<ObjectArgs>(
        {kObjStoreNull,
         kObjStoreEmpty,
         kObjKeyNull,
         kObjKeyBad,
         {"storage mode null", [](ObjectArgs& a, Props&) { a.pMode = nullptr; }, kNull},
         {"dedupe mode 3", [](ObjectArgs& a, Props&) { a.mode.DedupeMode = OSCMN_DEDUPEMODE_NUMLEVELS; },
          OSCLT_ERR_INVALID_STORAGEMODE},
         kTagsNull,
         kTagsBad,
         kMetaNull,
         kMetaBufferNull,
         kMetaTooBig},
        call);
    // Metadata of exactly the limit is taken; the object then exists.
    apply({{"MaximumMetadataSizePerObject", "16"}});
    ObjectArgs ok;
    // 16 bytes against a limit of 16 pass, the other side of the row with 15, so the limit itself
    // is still allowed.
    EXPECT_EQ(call(ok), 0);
    EXPECT_EQ(call(ok), OSCLT_ERR_DUPLICATE_OBJECT_KEY);
}

// Modify runs the checks of create without the storage mode, and delete stops after the two keys.
// Their shared rows keep the tables in step with create.
TEST_F(CommandOpsTest, ModifyAndDeleteObjectCheckInOrder) {
    auto modify = [this](ObjectArgs& a) {
        return osCltCmd_ModifyObjectMeta(&cmd, a.pStore, a.pObject, a.pTags, a.pMeta);
    };
    check_order<ObjectArgs>({kObjStoreNull, kObjStoreEmpty, kObjKeyNull, kObjKeyBad, kTagsNull, kTagsBad,
                             kMetaNull, kMetaBufferNull, kMetaTooBig},
                            modify);
    auto remove = [this](ObjectArgs& a) { return osCltCmd_DeleteObject(&cmd, a.pStore, a.pObject); };
    check_order<ObjectArgs>({kObjStoreNull, kObjStoreEmpty, kObjKeyNull, kObjKeyBad}, remove);

    ObjectArgs existing;
    // The default key names no existing object, so the calls that should succeed need the seeded
    // one.
    existing.object = key(api_sim::kObject);
    set_text(existing.tags, "blue");
    EXPECT_EQ(modify(existing), 0);
    EXPECT_EQ(remove(existing), 0);
    // The first delete removed the object, so the same valid arguments now get the refusal for a
    // missing key.
    EXPECT_EQ(remove(existing), OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
}

TEST_F(CommandOpsTest, TeamedObjectChangesCheckInOrder) {
    // Both calls take the same arguments and make the same checks, so one table covers them; the
    // flag selects the call and labels the trace.
    for (bool expand : {true, false}) {
        SCOPED_TRACE(expand ? "expand" : "contract");
        auto call = [this, expand](ObjectArgs& a) {
            return expand ? osCltCmd_TeamedExpandObject(&cmd, a.pStore, a.pObject, a.mask)
                          : osCltCmd_TeamedContractObject(&cmd, a.pStore, a.pObject, a.mask);
        };
        check_order<ObjectArgs>({kObjStoreNull,
                                 kObjStoreEmpty,
                                 kObjKeyNull,
                                 kObjKeyBad,
                                 {"bit mask 0", [](ObjectArgs& a, Props&) { a.mask = 0; }, kNull}},
                                call);
        ObjectArgs ok;
        // A mask of 0b10 passes the local checks, and the plain session is then what stops the
        // call.
        EXPECT_EQ(call(ok), OSCLT_ERR_OPERATION_SUPPORTED_ONLY_IN_TEAMING_MODE);
    }
}

struct ListArgs {
    OSCMN_sKeyType store = key(api_sim::kStore);
    OSCMN_sObjectListFilterType filter{};
    bool includeMeta = false;
    // Asks for the order that depends on a capability, so the rows for it just have to switch the
    // capability off.
    bool increasing = true;
    std::uint32_t size = 4;
    std::vector<OSCMN_sObjectType> array = std::vector<OSCMN_sObjectType>(4);
    // Room that a breaker can attach to meta. It is not attached by default, as a buffer without a
    // request for metadata is itself an error.
    std::vector<std::uint8_t> metaBytes = std::vector<std::uint8_t>(1024);
    OSCMN_sBufferType meta{};
    OSCLT_sCompoundListHandleType handle{};
    bool partial = false;
    std::uint32_t n = 0;
    std::uint64_t count = 0;
    const OSCMN_sKeyType* pStore = &store;
    const OSCMN_sObjectListFilterType* pFilter = &filter;
    OSCMN_sObjectType* pArray = array.data();
    // Points at an empty buffer record, not at null: the listing wants this pointer even when no
    // metadata is asked for.
    OSCMN_sBufferType* pMeta = &meta;
    OSCLT_sCompoundListHandleType* pHandle = &handle;
    bool* pPartial = &partial;
    std::uint32_t* pN = &n;
    std::uint64_t* pCount = &count;
};

const Row<ListArgs> kListStoreNull{"store key null", [](ListArgs& a, Props&) { a.pStore = nullptr; }, kNull};
const Row<ListArgs> kListStoreBad{"store key malformed", [](ListArgs& a, Props&) { malformed(a.store); },
                                  OSCLT_ERR_INVALID_OBJECTSTORE_KEY};
const Row<ListArgs> kListFilterNull{"filter null", [](ListArgs& a, Props&) { a.pFilter = nullptr; }, kNull};
const Row<ListArgs> kListFilterBad{"filter key malformed",
                                   [](ListArgs& a, Props&) { malformed(a.filter.KeyFilter.KeyFilter); },
                                   OSCLT_ERR_INVALID_OBJECT_KEY_FILTER};
const Row<ListArgs> kListNegative{"negative tag filter unsupported",
                                  [](ListArgs& a, Props& p) {
                                      // A single flag is enough for the negative filter to count
                                      // as used; no tags have to be filled in.
                                      a.filter.NegativeTagListFilter.AllMatchOnly = true;
                                      off(p, "SupportNegativeTaglistFilter");
                                  },
                                  OSCLT_ERR_INVALID_TAGLIST_FILTER};

// Here the capability comes before the arguments, unlike in the listing itself, so even a null
// store key reports the missing support first.
TEST_F(CommandOpsTest, ListObjectsCountChecksInOrder) {
    auto call = [this](ListArgs& a) {
        return osCltCmd_ListObjectsCount(&cmd, a.pStore, a.pFilter, a.pCount);
    };
    check_order<ListArgs>(
        {{"counts unsupported", [](ListArgs&, Props& p) { off(p, "SupportListCounts"); }, kUnsupported},
         kListStoreNull,
         kListStoreBad,
         kListFilterNull,
         kListFilterBad,
         kListNegative,
         {"count null", [](ListArgs& a, Props&) { a.pCount = nullptr; }, kNull}},
        call);
    ListArgs ok;
    ASSERT_EQ(call(ok), 0);
    // One is the seeded object; a default filter leaves nothing out.
    EXPECT_EQ(ok.count, 1u);
}

// The meta buffer has to agree with includeMeta in both directions: room without the request is
// refused in the table, and the request without room just after it. The array size is checked
// before the buffer and the increasing order after it.
TEST_F(CommandOpsTest, ListObjectsChecksInOrderAndPages) {
    auto call = [this](ListArgs& a) {
        return osCltCmd_ListObjects(&cmd, a.pStore, a.pFilter, a.includeMeta, a.increasing, a.size, a.pArray,
                                    nullptr, a.pMeta, a.pHandle, a.pPartial, a.pN);
    };
    check_order<ListArgs>(
        {kListStoreNull,
         kListStoreBad,
         kListFilterNull,
         kListFilterBad,
         kListNegative,
         {"array null", [](ListArgs& a, Props&) { a.pArray = nullptr; }, kNull},
         {"array size 0", [](ListArgs& a, Props&) { a.size = 0; }, OSCLT_ERR_LIST_ARRAY_BUFFER_TOO_SMALL},
         {"meta buffer null", [](ListArgs& a, Props&) { a.pMeta = nullptr; }, kNull},
         {"meta buffer without metadata asked for",
          [](ListArgs& a, Props&) {
              // includeMeta stays false, so the 1024 bytes offered here contradict the request.
              a.meta = {static_cast<std::uint32_t>(a.metaBytes.size()), a.metaBytes.data()};
          },
          OSCLT_ERR_INVALID_META_BUFFER},
         {"increasing order unsupported", [](ListArgs&, Props& p) { off(p, "SupportListIncreasingOrder"); },
          OSCLT_ERR_INVALID_LIST_INCREASING_ORDER},
         {"handle null", [](ListArgs& a, Props&) { a.pHandle = nullptr; }, kNull},
         {"partial flag null", [](ListArgs& a, Props&) { a.pPartial = nullptr; }, kNull},
         {"count null", [](ListArgs& a, Props&) { a.pN = nullptr; }, kNull}},
        call);

    // Metadata asked for with an empty buffer is refused too; an empty one without is fine.
    ListArgs noRoom;
    noRoom.includeMeta = true;
    EXPECT_EQ(call(noRoom), OSCLT_ERR_INVALID_META_BUFFER);
    ListArgs plain;
    // An empty meta buffer without a request for metadata is the valid default and returns the one
    // seeded object.
    ASSERT_EQ(call(plain), 0);
    EXPECT_EQ(plain.n, 1u);

    // A first page with more to come; a changed waypoint is refused before anything is sent.
    OSCMN_sObjectType o = object_record(OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0);
    set_text(o.Key, "obj-b");
    // Adds a second object directly to the model; with the seeded one the listing now has two,
    // enough to split into two pages.
    ASSERT_EQ(sim->model(0).create_object(api_sim::kStore, o), 0);
    ListArgs page;
    page.size = 1;
    ASSERT_EQ(call(page), 0);
    ASSERT_EQ(page.n, 1u);
    ASSERT_TRUE(page.partial);
    ListArgs next;  // the handle as returned continues with the other object
    next.size = 1;
    // A fresh record takes over just the handle, which is the entire state of a continuation. Its
    // pointers already lead to its own members, so nothing has to be turned round.
    next.handle = page.handle;
    ASSERT_EQ(call(next), 0);
    ASSERT_EQ(next.n, 1u);
    EXPECT_FALSE(next.partial);
    // The two pages must bring different objects; a continuation that started over would return
    // the first one again.
    EXPECT_NE(std::string(next.array[0].Key.String, next.array[0].Key.StringSize),
              std::string(page.array[0].Key.String, page.array[0].Key.StringSize));
    // The page record was not touched by the continuation, so apart from this step its handle is
    // the one the first call returned.
    page.handle.TeamMemberListHandles[0].WaypointId += 1;
    const std::size_t before = command_frames();
    EXPECT_EQ(call(page), OSCLT_ERR_INVALID_LIST_HANDLE);
    EXPECT_EQ(command_frames(), before);
}

// ---------------------------------------------------------------------------
// Copy jobs
// ---------------------------------------------------------------------------
struct QueueArgs {
    OSCMN_sKeyType store = key(api_sim::kStore);
    OSCMN_sKeyType object = key(api_sim::kObject);
    OSCMN_sExtentType extent{0, 0};
    OSCMN_sAddressType address = key("127.0.0.9");
    // All zeros means that the job uses the account of the session. That form works without the
    // destination-credentials capability; a filled record needs it.
    OSCMN_sCredentialsType destination{};
    // Doubles as the marker by which last_queue_body recognises queue requests among the other
    // command frames, so the name should not turn up in other requests.
    OSCMN_sKeyType destStore = key("elsewhere");
    OSCMN_sKeyType destObject = key("copy");
    OSCMN_sStringType reference{};
    // An empty reference is allowed. One with text needs the capability for job references.
    OSCMN_IdType id = 0;
    const OSCMN_sKeyType* pStore = &store;
    const OSCMN_sKeyType* pObject = &object;
    const OSCMN_sExtentType* pExtent = &extent;
    const OSCMN_sAddressType* pAddress = &address;
    const OSCMN_sCredentialsType* pDestination = &destination;
    const OSCMN_sKeyType* pDestStore = &destStore;
    const OSCMN_sKeyType* pDestObject = &destObject;
    const OSCMN_sStringType* pReference = &reference;
    OSCMN_IdType* pId = &id;
};

// Adds to the command fixture a call that queues a copy job from an argument record, and a way to
// read back what the appliance received for it.
class CopyJobTest : public CommandOpsTest {
  protected:
    // The two destination ports are fixed, as no row varies them. A successful call writes the new
    // job's id through pId.
    std::int32_t queue(QueueArgs& a) {
        return osCltCmd_QueueObjectCopyJob(&cmd, a.pStore, a.pObject, a.pExtent, a.pAddress, 9387, 9388,
                                           a.pDestination, a.pDestStore, a.pDestObject, 0, a.pReference,
                                           a.pId);
    }
    // The body of the last queue request the appliance received.
    std::vector<std::uint8_t> last_queue_body() const {
        // Goes over all received frames and keeps overwriting body, so the last match wins. The
        // result is empty if no queue request was received, and a later queue call changes what it
        // returns.
        std::vector<std::uint8_t> body;
        for (const auto& f : sim->received(0))
            if (f.port == Port::Command && count_of(f.body, "elsewhere") != 0) body = f.body;
        return body;
    }
};

// The arguments are checked roughly from left to right, but the extent pointer comes between the
// null check and the content check of the origin object. Support for object copy is checked last,
// after all the arguments.
TEST_F(CopyJobTest, QueueChecksInOrder) {
    check_order<QueueArgs>(
        {{"origin store null", [](QueueArgs& a, Props&) { a.pStore = nullptr; }, kNull},
         {"origin store empty", [](QueueArgs& a, Props&) { emptied(a.store); },
          OSCLT_ERR_INVALID_OBJECTSTORE_KEY},
         {"origin object null", [](QueueArgs& a, Props&) { a.pObject = nullptr; }, kNull},
         {"extent null", [](QueueArgs& a, Props&) { a.pExtent = nullptr; }, kNull},
         {"origin object empty", [](QueueArgs& a, Props&) { emptied(a.object); },
          OSCLT_ERR_INVALID_OBJECT_KEY},
         {"address null", [](QueueArgs& a, Props&) { a.pAddress = nullptr; }, kNull},
         {"address empty", [](QueueArgs& a, Props&) { emptied(a.address); }, OSCLT_ERR_INVALID_ADDRESS},
         {"destination credentials null", [](QueueArgs& a, Props&) { a.pDestination = nullptr; }, kNull},
         {"destination credentials malformed",
          [](QueueArgs& a, Props&) { a.destination.VendorStringSize = OSCMN_MAX_STRING_SIZE + 1; },
          OSCLT_ERR_INVALID_CREDENTIALS},
         {"own destination account unsupported",
          [](QueueArgs& a, Props& p) {
              // Fills in an identifier only if the vendor size is still 0. In the round before, it
              // already holds the impossible size, and the record stays as that row left it.
              if (a.destination.VendorStringSize == 0)
                  set_counted(a.destination.IdentifierStringSize, a.destination.IdentifierString, "dest-9");
              off(p, "SupportObjectCopyDestinationCredentials");
          },
          kUnsupported},
         {"destination store null", [](QueueArgs& a, Props&) { a.pDestStore = nullptr; }, kNull},
         {"destination store malformed", [](QueueArgs& a, Props&) { malformed(a.destStore); },
          OSCLT_ERR_INVALID_OBJECTSTORE_KEY},
         {"destination object null", [](QueueArgs& a, Props&) { a.pDestObject = nullptr; }, kNull},
         {"destination object empty", [](QueueArgs& a, Props&) { emptied(a.destObject); },
          OSCLT_ERR_INVALID_OBJECT_KEY},
         {"job reference null", [](QueueArgs& a, Props&) { a.pReference = nullptr; }, kNull},
         {"job reference malformed", [](QueueArgs& a, Props&) { malformed(a.reference); },
          OSCLT_ERR_INVALID_JOB_REFERENCE},
         {"job reference unsupported",
          [](QueueArgs& a, Props& p) {
              // Sets a valid reference only where none is present. Assigning it in any case would
              // replace the malformed reference of the row before, and that row would then fail
              // for the wrong reason.
              if (a.reference.StringSize == 0) a.reference = key("[a:b]->[c:d]");
              off(p, "SupportJobReference");
          },
          OSCLT_ERR_INVALID_JOB_REFERENCE},
         {"job id null", [](QueueArgs& a, Props&) { a.pId = nullptr; }, kNull},
         {"object copy unsupported", [](QueueArgs&, Props& p) { off(p, "SupportObjectCopy"); },
          kUnsupported}},
        [this](QueueArgs& a) { return queue(a); });
}

TEST_F(CopyJobTest, EmptyDestinationCredentialsUseTheSessionsOwn) {
    // Empty destination credentials pass without the capability; the job id comes back.
    apply({{"SupportObjectCopyDestinationCredentials", "false"}});
    QueueArgs own;
    ASSERT_EQ(queue(own), 0);
    // The id starts at 0, so another value shows that the call wrote one.
    EXPECT_NE(own.id, 0u);
    // Counted now, because the next queued job replaces the body that last_queue_body returns.
    const std::size_t sessionAccount = count_of(last_queue_body(), "client-7");

    // Switches the capability back on, as a job with its own destination account needs it.
    apply({});
    QueueArgs other;
    set_counted(other.destination.VendorStringSize, other.destination.VendorString, "Kelva");
    set_counted(other.destination.IdentifierStringSize, other.destination.IdentifierString, "dest-9");
    set_counted(other.destination.PasswordStringSize, other.destination.PasswordString, "s3cret-dest");
    ASSERT_EQ(queue(other), 0);
    const std::vector<std::uint8_t> body = last_queue_body();
    // The identifier travels in clear text once, for the destination. The search for the password
    // further down relies on such clear text being visible in the body.
    EXPECT_EQ(count_of(body, "dest-9"), 1u);
    // The session's account travels once more when it stands in for the destination's.
    EXPECT_EQ(sessionAccount, count_of(body, "client-7") + 1);
    // Only the hash of the destination password leaves the library.
    EXPECT_EQ(count_of(body, "s3cret-dest"), 0u);

    // The same account named explicitly needs the capability.
    apply({{"SupportObjectCopyDestinationCredentials", "false"}});
    QueueArgs refused;
    // An identifier alone is enough to count as an account of its own; vendor and password stay
    // empty.
    set_counted(refused.destination.IdentifierStringSize, refused.destination.IdentifierString, "dest-9");
    EXPECT_EQ(queue(refused), kUnsupported);
}

// Shared by the cancel, count and list calls for copy jobs on both the origin and the destination
// side. Each call uses the part it needs.
struct CopyListArgs {
    OSCMN_sKeyType store = key(api_sim::kStore);
    OSCMN_sObjectCopyJobListFilterType filter{};
    bool increasing = true;
    std::uint32_t size = 2;
    std::vector<OSCMN_sObjectCopyJobType> array = std::vector<OSCMN_sObjectCopyJobType>(2);
    // Copy-job listings use a plain handle for one appliance, not the compound one with an entry
    // per team member.
    OSCMN_sListHandleType handle{};
    bool partial = false;
    std::uint32_t n = 0;
    // Filled by the origin listing; the destination listing has no such argument.
    std::uint32_t wait = 0;
    std::uint64_t count = 0;
    OSCMN_IdType id = 1;
    const OSCMN_sKeyType* pStore = &store;
    const OSCMN_sObjectCopyJobListFilterType* pFilter = &filter;
    OSCMN_sObjectCopyJobType* pArray = array.data();
    OSCMN_sListHandleType* pHandle = &handle;
    bool* pPartial = &partial;
    std::uint32_t* pN = &n;
    std::uint32_t* pWait = &wait;
    std::uint64_t* pCount = &count;
};

const Row<CopyListArgs> kCopyStoreNull{"store key null", [](CopyListArgs& a, Props&) { a.pStore = nullptr; },
                                       kNull};
const Row<CopyListArgs> kCopyStoreEmpty{"store key empty", [](CopyListArgs& a, Props&) { emptied(a.store); },
                                        OSCLT_ERR_INVALID_OBJECTSTORE_KEY};
const Row<CopyListArgs> kCopyFilterNull{"filter null", [](CopyListArgs& a, Props&) { a.pFilter = nullptr; },
                                        kNull};
// Damages the origin object key filter inside the larger filter record, yet the code is the
// general one for an object key filter.
const Row<CopyListArgs> kCopyFilterBad{
    "filter malformed", [](CopyListArgs& a, Props&) { malformed(a.filter.OriginObjectKeyFilter.KeyFilter); },
    OSCLT_ERR_INVALID_OBJECT_KEY_FILTER};
const Row<CopyListArgs> kCopyUnsupported{
    "object copy unsupported", [](CopyListArgs&, Props& p) { off(p, "SupportObjectCopy"); }, kUnsupported};
const Row<CopyListArgs> kNoCounts{"counts unsupported",
                                  [](CopyListArgs&, Props& p) { off(p, "SupportListCounts"); }, kUnsupported};

// The origin and destination forms share their tables. Cancel checks the key and then the support
// for object copy. Count asks for the counting capability before anything else, but for object
// copy only after all its arguments.
TEST_F(CopyJobTest, CancelAndCountChecksInOrder) {
    for (bool origin : {true, false}) {
        SCOPED_TRACE(origin ? "origin" : "destination");
        auto cancel = [this, origin](CopyListArgs& a) {
            return origin ? osCltCmd_CancelOriginObjectCopyJob(&cmd, a.pStore, a.id)
                          : osCltCmd_CancelDestinationObjectCopyJob(&cmd, a.pStore, a.id);
        };
        check_order<CopyListArgs>({kCopyStoreNull, kCopyStoreEmpty, kCopyUnsupported}, cancel);
        auto count = [this, origin](CopyListArgs& a) {
            return origin ? osCltCmd_ListOriginObjectCopyJobsCount(&cmd, a.pStore, a.pFilter, a.pCount)
                          : osCltCmd_ListDestinationObjectCopyJobsCount(&cmd, a.pStore, a.pFilter, a.pCount);
        };
        check_order<CopyListArgs>({kNoCounts,
                                   kCopyStoreNull,
                                   kCopyStoreEmpty,
                                   kCopyFilterNull,
                                   kCopyFilterBad,
                                   {"count null", [](CopyListArgs& a, Props&) { a.pCount = nullptr; }, kNull},
                                   kCopyUnsupported},
                                  count);
        // One fresh record per side; the count call has to succeed even though no copy job was
        // queued in this test.
        CopyListArgs ok;
        EXPECT_EQ(count(ok), 0);
    }
}

// Both listings check the increasing order before the array size. They differ at the start, where
// origin looks at both pointers before any content, and at the end, where origin also wants the
// wait argument.
TEST_F(CopyJobTest, ListingsCheckInOrderAndPage) {
    const Row<CopyListArgs> arrayNull{"array null", [](CopyListArgs& a, Props&) { a.pArray = nullptr; },
                                      kNull};
    const Row<CopyListArgs> increasing{"increasing order unsupported",
                                       [](CopyListArgs&, Props& p) { off(p, "SupportListIncreasingOrder"); },
                                       OSCLT_ERR_INVALID_LIST_INCREASING_ORDER};
    const Row<CopyListArgs> sizeZero{"array size 0", [](CopyListArgs& a, Props&) { a.size = 0; },
                                     OSCLT_ERR_LIST_ARRAY_BUFFER_TOO_SMALL};
    const Row<CopyListArgs> handleNull{"handle null", [](CopyListArgs& a, Props&) { a.pHandle = nullptr; },
                                       kNull};
    const Row<CopyListArgs> partialNull{"partial null", [](CopyListArgs& a, Props&) { a.pPartial = nullptr; },
                                        kNull};
    const Row<CopyListArgs> countNull{"count null", [](CopyListArgs& a, Props&) { a.pN = nullptr; }, kNull};
    auto origin = [this](CopyListArgs& a) {
        return osCltCmd_ListOriginObjectCopyJobs(&cmd, a.pStore, a.pFilter, a.increasing, a.size, a.pArray,
                                                 a.pHandle, a.pPartial, a.pN, a.pWait);
    };
    // The origin listing refuses a missing key or filter before anything else.
    check_order<CopyListArgs>({kCopyStoreNull,
                               kCopyFilterNull,
                               kCopyStoreEmpty,
                               kCopyFilterBad,
                               arrayNull,
                               increasing,
                               sizeZero,
                               handleNull,
                               partialNull,
                               countNull,
                               {"wait null", [](CopyListArgs& a, Props&) { a.pWait = nullptr; }, kNull},
                               kCopyUnsupported},
                              origin);
    auto destination = [this](CopyListArgs& a) {
        return osCltCmd_ListDestinationObjectCopyJobs(&cmd, a.pStore, a.pFilter, a.increasing, a.size,
                                                      a.pArray, a.pHandle, a.pPartial, a.pN);
    };
    // The store key is finished, pointer and content, before the filter is looked at. That is the
    // order the origin listing does not follow.
    check_order<CopyListArgs>({kCopyStoreNull, kCopyStoreEmpty, kCopyFilterNull, kCopyFilterBad, arrayNull,
                               increasing, sizeZero, handleNull, partialNull, countNull, kCopyUnsupported},
                              destination);

    // A first page with more to come; a changed waypoint is refused before anything is sent.
    for (int i = 0; i < 2; ++i) {
        QueueArgs q;
        // Each round queues the same valid job from a new record. Two jobs are needed so that a
        // page of one entry leaves something over.
        ASSERT_EQ(queue(q), 0);
    }
    CopyListArgs page;
    page.size = 1;
    ASSERT_EQ(origin(page), 0);
    ASSERT_EQ(page.n, 1u);
    ASSERT_TRUE(page.partial);
    // The position sits directly in the plain handle, with no entry per member in between.
    page.handle.WaypointId += 1;
    const std::size_t before = command_frames();
    EXPECT_EQ(origin(page), OSCLT_ERR_INVALID_LIST_HANDLE);
    EXPECT_EQ(command_frames(), before);
}

// ---------------------------------------------------------------------------
// Data jobs
// ---------------------------------------------------------------------------
struct DataJobArgs {
    OSCMN_sKeyType store = key(api_sim::kStore);
    OSCMN_sObjectDataJobListFilterType filter{};
    bool increasing = true;
    std::uint32_t size = 2;
    std::vector<OSCMN_sObjectDataJobType> array = std::vector<OSCMN_sObjectDataJobType>(2);
    // A compound handle, as in the object listing, and unlike the plain one of the copy jobs.
    OSCLT_sCompoundListHandleType handle{};
    bool partial = false;
    std::uint32_t n = 0;
    std::uint64_t count = 0;
    const OSCMN_sKeyType* pStore = &store;
    const OSCMN_sObjectDataJobListFilterType* pFilter = &filter;
    OSCMN_sObjectDataJobType* pArray = array.data();
    OSCLT_sCompoundListHandleType* pHandle = &handle;
    bool* pPartial = &partial;
    std::uint32_t* pN = &n;
    std::uint64_t* pCount = &count;
};

// Count asks for its capability first and then goes through key, filter and result pointer. The
// listing starts with the key and reaches the capability for increasing order after the array
// pointer.
TEST_F(CommandOpsTest, DataJobCallsCheckInOrder) {
    const Row<DataJobArgs> storeNull{"store key null", [](DataJobArgs& a, Props&) { a.pStore = nullptr; },
                                     kNull};
    const Row<DataJobArgs> storeEmpty{"store key empty", [](DataJobArgs& a, Props&) { emptied(a.store); },
                                      OSCLT_ERR_INVALID_OBJECTSTORE_KEY};
    const Row<DataJobArgs> filterNull{"filter null", [](DataJobArgs& a, Props&) { a.pFilter = nullptr; },
                                      kNull};
    const Row<DataJobArgs> filterBad{
        "filter malformed", [](DataJobArgs& a, Props&) { malformed(a.filter.ObjectKeyFilter.KeyFilter); },
        OSCLT_ERR_INVALID_OBJECT_KEY_FILTER};
    auto count = [this](DataJobArgs& a) {
        return osCltCmd_ListObjectDataJobsCount(&cmd, a.pStore, a.pFilter, a.pCount);
    };
    check_order<DataJobArgs>(
        {{"counts unsupported", [](DataJobArgs&, Props& p) { off(p, "SupportListCounts"); }, kUnsupported},
         storeNull,
         storeEmpty,
         filterNull,
         filterBad,
         {"count null", [](DataJobArgs& a, Props&) { a.pCount = nullptr; }, kNull}},
        count);
    auto list = [this](DataJobArgs& a) {
        return osCltCmd_ListObjectDataJobs(&cmd, a.pStore, a.pFilter, a.increasing, a.size, a.pArray, nullptr,
                                           a.pHandle, a.pPartial, a.pN);
    };
    // The order check comes before the array size here (ListObjects has them the other way).
    check_order<DataJobArgs>(
        {storeNull,
         storeEmpty,
         filterNull,
         filterBad,
         {"array null", [](DataJobArgs& a, Props&) { a.pArray = nullptr; }, kNull},
         {"increasing order unsupported",
          [](DataJobArgs&, Props& p) { off(p, "SupportListIncreasingOrder"); },
          OSCLT_ERR_INVALID_LIST_INCREASING_ORDER},
         {"array size 0", [](DataJobArgs& a, Props&) { a.size = 0; }, OSCLT_ERR_LIST_ARRAY_BUFFER_TOO_SMALL},
         {"handle null", [](DataJobArgs& a, Props&) { a.pHandle = nullptr; }, kNull},
         {"partial null", [](DataJobArgs& a, Props&) { a.pPartial = nullptr; }, kNull},
         {"count null", [](DataJobArgs& a, Props&) { a.pN = nullptr; }, kNull}},
        list);
    // One record serves both calls. Count writes just its own result, so the handle is still all
    // zeros and the listing starts from the beginning.
    DataJobArgs ok;
    EXPECT_EQ(count(ok), 0);
    EXPECT_EQ(list(ok), 0);
}

// ---------------------------------------------------------------------------
// Client permissions
// ---------------------------------------------------------------------------
struct PermissionArgs {
    OSCMN_sKeyType store = key(api_sim::kStore);
    // The same identifier as in permissions, so the calls that take an identifier find the client
    // that the create call made.
    OSCMN_sStringType id = key("client-9");
    OSCMN_sClientPermissionsType permissions{key("client-9"), key("a client"), true, false, false};
    OSCMN_sStringType password = key("pa55word");
    std::uint32_t size = 4;
    std::vector<OSCMN_sClientPermissionsType> array = std::vector<OSCMN_sClientPermissionsType>(4);
    std::vector<OSCMN_sStringType> ids = std::vector<OSCMN_sStringType>(4);
    OSCMN_sListHandleType handle{};
    bool partial = false;
    std::uint32_t n = 0;
    const OSCMN_sKeyType* pStore = &store;
    const OSCMN_sStringType* pId = &id;
    const OSCMN_sClientPermissionsType* pPermissions = &permissions;
    const OSCMN_sStringType* pPassword = &password;
    OSCMN_sClientPermissionsType* pArray = array.data();
    // The listing for one store returns identifiers alone, so it needs its own array beside the
    // one for full permission records.
    OSCMN_sStringType* pIds = ids.data();
    OSCMN_sListHandleType* pHandle = &handle;
    bool* pPartial = &partial;
    std::uint32_t* pN = &n;
};

TEST_F(CommandOpsTest, PermissionCallsCheckInOrder) {
    using A = PermissionArgs;
    const Row<A> noManagement{"management unsupported",
                              [](A&, Props& p) { off(p, "SupportClientPermissionsManagement"); },
                              kUnsupported};
    const Row<A> storeNull{"store key null", [](A& a, Props&) { a.pStore = nullptr; }, kNull};
    const Row<A> storeEmpty{"store key empty", [](A& a, Props&) { emptied(a.store); },
                            OSCLT_ERR_INVALID_OBJECTSTORE_KEY};
    const Row<A> idNull{"identifier null", [](A& a, Props&) { a.pId = nullptr; }, kNull};
    const Row<A> idBad{"identifier malformed", [](A& a, Props&) { malformed(a.id); },
                       OSCLT_ERR_INVALID_CLIENT_IDENTIFIER};
    const Row<A> permissionsNull{"permissions null", [](A& a, Props&) { a.pPermissions = nullptr; }, kNull};
    // Damages the description, not the identifier; a fault in either part of the record is
    // reported as invalid permissions.
    const Row<A> permissionsBad{"description malformed",
                                [](A& a, Props&) { malformed(a.permissions.Description); },
                                OSCLT_ERR_INVALID_CLIENT_PERMISSIONS};
    const Row<A> passwordNull{"password null", [](A& a, Props&) { a.pPassword = nullptr; }, kNull};
    // Writes a byte far behind the end of the short password and leaves the size as it is. The
    // unused tail of the array has to be zero, which is why the helpers clear a record before they
    // fill it.
    const Row<A> passwordBad{"password malformed", [](A& a, Props&) { a.password.String[200] = 'x'; },
                             OSCLT_ERR_INVALID_CLIENT_PASSWORD};
    const Row<A> sizeZero{"array size 0", [](A& a, Props&) { a.size = 0; },
                          OSCLT_ERR_LIST_ARRAY_BUFFER_TOO_SMALL};
    const Row<A> handleNull{"handle null", [](A& a, Props&) { a.pHandle = nullptr; }, kNull};
    const Row<A> partialNull{"partial null", [](A& a, Props&) { a.pPartial = nullptr; }, kNull};
    const Row<A> countNull{"count null", [](A& a, Props&) { a.pN = nullptr; }, kNull};

    // Joins a call with its rows. The runner is a plain function pointer and gets the session as
    // an argument, since a lambda without captures cannot reach the fixture.
    struct Call {
        const char* name;
        std::vector<Row<A>> rows;
        std::int32_t (*run)(OSCLT_sSessionHandleType*, A&);
    };
    // The order carries state from one entry to the next: the client is created first, changed,
    // added to the store, listed and removed there, listed in general, and deleted near the end.
    // Moving an entry can make a later call fail.
    const std::vector<Call> calls{
        {"create",
         {noManagement, permissionsNull, permissionsBad, passwordNull, passwordBad},
         [](OSCLT_sSessionHandleType* h, A& a) {
             return osCltCmd_CreateClientPermissions(h, a.pPermissions, a.pPassword);
         }},
        {"modify",
         {noManagement, permissionsNull, permissionsBad},
         [](OSCLT_sSessionHandleType* h, A& a) {
             return osCltCmd_ModifyClientPermissions(h, a.pPermissions);
         }},
        {"password",
         {noManagement, idNull, idBad, passwordNull, passwordBad},
         [](OSCLT_sSessionHandleType* h, A& a) {
             return osCltCmd_ModifyClientPassword(h, a.pId, a.pPassword);
         }},
        {"add to store",
         {noManagement, storeNull, storeEmpty, idNull, idBad},
         [](OSCLT_sSessionHandleType* h, A& a) {
             return osCltCmd_AddObjectStoreClientPermission(h, a.pStore, a.pId);
         }},
        {"list store's",
         {noManagement,
          storeNull,
          storeEmpty,
          {"array null", [](A& a, Props&) { a.pIds = nullptr; }, kNull},
          sizeZero,
          handleNull,
          partialNull,
          countNull},
         [](OSCLT_sSessionHandleType* h, A& a) {
             return osCltCmd_ListObjectStoreClientPermissions(h, a.pStore, a.size, a.pIds, a.pHandle,
                                                              a.pPartial, a.pN);
         }},
        {"remove from store",
         {noManagement, storeNull, storeEmpty, idNull, idBad},
         [](OSCLT_sSessionHandleType* h, A& a) {
             return osCltCmd_RemoveObjectStoreClientPermission(h, a.pStore, a.pId);
         }},
        {"list",
         {noManagement,
          {"array null", [](A& a, Props&) { a.pArray = nullptr; }, kNull},
          sizeZero,
          handleNull,
          partialNull,
          countNull},
         [](OSCLT_sSessionHandleType* h, A& a) {
             return osCltCmd_ListClientPermissions(h, a.size, a.pArray, a.pHandle, a.pPartial, a.pN);
         }},
        {"delete",
         {noManagement, idNull, idBad},
         [](OSCLT_sSessionHandleType* h, A& a) { return osCltCmd_DeleteClientPermissions(h, a.pId); }},
        {"checking",
         {noManagement},
         [](OSCLT_sSessionHandleType* h, A&) { return osCltCmd_SetClientPermissionsChecking(h, true); }},
    };
    // Each call's checks, then the call itself, in an order in which each one succeeds.
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        // The table closes and reopens the session while it switches capabilities, but the client
        // and its store permission live in the simulator's model and last until the next entry.
        check_order<A>(c.rows, [this, &c](A& a) { return c.run(&cmd, a); });
        A ok;
        EXPECT_EQ(c.run(&cmd, ok), 0);
    }
    // Confirms that the delete entry took effect in the model and did not just return success.
    EXPECT_FALSE(sim->model(0).client("client-9").has_value());
}

// Searches all frames of member 0, on both ports, for the clear text. It then shows the one
// exception to hashing, an empty password, which goes out unchanged and is refused by the other
// side.
TEST_F(CommandOpsTest, OnlyThePasswordHashLeavesTheLibrary) {
    PermissionArgs a;
    ASSERT_EQ(osCltCmd_CreateClientPermissions(&cmd, a.pPermissions, a.pPassword), 0);
    // The appliance keeps the password the client's login must match; what it received
    // was the hash, and the clear text is nowhere in the request.
    for (const auto& f : sim->received(0)) EXPECT_EQ(count_of(f.body, "pa55word"), 0u);
    // Makes sure that the search above looked at a request that really created the client.
    ASSERT_TRUE(sim->model(0).client("client-9").has_value());
    // An empty password is forwarded as it is.
    PermissionArgs empty;
    // Another identifier, because the first client already exists and a duplicate could be refused
    // for that reason instead.
    empty.permissions.ClientIdentifier = key("client-10");
    empty.password = OSCMN_sStringType{};
    const std::size_t before = command_frames();
    // (the simulator itself refuses an empty password)
    EXPECT_EQ(osCltCmd_CreateClientPermissions(&cmd, empty.pPermissions, empty.pPassword),
              OSCLT_ERR_INVALID_CLIENT_PASSWORD);
    // One more frame proves that the library sent the request and that the refusal came back with
    // the answer.
    EXPECT_EQ(command_frames(), before + 1);
}

// ---------------------------------------------------------------------------
// Server properties
// ---------------------------------------------------------------------------
struct PropertiesArgs {
    OSCMN_sBlackoutPolicyType blackout{};
    OSCMN_sThrottlePolicyType throttle{};
    OSCMN_sServerPropertiesType properties{};
    const OSCMN_sBlackoutPolicyType* pBlackout = &blackout;
    const OSCMN_sThrottlePolicyType* pThrottle = &throttle;
    OSCMN_sServerPropertiesType* pProperties = &properties;
};

TEST_F(CommandOpsTest, ServerPropertyCallsCheckInOrder) {
    using A = PropertiesArgs;
    auto set = [this](A& a) { return osCltCmd_SetServerProperties(&cmd, a.pBlackout, a.pThrottle, 0, 4); };
    check_order<A>(
        {{"modify unsupported", [](A&, Props& p) { off(p, "SupportModifyServerProperties"); }, kUnsupported},
         {"blackout null", [](A& a, Props&) { a.pBlackout = nullptr; }, kNull},
         {"throttle null", [](A& a, Props&) { a.pThrottle = nullptr; }, kNull},
         {"blackout at 25:00",
          [](A& a, Props&) {
              // One bad hour in one entry must be enough. The two window rows use different
              // arrays, entries and ends, so a check that looked at the first entry or at start
              // times alone would be noticed.
              a.blackout.PrimaryWeekdayBlackoutWindowArray[3].BlackoutWindowStartTimeHoursLocal = 25;
          },
          OSCLT_ERR_INVALID_BLACKOUT_POLICY},
         {"secondary throttle window ending at 24:00",
          [](A& a, Props&) {
              // A finish hour of 24 is already out of range, so the last valid hour is 23.
              a.throttle.SecondaryWeekdayThrottleWindowArray[6].ThrottleWindowFinishTimeHoursLocal = 24;
          },
          OSCLT_ERR_INVALID_THROTTLE_POLICY}},
        set);
    A ok;
    EXPECT_EQ(set(ok), 0);  // an origin copy sessions limit of 0 is forwarded
    auto get = [this](A& a) { return osCltCmd_GetServerProperties(&cmd, a.pProperties); };
    check_order<A>({{"properties null", [](A& a, Props&) { a.pProperties = nullptr; }, kNull}}, get);
    // Reuses the record of the set call, which did not touch the properties; the answer fills them
    // in.
    ASSERT_EQ(get(ok), 0);
    EXPECT_STREQ(ok.properties.SerialNumber.String, "VSIM-0001");
}

// The library's version travels with every properties request: a counted string of 32
// characters, zero-filled to 256.
std::vector<std::uint8_t> version_record() {
    // Exactly 32 characters, the size that the caller below expects in front of the text. A new
    // version text of another length changes both places.
    const std::string text = "RHEL_x64_1912.40-3.1.0-479_4.1.3";
    std::vector<std::uint8_t> out(text.begin(), text.end());
    // Adds 224 zeros behind the 32 characters, so the search below matches only if the request
    // carries the whole padded field.
    out.resize(OSCMN_MAX_STRING_SIZE, 0);
    return out;
}

// Counts the properties requests one member received that carry the full version field. A request
// without it fails the test here and is left out of the count, so the caller sees both the cause
// and a lower number.
std::size_t properties_requests_with_version(const vederivi_sim::Simulator& sim, int member) {
    const std::vector<std::uint8_t> record = version_record();
    std::size_t n = 0;
    for (const auto& f : sim.received(member)) {
        // The first byte of a command body tells which call it is. The test for an empty body has
        // to stand before the access to that byte.
        if (f.port != Port::Command || f.body.empty() || f.body[0] != RPC_GetServerProperties) continue;
        const auto at = std::search(f.body.begin(), f.body.end(), record.begin(), record.end());
        EXPECT_NE(at, f.body.end()) << "a properties request without the version";
        // Needs four bytes in front of the match before stepping back over them; a match closer to
        // the start has no room for a size.
        if (at == f.body.end() || at - f.body.begin() < 4) continue;
        // The size in front of the text, in either byte order.
        const std::uint8_t* size = &*(at - 4);
        // The value 32 fits one byte, so it is the last of the four in big-endian order and the
        // first in little-endian order, with the other three zero.
        const bool be = size[0] == 0 && size[1] == 0 && size[2] == 0 && size[3] == 32;
        const bool le = size[0] == 32 && size[1] == 0 && size[2] == 0 && size[3] == 0;
        EXPECT_TRUE(be || le);
        ++n;
    }
    return n;
}

TEST_F(CommandOpsTest, VersionIsSentWithEveryPropertiesRequest) {
    // Drops the frames received while the session was opened. Opening reads the capabilities, and
    // such requests would raise the count above the three made here.
    sim->clear_received(0);
    OSCMN_sServerPropertiesType p{};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(osCltCmd_GetServerProperties(&cmd, &p), 0);
    EXPECT_EQ(properties_requests_with_version(*sim, 0), 3u);
}

// A command operation takes only a command session's handle.
TEST_F(CommandOpsTest, OperationsRefuseOtherHandles) {
    // A data session is open and valid, but of the wrong kind, which makes it the hardest of the
    // three handles to tell from a command session.
    ASSERT_EQ(open_data(&data), 0);
    using Op = std::int32_t (*)(OSCLT_sSessionHandleType*);
    // Three calls stand for the rest: one that reads, one that deletes and one that changes a
    // setting.
    const std::vector<std::pair<const char*, Op>> ops{
        {"properties",
         [](OSCLT_sSessionHandleType* h) {
             OSCMN_sServerPropertiesType p{};
             return osCltCmd_GetServerProperties(h, &p);
         }},
        {"delete object",
         [](OSCLT_sSessionHandleType* h) {
             const OSCMN_sKeyType s = key(api_sim::kStore), o = key(api_sim::kObject);
             return osCltCmd_DeleteObject(h, &s, &o);
         }},
        {"checking",
         [](OSCLT_sSessionHandleType* h) { return osCltCmd_SetClientPermissionsChecking(h, true); }},
    };
    // A handle that was never opened, with its inner pointer null.
    OSCLT_sSessionHandleType empty{};
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        EXPECT_EQ(op(nullptr), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
        EXPECT_EQ(op(&empty), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
        EXPECT_EQ(op(&data), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    }
    // The delete call ran with valid keys on all three handles, so the object still being there
    // shows that none of them got through.
    EXPECT_TRUE(sim->model(0).object(api_sim::kStore, api_sim::kObject).has_value());
}

// ---------------------------------------------------------------------------
// A team of three: where the teamed form of a call differs
// ---------------------------------------------------------------------------
class TeamedCommandOpsTest : public api_sim::ApiSimTest {
  protected:
    // Three members are started and seeded with the teamed store before the session opens with
    // that store's key. The open reports the state of the member connections in status, which the
    // tests here do not need.
    void SetUp() override {
        ApiSimTest::SetUp();
        start(3);
        seed_team();
        OSCLT_sTeamMemberConnectionStatusType status{};
        ASSERT_EQ(open_team_cmd(&cmd, api_sim::kStore, &status), 0);
    }
};

TEST_F(TeamedCommandOpsTest, TeamedFormsOfTheCalls) {
    // Properties are merged over the members, each asked with the version.
    for (int m = 0; m < 3; ++m) sim->clear_received(m);
    OSCMN_sServerPropertiesType p{};
    ASSERT_EQ(osCltCmd_GetServerProperties(&cmd, &p), 0);
    // One call by the application turns into one request per member, each with the version field.
    for (int m = 0; m < 3; ++m) EXPECT_EQ(properties_requests_with_version(*sim, m), 1u) << "member " << m;

    // Copy-job and permission calls pass their own checks, then teaming mode refuses them.
    const OSCMN_sStringType id = key("client-9");
    // The missing identifier is reported before the teaming mode, so a teamed session still gives
    // the usual argument errors.
    EXPECT_EQ(osCltCmd_DeleteClientPermissions(&cmd, nullptr), kNull);
    EXPECT_EQ(osCltCmd_DeleteClientPermissions(&cmd, &id), OSCLT_ERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_MODE);
    const OSCMN_sKeyType store = key(api_sim::kStore);
    EXPECT_EQ(osCltCmd_CancelOriginObjectCopyJob(&cmd, &store, 1),
              OSCLT_ERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_MODE);

    // The store listing answers with the teamed store only, asked for by exact key.
    OSCMN_sObjectStoreListFilterType filter{};
    filter.KeyFilter.KeyFilter = store;
    std::vector<OSCMN_sObjectStoreType> stores(2);
    std::vector<OSCLT_sObjectStoreTeamingListConsistencyStatusType> consistency(2);
    OSCLT_sCompoundListHandleType handle{};
    // Starts as true, so the false expected below has to be written by the call.
    bool partial = true;
    std::uint32_t n = 0;
    // The key is right, but without the exact-match flag it stands for a pattern, and a teamed
    // session refuses that as a filter.
    EXPECT_EQ(
        osCltCmd_ListObjectStores(&cmd, &filter, 2, stores.data(), consistency.data(), &handle, &partial, &n),
        OSCLT_ERR_INVALID_OBJECTSTORE_KEY_FILTER);
    filter.KeyFilter.ExactMatchOnly = true;
    ASSERT_EQ(
        osCltCmd_ListObjectStores(&cmd, &filter, 2, stores.data(), consistency.data(), &handle, &partial, &n),
        0);
    EXPECT_EQ(n, 1u);
    EXPECT_FALSE(partial);
    // Bits 0, 1 and 2 stand for the three members, so all of them listed the store.
    EXPECT_EQ(consistency[0].ListTeamMemberBitMask, 0b111u);

    // Counting objects is refused in teaming mode; listing them is merged.
    OSCMN_sObjectListFilterType objects{};
    std::uint64_t count = 0;
    EXPECT_EQ(osCltCmd_ListObjectsCount(&cmd, &store, &objects, &count),
              OSCLT_ERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_MODE);
}

// Teamed objects page in teaming-UUID order over the members; a continuation handed back
// as returned goes on, one whose waypoint was changed is refused before anything is sent.
TEST_F(TeamedCommandOpsTest, ObjectsPageOverTheTeam) {
    OSCMN_sObjectType o = object_record(OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0);
    set_text(o.Key, "obj-b");
    for (int b = 0; b < 16; ++b)
        o.ObjectTeaming.TeamedObjectUUID.UUID[b] = static_cast<std::uint8_t>(0x70 + b);
    // The three masks of 0b111 record that all members took part in creation and in the last
    // changes, so the object is consistent over the team.
    o.ObjectTeaming.CreationTeamMemberBitMask = 0b111;
    o.ObjectTeaming.MetaLastModifiedTeamMemberBitMask = 0b111;
    o.ObjectTeaming.DataLastModifiedTeamMemberBitMask = 0b111;
    o.ObjectTeaming.DataSegmentDuplication = 1;
    for (int i = 0; i < 3; ++i) {
        // The same object, with the same UUID, goes into the model of each member, so the merged
        // listing can treat the three copies as one.
        ASSERT_EQ(sim->model(i).create_object(api_sim::kStore, o), 0);
        ASSERT_EQ(sim->model(i).set_object_teaming(api_sim::kStore, "obj-b", o.ObjectTeaming), 0);
    }
    const OSCMN_sKeyType store = key(api_sim::kStore);
    const OSCMN_sObjectListFilterType filter{};
    OSCMN_sObjectType object{};
    OSCLT_sObjectTeamingListConsistencyStatusType entry{};
    OSCMN_sBufferType meta{};
    OSCLT_sCompoundListHandleType handle{};
    bool partial = false;
    std::uint32_t n = 0;
    // Captures by reference, so each call continues from whatever the handle holds at that moment.
    // The test steers the paging by changing the handle between calls.
    auto page = [&] {
        return osCltCmd_ListObjects(&cmd, &store, &filter, false, true, 1, &object, &entry, &meta, &handle,
                                    &partial, &n);
    };
    ASSERT_EQ(page(), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(object.Key.String, api_sim::kObject.c_str());
    EXPECT_EQ(entry.ListTeamMemberBitMask, 0b111u);
    ASSERT_TRUE(partial);
    // A copy of the handle as the library returned it, put back after the refused attempt.
    const OSCLT_sCompoundListHandleType returned = handle;
    // Changes the entry of the second member alone; one altered position out of three has to be
    // enough for a refusal.
    handle.TeamMemberListHandles[1].WaypointId += 1;
    std::size_t before = 0;
    // Sums the frames of all members and both ports, because a teamed request may go to any of
    // them.
    for (int m = 0; m < 3; ++m) before += sim->received(m).size();
    EXPECT_EQ(page(), OSCLT_ERR_INVALID_LIST_HANDLE);
    std::size_t after = 0;
    for (int m = 0; m < 3; ++m) after += sim->received(m).size();
    EXPECT_EQ(after, before);
    handle = returned;
    // The refused attempt has left no trace: with the original handle the listing goes on to the
    // second object.
    ASSERT_EQ(page(), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(object.Key.String, "obj-b");
    EXPECT_FALSE(partial);
}

// A teamed session opened without a store key creates the teamed store over the team;
// the handle then shows the connections the create opened.
class TeamedBootstrapTest : public api_sim::ApiSimTest {
  protected:
    // Starts the three members without seeding them, so that the teamed store does not exist yet
    // and the test can create it.
    void SetUp() override {
        ApiSimTest::SetUp();
        start(3);
    }
};

TEST_F(TeamedBootstrapTest, CreateOfTheTeamedStoreRefreshesTheDescriptors) {
    OSCLT_sTeamMemberConnectionStatusType status{};
    ASSERT_EQ(open_team_cmd(&cmd, "", &status), 0);
    // Points into the live session, not at a copy. The same pointer therefore shows negative
    // values now and the new descriptors after the create call.
    const std::int32_t* fds = cmd.pSessionHandlePointer->TransportSocketFDs;
    EXPECT_LT(fds[1], 0);
    EXPECT_LT(fds[2], 0);

    StoreArgs a;
    a.k = key(api_sim::kStore);
    a.teaming.IsTeamed = true;
    for (int i = 0; i < 3; ++i) {
        // The session knows no team yet, so the policy has to name each member in full, with
        // address and both ports, and mark its slot as configured.
        auto& e = a.teaming.TeamMembers.TeamMemberArray[i];
        e.IsConfigured = true;
        set_text(e.ServerAddress, sim->address(i));
        e.ServerCommandPort = sim->port(i, Port::Command);
        e.ServerDataPort = sim->port(i, Port::Data);
    }
    // Must agree with the number of slots filled above and with IsTeamed; a count that contradicts
    // the rest makes the policy invalid.
    a.teaming.TeamMembers.NumTeamMembers = 3;
    auto create = [&] {
        return osCltCmd_CreateObjectStore(&cmd, a.pKey, a.pDescription, a.pWrite, a.pQuota, a.pRetention,
                                          a.pEncryption, a.pTeaming, a.pDedupe);
    };
    // A teamed store takes low-bandwidth writes only.
    a.write.WriteBandwidthMode = OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW;
    // The refusal comes from the write policy check, so nothing has been created and the same
    // record can be used again with the right mode.
    EXPECT_EQ(create(), OSCLT_ERR_INVALID_WRITE_POLICY);
    a.write.WriteBandwidthMode = OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY;
    ASSERT_EQ(create(), 0);
    for (int i = 0; i < 3; ++i) {
        // Checks the model of each member, as success on one appliance alone would not make a
        // teamed store.
        EXPECT_TRUE(sim->model(i).store(api_sim::kStore).has_value()) << "member " << i;
        // The members that had no connection before now show valid descriptors, without the
        // session being closed and opened again.
        EXPECT_GE(fds[i], 0) << "member " << i;
    }
}

}  // namespace
