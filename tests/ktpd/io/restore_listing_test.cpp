#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "cpio_gen.hpp"
#include "ktpd/io/restore_listing.hpp"
#include "ktpd/io/transfer_context.hpp"

// ---- the reader's listing mode, block by block ----

namespace {

// A newc member with modification time 0.
std::string newc_member(const std::string& name, const std::string& data) {
    return cpiogen::newc(name, 0100644, data, "070701", 1, 0);
}

struct MemFile {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    ~MemFile() { free(buf); }
    std::string text() const { return std::string(buf, size); }
};

class RestoreListing : public ::testing::Test {
protected:
    std::unique_ptr<RestoreContext> rc = std::make_unique<RestoreContext>();
    AnaState ana;
    void SetUp() override {
        *rc = RestoreContext{};
        setenv("TZ", "UTC", 1);
        tzset();
        ana_reset_process(ana, '0');
        gui_curr_tape = 0;
        std::strcpy(ana.saveset.gci_saveset_offset, "0");
        std::strcpy(gc_tape_label, "L00007");
    }
    void TearDown() override {
        ana_reset_process(ana, '0');
        ana.saveset.gi_interp_flag = 0;
        gui_curr_tape = 0;
        std::strcpy(ana.saveset.gci_saveset_offset, "0");
    }
};

// The cpio analyser runs over the blocks; a new segment and a new medium show in both
// files, and the end closes the last segment line and writes the re-created trailer.
TEST_F(RestoreListing, SegmentsAndMediaFollowTheBlocks) {
    const std::string stream = newc_member("a", "hello") + newc_member("TRAILER!!!", "") + std::string(136, '\0');
    ASSERT_EQ(120u + 124u + 136u, stream.size());
    MemFile lis, dat;
    ana.saveset.gi_interp_flag = kInterpCpio;
    restore_listing_begin(*rc, ana, lis.f, dat.f);
    int result = 0;
    std::string b1 = stream.substr(0, 100), b2 = stream.substr(100, 200), b3 = stream.substr(300);
    restore_listing_block(*rc, ana, 7, 1, b1.data(), static_cast<int>(b1.size()), &result);
    restore_listing_block(*rc, ana, 7, 2, b2.data(), static_cast<int>(b2.size()), &result);
    restore_listing_block(*rc, ana, 8, 1, b3.data(), static_cast<int>(b3.size()), &result);
    restore_listing_end(*rc, ana);
    EXPECT_EQ(0, result);
    EXPECT_EQ(nullptr, ana.saveset.F_list_file);  // closed by the end
    EXPECT_EQ(":0\n7:0:1:L00007:1\n7:100:2:L00007:1\n8:300:1:L00007:1\n", dat.text());
    EXPECT_EQ("\nTape ID: 7, Tape Label: L00007\n"
              "\n\"a\" f 1970-01-01 00:00:00 1970-01-01 00:00:00 1 0 120"
              "\nTape ID: 8, Tape Label: L00007\n"
              // The trailer member began in segment 2 (at 100): the last file offset counts from there.
              "\nTotal: 380, Last File Offset: 280, Last Dir Offset: 380, Number of directories: 0, "
              "Number of files: 1\n",
              lis.text());
}

// Blocks without medium and segment lower the result once; MTF and SIDF listings get
// the stream total as the end of their last item, a version-2 listing does not.
TEST_F(RestoreListing, BlocksWithoutPositionAndTheDelayedEnd) {
    struct Case {
        int interp;
        int v2;
        const char* end;
    };
    for (const Case c : {Case{kInterpMtf, 0, " 10"}, Case{kInterpSidf, 0, " 10"}, Case{kInterpMtf, 1, ""},
                         Case{kInterpPlain, 0, ""}}) {
        SCOPED_TRACE(c.interp * 10 + c.v2);
        SetUp();
        MemFile lis;
        ana.saveset.gi_interp_flag = c.interp;
        gi_LIS_WITH_FILE_OFFSET = c.v2;
        restore_listing_begin(*rc, ana, lis.f, nullptr);
        int result = 0;
        char junk[5] = {'x', 'x', 'x', 'x', 'x'};
        restore_listing_block(*rc, ana, 0, 0, junk, 5, &result);
        restore_listing_block(*rc, ana, 0, 0, junk, 5, &result);
        restore_listing_end(*rc, ana);
        gi_LIS_WITH_FILE_OFFSET = 0;
        EXPECT_EQ(-1, result);
        EXPECT_EQ(std::string(c.end) +
                      "\nTotal: 10, Last File Offset: 10, Last Dir Offset: 10, Number of directories: 0, "
                      "Number of files: 0\n",
                  lis.text());
    }
}

}  // namespace
