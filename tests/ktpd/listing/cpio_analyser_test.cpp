#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "ktpd/listing/cpioana_func.hpp"
#include "ana_test_util.hpp"
#include "cpio_gen.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "ktpd/records/ktpd_settings.hpp"

namespace {

class CpioAnalyser : public ::testing::Test {
protected:
    AnaState ana;  // the state the analysers share, as a transfer holds it
    LisItems& gsta_Items = ana.items;  // its item table
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ana_reset_process(ana, '0');
        char tmpl[] = "/tmp/cpioanaXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override {
        run("rm -rf '" + dir_ + "'");
        ana_reset_process(ana, '0');
    }
    // Feeds the stream in chunks of the given sizes (cycled); returns the last status.
    int feed(const std::string& data, const std::vector<int>& sizes, std::string* flat = nullptr) {
        int rc = 0;
        std::vector<char> out;
        for_each_chunk(data, sizes, [&](char* chunk, int n, size_t) {
            char msg[512] = "";
            int r;
            if (flat != nullptr) {
                out.assign(static_cast<size_t>(n) + kAnaBufferSize, 0);
                int outn = -1;
                r = cpio_analyze_buffer(ana, chunk, n, out.data(), &outn, msg);
                EXPECT_GE(outn, 0);
                flat->append(out.data(), static_cast<size_t>(outn));
            } else {
                r = cpio_analyze_buffer(ana, chunk, n, nullptr, nullptr, msg);
            }
            if (r != 0) {
                rc = r;
                last_msg_ = msg;
            }
        });
        return rc;
    }
    void make_tree() {
        run("mkdir -p '" + dir_ + "/t/sub/deeper'");
        write_file(dir_ + "/t/a", "hello");
        std::string big;
        for (int i = 0; i < 70001; ++i) big += static_cast<char>('a' + (i * 7) % 26);
        write_file(dir_ + "/t/sub/big.bin", big);
        write_file(dir_ + "/t/sub/deeper/odd", std::string(513, 'x'));
        write_file(dir_ + "/t/empty", "");
        run("touch -d '2021-03-04 05:06:07' '" + dir_ + "'/t/a '" + dir_ + "'/t/sub/big.bin '" + dir_ +
            "'/t/sub/deeper/odd '" + dir_ + "'/t/empty");
    }
    std::string dir_;
    std::string last_msg_;
};

// Every member a real archiver wrote is listed once, and the byte range the listing
// gives, followed by the archive's own end, extracts to exactly the file's bytes.
TEST_F(CpioAnalyser, RealArchivesListEveryMemberWithRestorableRanges) {
    make_tree();
    struct Case {
        const char* name;
        const char* create;
        const char* extract;  // reads the archive on stdin, writes member $M to stdout
    };
    const Case cases[] = {
        {"newc", "cpio -o -H newc", "cpio -i --quiet --to-stdout"},
        {"odc", "cpio -o -H odc", "cpio -i --quiet --to-stdout"},
        {"crc", "cpio -o -H crc", "cpio -i --quiet --to-stdout"},
        {"bin", "cpio -o -H bin", "cpio -i --quiet --to-stdout"},
        {"bsdtar", "bsdtar -cf - -n -T -", "bsdtar -xOf -"},
    };
    const std::map<std::string, std::string> files = {
        {"t/a", "hello"},
        {"t/sub/big.bin", read_file(dir_ + "/t/sub/big.bin")},
        {"t/sub/deeper/odd", std::string(513, 'x')},
        {"t/empty", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ana_reset_process(ana, '0');
        const std::string arc = dir_ + "/arc." + c.name;
        ASSERT_EQ(0, run("cd '" + dir_ + "' && find t | sort | " + c.create + " > '" + arc + "' 2>/dev/null"));
        const std::string data = read_file(arc);
        ListingCapture lis(ana);
        EXPECT_EQ(0, feed(data, {7, 333, 4093, 1, 65536}));
        const auto lines = split_lines(lis.text());
        std::map<std::string, LisLine> byname;
        for (const auto& l : lines) {
            LisLine p = parse_line(l);
            byname[p.name] = p;
        }
        ASSERT_EQ(7u, lines.size()) << lis.text();
        EXPECT_EQ("d", byname["t/"].fields.at(0));
        EXPECT_EQ("d", byname["t/sub/deeper/"].fields.at(0));
        EXPECT_EQ(3, ana.stream.gui_number_of_dirs);
        for (const auto& [name, content] : files) {
            SCOPED_TRACE(name);
            const LisLine& l = byname[name];
            ASSERT_EQ(8u, l.fields.size());
            EXPECT_EQ("f", l.fields[0]);
            EXPECT_EQ("2021-03-04", l.fields[3]);
            EXPECT_EQ("05:06:07", l.fields[4]);
            EXPECT_EQ("0", l.fields[5]);
            const size_t start = std::stoull(l.fields[6]);
            const size_t end = std::stoull(l.fields[7]);
            ASSERT_LT(start, end);
            ASSERT_LE(end, data.size());
            // The member's range, then the archive's trailer (everything after the last item).
            size_t last_end = 0;
            for (const auto& [n2, l2] : byname) last_end = std::max<size_t>(last_end, std::stoull(l2.fields[7]));
            std::string piece = data.substr(start, end - start) + data.substr(last_end);
            if (std::string(c.name) == "bsdtar") piece = data.substr(start, end - start) + std::string(1024, '\0');
            const std::string pf = dir_ + "/piece";
            write_file(pf, piece);
            ASSERT_EQ(0, run("cd '" + dir_ + "' && " + c.extract + " '" + name + "' < piece > out 2>/dev/null"));
            EXPECT_EQ(content, read_file(dir_ + "/out"));
        }
    }
}

using cpiogen::hex8;
using cpiogen::newc;

// The product's large / EA/ACL header: magic and 15 (or 9 + key + 2) fields.
std::string large(const char* magic, const std::string& name, uint32_t mode, uint64_t size, bool pad = true) {
    std::string h = magic;
    const uint64_t f[15] = {0, 7, mode, 0, 0, 1, 1600000000, size >> 32, size & 0xffffffff, 8, 1, 0, 0,
                            name.size() + 1, 0};
    for (uint64_t v : f) h += hex8(v);
    h += name;
    h += '\0';
    if (pad)
        while (h.size() % 4) h += '\0';
    return h;
}
std::string ea_acl(const char* magic, const std::string& name, uint64_t size) {
    std::string h = magic;
    const uint64_t f[9] = {0, 7, 0100644, 0, 0, 1, 1600000000, size >> 32, size & 0xffffffff};
    for (uint64_t v : f) h += hex8(v);
    h += std::string(32, 'K');
    h += hex8(name.size() + 1);
    h += hex8(0);
    h += name;
    h += '\0';
    while (h.size() % 4) h += '\0';
    return h;
}
const std::string kTrailer = newc("TRAILER!!!", 0, "");

TEST_F(CpioAnalyser, SmallNewcMemberEndsWhereTheTrailerBegins) {
    ListingCapture lis(ana);
    std::string arc = newc("a", 0100644, "abcde") + kTrailer;
    arc += std::string(200, '\0');
    EXPECT_EQ(0, feed(arc, {50}));
    EXPECT_EQ("\n\"a\" f 2020-09-13 12:26:40 2020-09-13 12:26:40 0 0 120", lis.text());
    EXPECT_EQ(1, ana.stream.gui_number_of_files);
    EXPECT_EQ(1, cpio_end_of_archive());
}

TEST_F(CpioAnalyser, ProductVariantsAndSegments) {
    ListingCapture lis(ana);
    // Large member without padding (kind F), AES member whose 17 bytes take 32, an
    // EA/ACL group listed once at its first member, a directory.
    std::string arc = newc("pre", 0100644, "x");
    const size_t stub_at = arc.size();
    arc += large("070726", "stub", 0100644, 3, false) + "abc";
    const size_t aes_at = arc.size();
    arc += large("071206", "aes", 0100644, 17) + std::string(32, 'E');
    const size_t ea_at = arc.size();
    arc += ea_acl("070716", "f", 4) + "eaea" + large("070706", "f", 0100644, 2) + "zz" + std::string(2, '\0');
    const size_t dir_at = arc.size();
    arc += newc("d", 040755, "");
    const size_t trl_at = arc.size();
    arc += kTrailer;
    // The second segment begins at the EA/ACL group.
    ana.saveset.gui_last_segment = 3;
    ana.saveset.gui_curr_segment = 4;
    offset_set(ana.saveset.gci_saveset_offset_before_lastseg, 0);
    offset_set(ana.saveset.gci_saveset_offset_lastseg, ea_at);
    EXPECT_EQ(0, feed(arc, {13, 1, 101}));
    const auto lines = split_lines(lis.text());
    ASSERT_EQ(5u, lines.size()) << lis.text();
    const auto stub = parse_line(lines[1]), aes = parse_line(lines[2]), ea = parse_line(lines[3]),
               dir = parse_line(lines[4]);
    EXPECT_EQ("stub", stub.name);
    EXPECT_EQ("F", stub.fields[0]);
    EXPECT_EQ(std::to_string(stub_at), stub.fields[6]);
    EXPECT_EQ(std::to_string(aes_at), stub.fields[7]);
    EXPECT_EQ(std::to_string(ea_at), aes.fields[7]);  // 32 bytes of AES data skipped
    EXPECT_EQ("f", ea.name);
    EXPECT_EQ("4", ea.fields[5]);
    EXPECT_EQ("0", ea.fields[6]);
    EXPECT_EQ(std::to_string(dir_at - ea_at), ea.fields[7]);
    EXPECT_EQ("d/", dir.name);
    EXPECT_EQ("d", dir.fields[0]);
    EXPECT_EQ(std::to_string(trl_at - ea_at), dir.fields[7]);
    EXPECT_EQ(1, ana.stream.gui_number_of_dirs);
    EXPECT_EQ(4, ana.stream.gui_number_of_files);
    EXPECT_EQ(std::string(32, 'K'), gc_ea_acl_key);
}

TEST_F(CpioAnalyser, JunkBetweenMembersIsReportedOnceAndOffsetsStayRight) {
    ListingCapture lis(ana);
    const std::string first = newc("a", 0100644, "abcde");
    std::string arc = first + "JUNK" + newc("b", 0100644, "12") + kTrailer;
    char msg[512] = "";
    std::string a = arc.substr(0, 200), b = arc.substr(200);
    EXPECT_EQ(CPIO_ERROR_JUNK, cpio_analyze_buffer(ana, a.data(), static_cast<int>(a.size()), nullptr, nullptr, msg));
    EXPECT_STREQ("Unexpected data 0x4a in cpio stream at position 120", msg);
    EXPECT_EQ(0, cpio_analyze_buffer(ana, b.data(), static_cast<int>(b.size()), nullptr, nullptr, msg));
    const auto lines = split_lines(lis.text());
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("124", parse_line(lines[0]).fields[7]);
    EXPECT_EQ("124", parse_line(lines[1]).fields[6]);
    char text[64];
    EXPECT_EQ(28u, FormatCPIOErrMsg(CPIO_ERROR_JUNK, text, sizeof text));
    EXPECT_STREQ("Error: Junk byte found. (52)", text);
    EXPECT_EQ(0u, FormatCPIOErrMsg(CPIO_ERROR_JUNK, text, 20));
    EXPECT_EQ(0u, FormatCPIOErrMsg(77, text, sizeof text));
}

TEST_F(CpioAnalyser, DamagedHeadersNeverOverrun) {
    ListingCapture lis(ana);
    // Name sizes of 0, beyond the bound and beyond the stream; sizes near 2^64.
    std::string bad1 = "070701" + hex8(1) + hex8(0100644) + std::string(8 * 9, '0') + hex8(0xFFFFFFFF) + hex8(0);
    std::string bad2 = "070701" + std::string(8 * 11, '0') + hex8(0) + hex8(0);
    std::string bad3 = large("070726", "x", 0100644, 0);
    std::memcpy(bad3.data() + 6 + 7 * 8, "ffffffffffffffff", 16);
    std::string arc = newc("ok", 0100644, "1") + bad1 + bad2 + "07070" + bad3 + "0707zz" + std::string(3000, '\xff');
    EXPECT_EQ(CPIO_ERROR_JUNK, feed(arc, {1, 17, 4096}));
    EXPECT_LE(ana.stream.gi_internal_offset, 200);
    EXPECT_EQ(1u, split_lines(lis.text()).size());
}

TEST_F(CpioAnalyser, FlatFileRestoreStripsDirectoriesAndStopsOnJunk) {
    ana.saveset.gi_flat_flag = 1;
    const std::string arc = newc("dir/sub/file", 0100644, "DATA!") + kTrailer;
    std::string out;
    EXPECT_EQ(0, feed(arc, {9, 100}, &out));
    const std::string expect = newc("file", 0100644, "DATA!") + kTrailer;
    EXPECT_EQ(expect, out);
    EXPECT_EQ("00000005", out.substr(94, 8));

    // Junk mode "stop": the output ends where synchronisation was lost.
    ana_reset_process(ana, '0');
    std::strcpy(ana.saveset.gc_cpio_restore, "stop");
    const std::string m1 = newc("a", 0100644, "abc");
    std::string out2;
    feed(m1 + "??" + newc("b", 0100644, "b") + kTrailer, {1000}, &out2);
    EXPECT_EQ(m1, out2);
}

// A restore writes each header again in the format's own layout, whose hex fields are
// "%08lx" (lower case) whatever case the archiver used (cpio writes upper case); the
// name, the data and the padding pass unchanged, so the member's length stays.
TEST_F(CpioAnalyser, FlatFileHeadersComeBackInLowerCaseHex) {
    for (const char* magic : {"070701", "070702"}) {
        SCOPED_TRACE(magic);
        ana_reset_process(ana, '0');
        const std::string lower = newc("dir/File", 0100644, std::string(301, '\xAB'), magic, 0xABCDEF) +
                                  newc("d2", 040755, "", magic, 0xFACE) + newc("TRAILER!!!", 0, "", magic);
        std::string upper = lower;
        for (size_t at : {size_t{0}, size_t{424}, size_t{424 + 116}})
            for (size_t i = at + 6; i < at + 110; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
        ASSERT_NE(lower, upper);
        std::string out;
        EXPECT_EQ(0, feed(upper, {50, 1000}, &out));
        EXPECT_EQ(lower, out);
    }
}

TEST_F(CpioAnalyser, GeneratedTrailerFollowsTheFirstHeader) {
    ana.saveset.gi_gen_trl_flag = 1;
    EXPECT_EQ(0, feed(newc("a", 0100644, "abcde") + kTrailer, {1000}));
    EXPECT_EQ(2, ana.saveset.gi_gen_trl_flag);
    const std::string expect = "070701" + hex8(0) + hex8(0) + hex8(0) + hex8(0) + hex8(1) + hex8(0) + hex8(0) +
                               hex8(0) + hex8(0) + hex8(0) + hex8(0) + hex8(11) + hex8(0) + "TRAILER!!!" +
                               std::string(4, '\0');
    ASSERT_EQ(124, ana.saveset.gi_gen_trl_len);
    EXPECT_EQ(expect, std::string(ana.saveset.gc_gen_trl_sbuffer, 124));
}

TEST_F(CpioAnalyser, CompressedBackupFillsTheItemTable) {
    ana_reset_process(ana, '6');
    const std::string arc = newc("a", 0100644, "abcde") + newc("b", 0100644, "") + kTrailer;
    char msg[512];
    std::string c1 = arc.substr(0, 130), c2 = arc.substr(130);
    cpio_analyze_buffer(ana, c1.data(), static_cast<int>(c1.size()), nullptr, nullptr, msg);
    ASSERT_STREQ("\"a\" f", gsta_Items[0].szItemName);
    EXPECT_STREQ("0", gsta_Items[0].ciRawOffset);
    EXPECT_EQ(0, gsta_Items[0].nBlkOffset);
    EXPECT_EQ(kItemEnd, gsta_Items[1].nBlkOffset);
    // The writer prints and ends the table; "b" begins in the carried-over bytes.
    lis_items_reset(gsta_Items);
    cpio_analyze_buffer(ana, c2.data(), static_cast<int>(c2.size()), nullptr, nullptr, msg);
    ASSERT_STREQ("\"b\" f", gsta_Items[0].szItemName);
    EXPECT_STREQ("120", gsta_Items[0].ciRawOffset);
    EXPECT_EQ(0, gsta_Items[0].nBlkOffset);  // start of the carry, which precedes the chunk
    EXPECT_EQ(kItemEnd, gsta_Items[1].nBlkOffset);
}

TEST_F(CpioAnalyser, ItemTableOffsetsHoldAcrossACarryIntoALargeChunk) {
    // A header cut at the end of one chunk, then a chunk far larger than the piece the
    // analyser joins to its carry: every later member keeps its place in the table.
    ana_reset_process(ana, '6');
    std::string arc;
    std::vector<size_t> starts;
    for (int i = 0; i < 60; ++i) {
        starts.push_back(arc.size());
        arc += newc('m' + std::to_string(i), 0100644, std::string(997 + i, 'x'));
    }
    arc += kTrailer;
    const size_t cut = starts[3] + 50;
    std::string c1 = arc.substr(0, cut), c2 = arc.substr(cut);
    char msg[512];
    cpio_analyze_buffer(ana, c1.data(), static_cast<int>(c1.size()), nullptr, nullptr, msg);
    lis_items_reset(gsta_Items);
    cpio_analyze_buffer(ana, c2.data(), static_cast<int>(c2.size()), nullptr, nullptr, msg);
    for (int i = 3; i < 60; ++i) {
        const auto& item = gsta_Items[i - 3];
        ASSERT_EQ("\"m" + std::to_string(i) + "\" f", std::string(item.szItemName)) << i;
        // Relative to the start of the carried bytes, which precede the chunk.
        EXPECT_EQ(static_cast<long>(starts[static_cast<size_t>(i)] - starts[3]), static_cast<long>(item.nBlkOffset))
            << i;
        EXPECT_EQ(std::to_string(starts[static_cast<size_t>(i)]), item.ciRawOffset) << i;
    }
}

TEST_F(CpioAnalyser, ListingVersion2Fields) {
    ListingCapture lis(ana);
    ktpd_settings().gi_LIS_WITH_FILE_OFFSET = 1;
    feed(newc("a", 0100644, "abcde", "070701", 42) + kTrailer, {1000});
    ktpd_settings().gi_LIS_WITH_FILE_OFFSET = 0;
    EXPECT_EQ("\n\"a\" f 2020-09-13 12:26:40 2020-09-13 12:26:40 0 112 5 42 8 1", lis.text());
}

// odc version-2 lines end with the member's end, written when the next member (here
// the trailer) is read: "cpio -H odc" layout, octal fields.
TEST_F(CpioAnalyser, OdcVersion2LinesCarryTheirEnds) {
    auto odc = [](const std::string& name, unsigned ino, const std::string& data) {
        char h[80];
        snprintf(h, sizeof h, "070707%06o%06o%06o%06o%06o%06o%06o%011o%06o%011o", 0u, ino, 0100644u, 0u, 0u, 1u, 0u,
                 1600000000u, static_cast<unsigned>(name.size() + 1), static_cast<unsigned>(data.size()));
        return std::string(h, 76) + name + '\0' + data;
    };
    const std::string arc = odc("a", 7, "abcde") + odc("b", 8, "xy") + odc("TRAILER!!!", 0, "");
    ListingCapture lis(ana);
    ktpd_settings().gi_LIS_WITH_FILE_OFFSET = 1;
    feed(arc, {50, 1000});
    ktpd_settings().gi_LIS_WITH_FILE_OFFSET = 0;
    EXPECT_EQ("\n\"a\" f 2020-09-13 12:26:40 2020-09-13 12:26:40 0 78 5 7 0 0 83"
              "\n\"b\" f 2020-09-13 12:26:40 2020-09-13 12:26:40 0 78 2 8 0 0 163",
              lis.text());
}

// Bytes that are no archive (random data with cpio magics in it by chance) give no
// item and no error: the magics' headers make no sense, so the format is looked for
// again.
TEST_F(CpioAnalyser, DataThatIsNoArchiveListsNothing) {
    std::string noise(200000, '\0');
    uint32_t x = 7;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    const char* const magics[] = {"070707", "\xc7\x71", "070701", "\x71\xc7"};
    for (size_t at = 1000, k = 0; at + 10 < noise.size(); at += 9973, ++k)
        noise.replace(at, std::strlen(magics[k % 4]), magics[k % 4]);
    ListingCapture lis(ana);
    EXPECT_EQ(0, feed(noise, {4096, 65536}));
    EXPECT_EQ("", lis.text());
}

}  // namespace
