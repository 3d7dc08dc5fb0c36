#include "time_util.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>

namespace {

struct tm make_tm(int y, int mon, int d, int h = 0, int mi = 0, int s = 0) {
    struct tm t;
    memset(&t, 0, sizeof(t));
    t.tm_year = y - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    time_t when = timegm(&t);
    gmtime_r(&when, &t);  // fills weekday and day of year
    return t;
}

std::string fmt(const char* f, const struct tm& t, size_t maxs = 128) {
    char buf[128];
    memset(buf, 'Z', sizeof(buf));
    size_t n = cm_strftime(buf, maxs, f, &t);
    std::string s = buf;
    EXPECT_TRUE(n == s.size() || n == 0);
    return s;
}

TEST(TimeFormat, FixedTexts) {
    struct tm t = make_tm(2021, 1, 5, 12, 34, 56);
    EXPECT_EQ(fmt("%Y-%m-%d %H:%M:%S", t), "2021-01-05 12:34:56");
    EXPECT_EQ(fmt("%c", t), "Tue Jan 05 12:34:56 2021");
    EXPECT_EQ(fmt("%x|%X", t), "Tue Jan 05 2021|12:34:56");
    EXPECT_EQ(fmt("%a %A %b %B %j %I%p %u %w %y", t), "Tue Tuesday Jan January 005 12PM 2 2 21");
    EXPECT_EQ(fmt("%Z %% %q 100%", t), "CST % %q 100%");
    t.tm_isdst = 1;
    EXPECT_EQ(fmt("%Z", t), "CDT");
    struct tm midnight = make_tm(2021, 3, 7, 0, 5, 0);
    EXPECT_EQ(fmt("%I %p", midnight), "12 AM");
}

TEST(TimeFormat, CutTextReturnsZero) {
    struct tm t = make_tm(2021, 1, 5, 12, 34, 56);
    char buf[8];
    EXPECT_EQ(cm_strftime(buf, 5, "%Y-%m-%d %H:%M:%S", &t), 0u);
    EXPECT_STREQ(buf, "2021");
    EXPECT_EQ(cm_strftime(buf, 5, "%Y", &t), 4u);
}

TEST(TimeFormat, WeekNumbersAgreeWithTheCLibrary) {
    // The C library in the C locale is an independent writer of these conversions.
    const char* convs[] = {"%U", "%W", "%V", "%j", "%u", "%w", "%a", "%B", "%d", "%y", "%I", "%p"};
    for (int year : {1999, 2000, 2004, 2005, 2010, 2012, 2015, 2020, 2021, 2022, 2023, 2026, 2027, 2032, 2100}) {
        for (int yday = 0; yday < 366; yday += (yday < 10 || yday > 355) ? 1 : 13) {
            struct tm t = make_tm(year, 1, 1 + yday, (yday * 5) % 24);
            if (t.tm_year != year - 1900) continue;
            for (const char* c : convs) {
                char ref[64];
                strftime(ref, sizeof(ref), c, &t);
                ASSERT_EQ(fmt(c, t), ref) << c << " " << year << "/" << yday;
            }
        }
    }
}

TEST(TimeFormat, WeekEdgeCases) {
    EXPECT_EQ(fmt("%U", make_tm(2023, 1, 1)), "01");  // begins on a Sunday
    EXPECT_EQ(fmt("%W", make_tm(2024, 1, 1)), "01");  // begins on a Monday
    EXPECT_EQ(fmt("%U%W", make_tm(2021, 1, 1)), "0000");
    EXPECT_EQ(fmt("%V", make_tm(2021, 1, 1)), "53");  // a Friday
    EXPECT_EQ(fmt("%V", make_tm(2024, 12, 30)), "01");  // a Monday in the last days of December
    EXPECT_EQ(isleap(2000), 1);
    EXPECT_EQ(isleap(1900), 0);
    EXPECT_EQ(isleap(2024), 1);
}

TEST(TimeParse, DatesAndFailures) {
    struct tm t;
    memset(&t, 0, sizeof(t));
    const char* text = "2021-01-05";
    char* end = cm_strptime(text, "%F", &t);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end, text + strlen(text));
    EXPECT_EQ(t.tm_year, 121);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 5);
    EXPECT_EQ(t.tm_wday, 2);
    EXPECT_EQ(t.tm_yday, 4);

    memset(&t, 0, sizeof(t));
    EXPECT_NE(cm_strptime("tuesday JANUARY 5 07:08:09 pm 2021", "%A %B %e %I:%M:%S %p %Y", &t), nullptr);
    EXPECT_EQ(t.tm_hour, 19);
    EXPECT_EQ(t.tm_mon, 0);
    memset(&t, 0, sizeof(t));
    const char* zoned = "12:00 CST";
    EXPECT_EQ(cm_strptime(zoned, "%H:%M %Z", &t), zoned + 6);  // %Z reads nothing
    EXPECT_EQ(cm_strptime("2021/01/05", "%Y-%m-%d", &t), nullptr);
}

TEST(Uuid, VersionOneTexts) {
    char a[CM_UUID_TEXT_LEN], b[CM_UUID_TEXT_LEN];
    ASSERT_EQ(cm_uuid(a, '1'), 1);
    ASSERT_EQ(cm_uuid(b, 0), 1);
    EXPECT_EQ(strlen(a), 36u);
    for (int i : {8, 13, 18, 23}) EXPECT_EQ(a[i], '-');
    EXPECT_EQ(a[14], '1');  // version nibble
    EXPECT_STRNE(a, b);
    EXPECT_EQ(cm_uuid(a, '3'), 0);
    EXPECT_STREQ(a, "");
}

}  // namespace
