/*
 * Checks which names may become file names: first the bare text, where a null result means
 * accepted, then a name against a directory, where an empty message means accepted.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ktpd/records/safe_name.hpp"

namespace fs = std::filesystem;

TEST(SafeName, PlainNamesPassAndEveryWayOutIsRefused) {
    for (const char* ok : {"host@vms1", "COM_SV1", "a.b-c_d", "DISK-00001", "a.lis"})
        EXPECT_EQ(ktpd_unsafe_name(ok, false), nullptr) << ok;
    // A name of exactly the maximum length passes; one character more is refused.
    const std::string longest(kMaxSafeNameLength, 'A');
    EXPECT_EQ(ktpd_unsafe_name(longest.c_str(), false), nullptr);
    const std::string too_long(kMaxSafeNameLength + 1, 'A');
    for (const std::string& bad : {std::string(""), std::string("../../escape/EVIL"), std::string("sub/x"),
                                   std::string("/tmp/abs"), std::string(".hidden"), std::string("."),
                                   std::string("a\\b"), std::string("a..b"), std::string("tab\there"), too_long})
        EXPECT_NE(ktpd_unsafe_name(bad.c_str(), false), nullptr) << bad;
    // The second argument permits an empty name, which the loop above refuses with false.
    EXPECT_EQ(ktpd_unsafe_name("", true), nullptr);
}

TEST(SafeName, ANameThatMeetsASymbolicLinkIsRefusedWithWhatAndWhy) {
    char tmpl[] = "/tmp/safe_name_XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    std::ofstream(dir / "target") << "x";
    // The link is called LINK.hdr while the name checked is LINK, so the check has to cover file
    // names derived from the name.
    fs::create_symlink(dir / "target", dir / "LINK.hdr");
    const std::string d = dir.string() + "/";
    EXPECT_EQ(ktpd_check_name("saveset name", "PLAIN", d), "");
    EXPECT_EQ(ktpd_check_name("saveset name", "LINK", d),
              "Refused saveset name [LINK]: LINK.hdr is a symbolic link");
    EXPECT_EQ(ktpd_check_name("label", "../x", ""), "Refused label [../x]: name begins with '.'");
    fs::remove_all(dir);
}
