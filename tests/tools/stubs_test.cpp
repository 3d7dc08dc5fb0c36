// The COM utility, COM interface and administration-tool stubs answer as the worker
// expects, steered by the home's stubs.conf.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "peer_test_support.hpp"
#include "run_process.hpp"

namespace fs = std::filesystem;

namespace {

// Builds a fresh home with FRONTEND_SIM for each test, then runs the stub programs from its bin
// directory and checks their exit codes, output and the files they leave. A test calls configure()
// first, which replaces stubs.conf, and then stub(), which runs one program with KELVA_ROOT set to
// that home. All runs share one io directory, so each run overwrites the captured streams of the
// one before.
class Stubs : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = scratch_.path() / "home";
        fs::create_directories(scratch_.path() / "io");
        auto r = kxtest::run_process({FRONTEND_SIM, "init", home_.string(), "--stubs", STUBS_DIR}, "",
                                     scratch_.path() / "io");
        ASSERT_EQ(0, r.exit_code) << r.err;
        // canonical needs an existing path, so it can only follow the init run.
        home_ = fs::canonical(home_);
    }
    void configure(const std::string& text) { std::ofstream(home_ / "stubs.conf") << text; }
    kxtest::ProcessResult stub(const std::vector<std::string>& args) {
        std::vector<std::string> argv = args;
        // The caller gives a bare program name; it becomes a full path because run_process does no
        // PATH search.
        argv[0] = (home_ / "bin" / argv[0]).string();
        return kxtest::run_process(argv, "", scratch_.path() / "io", {"KELVA_ROOT=" + home_.string()});
    }
    kxtest::ScratchDir scratch_;
    fs::path home_;
};

TEST_F(Stubs, AuthorizationGrantedOrRefused) {
    struct Case {
        const char* conf;
        bool granted;
    };
    for (const Case& c : {Case{"auth=grant\n", true}, Case{"auth=refuse\n", false}}) {
        configure(c.conf);
        auto r = stub({"kx_kbc_com", "4242", "RETR", "0", "COM_AUTHORIZE:A=auth_write:c=localhost:s=ss1:C=client1"});
        EXPECT_EQ(0, r.exit_code);
        const std::string session = kxtest::slurp(home_ / "tmp/4242.tmp");
        // The I019 message must be present exactly when access is granted; the next check demands
        // some message in either case.
        EXPECT_EQ(c.granted, session.find("message=kx_kbc_com-I019-KBC_COM") != std::string::npos) << session;
        EXPECT_NE(std::string::npos, session.find("message=kx_kbc_com-")) << session;

        r = stub({"kbc_com_interface", "-A", "auth_read", "-C", "server1", "-s", "ss1", "-c", "client1"});
        EXPECT_EQ(0, r.exit_code);
        EXPECT_EQ(c.granted, r.out.find("message=kx_kbc_com-I019-KBC_COM") != std::string::npos) << r.out;
    }
    const std::string calls = kxtest::slurp(home_ / "run/stub_calls.log");
    EXPECT_NE(std::string::npos, calls.find("kbc_com_interface -A auth_read -C server1 -s ss1 -c client1\n"));
}

TEST_F(Stubs, AdministrationToolOutputAndExitCode) {
    configure("exec_output=store ok\nexec_bytes=300000\nexec_exit=3\n");
    auto r = stub({"kx_dedup_interface", "-d", "1", "status"});
    EXPECT_EQ(3, r.exit_code);
    const std::string head = "kx_dedup_interface -d 1 status\nstore ok\n";
    // Here head is 40 bytes, so 300040 are expected. Stopping on a mismatch also keeps the substr
    // calls below in range.
    ASSERT_EQ(head.size() + 300000, r.out.size());
    EXPECT_EQ(head, r.out.substr(0, head.size()));
    EXPECT_EQ(std::string(300000, 'x'), r.out.substr(head.size()));
}

}  // namespace
