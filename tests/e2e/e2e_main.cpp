// The end-to-end tests run the worker and its peers in private IPC and mount namespaces.
// An ordinary user makes them inside a user namespace of the test's own, entered before
// anything else runs (as its root, so the peers it starts may make theirs too). Where the
// kernel refuses that, every test is reported skipped, with the reason, instead of
// failing each at its start.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "user_namespace.hpp"
#include "worker_e2e_support.hpp"

namespace {

class NamespacesNeeded : public ::testing::Environment {
public:
    explicit NamespacesNeeded(std::string refused) : refused_(std::move(refused)) {}
    void SetUp() override {
        if (e2e::can_make_namespaces()) return;
        const std::string text = "the end-to-end tests need private IPC and mount namespaces (root, or a user "
                                 "namespace): " + refused_;
        const char* why = text.c_str();
        // gtest counts tests behind a skipped environment as passed: the line test runners
        // (ctest) read as a skip is printed here.
        std::printf("[  SKIPPED ] %s\n", why);
        GTEST_SKIP() << why;
    }

private:
    std::string refused_;
};

}  // namespace

int main(int argc, char** argv) {
    // First, while this process has one thread: a user namespace cannot be entered later.
    std::string refused;
    if (!e2e::can_make_namespaces()) kxtest::enter_user_namespace(&refused);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new NamespacesNeeded(refused));
    return RUN_ALL_TESTS();
}
