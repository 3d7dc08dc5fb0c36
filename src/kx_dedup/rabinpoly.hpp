// Content-defined chunking: the Rabin fingerprint, the batch of chunk slots and
// hash records, and the feed loop that cuts chunks.
#pragma once

#include "core_utils.hpp"
#include "dedup_util/sha1_pool.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include <sys/types.h>

namespace kxd {

class RabinPoly {
public:
    static constexpr std::uint64_t kPoly = 0xbfe6b8a5bf378d83ULL;
    static constexpr int kWindow = 64;
    static constexpr int kShift = 55;

    RabinPoly();

    std::uint64_t consume(std::uint8_t m) {
        if (++bufpos == kWindow) bufpos = 0;
        std::uint8_t old = window[bufpos];
        window[bufpos] = m;
        fingerprint = append8(fingerprint ^ U[old], m);
        return fingerprint;
    }

    std::uint64_t append8(std::uint64_t p, std::uint8_t m) const { return ((p << 8) | m) ^ T[p >> kShift]; }

    std::uint64_t poly = kPoly;
    std::array<std::uint64_t, 256> T{};
    std::array<std::uint64_t, 256> U{};
    std::array<std::uint8_t, kWindow> window{};
    std::uint64_t fingerprint = 0;
    std::int32_t size = kWindow;
    std::int32_t shift = kShift;
    std::int32_t bufpos = -1;
};

inline constexpr std::size_t kBatchRecords = 512;
inline constexpr std::size_t kSlotRoom = 65536;
inline constexpr std::size_t kMinChunk = 49152;
inline constexpr std::size_t kBlockCopy = kMinChunk - RabinPoly::kWindow;  // 49088
inline constexpr std::size_t kRecordSize = 22;
inline constexpr std::uint16_t kMaxRepeat = 0x7fff;

// Receives text lines that the merge step writes straight into the temporary log.
using TextSink = std::function<void(const std::string&)>;

// The chunk slots of one batch. Each slot has room for kSlotRoom bytes, but a slot begins
// where the chunk before it ended, so a batch takes the bytes of its chunks (about 26 MiB
// of random data) rather than 512 whole slots (32 MiB). The slab is cut into regions of
// one huge page each; once the server has stored every chunk wholly before a region's end,
// its pages go back while the other batch is filled, a region at a time costing one fault
// where a page at a time costs hundreds.
struct SlabFree {
    void operator()(std::uint8_t* p) const noexcept;
};
using Slab = std::unique_ptr<std::uint8_t[], SlabFree>;
inline constexpr std::size_t kRegionBytes = std::size_t{2} << 20;  // one huge page
// Regions the batch being filled and the batch being sent may hold together while the
// sends run; the filling waits for the sends beyond it, but never while nothing is in
// flight. 14 regions (28 MiB) keep the worker's whole peak below 48 MiB, and let the
// filling run a region behind the sends of a batch of random data.
inline constexpr std::size_t kHeldRegions = 14;
// kBatchRecords slots of kSlotRoom bytes on a huge-page boundary, no page touched yet.
Slab make_slab();

class Batch {
public:
    // The closed chunks of a batch, moved out whole: bytes, lengths and records.
    struct Contents {
        Slab slab;
        std::array<std::size_t, kBatchRecords> lens{};
        // Where each slot begins in the slab; entry n is where the batch's bytes end.
        std::array<std::size_t, kBatchRecords + 1> offsets{};
        std::array<std::uint8_t, kBatchRecords * kRecordSize> hashes{};
        std::size_t n = 0;
        // Slots whose pages were given back: their bytes are gone.
        std::array<bool, kBatchRecords> released{};
        // Regions from the slab's start whose pages were given back.
        std::size_t given = 0;
        // Regions still held by the sends in flight, 0 once they ended; the sending
        // thread writes it, the filling one waits on it.
        std::atomic<std::size_t> held{0};

        const std::uint8_t* slot(std::size_t i) const { return slab.get() + offsets[i]; }
        std::span<const std::uint8_t> hash_list() const { return {hashes.data(), n * kRecordSize}; }
        // The sends are to start: every region up to the batch's last slot is held.
        void start_sending() noexcept;
        // The chunks of every slot before `end` are stored (or not wanted): the regions
        // wholly before it give their pages back.
        void stored_before(std::size_t end) noexcept;
        // The sends ended, stored or not: the filling waits no longer. Regions of a
        // batch that failed stay, to be offered again.
        void end_sending() noexcept;
    };

    Batch();

    std::uint64_t current = 0;
    // Off only to measure the cut rule alone: a closed chunk is then dropped unhashed.
    bool hash_chunks = true;

    // Slot i is where slot i - 1 ended; only the slots up to the open one have a place.
    std::uint8_t* slot(std::size_t i) { return slab_.get() + offsets_[i]; }
    const std::uint8_t* slot(std::size_t i) const { return slab_.get() + offsets_[i]; }
    std::size_t& slot_len(std::size_t i) { return lens_[i]; }
    std::size_t slot_len(std::size_t i) const { return lens_[i]; }
    // A record with its digest in place.
    std::uint8_t* record(std::size_t i) {
        settle();
        return raw_record(i);
    }
    std::span<const std::uint8_t> hash_list(std::size_t n) {
        settle();
        return {hashes_.data(), n * kRecordSize};
    }
    static std::uint16_t repeat_of(const std::uint8_t* rec) {
        return static_cast<std::uint16_t>((rec[0] << 8) | rec[1]);
    }

    // Closes the open chunk into a record or into the previous record's count.
    void hash_current(const TextSink* sink);
    // Empties the closed slots and starts the batch over.
    void reset();
    // Moves every closed chunk into `into` (whose earlier contents are dropped) and starts
    // the batch over on the bytes `into` held. Only whole batches move: no chunk is open.
    // The filling then waits for the sends of `into` whenever both would hold more than
    // kHeldRegions regions.
    void hand_over(Contents& into);

    // Feeds bytes, cutting chunks; calls flush when a full batch meets the next byte.
    // Gives n, or the flush's failure.
    Res<std::size_t> feed(RabinPoly& rp, const std::uint8_t* data, std::size_t n,
                          const std::function<Status()>& flush, const TextSink* sink);

private:
    // Every announced digest in place. A digest that cannot be made leaves no sound
    // record to send: the process ends, as it always has here.
    void settle() {
        if (!hasher_.settle()) std::abort();
    }
    // Its digest may still be in the making.
    std::uint8_t* raw_record(std::size_t i) { return hashes_.data() + i * kRecordSize; }

    // Before a chunk opens region r: waits while the sends in flight hold too much.
    void wait_room(std::size_t r) const;

    Slab slab_;
    const Contents* in_flight_ = nullptr;
    std::array<std::size_t, kBatchRecords> lens_{};
    std::array<std::size_t, kBatchRecords + 1> offsets_{};
    // Regions of the slab the filling has waited for room for.
    std::size_t room_ = 0;
    std::array<std::uint8_t, kBatchRecords * kRecordSize> hashes_{};
    // Woken for every chunk: a helper spins a little for the next one before it sleeps.
    dedup_util::Sha1Pool hasher_{kBatchRecords, {1, 4000}};
};

}  // namespace kxd
