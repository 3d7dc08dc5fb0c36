// What the section, parent and extent call tests share: one simulator member with the
// store, the session's object and parent objects seeded in its model, byte patterns, and
// reads of what the member holds.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "api/api_sim_fixture.hpp"
#include "vederivi/osclt_api_extents.h"

namespace extent_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

// A digest computed here, independently of the library and the simulator.
inline Bytes digest(const EVP_MD* md, const std::uint8_t* p, std::size_t n) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    EVP_Digest(p, n, out.data(), &len, md, nullptr);
    out.resize(len);
    return out;
}

inline OSCMN_sObjectKeyExtentType key_extent(const std::string& k, std::uint64_t offset, std::uint64_t size) {
    OSCMN_sObjectKeyExtentType x{};
    x.ObjectKey = api_sim::key(k);
    x.ObjectExtent = {offset, size};
    return x;
}

class ExtentCallsTest : public api_sim::ApiSimTest {
  protected:
    // One member, the store and the session's (empty, variable-block) object.
    void start_plain() {
        start();
        seed_plain();
    }

    // Another object of the store on member `member`, holding `bytes`; fixedMask names the
    // scratchpad partitions it has (bit 0 partition 512, bit 63 partition 767).
    void add_object(const std::string& k, const Bytes& bytes, int member = 0,
                    OSCMN_eDedupeModeType mode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE,
                    std::uint32_t block = 0, std::uint64_t fixedMask = 0) {
        OSCMN_sObjectType o = object_record(mode, block);
        o.FixedBlockScratchPadBitMask = fixedMask;
        api_sim::set_text(o.Key, k);
        o.DataSize = bytes.size();
        ASSERT_EQ(sim->model(member).create_object(api_sim::kStore, o), 0);
        if (!bytes.empty()) {
            ASSERT_EQ(sim->model(member).write_bytes(api_sim::kStore, k, 0, bytes), 0);
        }
    }

    Bytes held(const std::string& k, int member = 0) {
        Bytes out;
        const auto o = sim->model(member).object(api_sim::kStore, k);
        if (!o) return out;
        sim->model(member).read_bytes(api_sim::kStore, k, 0, ~std::uint64_t{0} >> 1, &out);
        return out;
    }

    OSCLT_sClientDataSessionContextType* ctx() { return data_context(data); }

    std::size_t requests(int opcode, int member = 0) const {
        std::size_t n = 0;
        for (const auto& f : sim->received(member))
            if (f.port == vederivi_sim::Port::Data && !f.body.empty() && f.body[0] == opcode) ++n;
        return n;
    }
};

}  // namespace extent_test
