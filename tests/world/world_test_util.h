// A fresh server database in a private folder made the current directory for
// the life of the object, with the trace written beside it when asked for.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/trace.h"
#include "tables/schema_server.h"

struct scratch_server_world {
  std::string folder, previous, trace_name;
  // trace_file: the trace's file name in the folder; nullptr: no trace.
  explicit scratch_server_world(const char* prefix, const char* trace_file = nullptr) {
    char here[4096];
    if (getcwd(here, sizeof here)) previous = here;
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    folder = mkdtemp(pattern.data());
    EXPECT_EQ(chdir(folder.c_str()), 0);
    if (trace_file) {
      trace_name = trace_file;
      trace_reset_for_tests();
      trace_open(trace_file, trace_size_limit, false, false, false);
    }
    EXPECT_EQ(open_server_database(server_database_file_name), 0);
  }
  ~scratch_server_world() {
    (void)close_server_database();
    if (!trace_name.empty()) trace_reset_for_tests();
    EXPECT_EQ(chdir(previous.c_str()), 0);
    std::string cmd = "rm -rf '" + folder + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  // The trace so far, as written.
  std::string trace() const {
    std::ifstream in(folder + "/" + trace_name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};
