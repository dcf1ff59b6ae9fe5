// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

struct temp_folder {
  std::string path;
  temp_folder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kerova-test-XXXXXX";
    if (char* made = mkdtemp(pattern.data())) path = made;
  }
  ~temp_folder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Sets an environment variable for the life of the object (nullptr unsets it).
struct env_override {
  std::string name, old;
  bool had;
  env_override(const char* n, const char* value) : name(n) {
    const char* o = std::getenv(n);
    had = o != nullptr;
    if (o) old = o;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~env_override() {
    if (had)
      setenv(name.c_str(), old.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};
