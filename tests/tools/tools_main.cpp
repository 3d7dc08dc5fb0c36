// The peers' tests that run `frontend_sim --isolate` need private namespaces: an ordinary
// user's run makes them inside a user namespace of its own, entered before anything else.
#include <gtest/gtest.h>

#include "user_namespace.hpp"

int main(int argc, char** argv) {
    if (!kxtest::may_make_namespaces()) kxtest::enter_user_namespace(nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
