// Start and trailer values of a saveset in the command-info dictionary.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/dictionary.hpp"
#include "common/seams.hpp"
#include "ktpd/listing/saveset_info.hpp"
#include "common/write_log.hpp"

namespace {

class SavesetInfo : public ::testing::Test {
protected:
    void SetUp() override {
        // The time strings below are written for UTC, so the zone is fixed before anything formats
        // a time.
        setenv("TZ", "UTC", 1);
        tzset();
        CmInfo_delete();
        slot_ = std::make_unique<sTHREADDATA>();
        std::memset(slot_.get(), 0, sizeof(sTHREADDATA));
    }
    void TearDown() override { CmInfo_delete(); }
    std::string value(const char* key) {
        char none[] = "<none>";
        return CmInfo_getValue(key, none);
    }
    kx::FakeClock clock_{1700000000};  // 2023-11-14 22:13:20 UTC
    std::unique_ptr<sTHREADDATA> slot_;
};

TEST_F(SavesetInfo, StartValuesKeepFirstAndSkipEmpty) {
    std::strcpy(slot_->szClientName, "client1");
    fillInfo(slot_.get(), "ss1");
    EXPECT_EQ("LINUX", value("rds_os"));
    EXPECT_EQ("ss1", value("saveset"));
    EXPECT_EQ("client1", value("client"));
    // Command-info values never hold ":" (stored as "-").
    EXPECT_EQ("2023-11-14 22-13-20", value("start_time"));
    // Only the first word of version_string is expected; with no blank in it, find gives npos and
    // substr keeps the whole string.
    const std::string version = version_string;
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(version.substr(0, version.find(' ')), value("vmq_version"));

    CmInfo_delete();
    // A value put before fillInfo must survive it, while the empty client name must leave no
    // "client" entry at all.
    CmInfo_putValue("saveset", "first");
    slot_->szClientName[0] = '\0';
    fillInfo(slot_.get(), "second");
    EXPECT_EQ("first", value("saveset"));
    EXPECT_EQ("<none>", value("client"));
}

TEST_F(SavesetInfo, TrailerReplacesTheStartValues) {
    fillInfo(slot_.get(), "ss1");
    // 65 seconds on from 22:13:20 gives the stop time 22:14:25.
    clock_.advance_ms(65000);
    // The counts 2 and 3 are stored as their sum, 5, and the empty error text leaves ktpd_error
    // unset.
    fillInfoTrailer(slot_.get(), "12345", 2, 3, 1.5, 0, "");
    EXPECT_EQ("<none>", value("saveset"));
    EXPECT_EQ("2023-11-14 22-14-25", value("stop_time"));
    EXPECT_EQ("12345", value("total_size"));
    EXPECT_EQ("5", value("processed"));
    EXPECT_EQ("1.500", value("throughput"));
    EXPECT_EQ("success", value("ktpd_status"));
    EXPECT_EQ("<none>", value("ktpd_error"));

    // No CmInfo_delete comes between the two trailers: the "12345" of the first must be gone
    // although this call passes an empty size.
    fillInfoTrailer(slot_.get(), "", 0, 0, 0.0, -1, "553 STOR Failed. disk full");
    EXPECT_EQ("<none>", value("total_size"));
    EXPECT_EQ("error(-1)", value("ktpd_status"));
    EXPECT_EQ("553 STOR Failed. disk full", value("ktpd_error"));
}

}  // namespace
