// An analyser's error during a backup: its global variable decides whether the backup
// ends with the analyser's error text, or goes on and stores the stream as it came.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/text_util.hpp"
#include "cpio_gen.hpp"
#include "io_test_env.hpp"
#include "mtf_gen.hpp"

using iotest::Env;

namespace {

// An MTF stream whose FILE descriptor block has a broken header checksum.
std::string mtf_with_bad_block() {
    using namespace mtfgen;
    Writer w;
    w.add(tape());
    w.add(sset());
    w.add(volb("C:", "V", "H"));
    w.add(dirb("d"));
    const size_t at = w.add(file("f", std::string(3000, 'x')));
    w.add(eset());
    w.finish();
    w.out[at + 50] ^= 1;
    return w.out;
}

// A newc archive with a junk byte where the second member's header is due.
std::string cpio_with_junk() {
    using namespace cpiogen;
    return newc("a", 0100644, std::string(2000, 'a')) + "Z" + newc("b", 0100644, std::string(500, 'b')) +
           newc("TRAILER!!!", 0, "");
}

}  // namespace

TEST(AnalyserErrors, SettingDecidesWhetherTheBackupEnds) {
    struct Case {
        const char* interp;
        const char* setting;  // null: unset
        bool ends;
    };
    const std::string mtf = mtf_with_bad_block();
    const std::string cpio = cpio_with_junk();
    int k = 0;
    for (const Case c : {Case{"mtf", nullptr, true}, Case{"mtf", "1", true}, Case{"mtf", "0", false},
                         Case{"mtf", "0 and more", false}, Case{"cpio", nullptr, true}, Case{"cpio", "0", false}}) {
        const bool is_mtf = std::string(c.interp) == "mtf";
        SCOPED_TRACE(std::string(c.interp) + " " + (c.setting != nullptr ? c.setting : "unset"));
        Env env;
        env.disk1();
        if (c.setting != nullptr)
            kx::glbv_put(is_mtf ? "gv_abort_after_MTF_stream_problem" : "gv_abort_after_CPIO_stream_problem",
                         c.setting);
        const std::string& data = is_mtf ? mtf : cpio;
        const std::string name = "SVA" + std::to_string(k++);
        const int rc = env.backup(name + ":info:" + c.interp + ":1:DISK-00001", data);
        const std::string error = env.error();
        std::string out;
        const int restored = env.restore(name + ":0:0:DISK-00001:1:none", &out);
        if (c.ends) {
            EXPECT_NE(rc, 0);
            if (is_mtf) {
                EXPECT_NE(error.find("MTF analyze error [Error: Invalid MTF descriptor block checksum. (53)]"),
                          std::string::npos)
                    << error;
            } else {
                // The analyser's own message, then the status text.
                EXPECT_NE(error.find("CPIO analyze error [Unexpected data 0x5a in cpio stream at position "),
                          std::string::npos)
                    << error;
                EXPECT_NE(error.find(" : Error: Junk byte found. (52)]"), std::string::npos) << error;
            }
            // Nothing of the ended backup restores as if it were whole.
            EXPECT_NE(restored, 0);
        } else {
            EXPECT_EQ(rc, 0) << error;
            EXPECT_EQ(restored, 0) << env.error();
            EXPECT_TRUE(iotest::same_bytes(out, data));
        }
    }
}
