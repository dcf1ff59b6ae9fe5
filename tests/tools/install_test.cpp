// What the build installs, and the usage of the run script: cmake --install
// into a scratch prefix gives the program (its bytes unchanged, so that its
// signature still holds), the dump tool and the link handler's desktop
// entry; scripts/run-server --help prints its usage and makes nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ran {
  std::string out;
  int status = -1;
};

ran run(const std::string& command) {
  ran r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  r.status = pclose(p);
  return r;
}

std::string read_all(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string scratch_folder(const char* what) {
  std::string pattern = std::string("/tmp/kerova-") + what + "-XXXXXX";
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  EXPECT_NE(mkdtemp(text.data()), nullptr);
  return text.data();
}

TEST(Install, GivesTheProgramTheDumpToolAndTheDesktopEntry) {
  const std::string prefix = scratch_folder("install");
  ran r = run(std::string("'") + KEROVA_CMAKE_COMMAND + "' --install '" + KEROVA_BINARY_DIR +
              "' --prefix '" + prefix + "'");
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(prefix))
    if (e.is_regular_file()) files.push_back(std::filesystem::relative(e.path(), prefix).string());
  std::sort(files.begin(), files.end());
  for (const char* f : {"bin/kerova", "bin/kerova-dbdump", "share/applications/kerova.desktop"})
    EXPECT_NE(std::find(files.begin(), files.end(), f), files.end()) << f;

  // The program's bytes as built: it checks its own signature at every start.
  EXPECT_EQ(read_all(prefix + "/bin/kerova"), read_all(std::string(KEROVA_BINARY_DIR) + "/kerova"));
  EXPECT_EQ(access((prefix + "/bin/kerova").c_str(), X_OK), 0);
  ran v = run("'" + prefix + "/bin/kerova' --version");
  EXPECT_EQ(v.out, "kerova version 305.76\n");
  ran d = run("'" + prefix + "/bin/kerova-dbdump' --bogus");
  EXPECT_NE(d.out.find("usage: kerova-dbdump"), std::string::npos) << d.out;

  // The entry the client writes at its first start, for the installed program.
  EXPECT_EQ(read_all(prefix + "/share/applications/kerova.desktop"),
            "[Desktop Entry]\nType=Application\nName=Kerova\nExec=\"" + prefix +
                "/bin/kerova\" %u\nMimeType=x-scheme-handler/kerova;\nNoDisplay=true\n"
                "Terminal=false\n");
  std::filesystem::remove_all(prefix);
}

TEST(RunServerScript, HelpPrintsItsUsageAndMakesNothing) {
  const std::string here = scratch_folder("run-server");
  const std::string script = std::string(KEROVA_SOURCE_DIR) + "/scripts/run-server";
  for (const char* help : {"--help", "-h"}) {
    ran r = run("cd '" + here + "' && '" + script + "' " + help);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
    EXPECT_EQ(r.out.rfind("usage: scripts/run-server [world-folder] [udp-port]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("SIGTERM"), std::string::npos);
  }
  ran bad = run("cd '" + here + "' && '" + script + "' --bogus");
  EXPECT_TRUE(WIFEXITED(bad.status) && WEXITSTATUS(bad.status) == 2) << bad.out;
  EXPECT_TRUE(std::filesystem::is_empty(here));
  std::filesystem::remove_all(here);
}

}  // namespace
