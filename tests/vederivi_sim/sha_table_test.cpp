// The simulator's flat SHA-1 table against an ordered map fed the same operations: keys
// that spread, keys that all want one slot, keys that want the last slot and wrap, keys
// that come back; through growth, emptying and moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <vector>

#include "sha_table.hpp"

namespace {

using Table = vederivi_sim::ShaTable<std::uint32_t>;
using Key = Table::Key;

Key key_of(std::uint64_t head, std::uint64_t tail) {
    Key k{};
    for (int i = 0; i < 8; ++i) k[i] = static_cast<std::uint8_t>(head >> (8 * i));
    for (int i = 0; i < 8; ++i) k[8 + i] = static_cast<std::uint8_t>(tail >> (8 * i));
    k[19] = static_cast<std::uint8_t>(tail * 7 + 1);
    return k;
}

// Adds each key with the value it would have first, and checks every added key and a
// few never added against the reference.
void check_against(Table& table, std::map<Key, std::uint32_t>& ref, const std::vector<Key>& keys,
                   const std::vector<Key>& absent) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto value = static_cast<std::uint32_t>(i * 3 + 5);
        table.prefetch(keys[i]);
        const auto [at, added] = table.try_emplace(keys[i], value);
        const auto [was, refAdded] = ref.try_emplace(keys[i], value);
        ASSERT_EQ(added, refAdded) << "key " << i;
        ASSERT_EQ(*at, was->second) << "key " << i;
    }
    ASSERT_EQ(table.size(), ref.size());
    for (const auto& [k, v] : ref) {
        const std::uint32_t* found = table.find(k);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, v);
    }
    for (const Key& k : absent) EXPECT_FALSE(table.contains(k));
}

TEST(SimShaTable, AgreesWithAnOrderedMap) {
    std::mt19937_64 rng(7);
    std::vector<Key> spread, oneSlot, lastSlot, comeBack, absent;
    for (std::uint64_t i = 0; i < 40000; ++i) spread.push_back(key_of(rng(), rng()));
    // The same first bytes: every key probes past all the ones before it.
    for (std::uint64_t i = 0; i < 300; ++i) oneSlot.push_back(key_of(0x1234, i));
    // Keys whose home is the last slot of any size, so their run wraps to the start.
    for (std::uint64_t i = 0; i < 300; ++i) lastSlot.push_back(key_of(~std::uint64_t{0}, i));
    for (std::uint64_t i = 0; i < 500; ++i) comeBack.push_back(spread[(i * 37) % 1000]);
    for (std::uint64_t i = 0; i < 50; ++i) absent.push_back(key_of(0x1234, 1000 + i));
    for (std::uint64_t i = 0; i < 50; ++i) absent.push_back(key_of(~std::uint64_t{0}, 1000 + i));
    for (std::uint64_t i = 0; i < 50; ++i) absent.push_back(key_of(rng(), rng()));

    const struct {
        const char* name;
        std::vector<std::vector<Key>> rounds;
        std::size_t reserved;
    } kCases[] = {
        {"keys that spread, grown from empty", {spread}, 0},
        {"keys that spread, reserved", {spread}, spread.size()},
        // Far more room than entries: a table large enough to be mapped, not taken from the heap.
        {"keys that spread, in a large mapped table", {spread, comeBack, lastSlot}, std::size_t{1} << 18},
        {"keys that all want one slot", {oneSlot}, 0},
        {"keys that want the last slot", {lastSlot, oneSlot}, 0},
        {"keys that come back", {spread, comeBack, oneSlot, lastSlot, comeBack}, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Table table;
        table.reserve(c.reserved);
        EXPECT_FALSE(table.contains(spread[0]));
        std::map<Key, std::uint32_t> ref;
        for (const auto& keys : c.rounds) ASSERT_NO_FATAL_FAILURE(check_against(table, ref, keys, absent));
        // A value changed through the entry stays changed.
        *table.find(ref.begin()->first) = 99;
        ref.begin()->second = 99;
        // A moved table keeps every entry; an emptied one takes keys again.
        Table moved(std::move(table));
        ASSERT_NO_FATAL_FAILURE(check_against(moved, ref, {}, absent));
        moved.clear();
        EXPECT_EQ(moved.size(), 0u);
        EXPECT_FALSE(moved.contains(ref.begin()->first));
        ref.clear();
        ASSERT_NO_FATAL_FAILURE(check_against(moved, ref, c.rounds.front(), absent));
    }
}

// The model's own kind of table, holding where chunk bytes lie: in a large mapped table
// every slot no entry landed in is empty, and an entry's span comes back as it went in.
TEST(SimShaTable, LargeTableOfSpansStartsEmpty) {
    vederivi_sim::ShaTable<std::span<const std::uint8_t>> table;
    table.reserve(std::size_t{1} << 18);
    static const std::uint8_t bytes[64] = {};
    std::mt19937_64 rng(11);
    std::vector<Key> keys;
    for (int i = 0; i < 2000; ++i) keys.push_back(key_of(rng(), rng()));
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(table.try_emplace(keys[i], {bytes + i % 64, std::size_t(i % 7)}).second);
    for (int i = 0; i < 2000; ++i) {
        const auto* at = table.find(keys[i]);
        if (i >= 1000) {
            EXPECT_EQ(at, nullptr) << i;
            continue;
        }
        ASSERT_NE(at, nullptr) << i;
        EXPECT_EQ(at->data(), bytes + i % 64);
        EXPECT_EQ(at->size(), std::size_t(i % 7));
    }
    EXPECT_EQ(table.size(), 1000u);
}

}  // namespace
