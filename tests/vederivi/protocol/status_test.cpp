// Protocol status translation, disconnect statuses and the transport log label.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "vederivi/osclt_protocol.h"

namespace {

// Each row pairs a wire status with its local code, and the expectations don't stop at the first
// mismatch, so one run lists every wrong row.
TEST(VederiviStatus, TranslationTable) {
    struct Row {
        std::uint16_t status;
        std::int32_t code;
    };
    // Many rows sit at the edges of a run or just past it: 2635 gives -3225, while 2636 falls back
    // to -1400. Others pin places where the codes don't follow status order, such as 2307 to -1908
    // but 2310 to -1907.
    const Row rows[] = {
        {0, 0},         {1, -1401},     {2, -9211},     {3, -9210},     {4, -1400},     {101, -1410},
        {306, -1404},   {307, -1403},   {308, -1407},   {309, -1405},   {310, -1406},   {311, -1408},
        {312, -1400},   {316, -1402},   {2000, -1420},  {2006, -1426},  {2007, -1400},  {2030, -1500},
        {2033, -1503},  {2060, -1600},  {2066, -1606},  {2100, -1700},  {2105, -1705},  {2200, -1800},
        {2215, -1815},  {2216, -1400},  {2300, -1900},  {2306, -1906},  {2307, -1908},  {2309, -1910},
        {2310, -1907},  {2311, -1911},  {2400, -2000},  {2403, -2003},  {2404, -2200},  {2405, -2201},
        {2406, -2004},  {2450, -2100},  {2451, -2101},  {2500, -2202},  {2502, -2204},  {2503, -2206},
        {2504, -2205},  {2505, -2207},  {2513, -2215},  {2514, -2217},  {2600, -3200},  {2609, -3209},
        {2610, -3400},  {2612, -3402},  {2613, -3501},  {2617, -3505},  {2618, -3600},  {2619, -1400},
        {2620, -3210},  {2635, -3225},  {2636, -1400},  {2650, -3700},  {2653, -3703},  {2654, -1400},
        {9999, -1400},  {65535, -1400},
    };
    for (const auto& r : rows) EXPECT_EQ(osCltTrnPrv_TranslateProtocolStatusToLocal(r.status), r.code) << r.status;
}

// The appliance side writes job-status codes with the inverse: every status of the
// table comes back, every other status (and every code outside the table) gives 9999.
TEST(VederiviStatus, InverseOverAllStatuses) {
    // The counter is wider than the status type because a 16-bit one would wrap from 65535 to 0
    // and the loop would never end.
    for (std::uint32_t s = 0; s <= 0xFFFF; ++s) {
        const std::int32_t code = osCltTrnPrv_TranslateProtocolStatusToLocal(static_cast<std::uint16_t>(s));
        const std::uint16_t back = translate_local_status_to_protocol(code);
        // Statuses 4, 312, 2007 and unknown ones all share -1400, so that code can't be turned
        // back into one status and gives 9999. Any other code must belong to exactly one status.
        if (code == -1400) {
            ASSERT_EQ(back, 9999) << s;
        } else {
            ASSERT_EQ(back, s) << s;
        }
    }
    // Codes that no status yields, including near misses such as -1409, between -1408 (status 311)
    // and -1410 (status 101).
    for (std::int32_t code : {1, -1, -999, -1400, -1409, -9216, -100000})
        EXPECT_EQ(translate_local_status_to_protocol(code), 9999) << code;
}

// Gives each test its own temporary log file and a context writing to it at debug level, so tests
// can check the logged text as well as the returned code.
class LoggedStatus : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be a writable array, since mkstemp replaces the X characters in place with the name
        // it created.
        char tmpl[] = "/tmp/vdv_status_XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
        // A local copy, so raising the transport command module's level leaves the shared preset
        // alone.
        auto levels = OSCLT_SESSION_LOG_LEVEL_DEBUG;
        levels.LogLevels[OSCLTTBL_TRANSPORTCOMMAND_MODULE] = OSCLT_LOG_LEVEL_DEBUG;
        ASSERT_EQ(osCltTbl_InitTubeLogContext(&ctx_, OSCLTTBL_TRANSPORTCOMMAND_MODULE, "TC", 1, "st", path_.c_str(),
                                              &levels, 1u << 20),
                  0);
    }
    void TearDown() override { unlink(path_.c_str()); }
    // Rereads the whole file on each call, so a message has to have reached the file by the time
    // the translating call returns.
    std::string log() {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    OSCLTTBL_sLogContextType ctx_{};
    std::string path_;
};

TEST_F(LoggedStatus, LoggingOnlyForFailures) {
    EXPECT_EQ(osCltTrnPrv_TranslateProtocolStatusToLocalWithLogging(&ctx_, 0), 0);
    // An empty file also shows that setting up the context writes nothing itself.
    EXPECT_EQ(log(), "");
    EXPECT_EQ(osCltTrnPrv_TranslateProtocolStatusToLocalWithLogging(&ctx_, 2310), -1907);
    EXPECT_NE(log().find("Protocol status 2310 mapped to local status -1907\n"), std::string::npos);
}

TEST_F(LoggedStatus, DisconnectTranslation) {
    struct Row {
        std::int32_t in;
        std::int32_t out;
        bool unexpected;
    };
    // The rows bracket the unexpected range: -9201 and -99998 become -1000, while their neighbours
    // -9200 and -99999 pass through unchanged. Inside it, -9210, -9212 and -9214 become -1404
    // without the warning.
    const Row rows[] = {
        {-9214, -1404, false}, {-9212, -1404, false}, {-9210, -1404, false}, {-9215, -1000, true},
        {-9300, -1000, true},  {-9201, -1000, true},  {-99998, -1000, true}, {1, -1000, true},
        {0, 0, false},         {-1404, -1404, false}, {-3207, -3207, false}, {-100000, -100000, false},
        {-9200, -9200, false}, {-99999, -99999, false},
    };
    for (const auto& r : rows) {
        // The log grows across rows, so only text past this size belongs to the current call.
        const std::size_t before = log().size();
        EXPECT_EQ(osCltTrnPrv_TranslateDisconnectOpstatus(&ctx_, r.in), r.out) << r.in;
        const std::string added = log().substr(before);
        // Comparing the search result with the flag checks both that the warning appears when
        // expected and that it is absent otherwise.
        EXPECT_EQ(added.find("!!! Unexpected disconnect status=" + std::to_string(r.in)) != std::string::npos,
                  r.unexpected)
            << r.in;
        EXPECT_NE(added.find("Using disconnect status=" + std::to_string(r.out)), std::string::npos) << r.in;
    }
}

// Each bool argument says whether the value after it is known; an unknown one is shown as a
// placeholder word. Known numbers are right-aligned, the first to three characters and the last to
// two.
TEST(VederiviStatus, SessionLabel) {
    OSCLTTBL_sLogContextType ctx{};
    OSCMN_sAddressPortType addr{};
    std::strcpy(addr.Address.String, "10.0.0.9");
    addr.Address.StringSize = 8;
    osCltTrnPrv_SetTubeLogSessionInfo(&ctx, OSCLTTBL_TRANSPORTCOMMAND_MODULE, "TC", true, 7, true, &addr, true, 2);
    EXPECT_STREQ(ctx.SessionInfo, "TC :   7 : 10.0.0.9 :  2");
    EXPECT_EQ(std::strlen(ctx.SessionInfo), 24u);
    EXPECT_EQ(ctx.ClientModule, OSCLTTBL_TRANSPORTCOMMAND_MODULE);

    // Reusing the context shows that the label is replaced, not appended to, and that a null
    // address is accepted when its flag is false.
    osCltTrnPrv_SetTubeLogSessionInfo(&ctx, OSCLTTBL_TRANSPORTDATA_MODULE, "TD", false, 0, false, nullptr, false, 0);
    EXPECT_STREQ(ctx.SessionInfo, "TD : Skt : Addr : Ix");

    // A long address keeps only its tail.
    std::strcpy(addr.Address.String, "appliance-with-a-long-name.example");
    addr.Address.StringSize = static_cast<std::uint32_t>(std::strlen(addr.Address.String));
    osCltTrnPrv_SetTubeLogSessionInfo(&ctx, OSCLTTBL_TRANSPORTDATA_MODULE, "TD", true, 12, true, &addr, true, 1);
    // The label stops at 31 characters: the 11-character prefix leaves room for the last 20 of the
    // address, and the index is dropped.
    EXPECT_STREQ(ctx.SessionInfo, "TD :  12 : -a-long-name.example");

    // A base name of 31 characters fills the label, leaving no room for even a separator.
    const std::string base31(31, 'B');
    osCltTrnPrv_SetTubeLogSessionInfo(&ctx, OSCLTTBL_TRANSPORTDATA_MODULE, base31.c_str(), true, 1, false, nullptr,
                                      false, 0);
    EXPECT_EQ(std::string(ctx.SessionInfo), base31);
    const std::string base30(30, 'B');
    osCltTrnPrv_SetTubeLogSessionInfo(&ctx, OSCLTTBL_TRANSPORTDATA_MODULE, base30.c_str(), true, 1, false, nullptr,
                                      false, 0);
    // One character remains after the base, so only the leading space of the separator fits.
    EXPECT_EQ(std::string(ctx.SessionInfo), base30 + " ");
}

}  // namespace
