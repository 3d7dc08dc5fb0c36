// The listing rebuild of a compressed saveset, block by block: the stored blocks hold a
// gzip member written here with zlib, with or without a restart point (full flush) in
// front of each member, whole or cut short.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpio_gen.hpp"
#include "ktpd/io/restore_listing.hpp"
#include "ktpd/io/transfer_context.hpp"
#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"

namespace {

std::string newc_member(const std::string& name, const std::string& data) {
    return cpiogen::newc(name, 0100644, data, "070701", 1, 0);
}

// An in-memory FILE for the listing output. buf and size stand before f because f's initializer
// passes their addresses and members are initialized in declaration order. open_memstream
// allocates buf and the destructor frees it, so an object must not be copied.
struct MemFile {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    ~MemFile() { free(buf); }
    std::string text() const { return std::string(buf, size); }
};

// One gzip member of the pieces; with restarts, a full flush in front of each piece.
// *restart gets the compressed position after each flush.
std::string gzip_of(const std::vector<std::string>& pieces, bool restarts, std::vector<size_t>* restart) {
    z_stream z{};
    // Negative window bits make zlib write raw deflate data, so the gzip header and trailer are
    // added by hand here.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The explicit length keeps the zero bytes; without it the string would end after the third
    // byte.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    std::vector<unsigned char> buf(1 << 16);
    uLong crc = crc32(0, Z_NULL, 0);
    size_t total = 0;
    auto run = [&](const std::string& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        // A full output buffer may mean that deflate holds more, so the loop repeats until some
        // room is left over.
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (restarts) {
            // A full flush ends on a byte boundary and drops the history, so inflating can begin
            // at out.size(). It also runs ahead of the first piece, which gives that one a
            // recorded position too.
            run("", Z_FULL_FLUSH);
            restart->push_back(out.size());
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(pieces[i].data()), static_cast<uInt>(pieces[i].size()));
        total += pieces[i].size();
        // The last piece finishes the stream, so pieces must not be empty.
        run(pieces[i], i + 1 < pieces.size() ? Z_NO_FLUSH : Z_FINISH);
    }
    deflateEnd(&z);
    // CRC and length of the uncompressed bytes go out low byte first: a total of 300 becomes 2C 01
    // 00 00.
    for (int k = 0; k < 4; ++k) out += static_cast<char>((crc >> (8 * k)) & 0xFF);
    for (int k = 0; k < 4; ++k) out += static_cast<char>((total >> (8 * k)) & 0xFF);
    return out;
}

class CompressedRelist : public ::testing::Test {
protected:
    std::unique_ptr<TransferContext> ctx = std::make_unique<TransferContext>();
    // A reference into *ctx, so ctx has to be declared, and thereby built, first.
    AnaState& ana = ctx->ana;
    void SetUp() override {
        // The expected listing lines hold dates as text, so the time zone is fixed.
        setenv("TZ", "UTC", 1);
        tzset();
        ana_reset_process(ana, '0');
        ctx->media.gui_curr_tape = 0;
        std::strcpy(ana.saveset.gci_saveset_offset, "0");
        std::strcpy(ctx->media.gc_tape_label, "L00007");
        ana.saveset.gi_interp_flag = kInterpCpio;
    }
    void TearDown() override {
        ana_reset_process(ana, '0');
        ana.saveset.gi_interp_flag = 0;
        std::strcpy(ana.saveset.gci_saveset_offset, "0");
    }
    // Hands the stream over in blocks of F bytes (segment 1 on medium 7).
    void relist(const std::string& z, MemFile& lis, MemFile& dat, int F) {
        restore_listing_begin(*ctx, lis.f, dat.f);
        ctx->restore->listing.payload = F;
        int result = 0;
        for (size_t at = 0; at < z.size(); at += static_cast<size_t>(F)) {
            // substr shortens the last block: 150 bytes at F = 64 arrive as 64, 64 and 22. The
            // copy also gives the call a writable buffer.
            std::string b = z.substr(at, static_cast<size_t>(F));
            restore_listing_block(*ctx, 7, 1, b.data(), static_cast<int>(b.size()), &result);
        }
        restore_listing_end(*ctx);
        // This holds for the refused streams too: a refusal is reported through listing.refusal
        // and not through result.
        EXPECT_EQ(0, result);
    }
};

TEST_F(CompressedRelist, ItemsGetTheirRestartPointsOrTheRebuildIsRefused) {
    const std::string a = newc_member("a", "hello"), b = newc_member("dir/b", std::string(300, 'x')),
                      t = newc_member("TRAILER!!!", "");
    const std::string raw = a + b + t;
    const std::string line_a = "\n\"a\" f 1970-01-01 00:00:00 1970-01-01 00:00:00 1 ";
    const std::string line_b = "\n\"dir/b\" f 1970-01-01 00:00:00 1970-01-01 00:00:00 1 ";
    {
        // Restart points in front of both listed members: the backup's lines.
        std::vector<size_t> r;
        // The archive trailer shares b's piece since it gets no listing line, which leaves exactly
        // two restart points.
        const std::string z = gzip_of({a, b + t}, true, &r);
        ASSERT_EQ(2u, r.size());
        MemFile lis, dat;
        relist(z, lis, dat, 64);
        const std::string n = std::to_string(raw.size());
        // An item's line ends with its start and its end, both as raw_compressed positions. The
        // end of "a" is the start of "dir/b", and the last end is the size of both streams.
        EXPECT_EQ("\nTape ID: 7, Tape Label: L00007\n" + line_a + "0_" + std::to_string(r[0]) + " " +
                      std::to_string(a.size()) + "_" + std::to_string(r[1]) + line_b + std::to_string(a.size()) +
                      "_" + std::to_string(r[1]) + " " + n + "_" + std::to_string(z.size()) + "\nTotal: " + n +
                      ", Last File Offset: " + n + ", Last Dir Offset: " + n +
                      ", Number of directories: 0, Number of files: 2\n",
                  lis.text());
        // The block count is rounded up: 150 compressed bytes in blocks of 64 give (150 + 63) / 64
        // = 3.
        EXPECT_EQ(":0\n7:0:1:L00007:" + std::to_string((z.size() + 63) / 64) + "\n", dat.text());
        EXPECT_TRUE(ctx->restore->listing.refusal.empty());
    }
    struct Fault {
        const char* name;
        bool restarts;
        size_t cut;  // stored bytes taken away at the end
        const char* reason;
    };
    // Cutting 20 bytes takes the 8-byte gzip trailer and the last 12 bytes of deflate data.
    for (const Fault f : {Fault{"no restart points", false, 0, "no restart point at item [\"a\" f]"},
                          Fault{"cut short", true, 20, "ends before its compressed stream"}}) {
        SCOPED_TRACE(f.name);
        // gtest runs SetUp once per test, so the second stream needs this call to start from reset
        // analyser state.
        SetUp();
        std::vector<size_t> r;
        const std::string z = gzip_of({a, b + t}, f.restarts, &r);
        MemFile lis, dat;
        relist(z.substr(0, z.size() - f.cut), lis, dat, 64);
        EXPECT_NE(std::string::npos, ctx->restore->listing.refusal.find(f.reason)) << ctx->restore->listing.refusal;
        // The closing totals line must be missing, or a refused rebuild would look like a finished
        // listing.
        EXPECT_EQ(std::string::npos, lis.text().find("Total: ")) << lis.text();
    }
}

}  // namespace
