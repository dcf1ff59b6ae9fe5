#include "core/message_box.h"

#include <cstdio>
#include <string>

#include "core/trace.h"

void show_message_box(std::string_view title, std::string_view text) {
  std::string t(title), x(text);  // terminated copies
  std::fprintf(stderr, "%s: %s\n", t.c_str(), x.c_str());
  std::fflush(stderr);
  trace_printf("info: message box \"%s\": %s\n", t.c_str(), x.c_str());
}
