// The end-to-end tests run the worker and its peers in private IPC and mount namespaces.
// A machine that cannot make them (no root) reports every test as skipped, with the
// reason, instead of failing each at its start.
#include <gtest/gtest.h>

#include <cstdio>

#include "worker_e2e_support.hpp"

namespace {

class NamespacesNeeded : public ::testing::Environment {
public:
    void SetUp() override {
        if (e2e::can_make_namespaces()) return;
        const char* why = "the end-to-end tests need private IPC and mount namespaces (root, CAP_SYS_ADMIN)";
        // gtest counts tests behind a skipped environment as passed: the line test runners
        // (ctest) read as a skip is printed here.
        std::printf("[  SKIPPED ] %s\n", why);
        GTEST_SKIP() << why;
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new NamespacesNeeded);
    return RUN_ALL_TESTS();
}
