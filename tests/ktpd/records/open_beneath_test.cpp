// Opening below a directory: every way out is refused by the kernel's resolution, and
// links that stay inside are followed only where the caller allows them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ktpd/records/open_beneath.hpp"

namespace fs = std::filesystem;

TEST(OpenBeneath, WaysOutAreRefusedAndInsideLinksFollowOnlyWhenAllowed) {
    char tmpl[] = "/tmp/open_beneath_XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    const fs::path dir = root / "work";
    fs::create_directories(dir / "sub");
    std::ofstream(root / "secret") << "outside";
    std::ofstream(dir / "sub/file") << "inside";
    fs::create_symlink("../secret", dir / "up");               // relative, leads outside
    fs::create_symlink(root / "secret", dir / "abs");          // absolute
    fs::create_symlink("sub", dir / "subdir");                 // stays inside
    fs::create_symlink("sub/file", dir / "inner");             // stays inside
    const int d = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(d, 0);
    const std::string absolute = (root / "secret").string();
    struct Case {
        std::string path;
        BeneathLinks links;
        int err;  // 0: opens
    };
    const Case cases[] = {
        {"sub/file", BeneathLinks::kNone, 0},
        {"inner", BeneathLinks::kInside, 0},
        {"subdir/file", BeneathLinks::kInside, 0},
        {"inner", BeneathLinks::kNone, ELOOP},
        {"subdir/file", BeneathLinks::kNone, ELOOP},
        {"up", BeneathLinks::kInside, EXDEV},
        {"abs", BeneathLinks::kInside, EXDEV},
        {"../secret", BeneathLinks::kInside, EXDEV},
        {"sub/../../secret", BeneathLinks::kInside, EXDEV},
        {absolute, BeneathLinks::kInside, EXDEV},
    };
    for (const Case& c : cases) {
        errno = 0;
        const int fd = open_beneath(d, c.path, O_RDONLY, 0, c.links);
        if (c.err == 0) {
            EXPECT_GE(fd, 0) << c.path << ": " << std::strerror(errno);
            char buf[16] = {};
            EXPECT_EQ(read(fd, buf, sizeof buf), 6) << c.path;
            EXPECT_STREQ(buf, "inside");
        } else {
            EXPECT_EQ(fd, -1) << c.path;
            EXPECT_EQ(errno, c.err) << c.path;
        }
        if (fd >= 0) close(fd);
    }
    // A file created through a link never lands outside.
    EXPECT_EQ(open_beneath(d, "up", O_WRONLY | O_CREAT | O_NOFOLLOW, 0600, BeneathLinks::kNone), -1);
    std::ifstream in(root / "secret");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "outside");
    close(d);
    fs::remove_all(root);
}
