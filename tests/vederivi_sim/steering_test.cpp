// Steering the simulator: the control socket's commands, the JSON configuration and
// model seed, the state dump, and the program run one member per process.
#include <jansson.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>

#include "sim_client.hpp"
#include "vederivi/osclt_errors.h"
#include "vederivi_sim.hpp"

namespace {

using namespace simtest;
using vederivi_sim::Port;

// A blocking client for the control socket that keeps one connection for its lifetime. Requests
// and answers are both single lines ended by a newline, so a caller sends a command with ask() and
// gets its answer before sending the next.
class ControlLine {
  public:
    explicit ControlLine(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        // Copying one byte less than the field holds leaves the last byte zero from the
        // initialisation above, so the path stays terminated. A longer path is cut, not written
        // past the field.
        std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
        // The outcome is kept for ok() because a constructor cannot use gtest's fatal assertions.
        // The test asserts on it before the first ask().
        ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~ControlLine() { close(fd_); }
    bool ok() const { return ok_; }
    // Reading one byte at a time stops exactly at the newline, so nothing of a later answer is
    // swallowed. A closed connection or a failed read also ends the loop, and the caller then gets
    // whatever had arrived, possibly an empty string.
    std::string ask(const std::string& line) {
        const std::string l = line + "\n";
        EXPECT_EQ(send(fd_, l.data(), l.size(), 0), ssize_t(l.size()));
        std::string answer;
        char c;
        while (recv(fd_, &c, 1, 0) == 1 && c != '\n') answer += c;
        return answer;
    }

  private:
    int fd_;
    bool ok_;
};

// Whether another socket could take the port now (as a parallel test's listener would).
bool port_free(std::uint16_t port) {
    // The probe binds without SO_REUSEADDR and never listens, so a port that the simulator still
    // holds on this address makes the bind fail. Closing the socket at once gives a free port
    // back.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return bound;
}

// The password is the one the first test configures for its client, and also the text that test
// looks for in the dump. Changing it in one place would make the login hash or the leak check
// meaningless.
Credentials alice() {
    Credentials c;
    c.password_hash = legacy_hash("pw-not-in-dumps", "alice");
    return c;
}

// The stages build on each other. Faults and property changes are set first, then seen in replies
// on the wire; after that the member goes offline and back online, answers from a script, and is
// finally dumped with the serial number set at the start.
TEST(SimControl, SocketCommandsSteerTheMember) {
    // Declared before the simulator, the directory is destroyed after it, so the control socket's
    // path stays valid for as long as the simulator lives.
    kxtest::ScratchDir dir;
    vederivi_sim::Simulator sim;
    vederivi_sim::MemberConfig c;
    c.name = "alpha";
    c.clients = {{"alice", "pw-not-in-dumps"}};
    const int m = sim.add_member(c);
    ASSERT_TRUE(sim.start(nullptr));
    std::string error;
    const std::string path = (dir.path() / "ctl").string();
    ASSERT_TRUE(sim.start_control(path, &error)) << error;
    // The socket file must grant no permission bits to other users, since whoever can connect to
    // it can steer the member.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
    ControlLine ctl(path);
    ASSERT_TRUE(ctl.ok());
    const std::uint16_t cmdPort = sim.port(m, Port::Command);

    EXPECT_EQ(ctl.ask("serial alpha XYZ-9"), "OK");
    EXPECT_EQ(ctl.ask("set alpha FreeDataSessions 7"), "OK");
    EXPECT_EQ(ctl.ask("set alpha NoSuchThing 1"), "ERR bad property");
    // Here the member is given by its index, while the other commands use its name. The 2 picks
    // the second request of kind 35: open_v9 below makes the first and must still succeed, and the
    // explicit exchange after it gets the failure, seen as status 1 at bytes 34 and 35 of the
    // reply.
    EXPECT_EQ(ctl.ask("fail 0 command 35 -1401 2"), "OK");
    EXPECT_EQ(ctl.ask("fault alpha data any grow 3"), "OK");
    EXPECT_EQ(ctl.ask("frobnicate"), "ERR unknown command frobnicate");
    EXPECT_EQ(ctl.ask("offline beta"), "ERR unknown member beta");
    {
        Conn conn("127.0.0.1", cmdPort);
        const Reply r = open_v9(conn, 4, alice());
        EXPECT_EQ(serial_of(r), "XYZ-9");
        // FreeDataSessions is the fifth u64 after the three strings.
        EXPECT_EQ(get(r.frame, 40 + 780 + 8 * 4, 8), 7u);
        // The second server-properties request of the command port fails.
        EXPECT_EQ(get(conn.exchange(frame(4, 9, 2, properties_body(35, 9, alice()))).frame, 34, 2), 1u);
    }
    {
        Conn data("127.0.0.1", sim.port(m, Port::Data));
        const Reply r = data.exchange(frame(5, 0, 0, login_body(9, 9)));
        // The "grow 3" fault set above lengthens the reply by three bytes, from its ordinary 38 to
        // 41.
        EXPECT_EQ(r.frame.size(), 38u + 3);
    }
    // This connection is opened while the member is online, so that going offline can be checked
    // both ways: new connections are refused and one already established is closed by the member.
    Conn before("127.0.0.1", cmdPort);
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(ctl.ask("offline alpha"), "OK");
    EXPECT_FALSE(Conn("127.0.0.1", cmdPort).ok());
    EXPECT_TRUE(before.peer_closed());
    // Offline, the member still holds its ports, so coming back online cannot lose them.
    EXPECT_FALSE(port_free(cmdPort));
    EXPECT_FALSE(port_free(sim.port(m, Port::Data)));
    EXPECT_EQ(ctl.ask("online alpha"), "OK");
    {
        // A scripted answer: a login reply the simulator frames, status 1 (-1401).
        EXPECT_EQ(ctl.ask("script alpha command 01010001"), "OK");
        // A script that is not valid hex is refused without disturbing the one queued just before.
        // The login below still gets 01010001, which arrives as the bytes 1, 1, 0, 1 after the 32
        // bytes that precede the body.
        EXPECT_EQ(ctl.ask("script alpha command 0101zz"), "ERR bad script");
        Conn conn("127.0.0.1", cmdPort);
        ASSERT_TRUE(conn.ok());
        const Reply r = conn.exchange(frame(4, 0, 0, login_body(11, 4)));
        EXPECT_EQ(Bytes(r.frame.begin() + 32, r.frame.end()), (Bytes{1, 1, 0, 1}));
    }

    // ask() stops at the first newline, so the whole dump has to come as one line, with the JSON
    // straight after "OK ". That prefix is three characters long, hence the + 3 at the parse.
    const std::string dump = ctl.ask("dump");
    ASSERT_EQ(dump.rfind("OK ", 0), 0u);
    EXPECT_EQ(dump.find("pw-not-in-dumps"), std::string::npos);
    json_error_t je;
    json_t* root = json_loads(dump.c_str() + 3, 0, &je);
    ASSERT_NE(root, nullptr) << je.text;
    // json_object_get and json_array_get return borrowed references, so only root is released, and
    // the strings compared below have to be read before that happens.
    json_t* member = json_array_get(json_object_get(root, "members"), 0);
    EXPECT_STREQ(json_string_value(json_object_get(member, "serial")), "XYZ-9");
    EXPECT_EQ(json_integer_value(json_object_get(member, "command_port")), cmdPort);
    EXPECT_STREQ(json_string_value(json_array_get(json_object_get(member, "clients"), 0)), "alice");
    json_decref(root);
    // Stopping the simulator must remove the socket file itself. The scratch directory still
    // exists at this point, so its own clean-up cannot be what made the file disappear.
    sim.stop();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SimControl, SkewMovesTheReportedClock) {
    static constexpr std::int64_t kNow = 1767225600;  // 2026-01-01 00:00:00 UTC
    // The clock belongs to the library and not to one simulator, so the previous one is kept and
    // put back at the end for the tests that run later in this process.
    const auto previous = vederivi_sim::set_clock([] { return kNow; });
    vederivi_sim::Simulator sim;
    const int m = sim.add_member({});
    ASSERT_TRUE(sim.start(nullptr));
    // The skew is in seconds: -3661 is one hour, one minute and one second back, which turns
    // midnight on 1 January 2026 into 22:58:59 on the day before. The command goes straight to
    // control() without a socket, and a member configured without a name answers to m0.
    EXPECT_EQ(sim.control("skew m0 -3661"), "OK");
    Conn conn("127.0.0.1", sim.port(m, Port::Command));
    const Reply r = open_v9(conn, 4, alice());
    // After the three strings, nine u64 and one bool: the size 7 and the UTC date.
    const std::size_t at = 40 + 780 + 6 * 8 + 1 + 3 * 8;
    EXPECT_EQ(get(r.frame, at, 4), 7u);
    // The four-byte size at offset 893 is skipped, so the date is the seven bytes from 897 to 903.
    const Bytes date(r.frame.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                     r.frame.begin() + static_cast<std::ptrdiff_t>(at) + 11);
    // The order is seconds, minutes, hours, day, month, then the year with its high byte first:
    // 0x07E9 is 2025.
    EXPECT_EQ(date, (Bytes{59, 58, 22, 31, 12, 0x07, 0xE9}));  // 2025-12-31 22:58:59
    // The member's model stamps records with the same clock.
    OSCMN_sObjectStoreType store{};
    vederivi_sim::set_counted(&store.Key.StringSize, store.Key.String, sizeof store.Key.String, "k");
    ASSERT_EQ(sim.model(m).create_store(store), 0);
    const auto created = sim.model(m).store("k")->CreationDateUTC;
    EXPECT_EQ(created.Year, 2025);
    EXPECT_EQ(created.Hour, 22);
    vederivi_sim::set_clock(previous);
}

TEST(SimConfig, JsonConfigurationAndModelSeed) {
    const std::string text = R"({
      "strict": true,
      "members": [
        {"name": "a", "address": "127.0.0.2", "serial": "S-A", "min_version": 5, "max_version": 10,
         "secure": {"key_length": 32, "iterations": 20000, "key": "0102"},
         "clients": [{"identifier": "u", "password": "p"}],
         "properties": {"SupportTeaming": false, "MaximumDataSessions": 3, "SoftwareVersion": "9.9"},
         "stores": [{"key": "st", "description": "d", "write_bandwidth_mode": 3,
                     "team": {"uuid": "00112233445566778899aabbccddeeff", "member_index": 2},
                     "objects": [{"key": "o1", "data": "hello", "meta": "mm", "tags": "t=1"}]}]},
        {"name": "b", "address": "127.0.0.3", "job_end_status": 5}
      ]})";
    std::vector<vederivi_sim::MemberConfig> members;
    bool strict = false;
    std::string error;
    ASSERT_TRUE(vederivi_sim::parse_config(text, &members, &strict, &error)) << error;
    EXPECT_TRUE(strict);
    ASSERT_EQ(members.size(), 2u);
    const auto& a = members[0];
    EXPECT_EQ(a.min_version, 5);
    EXPECT_EQ(a.max_version, 10);
    EXPECT_EQ(a.secure.key_length, 32u);
    EXPECT_EQ(a.secure.iterations, 20000u);
    // The key is given as hex, so "0102" becomes the bytes 1 and 2. Having a key in the
    // configuration also leaves random_key false, as checked next.
    EXPECT_EQ(a.secure.key[1], 2);
    EXPECT_FALSE(a.random_key);
    EXPECT_FALSE(a.properties.ServerCapabilities.SupportTeaming);
    // A property the configuration does not name keeps its default, even when its neighbours in
    // the same structure are set.
    EXPECT_TRUE(a.properties.ServerCapabilities.SupportScratchPad);
    EXPECT_EQ(a.properties.ServerCapabilities.MaximumDataSessions, 3u);
    // This was not set under "properties"; it follows from the member's min_version of 5.
    EXPECT_EQ(a.properties.ServerCapabilities.MinimumProtocolVersion, 5u);
    EXPECT_STREQ(a.properties.SoftwareVersion.String, "9.9");
    // Member a gives no job_end_status and gets completed as the default, while the 5 of member b
    // means interrupted.
    EXPECT_EQ(a.job_end_status, OSCMN_JOB_STATUS_COMPLETED);
    EXPECT_EQ(members[1].job_end_status, OSCMN_JOB_STATUS_INTERRUPTED);

    vederivi_sim::ApplianceModel model;
    // Seeding takes the same text again with a member index, here 0 for member a, and fills a
    // model with that member's stores and objects. It does not use the members parsed above.
    ASSERT_TRUE(vederivi_sim::seed_model_from_config(text, 0, model, &error)) << error;
    const auto object = model.object("st", "o1");
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->DataSize, 5u);
    EXPECT_STREQ(object->TagList.String, "t=1");
    std::vector<std::uint8_t> bytes;
    // The read asks for ten bytes from offset 1 of the five-byte "hello". It is cut at the
    // object's end and still succeeds, giving the four bytes "ello".
    ASSERT_EQ(model.read_bytes("st", "o1", 1, 10, &bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ello");
    OSCMN_sTeamingUUIDType uuid{};
    // Multiplying by 0x11 rebuilds the configured UUID byte by byte: 0 gives 00, 1 gives 11, and
    // 15 gives ff.
    for (int i = 0; i < 16; ++i) uuid.UUID[i] = static_cast<char>(i * 0x11);
    EXPECT_EQ(model.store_for_team(uuid), std::optional<std::string>("st"));
    EXPECT_EQ(model.store("st")->ObjectStoreTeaming.TeamMemberIndex, 2);
    EXPECT_EQ(model.store("st")->WritePolicy.WriteBandwidthMode, OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW);
    // A store without a mode is high only; a mode past the last one is refused.
    vederivi_sim::ApplianceModel plain;
    ASSERT_TRUE(vederivi_sim::seed_model_from_config(R"({"members": [{"stores": [{"key": "p"}]}]})", 0, plain, &error))
        << error;
    EXPECT_EQ(plain.store("p")->WritePolicy.WriteBandwidthMode, OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY);
    error.clear();
    // The model already holds a store "p" from the seeding above, so a refusal alone would not
    // show that the mode caused it. The check that the message names write_bandwidth_mode does.
    EXPECT_FALSE(vederivi_sim::seed_model_from_config(
        R"({"members": [{"stores": [{"key": "p", "write_bandwidth_mode": 4}]}]})", 0, plain, &error));
    EXPECT_NE(error.find("write_bandwidth_mode"), std::string::npos) << error;

    // Each configuration breaks one rule, and the word beside it must appear in the message, so a
    // refusal for some unrelated reason does not pass. A new case should likewise be valid apart
    // from the rule it tests.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {R"({"members": [{"address": "10.0.0.1"}]})", "loopback"},
        {R"({"members": []})", "non-empty"},
        {R"({"members": [{"max_version": 300}]})", "max_version"},
        {R"({"members": [{"job_end_status": 7}]})", "job_end_status"},
        {R"({"members": [{"properties": {"Bogus": 1}}]})", "Bogus"},
        {R"({"members": [{"name": "x", "name": "y"}]})", "duplicate"},
    };
    for (const auto& b : bad) {
        // Both outputs are emptied for each case, so a message left by the case before cannot
        // satisfy the search for this one.
        members.clear();
        error.clear();
        EXPECT_FALSE(vederivi_sim::parse_config(b.text, &members, &strict, &error)) << b.text;
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
    }
}

// Store "s" holding an empty object "o".
bool make_store_and_object(vederivi_sim::ApplianceModel& model) {
    OSCMN_sObjectStoreType store{};
    vederivi_sim::set_counted(&store.Key.StringSize, store.Key.String, sizeof store.Key.String, "s");
    OSCMN_sObjectType object{};
    vederivi_sim::set_counted(&object.Key.StringSize, object.Key.String, sizeof object.Key.String, "o");
    // The store has to exist before the object. If it cannot be created, the object is not
    // attempted, and callers see one false for either failure.
    return model.create_store(store) == 0 && model.create_object("s", object) == 0;
}

// A write that may take the caller's memory leaves the same object bytes as a copying
// write, whatever part of the object it covers; a shared read sees those bytes.
TEST(SimModel, TakingWriteAndSharedReadMatchTheCopies) {
    using Bytes = std::vector<std::uint8_t>;
    // The expected bytes follow from laying the write over 1 2 3 4 5 at its offset. In the last
    // case the write begins at 7, two bytes past the end, so positions 5 and 6 become zeros and
    // the object grows to 8 bytes.
    const struct {
        std::uint64_t offset;
        Bytes write;
        Bytes expected;  // over an object holding 1 2 3 4 5
    } kCases[] = {
        {0, {9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}},  // replaces the whole object
        {0, {9, 9, 9, 9, 9}, {9, 9, 9, 9, 9}},
        {0, {9, 9}, {9, 9, 3, 4, 5}},                  // shorter: the tail stays
        {3, {9, 9, 9}, {1, 2, 3, 9, 9, 9}},
        {7, {9}, {1, 2, 3, 4, 5, 0, 0, 9}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", " + std::to_string(c.write.size()) + " bytes");
        vederivi_sim::ApplianceModel model;
        ASSERT_TRUE(make_store_and_object(model));
        const Bytes first{1, 2, 3, 4, 5};
        ASSERT_EQ(model.write_bytes("s", "o", 0, first), 0);
        // The call may take the vector's memory, so it gets a copy of the constant case, and that
        // copy is not looked at afterwards.
        Bytes given = c.write;
        ASSERT_EQ(model.write_bytes_taking("s", "o", c.offset, given), 0);
        EXPECT_EQ(model.object("s", "o")->DataSize, c.expected.size());
        Bytes back;
        ASSERT_EQ(model.read_bytes("s", "o", 0, 100, &back), 0);
        EXPECT_EQ(back, c.expected);
        std::span<const std::uint8_t> view;
        // The lock comes back together with the view and is declared after the model, so it is
        // released before the model is destroyed. The shared read is the last use of the model in
        // each case, so no further call is made while the lock is held.
        std::unique_lock<std::mutex> hold;
        ASSERT_EQ(model.share_bytes("s", "o", 1, 3, &view, &hold), 0);
        EXPECT_TRUE(hold.owns_lock());
        // The view covers three bytes from offset 1; for the write at offset 3 these are 2, 3, 9.
        // The cases all expect at least five bytes, which keeps begin() + 4 within range.
        EXPECT_EQ(Bytes(view.begin(), view.end()), Bytes(c.expected.begin() + 1, c.expected.begin() + 4));
    }
    // This model has no store at all, yet both calls report the missing object rather than the
    // missing store, and the failed shared read must leave the lock unowned.
    vederivi_sim::ApplianceModel model;
    std::span<const std::uint8_t> view;
    std::unique_lock<std::mutex> hold;
    Bytes none;
    EXPECT_EQ(model.share_bytes("s", "o", 0, 1, &view, &hold), OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
    EXPECT_FALSE(hold.owns_lock());
    EXPECT_EQ(model.write_bytes_taking("s", "o", 0, none), OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
}

// A clone's copy, over parent "p" holding 1..8 and child "o" holding 10 11 12: extents in
// order up to the room, stopping at one that runs past its parent or past the room, a
// missing parent holding nothing, and a clone of an object into itself reading every
// extent before writing any.
TEST(SimModel, CloneCopiesExtentsInOrderAndStopsWhereTheyRunOut) {
    using Bytes = std::vector<std::uint8_t>;
    using Extent = vederivi_sim::ApplianceModel::Extent;
    // In the last case the extents give 1 2 from "p" and then 10 11 12 from "o" itself. Had the
    // first extent been written before the second was read, "o" would already begin with 1 2 and
    // the result would be 1 2 1 2 12.
    const struct {
        const char* name;
        std::uint64_t offset, room;
        std::vector<Extent> from;
        Bytes child;
        std::uint64_t copied;
        // The index of the extent where copying stopped, or the number of extents when every one
        // was copied. "past the room" has room for 3 bytes: two come from the first extent and one
        // from the second, so it stops at index 1.
        std::size_t stopped;
        // These tell the two early stops apart: past means an extent ran beyond its parent's end
        // or the parent is missing, partial means the room ran out. The bytes that could be copied
        // before the stop are still written and counted.
        bool past, partial;
    } kCases[] = {
        {"two extents", 1, 10, {{"p", 0, 2}, {"p", 5, 3}}, {10, 1, 2, 6, 7, 8}, 5, 2, false, false},
        {"past the parent", 0, 10, {{"p", 6, 4}, {"p", 0, 1}}, {7, 8, 12}, 2, 0, true, false},
        {"past the room", 0, 3, {{"p", 0, 2}, {"p", 4, 4}}, {1, 2, 5}, 3, 1, false, true},
        {"missing parent", 0, 10, {{"q", 0, 2}}, {10, 11, 12}, 0, 0, true, false},
        {"into itself", 1, 10, {{"o", 0, 3}, {"o", 0, 1}}, {10, 10, 11, 12, 10}, 4, 2, false, false},
        {"into itself, over", 0, 10, {{"p", 0, 2}, {"o", 0, 3}}, {1, 2, 10, 11, 12}, 5, 2, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        vederivi_sim::ApplianceModel model;
        ASSERT_TRUE(make_store_and_object(model));
        OSCMN_sObjectType parent{};
        vederivi_sim::set_counted(&parent.Key.StringSize, parent.Key.String, sizeof parent.Key.String, "p");
        ASSERT_EQ(model.create_object("s", parent), 0);
        ASSERT_EQ(model.write_bytes("s", "p", 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8}), 0);
        ASSERT_EQ(model.write_bytes("s", "o", 0, Bytes{10, 11, 12}), 0);
        std::uint64_t copied = 0;
        std::size_t stopped = 0;
        bool past = false, partial = false;
        // Running out early is reported through the outputs, not as an error, so the call returns
        // 0 in every case of the table, including the one whose parent does not exist.
        ASSERT_EQ(model.copy_extents("s", "o", c.offset, c.room, c.from, &copied, &stopped, &past, &partial), 0);
        EXPECT_EQ(copied, c.copied);
        EXPECT_EQ(stopped, c.stopped);
        EXPECT_EQ(past, c.past);
        EXPECT_EQ(partial, c.partial);
        Bytes back;
        ASSERT_EQ(model.read_bytes("s", "o", 0, 100, &back), 0);
        EXPECT_EQ(back, c.child);
    }
    vederivi_sim::ApplianceModel model;
    ASSERT_TRUE(make_store_and_object(model));
    std::uint64_t copied = 0;
    std::size_t stopped = 0;
    bool past = false, partial = false;
    // A missing target is an error even with no extents to copy, unlike a missing parent, which
    // merely stops the copy.
    EXPECT_EQ(model.copy_extents("s", "none", 0, 1, {}, &copied, &stopped, &past, &partial),
              OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
}

// Growing an object keeps what it held, and bytes a truncation cut off come back as
// zeros when a later write leaves a gap over them.
TEST(SimModel, GrowthKeepsBytesAndCutBytesReturnAsZeros) {
    using Bytes = std::vector<std::uint8_t>;
    vederivi_sim::ApplianceModel model;
    ASSERT_TRUE(make_store_and_object(model));
    // Writes in steps that cross many growths of the object's memory.
    Bytes expected;
    for (std::uint32_t step = 0; step < 40; ++step) {
        // The pieces run from 7 bytes up to 159751, about 3 MB together. Each is filled with its
        // own non-zero value, so bytes lost, shifted or zeroed by a growth show up in the
        // comparison.
        const Bytes piece(4096 * step + 7, static_cast<std::uint8_t>(step + 1));
        ASSERT_EQ(model.write_bytes("s", "o", expected.size(), piece), 0);
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    Bytes back;
    ASSERT_EQ(model.read_bytes("s", "o", 0, expected.size(), &back), 0);
    ASSERT_EQ(back, expected);
    // Positions 10 to 4999 held non-zero bytes before this cut. The write at 5000 jumps over them,
    // so they must read as zeros and not as their old contents, and the object ends at 5002 bytes.
    ASSERT_EQ(model.truncate_bytes("s", "o", 10), 0);
    const Bytes tail{7, 7};
    ASSERT_EQ(model.write_bytes("s", "o", 5000, tail), 0);
    Bytes want(expected.begin(), expected.begin() + 10);
    want.resize(5000, 0);
    want.insert(want.end(), tail.begin(), tail.end());
    ASSERT_EQ(model.read_bytes("s", "o", 0, 1u << 20, &back), 0);
    EXPECT_EQ(back, want);
    EXPECT_EQ(model.object("s", "o")->DataSize, want.size());
}

TEST(SimModel, StoresObjectsJobsAndDump) {
    vederivi_sim::ApplianceModel model;
    // A fixed clock, 1 January 2026 UTC, makes the creation year checked below independent of when
    // the test runs.
    model.set_now([] { return std::int64_t{1767225600}; });
    OSCMN_sObjectStoreType store{};
    vederivi_sim::set_counted(&store.Key.StringSize, store.Key.String, sizeof store.Key.String, "s1");
    EXPECT_EQ(model.create_store(store), 0);
    EXPECT_EQ(model.create_store(store), OSCLT_ERR_DUPLICATE_OBJECTSTORE_KEY);
    OSCMN_sObjectType object{};
    vederivi_sim::set_counted(&object.Key.StringSize, object.Key.String, sizeof object.Key.String, "ob");
    EXPECT_EQ(model.create_object("nope", object), OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);
    EXPECT_EQ(model.create_object("s1", object), 0);
    const std::uint8_t data[] = {1, 2, 3};
    // Three bytes written at offset 4 of an empty object make it 7 bytes long, because the gap
    // before them counts towards the size. The job's JobObjectDataStored below reports the same 7.
    EXPECT_EQ(model.write_bytes("s1", "ob", 4, data), 0);
    EXPECT_EQ(model.object("s1", "ob")->DataSize, 7u);
    EXPECT_EQ(model.object("s1", "ob")->CreationDateUTC.Year, 2026);
    std::uint64_t job = 0;
    EXPECT_EQ(model.start_data_job("s1", "ob", {}, &job), 0);
    // The three counts are bytes written, bytes stored and bytes read, and they add up over the
    // calls: 10 + 6 written, 4 + 0 stored, 0 + 3 read. The ratio is 16 / 4 = 4.0, held as 40
    // because it is kept in tenths.
    EXPECT_EQ(model.count_job_bytes(job, 10, 4, 0), 0);
    EXPECT_EQ(model.count_job_bytes(job, 6, 0, 3), 0);
    // A job number that was not handed out is refused, and the totals checked below show that its
    // counts reached no other job.
    EXPECT_EQ(model.count_job_bytes(job + 1, 1, 1, 1), OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
    EXPECT_EQ(model.finish_data_job(job, OSCMN_JOB_STATUS_COMPLETED, 0), 0);
    const auto jobs = model.data_jobs("s1");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].JobStatus, OSCMN_JOB_STATUS_COMPLETED);
    EXPECT_EQ(jobs[0].JobObjectDataStored, 7u);
    EXPECT_EQ(jobs[0].JobStatistics.BytesWritten, 16u);
    EXPECT_EQ(jobs[0].JobStatistics.DedupedBytesWritten, 4u);
    EXPECT_EQ(jobs[0].JobStatistics.DedupeWriteRatioTimesTen, 40u);
    EXPECT_EQ(jobs[0].JobStatistics.BytesRead, 3u);
    // The text is compared whole, so the order of the fields, the missing white space and the
    // numbering from 1 are all fixed here. Adding a field to the dump means changing this string
    // too.
    EXPECT_EQ(
        model.to_json(),
        R"([{"key":"s1","id":1,"teamed":false,"objects":[{"key":"ob","size":7,"meta_size":0,"tags":""}],)"
        R"("data_jobs":[{"id":1,"object":"ob","status":1,"status_code":0,)"
        R"("bytes_written":16,"bytes_stored":4,"bytes_read":3}]}])");
    EXPECT_EQ(model.delete_object("s1", "ob"), 0);
    EXPECT_EQ(model.delete_object("s1", "ob"), OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
}

}  // namespace

// Sections name chunks of the chunk store; whatever mix of sections, byte writes and
// truncations made an object, its bytes read back as a plain byte array given the same
// steps would hold them.
TEST(SimModel, SectionsWritesAndCutsReadBackAsOneByteArray) {
    using Bytes = std::vector<std::uint8_t>;
    using Model = vederivi_sim::ApplianceModel;
    // Chunks 0..3 of different sizes and bytes; SHA-1 keys are only names here.
    std::vector<Bytes> chunkBytes;
    std::vector<Model::ChunkRef> refs;
    for (std::uint32_t k = 0; k < 4; ++k) {
        // The sizes are 3000, 5500, 8000 and 10500 bytes, and the offsets in the cases below are
        // chosen against them.
        Bytes b(3000 + 2500 * k);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(k * 61 + i * 7 + 1);
        Model::ChunkRef ref{};
        ref.sha[0] = static_cast<std::uint8_t>(k + 1);
        ref.size = static_cast<std::uint32_t>(b.size());
        chunkBytes.push_back(b);
        refs.push_back(ref);
    }
    struct Step {
        enum Kind { Section, Write, Cut } kind;
        std::uint64_t offset;            // of the section or write; the size a cut leaves
        std::vector<std::size_t> chunks = {};  // a section's chunks
        std::size_t writeSize = 0;       // a write's bytes, all 0xEE
    };
    // Chunks 0 and 1 together take 8500 bytes, so in the first case the second section starts
    // exactly where the first ends. The cut at 5000 falls inside chunk 1, which covers 3000 to
    // 8499, and the section at 30000 then leaves a gap that must read as zeros.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } kCases[] = {
        {"sections one after the other", {{Step::Section, 0, {0, 1}}, {Step::Section, 8500, {2, 3}}}},
        {"a section over another", {{Step::Section, 0, {3, 2}}, {Step::Section, 100, {0}}}},
        {"a write over a section", {{Step::Section, 0, {1, 2}}, {Step::Write, 4000, {}, 9000}}},
        {"a section over a write", {{Step::Write, 0, {}, 20000}, {Step::Section, 7000, {1}}}},
        {"a cut inside a chunk, then a gap",
         {{Step::Section, 0, {0, 1, 2}}, {Step::Cut, 5000}, {Step::Section, 30000, {3}}}},
        {"a cut at zero, then the section again",
         {{Step::Section, 0, {2, 3}}, {Step::Cut, 0}, {Step::Section, 0, {2}}}},
        {"a cut past the end", {{Step::Section, 4096, {1}}, {Step::Cut, 1u << 20}}},
        {"a write, a cut, sections", {{Step::Write, 0, {}, 50000}, {Step::Cut, 4097}, {Step::Section, 2000, {0, 3}}}},
    };
    for (const auto& c : kCases) {
        // Each case is built anew for each way of reading, so neither read can benefit from what
        // the other did to the model.
        for (const bool shared : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shared ? ", shared read" : ", copied read"));
            Model model;
            ASSERT_TRUE(make_store_and_object(model));
            // The chunks are put into the store first, because a section only names them and
            // carries no bytes of its own.
            for (std::size_t k = 0; k < refs.size(); ++k) ASSERT_TRUE(model.put_chunk(refs[k].sha, chunkBytes[k]));
            Bytes want;
            for (const Step& s : c.steps) {
                if (s.kind == Step::Cut) {
                    ASSERT_EQ(model.truncate_bytes("s", "o", s.offset), 0);
                    // A cut only shortens: the one at 1 << 20 in the cases leaves its 9596-byte
                    // object as it was.
                    if (s.offset < want.size()) want.resize(s.offset);
                    continue;
                }
                Bytes data;
                std::vector<Model::ChunkRef> section;
                if (s.kind == Step::Write) {
                    data.assign(s.writeSize, 0xEE);
                    ASSERT_EQ(model.write_bytes("s", "o", s.offset, data), 0);
                } else {
                    for (const std::size_t k : s.chunks) {
                        section.push_back(refs[k]);
                        data.insert(data.end(), chunkBytes[k].begin(), chunkBytes[k].end());
                    }
                    ASSERT_EQ(model.store_section("s", "o", s.offset, section), 0);
                }
                // The plain array follows the same rules as the object: a step that ends past the
                // current size extends it, with zeros in a gap, and its bytes then replace
                // whatever lay there.
                if (want.size() < s.offset + data.size()) want.resize(s.offset + data.size(), 0);
                std::copy(data.begin(), data.end(), want.begin() + static_cast<std::ptrdiff_t>(s.offset));
            }
            EXPECT_EQ(model.object("s", "o")->DataSize, want.size());
            Bytes back;
            if (shared) {
                std::span<const std::uint8_t> view;
                std::unique_lock<std::mutex> hold;
                ASSERT_EQ(model.share_bytes("s", "o", 0, 1u << 20, &view, &hold), 0);
                back.assign(view.begin(), view.end());
            } else {
                ASSERT_EQ(model.read_bytes("s", "o", 0, 1u << 20, &back), 0);
            }
            EXPECT_EQ(back, want);
        }
    }
}

// A section store that also asks whether every chunk is held: a chunk not held leaves
// the object untouched with success, and outranks a missing object or a chunk of the
// wrong size; with every chunk held those fail as a plain store fails.
TEST(SimModel, SectionStoreSaysWhenAChunkIsNotHeld) {
    using Model = vederivi_sim::ApplianceModel;
    constexpr std::uint32_t kHeld = 3000;
    Model::ChunkRef held{}, held2{}, notHeld{}, wrongSize{};
    held.sha[0] = 1;
    held2.sha[0] = 2;
    notHeld.sha[0] = 3;
    held.size = held2.size = notHeld.size = kHeld;
    // This shares the name of held2 and differs by one byte in size, so the chunk is found and the
    // failure comes from the size alone.
    wrongSize = held2;
    wrongSize.size = kHeld + 1;
    const struct {
        const char* name;
        const char* object;
        std::vector<Model::ChunkRef> chunks;
        std::int32_t rc;
        bool lacking;
    } kCases[] = {
        {"all held", "o", {held, held2}, OSCLT_ERR_SUCCESS, false},
        {"one not held", "o", {held, notHeld, held2}, OSCLT_ERR_SUCCESS, true},
        {"not held after a wrong size", "o", {wrongSize, notHeld}, OSCLT_ERR_SUCCESS, true},
        {"not held, no object", "x", {held, notHeld}, OSCLT_ERR_SUCCESS, true},
        {"all held, no object", "x", {held, held2}, OSCLT_ERR_OBJECT_KEY_NOT_FOUND, false},
        {"all held, a wrong size", "o", {held, wrongSize}, OSCLT_ERR_INTERNAL_ERROR_ON_SERVER, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Model model;
        ASSERT_TRUE(make_store_and_object(model));
        // Only held and held2 are put into the store. notHeld stays a name without bytes, which is
        // what the lacking cases depend on.
        ASSERT_TRUE(model.put_chunk(held.sha, std::vector<std::uint8_t>(kHeld, 0x11)));
        ASSERT_TRUE(model.put_chunk(held2.sha, std::vector<std::uint8_t>(kHeld, 0x22)));
        // What an earlier section left, which a section that is not stored must keep.
        const std::vector<std::uint8_t> before(2 * kHeld + 100, 0x5A);
        ASSERT_EQ(model.write_bytes("s", "o", 0, before), 0);
        // Starting from the opposite of the expected answer proves that the call sets the flag in
        // both directions, including on the failing cases.
        bool lacking = !c.lacking;
        EXPECT_EQ(model.place_section("s", c.object, 100, c.chunks, 0, 0, 0, &lacking), c.rc);
        EXPECT_EQ(lacking, c.lacking);
        std::vector<std::uint8_t> want = before;
        // The section takes effect in the first case alone. It covers bytes 100 to 6099, up to the
        // very end of the 6100 bytes written before, so the size does not change and the first 100
        // bytes keep 0x5A.
        if (c.rc == OSCLT_ERR_SUCCESS && !c.lacking && std::string(c.object) == "o") {
            std::fill(want.begin() + 100, want.begin() + 100 + kHeld, 0x11);
            std::fill(want.begin() + 100 + kHeld, want.begin() + 100 + 2 * kHeld, 0x22);
        }
        std::vector<std::uint8_t> back;
        ASSERT_EQ(model.read_bytes("s", "o", 0, 1u << 20, &back), 0);
        EXPECT_EQ(back, want);
        std::vector<Model::ChunkRef> layout;
        ASSERT_EQ(model.section_chunks("s", "o", 100, 1u << 20, &layout), 0);
        // The layout lists the chunks a section placed. Bytes written directly have none, so a
        // section that was not stored leaves the list empty, while the stored one shows its two
        // chunks.
        EXPECT_EQ(layout.size(), want == before ? 0u : 2u);
        // Without the question, a chunk not held is a failure like any other.
        if (c.lacking) {
            EXPECT_NE(model.place_section("s", c.object, 100, c.chunks, 0, 0, 0), OSCLT_ERR_SUCCESS);
        }
    }
}

// A long backup fills one chunk block after another, most of them made ahead on the
// model's own thread; whichever way a block came, every chunk reads back as written and
// none lands on another's bytes.
TEST(SimModel, ChunksOverManyBlocksReadBackIntact) {
    using Model = vederivi_sim::ApplianceModel;
    constexpr std::uint32_t kChunk = 61 * 1024;  // blocks do not end on a chunk boundary
    constexpr std::size_t kBatch = 250;          // about 15 MiB a batch, as a section stores
    constexpr std::size_t kBatches = 5;          // more blocks than are ever kept spare
    // k * 131 repeats modulo 256 after 256 chunks, and the k / 256 term makes up for that. Without
    // it chunks 0 and 256 would hold identical bytes, and one landing on the other would go
    // unnoticed.
    const auto byte_of = [](std::size_t k, std::size_t i) { return static_cast<std::uint8_t>(k * 131 + i * 7 + k / 256); };
    Model model;
    for (std::size_t b = 0; b < kBatches; ++b) {
        std::vector<std::uint32_t> sizes(kBatch, kChunk);
        std::vector<std::uint8_t*> room;
        // Storing takes three steps in this order: reserve room for each size, fill the returned
        // memory directly, then adopt the chunks under their names. Room and names are matched by
        // position, so refs must be built in the same order as sizes.
        model.reserve_chunk_room(sizes, &room);
        ASSERT_EQ(room.size(), kBatch);
        std::vector<Model::ChunkRef> refs;
        for (std::size_t j = 0; j < kBatch; ++j) {
            const std::size_t k = b * kBatch + j;
            ASSERT_NE(room[j], nullptr);
            for (std::size_t i = 0; i < kChunk; ++i) room[j][i] = byte_of(k, i);
            Model::ChunkRef ref{};
            // There are 1250 chunks, more than one byte can number, so the name uses two. A
            // repeated name would not add a new chunk, and the byte count returned by adopt_chunks
            // is expected to cover the full batch.
            ref.sha[0] = static_cast<std::uint8_t>(k);
            ref.sha[1] = static_cast<std::uint8_t>(k >> 8);
            ref.size = kChunk;
            refs.push_back(ref);
        }
        EXPECT_EQ(model.adopt_chunks(refs, room), std::uint64_t{kChunk} * kBatch);
    }
    std::vector<std::uint8_t> back, want(kChunk);
    // Reading starts after the last batch is in, so a later block that overwrote an earlier one
    // would be caught.
    for (std::size_t k = 0; k < kBatch * kBatches; ++k) {
        Model::Sha1 sha{};
        sha[0] = static_cast<std::uint8_t>(k);
        sha[1] = static_cast<std::uint8_t>(k >> 8);
        ASSERT_TRUE(model.chunk(sha, &back)) << "chunk " << k;
        for (std::size_t i = 0; i < kChunk; ++i) want[i] = byte_of(k, i);
        ASSERT_EQ(back, want) << "chunk " << k;
    }
}

// The first read after a long backup copies tens of MiB of placed chunks at once: chunks
// laid apart are shared out between copiers, sections over each other still apply in
// the order they were stored.
TEST(SimModel, LargePlacementsReadBackInStoreOrder) {
    using Bytes = std::vector<std::uint8_t>;
    using Model = vederivi_sim::ApplianceModel;
    constexpr std::uint32_t kChunk = 1u << 20;
    constexpr std::size_t kChunks = 72;  // past the size that is copied by several threads
    std::vector<Model::ChunkRef> refs;
    std::vector<Bytes> chunkBytes;
    for (std::size_t k = 0; k < kChunks; ++k) {
        Bytes b(kChunk);
        // i * 11 alone repeats every 256 bytes. The slowly rising i / 4099 breaks that pattern, so
        // a piece copied from the wrong place inside a chunk is still likely to differ.
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(k * 37 + i * 11 + i / 4099);
        Model::ChunkRef ref{};
        ref.sha[0] = static_cast<std::uint8_t>(k + 1);
        ref.size = kChunk;
        refs.push_back(ref);
        chunkBytes.push_back(std::move(b));
    }
    const struct {
        const char* name;
        std::uint64_t secondOffset;  // where the chunks go again, reversed; none when 0
    } kCases[] = {{"one section after another", 0}, {"a section over the first, half a chunk on", kChunk / 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Model model;
        ASSERT_TRUE(make_store_and_object(model));
        for (std::size_t k = 0; k < kChunks; ++k) ASSERT_TRUE(model.put_chunk(refs[k].sha, chunkBytes[k]));
        Bytes want;
        // Stores a run of chunks through the model and lays the same bytes into want, so that want
        // holds what reading in store order must give.
        const auto place = [&](std::uint64_t offset, std::vector<Model::ChunkRef> section) {
            // Eight chunks go into each section, so the 72 chunks take nine stores. The min()
            // keeps a shorter last part within the vector.
            for (std::size_t s = 0; s < section.size(); s += 8) {
                const std::vector<Model::ChunkRef> part(section.begin() + static_cast<std::ptrdiff_t>(s),
                                                        section.begin() + static_cast<std::ptrdiff_t>(std::min(s + 8, section.size())));
                ASSERT_EQ(model.store_section("s", "o", offset + s * kChunk, part), 0);
            }
            for (std::size_t i = 0; i < section.size(); ++i) {
                // The chunk's bytes are found through its name, whose first byte is the index plus
                // one, and not through its position, because the second placement passes the
                // chunks in reverse.
                const Bytes& b = chunkBytes[section[i].sha[0] - 1u];
                const std::uint64_t at = offset + i * kChunk;
                if (want.size() < at + b.size()) want.resize(at + b.size());
                std::copy(b.begin(), b.end(), want.begin() + static_cast<std::ptrdiff_t>(at));
            }
        };
        place(0, refs);
        // Placed again from 512 KiB on, the reversed chunks each straddle a boundary of the first
        // layout. Of that layout only the first half of chunk 0 remains, and applying the sections
        // in the wrong order would bring older bytes back.
        if (c.secondOffset != 0) place(c.secondOffset, std::vector<Model::ChunkRef>(refs.rbegin(), refs.rend()));
        Bytes back;
        // This is the first read, made with all the placements behind it. Asking for one byte more
        // than expected would reveal an object that had become too long.
        ASSERT_EQ(model.read_bytes("s", "o", 0, want.size() + 1, &back), 0);
        EXPECT_TRUE(back == want);
    }
}
