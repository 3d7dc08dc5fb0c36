// The umbrella header must stand with the standard library and the OpenSSL headers
// in one translation unit, as the worker's sources include them.
#include "kx_common.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

TEST(CommonHeader, HelpersLiveBesideTheStandardLibrary) {
    std::string s = "abc";
    std::reverse(s.begin(), s.end());
    char c[] = "abc";
    EXPECT_STREQ(reverse(c), s.c_str());
    char buf[8];
    EXPECT_EQ(strlcpy(buf, "offset", sizeof(buf)), 6u);
    char sum[23];
    EXPECT_STREQ(szSTR_ADD(buf[0] == 'o' ? "41" : "0", "1", sum), "42");
}

}  // namespace
