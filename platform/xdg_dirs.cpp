#include "platform/xdg_dirs.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

std::string user_home_folder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// The XDG rule: a relative or empty value is ignored.
static std::string base_folder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  std::string home = user_home_folder();
  return home.empty() ? home : home + fallback;
}

std::string xdg_config_home() { return base_folder("XDG_CONFIG_HOME", "/.config"); }
std::string xdg_data_home() { return base_folder("XDG_DATA_HOME", "/.local/share"); }
