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
