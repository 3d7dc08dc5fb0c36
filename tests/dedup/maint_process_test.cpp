// A repository made by dedup_init, served by the dedup_server program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "q4dedup_admin.h"

namespace fs = std::filesystem;

TEST(MaintProcess, DedupServerServesANewRepositoryUnderItsLabel) {
  fs::path repo = fs::temp_directory_path() / ("maint_proc_" + std::to_string(getpid())) / "repo";
  fs::remove_all(repo.parent_path());
  testing::internal::CaptureStdout();
  ASSERT_EQ(dedup_init(repo.c_str(), "uuid-of-the-repo", "served-label"), 0);
  testing::internal::GetCapturedStdout();

  std::string command = std::string(DEDUP_SERVER_BIN) + " --dir '" + repo.string() + "'";
  FILE* server = popen(command.c_str(), "r");
  ASSERT_NE(server, nullptr);
  int port = 0;
  ASSERT_EQ(std::fscanf(server, "port=%d", &port), 1);
  ASSERT_EQ(dedup_connect("127.0.0.1", port), 0);
  char buf[64];
  EXPECT_EQ(dedup_repo_label(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "served-label");
  EXPECT_EQ(dedup_repo_uuid(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "uuid-of-the-repo");
  EXPECT_EQ(dedup_stop(), 0);
  EXPECT_EQ(pclose(server), 0);
  fs::remove_all(repo.parent_path());
}
