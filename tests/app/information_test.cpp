// "--help" and "--version" under every role's name: the answer on standard
// output, status 0, and nothing made in the folder (no key pair, database,
// trace or settings file), as no role starts.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct answer {
  std::string out;
  int status = -1;
};

// Runs folder/name with one argument in folder, with a private home.
answer run_in(const std::string& folder, const std::string& name, const std::string& argument) {
  std::string command = "cd '" + folder + "' && HOME='" + folder + "/home' XDG_DATA_HOME='" +
                        folder + "/home/data' XDG_CONFIG_HOME='" + folder +
                        "/home/config' ./" + name + " " + argument + " 2>/dev/null";
  answer a;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return a;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) a.out.append(buffer, n);
  a.status = pclose(p);
  return a;
}

std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    names.push_back(std::filesystem::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

class Information : public ::testing::TestWithParam<const char*> {};

TEST_P(Information, HelpAndVersionAnswerAndMakeNothing) {
  const std::string name = GetParam();
  char pattern[] = "/tmp/kerova-information-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  std::filesystem::copy_file(std::string(KEROVA_BINARY_DIR) + "/kerova", folder + "/" + name);
  chmod((folder + "/" + name).c_str(), 0755);
  std::filesystem::create_directory(folder + "/home");
  const std::vector<std::string> before = entries_of(folder);

  for (const char* help : {"--help", "-h"}) {
    answer h = run_in(folder, name, help);
    EXPECT_TRUE(WIFEXITED(h.status) && WEXITSTATUS(h.status) == 0) << name << " " << help;
    EXPECT_EQ(h.out.rfind("usage: kerova", 0), 0u) << h.out;
    // The roles by file name, the link form, the keys and where files go.
    for (const char* part : {"\"server\"", "\"chat\"", "kerova://HOST[:PORT]", "kerova_server.ini",
                             "port=13000..15999", "trace=yes", "backup_folder",
                             "kerova_server_database.db", "kerova_server.tra", "INVENTORY.DB",
                             "kerova.desktop", "SIGTERM"})
      EXPECT_NE(h.out.find(part), std::string::npos) << part;
  }
  answer v = run_in(folder, name, "--version");
  EXPECT_TRUE(WIFEXITED(v.status) && WEXITSTATUS(v.status) == 0) << name;
  EXPECT_EQ(v.out, "kerova version 305.76\n");

  EXPECT_EQ(entries_of(folder), before) << name;
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Roles, Information,
                         ::testing::Values("kerova", "kerova_server", "kerova_chat"));

}  // namespace
