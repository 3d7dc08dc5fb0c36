// Validators: counted strings, passwords, session options, teaming, schedules and the
// list filters, each with the line that names its first fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "vederivi/osclt_services.h"

namespace {

// Feeds the osCltVal_ validators tables of records and compares both the status and the logged
// lines. Most tests start from a zeroed or valid record, spoil one thing and expect the message
// for exactly that fault. The helpers build zero-padded strings and the closing GOTO line that
// many validators log after the fault itself. Validators call one another, so an inner fault is
// often followed by a line from the outer one, and the checks rely on that order.
template <typename Counted>
void set_text(Counted& s, const std::string& text) {
    std::memset(s.String, 0, sizeof s.String);
    // No bound is checked, so the text must be shorter than the array to leave a final zero. The
    // memset before it matters as well, because the validators refuse non-zero bytes behind the
    // text.
    std::memcpy(s.String, text.data(), text.size());
    s.StringSize = static_cast<std::uint32_t>(text.size());
}

// For records that keep the text and its size as two members. Taking the array by reference keeps
// sizeof at the full array; with a pointer the memset would clear just a few bytes.
void set_field(char (&field)[OSCMN_MAX_STRING_SIZE], std::uint32_t& size, const std::string& text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), text.size());
    size = static_cast<std::uint32_t>(text.size());
}

// Compares whole lines, so a message with extra text before or after it does not count.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Takes the description from the library itself, so the tests fix the shape of the line and the
// code but not the wording of each error.
std::string goto_line(std::int32_t code) {
    return "GOTO ReturnStatus = " + std::to_string(code) + " (" + osClt_ErrorNumToString(code) + ").";
}

TEST(VederiviValidate, CountedStrings) {
    struct Case {
        const char* name;
        std::uint32_t size;
        int strayAt;  // -1: none
        std::int32_t rc;
        const char* line;
    };
    // The table also shows the order of the checks. Size 256 is a wrong length for "abc" too, yet
    // the boundary message is expected; a byte at 255 also lies behind the text, yet the
    // last-character check reports it.
    const Case cases[] = {
        {"three chars, size 3", 3, -1, 0, nullptr},
        {"size 4 for three chars", 4, -1, -1,
         "String length validation failed. String abc, length passed :4, actual length :3."},
        {"stray byte at 200", 3, 200, -1,
         "Non-String part validation failed. Non-String part is not filled with all zero."},
        {"size 256", 256, -1, -1, "String boundary check failed (length : 256, max size : 256)."},
        {"last byte set", 3, 255, -1, "String last character validation failed."},
    };
    for (const auto& c : cases) {
        RuntimeLogCapture log;
        OSCMN_sStringType s{};
        set_text(s, "abc");
        // Replaces the size that set_text stored, so the stated length can disagree with the text.
        s.StringSize = c.size;
        if (c.strayAt >= 0) s.String[c.strayAt] = 'x';
        EXPECT_EQ(osCltVal_ValidateString(log.ctx(), s.String, s.StringSize, sizeof s.String), c.rc)
            << c.name;
        if (c.line != nullptr) {
            // Compares the complete log: a fault gives one line, and checking stops at the first
            // fault.
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.line}) << c.name;
        }
    }
    // An empty string of size 0 is valid, and a null log context is accepted.
    OSCMN_sStringType empty{};
    EXPECT_EQ(osCltVal_ValidateString(nullptr, empty.String, 0, sizeof empty.String), 0);
}

TEST(VederiviValidate, PasswordCharactersAndUtf8) {
    struct Case {
        std::string text;
        std::int32_t rc;
    };
    // The accepted and refused forms sit at the edges of UTF-8. F4 8F BF BF is U+10FFFF and
    // passes, while F4 90 80 80 would be 0x110000 and fails. C0 80 decodes to 0, which has a
    // one-byte form, and ED A0 80 decodes to D800, a surrogate.
    const Case cases[] = {
        {"plain pass word", 0},    // blanks allowed
        {"caf\xC3\xA9", 0},        // e acute
        {"\xE2\x82\xAC", 0},       // euro sign
        {"\xF0\x9F\x98\x80", 0},   // four-byte sequence
        {"\xF4\x8F\xBF\xBF", 0},   // highest code point
        {"\xC0\x80", -1},          // overlong NUL
        {"\xED\xA0\x80", -1},      // encoded surrogate
        {"\xF4\x90\x80\x80", -1},  // above U+10FFFF
        {"\xE0\x80\x80", -1},      // overlong three-byte form
        {"\x80", -1},              // continuation byte first
        {"ab\xC3", -1},            // cut short by the end
        {"\xF5\x80\x80\x80", -1},
        {"tab\there", -1},  // control character
        {"del\x7F", -1},
    };
    for (const auto& c : cases) {
        RuntimeLogCapture log;
        OSCMN_sStringType s{};
        set_text(s, c.text);
        // The first flag lets control characters through and the second lets blanks through; the
        // last argument lists characters that are refused. The calls after the loop change these
        // one at a time.
        EXPECT_EQ(osCltVal_ValidatePasswordString(log.ctx(), s.String, s.StringSize, sizeof s.String, false,
                                                  true, nullptr),
                  c.rc)
            << c.text;
        if (c.rc != 0) {
            EXPECT_TRUE(log.lines().empty()) << c.text;
        }  // scan faults say nothing
    }
    OSCMN_sStringType s{};
    set_text(s, "a b");
    // The same text "a b" fails here because blanks are not allowed, and in the next call because
    // "b" is on the refused list.
    EXPECT_EQ(osCltVal_ValidatePasswordString(nullptr, s.String, 3, sizeof s.String, false, false, nullptr),
              -1);
    EXPECT_EQ(osCltVal_ValidatePasswordString(nullptr, s.String, 3, sizeof s.String, false, true, "b"), -1);
    set_text(s, "a\tb");
    // With control characters allowed, the tab that failed in the table above is accepted.
    EXPECT_EQ(osCltVal_ValidatePasswordString(nullptr, s.String, 3, sizeof s.String, true, true, nullptr), 0);
}

// Two different faults are provoked with the password in place, and the whole captured text is
// then searched for it. The credentials become valid at the end, which shows that nothing else in
// the record was wrong.
TEST(VederiviValidate, FailingPasswordChecksNeverWriteThePassword) {
    const std::string secret = "Sekr1t-Marker";
    RuntimeLogCapture log;
    OSCMN_sCredentialsType c{};
    set_field(c.IdentifierString, c.IdentifierStringSize, "client");
    std::memcpy(c.PasswordString, secret.data(), secret.size());
    // The password has 13 characters and the size says 15. The length message would normally quote
    // the string, so this is the path where stars must appear in its place.
    c.PasswordStringSize = static_cast<std::uint32_t>(secret.size() + 2);  // wrong length
    EXPECT_EQ(osCltVal_ValidateCredentials(log.ctx(), &c), -1);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "String length validation failed. String ******, length passed :15, actual length :13.",
                  "String validation failed for password string."}));
    c.PasswordStringSize = static_cast<std::uint32_t>(secret.size());
    // The length is right now, but a stray byte lies behind the text, which takes a different
    // failing path.
    c.PasswordString[200] = 'z';  // rule 5
    EXPECT_EQ(osCltVal_ValidateCredentials(log.ctx(), &c), -1);
    EXPECT_EQ(log.all_text().find(secret), std::string::npos);
    c.PasswordString[200] = 0;
    EXPECT_EQ(osCltVal_ValidateCredentials(log.ctx(), &c), 0);
}

TEST(VederiviValidate, CredentialsSessionIdTagListDateAndLevels) {
    RuntimeLogCapture log;
    OSCMN_sCredentialsType c{};
    // A size of 1 for an empty string is enough to fail, and the last line tells which field was
    // at fault.
    c.VendorStringSize = 1;
    EXPECT_EQ(osCltVal_ValidateCredentials(log.ctx(), &c), -1);
    EXPECT_EQ(log.lines().back(), "String validation failed for vendor string.");
    EXPECT_EQ(osCltVal_ValidateCredentials(log.ctx(), nullptr), -1);
    EXPECT_EQ(log.lines().back(), "NULL ClientCredentials pointer check failed.");

    struct IdCase {
        std::string text;
        std::int32_t rc;
        const char* line;
    };
    // Letters, digits, hyphen and underscore pass, and so does an empty ID. The message for a bad
    // character shows the character and its code, so the blank appears as a blank followed by /32.
    const IdCase ids[] = {
        {"", 0, nullptr},
        {"job-42_x", 0, nullptr},
        {"job 42", -1, "Invalid character ( /32) found in session ID."},
        {std::string(32, 'a'), -1, "String validation for session ID."},
    };
    for (const auto& c2 : ids) {
        log.clear();
        OSCLT_sSessionLogIdType id{};
        // A text that fills the array leaves no room for a final zero and must not go through
        // set_text. It is copied by hand to build an ID without a terminator.
        if (c2.text.size() < sizeof id.String)
            set_text(id, c2.text);
        else {
            std::memcpy(id.String, c2.text.data(), sizeof id.String);
            id.StringSize = 32;
        }
        EXPECT_EQ(osCltVal_ValidateSessionID(log.ctx(), &id), c2.rc) << c2.text;
        if (c2.line != nullptr) {
            EXPECT_EQ(log.lines().back(), c2.line);
        }
    }

    // A list of 511 characters is accepted; stating 510 for the same text then fails on the
    // length.
    OSCMN_sTagListType tags{};
    set_text(tags, std::string(511, 't'));
    EXPECT_EQ(osCltVal_ValidateObjectTagList(log.ctx(), &tags), 0);
    tags.StringSize = 510;
    EXPECT_EQ(osCltVal_ValidateObjectTagList(log.ctx(), &tags), -1);
    EXPECT_EQ(log.lines().back(), "string validation for object tag list pointer failed.");

    struct DateCase {
        OSCMN_sDateType d;
        std::int32_t rc;
        const char* line;
    };
    // The values stand in the order second, minute, hour, day, month, year. A date of all zeros
    // passes although day and month are 0, so an unset date is accepted, and the second row holds
    // the largest accepted values.
    const DateCase dates[] = {
        {{0, 0, 0, 0, 0, 0}, 0, nullptr},
        {{59, 59, 23, 31, 12, 65535}, 0, nullptr},
        {{0, 0, 24, 1, 1, 2020}, -1, "Invalid time detected : hr : 24, min : 0, sec : 0."},
        {{60, 0, 0, 1, 1, 2020}, -1, "Invalid time detected : hr : 0, min : 0, sec : 60."},
        {{0, 0, 0, 32, 1, 2020}, -1, "Invalid date detected : day : 32, mon : 1, year : 2020."},
        {{0, 0, 0, 1, 13, 2020}, -1, "Invalid date detected : day : 1, mon : 13, year : 2020."},
    };
    for (const auto& d : dates) {
        log.clear();
        EXPECT_EQ(osCltVal_ValidateDate(log.ctx(), &d.d), d.rc);
        if (d.line != nullptr) {
            EXPECT_EQ(log.lines().back(), d.line);
        }
    }

    OSCLT_sSessionLogLevelType levels = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_ERROR);
    // The entry at index 15 holds a level that does not exist and the check still passes, whereas
    // the bad level at index 9 below is reported with its index.
    levels.LogLevels[15] = static_cast<OSCLT_eLogLevelType>(99);  // not looked at
    EXPECT_EQ(osCltVal_ValidateSessionLogLevel(log.ctx(), &levels), 0);
    levels.LogLevels[9] = static_cast<OSCLT_eLogLevelType>(6);
    EXPECT_EQ(osCltVal_ValidateSessionLogLevel(log.ctx(), &levels), -1);
    EXPECT_EQ(log.lines().back(), "Error level is 6 at index 9.");
}

// Gives a member that passes as it stands, so each case can spoil a single property through the
// arguments.
OSCMN_sTeamMemberType member(const std::string& address, std::uint16_t cmd = 9387,
                             std::uint16_t data = 9388) {
    OSCMN_sTeamMemberType m{};
    m.IsConfigured = true;
    set_text(m.ServerAddress, address);
    m.ServerCommandPort = cmd;
    m.ServerDataPort = data;
    return m;
}

TEST(VederiviValidate, SessionOptionsDefaultsAndLimits) {
    RuntimeLogCapture log;
    OSCLT_sSessionOptionsType in{};
    OSCLT_sSessionOptionsType out{};
    // Zero means "not set": the validator fills the output with defaults and logs one line for
    // each value it chose, in this fixed order.
    ASSERT_EQ(osCltVal_ValidateSessionOptions(log.ctx(), &in, &out, 2), 0);
    EXPECT_EQ(out.ThreadCount, 8u);
    EXPECT_EQ(out.MinProtocolVersion, 4);
    EXPECT_EQ(out.MaxProtocolVersion, 11);
    EXPECT_EQ(out.TeamMemberUTCSpreadThresholdSeconds, 5u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "ThreadCount 0 set to default: 8", "MinProtocolVersion 0 set to minimum: 4",
                               "MaxProtocolVersion 0 set to maximum: 11",
                               "TeamMemberUTCSpreadThresholdSeconds 0 set to default: 5"}));

    struct Case {
        const char* name;
        std::uint32_t threads;
        std::uint8_t minV, maxV;
        // A non-zero value here makes the validator accept a maximum protocol version above 11 and
        // log that it did so.
        std::uint64_t hook0;
        bool readHoles;
        // 2 is a data session and 1 a command session, as the messages for read holes show.
        std::uint32_t sessionType;
        std::int32_t rc;
        const char* line;
    };
    // A minimum of 9 with a maximum of 6 fails because the maximum may not lie below the minimum,
    // although 6 is itself within 4 to 11. Where the minimum is 0 the message shows 4, so the
    // default is filled in before the maximum is checked.
    const Case cases[] = {
        {"17 threads", 17, 0, 0, 0, false, 2, -1305, "Invalid thread count for data session (17, (1-16)."},
        {"16 threads", 16, 0, 0, 0, false, 2, 0, nullptr},
        {"minimum 12", 0, 12, 0, 0, false, 2, -1305,
         "Invalid minimum protocol version for data session (12, (4-11))."},
        {"minimum 3", 0, 3, 0, 0, false, 2, -1305,
         "Invalid minimum protocol version for data session (3, (4-11))."},
        {"9 over 6", 0, 9, 6, 0, false, 2, -1305,
         "Invalid maximum protocol version for data session (6, (4-11, 9))."},
        {"maximum 12", 0, 0, 12, 0, false, 2, -1305,
         "Invalid maximum protocol version for data session (12, (4-11, 4))."},
        {"maximum 12 bypassed", 0, 0, 12, 1, false, 2, 0,
         "Bypassing maximum protocol version check for data session (12, (4-11, 4))."},
        {"read holes on a data session", 0, 0, 0, 0, true, 2, 0, nullptr},
        {"read holes on a command session", 0, 0, 0, 0, true, 1, -1402,
         "AllowReadHoles can be set only for data session."},
    };
    for (const auto& c : cases) {
        log.clear();
        OSCLT_sSessionOptionsType o{};
        o.ThreadCount = c.threads;
        o.MinProtocolVersion = c.minV;
        o.MaxProtocolVersion = c.maxV;
        o.Hooks[0] = c.hook0;
        o.AllowReadHoles = c.readHoles;
        // Fills the output with a pattern, so a field the validator did not write can be told from
        // one it set to zero.
        std::memset(&out, 0xAB, sizeof out);
        EXPECT_EQ(osCltVal_ValidateSessionOptions(log.ctx(), &o, &out, c.sessionType), c.rc) << c.name;
        const auto lines = log.lines();
        if (c.line != nullptr) {
            // Searches the whole log instead of one position, because lines about defaults may
            // come before the fault.
            EXPECT_TRUE(has_line(lines, c.line)) << c.name;
        }
        if (c.rc != 0) {
            EXPECT_EQ(lines.back(), goto_line(c.rc)) << c.name;
        }
        // Read holes on a command session are refused before the options are copied, so the
        // pattern is still there: four bytes of 0xAB read as 0xABABABAB.
        if (c.rc == -1402) {
            EXPECT_EQ(out.ThreadCount, 0xABABABABu) << "nothing copied";
        }
        if (c.hook0 != 0) {
            // A bypassed maximum is kept as given and not lowered to 11.
            EXPECT_EQ(out.MaxProtocolVersion, 12);
        }
    }

    OSCLT_sSessionOptionsType o{};
    // One member is announced and none is configured. The fault in the member list comes back as
    // the general options error -1305.
    o.TeamMembers.NumTeamMembers = 1;  // no member configured
    EXPECT_EQ(osCltVal_ValidateSessionOptions(log.ctx(), &o, &out, 2), -1305);
    o = {};
    // A size without text spoils the file name, which has its own code, -1304.
    o.HashCollectionFile.StringSize = 3;
    EXPECT_EQ(osCltVal_ValidateSessionOptions(log.ctx(), &o, &out, 2), -1304);
    EXPECT_TRUE(has_line(log.lines(), "Hash collection file validation failed."));
    EXPECT_EQ(osCltVal_ValidateSessionOptions(log.ctx(), nullptr, &out, 2), -1100);
}

TEST(VederiviValidate, TeamMembersRoutingAndBids) {
    RuntimeLogCapture log;
    struct MemberCase {
        OSCMN_sTeamMemberType m;
        std::uint8_t count;
        const char* line;
    };
    // Keeps a length of 1 but blanks the first byte, which separates an empty address from one of
    // length zero.
    OSCMN_sTeamMemberType emptyText = member("x");
    emptyText.ServerAddress.String[0] = 0;
    // Not marked as configured, yet it has a port: unused entries must be blank as well.
    OSCMN_sTeamMemberType strayPort{};
    strayPort.ServerDataPort = 1;
    const MemberCase members[] = {
        {member("10.0.0.1"), 1, nullptr},
        {member("10.0.0.1"), 2, "Found 1 team members when 2 were expected."},
        {member(""), 1, "Have configured team member with zero length address string."},
        {emptyText, 1, "Have configured team member with empty address string."},
        {member("h", 0, 1), 1, "Have configured team member with zero command port."},
        {member("h", 1, 0), 1, "Have configured team member with zero data port."},
        {strayPort, 0, "Have unconfigured team member with non zero data port."},
    };
    for (const auto& c : members) {
        log.clear();
        OSCMN_sTeamMembersType tm{};
        tm.NumTeamMembers = c.count;
        // Placed at index 5 with a count of 1, so the validator has to look through the array and
        // cannot stop after the first NumTeamMembers entries.
        tm.TeamMemberArray[5] = c.m;
        EXPECT_EQ(osCltVal_ValidateTeamMembers(log.ctx(), &tm), c.line == nullptr ? 0 : -1);
        if (c.line != nullptr) {
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        }
    }

    // Entries 0, 1 and 3 are configured and 2 is left as a gap, so the mask of usable members is
    // 0b1011.
    OSCMN_sTeamMembersType tm{};
    tm.NumTeamMembers = 3;
    tm.TeamMemberArray[0] = member("a");
    tm.TeamMemberArray[1] = member("b");
    tm.TeamMemberArray[3] = member("c");
    struct RouteCase {
        std::uint64_t mask, duplication;
        const char* line;
    };
    // A duplication of d needs d + 1 members: with three configured, 2 passes and 3 fails. A mask
    // of 0 means no restriction, while 0b0011 leaves two members and so cannot carry a duplication
    // of 2. In the row with all bits set, d + 1 would wrap to 0, and the request must still be
    // refused.
    const RouteCase routes[] = {
        {0, 2, nullptr},
        {0, 3, "Insufficient number of team members for amount of segment duplication."},
        {~std::uint64_t{0}, ~std::uint64_t{0},
         "Insufficient number of team members for amount of segment duplication."},
        {0b1011, 2, nullptr},
        {0b0101, 0,
         "RestrictToTeamMemberBitMask  is not subset of teamMemberBitMask."},  // member 2 unconfigured
        {0b0011, 2, "Insufficient number of restricted team members for amount of segment duplication."},
    };
    for (const auto& r : routes) {
        log.clear();
        const OSCMN_sRoutingPropertiesType rp{r.mask, r.duplication};
        EXPECT_EQ(osCltVal_ValidateRoutingProperties(log.ctx(), &tm, &rp), r.line == nullptr ? 0 : -1)
            << r.mask;
        if (r.line != nullptr) {
            EXPECT_EQ(log.lines(), std::vector<std::string>{r.line});
        }
    }

    struct BidCase {
        OSCMN_sBidPropertiesType b;
        const char* line;
    };
    // Both thresholds accept 100 and refuse 101, the frequency must not be 0, and a space measure
    // of 2 is out of range. The first row also shows that the 7 and the two 9s are not objected
    // to.
    const BidCase bids[] = {
        {{1, 100, 100, 7, 1, 9, 9}, nullptr},
        {{0, 0, 0, 0, 0, 0, 0}, "Invalid Bid Frequency"},
        {{1, 101, 0, 0, 0, 0, 0}, "Invalid Bid Winner Threshold"},
        {{1, 0, 101, 0, 0, 0, 0}, "Invalid Rerouting Threshold"},
        {{1, 0, 0, 0, 2, 0, 0}, "Invalid Space Measure"},
    };
    for (const auto& b : bids) {
        log.clear();
        EXPECT_EQ(osCltVal_ValidateBidProperties(log.ctx(), &b.b), b.line == nullptr ? 0 : -1);
        if (b.line != nullptr) {
            EXPECT_EQ(log.lines(), std::vector<std::string>{b.line});
        }
    }
}

// Builds the policies from one another, each differing from its parent in a few fields, and checks
// them against a server with teaming and one without. Whatever the inner fault, the outer status
// is -1812; just a missing policy gives -1100.
TEST(VederiviValidate, TeamingPolicies) {
    OSCMN_sServerCapabilitiesType teaming{};
    teaming.SupportTeaming = true;
    teaming.SupportTeamingRedundancy = true;
    OSCMN_sServerCapabilitiesType plain{};

    OSCMN_sTeamingPolicyType blank{};
    OSCMN_sTeamingPolicyType teamed{};
    teamed.IsTeamed = true;
    teamed.TeamMembers.NumTeamMembers = 2;
    teamed.TeamMembers.TeamMemberArray[0] = member("a");
    teamed.TeamMembers.TeamMemberArray[1] = member("b");
    // Two members allow a duplication of 1, and redundancy is among the capabilities the teaming
    // server offers, so this policy passes there.
    OSCMN_sTeamingPolicyType full = teamed;
    full.TeamCapabilities.AllowRedundancy = true;
    full.BidProperties.BidFrequency = 4;
    full.RoutingProperties.SegmentDuplication = 1;
    OSCMN_sTeamingPolicyType askDegraded = full;
    // The teaming server does not offer degraded operation, so asking for it is the one fault in
    // this policy.
    askDegraded.TeamCapabilities.AllowDegradedOperation = true;
    OSCMN_sTeamingPolicyType noMembers = teamed;
    noMembers.TeamMembers = {};
    OSCMN_sTeamingPolicyType unteamedWithMembers = teamed;
    unteamedWithMembers.IsTeamed = false;
    OSCMN_sTeamingPolicyType badBid = full;
    // This leaves the bid properties all zero, just as in teamed, which passes. The frequency is
    // reported here, where redundancy and duplication are set as well.
    badBid.BidProperties.BidFrequency = 0;

    struct Case {
        const char* name;
        const OSCMN_sTeamingPolicyType* p;
        const OSCMN_sServerCapabilitiesType* caps;
        std::int32_t rc;
        const char* firstLine;  // the inner validator's line, or the GOTO line alone
    };
    const Case cases[] = {
        {"blank, teaming server", &blank, &teaming, 0, nullptr},
        {"blank, plain server", &blank, &plain, 0, nullptr},
        {"teamed, only members", &teamed, &teaming, 0, nullptr},
        {"teamed, all set", &full, &teaming, 0, nullptr},
        {"teamed to a plain server", &teamed, &plain, -1812, nullptr},
        {"capability not offered", &askDegraded, &teaming, -1812, "Degrade operation not supported."},
        {"teamed without members", &noMembers, &teaming, -1812, nullptr},
        {"unteamed with members", &unteamedWithMembers, &teaming, -1812, nullptr},
        {"bad bid", &badBid, &teaming, -1812, "Invalid Bid Frequency"},
        {"no policy", nullptr, &teaming, -1100, nullptr},
    };
    for (const auto& c : cases) {
        RuntimeLogCapture log;
        EXPECT_EQ(osCltVal_ValidateTeamingPolicy(log.ctx(), c.p, c.caps), c.rc) << c.name;
        const auto lines = log.lines();
        // A valid policy logs nothing, a fault in the policy's overall shape gives the GOTO line
        // alone, and a fault found by an inner validator puts its own line in front.
        if (c.rc == 0) {
            EXPECT_TRUE(lines.empty()) << c.name;
        } else if (c.firstLine == nullptr) {
            EXPECT_EQ(lines, std::vector<std::string>{goto_line(c.rc)}) << c.name;
        } else {
            EXPECT_EQ(lines, (std::vector<std::string>{c.firstLine, goto_line(c.rc)})) << c.name;
        }
    }
}

TEST(VederiviValidate, ThrottleAndBlackoutWindows) {
    RuntimeLogCapture log;
    OSCMN_sThrottlePolicyType t{};
    // The finish lies before the start on the clock, so windows that run past midnight must be
    // accepted.
    t.PrimaryWeekdayThrottleWindowArray[3] = {false, 0, 23, 59, 0, 0};  // 23:59 to 0:00
    EXPECT_EQ(osCltVal_ValidateThrottlePolicy(log.ctx(), &t), 0);
    t.SecondaryWeekdayThrottleWindowArray[4].ThrottleWindowStartTimeHoursLocal =
        24;  // checked though disabled
    // The inner check logs the two hours and the outer one adds which array and entry they came
    // from, so the log holds two lines in that order.
    EXPECT_EQ(osCltVal_ValidateThrottlePolicy(log.ctx(), &t), -1);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Invalid time detected. ThrottleWindowStartTimeHoursLocal : 24. "
                                        "ThrottleWindowFinishTimeHoursLocal : 0.",
                                        "Invalid secondary throttle window detected at entry : 4."}));
    log.clear();
    OSCMN_sBlackoutPolicyType b{};
    // Minutes end at 59, so 60 is the first value to be refused; the hours are left at 0.
    b.PrimaryWeekdayBlackoutWindowArray[6].BlackoutWindowFinishTimeMinutesLocal = 60;
    EXPECT_EQ(osCltVal_ValidateBlackoutPolicy(log.ctx(), &b), -1);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Invalid time detected. BlackoutWindowStartTimeMinutesLocal : 0. "
                                        "BlackoutWindowFinishTimeMinutesLocal : 60.",
                                        "Invalid primary blackout window detected at entry : 6."}));
    // The fault is logged under the name of the helper for a single window, not under that of the
    // policy validator that was called.
    EXPECT_NE(log.all_text().find(" : osCltVal_ValidateBlackoutWindow : "), std::string::npos);
}

TEST(VederiviValidate, FibreChannelIdentifiers) {
    struct Case {
        std::string id;
        std::int32_t rc;
        const char* line;
    };
    // The prefix must match in upper case and at least one character must follow it. An empty
    // identifier is stopped earlier, by the string check, and gets a different message with the
    // same code.
    const Case cases[] = {
        {"VAZE-a", 0, nullptr},
        {"VAZE-", -1403, "A VaZE Id containing only the prefix VAZE- is not valid."},
        {"vaze-abc", -1403, "Invalid prefix for the VaZE Id.  Only the following is allowed: VAZE-."},
        {"", -1403, "VaZE Id failed string validation."},
    };
    for (const auto& c : cases) {
        RuntimeLogCapture log;
        OSCMN_sAddressType a{};
        set_text(a, c.id);
        EXPECT_EQ(osCltVal_ValidateVaZEIdentifier(log.ctx(), &a), c.rc) << c.id;
        if (c.line != nullptr) {
            EXPECT_EQ(log.lines(), (std::vector<std::string>{c.line, goto_line(c.rc)}));
        }
    }
    // A missing identifier has its own code, -1100, and a null log context must not disturb the
    // refusal.
    EXPECT_EQ(osCltVal_ValidateVaZEIdentifier(nullptr, nullptr), -1100);
}

// The line of a validator's first fault names that validator.
TEST(VederiviValidate, FaultLinesNameTheValidator) {
    using Call = std::function<std::int32_t(const OSCLTTBL_sLogContextType*)>;
    struct Case {
        const char* func;
        // A std::function, because one of the calls below captures a local record while the others
        // capture nothing.
        Call call;
        std::int32_t rc;
        const char* line;
    };
    OSCMN_sAddressType prefixOnly{};
    // This record is captured by reference in the table, so it has to live as long as the cases
    // do.
    set_text(prefixOnly, "VAZE-");
    const Case cases[] = {
        {"osCltVal_ValidateBidProperties", [](auto* l) { return osCltVal_ValidateBidProperties(l, nullptr); },
         -1, "NULL pBidProperties pointer check failed."},
        {"osCltVal_ValidateServerTeamCapabilities",
         [](auto* l) { return osCltVal_ValidateServerTeamCapabilities(l, nullptr, nullptr); }, -1,
         "NULL pServerCapabilities pointer check failed."},
        {"osCltVal_ValidateObjectListFilter",
         [](auto* l) { return osCltVal_ValidateObjectListFilter(l, nullptr); }, -1100,
         "NULL object list filter pointer check failed."},
        {"osCltVal_ValidateVaZEIdentifier",
         [&](auto* l) { return osCltVal_ValidateVaZEIdentifier(l, &prefixOnly); }, -1403,
         "A VaZE Id containing only the prefix VAZE- is not valid."},
    };
    for (const auto& c : cases) {
        RuntimeLogCapture log;
        EXPECT_EQ(c.call(log.ctx()), c.rc) << c.func;
        ASSERT_FALSE(log.lines().empty()) << c.func;
        EXPECT_EQ(log.lines()[0], c.line);
        const std::string text = log.all_text();
        const std::string first = text.substr(0, text.find('\n'));
        // The pattern ends right after "Ln ", so whatever the line says from there on is not fixed
        // by the test.
        EXPECT_NE(first.find(std::string(" : ") + c.func + " : Ln "), std::string::npos) << first;
    }
}

TEST(VederiviValidate, ListFilters) {
    RuntimeLogCapture log;
    OSCMN_sObjectCopyJobListFilterType copy{};
    EXPECT_EQ(osCltVal_ValidateObjectCopyJobListFilter(log.ctx(), &copy), 0);
    struct IdCase {
        std::vector<std::uint64_t> ids;
        std::int32_t rc;
    };
    // The first 0 ends a list of ids, and a non-zero id behind it is refused with -2000: 5, 7, 0
    // passes and 5, 0, 7 does not. An empty list means no filter on ids and is valid.
    const IdCase idCases[] = {{{5, 7, 0}, 0}, {{5, 0, 7}, -2000}, {{0, 0, 1}, -2000}, {{}, 0}};
    for (const auto& c : idCases) {
        OSCMN_sObjectCopyJobListFilterType f{};
        // Overwrites just the first entries; the rest stay 0 from the initialisation and act as
        // the end of the list.
        std::copy(c.ids.begin(), c.ids.end(), f.DestinationObjectCopyJobIdFilterArray);
        EXPECT_EQ(osCltVal_ValidateObjectCopyJobListFilter(log.ctx(), &f), c.rc);
        OSCMN_sObjectDataJobListFilterType d{};
        std::copy(c.ids.begin(), c.ids.end(), d.DataJobIdFilterArray);
        EXPECT_EQ(osCltVal_ValidateObjectDataJobListFilter(log.ctx(), &d), c.rc);
    }
    {
        OSCMN_sObjectCopyJobListFilterType f{};
        // Uses a high index to show that the search does not stop at the first 0 but goes on
        // through the array.
        f.OriginObjectCopyJobIdFilterArray[249] = 9;  // a non-zero id after the first 0
        EXPECT_EQ(osCltVal_ValidateObjectCopyJobListFilter(log.ctx(), &f), -2000);
    }

    struct CopyCase {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*mutate)(OSCMN_sObjectCopyJobListFilterType&);
        std::int32_t rc;
        const char* line;
    };
    // Each change leaves the rest of the filter blank, so the code and the message belong to that
    // field alone. For the job status, 6 is accepted with match set and 7 is not, while any value
    // left there without match is an error too.
    const CopyCase copyCases[] = {
        {"origin store key",
         [](OSCMN_sObjectCopyJobListFilterType& f) { f.OriginObjectStoreKeyFilter.KeyFilter.StringSize = 2; },
         -1802, "origin object store key filter validation failed."},
        {"destination address",
         [](OSCMN_sObjectCopyJobListFilterType& f) {
             f.DestinationServerAddressFilter.AddressFilter.StringSize = 1;
         },
         -1702, "destination server address filter validation failed."},
        {"stopped date",
         [](OSCMN_sObjectCopyJobListFilterType& f) { f.JobStoppedDatePeriodFilter.EndDate.Month = 13; },
         -1701, "job stopped date filter validation failed."},
        {"queued-from password",
         [](OSCMN_sObjectCopyJobListFilterType& f) {
             auto& q = f.JobQueuedFromCredentialsFilter.CredentialsFilter;
             // A correct password, with a matching size, is still refused here: this filter
             // demands that the field be blank.
             set_field(q.PasswordString, q.PasswordStringSize, "pw");
         },
         -1703, "job queued from credentials filter validation failed, password field must be blank."},
        {"status set with match",
         [](OSCMN_sObjectCopyJobListFilterType& f) {
             f.JobStatusFilter = {true, static_cast<OSCMN_eJobStatusType>(7)};
         },
         -2001, "job status filter validation failed. match set and job status filter has invalid value."},
        {"status without match",
         [](OSCMN_sObjectCopyJobListFilterType& f) {
             f.JobStatusFilter = {false, static_cast<OSCMN_eJobStatusType>(1)};
         },
         -2001, "job status filter validation failed. match not set and job status filter has some value."},
        {"frozen with match",
         [](OSCMN_sObjectCopyJobListFilterType& f) {
             f.JobStatusFilter = {true, static_cast<OSCMN_eJobStatusType>(6)};
         },
         0, nullptr},
    };
    for (const auto& c : copyCases) {
        log.clear();
        OSCMN_sObjectCopyJobListFilterType f{};
        c.mutate(f);
        EXPECT_EQ(osCltVal_ValidateObjectCopyJobListFilter(log.ctx(), &f), c.rc) << c.name;
        if (c.line != nullptr) {
            const auto lines = log.lines();
            ASSERT_GE(lines.size(), 2u) << c.name;
            // Inner validators may log lines of their own first, so the filter's message is
            // expected just before the closing GOTO line and not at the start.
            EXPECT_EQ(lines[lines.size() - 2], c.line) << c.name;
            EXPECT_EQ(lines.back(), goto_line(c.rc)) << c.name;
        }
    }

    // The data-job filter lets the received-from password be set; the object list filter
    // checks its key, tag lists and dates.
    OSCMN_sObjectDataJobListFilterType d{};
    auto& r = d.JobReceivedFromCredentialsFilter.CredentialsFilter;
    set_field(r.PasswordString, r.PasswordStringSize, "pw");
    // The same password that the copy-job filter refused is accepted in this one.
    EXPECT_EQ(osCltVal_ValidateObjectDataJobListFilter(log.ctx(), &d), 0);
    OSCMN_sObjectListFilterType o{};
    EXPECT_EQ(osCltVal_ValidateObjectListFilter(log.ctx(), &o), 0);
    // A size of 4 with no text behind it fails the string check, and the tag list reports it as
    // -1905.
    o.NegativeTagListFilter.TagListFilter.StringSize = 4;
    EXPECT_EQ(osCltVal_ValidateObjectListFilter(log.ctx(), &o), -1905);
    // Clears the broken tag list, so the date below is the one fault left and its own code can
    // surface.
    o = {};
    o.ModifiedDatePeriodFilter.StartDate.Hour = 30;
    EXPECT_EQ(osCltVal_ValidateObjectListFilter(log.ctx(), &o), -1701);
    EXPECT_EQ(osCltVal_ValidateObjectListFilter(log.ctx(), nullptr), -1100);
}

}  // namespace
