// The trace into a fresh file of one test, under /tmp and named for the test
// and the process, so that tests running side by side never share one.
#pragma once

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/trace.h"

struct scratch_trace {
  std::string name;
  explicit scratch_trace(const std::string& what)
      : name("/tmp/kerova-" + what + "-" + std::to_string(getpid()) + ".tra") {
    trace_reset_for_tests();
    unlink(name.c_str());
    trace_open(name.c_str(), trace_size_limit, false, false, false);
  }
  ~scratch_trace() {
    trace_reset_for_tests();
    unlink(name.c_str());
  }
  scratch_trace(const scratch_trace&) = delete;
  scratch_trace& operator=(const scratch_trace&) = delete;
  // The text traced so far.
  std::string read() const {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};
