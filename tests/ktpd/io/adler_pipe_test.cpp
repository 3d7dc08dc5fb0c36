#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io_test_env.hpp"
#include "ktpd/io/adler_pipe.hpp"

namespace {

unsigned long zlib_adler(const std::string& s) { return iotest::adler(s); }

// Pieces around the staging half (512 KiB) and zero-length ones.
const std::vector<size_t> kPieces = {0, 1, 65472, 3, 524287, 2, 524288, 524289, 0, 1048576 + 7, 100};

}  // namespace

// The vector sum is zlib's adler32 for every length (around the vector widths and the
// 5552-byte span after which zlib must reduce modulo 65521), at every start alignment,
// from any start value, and when a stream is summed in two calls at any cut.
TEST(StreamAdler32, MatchesZlibForLengthsAlignmentsAndCuts) {
    const std::string data = iotest::random_bytes(3 * 65536 + 200, 57);
    const std::string ones(70000, '\xff');  // the largest sums per byte
    const std::vector<size_t> lengths = {0,    1,    2,    15,   16,   17,   31,   32,    33,    63,    64,   65,
                                         127,  128,  129,  255,  256,  257,  5551,  5552,  5553,  11104, 65535,
                                         65536, 65537, 3 * 65536 + 100};
    const std::vector<uLong> starts = {1, 0, 0xfff0fff0ul, adler32(1, reinterpret_cast<const Bytef*>("abc"), 3)};
    for (const std::string* src : {&data, &ones}) {
        for (size_t len : lengths) {
            for (size_t align = 0; align < 64 && align + len <= src->size(); align += (align < 8 ? 1 : 13)) {
                const char* p = src->data() + align;
                for (uLong start : starts) {
                    const uLong want = adler32_z(start, reinterpret_cast<const Bytef*>(p), len);
                    ASSERT_EQ(stream_adler32(start, p, len), want)
                        << "length " << len << " alignment " << align << " start " << start;
                }
                // Two calls, cut anywhere, give the one-pass value.
                const uLong whole = adler32_z(1, reinterpret_cast<const Bytef*>(p), len);
                for (size_t cut : {size_t{0}, size_t{1}, len / 3, len / 2 + 1, len > 0 ? len - 1 : 0, len}) {
                    if (cut > len) continue;
                    const uLong first = stream_adler32(1, p, cut);
                    ASSERT_EQ(stream_adler32(first, p + cut, len - cut), whole) << "length " << len << " cut " << cut;
                }
            }
        }
    }
}

// The pipe gives zlib's adler32 of the whole stream, whatever the pieces, and the sum
// can be taken in the middle and continued.
TEST(AdlerPipe, PiecesSumLikeOnePass) {
    size_t total = 0;
    for (size_t p : kPieces) total += p;
    const std::string data = iotest::random_bytes(total, 77);

    AdlerPipe pipe(1);
    // The pipe reads the caller's bytes until the next add: keep them in place.
    size_t at = 0;
    size_t half = 0;
    for (size_t p : kPieces) {
        pipe.add(data.data() + at, p);
        at += p;
        if (++half == kPieces.size() / 2) {
            EXPECT_EQ(pipe.sum(), zlib_adler(data.substr(0, at)));
        }
    }
    EXPECT_EQ(pipe.sum(), zlib_adler(data));
    EXPECT_EQ(pipe.done(), zlib_adler(data));
}

TEST(AdlerPipe, StartValueAndEmptyStream) {
    AdlerPipe none(1);
    EXPECT_EQ(none.sum(), 1u);
    const std::string a = iotest::random_bytes(5000, 3);
    const std::string b = iotest::random_bytes(7000, 4);
    AdlerPipe cont(static_cast<uLong>(zlib_adler(a)));
    cont.add(b.data(), b.size());
    EXPECT_EQ(cont.sum(), zlib_adler(a + b));
}

// Blocks filled in place, full and short, sum like one pass over the stream for block
// sizes below, at and above a run; a block handed out while an earlier run is still
// being summed would change bytes under the helper and break the sum.
TEST(SummedBlocks, InPlaceBlocksSumLikeOnePass) {
    struct Case {
        size_t block;
        std::vector<size_t> fills;  // bytes put into each block (at most block)
    };
    const std::vector<Case> cases = {
        {4096, std::vector<size_t>(300, 4096)},
        {65536, {65536, 65536, 100, 65536, 0, 65536, 65535, 1, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536,
                 65536, 7}},
        {300000, {300000, 300000, 299999, 300000, 12, 300000}},
        {512 * 1024, {524288, 524288, 524288, 1000, 524288}},
        {1024 * 1024 + 3, {1048579, 1048579, 17}},
        {65536, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        size_t total = 0;
        for (size_t f : c.fills) total += f;
        const std::string data = iotest::random_bytes(total, static_cast<unsigned>(c.block));
        SummedBlocks blocks(c.block, 1);
        ASSERT_TRUE(blocks.ok());
        size_t at = 0;
        for (size_t f : c.fills) {
            char* b = blocks.next();
            std::memcpy(b, data.data() + at, f);
            // The rest of the block is the caller's scratch space until filled().
            std::memset(b + f, 0x5a, c.block - f);
            blocks.filled(f);
            at += f;
        }
        EXPECT_EQ(blocks.sum(), zlib_adler(data));
    }
}

namespace {

// Ignores a signal while in scope: a client that goes away or a file at its size limit
// then shows as a failed write.
class IgnoredSignal {
public:
    explicit IgnoredSignal(int sig) : sig_(sig) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(sig_, &ignore, &old_);
    }
    ~IgnoredSignal() { sigaction(sig_, &old_, nullptr); }
    IgnoredSignal(const IgnoredSignal&) = delete;
    IgnoredSignal& operator=(const IgnoredSignal&) = delete;

private:
    int sig_;
    struct sigaction old_ {};
};

std::string file_text(FILE* f) {
    std::fflush(f);
    std::string got;
    std::rewind(f);
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) got.append(buf, n);
    return got;
}

}  // namespace

// Whatever the pieces (empty, odd, small and large), written at once, held to go out
// together, or both in turn, the client gets every byte once and in order, behind what
// its stream buffered before, and the sum is zlib's over the bytes taken, from the start
// value, in the middle of the stream as at its end.
TEST(SummedOutput, ClientGetsEveryByteAndTheSumMatches) {
    const std::vector<std::vector<size_t>> cases = {
        {},
        {1},
        {65472, 65472, 65472, 65472, 65472, 65472, 65472, 65472, 65472, 100},
        kPieces,
        {524288, 524288, 524288},
        {131072, 131071, 1, 262145, 131071, 393216},
        {3 * 524288 + 5},
    };
    const std::string before = "held by stdio ";
    enum Mode { kAdd, kHold, kTurns };
    for (const auto& [mode, pieces] : [&] {
             std::vector<std::pair<Mode, std::vector<size_t>>> all;
             for (const Mode m : {kAdd, kHold, kTurns})
                 for (const auto& p : cases) all.emplace_back(m, p);
             return all;
         }()) {
        size_t total = 0;
        for (size_t p : pieces) total += p;
        SCOPED_TRACE(std::to_string(total) + " bytes, mode " + std::to_string(mode));
        const std::string data = iotest::random_bytes(total, total + 1);
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs(before.c_str(), f);
        const uLong start = static_cast<uLong>(zlib_adler("start"));
        {
            SummedOutput out(f, start);
            size_t at = 0;
            size_t n = 0;
            for (size_t p : pieces) {
                if (mode == kHold || (mode == kTurns && n % 2 == 1)) {
                    // Held bytes stay in place until they are out.
                    ASSERT_TRUE(out.hold(data.data() + at, p));
                } else {
                    std::string copy = data.substr(at, p);
                    ASSERT_TRUE(out.add(copy.data(), copy.size()));
                    copy.assign(copy.size(), '\0');  // the caller reuses its bytes at once
                }
                at += p;
                if (++n == pieces.size() / 2) {
                    // Of what is held, nothing is taken or summed yet.
                    EXPECT_LE(out.sent(), at);
                    if (mode == kAdd) {
                        EXPECT_EQ(out.sent(), at);
                    }
                    EXPECT_EQ(out.sum(), adler32_z(start, reinterpret_cast<const Bytef*>(data.data()), out.sent()));
                }
            }
            EXPECT_TRUE(out.flush());
            EXPECT_EQ(out.sent(), total);
            EXPECT_EQ(out.sum(), adler32_z(start, reinterpret_cast<const Bytef*>(data.data()), total));
            EXPECT_EQ(out.error(), 0);
        }
        EXPECT_TRUE(iotest::same_bytes(file_text(f), before + data));
        std::fclose(f);
    }
}

// A client that went away fails the output with its errno on the write that met it,
// and nothing is taken after that.
TEST(SummedOutput, ClientGoneFailsAndStays) {
    const IgnoredSignal pipe_signal(SIGPIPE);
    for (size_t n : {size_t{10}, size_t{524288}, size_t{2 * 524288 + 1}}) {
        SCOPED_TRACE(n);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);
        FILE* f = fdopen(fds[1], "w");
        ASSERT_NE(f, nullptr);
        const std::string data = iotest::random_bytes(n, 5);
        SummedOutput out(f, 1);
        EXPECT_FALSE(out.add(data.data(), data.size()));
        EXPECT_FALSE(out.flush());
        EXPECT_EQ(out.error(), EPIPE);
        EXPECT_EQ(out.sent(), 0u);
        EXPECT_FALSE(out.add("x", 1));
        std::fclose(f);
    }
}

// Held pieces go out, in order and all at once, before the caller changes any of their
// bytes (release), before bytes written at once (add) and when the most are held; a
// release of other bytes writes nothing.
TEST(SummedOutput, HeldPiecesGoOutBeforeTheirBytesChange) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const std::string data = iotest::random_bytes(20000, 9);
    std::string slot = data.substr(0, 3000);
    std::string other = data.substr(3000, 1000);
    std::string expect;
    {
        SummedOutput out(f, 1);
        ASSERT_TRUE(out.hold(slot.data(), 1000));
        ASSERT_TRUE(out.hold(other.data(), 1000));
        ASSERT_TRUE(out.hold(slot.data() + 1000, 2000));
        EXPECT_EQ(out.sent(), 0u);
        EXPECT_TRUE(out.release(data.data(), data.size()));  // none of its bytes held
        EXPECT_EQ(out.sent(), 0u);
        EXPECT_TRUE(out.release(slot.data() + 2999, 1));
        EXPECT_EQ(out.sent(), 4000u);
        expect = slot.substr(0, 1000) + other + slot.substr(1000);
        slot.assign(slot.size(), 'x');
        other.assign(other.size(), 'y');

        ASSERT_TRUE(out.hold(slot.data(), 10));
        ASSERT_TRUE(out.add("abc", 3));
        EXPECT_EQ(out.sent(), 4013u);
        expect += slot.substr(0, 10) + "abc";

        for (int i = 0; i < SummedOutput::kHeldPieces; ++i) {
            EXPECT_EQ(out.sent(), 4013u);
            ASSERT_TRUE(out.hold(data.data() + 100 * i, 100));
            expect += data.substr(100 * static_cast<size_t>(i), 100);
        }
        EXPECT_EQ(out.sent(), expect.size());
        EXPECT_TRUE(out.flush());
        EXPECT_EQ(out.sum(), zlib_adler(expect));
    }
    EXPECT_TRUE(iotest::same_bytes(file_text(f), expect));
    std::fclose(f);
}

// A client that takes only part of a write: the output fails with the errno, counts and
// sums exactly the bytes taken, whether they were held or written at once, and takes
// nothing more. The client is a file that cannot grow past a limit.
TEST(SummedOutput, PartTakenIsWhatIsCountedAndSummed) {
    const IgnoredSignal size_signal(SIGXFSZ);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const std::string data = iotest::random_bytes(4 * 65472, 31);
    for (const bool held : {false, true}) {
        for (const size_t limit : {size_t{0}, size_t{1}, size_t{65472}, size_t{100000}, size_t{4 * 65472 - 1}}) {
            SCOPED_TRACE(std::to_string(limit) + (held ? " held" : " at once"));
            FILE* f = std::tmpfile();
            ASSERT_NE(f, nullptr);
            bool ok = true;
            uint64_t sent = 0;
            uLong sum = 0;
            int error = 0;
            {
                const rlimit cap{limit, before.rlim_max};
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
                SummedOutput out(f, 1);
                for (size_t at = 0; at < data.size() && ok; at += 65472)
                    ok = held ? out.hold(data.data() + at, 65472) : out.add(data.data() + at, 65472);
                ok = out.flush() && ok;
                const bool more = out.add("x", 1) || out.hold("x", 1);
                setrlimit(RLIMIT_FSIZE, &before);
                EXPECT_FALSE(more);
                sent = out.sent();
                sum = out.sum();
                error = out.error();
            }
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, EFBIG);
            EXPECT_EQ(sent, limit);
            EXPECT_EQ(sum, zlib_adler(data.substr(0, limit)));
            EXPECT_TRUE(iotest::same_bytes(file_text(f), data.substr(0, limit)));
            std::fclose(f);
        }
    }
    setrlimit(RLIMIT_FSIZE, &before);
}
