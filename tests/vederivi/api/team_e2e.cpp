// A team of three through the public calls only: the teamed store created from a
// bootstrap command session, its object created, bytes written and read back through
// teamed data sessions. Then the same with each member a simulator process of its own and
// one of them killed in the middle of a write: no call reports as written what was not,
// and a degraded session gives back every byte the team committed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/api_sim_fixture.hpp"
#include "teaming/member_process.hpp"
#include "vederivi/osclt_catmap.h"

extern char** environ;

namespace {

using api_sim::ApiSimTest;
using api_sim::key;
using api_sim::kObject;
using api_sim::kStore;
using api_sim::Port;
using api_sim::set_text;

constexpr std::uint32_t kMiB = 1u << 20;
constexpr int kMembers = 3;

// The bytes of MiB number `block` of the test object.
void fill_block(std::vector<std::uint8_t>& out, std::uint32_t block) {
    // A xorshift generator stays at zero once its state is zero, so the seed must not be zero. The
    // odd multiplier times block + 7 gives a different non-zero seed for each of the small block
    // numbers used here, and the same number gives the same bytes again, which lets read_back
    // rebuild what was written.
    std::uint64_t x = 0x9E3779B97F4A7C15ull * (block + 7);
    // Each step writes a whole 8-byte word, so the size of `out` must be a multiple of 8 or the
    // last copy would run past its end. Callers here pass vectors of one MiB.
    for (std::size_t i = 0; i < out.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(out.data() + i, &x, 8);
    }
}

// Command sessions and data sessions connect to different ports of the same member, so both are
// kept.
struct MemberAddress {
    std::string address;
    std::uint16_t commandPort = 0, dataPort = 0;
};

// Fixture parts shared by the in-process team and the team of processes; the members are
// reached through `members` only.
class TeamApiTest : public ApiSimTest {
  protected:
    // The record starts zeroed, and the flag alone decides whether the member's data port or its
    // command port goes in.
    OSCMN_sAddressPortType member_address(int i, bool dataPort) const {
        OSCMN_sAddressPortType a{};
        const MemberAddress& m = members[static_cast<std::size_t>(i)];
        set_text(a.Address, m.address);
        a.PortNumber = dataPort ? m.dataPort : m.commandPort;
        return a;
    }

    // The teamed store with one extra copy of every section, from a command session opened
    // without a store key, then the object from a session on that store.
    void create_store_and_object() {
        // Two sessions follow each other on the one `cmd` handle: the first creates the store, the
        // second names that store and creates the object. The ASSERT lines only leave this helper,
        // so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
        OSCLT_sTeamMemberConnectionStatusType status{};
        const OSCMN_sAddressPortType a = member_address(0, false);
        const OSCMN_sKeyType none{}, store = key(kStore), object = key(kObject);
        // Only member 0 is addressed. The client hears of the other two through the policy that
        // the store is created with below.
        ASSERT_EQ(osCltCmd_OpenTeamedCommandSession(&descriptor, &options, &a, &creds, &none, &cmd, &status), 0);
        OSCMN_sTeamingPolicyType p{};
        p.IsTeamed = true;
        // The array index is the member number used everywhere else in these tests, including the
        // bit positions of TeamMemberConnectionBitMask, so the entries must go in the order of
        // `members`.
        for (int i = 0; i < kMembers; ++i) {
            auto& e = p.TeamMembers.TeamMemberArray[i];
            e.IsConfigured = true;
            set_text(e.ServerAddress, members[static_cast<std::size_t>(i)].address);
            e.ServerCommandPort = members[static_cast<std::size_t>(i)].commandPort;
            e.ServerDataPort = members[static_cast<std::size_t>(i)].dataPort;
        }
        p.TeamMembers.NumTeamMembers = kMembers;
        p.TeamCapabilities = {true, true, true, true};
        p.BidProperties = {1, 50, 5, 256 * 1024, 0, 0, 0};
        // One duplicate means two copies of each section among three members, so losing any one
        // member still leaves a copy. The degraded read in TeamMemberKilledTest depends on this.
        p.RoutingProperties.SegmentDuplication = 1;
        const OSCMN_sStringType description = key("team e2e"), dedupe{};
        OSCMN_sWritePolicyType write{};
        write.WriteBandwidthMode = OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY;
        const OSCMN_sQuotaPolicyType quota{};
        OSCMN_sJobRetentionPolicyType retention{};
        retention.DataJobRetentionDays = 7;
        const OSCMN_sStorageEncryptionPolicyType encryption{};
        ASSERT_EQ(osCltCmd_CreateObjectStore(&cmd, &store, &description, &write, &quota, &retention, &encryption, &p,
                                             &dedupe),
                  0)
            << log_text();
        // The handle is opened again just below, so the first session has to be closed before
        // that.
        ASSERT_EQ(osCltCmd_CloseCommandSession(&cmd), 0);

        ASSERT_EQ(osCltCmd_OpenTeamedCommandSession(&descriptor, &options, &a, &creds, &store, &cmd, &status), 0);
        // One bit for each member: 0b111 says that members 0, 1 and 2 are all connected, although
        // the call was given the address of member 0 alone.
        EXPECT_EQ(status.TeamMemberConnectionBitMask, 0b111u);
        const OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
        const OSCMN_sTagListType tags{};
        const OSCMN_sObjectMetaType meta{};
        ASSERT_EQ(osCltCmd_CreateObject(&cmd, &store, &object, &mode, &tags, &meta), 0) << log_text();
        ASSERT_EQ(osCltCmd_CloseCommandSession(&cmd), 0);
    }

    // Returns the status instead of asserting it, because one test expects the open to fail. It
    // reads the fixture's `options` at each call, so a change such as AllowDegradedOperation holds
    // for every later open, read_back's included.
    std::int32_t open_team(OSCLT_sSessionHandleType* h, api_sim::DataOpenOutputs* out) {
        const OSCMN_sAddressPortType a = member_address(0, true);
        const OSCMN_sKeyType s = key(kStore), k = key(kObject);
        return osCltData_OpenTeamedObjectDataSession(&descriptor, &options, &a, &creds, &s, &k, &jobReference, h,
                                                     &out->status, &out->properties, &out->store, &out->object,
                                                     &out->jobTeaming);
    }

    // Reads the first `size` bytes back in calls of 1 MiB and compares them with the source.
    // With `whole`, those bytes are all the object holds.
    void read_back(std::uint64_t size, bool whole) {
        // Opens and closes a session of its own on the shared `data` handle, so the caller must
        // have closed its session first.
        api_sim::DataOpenOutputs out;
        ASSERT_EQ(open_team(&data, &out), 0);
        if (whole) {
            EXPECT_EQ(out.object.DataSize, size);
        }
        ASSERT_EQ(osCltData_SeekToReadBytes(&data, 0, false, kMiB), 0);
        std::vector<std::uint8_t> want(kMiB), got(kMiB);
        for (std::uint64_t at = 0; at < size; at += kMiB) {
            // The last call asks only for what is left: a size of 2.5 MiB would give calls of 1
            // MiB, 1 MiB and 512 KiB. `want` is still filled whole, and its first n bytes are
            // compared.
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kMiB, size - at));
            fill_block(want, static_cast<std::uint32_t>(at / kMiB));
            // BufferSize goes in as the number of bytes wanted and comes back as the number read,
            // so it is checked against n before the bytes are compared; otherwise a short read
            // could pass on bytes left in `got` by the call before.
            OSCMN_sBufferType b{n, got.data()};
            ASSERT_EQ(osCltData_ReadBytes(&data, &b), 0) << "offset " << at;
            ASSERT_EQ(b.BufferSize, n);
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, want.begin())) << "differs in MiB " << at / kMiB;
        }
        ASSERT_EQ(close_data(&data), 0);
    }

    // Joins the session log into one string for failure messages. The assertion macros evaluate
    // what is streamed into them only when they fail, so a passing run does not pay for it.
    std::string log_text() const {
        std::string all;
        for (const auto& l : session_log()) all += l + "\n";
        return all;
    }

    // Filled by the SetUp of the derived fixture, and needed before any helper above is called.
    // The index is the member number.
    std::array<MemberAddress, kMembers> members;
};

// ---------------------------------------------------------------------------
// Members in-process
// ---------------------------------------------------------------------------
class TeamInProcessTest : public TeamApiTest {
  protected:
    // The simulator has to be started with its three members before their addresses and ports can
    // be asked for.
    void SetUp() override {
        TeamApiTest::SetUp();
        start(kMembers);
        for (int i = 0; i < kMembers; ++i)
            members[static_cast<std::size_t>(i)] = {sim->address(i), sim->port(i, Port::Command),
                                                    sim->port(i, Port::Data)};
    }
};

// Goes through the public calls for the whole round trip, and looks into the simulator models only
// to see what reached each member.
TEST_F(TeamInProcessTest, BootstrapStoreObjectWrittenAndReadBack) {
    ASSERT_NO_FATAL_FAILURE(create_store_and_object());
    for (int i = 0; i < kMembers; ++i) {
        // The object was created through one session, yet its record must be found on each member.
        // The duplication count of 1 is the SegmentDuplication value of the store's policy,
        // carried over to the object.
        const auto o = sim->model(i).object(kStore, kObject);
        ASSERT_TRUE(o.has_value()) << "member " << i;
        EXPECT_EQ(o->ObjectTeaming.DataSegmentDuplication, 1u) << "member " << i;
    }

    constexpr std::uint32_t kBlocks = 3;
    api_sim::DataOpenOutputs out;
    ASSERT_EQ(open_team(&data, &out), 0);
    EXPECT_EQ(out.status.TeamMemberConnectionBitMask, 0b111u);
    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, 0, true, true, kMiB), 0);
    std::vector<std::uint8_t> block(kMiB);
    // Each MiB has a pattern of its own, so blocks that were swapped or written twice would show
    // up in read_back.
    for (std::uint32_t i = 0; i < kBlocks; ++i) {
        fill_block(block, i);
        OSCMN_sBufferType b{kMiB, block.data()};
        ASSERT_EQ(osCltData_WriteBytes(&data, &b), 0) << "MiB " << i;
    }
    OSCMN_sObjectDataJobType job{};
    // The write session ends here, before the models are examined and before read_back opens the
    // same handle again.
    ASSERT_EQ(close_data(&data, &job), 0);

    // The sections went to more than one member.
    int holding = 0;
    for (int i = 0; i < kMembers; ++i) holding += sim->model(i).chunk_count() > 0 ? 1 : 0;
    // With two copies of a section on different members, at least two members must hold chunks.
    // Which ones they are is left open, so the test does not depend on the routing.
    EXPECT_GE(holding, 2);

    ASSERT_NO_FATAL_FAILURE(read_back(std::uint64_t{kBlocks} * kMiB, true));
}

// ---------------------------------------------------------------------------
// Members as processes, one killed during a write
// ---------------------------------------------------------------------------
class TeamMemberKilledTest : public TeamApiTest {
  protected:
    void SetUp() override {
        TeamApiTest::SetUp();
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/vdv_api_team_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (int i = 0; i < kMembers; ++i) ASSERT_NO_FATAL_FAILURE(spawn(i));
        options.TeamMemberUTCSpreadThresholdSeconds = 60;  // the processes' clocks are real
    }
    // The base fixture is torn down while the surviving processes still run, then the processes
    // are stopped, and their directory goes last so that none of them is still using it. stop is
    // called for each slot, the killed member's included.
    void TearDown() override {
        TeamApiTest::TearDown();
        for (std::size_t i = 0; i < procs_.size(); ++i) member_process::stop(&procs_[i]);
        // With an error code passed in, remove_all reports a failure there instead of throwing out
        // of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Starts member i under the test's directory and copies the address and ports it came up with.
    // If the start fails, the macro returns before the copy is made.
    void spawn(int i) {
        const auto u = static_cast<std::size_t>(i);
        ASSERT_NO_FATAL_FAILURE(member_process::spawn(VEDERIVI_SIM, dir_, i, &procs_[u]));
        members[u] = {procs_[u].address, procs_[u].commandPort, procs_[u].dataPort};
    }

    // Leaves the entry in `members` and the store's policy as they are, so the client still counts
    // the dead member as part of the team.
    void kill_member(int i) { member_process::kill_member(&procs_[static_cast<std::size_t>(i)]); }

  private:
    std::filesystem::path dir_;
    std::array<member_process::MemberProcess, kMembers> procs_;
};

// Keeps two bounds while it writes. `flushed` is what a successful flush confirmed, and the object
// may not end up smaller; `accepted` is the sum of the writes that returned 0, and the object may
// not end up larger.
TEST_F(TeamMemberKilledTest, FailedWriteCommitsNothingAndDegradedReadGivesBackTheFlushedBytes) {
    // Must not be member 0, because open_team connects through that member's address.
    constexpr int kDead = 2;
    constexpr std::uint32_t kFlushedBlocks = 2, kMoreBlocks = 4;
    ASSERT_NO_FATAL_FAILURE(create_store_and_object());

    api_sim::DataOpenOutputs out;
    ASSERT_EQ(open_team(&data, &out), 0);
    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, 0, true, true, kMiB), 0);
    std::vector<std::uint8_t> block(kMiB);
    std::uint64_t accepted = 0;
    for (std::uint32_t i = 0; i < kFlushedBlocks; ++i) {
        fill_block(block, i);
        OSCMN_sBufferType b{kMiB, block.data()};
        ASSERT_EQ(osCltData_WriteBytes(&data, &b), 0) << "MiB " << i;
        accepted += kMiB;
    }
    std::uint64_t size = 0, stored = 0;
    OSCMN_sJobStatisticsType stats{};
    OSCMN_sClientPipelineStatisticsType pipeline{};
    // A flush that returns 0 is the point from which the bytes must survive the loss of a member.
    // The size it reports has to be the two MiB written so far, 2097152 bytes.
    ASSERT_EQ(osCltData_Flush(&data, &size, &stored, &stats, &pipeline), 0);
    const std::uint64_t flushed = accepted;
    EXPECT_EQ(size, flushed);

    // Half a MiB in the pipeline when the member dies; every call after it must fail
    // before the end of the object's bytes is reached.
    fill_block(block, kFlushedBlocks);
    OSCMN_sBufferType half{kMiB / 2, block.data()};
    ASSERT_EQ(osCltData_WriteBytes(&data, &half), 0);
    accepted += kMiB / 2;
    // The kill comes after the half MiB was accepted, so the session still has work under way when
    // the member disappears.
    ASSERT_NO_FATAL_FAILURE(kill_member(kDead));
    std::int32_t failed = 0;
    // A write may still return 0 after the kill, so up to four more halves are tried and the loop
    // stops at the first failure. If all four were accepted, the total would be 2 + 0.5 + 4 * 0.5
    // = 4.5 MiB.
    for (std::uint32_t i = 0; i < kMoreBlocks && failed == 0; ++i) {
        OSCMN_sBufferType rest{kMiB / 2, block.data() + kMiB / 2};
        failed = osCltData_WriteBytes(&data, &rest);
        if (failed == 0) accepted += kMiB / 2;
    }
    // If no write reported the loss, the flush has to, since it cannot confirm the bytes with a
    // member gone. The test needs one failure from either, not from a particular call.
    if (failed == 0) failed = osCltData_Flush(&data, &size, &stored, &stats, &pipeline);
    EXPECT_NE(failed, 0) << "no call failed after the member died";
    OSCMN_sObjectDataJobType job{};
    const std::int32_t closed = close_data(&data, &job);
    // The close may fail or succeed after the loss, and both are accepted. Only a close that
    // returns 0 has its reported size checked, which must not exceed what the writes accepted.
    if (closed == 0) {
        EXPECT_LE(job.JobObjectDataSize, accepted);
    }

    // The dead member refuses a plain open; a degraded one opens on the two survivors.
    EXPECT_NE(open_team(&data, &out), 0);
    // A failed open must leave no session behind in the handle, which is used again for the
    // degraded open.
    EXPECT_EQ(data.pSessionHandlePointer, nullptr);
    options.AllowDegradedOperation = true;
    // Clears what the earlier opens left, so that the mask and errors checked next can only come
    // from the degraded open.
    out = api_sim::DataOpenOutputs{};
    ASSERT_EQ(open_team(&data, &out), 0);
    // Bit 2, the dead member's, is missing from the mask, and its own slot in TransportErrors says
    // why.
    EXPECT_EQ(out.status.TeamMemberConnectionBitMask, 0b011u);
    EXPECT_NE(out.status.TransportErrors[kDead], 0);
    // The object holds the flushed bytes at least, and nothing the calls did not accept.
    EXPECT_GE(out.object.DataSize, flushed);
    EXPECT_LE(out.object.DataSize, accepted);
    ASSERT_EQ(close_data(&data), 0);
    // `whole` is false because the object may also hold some of the bytes accepted after the
    // flush, so only the first 2 MiB are compared. The open inside is degraded too, since the
    // option is still set.
    ASSERT_NO_FATAL_FAILURE(read_back(flushed, false));
}

// ---------------------------------------------------------------------------
// A FileMap tree stored as objects on one member, walked both ways
// ---------------------------------------------------------------------------
class FileMapWalkTest : public ApiSimTest {
  protected:
    // One command session is opened here and used by all the helpers below, for adding nodes as
    // well as for both kinds of lookup.
    void SetUp() override {
        ApiSimTest::SetUp();
        start();
        seed_plain();
        ASSERT_EQ(open_cmd(&cmd), 0);
    }

    // Cuts the text at the field's size and leaves the rest zero. An id that fills the whole field
    // has no terminator, which is why find reads it back with strnlen.
    static OSCTMAP_sFileNodeIdType node_id(const std::string& text) {
        OSCTMAP_sFileNodeIdType id{};
        std::memcpy(id.NodeID, text.data(), std::min(text.size(), sizeof id.NodeID));
        return id;
    }

    // The node made into an object the way an application makes one: generated key, tags
    // and meta, then created through the command session.
    void add(const std::string& id, const std::string& parent, const std::string& leaf) {
        OSCTMAP_sFileInfoType node{};
        node.FileNodeId = node_id(id);
        node.ParentNodeId = node_id(parent);
        set_text(node.LeafName, leaf);
        const OSCMN_sTagListType app{};
        const OSCMN_sObjectMetaType appMeta{0, nullptr};
        OSCMN_sKeyType objectKey{};
        OSCMN_sTagListType tags{};
        std::vector<std::uint8_t> meta(4096);
        // Points into `meta`, offering 4096 bytes of room, so that vector must live until the
        // object is created. The generated key, tags and meta are passed on unchanged, and the
        // lookups have nothing else to work from.
        OSCMN_sObjectMetaType metaRecord{4096, meta.data()};
        ASSERT_EQ(osCltCmd_FileMap_GenerateMetaFromFileInfo(&cmd, &node, &app, &appMeta, &objectKey, &tags,
                                                            &metaRecord),
                  0);
        const OSCMN_sKeyType store = key(kStore);
        const OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
        ASSERT_EQ(osCltCmd_CreateObject(&cmd, &store, &objectKey, &mode, &tags, &metaRecord), 0) << id;
    }

    // Walks down from a start node along a path. `*found` is set even when the call fails, so a
    // caller should look at it only after checking the status.
    std::int32_t find(const std::string& start, const std::string& path, std::string* found) {
        const OSCMN_sKeyType store = key(kStore);
        const OSCTMAP_sFileNodeIdType initial = node_id(start);
        auto filePath = std::make_unique<OSCTMAP_sFilePathType>();
        set_text(*filePath, path);
        OSCTMAP_sFileNodeIdType out{};
        const std::int32_t rc =
            osCltCmd_FileMap_FindNodeIdFromRelativePathName(&cmd, &store, &initial, filePath.get(), &out);
        *found = std::string(out.NodeID, strnlen(out.NodeID, sizeof out.NodeID));
        return rc;
    }

    // The opposite of find: climbs from `node` through its parents until it reaches `terminal`,
    // and gives the path between them.
    std::int32_t rebuild(const std::string& terminal, const std::string& node, std::string* path) {
        const OSCMN_sKeyType store = key(kStore);
        const OSCTMAP_sFileNodeIdType t = node_id(terminal), n = node_id(node);
        auto out = std::make_unique<OSCTMAP_sFilePathType>();
        const std::int32_t rc = osCltCmd_FileMap_FindRelativePathNameFromNodeId(&cmd, &store, &t, &n, out.get());
        *path = std::string(out->String, out->StringSize);
        return rc;
    }
};

TEST_F(FileMapWalkTest, PathsAndNodesFoundThroughTheStoresListings) {
    // The tree is home (r), holding docs (d), pics (p) and two nodes both called dup (c1 and c2);
    // docs holds a.txt (f) and b.txt (g). Ids and leaf names differ, so a lookup that confused the
    // two would fail.
    ASSERT_NO_FATAL_FAILURE(add("r", "", "home"));
    ASSERT_NO_FATAL_FAILURE(add("d", "r", "docs"));
    ASSERT_NO_FATAL_FAILURE(add("f", "d", "a.txt"));
    ASSERT_NO_FATAL_FAILURE(add("g", "d", "b.txt"));
    ASSERT_NO_FATAL_FAILURE(add("p", "r", "pics"));
    ASSERT_NO_FATAL_FAILURE(add("c1", "r", "dup"));
    ASSERT_NO_FATAL_FAILURE(add("c2", "r", "dup"));

    // A path begins with the start node's own name: from d it is docs/a.txt, not a.txt. Leading,
    // doubled and trailing slashes do not matter, so /home//pics/ finds p. The name dup fits both
    // c1 and c2, which is reported as a collision instead of picking one.
    struct Find {
        const char* start;
        const char* path;
        std::int32_t status;
        const char* found;
    } finds[] = {
        {"r", "home/docs/a.txt", 0, "f"},
        {"r", "home/docs/b.txt", 0, "g"},
        {"r", "/home//pics/", 0, "p"},
        {"d", "docs/a.txt", 0, "f"},
        {"r", "home/docs/c.txt", OSCLT_ERR_FILEMAP_PATH_NOT_FOUND, nullptr},
        {"r", "home/dup", OSCLT_ERR_FILEMAP_PATH_COLLISION, nullptr},
    };
    for (const Find& c : finds) {
        SCOPED_TRACE(c.path);
        std::string found;
        EXPECT_EQ(find(c.start, c.path, &found), c.status);
        if (c.found != nullptr) {
            EXPECT_EQ(found, c.found);
        }
    }

    // The rebuilt path includes the terminal's own name, so f gives home/docs/a.txt up to r but
    // docs/a.txt up to d. The parents of f are d and r, so p is never met on the way up and the
    // call reports that no path was found.
    struct Rebuild {
        const char* terminal;
        const char* node;
        std::int32_t status;
        const char* path;
    } rebuilds[] = {
        {"r", "f", 0, "home/docs/a.txt"},
        {"r", "g", 0, "home/docs/b.txt"},
        {"d", "f", 0, "docs/a.txt"},
        {"p", "f", OSCLT_ERR_FILEMAP_PATH_NOT_FOUND, nullptr},
        {"r", "missing", OSCLT_ERR_FILEMAP_PATH_NOT_FOUND, nullptr},
    };
    for (const Rebuild& c : rebuilds) {
        SCOPED_TRACE(std::string(c.terminal) + " <- " + c.node);
        std::string path;
        EXPECT_EQ(rebuild(c.terminal, c.node, &path), c.status);
        if (c.path != nullptr) {
            EXPECT_EQ(path, c.path);
        }
    }
}

// ---------------------------------------------------------------------------
// A WIP extent inserted in a fixed-block object, written and read through real sessions
// ---------------------------------------------------------------------------
class WipObjectTest : public ApiSimTest {
  protected:
    // The object is seeded in fixed-block mode with 4096-byte blocks. The sizes below are whole
    // multiples of that block, so the inserted extent starts and ends on a block boundary.
    void SetUp() override {
        ApiSimTest::SetUp();
        start();
        seed_plain(OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, kBlock);
    }
    static constexpr std::uint32_t kBlock = 4096;
    // 16 blocks are 65536 bytes and 3 blocks are 12288, so the object with its extent is 77824
    // bytes long.
    static constexpr std::uint32_t kSize = 16 * kBlock, kWipSize = 3 * kBlock;

    // The object's deduplicated bytes, written in a session of their own.
    void write_base(std::vector<std::uint8_t>* base, std::vector<std::uint8_t>* wip) {
        base->resize(kMiB);
        wip->resize(kMiB);
        fill_block(*base, 1);
        fill_block(*wip, 2);
        base->resize(kSize);
        wip->resize(kWipSize);
        ASSERT_EQ(open_data(&data), 0);
        ASSERT_EQ(osCltData_SeekToWriteBytes(&data, 0, true, true, kMiB), 0);
        OSCMN_sBufferType b{kSize, base->data()};
        ASSERT_EQ(osCltData_WriteBytes(&data, &b), 0);
        ASSERT_EQ(close_data(&data), 0);
    }

    // A new session finds the WIP extent and reads `want` whole.
    void expect_object(const std::vector<std::uint8_t>& want) {
        std::uint64_t size = 0;
        ASSERT_EQ(open_data(&data), 0);
        // Comes before the seek, as in the other sessions here that work with the extent. The size
        // it returns must already include the extent, and the session's own context must show that
        // WIP mode is on.
        ASSERT_EQ(osCltWIP_CheckWIPManifest(&data, &size), 0);
        EXPECT_EQ(size, want.size());
        EXPECT_TRUE(data_context(data)->pWIPContext->WIPMode);
        ASSERT_EQ(osCltData_SeekToReadBytes(&data, 0, false, kMiB), 0);
        std::vector<std::uint8_t> got;
        std::vector<std::uint8_t> chunk(kMiB);
        // A read may stop early with OSCLT_ERR_PARTIAL_DATA and fewer bytes, so the pieces are
        // collected until the expected size is reached. The limit of 8 calls ends the loop if
        // reads stop making progress.
        for (int calls = 0; got.size() < want.size() && calls < 8; ++calls) {
            OSCMN_sBufferType r{kMiB, chunk.data()};
            const std::int32_t rc = osCltData_ReadBytes(&data, &r);
            ASSERT_TRUE(rc == 0 || rc == OSCLT_ERR_PARTIAL_DATA) << rc;
            got.insert(got.end(), chunk.begin(), chunk.begin() + r.BufferSize);
        }
        // The sizes must agree before the comparison, because std::mismatch with three iterators
        // walks `want` for the full length of `got`.
        ASSERT_EQ(got.size(), want.size());
        const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
        EXPECT_TRUE(diff.first == got.end()) << "first difference at " << diff.first - got.begin();
        ASSERT_EQ(close_data(&data), 0);
    }
};

// Uses a separate session for each step, inserting, writing and reading, so each step relies on
// what the one before left in the store and not on state kept in a session.
TEST_F(WipObjectTest, InsertedExtentIsWrittenInPlaceAndReadBack) {
    std::vector<std::uint8_t> base, wip;
    ASSERT_NO_FATAL_FAILURE(write_base(&base, &wip));

    // A WIP extent appended at the end: the object grows by its zero-filled bytes.
    ASSERT_EQ(open_data(&data), 0);
    std::uint64_t size = 0;
    ASSERT_EQ(osCltWIP_CheckWIPManifest(&data, &size), 0);
    EXPECT_EQ(size, kSize);
    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, kSize, false, true, kMiB), 0);
    // Offset and length: the extent starts at 65536, exactly where the deduplicated bytes end, and
    // is 12288 bytes long. The session has been positioned at the same offset just before.
    const OSCMN_sExtentType extent{kSize, kWipSize};
    ASSERT_EQ(osCltWIP_InsertWIPExtent(&data, &extent), 0);
    ASSERT_EQ(close_data(&data), 0);

    // A later session writes the extent in place.
    ASSERT_EQ(open_data(&data), 0);
    ASSERT_EQ(osCltWIP_CheckWIPManifest(&data, &size), 0);
    // 65536 + 12288 = 77824: the extent counts in the size although nothing has been written to it
    // yet.
    EXPECT_EQ(size, kSize + kWipSize);
    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, kSize, false, true, kMiB), 0);
    OSCMN_sBufferType w{kWipSize, wip.data()};
    ASSERT_EQ(osCltData_WriteBytes(&data, &w), 0);
    ASSERT_EQ(close_data(&data), 0);

    // A new session reads the deduplicated bytes, then the WIP ones in their place.
    std::vector<std::uint8_t> want = base;
    want.insert(want.end(), wip.begin(), wip.end());
    expect_object(want);
}

// The writes that follow an insertion in the same session land in the new extent.
TEST_F(WipObjectTest, WritesAfterTheInsertionInOneSessionLandInTheExtent) {
    std::vector<std::uint8_t> base, wip;
    ASSERT_NO_FATAL_FAILURE(write_base(&base, &wip));
    ASSERT_EQ(open_data(&data), 0);
    std::uint64_t size = 0;
    ASSERT_EQ(osCltWIP_CheckWIPManifest(&data, &size), 0);
    ASSERT_EQ(osCltData_SeekToWriteBytes(&data, kSize, false, true, kMiB), 0);
    const OSCMN_sExtentType extent{kSize, kWipSize};
    ASSERT_EQ(osCltWIP_InsertWIPExtent(&data, &extent), 0);
    OSCMN_sBufferType w{kWipSize, wip.data()};
    // There is no second seek after the insertion, so the bytes go where the session was
    // positioned before it, at kSize. The expected object is the same as when a later session does
    // the writing.
    ASSERT_EQ(osCltData_WriteBytes(&data, &w), 0);
    ASSERT_EQ(close_data(&data), 0);

    std::vector<std::uint8_t> want = base;
    want.insert(want.end(), wip.begin(), wip.end());
    expect_object(want);
}

}  // namespace
