// Record framers and unframers share the codec engine's signatures, so a layout-table
// codec can stand behind each of them.
#include "vederivi/osclt_protocol_records.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// is_same_v compares whole pointer types, so a changed integer width, parameter order or lost
// const stops the build. A framer takes one 32-bit size and only reads its record.
template <typename T>
using Framer = std::int32_t (*)(const OSCLTTBL_sLogContextType*, OSCLTTRN_ProtocolVersionType, std::uint32_t,
                                std::uint8_t*, std::uint8_t**, std::uint32_t, const T*);
// An unframer takes two 32-bit sizes instead of one, and its record pointer is writable because
// the record is its output.
template <typename T>
using Unframer = std::int32_t (*)(const OSCLTTBL_sLogContextType*, OSCLTTRN_ProtocolVersionType, std::uint8_t*,
                                  std::uint8_t**, std::uint32_t, std::uint32_t, T*);

TEST(VederiviProtocolRecordsHeader, CommonForms) {
    static_assert(std::is_same_v<decltype(&osCltTrnPrv_FrameOSQuotaPolicyRecord), Framer<OSCMN_sQuotaPolicyType>>);
    static_assert(std::is_same_v<decltype(&osCltTrnPrv_UnframeOSObjectStoreRecord), Unframer<OSCMN_sObjectStoreType>>);
    static_assert(std::is_same_v<decltype(&osCltTrnPrv_UnframeOSSecureSessionRecord),
                                 Unframer<OSCMNI_sSecureSessionAncilliariesType>>);
    // This ties the size constant to the in-memory struct, so a member added without updating it
    // fails.
    EXPECT_EQ(OSCLTTRN_SECURE_SESSION_RECORD_SIZE, sizeof(OSCMNI_sSecureSessionAncilliariesType));
}

}  // namespace
