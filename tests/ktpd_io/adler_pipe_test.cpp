#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "io_test_env.hpp"
#include "vmq/adler_pipe.hpp"

namespace {

unsigned long zlib_adler(const std::string& s) { return iotest::adler(s); }

// Pieces around the staging half (512 KiB) and zero-length ones.
const std::vector<size_t> kPieces = {0, 1, 65472, 3, 524287, 2, 524288, 524289, 0, 1048576 + 7, 100};

}  // namespace

// Both helpers give zlib's adler32 of the whole stream, whatever the pieces, and the
// sum can be taken in the middle and continued.
TEST(AdlerPipe, PiecesSumLikeOnePass) {
    size_t total = 0;
    for (size_t p : kPieces) total += p;
    const std::string data = iotest::random_bytes(total, 77);

    AdlerPipe pipe(1);
    StagedAdler staged(1);
    // The pipe reads the caller's bytes until the next add: keep them in place.
    size_t at = 0;
    size_t half = 0;
    for (size_t p : kPieces) {
        pipe.add(data.data() + at, p);
        std::string copy = data.substr(at, p);
        staged.add(copy.data(), copy.size());
        copy.assign(copy.size(), '\0');  // reused at once: the staged copy must not care
        at += p;
        if (++half == kPieces.size() / 2) {
            EXPECT_EQ(pipe.sum(), zlib_adler(data.substr(0, at)));
            EXPECT_EQ(staged.sum(), zlib_adler(data.substr(0, at)));
        }
    }
    EXPECT_EQ(pipe.sum(), zlib_adler(data));
    EXPECT_EQ(staged.sum(), zlib_adler(data));
    EXPECT_EQ(pipe.done(), zlib_adler(data));
}

TEST(AdlerPipe, StartValueAndEmptyStream) {
    AdlerPipe none(1);
    EXPECT_EQ(none.sum(), 1u);
    const std::string a = iotest::random_bytes(5000, 3);
    const std::string b = iotest::random_bytes(7000, 4);
    StagedAdler cont(static_cast<uLong>(zlib_adler(a)));
    cont.add(b.data(), b.size());
    EXPECT_EQ(cont.sum(), zlib_adler(a + b));
}
