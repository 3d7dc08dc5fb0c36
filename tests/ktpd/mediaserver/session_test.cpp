/*
 * Checks the parts of the session layer that work without a media server. Replies made by hand go
 * through analyze_status, whose result depends on the phase as well as on the reply code and text.
 * Further tests cover the two field splitters, number formatting, and a login that never opens a
 * connection. The splitters, the session record and the local file pointer keep state between
 * calls, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ktpd/mediaserver/vmq_session.hpp"

namespace {

BCK_MESSAGE reply(_ReplyCode code, const char* text = "") {
    BCK_MESSAGE m{};
    m.ReplyCode = code;
    std::snprintf(m.ReplyMsg, sizeof m.ReplyMsg, "%s", text);
    return m;
}

struct Case {
    int phase;
    _ReplyCode code;
    const char* text;
    int expected;
};

// Reply judgements that never reach the media-change handshake.
TEST(AnalyzeStatus, PhaseByReplyTable) {
    // The same code can mean different things: eEOS gives 0 in phase 5 but -1 in phase 12. Some
    // phases have no success at all, so even eOK gives -3 in phase 8.
    const Case cases[] = {
        {5, eOK, "", 0},
        {5, eEOM, "2002: End of media reached.", -2},
        {5, eEOS, "", 0},
        {3, eFAILURE, "1045: System error.", -2},
        {4, eEOD, "", 0},
        {12, eEOS, "", -1},  // no quick success for get label
        {12, eOK, "", 0},
        {1, eFAILURE, "3002: VMQ pipes are busy", -1},
        {2, eFAILURE, "", -1},
        {11, eFAILURE, "", -1},
        {13, eFAILURE, "2004: Do not write Tape Trailer. There are more active saves.", -1},
        {17, eFAILURE, "", -1},
        {23, eFAILURE, "1044: End of data reached.", -1},
        {30, eHARD_ERROR, "", -1},
        {14, eFAILURE, "1011: Tapemark detected.", 0},  // the whole text is a success
        {14, eFAILURE, "1011: Tapemark detected. more", -1},
        {16, eFAILURE, "", -2},
        {26, eOK, "", -2},  // no quick success for phase 26
        {8, eOK, "", -3},
        {9, eFAILURE, "", -3},
        {15, eFAILURE, "", -3},
        {7, eFAILURE, "", -4},
        {7, eBROKEN_TRANSFER, "", -4},
        {7, eHARD_ERROR, "", -4},
        {7, eOK, "", 0},
        {7, eEOM, "1053: No further tape available (x)", -4},
        {6, eFAILURE, "", -5},
        {6, eEOD, "", 0},
        {6, eBROKEN_TRANSFER, "", -4},
        {10, eOK, "", -4},
        {10, eFAILURE, "", -6},
        {28, eBROKEN_TRANSFER, "", -5},
        {0, eFAILURE, "", -7},
        {31, eFAILURE, "", -7},
    };
    for (const Case& c : cases) {
        // Each row gets a message of its own, because analyze_status may change the one it judges.
        BCK_MESSAGE m = reply(c.code, c.text);
        EXPECT_EQ(analyze_status(&m, c.phase, 1), c.expected) << "phase " << c.phase << " code " << c.code << " ["
                                                              << c.text << "]";
    }
}

TEST(AnalyzeStatus, ReadPhaseSuccessClearsSegmentAndLocalFileIsClosed) {
    BCK_MESSAGE m = reply(eEOD);
    m.un.ReadWrite.SegmentNumber = 7;
    EXPECT_EQ(analyze_status(&m, 6, 1), 0);
    EXPECT_EQ(m.un.ReadWrite.SegmentNumber, 0);

    gfp_vmq_local_file = std::tmpfile();
    ASSERT_NE(gfp_vmq_local_file, nullptr);
    BCK_MESSAGE f = reply(eOK);
    // Phase 29 closes the local file and clears the global pointer even though the reply is eOK.
    EXPECT_EQ(analyze_status(&f, 29, 1), -4);
    EXPECT_EQ(gfp_vmq_local_file, nullptr);
    // A null message is accepted, and the phase alone then decides the result.
    EXPECT_EQ(analyze_status(nullptr, 8, 1), -3);
    EXPECT_EQ(analyze_status(nullptr, 7, 1), -4);
}

// Passes the text once and then null, as with strtok, until no field is left. Each field is copied
// into a string at once, so later calls cannot change it.
std::vector<std::string> all_fields(const char* text, char d, char* (*tok)(const char*, char)) {
    std::vector<std::string> out;
    for (char* f = tok(text, d); f != nullptr; f = tok(nullptr, d)) out.emplace_back(f);
    return out;
}

TEST(FieldSplitting, FromTheLeftAndFromTheRight) {
    using V = std::vector<std::string>;
    // From the left every delimiter ends a field, so empty fields are kept, even the one after a
    // final delimiter.
    EXPECT_EQ(all_fields("a::b", ':', vmq_strtok), (V{"a", "", "b"}));
    EXPECT_EQ(all_fields("a:", ':', vmq_strtok), (V{"a", ""}));
    EXPECT_EQ(all_fields("a:b:c\n", ':', vmq_strrtok), (V{"c", "b", "a"}));
    // From the right, delimiters at the end of the text are dropped, while one at its very start
    // stays part of the last field returned.
    EXPECT_EQ(all_fields(":b", ':', vmq_strrtok), (V{":b"}));
    EXPECT_EQ(all_fields("a::b:::", ':', vmq_strrtok), (V{"b", "", "a"}));
    EXPECT_EQ(all_fields(":::", ':', vmq_strrtok), V{});
    EXPECT_EQ(vmq_strrtok(std::string(131068, 'x').c_str(), ':'), nullptr);  // too long
    // A new text replaces the one being split.
    EXPECT_STREQ(vmq_strtok("x;y", ';'), "x");
    EXPECT_STREQ(vmq_strtok("p;q", ';'), "p");
    // Gives "q": the rest of the first text, "y", was lost when the second one was passed.
    EXPECT_STREQ(vmq_strtok(nullptr, ';'), "q");
    EXPECT_EQ(vmq_strtok(nullptr, ';'), nullptr);
}

TEST(LLtoStr, DigitsWithoutLeadingZeros) {
    const std::pair<long long, const char*> cases[] = {
        {0, "0"}, {1200, "1200"}, {7, "7"}, {99999999999999999LL, "99999999999999999"}, {10000000000000000LL, "10000000000000000"}};
    for (auto [v, text] : cases) {
        char out[32];
        LLtoStr(v, out);
        EXPECT_STREQ(out, text);
    }
}

TEST(SessionLayer, ComDeviceNeedsNoMediaServerAndLogoutWithoutLoginIsNoop) {
    BCK_MESSAGE m{};
    std::snprintf(m.un.Login.DeviceName, sizeof m.un.Login.DeviceName, "COM_client1");
    EXPECT_EQ(login_to_VMQ_i(&m, nullptr), 0);
    // The login reports success but leaves the session logged out, which is why logout and
    // dismount below return 0 with nothing to do.
    EXPECT_EQ(vmq_session().bVmqLoggedIn, 0);
    EXPECT_STREQ(vmq_session().gc_device_name, "COM_client1");
    EXPECT_EQ(logout_from_VMQ_i(&m), 0);
    BCK_MESSAGE d{};
    EXPECT_EQ(dismount_VMQ(&d), 0);
    EXPECT_STREQ(d.ReplyMsg, "return without physical dismount");
    BCK_MESSAGE o{};
    o.un.OpenClose.Mode = static_cast<_Mode>(5);
    EXPECT_EQ(open_saveset_in_VMQ(&o), -1);
}

}  // namespace
