// Member lists resolved to the initial transport's address form, the lookup of an
// appliance in a list, serial-number uniqueness and the UTC spread of the members' clocks.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "teaming/teaming_private.hpp"

namespace {

// Fills team member lists and server records by hand, passes them to the osCltTeamPrv_ calls and
// checks the status, the outputs and in places the logged text. The position in an array is the
// team member index, so the lists leave gaps, and the serial-number and clock checks take 64
// records with a bit mask in which bit i selects member i. Two tests change state that belongs to
// the whole process: one does it in a forked child, the other sets TZ and puts it back at its end.
OSCMN_sAddressType address(const std::string& text) {
    OSCMN_sAddressType a;
    std::memset(&a, 0, sizeof a);
    std::memcpy(a.String, text.data(), text.size());
    a.StringSize = static_cast<std::uint32_t>(text.size());
    return a;
}

// Expects a list that began zeroed and a slot not used before: each call adds one to
// NumTeamMembers, so configuring the same slot twice would count one member as two.
void configure(OSCMN_sTeamMembersType& t, std::uint32_t i, const std::string& text, std::uint16_t cmd,
               std::uint16_t data) {
    t.TeamMemberArray[i].IsConfigured = true;
    t.TeamMemberArray[i].ServerAddress = address(text);
    t.TeamMemberArray[i].ServerCommandPort = cmd;
    t.TeamMemberArray[i].ServerDataPort = data;
    ++t.NumTeamMembers;
}

// Takes the length from StringSize, so the result does not depend on a terminating zero in the
// address field.
std::string text_of(const OSCMN_sTeamMembersType& t, std::uint32_t i) {
    return std::string(t.TeamMemberArray[i].ServerAddress.String, t.TeamMemberArray[i].ServerAddress.StringSize);
}

TEST(TeamResolution, IPv4SampleResolvesOnlyHostNames) {
    RuntimeLogCapture log;
    OSCMN_sTeamMembersType in{}, out{};
    configure(in, 0, "10.1.2.3", 9387, 9388);
    // Slots 0, 2 and 5 leave gaps, so a resolver that packed the members together would fail the
    // checks by index below.
    configure(in, 2, "localhost", 9400, 9401);
    configure(in, 5, "VAZE-FC17", 1, 2);
    const auto sample = address("127.0.0.2");
    ASSERT_EQ(osCltTeamPrv_ResolveTeamMembers(log.ctx(), &in, &out, &sample), 0);
    EXPECT_EQ(text_of(out, 0), "10.1.2.3");
    EXPECT_EQ(text_of(out, 2), "127.0.0.1");
    EXPECT_EQ(text_of(out, 5), "VAZE-FC17");
    EXPECT_EQ(out.TeamMemberArray[2].ServerCommandPort, 9400);
    EXPECT_EQ(out.TeamMemberArray[2].ServerDataPort, 9401);
    EXPECT_EQ(out.NumTeamMembers, 3);

    // A "VAZE-" sample resolves nothing, host names included; a host-name sample is refused.
    const auto fc = address("VAZE-FC01");
    ASSERT_EQ(osCltTeamPrv_ResolveTeamMembers(log.ctx(), &in, &out, &fc), 0);
    EXPECT_EQ(text_of(out, 2), "localhost");
    const auto name = address("localhost");
    EXPECT_EQ(osCltTeamPrv_ResolveTeamMembers(log.ctx(), &in, &out, &name), OSCLT_ERR_INVALID_ADDRESS);

    // A name that does not resolve: -1403 from the list, -1812 from a policy.
    configure(in, 7, "no-such-host.invalid", 1, 2);
    EXPECT_EQ(osCltTeamPrv_ResolveTeamMembers(log.ctx(), &in, &out, &sample), OSCLT_ERR_INVALID_ADDRESS);
    OSCMN_sTeamingPolicyType policy{}, resolvedPolicy{};
    policy.IsTeamed = true;
    // A copy of the list, so emptying slot 7 in the policy later leaves `in` as it is.
    policy.TeamMembers = in;
    EXPECT_EQ(osCltTeamPrv_ResolveTeamingPolicyFQDNs(log.ctx(), &policy, &resolvedPolicy, &sample),
              OSCLT_ERR_INVALID_TEAMING_POLICY);
    // Removes the one name that cannot resolve. NumTeamMembers stays at 4 with three slots
    // configured, and the policy must still resolve.
    policy.TeamMembers.TeamMemberArray[7] = {};
    ASSERT_EQ(osCltTeamPrv_ResolveTeamingPolicyFQDNs(log.ctx(), &policy, &resolvedPolicy, &sample), 0);
    EXPECT_TRUE(resolvedPolicy.IsTeamed);
    EXPECT_EQ(text_of(resolvedPolicy.TeamMembers, 2), "127.0.0.1");
}

// A host name resolved to IPv6 through a hosts file of the test's own, in a private mount
// namespace of a child process, so the machine's resolver set-up is untouched.
TEST(TeamResolution, IPv6SampleThroughAPrivateHostsFile) {
    // A writable array, because mkstemp replaces the X's in place; the finished name is then the
    // source of the bind mount.
    char hosts[] = "/tmp/vdv_hosts_XXXXXX";
    const int fd = mkstemp(hosts);
    ASSERT_GE(fd, 0);
    // The name has an address in both families, so only a choice made by the sample's family gives
    // ::1 and not 127.0.0.1.
    const std::string content = "::1 teammember6.test\n127.0.0.1 teammember6.test\n";
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);

    OSCMN_sTeamMembersType in{}, out{};
    configure(in, 1, "teammember6.test", 9387, 9388);
    configure(in, 3, "192.0.2.9", 9387, 9388);
    const auto sample = address("::1");
    RuntimeLogCapture log;
    // The child fills its own copy of `out`, which the parent never sees, so the results are
    // compared in the child and come back as an exit code: 77 for no namespace, 1 for a failed
    // call, 2 or 3 for a wrong text. It leaves through _exit so that the parent's exit handlers
    // and buffered output do not run a second time.
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0) _exit(77);
        // Where / is a shared mount, a new namespace still passes its mounts on to the old one.
        // Making the whole tree private first keeps the bind over /etc/hosts inside the child.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        if (mount(hosts, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) _exit(77);
        if (osCltTeamPrv_ResolveTeamMembers(log.ctx(), &in, &out, &sample) != 0) _exit(1);
        if (text_of(out, 1) != "::1") _exit(2);
        if (text_of(out, 3) != "192.0.2.9") _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Only after the wait, since the child needs the path for its bind mount, and ahead of the
    // skip, which returns from the test.
    unlink(hosts);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TeamResolution, FindServerNeedsExactlyOneMatch) {
    RuntimeLogCapture log;
    OSCMN_sTeamMembersType t{};
    configure(t, 2, "127.0.0.3", 9387, 9388);
    configure(t, 7, "127.0.0.3", 9387, 9500);
    configure(t, 9, "127.0.0.4", 9387, 9388);
    const auto a3 = address("127.0.0.3");
    const auto a4 = address("127.0.0.4");
    // 99 is no index used here, so a value written by the call can be told from the starting one.
    std::uint8_t found = 99;
    // Entries 2 and 7 share address and command port. The answer is false, yet the index of the
    // first match is still written.
    EXPECT_FALSE(osCltTeamPrv_FindServerInTeamMemberArray(log.ctx(), &a3, 9387, true, t.TeamMemberArray, &found));
    EXPECT_EQ(found, 2);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Found server for address 127.0.0.3 port 9387 at team indexes 2 and 7.");
    // By data port the two entries differ.
    EXPECT_TRUE(osCltTeamPrv_FindServerInTeamMemberArray(log.ctx(), &a3, 9500, false, t.TeamMemberArray, &found));
    EXPECT_EQ(found, 7);
    EXPECT_TRUE(osCltTeamPrv_FindServerInTeamMemberArray(log.ctx(), &a4, 9387, true, t.TeamMemberArray, &found));
    EXPECT_EQ(found, 9);
    // 9388 is entry 9's data port, so a search by command port finds nothing.
    EXPECT_FALSE(osCltTeamPrv_FindServerInTeamMemberArray(log.ctx(), &a4, 9388, true, t.TeamMemberArray, &found));
}

TEST(TeamResolution, SerialNumbersMustDiffer) {
    RuntimeLogCapture log;
    std::vector<OSCMN_sServerPropertiesType> p(64);
    for (auto& r : p) std::memset(&r, 0, sizeof r);
    for (std::uint32_t i : {1u, 3u, 4u}) {
        // Member 4 gets the serial number of member 1; members 1 and 3 differ.
        const std::string sn = i == 4 ? "SN-1" : "SN-" + std::to_string(i);
        std::memcpy(p[i].SerialNumber.String, sn.data(), sn.size());
        p[i].SerialNumber.StringSize = static_cast<std::uint32_t>(sn.size());
    }
    // The mask selects members 1 and 3, so the duplicate on member 4 does not count until 0b11010
    // brings it in.
    EXPECT_EQ(osCltTeamPrv_CheckTeamSerialNumbersAreUnique(log.ctx(), 0b01010, p.data()), 0);
    log.clear();
    EXPECT_EQ(osCltTeamPrv_CheckTeamSerialNumbersAreUnique(log.ctx(), 0b11010, p.data()),
              OSCLT_ERR_INVALID_TEAMING_POLICY);
    EXPECT_EQ(log.lines().at(0), "Team members 1 and 4 both have serial number SN-1, probably duplicate team member.");
}

struct Spread {
    const char* name;
    std::vector<OSCMN_sDateType> times;  // members 0, 1, 2 ...
    bool within;
};

TEST(TeamResolution, UtcSpread) {
    // Fields run second, minute, hour, day, month, year, and the tolerance is 5 seconds,
    // inclusive. In the second case neighbours are 4 and 2 seconds apart but the first and last
    // are 6, so the whole span counts. From 23:59:58 to 00:00:02 is 4 seconds.
    const Spread cases[] = {
        {"at the threshold", {{0, 0, 12, 16, 12, 2026}, {4, 0, 12, 16, 12, 2026}, {5, 0, 12, 16, 12, 2026}}, true},
        {"one second over", {{0, 0, 12, 16, 12, 2026}, {4, 0, 12, 16, 12, 2026}, {6, 0, 12, 16, 12, 2026}}, false},
        {"across midnight and a year", {{58, 59, 23, 31, 12, 2026}, {2, 0, 0, 1, 1, 2027}}, true},
        {"a blank time", {{0, 0, 12, 16, 12, 2026}, {0, 0, 0, 0, 0, 0}}, false},
        {"ten seconds apart", {{0, 0, 12, 16, 12, 2026}, {10, 0, 12, 16, 12, 2026}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeLogCapture log;
        std::vector<OSCMN_sServerPropertiesType> p(64);
        for (auto& r : p) std::memset(&r, 0, sizeof r);
        std::uint64_t set = 0;
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            p[i].SystemTimeUTC = c.times[i];
            set |= 1ULL << i;
        }
        // Starts as the opposite of the expected answer, so a call that leaves it unwritten fails.
        bool within = !c.within;
        // The status is 0 whether or not the clocks agree; the verdict comes back only through
        // `within`.
        EXPECT_EQ(osCltTeamPrv_ValidateTeamMemberUTCTimeStamps(log.ctx(), set, p.data(), 5, &within), 0);
        EXPECT_EQ(within, c.within);
    }
    // Out of tolerance lists every member's time.
    RuntimeLogCapture log;
    std::vector<OSCMN_sServerPropertiesType> p(64);
    for (auto& r : p) std::memset(&r, 0, sizeof r);
    p[0].SystemTimeUTC = {0, 0, 12, 16, 12, 2026};
    p[1].SystemTimeUTC = {4, 0, 12, 16, 12, 2026};
    p[2].SystemTimeUTC = {6, 0, 12, 16, 12, 2026};
    bool within = true;
    ASSERT_EQ(osCltTeamPrv_ValidateTeamMemberUTCTimeStamps(log.ctx(), 0b111, p.data(), 5, &within), 0);
    const auto lines = log.lines();
    // One heading and one line for each of the three members.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Server UTC Times out of tolerance. UTC times for all active team members as follows :");
    EXPECT_EQ(lines[3], "Team Member  2      : 2026/12/16 12:00:06");
}

// The members' times are UTC: a daylight-saving change of the local zone moves none of
// them. 01:59:59 and 03:00:01 on the day Europe/Berlin springs forward are an hour and two
// seconds apart in UTC, never two seconds.
TEST(TeamResolution, UtcSpreadIgnoresTheLocalDaylightSavingChange) {
    const char* previous = getenv("TZ");
    // Copied because setenv may invalidate the text getenv returned; the pointer is used later
    // only to tell an unset TZ from a set one.
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    RuntimeLogCapture log;
    std::vector<OSCMN_sServerPropertiesType> p(64);
    for (auto& r : p) std::memset(&r, 0, sizeof r);
    p[0].SystemTimeUTC = {59, 59, 1, 29, 3, 2026};
    p[1].SystemTimeUTC = {1, 0, 3, 29, 3, 2026};
    bool within = true;
    // EXPECT and not ASSERT: an ASSERT that failed would return before TZ is put back, and later
    // tests in this process would run in the wrong zone.
    EXPECT_EQ(osCltTeamPrv_ValidateTeamMemberUTCTimeStamps(log.ctx(), 0b11, p.data(), 5, &within), 0);
    EXPECT_FALSE(within);
    // And two times a second apart stay a second apart across the local change.
    p[0].SystemTimeUTC = {59, 59, 1, 29, 3, 2026};
    // 02:00:00 does not exist as a local time in Berlin on this day, but as UTC it is one second
    // after 01:59:59.
    p[1].SystemTimeUTC = {0, 0, 2, 29, 3, 2026};
    within = false;
    EXPECT_EQ(osCltTeamPrv_ValidateTeamMemberUTCTimeStamps(log.ctx(), 0b11, p.data(), 5, &within), 0);
    EXPECT_TRUE(within);
    if (previous != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
