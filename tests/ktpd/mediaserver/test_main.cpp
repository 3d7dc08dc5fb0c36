// The media-server tests create System V segments with the product's keys; they run
// in an IPC namespace of their own so that they never meet another test's segments
// (made inside a user namespace when the test does not run as root).
#include <gtest/gtest.h>
#include <sched.h>

#include "ktpd/mediaserver/media_change.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"
#include "user_namespace.hpp"
#include "vmq_test_support.hpp"

namespace vmqtest {
bool g_private_ipc = false;
MediaChangeState g_media;
}

int main(int argc, char** argv) {
    vmqtest::g_private_ipc = ::unshare(CLONE_NEWIPC) == 0;
    if (!vmqtest::g_private_ipc && kxtest::enter_user_namespace(nullptr))
        vmqtest::g_private_ipc = ::unshare(CLONE_NEWIPC) == 0;
    // As the worker does at start-up: the session layer gets the media-change handshake.
    set_media_change_handshake([](BCK_MESSAGE* pCaller, const char* cpRequestedLabel) {
        return ZUV_sync(vmqtest::g_media, pCaller, cpRequestedLabel);
    });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
