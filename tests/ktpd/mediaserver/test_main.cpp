// The media-server tests create System V segments with the product's keys; they run
// in an IPC namespace of their own so that they never meet another test's segments.
#include <gtest/gtest.h>
#include <sched.h>

#include "ktpd/mediaserver/media_change.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"
#include "vmq_test_support.hpp"

namespace vmqtest {
bool g_private_ipc = false;
}

int main(int argc, char** argv) {
    vmqtest::g_private_ipc = ::unshare(CLONE_NEWIPC) == 0;
    // As the worker does at start-up: the session layer gets the media-change handshake.
    set_media_change_handshake(ZUV_sync);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
