#include "platform/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/platform/temp_folder.h"

TEST(Registry, ValueFiles) {
  temp_folder dir;
  env_override config("XDG_CONFIG_HOME", dir.path.c_str());
  const struct {
    const char* key;
    const char* name;
    std::string file;
  } cases[] = {
      {"Software\\Kerova", "Serial", dir.path + "/kerova/Serial"},
      {"software\\KEROVA\\", "Serial", dir.path + "/kerova/Serial"},
      {"Software\\Kerova\\Sub", "v", dir.path + "/kerova/Sub/v"},
      {"Software\\Kerova", "", dir.path + "/kerova/@"},
      {"Software\\Other", "v", dir.path + "/kerova/Software/Other/v"},
      {"Software\\Kerova\\..", "v", ""},
      {"Software\\Kerova", "..", ""},
      {"Software\\Kerova", "a/b", ""},
      {"Software\\Kerova\\a/b", "v", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(registry_value_file(c.key, c.name), c.file) << c.key << " " << c.name;
}

TEST(Registry, DefaultFolderIsDotConfig) {
  temp_folder dir;
  env_override home("HOME", dir.path.c_str());
  env_override config("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(registry_value_file("Software\\Kerova", "Serial"), dir.path + "/.config/kerova/Serial");
  env_override relative("XDG_CONFIG_HOME", "relative/dir");  // ignored, as the XDG rule says
  EXPECT_EQ(registry_value_file("Software\\Kerova", "Serial"), dir.path + "/.config/kerova/Serial");
}

TEST(Registry, StoreAndLoadPrivately) {
  temp_folder dir;
  env_override config("XDG_CONFIG_HOME", (dir.path + "/deep/config").c_str());
  std::vector<uint8_t> v;
  EXPECT_EQ(registry_load_value("Software\\Kerova", "Serial", v), -2);
  const uint8_t one[3] = {1, 2, 3}, two[2] = {9, 0};
  EXPECT_EQ(registry_store_value("Software\\Kerova", "Serial", one), 0);
  EXPECT_EQ(registry_store_value("Software\\Kerova", "Serial", two), 0);  // replaced whole
  EXPECT_EQ(registry_load_value("Software\\Kerova", "Serial", v), 2);
  EXPECT_EQ(v, (std::vector<uint8_t>{9, 0}));
  struct stat st;
  ASSERT_EQ(stat((dir.path + "/deep/config/kerova/Serial").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir.path + "/deep/config/kerova").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_LT(registry_store_value("Software\\Kerova", "..", one), 0);
}
