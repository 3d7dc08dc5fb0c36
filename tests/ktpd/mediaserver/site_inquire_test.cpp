/*
 * Tests the text that an inquiry returns: a begin line, one line per figure and an end line. The
 * fixture logs in for inquiry and passes each option through a writable copy. The tests cover
 * single options, all four figures with the optional log file, and failures, which appear as text
 * inside the reply while the call itself still returns 0.
 */
#include "vmq_test_support.hpp"
#include "ktpd/mediaserver/site_inquire.hpp"

namespace vmqtest {
namespace {

class SiteInquire : public VmqHome {
protected:
    void login() {
        BCK_MESSAGE m = login_record("vmq1", ltINQUIRE);
        ASSERT_EQ(login_to_VMQ_i(&m, nullptr), 0) << m.ReplyMsg;
    }
    std::string inquire(const char* option) {
        char reply[1024];
        // The option is changed in place, so it needs writable storage. A null option is passed on
        // as null, which asks for all the figures, and leaves last_option as it was.
        std::string opt = option ? option : "";
        EXPECT_EQ(ktpd_vmq_inquire(option ? opt.data() : nullptr, reply, sizeof reply), 0);
        if (option) last_option = opt;
        return reply;
    }
    std::string last_option;
};

TEST_F(SiteInquire, OneOptionGivesOneLineBetweenBeginAndEnd) {
    // State 3 is what the reply shows as VMQ_READ; state 6 in the next test shows as
    // EXCLUSIVE_BUSY.
    start_sim(sim_options(false, 4096, {}, 3));
    login();
    // Extra characters after a known name are ignored, as in THROUGHPUTX, but a shortened name
    // such as stat is refused.
    const std::pair<const char*, const char*> cases[] = {
        {"status", "    STATUS:VMQ_READ\r\n"},
        {"STATUS", "    STATUS:VMQ_READ\r\n"},
        {"op_count", "    OP_COUNT:BLOCKS:0.000000\r\n"},
        {"AMOUNT", "    AMOUNT:BYTES:0.000000\r\n"},
        {"THROUGHPUTX", "    THROUGHPUT:GB/H:1.500000\r\n"},
        {"FOO", "    FOO - invalid inquire option\r\n"},
        {"stat", "    STAT - invalid inquire option\r\n"},
    };
    for (auto [option, line] : cases) {
        EXPECT_EQ(inquire(option), std::string("213-VMQ Inquire status begin\r\n") + line + "213 VMQ Inquire status end\r\n")
            << option;
    }
    EXPECT_EQ(last_option, "STAT");  // upper-cased in place
    // The configured time-out travels in ReplyCode, where the exchange sends 0 instead.
    auto log = requests();
    // Two of the seven options ask for the status, and the refused stat sends no such command.
    EXPECT_EQ(std::count(log.begin(), log.end(), "2 cmd 13 rc 0"), 2);
}

TEST_F(SiteInquire, WithoutOptionAllFourFiguresAndTheLogFile) {
    start_sim(sim_options(false, 4096, {}, 6));
    login();
    // Written after the login, so the settings have to be read by the inquiry itself.
    spit(home + "/ktpd.ini", "[KTPD_Inquire]\nInquire_Timeout=2\nInquire_Log=" + home + "/inquire.log\n");
    EXPECT_EQ(inquire(nullptr),
              "213-VMQ Inquire status begin\r\n"
              "    STATUS:EXCLUSIVE_BUSY\r\n"
              "    OP_COUNT:BLOCKS:0.000000\r\n"
              "    AMOUNT:BYTES:0.000000\r\n"
              "    THROUGHPUT:GB/H:1.500000\r\n"
              "213 VMQ Inquire status end\r\n");
    EXPECT_EQ(slurp(home + "/inquire.log"),
              "STATUS:EXCLUSIVE_BUSY\nOP_COUNT:BLOCKS:0.000000\nAMOUNT:BYTES:0.000000\nTHROUGHPUT:GB/H:1.500000\n");
    auto log = requests();
    EXPECT_EQ(std::count(log.begin(), log.end(), "2 cmd 13 rc 2"), 1);  // 2 passes the exchange

    // An unwritable log file only costs the file.
    spit(home + "/ktpd.ini", "[KTPD_Inquire]\nInquire_Log=" + home + "/missing/dir/inquire.log\n");
    EXPECT_NE(inquire(nullptr).find("    STATUS:EXCLUSIVE_BUSY\r\n"), std::string::npos);
}

TEST_F(SiteInquire, FailedInquiriesShowAsErrorLines) {
    // Command 14 is the one behind AMOUNT, and its failure text takes the place of the value.
    start_sim(sim_options(false, 4096, {"fail_cmd=14"}));
    login();
    EXPECT_EQ(inquire("AMOUNT"), "213-VMQ Inquire status begin\r\n    AMOUNT:ERROR:1045: System error.\r\n"
                                 "213 VMQ Inquire status end\r\n");
    BCK_MESSAGE out{};
    logout_from_VMQ_i(&out);
    // Without a connection every inquiry reports the exchange's own text.
    std::string all = inquire(nullptr);
    EXPECT_NE(all.find("    STATUS:ERROR:3004: Cannot send command to VMQ\r\n"), std::string::npos);
    EXPECT_NE(all.find("    THROUGHPUT:ERROR:3004: Cannot send command to VMQ\r\n"), std::string::npos);
    EXPECT_EQ(ktpd_get_status(7), nullptr);
    EXPECT_STREQ(ktpd_get_status(0), "IDLE");
}

}  // namespace
}  // namespace vmqtest
