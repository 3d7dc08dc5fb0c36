// SITE INQUIRE of the real worker, started through frontend_sim, next to a running
// media-server simulator of the same installation and IPC namespace.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;

namespace {

// The worker holds no media-server connection of its own in SITE mode, so every inquiry
// ends in the exchange's text for a request without a connection.
const std::string kNoConnection = "3004: Cannot send command to VMQ";
const std::string kBegin = "213-VMQ Inquire status begin\r\n";
const std::string kEnd = "213 VMQ Inquire status end\r\n";

// Every request the media-server simulator was sent, one line each.
std::string requests(const Installation& inst) { return e2e::slurp(inst.home() / "vmq" / "requests.log"); }

const std::vector<std::string> kHandedOverLoggedIn = {"--dns-auth", "0", "--vmq-logged", "1"};

TEST(SiteInquireE2e, OptionsGiveOneLineBetweenTheBeginAndEndLines) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace";
    Installation inst;
    e2e::VmqSim vmq(inst, {"--state", "3"});
    ASSERT_TRUE(vmq.ready());
    const std::pair<const char*, std::string> cases[] = {
        {"status", "    STATUS:ERROR:" + kNoConnection + "\r\n"},
        {"OP_COUNT", "    OP_COUNT:ERROR:" + kNoConnection + "\r\n"},
        {"amount", "    AMOUNT:ERROR:" + kNoConnection + "\r\n"},
        {"throughputx", "    THROUGHPUT:ERROR:" + kNoConnection + "\r\n"},
        {"foo", "    FOO - invalid inquire option\r\n"},
    };
    for (const auto& [option, line] : cases) {
        auto r = inst.run(kHandedOverLoggedIn, {"SITE", "INQUIRE", option});
        EXPECT_EQ(r.out, "reply=OK\n" + kBegin + line + kEnd) << option;
        // A failed inquiry never fails the command.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.reply, "OK") << option;
    }
    // The front end's flag is no connection: the worker never logs in on its own.
    EXPECT_EQ(vmq.ended(), -1);
    EXPECT_EQ(requests(inst), "");

    // Handed over without the flag, the dispatch refuses before any inquiry.
    auto refused = inst.run({"--dns-auth", "0"}, {"SITE", "INQUIRE", "status"});
    EXPECT_EQ(refused.out, "reply=ERROR\nmessage=530 Login incorrect. Please login to VMQ.\r\n");
    EXPECT_EQ(refused.exit_code, 0);
}

TEST(SiteInquireE2e, WithoutAnOptionAllFourInOrderAndTheLogFile) {
    if (!e2e::enter_private_ipc()) GTEST_SKIP() << "needs a private IPC namespace";
    Installation inst;
    e2e::VmqSim vmq(inst, {"--state", "3"});
    ASSERT_TRUE(vmq.ready());
    const fs::path log = inst.scratch() / "inquire.log";
    // frontend_sim init ends the ini with the [KTPD_Inquire] section.
    std::ofstream(inst.home() / "ktpd.ini", std::ios::app) << "Inquire_Log=" << log.string() << "\n";
    auto r = inst.run(kHandedOverLoggedIn, {"SITE", "INQUIRE"});
    EXPECT_EQ(r.out, "reply=OK\n" + kBegin + "    STATUS:ERROR:" + kNoConnection + "\r\n    OP_COUNT:ERROR:" +
                         kNoConnection + "\r\n    AMOUNT:ERROR:" + kNoConnection + "\r\n    THROUGHPUT:ERROR:" +
                         kNoConnection + "\r\n" + kEnd);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.reply, "OK");
    EXPECT_EQ(e2e::slurp(log), "STATUS:ERROR:" + kNoConnection + "\nOP_COUNT:ERROR:" + kNoConnection +
                                   "\nAMOUNT:ERROR:" + kNoConnection + "\nTHROUGHPUT:ERROR:" + kNoConnection + "\n");
    EXPECT_EQ(requests(inst), "");
}

}  // namespace
