// The check value of list handles: blank handles pass, any altered byte of a used one is
// refused.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>

#include "runtime_log_capture.hpp"
#include "teaming/teaming_private.hpp"

namespace {

// An independent writer of the plain check value: SHA-1 over the 21-byte constant, then
// OrderByUUID (1 byte), WaypointId (8 bytes big-endian) and the 16 UUID bytes; the first 8
// digest bytes big-endian.
std::uint64_t expected_plain_magic(const OSCMN_sListHandleType& h) {
    const std::string constant = "vederivi-list-handle1";
    std::uint8_t bytes[25];
    bytes[0] = h.OrderByUUID ? 1 : 0;
    for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<std::uint8_t>(h.WaypointId >> (56 - 8 * i));
    std::memcpy(bytes + 9, h.WaypointUUID.UUID, 16);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, EVP_sha1(), nullptr);
    EVP_DigestUpdate(c, constant.data(), constant.size());
    EVP_DigestUpdate(c, bytes, sizeof bytes);
    EVP_DigestFinal_ex(c, digest, &size);
    EVP_MD_CTX_free(c);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | digest[i];
    return v;
}

TEST(TeamListHandles, PlainMagicIsTheDigestOfTheFields) {
    RuntimeLogCapture log;
    OSCMN_sListHandleType h{};
    h.OrderByUUID = true;
    h.WaypointId = 0x0102030405060708ULL;
    for (int i = 0; i < 16; ++i) h.WaypointUUID.UUID[i] = static_cast<std::uint8_t>(0xA0 + i);
    ASSERT_EQ(osCltTeamCmdPrv_UpdateListHandleMagic(log.ctx(), &h), 0);
    EXPECT_EQ(h.Magic, expected_plain_magic(h));
    EXPECT_EQ(osCltTeamCmdPrv_CheckListHandleMagic(log.ctx(), &h), 0);

    // A zero Magic over a non-zero waypoint is no blank handle and fails the check.
    h.Magic = 0;
    EXPECT_FALSE(osCltRelOps_IsBlankListHandle(&h, true));
    EXPECT_EQ(osCltTeamCmdPrv_CheckListHandleMagic(log.ctx(), &h), OSCLT_ERR_INVALID_LIST_HANDLE);
}

std::unique_ptr<OSCLT_sCompoundListHandleType> used_handle(const OSCLTTBL_sLogContextType* log) {
    auto h = std::make_unique<OSCLT_sCompoundListHandleType>();
    std::memset(h.get(), 0, sizeof *h);
    h->IsTeamed = true;
    h->TeamMemberBitMask = 0b10110;
    for (int i : {1, 2, 4}) {
        h->TeamMemberListHandles[i].OrderByUUID = true;
        h->TeamMemberListHandles[i].WaypointId = 100 + i;
        h->TeamMemberListHandles[i].WaypointUUID.UUID[15] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(osCltTeamCmdPrv_UpdateCompoundAndAllListHandleMagics(log, h.get()), 0);
    return h;
}

TEST(TeamListHandles, CompoundHandleAfterOnePage) {
    RuntimeLogCapture log;
    auto blank = std::make_unique<OSCLT_sCompoundListHandleType>();
    std::memset(blank.get(), 0, sizeof *blank);
    EXPECT_TRUE(osCltRelOps_IsBlankCompoundListHandle(blank.get(), true));

    auto h = used_handle(log.ctx());
    EXPECT_EQ(osCltTeamCmdPrv_CheckCompoundAndAllListHandleMagics(log.ctx(), h.get()), 0);
    for (const auto& member : h->TeamMemberListHandles) EXPECT_NE(member.Magic, 0u);
    EXPECT_FALSE(osCltRelOps_IsBlankCompoundListHandle(h.get(), true));

    // Members are hashed in index order: swapping two entries changes the compound value.
    auto swapped = used_handle(log.ctx());
    std::swap(swapped->TeamMemberListHandles[1], swapped->TeamMemberListHandles[2]);
    std::uint64_t magic = 0;
    ASSERT_EQ(osCltTeamCmdPrv_CalcCompoundListHandleMagic(log.ctx(), swapped.get(), &magic), 0);
    EXPECT_NE(magic, h->Magic);
}

// Every single byte of a used handle, altered, gives -1700: at the compound step for the
// compound's own fields and Magic, naming the member for a member's bytes.
TEST(TeamListHandles, AnyAlteredByteIsRefused) {
    RuntimeLogCapture log;
    const auto good = used_handle(log.ctx());
    using H = OSCLT_sCompoundListHandleType;
    using L = OSCMN_sListHandleType;
    struct Field {
        std::size_t offset, size;
    };
    // The bytes that carry meaning (padding bytes are not part of the handle's value).
    std::vector<std::pair<Field, int>> fields = {{{offsetof(H, Magic), 8}, -1},
                                                 {{offsetof(H, IsTeamed), 1}, -1},
                                                 {{offsetof(H, TeamMemberBitMask), 8}, -1}};
    for (int m = 0; m < 64; m += 21) {  // members 0, 21, 42, 63 and the used member 4
        for (int member : {m, 4}) {
            const std::size_t base = offsetof(H, TeamMemberListHandles) + sizeof(L) * member;
            fields.push_back({{base + offsetof(L, Magic), 8}, member});
            fields.push_back({{base + offsetof(L, OrderByUUID), 1}, member});
            fields.push_back({{base + offsetof(L, WaypointId), 8}, member});
            fields.push_back({{base + offsetof(L, WaypointUUID), 16}, member});
        }
    }
    for (const auto& [field, member] : fields) {
        for (std::size_t b = 0; b < field.size; ++b) {
            auto h = std::make_unique<H>();
            std::memcpy(h.get(), good.get(), sizeof *h);
            auto* byte = reinterpret_cast<std::uint8_t*>(h.get()) + field.offset + b;
            // Booleans stay booleans: flip them rather than storing other bit patterns.
            *byte = field.size == 1 ? static_cast<std::uint8_t>(*byte ^ 1) : static_cast<std::uint8_t>(*byte ^ 0x40);
            log.clear();
            ASSERT_EQ(osCltTeamCmdPrv_CheckCompoundAndAllListHandleMagics(log.ctx(), h.get()),
                      OSCLT_ERR_INVALID_LIST_HANDLE)
                << "offset " << field.offset + b;
            const auto lines = log.lines();
            const std::string named =
                member < 0 ? "Expected Compound List Handle to contain Magic="
                           : "osCltTeamCmdPrv_CheckListHandleMagic returned error -1700 for team member " +
                                 std::to_string(member) + ".";
            bool found = false;
            for (const auto& l : lines) found = found || l.rfind(named, 0) == 0;
            EXPECT_TRUE(found) << "offset " << field.offset + b;
        }
    }
}

}  // namespace
