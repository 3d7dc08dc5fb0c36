/*
 * Checks how a saveset argument is split and judged, which reply each fault gives, and how the
 * reader's listing mode turns blocks into text. The argument tests call the functions directly and
 * read the reply from a zeroed thread slot. The listing tests work on globals that a fixture sets:
 * they choose an interpreter, begin with one or two memory streams, hand over blocks with their
 * medium and segment, and read the text only after the end call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "cpio_gen.hpp"
#include "ktpd/io/restore_listing.hpp"
#include "ktpd/mediaserver/media_change.hpp"
#include "ktpd/worker/site_list.hpp"

namespace {

// An argument has six fields parted by colons. The first must have the host@name form, and the
// second and fifth must be digits; five fields are too few.
TEST(SiteList, SavesetFormatCheck) {
    struct Case {
        const char* arg;
        int ok;
    };
    const Case cases[] = {
        {"host@set1:0:x:L00007:1:cpio", 1},
        {"a@b:12:any:12345:0:mtf", 1},
        {"a@b:12:any:12345:0:whatever", 1},  // the interpreter is judged later
        {"nohost:0:x:L00007:1:cpio", 0},
        {"a@b:x:any:L1:1:cpio", 0},
        {"a@b:0:any:L1:z:cpio", 0},
        {"a@b:0:any:L1:1", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ok, ktpd_check_saveset_format(c.arg)) << c.arg;
    EXPECT_EQ(0, ktpd_check_saveset_format(nullptr));
    // An empty string counts as digits but a null pointer does not, so a caller that needs a real
    // number has to test for emptiness itself.
    EXPECT_EQ(1, is_digit_string(""));
    EXPECT_EQ(1, is_digit_string("0123"));
    EXPECT_EQ(0, is_digit_string("12a"));
    EXPECT_EQ(0, is_digit_string(nullptr));
}

TEST(SiteList, ArgumentFaultsAreAnsweredBeforeAnyMediaAccess) {
    struct Case {
        const char* arg;
        const char* reply;
    };
    const Case cases[] = {
        {"a@b:0:x:L1", "Could not parse saveset names: a@b:0:x:L1"},
        {"a@b:0x:x:L1:1:cpio", "Incorrect saveset offset not number: 0x"},
        {"a@b:0:x:AB12:1:cpio", "Incorrect Tape Id format: AB12"},
        {"a@b:0:x:LABEL9X123:1:cpio", "Incorrect Tape Id format: 9X123"},
        {"a@b:0:x:L00007:s1:cpio", "Incorrect Start Segment format: s1"},
        {"a@b:0:x:L00007:1:CPIO", "Unknown interpreter [CPIO]"},
        {"a@b:0:x:L00007:1:none", "Unknown interpreter [none]"},
    };
    auto slot = std::make_unique<sTHREADDATA>();
    for (const Case& c : cases) {
        // Cleared for each case, so a reply left by the case before cannot make this one pass.
        std::memset(slot.get(), 0, sizeof(sTHREADDATA));
        EXPECT_EQ(-1, ktpd_list_saveset(slot.get(), c.arg));
        EXPECT_STREQ(c.reply, slot->szReply);
    }
}

TEST(SiteList, OpenFailureIsAnsweredAndNothingIsClosed) {
    auto slot = std::make_unique<sTHREADDATA>();
    std::memset(slot.get(), 0, sizeof(sTHREADDATA));
    slot->BDSInitialized = 1;  // data store road without an initialised channel
    // The argument itself is well formed, so the call gets past the checks above and fails at the
    // open.
    EXPECT_EQ(-1, ktpd_list_saveset(slot.get(), "h@set:0:x:12345:0:cpio"));
    // Only the 21 characters of the fixed prefix are compared; the reason after it is left open.
    EXPECT_EQ(0, std::strncmp(slot->szReply, "Open saveset failed: ", 21)) << slot->szReply;
}

}  // namespace

// ---- the reader's listing mode, block by block ----

namespace {

// A newc member with modification time 0.
std::string newc_member(const std::string& name, const std::string& data) {
    return cpiogen::newc(name, 0100644, data, "070701", 1, 0);
}

// An output stream that grows in memory. buf and size are up to date only after f has been flushed
// or closed, so call text() after that. The destructor frees the buffer but does not close f,
// which must be closed before.
struct MemFile {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    ~MemFile() { free(buf); }
    std::string text() const { return std::string(buf, size); }
};

class RestoreListing : public ::testing::Test {
protected:
    void SetUp() override {
        // Listing times are printed as local time; with UTC, modification time 0 reads 1970-01-01
        // 00:00:00 on each machine.
        setenv("TZ", "UTC", 1);
        tzset();
        ana_reset_process('0');
        gui_curr_tape = 0;
        std::strcpy(gci_saveset_offset, "0");
        std::strcpy(gc_tape_label, "L00007");
    }
    void TearDown() override {
        ana_reset_process('0');
        gi_interp_flag = 0;
        gui_curr_tape = 0;
        std::strcpy(gci_saveset_offset, "0");
    }
};

// The cpio analyser runs over the blocks; a new segment and a new medium show in both
// files, and the end closes the last segment line and writes the re-created trailer.
TEST_F(RestoreListing, SegmentsAndMediaFollowTheBlocks) {
    const std::string stream = newc_member("a", "hello") + newc_member("TRAILER!!!", "") + std::string(136, '\0');
    // A newc header has 110 bytes. With "a" and its NUL that makes 112, and "hello" padded to 8
    // gives 120; the trailer is 110 + 11, padded to 124.
    ASSERT_EQ(120u + 124u + 136u, stream.size());
    MemFile lis, dat;
    gi_interp_flag = kInterpCpio;
    restore_listing_begin(lis.f, dat.f);
    int result = 0;
    // Blocks of 100, 200 and 80 bytes. Member "a" runs over the first cut, and the trailer, from
    // 120 on, over the second.
    std::string b1 = stream.substr(0, 100), b2 = stream.substr(100, 200), b3 = stream.substr(300);
    restore_listing_block(7, 1, b1.data(), static_cast<int>(b1.size()), &result);
    restore_listing_block(7, 2, b2.data(), static_cast<int>(b2.size()), &result);
    restore_listing_block(8, 1, b3.data(), static_cast<int>(b3.size()), &result);
    restore_listing_end();
    EXPECT_EQ(0, result);
    EXPECT_EQ(nullptr, F_list_file);  // closed by the end
    // Each segment line carries the stream offset of its first byte: 0, 100 and 100 + 200 = 300.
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
        // One fixture object serves all four rounds, so the globals are set up again by hand.
        SetUp();
        MemFile lis;
        gi_interp_flag = c.interp;
        gi_LIS_WITH_FILE_OFFSET = c.v2;
        restore_listing_begin(lis.f, nullptr);
        int result = 0;
        char junk[5] = {'x', 'x', 'x', 'x', 'x'};
        // Two blocks of 5 bytes give the total of 10, yet the result falls to -1 and not to -2.
        restore_listing_block(0, 0, junk, 5, &result);
        restore_listing_block(0, 0, junk, 5, &result);
        restore_listing_end();
        // TearDown does not name this flag, so the round puts it back itself.
        gi_LIS_WITH_FILE_OFFSET = 0;
        EXPECT_EQ(-1, result);
        EXPECT_EQ(std::string(c.end) +
                      "\nTotal: 10, Last File Offset: 10, Last Dir Offset: 10, Number of directories: 0, "
                      "Number of files: 0\n",
                  lis.text());
    }
}

}  // namespace
