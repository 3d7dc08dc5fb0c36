// The Fibre Channel link's interface compiles on its own and keeps its fixed values.
#include "vederivi/osclt_vaze.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

namespace {

// Callers read these records by size and offset, so a changed field length breaks them. The
// 62-byte Path is followed directly by round_trip_time_us at offset 62, with no padding between
// them.
TEST(VederiviVazeHeader, ListingRecordsAndCodes) {
    EXPECT_EQ(sizeof(vederivi_server_t::Identifier), 127u);
    EXPECT_EQ(sizeof(vederivi_server_t::Alias), 256u);
    EXPECT_EQ(sizeof(vederivi_server_t::DiscoveredPorts) / sizeof(vederivi_port_t), 16u);
    EXPECT_EQ(sizeof(vederivi_port_t::Paths), 4096u);
    EXPECT_EQ(sizeof(vederivi_path_t::Path), 62u);
    EXPECT_EQ(offsetof(vederivi_path_t, round_trip_time_us), 62u);
    EXPECT_EQ(VDVSOCK_ERROR_INVALID_SOCKET, 0x8002);
    EXPECT_EQ(VDVSOCK_ERROR_NO_DEVICES_DISCOVERED, 0x8019);
    EXPECT_EQ(VDVSOCK_MAGIC, 0xCA450C80u);
    // The version folds into one number: 1 * 10000 + 42 * 100 + 2 gives 14202, for version 1.42.2.
    EXPECT_EQ(vederivi_version_major * 10000 + vederivi_version_minor * 100 + vederivi_version_micro, 14202u);
}

// The signatures are checked with static_assert, so a changed parameter or return type stops the
// build before a test can run.
TEST(VederiviVazeHeader, CallShapesTheConnectionSwitchUses) {
    static_assert(std::is_same_v<decltype(&vederivi_socket), VDVSOCK* (*)(int, int, int, void*, int)>);
    static_assert(std::is_same_v<decltype(&vederivi_get_error), vdvsock_error_t (*)(VDVSOCK*)>);
    static_assert(std::is_same_v<decltype(&vederivi_setlogfunc), vederivi_log_func_t* (*)(vederivi_log_func_t)>);
    static_assert(
        std::is_same_v<decltype(&vederivi_send), int (*)(VDVSOCK*, const void*, int, int, int)>);
    SUCCEED();
}

}  // namespace
