// Helpers of the schema, upgrade and client start tests: a fresh folder as
// the current directory for each test, the trace captured in it, and small
// row builders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"

class scratch_folder_test : public ::testing::Test {
 protected:
  std::filesystem::path previous;
  std::filesystem::path folder;

  void SetUp() override {
    previous = std::filesystem::current_path();
    char name[] = "/tmp/kerova_schema_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    std::filesystem::current_path(folder);
    trace_reset_for_tests();
    trace_open("test.tra", trace_size_limit, false, false, false);
  }
  void TearDown() override {
    trace_reset_for_tests();
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
  }

  // The trace so far, with plain line feeds.
  std::string trace_text() {
    std::ifstream in(folder / "test.tra", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string t = s.str(), out;
    for (char c : t)
      if (c != '\r') out += c;
    return out;
  }
};

inline std::vector<uint8_t> bytes_pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

// Every row of a table in the order of an index.
inline std::vector<std::vector<uint8_t>> all_rows(int table, size_t size, const char* index) {
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> row(size, 0);
  for (uint16_t mode = db_first; db_retrieve(table, row, mode, index) == 0; mode = db_greater)
    rows.push_back(row);
  return rows;
}

// The file's permission bits; ~0u when it is missing.
inline unsigned permission_bits(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 ? unsigned(st.st_mode & 0777) : ~0u;
}
