// The COM utility's authorization answer counts only when this run of the utility wrote
// it and ended well: a planted or stale session file is never believed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/text_util.hpp"
#include "kx_test_env.hpp"
#include "ktpd/worker/ktpd_auth.hpp"

TEST(AuthorizationAnswer, OnlyTheUtilitysOwnAnswerOfASuccessfulRunCounts) {
    kxtest::ConfigTree cfg;
    const std::string tmp = cfg.dir / "tmp/";
    std::filesystem::create_directories(tmp);
    ::chmod(tmp.c_str(), 0700);
    kx::glbv_put("gv_rw_tmp", tmp);
    const std::string session = tmp + std::to_string(::getpid()) + ".tmp";
    const std::string granted = "message=kx_kbc_com-I019-KBC_COM Client is authorized.";
    struct Case {
        const char* name;
        std::string body;  // the utility's script after "#!/bin/sh"
        bool plant;        // a granting answer lies in the session file beforehand
        int result;
    };
    const std::string write_granted = "echo '" + granted + "' > \"" + tmp + "$1.tmp\"\n";
    const Case cases[] = {
        {"PlantedAnswerUtilitySilent", "exit 0\n", true, 0},
        {"GrantingAnswerButUtilityFailed", write_granted + "exit 1\n", false, 0},
        {"GrantingAnswerOfASuccessfulRun", write_granted + "exit 0\n", false, 1},
    };
    for (const Case& c : cases) {
        const std::string utility = cfg.bin_dir + "kx_kbc_com";
        kxtest::write_file(utility, "#!/bin/sh\n" + c.body);
        ::chmod(utility.c_str(), 0755);
        if (c.plant) kxtest::write_file(session, granted + "\n");
        auto req = std::make_unique<STUCT_COM_AUTHORIZE>();
        std::memset(req.get(), 0, sizeof *req);
        std::strcpy(req->szAction, "auth_write");
        std::strcpy(req->szClientName, "client.example");
        std::strcpy(req->szSaveset, "sv1");
        std::snprintf(req->szBinKelvaDirectory, sizeof req->szBinKelvaDirectory, "%s", cfg.bin_dir.c_str());
        char msg[1024] = "";
        EXPECT_EQ(Authorize("localhost", req.get(), msg), c.result) << c.name << ": " << msg;
        if (c.result == 0) {
            EXPECT_STRNE(msg, "") << c.name;
        }
        EXPECT_FALSE(std::filesystem::exists(session)) << c.name;
    }
}
