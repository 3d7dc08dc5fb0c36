#include "rabinpoly.hpp"

#include <cstdlib>
#include <memory>

namespace kxd {

namespace {

using u128 = unsigned __int128;

u128 clmul(std::uint64_t a, std::uint64_t b) {
    u128 r = 0;
    for (int i = 0; i < 64; ++i) {
        if ((b >> i) & 1) r ^= static_cast<u128>(a) << i;
    }
    return r;
}

// Reduces a 128-bit polynomial modulo P (degree 63).
std::uint64_t reduce(u128 v) {
    for (int i = 127; i >= 63; --i) {
        if ((v >> i) & 1) v ^= static_cast<u128>(RabinPoly::kPoly) << (i - 63);
    }
    return static_cast<std::uint64_t>(v);
}

std::uint64_t mulmod(std::uint64_t a, std::uint64_t b) { return reduce(clmul(a, b)); }

}  // namespace

RabinPoly::RabinPoly() {
    const std::uint64_t t1 = kPoly & ~(1ULL << 63);
    for (std::uint64_t j = 0; j < 256; ++j) T[j] = mulmod(j, t1) | ((j & 1) << 63);
    std::uint64_t s = 1;
    for (int i = 0; i < kWindow - 1; ++i) s = append8(s, 0);
    for (std::uint64_t i = 0; i < 256; ++i) U[i] = mulmod(i, s);
}

Batch::Batch() : slab_(new std::uint8_t[kBatchRecords * kSlotRoom]) {}

void Batch::hash_current(const TextSink* sink) {
    const std::size_t len = lens_[current];
    if (current > 0) {
        // A chunk equal to the one before adds to that record's count: equal
        // bytes are what equal digests stand for, and they are known without one.
        std::uint8_t* prev = raw_record(current - 1);
        std::uint16_t count = repeat_of(prev);
        if (len == lens_[current - 1] && count < kMaxRepeat &&
            std::memcmp(slot(current), slot(current - 1), len) == 0) {
            ++count;
            core_utils::put_u16(prev, count);
            lens_[current] = 0;
            if (sink && *sink) (*sink)(" X " + std::to_string(count) + "\n");
            return;
        }
    }
    std::uint8_t* rec = raw_record(current);
    core_utils::put_u16(rec, 1);
    hasher_.announce({slot(current), len, rec + 2});
    ++current;
}

void Batch::reset() {
    hasher_.restart();
    for (std::size_t i = 0; i < current; ++i) lens_[i] = 0;
    current = 0;
}

void Batch::hand_over(Contents& into) {
    settle();
    if (!into.slab) into.slab.reset(new std::uint8_t[kBatchRecords * kSlotRoom]);
    slab_.swap(into.slab);
    into.lens = lens_;
    into.hashes = hashes_;
    into.n = current;
    hasher_.restart();
    lens_.fill(0);
    current = 0;
}

Res<std::size_t> Batch::feed(RabinPoly& rp, const std::uint8_t* data, std::size_t n,
                             const std::function<Status()>& flush, const TextSink* sink) {
    std::size_t pos = 0;
    while (pos < n) {
        if (current == kBatchRecords) {
            Status st = flush();
            if (!st.ok()) return Res<std::size_t>::fail(st.error());
        }
        std::uint8_t* s = slot(current);
        std::size_t& len = lens_[current];
        if (len <= kBlockCopy) {
            std::size_t take = std::min(kBlockCopy - len, n - pos);
            std::memcpy(s + len, data + pos, take);
            len += take;
            pos += take;
        }
        // Byte-wise part. The fingerprint, ring position and length stay in registers
        // (a store into the slot could alias the slot length), the cut test starts only
        // where it can succeed, and the fingerprinted bytes go into the slot as one block.
        const std::size_t start = pos;
        const std::size_t end = pos + std::min(n - pos, kSlotRoom - len);
        const std::size_t first_test = len + 1 >= kMinChunk ? pos : std::min(end, pos + (kMinChunk - len - 1));
        std::uint64_t fp = rp.fingerprint;
        auto bp = static_cast<std::uint32_t>(rp.bufpos);  // -1 wraps to 0 on the first byte
        auto step = [&](std::uint8_t b) {
            bp = (bp + 1) % RabinPoly::kWindow;
            std::uint8_t old = rp.window[bp];
            rp.window[bp] = b;
            fp = rp.append8(fp ^ rp.U[old], b);
        };
        for (; pos < first_test; ++pos) step(data[pos]);
        bool cut = false;
        while (pos < end) {
            step(data[pos++]);
            if ((fp & 0xfff) == 0xabc) {
                cut = true;
                break;
            }
        }
        rp.fingerprint = fp;
        rp.bufpos = static_cast<std::int32_t>(bp);
        std::memcpy(s + len, data + start, pos - start);
        len += pos - start;
        cut = cut || len == kSlotRoom;
        if (cut) {
            if (hash_chunks) {
                hash_current(sink);
            } else {
                len = 0;
            }
        }
    }
    return n;
}

}  // namespace kxd
