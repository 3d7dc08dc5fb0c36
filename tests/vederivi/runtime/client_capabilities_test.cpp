// Client properties and the merge of client, server, store and write-policy capabilities.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "vederivi/osclt_services.h"

namespace {

// The 86 leading flags of every capability record, by position.
constexpr std::size_t kFlags = 86;
using Flags = std::array<std::uint8_t, kFlags>;

// Takes the first 86 bytes as they lie in memory, so the record must begin with 86 one-byte flags.
// Comparing bytes instead of bools also shows a flag that holds something other than 0 or 1.
template <typename Record>
Flags flags_of(const Record& r) {
    Flags f;
    std::memcpy(f.data(), &r, kFlags);
    return f;
}

template <typename Record>
void set_flags(Record& r, const Flags& f) {
    std::memcpy(static_cast<void*>(&r), f.data(), kFlags);
}

// Mode sets start at these positions: plain variable, fixed, none; teamed variable, fixed, none.
constexpr std::size_t kModeSets[6] = {7, 16, 25, 50, 59, 68};
// Column order of the nine-flag sets: mode m of set s sits at kModeSets[s] + m. RawW and RawR are
// columns 4 and 5, so the teamed fixed set, which starts at 59, has them at 63 and 64.
enum Mode { LowW, HighW, LowR, HighR, RawW, RawR, Clone, LowRP, HighRP };

// Starts from all ones and then overwrites the exceptions, so a flag not named here is expected to
// be on. The six sets cover positions 7 to 33 and 50 to 76.
Flags client_flags_from_table() {
    Flags f;
    f.fill(1);
    f[4] = 0;   // SupportDedupeStoreSelection
    f[47] = 0;  // SupportScratchPadRedundancy
    // Rows follow kModeSets and columns follow Mode. Row 0, the plain variable set, is the one row
    // with HighW on; both no-dedupe rows are all 0.
    const std::uint8_t sets[6][9] = {
        {1, 1, 0, 1, 1, 1, 1, 0, 1}, {1, 0, 0, 1, 1, 1, 1, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 0, 0, 1, 1, 1, 1, 0, 1}, {1, 0, 0, 1, 1, 1, 1, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (int s = 0; s < 6; ++s)
        for (int m = 0; m < 9; ++m) f[kModeSets[s] + m] = sets[s][m];
    return f;
}

// The 0x5A fill makes a byte that the call leaves unwritten show up in a later comparison. The
// result check is an EXPECT because the fatal ASSERT form needs a function that returns void.
OSCLT_sClientPropertiesType client() {
    OSCLT_sClientPropertiesType p;
    std::memset(static_cast<void*>(&p), 0x5A, sizeof p);
    EXPECT_EQ(osClt_GetClientProperties(&p), 0);
    return p;
}

TEST(VederiviCapabilities, ClientPropertiesMatchTheTable) {
    const auto p = client();
    EXPECT_EQ(p.ClientSoftwareVersion.StringSize, 32u);
    // Compares the whole 256-byte field, 32 characters and 224 zero bytes. Stopping at the first
    // NUL would miss leftovers of the fill behind it.
    EXPECT_EQ(std::string(p.ClientSoftwareVersion.String, sizeof p.ClientSoftwareVersion.String),
              std::string("RHEL_x64_1912.40-3.1.0-479_4.1.3") + std::string(224, '\0'));
    const auto& c = p.ClientCapabilities;
    EXPECT_EQ(flags_of(c), client_flags_from_table());
    const std::uint32_t limits[] = {c.MinimumHighBandwidthDataBufferSize,
                                    c.MaximumHighBandwidthDataBufferSize,
                                    c.MinimumLowBandwidthDataBufferSize,
                                    c.MaximumLowBandwidthDataBufferSize,
                                    c.MinimumRawReadWriteNominalSectionSize,
                                    c.MaximumRawReadWriteNominalSectionSize,
                                    c.MinimumRawReadWriteOverlappingSections,
                                    c.MaximumRawReadWriteOverlappingSections,
                                    c.MinimumProtocolVersion,
                                    c.MaximumProtocolVersion,
                                    c.MinimumSessionThreads,
                                    c.DefaultSessionThreads,
                                    c.MaximumSessionThreads};
    const std::uint32_t want[] = {12288, 5242880, 12288, 20971520, 5242880, 20971520, 1, 4, 4, 11, 1, 8, 16};
    for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(limits[i], want[i]) << i;
    EXPECT_FALSE(c.SupportObjectCopyUsingRawReadWrite);
    // The record is cleared first: padding and all.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&c)[86], 0);
    EXPECT_EQ(osClt_GetClientProperties(nullptr), -1100);
}

// Offers every flag and picks limits on both sides of the client's, so the merge must take the
// larger minimum and the smaller maximum. The high-bandwidth minimum of 4096 is below the client's
// 12288, for example, while the low-bandwidth minimum of 16384 is above it.
OSCMN_sServerCapabilitiesType server_all() {
    OSCMN_sServerCapabilitiesType s{};
    Flags f;
    f.fill(1);
    set_flags(s, f);
    s.MinimumHighBandwidthDataBufferSize = 4096;
    s.MaximumHighBandwidthDataBufferSize = 8u << 20;
    s.MinimumLowBandwidthDataBufferSize = 16384;
    s.MaximumLowBandwidthDataBufferSize = 8u << 20;
    s.MinimumRawReadWriteNominalSectionSize = 1;
    s.MaximumRawReadWriteNominalSectionSize = 10u << 20;
    s.MinimumRawReadWriteOverlappingSections = 2;
    s.MaximumRawReadWriteOverlappingSections = 9;
    s.MinimumProtocolVersion = 5;
    s.MaximumProtocolVersion = 8;
    return s;
}

// Merges a fresh client record into a result filled with 0x5A, so stale bytes cannot pass as
// zeros. store and policy may be null, which leaves the flags to client and server.
OSCLT_sCombinedCapabilitiesType combine(const OSCMN_sServerCapabilitiesType& s,
                                        const OSCMN_sObjectStoreCapabilitiesType* store = nullptr,
                                        const OSCMN_sWritePolicyType* policy = nullptr) {
    const auto p = client();
    OSCLT_sCombinedCapabilitiesType r;
    std::memset(static_cast<void*>(&r), 0x5A, sizeof r);
    EXPECT_EQ(osClt_CombineCapabilities(&p.ClientCapabilities, &s, store, policy, &r), 0);
    return r;
}

TEST(VederiviCapabilities, CombinedFlagsAndLimits) {
    // With a server offering everything, the combination is the client's own flags.
    const auto all = combine(server_all());
    EXPECT_EQ(flags_of(all), client_flags_from_table());
    EXPECT_EQ(all.MinimumHighBandwidthDataBufferSize, 12288u);    // server below: raised
    EXPECT_EQ(all.MaximumHighBandwidthDataBufferSize, 5242880u);  // server above: cut
    // Here the server is the stricter side: max(12288, 16384) gives 16384, and on the next line
    // min(20 MiB, 8 MiB) gives 8 MiB.
    EXPECT_EQ(all.MinimumLowBandwidthDataBufferSize, 16384u);
    EXPECT_EQ(all.MaximumLowBandwidthDataBufferSize, 8u << 20);
    EXPECT_EQ(all.MinimumRawReadWriteNominalSectionSize, 5242880u);
    EXPECT_EQ(all.MaximumRawReadWriteNominalSectionSize, 10u << 20);
    EXPECT_EQ(all.MinimumRawReadWriteOverlappingSections, 2u);
    EXPECT_EQ(all.MaximumRawReadWriteOverlappingSections, 4u);
    EXPECT_EQ(all.MinimumProtocolVersion, 5u);
    EXPECT_EQ(all.MaximumProtocolVersion, 8u);

    // A flag needs both sides.
    auto s = server_all();
    s.SupportSecureSessionMode = false;    // client true, server false
    s.SupportDedupeStoreSelection = true;  // client false, server true
    const auto r = combine(s);
    EXPECT_FALSE(r.SupportSecureSessionMode);
    EXPECT_FALSE(r.SupportDedupeStoreSelection);
    EXPECT_TRUE(r.SupportTeaming);

    // Versions are compared at 64 bits.
    s.MinimumProtocolVersion = (1ull << 32) + 1;
    // In 32 bits these versions would look like 1 and 2 and give max(4, 1) = 4 and min(11, 2) = 2.
    // At 64 bits the minimum is 2^32 + 1, whose low half is 1, and the maximum stays at the
    // client's 11.
    s.MaximumProtocolVersion = (1ull << 32) + 2;
    EXPECT_EQ(combine(s).MinimumProtocolVersion, 1u);  // the 64-bit maximum, cut to 32 bits
    EXPECT_EQ(combine(s).MaximumProtocolVersion, 11u);

    const OSCMN_sServerCapabilitiesType none{};
    const auto n = combine(none);
    Flags zero{};
    EXPECT_EQ(flags_of(n), zero);
}

TEST(VederiviCapabilities, StoreAndWritePolicyNarrowTheModeSets) {
    // A row narrows the full offer by a store record, a policy or neither. The two expected sets
    // have different starting points: HighW is on in the variable set and off in the teamed fixed
    // set.
    struct Case {
        const char* name;
        OSCMN_sObjectStoreCapabilitiesType store;
        bool hasStore;
        int policy;  // -1: none
        // Expected flags of the plain variable-block and teamed fixed-block sets.
        std::uint8_t plainVariable[9];
        std::uint8_t teamedFixed[9];
    };
    const OSCMN_sObjectStoreCapabilitiesType full{true, true, true, true, true, true, true, true, true};
    OSCMN_sObjectStoreCapabilitiesType noVariable = full;
    noVariable.SupportStorageModeVariableBlockDedupe = false;
    OSCMN_sObjectStoreCapabilitiesType noRaw = full;
    noRaw.SupportRawReadWrite = false;
    OSCMN_sObjectStoreCapabilitiesType noClone = full;
    noClone.SupportCloneExtent = false;
    // The members switched off here are ones the merge does not look at, so this store must give
    // the same sets as full.
    OSCMN_sObjectStoreCapabilitiesType others{true, true, true, false, false, true, false, false, true};
    const Case cases[] = {
        {"no store, no policy", {}, false, -1, {1, 1, 0, 1, 1, 1, 1, 0, 1}, {1, 0, 0, 1, 1, 1, 1, 0, 1}},
        {"full store", full, true, -1, {1, 1, 0, 1, 1, 1, 1, 0, 1}, {1, 0, 0, 1, 1, 1, 1, 0, 1}},
        {"sparse, in place, openers, writers ignored",
         others,
         true,
         -1,
         {1, 1, 0, 1, 1, 1, 1, 0, 1},
         {1, 0, 0, 1, 1, 1, 1, 0, 1}},
        {"no variable block", noVariable, true, -1, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 1, 1, 1, 1, 0, 1}},
        {"no raw", noRaw, true, -1, {1, 1, 0, 1, 0, 0, 1, 0, 1}, {1, 0, 0, 1, 0, 0, 1, 0, 1}},
        {"no clone", noClone, true, -1, {1, 1, 0, 1, 1, 1, 0, 0, 1}, {1, 0, 0, 1, 1, 1, 0, 0, 1}},
        {"high only", {}, false, 0, {0, 1, 0, 1, 0, 1, 1, 0, 1}, {0, 0, 0, 1, 0, 1, 1, 0, 1}},
        {"low only", {}, false, 1, {1, 0, 0, 1, 1, 1, 1, 0, 1}, {1, 0, 0, 1, 1, 1, 1, 0, 1}},
        {"both, default high", {}, false, 2, {1, 1, 0, 1, 1, 1, 1, 0, 1}, {1, 0, 0, 1, 1, 1, 1, 0, 1}},
        {"unknown mode", {}, false, 7, {1, 1, 0, 1, 1, 1, 1, 0, 1}, {1, 0, 0, 1, 1, 1, 1, 0, 1}},
    };
    for (const auto& c : cases) {
        // Built for every row, with -1 cast to the enum when there is no policy, but passed on
        // just for 0 and above. Mode 0 clears LowW and RawW, mode 1 clears HighW, and the unknown
        // 7 clears nothing.
        OSCMN_sWritePolicyType policy{static_cast<OSCMN_eWriteBandwidthModeType>(c.policy)};
        const auto r =
            combine(server_all(), c.hasStore ? &c.store : nullptr, c.policy >= 0 ? &policy : nullptr);
        const Flags f = flags_of(r);
        for (int m = 0; m < 9; ++m) {
            EXPECT_EQ(f[kModeSets[0] + m], c.plainVariable[m]) << c.name << " plain variable " << m;
            EXPECT_EQ(f[kModeSets[4] + m], c.teamedFixed[m]) << c.name << " teamed fixed " << m;
            EXPECT_EQ(f[kModeSets[2] + m], 0) << c.name << " no-dedupe sets stay off";
            EXPECT_EQ(f[kModeSets[5] + m], 0) << c.name;
        }
    }
}

TEST(VederiviCapabilities, MissingRecordsLeaveTheResultUntouched) {
    const auto p = client();
    const auto s = server_all();
    OSCLT_sCombinedCapabilitiesType r;
    std::memset(static_cast<void*>(&r), 0x5A, sizeof r);
    EXPECT_EQ(osClt_CombineCapabilities(nullptr, &s, nullptr, nullptr, &r), -1100);
    EXPECT_EQ(osClt_CombineCapabilities(&p.ClientCapabilities, nullptr, nullptr, nullptr, &r), -1100);
    EXPECT_EQ(osClt_CombineCapabilities(&p.ClientCapabilities, &s, nullptr, nullptr, nullptr), -1100);
    // Reads all of r, padding included: a call refused with -1100 must not have written a byte.
    // ASSERT stops at the first difference instead of reporting one for each byte.
    for (std::size_t i = 0; i < sizeof r; ++i)
        ASSERT_EQ(reinterpret_cast<const std::uint8_t*>(&r)[i], 0x5A) << i;
}

}  // namespace
