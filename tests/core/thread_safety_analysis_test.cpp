// The compiler's lock analysis over the project's lock and owner types: a
// sound use compiles, each planted fault (tests/core/thread_safety) is
// refused with the analysis' own diagnostic. Runs clang as the
// thread-safety build stage does; skips where clang is not installed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const clang = "clang++-16";

bool have_clang() {
  std::string cmd = std::string("command -v ") + clang + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Compiles one snippet for syntax only; the exit status and the messages.
int analyse(const std::string& snippet, std::string& messages) {
  const std::string cmd =
      std::string(clang) +
      " -std=c++20 -fsyntax-only -Wthread-safety -Wthread-safety-beta -Werror=thread-safety -I" +
      KEROVA_SOURCE_DIR + " " + KEROVA_SOURCE_DIR + "/tests/core/thread_safety/" + snippet +
      " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) messages.append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ThreadSafetyAnalysis, SoundUsesCompile) {
  if (!have_clang()) GTEST_SKIP() << clang << " is not installed (scripts/deps installs it)";
  std::string messages;
  EXPECT_EQ(analyse("sound.cpp", messages), 0) << messages;
}

TEST(ThreadSafetyAnalysis, PlantedFaultsAreRefused) {
  if (!have_clang()) GTEST_SKIP() << clang << " is not installed (scripts/deps installs it)";
  struct fault {
    const char* snippet;
    const char* diagnostic;
  };
  const fault faults[] = {
      {"unlocked_read.cpp", "reading variable 'table_rows' requires holding mutex 'table_lock'"},
      {"missing_requirement.cpp", "calling function 'add_row' requires holding mutex 'table_lock'"},
      {"off_owner.cpp", "writing variable 'world_tick' requires holding thread 'world_thread'"},
      {"lock_left_held.cpp", "mutex 'table_lock' is not held on every path"},
      {"lock_order.cpp", "mutex 'table_lock' must be acquired before 'row_lock'"},
  };
  for (const fault& f : faults) {
    std::string messages;
    EXPECT_NE(analyse(f.snippet, messages), 0) << f.snippet << " compiled";
    EXPECT_NE(messages.find(f.diagnostic), std::string::npos) << f.snippet << ":\n" << messages;
  }
}

}  // namespace
