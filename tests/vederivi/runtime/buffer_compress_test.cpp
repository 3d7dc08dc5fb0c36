// Region-wise buffer compression: format, round trips, limits and hostile tables.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "vederivi/osclt_runtime.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Repeatable test data in blocks of 4096 bytes: blocks 0, 3, 6 and so on are noise, the two after
// each are filled with 'x'. A region of 131072 bytes spans 32 blocks, so it holds both kinds and
// can shrink. The fixed seed gives the same bytes on each call.
Bytes mixed(std::size_t n) {
    Bytes b(n);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < n; ++i) b[i] = (i / 4096) % 3 == 0 ? static_cast<std::uint8_t>(rng()) : 'x';
    return b;
}

// Reads a big-endian u32. The bytes are widened to unsigned before the shift, since a first byte
// of 128 or more shifted by 24 would not fit a signed int.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

TEST(VederiviBufferCompress, RoundTripsForEveryThreadCountAndRegionSize) {
    // 1441793 bytes, chosen against the region sizes: 131072 divides it with one byte left over,
    // giving 12 regions of which the last has a single byte. 262144 gives 6 regions and 1048576
    // gives 2.
    const Bytes data = mixed(1048577 + 3 * 131072);
    for (std::uint32_t region : {131072u, 262144u, 1048576u}) {
        // The middle region size runs with all thread counts from 1 to 16, the other two with 1,
        // 6, 11 and 16.
        for (std::uint32_t threads = 1; threads <= 16; threads += (region == 262144u ? 1 : 5)) {
            // Compression works in place, so the buffer holds the data plus room for the table, at
            // most 2 + 17 * 12 = 206 bytes here.
            Bytes buf(data.size() + 4096);
            std::memcpy(buf.data(), data.data(), data.size());
            std::uint32_t compressed = 0;
            ASSERT_EQ(osCltBufferCompress_Compress(nullptr, buf.data(), static_cast<std::uint32_t>(buf.size()),
                                                   static_cast<std::uint32_t>(data.size()), region, threads,
                                                   &compressed),
                      0);
            // Rounded up, so a partial last region counts as one.
            const std::uint32_t n = static_cast<std::uint32_t>((data.size() + region - 1) / region);
            // The form starts with the region count as a big-endian u16.
            ASSERT_EQ((buf[0] << 8) | buf[1], static_cast<int>(n));
            // Records tile the data without gaps, right behind the table.
            std::uint32_t expectOffset = 2 + 17 * n;
            for (std::uint32_t k = 0; k < n; ++k) {
                // A region's record is 17 bytes: one for the algorithm, then four big-endian u32
                // values for compressed size, compressed offset, original size and original
                // offset.
                const std::uint8_t* r = buf.data() + 2 + 17 * k;
                // 0 marks a region stored as it is, 6 one compressed with LZO.
                EXPECT_TRUE(r[0] == 0 || r[0] == 6);
                EXPECT_EQ(be32(r + 5), expectOffset);
                EXPECT_EQ(be32(r + 13), k * region);
                expectOffset += be32(r + 1);
            }
            // After the last region the running offset is the end of the form, so it has to equal
            // the reported size.
            EXPECT_EQ(expectOffset, compressed);
            std::uint32_t restored = 0;
            // Restores into the same buffer, which at this point holds the compressed form and no
            // longer the original data.
            ASSERT_EQ(osCltBufferCompress_Decompress(nullptr, buf.data(), static_cast<std::uint32_t>(buf.size()),
                                                     compressed, &restored),
                      0);
            ASSERT_EQ(restored, data.size());
            EXPECT_EQ(0, std::memcmp(buf.data(), data.data(), data.size())) << region << "/" << threads;
        }
    }
}

// The compressed form written straight from the format with liblzo2: the region table,
// then each region LZO1X-1 compressed when that is strictly shorter, else as it is.
Bytes reference_form(const Bytes& data, std::uint32_t region) {
    // Region count, rounded up. The table is allocated at its full size at once, because the
    // offsets stored in it count from the start of the table.
    const std::size_t n = (data.size() + region - 1) / region;
    Bytes table(2 + 17 * n), body;
    table[0] = static_cast<std::uint8_t>(n >> 8);
    table[1] = static_cast<std::uint8_t>(n);
    // An LZO1X block can come out larger than its input; region / 16 + 64 + 3 extra bytes is the
    // library's bound for that growth.
    std::vector<std::uint8_t> work(LZO1X_1_MEM_COMPRESS), out(region + region / 16 + 64 + 3);
    // Stores the low 32 bits of a value with the highest byte first: the shifts are 24, 16, 8 and
    // 0.
    auto put = [](std::uint8_t* p, std::size_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    for (std::size_t k = 0; k < n; ++k) {
        // The last region may be shorter than the others.
        const std::size_t at = k * region, len = std::min<std::size_t>(region, data.size() - at);
        lzo_uint outLen = out.size();
        // EXPECT and not ASSERT, since a fatal GoogleTest assertion needs a function returning
        // void.
        EXPECT_EQ(lzo1x_1_compress(data.data() + at, len, out.data(), &outLen, work.data()), LZO_E_OK);
        // A tie counts as not compressed: with equal lengths the original bytes are stored.
        const bool packed = outLen < len;
        std::uint8_t* r = table.data() + 2 + 17 * k;
        r[0] = packed ? 6 : 0;
        put(r + 1, packed ? outLen : len);
        // Taken before this region is appended, so body.size() is the sum of the earlier regions.
        // For the first one the offset is the table's size, 2 + 17 * n.
        put(r + 5, table.size() + body.size());
        put(r + 9, len);
        put(r + 13, at);
        if (packed) {
            body.insert(body.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outLen));
        } else {
            body.insert(body.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                        data.begin() + static_cast<std::ptrdiff_t>(at + len));
        }
    }
    table.insert(table.end(), body.begin(), body.end());
    return table;
}

// Calls one after the other on the same threads, with region sizes that grow and shrink
// and data that does and does not compress, give the bytes the format prescribes, and
// those bytes come back as the data.
TEST(VederiviBufferCompress, OutputIsTheFormatsBytesCallAfterCall) {
    // The reference form calls liblzo2 directly, and the library has to be initialised before
    // that.
    ASSERT_EQ(lzo_init(), LZO_E_OK);
    std::mt19937 rng(11);
    Bytes noise_bytes(700000);
    for (auto& b : noise_bytes) b = static_cast<std::uint8_t>(rng());
    // A const view of the noise, so that both pointers in the inner loop's list have the same
    // type; a list mixing Bytes* and const Bytes* would not deduce.
    const Bytes& noise = noise_bytes;
    const Bytes patterned = mixed(900001);
    for (std::uint32_t region : {1048576u, 131072u, 262144u, 1048576u}) {
        for (const Bytes* data : {&noise, &patterned}) {
            for (std::uint32_t threads : {1u, 4u}) {
                const Bytes want = reference_form(*data, region);
                // Stored regions make the form longer than the data by the table, so the buffer is
                // sized for the larger of the two. The 0xEE fill keeps the bytes behind the data
                // from being zero.
                Bytes buf(std::max(data->size(), want.size()) + 4096, 0xEE);
                std::memcpy(buf.data(), data->data(), data->size());
                std::uint32_t compressed = 0;
                ASSERT_EQ(osCltBufferCompress_Compress(nullptr, buf.data(), static_cast<std::uint32_t>(buf.size()),
                                                       static_cast<std::uint32_t>(data->size()), region, threads,
                                                       &compressed),
                          0);
                // Length first, then content: together they tie the output to the reference byte
                // for byte, whatever the thread count.
                ASSERT_EQ(compressed, want.size()) << region << "/" << threads;
                EXPECT_EQ(0, std::memcmp(buf.data(), want.data(), want.size())) << region << "/" << threads;
                std::uint32_t restored = 0;
                ASSERT_EQ(osCltBufferCompress_Decompress(nullptr, buf.data(), static_cast<std::uint32_t>(buf.size()),
                                                         compressed, &restored),
                          0);
                ASSERT_EQ(restored, data->size());
                EXPECT_EQ(0, std::memcmp(buf.data(), data->data(), data->size())) << region << "/" << threads;
            }
        }
    }
}

TEST(VederiviBufferCompress, EdgesAndLimits) {
    Bytes buf(1048577 + 200);
    // Starts at a value other than zero so that the check after the first call shows the size was
    // written.
    std::uint32_t out = 99;
    // Empty input is a success with size 0, without even the two bytes of a region count, and
    // decompressing 0 bytes accepts that in return.
    EXPECT_EQ(osCltBufferCompress_Compress(nullptr, buf.data(), 10, 0, 262144, 1, &out), 0);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(osCltBufferCompress_Decompress(nullptr, buf.data(), 10, 0, &out), 0);
    EXPECT_EQ(out, 0u);
    // The region size must lie between 131072 and 1048576 and the thread count between 1 and 16.
    // These four calls are one step outside each end.
    EXPECT_EQ(osCltBufferCompress_Compress(nullptr, buf.data(), 100, 10, 131071, 1, &out), -1000);
    EXPECT_EQ(osCltBufferCompress_Compress(nullptr, buf.data(), 100, 10, 1048577, 1, &out), -1000);
    EXPECT_EQ(osCltBufferCompress_Compress(nullptr, buf.data(), 100, 10, 131072, 0, &out), -1000);
    EXPECT_EQ(osCltBufferCompress_Compress(nullptr, buf.data(), 100, 10, 131072, 17, &out), -1000);
    // Contents larger than the buffer have their own code, and so does a null buffer on the next
    // line.
    EXPECT_EQ(osCltBufferCompress_Compress(nullptr, buf.data(), 100, 101, 131072, 1, &out), -3204);
    EXPECT_EQ(osCltBufferCompress_Compress(nullptr, nullptr, 100, 10, 131072, 1, &out), -1100);

    // Incompressible data in a buffer exactly its size cannot take the table.
    std::mt19937 rng(1);
    for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
    // Four regions of 262144 bytes and one of a single byte, so five table records.
    const std::uint32_t size = 1048577;
    EXPECT_EQ(osCltBufferCompress_Compress(nullptr, buf.data(), size, size, 262144, 4, &out), -1000);
    // The call fails but still reports the size it would have needed: the data, five records of 17
    // bytes and the two-byte count.
    EXPECT_EQ(out, size + 17 * 5 + 2);

    std::uint32_t dim = 0;
    // The result is the room needed if nothing shrinks, with regions of 131072 bytes: 131072 + 2 +
    // 17 = 131091. One byte more starts a second region, so 131073 + 2 + 34 = 131109.
    EXPECT_EQ(osCltBufferCompress_CalculateDimensioning(nullptr, 131072, &dim), 0);
    EXPECT_EQ(dim, 131091u);
    EXPECT_EQ(osCltBufferCompress_CalculateDimensioning(nullptr, 131073, &dim), 0);
    EXPECT_EQ(dim, 131109u);
    // With no data the count's two bytes remain, although compressing nothing yields size 0.
    EXPECT_EQ(osCltBufferCompress_CalculateDimensioning(nullptr, 0, &dim), 0);
    EXPECT_EQ(dim, 2u);
    EXPECT_EQ(osCltBufferCompress_CalculateDimensioning(nullptr, 0, nullptr), -1100);
}

// The argument checks of both directions: the line, naming the call, then its GOTO line.
TEST(VederiviBufferCompress, ArgumentChecksNameTheCallAndTheFault) {
    Bytes buf(64);
    std::uint32_t out = 0;
    // One faulty call: the direction, its arguments, the expected code and the expected first log
    // line.
    struct Case {
        bool compress;
        std::uint8_t* p;
        std::uint32_t bufferSize, contents;
        std::uint32_t* pOut;
        std::int32_t rc;
        const char* line;
    };
    // The rows come in the same order for both directions. In the zero-size rows the contents are
    // 0 as well, and the error still wins over the success that empty contents get in a buffer
    // that has a size.
    const Case cases[] = {
        {true, nullptr, 64, 10, &out, -1100, "The data buffer pointer is NULL."},
        {true, buf.data(), 0, 0, &out, -1100, "The containing buffer size must be greater than zero."},
        {true, buf.data(), 64, 65, &out, -3204,
         "Uncompressed data size 65 is bigger than the buffer that holds it 64."},
        {true, buf.data(), 64, 10, nullptr, -1100, "The compressed size pointer is NULL."},
        {false, nullptr, 64, 10, &out, -1100, "The data buffer pointer is NULL."},
        {false, buf.data(), 0, 0, &out, -1100, "The containing buffer size must be greater than zero."},
        {false, buf.data(), 64, 65, &out, -3204,
         "Compressed data size 65 is bigger than the buffer that holds it 64."},
        {false, buf.data(), 64, 10, nullptr, -1100, "The uncompressed size pointer is NULL."},
    };
    for (const auto& c : cases) {
        // A new capture per case, so the count of two lines covers this call alone.
        RuntimeLogCapture log;
        const std::int32_t rc =
            c.compress
                ? osCltBufferCompress_Compress(log.ctx(), c.p, c.bufferSize, c.contents, 131072, 1, c.pOut)
                : osCltBufferCompress_Decompress(log.ctx(), c.p, c.bufferSize, c.contents, c.pOut);
        EXPECT_EQ(rc, c.rc) << c.line;
        const std::vector<std::string> lines = log.lines();
        // Fatal, because the checks below index both lines.
        ASSERT_EQ(lines.size(), 2u) << c.line;
        EXPECT_EQ(lines[0], c.line);
        EXPECT_EQ(lines[1],
                  "GOTO ReturnStatus = " + std::to_string(c.rc) + " (" + osClt_ErrorNumToString(c.rc) + ").");
        // The call's name stands in the prefix of the full log text, not in the bare messages
        // compared above. The search stops at "Ln ", so the line number itself is not pinned.
        const std::string call =
            c.compress ? " : osCltBufferCompress_Compress : " : " : osCltBufferCompress_Decompress : ";
        const std::string text = log.all_text();
        EXPECT_NE(text.find(call + "Ln "), std::string::npos) << c.line;
    }
}

// Tables written by an appliance are checked before a byte moves.
TEST(VederiviBufferCompress, HostileTablesAreRefused) {
    // Writes one 17-byte table record; the parameters are in wire order: algorithm, compressed
    // size and offset, original size and offset.
    auto record = [](std::uint8_t* p, std::uint8_t algo, std::uint32_t cs, std::uint32_t co, std::uint32_t us,
                     std::uint32_t uo) {
        p[0] = algo;
        const std::uint32_t v[4] = {cs, co, us, uo};
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 4; ++b) p[1 + 4 * i + b] = static_cast<std::uint8_t>(v[i] >> (24 - 8 * b));
    };
    Bytes buf(4096);
    std::uint32_t out = 0;
    // One byte cannot hold the two-byte region count.
    EXPECT_EQ(osCltBufferCompress_Decompress(nullptr, buf.data(), 4096, 1, &out), -9216);
    buf[0] = 0;
    buf[1] = 0;
    // A count of zero is refused when there are bytes to restore; the 40 bytes sent would belong
    // to no region.
    EXPECT_EQ(osCltBufferCompress_Decompress(nullptr, buf.data(), 4096, 40, &out), -1000);
    buf[1] = 2;  // two regions
    // Two records end at 2 + 2 * 17 = 36, beyond the 30 bytes sent.
    EXPECT_EQ(osCltBufferCompress_Decompress(nullptr, buf.data(), 4096, 30, &out), -9216);  // table cut off
    // The layout the following cases vary: table in bytes 0 to 35, region 0 in 36 to 45, region 1
    // in 46 to 55, 56 bytes in total. Restored, the regions fill bytes 0 to 9 and 10 to 19.
    record(&buf[2], 0, 10, 36, 10, 0);
    // Starting at 11 would leave byte 10 of the restored data unwritten.
    record(&buf[19], 0, 10, 46, 10, 11);  // should start at 10
    EXPECT_EQ(osCltBufferCompress_Decompress(nullptr, buf.data(), 4096, 56, &out), -1000);
    // 50 + 10 = 60, so the region ends four bytes after the contents. Running past the bytes sent
    // gives -9216, while a contradiction inside the table gives -1000.
    record(&buf[19], 0, 10, 50, 10, 10);  // reaches past the 56 bytes sent
    EXPECT_EQ(osCltBufferCompress_Decompress(nullptr, buf.data(), 4096, 56, &out), -9216);
    record(&buf[19], 5, 10, 46, 10, 10);  // unknown algorithm
    EXPECT_EQ(osCltBufferCompress_Decompress(nullptr, buf.data(), 4096, 56, &out), -1000);
    // The restored data would end at 10 + 9000 = 9010, and the buffer has 4096 bytes.
    record(&buf[19], 0, 10, 46, 9000, 10);  // more than the buffer holds
    EXPECT_EQ(osCltBufferCompress_Decompress(nullptr, buf.data(), 4096, 56, &out), -1000);
    record(&buf[19], 6, 10, 46, 10, 10);  // not LZO data
    EXPECT_EQ(osCltBufferCompress_Decompress(nullptr, buf.data(), 4096, 56, &out), -1000);
    // Regions over each other or over the table would be restored in place as other
    // bytes than were sent. (The failed restore above moved bytes over the table.)
    buf[0] = 0;
    buf[1] = 2;
    record(&buf[2], 0, 10, 36, 10, 0);
    // Region 0 takes bytes 36 to 45, so a start at 45 shares one byte with it.
    record(&buf[19], 0, 10, 45, 10, 10);  // over region 0's last byte
    EXPECT_EQ(osCltBufferCompress_Decompress(nullptr, buf.data(), 4096, 56, &out), -9216);
    // The table's last byte is 35, and region 0 now starts on it.
    record(&buf[2], 0, 10, 35, 10, 0);  // over the table's last byte
    record(&buf[19], 0, 10, 46, 10, 10);
    EXPECT_EQ(osCltBufferCompress_Decompress(nullptr, buf.data(), 4096, 56, &out), -9216);
    // A failed restore may have moved bytes over the table: write a fresh, valid one.
    buf[0] = 0;
    buf[1] = 2;
    record(&buf[2], 0, 10, 36, 10, 0);
    record(&buf[19], 0, 10, 46, 10, 10);
    // Fills both stored regions, bytes 36 to 55, with a value that can be recognised after the
    // move to the front.
    std::memset(&buf[36], 'q', 20);
    // The same layout with consistent records succeeds, which shows that the refusals above come
    // from the altered values and not from the layout itself.
    ASSERT_EQ(osCltBufferCompress_Decompress(nullptr, buf.data(), 4096, 56, &out), 0);
    EXPECT_EQ(out, 20u);
    // The restored bytes start at offset 0, where the table was.
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 20), Bytes(20, 'q'));
}

}  // namespace
