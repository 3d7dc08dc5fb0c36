// Opening below a directory: every way out is refused by the kernel's resolution, and
// links that stay inside are followed only where the caller allows them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// Files the worker creates itself (listings, the dump): a link planted at the name is
// never written through, and a plain file of its own is emptied and rewritten.
TEST(CreateOwnFile, LinksAtTheNameAreRefusedAndOwnFilesRewritten) {
    char tmpl[] = "/tmp/create_own_XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    std::ofstream(root / "target") << "precious";
    std::ofstream(root / "old") << "an older listing";
    fs::create_symlink(root / "target", root / "sym");
    fs::create_hard_link(root / "target", root / "hard");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        int err;  // 0: created or emptied; a FIFO without reader fails at the open itself
    };
    for (const Case& c : {Case{"new", 0}, Case{"old", 0}, Case{"sym", ELOOP}, Case{"hard", EMLINK},
                          Case{"fifo", ENXIO}}) {
        SCOPED_TRACE(c.name);
        errno = 0;
        FILE* f = create_own_file((root / c.name).string(), 0600);
        if (c.err != 0) {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(errno, c.err) << std::strerror(errno);
            continue;
        }
        ASSERT_NE(f, nullptr) << std::strerror(errno);
        std::fputs("written", f);
        std::fclose(f);
        std::ifstream in(root / c.name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "written");
    }
    std::ifstream in(root / "target");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    fs::remove_all(root);
}
