#include "ktpd/listing/lis_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "common/glbv.hpp"
#include "kx_test_env.hpp"

namespace {

// Captures what a writer puts into a stream.
class Capture {
public:
    Capture() : f_(tmpfile()) {}
    ~Capture() {
        if (f_ != nullptr) std::fclose(f_);
    }
    FILE* f() { return f_; }
    std::string text() {
        std::fflush(f_);
        long n = std::ftell(f_);
        std::string s(static_cast<size_t>(n), '\0');
        std::rewind(f_);
        size_t got = std::fread(s.data(), 1, s.size(), f_);
        s.resize(got);
        std::fseek(f_, 0, SEEK_END);
        return s;
    }

private:
    FILE* f_;
};

const char* kT = "2026-01-02 03:04:05";

}  // namespace

TEST(LisFile, ClassicListingOfABackupAcrossAMediumChange) {
    Capture c;
    lis_write_header(c.f(), 5, "DISK-00001", "CPIO", "9.1.0 Build: 7", 0);
    lis_write_item(c.f(), "\"dir/\" d", kT, kT, 1, "0");
    lis_write_item_end(c.f(), "512");
    lis_write_item(c.f(), "\"dir/a\" f", nullptr, kT, 1, "512");
    lis_write_tape_line(c.f(), 6, "DISK-00002");
    lis_write_item_end(c.f(), "2048");
    lis_write_item(c.f(), "\"dir/b\" F", kT, kT, 2, "100");
    lis_write_item_end(c.f(), "300");
    LIS_TRAILER t{"3000", "2900", "3000", 1, 2, 0.5, 0, 0, 12345, nullptr};
    char text[2048];
    lis_format_trailer(&t, text, sizeof text);
    lis_write_trailer(c.f(), text);
    EXPECT_EQ(c.text(),
              "Tape ID: 5, Tape Label: DISK-00001 Format: cpio Version: 9.1.0 Build: 7\n"
              "\n\"dir/\" d 2026-01-02 03:04:05 2026-01-02 03:04:05 1 0 512"
              "\n\"dir/a\" f 0.00.0000 00:00:00 2026-01-02 03:04:05 1 512"
              "\nTape ID: 6, Tape Label: DISK-00002\n 2048"
              "\n\"dir/b\" F 2026-01-02 03:04:05 2026-01-02 03:04:05 2 100 300"
              "\nTotal: 3000, Last File Offset: 2900, Last Dir Offset: 3000, Number of directories: 1, "
              "Number of files: 2, Throughput: 0.500, Dedup: -1, Checksum: adler32:12345\n");
}

TEST(LisFile, ListingVersion2AndRecreatedListing) {
    Capture c;
    lis_write_header(c.f(), 1, "L00001", "mtf", "V", 1);
    const char* mtf[] = {"1024", "-1", "-1", "-1", "-1", "-1"};
    lis_write_item_v2(c.f(), "\"C:/x\" f", kT, kT, mtf, 6);
    const char* cpio[] = {"1", "110", "4096", "77", "8", "1"};
    lis_write_item_v2(c.f(), "\"etc/\" d", kT, kT, cpio, 6);
    lis_write_recreated_trailer(c.f(), "9000", "100", "9000", 1, 1);
    EXPECT_EQ(c.text(),
              "Tape ID: 1, Tape Label: L00001 Format: mtf Version: V LIS: 2.0\n"
              "\n\"C:/x\" f 2026-01-02 03:04:05 2026-01-02 03:04:05 1024 -1 -1 -1 -1 -1"
              "\n\"etc/\" d 2026-01-02 03:04:05 2026-01-02 03:04:05 1 110 4096 77 8 1"
              "\nTotal: 9000, Last File Offset: 100, Last Dir Offset: 9000, Number of directories: 1, "
              "Number of files: 1\n");
}

TEST(LisFile, TrailerVariants) {
    struct Case {
        long long total, stored;
        const char* error;
        const char* tail;
    };
    const Case cases[] = {
        {0, 0, nullptr, ", Dedup: -1, Checksum: adler32:1"},
        {-5, 3, nullptr, ", Dedup: -1, Checksum: adler32:1"},
        {1000, 250, nullptr, ", Dedup: 1000/250, Checksum: adler32:1"},
        {1000, 250, "553 STOR Failed. disk full", ", Dedup: 1000/250, Checksum: adler32:1, Error: 553 STOR Failed. disk full"},
    };
    for (const auto& tc : cases) {
        LIS_TRAILER t{"0", "0", "0", 0, 0, 0.0, tc.total, tc.stored, 1, tc.error};
        char text[2048];
        lis_format_trailer(&t, text, sizeof text);
        EXPECT_EQ(std::string(text),
                  std::string("Total: 0, Last File Offset: 0, Last Dir Offset: 0, Number of directories: 0, "
                              "Number of files: 0, Throughput: 0.000") + tc.tail);
    }
}

TEST(LisFile, SegmentFile) {
    Capture one;
    sgm_write_header(one.f(), "SV1", 5, 1, 65536);
    sgm_begin_segment(one.f(), 5, "0", 1, "DISK-00001");
    sgm_end_segment(one.f(), 3);
    EXPECT_EQ(one.text(), "SAVESET: SV1 TAPEID: 5 SEGMENT: 1 BLOCKSIZE: 65536\n5:0:1:DISK-00001:3\n");

    Capture change;
    sgm_write_header(change.f(), "SV2", 5, 1, 65536);
    sgm_begin_segment(change.f(), 5, "0", 1, "DISK-00001");
    sgm_end_segment(change.f(), 1000);
    sgm_begin_segment(change.f(), 6, "65472000", 2, "DISK-00002");
    // A backup that ends early leaves the last line without its count.
    EXPECT_EQ(change.text(),
              "SAVESET: SV2 TAPEID: 5 SEGMENT: 1 BLOCKSIZE: 65536\n5:0:1:DISK-00001:1000\n6:65472000:2:DISK-00002");
}

TEST(LisFile, SideFilesAreCreatedEmptyAndReplaced) {
    kxtest::TempDir dir;
    LIS_FILE_NAMES n;
    lis_file_names((dir.path() + "/").c_str(), "SV1", &n);
    EXPECT_EQ(std::string(n.szLis), dir / "SV1.lis");
    EXPECT_EQ(std::string(n.szDat), dir / "SV1.dat");
    EXPECT_EQ(std::string(n.szHdr), dir / "SV1.hdr");
    EXPECT_EQ(std::string(n.szTrl), dir / "SV1.trl");
    kxtest::write_file(n.szHdr, "old header");
    LIS_SIDE_FILES f;
    ASSERT_EQ(lis_open_side_files(&n, &f), 0);
    lis_close_side_files(&f);
    EXPECT_EQ(f.fLis, nullptr);
    for (const char* p : {n.szLis, n.szDat, n.szHdr, n.szTrl}) EXPECT_EQ(std::filesystem::file_size(p), 0u) << p;

    // The header file cannot be created: 2, and the listing stays open.
    std::filesystem::remove(n.szHdr);
    std::filesystem::create_directory(n.szHdr);
    ASSERT_EQ(lis_open_side_files(&n, &f), 2);
    EXPECT_NE(f.fLis, nullptr);
    lis_close_side_files(&f);
    LIS_FILE_NAMES bad;
    lis_file_names("/nonexistent/dir/", "SV1", &bad);
    EXPECT_EQ(lis_open_side_files(&bad, &f), 1);
}

TEST(LisFile, ListingDirectoryOrderOfPreference) {
    {
        kxtest::ConfigTree cfg("gv_rw_vmqlis=/from/ini/\n");
        char d[256];
        lis_get_directory(d, sizeof d);
        EXPECT_STREQ(d, "/from/ini/");
    }
    kxtest::ConfigTree cfg;
    char d[256];
    lis_get_directory(d, sizeof d);
    EXPECT_STREQ(d, "");
    char name2[] = "gv_vmq_lis_dir";
    char v2[512] = "/from/glbv2/";
    glbv('w', name2, v2);
    lis_get_directory(d, sizeof d);
    EXPECT_STREQ(d, "/from/glbv2/");
    char name1[] = "gv_rw_vmqlis";
    char v1[512] = "/from/glbv1/";
    glbv('w', name1, v1);
    lis_get_directory(d, sizeof d);
    EXPECT_STREQ(d, "/from/glbv1/");
}

TEST(LisFile, ItemPlaceCountsFromItsSegment) {
    LIS_ITEM_PLACE p;
    lis_item_place("70000", 3, "65472", 2, "0", &p);
    EXPECT_EQ(p.uSegment, 3u);
    EXPECT_STREQ(p.ciStart, "4528");
    EXPECT_STREQ(p.ciSegmentStart, "65472");
    lis_item_place("60000", 3, "65472", 2, "1000", &p);
    EXPECT_EQ(p.uSegment, 2u);
    EXPECT_STREQ(p.ciStart, "59000");
    lis_item_place("65472", 3, "65472", 2, "0", &p);
    EXPECT_EQ(p.uSegment, 3u);
    EXPECT_STREQ(p.ciStart, "0");
}

TEST(LisFile, ItemTableTakesEntriesWithinItsSize) {
    LisItems gsta_Items;
    lis_items_reset(gsta_Items);
    ASSERT_TRUE(lis_items_set(gsta_Items, 0, "\"a\" f", kT, kT, "0", 0, false));
    EXPECT_STREQ(gsta_Items[0].szItemName, "\"a\" f");
    ASSERT_TRUE(lis_items_set(gsta_Items, kLisItems - 1, "\"z\" f", kT, kT, "900", 200, true));
    EXPECT_TRUE(gsta_Items[kLisItems - 1].bDelayed);
    EXPECT_FALSE(lis_items_set(gsta_Items, kLisItems, "x", kT, kT, "0", 0, false));
    lis_items_reset(gsta_Items);
    EXPECT_EQ(gsta_Items[0].szItemName, nullptr);
}

// A transfer's table goes with its state when the context is replaced: the names move
// along, the table replaced gives its own back (ASan reports a leak or a double free).
TEST(LisFile, ItemTableMovesWithItsNames) {
    LisItems kept;
    ASSERT_TRUE(lis_items_set(kept, 0, "\"old\" f", kT, kT, "0", 0, false));
    ASSERT_TRUE(lis_items_set(kept, kLisItems - 1, "\"last\" f", kT, kT, "9", 9, false));
    LisItems moved;
    ASSERT_TRUE(lis_items_set(moved, 0, "\"a\" f", kT, kT, "0", 0, false));
    ASSERT_TRUE(lis_items_set(moved, 1, "\"b\" f", kT, kT, "7", 7, true));
    kept = std::move(moved);
    EXPECT_STREQ(kept[0].szItemName, "\"a\" f");
    EXPECT_STREQ(kept[1].szItemName, "\"b\" f");
    EXPECT_TRUE(kept[1].bDelayed);
    EXPECT_EQ(kept[2].nBlkOffset, kItemEnd);
    EXPECT_EQ(kept[kLisItems - 1].szItemName, nullptr);  // a fresh table
    LisItems again(std::move(kept));
    EXPECT_STREQ(again[1].ciRawOffset, "7");
    lis_items_reset(again);
    EXPECT_EQ(again[0].szItemName, nullptr);
    EXPECT_EQ(again[0].nBlkOffset, kItemEnd);
}

TEST(LisFile, UnicodePathsOfMtfStreams) {
    char out[64], msg[512];
    const char ab[] = {'a', 0, 0, 0, 'b', 0};
    EXPECT_EQ(bUnicodePath2String(out, sizeof out, ab, sizeof ab, msg), 1);
    EXPECT_STREQ(out, "a/b");
    EXPECT_STREQ(msg, "");
    const char abb[] = {'a', 0, 0, 0, 0, 0, 'b', 0};
    EXPECT_EQ(bUnicodePath2String(out, sizeof out, abb, sizeof abb, msg), 0);
    EXPECT_STREQ(out, "a//b");
    // A character above 127: UTF-8 when a UTF-8 locale exists, otherwise its low byte.
    const char e[] = {static_cast<char>(0xE9), 0, 'x', 0};
    EXPECT_EQ(bUnicodePath2String(out, sizeof out, e, sizeof e, msg), 1);
    if (msg[0] == '\0')
        EXPECT_STREQ(out, "\xC3\xA9x");
    else
        EXPECT_STREQ(out, "\xE9x");
    // Cut to the result size, always terminated.
    std::string longname;
    for (int i = 0; i < 100; ++i) longname += std::string("z\0", 2);
    char small[8];
    bUnicodePath2String(small, sizeof small, longname.data(), longname.size(), msg);
    EXPECT_LT(std::strlen(small), sizeof small);
}

TEST(LisFile, MetadataFile) {
    char name[256];
    lis_meta_file_name("/lis/", "SET1:Metadata Archive", name, sizeof name);
    EXPECT_STREQ(name, "/lis/SET1.meta");
    Capture c;
    lis_meta_write(c.f(), "a\0b\0c", 5, 1);
    lis_meta_write(c.f(), "d\0e", 3, 0);
    EXPECT_EQ(c.text(), std::string("abcd\0e", 6));
}
