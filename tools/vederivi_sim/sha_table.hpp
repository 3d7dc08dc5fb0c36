// A table keyed by SHA-1 in one flat array with linear probing: a section names thousands
// of chunks and the chunk store holds hundreds of thousands, and a node-based table pays
// an allocation per entry and a second cache miss per look-up. A SHA-1's first bytes
// spread as well as any hash would. Entries are never removed one by one. A large table
// lies in huge pages where the system gives them, and callers that look up many keys
// in a row prefetch a few ahead, so the look-ups' cache misses overlap.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace vederivi_sim {

template <class V>
class ShaTable {
  public:
    using Key = std::array<std::uint8_t, 20>;

    ShaTable() = default;
    ShaTable(const ShaTable&) = delete;
    ShaTable& operator=(const ShaTable&) = delete;
    ShaTable(ShaTable&& o) noexcept { swap(o); }
    ShaTable& operator=(ShaTable&& o) noexcept {
        ShaTable gone;
        gone.swap(o);
        swap(gone);
        return *this;
    }
    ~ShaTable() { release(slots_, capacity_); }

    std::size_t size() const { return size_; }

    // Starts loading the slot `key` would be found in.
    void prefetch(const Key& key) const {
        if (capacity_ != 0) __builtin_prefetch(slots_ + home(key));
    }

    // Room for `n` entries without growing.
    void reserve(std::size_t n) {
        std::size_t want = kLeast;
        while (want / 4 * 3 < n) want *= 2;
        if (want > capacity_) rehash(want);
    }

    V* find(const Key& key) {
        if (capacity_ == 0) return nullptr;
        for (std::size_t i = home(key);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.used) return nullptr;
            if (same(s.key, key)) return &s.value;
        }
    }
    const V* find(const Key& key) const { return const_cast<ShaTable*>(this)->find(key); }
    bool contains(const Key& key) const { return find(key) != nullptr; }

    // The entry of `key`, added with `value` when missing; true when added.
    std::pair<V*, bool> try_emplace(const Key& key, const V& value = V{}) {
        if ((size_ + 1) * 4 > capacity_ * 3) rehash(capacity_ == 0 ? kLeast : capacity_ * 2);
        for (std::size_t i = home(key);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.used) {
                s.used = true;
                s.key = key;
                s.value = value;
                ++size_;
                return {&s.value, true};
            }
            if (same(s.key, key)) return {&s.value, false};
        }
    }

    // Empty, keeping room for about as many entries as it held.
    void clear() {
        if (size_ == 0) return;
        std::fill(slots_, slots_ + capacity_, Slot{});
        size_ = 0;
    }

  private:
    static constexpr std::size_t kLeast = 64;
    struct Slot {
        Key key{};
        bool used = false;
        V value{};
    };

    std::size_t home(const Key& key) const {
        std::uint64_t h = 0;
        std::memcpy(&h, key.data(), sizeof h);
        return static_cast<std::size_t>(h) & mask_;
    }

    static bool same(const Key& a, const Key& b) {
        std::uint64_t x[2], y[2];
        std::uint32_t xt, yt;
        std::memcpy(x, a.data(), 16);
        std::memcpy(y, b.data(), 16);
        std::memcpy(&xt, a.data() + 16, 4);
        std::memcpy(&yt, b.data() + 16, 4);
        return x[0] == y[0] && x[1] == y[1] && xt == yt;
    }

    void swap(ShaTable& o) noexcept {
        std::swap(slots_, o.slots_);
        std::swap(capacity_, o.capacity_);
        std::swap(mask_, o.mask_);
        std::swap(size_, o.size_);
    }

    // Tables of a few thousand entries come from the heap; larger ones are mapped, in
    // huge pages when the system has them, since their look-ups land anywhere.
    static constexpr std::size_t kMapped = std::size_t{2} << 20;
    static Slot* acquire(std::size_t slots) {
        const std::size_t bytes = slots * sizeof(Slot);
        void* at = nullptr;
        if (bytes >= kMapped) {
            at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (at == MAP_FAILED) throw std::bad_alloc();
            (void)madvise(at, bytes, MADV_HUGEPAGE);
        } else {
            at = ::operator new(bytes, std::align_val_t{alignof(Slot)});
        }
        Slot* s = static_cast<Slot*>(at);
        std::uninitialized_fill_n(s, slots, Slot{});
        return s;
    }
    static void release(Slot* s, std::size_t slots) {
        if (s == nullptr) return;
        const std::size_t bytes = slots * sizeof(Slot);
        if (bytes >= kMapped) munmap(s, bytes);
        else ::operator delete(s, std::align_val_t{alignof(Slot)});
    }

    void rehash(std::size_t slots) {
        Slot* old = slots_;
        const std::size_t oldCapacity = capacity_;
        slots_ = acquire(slots);
        capacity_ = slots;
        mask_ = slots - 1;
        size_ = 0;
        for (std::size_t i = 0; i < oldCapacity; ++i)
            if (old[i].used) try_emplace(old[i].key, old[i].value);
        release(old, oldCapacity);
    }

    Slot* slots_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace vederivi_sim
