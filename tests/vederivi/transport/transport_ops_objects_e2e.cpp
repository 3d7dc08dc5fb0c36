// Object commands against the appliance simulator in strict mode: create, modify meta and
// delete at every version with request and reply sizes from the frame-size table, the
// meta-size limit, and refusals that keep the connection.
#include "transport_ops_fixture.hpp"

namespace {

using ops_test::key;
using ops_test::set;
using ops_test::StoreArgs;

// The helpers work on the fixture's command session and simulator, so a test must have opened a
// session and created "store" before it calls create_object.
class ObjectOpsTest : public ops_test::OpsSimTest {
  protected:
    // The teaming argument goes both ways: its values are sent in the request and the call
    // overwrites it with the outcome, so set it again before reusing it.
    std::int32_t create_object(const std::string& k, std::vector<std::uint8_t>& meta,
                               OSCMN_sObjectTeamingType* teaming) {
        const OSCMN_sKeyType sk = key("store"), ok = key(k);
        OSCMN_sObjectStorageModeType mode{};
        mode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
        OSCMN_sTagListType tags{};
        set(tags.StringSize, tags.String, std::string(300, 't'));
        OSCMN_sObjectMetaType m{static_cast<std::uint32_t>(meta.size()), meta.data()};
        return osCltTrnCmd_CreateObject(cmd, &member, &sk, &ok, &mode, &tags, &m, teaming,
                                        OSCMNI_TEAM_MEMBER_CHANGE_CREATE, 0);
    }
    // This is a running total for the session, so callers read it before and after a command and
    // compare the difference with the reply size.
    std::uint64_t unframed() {
        OSCMN_sTransportStatisticsType s{};
        osCltTrnCmd_GetTransportStatistics(cmd, &s);
        return s.TotalUnframedBytes;
    }
    // The returned reference points into the rows member, and the next call replaces that vector.
    // Use each result within its own expression and do not hold two at once.
    const simtest::FrameSize& row(std::uint8_t op, int v, std::uint32_t m) {
        rows = simtest::object_frame_sizes(m);
        for (const auto& r : rows)
            if (r.opcode == op && r.version == v) return r;
        // A missing row fails the test here; the first row is returned only so that the caller has
        // something to refer to.
        ADD_FAILURE() << "no row";
        return rows.front();
    }
    // Searches from the newest frame back, so a repeated opcode gives its latest request. The
    // table counts 32 bytes ahead of the body, hence the sum; 0 means no such frame arrived.
    std::uint32_t last_request_end(std::uint8_t op) {
        const auto frames = sim->received(0);
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (it->body[0] == op) return static_cast<std::uint32_t>(32 + it->body.size());
        return 0;
    }
    std::vector<simtest::FrameSize> rows;
};

TEST_F(ObjectOpsTest, CreateModifyDeleteAtEveryVersion) {
    for (int v = 4; v <= 11; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        open(v);
        StoreArgs s;
        ASSERT_EQ(create("store", s), 0);
        std::vector<std::uint8_t> meta(100);
        // Multiplying by 7 gives 100 different byte values (37 * 7 = 259 is stored as 3), so
        // shifted or repeated bytes would show in the comparison below.
        for (std::size_t i = 0; i < meta.size(); ++i) meta[i] = static_cast<std::uint8_t>(i * 7);
        OSCMN_sObjectTeamingType teaming{};
        teaming.TeamedObjectUUID.UUID[15] = 0x42;
        teaming.CreationTeamMemberBitMask = 0x5;
        std::uint64_t before = unframed();
        ASSERT_EQ(create_object("obj", meta, &teaming), 0);
        EXPECT_EQ(last_request_end(41), row(41, v, 100).request_end);
        EXPECT_EQ(unframed() - before, row(41, v, 100).reply_size);
        // Below version 6 nothing of the teaming comes back, and the 0x42 set by the caller is
        // cleared rather than left in place.
        EXPECT_EQ(teaming.TeamedObjectUUID.UUID[15], v >= 6 ? 0x42 : 0);
        std::vector<std::uint8_t> held;
        ASSERT_EQ(sim->model(0).meta("store", "obj", &held), 0);
        EXPECT_EQ(held, meta);
        EXPECT_EQ(create_object("obj", meta, &teaming), OSCLT_ERR_DUPLICATE_OBJECT_KEY);

        // Modify: no meta at all, a new tag list; the caller's meta UUID goes out unchanged.
        const OSCMN_sKeyType sk = key("store"), ok = key("obj");
        OSCMN_sTagListType tags{};
        set(tags.StringSize, tags.String, "a=1");
        // A size of 0 with a null pointer empties the stored meta; it does not mean that the 100
        // bytes are kept.
        OSCMN_sObjectMetaType none{0, nullptr};
        teaming.MetaLastModifiedUUID.UUID[0] = 0x77;
        before = unframed();
        ASSERT_EQ(osCltTrnCmd_ModifyObjectMeta(cmd, &member, &sk, &ok, &tags, &none, &teaming,
                                               OSCMNI_TEAM_MEMBER_CHANGE_MODIFY),
                  0);
        EXPECT_EQ(last_request_end(42), row(42, v, 0).request_end);
        EXPECT_EQ(unframed() - before, row(42, v, 0).reply_size);
        EXPECT_EQ(teaming.MetaLastModifiedUUID.UUID[0], v >= 6 ? 0x77 : 0);
        ASSERT_EQ(sim->model(0).meta("store", "obj", &held), 0);
        EXPECT_TRUE(held.empty());
        EXPECT_EQ(std::string(sim->model(0).object("store", "obj")->TagList.String), "a=1");

        ASSERT_EQ(osCltTrnCmd_DeleteObject(cmd, &member, &sk, &ok, &teaming, OSCMNI_TEAM_MEMBER_CHANGE_DELETE), 0);
        EXPECT_EQ(last_request_end(43), row(43, v, 0).request_end);
        EXPECT_EQ(osCltTrnCmd_DeleteObject(cmd, &member, &sk, &ok, &teaming, OSCMNI_TEAM_MEMBER_CHANGE_DELETE),
                  OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
        EXPECT_EQ(teaming.CreationTeamMemberBitMask, 0u);  // a refusal leaves the output zero
        // The duplicate create and the second delete are refusals answered by the appliance, so
        // the socket stays open, unlike after a malformed reply.
        EXPECT_NE(cmd->SocketFD, -1);
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

// The literals pin the table itself, which the other tests rely on. The replies differ by the
// teaming record: 36 bytes, then a 4-byte size and 92 bytes of record, make 132.
TEST_F(ObjectOpsTest, WorkedSizesOfCreateWithHundredBytesOfMeta) {
    EXPECT_EQ(row(41, 5, 100).request_end, 1967u);
    EXPECT_EQ(row(41, 5, 100).reply_size, 36u);
    EXPECT_EQ(row(41, 11, 100).request_end, 2596u);
    EXPECT_EQ(row(41, 11, 100).reply_size, 132u);
}

// Meta data at the appliance's maximum goes out; one byte more is refused before
// sending and costs the connection. A size past 32 bits is refused the same way,
// without an allocation of that size.
TEST_F(ObjectOpsTest, MetaSizeIsTestedBeforeSending) {
    open(11);
    StoreArgs s;
    ASSERT_EQ(create("store", s), 0);
    const std::uint64_t max = cmd->ServerCapabilities.MaximumMetadataSizePerObject;
    ASSERT_GT(max, 0u);
    // The bound keeps the buffer allocated below under 16 MiB.
    ASSERT_LT(max, 1u << 24);
    std::vector<std::uint8_t> meta(max, 0xA5);
    OSCMN_sObjectTeamingType teaming{};
    EXPECT_EQ(create_object("at-max", meta, &teaming), 0);
    meta.push_back(0);
    // Counted after the accepted create, so an equal count later shows that the refused request
    // never reached the simulator.
    const std::size_t sent = sim->received(0).size();
    EXPECT_EQ(create_object("over", meta, &teaming), OSCLT_ERR_SERVER_OFFLINE);
    EXPECT_EQ(sim->received(0).size(), sent);
    EXPECT_EQ(cmd->SocketFD, -1);
    osCltTrnCmd_CloseCommandSession(&cmd);

    // The refusal closed the socket, so the second half needs a new session.
    open(11);
    // With the advertised limit out of the way, only the 32-bit frame size can stop the next
    // request.
    cmd->ServerCapabilities.MaximumMetadataSizePerObject = UINT64_MAX;
    const OSCMN_sKeyType sk = key("store"), ok = key("huge");
    OSCMN_sTagListType tags{};
    std::uint8_t one = 0;
    // The size is 100 bytes short of the 32-bit maximum, so a 32-bit sum with the rest of the
    // frame would wrap round to a small number.
    OSCMN_sObjectMetaType huge{UINT32_MAX - 100, &one};  // never read: it cannot fit
    EXPECT_EQ(osCltTrnCmd_ModifyObjectMeta(cmd, &member, &sk, &ok, &tags, &huge, &teaming,
                                           OSCMNI_TEAM_MEMBER_CHANGE_MODIFY),
              OSCLT_ERR_SERVER_OFFLINE);
}

TEST_F(ObjectOpsTest, TeamingRecordSizeAndTrailingByteDropTheConnection) {
    for (const bool trailing : {false, true}) {
        // Version 6 is the lowest at which the create reply carries the teaming record, as the
        // version check in the first test shows.
        open(6);
        StoreArgs s;
        ASSERT_EQ(create("store", s), 0);
        vederivi_sim::Fault f;
        f.port = vederivi_sim::Port::Command;
        f.opcode = 41;
        if (trailing) {
            f.kind = vederivi_sim::FaultKind::BodyGrow;
        } else {
            f.kind = vederivi_sim::FaultKind::ByteOverwrite;
            f.offset = 39;  // the record size's low byte: 92 becomes 91
            f.value = 91;
        }
        sim->add_fault(0, f);
        std::vector<std::uint8_t> meta;
        OSCMN_sObjectTeamingType teaming{};
        // The reply cannot be parsed as expected, so the call gives up the connection instead of
        // returning an appliance error.
        EXPECT_EQ(create_object("obj", meta, &teaming), OSCLT_ERR_SERVER_OFFLINE);
        EXPECT_EQ(cmd->SocketFD, -1);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

}  // namespace
