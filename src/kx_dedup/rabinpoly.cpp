#include "rabinpoly.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <memory>
#include <new>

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

namespace {
constexpr std::size_t kSlabBytes = kBatchRecords * kSlotRoom;
static_assert(kSlabBytes % kRegionBytes == 0);
}  // namespace

void SlabFree::operator()(std::uint8_t* p) const noexcept {
    if (p) ::munmap(p, kSlabBytes);
}

Slab make_slab() {
    // Mapped a region larger and trimmed, so the slab starts on a region boundary.
    void* m = ::mmap(nullptr, kSlabBytes + kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<std::uint8_t*>(m);
    const auto at = reinterpret_cast<std::uintptr_t>(base);
    const std::size_t lead = (kRegionBytes - at % kRegionBytes) % kRegionBytes;
    if (lead) ::munmap(base, lead);
    if (kRegionBytes - lead) ::munmap(base + lead + kSlabBytes, kRegionBytes - lead);
    std::uint8_t* slab = base + lead;
    ::madvise(slab, kSlabBytes, MADV_HUGEPAGE);  // a hint: without it pages are small
    return Slab(slab);
}

void Batch::Contents::start_sending() noexcept {
    const std::size_t regions = (offsets[n] + kRegionBytes - 1) / kRegionBytes;
    // A batch offered again gave back its first regions before.
    held.store(regions > given ? regions - given : 0, std::memory_order_release);
}

void Batch::Contents::stored_before(std::size_t end) noexcept {
    const std::size_t regions = (offsets[n] + kRegionBytes - 1) / kRegionBytes;
    const std::size_t upto = end >= n ? regions : offsets[end] / kRegionBytes;
    if (upto <= given) return;
    // The slots read as zeros afterwards; should the pages stay, nothing is lost.
    if (::madvise(slab.get() + given * kRegionBytes, (upto - given) * kRegionBytes, MADV_DONTNEED) != 0) return;
    // Every slot that begins before the regions' end lost bytes; all of them are stored.
    for (std::size_t i = 0; i < n && offsets[i] < upto * kRegionBytes; ++i) released[i] = true;
    given = upto;
    held.store(regions - upto, std::memory_order_release);
    held.notify_all();
}

void Batch::Contents::end_sending() noexcept {
    held.store(0, std::memory_order_release);
    held.notify_all();
}

void Batch::wait_room(std::size_t r) const {
    if (!in_flight_) return;
    for (;;) {
        const std::size_t h = in_flight_->held.load(std::memory_order_acquire);
        if (h == 0 || h + r + 1 <= kHeldRegions) return;
        in_flight_->held.wait(h, std::memory_order_acquire);
    }
}

Batch::Batch() : slab_(make_slab()) {}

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
    offsets_[current] = offsets_[current - 1] + len;
}

void Batch::reset() {
    hasher_.restart();
    for (std::size_t i = 0; i < current; ++i) lens_[i] = 0;
    current = 0;
    room_ = 0;
}

void Batch::hand_over(Contents& into) {
    settle();
    if (!into.slab) into.slab = make_slab();
    slab_.swap(into.slab);
    into.released.fill(false);
    into.given = 0;
    in_flight_ = &into;
    into.lens = lens_;
    into.offsets = offsets_;
    into.hashes = hashes_;
    into.n = current;
    hasher_.restart();
    lens_.fill(0);
    current = 0;
    room_ = 0;
}

Res<std::size_t> Batch::feed(RabinPoly& rp, const std::uint8_t* data, std::size_t n,
                             const std::function<Status()>& flush, const TextSink* sink) {
    std::size_t pos = 0;
    while (pos < n) {
        if (current == kBatchRecords) {
            Status st = flush();
            if (!st.ok()) return Res<std::size_t>::fail(st.error());
        }
        std::size_t& len = lens_[current];
        if (len == 0) {
            // The region the open chunk may end in, at its longest.
            const std::size_t r = (offsets_[current] + kSlotRoom - 1) / kRegionBytes;
            if (r >= room_) {
                wait_room(r);
                room_ = r + 1;
            }
        }
        std::uint8_t* s = slot(current);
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
