/*
 * Checks the block-wise gzip writer and reader against zlib, the system's gunzip and a disk store.
 * Input goes through gzwritebuffer and gzflushbuffer, and after each call the nBuf finished blocks
 * are taken from the stream, with 64 bytes in front of each payload left for a block header.
 * Joined payloads, less the free bytes of the last block, form one gzip member. The helpers
 * compress and inflate_blocks run the two directions, so most tests only choose the input, damage
 * the stream or vary the portion size.
 */
#include "ktpd/io/gzbuffer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ds_test_env.hpp"
#include "kx_test_env.hpp"

namespace {

constexpr int kBlock = 65536;
// A block's payload is 65536 - 64 = 65472 bytes; the first 64 bytes are room for the block header.
constexpr int kData = kBlock - 64;

// A fixed seed gives the same bytes on each run. The compressible form draws from nine characters,
// about 3.2 bits of information per byte, while the other uses all 256 values and cannot be
// shrunk.
std::string make_input(size_t size, unsigned seed, bool compressible) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = compressible ? static_cast<char>("abcdefgh\n"[rng() % 9]) : static_cast<char>(rng() & 0xFF);
    return s;
}

// What one compress call produced. last_free is the unused room in the last block after the
// finish, and final_blocks is how many blocks the finishing call alone handed over.
struct Compressed {
    std::vector<std::string> blocks;  // whole blocks as the writer would send them
    std::string stream;               // the compressed stream: payloads up to the end
    int last_free = 0;
    int final_blocks = 0;
    int most_blocks_in_a_call = 0;
};

// Feeds the input one block's data at a time, then finishes; collects every block.
Compressed compress(const std::string& input, int block, int chunk, const char* mode = "w6") {
    Compressed c;
    gz_stream* s = gzinitbuffer(mode, nullptr, block);
    // An ASSERT needs a void function, so this one, which returns a value, can use only EXPECT.
    EXPECT_NE(s, nullptr);
    const int n = block - 64;
    auto take = [&](void) {
        c.most_blocks_in_a_call = std::max(c.most_blocks_in_a_call, s->nBuf);
        // The blocks are copied out before the next call on the stream. gzoutblock is used and not
        // outbuf[k], because a burst can hold more blocks than outbuf has places.
        for (int k = 0; k < s->nBuf; ++k) c.blocks.emplace_back(gzoutblock(s, k), static_cast<size_t>(block));
    };
    int free_count = 0;
    for (size_t off = 0; off < input.size(); off += static_cast<size_t>(chunk)) {
        int len = static_cast<int>(std::min<size_t>(static_cast<size_t>(chunk), input.size() - off));
        EXPECT_EQ(gzwritebuffer(s, input.data() + off, len, &free_count), len);
        take();
    }
    // Empty input skips the loop, and this call alone then has to produce the whole gzip member.
    EXPECT_EQ(gzflushbuffer(s, Z_FINISH, &free_count), 0);
    c.final_blocks = s->nBuf;
    take();
    c.last_free = free_count;
    for (auto& b : c.blocks) {
        // The room for the block header stays zero.
        EXPECT_EQ(b.substr(0, 64), std::string(64, '\0'));
        c.stream += b.substr(64);
    }
    // The last block is taken whole, so its unused tail is cut off here. Two payloads of 65472
    // bytes with 472 free leave 130944 - 472 = 130472 bytes of stream.
    c.stream.resize(c.stream.size() - static_cast<size_t>(free_count));
    (void)n;
    gzclosebuffer(s);
    return c;
}

// Independent reader: zlib's own gzip decoding; fails on trailing bytes.
bool gunzip_zlib(const std::string& gz, std::string& out) {
    z_stream zs{};
    // Adding 16 makes zlib accept the gzip wrapper only and check its CRC-32 and length.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size());
    std::vector<char> buf(1 << 16);
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        zs.avail_out = static_cast<uInt>(buf.size());
        // Input that is cut short ends in Z_BUF_ERROR once no progress is possible, so the loop
        // stops and the result is false.
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf.data(), buf.size() - zs.avail_out);
    } while (rc == Z_OK);
    bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    return ok;
}

// The restore side: feed block payloads portion by portion into gzreadbuffer.
int inflate_blocks(const std::string& stream, int portion, std::string& out, std::string* err = nullptr,
                   bool* complete = nullptr) {
    // Two portions of room are enough: a refill happens only below one portion and adds at most
    // one. With portion 17, at most 16 left over plus 17 new bytes make 33 of 34.
    std::vector<char> inbuf(2 * static_cast<size_t>(portion));
    gz_stream* s = gzinitbuffer("r6", inbuf.data(), portion);
    if (s == nullptr) return -9;
    size_t pos = 0;
    int avail = 0;
    std::vector<char> chunk(100000);
    int rc = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        // New bytes are put right behind the avail unread ones, so this relies on gzreadbuffer
        // lowering avail and keeping the unread rest at the front of inbuf.
        if (avail < portion && pos < stream.size()) {
            size_t add = std::min<size_t>(static_cast<size_t>(portion), stream.size() - pos);
            std::memcpy(inbuf.data() + avail, stream.data() + pos, add);
            avail += static_cast<int>(add);
            pos += add;
        }
        rc = gzreadbuffer(s, chunk.data(), static_cast<int>(chunk.size()), &avail);
        if (rc < 0) break;
        out.append(chunk.data(), static_cast<size_t>(rc));
        // A return of 0 is not the end by itself, as a small portion may hold no more than header
        // bytes. The loop stops once the input is used up too or the member has ended.
        if (rc == 0 && (pos >= stream.size() || s->z_err == Z_STREAM_END)) break;
    }
    // The error text and the completeness belong to the stream, so both are fetched before it is
    // closed.
    if (rc < 0 && err != nullptr) *err = gzerrorbuffer(s, nullptr);
    if (complete != nullptr) *complete = gzcompletebuffer(s);
    gzclosebuffer(s);
    return rc;
}

}  // namespace

// At 1 KiB blocks deflate hands over its pending output in bursts of more blocks than
// outbuf holds: every block still comes out, in order, and the stream reads back whole.
TEST(GzBuffer, BurstsBeyondTenBlocksAtSmallBlockSizesStayWhole) {
    for (bool compressible : {true, false}) {
        const std::string input = make_input(600000, 3, compressible);
        // The chunk of 1024 bytes is larger than the payload of 960, so input and output
        // boundaries drift apart.
        Compressed c = compress(input, 1024, 1024);
        // Only the compressible input is required to burst, which shows that the case named by
        // this test was really reached.
        if (compressible) {
            EXPECT_GT(c.most_blocks_in_a_call, kGzMaxBlocksPerCall);
        }
        std::string out;
        ASSERT_TRUE(gunzip_zlib(c.stream, out)) << compressible;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 600000 bytes.
        EXPECT_TRUE(out == input) << compressible;
    }
}

TEST(GzBuffer, FirstBlockStartsWithGzipHeaderAtOffset64) {
    Compressed c = compress(make_input(300000, 1, true), kBlock, kData);
    ASSERT_FALSE(c.blocks.empty());
    // The gzip magic, method 8 for deflate, no flags, a zero time, and 3 for Unix in the last
    // byte. The zero time makes the header the same for every backup.
    const unsigned char expect[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
    EXPECT_EQ(c.blocks[0].substr(64, 10), std::string(reinterpret_cast<const char*>(expect), 10));
}

TEST(GzBuffer, ConcatenatedPayloadsAreOneGzipMemberThatGunzipReads) {
    struct Case {
        size_t size;
        bool compressible;
        const char* mode;
    };
    // Size 0 reaches only the finishing call, and kData * 3 makes the input end exactly at a chunk
    // boundary.
    const Case cases[] = {{0, true, "w6"}, {1, true, "w1"}, {1000000, true, "w6"}, {700000, false, "w1"},
                          {kData * 3, false, "w9"}, {500000, true, "w6f"}, {400000, true, "w6h"}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.size);
        std::string input = make_input(tc.size, 7, tc.compressible);
        Compressed c = compress(input, kBlock, kData, tc.mode);
        std::string out;
        ASSERT_TRUE(gunzip_zlib(c.stream, out));
        EXPECT_EQ(out, input);
        // And the system's gunzip, from a file.
        kxtest::TempDir dir;
        kxtest::write_file(dir / "s.gz", c.stream);
        std::string cmd = "gunzip -c " + (dir / "s.gz") + " > " + (dir / "s.out") + " 2>" + (dir / "s.err");
        ASSERT_EQ(std::system(cmd.c_str()), 0) << kxtest::read_file(dir / "s.err");
        EXPECT_EQ(kxtest::read_file(dir / "s.out"), input);
        // gunzip warns on stderr about bytes behind the member, so an empty file also shows that
        // the stream was cut at the right place.
        EXPECT_EQ(kxtest::read_file(dir / "s.err"), "");
    }
}

TEST(GzBuffer, IncompressibleBlockCompletesOneOrTwoBlocks) {
    gz_stream* s = gzinitbuffer("w6", nullptr, kBlock);
    ASSERT_NE(s, nullptr);
    std::string input = make_input(static_cast<size_t>(kData) * 4, 3, false);
    int free_count = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(gzwritebuffer(s, input.data() + i * kData, kData, &free_count), kData);
        // The first call has no lower bound, since deflate may still hold its input back. Later
        // calls bring a full payload that cannot shrink, so at least one block fills, and the
        // slight growth may complete a second.
        if (i > 0) {
            EXPECT_GE(s->nBuf, 1);
            EXPECT_LE(s->nBuf, 2);
        }
        EXPECT_GE(free_count, 0);
        EXPECT_LE(free_count, kData);
    }
    gzclosebuffer(s);
}

TEST(GzBuffer, TrailerFitsInLastBlockOrSpillsIntoTwo) {
    // A small block size so that many stream lengths are tried quickly.
    constexpr int kSmall = 64 + 100;
    bool seen_one = false, seen_two = false;
    // Level 0 stores the data, so the stream grows with the input. 84 bytes in one stored block
    // take 10 + 5 + 84 + 8 = 107 bytes, which spills 7 into a second payload of 100; 70 bytes take
    // 93 and fit into one.
    for (size_t len = 0; len < 600; len += 7) {
        std::string input = make_input(len, static_cast<unsigned>(len), false);
        Compressed c = compress(input, kSmall, 100, "w0");
        std::string out;
        ASSERT_TRUE(gunzip_zlib(c.stream, out)) << len;
        ASSERT_EQ(out, input);
        ASSERT_GE(c.last_free, 0);
        // Less than a whole payload is free, so a stream that exactly fills its block is not
        // followed by an empty one.
        ASSERT_LT(c.last_free, 100);
        // The trailer is the last 8 bytes: CRC-32 and length, little-endian.
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size()));
        const auto* t = reinterpret_cast<const unsigned char*>(c.stream.data() + c.stream.size() - 8);
        // The top byte is widened before the shift, because shifting an int by 24 could reach its
        // sign bit.
        EXPECT_EQ(t[0] | t[1] << 8 | t[2] << 16 | static_cast<uLong>(t[3]) << 24, crc);
        EXPECT_EQ(t[4] | t[5] << 8 | t[6] << 16 | static_cast<uLong>(t[7]) << 24, input.size());
        if (c.final_blocks == 1) seen_one = true;
        if (c.final_blocks >= 2) seen_two = true;
    }
    EXPECT_TRUE(seen_one);
    EXPECT_TRUE(seen_two);
}

TEST(GzBuffer, FullFlushLetsInflateRestartAtTheFlushPoint) {
    gz_stream* s = gzinitbuffer("w6", nullptr, kBlock);
    ASSERT_NE(s, nullptr);
    std::string a = make_input(100000, 11, true), b = make_input(90000, 12, true);
    std::string stream;
    int free_count = 0;
    auto take = [&] {
        for (int k = 0; k < s->nBuf; ++k) stream.append(s->outbuf[k] + 64, kData);
    };
    ASSERT_EQ(gzwritebuffer(s, a.data(), static_cast<int>(a.size()), &free_count), static_cast<int>(a.size()));
    take();
    // The full flush pushes out all of a's data and resets deflate's history, so nothing in b's
    // data refers back into a.
    ASSERT_EQ(gzflushbuffer(s, Z_FULL_FLUSH, &free_count), 0);
    take();
    // The second item's compressed data begins where the unfinished block stands.
    const size_t item_b = stream.size() + static_cast<size_t>(kData - free_count);
    ASSERT_EQ(gzwritebuffer(s, b.data(), static_cast<int>(b.size()), &free_count), static_cast<int>(b.size()));
    take();
    ASSERT_EQ(gzflushbuffer(s, Z_FINISH, &free_count), 0);
    take();
    stream.resize(stream.size() - static_cast<size_t>(free_count));
    gzclosebuffer(s);

    std::string whole;
    // The flush must not split the stream: read from the front it is still a single member.
    ASSERT_TRUE(gunzip_zlib(stream, whole));
    EXPECT_EQ(whole, a + b);
    // Raw inflate from the flush point gives b (the trailer follows its end).
    z_stream zs{};
    // There is no gzip header at the flush point, so the inflater is set to raw deflate data.
    ASSERT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
    std::string tail = stream.substr(item_b);
    // Ten spare bytes let output longer than b show up in the comparison below and not be cut off.
    std::string out(b.size() + 10, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(tail.data());
    zs.avail_in = static_cast<uInt>(tail.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - zs.avail_out);
    inflateEnd(&zs);
    EXPECT_EQ(out, b);
}

TEST(GzBuffer, ReadBackThroughPortionsAndEndReturnsZero) {
    std::string input = make_input(800000, 5, true) + make_input(200000, 6, false);
    Compressed c = compress(input, kBlock, kData);
    // The last portion of 17 bytes splits headers, codes and trailer at many places, so the reader
    // has to keep its state between calls.
    for (int portion : {kData, 1000, 17}) {
        SCOPED_TRACE(portion);
        std::string out;
        EXPECT_EQ(inflate_blocks(c.stream, portion, out), 0);
        EXPECT_EQ(out, input);
    }
}

TEST(GzBuffer, HeaderWithOtherOperatingSystemByteReads) {
    std::string input = make_input(50000, 9, true);
    Compressed c = compress(input, kBlock, kData);
    // Byte 9 of the gzip header names the operating system and may hold any value, so the reader
    // must not insist on 3.
    c.stream[9] = 0;
    std::string out;
    EXPECT_EQ(inflate_blocks(c.stream, kData, out), 0);
    EXPECT_EQ(out, input);
}

TEST(GzBuffer, DamagedBlocksFailWithATextNeverACrash) {
    std::string input = make_input(400000, 21, true);
    Compressed c = compress(input, kBlock, kData);
    std::mt19937 rng(4);
    int failures = 0;
    for (int round = 0; round < 20; ++round) {
        std::string bad = c.stream;
        // Garbage over a stretch of the first block's deflate data.
        for (int i = 0; i < 64; ++i) bad[12 + rng() % 2000] = static_cast<char>(rng() & 0xFF);
        std::string out, err;
        int rc = inflate_blocks(bad, kData, out, &err);
        // A round need not fail: damaged codes can still decode into other bytes. What must hold
        // is that a failure is -1 with a text and that the output differs from the input.
        if (rc < 0) {
            ++failures;
            EXPECT_EQ(rc, -1);
            EXPECT_FALSE(err.empty());
        }
        EXPECT_NE(out, input);
    }
    // At least one round has to take the error path, or the checks inside the loop would prove
    // nothing.
    EXPECT_GT(failures, 0);
    // A block of zeros in place of the header and data.
    std::string zeros(static_cast<size_t>(kData), '\0');
    std::string out, err;
    // Both an error and a plain 0 are accepted here, as the test rules out only a last call that
    // still delivers data.
    EXPECT_LE(inflate_blocks(zeros, kData, out, &err), 0);
}

// Incompressible input is kept in stored blocks: a changed byte there inflates without
// complaint, and only the member's CRC-32 tells.
TEST(GzBuffer, TrailerCatchesChangedAndMissingBytes) {
    const std::string input = make_input(150000, 31, false);
    const std::string good = compress(input, kBlock, kData).stream;
    struct Case {
        const char* what;
        std::string stream;
        int rc;
        bool complete;
        const char* err;
    };
    std::string changed = good;
    changed[100000] = static_cast<char>(changed[100000] ^ 0x20);
    std::string length = good;
    // This is the third byte of the little-endian length, so flipping its lowest bit turns 150000
    // into 215536. The CRC stays right, and the error is therefore the length check and not the
    // data check.
    length[length.size() - 2] = static_cast<char>(length[length.size() - 2] ^ 1);
    // The two cut streams end with 0 and no text, exactly as a good one does; only
    // gzcompletebuffer tells them apart. A caller that looks at the return value alone would take
    // a short restore for a whole one.
    const Case cases[] = {
        {"intact", good, 0, true, ""},
        {"byte changed in stored data", changed, -1, false, "incorrect data check"},
        {"length changed", length, -1, false, "incorrect length check"},
        {"trailer cut short", good.substr(0, good.size() - 3), 0, false, ""},
        {"data cut short", good.substr(0, 90000), 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int portion : {kData, 4093}) {
            std::string out, err;
            // Starts as true, so a case expecting false fails if the flag is not written.
            bool complete = true;
            EXPECT_EQ(inflate_blocks(c.stream, portion, out, &err, &complete), c.rc);
            EXPECT_EQ(complete, c.complete);
            EXPECT_EQ(err, c.err);
        }
    }
}

TEST(GzBuffer, InvalidArgumentsAreRefused) {
    EXPECT_EQ(gzinitbuffer(nullptr, nullptr, kBlock), nullptr);
    EXPECT_EQ(gzinitbuffer("x9", nullptr, kBlock), nullptr);
    // Reading needs the caller's input buffer, so a null one is refused, while the write mode is
    // opened with null throughout.
    EXPECT_EQ(gzinitbuffer("r", nullptr, kData), nullptr);
    int free_count = 0, avail = 0;
    char buf[16];
    EXPECT_EQ(gzwritebuffer(nullptr, buf, 1, &free_count), -2);
    EXPECT_EQ(gzflushbuffer(nullptr, Z_FINISH, &free_count), -2);
    EXPECT_EQ(gzreadbuffer(nullptr, buf, 1, &avail), -2);
    std::vector<char> in(64);
    // The buffer holds two portions of 32 bytes, the same proportion the other readers use.
    gz_stream* r = gzinitbuffer("r", in.data(), 32);
    ASSERT_NE(r, nullptr);
    // A stream works in one direction only: writing or changing parameters on a reader gives -2,
    // and so does reading from a writer below.
    EXPECT_EQ(gzwritebuffer(r, buf, 1, &free_count), -2);
    EXPECT_EQ(gzsetbufferparams(r, 1, 0), -2);
    gzclosebuffer(r);
    gz_stream* w = gzinitbuffer("w", nullptr, kBlock);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(gzreadbuffer(w, buf, 1, &avail), -2);
    gzclosebuffer(w);
    EXPECT_STREQ(gzerrorbuffer(nullptr, nullptr), "stream error");
}

// A compressed saveset on a disk store: the store keeps each block's payload, so the
// data file is the gzip stream itself.
TEST(GzBuffer, CompressedSavesetOnADiskStoreIsAGzipFile) {
    dstest::DsEnv env;
    env.disk_device("disk1");
    ASSERT_EQ(env.init("disk1"), 0);
    std::filesystem::create_directories(env.store + "/DISK-/DISK-00001");
    DSSavesetStruct* p = &env.state.saveset.svs;
    p->sSavesetInfo.iInfoFile = 1;
    BCK_MESSAGE m{};
    m.bDSInterface = 1;
    std::strcpy(m.un.OpenClose.SavesetName, "CZ1");
    std::strcpy(m.un.OpenClose.TapeLabel, "DISK-00001");
    m.un.OpenClose.Mode = WRITE;
    ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;

    const std::string input = make_input(600000, 31, true) + make_input(150000, 32, false);
    gz_stream* s = gzinitbuffer("w6", nullptr, kBlock);
    ASSERT_NE(s, nullptr);
    auto send = [&](int last_count) {
        for (int k = 0; k < s->nBuf; ++k) {
            BCK_MESSAGE w{};
            w.bDSInterface = 1;
            w.un.ReadWrite.pBuffer = s->outbuf[k];
            // Only the last block of the finishing call carries a count, its used payload bytes;
            // all others send 0. In that way the store can leave out the unused tail.
            w.un.ReadWrite.NumberOfBytesRead = (k == s->nBuf - 1 && last_count > 0) ? last_count : 0;
            ASSERT_EQ(write_data_direct_common(env.state, &w), 0) << w.ReplyMsg;
        }
    };
    int free_count = 0;
    for (size_t off = 0; off < input.size(); off += kData) {
        int len = static_cast<int>(std::min<size_t>(kData, input.size() - off));
        ASSERT_EQ(gzwritebuffer(s, input.data() + off, len, &free_count), len);
        send(0);
    }
    ASSERT_EQ(gzflushbuffer(s, Z_FINISH, &free_count), 0);
    // kData - free_count is what the last block really holds: with 5472 bytes free, 60000 are
    // sent.
    send(kData - free_count);
    gzclosebuffer(s);
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    ASSERT_EQ(close_saveset_common(env.state, &c), 0) << c.ReplyMsg;
    BCK_MESSAGE t{};
    t.bDSInterface = 1;
    ASSERT_EQ(write_tape_trailer_common(env.state, &t), 0);

    const std::string file = env.store + "/DISK-/DISK-00001/CZ1.data";
    // Reading from standard input spares gunzip the file name, whose .data suffix it would not
    // accept.
    std::string cmd = "gunzip -c < " + file + " > " + (env.cfg.dir / "out");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(kxtest::read_file(env.cfg.dir / "out"), input);

    // And back through the reader, block by block.
    m.un.OpenClose.Mode = READ;
    // m still holds the saveset name and label from the write, so only the mode had to change.
    ASSERT_EQ(open_saveset_common(env.state, &m), 0) << m.ReplyMsg;
    std::vector<char> inbuf(2 * kData);
    gz_stream* r = gzinitbuffer("r", inbuf.data(), kData);
    ASSERT_NE(r, nullptr);
    std::vector<char> block(kBlock), out(kData * 4);
    std::string restored;
    int avail = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        BCK_MESSAGE rq{};
        rq.bDSInterface = 1;
        rq.un.ReadWrite.pBuffer = block.data();
        ASSERT_EQ(read_data_common(env.state, &rq), 0);
        // The count read includes the 64-byte block header. At the end of the saveset it can be 0,
        // and the subtraction must not make it negative.
        int got = rq.un.ReadWrite.NumberOfBytesRead > 0 ? rq.un.ReadWrite.NumberOfBytesRead - 64 : 0;
        std::memcpy(inbuf.data() + avail, block.data() + 64, static_cast<size_t>(got));
        avail += got;
        int n;
        do {
            n = gzreadbuffer(r, out.data(), static_cast<int>(out.size()), &avail);
            ASSERT_GE(n, 0) << gzerrorbuffer(r, nullptr);
            restored.append(out.data(), static_cast<size_t>(n));
        } while (n > 0 && avail >= kData);
        // The reply is tested after the data has been used, so a last reply that also brought
        // bytes loses none.
        if (rq.ReplyCode != eOK) break;
    }
    int n;
    // Up to a payload of input may still be unread when the store is done, so the reader is
    // drained until it returns nothing more.
    while ((n = gzreadbuffer(r, out.data(), static_cast<int>(out.size()), &avail)) > 0)
        restored.append(out.data(), static_cast<size_t>(n));
    gzclosebuffer(r);
    EXPECT_EQ(restored, input);
}
