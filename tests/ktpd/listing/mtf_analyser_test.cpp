#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "ktpd/listing/mtfana_func.hpp"
#include "ana_test_util.hpp"
#include "mtf_gen.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "common/write_log.hpp"
#include "ktpd/records/ktpd_settings.hpp"

using namespace mtfgen;

namespace {

class MtfAnalyser : public ::testing::Test {
protected:
    AnaState ana;  // the state the analysers share, as a transfer holds it
    LisItems& gsta_Items = ana.items;  // its item table
    void SetUp() override { ana_reset_process(ana, '0'); }
    void TearDown() override { ana_reset_process(ana, '0'); }
    uint32_t feed(const std::string& data, const std::vector<int>& sizes) {
        uint32_t rc = 0;
        for_each_chunk(data, sizes, [&](char* chunk, int n, size_t at) {
            const int r = mtf_analyze_buffer(ana, chunk, n, at);
            if (r != 0) rc = static_cast<uint32_t>(r);
        });
        return rc;
    }
};

TEST_F(MtfAnalyser, ListingIsTheSameForEveryChunking) {
    std::vector<size_t> s;
    const std::string stream = sample_stream(&s);
    const std::string ph = "0.00.0000 00:00:00 0.00.0000 00:00:00";
    const std::string times = "2019-12-31 23:59:58 2020-01-02 03:04:05";
    auto n = [](size_t v) { return std::to_string(v); };
    const std::string expect = "\n\"TAPE\" t " + ph + " 0 0 " + n(s[1]) + "\n\"SSET\" s " + ph + " 0 " + n(s[1]) + " " +
                               n(s[2]) + "\n\"Device=C:,Volume=VOL,Machine=HOST\" v " + ph + " 0 " + n(s[2]) + " " +
                               n(s[3]) + "\n\"C:/dir1/dir2/\" d " + times + " 0 " + n(s[3]) + " " + n(s[4]) +
                               "\n\"C:/dir1/dir2/a.txt\" f " + times + " 0 " + n(s[4]) + " " + n(s[5]) +
                               "\n\"C:/sub/\" d " + times + " 0 " + n(s[5]) + " " + n(s[6]) +
                               "\n\"C:/sub/b.bin\" F " + times + " 0 " + n(s[6]) + " " + n(s[7]) + "\n\"ESET\" e " +
                               ph + " 0 " + n(s[7]);
    const std::vector<std::vector<int>> chunkings = {{1 << 20}, {1024}, {1000}, {7, 4093}, {1}, {3001, 22, 513}};
    for (const auto& c : chunkings) {
        SCOPED_TRACE(c[0]);
        ana_reset_process(ana, '0');
        ListingCapture lis(ana);
        EXPECT_EQ(0u, feed(stream, c));
        EXPECT_EQ(expect, lis.text());
        EXPECT_EQ(2, ana.stream.gui_number_of_dirs);
        EXPECT_EQ(2, ana.stream.gui_number_of_files);
    }
}

TEST_F(MtfAnalyser, BadChecksumsAndUnknownBlocks) {
    struct Case {
        const char* what;
        uint32_t status;
        size_t lines;
    };
    const Case cases[] = {{"dblk checksum", MTF_ERROR_BLOCK_CHECKSUM_ERROR, 5},
                          {"stream checksum", MTF_ERROR_STREAM_CHECKSUM_ERROR, 6},
                          {"unknown block", MTF_ERROR_UNKNOWN_BLOCK, 5},
                          {"control block id", MTF_ERROR_BLOCK_CONTROL_BLOCK_ID_ERROR, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ana_reset_process(ana, '0');
        Writer w;
        w.add(tape());
        w.add(sset());
        w.add(volb("C:", "V", "H"));
        w.add(dirb("d"));
        const std::string w_before = w.out;
        size_t at = 0;
        if (std::string(c.what) == "unknown block") {
            Dblk u = dirb("x");
            u.id = "QQQQ";
            at = w.add(u);
        } else if (std::string(c.what) == "control block id") {
            at = w.add(dirb("x", 0, 99));
        } else {
            at = w.add(file("f", "data"));
        }
        w.add(eset());
        w.finish();
        if (std::string(c.what) == "dblk checksum") w.out[at + 50] ^= 1;
        if (std::string(c.what) == "stream checksum") w.out[at + get16(w.out, at + 8) + 20] ^= 1;
        ListingCapture lis(ana);
        EXPECT_EQ(c.status, feed(w.out, {333}));
        EXPECT_EQ(c.lines, split_lines(lis.text()).size()) << lis.text();
    }
    // A stream not beginning with TAPE is never analysed.
    ana_reset_process(ana, '0');
    ListingCapture lis(ana);
    std::vector<size_t> s;
    const std::string good = sample_stream(&s);
    EXPECT_EQ(0u, feed("XXXX" + good, {2048}));
    EXPECT_EQ("", lis.text());
    char text[8192];
    EXPECT_EQ(52u, FormatMTFErrMsg(MTF_ERROR_BLOCK_CONTROL_BLOCK_ID_ERROR, text, sizeof text));
    EXPECT_STREQ("Error: Invalid MTF descriptor block control ID. (55)", text);
    EXPECT_EQ(0u, FormatMTFErrMsg(MTF_ERROR_BLOCK_CONTROL_BLOCK_ID_ERROR, text, 52));
    EXPECT_EQ(0u, FormatMTFErrMsg(77, text, sizeof text));
}

TEST_F(MtfAnalyser, LargerBlockSizeSystemStateAndUncDevice) {
    Writer w(4096);
    w.add(tape(4096));
    const size_t set_at = w.add(sset("SYSTEM_STATE backup"));
    w.add(volb("", "V", "\\\\host"));
    // Registry files keep no directory path; the kind is the top byte (major version 0).
    w.add(dirb(std::string("windows\0", 8)));
    const size_t f_at = w.add(file("SYSTEM", "reg", 6u << 24));
    w.add(eset());
    w.finish();
    ListingCapture lis(ana);
    EXPECT_EQ(0u, feed(w.out, {5000}));
    EXPECT_EQ(4096u, g_mtf_blksize);
    const auto lines = split_lines(lis.text());
    ASSERT_EQ(6u, lines.size()) << lis.text();
    EXPECT_EQ("Device=UNC/host,Volume=V,Machine=\\\\host", parse_line(lines[2]).name);
    EXPECT_EQ("UNC/host/windows/", parse_line(lines[3]).name);
    EXPECT_EQ("Registry/SYSTEM", parse_line(lines[4]).name);
    EXPECT_EQ(std::to_string(f_at), parse_line(lines[4]).fields[6]);
    EXPECT_EQ(std::to_string(set_at), parse_line(lines[1]).fields[6]);
}

TEST_F(MtfAnalyser, Version2LinesCarryTheDataStream) {
    ktpd_settings().gi_LIS_WITH_FILE_OFFSET = 1;
    Writer w;
    w.add(tape());
    w.add(sset());
    w.add(volb("C:", "V", "H"));
    w.add(dirb(std::string("d\0", 2)));
    const size_t f_at = w.add(file("f", std::string(100, 'z')));
    ListingCapture lis(ana);
    feed(w.out, {700});
    ktpd_settings().gi_LIS_WITH_FILE_OFFSET = 0;
    const auto lines = split_lines(lis.text());
    ASSERT_EQ(5u, lines.size());
    // The STAN data begin after the FILE's fixed part, its name and the stream header.
    const size_t stan_data = get16(w.out, f_at + 8) + 22;
    EXPECT_EQ("\"C:/d/f\" f 2019-12-31 23:59:58 2020-01-02 03:04:05 " + std::to_string(f_at) + " " +
                  std::to_string(stan_data) + " 100 -1 -1 -1",
              lines[4]);
    EXPECT_EQ("\"TAPE\" t 0.00.0000 00:00:00 0.00.0000 00:00:00 0 -1 -1 -1 -1 -1", lines[0]);
}

TEST_F(MtfAnalyser, CompressedModeKeepsAWaitingDirectoryAcrossChunks) {
    ana_reset_process(ana, '6');
    Writer w;
    w.add(tape());
    w.add(sset());
    w.add(volb("C:", "V", "H"));
    Dblk d = dirb("", 0x20000);
    d.streams = {{"PNAM", utf16(std::string(600, 'n'))}};
    const size_t d_at = w.add(d);
    w.finish();
    // Cut inside the name stream, after the DIRB's block: the entry waits.
    const size_t cut = d_at + 1024 + 50;
    std::string a = w.out.substr(0, cut), b = w.out.substr(cut);
    mtf_analyze_buffer(ana, a.data(), static_cast<int>(a.size()), 0);
    int i = 0;
    while (!gsta_Items[i].bDelayed && gsta_Items[i].nBlkOffset != kItemEnd) ++i;
    ASSERT_TRUE(gsta_Items[i].bDelayed);
    EXPECT_EQ(std::to_string(d_at), gsta_Items[i].ciRawOffset);
    EXPECT_EQ(static_cast<int32_t>(d_at), gsta_Items[i].nBlkOffset);
    mtf_analyze_buffer(ana, b.data(), static_cast<int>(b.size()), cut);
    EXPECT_FALSE(gsta_Items[i].bDelayed);
    EXPECT_EQ("\"C:/" + std::string(600, 'n') + "/\" d", std::string(gsta_Items[i].szItemName));
    EXPECT_EQ(kItemEnd, gsta_Items[i + 1].nBlkOffset);
}

TEST_F(MtfAnalyser, HostileLengthsStayInBounds) {
    Writer w;
    w.add(tape());
    w.add(sset());
    Dblk d = dirb("", 0x20000);
    d.streams = {{"PNAM", std::string(70000, 'a')}};  // longer than the name buffer
    w.add(d);
    Dblk f = file("f", "");
    f.strings = {{84, std::string(900, 'q')}};
    w.add(f);
    std::string s = w.out;
    // A tape address that points past the block and a huge stream length.
    Writer w2;
    const size_t at = w2.add(file("g", "abc"));
    put16(w2.out, at + 86, 0xFFF0);
    put16(w2.out, at + 50, 0);
    put16(w2.out, at + 50, xor_words(w2.out, at, 25));
    const size_t sh = at + get16(w2.out, at + 8);
    put64(w2.out, sh + 8, ~uint64_t{0});
    put16(w2.out, sh + 20, 0);
    put16(w2.out, sh + 20, xor_words(w2.out, sh, 10));
    s += w2.out + std::string(5000, '\x55');
    ListingCapture lis(ana);
    feed(s, {999, 1, 65536});
    EXPECT_LE(ana.stream.gi_internal_offset, kAnaBufferSize);
    EXPECT_LT(ana.stream.gui_number_of_files, 4);
}

}  // namespace

namespace {

// A metadata set copies its STAN data into "<listing dir><set name>.meta": without NUL
// bytes for the part in the chunk where the stream begins, unchanged afterwards; a set
// name with directories is reduced to its last part inside the listing directory.
TEST_F(MtfAnalyser, MetadataSetWritesASafelyNamedMetaFile) {
    char tmpl[] = "/tmp/mtfmetaXXXXXX";
    const std::string home = mkdtemp(tmpl);
    write_file(home + "/root.ini", "KX_INI=" + home + "/kx.ini\n");
    write_file(home + "/kx.ini", "[Pathes]\ngv_rw_vmqlis=" + home + "/lis/\n");
    run("mkdir -p '" + home + "/lis'");
    setenv("KELVA_INI", (home + "/root.ini").c_str(), 1);
    Writer w;
    w.add(tape());
    w.add(sset("METADATA_Archive", 1, "../../evil:2021"));
    w.add(volb("C:", "V", "H"));
    std::string data;
    for (int i = 0; i < 1500; ++i) data += (i % 2) ? static_cast<char>('A' + i % 26) : '\0';
    const size_t f_at = w.add(file("m", data));
    w.add(eset(1));
    w.finish();
    // The first chunk ends 100 bytes into the block after the FILE's own.
    const size_t data_at = f_at + get16(w.out, f_at + 8) + 22;
    const size_t cut = f_at + 1024 + 100;
    const size_t in_first = cut - data_at;
    std::string a = w.out.substr(0, cut), b = w.out.substr(cut);
    mtf_analyze_buffer(ana, a.data(), static_cast<int>(a.size()), 0);
    mtf_analyze_buffer(ana, b.data(), static_cast<int>(b.size()), cut);
    unsetenv("KELVA_INI");
    std::string first;
    for (size_t i = 0; i < in_first; ++i)
        if (data[i] != '\0') first += data[i];
    EXPECT_EQ(first + data.substr(in_first), read_file(home + "/lis/evil.meta"));
    run("rm -rf '" + home + "'");
}

}  // namespace

namespace {

// A stream whose stream headers lie across logical block ends, fed at every chunk size
// from 1 to 4096 bytes, reads as it does whole: no status and the same listing, whose
// positions come from the writer.
TEST_F(MtfAnalyser, StreamHeadersCutByBlockEndsReadAtEveryChunkSize) {
    const CutHeaderStream c = cut_header_stream();
    const std::vector<size_t>& at = c.at;
    const std::vector<std::string>& names = c.names;
    const size_t sub_at = c.sub_at, h_at = c.h_at;
    // The writer put the headers where they are meant to be: SPAD of "fNN" N bytes
    // before the end of its first (or third) block, CSUM of "g" 12 bytes before it.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        const size_t blocks = names[i][1] - '0', held = std::stoul(names[i].substr(2));
        EXPECT_EQ(at[4 + i] + 1024 * blocks - held, c.data.find("SPAD", at[4 + i] + 104)) << names[i];
    }
    EXPECT_EQ(at[4 + names.size() - 1] + 1024 - 12, c.data.find("CSUM", at[4 + names.size() - 1]));

    const std::string ph = "0.00.0000 00:00:00 0.00.0000 00:00:00";
    const std::string times = "2019-12-31 23:59:58 2020-01-02 03:04:05";
    auto n = [](size_t v) { return std::to_string(v); };
    std::string expect = "\n\"TAPE\" t " + ph + " 0 0 " + n(at[1]) + "\n\"SSET\" s " + ph + " 0 " + n(at[1]) + " " +
                         n(at[2]) + "\n\"Device=C:,Volume=VOL,Machine=HOST\" v " + ph + " 0 " + n(at[2]) + " " +
                         n(at[3]) + "\n\"C:/d/\" d " + times + " 0 " + n(at[3]) + " " + n(at[4]);
    for (size_t i = 0; i < names.size(); ++i)
        expect += "\n\"C:/d/" + names[i] + "\" f " + times + " 0 " + n(at[4 + i]) + " " +
                  n(i + 1 < names.size() ? at[5 + i] : sub_at);
    expect += "\n\"C:/sub/\" d " + times + " 0 " + n(sub_at) + " " + n(h_at) + "\n\"C:/sub/h.bin\" f " + times + " 0 " +
              n(h_at) + " " + n(at.back());
    expect += "\n\"ESET\" e " + ph + " 0 " + n(at.back());

    // Some million log lines would go to standard error: logging is off meanwhile.
    EqualizeLogVars(-1, 7, FALSE);
    struct LogBack {
        ~LogBack() { EqualizeLogVars(7, 7, FALSE); }
    } log_back;
    for (int size = 1; size <= 4096; ++size) {
        SCOPED_TRACE(size);
        ana_reset_process(ana, '0');
        ListingCapture lis(ana);
        ASSERT_EQ(0u, feed(c.data, {size}));
        ASSERT_EQ(expect, lis.text());
        ASSERT_EQ(static_cast<int>(names.size()) + 1, ana.stream.gui_number_of_files);
    }
}

}  // namespace
