#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "cpio_gen.hpp"
#include "mtf_gen.hpp"
#include "sidf_gen.hpp"
#include "store_backends.hpp"
#include "ktpd/io/restore_listing.hpp"
#include "ktpd/io/transfer_context.hpp"
#include "ktpd/records/ktpd_settings.hpp"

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
    std::unique_ptr<TransferContext> ctx = std::make_unique<TransferContext>();
    AnaState& ana = ctx->ana;
    void SetUp() override {
        ctx->session = &vmq_session();
        *ctx->restore = RestoreContext{};
        setenv("TZ", "UTC", 1);
        tzset();
        ana_reset_process(ana, '0');
        ctx->media.gui_curr_tape = 0;
        std::strcpy(ana.saveset.gci_saveset_offset, "0");
        std::strcpy(ctx->media.gc_tape_label, "L00007");
    }
    void TearDown() override {
        ana_reset_process(ana, '0');
        ana.saveset.gi_interp_flag = 0;
        ctx->media.gui_curr_tape = 0;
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
    restore_listing_begin(*ctx, lis.f, dat.f);
    int result = 0;
    std::string b1 = stream.substr(0, 100), b2 = stream.substr(100, 200), b3 = stream.substr(300);
    restore_listing_block(*ctx, 7, 1, b1.data(), static_cast<int>(b1.size()), &result);
    restore_listing_block(*ctx, 7, 2, b2.data(), static_cast<int>(b2.size()), &result);
    restore_listing_block(*ctx, 8, 1, b3.data(), static_cast<int>(b3.size()), &result);
    restore_listing_end(*ctx);
    EXPECT_EQ(0, result);
    EXPECT_EQ(nullptr, ana.saveset.F_list_file);  // closed by the end
    EXPECT_EQ("7:0:1:L00007:1\n7:100:2:L00007:1\n8:300:1:L00007:1\n", dat.text());
    EXPECT_EQ("\nTape ID: 7, Tape Label: L00007\n"
              "\n\"a\" f 1970-01-01 00:00:00 1970-01-01 00:00:00 1 0 120"
              "\nTape ID: 8, Tape Label: L00007\n"
              // The trailer member began in segment 2 (at 100): the last file offset counts from there.
              "\nTotal: 380, Last File Offset: 280, Last Dir Offset: 380, Number of directories: 0, "
              "Number of files: 1\n",
              lis.text());
}

// Blocks without medium and segment lower the result once; MTF and SIDF listings get
// the end of their last item, as the backup writes it: only when an item was listed
// (none here), and never in a version-2 listing.
TEST_F(RestoreListing, BlocksWithoutPositionAndTheDelayedEnd) {
    struct Case {
        int interp;
        int v2;
        const char* end;
    };
    for (const Case c : {Case{kInterpMtf, 0, ""}, Case{kInterpSidf, 0, ""}, Case{kInterpMtf, 1, ""},
                         Case{kInterpPlain, 0, ""}}) {
        SCOPED_TRACE(c.interp * 10 + c.v2);
        SetUp();
        MemFile lis;
        ana.saveset.gi_interp_flag = c.interp;
        ktpd_settings().gi_LIS_WITH_FILE_OFFSET = c.v2;
        restore_listing_begin(*ctx, lis.f, nullptr);
        int result = 0;
        char junk[5] = {'x', 'x', 'x', 'x', 'x'};
        restore_listing_block(*ctx, 0, 0, junk, 5, &result);
        restore_listing_block(*ctx, 0, 0, junk, 5, &result);
        restore_listing_end(*ctx);
        ktpd_settings().gi_LIS_WITH_FILE_OFFSET = 0;
        EXPECT_EQ(-1, result);
        EXPECT_EQ(std::string(c.end) +
                      "\nTotal: 10, Last File Offset: 10, Last Dir Offset: 10, Number of directories: 0, "
                      "Number of files: 0\n",
                  lis.text());
    }
}

}  // namespace

// ---- a listing rebuilt from a stored saveset ----

namespace {

using iotest::VmqEnv;

// The item lines of a listing: from the first item to the line that ends the listing.
std::string items_part(const std::string& lis) {
    const size_t from = lis.find("\n\"");
    const size_t to = lis.rfind("\nTotal: ");
    if (from == std::string::npos || to == std::string::npos || to < from) return "";
    return lis.substr(from, to - from);
}

// "Total: ..." up to the file count, which both kinds of listing end with or go on from.
std::string totals_part(const std::string& lis) {
    const size_t at = lis.rfind("\nTotal: ");
    const size_t files = lis.find("Number of files: ", at == std::string::npos ? 0 : at);
    if (at == std::string::npos || files == std::string::npos) return "";
    size_t end = files + 17;
    while (end < lis.size() && lis[end] >= '0' && lis[end] <= '9') ++end;
    return lis.substr(at + 1, end - at - 1);
}

// The last item line's start and end fields.
std::pair<unsigned long long, unsigned long long> last_start_and_end(const std::string& items) {
    const std::string line = items.substr(items.rfind('\n') + 1);
    const size_t e = line.rfind(' ');
    const size_t s = line.rfind(' ', e - 1);
    return {std::stoull(line.substr(s + 1, e - s - 1)), std::stoull(line.substr(e + 1))};
}

std::string mtf_saveset_stream(size_t* last_item) {
    using namespace mtfgen;
    Writer w;
    w.add(tape());
    w.add(sset());
    w.add(volb("C:", "VOL/", "HOST"));
    w.add(dirb(std::string("dir1\0\0", 6)));
    w.add(file("big.bin", iotest::random_bytes(14000, 21)));
    w.add(file("b.txt", "xyz"));
    *last_item = w.add(eset());
    return w.finish();
}

// A stream that ends with a directory (no end-of-set block), in a later segment than
// the file before it began in: its end counts from its own segment's start.
std::string mtf_ends_with_directory_stream(size_t* last_item) {
    using namespace mtfgen;
    Writer w;
    w.add(tape());
    w.add(sset());
    w.add(volb("C:", "VOL/", "HOST"));
    w.add(file("big.bin", iotest::random_bytes(14000, 23)));
    *last_item = w.add(dirb(std::string("dir2\0\0", 6)));
    return w.finish();
}

std::string sidf_saveset_stream(size_t* last_item) {
    using namespace sidfgen;
    std::string s = record(true, "/VOL:dir", 0, "");
    s += record(false, "a.txt", 0, iotest::random_bytes(18000, 22));
    *last_item = s.size();
    s += record(false, "b", 0, std::string(7, 'B'));
    return s + kMarker + std::string(8, '\0');
}

}  // namespace

// SITE LIST's rebuild of a saveset of several segments gives the items as its backup
// listed them, the last item's end too: counted, like its start, from the start of the
// segment the item lies in. The segment lines come back as the backup wrote them.
TEST_F(RestoreListing, RebuildOfASavesetOfSeveralSegmentsMatchesTheBackupsListing) {
    struct Case {
        const char* interp;
        int kind;
        std::string (*stream)(size_t*);
        const char* name;
    };
    const Case cases[] = {{"mtf", kInterpMtf, mtf_saveset_stream, "RBmtf"},
                          {"sidf", kInterpSidf, sidf_saveset_stream, "RBsidf"},
                          {"mtf", kInterpMtf, mtf_ends_with_directory_stream, "RBmtfdir"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        VmqEnv env(3);  // a new segment every 3 blocks
        size_t last_item = 0;
        const std::string stream = c.stream(&last_item);
        constexpr size_t kSegment = 3 * iotest::kVmqPayload;
        // The last item begins in a later segment than the first, and ends in its own.
        ASSERT_GE(last_item, kSegment);
        ASSERT_EQ(last_item / kSegment, (stream.size() - 1) / kSegment);
        const std::string name = c.name;
        ASSERT_EQ(env.backup(name + ":info:" + c.interp + ":1:V", stream), 0) << env.error();
        const std::string lis = env.lis(name, ".lis");
        const std::string dat = env.lis(name, ".dat");
        const std::string items = items_part(lis);
        ASSERT_FALSE(items.empty()) << lis;
        // The writer's last end: the item's length past its start.
        const auto [start, end] = last_start_and_end(items);
        EXPECT_EQ(start, last_item % kSegment) << items;
        EXPECT_EQ(end - start, stream.size() - last_item) << items;

        FILE* relis = std::fopen((env.lis_dir + "rebuilt.lis").c_str(), "w");
        FILE* redat = std::fopen((env.lis_dir + "rebuilt.dat").c_str(), "w");
        char msg[512] = "";
        ASSERT_EQ(restore_listing_read(*ctx, env.slot.get(), c.kind, "V", 1, iotest::kVmqBlock, &relis, &redat,
                                       msg, sizeof msg),
                  0)
            << msg;
        const std::string rebuilt = env.lis("rebuilt", ".lis");
        EXPECT_EQ(items, items_part(rebuilt)) << rebuilt;
        const auto [restart, reend] = last_start_and_end(items_part(rebuilt));
        EXPECT_EQ(reend - restart, stream.size() - last_item) << rebuilt;
        EXPECT_EQ(totals_part(lis), totals_part(rebuilt)) << rebuilt;
        // The reader writes every segment line, the first one too, once.
        EXPECT_EQ(dat.substr(dat.find('\n') + 1), env.lis("rebuilt", ".dat"));
    }
}

namespace {

// One gzip member of the pieces; with restarts, a full flush in front of each piece.
// *restart gets the compressed position after each flush.
std::string gzip_of(const std::vector<std::string>& pieces, bool restarts, std::vector<size_t>* restart) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    std::vector<unsigned char> buf(1 << 16);
    uLong crc = crc32(0, Z_NULL, 0);
    size_t total = 0;
    auto run = [&](const std::string& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (restarts) {
            run("", Z_FULL_FLUSH);
            restart->push_back(out.size());
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(pieces[i].data()), static_cast<uInt>(pieces[i].size()));
        total += pieces[i].size();
        run(pieces[i], i + 1 < pieces.size() ? Z_NO_FLUSH : Z_FINISH);
    }
    deflateEnd(&z);
    for (int k = 0; k < 4; ++k) out += static_cast<char>((crc >> (8 * k)) & 0xFF);
    for (int k = 0; k < 4; ++k) out += static_cast<char>((total >> (8 * k)) & 0xFF);
    return out;
}

// Hands the stream over in blocks of F bytes (segment 1 on medium 7).
void relist_in_blocks(TransferContext& ctx, const std::string& z, MemFile& lis, MemFile& dat, int F) {
    restore_listing_begin(ctx, lis.f, dat.f);
    ctx.restore->listing.payload = F;
    int result = 0;
    for (size_t at = 0; at < z.size(); at += static_cast<size_t>(F)) {
        std::string b = z.substr(at, static_cast<size_t>(F));
        restore_listing_block(ctx, 7, 1, b.data(), static_cast<int>(b.size()), &result);
    }
    restore_listing_end(ctx);
    EXPECT_EQ(0, result);
}

}  // namespace

// A compressed saveset (a gzip member written here with zlib), handed over in blocks of
// 64 bytes: with a restart point (full flush) in front of each member the rebuild gives
// the lines such a backup gets; without them, or cut short, it is refused with the reason.
TEST_F(RestoreListing, CompressedItemsGetTheirRestartPointsOrTheRebuildIsRefused) {
    ana.saveset.gi_interp_flag = kInterpCpio;
    const std::string a = newc_member("a", "hello"), b = newc_member("dir/b", std::string(300, 'x')),
                      t = newc_member("TRAILER!!!", "");
    const std::string raw = a + b + t;
    const std::string line_a = "\n\"a\" f 1970-01-01 00:00:00 1970-01-01 00:00:00 1 ";
    const std::string line_b = "\n\"dir/b\" f 1970-01-01 00:00:00 1970-01-01 00:00:00 1 ";
    {
        // Restart points in front of both listed members: the backup's lines.
        std::vector<size_t> r;
        const std::string z = gzip_of({a, b + t}, true, &r);
        ASSERT_EQ(2u, r.size());
        MemFile lis, dat;
        relist_in_blocks(*ctx, z, lis, dat, 64);
        const std::string n = std::to_string(raw.size());
        EXPECT_EQ("\nTape ID: 7, Tape Label: L00007\n" + line_a + "0_" + std::to_string(r[0]) + " " +
                      std::to_string(a.size()) + "_" + std::to_string(r[1]) + line_b + std::to_string(a.size()) +
                      "_" + std::to_string(r[1]) + " " + n + "_" + std::to_string(z.size()) + "\nTotal: " + n +
                      ", Last File Offset: " + n + ", Last Dir Offset: " + n +
                      ", Number of directories: 0, Number of files: 2\n",
                  lis.text());
        EXPECT_EQ("7:0:1:L00007:" + std::to_string((z.size() + 63) / 64) + "\n", dat.text());
        EXPECT_TRUE(ctx->restore->listing.refusal.empty());
    }
    struct Fault {
        const char* name;
        bool restarts;
        size_t cut;  // stored bytes taken away at the end
        const char* reason;
    };
    for (const Fault f : {Fault{"no restart points", false, 0, "no restart point at item [\"a\" f]"},
                          Fault{"cut short", true, 20, "ends before its compressed stream"}}) {
        SCOPED_TRACE(f.name);
        SetUp();
        ana.saveset.gi_interp_flag = kInterpCpio;
        std::vector<size_t> r;
        const std::string z = gzip_of({a, b + t}, f.restarts, &r);
        MemFile lis, dat;
        relist_in_blocks(*ctx, z.substr(0, z.size() - f.cut), lis, dat, 64);
        EXPECT_NE(std::string::npos, ctx->restore->listing.refusal.find(f.reason)) << ctx->restore->listing.refusal;
        EXPECT_EQ(std::string::npos, lis.text().find("Total: ")) << lis.text();
    }
}

